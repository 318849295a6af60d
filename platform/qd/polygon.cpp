// Polygon scan conversion: the pixels whose centres lie inside a polygon (even-odd rule), as
// exact integer arithmetic so that centres on an edge always fall the same way.

#include "platform/qd/qd_internal.h"

#include <algorithm>
#include <vector>

namespace {

// ceil(n / d) for d > 0.
int64_t qdCeilDiv(int64_t n, int64_t d)
{
    return n >= 0 ? (n + d - 1) / d : -((-n) / d);
}

}

namespace platform {

void PolygonToRgn(Point const* points, int count, RgnHandle rgn, Rect const* clip)
{
    if (!rgn)
        return;
    SetEmptyRgn(rgn);
    if (!points || count < 3)
        return;
    int32_t top = INT32_MAX, bottom = INT32_MIN;
    for (int i = 0; i < count; ++i) {
        top = std::min<int32_t>(top, points[i].v);
        bottom = std::max<int32_t>(bottom, points[i].v);
    }
    int32_t left = INT16_MIN, right = INT16_MAX;
    if (clip) {
        // Only the rows and columns inside clip are scanned, so the work and the region stay
        // within it however far the polygon reaches.
        top = std::max<int32_t>(top, clip->top);
        bottom = std::min<int32_t>(bottom, clip->bottom);
        left = clip->left;
        right = clip->right;
    }
    std::vector<pixman_box32_t> boxes;
    std::vector<int64_t> starts;
    for (int32_t v = top; v < bottom; ++v) {
        // The row's centre line is y = v + 1/2; work in doubled coordinates: Y = 2v + 1.
        int64_t Y = 2 * int64_t(v) + 1;
        starts.clear();
        for (int i = 0; i < count; ++i) {
            Point a = points[i], b = points[(i + 1) % count];
            int64_t y0 = 2 * int64_t(a.v), y1 = 2 * int64_t(b.v);
            if ((y0 <= Y) == (y1 <= Y))
                continue;
            // The crossing X (doubled) = 2·x0 + (Y − y0)·(2·x1 − 2·x0)/(y1 − y0). A pixel h is
            // inside from this edge on when its centre 2h + 1 ≥ X, so the first such pixel is
            // ceil((X − 1) / 2).
            int64_t dy = y1 - y0, dx = 2 * (int64_t(b.h) - a.h);
            int64_t num = (2 * int64_t(a.h) - 1) * dy + (Y - y0) * dx;
            int64_t den = 2 * dy;
            if (den < 0) {
                num = -num;
                den = -den;
            }
            starts.push_back(qdCeilDiv(num, den));
        }
        std::sort(starts.begin(), starts.end());
        for (size_t k = 0; k + 1 < starts.size(); k += 2) {
            int64_t h0 = std::max<int64_t>(starts[k], left), h1 = std::min<int64_t>(starts[k + 1], right);
            if (h1 > h0)
                boxes.push_back(pixman_box32_t { int32_t(h0), v, int32_t(h1), v + 1 });
        }
    }
    pixman_region32_t* px = &(*rgn)->px;
    pixman_region32_fini(px);
    pixman_region32_init_rects(px, boxes.data(), int(boxes.size()));
    // Keep the bounding box in step with the rectangles.
    UniqueRgn empty;
    UnionRgn(rgn, empty, rgn);
}

}
