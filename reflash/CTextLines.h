#ifndef VANTORIX_REFLASH_CTEXTLINES_H
#define VANTORIX_REFLASH_CTEXTLINES_H

#include <cstddef>
#include <string>

// The lines of a text held in memory (a downloaded firmware file), one per
// call, as the image loader reads them. It does not own the text, which must
// outlive it.
class CTextLines
{
public:
    // A null text or a size below 1 has no lines.
    CTextLines(const unsigned char* pucText, long lSize);
    virtual ~CTextLines();

    // The bytes up to the next line feed, which is passed (a carriage return
    // before it stays in the line); the end of the text also ends a line.
    // "" at the end of the text.
    std::string ReadLine();

private:
    const unsigned char* m_pucText;
    size_t m_uSize;
    size_t m_uNext;
};

#endif
