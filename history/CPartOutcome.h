#ifndef VANTORIX_HISTORY_CPARTOUTCOME_H
#define VANTORIX_HISTORY_CPARTOUTCOME_H

#include <string>

// What became of one part of the unit in a visit, as the controller knows it
// at the moment: a part being written (WRITING) and, once known, its result.
// Texts are the tool's own bytes (Windows-1252, like the unit's texts).
class CPartOutcome
{
public:
    enum Result
    {
        WRITING,      // writing has begun; replaced by the result once known
        UPDATED,      // written and confirmed by the versions read back
        FAILED,       // writing began but did not end confirmed
        NOT_UPDATED,  // offered, not written
        UP_TO_DATE,
    };

    // Part numbers as everywhere in the tool.
    static constexpr int PART_HANDSET = 0;
    static constexpr int PART_LSS = 1;
    static constexpr int PART_SENSOR = 2;
    static constexpr int NUM_PARTS = 3;

    virtual ~CPartOutcome() = default;

    // "Handset", "LSS Module", "Sensor Module"; "" for any other number.
    static const char* PartName(int iPart);
    // "updated", "failed", "not updated", "up to date", "writing".
    static const char* ResultText(Result eResult);

    int m_iPart = PART_HANDSET;
    std::string m_strFromVersion;  // "1.50", as the window shows it
    std::string m_strToVersion;    // the catalogue's offer; empty when none
    Result m_eResult = UP_TO_DATE;
    std::string m_strCause;        // in the operator's words; empty when none
    long long m_llWriteMs = 0;     // time spent writing the part
};

#endif
