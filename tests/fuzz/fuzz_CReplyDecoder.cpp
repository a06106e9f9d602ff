// libFuzzer target for the reply packet decoder: the input is the bytes
// received, in two parts (the first byte chooses where the input is cut), with
// a decode after each, as replies arrive over several polls. No line channel,
// no clock. Built by scripts/fuzz.sh, not by CMake.
#include "records/CReplyDecoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

namespace
{
void Check(bool bHolds)
{
    if (!bHolds)
        std::abort();
}

// What the decoder leaves must be the input's own tail: nothing changed,
// nothing taken but from the head.
bool IsTailOf(const std::string& strTail, const std::string& strWhole)
{
    return strTail.size() <= strWhole.size() && strWhole.compare(strWhole.size() - strTail.size(), strTail.size(), strTail) == 0;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pInput, size_t uSize)
{
    if (uSize == 0)
        return 0;

    const std::string strInput(reinterpret_cast<const char*>(pInput) + 1, uSize - 1);
    const size_t uCut = strInput.size() * pInput[0] / 255;
    // The decoder is built afresh for each input, as for each reply, but in
    // one reused block: a fresh 130 KiB heap block per input would cost more
    // than the rest of the run.
    alignas(CReplyDecoder) static unsigned char s_aucStorage[sizeof(CReplyDecoder)];
    std::unique_ptr<CReplyDecoder, void (*)(CReplyDecoder*)> pData(new (s_aucStorage) CReplyDecoder(),
                                                                   [](CReplyDecoder* p) { p->~CReplyDecoder(); });
    std::string strReceived = strInput.substr(0, uCut);
    const int iFirst = pData->Decode(strReceived);
    Check(iFirst >= -1);
    Check(IsTailOf(strReceived, strInput.substr(0, uCut)));
    Check(strReceived.size() <= 12 || strReceived[0] == '<');
    const std::string strBefore = strReceived + strInput.substr(uCut);
    strReceived = strBefore;
    const bool bRefused = !pData->IsUsable();
    const int iSecond = pData->Decode(strReceived);
    Check(iSecond >= -1);
    Check(IsTailOf(strReceived, strBefore));
    // After a refusal the bytes are left alone; otherwise junk never stays at the head.
    if (bRefused)
        Check(iSecond == -1 && strReceived == strBefore);
    else
        Check(strReceived.size() <= 12 || strReceived[0] == '<');

    Check(pData->GetEventCount() <= NUM_EVENT_SLOTS);
    Check(pData->GetPageCount() <= NUM_MEMORY_PAGES);
    Check(pData->GetDiveCount() <= MAX_NUM_DIVES);
    Check(pData->GetInterfaceSet(0) == nullptr);
    for (int iSet = 1; iSet < MAX_NUM_INTERFACE_SETS; ++iSet)
    {
        const InterfaceSet* pSet = pData->GetInterfaceSet(iSet);
        if (pSet == nullptr)
            continue;
        Check(pSet->ucTablesComplete <= MAX_NUM_TABLES);
        Check(pSet->FreeItems() >= 0 && pSet->FreeStringSlots() >= 0 && pSet->FreeStringBytes() >= 0);
    }
    return 0;
}
