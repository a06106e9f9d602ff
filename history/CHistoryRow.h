#ifndef VANTORIX_HISTORY_CHISTORYROW_H
#define VANTORIX_HISTORY_CHISTORYROW_H

#include <string>

// One part of one visit as the history holds it; texts in UTF-8.
class CHistoryRow
{
public:
    // Moved, not copied, into the page's list: thirty thousand rows are read at once.
    CHistoryRow() = default;
    CHistoryRow(const CHistoryRow&) = default;
    CHistoryRow(CHistoryRow&&) noexcept = default;
    CHistoryRow& operator=(const CHistoryRow&) = default;
    CHistoryRow& operator=(CHistoryRow&&) noexcept = default;
    virtual ~CHistoryRow() = default;

    std::string m_strStarted;  // "2026-12-15T21:40:03+01:00", local time of the visit's start
    std::string m_strSerial;   // the Handset's serial; empty for a unit found in its boot loader
    int m_iPart = 0;
    std::string m_strFromVersion;
    std::string m_strToVersion;
    std::string m_strResult;   // "updated", "failed", "not updated", "up to date"
    std::string m_strCause;
    std::string m_strLogName;
    long long m_llWriteMs = 0;
    std::string m_strCable;    // the port the unit answered on ("COM4"); empty in visits older than the cable's column
};

#endif
