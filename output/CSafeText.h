#ifndef VANTORIX_OUTPUT_CSAFETEXT_H
#define VANTORIX_OUTPUT_CSAFETEXT_H

#include <cstddef>
#include <string>

// Texts from outside (a server's replies, the catalogue, the unit's replies)
// made fit for the window and the log. The window takes no NUL (GTK refuses
// the whole text with it) and shows other control bytes as nothing or as
// boxes, so each such byte is written as a hex escape and the rest of the
// line is kept. Both operations are linear in the text's size.
class CSafeText
{
public:
    // Release notes shown on the Changes page: more makes the text control
    // take hundreds of megabytes and freezes the window.
    static constexpr size_t MAX_NOTES_BYTES = 64 * 1024;

    virtual ~CSafeText() = default;

    // Every NUL, other control byte (tab, line feed and carriage return
    // excepted), DEL and the five bytes Windows-1252 leaves undefined becomes
    // "\xNN"; all other bytes are kept as they are.
    static std::string ForWindow(const std::string& strText);
    // The text when it has at most uMaxBytes; otherwise its first uMaxBytes,
    // cut after the last line end in their second half where there is one,
    // followed by a line saying how much was left out.
    static std::string Bounded(const std::string& strText, size_t uMaxBytes);
};

#endif
