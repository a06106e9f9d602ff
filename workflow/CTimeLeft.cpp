#include "workflow/CTimeLeft.h"

#include "link/CClock.h"

#include <algorithm>
#include <cmath>

namespace
{
// The rate is trusted once this much writing has been measured; the text
// changes at most this often.
const long long SETTLE_MS = 5000;
const long long TEXT_EVERY_MS = 2000;
// The rate's window, and how often the progress is noted for it.
const long long WINDOW_MS = 120000;
const long long SAMPLE_EVERY_MS = 5000;
// Above this the time is told in minutes.
const double MINUTES_FROM_S = 90.0;
}

CTimeLeft::CTimeLeft()
    : m_llStartMs(-1),
      m_Changed{-1, 0.0},
      m_llMoveMs(0),
      m_llTextAtMs(-1)
{
}

CTimeLeft::~CTimeLeft() = default;

void CTimeLeft::Start(double dDoneUnits)
{
    m_llStartMs = CClock::NowMs();
    m_aSamples.assign(1, Sample{m_llStartMs, dDoneUnits});
    m_Changed = m_aSamples.front();
    m_llMoveMs = 0;
    m_llTextAtMs = -1;
    m_strText.clear();
}

void CTimeLeft::Stop()
{
    m_llStartMs = -1;
    m_aSamples.clear();
    m_strText.clear();
}

bool CTimeLeft::Update(double dDoneUnits, double dTotalUnits, double dWaitsS)
{
    if (m_llStartMs < 0)
        return false;
    const long long llNow = CClock::NowMs();
    // Progress comes a block at a time: the rate is taken between moments
    // at which it moved, so it does not sag while a block is on its way.
    if (dDoneUnits < m_Changed.dUnits)
    {
        // Between two modules the engine may count a module twice for a
        // step; what it reports next is the truth, and no sample above it is.
        while (m_aSamples.size() > 1 && m_aSamples.back().dUnits > dDoneUnits)
            m_aSamples.pop_back();
        m_Changed = {m_Changed.llMs, dDoneUnits};
    }
    else if (dDoneUnits > m_Changed.dUnits)
    {
        m_llMoveMs = llNow - m_Changed.llMs;
        m_Changed = {llNow, dDoneUnits};
        if (m_Changed.llMs - m_aSamples.back().llMs >= SAMPLE_EVERY_MS)
            m_aSamples.push_back(m_Changed);
    }
    // The oldest sample kept is the last one at least a window before the change.
    while (m_aSamples.size() > 1 && m_Changed.llMs - m_aSamples[1].llMs >= WINDOW_MS)
        m_aSamples.pop_front();
    const Sample& oldest = m_aSamples.front();
    if (llNow - m_llStartMs < SETTLE_MS || m_Changed.dUnits <= oldest.dUnits || m_Changed.llMs <= oldest.llMs)
        return false;
    if (m_llTextAtMs >= 0 && llNow - m_llTextAtMs < TEXT_EVERY_MS)
        return false;

    const double dUnitsPerS =
        (m_Changed.dUnits - oldest.dUnits) * 1000.0 / static_cast<double>(m_Changed.llMs - oldest.llMs);
    // What was left at the change, less the time since; but no more than
    // the last move took: when the progress stands still longer (a module
    // reboots, the Handset's boot loader starts), the time left stands
    // still too instead of running out.
    const long long llSinceMs = std::min(llNow - m_Changed.llMs, m_llMoveMs);
    const double dEstimateS = std::max(0.0, std::max(0.0, dTotalUnits - m_Changed.dUnits) / dUnitsPerS -
                                                static_cast<double>(llSinceMs) / 1000.0) +
                              std::max(0.0, dWaitsS);
    m_llTextAtMs = llNow;
    const std::string strText = Text(dEstimateS);
    if (strText == m_strText)
        return false;
    m_strText = strText;
    return true;
}

std::string CTimeLeft::Text(double dSeconds)
{
    if (dSeconds >= MINUTES_FROM_S)
        return "about " + std::to_string(static_cast<int>(std::lround(dSeconds / 60.0))) + " min left";
    // Below a minute and a half: to the nearest ten seconds, never "0 s".
    const int iTens = std::max(1, static_cast<int>(std::lround(dSeconds / 10.0)));
    return "about " + std::to_string(iTens * 10) + " s left";
}
