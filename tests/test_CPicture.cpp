// The window's picture: read and scaled once, and refused by its size or its
// dimensions (read from the JPEG header) before anything is decoded.
#include "app/CPicture.h"
#include "app/CSettings.h"
#include "app/ReflashDialog.h"
#include "app/CWxOperatorView.h"

#include <gtest/gtest.h>

#include <wx/image.h>
#include <wx/mstream.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
// A real JPEG of the given size, written by the toolkit's own encoder.
std::vector<unsigned char> Jpeg(int iWidth, int iHeight)
{
    wxImage image(iWidth, iHeight);
    image.SetRGB(wxRect(0, 0, iWidth, iHeight), 40, 90, 160);
    wxMemoryOutputStream stream;
    image.SaveFile(stream, wxBITMAP_TYPE_JPEG);
    std::vector<unsigned char> aucData(stream.GetSize());
    stream.CopyTo(aucData.data(), aucData.size());
    return aucData;
}

// The same bytes with the frame header claiming another size: what a hostile
// file does to make the decoder take gigabytes.
std::vector<unsigned char> Claiming(std::vector<unsigned char> aucData, int iWidth, int iHeight)
{
    for (size_t u = 2; u + 9 < aucData.size(); ++u)
        if (aucData[u] == 0xFF && aucData[u + 1] == 0xC0)
        {
            aucData[u + 5] = static_cast<unsigned char>(iHeight >> 8);
            aucData[u + 6] = static_cast<unsigned char>(iHeight);
            aucData[u + 7] = static_cast<unsigned char>(iWidth >> 8);
            aucData[u + 8] = static_cast<unsigned char>(iWidth);
            break;
        }
    return aucData;
}

std::string Write(const std::string& strPath, const std::vector<unsigned char>& aucData)
{
    std::ofstream(strPath, std::ios::binary).write(reinterpret_cast<const char*>(aucData.data()),
                                                   static_cast<std::streamsize>(aucData.size()));
    return strPath;
}

long ResidentMiB()
{
    std::ifstream statm("/proc/self/statm");
    long lSize = 0, lResident = 0;
    statm >> lSize >> lResident;
    return lResident * sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

class CTempFolder
{
public:
    CTempFolder()
    {
        char acPath[] = "/tmp/vantorix-picture-XXXXXX";
        m_strPath = mkdtemp(acPath) ? acPath : "";
    }
    virtual ~CTempFolder()
    {
        std::error_code error;
        std::filesystem::remove_all(m_strPath, error);
    }
    const std::string& Path() const { return m_strPath; }

private:
    std::string m_strPath;
};
}

TEST(CPicture, HeaderSizeIsReadWithinTheBytes)
{
    int iWidth = 0, iHeight = 0;
    const std::vector<unsigned char> aucJpeg = Jpeg(123, 45);
    ASSERT_TRUE(CPicture::JpegSize(aucJpeg, &iWidth, &iHeight));
    EXPECT_EQ(123, iWidth);
    EXPECT_EQ(45, iHeight);
    // Cut anywhere before its frame header, or not a JPEG: no size.
    for (size_t uCut = 0; uCut < 40 && uCut < aucJpeg.size(); ++uCut)
    {
        const std::vector<unsigned char> aucCut(aucJpeg.begin(), aucJpeg.begin() + static_cast<long>(uCut));
        int iW = 0, iH = 0;
        if (CPicture::JpegSize(aucCut, &iW, &iH))
        {
            EXPECT_TRUE(iW == 123 && iH == 45) << uCut;
        }
    }
    EXPECT_FALSE(CPicture::JpegSize({'G', 'I', 'F', '8', '9', 'a'}, &iWidth, &iHeight));
    EXPECT_FALSE(CPicture::JpegSize({0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xFF}, &iWidth, &iHeight));
}

TEST(CPicture, LoadedOnceScaledToItsPlaceOrRefused)
{
    CTempFolder folder;
    wxBitmap bitmap;
    std::string strProblem;

    // A sound picture, scaled to fit 336 x 538 with its proportions kept.
    const std::string strGood = Write(folder.Path() + "/good.jpg", Jpeg(400, 600));
    ASSERT_TRUE(CPicture::Load(strGood, wxSize(336, 538), &bitmap, &strProblem)) << strProblem;
    EXPECT_EQ(336, bitmap.GetWidth());
    EXPECT_EQ(504, bitmap.GetHeight());

    // 8000 x 8000 in its header: refused before the decoder sees it.
    const long lBefore = ResidentMiB();
    const std::string strHuge = Write(folder.Path() + "/huge.jpg", Claiming(Jpeg(64, 64), 8000, 8000));
    wxBitmap huge;
    EXPECT_FALSE(CPicture::Load(strHuge, wxSize(336, 538), &huge, &strProblem));
    EXPECT_NE(std::string::npos, strProblem.find("is 8000 x 8000 pixels, more than 4096 x 4096: it is not shown."))
        << strProblem;
    EXPECT_LT(ResidentMiB() - lBefore, 20);
    EXPECT_FALSE(huge.IsOk());

    // More than 8 MB: refused by its size.
    std::vector<unsigned char> aucBig = Jpeg(64, 64);
    aucBig.resize(9 * 1024 * 1024, 0);
    wxBitmap big;
    EXPECT_FALSE(CPicture::Load(Write(folder.Path() + "/big.jpg", aucBig), wxSize(336, 538), &big, &strProblem));
    EXPECT_NE(std::string::npos, strProblem.find("is larger than 8 MB")) << strProblem;

    // Not a picture at all.
    EXPECT_FALSE(CPicture::Load(Write(folder.Path() + "/text.jpg", {'h', 'i'}), wxSize(336, 538), &big, &strProblem));
    EXPECT_NE(std::string::npos, strProblem.find("is not a JPEG picture")) << strProblem;
}

// The window reads its picture at start: a refused one is named on the Log
// page, a sound one is drawn from memory even after the file is gone.
TEST(CPicture, TheWindowReadsItsPictureOnce)
{
    CTempFolder folder;
    char acOld[4096];
    ASSERT_NE(nullptr, getcwd(acOld, sizeof(acOld)));
    ASSERT_EQ(0, chdir(folder.Path().c_str()));
    CSettings settings;

    Write(folder.Path() + "/Vantorix.jpg", Claiming(Jpeg(64, 64), 8000, 8000));
    ReflashDialog* pRefused = new ReflashDialog(nullptr, wxID_ANY, settings);
    EXPECT_FALSE(pRefused->GetPicture().IsOk());
    EXPECT_NE(std::string::npos, pRefused->GetView()->GetLogText().find("8000 x 8000 pixels")) << pRefused->GetView()->GetLogText();
    pRefused->Destroy();

    Write(folder.Path() + "/Vantorix.jpg", Jpeg(336, 538));
    ReflashDialog* pShown = new ReflashDialog(nullptr, wxID_ANY, settings);
    std::filesystem::remove(folder.Path() + "/Vantorix.jpg");
    pShown->Show();
    pShown->Refresh();
    pShown->Update();
    EXPECT_TRUE(pShown->GetPicture().IsOk());
    EXPECT_EQ(336, pShown->GetPicture().GetWidth());
    pShown->Destroy();
    ASSERT_EQ(0, chdir(acOld));
}
