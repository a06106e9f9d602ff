#ifndef VANTORIX_WORKFLOW_CCOUNTDOWN_H
#define VANTORIX_WORKFLOW_CCOUNTDOWN_H

// The time-out of the step the workflow is in, counted in steps. A time-out
// of t milliseconds is t divided by the interval in force when it is set; it
// goes down by one at the start of every step that finds the unit, or, after
// a step at the transfer pace, by one for every FAST_INTERVAL_MS that have
// passed by the clock, so that its time-outs hold in time.
class CCountdown
{
public:
    static constexpr int NONE = -1;

    void Set(int iMs, int iIntervalMs) { m_iSteps = iMs / iIntervalMs; }
    void SetSteps(int iSteps) { m_iSteps = iSteps; }
    void Stop() { m_iSteps = NONE; }
    bool IsOver() const { return m_iSteps == 0; }
    int GetSteps() const { return m_iSteps; }

    // The step asks for the next one at the transfer pace: the next count
    // goes by the clock.
    void SetTransferPace() { m_bTransferPace = true; }
    // Counts the step beginning at llNowMs; true when the step before was at
    // the transfer pace.
    bool CountStep(long long llNowMs, long long llFastIntervalMs)
    {
        const bool bTransferPace = m_bTransferPace;
        m_bTransferPace = false;
        long long llSteps = 1;
        if (bTransferPace)
        {
            llSteps = (llNowMs - m_llCountedMs) / llFastIntervalMs;
            m_llCountedMs += llSteps * llFastIntervalMs;
        }
        else
        {
            m_llCountedMs = llNowMs;
        }
        if (m_iSteps > 0)
            m_iSteps = static_cast<int>(m_iSteps - llSteps > 0 ? m_iSteps - llSteps : 0);
        return bTransferPace;
    }

private:
    int m_iSteps = NONE;
    bool m_bTransferPace = false;
    // When the countdown last went down (monotonic milliseconds).
    long long m_llCountedMs = 0;
};

#endif
