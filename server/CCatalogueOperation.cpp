#include "server/CCatalogueOperation.h"

#include "link/CClock.h"
#include "server/CCatalogue.h"
#include "server/CFirmwareSignatures.h"
#include "server/CSignatureFile.h"
#include "server/COperationRunner.h"
#include "server/CVersionFolders.h"
#include "server/ServerErrors.h"

#include <algorithm>

const char* const CCatalogueOperation::FILE_NAME = "Versions.txt";

CCatalogueOperation::CCatalogueOperation(const ServerAccount& account, const CVersionFolders& folders, bool bRelease,
                                         unsigned short usDir, const UnitVersions* pVersions,
                                         unsigned short usBootVersion, CCatalogue& catalogue,
                                         CatalogueVerdict& verdict, const CFirmwareSignatures& signatures)
    : m_account(account),
      m_folders(folders),
      m_bRelease(bRelease),
      m_usDir(usDir),
      m_bHaveUnit(pVersions != nullptr),
      m_unit(pVersions ? *pVersions : UnitVersions()),
      m_usBootVersion(usBootVersion),
      m_catalogue(catalogue),
      m_verdict(verdict),
      m_signatures(signatures),
      m_strPlace(folders.Place(bRelease, usDir)),
      m_eState(State::CATALOGUE),
      m_llSignedTime(-1),
      m_llSize(-1)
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
    if (!m_signatures.IsRequired())
    {
        if (!StartSize(runner))
            Failed(runner);
        return;
    }
    // The signature first: without one the catalogue is not worth fetching.
    m_eState = State::SIGNATURE;
    if (!runner.StartTransfer(m_account, m_folders.Path(m_bRelease, m_usDir),
                              std::string(FILE_NAME) + CFirmwareSignatures::SUFFIX, CFtpTransfer::KIND_DOWNLOAD, false,
                              static_cast<long long>(CSignatureFile::MAX_BYTES)))
        Failed(runner);
}

bool CCatalogueOperation::StartSize(COperationRunner& runner)
{
    m_eState = State::SIZE;
    return runner.StartTransfer(m_account, m_folders.Path(m_bRelease, m_usDir), FILE_NAME, CFtpTransfer::KIND_SIZE,
                                false, MAX_CATALOGUE_BYTES);
}

void CCatalogueOperation::Failed(COperationRunner& runner)
{
    m_verdict.m_llFailMs = CClock::NowMs();
    runner.End(false);
}

void CCatalogueOperation::OnTransferDone(COperationRunner& runner, bool bOk)
{
    switch (m_eState)
    {
    case State::SIGNATURE:
        SignatureArrived(runner, bOk);
        return;
    case State::SIZE:
        SizeArrived(runner, bOk);
        return;
    case State::CATALOGUE:
        CatalogueArrived(runner, bOk);
        return;
    }
    runner.SetErrorText("internal: unknown state of the catalogue check");
    Failed(runner);
}

void CCatalogueOperation::SignatureArrived(COperationRunner& runner, bool bOk)
{
    const CFtpTransfer& transfer = runner.Transfer();
    const std::string strName = std::string(FILE_NAME) + CFirmwareSignatures::SUFFIX;
    if (bOk)
    {
        m_strSignature = transfer.GetData();
        if (!StartSize(runner))
            Failed(runner);
        return;
    }
    const std::string strReply = transfer.GetLastReply();
    const bool bReached = transfer.IsLoggedIn() && !transfer.FolderFailed();
    SignatureCheck check;
    if (bReached && transfer.WasOverLimit())
    {
        // A signature file is a few hundred bytes: this is no signature.
        check.m_iResult = CMinisign::SIGNATURE_MALFORMED;
        check.m_strReason = "signature file is damaged";
        check.m_strDetail = strName + " is larger than " + std::to_string(CSignatureFile::MAX_BYTES) + " bytes";
        Refuse(runner, check);
        return;
    }
    if (bReached && !strReply.empty() && strReply[0] == '5')
    {
        CMinisign::Missing(FILE_NAME, &check);
        check.m_strDetail += " (" + strReply + ")";
        Refuse(runner, check);
        return;
    }
    // The server or the network, not the signature: tried again later.
    runner.Fail(m_account, ServerErrors::CATALOGUE, "\"" + strName + "\" in \"" + m_strPlace + "\" could not be fetched: ",
                m_bRelease ? ServerErrors::CHDIR_RELEASE : ServerErrors::CHDIR);
    Failed(runner);
}

void CCatalogueOperation::Refuse(COperationRunner& runner, const SignatureCheck& check)
{
    runner.Notice(CFirmwareSignatures::LogLine(FILE_NAME, m_strPlace, check));
    runner.SetError(ServerErrors::SIGNATURE, CFirmwareSignatures::Refusal(FILE_NAME, check));
    Failed(runner);
}

bool CCatalogueOperation::Trusted(COperationRunner& runner, const std::string& strData)
{
    if (!m_signatures.IsRequired())
        return true;
    SignatureCheck check;
    if (!m_signatures.Verify(strData, &m_strSignature, FILE_NAME, &check))
    {
        Refuse(runner, check);
        return false;
    }
    std::string strRefusal;
    std::string strLog;
    if (!m_signatures.CheckCatalogueTime(m_account.m_strHost, m_strPlace, check.m_llTimestamp, &strRefusal, &strLog))
    {
        runner.Notice(strLog);
        runner.SetError(ServerErrors::CATALOGUE_OLDER, strRefusal);
        Failed(runner);
        return false;
    }
    runner.Notice(CFirmwareSignatures::LogLine(FILE_NAME, m_strPlace, check));
    m_llSignedTime = check.m_llTimestamp;
    return true;
}

void CCatalogueOperation::FetchFailed(COperationRunner& runner)
{
    const CFtpTransfer& transfer = runner.Transfer();
    const std::string strReply = transfer.GetLastReply();
    // Refused by the server (550) is "missing"; anything else says what happened.
    const bool bMissing = !strReply.empty() && strReply[0] == '5' && transfer.IsLoggedIn() && !transfer.FolderFailed();
    runner.Fail(m_account, ServerErrors::CATALOGUE,
                "\"" + std::string(FILE_NAME) + "\" in \"" + m_strPlace + "\" could not be fetched: ",
                m_bRelease ? ServerErrors::CHDIR_RELEASE : ServerErrors::CHDIR);
    if (bMissing && runner.GetError() == ServerErrors::CATALOGUE)
        runner.SetErrorText("\"" + std::string(FILE_NAME) + "\" is missing in \"" + m_strPlace + "\" (" + strReply + ")");
    Failed(runner);
}

void CCatalogueOperation::SizeArrived(COperationRunner& runner, bool bOk)
{
    if (!bOk)
    {
        FetchFailed(runner);
        return;
    }
    m_llSize = runner.Transfer().GetSize();
    // An empty catalogue is read as it is (its header is missing).
    if (m_llSize == 0)
    {
        Judge(runner, std::string());
        return;
    }
    // Exactly the announced size may come, not a byte more.
    m_eState = State::CATALOGUE;
    if (!runner.StartTransfer(m_account, m_folders.Path(m_bRelease, m_usDir), FILE_NAME, CFtpTransfer::KIND_DOWNLOAD,
                              false, m_llSize))
        Failed(runner);
}

void CCatalogueOperation::CatalogueArrived(COperationRunner& runner, bool bOk)
{
    if (!bOk)
    {
        FetchFailed(runner);
        return;
    }
    const CFtpTransfer& transfer = runner.Transfer();
    if (static_cast<long long>(transfer.GetData().size()) != m_llSize)
    {
        runner.SetError(ServerErrors::CATALOGUE, "\"" + std::string(FILE_NAME) + "\" in \"" + m_strPlace + "\": " +
                                                     std::to_string(transfer.GetData().size()) + " of " +
                                                     std::to_string(m_llSize) +
                                                     " bytes arrived (the data connection ended early); not read");
        Failed(runner);
        return;
    }
    Judge(runner, transfer.GetData());
}

void CCatalogueOperation::Judge(COperationRunner& runner, const std::string& strText)
{
    if (!Trusted(runner, strText))
        return;
    bool bHandset = false;
    bool bLss = false;
    bool bSensor = false;
    const bool bRead = m_catalogue.Read(strText, m_bHaveUnit ? &m_unit : nullptr, m_usBootVersion,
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
    std::string strCause;
    // Not kept: a later replay of an older catalogue is then not noticed,
    // but this one is the maker's and newer than any seen.
    if (m_llSignedTime >= 0 && !m_signatures.KeepCatalogueTime(m_account.m_strHost, m_strPlace, m_llSignedTime, &strCause))
        runner.Notice("Signature check: " + strCause + ".\n");
    runner.End(true);
}
