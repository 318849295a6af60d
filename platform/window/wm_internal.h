#pragma once
// What the platform core's parts (screen, events, windows) tell each other; nothing outside
// platform/ includes this.

#include "platform/backend/backend.h"
#include "platform/event/event.h"
#include "platform/window/window.h"

namespace platform {

// Window manager life: made by InitPlatform over the framebuffer, gone at ShutdownPlatform
// (every window still open is disposed then).
void WmInit(FramebufferRec* fb);
void WmShutdown();

// The platform's only screen takes the size width x height (its window on the desktop was
// resized): the framebuffer, the screen device, the menu bar and the desktop follow; windows
// stay where they are. Ignored for sizes out of range and with more than one screen.
void ResizeScreen(int16_t width, int16_t height);
// The window manager's part of it: the bar, the desktop region and the compositor's image
// follow the framebuffer's new bounds.
void WmScreenChanged();

// Composes the damaged part of the screen and presents it; cheap when nothing is damaged.
void WmFlush();
void WmDamageAll();
// Test seam: the next count pixman calls of the compositor fail, as they do out of memory.
void WmInjectComposeFault(int count);

// Events the window manager makes. The activate queue holds the deactivate/activate pairs of
// SelectWindow; updates come from the windows' update regions, front to back.
bool WmNextActivateEvent(EventRecord* ev, bool remove);
bool WmNextUpdateEvent(EventRecord* ev);

// The desktop's title: the front window's (UTF-8); empty when no window is up.
std::string WmDesktopTitle();

// Event core, for the window manager's tracking loops: the mouse-up that ended a track, if one
// was taken (global point); the current global mouse.
Point EvGlobalMouse();
EventModifiers EvModifiers();
// What the desktop did to a window (part inDrag, inGrow or inGoAway) posted as a mouse-down at
// where; a second report of the same kind before the first is taken moves the first. The
// tracking calls (DragWindow, GrowWindow, TrackBox) ask with EvTakeDesktopReport whether the
// mouse-down the program answers is such a report: true once, and they return its outcome at once.
void EvPostDesktopReport(WindowRef window, WindowPartCode part, Point where);
bool EvTakeDesktopReport(WindowRef window, WindowPartCode part);
// Called by the window manager when a window goes away: queued events naming it are dropped.
void EvForgetWindow(WindowRef window);
// Forgets queued events and the input state (the platform starts again).
void EvReset();

}

namespace platform {

struct WmStateRec;
WmStateRec& Wm();
bool WmRunning();

// The content rectangle of a window (global): its port's pixels placed at portGlobal.
Rect WmContentRect(WindowRef w);
// What to add to a point of the window's content port to make it global.
Point ContentToGlobalOffset(WindowRef w);
// Computes the structure and content regions through the window's definition, fits the frame
// store to the structure and redraws the frame; damages what changed on the screen.
void WmRecalc(WindowRef w);
// Draws the frame through the definition in the frame port: param 0 the whole frame, a hit code
// (wInGoAway, wInZoomIn/Out, wInCollapseBox) that box toggled, other values the definition's own.
void WmDrawFrame(WindowRef w, intptr_t param = 0);
// The part of w under pt, as FindWindow reports it (inDesk when pt is outside w).
WindowPartCode WmPartOf(WindowRef w, Point pt);
// Backends that show windows one by one: hands them the windows as they now stand (cheap when
// nothing changed), after fitting each document window and its menu strip onto a display.
void WmSyncDesktopWindows();
// What the desktop did to one of its windows (InputKind::Window*), as the toolbox's own moves,
// sizes, activations and close box.
void WmDesktopInput(InputRec const& in);
// The mouse moved (global): the window under it is hit-tested, and so is the one it left.
void WmMouseMoved(Point where);
// A window goes away: the mouse is no longer over it.
void WmForgetMouseWindow(WindowRef w);
// Damages a window's whole structure (when it is visible).
void WmDamageWindow(WindowRef w);
// The outline the grow tracking shows (null hides it).
void WmSetOutline(Rect const* r);
// True when the window's content is its standard (zoomed) state.
bool WmInStdState(WindowRef w);
// Frees the compositor's image over the framebuffer (shutdown).
void WmFreeScreenImage();

}

#include <pixman.h>

#include <vector>

namespace platform {

// The window manager's private part of a window: what was drawn into it since the last flush,
// as a short list of global rectangles (a burst of small drawings merges into fewer, larger
// rectangles rather than growing the list).
struct WindowStoreRec {
    static constexpr int kMaxDamage = 8;
    Rect damage[kMaxDamage] {};
    int damageCount { 0 };
};

// Adds a global rectangle to the window's damage list.
void WmAddWindowDamage(WindowRef w, Rect const& global);

// What the compositor lays where: each window's visible part (its structure less what lies
// above it), front to back, rebuilt only when the layout changed.
struct VisibleRec {
    WindowRef window { nullptr };     // Null: the menu bar.
    pixman_region32_t frame;          // Global: the frame's visible part.
    pixman_region32_t content;        // Global: the content's visible part.
};

struct WmStateRec {
    FramebufferRec* fb { nullptr };
    std::vector<WindowRef> windows;         // Front to back; layers in order, highest first.
    // The toolbox keeps one pending deactivate and one pending activate: a newer change replaces
    // an older one, and the deactivate is delivered first.
    WindowRef pendingDeactivate { nullptr };
    WindowRef pendingActivate { nullptr };
    RgnHandle damage { nullptr };           // Global.
    RgnHandle gray { nullptr };             // The desktop.
    RgnHandle scratch { nullptr };
    GrafPort menuBar {};
    bool menuBarOpen { false };
    Rect outline {};
    bool outlineShown { false };
    void* screenImage { nullptr };          // pixman_image_t over the framebuffer.
    bool layoutDirty { true };              // The visible parts must be worked out again.
    std::vector<VisibleRec> visible;        // Front to back.
    pixman_region32_t desktopVisible;       // What no window covers (the desktop colour).
    pixman_region32_t shownDamage;          // Drawn straight onto the screen: to present only.
    // Backends that show windows one by one: what they were last told, and the program's focus.
    std::vector<DesktopWindowRec> desktopShown;
    bool desktopHitSet { false };
    bool desktopSuspended { false };
};

// Forgets the compositor's visible parts (shutdown).
void WmFreeVisible();
// Drawing into a window's content port straight onto the screen, where the screen shows that
// part of the port as it is (the port hooks of the drawing code).
extern PortScreenHooks const kWmScreenHooks;

}
