// libFuzzer target for the Intel HEX image loader: the first byte chooses the
// module (and so its address mapping), the rest is the downloaded file, given
// to the loader line by line as the engine does. Built by scripts/fuzz.sh.
#include "reflash/CBlockMap.h"
#include "reflash/CTextLines.h"
#include "reflash/flash_data.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pInput, size_t uSize)
{
    if (uSize == 0)
        return 0;
    const int iModule = pInput[0] % 3;
    const std::string strFile(reinterpret_cast<const char*>(pInput) + 1, uSize - 1);
    CTextLines lines(reinterpret_cast<const unsigned char*>(strFile.data()), long(strFile.size()));
    auto ReadLine = [&lines]() { return lines.ReadLine(); };
    static flash_data* s_pImage = new flash_data();
    s_pImage->Load(iModule, ReadLine);
    // Every block the image keeps is one the engine sends, to a page of its own.
    const CBlockMap& map = CBlockMap::Of(iModule);
    for (int i = 0; i < IMAGE_BLOCK_COUNT; ++i)
        if ((s_pImage->m_aiHasData[i] != 0 && s_pImage->m_aiHasData[i] != -1)
            || (s_pImage->m_aiHasData[i] != 0 && map.PageOfBlock(i) < 0))
            std::abort();
    return 0;
}
