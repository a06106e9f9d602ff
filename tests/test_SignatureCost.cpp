// What checking the maker's signature costs: processor time for a Handset
// file of a full 512 KB image in Intel HEX (about 1.4 MB of text) and for a
// catalogue, in both of minisign's forms, and the longest step of a download
// from a real FTP server with and without the check. A bound of 50 ms per
// file is checked; the figures are printed for docs/performance.md.
#include "server/CMinisign.h"
#include "server/CMinisignKey.h"

#include "server/CFirmwareServer.h"

#include "FtpServerFixture.h"
#include "MinisignTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace
{
double CpuMs()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

std::string FullImageHex()
{
    static const char DIGITS[] = "0123456789ABCDEF";
    std::string strText;
    for (unsigned uAddress = 0; uAddress < 512u * 1024u; uAddress += 16)
    {
        if ((uAddress & 0xFFFF) == 0)
            strText += ":02000004000" + std::string(1, DIGITS[uAddress >> 16]) + "F0\r\n";
        strText += ":10";
        for (int i = 12; i >= 0; i -= 4)
            strText += DIGITS[(uAddress >> i) & 15];
        strText += "00";
        for (int i = 0; i < 16; ++i)
        {
            const unsigned uByte = (uAddress * 7 + static_cast<unsigned>(i) * 13) & 0xFF;
            strText += DIGITS[uByte >> 4];
            strText += DIGITS[uByte & 15];
        }
        strText += "55\r\n";
    }
    return strText + ":00000001FF\r\n";
}
}

TEST(SignatureCost, UnderFiftyMillisecondsOfProcessorTimePerFile)
{
    CMinisignTool tool;
    const std::string strKey = tool.MakeKey("maker");
    CMinisignKey key;
    std::string strWhy;
    ASSERT_TRUE(key.Parse(strKey, &strWhy)) << strWhy;
    CMinisign verifier;
    ASSERT_TRUE(verifier.AddKey(key));

    std::string strCatalogue = "VANTORIX versions\r\nVR\tV2.00\tHandset\r\n#Changes\r\n";
    for (int i = 0; i < 100; ++i)
        strCatalogue += "Release " + std::to_string(i) + "\tJune\t2.00\t2.00\t2.00\r\nA note on the release.\r\n\r\n";
    const struct
    {
        const char* pName;
        std::string strText;
    } aFiles[] = {{"VX_HS_200.hex", FullImageHex()}, {"Versions.txt", strCatalogue}};
    for (const auto& file : aFiles)
    {
        tool.Write(file.pName, file.strText);
        for (bool bLegacy : {false, true})
        {
            ASSERT_TRUE(tool.Sign("maker", {file.pName}, bLegacy, tool.Dir()));
            const std::string strSignature = CMinisignTool::Read(tool.Dir() + "/" + file.pName + ".minisig");
            const int REPEATS = 20;
            double dWorst = 0.0;
            double dTotal = 0.0;
            for (int i = 0; i < REPEATS; ++i)
            {
                SignatureCheck check;
                const double dStart = CpuMs();
                const bool bGood =
                    verifier.Verify(reinterpret_cast<const unsigned char*>(file.strText.data()), file.strText.size(),
                                    strSignature.data(), strSignature.size(), file.pName, &check);
                const double dMs = CpuMs() - dStart;
                ASSERT_TRUE(bGood) << check.m_strDetail;
                dTotal += dMs;
                dWorst = std::max(dWorst, dMs);
            }
            std::printf("signature check %s (%zu bytes, %s): %.2f ms CPU on average, %.2f ms at most (%d runs)\n",
                        file.pName, file.strText.size(), bLegacy ? "Ed over the file" : "ED over its hash",
                        dTotal / REPEATS, dWorst, REPEATS);
            EXPECT_LT(dWorst, 50.0);
        }
    }
}

namespace
{
double ThreadCpuMs()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// One operation moved on as the step timer does (every millisecond here);
// the longest single Advance in wall and processor time.
bool TimedToEnd(CFirmwareServer& server, double* pdLongestMs, double* pdLongestCpuMs)
{
    *pdLongestMs = 0.0;
    *pdLongestCpuMs = 0.0;
    for (;;)
    {
        const auto start = std::chrono::steady_clock::now();
        const double dCpu = ThreadCpuMs();
        const int iResult = server.Advance();
        *pdLongestCpuMs = std::max(*pdLongestCpuMs, ThreadCpuMs() - dCpu);
        *pdLongestMs = std::max(
            *pdLongestMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (iResult != CFirmwareServer::OP_PENDING)
            return iResult == CFirmwareServer::OP_DONE;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
}

// The step that finishes a download also checks its signature: with a full
// Handset image (124 blocks and the boot area) that step must stay short.
TEST(SignatureCost, TheStepThatChecksAFullHandsetFileStaysShort)
{
    CMinisignTool tool;
    const std::string strKey = tool.MakeKey("maker");
    CMinisignKey key;
    std::string strWhy;
    ASSERT_TRUE(key.Parse(strKey, &strWhy)) << strWhy;
    CFtpServerFixture ftp;
    ASSERT_TRUE(ftp.BuildTree("--handset-bytes 507904 --boot-bytes 16384 --sign " + tool.Dir() + "/maker.key"));
    ASSERT_TRUE(ftp.Start());
    // Each way twice, in turn: the first download of the run also warms the caches.
    for (bool bSigned : {false, true, false, true})
    {
        CFirmwareServer server;
        ftp.Configure(server);
        server.SetSignatureKeys(bSigned, bSigned ? std::vector<CMinisignKey>{key} : std::vector<CMinisignKey>{});
        double dMs = 0.0;
        double dCpuMs = 0.0;
        ASSERT_TRUE(server.StartReadVersionDirs() && TimedToEnd(server, &dMs, &dCpuMs));
        UnitVersions unit;
        std::memset(&unit, 0, sizeof(unit));
        unit.ucBattery = 50;
        for (int i = 0; i < 4; ++i)
            std::strncpy(unit.aModule[i].acSoftware, "1.00", sizeof(unit.aModule[i].acSoftware) - 1);
        ASSERT_TRUE(server.StartCheckForUpdates(true, 0, &unit, 0) && TimedToEnd(server, &dMs, &dCpuMs))
            << server.GetErrorText();
        const double dCatalogueMs = dMs;
        const double dCatalogueCpuMs = dCpuMs;
        ASSERT_TRUE(server.StartDownloadFirmware(true, 0, 0) && TimedToEnd(server, &dMs, &dCpuMs))
            << server.GetErrorText();
        std::printf("longest step, %s: catalogue %.2f ms (%.2f ms CPU), Handset file of %d bytes %.2f ms (%.2f ms CPU)\n",
                    bSigned ? "signatures checked" : "no signatures", dCatalogueMs, dCatalogueCpuMs,
                    server.GetDownload(0).m_iLoadedSize, dMs, dCpuMs);
        EXPECT_LT(dCpuMs, 50.0);
    }
}
