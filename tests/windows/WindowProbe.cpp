// Looks at the running tool's window from outside, as a Windows program in
// the same Wine prefix, for scripts/wine-e2e.sh. Every wait is bounded.
//
//   vantorix-window-probe wait-text SECONDS TEXT   a control of the window shows TEXT
//   vantorix-window-probe dump                     every control's class and text
//   vantorix-window-probe close SECONDS            the close box's request, until the window goes
//   vantorix-window-probe log-off                  asks the window, as Windows does at a log-off,
//                                                  whether the session may end: status 0 when it
//                                                  asks Windows to wait, 3 when it lets it end
//
// TEXT is ASCII with \uXXXX escapes for other characters, so that no code page
// stands between the script and the window. Exit status 0 on success, 1 when
// the wait ran out (after printing what the window showed), 2 on bad use.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

namespace
{
const wchar_t* const WINDOW_TITLE = L"Marisk VANTORIX Reprogramming Application";
const wchar_t* const EXIT_REFUSAL_CAPTION = L"VANTORIX Reprogramming Application: Exit";
const UINT MESSAGE_LIMIT_MS = 2000;  // a window that does not answer within this is hung
const DWORD POLL_MS = 250;
const DWORD CLOSE_RETRY_MS = 5000;

struct Control
{
    std::wstring strClass;
    std::wstring strText;
};

void PrintUtf8(const std::wstring& strText)
{
    const int iSize = WideCharToMultiByte(CP_UTF8, 0, strText.c_str(), static_cast<int>(strText.size()), nullptr, 0,
                                          nullptr, nullptr);
    std::string strBytes(static_cast<size_t>(iSize > 0 ? iSize : 0), '\0');
    if (iSize > 0)
        WideCharToMultiByte(CP_UTF8, 0, strText.c_str(), static_cast<int>(strText.size()), &strBytes[0], iSize,
                            nullptr, nullptr);
    std::fwrite(strBytes.data(), 1, strBytes.size(), stdout);
}

// "\u201c" and friends become the character; everything else stays.
bool Unescape(const wchar_t* pszText, std::wstring* pstrOut)
{
    pstrOut->clear();
    for (const wchar_t* p = pszText; *p; ++p)
    {
        if (p[0] == L'\\' && p[1] == L'u')
        {
            wchar_t szHex[5] = {0};
            for (int i = 0; i < 4; ++i)
            {
                if (!std::iswxdigit(p[2 + i]))
                    return false;
                szHex[i] = p[2 + i];
            }
            pstrOut->push_back(static_cast<wchar_t>(std::wcstoul(szHex, nullptr, 16)));
            p += 5;
        }
        else
        {
            pstrOut->push_back(*p);
        }
    }
    return true;
}

bool TextOf(HWND hWnd, std::wstring* pstrText)
{
    DWORD_PTR uLength = 0;
    if (!SendMessageTimeoutW(hWnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, MESSAGE_LIMIT_MS, &uLength))
        return false;
    std::vector<wchar_t> buffer(uLength + 1, L'\0');
    DWORD_PTR uCopied = 0;
    if (!SendMessageTimeoutW(hWnd, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()),
                             SMTO_ABORTIFHUNG, MESSAGE_LIMIT_MS, &uCopied))
        return false;
    pstrText->assign(buffer.data(), uCopied < buffer.size() ? uCopied : buffer.size() - 1);
    return true;
}

BOOL CALLBACK CollectChild(HWND hWnd, LPARAM lParam)
{
    auto* pControls = reinterpret_cast<std::vector<Control>*>(lParam);
    Control control;
    wchar_t szClass[128] = {0};
    GetClassNameW(hWnd, szClass, 127);
    control.strClass = szClass;
    if (TextOf(hWnd, &control.strText))
        pControls->push_back(control);
    return TRUE;
}

HWND FindToolWindow()
{
    return FindWindowW(nullptr, WINDOW_TITLE);
}

std::vector<Control> Controls(HWND hWnd)
{
    std::vector<Control> controls;
    EnumChildWindows(hWnd, CollectChild, reinterpret_cast<LPARAM>(&controls));
    return controls;
}

void Dump(HWND hWnd)
{
    if (!hWnd)
    {
        std::printf("(the tool's window is not there)\n");
        return;
    }
    for (const Control& control : Controls(hWnd))
    {
        PrintUtf8(L"[" + control.strClass + L"] " + control.strText);
        std::printf("\n");
    }
    std::fflush(stdout);
}

int WaitText(DWORD dwSeconds, const std::wstring& strWanted)
{
    const ULONGLONG ullDeadline = GetTickCount64() + dwSeconds * 1000ULL;
    for (;;)
    {
        HWND hWnd = FindToolWindow();
        if (hWnd)
        {
            for (const Control& control : Controls(hWnd))
            {
                if (control.strText.find(strWanted) != std::wstring::npos)
                    return 0;
            }
        }
        if (GetTickCount64() >= ullDeadline)
        {
            std::printf("window probe: no control showed \"");
            PrintUtf8(strWanted);
            std::printf("\" within %lu s; the window shows:\n", static_cast<unsigned long>(dwSeconds));
            Dump(hWnd);
            return 1;
        }
        Sleep(POLL_MS);
    }
}

// A refusal box ("Network access ongoing ...") answered with OK, as an
// operator would, so that the close can be asked again.
void AnswerExitRefusal()
{
    HWND hBox = FindWindowW(L"#32770", EXIT_REFUSAL_CAPTION);
    if (hBox)
    {
        std::printf("window probe: the tool refused the close for now (network access); asking again\n");
        PostMessageW(hBox, WM_COMMAND, IDOK, 0);
    }
}

// The close box sends the system command SC_CLOSE, which the window turns
// into its close request.
int Close(DWORD dwSeconds)
{
    const ULONGLONG ullDeadline = GetTickCount64() + dwSeconds * 1000ULL;
    ULONGLONG ullNextRequest = 0;
    for (;;)
    {
        HWND hWnd = FindToolWindow();
        if (!hWnd || !IsWindowVisible(hWnd))
            return 0;  // closed: the window hides at once, then uploads the log
        const ULONGLONG ullNow = GetTickCount64();
        if (ullNow >= ullDeadline)
        {
            std::printf("window probe: the window did not close within %lu s; it shows:\n",
                        static_cast<unsigned long>(dwSeconds));
            Dump(hWnd);
            return 1;
        }
        if (ullNow >= ullNextRequest)
        {
            AnswerExitRefusal();
            PostMessageW(hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
            ullNextRequest = ullNow + CLOSE_RETRY_MS;
        }
        Sleep(POLL_MS);
    }
}

// Windows sends WM_QUERYENDSESSION to every top-level window at a log-off
// and ends the session only when all answer TRUE.
int LogOff()
{
    HWND hWnd = FindToolWindow();
    if (!hWnd)
    {
        std::printf("window probe: no tool window\n");
        return 1;
    }
    DWORD_PTR dwAnswer = 1;
    if (!SendMessageTimeoutW(hWnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, MESSAGE_LIMIT_MS,
                             &dwAnswer))
    {
        std::printf("window probe: the window did not answer the log-off within %u ms\n", MESSAGE_LIMIT_MS);
        return 1;
    }
    std::printf("window probe: log-off %s\n", dwAnswer ? "allowed" : "held off (Windows waits)");
    return dwAnswer ? 3 : 0;
}

int Usage()
{
    std::fprintf(stderr, "usage: vantorix-window-probe wait-text SECONDS TEXT | dump | close SECONDS | log-off\n");
    return 2;
}
}

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2)
        return Usage();
    const std::wstring strCommand = argv[1];
    if (strCommand == L"dump" && argc == 2)
    {
        Dump(FindToolWindow());
        return 0;
    }
    if (strCommand == L"wait-text" && argc == 4)
    {
        std::wstring strWanted;
        if (!Unescape(argv[3], &strWanted))
            return Usage();
        return WaitText(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)), strWanted);
    }
    if (strCommand == L"log-off" && argc == 2)
        return LogOff();
    if (strCommand == L"close" && argc == 3)
        return Close(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
    return Usage();
}
