#ifndef VANTORIX_WORKFLOW_CVISITRECORD_H
#define VANTORIX_WORKFLOW_CVISITRECORD_H

#include <array>
#include <string>

// What the service history has been told of the unit on the cable: the visit
// (a unit found and its versions read) and, for each part, its version then,
// the catalogue's offer and the last result recorded.
struct CVisitRecord
{
    bool m_bOpen = false;   // a visit has begun
    bool m_bLost = false;   // the unit was lost since: its next versions begin a new visit
    std::string m_strSerial;
    std::array<std::string, 3> m_astrFrom;
    int m_aiOffered[3] = {-1, -1, -1};  // hundredths; -1 none
    int m_aiResult[3] = {-1, -1, -1};   // CPartOutcome::Result; -1 none
    long long m_allWriteStartMs[3] = {0, 0, 0};
    // The part's last block went out and the unit reported its end; only the
    // versions read back are still to confirm it.
    bool m_abWrittenToEnd[3] = {false, false, false};
    // Why an offered part is not written, in the words of the skipped line.
    std::array<std::string, 3> m_astrSkipCause;
};

#endif
