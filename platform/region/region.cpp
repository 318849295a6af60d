/*
 * Implements the region calls on pixman regions and the rectangle calls on plain 16-bit edges. A
 * region is a handle block holding the pixman region and a 16-bit copy of its bounds; calls that
 * change an existing region's pixels end in SyncBox, so that the two agree, and RgnCheck tests
 * that they do. Apart from DisposeRgn and RgnCheck, the region calls expect handles that are not
 * null.
 */
#include "platform/region/region.h"
#include "platform/memory/memory.h"

#include <algorithm>
#include <vector>

namespace {

// Pins instead of wrapping: 40000 becomes 32767, where a bare cast would give -25536.
int16_t Clamp16(int32_t v)
{
    return int16_t(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
}

// An empty region gets the all-zero box whatever extents pixman holds for it, which is the form
// RgnCheck demands. Rect lists top before left, so y comes before x here.
void SyncBox(RgnHandle rgn)
{
    pixman_box32_t const* b = pixman_region32_extents(&(*rgn)->px);
    if (!pixman_region32_not_empty(&(*rgn)->px))
        (*rgn)->rgnBBox = Rect { 0, 0, 0, 0 };
    else
        (*rgn)->rgnBBox = Rect { Clamp16(b->y1), Clamp16(b->x1), Clamp16(b->y2), Clamp16(b->x2) };
}

void SetFromRect(RgnHandle rgn, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    // The old rectangles must be freed before px is set up again, or their storage would leak.
    // Inverted edges are caught before the casts, where a negative width would turn into a huge
    // unsigned one.
    pixman_region32_fini(&(*rgn)->px);
    if (right <= left || bottom <= top)
        pixman_region32_init(&(*rgn)->px);
    else
        pixman_region32_init_rect(&(*rgn)->px, left, top, uint32_t(right - left), uint32_t(bottom - top));
    SyncBox(rgn);
}

}

RgnHandle NewRgn()
{
    // The cleared block already holds the zero box of an empty region, so only px needs setting
    // up.
    auto rgn = reinterpret_cast<RgnHandle>(NewHandleClear(sizeof(MacRegion)));
    if (!rgn)
        return nullptr;
    pixman_region32_init(&(*rgn)->px);
    return rgn;
}

void DisposeRgn(RgnHandle rgn)
{
    if (!rgn)
        return;
    // Pixman may keep its rectangles in storage of its own, which disposing of the handle block
    // would not free.
    pixman_region32_fini(&(*rgn)->px);
    DisposeHandle(reinterpret_cast<Handle>(rgn));
}

void CopyRgn(RgnHandle src, RgnHandle dst)
{
    if (src == dst)
        return;
    pixman_region32_copy(&(*dst)->px, &(*src)->px);
    SyncBox(dst);
}

void SetEmptyRgn(RgnHandle rgn)
{
    SetFromRect(rgn, 0, 0, 0, 0);
}

void SetRectRgn(RgnHandle rgn, int16_t left, int16_t top, int16_t right, int16_t bottom)
{
    SetFromRect(rgn, left, top, right, bottom);
}

void RectRgn(RgnHandle rgn, Rect const* r)
{
    SetFromRect(rgn, r->left, r->top, r->right, r->bottom);
}

void OffsetRgn(RgnHandle rgn, int16_t dh, int16_t dv)
{
    pixman_region32_translate(&(*rgn)->px, dh, dv);
    SyncBox(rgn);
}

// Positive values shrink the region and negative ones grow it; an empty region stays empty either
// way.
void InsetRgn(RgnHandle rgn, int16_t dh, int16_t dv)
{
    pixman_region32_t* px = &(*rgn)->px;
    if (!pixman_region32_not_empty(px))
        return;
    // Growing (negative insets) is the union of every rectangle grown. Shrinking is done on the
    // complement: grow the outside, then take it away, which is exact for any region shape.
    auto grown = [](pixman_region32_t* src, int32_t gh, int32_t gv, pixman_region32_t* out) {
        int n = 0;
        pixman_box32_t* boxes = pixman_region32_rectangles(src, &n);
        std::vector<pixman_box32_t> big(static_cast<size_t>(n));
        // Neighbouring boxes overlap once grown; pixman_region32_init_rects merges them into a
        // well-formed region.
        for (int i = 0; i < n; ++i)
            big[size_t(i)] = pixman_box32_t { boxes[i].x1 - gh, boxes[i].y1 - gv, boxes[i].x2 + gh, boxes[i].y2 + gv };
        pixman_region32_init_rects(out, big.data(), n);
    };
    int32_t h = dh, v = dv;
    if (h <= 0 && v <= 0) {
        pixman_region32_t out;
        // The result is built apart because the boxes being read belong to px. The assignment
        // below hands its storage to px, so out must not be freed.
        grown(px, -h, -v, &out);
        pixman_region32_fini(px);
        *px = out;
    } else {
        // Mixed signs: apply each axis on its own.
        if ((h > 0) != (v > 0) && h != 0 && v != 0) {
            // With dh = 3 and dv = -2, this takes 3 off each side and then adds 2 above and below.
            // If the first step empties the region, the second leaves it empty.
            InsetRgn(rgn, dh, 0);
            InsetRgn(rgn, 0, dv);
            return;
        }
        int32_t gh = std::max(h, 0), gv = std::max(v, 0);
        pixman_box32_t const* e = pixman_region32_extents(px);
        pixman_region32_t outside, frame, grownOutside;
        // The frame leaves a ring of outside pixels around the region for the edges to be eaten
        // from. For a span of 0 to 10 and an inset of 2 it runs from -3 to 13; the outside at -3
        // to 0 grows to -5 to 2, and the far side likewise, which leaves 2 to 8.
        pixman_region32_init_rect(&frame, e->x1 - gh - 1, e->y1 - gv - 1, uint32_t(e->x2 - e->x1 + 2 * gh + 2),
            uint32_t(e->y2 - e->y1 + 2 * gv + 2));
        pixman_region32_init(&outside);
        pixman_region32_subtract(&outside, &frame, px);
        grown(&outside, gh, gv, &grownOutside);
        pixman_region32_subtract(px, px, &grownOutside);
        pixman_region32_fini(&outside);
        pixman_region32_fini(&frame);
        pixman_region32_fini(&grownOutside);
    }
    SyncBox(rgn);
}

void SectRgn(RgnHandle a, RgnHandle b, RgnHandle dst)
{
    pixman_region32_intersect(&(*dst)->px, &(*a)->px, &(*b)->px);
    SyncBox(dst);
}

void UnionRgn(RgnHandle a, RgnHandle b, RgnHandle dst)
{
    pixman_region32_union(&(*dst)->px, &(*a)->px, &(*b)->px);
    SyncBox(dst);
}

void DiffRgn(RgnHandle a, RgnHandle b, RgnHandle dst)
{
    pixman_region32_subtract(&(*dst)->px, &(*a)->px, &(*b)->px);
    SyncBox(dst);
}

// Keeps the pixels that are in exactly one of the two. Both differences are taken before dst is
// written, so dst may be a or b.
void XorRgn(RgnHandle a, RgnHandle b, RgnHandle dst)
{
    pixman_region32_t ab, ba;
    pixman_region32_init(&ab);
    pixman_region32_init(&ba);
    pixman_region32_subtract(&ab, &(*a)->px, &(*b)->px);
    pixman_region32_subtract(&ba, &(*b)->px, &(*a)->px);
    pixman_region32_union(&(*dst)->px, &ab, &ba);
    pixman_region32_fini(&ab);
    pixman_region32_fini(&ba);
    SyncBox(dst);
}

Boolean PtInRgn(Point pt, RgnHandle rgn)
{
    return pixman_region32_contains_point(&(*rgn)->px, pt.h, pt.v, nullptr) ? 1 : 0;
}

// True as soon as one pixel of r is in the region; r need not lie wholly inside. An empty r gives
// 0.
Boolean RectInRgn(Rect const* r, RgnHandle rgn)
{
    if (r->right <= r->left || r->bottom <= r->top)
        return 0;
    pixman_box32_t box { r->left, r->top, r->right, r->bottom };
    return pixman_region32_contains_rectangle(&(*rgn)->px, &box) != PIXMAN_REGION_OUT ? 1 : 0;
}

Boolean EqualRgn(RgnHandle a, RgnHandle b)
{
    return pixman_region32_equal(&(*a)->px, &(*b)->px) ? 1 : 0;
}

Boolean EmptyRgn(RgnHandle rgn)
{
    return pixman_region32_not_empty(&(*rgn)->px) ? 0 : 1;
}

Rect* GetRegionBounds(RgnHandle rgn, Rect* bounds)
{
    *bounds = (*rgn)->rgnBBox;
    return bounds;
}

// An empty region has no rectangles and counts as rectangular too.
Boolean IsRegionRectangular(RgnHandle rgn)
{
    return pixman_region32_n_rects(&(*rgn)->px) <= 1 ? 1 : 0;
}

void OffsetRect(Rect* r, int16_t dh, int16_t dv)
{
    r->left = int16_t(r->left + dh);
    r->right = int16_t(r->right + dh);
    r->top = int16_t(r->top + dv);
    r->bottom = int16_t(r->bottom + dv);
}

// A rectangle with nothing left becomes all zero: one 10 wide, inset by 5, has its left edge meet
// its right.
void InsetRect(Rect* r, int16_t dh, int16_t dv)
{
    r->left = int16_t(r->left + dh);
    r->right = int16_t(r->right - dh);
    r->top = int16_t(r->top + dv);
    r->bottom = int16_t(r->bottom - dv);
    if (r->left >= r->right || r->top >= r->bottom)
        *r = Rect { 0, 0, 0, 0 };
}

// Rectangles that only touch do not intersect: 0 to 10 and 10 to 20 give left = right = 10. The
// result is held in out first, so dst may be a or b.
Boolean SectRect(Rect const* a, Rect const* b, Rect* dst)
{
    Rect out { std::max(a->top, b->top), std::max(a->left, b->left), std::min(a->bottom, b->bottom),
        std::min(a->right, b->right) };
    if (out.left >= out.right || out.top >= out.bottom) {
        *dst = Rect { 0, 0, 0, 0 };
        return 0;
    }
    *dst = out;
    return 1;
}

// An empty rectangle is not ignored: its edges count like those of any other.
void UnionRect(Rect const* a, Rect const* b, Rect* dst)
{
    *dst = Rect { std::min(a->top, b->top), std::min(a->left, b->left), std::max(a->bottom, b->bottom),
        std::max(a->right, b->right) };
}

Boolean PtInRect(Point pt, Rect const* r)
{
    return pt.h >= r->left && pt.h < r->right && pt.v >= r->top && pt.v < r->bottom;
}

Boolean EqualRect(Rect const* a, Rect const* b)
{
    return *a == *b;
}

Boolean EmptyRect(Rect const* r)
{
    return r->left >= r->right || r->top >= r->bottom;
}

namespace platform {

bool RgnCheck(RgnHandle rgn)
{
    if (!rgn || !*rgn)
        return false;
    pixman_region32_t* px = &(*rgn)->px;
    if (!pixman_region32_selfcheck(px))
        return false;
    int n = 0;
    pixman_box32_t* boxes = pixman_region32_rectangles(px, &n);
    Rect box = (*rgn)->rgnBBox;
    if (n == 0)
        return box == Rect { 0, 0, 0, 0 };
    // The bounds are worked out from the rectangles themselves, not from pixman's extents, so a
    // stale box shows up.
    int32_t l = INT32_MAX, t = INT32_MAX, r = INT32_MIN, b = INT32_MIN;
    for (int i = 0; i < n; ++i) {
        if (boxes[i].x1 >= boxes[i].x2 || boxes[i].y1 >= boxes[i].y2)
            return false;
        l = std::min(l, boxes[i].x1);
        t = std::min(t, boxes[i].y1);
        r = std::max(r, boxes[i].x2);
        b = std::max(b, boxes[i].y2);
    }
    // Clamped as in SyncBox, or a region reaching past 16 bits would fail the check.
    return box == Rect { Clamp16(t), Clamp16(l), Clamp16(b), Clamp16(r) };
}

}
