/*
 * Reads a file's owner and access list on Windows and sorts the file into private, readable by
 * others or changeable by others. JudgeAccessList does this on an open handle: it finds the user's
 * own SID, compares the owner and each allowing entry with a short list of accepted accounts, and
 * keeps the worst finding. AccountName, with Narrow for the code page, turns a foreign SID into a
 * name for the cause. When the account or the list cannot be read, the answer is the strictest
 * one.
 */
#include "app/CFileRights.h"

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <vector>

namespace
{
std::string Narrow(const wchar_t* pwcText)
{
    // Into the program's texts (the code page), as every other name it shows.
    const int iSize = WideCharToMultiByte(CP_ACP, 0, pwcText, -1, nullptr, 0, nullptr, nullptr);
    // The size includes the final zero: "Users" gives 6, an empty text gives 1 and a failure gives
    // 0. The last two both return an empty string.
    if (iSize <= 1)
        return std::string();
    std::string strText(static_cast<size_t>(iSize), '\0');
    WideCharToMultiByte(CP_ACP, 0, pwcText, -1, &strText[0], iSize, nullptr, nullptr);
    // Drops the zero that the conversion wrote, or it would end up in the middle of the joined
    // message.
    strText.resize(static_cast<size_t>(iSize - 1));
    return strText;
}
}

std::string CFileRights::AccountName(void* pSid)
{
    // The groups every operator meets, in the English of the log whatever
    // the PC's language; any other account as Windows names it.
    static const struct
    {
        WELL_KNOWN_SID_TYPE eType;
        const char* pcName;
    } GROUPS[] = {
        {WinWorldSid, "Everyone"},
        {WinBuiltinUsersSid, "Users"},
        {WinAuthenticatedUserSid, "Authenticated Users"},
    };
    for (const auto& group : GROUPS)
    {
        if (IsWellKnownSid(static_cast<PSID>(pSid), group.eType))
            return group.pcName;
    }
    wchar_t awcName[256];
    wchar_t awcDomain[256];
    DWORD dwName = 256, dwDomain = 256;
    SID_NAME_USE eUse = SidTypeUnknown;
    // A name longer than the buffers makes the lookup fail, and the account is then shown by its
    // SID below.
    if (LookupAccountSidW(nullptr, static_cast<PSID>(pSid), awcName, &dwName, awcDomain, &dwDomain, &eUse) &&
        awcName[0] != 0)
    {
        const std::string strName = Narrow(awcName);
        const std::string strDomain = Narrow(awcDomain);
        // These two domains are Windows' own and tell the operator nothing, so "BUILTIN\Guests" is
        // shown as "Guests".
        if (strDomain.empty() || strDomain == "BUILTIN" || strDomain == "NT AUTHORITY")
            return strName;
        return strDomain + "\\" + strName;
    }
    // No name known here (an account of another PC or a deleted one): said
    // so, its number only beside it.
    LPSTR pcSid = nullptr;
    // The text is copied into strSid before LocalFree releases the buffer Windows allocated.
    const std::string strSid = ConvertSidToStringSidA(static_cast<PSID>(pSid), &pcSid) ? std::string(pcSid) : "?";
    if (pcSid)
        LocalFree(pcSid);
    return "an account that Windows cannot name (" + strSid + ")";
}

int CFileRights::JudgeAccessList(void* pFile, const std::string& strPath, std::string* pstrCause,
                                 const std::string& strWhat, const std::string& strUnused)
{
    const std::string strFile = strWhat + " " + strPath;
    const std::string strFix = " Fix: in the file's Properties, Security, leave only your own account, SYSTEM and"
                               " Administrators (icacls \"" + strPath + "\" /inheritance:r /grant:r %USERNAME%:F)";
    HANDLE hToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken))
    {
        *pstrCause = strFile + ": the user's account cannot be read; " + strUnused + ".";
        return RIGHTS_CHANGEABLE;
    }
    std::vector<unsigned char> aucUser(256);
    DWORD dwSize = 0;
    bool bUser = GetTokenInformation(hToken, TokenUser, aucUser.data(), DWORD(aucUser.size()), &dwSize) != 0;
    // The first try has 256 bytes. If that is too small, dwSize holds the size needed, and one
    // second try is made with it, up to 4096 bytes.
    if (!bUser && GetLastError() == ERROR_INSUFFICIENT_BUFFER && dwSize <= 4096)
    {
        aucUser.resize(dwSize);
        bUser = GetTokenInformation(hToken, TokenUser, aucUser.data(), DWORD(aucUser.size()), &dwSize) != 0;
    }
    CloseHandle(hToken);
    PSECURITY_DESCRIPTOR pDescriptor = nullptr;
    PSID pOwner = nullptr;
    PACL pAcl = nullptr;
    // pOwner and pAcl point into the block of pDescriptor, so that block is released only at the
    // end. Without the user's SID the call is skipped, as there would be nothing to compare with.
    if (!bUser || GetSecurityInfo(static_cast<HANDLE>(pFile), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                  &pOwner, nullptr, &pAcl, nullptr, &pDescriptor) != ERROR_SUCCESS)
    {
        *pstrCause = strFile + ": its access list cannot be read; " + strUnused + "." + strFix;
        return RIGHTS_CHANGEABLE;
    }
    // The SID lies inside aucUser too; the vector must not be resized or destroyed while pUser is
    // in use.
    const PSID pUser = reinterpret_cast<TOKEN_USER*>(aucUser.data())->User.Sid;
    unsigned char aucSystem[SECURITY_MAX_SID_SIZE];
    unsigned char aucAdmins[SECURITY_MAX_SID_SIZE];
    unsigned char aucCreator[SECURITY_MAX_SID_SIZE];
    DWORD dwSystem = sizeof(aucSystem), dwAdmins = sizeof(aucAdmins), dwCreator = sizeof(aucCreator);
    CreateWellKnownSid(WinLocalSystemSid, nullptr, aucSystem, &dwSystem);
    CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, aucAdmins, &dwAdmins);
    CreateWellKnownSid(WinCreatorOwnerSid, nullptr, aucCreator, &dwCreator);
    auto trusted = [&](PSID pSid) {
        return EqualSid(pSid, pUser) || EqualSid(pSid, aucSystem) || EqualSid(pSid, aucAdmins) ||
               EqualSid(pSid, aucCreator);
    };
    int iTrust = RIGHTS_PRIVATE;
    // A missing list differs from an empty one: with no entries the loop below finds nobody, and
    // the file stays private if its owner is accepted.
    if (pAcl == nullptr)
    {
        // No access list at all: everyone may do everything.
        *pstrCause = strFile + " has no access list (everyone may change it): " + strUnused + "." + strFix;
        iTrust = RIGHTS_CHANGEABLE;
    }
    else if (pOwner == nullptr || !trusted(pOwner))
    {
        *pstrCause = strFile + " belongs to another account: " + strUnused + "." + strFix;
        iTrust = RIGHTS_CHANGEABLE;
    }
    // Besides writing data, this covers rights that lead to it: WRITE_DAC and WRITE_OWNER can
    // grant the rest, and DELETE lets the file be replaced.
    const DWORD WRITE_RIGHTS = FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | DELETE | GENERIC_WRITE |
                               GENERIC_ALL;
    const DWORD READ_RIGHTS = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
    // Goes on after a readable finding, since a later entry may still allow changes, and stops at
    // the first changeable one, the worst there is.
    for (DWORD i = 0; pAcl != nullptr && iTrust != RIGHTS_CHANGEABLE && i < pAcl->AceCount; ++i)
    {
        void* pAce = nullptr;
        if (!GetAce(pAcl, i, &pAce))
            continue;
        const ACE_HEADER* pHeader = static_cast<const ACE_HEADER*>(pAce);
        // Inherit-only entries do not apply to the file itself. Deny entries are passed over as
        // well, so an allowing entry counts even when another one takes the right away.
        if (pHeader->AceType != ACCESS_ALLOWED_ACE_TYPE || (pHeader->AceFlags & INHERIT_ONLY_ACE) != 0)
            continue;
        ACCESS_ALLOWED_ACE* pAllowed = static_cast<ACCESS_ALLOWED_ACE*>(pAce);
        PSID pSid = reinterpret_cast<PSID>(&pAllowed->SidStart);
        if (trusted(pSid))
            continue;
        // Everyone, Users, Authenticated Users or another account.
        const std::string strWho = AccountName(pSid);
        // Write is tested before read. Read and execute (0x1200A9) has none of the write bits but
        // has FILE_READ_DATA, so it gives RIGHTS_READABLE; modify (0x1301BF) contains both and
        // gives RIGHTS_CHANGEABLE.
        if ((pAllowed->Mask & WRITE_RIGHTS) != 0)
        {
            *pstrCause = strFile + " can be changed by " + strWho + ": " + strUnused + "." + strFix;
            iTrust = RIGHTS_CHANGEABLE;
        }
        else if ((pAllowed->Mask & READ_RIGHTS) != 0 && iTrust == RIGHTS_PRIVATE)
        {
            *pstrCause = strFile + " can be read by " + strWho + ": its passwords and its server are not used." + strFix;
            iTrust = RIGHTS_READABLE;
        }
    }
    LocalFree(pDescriptor);
    return iTrust;
}

#endif
