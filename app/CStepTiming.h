#ifndef VANTORIX_APP_CSTEPTIMING_H
#define VANTORIX_APP_CSTEPTIMING_H

// Measures how long the dialog's steps take, for the performance figures:
// switched on by the environment variable VANTORIX_STEP_TIMING naming a file.
// The file then holds the number of steps, their total and longest time, and
// how many steps asked for a 100 ms and a 1000 ms interval (so the time the
// step pacing alone needs), and every step that took SLOW_MS or more with its phase and the first line it
// logged (a server call shows in that line). It is rewritten whenever a slow
// step was added and when the dialog ends, so a killed run still leaves it.
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

class CStepTiming
{
public:
    static constexpr double SLOW_MS = 5.0;
    static constexpr size_t MAX_SLOW = 200;  // slow steps kept; later ones are only counted

    CStepTiming();
    virtual ~CStepTiming();

    // Empty path: off.
    void SetPath(const std::string& strPath);
    bool IsOn() const { return !m_strPath.empty(); }

    void Begin();
    // The step that began has ended in phase iState, asking for the next step
    // iInterval ms later, having logged strNewLog.
    void End(int iState, int iInterval, const std::string& strNewLog);
    // dCpuMs: the processor time the step used, when measured (else below 0);
    // a step that took long but little processor time was held up by others.
    void Record(double dMs, int iState, int iInterval, const std::string& strNewLog, double dCpuMs = -1.0);
    bool Write() const;
    std::string GetText() const;

private:
    struct Slow
    {
        double dMs;
        double dAtSeconds;  // since the first step
        int iState;
        std::string strLine;
        double dCpuMs;
    };

    std::string m_strPath;
    std::chrono::steady_clock::time_point m_tFirst;
    std::chrono::steady_clock::time_point m_tBegin;
    std::clock_t m_clkBegin;
    double m_dLongestCpuMs;  // below 0 while no processor time was measured
    long m_lSlowCpuSteps;    // steps that used SLOW_MS of processor time or more
    bool m_bStarted;
    long m_lSteps;
    double m_dTotalMs;
    double m_dLongestMs;
    std::string m_strLongestLine;
    int m_iLongestState;
    long m_lSlowSteps;
    long m_lSteps100;   // steps that asked for the next one 100 ms later
    long m_lSteps1000;  // ... 1000 ms later
    long m_lStepsFast;  // ... less than 100 ms later (a transfer talking to the unit)
    double m_dOtherIntervalsMs;  // the other intervals, added up
    std::vector<Slow> m_aSlow;
};

#endif
