// Key, string and byte-order helpers of the framework.

#include "shell/dvf_framework.h"
#include "platform/event/event.h"

#include <cctype>
#include <cstring>

int stricmp(char const* a, char const* b)
{
    size_t la = std::strlen(a);
    size_t lb = std::strlen(b);
    // Length decides before any character is read: "b" against "AA" gives -1.
    if (la != lb)
        return la > lb ? 1 : -1;
    for (size_t i = 0; i < la; ++i) {
        // toupper is undefined for negative values, so bytes above 127 must go through unsigned
        // char.
        int ca = std::toupper(static_cast<unsigned char>(a[i]));
        int cb = std::toupper(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca - cb;
    }
    return 0;
}

bool IsKeyDown(int16_t keyCode)
{
    if (keyCode < 0 || keyCode > 127)
        return false;
    KeyMap keys {};
    GetKeys(keys);
    // Read as bytes, the bit position does not depend on host word order: code 49 is byte 6, bit
    // 1.
    auto const* bytes = reinterpret_cast<uint8_t const*>(keys);
    return (bytes[keyCode >> 3] >> (keyCode & 7)) & 1;
}

namespace {

uint16_t dvfFromBig(int16_t v)
{
    // Builds the value from its bytes in memory, so it swaps on a little-endian host and changes
    // nothing on a big-endian one.
    uint16_t u = uint16_t(v);
    uint8_t const* b = reinterpret_cast<uint8_t const*>(&u);
    return uint16_t((b[0] << 8) | b[1]);
}

}

void NativeEndianPoint(Point* pt)
{
    pt->v = int16_t(dvfFromBig(pt->v));
    pt->h = int16_t(dvfFromBig(pt->h));
}

void BigEndianPoint(Point* pt)
{
    // Swapping is its own inverse: the same exchange turns host order into big-endian.
    NativeEndianPoint(pt);
}
