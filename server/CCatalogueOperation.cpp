#include "server/CCatalogueOperation.h"

#include "link/CClock.h"
#include "server/CCatalogue.h"
#include "server/COperationRunner.h"
#include "server/CVersionFolders.h"
#include "server/ServerErrors.h"

#include <algorithm>

const char* const CCatalogueOperation::FILE_NAME = "Versions.txt";

CCatalogueOperation::CCatalogueOperation(const ServerAccount& account, const CVersionFolders& folders, bool bRelease,
                                         unsigned short usDir, const UnitVersions* pVersions,
                                         unsigned short usBootVersion, CCatalogue& catalogue,
                                         CatalogueVerdict& verdict)
    : m_account(account),
      m_folders(folders),
      m_bRelease(bRelease),
      m_usDir(usDir),
      m_bHaveUnit(pVersions != nullptr),
      m_unit(pVersions ? *pVersions : UnitVersions()),
      m_usBootVersion(usBootVersion),
      m_catalogue(catalogue),
      m_verdict(verdict),
      m_strPlace(folders.Place(bRelease, usDir))
{
}

void CCatalogueOperation::Start(COperationRunner& runner)
{
    m_catalogue.Clear();
    m_verdict.m_strChanges.clear();
    m_verdict.m_strMessage.clear();
    std::fill(std::begin(m_verdict.m_abFlags), std::end(m_verdict.m_abFlags), false);
    // A catalogue that failed is asked for again only after a pause: a
    // server in trouble is not called at every version reply.
    if (m_verdict.m_llFailMs >= 0 && CClock::NowMs() - m_verdict.m_llFailMs < RETRY_MS)
    {
        runner.End(false);
        return;
    }
    if (!m_folders.Has(m_bRelease, m_usDir))
    {
        runner.SetError(m_bRelease ? ServerErrors::RELEASE_INDEX : ServerErrors::DEV_INDEX,
                        "version folder number " + std::to_string(m_usDir) + " is not in \"" +
                            (m_bRelease ? CVersionFolders::RELEASE : CVersionFolders::DEV) + "\"");
        runner.End(false);
        return;
    }
    if (!runner.StartTransfer(m_account, m_folders.Path(m_bRelease, m_usDir), FILE_NAME, CFtpTransfer::KIND_DOWNLOAD,
                              true, MAX_CATALOGUE_BYTES))
        Failed(runner);
}

void CCatalogueOperation::Failed(COperationRunner& runner)
{
    m_verdict.m_llFailMs = CClock::NowMs();
    runner.End(false);
}

void CCatalogueOperation::OnTransferDone(COperationRunner& runner, bool bOk)
{
    const CFtpTransfer& transfer = runner.Transfer();
    if (!bOk)
    {
        const std::string strReply = transfer.GetLastReply();
        // Refused by the server (550) is "missing"; anything else says what happened.
        const bool bMissing = !strReply.empty() && strReply[0] == '5' && transfer.IsLoggedIn() &&
                              !transfer.FolderFailed();
        runner.Fail(m_account, ServerErrors::CATALOGUE,
                    "\"" + std::string(FILE_NAME) + "\" in \"" + m_strPlace + "\" could not be fetched: ",
                    m_bRelease ? ServerErrors::CHDIR_RELEASE : ServerErrors::CHDIR);
        if (bMissing && runner.GetError() == ServerErrors::CATALOGUE)
            runner.SetErrorText("\"" + std::string(FILE_NAME) + "\" is missing in \"" + m_strPlace + "\" (" + strReply +
                                ")");
        Failed(runner);
        return;
    }
    bool bHandset = false;
    bool bLss = false;
    bool bSensor = false;
    const bool bRead = m_catalogue.Read(transfer.GetData(), m_bHaveUnit ? &m_unit : nullptr, m_usBootVersion,
                                        m_verdict.m_strChanges, m_verdict.m_strMessage, &bHandset, &bLss, &bSensor);
    m_verdict.m_abFlags[MODULE_HANDSET] = bHandset;
    m_verdict.m_abFlags[MODULE_LSS] = bLss;
    m_verdict.m_abFlags[MODULE_SENSOR] = bSensor;
    if (!bRead)
    {
        runner.SetError(m_catalogue.GetError(), "\"" + std::string(FILE_NAME) + "\" in \"" + m_strPlace +
                                                    "\" cannot be read (code " +
                                                    std::to_string(m_catalogue.GetError()) + ")");
        Failed(runner);
        return;
    }
    m_verdict.m_llFailMs = -1;
    runner.End(true);
}
