// Benchmark, not a test: whole images written with the simulated unit pacing
// both directions of the wire at 9600 baud, the engine stepped on the real
// clock as the module programming steps pace the step timer: the next step
// once the awaited reply can have arrived, at least VANTORIX_BENCH_STEP_MS
// (default 2, their shortest interval) and at most 100 ms after the end of
// the step before. Disabled in the normal run;
// scripts/bench-transfer.sh runs it. The wall time is set against the
// protocol's bound from the unit's own counts: the bytes on the wire both ways
// at 960 bytes per second plus the unit's reply delay for every exchange.
#include "TransferFixture.h"

#include "link/CClock.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace
{
const double WIRE_BYTES_PER_SECOND = 960.0;   // 9600 baud, 10 bits a byte

int StepMs()
{
    const char* pcValue = std::getenv("VANTORIX_BENCH_STEP_MS");
    const int iMs = pcValue ? std::atoi(pcValue) : 0;
    return iMs > 0 ? iMs : 2;
}

// VANTORIX_BENCH_BLOCKS shortens the Handset image for a quick trial run.
int HandsetBlocks()
{
    const char* pcValue = std::getenv("VANTORIX_BENCH_BLOCKS");
    const int iBlocks = pcValue ? std::atoi(pcValue) : 0;
    return iBlocks > 0 && iBlocks < 124 ? iBlocks : 124;
}
}

class TransferBench : public CTransferFixture
{
protected:
    TransferBench() { m_bManualClock = false; }

    // Starts the paced unit, steps the engine every iStepMs after the end of
    // the step before until it reports the image written, and prints the
    // figures against the protocol's bound.
    void Measure(const char* pcName, int iModule, int iBlocks)
    {
        const int iStepMs = StepMs();
        // As the controller sets it while a transfer runs.
        m_Port.SetIdleReadSpacing(100);
        const long lToUnitBefore = m_Unit.GetBytesFromTool();
        const long lToToolBefore = m_Unit.GetBytesToTool();
        const int iSubBlocksBefore = m_Unit.GetCounts().iSubBlocks;
        m_Unit.ClearCommands();
        m_Unit.SetPacing(true);
        ASSERT_TRUE(m_Unit.Start());
        const int iReplyDelayMs = m_Unit.GetReplyDelay();

        typedef std::chrono::steady_clock Clock;
        const Clock::time_point tStart = Clock::now();
        if (iModule == IMAGE_MODULE_HANDSET)
            m_pReflash->RequestVersion(m_Port, &m_View);
        else
            m_pReflash->StartLssModule(m_Port, &m_View);
        long lSteps = 0;
        bool bDone = false;
        double dLongestMs = 0.0;
        int iIntervalMs = iStepMs;
        while (!bDone && lSteps < 1000000)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(iIntervalMs));
            ++lSteps;
            const Clock::time_point tStep = Clock::now();
            bDone = m_pReflash->TransferStep(m_Port, &m_View, &m_bLinkUp);
            // As the module programming steps pace themselves.
            iIntervalMs = std::min(std::max(m_pReflash->GetReplyWaitMs(), iStepMs), 100);
            dLongestMs = std::max(dLongestMs, std::chrono::duration<double, std::milli>(Clock::now() - tStep).count());
        }
        const double dWall = std::chrono::duration<double>(Clock::now() - tStart).count();
        // Let the unit take the end command before its memory is read.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        m_Unit.Stop();
        ASSERT_TRUE(bDone);

        const long lToUnit = m_Unit.GetBytesFromTool() - lToUnitBefore;
        const long lToTool = m_Unit.GetBytesToTool() - lToToolBefore;
        // Every command the unit answers (the data of a Handset sub-block is
        // answered on its own); the progress and end commands are not answered.
        long lExchanges = 0;
        if (iModule == IMAGE_MODULE_HANDSET)
            lExchanges = CountCommands("#VERNOA") + CountCommands("#FB") + CountCommands("#FCHK") + CountCommands("#FL") +
                         (m_Unit.GetCounts().iSubBlocks - iSubBlocksBefore);
        else
            lExchanges = CountCommands("**#FB") + CountCommands("**#FC") + CountCommands("**#FT") + CountCommands("**#FL");
        const double dWire = (lToUnit + lToTool) / WIRE_BYTES_PER_SECOND;
        const double dBound = dWire + lExchanges * iReplyDelayMs / 1000.0;
        // The time-out lines of the log, to tell a lost reply from a slow one.
        const std::string strLog = m_View.GetLog();
        std::string strTimeouts;
        int iTimeouts = 0;
        for (size_t u = strLog.find("timeout"); u != std::string::npos; u = strLog.find("timeout", u + 1))
        {
            const size_t uStart = strLog.rfind('\n', u);
            const size_t uEnd = strLog.find('\n', u);
            strTimeouts += " [" + strLog.substr(uStart == std::string::npos ? 0 : uStart + 1,
                                               uEnd == std::string::npos ? std::string::npos : uEnd - uStart - 1) + "]";
            ++iTimeouts;
        }
        std::printf("BENCH %s: %d blocks, step %d ms: %ld steps, longest %.2f ms, wall %.1f s; "
                    "wire %ld B to unit + %ld B to tool = %.1f s at 960 B/s; %ld exchanges x %d ms reply delay; "
                    "bound %.1f s; wall/bound %.3f; wire/wall %.2f; time-outs %d%s\n",
                    pcName, iBlocks, iStepMs, lSteps, dLongestMs, dWall, lToUnit, lToTool, dWire, lExchanges,
                    iReplyDelayMs, dBound, dWall / dBound, dWire / dWall, iTimeouts, strTimeouts.c_str());
    }
};

TEST_F(TransferBench, DISABLED_FullHandsetApplicationArea)
{
    std::set<int> setBlocks;
    const int iBlocks = HandsetBlocks();
    for (int i = 0; i < iBlocks; ++i)
        setBlocks.insert(i);
    LoadBlocks(IMAGE_MODULE_HANDSET, setBlocks);
    EnterBootLoader();
    Measure("Handset", IMAGE_MODULE_HANDSET, iBlocks);
    ExpectMemory(IMAGE_MODULE_HANDSET, setBlocks);
}

TEST_F(TransferBench, DISABLED_FullLssModule)
{
    std::set<int> setBlocks;
    for (int i = 0; i < IMAGE_BLOCK_COUNT; ++i)
        setBlocks.insert(i);
    // The loader takes no file for the boot loader's blocks; the engine's
    // skip keeps them back on its own as well.
    PlaceBlocks(setBlocks);
    std::set<int> setSent;
    for (int i = 0; i <= 58; ++i)
        setSent.insert(i);
    setSent.insert(127);
    Measure("LSS Module", IMAGE_MODULE_LSS, 60);
    m_Unit.Service();
    ExpectMemory(IMAGE_MODULE_LSS, setSent);
}
