#ifndef VANTORIX_HISTORY_CUTF8_H
#define VANTORIX_HISTORY_CUTF8_H

#include <string>

// The unit's texts and the tool's own are single-byte Windows-1252; the
// history file and its export hold UTF-8. Every byte maps to one character:
// the five bytes the code page leaves undefined become the control characters
// of the same value, as Windows does, so nothing a unit sent is lost.
class CUtf8
{
public:
    virtual ~CUtf8() = default;

    static std::string FromWindows1252(const std::string& strBytes);
};

#endif
