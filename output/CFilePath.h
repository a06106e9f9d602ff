#ifndef VANTORIX_OUTPUT_CFILEPATH_H
#define VANTORIX_OUTPUT_CFILEPATH_H

#include <filesystem>
#include <string>

// Paths travel through the program as UTF-8, as the window's toolkit gives
// them. Windows' narrow file calls would read those bytes in the PC's code
// page (a user folder "J\xc3\xbcrgen" becomes another, made-up folder), so
// every file call goes through Native(): a wide path on Windows, the bytes as
// they are elsewhere. Texts for the operator and the log are Windows-1252, so
// a path shown in them goes through Shown().
class CFilePath
{
public:
    virtual ~CFilePath() = default;

    static std::filesystem::path Native(const std::string& strUtf8);
    static std::string Utf8(const std::filesystem::path& path);

    // The path in the program's code page: characters outside it become '?';
    // a byte that is no part of a UTF-8 sequence stays itself (a Linux name in
    // another encoding is shown as its bytes, not dropped).
    static std::string Shown(const std::string& strUtf8);

    // The folder a file's path names, by either separator: "." for a bare
    // name, "/" for a file at the root.
    static std::string FolderOf(const std::string& strPath);

    // The tool's private data folder (history, catalogue times, TLS hosts):
    // %LOCALAPPDATA%\vantorix-reflash on Windows, elsewhere the XDG data
    // folder's vantorix-reflash. Empty when the environment names none.
    static std::string DataFolder();
    // The file strName in that folder; empty when there is none.
    static std::string DataFile(const std::string& strName);
};

#endif
