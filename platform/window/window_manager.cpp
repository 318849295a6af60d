// Window records: creation, order and layers, highlighting and activation, geometry, update
// regions and properties.

#include "platform/be_reader.h"
#include "platform/pstring.h"
#include "platform/window/window.h"

#include "platform/control/control.h"
#include "platform/memory/memory.h"
#include "platform/menu/menu.h"
#include "platform/qd/qd.h"
#include "platform/resource/resource.h"
#include "platform/thread/thread.h"
#include "platform/verify.h"
#include "platform/text/text.h"
#include "platform/window/wm_internal.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// Written into a record when it is made, and replaced by kDeadMagic just before it is deleted.
// Whether a window is live is decided by the window list, not by these marks.
constexpr uint32_t kWindowMagic = 0x57494E44; // 'WIND'
constexpr uint32_t kDeadMagic = 0xDEADD00D;

// The one state of the window manager, null before WmInit and after WmShutdown. Many entry points
// test it and answer quietly when it is null.
WmStateRec* g_wm = nullptr;

// The layer is fixed by the class when the window is made, and Insert keeps the list sorted by it.
// Toolbar and plain windows have no case and stack with the documents.
WindowLayer LayerOfClass(WindowClass cls)
{
    switch (cls) {
    case kFloatingWindowClass:
    case kUtilityWindowClass:
        return WindowLayer::Floating;
    case kAlertWindowClass:
    case kMovableAlertWindowClass:
    case kModalWindowClass:
    case kMovableModalWindowClass:
        return WindowLayer::Modal;
    case kHelpWindowClass:
    case kOverlayWindowClass:
        return WindowLayer::Overlay;
    default:
        return WindowLayer::Document;
    }
}

// LayerOfClass would accept any number as a document, so creation asks here first. A new class
// must be added to this list or MakeWindow refuses it with paramErr.
bool KnownClass(WindowClass cls)
{
    switch (cls) {
    case kAlertWindowClass:
    case kMovableAlertWindowClass:
    case kModalWindowClass:
    case kMovableModalWindowClass:
    case kFloatingWindowClass:
    case kDocumentWindowClass:
    case kUtilityWindowClass:
    case kHelpWindowClass:
    case kToolbarWindowClass:
    case kPlainWindowClass:
    case kOverlayWindowClass:
        return true;
    default:
        return false;
    }
}

// Compares pointers and never reads through w, so it can be asked about a record that is already
// deleted. It costs a walk through the window list.
bool Live(WindowRef w)
{
    return g_wm != nullptr && w != nullptr
        && std::find(g_wm->windows.begin(), g_wm->windows.end(), w) != g_wm->windows.end();
}

// A window a caller hands to a call that changes it: null is refused quietly, a pointer to a
// window that is gone (or never was) is the caller's fault.
bool Usable(WindowRef w, char const* what)
{
    if (w == nullptr || g_wm == nullptr)
        return false;
    return BRELM_VERIFY(Live(w), what);
}

// Windows that take part in document activation: documents and modal windows.
bool Activates(WindowRef w) { return w->layer == WindowLayer::Document || w->layer == WindowLayer::Modal; }

// Nothing is sent here: the change waits until WmNextActivateEvent collects it. There is one slot
// for each direction, so a later window replaces one still waiting in the same slot.
void PostActivate(WindowRef w, bool activate)
{
    if (w->attributes & kWindowNoActivatesAttribute)
        return;
    // A window whose opposite change is still pending ends up in the newer state: delivering
    // both would leave its owner believing the older one.
    if (activate) {
        g_wm->pendingActivate = w;
        if (g_wm->pendingDeactivate == w)
            g_wm->pendingDeactivate = nullptr;
    } else {
        g_wm->pendingDeactivate = w;
        if (g_wm->pendingActivate == w)
            g_wm->pendingActivate = nullptr;
    }
}

// Inserts w at the front of its layer (or right behind `behind`, within the layer).
void Insert(WindowRef w, WindowRef behind)
{
    g_wm->layoutDirty = true;
    auto& list = g_wm->windows;
    // Taking w out first lets the same code place a new window and move an old one without a
    // duplicate. It also means that `behind` equal to w no longer counts as live, and w goes to
    // the front of its layer.
    list.erase(std::remove(list.begin(), list.end(), w), list.end());
    if (behind != nullptr && behind != kFirstWindowOfClass && Live(behind) && behind->layer == w->layer) {
        list.insert(std::find(list.begin(), list.end(), behind) + 1, w);
        return;
    }
    // The list runs front to back with layer values falling. With values 3, 2, 2, 1 and a window
    // of 2, the back of the layer is index 3, the first smaller value; the front, found below, is
    // index 1, the first value not larger.
    if (behind == nullptr) {
        // At the back of its layer.
        auto it = std::find_if(list.begin(), list.end(), [&](WindowRef o) { return o->layer < w->layer; });
        list.insert(it, w);
        return;
    }
    // Also reached when `behind` is in another layer or not live: the window then goes to the
    // front of its own layer and never leaves it.
    auto it = std::find_if(list.begin(), list.end(), [&](WindowRef o) { return o->layer <= w->layer; });
    list.insert(it, w);
}

// The frontmost visible window that takes part in activation, other than `except`.
WindowRef FrontActivating(WindowRef except)
{
    // The list runs front to back, so the first match is the frontmost. Floating and overlay
    // windows are passed over.
    for (WindowRef o : g_wm->windows) {
        if (o != except && o->visible && Activates(o))
            return o;
    }
    return nullptr;
}

// Makes w the one highlighted document (or modal) window, posting the events of the change.
void ActivateDocument(WindowRef w)
{
    // The old window is turned off before the new one is turned on, so no two are highlighted at
    // the end. A null w just turns off the current one, as happens when the last window goes.
    for (WindowRef o : g_wm->windows) {
        if (o != w && o->hilited && Activates(o)) {
            HiliteWindow(o, false);
            PostActivate(o, false);
        }
    }
    // A window already highlighted gets no second event, so selecting the active window again is
    // harmless.
    if (w != nullptr && !w->hilited) {
        HiliteWindow(w, true);
        PostActivate(w, true);
    }
}

// The shared path of both creation calls. The result is cleared before the other checks, so a
// caller sees null after any failure. The new window joins the front of its layer but is not shown
// or activated here.
OSStatus MakeWindow(WindowDefProcPtr proc, int16_t varCode, WindowClass cls, WindowAttributes attrs,
    Rect const* bounds, WindowRef* out)
{
    if (out == nullptr)
        return paramErr;
    *out = nullptr;
    if (!BRELM_VERIFY(platform::IsMainThread(), "windows are made on the main thread"))
        return paramErr;
    if (g_wm == nullptr || bounds == nullptr || !KnownClass(cls))
        return paramErr;
    // The sides are worked out in 32 bits because the difference of two 16-bit edges can reach
    // 65535. The limits below are checked before the sides are narrowed for the port.
    int32_t width = bounds->right - bounds->left;
    int32_t height = bounds->bottom - bounds->top;
    if (width <= 0 || height <= 0 || width > kMaxPixSide || height > kMaxPixSide)
        return paramErr;
    auto* w = new WindowRecord();
    w->windowClass = cls;
    w->attributes = attrs;
    w->layer = LayerOfClass(cls);
    w->defProc = proc ? proc : StandardWindowDef;
    w->varCode = varCode;
    w->strucRgn = NewRgn();
    w->contRgn = NewRgn();
    w->updateRgn = NewRgn();
    // The port starts at 0, 0 with just the size; the place on the screen goes into portGlobal. On
    // failure the record is not yet in the window list, so freeing the three regions and the
    // record undoes everything.
    if (OSErr err = OpenPort32(&w->port, Rect { 0, 0, int16_t(height), int16_t(width) }, PortKind::Window);
        err != noErr) {
        DisposeRgn(w->strucRgn);
        DisposeRgn(w->contRgn);
        DisposeRgn(w->updateRgn);
        delete w;
        return err == paramErr ? paramErr : memFullErr;
    }
    // The owner is how the drawing hook and GetWindowFromPort get from a port back to its window.
    w->port.owner = w;
    w->port.portGlobal = Point { bounds->top, bounds->left };
    w->magic = kWindowMagic;
    w->store = new WindowStoreRec;
    w->userState = *bounds;
    // The window enters the list before its definition gets the initialize message: calls the
    // definition makes on it from there would otherwise be refused as not live.
    Insert(w, kFirstWindowOfClass);
    (void)w->defProc(w->varCode, w, kWindowMsgInitialize, 0); // Ignored: nothing can fail there.
    // Comes after initialization, because it asks the definition for its regions. It also opens
    // the frame's port and draws the frame for the first time.
    WmRecalc(w);
    *out = w;
    return noErr;
}

}

// Has no check of its own: call it after WmRunning has answered true.
WmStateRec& Wm() { return *g_wm; }
bool WmRunning() { return g_wm != nullptr; }

// The place comes from portGlobal and only the size from portRect, so scrolling the port's origin
// does not move the window. A portRect from row 10 to 110 and one from 0 to 100 give the same
// answer.
Rect WmContentRect(WindowRef w)
{
    Rect const& pr = w->port.portRect;
    Point g = w->port.portGlobal;
    return Rect { g.v, g.h, int16_t(g.v + (pr.bottom - pr.top)), int16_t(g.h + (pr.right - pr.left)) };
}

// Adding the result to a local point gives the global one. With the content at global row 100 and
// pixel bounds starting at -20, the offset is 120, and local row -20 lands on 100.
Point ContentToGlobalOffset(WindowRef w)
{
    Rect const& b = (**w->port.portPixMap).bounds;
    return Point { int16_t(w->port.portGlobal.v - b.top), int16_t(w->port.portGlobal.h - b.left) };
}

// The match is exact: a window one pixel off its standard state counts as not being in it.
bool WmInStdState(WindowRef w)
{
    Rect std {};
    if (!GetWindowStandardState(w, &std))
        return false;
    Rect c = WmContentRect(w);
    return EqualRect(&c, &std);
}

// Damages the structure as it stands now. A change of shape or place therefore needs a call before
// it, for the area left behind, and one after it. A hidden window adds no area but still marks the
// layout dirty.
void WmDamageWindow(WindowRef w)
{
    g_wm->layoutDirty = true;
    if (w->visible)
        UnionRgn(g_wm->damage, w->strucRgn, g_wm->damage);
}

// To be called after any change to place, size, collapse or attributes. It damages the old area,
// asks the definition for both regions, fits the frame's store to the structure, redraws the frame
// and damages the new area.
void WmRecalc(WindowRef w)
{
    WmDamageWindow(w);
    GetWindowRegionRec req { w->strucRgn, kWindowStructureRgn };
    if (w->defProc(w->varCode, w, kWindowMsgGetRegion, reinterpret_cast<intptr_t>(&req)) != noErr)
        RectRgn(w->strucRgn, &(*w->contRgn)->rgnBBox);
    req = GetWindowRegionRec { w->contRgn, kWindowContentRgn };
    if (w->defProc(w->varCode, w, kWindowMsgGetRegion, reinterpret_cast<intptr_t>(&req)) != noErr) {
        Rect c = WmContentRect(w);
        RectRgn(w->contRgn, &c);
    }
    // With no content region, clicks find no content and invalidations are clipped to nothing
    // until the window is expanded.
    if (w->collapsed)
        SetEmptyRgn(w->contRgn);
    Rect b = (*w->strucRgn)->rgnBBox;
    // A collapsed window without a frame has an empty structure, yet the frame's port still needs
    // a rectangle to be opened or resized with.
    if (EmptyRect(&b))
        b = WmContentRect(w);
    // A null pixel map means that there is no store yet, or that opening it failed before; each
    // later call tries again. After a failure the port is reset, which makes WmDrawFrame and
    // DisposeWindow pass it by.
    if (w->framePort.portPixMap == nullptr) {
        if (OpenPort32(&w->framePort, b, PortKind::Window) != noErr)
            w->framePort = GrafPort {};
    } else if (!EqualRect(&w->framePort.portRect, &b)) {
        if (ResizePort32(&w->framePort, b) != noErr) {
            // Keep the old store; the frame shows where it fits.
        }
    }
    w->framePort.owner = w;
    // The port's rectangle is already in global coordinates, so its local and global points are
    // the same and definitions can draw the frame where it stands on the screen.
    w->framePort.portGlobal = Point { w->framePort.portRect.top, w->framePort.portRect.left };
    WmDrawFrame(w);
    // WmDrawFrame damages the window too, but not when there is no store to draw into. This call
    // covers that case.
    WmDamageWindow(w);
}

void WmDrawFrame(WindowRef w, intptr_t param)
{
    if (w->framePort.portPixMap == nullptr)
        return;
    {
        PortSaver saver;
        SetPort(&w->framePort);
        // Leaves the frame's own pixels alone drawable. The region is copied state, rebuilt on
        // each draw, so a changed structure or content takes effect here.
        DiffRgn(w->strucRgn, w->contRgn, w->framePort.visRgn);
        SetRectRgn(w->framePort.clipRgn, -32767, -32767, 32767, 32767);
        (void)w->defProc(w->varCode, w, kWindowMsgDraw, param); // Ignored: drawing answers nothing.
        // Puts the visible region back to the whole port once the definition has drawn, so the
        // narrowed one does not outlive this call.
        RectRgn(w->framePort.visRgn, &w->framePort.portRect);
    }
    WmDamageWindow(w);
}

namespace {

// The desktop: every screen, less the menu bar.
void SetDesktopRegion(Rect const& bar)
{
    // Built as a union because the screens together need not form a rectangle. Its bounding box
    // can therefore cover places that are on no screen.
    SetEmptyRgn(g_wm->gray);
    for (Rect const& s : g_wm->fb->screens) {
        UniqueRgn r;
        RectRgn(r, &s);
        UnionRgn(g_wm->gray, r, g_wm->gray);
    }
    UniqueRgn barRgn;
    RectRgn(barRgn, &bar);
    DiffRgn(g_wm->gray, barRgn, g_wm->gray);
}

}

// Sets up the one state. The framebuffer record is kept by pointer and not freed at shutdown, so
// it must outlive the window manager. It needs at least one screen, since the first is taken as
// the main one.
void WmInit(FramebufferRec* fb)
{
    g_wm = new WmStateRec;
    g_wm->fb = fb;
    g_wm->damage = NewRgn();
    g_wm->gray = NewRgn();
    g_wm->scratch = NewRgn();
    pixman_region32_init(&g_wm->desktopVisible);
    pixman_region32_init(&g_wm->shownDamage);
    Rect const& main = fb->screens.front();
    Rect bar = EmptyRect(&fb->menuBar) ? Rect { main.top, main.left, int16_t(main.top + kMenuBarHeight), main.right }
                                       : fb->menuBar;
    // If the port cannot be opened, menuBarOpen is not set: GetMenuBarPort then answers null and
    // shutdown does not close it.
    if (OpenPort32(&g_wm->menuBar, bar, PortKind::Window) == noErr) {
        g_wm->menuBarOpen = true;
        g_wm->menuBar.portGlobal = Point { bar.top, bar.left };
    }
    SetDesktopRegion(bar);
    // Turns drawing in a port into screen damage. The rectangle arrives in the port's coordinates
    // and is made global according to which port it is: the bar, a window's content or a window's
    // frame. Drawing in any other port is ignored.
    SetPortDrawnHook([](GrafPtr port, Rect const& local) {
        if (g_wm == nullptr)
            return;
        Rect global = local;
        if (port == &g_wm->menuBar) {
            // The bar's port is in global coordinates.
        } else if (auto* w = static_cast<WindowRef>(port->owner); w != nullptr && Live(w)) {
            // Drawing in a hidden window still lands in its port but changes nothing on the
            // screen. ShowWindow damages the whole window later.
            if (!w->visible)
                return;
            if (port == &w->port) {
                Point off = ContentToGlobalOffset(w);
                OffsetRect(&global, off.h, off.v);
            } else if (port != &w->framePort) {
                return;
            }
        } else {
            return;
        }
        if (port != &g_wm->menuBar) {
            WmAddWindowDamage(static_cast<WindowRef>(port->owner), global);
            return;
        }
        UniqueRgn r;
        RectRgn(r, &global);
        UnionRgn(g_wm->damage, r, g_wm->damage);
    });
    SetPortScreenHooks(&kWmScreenHooks);
    WmDamageAll();
}

void WmScreenChanged()
{
    if (g_wm == nullptr)
        return;
    FramebufferRec* fb = g_wm->fb;
    Rect const& main = fb->screens.front();
    Rect bar { main.top, main.left, int16_t(main.top + kMenuBarHeight), main.right };
    // The bar is redrawn only when its port took the new size.
    if (g_wm->menuBarOpen && ResizePort32(&g_wm->menuBar, bar) == noErr)
        DrawMenuBar();
    SetDesktopRegion(bar);
    WmFreeScreenImage();
    WmFreeVisible();
    WmDamageAll();
}

void WmShutdown()
{
    if (g_wm == nullptr)
        return;
    // Each call takes its window out of the list, which ends the loop. It runs first because
    // disposing of a window still needs the state, the ports and the damage region.
    while (!g_wm->windows.empty())
        DisposeWindow(g_wm->windows.front());
    // The hooks go before the ports and regions they work with are freed.
    SetPortDrawnHook(nullptr);
    SetPortScreenHooks(nullptr);
    if (g_wm->menuBarOpen)
        ClosePort(&g_wm->menuBar);
    WmFreeScreenImage();
    WmFreeVisible();
    pixman_region32_fini(&g_wm->desktopVisible);
    pixman_region32_fini(&g_wm->shownDamage);
    DisposeRgn(g_wm->damage);
    DisposeRgn(g_wm->gray);
    DisposeRgn(g_wm->scratch);
    delete g_wm;
    g_wm = nullptr;
}

void WmDamageAll()
{
    if (g_wm == nullptr)
        return;
    // Replaces the gathered damage instead of adding to it, since the whole framebuffer contains
    // whatever was there.
    RectRgn(g_wm->damage, &g_wm->fb->bounds);
}

// Hands out the waiting changes one at a time, the deactivation before the activation, so an owner
// sees the old window go off before the new one comes on. Without `remove` the event is just
// looked at, and the next call gives it again.
bool WmNextActivateEvent(EventRecord* ev, bool remove)
{
    if (g_wm == nullptr)
        return false;
    bool activate = g_wm->pendingDeactivate == nullptr;
    WindowRef& slot = activate ? g_wm->pendingActivate : g_wm->pendingDeactivate;
    if (slot == nullptr)
        return false;
    *ev = EventRecord { activateEvt, reinterpret_cast<uintptr_t>(slot), TickCount(), EvGlobalMouse(),
        EventModifiers(EvModifiers() | (activate ? activeFlag : 0)) };
    // slot is a reference to the pending field itself, so this clears the one just reported and
    // leaves the other waiting.
    if (remove)
        slot = nullptr;
    return true;
}

// Reports the frontmost window that needs drawing and takes nothing away. The same window comes
// back at every call until BeginUpdate or a Valid call empties its update region; an owner that
// does neither holds back the windows behind.
bool WmNextUpdateEvent(EventRecord* ev)
{
    if (g_wm == nullptr)
        return false;
    for (WindowRef w : g_wm->windows) {
        if (w->visible && !w->collapsed && !(w->attributes & kWindowNoUpdatesAttribute) && !EmptyRgn(w->updateRgn)) {
            *ev = EventRecord { updateEvt, reinterpret_cast<uintptr_t>(w), TickCount(), EvGlobalMouse(), EvModifiers() };
            return true;
        }
    }
    return false;
}

std::string WmDesktopTitle()
{
    WindowRef w = FrontNonFloatingWindow();
    return w ? MacRomanToUtf8(w->title) : std::string();
}

WindowLayer GetWindowLayer(WindowRef window) { return window->layer; }

GrafPtr GetMenuBarPort() { return g_wm && g_wm->menuBarOpen ? &g_wm->menuBar : nullptr; }

void DamageScreen(Rect const& global)
{
    if (g_wm == nullptr)
        return;
    UniqueRgn r;
    RectRgn(r, &global);
    UnionRgn(g_wm->damage, r, g_wm->damage);
}

int CountWindows() { return g_wm ? int(g_wm->windows.size()) : 0; }

// A null or dead window is passed over without complaint, unlike in the calls that go through
// Usable.
void RedrawWindowFrame(WindowRef window, intptr_t param)
{
    if (Live(window) && window->visible)
        WmDrawFrame(window, param);
}

}

using namespace platform;

// Creation.

OSStatus CreateNewWindow(WindowClass windowClass, WindowAttributes attributes, Rect const* contentBounds,
    WindowRef* outWindow)
{
    return MakeWindow(nullptr, 0, windowClass, attributes, contentBounds, outWindow);
}

OSStatus CreateCustomWindow(WindowDefSpec const* def, WindowClass windowClass, WindowAttributes attributes,
    Rect const* contentBounds, WindowRef* outWindow)
{
    // Of the kinds of definition, a procedure pointer is the one accepted. The result is cleared
    // here because MakeWindow, which would do it, is not reached.
    if (def == nullptr || def->defType != kWindowDefProcPtr || def->defProc == nullptr) {
        if (outWindow)
            *outWindow = nullptr;
        return paramErr;
    }
    return MakeWindow(def->defProc, def->varCode, windowClass, attributes, contentBounds, outWindow);
}

// Translates the old numbered window kinds into a class and attributes, then creates the window
// through the same path as the newer calls. It answers null on failure.
WindowRef NewCWindow(void* storage, Rect const* bounds, ConstStr255Param title, Boolean visible, int16_t procID,
    WindowRef behind, Boolean goAwayFlag, SRefCon refCon)
{
    if (storage != nullptr)
        return nullptr; // Records are always ours.
    int16_t kind = int16_t(procID & 15);
    WindowClass cls = kDocumentWindowClass;
    WindowAttributes attrs = 0;
    // In both floating ranges the low bits choose the extras: bit 2 the grow box, bit 4 the zoom
    // box. 1062 is 1056 + 6, so it gets both.
    if (procID >= 1056 && procID <= 1071) { // Utility (floating) frames.
        cls = kFloatingWindowClass;
        if (procID & 2)
            attrs |= kWindowResizableAttribute;
        if (procID & 4)
            attrs |= kWindowFullZoomAttribute;
    } else if (procID >= floatProc && procID <= floatZoomGrowProc) {
        cls = kFloatingWindowClass;
        if (procID & 2)
            attrs |= kWindowResizableAttribute;
        if (procID & 4)
            attrs |= kWindowFullZoomAttribute;
    } else if (procID < 16) {
        switch (kind) {
        case dBoxProc:
            cls = kModalWindowClass;
            break;
        case plainDBox:
        case altDBoxProc:
            cls = kPlainWindowClass;
            break;
        case movableDBoxProc:
            cls = kMovableModalWindowClass;
            break;
        case documentProc:
            attrs |= kWindowResizableAttribute;
            break;
        case zoomDocProc:
            attrs |= kWindowResizableAttribute | kWindowFullZoomAttribute;
            break;
        case zoomNoGrow:
            attrs |= kWindowFullZoomAttribute;
            break;
        // A number without a case keeps the defaults, a document window without grow or zoom box.
        // Numbers from 16 up that lie outside the floating ranges end the same way.
        default:
            break;
        }
    }
    if (goAwayFlag)
        attrs |= kWindowCloseBoxAttribute;
    WindowRef w = nullptr;
    if (CreateNewWindow(cls, attrs, bounds, &w) != noErr)
        return nullptr;
    // Creation has already put the window at the front of its layer. A null `behind` sends it to
    // the back, and another window puts it right behind that one if both share a layer.
    if (behind != kFirstWindowOfClass) {
        Insert(w, behind);
    }
    w->refCon = refCon;
    if (title != nullptr)
        SetWTitle(w, title);
    // Shown last, when order, reference value and title are set: ShowWindow activates the window
    // only if it is the front one, so the order must be final.
    if (visible)
        ShowWindow(w);
    return w;
}

// Reads the fields in order from big-endian data: rectangle 8 bytes, kind 2, two flags of one byte
// with a filler byte each, reference value 4, then the title. The title's length byte is therefore
// at offset 18.
OSErr ParseWindRes(uint8_t const* d, size_t size, WindResRec* out)
{
    if (d == nullptr || out == nullptr)
        return paramErr;
    platform::BeReader in(d, size);
    WindResRec rec {};
    rec.bounds = in.ReadRect();
    rec.procID = in.I16();
    rec.visible = in.U8() != 0;
    in.Skip(1);
    rec.goAwayFlag = in.U8() != 0;
    in.Skip(1);
    rec.refCon = in.I32();
    in.PString(rec.title);
    // One check after all the reads is enough to reject data that is too short, because the fields
    // were gathered in a local record.
    if (!in.ok())
        return paramErr; // *out is left as it was.
    *out = rec;
    return noErr;
}

void DisposeWindow(WindowRef w)
{
    if (!Usable(w, "DisposeWindow: not a live window"))
        return;
    // Noted now, since the record is gone by the time the next window is activated. A floating
    // window never counts, so its going leaves the active document alone.
    bool wasActive = w->hilited && Activates(w) && w->visible;
    KillControls(w); // The window's controls go with it, so none is left under a freed pointer.
    // The damage is taken from the structure region, so it has to be recorded before that region
    // is freed.
    WmDamageWindow(w);
    (void)w->defProc(w->varCode, w, kWindowMsgCleanUp, 0); // Ignored: nothing can fail there.
    auto& list = g_wm->windows;
    // From here on the window is no longer live. The definition got its clean-up message before
    // this, while calls on the window were still accepted.
    list.erase(std::remove(list.begin(), list.end(), w), list.end());
    // A waiting event would otherwise carry the address of a deleted record.
    if (g_wm->pendingActivate == w)
        g_wm->pendingActivate = nullptr;
    if (g_wm->pendingDeactivate == w)
        g_wm->pendingDeactivate = nullptr;
    EvForgetWindow(w);
    WmForgetMouseWindow(w);
    ClosePort(&w->port);
    if (w->framePort.portPixMap != nullptr)
        ClosePort(&w->framePort);
    DisposeRgn(w->strucRgn);
    DisposeRgn(w->contRgn);
    DisposeRgn(w->updateRgn);
    w->magic = kDeadMagic;
    delete w->store;
    delete w;
    // The window has left the list, so the search cannot find it again. If no other window
    // qualifies, the null result is harmless, as nothing is left to turn off.
    if (wasActive)
        ActivateDocument(FrontActivating(nullptr));
}

// Visibility and order.

void ShowWindow(WindowRef w)
{
    if (!Usable(w, "ShowWindow: not a live window") || w->visible)
        return;
    w->visible = true;
    // The content has never been seen, or may be stale: the owner draws it all again.
    Rect c = WmContentRect(w);
    UniqueRgn r;
    RectRgn(r, &c);
    UnionRgn(w->updateRgn, r, w->updateRgn);
    // Cuts the request to the content region: a collapsed window asks for nothing now and is
    // invalidated when it is expanded.
    SectRgn(w->updateRgn, w->contRgn, w->updateRgn);
    w->everShown = true;
    // Floating windows are highlighted independently: showing one neither takes the highlight from
    // the active document nor from another floating window.
    if (w->layer == WindowLayer::Floating) {
        if (!w->hilited) {
            HiliteWindow(w, true);
            PostActivate(w, true);
        }
    } else if (Activates(w) && FrontActivating(nullptr) == w) {
        ActivateDocument(w);
    }
    WmDrawFrame(w);
    WmDamageWindow(w);
}

void HideWindow(WindowRef w)
{
    if (!Usable(w, "HideWindow: not a live window") || !w->visible)
        return;
    // Must precede the change of the flag, because WmDamageWindow adds no area for a hidden window
    // and the old picture would stay on the screen.
    WmDamageWindow(w);
    w->visible = false;
    if (w->hilited) {
        HiliteWindow(w, false);
        PostActivate(w, false);
        // The window is already marked hidden, so the search passes over it and finds the one
        // behind. Hiding a floating window leaves the documents as they are.
        if (Activates(w))
            ActivateDocument(FrontActivating(nullptr));
    }
}

Boolean IsWindowVisible(WindowRef w) { return Live(w) && w->visible; }

void SelectWindow(WindowRef w)
{
    if (!Usable(w, "SelectWindow: not a live window"))
        return;
    // Brings the window forward within its layer, then activates it by the rules of that layer.
    // Overlays are raised but never highlighted.
    BringToFront(w);
    if (w->layer == WindowLayer::Overlay)
        return;
    if (w->layer == WindowLayer::Floating) {
        if (!w->hilited) {
            HiliteWindow(w, true);
            PostActivate(w, true);
        }
        return;
    }
    ActivateDocument(w);
}

void BringToFront(WindowRef w)
{
    if (!Usable(w, "BringToFront: not a live window"))
        return;
    // The list cannot be empty here, as the window was just found in it. A document below a
    // floating window is not at the head, so it is inserted again and ends at the front of its own
    // layer.
    if (g_wm->windows.front() != w) {
        Insert(w, kFirstWindowOfClass);
        WmDamageWindow(w);
    }
}

// Moves the window right behind another of its layer, or to the back of the layer when `behind` is
// null. The activation passes on only if the highlighted window is no longer in front; a window
// brought forward this way is not activated.
void SendBehind(WindowRef w, WindowRef behind)
{
    if (!Usable(w, "SendBehind: not a live window"))
        return;
    WmDamageWindow(w);
    Insert(w, behind);
    if (w->hilited && Activates(w)) {
        WindowRef front = FrontActivating(nullptr);
        if (front != w)
            ActivateDocument(front);
    }
}

// Changes the look and tells the definition, but posts no event. Callers that mean a real
// activation pair it with PostActivate, as ActivateDocument does.
void HiliteWindow(WindowRef w, Boolean fHilite)
{
    if (!Usable(w, "HiliteWindow: not a live window") || bool(w->hilited) == bool(fHilite))
        return;
    // Set before the message and the redraw, since both are to see the new state.
    w->hilited = fHilite;
    (void)w->defProc(w->varCode, w, kWindowMsgStateChanged, 0); // Ignored: answers nothing.
    WmDrawFrame(w);
}

Boolean IsWindowHilited(WindowRef w) { return Live(w) && w->hilited; }

// Floating windows count here, so with a palette up this is the palette. FrontNonFloatingWindow
// gives the active document or dialog instead.
WindowRef FrontWindow()
{
    if (g_wm == nullptr)
        return nullptr;
    for (WindowRef w : g_wm->windows) {
        if (w->visible && w->layer != WindowLayer::Overlay)
            return w;
    }
    return nullptr;
}

WindowRef FrontNonFloatingWindow() { return g_wm ? FrontActivating(nullptr) : nullptr; }

WindowRef GetNextWindow(WindowRef w)
{
    if (!Usable(w, "GetNextWindow: not a live window"))
        return nullptr;
    // Walks the raw list, so hidden windows and overlays are returned too. The last window gives
    // null.
    auto& list = g_wm->windows;
    auto it = std::find(list.begin(), list.end(), w);
    return ++it == list.end() ? nullptr : *it;
}

WindowRef GetWindowList() { return g_wm && !g_wm->windows.empty() ? g_wm->windows.front() : nullptr; }

Boolean IsValidWindowPtr(WindowRef w) { return Live(w); }

// Geometry.

void MoveWindow(WindowRef w, int16_t h, int16_t v, Boolean front)
{
    if (!Usable(w, "MoveWindow: not a live window"))
        return;
    // The coordinates come horizontal first, while a Point holds vertical first.
    if (w->port.portGlobal.h != h || w->port.portGlobal.v != v) {
        int16_t dh = int16_t(h - w->port.portGlobal.h);
        int16_t dv = int16_t(v - w->port.portGlobal.v);
        w->port.portGlobal = Point { v, h };
        // The update region is kept in global coordinates and has to travel with the window. The
        // content itself stays in the port, so a move asks the owner for no redrawing.
        OffsetRgn(w->updateRgn, dh, dv);
        WmRecalc(w);
    }
    if (front)
        SelectWindow(w);
}

void SizeWindow(WindowRef w, int16_t width, int16_t height, Boolean fUpdate)
{
    if (!Usable(w, "SizeWindow: not a live window") || width <= 0 || height <= 0 || width > kMaxPixSide || height > kMaxPixSide)
        return;
    // Taken before the port is resized, to find out below which part of the content is new.
    Rect old = WmContentRect(w);
    Rect const& pr = w->port.portRect;
    if (pr.right - pr.left == width && pr.bottom - pr.top == height)
        return;
    Rect nb { pr.top, pr.left, int16_t(pr.top + height), int16_t(pr.left + width) };
    // If there is no memory for the new size, the window stays exactly as it was: nothing has been
    // changed yet.
    if (ResizePort32(&w->port, nb) != noErr)
        return;
    WmRecalc(w);
    // Asks for the newly uncovered part alone. Growing from 100 x 100 to 150 x 100 adds the
    // right-hand strip, 50 wide; shrinking adds nothing.
    if (fUpdate) {
        Rect c = WmContentRect(w);
        UniqueRgn fresh, oldRgn;
        RectRgn(fresh, &c);
        RectRgn(oldRgn, &old);
        DiffRgn(fresh, oldRgn, fresh);
        UnionRgn(w->updateRgn, fresh, w->updateRgn);
    }
    // Drops pending updates that now lie outside the content, which matters after shrinking.
    SectRgn(w->updateRgn, w->contRgn, w->updateRgn);
}

OSStatus GetWindowRegion(WindowRef w, WindowRegionCode code, RgnHandle rgn)
{
    if (!Usable(w, "GetWindowRegion: not a live window") || rgn == nullptr)
        return errInvalidWindowRef;
    // Structure, content and update regions are copies of what is stored, so the caller may change
    // them. The port region is the whole content rectangle, even while collapsed. Other codes go
    // to the definition, which fills the caller's region itself.
    switch (code) {
    case kWindowStructureRgn:
        CopyRgn(w->strucRgn, rgn);
        return noErr;
    case kWindowContentRgn:
        CopyRgn(w->contRgn, rgn);
        return noErr;
    case kWindowUpdateRgn:
        CopyRgn(w->updateRgn, rgn);
        return noErr;
    case kWindowGlobalPortRgn: {
        Rect c = WmContentRect(w);
        RectRgn(rgn, &c);
        return noErr;
    }
    default: {
        GetWindowRegionRec req { rgn, code };
        return OSStatus(w->defProc(w->varCode, w, kWindowMsgGetRegion, reinterpret_cast<intptr_t>(&req)));
    }
    }
}

OSStatus GetWindowBounds(WindowRef w, WindowRegionCode code, Rect* out)
{
    if (out == nullptr)
        return paramErr;
    // A window that is not live does not end here: it goes on to GetWindowRegion, which supplies
    // the error, and the result is left untouched.
    if (Usable(w, "GetWindowBounds: not a live window") && code == kWindowGlobalPortRgn) {
        *out = WmContentRect(w);
        return noErr;
    }
    UniqueRgn r;
    OSStatus err = GetWindowRegion(w, code, r);
    if (err == noErr)
        *out = (*r.get())->rgnBBox;
    return err;
}

OSStatus SetWindowBounds(WindowRef w, WindowRegionCode code, Rect const* b)
{
    if (!Usable(w, "SetWindowBounds: not a live window") || b == nullptr)
        return errInvalidWindowRef;
    Rect target = *b;
    if (code == kWindowStructureRgn) {
        // Keep the frame's margins: move and size the content by the same amounts.
        Rect s = (*w->strucRgn)->rgnBBox;
        Rect c = WmContentRect(w);
        // For a document the margins are 21 above and 1 on the other sides: an outer rectangle of
        // 0, 0, 200, 300 becomes a content of 21, 1, 199, 299.
        target = Rect { int16_t(b->top + (c.top - s.top)), int16_t(b->left + (c.left - s.left)),
            int16_t(b->bottom - (s.bottom - c.bottom)), int16_t(b->right - (s.right - c.right)) };
    } else if (code != kWindowContentRgn && code != kWindowGlobalPortRgn) {
        return paramErr;
    }
    // Checked after the margins are taken off, so an outer size too small for its own frame is
    // refused before the window moves.
    if (target.right <= target.left || target.bottom <= target.top)
        return paramErr;
    MoveWindow(w, target.left, target.top, false);
    SizeWindow(w, int16_t(target.right - target.left), int16_t(target.bottom - target.top), true);
    return noErr;
}

Rect* GetWindowPortBounds(WindowRef w, Rect* bounds)
{
    *bounds = Usable(w, "GetWindowPortBounds: not a live window") ? w->port.portRect : Rect {};
    return bounds;
}

// Checks for null but not for a live window, so the caller must know that the window still exists.
CGrafPtr GetWindowPort(WindowRef w) { return w ? &w->port : nullptr; }

WindowRef GetWindowFromPort(CGrafPtr port)
{
    if (port == nullptr || port->owner == nullptr)
        return nullptr;
    auto* w = static_cast<WindowRef>(port->owner);
    // The owner is an untyped pointer, so it is looked up in the list before it is trusted as a
    // window. A window's frame port has the same owner but is answered with null.
    return Live(w) && port == &w->port ? w : nullptr;
}

void SetPortWindowPort(WindowRef w)
{
    if (Usable(w, "SetPortWindowPort: not a live window"))
        SetPort(&w->port);
}

OSStatus CollapseWindow(WindowRef w, Boolean collapse)
{
    if (!Usable(w, "CollapseWindow: not a live window"))
        return errInvalidWindowRef;
    if (bool(w->collapsed) == bool(collapse))
        return noErr;
    w->collapsed = collapse;
    WmRecalc(w);
    // While collapsed the content region was empty and invalidations were lost, so everything is
    // redrawn. It has to follow WmRecalc, which gives the content region back; before that the
    // request would be clipped to nothing.
    if (!collapse)
        InvalWindowRect(w, &w->port.portRect);
    return noErr;
}

Boolean IsWindowCollapsed(WindowRef w) { return Live(w) && w->collapsed; }

// Properties.

void SetWRefCon(WindowRef w, SRefCon data)
{
    if (Usable(w, "SetWRefCon: not a live window"))
        w->refCon = data;
}

SRefCon GetWRefCon(WindowRef w) { return Usable(w, "GetWRefCon: not a live window") ? w->refCon : 0; }

void SetWTitle(WindowRef w, ConstStr255Param title)
{
    if (!Usable(w, "SetWTitle: not a live window"))
        return;
    // A Pascal string: the first byte is the length and the text follows it. The title must not be
    // null.
    w->title.assign(reinterpret_cast<char const*>(title + 1), title[0]);
    WmDrawFrame(w);
}

void GetWTitle(WindowRef w, Str255 title)
{
    platform::ToPascal(Usable(w, "GetWTitle: not a live window") ? w->title : std::string(), title);
}

int16_t GetWindowKind(WindowRef w) { return Usable(w, "GetWindowKind: not a live window") ? w->windowKind : 0; }

void SetWindowKind(WindowRef w, int16_t kind)
{
    if (Usable(w, "SetWindowKind: not a live window"))
        w->windowKind = kind;
}

OSStatus GetWindowClass(WindowRef w, WindowClass* out)
{
    if (!Usable(w, "GetWindowClass: not a live window") || out == nullptr)
        return errInvalidWindowRef;
    *out = w->windowClass;
    return noErr;
}

OSStatus GetWindowAttributes(WindowRef w, WindowAttributes* out)
{
    if (!Usable(w, "GetWindowAttributes: not a live window") || out == nullptr)
        return errInvalidWindowRef;
    *out = w->attributes;
    return noErr;
}

OSStatus ChangeWindowAttributes(WindowRef w, WindowAttributes setThese, WindowAttributes clearThese)
{
    if (!Usable(w, "ChangeWindowAttributes: not a live window"))
        return errInvalidWindowRef;
    // Setting comes first, so a bit named in both sets ends up cleared.
    w->attributes = (w->attributes | setThese) & ~clearThese;
    // The attributes decide whether the grow corner belongs to the content, so the regions have to
    // be worked out again and not just the frame redrawn.
    WmRecalc(w);
    return noErr;
}

OSStatus SetWindowContentColor(WindowRef w, RGBColor const* color)
{
    if (!Usable(w, "SetWindowContentColor: not a live window") || color == nullptr)
        return errInvalidWindowRef;
    // Stored only: nothing is invalidated, so a caller that wants the new colour at once has to
    // ask for the redraw.
    w->contentColor = *color;
    return noErr;
}

OSStatus GetWindowContentColor(WindowRef w, RGBColor* color)
{
    if (!Usable(w, "GetWindowContentColor: not a live window") || color == nullptr)
        return errInvalidWindowRef;
    *color = w->contentColor;
    return noErr;
}

// The content rectangle a window zooms out to. One set by the owner wins; otherwise it is worked
// out on each call from the screen holding the content's top-left corner.
Boolean GetWindowStandardState(WindowRef w, Rect* rect)
{
    if (!Usable(w, "GetWindowStandardState: not a live window"))
        return false;
    if (w->stdStateSet) {
        *rect = w->stdState;
        return true;
    }
    // The desktop of the window's screen, less the frame's margins and a small inset.
    Rect c = WmContentRect(w);
    Rect s = (*w->strucRgn)->rgnBBox;
    // Stays in use when the content's corner is on none of the screens: the bounding box of the
    // whole desktop.
    Rect desk = (*g_wm->gray)->rgnBBox;
    for (Rect const& scr : g_wm->fb->screens) {
        Rect cut;
        if (PtInRect(Point { c.top, c.left }, &scr) && SectRect(&scr, &(*g_wm->gray)->rgnBBox, &cut)) {
            desk = cut;
            break;
        }
    }
    UniqueRgn d;
    RectRgn(d, &desk);
    // Cutting with the desktop region takes the menu bar away. A 600 x 800 screen with a 20-pixel
    // bar leaves 20, 0, 600, 800; the inset makes it 23, 3, 597, 797, and a document's margins
    // give 44, 4, 596, 796.
    SectRgn(d, g_wm->gray, d);
    desk = (*d.get())->rgnBBox;
    InsetRect(&desk, 3, 3);
    *rect = Rect { int16_t(desk.top + (c.top - s.top)), int16_t(desk.left + (c.left - s.left)),
        int16_t(desk.bottom - (s.bottom - c.bottom)), int16_t(desk.right - (s.right - c.right)) };
    return true;
}

void SetWindowStandardState(WindowRef w, Rect const* rect)
{
    if (Usable(w, "SetWindowStandardState: not a live window") && rect) {
        // Once set, this replaces the computed state for good; nothing here clears the flag again.
        w->stdState = *rect;
        w->stdStateSet = true;
    }
}

Boolean GetWindowUserState(WindowRef w, Rect* rect)
{
    if (!Usable(w, "GetWindowUserState: not a live window"))
        return false;
    *rect = w->userState;
    return true;
}

void SetWindowUserState(WindowRef w, Rect const* rect)
{
    if (Usable(w, "SetWindowUserState: not a live window") && rect)
        w->userState = *rect;
}

// Update regions.

void InvalWindowRgn(WindowRef w, RgnHandle rgn)
{
    if (!Usable(w, "InvalWindowRgn: not a live window") || rgn == nullptr)
        return;
    UniqueRgn g;
    // Works on a copy, so the caller's region keeps its local coordinates. The copy is made global
    // because the update region is.
    CopyRgn(rgn, g);
    Point off = ContentToGlobalOffset(w);
    OffsetRgn(g, off.h, off.v);
    // Keeps the request within the content: the grow corner, hidden parts of the port and the
    // whole of a collapsed window are never asked for.
    SectRgn(g, w->contRgn, g);
    UnionRgn(w->updateRgn, g, w->updateRgn);
}

void InvalWindowRect(WindowRef w, Rect const* r)
{
    if (r == nullptr)
        return;
    UniqueRgn rgn;
    RectRgn(rgn, r);
    InvalWindowRgn(w, rgn);
}

void ValidWindowRgn(WindowRef w, RgnHandle rgn)
{
    if (!Usable(w, "ValidWindowRgn: not a live window") || rgn == nullptr)
        return;
    UniqueRgn g;
    CopyRgn(rgn, g);
    Point off = ContentToGlobalOffset(w);
    OffsetRgn(g, off.h, off.v);
    // No clipping to the content is needed here, as subtracting cannot add anything outside it.
    DiffRgn(w->updateRgn, g, w->updateRgn);
}

void ValidWindowRect(WindowRef w, Rect const* r)
{
    if (r == nullptr)
        return;
    UniqueRgn rgn;
    RectRgn(rgn, r);
    ValidWindowRgn(w, rgn);
}

void BeginUpdate(WindowRef w)
{
    if (!Usable(w, "BeginUpdate: not a live window"))
        return;
    // Turns the gathered update region into the port's visible region, so the owner may draw
    // everything while just the stale part changes. The region is global and has to be shifted
    // back to local first.
    UniqueRgn local;
    CopyRgn(w->updateRgn, local);
    Point off = ContentToGlobalOffset(w);
    OffsetRgn(local, int16_t(-off.h), int16_t(-off.v));
    UniqueRgn port;
    RectRgn(port, &w->port.portRect);
    SectRgn(local, port, w->port.visRgn);
    // Emptied at the start and not in EndUpdate: this stops further update events, and whatever is
    // invalidated during the drawing is kept for the next one.
    SetEmptyRgn(w->updateRgn);
}

void EndUpdate(WindowRef w)
{
    if (!Usable(w, "EndUpdate: not a live window"))
        return;
    // Opens the whole port again. Each BeginUpdate needs this call, or later drawing stays clipped
    // to the last update.
    RectRgn(w->port.visRgn, &w->port.portRect);
}

// The manager's own region and not a copy, so callers must neither change nor dispose of it. It is
// rebuilt in place when the screens change.
RgnHandle GetGrayRgn() { return g_wm ? g_wm->gray : nullptr; }

int16_t GetMBarHeight() { return kMenuBarHeight; }
