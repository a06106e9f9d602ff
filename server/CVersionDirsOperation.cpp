/*
 * Runs three directory listings one after another: Start asks for the account's folder, and each
 * OnTransferDone goes by m_eState to the handler for the listing that just ended. A handler checks
 * the result, stores the names if they are a tree's version folders, and starts the next listing.
 * The first failure ends the run with End(false); only a filled "Release" list reaches End(true).
 */
#include "server/CVersionDirsOperation.h"

#include "server/COperationRunner.h"
#include "server/CVersionFolders.h"
#include "server/ServerErrors.h"

#include <algorithm>

CVersionDirsOperation::CVersionDirsOperation(const ServerAccount& account, CVersionFolders& folders)
    : m_account(account), m_folders(folders), m_eState(State::LIST_TREES)
{
}

void CVersionDirsOperation::Start(COperationRunner& runner)
{
    if (!runner.StartTransfer(m_account, {}, "", CFtpTransfer::KIND_LIST, true, MAX_LIST_BYTES))
        runner.End(false);
}

void CVersionDirsOperation::OnTransferDone(COperationRunner& runner, bool bOk)
{
    switch (m_eState)
    {
    case State::LIST_TREES:
        ListTrees(runner, bOk);
        return;
    case State::LIST_DEV:
        ListDev(runner, bOk);
        return;
    case State::LIST_RELEASE:
        ListRelease(runner, bOk);
        return;
    }
    // Reached only if m_eState holds a value outside the enum, as each case above returns.
    runner.SetErrorText("internal: unknown state of the version folder listing");
    runner.End(false);
}

void CVersionDirsOperation::ListTrees(COperationRunner& runner, bool bOk)
{
    if (!bOk)
    {
        runner.Fail(m_account, ServerErrors::LIST, "listing the firmware folder failed: ", ServerErrors::CHDIR);
        runner.End(false);
        return;
    }
    const std::vector<std::string> astrTrees = CFtpTransfer::SplitNames(runner.Transfer().GetData());
    const bool bDev = std::find(astrTrees.begin(), astrTrees.end(), CVersionFolders::DEV) != astrTrees.end();
    const bool bRelease = std::find(astrTrees.begin(), astrTrees.end(), CVersionFolders::RELEASE) != astrTrees.end();
    // Both names must match exactly, in either order. With both found, a count of 2 leaves room
    // for nothing else: "Dev", "Release" and "old" make 3 and are refused.
    if (astrTrees.size() != 2 || !bDev || !bRelease)
    {
        runner.SetError(ServerErrors::TREES, "the firmware folder on the server must hold exactly \"Dev\" and \"Release\"");
        runner.End(false);
        return;
    }
    // The state moves on before the transfer starts, so that its end is handed to ListDev whenever
    // it comes.
    m_eState = State::LIST_DEV;
    if (!runner.StartTransfer(m_account, {CVersionFolders::DEV}, "", CFtpTransfer::KIND_LIST, true, MAX_LIST_BYTES))
        runner.End(false);
}

void CVersionDirsOperation::ListDev(COperationRunner& runner, bool bOk)
{
    if (!bOk)
    {
        runner.Fail(m_account, ServerErrors::LIST_DEV, "listing \"Dev\" failed: ", ServerErrors::CHDIR);
        runner.End(false);
        return;
    }
    m_folders.SetDev(CFtpTransfer::SplitNames(runner.Transfer().GetData()));
    m_eState = State::LIST_RELEASE;
    if (!runner.StartTransfer(m_account, {CVersionFolders::RELEASE}, "", CFtpTransfer::KIND_LIST, true,
                              MAX_LIST_BYTES))
        runner.End(false);
}

void CVersionDirsOperation::ListRelease(COperationRunner& runner, bool bOk)
{
    if (!bOk)
    {
        runner.Fail(m_account, ServerErrors::LIST_RELEASE, "listing \"Release\" failed: ", ServerErrors::CHDIR_RELEASE);
        runner.End(false);
        return;
    }
    m_folders.SetRelease(CFtpTransfer::SplitNames(runner.Transfer().GetData()));
    // Tested after storing, so an empty listing also replaces the names of an earlier run.
    if (m_folders.Dirs(true).empty())
    {
        runner.SetError(ServerErrors::RELEASE_EMPTY, "the folder \"Release\" on the server is empty");
        runner.End(false);
        return;
    }
    runner.End(true);
}
