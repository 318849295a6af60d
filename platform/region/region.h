#pragma once
// Regions: sets of pixels made of rectangles, over pixman's 32-bit regions. A RgnHandle is a
// double indirection like the toolbox's, so code may read (**rgn).rgnBBox; everything else goes
// through the calls below. Coordinates are 16-bit, as in Rect; results are clipped to that range.

#include "platform/mac_types.h"

#include <pixman.h>
#include <utility>

struct MacRegion {
    Rect rgnBBox;            // Kept equal to the bounds of px after every call.
    pixman_region32_t px;    // The region itself.
};
using RgnPtr = MacRegion*;
using RgnHandle = MacRegion**;

RgnHandle NewRgn();
void DisposeRgn(RgnHandle rgn);
void CopyRgn(RgnHandle src, RgnHandle dst);
void SetEmptyRgn(RgnHandle rgn);
void SetRectRgn(RgnHandle rgn, int16_t left, int16_t top, int16_t right, int16_t bottom);
void RectRgn(RgnHandle rgn, Rect const* r);
void OffsetRgn(RgnHandle rgn, int16_t dh, int16_t dv);
void InsetRgn(RgnHandle rgn, int16_t dh, int16_t dv);
void SectRgn(RgnHandle a, RgnHandle b, RgnHandle dst);
void UnionRgn(RgnHandle a, RgnHandle b, RgnHandle dst);
void DiffRgn(RgnHandle a, RgnHandle b, RgnHandle dst);
void XorRgn(RgnHandle a, RgnHandle b, RgnHandle dst);
Boolean PtInRgn(Point pt, RgnHandle rgn);
Boolean RectInRgn(Rect const* r, RgnHandle rgn);
Boolean EqualRgn(RgnHandle a, RgnHandle b);
Boolean EmptyRgn(RgnHandle rgn);
Rect* GetRegionBounds(RgnHandle rgn, Rect* bounds);
Boolean IsRegionRectangular(RgnHandle rgn);

// Rectangle arithmetic of the toolbox.
void OffsetRect(Rect* r, int16_t dh, int16_t dv);
void InsetRect(Rect* r, int16_t dh, int16_t dv);
Boolean SectRect(Rect const* a, Rect const* b, Rect* dst);
void UnionRect(Rect const* a, Rect const* b, Rect* dst);
Boolean PtInRect(Point pt, Rect const* r);
Boolean EqualRect(Rect const* a, Rect const* b);
Boolean EmptyRect(Rect const* r);

namespace platform {

// Checks a region's invariants (bounds equal to the rectangles' union, rectangles well formed and
// banded). The tests run it after every operation.
bool RgnCheck(RgnHandle rgn);

// Makes rgn the pixels inside the polygon (even-odd rule, pixel centres sampled), as the toolbox's
// polygon regions do; with clip, only those inside clip as well. Defined with the polygon drawing
// in the drawing module.
void PolygonToRgn(Point const* points, int count, RgnHandle rgn, Rect const* clip = nullptr);

// The rectangles of a region in band order; callback(Rect) for each.
template<typename F>
void ForEachRect(RgnHandle rgn, F&& f)
{
    int n = 0;
    pixman_box32_t* boxes = pixman_region32_rectangles(&(*rgn)->px, &n);
    for (int i = 0; i < n; ++i)
        f(Rect { int16_t(boxes[i].y1), int16_t(boxes[i].x1), int16_t(boxes[i].y2), int16_t(boxes[i].x2) });
}

// Owns a region.
class UniqueRgn {
public:
    UniqueRgn()
        : m_rgn(NewRgn())
    {
    }
    explicit UniqueRgn(RgnHandle rgn)
        : m_rgn(rgn)
    {
    }
    ~UniqueRgn()
    {
        if (m_rgn)
            DisposeRgn(m_rgn);
    }
    UniqueRgn(UniqueRgn const&) = delete;
    UniqueRgn& operator=(UniqueRgn const&) = delete;
    UniqueRgn(UniqueRgn&& o) noexcept
        : m_rgn(std::exchange(o.m_rgn, nullptr))
    {
    }
    UniqueRgn& operator=(UniqueRgn&& o) noexcept
    {
        if (this != &o) {
            if (m_rgn)
                DisposeRgn(m_rgn);
            m_rgn = std::exchange(o.m_rgn, nullptr);
        }
        return *this;
    }
    RgnHandle get() const { return m_rgn; }
    operator RgnHandle() const { return m_rgn; }
    RgnHandle release() { return std::exchange(m_rgn, nullptr); }

private:
    RgnHandle m_rgn;
};

}
