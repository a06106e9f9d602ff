#include "workflow/CReflashControl.h"

#include "output/COperatorView.h"
#include "server/CFirmwareSignatures.h"
#include "server/ServerErrors.h"
#include "workflow/ControlConstants.h"

// ---------------------------------------------------------------------------
// Firmware the maker did not sign: the catalogue or a file refused by the
// server part. Waiting does not mend it, and nothing of it reached the unit.

bool CReflashControl::FirmwareRefused(const UnitVersions* pVersions)
{
    const int iError = m_Server.GetError();
    if (iError != ServerErrors::SIGNATURE && iError != ServerErrors::CATALOGUE_OLDER)
        return false;
    const std::string strRefusal = m_Server.GetErrorText();
    m_pView->ShowCause(strRefusal);
    m_pView->SetInstruction(iError == ServerErrors::SIGNATURE
                                ? "Firmware not signed by the maker.\nNothing was written.\nExit to finish."
                                : "Firmware catalogue refused.\nNothing was written.\nExit to finish.");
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
    return true;
}
