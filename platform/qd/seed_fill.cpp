// Seed fills: the area connected to a seed pixel that shares its colour, as a one-bit mask.

#include "platform/qd/qd.h"
#include "platform/qd/qd_internal.h"

#include <vector>

using namespace platform::qd;

namespace {

// Finds the pixels joined to a seed through left, right, up and down neighbours of exactly the
// same value, and sets their bits in a one-bit destination. SeedCFill reads its source through
// seedPixel, which turns a 32-, 8- or 1-bit pixel into one comparable number; 8-bit maps compare
// indices, not the colours behind them. The destination rectangle is cleared before the seed is
// tested, so a seed outside the source rectangle leaves an empty mask.
uint32_t seedPixel(PixDesc const& d, int32_t x, int32_t y)
{
    uint8_t const* row = d.base + int64_t(y) * d.rowBytes;
    if (d.depth == 32)
        return reinterpret_cast<uint32_t const*>(row)[x] & kRgbMask; // The alpha byte is not a colour.
    if (d.depth == 8)
        return row[x];
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

}

void SeedCFill(BitMap const* srcBits, BitMap const* dstBits, Rect const* srcRect, Rect const* dstRect, int16_t seedH,
    int16_t seedV, ColorSearchUPP matchProc, int32_t matchData)
{
    (void)matchProc; // Only exact colour matches are searched.
    (void)matchData;
    if (!srcBits || !dstBits || !srcRect || !dstRect)
        return;
    PixDesc const s = Describe(srcBits);
    PixDesc const d = Describe(dstBits);
    if (!s.base || !d.base || d.depth != 1 || (s.depth != 32 && s.depth != 8 && s.depth != 1))
        return;
    int32_t const w = srcRect->right - srcRect->left, h = srcRect->bottom - srcRect->top;
    // Nothing is scaled, so both rectangles must have the same size. Up to the end of these checks
    // a return leaves the destination untouched.
    if (w <= 0 || h <= 0 || dstRect->right - dstRect->left != w || dstRect->bottom - dstRect->top != h)
        return;
    // Both rectangles must lie inside their maps: nothing outside them is read or written.
    Rect const& sb = srcBits->bounds;
    Rect const& db = dstBits->bounds;
    if (srcRect->left < sb.left || srcRect->top < sb.top || srcRect->right > sb.right || srcRect->bottom > sb.bottom
        || dstRect->left < db.left || dstRect->top < db.top || dstRect->right > db.right || dstRect->bottom > db.bottom)
        return;
    int32_t const sx0 = srcRect->left - sb.left, sy0 = srcRect->top - sb.top;
    int32_t const dx0 = dstRect->left - db.left, dy0 = dstRect->top - db.top;
    // Bits are cleared one at a time because the rectangle may start or end inside a byte whose
    // other bits belong to pixels outside it.
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = d.base + int64_t(dy0 + y) * d.rowBytes;
        for (int32_t x = 0; x < w; ++x)
            row[(dx0 + x) >> 3] = uint8_t(row[(dx0 + x) >> 3] & ~(0x80 >> ((dx0 + x) & 7)));
    }
    int32_t const x0 = seedH - srcRect->left, y0 = seedV - srcRect->top;
    if (x0 < 0 || y0 < 0 || x0 >= w || y0 >= h)
        return;
    uint32_t const target = seedPixel(s, sx0 + x0, sy0 + y0);
    std::vector<uint8_t> seen(size_t(w) * size_t(h), 0);
    std::vector<std::pair<int32_t, int32_t>> stack;
    stack.emplace_back(x0, y0);
    // Scan-line fill: each popped seed fills its run and pushes the runs above and below it.
    while (!stack.empty()) {
        auto [x, y] = stack.back();
        stack.pop_back();
        // A pixel can be pushed from the run above and again from the run below before it is
        // popped; the second pop ends here.
        if (seen[size_t(y) * size_t(w) + size_t(x)] || seedPixel(s, sx0 + x, sy0 + y) != target)
            continue;
        int32_t left = x, right = x;
        while (left > 0 && !seen[size_t(y) * size_t(w) + size_t(left - 1)] && seedPixel(s, sx0 + left - 1, sy0 + y) == target)
            --left;
        while (right + 1 < w && !seen[size_t(y) * size_t(w) + size_t(right + 1)] && seedPixel(s, sx0 + right + 1, sy0 + y) == target)
            ++right;
        uint8_t* row = d.base + int64_t(dy0 + y) * d.rowBytes;
        for (int32_t i = left; i <= right; ++i) {
            seen[size_t(y) * size_t(w) + size_t(i)] = 1;
            row[(dx0 + i) >> 3] = uint8_t(row[(dx0 + i) >> 3] | (0x80 >> ((dx0 + i) & 7)));
        }
        for (int32_t ny : { y - 1, y + 1 }) {
            if (ny < 0 || ny >= h)
                continue;
            // Only the first pixel of each matching stretch is pushed. With a run of 2 to 6 and
            // matches at 2, 3 and 5, that is 2 and 5. A stretch that began left of the run is
            // pushed at left and grows both ways when popped.
            for (int32_t i = left; i <= right; ++i)
                if (!seen[size_t(ny) * size_t(w) + size_t(i)] && seedPixel(s, sx0 + i, sy0 + ny) == target
                    && (i == left || seedPixel(s, sx0 + i - 1, sy0 + ny) != target))
                    stack.emplace_back(i, ny);
        }
    }
}
