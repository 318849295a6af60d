// Feeds arbitrary bytes to the prop picture decoder at each depth, into small maps, and codes
// what came out again (the coder must take any pixels).

#include "platform/memory/memory.h"
#include "props/iu_codec.h"
#include "shell/dvf_offscreen.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the depth and the map's shape; the rest is the coded data.
    int16_t const depths[4] = { 8, 16, 32, 32 };
    int16_t depth = depths[data[0] & 3];
    int16_t width = int16_t(1 + (data[0] >> 2 & 7) * 6);
    Rect bounds { 0, 0, int16_t(1 + (data[0] >> 5) * 5), width };
    PixMapHandle pm = nullptr;
    if (DVF_CreatePixMap(&pm, &bounds, nullptr, depth) != noErr)
        return 0;
    uint16_t explicitDepth = (data[0] & 3) == 3 ? 32 : 0; // Components of 10 bits.
    (void)IuDeCompressImage(data + 1, uint32_t(size - 1), pm, explicitDepth); // Only crashes matter here.
    Handle coded = nullptr;
    if (IuCompressImage(pm, 0, &coded, 0) == noErr && coded) {
        PixMapHandle back = nullptr;
        if (DVF_CreatePixMap(&back, &bounds, nullptr, depth) == noErr) {
            (void)IuDeCompressImage(reinterpret_cast<uint8_t*>(*coded), uint32_t(GetHandleSize(coded)), back, 0);
            DVF_DisposePixMap(back);
        }
        DisposeHandle(coded);
    }
    DVF_DisposePixMap(pm);
    return 0;
}
