/*
 * Times a step from Begin to End by the wall clock and the processor clock and hands both figures
 * to Record, which keeps the running counts, sums and maxima. A step of SLOW_MS or more is also
 * listed while there is room, and Write then replaces the file with the text GetText makes of the
 * counters. Begin has to come before End, since End measures from the start that Begin stored.
 */
#include "app/CStepTiming.h"

#include "output/CFilePath.h"

#include <fstream>

#include <algorithm>
#include <cstdio>

CStepTiming::CStepTiming()
    : m_clkBegin(0)
    , m_dLongestCpuMs(-1.0)
    , m_lSlowCpuSteps(0)
    , m_bStarted(false)
    , m_lSteps(0)
    , m_dTotalMs(0.0)
    , m_dLongestMs(0.0)
    , m_iLongestState(-1)
    , m_lSlowSteps(0)
    , m_lSteps100(0)
    , m_lSteps1000(0)
    , m_lStepsFast(0)
    , m_dOtherIntervalsMs(0.0)
{
}

CStepTiming::~CStepTiming()
{
}

void CStepTiming::SetPath(const std::string& strPath)
{
    m_strPath = strPath;
}

void CStepTiming::Begin()
{
    m_tBegin = std::chrono::steady_clock::now();
    m_clkBegin = std::clock();
    // The first call also fixes m_tFirst, the zero point for the times of slow steps; later calls
    // must leave it alone.
    if (!m_bStarted)
    {
        m_tFirst = m_tBegin;
        m_bStarted = true;
    }
}

void CStepTiming::End(int iState, int iInterval, const std::string& strNewLog)
{
    const std::chrono::duration<double, std::milli> duration = std::chrono::steady_clock::now() - m_tBegin;
    // Clock ticks become milliseconds: with CLOCKS_PER_SEC at 1000000, 2500 ticks give 2.5 ms.
    const double dCpuMs = static_cast<double>(std::clock() - m_clkBegin) * 1000.0 / CLOCKS_PER_SEC;
    Record(duration.count(), iState, iInterval, strNewLog, dCpuMs);
}

void CStepTiming::Record(double dMs, int iState, int iInterval, const std::string& strNewLog, double dCpuMs)
{
    ++m_lSteps;
    if (dCpuMs >= 0.0)
    {
        m_dLongestCpuMs = std::max(m_dLongestCpuMs, dCpuMs);
        if (dCpuMs >= SLOW_MS)
            ++m_lSlowCpuSteps;
    }
    if (iInterval == 100)
        ++m_lSteps100;
    else if (iInterval == 1000)
        ++m_lSteps1000;
    else
        m_dOtherIntervalsMs += iInterval;
    // Counted besides the sum above: an interval of 20 adds 20 to m_dOtherIntervalsMs and 1 to
    // m_lStepsFast.
    if (iInterval < 100)
        ++m_lStepsFast;
    m_dTotalMs += dMs;
    // Without a line feed find gives npos, and substr keeps the whole text.
    const std::string strLine = strNewLog.substr(0, strNewLog.find('\n'));
    if (dMs > m_dLongestMs)
    {
        m_dLongestMs = dMs;
        m_strLongestLine = strLine;
        m_iLongestState = iState;
    }
    if (dMs < SLOW_MS)
        return;
    ++m_lSlowSteps;
    // Once the list is full it stops growing, but the slow count and the file are still brought up
    // to date.
    if (m_aSlow.size() < MAX_SLOW)
    {
        const std::chrono::duration<double> since = m_tBegin - m_tFirst;
        m_aSlow.push_back(Slow{dMs, m_bStarted ? since.count() : 0.0, iState, strLine, dCpuMs});
    }
    Write();
}

std::string CStepTiming::GetText() const
{
    char acLine[160];
    std::snprintf(acLine, sizeof(acLine), "steps %ld total_ms %.1f longest_ms %.1f longest_state %d slow_steps %ld\n",
                  m_lSteps, m_dTotalMs, m_dLongestMs, m_iLongestState, m_lSlowSteps);
    std::string strText = acLine;
    std::snprintf(acLine, sizeof(acLine),
                  "intervals_100ms %ld intervals_1000ms %ld other_intervals_ms %.0f intervals_under_100ms %ld\n",
                  m_lSteps100, m_lSteps1000, m_dOtherIntervalsMs, m_lStepsFast);
    strText += acLine;
    strText += "longest_log " + m_strLongestLine + "\n";
    for (const Slow& slow : m_aSlow)
    {
        std::snprintf(acLine, sizeof(acLine), "slow %.1f ms at %.1f s state %d: ", slow.dMs, slow.dAtSeconds,
                      slow.iState);
        // The log line is joined as a string, not through acLine, so the buffer's 160 bytes do not
        // cut it.
        strText += acLine + slow.strLine;
        if (slow.dCpuMs >= 0.0)
        {
            std::snprintf(acLine, sizeof(acLine), " (processor %.1f ms)", slow.dCpuMs);
            strText += acLine;
        }
        strText += "\n";
    }
    if (m_dLongestCpuMs >= 0.0)
    {
        std::snprintf(acLine, sizeof(acLine), "processor longest_ms %.1f steps_of_%.0f_ms_or_more %ld\n",
                      m_dLongestCpuMs, SLOW_MS, m_lSlowCpuSteps);
        strText += acLine;
    }
    return strText;
}

bool CStepTiming::Write() const
{
    if (m_strPath.empty())
        return false;
    std::ofstream file(CFilePath::Native(m_strPath), std::ios::trunc);
    if (!file)
        return false;
    file << GetText();
    // Closing flushes the buffer, so a write that fails only then still shows in the result.
    file.close();
    return !file.fail();
}
