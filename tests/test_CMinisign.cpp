// The maker's signatures as Debian's minisign makes them: keys made at test
// time, files signed with the real program, every way a signature can be
// missing, malformed or failing in one table.
#include "server/CMinisign.h"
#include "server/CMinisignKey.h"
#include "server/CSignatureFile.h"

#include "MinisignTool.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
// Builds Intel-HEX-like texts, signs them with the real minisign program and checks what CMinisign
// and CMinisignKey make of the results. MinisignTest's SetUp makes the keys, writes and signs the
// two files and keeps the signatures in memory; the tests then edit copies of them through the
// text and base64 helpers. Verifier turns key lines into a CMinisign, whose Verify fills a
// SignatureCheck that the tests compare with the expected result, key id and time. The order is
// fixed: a key must exist before a file is signed, and a signature can be read only after signing.
const std::string HANDSET = "VX_HS_200.hex";
const std::string LSS = "VX_LSS_200.hex";

// Each record is 45 characters and the end record 13, so the text is 200 * 45 + 13 = 9013 bytes.
// The address and the closing F0 stay the same whatever the fill: these are bytes to sign, not an
// image to program.
std::string HexText(char cFill)
{
    std::string strText;
    for (int i = 0; i < 200; ++i)
        strText += ":10000000" + std::string(32, cFill) + "F0\r\n";
    return strText + ":00000001FF\r\n";
}

// One line of a signature file (0 to 3) replaced.
std::string WithLine(const std::string& strSignature, int iLine, const std::string& strNew)
{
    // The lines are split, one is swapped and all are joined again, each with a line feed, even if
    // the last one had none. iLine must be a line the text has, as the index is not checked.
    std::vector<std::string> astrLines;
    size_t uPos = 0;
    while (uPos < strSignature.size())
    {
        const size_t uEnd = strSignature.find('\n', uPos);
        // Without a further line feed uEnd is npos; the count is then still larger than what is
        // left, so substr takes the rest of the text.
        astrLines.push_back(strSignature.substr(uPos, uEnd - uPos));
        uPos = uEnd == std::string::npos ? strSignature.size() : uEnd + 1;
    }
    astrLines[static_cast<size_t>(iLine)] = strNew;
    std::string strOut;
    for (const std::string& strLine : astrLines)
        strOut += strLine + "\n";
    return strOut;
}

// Counted from 0 and returned without its line feed: 1 is the base64 signature, 2 the trusted
// comment. The line must exist, since a failed find is not noticed here.
std::string LineOf(const std::string& strSignature, int iLine)
{
    size_t uPos = 0;
    for (int i = 0; i < iLine; ++i)
        uPos = strSignature.find('\n', uPos) + 1;
    return strSignature.substr(uPos, strSignature.find('\n', uPos) - uPos);
}

std::string Base64(const unsigned char* pucData, size_t uSize)
{
    // The encoded length counts the closing NUL that sodium_bin2base64 writes. For a 42-byte key
    // that is 56 characters + 1, and the resize below takes the NUL off again.
    std::string strOut(sodium_base64_encoded_len(uSize, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(&strOut[0], strOut.size(), pucData, uSize, sodium_base64_VARIANT_ORIGINAL);
    strOut.resize(strOut.size() - 1);
    return strOut;
}

std::vector<unsigned char> Unbase64(const std::string& strText)
{
    // Base64 decodes to fewer bytes than it has characters, so a buffer as long as the text is
    // enough; uLen then gives the real size. The return value is not looked at, so callers pass
    // text known to be base64.
    std::vector<unsigned char> aucOut(strText.size());
    size_t uLen = 0;
    sodium_base642bin(aucOut.data(), aucOut.size(), strText.data(), strText.size(), nullptr, &uLen, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    aucOut.resize(uLen);
    return aucOut;
}

class MinisignTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_strMakerKey = m_tool.MakeKey("maker");
        m_strNextKey = m_tool.MakeKey("next");
        m_strOtherKey = m_tool.MakeKey("other");
        ASSERT_FALSE(m_strMakerKey.empty()) << "minisign -G failed";
        m_strHandset = HexText('A');
        m_strLss = HexText('B');
        m_strHandsetPath = m_tool.Write(HANDSET, m_strHandset);
        m_tool.Write(LSS, m_strLss);
        // The third argument chooses the form: false gives minisign's default hashed signature,
        // true the legacy one over the file itself. Both files must have been written before this
        // call.
        ASSERT_TRUE(m_tool.Sign("maker", {HANDSET, LSS}, false, m_tool.Dir()));
        m_strHandsetSig = CMinisignTool::Read(m_strHandsetPath + ".minisig");
        m_strLssSig = CMinisignTool::Read(m_tool.Dir() + "/" + LSS + ".minisig");
    }

    // The keys are added in the order given, which lets a case put the signing key first or
    // second. A bad key line is reported with EXPECT, because ASSERT cannot be used in a function
    // that returns a value.
    CMinisign Verifier(const std::vector<std::string>& astrKeys)
    {
        CMinisign verifier;
        for (const std::string& strLine : astrKeys)
        {
            CMinisignKey key;
            std::string strWhy;
            EXPECT_TRUE(key.Parse(strLine, &strWhy)) << strWhy;
            EXPECT_TRUE(verifier.AddKey(key));
        }
        return verifier;
    }

    CMinisignTool m_tool;
    std::string m_strMakerKey;
    std::string m_strNextKey;
    std::string m_strOtherKey;
    std::string m_strHandset;
    std::string m_strLss;
    std::string m_strHandsetPath;
    // Read once in SetUp, so it keeps the maker's signature even when a test signs the same file
    // again and replaces the .minisig on disk.
    std::string m_strHandsetSig;
    std::string m_strLssSig;
};

// The id as CMinisignKey prints it. The result of Parse is not checked, so the line has to be a
// good key line.
std::string KeyIdOf(const std::string& strKeyLine)
{
    CMinisignKey key;
    std::string strWhy;
    key.Parse(strKeyLine, &strWhy);
    return key.GetKeyIdText();
}
}

// The odd signatures are prepared first, then one table pairs file, signature, name and keys with
// the expected result, and one loop checks them all.
TEST_F(MinisignTest, EveryWayASignatureFailsIsRefusedAndOnlyAVerifiedOnePasses)
{
    // Signatures of other makes, all with the real program.
    std::filesystem::create_directories(m_tool.Dir() + "/legacy");
    // Each variant is signed in a folder of its own: the file keeps the name that goes into the
    // trusted comment, and the .minisig from SetUp is not overwritten.
    m_tool.Write("legacy/" + HANDSET, m_strHandset);
    ASSERT_TRUE(m_tool.Sign("maker", {HANDSET}, true, m_tool.Dir() + "/legacy"));
    const std::string strLegacySig = CMinisignTool::Read(m_tool.Dir() + "/legacy/" + HANDSET + ".minisig");
    std::filesystem::create_directories(m_tool.Dir() + "/next");
    m_tool.Write("next/" + HANDSET, m_strHandset);
    ASSERT_TRUE(m_tool.Sign("next", {HANDSET}, false, m_tool.Dir() + "/next"));
    const std::string strNextSig = CMinisignTool::Read(m_tool.Dir() + "/next/" + HANDSET + ".minisig");
    std::filesystem::create_directories(m_tool.Dir() + "/other");
    m_tool.Write("other/" + HANDSET, m_strHandset);
    ASSERT_TRUE(m_tool.Sign("other", {HANDSET}, false, m_tool.Dir() + "/other"));
    const std::string strOtherSig = CMinisignTool::Read(m_tool.Dir() + "/other/" + HANDSET + ".minisig");
    // The maker's own trusted comment (-t) names no file.
    std::filesystem::create_directories(m_tool.Dir() + "/custom");
    m_tool.Write("custom/" + HANDSET, m_strHandset);
    // minisign is called directly here to pass -t. It runs inside the folder so that the file is
    // given by its bare name and the key is found one level up.
    ASSERT_EQ(0, std::system(("cd '" + m_tool.Dir() + "/custom' && minisign -S -s ../maker.key -t 'release 2.00' -m " +
                              HANDSET + " > /dev/null 2>&1").c_str()));
    const std::string strCustomSig = CMinisignTool::Read(m_tool.Dir() + "/custom/" + HANDSET + ".minisig");

    std::string strChanged = m_strHandset;
    // Offset 100 is the eleventh character of the third record (2 * 45 + 10), inside the fill, so
    // 'A' becomes 'C' and the length stays the same.
    strChanged[100] = strChanged[100] == 'A' ? 'C' : 'A';
    std::string strTimeChanged = LineOf(m_strHandsetSig, 2);
    // "timestamp:" is 10 characters long, so this replaces the first digit of the time: 17...
    // becomes 97.... The signature over the file still holds, only the one over the comment fails.
    strTimeChanged.replace(strTimeChanged.find("timestamp:") + 10, 1, "9");
    // The maker's key id over a key of someone else's: the id matches, the key does not.
    std::vector<unsigned char> aucForged = Unbase64(LineOf(strOtherSig, 1));
    const std::vector<unsigned char> aucMakerKey = Unbase64(m_strMakerKey);
    // Key and signature both start with two algorithm bytes and then the 8-byte key id, so bytes 2
    // to 9 go to the same place. The verifier now picks the maker's key and must fail on the
    // signature itself, with MISMATCH instead of UNKNOWN_KEY.
    std::copy(aucMakerKey.begin() + 2, aucMakerKey.begin() + 10, aucForged.begin() + 2);
    // The hashed signature relabelled "Ed" and offered for a file that is the
    // 64 bytes of the hash: the signature then verifies over the file itself.
    std::vector<unsigned char> aucRelabelled = Unbase64(LineOf(m_strHandsetSig, 1));
    // "ED" marks a signature over the file's hash, "Ed" one over the file. The label is not among
    // the signed bytes, so the change breaks no signature.
    aucRelabelled[1] = 'd';
    // 64 bytes is the BLAKE2b-512 hash that minisign signs in the hashed form; a shorter one would
    // not match the signature.
    unsigned char aucHash[64];
    crypto_generichash(aucHash, sizeof(aucHash), reinterpret_cast<const unsigned char*>(m_strHandset.data()),
                       m_strHandset.size(), nullptr, 0);
    std::string strCrLf;
    for (char c : m_strHandsetSig)
        strCrLf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // The same junk on each run: 131 is odd, so the bytes go through all 256 values every 256
    // positions, NUL and line feeds included.
    std::string strJunk(3000, '\0');
    for (size_t i = 0; i < strJunk.size(); ++i)
        strJunk[i] = static_cast<char>((i * 131 + 7) & 0xFF);

    // File and signature are strings used as byte buffers with their own size, so the raw hash and
    // the junk may contain NUL bytes.
    struct Case
    {
        const char* pName;
        std::string strFile;
        std::string strSignature;
        std::string strName;  // the name the tool downloaded the file under
        std::vector<std::string> astrKeys;
        int iResult;
    };
    // The results show how far a signature got. UNKNOWN_KEY: no configured key has its id.
    // MISMATCH: the id is known but the file does not fit. COMMENT: the file fits but the trusted
    // comment was altered. OTHER_FILE: both hold, but the signed name is not the one asked for. In
    // the changed-name case substr(17) drops "trusted comment: " before LSS is replaced, so the
    // name fits and only the comment's signature can refuse it. The cut of 13 bytes removes just
    // the end record, and the non-base64 line has the real length, 3 + 97 = 100.
    const Case aCases[] = {
        // Verified.
        {"hashed form (minisign's default)", m_strHandset, m_strHandsetSig, HANDSET, {m_strMakerKey}, CMinisign::SIGNATURE_GOOD},
        {"legacy form over the file (-l)", m_strHandset, strLegacySig, HANDSET, {m_strMakerKey}, CMinisign::SIGNATURE_GOOD},
        {"the key rolled over to, as PublicKey2", m_strHandset, strNextSig, HANDSET, {m_strMakerKey, m_strNextKey}, CMinisign::SIGNATURE_GOOD},
        {"the old key still, with both set", m_strHandset, m_strHandsetSig, HANDSET, {m_strNextKey, m_strMakerKey}, CMinisign::SIGNATURE_GOOD},
        {"signature file with CR LF line ends", m_strHandset, strCrLf, HANDSET, {m_strMakerKey}, CMinisign::SIGNATURE_GOOD},
        // Refused.
        {"signed with a key not configured", m_strHandset, strOtherSig, HANDSET, {m_strMakerKey}, CMinisign::SIGNATURE_UNKNOWN_KEY},
        {"the new key's signature, only the old key set", m_strHandset, strNextSig, HANDSET, {m_strMakerKey}, CMinisign::SIGNATURE_UNKNOWN_KEY},
        {"the maker's key id over another key", m_strHandset, WithLine(strOtherSig, 1, Base64(aucForged.data(), aucForged.size())), HANDSET, {m_strMakerKey}, CMinisign::SIGNATURE_MISMATCH},
        {"signature of another file", m_strHandset, m_strLssSig, HANDSET, {m_strMakerKey}, CMinisign::SIGNATURE_MISMATCH},
        {"file changed by one byte", strChanged, m_strHandsetSig, HANDSET, {m_strMakerKey}, CMinisign::SIGNATURE_MISMATCH},
        {"file cut short", m_strHandset.substr(0, m_strHandset.size() - 13), m_strHandsetSig, HANDSET, {m_strMakerKey}, CMinisign::SIGNATURE_MISMATCH},
        {"file with a byte more", m_strHandset + "\n", m_strHandsetSig, HANDSET, {m_strMakerKey}, CMinisign::SIGNATURE_MISMATCH},
        {"trusted comment changed (time)", m_strHandset, WithLine(m_strHandsetSig, 2, strTimeChanged), HANDSET, {m_strMakerKey}, CMinisign::SIGNATURE_COMMENT},
        {"trusted comment changed (name)", m_strLss, WithLine(m_strLssSig, 2, "trusted comment: " + [&] { std::string s = LineOf(m_strLssSig, 2).substr(17); s.replace(s.find(LSS), LSS.size(), HANDSET); return s; }()), HANDSET, {m_strMakerKey}, CMinisign::SIGNATURE_COMMENT},
        {"LSS Module file served as the Handset's", m_strLss, m_strLssSig, HANDSET, {m_strMakerKey}, CMinisign::SIGNATURE_OTHER_FILE},
        {"hashed signature relabelled as over the file", std::string(reinterpret_cast<char*>(aucHash), sizeof(aucHash)), WithLine(m_strHandsetSig, 1, Base64(aucRelabelled.data(), aucRelabelled.size())), HANDSET, {m_strMakerKey}, CMinisign::SIGNATURE_MALFORMED},
        {"trusted comment of the maker's own (-t), no file named", m_strHandset, strCustomSig, HANDSET, {m_strMakerKey}, CMinisign::SIGNATURE_MALFORMED},
        {"signature file cut short", m_strHandset, m_strHandsetSig.substr(0, m_strHandsetSig.size() / 2), HANDSET, {m_strMakerKey}, CMinisign::SIGNATURE_MALFORMED},
        {"signature file empty", m_strHandset, "", HANDSET, {m_strMakerKey}, CMinisign::SIGNATURE_MALFORMED},
        {"signature file of 10 MB", m_strHandset, m_strHandsetSig + std::string(10 * 1024 * 1024, '\n'), HANDSET, {m_strMakerKey}, CMinisign::SIGNATURE_MALFORMED},
        {"signature file of binary junk", m_strHandset, strJunk, HANDSET, {m_strMakerKey}, CMinisign::SIGNATURE_MALFORMED},
        {"signature line not base64", m_strHandset, WithLine(m_strHandsetSig, 1, "RUS" + std::string(97, '*')), HANDSET, {m_strMakerKey}, CMinisign::SIGNATURE_MALFORMED},
        {"a fifth line", m_strHandset, m_strHandsetSig + "trusted comment: more\n", HANDSET, {m_strMakerKey}, CMinisign::SIGNATURE_MALFORMED},
        {"no untrusted comment line", m_strHandset, m_strHandsetSig.substr(m_strHandsetSig.find('\n') + 1) + "\n", HANDSET, {m_strMakerKey}, CMinisign::SIGNATURE_MALFORMED},
    };
    for (const Case& c : aCases)
    {
        SCOPED_TRACE(c.pName);
        const CMinisign verifier = Verifier(c.astrKeys);
        // A new check for each case, so no value left by the case before can satisfy the
        // expectations.
        SignatureCheck check;
        const bool bGood = verifier.Verify(reinterpret_cast<const unsigned char*>(c.strFile.data()), c.strFile.size(),
                                           c.strSignature.data(), c.strSignature.size(), c.strName, &check);
        EXPECT_EQ(c.iResult, check.m_iResult) << check.m_strDetail;
        // The return value and m_iResult must agree: true goes with SIGNATURE_GOOD and with no
        // other result.
        EXPECT_EQ(c.iResult == CMinisign::SIGNATURE_GOOD, bGood);
        EXPECT_FALSE(check.m_strReason.empty());
        EXPECT_FALSE(check.m_strDetail.empty());
        // The time counts seconds since 1970 and the signatures were made moments ago, so it must
        // lie above the floor. A refused signature must give -1, even where its comment is intact,
        // so that no time is shown for a file that was not accepted.
        if (bGood)
            EXPECT_GT(check.m_llTimestamp, 1700000000LL);
        else
            EXPECT_EQ(-1, check.m_llTimestamp);
    }
}

TEST_F(MinisignTest, TheCheckNamesTheKeyAndTheTimeTheMakerSigned)
{
    const CMinisign verifier = Verifier({m_strMakerKey});
    SignatureCheck check;
    // ASSERT, because the lines below read the key id and time that a successful check filled in.
    ASSERT_TRUE(verifier.Verify(reinterpret_cast<const unsigned char*>(m_strHandset.data()), m_strHandset.size(),
                                m_strHandsetSig.data(), m_strHandsetSig.size(), HANDSET, &check));
    EXPECT_EQ(KeyIdOf(m_strMakerKey), check.m_strKeyId);
    // The id as minisign's own comment in the .pub file gives it.
    EXPECT_NE(std::string::npos,
              CMinisignTool::Read(m_tool.Dir() + "/maker.pub").find("minisign public key " + check.m_strKeyId));
    const std::string strComment = LineOf(m_strHandsetSig, 2);
    // The number runs from behind "timestamp:" to the next tab, where the next field of the
    // trusted comment begins.
    const size_t uTime = strComment.find("timestamp:") + 10;
    EXPECT_EQ(std::stoll(strComment.substr(uTime, strComment.find('\t', uTime) - uTime)), check.m_llTimestamp);

    // The file's name as the maker signed it, named on the Log page.
    ASSERT_FALSE(verifier.Verify(reinterpret_cast<const unsigned char*>(m_strLss.data()), m_strLss.size(),
                                 m_strLssSig.data(), m_strLssSig.size(), HANDSET, &check));
    // The file was asked for as HANDSET, so finding LSS in the detail shows that the name comes
    // from the signed comment and not from the caller.
    EXPECT_NE(std::string::npos, check.m_strDetail.find(LSS)) << check.m_strDetail;
    // No keys at all: nothing verifies.
    const CMinisign none;
    // An empty key list must refuse a signature that is otherwise good, and report it as an
    // unknown key.
    EXPECT_FALSE(none.Verify(reinterpret_cast<const unsigned char*>(m_strHandset.data()), m_strHandset.size(),
                             m_strHandsetSig.data(), m_strHandsetSig.size(), HANDSET, &check));
    EXPECT_EQ(CMinisign::SIGNATURE_UNKNOWN_KEY, check.m_iResult);
}

TEST(MinisignKey, TheKeyLineIsReadAndAnythingElseSaysWhy)
{
    CMinisignTool tool;
    const std::string strKey = tool.MakeKey("k");
    ASSERT_FALSE(strKey.empty());
    struct Case
    {
        const char* pName;
        std::string strLine;
        bool bGood;
        const char* pReason;  // a part of the reason
    };
    // The length of a real key, 42 bytes, but with 'D' as second byte, so only the algorithm can
    // be the reason. "Ed" encodes to text starting "RW", "ED" to text starting "RU".
    const unsigned char aucSignatureAlgorithm[42] = {'E', 'D'};
    // The cut line keeps 40 of 56 characters, while the '!' replaces one character and keeps the
    // length, so length and alphabet are tried separately. Good lines have an empty reason, which
    // find matches in any text.
    const Case aCases[] = {
        {"the key line", strKey, true, ""},
        {"blanks around it", "  " + strKey + " \r", true, ""},
        {"empty", "", false, "empty"},
        {"the .pub file's comment line", "untrusted comment: minisign public key 29B18854FAECA4B5", false, "comment line"},
        {"cut short", strKey.substr(0, 40), false, "not a minisign public key"},
        {"a character changed to one outside base64", strKey.substr(0, 20) + "!" + strKey.substr(21), false, "not a minisign public key"},
        {"not an Ed key", Base64(aucSignatureAlgorithm, sizeof(aucSignatureAlgorithm)), false, "RW"},
        {"far too long", std::string(1000, 'A'), false, "characters long"},
    };
    for (const Case& c : aCases)
    {
        SCOPED_TRACE(c.pName);
        CMinisignKey key;
        // Preset to a text that contains none of the expected reasons, so a refusal that leaves
        // strWhy untouched fails the test.
        std::string strWhy = "unchanged";
        EXPECT_EQ(c.bGood, key.Parse(c.strLine, &strWhy));
        // A refused line must also leave the key unset, not half filled.
        EXPECT_EQ(c.bGood, key.IsSet());
        EXPECT_NE(std::string::npos, strWhy.find(c.pReason)) << strWhy;
    }
}

// The id reads as minisign shows it in its .pub file's comment: a 64-bit
// number in hex without leading zeros (0x06B3... is "6B3...").
TEST(MinisignKey, TheIdReadsAsMinisignShowsIt)
{
    // The id is stored with its lowest byte first: CE 86 58 CA 53 CE B3 06 is read backwards as
    // 06B3CE53CA5886CE and shown without the leading 0. In the last case 15 zeros go and "1"
    // remains.
    const struct
    {
        unsigned char aucId[8];
        const char* pText;
    } aCases[] = {
        {{0xCE, 0x86, 0x58, 0xCA, 0x53, 0xCE, 0xB3, 0x06}, "6B3CE53CA5886CE"},
        {{0xB5, 0xA4, 0xEC, 0xFA, 0x54, 0x88, 0xB1, 0x29}, "29B18854FAECA4B5"},
        {{0x01, 0, 0, 0, 0, 0, 0, 0}, "1"},
    };
    for (const auto& c : aCases)
    {
        unsigned char aucKey[42] = {'E', 'd'};
        // The id follows the two algorithm bytes. The 32 bytes after it stay zero, as this test
        // reads only the id and verifies nothing.
        std::copy(c.aucId, c.aucId + 8, aucKey + 2);
        CMinisignKey key;
        std::string strWhy;
        ASSERT_TRUE(key.Parse(Base64(aucKey, sizeof(aucKey)), &strWhy)) << strWhy;
        EXPECT_EQ(c.pText, key.GetKeyIdText());
    }
}

// Keys whose id starts with zeros, made deterministic: minisign's own key with
// its id replaced (the id is not part of the key's secret), the .pub file
// recreated by minisign -R, a file signed by minisign with it. The id on the
// Log page is the one in minisign's .pub comment, digit for digit.
TEST_F(MinisignTest, AKeyIdWithLeadingZerosIsShownAsMinisignShowsIt)
{
    // The second id reads backwards as 00000A0987654321: the five leading zeros are dropped, the
    // one after the A stays.
    const struct
    {
        unsigned char aucId[8];
        const char* pText;
    } aCases[] = {
        {{0xCE, 0x86, 0x58, 0xCA, 0x53, 0xCE, 0xB3, 0x06}, "6B3CE53CA5886CE"},
        {{0x21, 0x43, 0x65, 0x87, 0x09, 0x0A, 0x00, 0x00}, "A0987654321"},
    };
    const size_t KEY_ID_AT = 54;  // "Ed", kdf, "B2", salt[32], opslimit[8], memlimit[8]
    const std::string strKeyPath = m_tool.Dir() + "/maker.key";
    const std::string strKeyFile = CMinisignTool::Read(strKeyPath);
    // The first line of the key file is a comment; the base64 of the secret key is the second.
    const size_t uLine = strKeyFile.find('\n') + 1;
    std::vector<unsigned char> aucSecret = Unbase64(strKeyFile.substr(uLine, strKeyFile.find('\n', uLine) - uLine));
    // 54 bytes up to the id, then 8 of id, 64 of secret key and 32 of checksum make 158. Another
    // size would mean that KEY_ID_AT points at something else.
    ASSERT_EQ(158u, aucSecret.size());
    for (const auto& c : aCases)
    {
        // All 8 bytes are overwritten in each round, so nothing of the previous id remains in the
        // shared buffer.
        std::copy(c.aucId, c.aucId + 8, aucSecret.begin() + KEY_ID_AT);
        m_tool.Write("zero.key", strKeyFile.substr(0, uLine) + Base64(aucSecret.data(), aucSecret.size()) + "\n");
        const std::string strBase = m_tool.Dir() + "/zero";
        // -f lets the second round replace the zero.pub of the first.
        ASSERT_EQ(0, std::system(("minisign -R -f -s '" + strBase + ".key' -p '" + strBase +
                                     ".pub' > /dev/null 2>&1").c_str()));
        // This replaces the .minisig that SetUp made for the same file, which is why the signature
        // is read from disk again below instead of taken from m_strHandsetSig.
        ASSERT_TRUE(m_tool.Sign("zero", {HANDSET}, false, m_tool.Dir()));
        const std::string strPub = CMinisignTool::Read(strBase + ".pub");
        EXPECT_EQ("untrusted comment: minisign public key " + std::string(c.pText), LineOf(strPub, 0));

        const CMinisign verifier = Verifier({LineOf(strPub, 1)});
        SignatureCheck check;
        const std::string strSignature = CMinisignTool::Read(m_strHandsetPath + ".minisig");
        ASSERT_TRUE(verifier.Verify(reinterpret_cast<const unsigned char*>(m_strHandset.data()), m_strHandset.size(),
                                    strSignature.data(), strSignature.size(), HANDSET, &check))
            << check.m_strDetail;
        EXPECT_EQ(c.pText, check.m_strKeyId);
        // Refused by the maker's other key, the Log page names the id the same way.
        EXPECT_FALSE(Verifier({m_strMakerKey}).Verify(reinterpret_cast<const unsigned char*>(m_strHandset.data()),
                                                      m_strHandset.size(), strSignature.data(), strSignature.size(),
                                                      HANDSET, &check));
        // "key " in front and the comma behind pin the id at both ends: a leading zero or a
        // missing digit would not match.
        EXPECT_NE(std::string::npos, check.m_strDetail.find("key " + std::string(c.pText) + ",")) << check.m_strDetail;
    }
}
