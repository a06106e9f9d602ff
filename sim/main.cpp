// vantorix-unit-sim: a simulated VANTORIX unit on a pseudo-terminal, for the
// demo and for manual runs. Prints the pty's path, serves until SIGTERM or
// SIGINT, then writes what it received and flashed when asked to.
#include "CSimUnit.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace
{
volatile std::sig_atomic_t s_bStop = 0;

void OnSignal(int)
{
    s_bStop = 1;
}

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
    "  --cable-pull AFTER:MS    pull the cable after AFTER commands, plug back MS later\n";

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
    const size_t uEquals = strArgument.find('=');
    if (uEquals == std::string::npos)
        return false;
    *piModule = ModuleNumber(strArgument.substr(0, uEquals));
    *pstrText = strArgument.substr(uEquals + 1);
    return *piModule >= 0;
}

bool ToInt(const std::string& strText, long* plValue)
{
    char* pEnd = nullptr;
    *plValue = std::strtol(strText.c_str(), &pEnd, 10);
    return !strText.empty() && pEnd != nullptr && *pEnd == '\0';
}
}

int main(int argc, char** argv)
{
    CSimUnit unit;
    std::string strLink;
    std::string strReport;
    std::string strMemoryDir;
    int iContinueAfter = 1;
    int iContinueMs = 0;
    unit.SetReplyDelay(CSimUnit::THREAD_REPLY_DELAY_MS);

    for (int i = 1; i < argc; ++i)
    {
        const std::string strOption = argv[i];
        const bool bHasValue = i + 1 < argc;
        const std::string strValue = bHasValue ? argv[i + 1] : std::string();
        long lValue = 0;
        int iModule = 0;
        std::string strText;
        bool bOk = true;
        bool bTakesValue = true;

        if (strOption == "--pacing") { unit.SetPacing(true); bTakesValue = false; }
        else if (strOption == "--start-in-bootloader") { unit.SetStartInBootLoader(true); bTakesValue = false; }
        else if (strOption == "--boot-area-pass") { unit.SetHandsetBootAreaPass(true); bTakesValue = false; }
        else if (strOption == "--refuse-lss") { unit.SetLssReflashRefused(true); bTakesValue = false; }
        else if (strOption == "--extra-packets") { unit.SetExtraPackets(true); bTakesValue = false; }
        else if (strOption == "--junk") { unit.SetJunkBetweenPackets(true); bTakesValue = false; }
        else if (strOption == "--help") { std::fputs(USAGE, stdout); return 0; }
        else if (!bHasValue) bOk = false;
        else if (strOption == "--link") strLink = strValue;
        else if (strOption == "--report") strReport = strValue;
        else if (strOption == "--memory-dir") strMemoryDir = strValue;
        else if (strOption == "--version" && (bOk = SplitModule(strValue, &iModule, &strText))) unit.SetVersion(iModule, strText);
        else if (strOption == "--hardware" && (bOk = SplitModule(strValue, &iModule, &strText))) unit.SetHardware(iModule, strText);
        else if (strOption == "--ident" && (bOk = SplitModule(strValue, &iModule, &strText))) unit.SetIdentification(iModule, strText);
        else if (strOption == "--serial" && (bOk = SplitModule(strValue, &iModule, &strText))) unit.SetSerial(iModule, strText);
        else if (strOption == "--cable-pull")
        {
            const size_t uColon = strValue.find(':');
            long lAfter = 0;
            bOk = uColon != std::string::npos && ToInt(strValue.substr(0, uColon), &lAfter) &&
                  ToInt(strValue.substr(uColon + 1), &lValue);
            if (bOk)
                unit.InjectCablePull(static_cast<int>(lAfter), static_cast<int>(lValue));
        }
        else if (!(bOk = ToInt(strValue, &lValue))) {}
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

        if (!bOk)
        {
            std::fprintf(stderr, "vantorix-unit-sim: bad option %s\n%s", strOption.c_str(), USAGE);
            return 2;
        }
        if (bTakesValue)
            ++i;
    }

    unit.SetContinueAfter(iContinueAfter, iContinueMs);

    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    if (!unit.Open(strLink))
    {
        std::fprintf(stderr, "vantorix-unit-sim: cannot open a pseudo-terminal%s\n",
                     strLink.empty() ? "" : " or its link");
        return 1;
    }
    std::printf("%s\n", unit.GetSlavePath().c_str());
    std::fflush(stdout);
    unit.Start();
    while (!s_bStop)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    unit.Stop();

    int iResult = 0;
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
