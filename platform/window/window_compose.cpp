// The compositor: window stores laid onto the screen framebuffer in z-order (document, floating
// and modal layers, the menu bar, overlays), only where the screen was damaged; then the damaged
// rectangles go to the backend.

#include "platform/window/wm_internal.h"

#include "platform/qd/qd.h"

#include <pixman.h>

#include <vector>

namespace platform {

namespace {

constexpr uint16_t kDesktopRed = 0x3030;
constexpr uint16_t kDesktopGreen = 0x4848;
constexpr uint16_t kDesktopBlue = 0x6060;

pixman_image_t* ScreenImage()
{
    WmStateRec& s = Wm();
    if (s.screenImage == nullptr) {
        FramebufferRec* fb = s.fb;
        s.screenImage = pixman_image_create_bits(PIXMAN_b8g8r8a8, fb->bounds.right - fb->bounds.left,
            fb->bounds.bottom - fb->bounds.top, reinterpret_cast<uint32_t*>(fb->pixels), fb->rowBytes);
    }
    return static_cast<pixman_image_t*>(s.screenImage);
}

// Lays the pixels of port onto the screen, inside rgn (global).
void CompositePort(GrafPort const* port, RgnHandle rgn)
{
    if (port->portPixMap == nullptr || EmptyRgn(rgn))
        return;
    WmStateRec& s = Wm();
    PixMap const& pm = **port->portPixMap;
    int w = pm.bounds.right - pm.bounds.left;
    int h = pm.bounds.bottom - pm.bounds.top;
    if (w <= 0 || h <= 0 || pm.baseAddr == nullptr)
        return;
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_b8g8r8x8, w, h, reinterpret_cast<uint32_t*>(pm.baseAddr),
        port->pixRowBytes);
    if (src == nullptr)
        return;
    pixman_image_t* dst = ScreenImage();
    pixman_region32_t clip;
    pixman_region32_init(&clip);
    pixman_region32_copy(&clip, &(*rgn)->px);
    pixman_region32_translate(&clip, -s.fb->bounds.left, -s.fb->bounds.top);
    pixman_image_set_clip_region32(dst, &clip);
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, port->portGlobal.h - s.fb->bounds.left,
        port->portGlobal.v - s.fb->bounds.top, w, h);
    pixman_image_set_clip_region32(dst, nullptr);
    pixman_region32_fini(&clip);
    pixman_image_unref(src);
}

void CompositeWindow(WindowRef w, RgnHandle damage, RgnHandle tmp)
{
    if (!w->visible)
        return;
    DiffRgn(w->strucRgn, w->contRgn, tmp);
    SectRgn(tmp, damage, tmp);
    CompositePort(&w->framePort, tmp);
    SectRgn(w->contRgn, damage, tmp);
    CompositePort(&w->port, tmp);
}

void FillBoxes(RgnHandle rgn, pixman_color_t const& color)
{
    WmStateRec& s = Wm();
    int n = 0;
    pixman_box32_t* boxes = pixman_region32_rectangles(&(*rgn)->px, &n);
    if (n == 0)
        return;
    std::vector<pixman_box32_t> moved(boxes, boxes + n);
    for (auto& b : moved) {
        b.x1 -= s.fb->bounds.left;
        b.x2 -= s.fb->bounds.left;
        b.y1 -= s.fb->bounds.top;
        b.y2 -= s.fb->bounds.top;
    }
    pixman_image_fill_boxes(PIXMAN_OP_SRC, ScreenImage(), &color, n, moved.data());
}

void OutlineRgn(Rect const& r, RgnHandle out)
{
    Rect outer = r;
    Rect inner = r;
    InsetRect(&inner, 1, 1);
    UniqueRgn a, b;
    RectRgn(a, &outer);
    RectRgn(b, &inner);
    DiffRgn(a, b, out);
}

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
    WmStateRec& s = Wm();
    if (EmptyRgn(s.damage))
        return;
    UniqueRgn screen;
    RectRgn(screen, &s.fb->bounds);
    SectRgn(s.damage, screen, s.damage);
    if (EmptyRgn(s.damage))
        return;
    RgnHandle damage = s.damage;
    RgnHandle tmp = s.scratch;

    pixman_color_t desk { kDesktopRed, kDesktopGreen, kDesktopBlue, 0xFFFF };
    FillBoxes(damage, desk);
    for (auto it = s.windows.rbegin(); it != s.windows.rend(); ++it) {
        if ((*it)->layer != WindowLayer::Overlay)
            CompositeWindow(*it, damage, tmp);
    }
    if (s.menuBarOpen) {
        RectRgn(tmp, &s.menuBar.portRect);
        SectRgn(tmp, damage, tmp);
        CompositePort(&s.menuBar, tmp);
    }
    for (auto it = s.windows.rbegin(); it != s.windows.rend(); ++it) {
        if ((*it)->layer == WindowLayer::Overlay)
            CompositeWindow(*it, damage, tmp);
    }
    if (s.outlineShown) {
        OutlineRgn(s.outline, tmp);
        SectRgn(tmp, damage, tmp);
        pixman_color_t ink { 0x2020, 0x2020, 0x2020, 0xFFFF };
        FillBoxes(tmp, ink);
    }

    std::vector<Rect> rects;
    ForEachRect(damage, [&](Rect r) { rects.push_back(r); });
    SetEmptyRgn(damage);
    if (Backend* b = CurrentBackend())
        b->Present(*s.fb, rects.data(), int(rects.size()));
}

void WmSetOutline(Rect const* r)
{
    if (!WmRunning())
        return;
    WmStateRec& s = Wm();
    UniqueRgn edge;
    if (s.outlineShown) {
        OutlineRgn(s.outline, edge);
        UnionRgn(s.damage, edge, s.damage);
    }
    s.outlineShown = r != nullptr;
    if (r != nullptr) {
        s.outline = *r;
        OutlineRgn(s.outline, edge);
        UnionRgn(s.damage, edge, s.damage);
    }
}

}
