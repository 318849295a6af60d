// Finding windows under the mouse and the tracking loops of dragging, growing, the frame's boxes
// and zooming. The loops pump events through WaitMouseUp, so the wait hook runs and the screen
// is recomposed at every step; injected input drives them the same as a hand on the mouse.

#include "platform/window/window.h"

#include "platform/event/event.h"
#include "platform/qd/qd.h"
#include "platform/window/wm_internal.h"

#include <algorithm>

using namespace platform;

namespace {

Point Clamp(Point p, Rect const& r)
{
    p.h = std::clamp<int16_t>(p.h, r.left, int16_t(r.right - 1));
    p.v = std::clamp<int16_t>(p.v, r.top, int16_t(r.bottom - 1));
    return p;
}

}

namespace platform {

WindowPartCode WmPartOf(WindowRef w, Point pt)
{
    if (!w->visible || !PtInRgn(pt, w->strucRgn))
        return inDesk;
    intptr_t hit = w->defProc(w->varCode, w, kWindowMsgHitTest, PointToWindowParam(pt));
    if (hit == wNoHit)
        return inDesk;
    WindowPartCode part = WindowPartCode(hit + 2);
    if (part == inZoomOut && WmInStdState(w))
        part = inZoomIn;
    return part;
}

}

namespace {

// The window the mouse was last over: it hears one more hit test when the mouse leaves it, so a
// frame that shows where the mouse is (a hover look) can take it back.
WindowRef g_lastUnder = nullptr;

}

namespace platform {

void WmMouseMoved(Point where)
{
    if (!WmRunning())
        return;
    WindowRef under = nullptr;
    (void)FindWindow(where, &under); // Ignored: the hit test itself is what counts here.
    WindowRef last = g_lastUnder;
    g_lastUnder = under;
    if (last != nullptr && last != under && IsValidWindowPtr(last) && last->visible)
        (void)last->defProc(last->varCode, last, kWindowMsgHitTest, PointToWindowParam(where)); // Ignored: nothing is hit.
}

void WmForgetMouseWindow(WindowRef w)
{
    if (g_lastUnder == w)
        g_lastUnder = nullptr;
}

}

WindowPartCode FindWindow(Point where, WindowRef* window)
{
    if (window != nullptr)
        *window = nullptr;
    if (!WmRunning())
        return inDesk;
    if (GrafPtr bar = GetMenuBarPort(); bar != nullptr && PtInRect(where, &bar->portRect))
        return inMenuBar;
    for (WindowRef w : Wm().windows) {
        if (w->layer == WindowLayer::Overlay)
            continue;
        WindowPartCode part = WmPartOf(w, where);
        if (part != inDesk) {
            if (window != nullptr)
                *window = w;
            return part;
        }
    }
    return inDesk;
}

void DragWindow(WindowRef w, Point startPt, Rect const* limit)
{
    if (!IsValidWindowPtr(w))
        return;
    if (!(EvModifiers() & cmdKey))
        SelectWindow(w);
    if (EvTakeDesktopReport(w, inDrag))
        return; // The desktop has moved it already.
    Rect lim = limit ? *limit : (*GetGrayRgn())->rgnBBox;
    Rect start = WmContentRect(w);
    auto follow = [&] {
        Point p = Clamp(EvGlobalMouse(), lim);
        MoveWindow(w, int16_t(start.left + p.h - startPt.h), int16_t(start.top + p.v - startPt.v), false);
    };
    while (WaitMouseUp()) {
        follow();
        if (!IsValidWindowPtr(w))
            return;
    }
    if (IsValidWindowPtr(w))
        follow();
}

int32_t GrowWindow(WindowRef w, Point startPt, Rect const* sizeRect)
{
    if (!IsValidWindowPtr(w))
        return 0;
    Rect c = WmContentRect(w);
    int16_t minW = 16, minH = 16, maxW = kMaxPixSide, maxH = kMaxPixSide;
    if (sizeRect != nullptr) {
        minW = std::max<int16_t>(1, sizeRect->left);
        minH = std::max<int16_t>(1, sizeRect->top);
        maxW = std::clamp<int16_t>(sizeRect->right, minW, int16_t(kMaxPixSide));
        maxH = std::clamp<int16_t>(sizeRect->bottom, minH, int16_t(kMaxPixSide));
    }
    int16_t width = int16_t(c.right - c.left);
    int16_t height = int16_t(c.bottom - c.top);
    if (EvTakeDesktopReport(w, inGrow)) {
        // The desktop has resized it already: its size, within the program's limits, is the
        // outcome (the program sizes the window to it and lays it out again).
        width = std::clamp(width, minW, maxW);
        height = std::clamp(height, minH, maxH);
        return (int32_t(height) << 16) | uint16_t(width);
    }
    auto measure = [&] {
        Point p = EvGlobalMouse();
        width = std::clamp<int16_t>(int16_t(c.right - c.left + p.h - startPt.h), minW, maxW);
        height = std::clamp<int16_t>(int16_t(c.bottom - c.top + p.v - startPt.v), minH, maxH);
        Rect outline { c.top, c.left, int16_t(c.top + height), int16_t(c.left + width) };
        WmSetOutline(&outline);
    };
    measure();
    while (WaitMouseUp())
        measure();
    measure();
    WmSetOutline(nullptr);
    FlushScreen();
    if (width == c.right - c.left && height == c.bottom - c.top)
        return 0;
    return (int32_t(height) << 16) | uint16_t(width);
}

Boolean TrackBox(WindowRef w, Point thePt, WindowPartCode part)
{
    (void)thePt;
    if (!IsValidWindowPtr(w))
        return false;
    if (EvTakeDesktopReport(w, part))
        return true; // The desktop's own close request.
    auto inside = [&] {
        WindowPartCode now = WmPartOf(w, EvGlobalMouse());
        if (part == inZoomIn || part == inZoomOut)
            return now == inZoomIn || now == inZoomOut;
        return now == part;
    };
    // The pressed box is drawn toggled while the mouse is inside it and drawn back when it
    // leaves or the button goes up: the definition's draw message with the box's hit code.
    intptr_t code = part - 2;
    bool pressed = true;
    WmDrawFrame(w, code);
    while (WaitMouseUp()) {
        if (!IsValidWindowPtr(w))
            return false;
        if (inside() != pressed) {
            pressed = !pressed;
            WmDrawFrame(w, code);
        }
    }
    if (!IsValidWindowPtr(w))
        return false;
    bool hit = inside();
    if (pressed)
        WmDrawFrame(w, code);
    FlushScreen();
    return hit;
}

Boolean TrackGoAway(WindowRef w, Point thePt) { return TrackBox(w, thePt, inGoAway); }

void ZoomWindow(WindowRef w, WindowPartCode part, Boolean front)
{
    if (!IsValidWindowPtr(w))
        return;
    Rect target {};
    if (part == inZoomOut) {
        Rect now = WmContentRect(w);
        SetWindowUserState(w, &now);
        if (!GetWindowStandardState(w, &target))
            return;
    } else {
        if (!GetWindowUserState(w, &target))
            return;
    }
    if (target.right <= target.left || target.bottom <= target.top)
        return;
    MoveWindow(w, target.left, target.top, false);
    SizeWindow(w, int16_t(target.right - target.left), int16_t(target.bottom - target.top), true);
    InvalWindowRect(w, &w->port.portRect);
    if (front)
        SelectWindow(w);
}

namespace {

// The standard state of a window zoomed to an ideal content size: its top-left kept, the size
// cut to the desktop of its screen.
Rect wmIdealState(WindowRef w, Point ideal)
{
    Rect const c = WmContentRect(w);
    Rect state { c.top, c.left, int16_t(c.top + std::max<int16_t>(1, ideal.v)), int16_t(c.left + std::max<int16_t>(1, ideal.h)) };
    Rect desk {};
    if (GDHandle device = GetMainDevice())
        desk = (**device).gdRect;
    if (desk.right > desk.left && desk.bottom > desk.top) {
        state.right = std::min(state.right, desk.right);
        state.bottom = std::min(state.bottom, desk.bottom);
    }
    return state;
}

}

Boolean IsWindowInStandardState(WindowRef w, Point const* idealSize, Rect* idealStandardState)
{
    if (!IsValidWindowPtr(w) || !idealSize)
        return false;
    Rect const state = wmIdealState(w, *idealSize);
    if (idealStandardState)
        *idealStandardState = state;
    Rect const c = WmContentRect(w);
    return c.right - c.left == state.right - state.left && c.bottom - c.top == state.bottom - state.top;
}

OSStatus ZoomWindowIdeal(WindowRef w, WindowPartCode part, Point* idealSize)
{
    if (!IsValidWindowPtr(w) || !idealSize || (part != inZoomIn && part != inZoomOut))
        return paramErr;
    if (part == inZoomOut) {
        Rect const state = wmIdealState(w, *idealSize);
        SetWindowStandardState(w, &state);
    }
    ZoomWindow(w, part, false);
    return noErr;
}

int32_t DragGrayRgn(RgnHandle rgn, Point startPt, Rect const* limitRect, Rect const* slopRect, int16_t axis,
    void (*actionProc)())
{
    // The outline shown is the region's box; the mouse is pinned to limitRect and a release
    // outside slopRect cancels. Points are local to the current port.
    if (!rgn)
        return 0;
    Rect box = (**rgn).rgnBBox;
    Point start = startPt;
    LocalToGlobal(&start);
    Point last = start;
    auto measure = [&] {
        Point p = EvGlobalMouse();
        Point local = p;
        GlobalToLocal(&local);
        if (limitRect) {
            Point pinned = Clamp(local, *limitRect);
            p.h = int16_t(p.h + pinned.h - local.h);
            p.v = int16_t(p.v + pinned.v - local.v);
        }
        if (axis == 1) // hAxisOnly
            p.v = start.v;
        else if (axis == 2) // vAxisOnly
            p.h = start.h;
        last = p;
        Rect outline = box;
        Point tl { outline.top, outline.left }, br { outline.bottom, outline.right };
        LocalToGlobal(&tl);
        LocalToGlobal(&br);
        outline = Rect { tl.v, tl.h, br.v, br.h };
        OffsetRect(&outline, int16_t(p.h - start.h), int16_t(p.v - start.v));
        WmSetOutline(&outline);
        if (actionProc)
            actionProc();
    };
    measure();
    while (WaitMouseUp())
        measure();
    measure();
    WmSetOutline(nullptr);
    FlushScreen();
    Point end = last;
    GlobalToLocal(&end);
    if (slopRect && !PtInRect(end, slopRect))
        return int32_t(0x80008000u);
    int16_t const dh = int16_t(last.h - start.h), dv = int16_t(last.v - start.v);
    return (int32_t(uint16_t(dv)) << 16) | uint16_t(dh);
}
