#ifndef VANTORIX_WORKFLOW_CPROGRESSWATCH_H
#define VANTORIX_WORKFLOW_CPROGRESSWATCH_H

#include "link/CClock.h"

// A transfer (or the Handset's boot loader) that confirms no block for a
// while is given up like one that runs out of its countdown: the clock time
// of the last confirmed block (or of the start), and the count then.
class CProgressWatch
{
public:
    void Start(int iBlocksDone)
    {
        m_llProgressMs = CClock::NowMs();
        m_iProgressBlocks = iBlocksDone;
    }
    // True once no block was confirmed for llLimitMs.
    bool IsStalled(int iBlocksDone, long long llLimitMs)
    {
        const long long llNow = CClock::NowMs();
        if (iBlocksDone != m_iProgressBlocks)
        {
            m_iProgressBlocks = iBlocksDone;
            m_llProgressMs = llNow;
            return false;
        }
        return llNow - m_llProgressMs >= llLimitMs;
    }

private:
    long long m_llProgressMs = 0;
    int m_iProgressBlocks = 0;
};

#endif
