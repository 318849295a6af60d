// Drawing: every shape becomes a pixman region in local coordinates, which is clipped to the
// port and filled with a pattern in a transfer mode. Regions recorded between OpenRgn and
// CloseRgn, and polygons between OpenPoly and ClosePoly, are gathered here too.

#include "platform/qd/qd_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

using namespace platform::qd;
using platform::UniqueRgn;

namespace {

// Turns the drawing calls into filled regions. A shape call builds a full region and, for frames,
// an inner one; qdDoShape either adds the frame to the region being recorded or passes the shape
// to qdFillShape, which clips it, and qdFillPixels writes the pixels. MoveTo and LineTo feed the
// same path, or store points while a recording is open. Recording state is per thread and tied to
// one port, so CloseRgn must run on the thread of OpenRgn with the same port current.
constexpr Pattern kSolid { { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF } };

struct Paint {
    // A set bit selects fore and a clear bit back in copy mode; the other modes leave pixels under
    // clear bits alone.
    Pattern pat;
    int16_t mode; // Only its low three bits count: copy, or, xor, bic, and "not".
    RGBColor fore;
    RGBColor back;
};

// Region recording (OpenRgn) and polygon recording (OpenPoly): one at a time on each thread, as
// in the toolbox; a thread drawing into its own offscreen records without touching another's.
struct Recording {
    // Null while no region is recorded. The shape gathered so far lives in this port's rgnSave;
    // only the unfinished outline is kept here.
    GrafPtr rgnPort = nullptr;
    std::vector<Point> path; // The lines drawn since the last MoveTo, closed at the end.
    GrafPtr polyPort = nullptr;
    std::vector<Point> polyPoints;
};
thread_local Recording g_rec;

bool qdRecordingRgn(GrafPtr port)
{
    // Both tests are needed: rgnSave may be null if its allocation failed, and another port's
    // drawing must not enter this recording.
    return port && port->rgnSave && g_rec.rgnPort == port;
}

void qdXorInto(RgnHandle dst, pixman_region32_t* shape)
{
    // Exclusive or is built as (dst − shape) ∪ (shape − dst). An outline inside an earlier one
    // therefore cuts a hole, and adding the same shape twice removes it.
    Rgn32 a, b;
    pixman_region32_subtract(a.get(), &(*dst)->px, shape);
    pixman_region32_subtract(b.get(), shape, &(*dst)->px);
    UniqueRgn out;
    pixman_region32_union(&(*out.get())->px, a.get(), b.get());
    CopyRgn(out, dst);
}

void qdFlushPath()
{
    // Fewer than three points enclose nothing and are dropped. The path is cleared either way, so
    // the next outline starts fresh.
    if (g_rec.path.size() >= 3 && qdRecordingRgn(g_rec.rgnPort)) {
        UniqueRgn poly;
        platform::PolygonToRgn(g_rec.path.data(), int(g_rec.path.size()), poly);
        qdXorInto(g_rec.rgnPort->rgnSave, &(*poly.get())->px);
    }
    g_rec.path.clear();
}

// Pixel setters of the three depths.
inline void qdPut1(uint8_t* row, int32_t x, uint32_t bit)
{
    uint8_t m = uint8_t(0x80 >> (x & 7));
    row[x >> 3] = bit ? uint8_t(row[x >> 3] | m) : uint8_t(row[x >> 3] & ~m);
}
inline uint32_t qdGet1(uint8_t const* row, int32_t x)
{
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

// Fills a clipped region (pixel coordinates) of d.
void qdFillPixels(PixDesc const& d, pixman_region32_t* px, Paint const& p)
{
    uint32_t fg = ColorToPixel(p.fore, d), bg = ColorToPixel(p.back, d);
    int op = p.mode & 3;
    // With the "not" bit set, the pattern's bits are flipped before use, so 0xF0 acts as 0x0F.
    uint8_t inv = (p.mode & 4) ? 0xFF : 0;
    // At 32 bits only the colour channels flip and alpha stays as it is; at 8 bits the index
    // itself flips, so 3 becomes 252.
    uint32_t invert = d.depth == 32 ? kRgbMask : (d.depth == 8 ? 0xFF : 1);
    int n = 0;
    pixman_box32_t* boxes = pixman_region32_rectangles(px, &n);
    for (int i = 0; i < n; ++i) {
        pixman_box32_t const& b = boxes[i];
        for (int32_t y = b.y1; y < b.y2; ++y) {
            // The pattern is anchored to the pixel map's corner, not to the shape: row 10 uses
            // pattern byte 2. Neighbouring shapes thus join without a seam.
            uint8_t bits = uint8_t(p.pat.pat[y & 7] ^ inv);
            uint8_t* row = d.base + int64_t(y) * d.rowBytes;
            // A uniform pattern row in copy mode needs no per-pixel test. One-bit maps are left
            // out because their pixels are not whole bytes and a span may start in mid-byte.
            if (op == 0 && (bits == 0xFF || bits == 0) && d.depth != 1) {
                uint32_t v = bits ? fg : bg;
                if (d.depth == 32)
                    std::fill(reinterpret_cast<uint32_t*>(row) + b.x1, reinterpret_cast<uint32_t*>(row) + b.x2, v);
                else
                    std::memset(row + b.x1, int(v), size_t(b.x2 - b.x1));
                continue;
            }
            for (int32_t x = b.x1; x < b.x2; ++x) {
                uint32_t bit = (bits >> (7 - (x & 7))) & 1;
                uint32_t cur = d.depth == 32 ? reinterpret_cast<uint32_t*>(row)[x] : (d.depth == 8 ? row[x] : qdGet1(row, x));
                uint32_t v = cur;
                switch (op) {
                case 0: v = bit ? fg : bg; break;
                case 1: v = bit ? fg : cur; break;
                case 2: v = bit ? cur ^ invert : cur; break;
                case 3: v = bit ? bg : cur; break;
                }
                if (d.depth == 32)
                    reinterpret_cast<uint32_t*>(row)[x] = v;
                else if (d.depth == 8)
                    row[x] = uint8_t(v);
                else
                    qdPut1(row, x, v);
            }
        }
    }
}

// Fills a shape (local coordinates) of the current port: clipped to visRgn ∩ clipRgn and the
// pixel map, and reported to the window manager.
void qdFillShape(GrafPtr port, pixman_region32_t* shape, Paint const& p)
{
    if (!port || !port->portPixMap || !pixman_region32_not_empty(shape))
        return;
    UniqueRgn clip;
    platform::GetPortDrawRegion(port, clip);
    Rgn32 area;
    pixman_region32_intersect(area.get(), shape, &(*clip.get())->px);
    if (!pixman_region32_not_empty(area.get()))
        return;
    PixDesc d = Describe(port->portPixMap);
    // The extents are copied before the translation below, since NotePortDrawn is given local
    // coordinates.
    pixman_box32_t ext = *pixman_region32_extents(area.get());
    // From local to pixel coordinates: with bounds.left at -10, local column 5 becomes pixel
    // column 15.
    pixman_region32_translate(area.get(), -d.bounds.left, -d.bounds.top);
    qdFillPixels(d, area.get(), p);
    platform::NotePortDrawn(port, Rect { int16_t(ext.y1), int16_t(ext.x1), int16_t(ext.y2), int16_t(ext.x2) });
}

// Frame is the one verb that a region recording captures; the others still draw while it is open.
enum class Verb { Frame, Paint, Erase, Invert, Fill };

// Picks the pattern, mode and colours for a verb. Only Fill reads pat, which must not be null
// then; Frame and Paint follow the port's pen, while Erase, Invert and Fill ignore the pen's mode.
Paint qdPaintFor(GrafPtr port, Verb verb, Pattern const* pat)
{
    switch (verb) {
    case Verb::Frame:
    case Verb::Paint:
        return Paint { port->pnPat, port->pnMode, port->rgbFgColor, port->rgbBkColor };
    case Verb::Erase:
        // A background pixel pattern brings its own two colours, so the port's colours play no
        // part in this erase.
        if (port->bkPixPat)
            return Paint { (*port->bkPixPat)->pat1Data, patCopy, (*port->bkPixPat)->fore, (*port->bkPixPat)->back };
        // An all-zero pattern in copy mode gives each pixel the back colour.
        return Paint { Pattern {}, patCopy, port->rgbFgColor, port->rgbBkColor };
    case Verb::Invert:
        // Flipping under a solid pattern means that a second identical call restores the pixels.
        return Paint { kSolid, patXor, port->rgbFgColor, port->rgbBkColor };
    case Verb::Fill:
        return Paint { *pat, patCopy, port->rgbFgColor, port->rgbBkColor };
    }
    return Paint {};
}

// Draws a shape with a verb. full is the filled shape; inner (for frames) is what the pen leaves
// inside. While a region is recorded, a frame adds its shape to the region instead.
void qdDoShape(Verb verb, pixman_region32_t* full, pixman_region32_t* inner, Pattern const* pat = nullptr)
{
    GrafPtr port = CurrentPort();
    if (!port)
        return;
    // This comes before the pen visibility test, so a frame is recorded even while the pen is
    // hidden.
    if (verb == Verb::Frame && qdRecordingRgn(port)) {
        qdXorInto(port->rgnSave, full);
        return;
    }
    if (port->pnVis < 0)
        return;
    if (verb == Verb::Frame && inner) {
        Rgn32 ring;
        pixman_region32_subtract(ring.get(), full, inner);
        qdFillShape(port, ring.get(), qdPaintFor(port, verb, pat));
        return;
    }
    qdFillShape(port, full, qdPaintFor(port, verb, pat));
}

void qdRectRegion(Rect const& r, pixman_region32_t* out)
{
    // out must arrive initialised: its old storage is released before it is set up again,
    // otherwise that storage would leak. An empty or reversed rectangle gives an empty region.
    pixman_region32_fini(out);
    if (r.right > r.left && r.bottom > r.top)
        pixman_region32_init_rect(out, r.left, r.top, uint32_t(r.right - r.left), uint32_t(r.bottom - r.top));
    else
        pixman_region32_init(out);
}

Rect qdPenInset(Rect r, GrafPtr port)
{
    // What lies inside the pen's border: a 10 by 10 rectangle with a 1 by 1 pen leaves 8 by 8. If
    // the pen fills the rectangle, the inner region is empty and the frame comes out solid.
    InsetRect(&r, port->pnSize.h, port->pnSize.v);
    return r;
}

// The pixels a pen of the port's size covers going from a to b, both ends included.
void qdLineRegion(GrafPtr port, Point a, Point b, pixman_region32_t* out)
{
    // The pen hangs right and down from each point. Straight lines become one box, others a
    // Bresenham walk that emits one box per row of pixels. A pen with no width or height gives an
    // empty region.
    int32_t pw = port->pnSize.h, ph = port->pnSize.v;
    pixman_region32_fini(out);
    pixman_region32_init(out);
    if (pw <= 0 || ph <= 0)
        return;
    int32_t x0 = a.h, y0 = a.v, x1 = b.h, y1 = b.v;
    if (x0 == x1 || y0 == y1) {
        // From column 2 to column 5 with a pen 1 wide, the width is 3 + 1 = 4, so both ends are
        // covered.
        pixman_region32_fini(out);
        pixman_region32_init_rect(out, std::min(x0, x1), std::min(y0, y1), uint32_t(std::abs(x1 - x0) + pw),
            uint32_t(std::abs(y1 - y0) + ph));
        return;
    }
    std::vector<pixman_box32_t> boxes;
    int32_t dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    int32_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int32_t err = dx + dy;
    int32_t runStart = x0, runY = y0;
    int32_t x = x0, y = y0;
    for (;;) {
        int32_t nx = x, ny = y;
        bool done = x == x1 && y == y1;
        if (!done) {
            // Taken once, so that both tests below judge the same error even after the first has
            // changed err.
            int32_t e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                nx += sx;
            }
            if (e2 <= dx) {
                err += dx;
                ny += sy;
            }
        }
        // A run closes when the walk leaves its row. From (0, 0) to (3, 1) with a 1 by 1 pen, row
        // 0 covers columns 0 and 1, and row 1 covers columns 2 and 3.
        if (done || ny != runY) {
            // The walk may go leftwards, so the ends of the run are put in order before the pen
            // width is added.
            int32_t l = std::min(runStart, x), r = std::max(runStart, x);
            boxes.push_back(pixman_box32_t { l, runY, r + pw, runY + ph });
            if (done)
                break;
            runStart = nx;
            runY = ny;
        }
        x = nx;
        y = ny;
    }
    pixman_region32_fini(out);
    // A pen taller than one pixel makes the boxes of neighbouring rows overlap; pixman merges them
    // into a proper region.
    pixman_region32_init_rects(out, boxes.data(), int(boxes.size()));
}

// Inset of the row oy (0-based) of an oval of w × h pixels: the row holds the pixels whose
// centres lie inside the ellipse, symmetric about the centre.
int32_t qdOvalInset(int32_t w, int32_t h, int32_t oy)
{
    // Solves the ellipse for its half width at the centre of the row. For a 4 by 4 oval, row 0
    // gives 2 − 1.32 − 0.5 = 0.18, rounded up to an inset of 1, and row 1 gives 0: the rows are 2,
    // 4, 4 and 2 pixels wide.
    double rx = w / 2.0, ry = h / 2.0;
    double yc = (oy + 0.5 - ry) / ry;
    double t = 1.0 - yc * yc;
    if (t <= 0)
        return (w + 1) / 2;
    double dx = rx * std::sqrt(t);
    // The tiny term keeps a pixel whose centre lies exactly on the ellipse from being lost to
    // rounding. The upper limit, half the width rounded up, makes the row empty.
    return std::clamp<int32_t>(int32_t(std::ceil(rx - dx - 0.5 - 1e-9)), 0, (w + 1) / 2);
}

void qdPolyPoints(PolyHandle poly, std::vector<Point>& pts)
{
    // polySize counts 10 bytes of header and 4 for each point, so 22 means three points and 10
    // means none.
    int32_t count = std::max(0, ((*poly)->polySize - 10) / 4);
    pts.assign((*poly)->polyPoints, (*poly)->polyPoints + count);
}

void qdPolyShape(PolyHandle poly, Verb verb, Pattern const* pat)
{
    if (!poly)
        return;
    GrafPtr port = CurrentPort();
    if (!port)
        return;
    std::vector<Point> pts;
    qdPolyPoints(poly, pts);
    if (verb == Verb::Frame) {
        Point saved = port->pnLoc;
        if (pts.empty())
            return;
        MoveTo(pts[0].h, pts[0].v);
        for (size_t i = 1; i < pts.size(); ++i)
            LineTo(pts[i].h, pts[i].v);
        port->pnLoc = saved;
        return;
    }
    UniqueRgn rgn;
    platform::PolygonToRgn(pts.data(), int(pts.size()), rgn);
    qdDoShape(verb, &(*rgn.get())->px, nullptr, pat);
}

void qdRectShape(Verb verb, Rect const* r, Pattern const* pat = nullptr)
{
    GrafPtr port = CurrentPort();
    if (!port)
        return;
    Rgn32 full, inner;
    qdRectRegion(*r, full.get());
    if (verb == Verb::Frame)
        qdRectRegion(qdPenInset(*r, port), inner.get());
    qdDoShape(verb, full.get(), verb == Verb::Frame ? inner.get() : nullptr, pat);
}

void qdOvalShape(Verb verb, Rect const* r, Pattern const* pat = nullptr)
{
    GrafPtr port = CurrentPort();
    if (!port)
        return;
    Rgn32 full, inner;
    OvalRegion(*r, full.get());
    if (verb == Verb::Frame)
        OvalRegion(qdPenInset(*r, port), inner.get());
    qdDoShape(verb, full.get(), verb == Verb::Frame ? inner.get() : nullptr, pat);
}

void qdRoundRectShape(Verb verb, Rect const* r, int16_t ow, int16_t oh, Pattern const* pat = nullptr)
{
    GrafPtr port = CurrentPort();
    if (!port)
        return;
    Rgn32 full, inner;
    RoundRectRegion(*r, ow, oh, full.get());
    // The inner corners shrink by the pen on both sides: 16 wide with a pen 2 wide becomes 12. A
    // result below zero is clamped to 0 by RoundRectRegion, giving square inner corners.
    if (verb == Verb::Frame)
        RoundRectRegion(qdPenInset(*r, port), int16_t(ow - 2 * port->pnSize.h), int16_t(oh - 2 * port->pnSize.v),
            inner.get());
    qdDoShape(verb, full.get(), verb == Verb::Frame ? inner.get() : nullptr, pat);
}

void qdRgnShape(Verb verb, RgnHandle rgn, Pattern const* pat = nullptr)
{
    GrafPtr port = CurrentPort();
    if (!port || !rgn)
        return;
    if (verb == Verb::Frame) {
        UniqueRgn inner;
        // Inset works in place, so it is done on a copy and the caller's region is left unchanged.
        CopyRgn(rgn, inner);
        InsetRgn(inner, port->pnSize.h, port->pnSize.v);
        qdDoShape(verb, &(*rgn)->px, &(*inner.get())->px, pat);
        return;
    }
    qdDoShape(verb, &(*rgn)->px, nullptr, pat);
}

}

namespace platform::qd {

void OvalRegion(Rect const& r, pixman_region32_t* out)
{
    int32_t w = r.right - r.left, h = r.bottom - r.top;
    pixman_region32_fini(out);
    pixman_region32_init(out);
    if (w <= 0 || h <= 0)
        return;
    std::vector<pixman_box32_t> boxes;
    boxes.reserve(size_t(h));
    for (int32_t oy = 0; oy < h; ++oy) {
        int32_t inset = qdOvalInset(w, h, oy);
        // A row whose insets meet or cross holds no pixels and adds no box.
        if (r.left + inset < r.right - inset)
            boxes.push_back(pixman_box32_t { r.left + inset, r.top + oy, r.right - inset, r.top + oy + 1 });
    }
    pixman_region32_fini(out);
    pixman_region32_init_rects(out, boxes.data(), int(boxes.size()));
}

void RoundRectRegion(Rect const& r, int16_t ovalWidth, int16_t ovalHeight, pixman_region32_t* out)
{
    int32_t w = r.right - r.left, h = r.bottom - r.top;
    pixman_region32_fini(out);
    pixman_region32_init(out);
    if (w <= 0 || h <= 0)
        return;
    // Corners larger than the rectangle are cut to its size, so the shape becomes a plain oval at
    // most; a zero in either direction gives square corners.
    int32_t ow = std::clamp<int32_t>(ovalWidth, 0, w), oh = std::clamp<int32_t>(ovalHeight, 0, h);
    if (ow == 0 || oh == 0) {
        pixman_region32_fini(out);
        pixman_region32_init_rect(out, r.left, r.top, uint32_t(w), uint32_t(h));
        return;
    }
    std::vector<pixman_box32_t> boxes;
    // Only the top and bottom oh / 2 rows are inset; those between span the full width. With h =
    // 20 and oh = 8, row 19 uses the oval's last row, 7, and row 16 uses row 4.
    for (int32_t y = 0; y < h; ++y) {
        int32_t inset = 0;
        if (y < oh / 2)
            inset = qdOvalInset(ow, oh, y);
        else if (h - 1 - y < oh / 2)
            inset = qdOvalInset(ow, oh, oh - 1 - (h - 1 - y));
        if (r.left + inset < r.right - inset)
            boxes.push_back(pixman_box32_t { r.left + inset, r.top + y, r.right - inset, r.top + y + 1 });
    }
    pixman_region32_fini(out);
    pixman_region32_init_rects(out, boxes.data(), int(boxes.size()));
}

}

// Lines.

void MoveTo(int16_t h, int16_t v)
{
    GrafPtr port = CurrentPort();
    if (!port)
        return;
    // Polygon recording takes precedence over region recording when both are open on the port.
    if (g_rec.polyPort == port) {
        if (g_rec.polyPoints.empty())
            g_rec.polyPoints.push_back(Point { v, h });
    } else if (qdRecordingRgn(port)) {
        // A move ends the outline in progress, which is merged into the region before the next one
        // starts.
        qdFlushPath();
        g_rec.path.push_back(Point { v, h });
    }
    port->pnLoc = Point { v, h };
}

void LineTo(int16_t h, int16_t v)
{
    // Draws with the pen, or only stores the end point while recording. The pen moves in either
    // case, and also when it is hidden.
    GrafPtr port = CurrentPort();
    if (!port)
        return;
    Point to { v, h };
    if (g_rec.polyPort == port) {
        if (g_rec.polyPoints.empty())
            g_rec.polyPoints.push_back(port->pnLoc);
        g_rec.polyPoints.push_back(to);
    } else if (qdRecordingRgn(port)) {
        // Without a MoveTo since the last flush, the outline starts where the pen stands.
        if (g_rec.path.empty())
            g_rec.path.push_back(port->pnLoc);
        g_rec.path.push_back(to);
    } else if (port->pnVis >= 0) {
        Rgn32 line;
        qdLineRegion(port, port->pnLoc, to, line.get());
        qdFillShape(port, line.get(), qdPaintFor(port, Verb::Paint, nullptr));
    }
    port->pnLoc = to;
}

void Line(int16_t dh, int16_t dv)
{
    GrafPtr port = CurrentPort();
    if (port)
        LineTo(int16_t(port->pnLoc.h + dh), int16_t(port->pnLoc.v + dv));
}

// Rectangles, ovals, round rects, arcs.

void FrameRect(Rect const* r) { qdRectShape(Verb::Frame, r); }
void PaintRect(Rect const* r) { qdRectShape(Verb::Paint, r); }
void EraseRect(Rect const* r) { qdRectShape(Verb::Erase, r); }
void InvertRect(Rect const* r) { qdRectShape(Verb::Invert, r); }
void FillRect(Rect const* r, Pattern const* pat) { qdRectShape(Verb::Fill, r, pat); }

void FrameOval(Rect const* r) { qdOvalShape(Verb::Frame, r); }
void PaintOval(Rect const* r) { qdOvalShape(Verb::Paint, r); }

void FrameRoundRect(Rect const* r, int16_t ow, int16_t oh) { qdRoundRectShape(Verb::Frame, r, ow, oh); }
void PaintRoundRect(Rect const* r, int16_t ow, int16_t oh) { qdRoundRectShape(Verb::Paint, r, ow, oh); }

// Polygons.

namespace {
// The polygon to be filled in by ClosePoly. The caller holds the same handle and must not dispose
// of it before then.
thread_local PolyHandle g_openPoly = nullptr;
}

PolyHandle OpenPoly()
{
    GrafPtr port = CurrentPort();
    auto poly = reinterpret_cast<PolyHandle>(NewHandleClear(sizeof(Polygon)));
    if (!poly)
        return nullptr;
    (*poly)->polySize = 10;
    // With no current port the caller still gets a valid polygon without points, but no recording
    // starts.
    if (!port)
        return poly;
    g_rec.polyPort = port;
    g_rec.polyPoints.clear();
    g_openPoly = poly;
    return poly;
}

// Stores the recorded points into the polygon handed out by OpenPoly.
void ClosePoly()
{
    // The recording state is reset before anything can fail, so drawing is back to normal whatever
    // happens below.
    PolyHandle poly = std::exchange(g_openPoly, nullptr);
    std::vector<Point> pts = std::move(g_rec.polyPoints);
    g_rec.polyPoints.clear();
    g_rec.polyPort = nullptr;
    if (!poly)
        return;
    // polySize is a signed 16-bit byte count, so at most 8189 points fit (10 + 4 · 8189 = 32766);
    // further ones are dropped.
    size_t count = std::min<size_t>(pts.size(), (0x7FFF - 10) / 4);
    SetHandleSize(reinterpret_cast<Handle>(poly), Size(sizeof(Polygon) + std::max<size_t>(count, 1) * sizeof(Point)));
    // If the handle cannot grow, polySize is still 10 and the polygon stays valid with no points.
    if (MemError() != noErr)
        return;
    (*poly)->polySize = int16_t(10 + 4 * count);
    Rect box { 0, 0, 0, 0 };
    for (size_t i = 0; i < count; ++i) {
        (*poly)->polyPoints[i] = pts[i];
        // The box starts at the first point; starting from zeros would pull the origin into it.
        if (i == 0)
            box = Rect { pts[i].v, pts[i].h, pts[i].v, pts[i].h };
        box = Rect { std::min(box.top, pts[i].v), std::min(box.left, pts[i].h), std::max(box.bottom, pts[i].v),
            std::max(box.right, pts[i].h) };
    }
    (*poly)->polyBBox = box;
}

void KillPoly(PolyHandle poly)
{
    if (poly)
        DisposeHandle(reinterpret_cast<Handle>(poly));
}

void PaintPoly(PolyHandle poly) { qdPolyShape(poly, Verb::Paint, nullptr); }

// Regions.

void FrameRgn(RgnHandle rgn) { qdRgnShape(Verb::Frame, rgn); }
void PaintRgn(RgnHandle rgn) { qdRgnShape(Verb::Paint, rgn); }
void EraseRgn(RgnHandle rgn) { qdRgnShape(Verb::Erase, rgn); }

void OpenRgn()
{
    GrafPtr port = CurrentPort();
    if (!port)
        return;
    // A region left from an earlier recording on this port is emptied and used again.
    if (!port->rgnSave)
        port->rgnSave = NewRgn();
    else
        SetEmptyRgn(port->rgnSave);
    g_rec.rgnPort = port;
    g_rec.path.clear();
}

void CloseRgn(RgnHandle dst)
{
    GrafPtr port = CurrentPort();
    // A close without a matching open on this port yields an empty region and leaves any other
    // port's recording alone.
    if (!port || !qdRecordingRgn(port)) {
        if (dst)
            SetEmptyRgn(dst);
        return;
    }
    // The last outline has no MoveTo after it, so it must be merged here before the region is
    // copied out.
    qdFlushPath();
    if (dst)
        CopyRgn(port->rgnSave, dst);
    DisposeRgn(port->rgnSave);
    port->rgnSave = nullptr;
    g_rec.rgnPort = nullptr;
}

// Single pixels.

void GetCPixel(int16_t h, int16_t v, RGBColor* color)
{
    *color = RGBColor { 0, 0, 0 };
    GrafPtr port = CurrentPort();
    // Black, set above, is the answer when there is no port or pixel map, or the point is outside
    // the bounds.
    if (!port || !port->portPixMap)
        return;
    PixDesc d = Describe(port->portPixMap);
    if (!PtInRect(Point { v, h }, &d.bounds))
        return;
    uint8_t const* row = d.row(v);
    int32_t x = h - d.bounds.left;
    uint32_t p;
    if (d.depth == 32) {
        p = reinterpret_cast<uint32_t const*>(row)[x];
    } else {
        uint32_t lut[256];
        BuildLookup(d.table, d.depth, lut);
        p = lut[d.depth == 8 ? row[x] : qdGet1(row, x)];
        // One-bit pixels do not depend on the colour table here: a set bit reads as black and a
        // clear bit as white.
        if (d.depth == 1)
            p = qdGet1(row, x) ? Pack(0xFF, 0, 0, 0) : Pack(0xFF, 0xFF, 0xFF, 0xFF);
    }
    *color = RGBColor { uint16_t(ChanR(p) * 0x101), uint16_t(ChanG(p) * 0x101), uint16_t(ChanB(p) * 0x101) };
}
