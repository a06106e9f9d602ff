#include "server/CDownloadOperation.h"

#include "server/CCatalogue.h"
#include "server/CFirmwareSignatures.h"
#include "server/CSignatureFile.h"
#include "server/CHeldFirmware.h"
#include "server/COperationRunner.h"
#include "server/CVersionFolders.h"
#include "server/ServerErrors.h"

CDownloadOperation::CDownloadOperation(const ServerAccount& account, const CVersionFolders& folders,
                                       const CCatalogue& catalogue, bool bRelease, int iModule, unsigned short usDir,
                                       CHeldFirmware& held, const CFirmwareSignatures& signatures)
    : m_account(account),
      m_folders(folders),
      m_bRelease(bRelease),
      m_iModule(iModule),
      m_usDir(usDir),
      m_held(held),
      m_signatures(signatures),
      m_strFile(catalogue.GetUpdateFile(iModule)),
      m_sVersion(catalogue.GetRelease(iModule).m_sVersion),
      m_strPlace(folders.Place(bRelease, usDir)),
      m_eState(State::SIZE),
      m_llAnnouncedSize(-1)
{
}

void CDownloadOperation::Start(COperationRunner& runner)
{
    if (m_held.Holds(m_iModule, m_strFile, m_sVersion))
    {
        runner.End(true);
        return;
    }
    if (m_strFile.empty())
    {
        Fail(runner, "the catalogue names no firmware file for this module");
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
    if (!runner.StartTransfer(m_account, m_folders.Path(m_bRelease, m_usDir), m_strFile, CFtpTransfer::KIND_SIZE,
                              false, MAX_FIRMWARE_BYTES))
        runner.End(false);
}

void CDownloadOperation::OnTransferDone(COperationRunner& runner, bool bOk)
{
    if (m_eState == State::SIGNATURE)
    {
        SignatureArrived(runner, bOk);
        return;
    }
    if (!bOk)
    {
        Failed(runner);
        return;
    }
    switch (m_eState)
    {
    case State::SIZE:
        SizeKnown(runner);
        return;
    case State::FILE:
        FileArrived(runner);
        return;
    case State::SIGNATURE:
        break;
    }
    runner.SetErrorText("internal: unknown state of the firmware download");
    runner.End(false);
}

void CDownloadOperation::Failed(COperationRunner& runner)
{
    const CFtpTransfer& transfer = runner.Transfer();
    const std::string strWhat = "firmware file \"" + m_strFile + "\" in \"" + m_strPlace + "\": ";
    if (!transfer.IsLoggedIn() || transfer.FolderFailed())
    {
        runner.Fail(m_account, ServerErrors::DOWNLOAD + m_iModule, strWhat,
                    m_bRelease ? ServerErrors::CHDIR_RELEASE : ServerErrors::CHDIR);
        const int iError = runner.GetError();
        // The server, not the file: the file held stays.
        if (iError == ServerErrors::CONNECT || iError == ServerErrors::CHDIR || iError == ServerErrors::CHDIR_RELEASE)
        {
            runner.End(false);
            return;
        }
    }
    const std::string strReply = transfer.GetLastReply();
    const bool bMissing = !strReply.empty() && strReply[0] == '5';
    Fail(runner, bMissing ? "firmware file \"" + m_strFile + "\" is missing or incomplete in \"" + m_strPlace +
                                "\" (" + strReply + ")"
                          : strWhat + transfer.GetCause());
}

void CDownloadOperation::SizeKnown(COperationRunner& runner)
{
    m_llAnnouncedSize = runner.Transfer().GetSize();
    m_held.Announce(m_iModule, m_strFile, m_sVersion, m_llAnnouncedSize);
    m_eState = State::FILE;
    // An empty file is held as it is (the image loader names it); nothing
    // is fetched, so no byte can come that no size announced.
    if (m_llAnnouncedSize == 0)
    {
        m_held.Keep(m_iModule, std::string());
        runner.End(true);
        return;
    }
    // Exactly the announced size may come, not a byte more.
    if (!runner.StartTransfer(m_account, m_folders.Path(m_bRelease, m_usDir), m_strFile,
                              CFtpTransfer::KIND_DOWNLOAD, false, m_llAnnouncedSize))
        Fail(runner, runner.GetErrorText());
}

void CDownloadOperation::FileArrived(COperationRunner& runner)
{
    const std::string& strData = runner.Transfer().GetData();
    if (static_cast<long long>(strData.size()) != m_llAnnouncedSize)
    {
        Fail(runner, "firmware file \"" + m_strFile + "\" in \"" + m_strPlace + "\": " + std::to_string(strData.size()) +
                         " of " + std::to_string(m_llAnnouncedSize) + " bytes arrived");
        return;
    }
    if (!m_signatures.IsRequired())
    {
        m_held.Keep(m_iModule, strData);
        runner.End(true);
        return;
    }
    m_strData = strData;
    m_eState = State::SIGNATURE;
    if (!runner.StartTransfer(m_account, m_folders.Path(m_bRelease, m_usDir), m_strFile + CFirmwareSignatures::SUFFIX,
                              CFtpTransfer::KIND_DOWNLOAD, false, static_cast<long long>(CSignatureFile::MAX_BYTES)))
        Fail(runner, runner.GetErrorText());
}

void CDownloadOperation::SignatureArrived(COperationRunner& runner, bool bOk)
{
    const CFtpTransfer& transfer = runner.Transfer();
    SignatureCheck check;
    if (bOk)
    {
        if (!m_signatures.Verify(m_strData, &transfer.GetData(), m_strFile, &check))
        {
            Refuse(runner, check);
            return;
        }
        runner.Notice(CFirmwareSignatures::LogLine(m_strFile, m_strPlace, check));
        m_held.Keep(m_iModule, m_strData);
        m_strData.clear();
        runner.End(true);
        return;
    }
    const std::string strReply = transfer.GetLastReply();
    const bool bReached = transfer.IsLoggedIn() && !transfer.FolderFailed();
    if (bReached && transfer.WasOverLimit())
    {
        // A signature file is a few hundred bytes: this is no signature.
        check.m_iResult = CMinisign::SIGNATURE_MALFORMED;
        check.m_strReason = "signature file is damaged";
        check.m_strDetail = m_strFile + CFirmwareSignatures::SUFFIX + " is larger than " +
                            std::to_string(CSignatureFile::MAX_BYTES) + " bytes";
        Refuse(runner, check);
        return;
    }
    if (bReached && !strReply.empty() && strReply[0] == '5')
    {
        CMinisign::Missing(m_strFile, &check);
        check.m_strDetail += " (" + strReply + ")";
        Refuse(runner, check);
        return;
    }
    // The server or the network, not the signature.
    Failed(runner);
}

void CDownloadOperation::Refuse(COperationRunner& runner, const SignatureCheck& check)
{
    m_strData.clear();
    m_held.Clear(m_iModule);
    runner.Notice(CFirmwareSignatures::LogLine(m_strFile, m_strPlace, check));
    runner.SetError(ServerErrors::SIGNATURE, CFirmwareSignatures::Refusal(m_strFile, check));
    runner.End(false);
}

void CDownloadOperation::Fail(COperationRunner& runner, const std::string& strCause)
{
    m_held.Clear(m_iModule);
    runner.SetError(ServerErrors::DOWNLOAD + m_iModule, strCause);
    runner.End(false);
}
