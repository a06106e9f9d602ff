// The workflow with the maker's key set: a signed tree updates the unit; a
// catalogue or file the maker did not sign stops the update before anything
// of it reaches the unit, says so on the red line and in the Log page, and
// leaves the parts "not updated" in the service history with that cause.
#include "WorkflowFixture.h"
#include "MinisignTool.h"

#include "history/CServiceHistory.h"
#include "server/CMinisignKey.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace
{
// The Handset file is two blocks of 4096 bytes and the other two are one block each, with no boot
// or top areas, which keeps a whole update short.
const char* const SMALL_TREE = "--handset-bytes 8192 --boot-bytes 0 --lss-bytes 4096 --lss-top-bytes 0 "
                               "--sensor-bytes 4096 --sensor-top-bytes 0";
const char* const COMPLETE = "Programming complete.\nIt is now safe to disconnect.\nConnect further units, or Exit";

// Runs the controller against a signed tree, a simulated unit and a history file. StartSigned sets
// everything up but takes no step; the tests then drive the workflow with StepUntil and look at
// the view, the unit's memory and the history rows.
class SignedWorkflow : public CWorkflowFixture
{
protected:
    // The tree signed by the maker's key, the controller holding its public key.
    void StartSigned(const std::function<void(const std::string& strLatest)>& change)
    {
        // The key comes first because MakeTree signs with the file it leaves in the tool's
        // directory.
        const std::string strKey = m_Tool.MakeKey("maker");
        ASSERT_FALSE(strKey.empty());
        MakeTree(std::string(SMALL_TREE) + " --sign " + m_Tool.Dir() + "/maker.key");
        // Runs after signing and before the FTP server starts, so a change made here is not
        // covered by the signatures. The path ends in a slash, and callers append the file name
        // directly.
        change(m_strFirmwareHome + "/firmware/Release/Latest/");
        StartServer();
        StartUnit();
        CreateController(m_strHost);
        CMinisignKey key;
        std::string strWhy;
        ASSERT_TRUE(key.Parse(strKey, &strWhy)) << strWhy;
        m_strKeyId = key.GetKeyIdText();
        // The server belongs to the controller, so its keys can be set only after
        // CreateController, and must be set before the first step.
        m_pControl->GetServer().SetSignatureKeys(true, {key});
        // Sends the signature lines to the view's log, where LogHas finds them.
        m_pControl->GetServer().SetNoticeSink([this](const std::string& strLine) { m_View.AppendLog(strLine); });
        ASSERT_TRUE(m_History.Open(m_strDir + "/data/history.sqlite3", CServiceHistory::MODE_TOOL))
            << m_History.GetProblem();
        m_pControl->SetHistory(&m_History);
        m_Unit.SetHandsetBootAreaPass(true);
        // Each version is below the one in the tree (4.00 against 4.20, 2.00 against 2.10, 1.00
        // against 1.05), so all three modules are due for an update.
        for (int i = 0; i < 3; ++i)
            m_Unit.SetVersion(i, i == 0 ? "4.00" : i == 1 ? "2.00" : "1.00");
    }

    // Joins part, result and cause of each history row with spaces, so that one search can cover
    // result and cause together, as in "not updated not signed by the maker (...)".
    std::vector<std::string> Rows() const
    {
        std::vector<std::string> astrRows;
        m_History.ForEachRow("", false, [&astrRows](CHistoryRow& row) {
            astrRows.push_back(std::string(CPartOutcome::PartName(row.m_iPart)) + " " + row.m_strResult + " " + row.m_strCause);
        });
        return astrRows;
    }

    // The Help page names the signature and the maker's key, and no network.
    void ExpectSignatureHelp() const
    {
        const std::string& strHelp = m_View.GetHelp();
        EXPECT_NE(std::string::npos, strHelp.find("not signed with the maker's key")) << strHelp;
        EXPECT_NE(std::string::npos, strHelp.find("[Firmware] PublicKey")) << strHelp;
        EXPECT_EQ(std::string::npos, strHelp.find("internet")) << strHelp;
    }
    void ExpectRefused(const std::function<void(const std::string&)>& change, const std::string& strRefusal,
                       const std::string& strLog, const std::string& strCause);

    CMinisignTool m_Tool;
    CServiceHistory m_History;
    std::string m_strKeyId;
};
}

TEST_F(SignedWorkflow, ASignedTreeUpdatesTheUnit)
{
    StartSigned([](const std::string&) {});
    // These match the file names in the tree: 4.20 for VR_4.20.hex, 2.10 for LSS_2.10.hex and 1.05
    // for SB_1.05.hex.
    m_Unit.SetWrittenVersion(0, "4.20");
    m_Unit.SetWrittenVersion(1, "2.10");
    m_Unit.SetWrittenVersion(2, "1.05");
    // A halt ends the wait as well, so a refused update shows at once instead of running into the
    // limit. The next line tells the two outcomes apart.
    ASSERT_TRUE(StepUntil([&] { return m_View.GetInstruction() == COMPLETE || m_pControl->IsHalted(); }, 20000))
        << Log();
    EXPECT_EQ(COMPLETE, m_View.GetInstruction()) << Log();
    for (const char* pFile : {"Versions.txt", "SB_1.05.hex", "LSS_2.10.hex", "VR_4.20.hex"})
        EXPECT_TRUE(LogHas(std::string("Signature check: ") + pFile + " in Release/Latest signed by the maker (key " +
                           m_strKeyId + ")"))
            << pFile << "\n" << Log();
    EXPECT_EQ(ExpectedMemory("SB_1.05.hex"), m_Unit.GetMemory(2));
}

// One workflow per case (each with its own unit, server and history).
void SignedWorkflow::ExpectRefused(const std::function<void(const std::string&)>& change, const std::string& strRefusal,
                                   const std::string& strLog, const std::string& strCause)
{
    StartSigned(change);
    ASSERT_TRUE(StepUntil([&] { return m_pControl->IsHalted(); }, 20000)) << Log();
    EXPECT_EQ(strRefusal, m_View.GetCause());
    EXPECT_EQ("Firmware not signed by the maker.\nNothing was written.\nExit to finish.", m_View.GetInstruction());
    // The Help page gives no network hint: the signature is the cause.
    ExpectSignatureHelp();
    // KEY: the maker's key id, known once the key is made.
    std::string strLine = "Signature check: " + strLog;
    // Replaces until no KEY is left, so a text may name the key twice, as "refused (key KEY): its
    // signature with key KEY" does. The search heeds case and leaves the word "key" alone. It ends
    // because the id put in does not itself contain KEY.
    for (size_t u = strLine.find("KEY"); u != std::string::npos; u = strLine.find("KEY"))
        strLine.replace(u, 3, m_strKeyId);
    EXPECT_TRUE(LogHas(strLine)) << strLine << "\n" << Log();
    EXPECT_TRUE(m_pControl->IsExitAllowed());
    // Looks at the unit itself, not just at what the screen says.
    for (int iModule = 0; iModule < 3; ++iModule)
        EXPECT_TRUE(m_Unit.GetWrittenBlocks(iModule).empty()) << "module " << iModule;
    const std::vector<std::string> astrRows = Rows();
    // One row per part, including the parts whose files were not at fault; all carry the same
    // cause.
    ASSERT_EQ(3u, astrRows.size()) << Log();
    for (const std::string& strRow : astrRows)
        EXPECT_NE(std::string::npos, strRow.find("not updated " + strCause)) << strRow;
}

// The Sensor Module's file is the first to be fetched, so a refusal here comes before any module
// is written and the text may say that nothing was.
TEST_F(SignedWorkflow, TheFirstFileChangedByOneByteNeverReachesTheUnit)
{
    ExpectRefused(
        [](const std::string& strLatest) {
            std::string strFile = CFtpServerFixture::ReadFile(strLatest + "SB_1.05.hex");
            // Changes the character whatever it was and keeps the file's length, so the signature
            // is what must catch it.
            strFile[15] = strFile[15] == '0' ? '1' : '0';
            CFtpServerFixture::WriteFile(strLatest + "SB_1.05.hex", strFile);
        },
        "The firmware on the server is not signed by the maker (SB_1.05.hex: signature does not match). Nothing was "
        "written. Tell your dealer.",
        "SB_1.05.hex in Release/Latest refused (key KEY): its signature with key KEY does not match",
        "not signed by the maker (SB_1.05.hex: signature does not match)");
}

// Here the files themselves are untouched and still properly signed. The missing catalogue
// signature alone must stop all three parts.
TEST_F(SignedWorkflow, ACatalogueWithoutItsSignatureDecidesNothing)
{
    ExpectRefused([](const std::string& strLatest) { std::filesystem::remove(strLatest + "Versions.txt.minisig"); },
                  "The firmware on the server is not signed by the maker (Versions.txt: no signature on the server). "
                  "Nothing was written. Tell your dealer.",
                  "Versions.txt in Release/Latest refused: the server has no Versions.txt.minisig",
                  "not signed by the maker (Versions.txt: no signature on the server)");
}

// The Sensor Module is written before the LSS Module's file is fetched: when
// that file is refused, the red line does not say nothing was written.
TEST_F(SignedWorkflow, AFileRefusedAfterAnotherModuleWasWrittenSaysWhatWasWritten)
{
    StartSigned([](const std::string& strLatest) {
        std::string strFile = CFtpServerFixture::ReadFile(strLatest + "LSS_2.10.hex");
        strFile[15] = strFile[15] == '0' ? '1' : '0';
        CFtpServerFixture::WriteFile(strLatest + "LSS_2.10.hex", strFile);
    });
    // Set for the Sensor Module alone, since it is the one module this run gets to write.
    m_Unit.SetWrittenVersion(2, "1.05");
    ASSERT_TRUE(StepUntil([&] { return m_pControl->IsHalted(); }, 20000)) << Log();
    EXPECT_EQ("The firmware on the server is not signed by the maker (LSS_2.10.hex: signature does not match). "
              "Nothing of this file was written; the Sensor Module was written before. Tell your dealer.",
              m_View.GetCause());
    EXPECT_EQ("Firmware not signed by the maker.\nNothing of it was written.\nExit to finish.", m_View.GetInstruction());
    ExpectSignatureHelp();
    EXPECT_TRUE(m_pControl->IsExitAllowed());
    // What was written before the refusal stays in the unit, complete; the two modules after it
    // have no block written.
    EXPECT_EQ(ExpectedMemory("SB_1.05.hex"), m_Unit.GetMemory(2));
    EXPECT_TRUE(m_Unit.GetWrittenBlocks(1).empty());
    EXPECT_TRUE(m_Unit.GetWrittenBlocks(0).empty());
    const std::vector<std::string> astrRows = Rows();
    ASSERT_EQ(3u, astrRows.size()) << Log();
    const std::string strCause = "not signed by the maker (LSS_2.10.hex: signature does not match)";
    for (const std::string& strRow : astrRows)
    {
        // 13 is the length of "Sensor Module". Its row must admit the writing, while the other two
        // say "not updated"; the refused LSS file is the cause in all three.
        if (strRow.compare(0, 13, "Sensor Module") == 0)
            EXPECT_NE(std::string::npos, strRow.find("written, not confirmed: " + strCause)) << strRow;
        else
            EXPECT_NE(std::string::npos, strRow.find("not updated " + strCause)) << strRow;
    }
}
