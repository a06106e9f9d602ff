// libFuzzer target for the reply packet decoder: the input arrives over a real
// pseudo-terminal into the line channel's receive buffer, in two parts (the
// first byte chooses where the input is cut), with a decode after each, as
// replies arrive over several polls. Built by scripts/fuzz.sh, not by CMake.
#include "records/CDiveData.h"

#include "PortFeeder.h"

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
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pInput, size_t uSize)
{
    // One channel for the whole run: a search per input would cost more than the decode.
    static CPortFeeder* s_pFeeder = new CPortFeeder();
    Check(s_pFeeder->IsConnected());
    CPort& port = s_pFeeder->Port();
    port.ClearRx();
    if (uSize == 0)
        return 0;

    const std::string strInput(reinterpret_cast<const char*>(pInput) + 1, uSize - 1);
    const size_t uCut = strInput.size() * pInput[0] / 255;
    // The decoder is built afresh for each input, as for each reply, but in
    // one reused block: a fresh 130 KiB heap block per input would cost more
    // than the rest of the run.
    alignas(CDiveData) static unsigned char s_aucStorage[sizeof(CDiveData)];
    std::unique_ptr<CDiveData, void (*)(CDiveData*)> pData(new (s_aucStorage) CDiveData(),
                                                           [](CDiveData* p) { p->~CDiveData(); });
    Check(s_pFeeder->Feed(strInput.substr(0, uCut)));
    const int iFirst = pData->Decode(port);
    Check(iFirst >= -1);
    Check(port.GetRxLength() <= 12 || port.PeekRx(0) == '<');
    const int iBefore = port.GetRxLength();
    Check(s_pFeeder->Feed(strInput.substr(uCut)));
    const bool bRefused = !pData->IsUsable();
    const int iSecond = pData->Decode(port);
    Check(iSecond >= -1);
    // After a refusal the buffer is left alone; otherwise junk never stays at the head.
    if (bRefused)
        Check(iSecond == -1 && port.GetRxLength() == iBefore + int(strInput.size() - uCut));
    else
        Check(port.GetRxLength() <= 12 || port.PeekRx(0) == '<');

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
