/*
 * Turns a pixel map's local coordinates into an address in its pixel memory and reads or writes
 * the pixel there. The port calls pass on to the port's pixel map; 32-bit and 8-bit pixels share
 * one address helper, which asserts that the point lies inside the bounds, while 1-bit pixels work
 * out their own byte and bit. Words are put together and taken apart byte by byte, so the
 * machine's byte order plays no part.
 */
#include "support/pixels.h"

#include <cassert>

namespace testsupport {

namespace {

uint8_t* PixelAddress(PixMapHandle pm, int16_t h, int16_t v, int32_t bytesPerPixel)
{
    PixMap const& p = **pm;
    assert(h >= p.bounds.left && h < p.bounds.right && v >= p.bounds.top && v < p.bounds.bottom);
    // Offsets count from the bounds' own corner: with bounds starting at left -10, h = -10 is byte
    // 0 of its row. The row product is 64-bit so that a tall, wide map cannot overflow it.
    return reinterpret_cast<uint8_t*>(p.baseAddr) + int64_t(v - p.bounds.top) * GetPixRowBytes(pm)
        + int64_t(h - p.bounds.left) * bytesPerPixel;
}

}

uint32_t PixMapPixel(PixMapHandle pm, int16_t h, int16_t v)
{
    assert((*pm)->pixelSize == 32);
    uint8_t const* p = PixelAddress(pm, h, v, 4);
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint32_t PortPixel(GrafPtr port, int16_t h, int16_t v)
{
    return PixMapPixel(port->portPixMap, h, v);
}

void SetPixMapPixel(PixMapHandle pm, int16_t h, int16_t v, uint32_t argb)
{
    assert((*pm)->pixelSize == 32);
    uint8_t* p = PixelAddress(pm, h, v, 4);
    p[0] = uint8_t(argb >> 24);
    p[1] = uint8_t(argb >> 16);
    p[2] = uint8_t(argb >> 8);
    p[3] = uint8_t(argb);
}

void SetPortPixel(GrafPtr port, int16_t h, int16_t v, uint32_t argb)
{
    SetPixMapPixel(port->portPixMap, h, v, argb);
}

void FillPixMap(PixMapHandle pm, uint32_t argb)
{
    Rect b = (*pm)->bounds;
    for (int16_t v = b.top; v < b.bottom; ++v)
        for (int16_t h = b.left; h < b.right; ++h)
            SetPixMapPixel(pm, h, v, argb);
}

uint8_t PixMapIndex(PixMapHandle pm, int16_t h, int16_t v)
{
    PixMap const& p = **pm;
    if (p.pixelSize == 8)
        return *PixelAddress(pm, h, v, 1);
    assert(p.pixelSize == 1);
    int32_t x = h - p.bounds.left;
    uint8_t const* row = reinterpret_cast<uint8_t const*>(p.baseAddr) + int64_t(v - p.bounds.top) * GetPixRowBytes(pm);
    // The leftmost pixel is the high bit: x = 10 is in byte 1, shifted down by 7 - 2 = 5.
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

void SetPixMapIndex(PixMapHandle pm, int16_t h, int16_t v, uint8_t value)
{
    PixMap const& p = **pm;
    if (p.pixelSize == 8) {
        *PixelAddress(pm, h, v, 1) = value;
        return;
    }
    assert(p.pixelSize == 1);
    int32_t x = h - p.bounds.left;
    uint8_t* row = reinterpret_cast<uint8_t*>(p.baseAddr) + int64_t(v - p.bounds.top) * GetPixRowBytes(pm);
    uint8_t m = uint8_t(0x80 >> (x & 7));
    // Any value but 0 sets the bit; the byte's other seven pixels stay as they were.
    row[x >> 3] = value ? uint8_t(row[x >> 3] | m) : uint8_t(row[x >> 3] & ~m);
}

}
