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
    // take hundreds of megabytes and freezes the window; so does one long
    // line (GTK lays out a 64 KiB line in about 25 s, 64 KiB of short lines in
    // well under a second).
    static constexpr size_t MAX_NOTES_BYTES = 64 * 1024;
    static constexpr size_t MAX_NOTES_LINE_BYTES = 1024;

    virtual ~CSafeText() = default;

    // Every NUL, other control byte (tab, line feed and carriage return
    // excepted), DEL and the five bytes Windows-1252 leaves undefined becomes
    // "\xNN"; all other bytes are kept as they are.
    static std::string ForWindow(const std::string& strText);
    // The text's whole lines while they fit in uMaxBytes, each cut at
    // uMaxLineBytes with a note saying how much of it was left out, then,
    // when lines did not fit, a line saying how much of the text was left out.
    static std::string Bounded(const std::string& strText, size_t uMaxBytes, size_t uMaxLineBytes);
};

#endif
