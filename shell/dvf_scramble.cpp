// The word scrambler of the content settings, the community id hash and the "#" prop ids: each
// 32-bit word has its adjacent bits exchanged and is XORed with a fixed mask.

#include "shell/dvf_framework.h"

#include <cstring>

namespace {

uint32_t dvfSwapBitPairs(uint32_t w)
{
    return ((w & 0xAAAAAAAAu) >> 1) | ((w & 0x55555555u) << 1);
}

template<typename F>
OSErr dvfEachWord(uint32_t* data, uint16_t length, F&& f)
{
    if (length % 4 != 0)
        return paramErr;
    auto* bytes = reinterpret_cast<unsigned char*>(data);
    for (size_t at = 0; at < length; at += 4) {
        uint32_t w;
        std::memcpy(&w, bytes + at, 4);
        w = f(w);
        std::memcpy(bytes + at, &w, 4);
    }
    return noErr;
}

}

OSErr DVF_Encrypt(uint32_t* data, uint16_t length)
{
    return dvfEachWord(data, length, [](uint32_t w) { return dvfSwapBitPairs(w) ^ kScrambleMask; });
}

OSErr DVF_Decrypt(uint32_t* data, uint16_t length)
{
    return dvfEachWord(data, length, [](uint32_t w) { return dvfSwapBitPairs(w ^ kScrambleMask); });
}
