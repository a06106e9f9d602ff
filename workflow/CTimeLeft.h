#ifndef VANTORIX_WORKFLOW_CTIMELEFT_H
#define VANTORIX_WORKFLOW_CTIMELEFT_H

#include <deque>
#include <string>

// The time left of the whole update while its modules are written, from the
// progress units written against the clock. Progress moves a block at a
// time; the rate is taken between the moments it moved, over the last two
// minutes of writing (from its start until then), pauses between the modules
// included: long enough that one slow or fast block does not swing it, short
// enough that a pause long past no longer does. Between two moves the time
// left counts down with the clock, so at a steady rate it never goes up, for
// at most as long as the last move took, so a pause does not run it out.
class CTimeLeft
{
public:
    CTimeLeft();
    virtual ~CTimeLeft();

    // Writing begins now, with this much of the total already done.
    void Start(double dDoneUnits);
    // Nothing is written any more: no estimate until the next Start.
    void Stop();
    bool IsRunning() const { return m_llStartMs >= 0; }
    // The progress now, and the waits still to come in which no progress is
    // made (seconds); true when the text to show has changed.
    bool Update(double dDoneUnits, double dTotalUnits, double dWaitsS = 0.0);
    // "about 7 min left", "about 40 s left"; empty while there is no estimate.
    const std::string& GetText() const { return m_strText; }

    // The words for a number of seconds left.
    static std::string Text(double dSeconds);

private:
    struct Sample
    {
        long long llMs;
        double dUnits;
    };

    long long m_llStartMs;
    // The last moment the progress moved, and where it was then.
    Sample m_Changed;
    // How long the progress took for its last move.
    long long m_llMoveMs;
    // The progress every few seconds over the rate's window, oldest first.
    std::deque<Sample> m_aSamples;
    long long m_llTextAtMs;
    std::string m_strText;
};

#endif
