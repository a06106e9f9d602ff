#ifndef VANTORIX_APP_CPICTURE_H
#define VANTORIX_APP_CPICTURE_H

#include <wx/bitmap.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

#include <string>
#include <vector>

// The window's picture, read and scaled to its place once at start. The file
// is anyone's to replace, so its size and its dimensions (read from the JPEG
// header, before anything is decoded) are bounded: an 8000 x 8000 picture
// took the tool to 532 MB when it was decoded on every paint.
class CPicture
{
public:
    static constexpr long long MAX_FILE_BYTES = 8LL * 1024 * 1024;
    static constexpr int MAX_SIDE = 4096;

    virtual ~CPicture() = default;

    // The picture of strPath scaled to fit place (its proportions kept);
    // false with *pstrProblem (a line for the Log page) when it is not used.
    static bool Load(const wxString& strPath, const wxSize& place, wxBitmap* pBitmap, std::string* pstrProblem);

    // Width and height from a JPEG's frame header; false when the bytes hold
    // none. Reads within the bytes given, in one pass.
    static bool JpegSize(const std::vector<unsigned char>& aucData, int* piWidth, int* piHeight);
};

#endif
