#include "workflow/CReflashControl.h"

#include "link/CClock.h"
#include "output/COutput.h"
#include "workflow/CHelpTexts.h"
#include "workflow/ControlConstants.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>

// ---------------------------------------------------------------------------
// Checks that keep the operator from being told a falsehood or being left in
// a screen that cannot end

const char* CReflashControl::ModuleName(int iModule)
{
    if (iModule == MODULE_SENSOR)
        return "Sensor Module";
    if (iModule == MODULE_LSS)
        return "LSS Module";
    return "Handset";
}

bool CReflashControl::CheckImage(int iModule)
{
    if (m_iCheckedModule == iModule)
        return true;
    if (m_Reflash.LoadImage(iModule, m_Versions))
    {
        m_iCheckedModule = iModule;
        return true;
    }
    // An empty, foreign or cut-short file would be "written" in no time and
    // reported complete: it is refused with its cause instead.
    const std::string strModule = ModuleName(iModule);
    m_pOutput->AppendLog("*** " + strModule + " firmware file " + m_Versions.GetUpdateFile(iModule) +
                         " could not be used (" + m_Reflash.GetImage().DescribeProblem() + ") ***\n");
    m_pOutput->SetInstruction(strModule + " firmware file\ncould not be used.\nExit to finish.");
    ShowServerProblem();
    m_bHalted = true;
    return false;
}

void CReflashControl::NoteSkipped(int iModule, const char* pszCause)
{
    m_strSkipped += std::string(ModuleName(iModule)) + " not updated (" + pszCause + ")\n";
}

void CReflashControl::LogStarred(const std::string& strLines)
{
    size_t uStart = 0;
    for (size_t uEnd = strLines.find('\n'); uEnd != std::string::npos; uEnd = strLines.find('\n', uStart))
    {
        m_pOutput->AppendLog("*** " + strLines.substr(uStart, uEnd - uStart) + " ***\n");
        uStart = uEnd + 1;
    }
}

void CReflashControl::ReportSkippedOnCompletion()
{
    if (m_strSkipped.empty())
        return;
    LogStarred(m_strSkipped);
    m_pOutput->SetInstruction("Programming complete.\nIt is now safe to disconnect.\nConnect further units, or Exit\n" +
                              m_strSkipped.substr(0, m_strSkipped.size() - 1));
    m_strSkipped.clear();
}

void CReflashControl::StartProgressWatch()
{
    m_llProgressMs = CClock::NowMs();
    m_iProgressBlocks = m_Reflash.GetBlocksDone();
}

bool CReflashControl::IsStalled()
{
    const long long llNow = CClock::NowMs();
    const int iBlocks = m_Reflash.GetBlocksDone();
    if (iBlocks != m_iProgressBlocks)
    {
        m_iProgressBlocks = iBlocks;
        m_llProgressMs = llNow;
        return false;
    }
    return llNow - m_llProgressMs >= NO_PROGRESS_MS;
}

void CReflashControl::CatalogueFailed()
{
    // Every version reply retries the fetch and would re-arm the countdown:
    // the bound is counted from the first failure instead.
    const long long llNow = CClock::NowMs();
    if (m_llCatalogueFailMs < 0)
        m_llCatalogueFailMs = llNow;
    if (llNow - m_llCatalogueFailMs < VERSIONS_TIMEOUT_MS)
        return;
    m_llCatalogueFailMs = -1;
    m_pOutput->SetInstruction("Server Connection Problem.\nTry Again Later.\nExit to finish.");
    ShowNoInternet();
    m_bHalted = true;
}

void CReflashControl::BootVersionNotFound(int iSearched, const std::string& strVersion)
{
    const std::string strName = m_Versions.GetVersionDirName(m_bRelease != 0, static_cast<unsigned short>(iSearched));
    if (m_iBootFirstDir < 0)
    {
        m_iBootFirstDir = iSearched;
        m_strBootSearched = strName;
    }
    else
    {
        m_strBootSearched += ", " + strName;
    }
    // Trying the next directory at the next record would go round for ever.
    if (m_iVersionDir != m_iBootFirstDir && m_iVersionDir != iSearched)
        return;

    const std::string strVersionText = HundredthsText(std::strtol(strVersion.c_str(), nullptr, 10));
    m_pOutput->AppendLog("*** Handset boot loader version " + strVersionText +
                         ": no firmware for it on the server (searched: " + m_strBootSearched + ") ***\n");
    m_pOutput->SetInstruction("The Handset is in its boot loader (version " + strVersionText +
                              ").\nNo firmware for it was found on the server.\nCall " + CHelpTexts::SupportContact(m_strSupportUrl) +
                              ".\nExit to finish.");
    m_pOutput->SetActivity("No firmware found");
    m_pOutput->HideProgress();
    m_pOutput->HideVersions();
    m_pOutput->SetHandsetHeading("");
    m_pOutput->SetChanges("");
    m_bExitAllowed = true;
    m_bHalted = true;
    m_iBootFirstDir = -1;
    m_strBootSearched.clear();
    // A later catalogue check starts from "Latest" again.
    m_iVersionDir = static_cast<short>(m_Versions.FindVersionDir(m_bRelease != 0, "Latest"));
}

void CReflashControl::NoteWritten(int iModule)
{
    m_aiWritten[iModule] = m_Versions.GetCatalogue().GetRelease(iModule).m_sVersion;
}

bool CReflashControl::ConfirmWrittenVersions(const UnitVersions& versions)
{
    m_bConfirmDue = false;
    int aiWritten[3];
    std::copy(std::begin(m_aiWritten), std::end(m_aiWritten), aiWritten);
    std::fill(std::begin(m_aiWritten), std::end(m_aiWritten), -1);
    // The operator may already have connected the next unit: its versions
    // say nothing about the update.
    const std::string strSerial = SerialText(versions.aModule[MODULE_HANDSET]);
    if (!m_strConfirmSerial.empty() && strSerial != m_strConfirmSerial)
    {
        m_pOutput->AppendLog("Versions of unit " + m_strConfirmSerial + " not confirmed: another unit is connected\n");
        return true;
    }
    std::string strFailed;
    for (int iModule = MODULE_HANDSET; iModule <= MODULE_SENSOR; ++iModule)
    {
        if (aiWritten[iModule] < 0)
            continue;
        std::string strNow = SoftwareText(versions.aModule[iModule]);
        if (CCatalogue::LeadingHundredths(strNow) == aiWritten[iModule])
        {
            m_pOutput->AppendLog(std::string(ModuleName(iModule)) + " now " + strNow + "\n");
            continue;
        }
        if (strNow.empty())
            strNow = "?";
        strFailed += std::string(ModuleName(iModule)) + " update failed: it reports " + strNow + ", " +
                     HundredthsText(aiWritten[iModule]) + " was written\n";
        const std::string strHeading = std::string(ModuleName(iModule)) + " ... update failed (reports " + strNow + ")";
        if (iModule == MODULE_HANDSET)
            m_pOutput->SetHandsetHeading(strHeading);
        else if (iModule == MODULE_LSS)
            m_pOutput->SetLssHeading(strHeading);
        else
            m_pOutput->SetSensorHeading(strHeading);
    }
    if (strFailed.empty())
        return true;
    ShowUpdateNotDone(strFailed, "Update failed");
    return false;
}

void CReflashControl::ShowUpdateNotDone(const std::string& strLines, const char* pszActivity)
{
    // "Up to date" or "complete" would be false: an update the catalogue
    // offers was not done, or the unit does not report what was written.
    const std::string strAdvice = "Switch the unit off and on and try again,\nor call " + CHelpTexts::SupportContact(m_strSupportUrl) + ".\n";
    LogStarred(strLines);
    m_pOutput->AppendLog(strAdvice);
    m_pOutput->SetInstruction(strLines + strAdvice + "Exit to finish.");
    m_pOutput->SetActivity(pszActivity);
    m_pOutput->HideProgress();
    m_bExitAllowed = true;
    m_bHalted = true;
}
