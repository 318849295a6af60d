// CopyBits, CopyMask and CopyDeepMask.
//
// A copy maps srcRect onto dstRect by nearest pixel: destination pixel x (counted from the
// rectangle's left, likewise rows) takes source pixel floor((x + ½) · srcWidth / dstWidth), the
// source pixel under the destination pixel's centre. A mask rectangle is sampled the same way.
// The pixels written are dstRect ∩ the destination bounds ∩ maskRgn ∩ (for the current port's
// pixel map) visRgn ∩ clipRgn, less those whose source or mask sample falls outside the source
// or mask bounds: nothing outside a pixel map is ever read.

#include "platform/qd/qd_internal.h"
#include "platform/region/region.h"

#include <algorithm>
#include <vector>

using namespace platform::qd;

namespace {

struct CopyJob {
    PixDesc src;
    PixDesc dst;
    PixDesc mask; // base null: no mask.
    Rect srcRect;
    Rect dstRect;
    Rect maskRect;
    int16_t mode;
    RgnHandle maskRgn;
};

// Source index for each destination index of an axis.
void qdSamples(int32_t srcStart, int32_t srcLen, int32_t dstLen, std::vector<int32_t>& out)
{
    out.resize(size_t(dstLen));
    if (srcLen == dstLen) {
        for (int32_t i = 0; i < dstLen; ++i)
            out[size_t(i)] = srcStart + i;
        return;
    }
    for (int32_t i = 0; i < dstLen; ++i)
        out[size_t(i)] = srcStart + int32_t(((2 * int64_t(i) + 1) * srcLen) / (2 * int64_t(dstLen)));
}

// The destination interval [lo, hi) (offsets into the table) whose samples lie in [min, max).
void qdValidSpan(std::vector<int32_t> const& samples, int32_t min, int32_t max, int32_t& lo, int32_t& hi)
{
    int32_t n = int32_t(samples.size());
    lo = 0;
    while (lo < n && samples[size_t(lo)] < min)
        ++lo;
    hi = lo;
    while (hi < n && samples[size_t(hi)] < max)
        ++hi;
}

bool qdIsCurrentPortPixels(PixDesc const& d)
{
    GrafPtr port = CurrentPort();
    return port && port->portPixMap && d.base && reinterpret_cast<uint8_t*>((*port->portPixMap)->baseAddr) == d.base;
}

inline uint32_t qdGet1(uint8_t const* row, int32_t x)
{
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}
inline void qdPut1(uint8_t* row, int32_t x, uint32_t bit)
{
    uint8_t m = uint8_t(0x80 >> (x & 7));
    row[x >> 3] = bit ? uint8_t(row[x >> 3] | m) : uint8_t(row[x >> 3] & ~m);
}

constexpr uint32_t kBlack32 = Pack(0xFF, 0, 0, 0);
constexpr uint32_t kWhite32 = Pack(0xFF, 0xFF, 0xFF, 0xFF);

// Everything a per-pixel copy needs, worked out once.
struct PixelOps {
    uint32_t lut[256];
    bool colourise = false;
    uint32_t fore = kBlack32;
    uint32_t back = kWhite32;
    uint32_t backIndex = 0;       // The back colour in an indexed destination.
    uint32_t indexMax = 255;
    uint32_t lastRgb = 0xFFFFFFFF; // One-entry cache of the RGB to index search.
    uint32_t lastIndex = 0;
};

uint32_t qdFetch32(CopyJob const& j, PixelOps const& ops, uint8_t const* row, int32_t x)
{
    switch (j.src.depth) {
    case 32: return reinterpret_cast<uint32_t const*>(row)[x] | kAlphaMask;
    case 8: return ops.lut[row[x]];
    default: return qdGet1(row, x) ? kBlack32 : kWhite32;
    }
}

uint32_t qdColourise(PixelOps const& ops, uint32_t s)
{
    if (!ops.colourise)
        return s;
    return (s & ops.back) | ((~s & ops.fore) & kRgbMask) | kAlphaMask;
}

// Applies a transfer mode to a 32-bit destination pixel; returns false to leave it.
bool qdApply32(int16_t mode, PixelOps const& ops, uint32_t raw, uint32_t d, uint32_t& out)
{
    if (mode == transparent) {
        if ((raw & kRgbMask) == (ops.back & kRgbMask))
            return false;
        out = raw;
        return true;
    }
    if (mode == blend) {
        out = BlendPixel(raw, d, 128) | kAlphaMask;
        return true;
    }
    uint32_t s = qdColourise(ops, raw);
    int16_t m = (mode >= 0 && mode < 16) ? mode : int16_t(srcCopy);
    if (m & 4)
        s = (~s & kRgbMask) | kAlphaMask;
    // In direct colour, black is all zeros: srcOr draws the source's dark parts (AND), srcBic
    // clears to white where the source is dark, srcXor inverts under dark source pixels.
    switch (m & 3) {
    case 0: out = s; break;
    case 1: out = (d & s) | kAlphaMask; break;
    case 2: out = (d ^ (~s & kRgbMask)) | kAlphaMask; break;
    case 3: out = d | (~s & kRgbMask) | kAlphaMask; break;
    }
    return true;
}

uint32_t qdToIndex(CopyJob const& j, PixelOps& ops, uint32_t rgb)
{
    if (rgb == ops.lastRgb)
        return ops.lastIndex;
    RGBColor c { uint16_t(ChanR(rgb) * 0x101), uint16_t(ChanG(rgb) * 0x101), uint16_t(ChanB(rgb) * 0x101) };
    ops.lastRgb = rgb;
    ops.lastIndex = ColorToPixel(c, j.dst);
    return ops.lastIndex;
}

// The general per-pixel copy of one row span.
void qdCopySpanGeneric(CopyJob const& j, PixelOps& ops, int32_t dv, int32_t sy, int32_t my, int32_t x0, int32_t x1,
    std::vector<int32_t> const& sx, std::vector<int32_t> const& mx)
{
    uint8_t const* srow = j.src.row(sy);
    uint8_t* drow = j.dst.row(dv);
    uint8_t const* mrow = j.mask.base ? j.mask.row(my) : nullptr;
    int32_t dl = j.dstRect.left, bl = j.dst.bounds.left;
    for (int32_t h = x0; h < x1; ++h) {
        int32_t i = h - dl;
        int32_t s = sx[size_t(i)] - j.src.bounds.left;
        uint32_t m = 255;
        if (mrow) {
            int32_t mxx = mx[size_t(i)] - j.mask.bounds.left;
            m = j.mask.depth == 8 ? mrow[mxx] : (j.mask.depth == 1 ? qdGet1(mrow, mxx) * 255 : ChanR(reinterpret_cast<uint32_t const*>(mrow)[mxx]));
            if (m == 0)
                continue;
        }
        int32_t x = h - bl;
        if (j.dst.depth == 32) {
            uint32_t& d = reinterpret_cast<uint32_t*>(drow)[x];
            uint32_t out;
            if (!qdApply32(j.mode, ops, qdFetch32(j, ops, srow, s), d, out))
                continue;
            d = m == 255 ? out : BlendPixel(out, d, m);
            continue;
        }
        if (m < 128)
            continue;
        uint32_t v;
        if (j.src.depth == j.dst.depth)
            v = j.src.depth == 8 ? srow[s] : qdGet1(srow, s);
        else
            v = qdToIndex(j, ops, qdColourise(ops, qdFetch32(j, ops, srow, s)));
        uint32_t cur = j.dst.depth == 8 ? drow[x] : qdGet1(drow, x);
        int16_t mode = j.mode;
        if (mode == transparent) {
            if (v == ops.backIndex)
                continue;
            mode = srcCopy;
        }
        if (mode >= 0 && mode < 16 && (mode & 4))
            v = ~v & ops.indexMax;
        switch ((mode >= 0 && mode < 16) ? (mode & 3) : 0) {
        case 0: break;
        case 1: v = cur | v; break;
        case 2: v = cur ^ v; break;
        case 3: v = cur & ~v & ops.indexMax; break;
        }
        if (j.dst.depth == 8)
            drow[x] = uint8_t(v);
        else
            qdPut1(drow, x, v);
    }
}

// True when two pixel maps' rows share memory (a copy within one pixel map).
bool qdSharesMemory(PixDesc const& a, PixDesc const& b)
{
    if (!a.base || !b.base)
        return false;
    uint8_t const* aEnd = a.base + int64_t(a.height()) * a.rowBytes;
    uint8_t const* bEnd = b.base + int64_t(b.height()) * b.rowBytes;
    return a.base < bEnd && b.base < aEnd;
}

// Reads of a copy onto its own pixels must see the pixels as they were before the copy, in
// whichever direction the rectangles overlap: the rows the samples use, [firstRow, endRow), are
// taken aside and the descriptor points at that snapshot.
void qdSnapshotRows(PixDesc& d, int32_t firstRow, int32_t endRow, std::vector<uint8_t>& keep)
{
    size_t bytes = size_t(endRow - firstRow) * size_t(d.rowBytes);
    keep.assign(d.row(firstRow), d.row(firstRow) + bytes);
    d.base = keep.data();
    d.bounds.top = int16_t(firstRow);
    d.bounds.bottom = int16_t(endRow);
}

bool qdSupportedDepth(int16_t depth)
{
    return depth == 1 || depth == 8 || depth == 32;
}

void qdCopy(CopyJob& j)
{
    if (!j.src.base || !j.dst.base || !qdSupportedDepth(j.src.depth) || !qdSupportedDepth(j.dst.depth)
        || (j.mask.base && !qdSupportedDepth(j.mask.depth)))
        return;
    int32_t sw = j.srcRect.right - j.srcRect.left, sh = j.srcRect.bottom - j.srcRect.top;
    int32_t dw = j.dstRect.right - j.dstRect.left, dh = j.dstRect.bottom - j.dstRect.top;
    int32_t mw = j.maskRect.right - j.maskRect.left, mh = j.maskRect.bottom - j.maskRect.top;
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || (j.mask.base && (mw <= 0 || mh <= 0)))
        return;

    // The samples, and the destination spans whose samples lie inside the source and mask.
    std::vector<int32_t> sx, sy, mx, my;
    qdSamples(j.srcRect.left, sw, dw, sx);
    qdSamples(j.srcRect.top, sh, dh, sy);
    int32_t xlo, xhi, ylo, yhi;
    qdValidSpan(sx, j.src.bounds.left, j.src.bounds.right, xlo, xhi);
    qdValidSpan(sy, j.src.bounds.top, j.src.bounds.bottom, ylo, yhi);
    if (j.mask.base) {
        qdSamples(j.maskRect.left, mw, dw, mx);
        qdSamples(j.maskRect.top, mh, dh, my);
        int32_t a, b;
        qdValidSpan(mx, j.mask.bounds.left, j.mask.bounds.right, a, b);
        xlo = std::max(xlo, a);
        xhi = std::min(xhi, b);
        qdValidSpan(my, j.mask.bounds.top, j.mask.bounds.bottom, a, b);
        ylo = std::max(ylo, a);
        yhi = std::min(yhi, b);
    }
    if (xhi <= xlo || yhi <= ylo)
        return;

    // The destination area.
    Rgn32 area(j.dstRect.left + xlo, j.dstRect.top + ylo, xhi - xlo, yhi - ylo);
    Rgn32 bounds(j.dst.bounds.left, j.dst.bounds.top, j.dst.width(), j.dst.height());
    pixman_region32_intersect(area.get(), area.get(), bounds.get());
    if (j.maskRgn)
        pixman_region32_intersect(area.get(), area.get(), &(*j.maskRgn)->px);
    GrafPtr port = CurrentPort();
    bool toPort = qdIsCurrentPortPixels(j.dst);
    if (toPort) {
        pixman_region32_intersect(area.get(), area.get(), &(*port->visRgn)->px);
        pixman_region32_intersect(area.get(), area.get(), &(*port->clipRgn)->px);
    }
    if (!pixman_region32_not_empty(area.get()))
        return;

    std::vector<uint8_t> srcKeep, maskKeep;
    if (qdSharesMemory(j.src, j.dst))
        qdSnapshotRows(j.src, sy[size_t(ylo)], sy[size_t(yhi - 1)] + 1, srcKeep);
    if (j.mask.base && qdSharesMemory(j.mask, j.dst))
        qdSnapshotRows(j.mask, my[size_t(ylo)], my[size_t(yhi - 1)] + 1, maskKeep);

    PixelOps ops;
    if (j.src.depth <= 8)
        BuildLookup(j.src.table, j.src.depth, ops.lut);
    if (port) {
        ops.fore = PackRGB(port->rgbFgColor);
        ops.back = PackRGB(port->rgbBkColor);
        ops.colourise = ops.fore != kBlack32 || ops.back != kWhite32;
        if (j.dst.depth <= 8)
            ops.backIndex = ColorToPixel(port->rgbBkColor, j.dst);
    }
    ops.indexMax = j.dst.depth == 8 ? 255 : 1;

    int16_t mode = j.mode == ditherCopy ? int16_t(srcCopy) : j.mode;
    j.mode = mode;
    bool direct = j.src.depth == 32 && j.dst.depth == 32 && mode == srcCopy && !ops.colourise;
    bool unscaled = sw == dw;
    bool mask8 = j.mask.base && j.mask.depth == 8 && mw == dw;
    // The same copy colourised (a tinted picture): one pass a row as well.
    bool colourRow = j.src.depth == 32 && j.dst.depth == 32 && mode == srcCopy && ops.colourise && !j.mask.base;

    // Copies the boxes of rgn; with `screen`, each row goes onto the screen as well (its origin
    // the screen pixel under `at`).
    auto copyBoxes = [&](pixman_region32_t* rgn, platform::ScreenSpanRec const* screen, Point at) {
        int n = 0;
        pixman_box32_t* boxes = pixman_region32_rectangles(rgn, &n);
        for (int b = 0; b < n; ++b) {
            int32_t x0 = boxes[b].x1, x1 = boxes[b].x2;
            int32_t first = x0 - j.dstRect.left;
            for (int32_t v = boxes[b].y1; v < boxes[b].y2; ++v) {
                int32_t row = v - j.dstRect.top;
                int32_t srcV = sy[size_t(row)];
                int32_t maskV = j.mask.base ? my[size_t(row)] : 0;
                uint32_t* drow = direct ? reinterpret_cast<uint32_t*>(j.dst.row(v)) + (x0 - j.dst.bounds.left) : nullptr;
                uint32_t* shown = screen ? screen->origin + ptrdiff_t(v - at.v) * screen->rowPixels + (x0 - at.h) : nullptr;
                if (direct && !j.mask.base && unscaled && shown) {
                    auto const* srow = reinterpret_cast<uint32_t const*>(j.src.row(srcV)) - j.src.bounds.left;
                    CopyRowOpaque2(srow + sx[size_t(first)], drow, shown, x1 - x0);
                    continue;
                }
                if (direct && !j.mask.base) {
                    auto const* srow = reinterpret_cast<uint32_t const*>(j.src.row(srcV)) - j.src.bounds.left;
                    if (unscaled) {
                        CopyRowOpaque(srow + sx[size_t(first)], drow, x1 - x0);
                    } else {
                        for (int32_t i = 0; i < x1 - x0; ++i)
                            drow[i] = srow[sx[size_t(first + i)]] | kAlphaMask;
                    }
                } else if (colourRow && unscaled) {
                    auto const* srow = reinterpret_cast<uint32_t const*>(j.src.row(srcV)) - j.src.bounds.left;
                    auto* crow = reinterpret_cast<uint32_t*>(j.dst.row(v)) + (x0 - j.dst.bounds.left);
                    CopyRowColourised(srow + sx[size_t(first)], crow, x1 - x0, ops.fore, ops.back);
                } else if (direct && mask8 && unscaled) {
                    auto const* srow = reinterpret_cast<uint32_t const*>(j.src.row(srcV)) - j.src.bounds.left;
                    uint8_t const* mrow = j.mask.row(maskV) - j.mask.bounds.left;
                    BlendRowMask8(srow + sx[size_t(first)], mrow + mx[size_t(first)], drow, x1 - x0);
                } else {
                    qdCopySpanGeneric(j, ops, v, srcV, maskV, x0, x1, sx, mx);
                }
                if (shown)
                    CopyRowOpaque(reinterpret_cast<uint32_t const*>(j.dst.row(v)) + (x0 - j.dst.bounds.left), shown, x1 - x0);
            }
        }
    };
    auto extentsOf = [](pixman_region32_t* rgn) {
        pixman_box32_t const e = *pixman_region32_extents(rgn);
        return Rect { int16_t(e.y1), int16_t(e.x1), int16_t(e.y2), int16_t(e.x2) };
    };

    GrafPtr owner = j.dst.owner ? j.dst.owner : (toPort ? port : nullptr);
    Rect const drawn = extentsOf(area.get());
    // What of a window port the screen shows as it is goes there in the same pass; the rest is
    // composed later, as any drawing.
    if (owner && owner->kind == platform::PortKind::Window && j.dst.depth == 32) {
        platform::UniqueRgn shownRgn;
        platform::ScreenSpanRec screen {};
        if (platform::PortScreenSpan(owner, drawn, &screen, shownRgn)) {
            Rgn32 onScreen, rest;
            pixman_region32_intersect(onScreen.get(), area.get(), &(*shownRgn.get())->px);
            pixman_region32_subtract(rest.get(), area.get(), onScreen.get());
            Point const at { drawn.top, drawn.left };
            copyBoxes(onScreen.get(), &screen, at);
            copyBoxes(rest.get(), nullptr, at);
            if (pixman_region32_not_empty(onScreen.get()))
                platform::NotePortShown(owner, extentsOf(onScreen.get()));
            if (pixman_region32_not_empty(rest.get()))
                platform::NotePortDrawn(owner, extentsOf(rest.get()));
            return;
        }
    }
    copyBoxes(area.get(), nullptr, Point {});
    if (owner)
        platform::NotePortDrawn(owner, drawn);
}

}

namespace platform::qd {

void StretchPixels(PixDesc const& from, PixDesc const& to)
{
    CopyJob j {};
    j.src = from;
    j.dst = to;
    j.srcRect = from.bounds;
    j.dstRect = to.bounds;
    j.mode = srcCopy;
    j.dst.owner = nullptr;
    if (from.depth != 32) {
        // Indexed pixels keep their values.
        std::vector<int32_t> sx, sy;
        qdSamples(0, from.width(), to.width(), sx);
        qdSamples(0, from.height(), to.height(), sy);
        for (int32_t y = 0; y < to.height(); ++y) {
            uint8_t const* srow = from.base + int64_t(sy[size_t(y)]) * from.rowBytes;
            uint8_t* drow = to.base + int64_t(y) * to.rowBytes;
            for (int32_t x = 0; x < to.width(); ++x) {
                if (from.depth == 8)
                    drow[x] = srow[sx[size_t(x)]];
                else
                    qdPut1(drow, x, qdGet1(srow, sx[size_t(x)]));
            }
        }
        return;
    }
    std::vector<int32_t> sx, sy;
    qdSamples(0, from.width(), to.width(), sx);
    qdSamples(0, from.height(), to.height(), sy);
    for (int32_t y = 0; y < to.height(); ++y) {
        auto const* srow = reinterpret_cast<uint32_t const*>(from.base + int64_t(sy[size_t(y)]) * from.rowBytes);
        auto* drow = reinterpret_cast<uint32_t*>(to.base + int64_t(y) * to.rowBytes);
        for (int32_t x = 0; x < to.width(); ++x)
            drow[x] = srow[sx[size_t(x)]];
    }
}

void CopyOverlap(PixDesc const& from, PixDesc const& to)
{
    Rect common;
    if (!SectRect(&from.bounds, &to.bounds, &common) || from.depth != to.depth)
        return;
    int32_t bytesFrom = int32_t((int64_t(common.left - from.bounds.left) * from.depth) / 8);
    int32_t bytesTo = int32_t((int64_t(common.left - to.bounds.left) * to.depth) / 8);
    int32_t width = common.right - common.left;
    for (int32_t v = common.top; v < common.bottom; ++v) {
        uint8_t const* s = from.row(v);
        uint8_t* d = to.row(v);
        if (from.depth == 1) {
            for (int32_t i = 0; i < width; ++i)
                qdPut1(d, common.left - to.bounds.left + i, qdGet1(s, common.left - from.bounds.left + i));
        } else {
            std::copy_n(s + bytesFrom, size_t(width) * size_t(from.depth / 8), d + bytesTo);
        }
    }
}

}

void CopyBits(BitMap const* src, BitMap const* dst, Rect const* srcRect, Rect const* dstRect, int16_t mode,
    RgnHandle maskRgn)
{
    if (!src || !dst || !srcRect || !dstRect)
        return;
    CopyJob j {};
    j.src = Describe(src);
    j.dst = Describe(dst);
    j.srcRect = *srcRect;
    j.dstRect = *dstRect;
    j.mode = mode;
    j.maskRgn = maskRgn;
    qdCopy(j);
}

void CopyMask(BitMap const* src, BitMap const* mask, BitMap const* dst, Rect const* srcRect, Rect const* maskRect,
    Rect const* dstRect)
{
    CopyDeepMask(src, mask, dst, srcRect, maskRect, dstRect, srcCopy, nullptr);
}

void CopyDeepMask(BitMap const* src, BitMap const* mask, BitMap const* dst, Rect const* srcRect,
    Rect const* maskRect, Rect const* dstRect, int16_t mode, RgnHandle maskRgn)
{
    if (!src || !dst || !srcRect || !dstRect)
        return;
    CopyJob j {};
    j.src = Describe(src);
    j.dst = Describe(dst);
    if (mask) {
        j.mask = Describe(mask);
        j.maskRect = maskRect ? *maskRect : *srcRect;
        if (!j.mask.base)
            return;
    }
    j.srcRect = *srcRect;
    j.dstRect = *dstRect;
    j.mode = mode;
    j.maskRgn = maskRgn;
    qdCopy(j);
}

void ScrollRect(Rect const* r, int16_t dh, int16_t dv, RgnHandle updateRgn)
{
    if (updateRgn)
        SetEmptyRgn(updateRgn);
    GrafPtr port = CurrentPort();
    if (!port || !r)
        return;
    platform::UniqueRgn area, moved, exposed;
    RectRgn(area, r);
    SectRgn(area, port->visRgn, area);
    SectRgn(area, port->clipRgn, area);
    // A pixel keeps a moved pixel only where its source lay inside the visible area too.
    CopyRgn(area, moved);
    OffsetRgn(moved, dh, dv);
    SectRgn(moved, area, moved);
    DiffRgn(area, moved, exposed);
    if ((dh != 0 || dv != 0) && !EmptyRgn(moved)) {
        BitMap const* bits = GetPortBitMapForCopyBits(port);
        Rect to = *r;
        OffsetRect(&to, dh, dv);
        // Pixels move as they are: the port's colours must not tint them.
        RGBColor fore = port->rgbFgColor, back = port->rgbBkColor;
        port->rgbFgColor = RGBColor { 0, 0, 0 };
        port->rgbBkColor = RGBColor { 0xFFFF, 0xFFFF, 0xFFFF };
        CopyBits(bits, bits, r, &to, srcCopy, moved);
        port->rgbFgColor = fore;
        port->rgbBkColor = back;
    }
    EraseRgn(exposed);
    if (updateRgn)
        CopyRgn(exposed, updateRgn);
}
