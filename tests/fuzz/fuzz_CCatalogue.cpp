// libFuzzer target for the versions catalogue reader and update decision. The
// first byte chooses a unit record or the boot-loader case, the next 316 bytes
// (when there) are the unit's version record, the rest is the catalogue text
// as the server would hold it. Built by scripts/fuzz.sh, not by CMake.
#include "records/UnitVersions.h"
#include "server/CCatalogue.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
void Check(bool bHolds)
{
    if (!bHolds)
        std::abort();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pInput, size_t uSize)
{
    if (uSize == 0)
        return 0;
    const bool bBootLoader = (pInput[0] & 1) != 0;
    const unsigned short usBootVersion = static_cast<unsigned short>(pInput[0] * 7);
    ++pInput;
    --uSize;

    UnitVersions versions;
    std::memset(&versions, 0, sizeof(versions));
    if (!bBootLoader)
    {
        const size_t uRecord = uSize < sizeof(versions) ? uSize : sizeof(versions);
        std::memcpy(&versions, pInput, uRecord);
        pInput += uRecord;
        uSize -= uRecord;
    }
    const std::string strText(reinterpret_cast<const char*>(pInput), uSize);

    static CCatalogue* s_pCatalogue = new CCatalogue();
    s_pCatalogue->SetAppVersion(4.16f);
    s_pCatalogue->SetSupportAddress("https://support.example/");
    s_pCatalogue->Clear();
    std::string strChanges;
    std::string strMessage;
    bool bHandset = false;
    bool bLss = false;
    bool bSensor = false;
    const bool bRead = s_pCatalogue->Read(strText, bBootLoader ? nullptr : &versions, usBootVersion, strChanges,
                                          strMessage, &bHandset, &bLss, &bSensor);
    Check(s_pCatalogue->GetChangeCount() <= CCatalogue::MAX_CHANGES);
    (void)bRead;
    return 0;
}
