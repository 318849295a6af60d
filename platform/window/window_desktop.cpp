// Each visible window as a desktop window of its own, when the backend shows them so: the list
// handed to the backend (document windows carry the menu strip above their frame, open menus
// drop below the strip they came from, a bar-only window stands in while no document window is
// up; each window's outline, its strip and structure, for the desktop to cut it to), the fitting
// of frames and strips onto the displays, the desktop's hit test, and what the desktop did to
// its windows coming back as the toolbox's own moves, sizes, activations and clicks in the
// close box.

#include "platform/window/wm_internal.h"

#include "platform/identity/identity.h"
#include "platform/menu/menu_internal.h"
#include "platform/qd/qd.h"
#include "platform/region/region.h"
#include "platform/text/text.h"

#include <pixman.h>

#include <algorithm>

namespace platform {

namespace {

// The bar-only window's name with the backend (windows are named by their records' addresses).
constexpr uintptr_t kBarWindowId = 1;

bool ShowsWindows() { return WmRunning() && CurrentBackend() != nullptr && CurrentBackend()->ShowsWindowsApart(); }

Rect Bounds(WindowRef w) { return (*w->strucRgn)->rgnBBox; }

WindowRef LiveWindow(uintptr_t id)
{
    for (WindowRef w : Wm().windows)
        if (reinterpret_cast<uintptr_t>(w) == id)
            return w;
    return nullptr;
}

// The display holding most of r; the main one when none does.
Rect DisplayOf(Rect const& r)
{
    std::vector<Rect> const& screens = Wm().fb->screens;
    Rect best = screens.front();
    int64_t bestArea = 0;
    for (Rect const& d : screens) {
        Rect part;
        if (!SectRect(&r, &d, &part))
            continue;
        int64_t area = int64_t(part.right - part.left) * (part.bottom - part.top);
        if (area > bestArea) {
            bestArea = area;
            best = d;
        }
    }
    return best;
}

// A desktop rectangle of w x h at `at`, moved inside display d as far as it fits.
Point KeepInside(Point at, int w, int h, Rect const& d)
{
    at.h = int16_t(std::max<int>(d.left, std::min<int>(at.h, d.right - w)));
    at.v = int16_t(std::max<int>(d.top, std::min<int>(at.v, d.bottom - h)));
    return at;
}

// Moves w so that its frame, with a strip of stripW x stripH above it (from its left edge),
// lies on a display.
void FitOnDisplay(WindowRef w, int16_t stripH, int16_t stripW)
{
    Rect b = Bounds(w);
    Rect d = DisplayOf(b);
    int width = std::max<int>(b.right - b.left, stripW);
    Point at = KeepInside(Point { int16_t(b.top - stripH), b.left }, width, b.bottom - b.top + stripH, d);
    int dh = at.h - b.left;
    int dv = at.v + stripH - b.top;
    if (dh != 0 || dv != 0)
        MoveWindow(w, int16_t(w->port.portGlobal.h + dh), int16_t(w->port.portGlobal.v + dv), false);
}

// The region the definition gives for part, or kWindowTitleBarRgn (never asked for a part)
// when the part has none of its own.
WindowRegionCode RegionOfPart(WindowPartCode part)
{
    switch (part) {
    case inGoAway: return kWindowCloseBoxRgn;
    case inZoomIn:
    case inZoomOut: return kWindowZoomBoxRgn;
    case inCollapseBox: return kWindowCollapseBoxRgn;
    case inGrow: return kWindowGrowRgn;
    case inDrag: return kWindowDragRgn;
    default: return kWindowTitleBarRgn;
    }
}

// The first point of r (row by row; from the bottom-right corner when fromEnd) that the
// definition's own hit test places in part; false when none does.
bool FindPartIn(WindowRef w, WindowPartCode part, Rect const& r, bool fromEnd, Point* out)
{
    for (int i = 0; i < r.bottom - r.top; ++i) {
        int16_t v = int16_t(fromEnd ? r.bottom - 1 - i : r.top + i);
        for (int j = 0; j < r.right - r.left; ++j) {
            Point p { v, int16_t(fromEnd ? r.right - 1 - j : r.left + j) };
            if (WmPartOf(w, p) == part) {
                *out = p;
                return true;
            }
        }
    }
    return false;
}

// A point of w's part, as the definition's own hit test places it. The definition is asked for
// the part's region first, and only that is searched, its middle first: each hit test may build
// the frame's regions, and a search of the whole title bar for a box the frame does not show
// would take thousands of them (the menus are adjusted this way at every click in the bar). A
// definition that does not know the region is searched in its top rows (the bottom ones for
// the grow box). False when the frame has no such part.
bool PartPoint(WindowRef w, WindowPartCode part, Point* out)
{
    bool const fromEnd = part == inGrow;
    WindowRegionCode const code = RegionOfPart(part);
    if (code != kWindowTitleBarRgn) {
        UniqueRgn rgn;
        if (GetWindowRegion(w, code, rgn) == noErr) {
            Rect r = (*rgn.get())->rgnBBox;
            if (EmptyRect(&r))
                return false;
            // The middle, then a grid over the region: a box is hit anywhere inside it, and a
            // box the frame shows only in some states (the zoom box zooming in or out) costs a
            // few tests when it is the other one. The drag and grow regions, which may be
            // ragged, are searched through when the grid misses.
            constexpr int kGrid = 5;
            Point middle { int16_t((r.top + r.bottom) / 2), int16_t((r.left + r.right) / 2) };
            if (PtInRgn(middle, rgn) && WmPartOf(w, middle) == part) {
                *out = middle;
                return true;
            }
            for (int i = 0; i < kGrid; ++i) {
                for (int j = 0; j < kGrid; ++j) {
                    Point p { int16_t(r.top + (r.bottom - 1 - r.top) * i / (kGrid - 1)),
                        int16_t(r.left + (r.right - 1 - r.left) * j / (kGrid - 1)) };
                    if (PtInRgn(p, rgn) && WmPartOf(w, p) == part) {
                        *out = p;
                        return true;
                    }
                }
            }
            return (part == inDrag || part == inGrow) && FindPartIn(w, part, r, fromEnd, out);
        }
    }
    Rect b = Bounds(w);
    b.bottom = fromEnd ? b.bottom : int16_t(std::min<int>(b.bottom, b.top + 40));
    b.top = fromEnd ? int16_t(std::max<int>(b.top, b.bottom - 40)) : b.top;
    return FindPartIn(w, part, b, fromEnd, out);
}

// The width of the bar that holds every menu title.
int16_t BarWidth(Rect const& bar)
{
    int16_t right = int16_t(bar.left + 64);
    for (MenuTitleLayout const& t : LayOutMenuTitles())
        right = std::max<int16_t>(right, int16_t(t.rect.right + 8));
    return int16_t(std::min<int>(right, bar.right) - bar.left);
}

// The pixels of r's desktop window, in its own coordinates: the strip across the top, the
// structure region below it (a frame's rounded corners, shadows, a strip wider than the frame
// leave the rest of the box to the desktop). Empty when that fills the whole box.
std::vector<Rect> ShapeOf(WindowRef w, DesktopWindowRec const& r)
{
    int16_t const stripH = EmptyRect(&r.strip) ? 0 : int16_t(r.strip.bottom - r.strip.top);
    int16_t const stripW = EmptyRect(&r.strip) ? 0 : int16_t(r.strip.right - r.strip.left);
    std::vector<Rect> shape;
    if (stripH > 0)
        shape.push_back(Rect { 0, 0, stripH, stripW });
    int n = 0;
    pixman_box32_t const* boxes = pixman_region32_rectangles(&(*w->strucRgn)->px, &n);
    for (int i = 0; i < n; ++i) {
        pixman_box32_t const& b = boxes[i];
        shape.push_back(Rect { int16_t(b.y1 - r.frame.top + stripH), int16_t(b.x1 - r.frame.left),
            int16_t(b.y2 - r.frame.top + stripH), int16_t(b.x2 - r.frame.left) });
    }
    // The pieces never overlap (the strip's rows lie above the frame's; a region's rectangles
    // are disjoint), so covering the box's area is covering the box.
    int64_t area = 0;
    for (Rect const& a : shape)
        area += int64_t(a.right - a.left) * (a.bottom - a.top);
    int64_t box = int64_t(std::max<int>(stripW, r.frame.right - r.frame.left)) * (stripH + r.frame.bottom - r.frame.top);
    if (area == box)
        shape.clear();
    return shape;
}

DesktopHit DesktopHitOf(uintptr_t id, Point global)
{
    WindowRef w = LiveWindow(id);
    if (w == nullptr || w->layer == WindowLayer::Overlay)
        return DesktopHit::Normal;
    switch (WmPartOf(w, global)) {
    case inDrag:
        return DesktopHit::Drag;
    case inGrow:
        return DesktopHit::Grow;
    default:
        return DesktopHit::Normal;
    }
}

}

int16_t MenuStripHeight(WindowRef window)
{
    if (!ShowsWindows() || window == nullptr || LiveWindow(reinterpret_cast<uintptr_t>(window)) == nullptr
        || window->layer != WindowLayer::Document)
        return 0;
    Rect const& bar = Wm().menuBar.portRect;
    return int16_t(bar.bottom - bar.top);
}

void WmSyncDesktopWindows()
{
    if (!ShowsWindows())
        return;
    WmStateRec& s = Wm();
    Backend* backend = CurrentBackend();
    if (!s.desktopHitSet) {
        backend->SetDesktopHitTest(DesktopHitOf);
        s.desktopHitSet = true;
    }
    Rect const bar = s.menuBar.portRect;
    int16_t const stripH = int16_t(bar.bottom - bar.top);
    int16_t const barW = BarWidth(bar);
    // No frame or strip hangs off the displays.
    std::vector<WindowRef> snapshot = s.windows;
    for (WindowRef w : snapshot) {
        if (!w->visible || w->layer == WindowLayer::Overlay)
            continue;
        bool strip = w->layer == WindowLayer::Document;
        FitOnDisplay(w, strip ? stripH : 0, strip ? barW : 0);
    }
    WindowRef frontDoc = nullptr;
    for (WindowRef w : s.windows) {
        if (frontDoc == nullptr && w->visible && w->layer == WindowLayer::Document)
            frontDoc = w;
    }
    Rect const& main = s.fb->screens.front();
    Point anchor = frontDoc ? Point { int16_t(Bounds(frontDoc).top - stripH), Bounds(frontDoc).left }
                            : Point { main.top, main.left };
    std::vector<DesktopWindowRec> list;
    for (WindowRef w : s.windows) {
        if (!w->visible)
            continue;
        DesktopWindowRec r;
        r.id = reinterpret_cast<uintptr_t>(w);
        r.frame = Bounds(w);
        r.desktop = Point { r.frame.top, r.frame.left };
        r.title = MacRomanToUtf8(w->title);
        r.resizable = (w->attributes & kWindowResizableAttribute) != 0;
        switch (w->layer) {
        case WindowLayer::Overlay:
            r.kind = DesktopWindowKind::Popup;
            // The menus dropped from the bar (and their submenus) lie beside the screens, below
            // the bar: they show below the strip they came from. Other overlays (a pop-up menu
            // of a dialog) show where they are.
            if (r.frame.left >= bar.left && r.frame.top >= bar.bottom) {
                Point at { int16_t(anchor.v + stripH + r.frame.top - bar.bottom), int16_t(anchor.h + r.frame.left - bar.left) };
                Rect d = DisplayOf(Rect { anchor.v, anchor.h, int16_t(anchor.v + stripH), int16_t(anchor.h + barW) });
                r.desktop = KeepInside(at, r.frame.right - r.frame.left, r.frame.bottom - r.frame.top, d);
            }
            break;
        case WindowLayer::Document: {
            r.kind = DesktopWindowKind::Document;
            // The strip holds every menu title, wider than a narrow frame: its overhang beyond
            // the frame is strip alone, the desktop shows through below it.
            r.strip = Rect { bar.top, bar.left, bar.bottom, int16_t(bar.left + barW) };
            r.desktop.v = int16_t(r.frame.top - stripH);
            break;
        }
        case WindowLayer::Floating:
            if (s.desktopSuspended)
                continue; // Floating windows go while the program is in the background.
            r.kind = DesktopWindowKind::Floating;
            break;
        case WindowLayer::Modal:
            r.kind = DesktopWindowKind::Modal;
            break;
        }
        r.shape = ShapeOf(w, r);
        list.push_back(std::move(r));
    }
    if (frontDoc == nullptr) {
        // The program stays within reach (a new chat window, Quit) through its bar alone.
        DesktopWindowRec r;
        r.id = kBarWindowId;
        r.kind = DesktopWindowKind::Bar;
        r.strip = Rect { bar.top, bar.left, bar.bottom, int16_t(bar.left + barW) };
        r.desktop = anchor;
        r.title = ApplicationName();
        list.push_back(std::move(r));
    }
    if (list != s.desktopShown) {
        s.desktopShown = list;
        backend->SetDesktopWindows(list);
    }
}

void WmDesktopInput(InputRec const& in)
{
    if (!WmRunning())
        return;
    WmStateRec& s = Wm();
    if (in.kind == InputKind::FocusIn || in.kind == InputKind::FocusOut) {
        s.desktopSuspended = in.kind == InputKind::FocusOut;
        return;
    }
    WindowRef w = LiveWindow(in.window);
    if (w == nullptr || !w->visible || w->layer == WindowLayer::Overlay)
        return;
    Point at {};
    switch (in.kind) {
    case InputKind::WindowMoved: {
        Rect b = Bounds(w);
        int dh = in.where.h - b.left;
        int dv = in.where.v - b.top;
        if (dh == 0 && dv == 0)
            return;
        MoveWindow(w, int16_t(w->port.portGlobal.h + dh), int16_t(w->port.portGlobal.v + dv), false);
        if (PartPoint(w, inDrag, &at))
            EvPostDesktopReport(w, inDrag, at);
        break;
    }
    case InputKind::WindowSized: {
        Rect b = Bounds(w);
        Rect c = WmContentRect(w);
        int width = in.wheelX - ((b.right - b.left) - (c.right - c.left));
        int height = in.wheelY - ((b.bottom - b.top) - (c.bottom - c.top));
        if (width <= 0 || height <= 0)
            return;
        SizeWindow(w, int16_t(width), int16_t(height), true);
        if (PartPoint(w, inGrow, &at)) {
            if (w != FrontNonFloatingWindow() && w->layer != WindowLayer::Floating)
                SelectWindow(w);
            EvPostDesktopReport(w, inGrow, at);
        }
        break;
    }
    case InputKind::WindowFocus: {
        // A modal window keeps the program modal: the focus given to another window is not taken.
        WindowRef front = FrontNonFloatingWindow();
        if (w->layer == WindowLayer::Floating || w == front || (front != nullptr && front->layer == WindowLayer::Modal))
            return;
        SelectWindow(w);
        break;
    }
    case InputKind::WindowClose:
        // A click in the close box of a window behind only brings it forward: the window the
        // desktop closes comes to the front first.
        if (PartPoint(w, inGoAway, &at)) {
            if (w != FrontNonFloatingWindow() && w->layer != WindowLayer::Floating)
                SelectWindow(w);
            EvPostDesktopReport(w, inGoAway, at);
        }
        break;
    default:
        break;
    }
}

bool WindowHasBox(WindowRef window, WindowPartCode part)
{
    if (window == nullptr || !IsWindowVisible(window))
        return false;
    // The definition's region of the box tells without a hit test, which may also change the
    // look of the frame's widgets under the point it is given.
    WindowRegionCode const code = RegionOfPart(part);
    if (code == kWindowCloseBoxRgn || code == kWindowZoomBoxRgn || code == kWindowCollapseBoxRgn) {
        UniqueRgn rgn;
        if (GetWindowRegion(window, code, rgn) == noErr)
            return !EmptyRgn(rgn);
    }
    Point at;
    return PartPoint(window, part, &at);
}

bool ClickWindowBox(WindowRef window, WindowPartCode part)
{
    Point at;
    if (window == nullptr || !IsWindowVisible(window) || !PartPoint(window, part, &at))
        return false;
    EvPostDesktopReport(window, part, at);
    return true;
}

bool ShowsDesktopWindows() { return ShowsWindows(); }

bool MinimizeDesktopWindow(WindowRef window)
{
    if (!ShowsWindows() || window == nullptr)
        return false;
    return CurrentBackend()->MinimizeDesktopWindow(reinterpret_cast<uintptr_t>(window));
}

void RaiseDesktopWindows()
{
    if (Backend* backend = CurrentBackend())
        backend->RaiseDesktopWindows();
}

}
