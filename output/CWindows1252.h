#ifndef VANTORIX_OUTPUT_CWINDOWS1252_H
#define VANTORIX_OUTPUT_CWINDOWS1252_H

// The program's texts, the unit's texts and the catalogue are single-byte
// Windows-1252. Every byte stands for one character: Latin-1 but for 0x80 to
// 0x9F, where the five bytes the code page leaves undefined stand for the
// control characters of their own value, as Windows does, so nothing a unit or
// server sent is lost on the way to the screen, a path or the history.
class CWindows1252
{
public:
    virtual ~CWindows1252() = default;

    static unsigned CodePoint(unsigned char ucByte);
    // The byte of a character, or '?' when the code page has none for it.
    static char Byte(unsigned uCode);
};

#endif
