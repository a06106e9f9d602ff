// Benchmark, not a test: whole images written with the simulated unit pacing
// both directions of the wire at 9600 baud, the engine stepped by a clock as
// the step timer steps it. Disabled in the normal run; scripts/bench-transfer.sh
// runs it. The step interval is VANTORIX_BENCH_STEP_MS (default 100, the
// module programming steps' interval).
#include "TransferFixture.h"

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
    return iMs > 0 ? iMs : 100;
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
    // Starts the paced unit, steps the engine every iStepMs until it reports
    // the image written, and prints the figures against the wire's limit.
    void Measure(const char* pcName, int iModule, int iBlocks, long lReplyBytesPerBlock, long lReplyBytesOnce)
    {
        const int iStepMs = StepMs();
        const size_t uSentBefore = m_Unit.GetReceivedBytes().size();
        m_Unit.ClearCommands();
        m_Unit.SetPacing(true);
        ASSERT_TRUE(m_Unit.Start());

        typedef std::chrono::steady_clock Clock;
        const Clock::time_point tStart = Clock::now();
        if (iModule == IMAGE_MODULE_HANDSET)
            m_pReflash->RequestVersion(m_Port, m_Output.Get());
        else
            m_pReflash->StartLssModule(m_Port, m_Output.Get());
        Clock::time_point tNext = tStart;
        long lSteps = 0;
        bool bDone = false;
        while (!bDone && lSteps < 100000)
        {
            tNext += std::chrono::milliseconds(iStepMs);
            std::this_thread::sleep_until(tNext);
            ++lSteps;
            bDone = m_pReflash->TransferStep(m_Port, m_Output.Get(), &m_bLinkUp);
        }
        const double dWall = std::chrono::duration<double>(Clock::now() - tStart).count();
        // Let the unit take the end command before its memory is read.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        m_Unit.Stop();
        ASSERT_TRUE(bDone);

        const long lToUnit = static_cast<long>(m_Unit.GetReceivedBytes().size() - uSentBefore);
        const long lToTool = lReplyBytesOnce + lReplyBytesPerBlock * iBlocks;
        const double dWire = (lToUnit + lToTool) / WIRE_BYTES_PER_SECOND;
        // The time-out lines of the log, to tell a lost reply from a slow one.
        const std::string strLog = m_Output.GetLog();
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
        std::printf("BENCH %s: %d blocks, step %d ms: %ld steps (%.1f per block), wall %.1f s; "
                    "wire %ld B to unit + %ld B to tool = %.1f s at 960 B/s; wire/wall %.2f; time-outs %d%s\n",
                    pcName, iBlocks, iStepMs, lSteps, static_cast<double>(lSteps) / iBlocks, dWall, lToUnit,
                    lToTool, dWire, dWire / dWall, iTimeouts, strTimeouts.c_str());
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
    // Per block: 16 x ("OK" n "\n" + "OK" cc "\n"), "OK" + 8 digits + "\n",
    // "OK00" bb "\n" and "OK\n"; once: the 10-byte version answer.
    Measure("Handset", IMAGE_MODULE_HANDSET, iBlocks, 16 * (4 + 5) + 11 + 7 + 3, 10);
    ExpectMemory(IMAGE_MODULE_HANDSET, setBlocks);
}

TEST_F(TransferBench, DISABLED_FullLssModule)
{
    std::set<int> setBlocks;
    for (int i = 0; i < IMAGE_BLOCK_COUNT; ++i)
        setBlocks.insert(i);
    LoadBlocks(IMAGE_MODULE_LSS, setBlocks);
    std::set<int> setSent;
    for (int i = 0; i <= 58; ++i)
        setSent.insert(i);
    setSent.insert(127);
    // Per block: 16 x "OK" n cc "\r\n", "OK" + 8 digits + "\r\n", two page answers.
    Measure("LSS Module", IMAGE_MODULE_LSS, 60, 16 * 7 + 12 + 8 + 8, 0);
    m_Unit.Service();
    ExpectMemory(IMAGE_MODULE_LSS, setSent);
}
