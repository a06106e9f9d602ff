// Paths are UTF-8 inside the program; file calls get them whole, texts get
// them in the code page of the log.
#include "output/CFilePath.h"
#include "output/CLogFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include <stdlib.h>

namespace fs = std::filesystem;

TEST(CFilePath, ShownInTheCodePageOfTheLog)
{
    struct Case
    {
        const char* pszName;
        std::string strUtf8;
        std::string strShown;
    };
    const Case aCases[] = {
        {"ASCII as it is", "C:\\Users\\Operator\\settings.ini", "C:\\Users\\Operator\\settings.ini"},
        {"a user folder with an umlaut", "C:\\Users\\J\xc3\xbcrgen\\x", "C:\\Users\\J\xfcrgen\\x"},
        {"the euro sign and curly quotes of the upper half", "\xe2\x82\xac \xe2\x80\x9cq\xe2\x80\x9d", "\x80 \x93q\x94"},
        {"U+0081, undefined in the code page, keeps its byte", "a\xc2\x81z", "a\x81z"},
        {"outside the code page", "C:\\Users\\\xe6\xbc\xa2\xe5\xad\x97 \xf0\x9f\x98\x80", "C:\\Users\\?? ?"},
        {"a Latin-1 name that is no UTF-8 keeps its bytes", "/home/j\xfcrgen/logs", "/home/j\xfcrgen/logs"},
        {"a sequence cut at the end", "ab\xc3", "ab\xc3"},
        {"an overlong form is no character", "a\xc0\xafz", "a\xc0\xafz"},
        {"a surrogate is no character", "a\xed\xa0\x80z", "a\xed\xa0\x80z"},
        {"above U+10FFFF is no character", "\xf4\x90\x80\x80", "\xf4\x90\x80\x80"},
    };
    for (const Case& c : aCases)
        EXPECT_EQ(c.strShown, CFilePath::Shown(c.strUtf8)) << c.pszName;
}

// The folder whose rights decide over a settings or CA file: by either
// separator, a bare name in the working folder, a file at the root in "/".
TEST(CFilePath, FolderOfAFile)
{
    const std::pair<const char*, const char*> aCases[] = {
        {"/home/op/.config/vantorix-reflash/settings.ini", "/home/op/.config/vantorix-reflash"},
        {"C:\\Users\\op\\settings.ini", "C:\\Users\\op"},
        {"C:\\Users/op\\ca.pem", "C:\\Users/op"},
        {"settings.ini", "."},
        {"/settings.ini", "/"},
    };
    for (const auto& c : aCases)
        EXPECT_EQ(c.second, CFilePath::FolderOf(c.first)) << c.first;
}

// The log folder in a user folder named outside ASCII: the kept log lands in
// that folder (no other one made beside it), is listed under its own name,
// and a problem with the folder names it as the operator reads it.
TEST(CFilePath, LogsKeptInAUserFolderOutsideAscii)
{
    char acTemp[] = "/tmp/vantorix-path-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(acTemp));
    const std::string strUser = std::string(acTemp) + "/J\xc3\xbcrgen";
    const std::string strLogs = strUser + "/vantorix-reflash";

    CLogFile kept;
    ASSERT_TRUE(kept.Create(strLogs, "Log\r\n")) << kept.GetProblem();
    EXPECT_EQ(0u, kept.GetPath().rfind(strLogs + "/", 0)) << kept.GetPath();
    kept.Close();
    EXPECT_EQ(1, std::distance(fs::directory_iterator(acTemp), fs::directory_iterator()));
    ASSERT_EQ(1u, CLogFile::List(strLogs).size());
    EXPECT_EQ(kept.GetPath(), CLogFile::List(strLogs)[0]);
    EXPECT_EQ(fs::u8path(kept.GetPath()), CFilePath::Native(kept.GetPath()));
    EXPECT_EQ(kept.GetPath(), CFilePath::Utf8(CFilePath::Native(kept.GetPath())));

    const std::string strFile = strUser + "/not-a-folder";
    std::ofstream(strFile) << "x";
    CLogFile refused;
    EXPECT_FALSE(refused.Create(strFile, "Log\r\n"));
    EXPECT_NE(std::string::npos, refused.GetProblem().find("/J\xfcrgen/not-a-folder is not a folder"))
        << refused.GetProblem();

    std::error_code error;
    fs::remove_all(acTemp, error);
}
