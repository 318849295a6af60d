// Feeds arbitrary bytes to a texture's arrival as far as it runs without GL: the kind is sniffed,
// the picture decoded and brought to the texture size, and the RGBA rows assembled, once as the
// colour picture and once as the alpha picture of a small colour one.

#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "room3d/cw_obj.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    Handle h = nullptr;
    if (PtrToHand(data, &h, Size(size)) != noErr)
        return 0;
    GWorldPtr picture = nullptr;
    if (room3d::DecodeTexturePicture(h, &picture) == noErr) {
        std::vector<uint8_t> rgba;
        int32_t w = 0, hgt = 0;
        bool hasAlpha = false;
        room3d::AssembleRGBA(picture, nullptr, &rgba, &w, &hgt, &hasAlpha);
        GWorldPtr colour = nullptr;
        Rect const small { 0, 0, 3, 5 };
        if (NewGWorld(&colour, 32, &small, nullptr, nullptr, 0) == noErr) {
            room3d::AssembleRGBA(colour, picture, &rgba, &w, &hgt, &hasAlpha);
            DisposeGWorld(colour);
        }
        DisposeGWorld(picture);
    }
    DisposeHandle(h);
    return 0;
}
