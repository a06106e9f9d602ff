/*
 * Answers NowMs from the steady clock or, while the manual flag is set, from a counter kept here.
 */
#include "link/CClock.h"

#include <chrono>

namespace
{
bool s_bManual = false;
long long s_llManualMs = 0;
}

CClock::~CClock() = default;

long long CClock::NowMs()
{
    if (s_bManual)
        return s_llManualMs;
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CClock::SetManual(bool bManual, long long llStartMs)
{
    s_bManual = bManual;
    s_llManualMs = llStartMs;
}

bool CClock::IsManual()
{
    return s_bManual;
}

void CClock::Advance(long long llMs)
{
    // A zero or negative step is ignored, so Advance never turns manual time back.
    if (llMs > 0)
        s_llManualMs += llMs;
}
