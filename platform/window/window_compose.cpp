// The compositor: each screen pixel is laid once. Every window's visible part (its structure less
// what lies above it) is worked out when the layout changes; a flush then copies, window by
// window, the rows of its stores that lie in its visible part and in the damage (the screen's
// own damage, or what was drawn into that window), fills the desktop colour where no window is,
// and hands the changed rectangles to the backend.

#include "platform/window/wm_internal.h"

#include "platform/qd/qd.h"
#include "platform/qd/qd_internal.h"

#include <pixman.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace platform {

namespace {

constexpr uint16_t kDesktopRed = 0x3030;
constexpr uint16_t kDesktopGreen = 0x4848;
constexpr uint16_t kDesktopBlue = 0x6060;

// A pixman region that frees itself.
struct Region {
    Region() { pixman_region32_init(&r); }
    ~Region() { pixman_region32_fini(&r); }
    Region(Region const&) = delete;
    Region& operator=(Region const&) = delete;
    pixman_region32_t* get() { return &r; }
    pixman_region32_t r;
};

// Set when a pixman call failed since the last whole flush. Pixman fails only when it cannot
// allocate, and then leaves its region empty: the damage, a window's visible part or what was shown
// would be lost, and the screen silently wrong until that part changed again. So the failed
// flush presents nothing, and the next one composes the whole screen from scratch.
bool g_pxFailed = false;
bool g_pxReported = false; // Said once until a flush succeeds again.
int g_pxFaults = 0;        // Test seam: calls still to fail.

// Checks one pixman result; false (reported) when the call failed. A region call names its
// result region, which an injected fault leaves empty as a real failure does.
bool PxOk(bool ok, char const* call, pixman_region32_t* result = nullptr)
{
    if (g_pxFaults > 0) {
        --g_pxFaults;
        ok = false;
        if (result)
            pixman_region32_clear(result);
    }
    if (!ok) {
        if (!g_pxReported)
            std::fprintf(stderr, "compose: %s failed (out of memory); the screen is drawn again\n", call);
        g_pxReported = true;
        g_pxFailed = true;
    }
    return ok;
}

pixman_image_t* ScreenImage()
{
    WmStateRec& s = Wm();
    if (s.screenImage == nullptr) {
        FramebufferRec* fb = s.fb;
        s.screenImage = pixman_image_create_bits(PIXMAN_b8g8r8a8, fb->bounds.right - fb->bounds.left,
            fb->bounds.bottom - fb->bounds.top, reinterpret_cast<uint32_t*>(fb->pixels), fb->rowBytes);
        (void)PxOk(s.screenImage != nullptr, "pixman_image_create_bits");
    }
    return static_cast<pixman_image_t*>(s.screenImage);
}

void FillBoxes(pixman_region32_t* rgn, pixman_color_t const& color)
{
    WmStateRec& s = Wm();
    int n = 0;
    pixman_box32_t* boxes = pixman_region32_rectangles(rgn, &n);
    if (n == 0)
        return;
    std::vector<pixman_box32_t> moved(boxes, boxes + n);
    for (auto& b : moved) {
        b.x1 -= s.fb->bounds.left;
        b.x2 -= s.fb->bounds.left;
        b.y1 -= s.fb->bounds.top;
        b.y2 -= s.fb->bounds.top;
    }
    pixman_image_t* screen = ScreenImage();
    if (screen)
        (void)PxOk(pixman_image_fill_boxes(PIXMAN_OP_SRC, screen, &color, n, moved.data()), "pixman_image_fill_boxes");
}

// Lays the pixels of port onto the screen inside rgn (global): straight row copies, the store's
// alpha byte made opaque on the way. Screen pixels in rgn that the store does not cover turn
// transparent black, as a copy from outside the store gives.
void CompositePort(GrafPort const* port, pixman_region32_t* rgn)
{
    if (port->portPixMap == nullptr || !pixman_region32_not_empty(rgn))
        return;
    WmStateRec& s = Wm();
    PixMap const& pm = **port->portPixMap;
    int w = pm.bounds.right - pm.bounds.left;
    int h = pm.bounds.bottom - pm.bounds.top;
    if (w <= 0 || h <= 0 || pm.baseAddr == nullptr)
        return;
    FramebufferRec const& fb = *s.fb;
    Point g = port->portGlobal;
    pixman_box32_t const* e = pixman_region32_extents(rgn);
    Region inside;
    pixman_region32_t* copy = rgn;
    if (e->x1 < g.h || e->y1 < g.v || e->x2 > g.h + w || e->y2 > g.v + h) {
        Region outside;
        pixman_region32_init_rect(outside.get(), g.h, g.v, unsigned(w), unsigned(h));
        (void)PxOk(pixman_region32_intersect(inside.get(), rgn, outside.get()), "pixman_region32_intersect", inside.get());
        (void)PxOk(pixman_region32_subtract(outside.get(), rgn, inside.get()), "pixman_region32_subtract", outside.get());
        FillBoxes(outside.get(), pixman_color_t { 0, 0, 0, 0 });
        copy = inside.get();
    }
    int n = 0;
    pixman_box32_t const* boxes = pixman_region32_rectangles(copy, &n);
    auto const* src = static_cast<uint8_t const*>(static_cast<void const*>(pm.baseAddr));
    for (int i = 0; i < n; ++i) {
        pixman_box32_t const& b = boxes[i];
        for (int32_t y = b.y1; y < b.y2; ++y) {
            auto const* from = reinterpret_cast<uint32_t const*>(src + size_t(y - g.v) * size_t(port->pixRowBytes))
                + (b.x1 - g.h);
            auto* to = reinterpret_cast<uint32_t*>(fb.pixels + size_t(y - fb.bounds.top) * size_t(fb.rowBytes))
                + (b.x1 - fb.bounds.left);
            qd::CopyRowOpaque(from, to, b.x2 - b.x1);
        }
    }
}

void OutlineRgn(Rect const& r, pixman_region32_t* out)
{
    pixman_region32_t inner;
    pixman_region32_init_rect(out, r.left, r.top, unsigned(std::max(0, r.right - r.left)),
        unsigned(std::max(0, r.bottom - r.top)));
    pixman_region32_init_rect(&inner, r.left + 1, r.top + 1, unsigned(std::max(0, r.right - r.left - 2)),
        unsigned(std::max(0, r.bottom - r.top - 2)));
    (void)PxOk(pixman_region32_subtract(out, out, &inner), "pixman_region32_subtract", out);
    pixman_region32_fini(&inner);
}

// Adds the visible part of w (null: the menu bar) below what lies above, inside the screen.
void AddVisible(WindowRef w, GrafPort const* bar, pixman_region32_t* above, pixman_region32_t* screen)
{
    WmStateRec& s = Wm();
    VisibleRec& v = s.visible.emplace_back();
    v.window = w;
    pixman_region32_init(&v.frame);
    pixman_region32_init(&v.content);
    if (w == nullptr) {
        Rect const& r = bar->portRect;
        pixman_region32_init_rect(&v.content, r.left, r.top, unsigned(r.right - r.left), unsigned(r.bottom - r.top));
        (void)PxOk(pixman_region32_intersect(&v.content, &v.content, screen), "pixman_region32_intersect", &v.content);
        (void)PxOk(pixman_region32_subtract(&v.content, &v.content, above), "pixman_region32_subtract", &v.content);
        (void)PxOk(pixman_region32_union(above, above, &v.content), "pixman_region32_union", above);
        return;
    }
    (void)PxOk(pixman_region32_subtract(&v.frame, &(*w->strucRgn)->px, &(*w->contRgn)->px), "pixman_region32_subtract", &v.frame);
    (void)PxOk(pixman_region32_intersect(&v.frame, &v.frame, screen), "pixman_region32_intersect", &v.frame);
    (void)PxOk(pixman_region32_subtract(&v.frame, &v.frame, above), "pixman_region32_subtract", &v.frame);
    (void)PxOk(pixman_region32_intersect(&v.content, &(*w->contRgn)->px, screen), "pixman_region32_intersect", &v.content);
    (void)PxOk(pixman_region32_subtract(&v.content, &v.content, above), "pixman_region32_subtract", &v.content);
    (void)PxOk(pixman_region32_union(above, above, &(*w->strucRgn)->px), "pixman_region32_union", above);
    (void)PxOk(pixman_region32_union(above, above, &(*w->contRgn)->px), "pixman_region32_union", above);
}

void RebuildVisible()
{
    WmStateRec& s = Wm();
    WmFreeVisible();
    Rect const& b = s.fb->bounds;
    Region screen;
    pixman_region32_init_rect(screen.get(), b.left, b.top, unsigned(b.right - b.left), unsigned(b.bottom - b.top));
    Region above;
    // Overlays lie above the menu bar, the bar above every other window.
    for (WindowRef w : s.windows) {
        if (w->visible && w->layer == WindowLayer::Overlay)
            AddVisible(w, nullptr, above.get(), screen.get());
    }
    if (s.menuBarOpen)
        AddVisible(nullptr, &s.menuBar, above.get(), screen.get());
    for (WindowRef w : s.windows) {
        if (w->visible && w->layer != WindowLayer::Overlay)
            AddVisible(w, nullptr, above.get(), screen.get());
    }
    (void)PxOk(pixman_region32_subtract(&s.desktopVisible, screen.get(), above.get()), "pixman_region32_subtract", &s.desktopVisible);
    s.layoutDirty = false;
}

// Lays what of a window's (or the bar's) visible part lies in damage; adds it to shown.
void ComposeVisible(VisibleRec& v, pixman_region32_t* damage, pixman_region32_t* shown)
{
    WmStateRec& s = Wm();
    Region part;
    if (v.window != nullptr) {
        (void)PxOk(pixman_region32_intersect(part.get(), &v.frame, damage), "pixman_region32_intersect", part.get());
        CompositePort(&v.window->framePort, part.get());
        (void)PxOk(pixman_region32_union(shown, shown, part.get()), "pixman_region32_union", shown);
    }
    (void)PxOk(pixman_region32_intersect(part.get(), &v.content, damage), "pixman_region32_intersect", part.get());
    CompositePort(v.window != nullptr ? &v.window->port : &s.menuBar, part.get());
    (void)PxOk(pixman_region32_union(shown, shown, part.get()), "pixman_region32_union", shown);
}

}

void WmAddWindowDamage(WindowRef w, Rect const& global)
{
    WindowStoreRec* st = w->store;
    if (st == nullptr || EmptyRect(&global))
        return;
    for (int i = 0; i < st->damageCount; ++i) {
        Rect const& d = st->damage[i];
        if (global.left >= d.left && global.top >= d.top && global.right <= d.right && global.bottom <= d.bottom)
            return;
    }
    if (st->damageCount < WindowStoreRec::kMaxDamage) {
        st->damage[st->damageCount++] = global;
        return;
    }
    // Full: merge with the rectangle whose union grows least.
    auto area = [](Rect const& r) { return int64_t(r.right - r.left) * int64_t(r.bottom - r.top); };
    int best = 0;
    int64_t bestGrowth = INT64_MAX;
    for (int i = 0; i < st->damageCount; ++i) {
        Rect u;
        UnionRect(&st->damage[i], &global, &u);
        int64_t growth = area(u) - area(st->damage[i]);
        if (growth < bestGrowth) {
            bestGrowth = growth;
            best = i;
        }
    }
    UnionRect(&st->damage[best], &global, &st->damage[best]);
}

namespace {

// w's content port when w is a live, visible window with a store; null otherwise.
WindowRef ContentOwner(GrafPtr port)
{
    if (!WmRunning())
        return nullptr;
    auto* w = static_cast<WindowRef>(port->owner);
    for (WindowRef live : Wm().windows) {
        if (live == w)
            return port == &w->port && w->visible && w->store != nullptr ? w : nullptr;
    }
    return nullptr;
}

// The part of local (in w's content port) that the screen shows as it is, into shown (local):
// only while the layout is current and no screen-wide damage waits, less what lies above the
// window (windows, menus, the bar) and what the outline crosses.
bool ScreenSpan(GrafPtr port, Rect const& local, ScreenSpanRec* out, RgnHandle shown)
{
    WindowRef w = ContentOwner(port);
    WmStateRec& s = Wm();
    if (w == nullptr || s.layoutDirty || !EmptyRgn(s.damage))
        return false;
    auto v = std::find_if(s.visible.begin(), s.visible.end(), [w](VisibleRec const& r) { return r.window == w; });
    if (v == s.visible.end())
        return false;
    Point off = ContentToGlobalOffset(w);
    Rect g = local;
    OffsetRect(&g, off.h, off.v);
    pixman_region32_t* px = &(*shown)->px;
    if (!PxOk(pixman_region32_intersect_rect(px, &v->content, g.left, g.top, unsigned(g.right - g.left), unsigned(g.bottom - g.top)), "pixman_region32_intersect_rect", px))
        return false;
    if (s.outlineShown) {
        pixman_region32_t edge;
        OutlineRgn(s.outline, &edge);
        bool ok = PxOk(pixman_region32_subtract(px, px, &edge), "pixman_region32_subtract", px);
        pixman_region32_fini(&edge);
        if (!ok)
            return false;
    }
    if (!pixman_region32_not_empty(px))
        return false;
    pixman_region32_translate(px, -off.h, -off.v);
    FramebufferRec const& fb = *s.fb;
    out->rowPixels = fb.rowBytes / 4;
    out->origin = reinterpret_cast<uint32_t*>(fb.pixels + size_t(g.top - fb.bounds.top) * size_t(fb.rowBytes))
        + (g.left - fb.bounds.left);
    return true;
}

void Shown(GrafPtr port, Rect const& local)
{
    WindowRef w = ContentOwner(port);
    if (w == nullptr)
        return;
    Point off = ContentToGlobalOffset(w);
    (void)PxOk(pixman_region32_union_rect(&Wm().shownDamage, &Wm().shownDamage, local.left + off.h, local.top + off.v,
        unsigned(local.right - local.left), unsigned(local.bottom - local.top)), "pixman_region32_union_rect", &Wm().shownDamage);
}

}

PortScreenHooks const kWmScreenHooks { ScreenSpan, Shown };

void WmInjectComposeFault(int count) { g_pxFaults = count; }

void WmFreeVisible()
{
    WmStateRec& s = Wm();
    for (VisibleRec& v : s.visible) {
        pixman_region32_fini(&v.frame);
        pixman_region32_fini(&v.content);
    }
    s.visible.clear();
    s.layoutDirty = true;
}

void WmFreeScreenImage()
{
    WmStateRec& s = Wm();
    if (s.screenImage != nullptr)
        pixman_image_unref(static_cast<pixman_image_t*>(s.screenImage));
    s.screenImage = nullptr;
}

void WmFlush()
{
    if (!WmRunning())
        return;
    WmSyncDesktopWindows();
    WmStateRec& s = Wm();
    Rect const& fbb = s.fb->bounds;
    // After a failed pass nothing it worked out can be trusted: everything is composed again.
    bool const redoAll = std::exchange(g_pxFailed, false);
    if (redoAll)
        s.layoutDirty = true;
    Region screenDamage;
    pixman_region32_init_rect(screenDamage.get(), fbb.left, fbb.top, unsigned(fbb.right - fbb.left),
        unsigned(fbb.bottom - fbb.top));
    if (!redoAll)
        (void)PxOk(pixman_region32_intersect(screenDamage.get(), screenDamage.get(), &(*s.damage)->px), "pixman_region32_intersect", screenDamage.get());
    SetEmptyRgn(s.damage);
    bool screenWide = pixman_region32_not_empty(screenDamage.get());
    if (s.layoutDirty || screenWide)
        RebuildVisible();

    Region shown;
    Region damage;
    for (VisibleRec& v : s.visible) {
        WindowStoreRec* st = v.window != nullptr ? v.window->store : nullptr;
        bool own = st != nullptr && st->damageCount > 0;
        if (!own && !screenWide)
            continue;
        pixman_region32_t* d = screenDamage.get();
        if (own) {
            (void)PxOk(pixman_region32_copy(damage.get(), screenDamage.get()), "pixman_region32_copy", damage.get());
            for (int i = 0; i < st->damageCount; ++i) {
                Rect const& r = st->damage[i];
                (void)PxOk(pixman_region32_union_rect(damage.get(), damage.get(), r.left, r.top, unsigned(r.right - r.left),
                    unsigned(r.bottom - r.top)), "pixman_region32_union_rect", damage.get());
            }
            st->damageCount = 0;
            d = damage.get();
        }
        ComposeVisible(v, d, shown.get());
    }
    // Windows drawn into while hidden keep nothing to show.
    for (WindowRef w : s.windows) {
        if (w->store != nullptr)
            w->store->damageCount = 0;
    }
    // What was drawn straight onto the screen is presented with the rest.
    (void)PxOk(pixman_region32_union(shown.get(), shown.get(), &s.shownDamage), "pixman_region32_union", shown.get());
    pixman_region32_clear(&s.shownDamage);
    if (screenWide) {
        Region desk;
        (void)PxOk(pixman_region32_intersect(desk.get(), &s.desktopVisible, screenDamage.get()), "pixman_region32_intersect", desk.get());
        FillBoxes(desk.get(), pixman_color_t { kDesktopRed, kDesktopGreen, kDesktopBlue, 0xFFFF });
        (void)PxOk(pixman_region32_union(shown.get(), shown.get(), screenDamage.get()), "pixman_region32_union", shown.get());
    }
    if (g_pxFailed)
        return; // Not a picture to show; the next pass draws the whole screen.
    g_pxReported = false;
    if (!pixman_region32_not_empty(shown.get()))
        return;
    if (s.outlineShown) {
        Region edge;
        OutlineRgn(s.outline, edge.get());
        (void)PxOk(pixman_region32_intersect(edge.get(), edge.get(), shown.get()), "pixman_region32_intersect", edge.get());
        FillBoxes(edge.get(), pixman_color_t { 0x2020, 0x2020, 0x2020, 0xFFFF });
    }

    int n = 0;
    pixman_box32_t const* boxes = pixman_region32_rectangles(shown.get(), &n);
    std::vector<Rect> rects;
    rects.reserve(size_t(n));
    for (int i = 0; i < n; ++i)
        rects.push_back(Rect { int16_t(boxes[i].y1), int16_t(boxes[i].x1), int16_t(boxes[i].y2), int16_t(boxes[i].x2) });
    if (Backend* b = CurrentBackend())
        b->Present(*s.fb, rects.data(), int(rects.size()));
}

void WmSetOutline(Rect const* r)
{
    if (!WmRunning())
        return;
    WmStateRec& s = Wm();
    auto damageOutline = [&]() {
        pixman_region32_t o;
        OutlineRgn(s.outline, &o);
        (void)PxOk(pixman_region32_union(&(*s.damage)->px, &(*s.damage)->px, &o), "pixman_region32_union", &(*s.damage)->px);
        pixman_region32_fini(&o);
    };
    if (s.outlineShown)
        damageOutline();
    s.outlineShown = r != nullptr;
    if (r != nullptr) {
        s.outline = *r;
        damageOutline();
    }
}

}
