// vantorix-unit-sim: a simulated VANTORIX unit on a pseudo-terminal, for the
// demo and for manual runs. Prints the pty's path, serves until SIGTERM or
// SIGINT, then writes what it received and flashed when asked to.
#include "CSimUnit.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <string>
#include <thread>

namespace
{
// Polled by main's loop. This type is the one the standard lets a signal handler write and normal
// code then read.
volatile std::sig_atomic_t s_bStop = 0;

// Just sets the flag, because printing, locking or file writing is not permitted inside a signal
// handler. Stopping the thread, the reports and removing the symlink happen in main once its loop
// sees the flag.
void OnSignal(int)
{
    s_bStop = 1;
}

// Goes to stdout for --help and to stderr after a bad option. The defaults quoted here are
// literals repeated from main's variables (1500, 2500, 300:3000, 3000, seed 1), so a changed
// default has to be edited in both places.
const char* const USAGE =
    "usage: vantorix-unit-sim [options]\n"
    "  --link PATH              keep a symlink PATH to the pty (survives --cable-pull)\n"
    "  --report FILE            at exit, write received commands and written blocks\n"
    "  --memory-dir DIR         at exit, write DIR/handset.bin, lss.bin, sensor.bin\n"
    "  --pacing                 real 9600 baud timing in both directions\n"
    "  --reply-delay MS         delay before each reply (default 20)\n"
    "  --version MODULE=TEXT    software version (MODULE: handset, lss, sensor, co2)\n"
    "  --hardware MODULE=TEXT   hardware version\n"
    "  --ident MODULE=TEXT      identification text\n"
    "  --serial MODULE=TEXT     serial number\n"
    "  --written-version MODULE=TEXT\n"
    "                           software version once firmware was written to it\n"
    "  --battery N              battery charge level (0..255)\n"
    "  --comms-loss N           Sensor Module comms loss value\n"
    "  --boot-version N         Handset version in hundredths reported by the boot loader\n"
    "  --start-in-bootloader    the Handset starts in its boot loader\n"
    "  --boot-area-pass         after the application area, the boot area is asked for\n"
    "  --refuse-lss             the LSS Module does not enter reflash mode\n"
    "  --continue-after N       CONTINUE pressed after N reflash page requests (default 1)\n"
    "  --continue-ms MS         ... and not before MS after the first one\n"
    "  --extra-packets          version reply carries more packet types\n"
    "  --junk                   junk bytes between the packets of the version reply\n"
    "  --corrupt-subblocks N    corrupt N sub-blocks on the wire\n"
    "  --corrupt-buffer N       corrupt N sub-blocks after their checksum\n"
    "  --garbage N              garbage before the next N replies\n"
    "  --drop-replies N         lose the next N answered commands\n"
    "  --return-to-bootloader N the Handset comes back in its boot loader N times\n"
    "  --wrong-address N        answer N page or flash commands with the wrong number\n"
    "  --cable-pull AFTER:MS    pull the cable after AFTER commands, plug back MS later\n"
    "  --pull-in-lss PAGES:MS   pull the cable once the LSS Module has programmed PAGES\n"
    "                           pages (after the Sensor Module's end), plug back MS later\n"
    "  --corrupt-rate P         corrupt each sub-block on the wire with chance P (0..1)\n"
    "  --garbage-rate P         garbage before each reply with chance P\n"
    "  --drop-rate P            lose each answered command with chance P\n"
    "  --late-rate P            hold back each block protocol reply with chance P ...\n"
    "  --late-ms MS             ... by MS, past the tool's time-out (default 1500)\n"
    "  --slow-flash-rate P      program each module page slowly with chance P ...\n"
    "  --slow-flash-ms MS       ... answering MS late (default 2500)\n"
    "  --fixed-replies          free reply characters always \"00\", page reply \"r\\r\\n\"\n"
    "  --seed N                 seed of the random faults and cable pulls (default 1)\n"
    "  --new-unit-on-clock      after the clock command a fresh unit (first versions,\n"
    "                           own Handset serial, erased memory); counts go on\n"
    "  --units-dir DIR          write each finished unit's memory to DIR/unit-K/*.bin\n"
    "  --counts FILE            write the run's counts to FILE after each unit and at exit\n"
    "  --pull-every K           pull the cable during every K-th unit\n"
    "  --pull-window MIN:MAX    ... after MIN..MAX of that unit's commands (default 300:3000)\n"
    "  --pull-ms MS             ... and plug it back MS later (default 3000)\n";

// Exact, case-sensitive match to the module numbers that CSimUnit's setters take. The -1 for an
// unknown name is what makes SplitModule() fail.
int ModuleNumber(const std::string& strName)
{
    if (strName == "handset")
        return 0;
    if (strName == "lss")
        return 1;
    if (strName == "sensor")
        return 2;
    if (strName == "co2")
        return 3;
    return -1;
}

// "MODULE=TEXT" into its parts; false when the module is unknown.
bool SplitModule(const std::string& strArgument, int* piModule, std::string* pstrText)
{
    // The first '=' splits, so the text itself may contain more of them: "lss=A=B" gives module 1
    // and "A=B". "lss=" is accepted with an empty text.
    const size_t uEquals = strArgument.find('=');
    if (uEquals == std::string::npos)
        return false;
    *piModule = ModuleNumber(strArgument.substr(0, uEquals));
    *pstrText = strArgument.substr(uEquals + 1);
    // Both outputs have been written by now even when the result is false, so callers must test
    // the result before using them.
    return *piModule >= 0;
}

// Accepts a chance from 0 to 1, both ends included. The whole text must be a number: "0.5" passes,
// "0.5x" fails because parsing stops at the 'x', and "nan" fails because it compares false with
// both limits.
bool ToRate(const std::string& strText, double* pdValue)
{
    char* pEnd = nullptr;
    *pdValue = std::strtod(strText.c_str(), &pEnd);
    return !strText.empty() && pEnd != nullptr && *pEnd == '\0' && *pdValue >= 0.0 && *pdValue <= 1.0;
}

// Decimal only: "0x10" stops at the 'x' and is refused. A sign is allowed, which --cable-pull
// needs for a negative time.
bool ToInt(const std::string& strText, long* plValue)
{
    char* pEnd = nullptr;
    *plValue = std::strtol(strText.c_str(), &pEnd, 10);
    // The test for empty text is needed because strtol leaves pEnd at the terminating zero there
    // too, and "" would otherwise pass as 0.
    return !strText.empty() && pEnd != nullptr && *pEnd == '\0';
}

// "A:B" into two integers.
bool ToRange(const std::string& strText, long* plFirst, long* plSecond)
{
    // "300:3000" gives 300 and 3000. A second colon ends up in the second part, where ToInt()
    // refuses it. The order of the two numbers is not checked, so "5:2" passes as well.
    const size_t uColon = strText.find(':');
    return uColon != std::string::npos && ToInt(strText.substr(0, uColon), plFirst) &&
           ToInt(strText.substr(uColon + 1), plSecond);
}

// Writes one key=value line per count. The counts, the cable pulls and the byte totals come from
// separate calls that each take the lock, so while the thread runs the later values can be
// slightly newer than the earlier ones.
bool WriteCounts(const CSimUnit& unit, const std::string& strPath)
{
    const CSimDevice::Counts counts = unit.GetCounts();
    // Same directory as the target, so the rename below stays within one file system and can
    // replace the old file in a single step.
    const std::string strTemp = strPath + ".tmp";
    FILE* pFile = std::fopen(strTemp.c_str(), "w");
    if (pFile == nullptr)
        return false;
    std::fprintf(pFile,
                 "units_done=%d\nsub_blocks=%d\nsub_blocks_again=%d\nblocks_again=%d\ncorrupted=%d\n"
                 "garbage=%d\ndropped=%d\nlate=%d\nslow_flash=%d\nviolations=%d\nboot_records=%d\ncable_pulls=%d\n"
                 "bytes_from_tool=%ld\nbytes_to_tool=%ld\n",
                 counts.iUnitsDone, counts.iSubBlocks, counts.iSubBlocksAgain, counts.iBlocksAgain, counts.iCorrupted,
                 counts.iGarbage, counts.iDropped, counts.iLate, counts.iSlowFlash, counts.iViolations,
                 counts.iBootRecords, unit.GetCablePulls(),
                 unit.GetBytesFromTool(), unit.GetBytesToTool());
    // The text is small and buffered, so a full disk typically shows up only when fclose flushes
    // it. In that case the rename is skipped and the previous file stays as it was.
    const bool bOk = std::fclose(pFile) == 0;
    // Renamed into place, so a reader never sees half a file.
    return bOk && std::rename(strTemp.c_str(), strPath.c_str()) == 0;
}
}

// Reads the options, opens the pty, lets the unit's thread serve it while this thread polls for
// finished units, then stops the thread and writes the results. Returns 0 on success, 1 when the
// pty, the report or the memory files fail, and 2 for a bad option.
int main(int argc, char** argv)
{
    CSimUnit unit;
    std::string strLink;
    std::string strReport;
    std::string strMemoryDir;
    // These values are collected here and handed over after the option loop, because one setter
    // takes several of them together. That way the options may come in any order.
    int iContinueAfter = 1;
    int iContinueMs = 0;
    double dCorruptRate = 0.0;
    double dGarbageRate = 0.0;
    double dDropRate = 0.0;
    double dLateRate = 0.0;
    long lLateMs = 1500;
    double dSlowRate = 0.0;
    long lSlowMs = 2500;
    bool bVary = true;
    long lSeed = 1;
    std::string strUnitsDir;
    std::string strCounts;
    long lPullEvery = 0;
    long lPullMin = 300;
    long lPullMax = 3000;
    long lPullMs = 3000;
    // Set before the options are read, so that --reply-delay can override it.
    unit.SetReplyDelay(CSimUnit::THREAD_REPLY_DELAY_MS);

    for (int i = 1; i < argc; ++i)
    {
        const std::string strOption = argv[i];
        // The next argument is fetched before it is known whether this option wants it. A switch
        // without a value ignores it, and it is then read as the next option.
        const bool bHasValue = i + 1 < argc;
        const std::string strValue = bHasValue ? argv[i + 1] : std::string();
        long lValue = 0;
        int iModule = 0;
        std::string strText;
        bool bOk = true;
        bool bTakesValue = true;

        // The order of this chain matters. Switches come first, then the test for a missing value,
        // then text options, and ToInt() guards the numeric ones after it. A module option whose
        // SplitModule() fails falls through: "--version foo=1" is refused by ToInt(), and
        // "--version 5" passes ToInt() but matches nothing and reaches the last else. Both end
        // with bOk false. New numeric options belong after the ToInt() branch, others before it.
        if (strOption == "--pacing") { unit.SetPacing(true); bTakesValue = false; }
        else if (strOption == "--start-in-bootloader") { unit.SetStartInBootLoader(true); bTakesValue = false; }
        else if (strOption == "--boot-area-pass") { unit.SetHandsetBootAreaPass(true); bTakesValue = false; }
        else if (strOption == "--refuse-lss") { unit.SetLssReflashRefused(true); bTakesValue = false; }
        else if (strOption == "--extra-packets") { unit.SetExtraPackets(true); bTakesValue = false; }
        else if (strOption == "--junk") { unit.SetJunkBetweenPackets(true); bTakesValue = false; }
        else if (strOption == "--new-unit-on-clock") { unit.SetNewUnitOnClock(true); bTakesValue = false; }
        else if (strOption == "--fixed-replies") { bVary = false; bTakesValue = false; }
        else if (strOption == "--help") { std::fputs(USAGE, stdout); return 0; }
        else if (!bHasValue) bOk = false;
        else if (strOption == "--link") strLink = strValue;
        else if (strOption == "--report") strReport = strValue;
        else if (strOption == "--memory-dir") strMemoryDir = strValue;
        else if (strOption == "--units-dir") strUnitsDir = strValue;
        else if (strOption == "--counts") strCounts = strValue;
        else if (strOption == "--corrupt-rate") bOk = ToRate(strValue, &dCorruptRate);
        else if (strOption == "--garbage-rate") bOk = ToRate(strValue, &dGarbageRate);
        else if (strOption == "--drop-rate") bOk = ToRate(strValue, &dDropRate);
        else if (strOption == "--late-rate") bOk = ToRate(strValue, &dLateRate);
        else if (strOption == "--slow-flash-rate") bOk = ToRate(strValue, &dSlowRate);
        else if (strOption == "--pull-window") bOk = ToRange(strValue, &lPullMin, &lPullMax);
        else if (strOption == "--version" && (bOk = SplitModule(strValue, &iModule, &strText))) unit.SetVersion(iModule, strText);
        else if (strOption == "--hardware" && (bOk = SplitModule(strValue, &iModule, &strText))) unit.SetHardware(iModule, strText);
        else if (strOption == "--ident" && (bOk = SplitModule(strValue, &iModule, &strText))) unit.SetIdentification(iModule, strText);
        else if (strOption == "--serial" && (bOk = SplitModule(strValue, &iModule, &strText))) unit.SetSerial(iModule, strText);
        else if (strOption == "--written-version" && (bOk = SplitModule(strValue, &iModule, &strText))) unit.SetWrittenVersion(iModule, strText);
        else if (strOption == "--cable-pull")
        {
            // "500:3000" pulls the cable after 500 commands and plugs it back 3000 ms later. With
            // a negative time it stays out for the rest of the run, since main does not call
            // PlugCable().
            const size_t uColon = strValue.find(':');
            long lAfter = 0;
            bOk = uColon != std::string::npos && ToInt(strValue.substr(0, uColon), &lAfter) &&
                  ToInt(strValue.substr(uColon + 1), &lValue);
            if (bOk)
                unit.InjectCablePull(static_cast<int>(lAfter), static_cast<int>(lValue));
        }
        else if (strOption == "--pull-in-lss")
        {
            long lPages = 0;
            // The page count must be at least 1. The time may be negative, which leaves the cable
            // out.
            bOk = ToRange(strValue, &lPages, &lValue) && lPages > 0;
            if (bOk)
                unit.InjectCablePullInLss(static_cast<int>(lPages), static_cast<int>(lValue));
        }
        else if (!(bOk = ToInt(strValue, &lValue))) {}
        else if (strOption == "--seed") lSeed = lValue;
        else if (strOption == "--pull-every") lPullEvery = lValue;
        else if (strOption == "--pull-ms") lPullMs = lValue;
        else if (strOption == "--late-ms") lLateMs = lValue;
        else if (strOption == "--slow-flash-ms") lSlowMs = lValue;
        else if (strOption == "--reply-delay") unit.SetReplyDelay(static_cast<int>(lValue));
        else if (strOption == "--battery") unit.SetBattery(static_cast<unsigned char>(lValue));
        else if (strOption == "--comms-loss") unit.SetSensorCommsLoss(static_cast<uint32_t>(lValue));
        else if (strOption == "--boot-version") unit.SetBootLoaderVersion(static_cast<int>(lValue));
        else if (strOption == "--continue-after") iContinueAfter = static_cast<int>(lValue);
        else if (strOption == "--continue-ms") iContinueMs = static_cast<int>(lValue);
        else if (strOption == "--corrupt-subblocks") unit.InjectCorruptSubBlocks(static_cast<int>(lValue));
        else if (strOption == "--corrupt-buffer") unit.InjectCorruptBlockBuffer(static_cast<int>(lValue));
        else if (strOption == "--garbage") unit.InjectGarbage(static_cast<int>(lValue));
        else if (strOption == "--drop-replies") unit.InjectDroppedReplies(static_cast<int>(lValue));
        else if (strOption == "--return-to-bootloader") unit.InjectReturnToBootLoader(static_cast<int>(lValue));
        else if (strOption == "--wrong-address") unit.InjectWrongAddress(static_cast<int>(lValue));
        else bOk = false;

        // Leaves before Open(), so a mistyped command line creates neither a pty nor a symlink.
        if (!bOk)
        {
            std::fprintf(stderr, "vantorix-unit-sim: bad option %s\n%s", strOption.c_str(), USAGE);
            return 2;
        }
        // Steps over the value. It exists whenever this point is reached with bTakesValue set,
        // because the chain refuses such options when no argument follows.
        if (bTakesValue)
            ++i;
    }

    unit.SetContinueAfter(iContinueAfter, iContinueMs);
    // The seeds are computed in unsigned arithmetic, which wraps, so negative or large seeds are
    // well defined too. With the default seed 1 the faults get 1, the reply variation 104740 and
    // the cable pulls 7920.
    unit.SetFaultRates(dCorruptRate, dGarbageRate, dDropRate, static_cast<unsigned>(lSeed));
    // Own streams too: the variation and the delays do not move the other faults.
    unit.SetReplyVariation(bVary, static_cast<unsigned>(lSeed) * 104729u + 11u);
    unit.SetLateReplies(dLateRate, static_cast<int>(lLateMs));
    unit.SetSlowFlash(dSlowRate, static_cast<int>(lSlowMs));
    // Its own stream, so the pulls fall where they did whatever the fault rates.
    unit.SetCablePullPlan(static_cast<int>(lPullEvery), static_cast<int>(lPullMin), static_cast<int>(lPullMax),
                          static_cast<int>(lPullMs), static_cast<unsigned>(lSeed) * 7919u + 1u);

    // Installed before Open(), so that a signal arriving once the symlink exists still leads
    // through Close(), which removes it. The default action would end the process and leave the
    // link behind.
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    // An empty strLink means no symlink. Open() has to come before Start(), because it stops a
    // running thread.
    if (!unit.Open(strLink))
    {
        std::fprintf(stderr, "vantorix-unit-sim: cannot open a pseudo-terminal%s\n",
                     strLink.empty() ? "" : " or its link");
        return 1;
    }
    // Prints the slave's own path even when a link was given. After a cable pull this path can
    // change, while the link keeps working.
    std::printf("%s\n", unit.GetSlavePath().c_str());
    // Stdout is fully buffered when it is a pipe, so without the flush a script waiting for the
    // path would not get it while the unit runs.
    std::fflush(stdout);
    unit.Start();
    int iUnitsWritten = 0;
    // Counting from 1 puts the first periodic write at pass 20, about 1 s in (20 x 50 ms), instead
    // of at once. The stop flag is tested once per pass, so a signal takes effect after roughly
    // one sleep.
    for (int iLoop = 1; !s_bStop; ++iLoop)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Can grow by more than one between two passes, hence the loop below instead of a single
        // write.
        const int iFinished = unit.GetFinishedUnits();
        // The counts about once a second, and at once when a unit is done.
        if (iFinished == iUnitsWritten && iLoop % 20 != 0)
            continue;
        // The counter advances even when there is no directory or the write fails, so a failure is
        // reported once per unit and not tried again.
        for (; iUnitsWritten < iFinished; ++iUnitsWritten)
        {
            if (strUnitsDir.empty())
                continue;
            // Units are counted from 0 in the calls but from 1 on disk: unit 0 goes to unit-1.
            const std::string strDir = strUnitsDir + "/unit-" + std::to_string(iUnitsWritten + 1);
            // An existing directory is fine, so a repeated run writes into the same ones. Only the
            // last level is made here; the directory given with --units-dir must already exist.
            if (mkdir(strDir.c_str(), 0755) != 0 && errno != EEXIST)
                std::fprintf(stderr, "vantorix-unit-sim: cannot make %s\n", strDir.c_str());
            else if (!unit.WriteFinishedMemory(iUnitsWritten, strDir))
                std::fprintf(stderr, "vantorix-unit-sim: cannot write into %s\n", strDir.c_str());
        }
        // A failure is reported and serving goes on; the next write tries again.
        if (!strCounts.empty() && !WriteCounts(unit, strCounts))
            std::fprintf(stderr, "vantorix-unit-sim: cannot write %s\n", strCounts.c_str());
    }
    // The thread must be stopped before the final files are written, so that the counts, the
    // report and the memory all describe the same last state.
    unit.Stop();
    // Catches what happened since the last periodic write. A failure here is reported but leaves
    // the exit code alone, unlike the two outputs below.
    if (!strCounts.empty() && !WriteCounts(unit, strCounts))
    {
        std::fprintf(stderr, "vantorix-unit-sim: cannot write %s\n", strCounts.c_str());
    }

    int iResult = 0;
    // A failed report sets the exit code but does not return, so the memory files are still
    // written and the symlink is still removed.
    if (!strReport.empty() && !unit.WriteReport(strReport))
    {
        std::fprintf(stderr, "vantorix-unit-sim: cannot write %s\n", strReport.c_str());
        iResult = 1;
    }
    if (!strMemoryDir.empty() && !unit.WriteMemory(strMemoryDir))
    {
        std::fprintf(stderr, "vantorix-unit-sim: cannot write into %s\n", strMemoryDir.c_str());
        iResult = 1;
    }
    unit.Close();
    return iResult;
}
