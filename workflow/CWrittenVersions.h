#ifndef VANTORIX_WORKFLOW_CWRITTENVERSIONS_H
#define VANTORIX_WORKFLOW_CWRITTENVERSIONS_H

#include <string>

// Once the last part is written the next version reply of the same unit must
// report the versions written before the update is complete: the version in
// hundredths written to each module in this update (-1 none), whether the
// update waits for them to be confirmed, the Handset serial number of the
// unit it was written to, and the parts the update skipped (the skipped
// lines, named on the completion screen).
struct CWrittenVersions
{
    int m_aiVersion[3] = {-1, -1, -1};
    bool m_bConfirmDue = false;
    std::string m_strSerial;
    std::string m_strSkipped;
    // The unit has just confirmed them: its "up to date" that follows keeps
    // the completion screen.
    bool m_bConfirmed = false;

    bool Any() const { return m_aiVersion[0] >= 0 || m_aiVersion[1] >= 0 || m_aiVersion[2] >= 0; }
};

#endif
