#include "workflow/CReflashControl.h"

#include "output/COperatorView.h"
#include "server/CFirmwareSignatures.h"
#include "server/ServerErrors.h"
#include "workflow/CHelpTexts.h"
#include "workflow/ControlConstants.h"

// ---------------------------------------------------------------------------
// Firmware the maker did not sign: the catalogue or a file refused by the
// server part. Waiting does not mend it, and nothing of it reached the unit.

bool CReflashControl::FirmwareRefused(const UnitVersions* pVersions)
{
    const int iError = m_Server.GetError();
    if (iError != ServerErrors::SIGNATURE && iError != ServerErrors::CATALOGUE_OLDER)
        return false;
    // Refused after parts of the unit were written in this update (or one
    // was cut off while written): "nothing was written" would not be true.
    std::string strWritten;
    int iWritten = 0;
    for (int iModule : {MODULE_SENSOR, MODULE_LSS, MODULE_HANDSET})
    {
        const bool bPartly = iModule == m_iUnfinishedModule;
        if (!bPartly && m_Written.m_aiVersion[iModule] < 0)
            continue;
        strWritten += std::string(iWritten++ ? " and the " : "the ") + ModuleName(iModule) + (bPartly ? " (in part)" : "");
    }
    if (iWritten)
        strWritten += iWritten > 1 ? " were written" : " was written";
    const std::string strRefusal = CFirmwareSignatures::AfterWritten(m_Server.GetErrorText(), strWritten);
    m_pView->ShowCause(strRefusal);
    const char* const pWritten = iWritten ? "Nothing of it was written." : "Nothing was written.";
    m_pView->SetInstruction(std::string(iError == ServerErrors::SIGNATURE ? "Firmware not signed by the maker.\n"
                                                                          : "Firmware catalogue refused.\n") +
                            pWritten + "\nExit to finish.");
    const std::string strCause = CFirmwareSignatures::CauseOf(strRefusal);
    if (pVersions)
    {
        // The catalogue decided nothing: every part of the unit stays as it is.
        HistoryVisit(SerialText(pVersions->aModule[MODULE_HANDSET]), pVersions, 0);
        for (int iModule = MODULE_HANDSET; iModule <= MODULE_SENSOR; ++iModule)
            HistoryPart(iModule, CPartOutcome::NOT_UPDATED, strCause);
    }
    else
        HistoryStopped(strCause, true);
    ShowServerProblem();
    // No network matter: the Help page says what does mend it.
    m_pView->SetHelp(CHelpTexts::RefusedFirmwareHelp(iError == ServerErrors::CATALOGUE_OLDER, m_strSupportUrl));
    return true;
}
