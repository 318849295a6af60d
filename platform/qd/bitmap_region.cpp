// Regions from masks: the set pixels of a 1-bit bit map or the non-zero bytes of an 8-bit pixel
// map, as rectangles of runs. Rows that repeat the row above extend its rectangles downwards, so a
// solid shape costs a handful of rectangles, not one per row.

#include "platform/qd/qd.h"
#include "platform/region/region.h"

#include <vector>

OSErr BitMapToRegion(RgnHandle region, BitMap const* bMap)
{
    if (!region || !bMap || !bMap->baseAddr)
        return paramErr;
    bool const pixMap = (bMap->rowBytes & 0x8000) != 0;
    int const depth = pixMap ? reinterpret_cast<PixMap const*>(bMap)->pixelSize : 1;
    if (depth != 1 && depth != 8)
        return paramErr;
    Rect const b = bMap->bounds;
    int const rowBytes = bMap->rowBytes & 0x3FFF;
    int const width = b.right - b.left, height = b.bottom - b.top;
    if (width <= 0 || height <= 0 || (depth == 8 ? width : (width + 7) / 8) > rowBytes) {
        SetEmptyRgn(region);
        return width <= 0 || height <= 0 ? noErr : paramErr;
    }
    auto set = [&](uint8_t const* row, int x) { return depth == 8 ? row[x] != 0 : (row[x >> 3] & (0x80 >> (x & 7))) != 0; };

    std::vector<pixman_box32_t> boxes;
    std::vector<std::pair<int, int>> runs, previous;
    size_t bandStart = 0; // The first box of the previous row's band.
    for (int y = 0; y < height; ++y) {
        auto const* row = reinterpret_cast<uint8_t const*>(bMap->baseAddr) + size_t(y) * size_t(rowBytes);
        runs.clear();
        for (int x = 0; x < width;) {
            if (!set(row, x)) {
                ++x;
                continue;
            }
            int start = x;
            while (x < width && set(row, x))
                ++x;
            runs.push_back({ start, x });
        }
        if (!runs.empty() && runs == previous) {
            for (size_t i = bandStart; i < boxes.size(); ++i)
                boxes[i].y2 = b.top + y + 1;
            continue;
        }
        bandStart = boxes.size();
        for (auto [x1, x2] : runs)
            boxes.push_back({ b.left + x1, b.top + y, b.left + x2, b.top + y + 1 });
        previous.swap(runs);
    }
    pixman_region32_fini(&(*region)->px);
    pixman_region32_init_rects(&(*region)->px, boxes.data(), int(boxes.size()));
    // The bounds box follows from the region itself.
    OffsetRgn(region, 0, 0);
    return noErr;
}
