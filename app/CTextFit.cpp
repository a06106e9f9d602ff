#include "app/CTextFit.h"

#include <wx/dcclient.h>
#include <wx/font.h>
#include <wx/stattext.h>

CTextFit::~CTextFit() = default;

namespace
{
bool IsFolderSeparator(wxUniChar c)
{
    const wxUniChar::value_type v = c.GetValue();
    return v == '/' || v == '\\';
}

bool IsNameSeparator(wxUniChar c)
{
    const wxUniChar::value_type v = c.GetValue();
    return v == '_' || v == '-';
}

// Breaks each line of the text at blanks so that it fits iWidth as the label
// draws it; a path longer than the line is broken after its last "/" or "\"
// that fits, a device name without one after its last "_" or "-", and only a
// name without any where it must. One measure for wrapping and fitting: the
// label's own wrapper measured a few pixels short of the drawing.
wxString WrapToWidth(const wxDC& dc, const wxString& strText, int iWidth)
{
    auto fits = [&dc, iWidth](const wxString& str) { return dc.GetTextExtent(str).GetWidth() <= iWidth; };
    wxString strOut;
    wxString strLine;
    auto endLine = [&]() {
        strOut += strLine + "\n";
        strLine.clear();
    };
    for (size_t u = 0; u <= strText.size(); ++u)
    {
        if (u == strText.size() || strText[u] == '\n')
        {
            strOut += strLine;
            strLine.clear();
            if (u < strText.size())
                strOut += "\n";
            continue;
        }
        // One word (with the blank before it, if the line has begun).
        size_t uEnd = u;
        while (uEnd < strText.size() && strText[uEnd] != ' ' && strText[uEnd] != '\n')
            ++uEnd;
        wxString strWord = strText.substr(u, uEnd - u);
        u = uEnd < strText.size() && strText[uEnd] == ' ' ? uEnd : uEnd - 1;
        if (strWord.empty())
            continue;
        if (!strLine.empty() && fits(strLine + " " + strWord))
        {
            strLine += " " + strWord;
            continue;
        }
        if (!strLine.empty())
            endLine();
        while (!fits(strWord) && strWord.size() > 1)
        {
            size_t uFit = 1;
            while (uFit < strWord.size() && fits(strWord.substr(0, uFit + 1)))
                ++uFit;
            size_t uBreak = 0;
            for (size_t v = uFit; v > 0 && uBreak == 0; --v)
                if (IsFolderSeparator(strWord[v - 1]))
                    uBreak = v;
            for (size_t v = uFit; v > 0 && uBreak == 0; --v)
                if (IsNameSeparator(strWord[v - 1]))
                    uBreak = v;
            if (uBreak == 0)
                uBreak = uFit;
            strLine = strWord.substr(0, uBreak);
            endLine();
            strWord = strWord.substr(uBreak);
        }
        strLine = strWord;
    }
    return strOut;
}
}

wxString CTextFit::Wrap(const wxDC& dc, const wxString& strText, int iWidth)
{
    return WrapToWidth(dc, strText, iWidth);
}

bool CTextFit::Fits(const wxStaticText* pLabel)
{
    wxClientDC dc(const_cast<wxStaticText*>(pLabel));
    dc.SetFont(pLabel->GetFont());
    wxCoord iWidth = 0;
    wxCoord iHeight = 0;
    dc.GetMultiLineTextExtent(pLabel->GetLabelText(), &iWidth, &iHeight);
    const wxSize size = pLabel->GetClientSize();
    return iWidth <= size.GetWidth() && iHeight <= size.GetHeight();
}

int CTextFit::Fit(wxStaticText* pLabel, const wxString& strText, int iMaxPoints, int iMinPoints)
{
    wxFont font = pLabel->GetFont();
    const int iWidth = pLabel->GetClientSize().GetWidth();
    for (int iPoints = iMaxPoints; iPoints >= iMinPoints; --iPoints)
    {
        font.SetPointSize(iPoints);
        pLabel->SetFont(font);
        wxClientDC dc(pLabel);
        dc.SetFont(font);
        pLabel->SetLabelText(WrapToWidth(dc, strText, iWidth));
        if (Fits(pLabel))
            return iPoints;
    }
    // Even the smallest type does not hold it: the whole lines that fit,
    // then "...", and the full text stays on the Log page.
    const wxString strWrapped = pLabel->GetLabelText();
    wxString strShown;
    size_t uStart = 0;
    while (uStart < strWrapped.size())
    {
        size_t uEnd = strWrapped.find('\n', uStart);
        if (uEnd == wxString::npos)
            uEnd = strWrapped.size();
        const wxString strTry = strShown + (strShown.empty() ? "" : "\n") + strWrapped.substr(uStart, uEnd - uStart) + "\n...";
        pLabel->SetLabelText(strTry);
        if (!Fits(pLabel))
            break;
        strShown += (strShown.empty() ? "" : "\n") + strWrapped.substr(uStart, uEnd - uStart);
        uStart = uEnd + 1;
    }
    pLabel->SetLabelText(strShown + (strShown.empty() ? "" : "\n") + "...");
    return 0;
}
