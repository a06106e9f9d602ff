#ifndef VANTORIX_APP_CCODEPAGE_H
#define VANTORIX_APP_CCODEPAGE_H

#include <string>
#include <wx/string.h>

// The program's texts, the unit's texts and the catalogue are single-byte
// Windows-1252. Controls take Unicode, so every byte maps to one character and
// back; the five bytes the code page leaves undefined map to the control
// characters of the same value, as Windows does. Nothing a unit or server sent
// is dropped on the way to the Log page or back into the uploaded log.
class CCodePage
{
public:
    virtual ~CCodePage() = default;

    static wxString ToWx(const std::string& strBytes);
    // Characters outside the code page (none come from our own conversion)
    // become '?', so the result always has one byte per character. U+0000 to
    // U+00FF give their own byte (U+0080 to U+009F as well).
    static std::string FromWx(const wxString& strText);
};

#endif
