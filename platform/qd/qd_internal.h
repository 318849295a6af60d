#pragma once
// What the drawing files share among themselves; nothing outside platform/qd includes this.

#include "platform/memory/memory.h"
#include "platform/qd/qd.h"

#include <bit>
#include <cstdint>

namespace platform::qd {

// 32-bit pixels as one native word: bytes A, R, G, B in memory.
constexpr bool kLittle = std::endian::native == std::endian::little;
constexpr uint32_t kShiftA = kLittle ? 0 : 24;
constexpr uint32_t kShiftR = kLittle ? 8 : 16;
constexpr uint32_t kShiftG = kLittle ? 16 : 8;
constexpr uint32_t kShiftB = kLittle ? 24 : 0;
constexpr uint32_t kAlphaMask = 0xFFu << kShiftA;
constexpr uint32_t kRgbMask = ~kAlphaMask;

constexpr uint32_t Pack(uint8_t a, uint8_t r, uint8_t g, uint8_t b)
{
    return (uint32_t(a) << kShiftA) | (uint32_t(r) << kShiftR) | (uint32_t(g) << kShiftG) | (uint32_t(b) << kShiftB);
}
constexpr uint8_t ChanA(uint32_t p) { return uint8_t(p >> kShiftA); }
constexpr uint8_t ChanR(uint32_t p) { return uint8_t(p >> kShiftR); }
constexpr uint8_t ChanG(uint32_t p) { return uint8_t(p >> kShiftG); }
constexpr uint8_t ChanB(uint32_t p) { return uint8_t(p >> kShiftB); }

// An opaque pixel of a 16-bit-per-channel colour (the high byte of each channel).
constexpr uint32_t PackRGB(RGBColor const& c)
{
    return Pack(0xFF, uint8_t(c.red >> 8), uint8_t(c.green >> 8), uint8_t(c.blue >> 8));
}

// The platform's own record behind pixel maps it makes (pmExt).
struct PixMapExt {
    uint32_t magic;
    int32_t rowBytes;   // The full row length.
    int32_t lockCount;  // LockPixels nesting.
    GrafPtr owner;      // The port drawn through this pixel map, if any.
};
constexpr uint32_t kPixMapExtMagic = 0x51445058; // "QDPX"

PixMapExt* Ext(PixMap const* pm);

// A pixel map reduced to what pixel loops need.
struct PixDesc {
    uint8_t* base = nullptr;
    int32_t rowBytes = 0;
    Rect bounds {};
    int16_t depth = 1;
    CTabHandle table = nullptr;
    GrafPtr owner = nullptr;
    int32_t width() const { return bounds.right - bounds.left; }
    int32_t height() const { return bounds.bottom - bounds.top; }
    uint8_t* row(int32_t v) const { return base + int64_t(v - bounds.top) * rowBytes; }
};
PixDesc Describe(BitMap const* bm);
inline PixDesc Describe(PixMapHandle pm) { return Describe(reinterpret_cast<BitMap const*>(*pm)); }

// Row length for a width and depth, rounded up to 4 bytes.
constexpr int32_t RowBytesFor(int32_t width, int32_t depth) { return int32_t((int64_t(width) * depth + 31) / 32 * 4); }
// noErr, paramErr (empty or negative) or cNoMemErr (too large).
OSErr CheckBounds(Rect const& r);

void SetQDError(QDErr err);

// A pixel map with its own pixel block (white at depth 32 when asked, else zero), extension
// record and colour table (a copy of table, or a grey ramp at depths up to 8).
PixMapHandle NewPixMapWithPixels(Rect const& bounds, int16_t depth, CTabHandle table, bool fillWhite, OSErr* err);
void FreePixMapWithPixels(PixMapHandle pm);
// Entries of a colour table that its handle really holds (at most 256).
int32_t TableEntries(CTabHandle table);

// Fills a port record for a pixel map (which the port then owns) over bounds.
[[nodiscard]] OSErr InitPort(GrafPtr port, PixMapHandle pm, Rect const& bounds, PortKind kind);
// Clears the current port when it is port (which is going away).
void ForgetPort(GrafPtr port);
// Falls back to the main device when device (an offscreen world's, going away) is current.
void ForgetDevice(GDHandle device);

// A pixman region on the stack, freed on every exit path.
struct Rgn32 {
    pixman_region32_t r;
    Rgn32() { pixman_region32_init(&r); }
    Rgn32(int32_t x, int32_t y, int32_t w, int32_t h)
    {
        if (w > 0 && h > 0)
            pixman_region32_init_rect(&r, x, y, uint32_t(w), uint32_t(h));
        else
            pixman_region32_init(&r);
    }
    ~Rgn32() { pixman_region32_fini(&r); }
    Rgn32(Rgn32 const&) = delete;
    Rgn32& operator=(Rgn32 const&) = delete;
    pixman_region32_t* get() { return &r; }
};

// Pixel value of a colour in a pixel map of the given depth and table.
uint32_t ColorToPixel(RGBColor const& c, PixDesc const& d);
// 32-bit value of an indexed pixel through a table (a grey ramp without one).
void BuildLookup(CTabHandle table, int16_t depth, uint32_t lut[256]);

// Makes the current port's colours and pens reachable for the drawing files.
GrafPtr CurrentPort();

// Regions of an oval, a round rect and a line as the pen draws them.
void OvalRegion(Rect const& r, pixman_region32_t* out);
void RoundRectRegion(Rect const& r, int16_t ovalWidth, int16_t ovalHeight, pixman_region32_t* out);

// Resizes pixels between two descriptors of the same depth by nearest pixel (whole bounds to
// whole bounds), or keeps the overlap in place.
void StretchPixels(PixDesc const& from, PixDesc const& to);
void CopyOverlap(PixDesc const& from, PixDesc const& to);

// The masked blend of one row: dst = (src · m + dst · (255 − m)) / 255 per channel, src's alpha
// taken as 255. Vectorised where the machine allows.
void BlendRowMask8(uint32_t const* src, uint8_t const* mask, uint32_t* dst, int32_t count);
// One pixel of that blend.
uint32_t BlendPixel(uint32_t s, uint32_t d, uint32_t m);
// dst = src with alpha 255.
void CopyRowOpaque(uint32_t const* src, uint32_t* dst, int32_t count);
// The same row to two places at once (a window's store and the screen showing it).
void CopyRowOpaque2(uint32_t const* src, uint32_t* dst, uint32_t* screen, int32_t count);
// srcCopy with colours other than black on white: the source's set bits take the back colour's,
// its clear bits the fore colour's (a white pixel becomes the back colour, black the fore colour).
void CopyRowColourised(uint32_t const* src, uint32_t* dst, int32_t count, uint32_t fore, uint32_t back);

}
