#ifndef VANTORIX_LINK_CCLOCK_H
#define VANTORIX_LINK_CCLOCK_H

// The one clock that time-outs of the link, the engine and the workflow are
// measured with: monotonic milliseconds, unaffected by changes of the date.
// Tests switch it to manual and advance it by the interval each step asks for,
// so that time-outs fire at the same step counts without real waiting.
class CClock
{
public:
    virtual ~CClock();

    // Milliseconds since an arbitrary start; never goes back.
    static long long NowMs();

    // While manual, NowMs returns a value that only Advance changes.
    static void SetManual(bool bManual, long long llStartMs = 0);
    static bool IsManual();
    static void Advance(long long llMs);
};

#endif
