#include "workflow/CReflashControl.h"

#include "link/CClock.h"
#include "output/COutput.h"
#include "workflow/ControlConstants.h"

#include <cstdio>
#include <cstdlib>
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

void CReflashControl::LogSkipped()
{
    size_t uStart = 0;
    for (size_t uEnd = m_strSkipped.find('\n'); uEnd != std::string::npos; uEnd = m_strSkipped.find('\n', uStart))
    {
        m_pOutput->AppendLog("*** " + m_strSkipped.substr(uStart, uEnd - uStart) + " ***\n");
        uStart = uEnd + 1;
    }
}

void CReflashControl::ShowNotUpdated()
{
    // "Up to date" would be false: the catalogue offers an update that was not done.
    const std::string strAdvice = "Switch the unit off and on and try again,\nor call " + m_strSupportUrl + ".\n";
    LogSkipped();
    m_pOutput->AppendLog(strAdvice);
    m_pOutput->SetInstruction(m_strSkipped + strAdvice + "Exit to finish.");
    m_pOutput->SetActivity("Update not done");
    m_pOutput->HideProgress();
    m_bExitAllowed = true;
    m_bHalted = true;
}

void CReflashControl::ReportSkippedOnCompletion()
{
    if (m_strSkipped.empty())
        return;
    LogSkipped();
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

    const long lHundredths = std::strtol(strVersion.c_str(), nullptr, 10);
    char acVersion[32];
    std::snprintf(acVersion, sizeof(acVersion), "%ld.%02ld", lHundredths / 100, lHundredths % 100);
    m_pOutput->AppendLog(std::string("*** Handset boot loader version ") + acVersion +
                         ": no firmware for it on the server (searched: " + m_strBootSearched + ") ***\n");
    m_pOutput->SetInstruction(std::string("The Handset is in its boot loader (version ") + acVersion +
                              ").\nNo firmware for it was found on the server.\nCall " + m_strSupportUrl +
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
