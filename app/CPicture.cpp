/*
 * Turns a picture file into a bitmap that fits its place, with the cheap checks first. Load bounds
 * the byte count, reads the file whole into memory, has JpegSize find the dimensions in the header
 * and bounds those too; only then does wxImage decode the same bytes. The result is scaled once
 * and handed out as a bitmap. wxImage needs its JPEG handler registered before Load is called.
 */
#include "app/CPicture.h"

#include "app/CCodePage.h"

#include <wx/ffile.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include <algorithm>
#include <cmath>

namespace
{
const unsigned char MARKER = 0xFF;
const unsigned char START_OF_IMAGE = 0xD8;
const unsigned char START_OF_SCAN = 0xDA;
const unsigned char END_OF_IMAGE = 0xD9;

// Frame headers SOF0 to SOF15, but for DHT (C4), JPG (C8) and DAC (CC).
bool IsFrameHeader(unsigned char ucMarker)
{
    return ucMarker >= 0xC0 && ucMarker <= 0xCF && ucMarker != 0xC4 && ucMarker != 0xC8 && ucMarker != 0xCC;
}

// Markers that stand alone, without a length.
bool HasNoLength(unsigned char ucMarker)
{
    return ucMarker == 0x01 || (ucMarker >= 0xD0 && ucMarker <= 0xD7);
}
}

// Walks the segments from one marker to the next without decoding, and stops at the first frame
// header. The outputs are written just when the result is true.
bool CPicture::JpegSize(const std::vector<unsigned char>& aucData, int* piWidth, int* piHeight)
{
    const size_t uSize = aucData.size();
    if (uSize < 4 || aucData[0] != MARKER || aucData[1] != START_OF_IMAGE)
        return false;
    size_t uPos = 2;
    // Four bytes are needed for a marker and its length; each path that stays in the loop moves
    // uPos forward, so it ends.
    while (uPos + 4 <= uSize)
    {
        if (aucData[uPos] != MARKER)
            return false;
        const unsigned char ucMarker = aucData[uPos + 1];
        if (ucMarker == MARKER)
        {
            ++uPos;   // fill byte
            continue;
        }
        if (HasNoLength(ucMarker))
        {
            uPos += 2;
            continue;
        }
        if (ucMarker == START_OF_SCAN || ucMarker == END_OF_IMAGE)
            return false;   // image data before any frame header
        // Big-endian, and it counts its own two bytes but not the marker: FF E0 00 10 at position
        // 2 gives 16, and the next marker is looked for at 2 + 2 + 16 = 20.
        const size_t uLength = (size_t(aucData[uPos + 2]) << 8) | aucData[uPos + 3];
        if (uLength < 2 || uPos + 2 + uLength > uSize)
            return false;
        if (IsFrameHeader(ucMarker))
        {
            // Length, precision, height, width.
            if (uLength < 7)
                return false;
            *piHeight = (int(aucData[uPos + 5]) << 8) | aucData[uPos + 6];
            *piWidth = (int(aucData[uPos + 7]) << 8) | aucData[uPos + 8];
            return true;
        }
        uPos += 2 + uLength;
    }
    return false;
}

bool CPicture::Load(const wxString& strPath, const wxSize& place, wxBitmap* pBitmap, std::string* pstrProblem)
{
    // Named in the code page of the log, where the problem is shown.
    const std::string strName = CCodePage::FromWx(strPath);
    wxFFile file(strPath, "rb");
    if (!file.IsOpened())
    {
        *pstrProblem = "Picture " + strName + " cannot be read: the picture area stays blank.";
        return false;
    }
    const wxFileOffset llLength = file.Length();
    if (llLength < 0 || llLength > MAX_FILE_BYTES)
    {
        *pstrProblem = "Picture " + strName + " is larger than 8 MB (" + std::to_string(llLength) +
                       " bytes): it is not shown.";
        return false;
    }
    std::vector<unsigned char> aucData(static_cast<size_t>(llLength));
    if (!aucData.empty() && file.Read(aucData.data(), aucData.size()) != aucData.size())
    {
        *pstrProblem = "Picture " + strName + " cannot be read: the picture area stays blank.";
        return false;
    }
    int iWidth = 0;
    int iHeight = 0;
    if (!JpegSize(aucData, &iWidth, &iHeight) || iWidth <= 0 || iHeight <= 0)
    {
        *pstrProblem = "Picture " + strName + " is not a JPEG picture: it is not shown.";
        return false;
    }
    // wxImage keeps three bytes per pixel, so 4096 x 4096 pixels come to 48 MiB once decoded.
    if (iWidth > MAX_SIDE || iHeight > MAX_SIDE)
    {
        *pstrProblem = "Picture " + strName + " is " + std::to_string(iWidth) + " x " + std::to_string(iHeight) +
                       " pixels, more than 4096 x 4096: it is not shown.";
        return false;
    }
    // The stream reads aucData in place, so the vector must outlive the decoding.
    wxMemoryInputStream stream(aucData.data(), aucData.size());
    wxImage image;
    if (!image.LoadFile(stream, wxBITMAP_TYPE_JPEG) || !image.IsOk())
    {
        *pstrProblem = "Picture " + strName + " cannot be decoded: it is not shown.";
        return false;
    }
    // Scaled once to its place, its proportions kept.
    if (place.GetWidth() > 0 && place.GetHeight() > 0 &&
        (image.GetWidth() != place.GetWidth() || image.GetHeight() != place.GetHeight()))
    {
        // The smaller ratio wins so that both sides fit: 4000 x 3000 into 400 x 200 gives min(0.1,
        // 0.0667), hence 267 x 200.
        const double dScale = std::min(double(place.GetWidth()) / image.GetWidth(),
                                       double(place.GetHeight()) / image.GetHeight());
        // A very flat picture could round to a height of 0: 4000 x 1 at 0.025 is kept at 100 x 1.
        const int iScaledWidth = std::max(1, static_cast<int>(std::lround(image.GetWidth() * dScale)));
        const int iScaledHeight = std::max(1, static_cast<int>(std::lround(image.GetHeight() * dScale)));
        image.Rescale(iScaledWidth, iScaledHeight, wxIMAGE_QUALITY_HIGH);
    }
    *pBitmap = wxBitmap(image);
    return pBitmap->IsOk();
}
