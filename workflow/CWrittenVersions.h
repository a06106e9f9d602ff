#ifndef VANTORIX_WORKFLOW_CWRITTENVERSIONS_H
#define VANTORIX_WORKFLOW_CWRITTENVERSIONS_H

#include <string>

// After "Programming complete" the next version reply of the same unit must
// report the versions written: the version in hundredths written to each
// module in this update (-1 none), whether the update waits for them to be
// confirmed, and the Handset serial number of the unit it was written to.
struct CWrittenVersions
{
    int m_aiVersion[3] = {-1, -1, -1};
    bool m_bConfirmDue = false;
    std::string m_strSerial;

    bool Any() const { return m_aiVersion[0] >= 0 || m_aiVersion[1] >= 0 || m_aiVersion[2] >= 0; }
};

#endif
