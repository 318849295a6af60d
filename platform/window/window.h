#pragma once
// The Window Manager: window records, classes and layers, frames, update regions, the part codes
// of FindWindow, the tracking loops (drag, grow, boxes, zoom) and the screen they are composed on.
//
// Each window keeps its pixels: its content port draws into a 32-bit backing store of the
// content's size, its frame into a second store. The compositor lays the stores onto the screen
// framebuffer in z-order (document layer, floating layer, modal layer, then the menu bar, then
// overlays), recomposing only what changed, and the backend presents the changed rectangles.
// Covering and uncovering therefore never make update events; updates come from
// InvalWindowRect/Rgn, from showing a window, and from the new area of a grown window.
//
// Coordinates: window bounds and regions are global; Inval/Valid and the content port are local
// to the window's port. The frame port (what a window definition draws in) uses global
// coordinates: its portRect is the structure's bounds.

#include "platform/mac_errors.h"
#include "platform/mac_types.h"
#include "platform/qd/qd_types.h"
#include "platform/region/region.h"

#include <cstdint>
#include <string>

struct WindowRecord;
using WindowRef = WindowRecord*;
using WindowPtr = WindowRecord*;
// A dialog is a window with an item list; the Dialog Manager defines the record.
struct DialogRecord;
using DialogRef = DialogRecord*;
using DialogPtr = DialogRecord*;

using WindowClass = UInt32;
using WindowAttributes = UInt32;
using WindowRegionCode = uint16_t;
using WindowPartCode = int16_t;
using SRefCon = intptr_t; // Holds a pointer or a handle of the window's owner.

enum : WindowClass {
    kAlertWindowClass = 1,
    kMovableAlertWindowClass = 2,
    kModalWindowClass = 3,
    kMovableModalWindowClass = 4,
    kFloatingWindowClass = 5,
    kDocumentWindowClass = 6,
    kUtilityWindowClass = 8, // Floating layer.
    kHelpWindowClass = 10,   // Overlay layer.
    kToolbarWindowClass = 12,
    kPlainWindowClass = 13,  // Document layer, no frame.
    kOverlayWindowClass = 14, // Above the menu bar, no frame, never active, never found by
                              // FindWindow or FrontWindow: open menus, drag outlines, tips.
};

enum : WindowAttributes {
    kWindowNoAttributes = 0,
    kWindowCloseBoxAttribute = 1u << 0,
    kWindowHorizontalZoomAttribute = 1u << 1,
    kWindowVerticalZoomAttribute = 1u << 2,
    kWindowFullZoomAttribute = (1u << 1) | (1u << 2),
    kWindowCollapseBoxAttribute = 1u << 3,
    kWindowResizableAttribute = 1u << 4,
    kWindowNoUpdatesAttribute = 1u << 16,
    kWindowNoActivatesAttribute = 1u << 17,
    kWindowCompositingAttribute = 1u << 19,
    kWindowStandardDocumentAttributes = (1u << 0) | (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4),
    kWindowStandardFloatingAttributes = (1u << 0) | (1u << 3),
};

// FindWindow part codes.
enum : WindowPartCode {
    inDesk = 0,
    inNoWindow = 0,
    inMenuBar = 1,
    inSysWindow = 2,
    inContent = 3,
    inDrag = 4,
    inGrow = 5,
    inGoAway = 6,
    inZoomIn = 7,
    inZoomOut = 8,
    inCollapseBox = 11,
    inProxyIcon = 12,
};

// Hit codes a window definition answers; FindWindow returns code + 2 (a frame's own codes
// beyond these come out the same way).
enum : int16_t {
    wNoHit = 0,
    wInContent = 1,
    wInDrag = 2,
    wInGrow = 3,
    wInGoAway = 4,
    wInZoomIn = 5,
    wInZoomOut = 6,
    wInCollapseBox = 9,
    wInProxyIcon = 10,
};

// Regions of GetWindowBounds/GetWindowRegion and of a definition's get-region message.
enum : WindowRegionCode {
    kWindowTitleBarRgn = 0,
    kWindowTitleTextRgn = 1,
    kWindowCloseBoxRgn = 2,
    kWindowZoomBoxRgn = 3,
    kWindowDragRgn = 5,
    kWindowGrowRgn = 6,
    kWindowCollapseBoxRgn = 7,
    kWindowStructureRgn = 32,
    kWindowContentRgn = 33,
    kWindowUpdateRgn = 34,
    kWindowGlobalPortRgn = 40,
};

// Window definition messages.
enum : int16_t {
    kWindowMsgDraw = 0,          // param: 0 the whole frame, or wInGoAway/wInZoomOut/wInCollapseBox to
                                 // redraw that widget toggled.
    kWindowMsgHitTest = 1,       // param: the point (PointToWindowParam); answer a w* code.
    kWindowMsgCalculateShape = 2,
    kWindowMsgInitialize = 3,
    kWindowMsgCleanUp = 4,
    kWindowMsgDrawGrowOutline = 5, // param: Rect const* (global).
    kWindowMsgDrawGrowBox = 6,
    kWindowMsgGetFeatures = 7,   // param: UInt32* features.
    kWindowMsgGetRegion = 8,     // param: GetWindowRegionRec*; answer noErr or errWindowRegionCodeInvalid.
    kWindowMsgDragHilite = 9,
    kWindowMsgModified = 10,
    kWindowMsgDrawInCurrentPort = 11,
    kWindowMsgStateChanged = 13,
    kWindowMsgGetGrowImageRegion = 19,
};

constexpr OSStatus errWindowRegionCodeInvalid = -30593;
constexpr OSStatus errInvalidWindowRef = -5600;
constexpr OSStatus errWindowDoesNotHaveProxy = -5602;

struct GetWindowRegionRec {
    RgnHandle winRgn;          // Filled with the region, global coordinates.
    WindowRegionCode regionCode;
};

// A window definition procedure: a custom frame draws itself (into the current port, the
// window's frame port, global coordinates, clipped to structure less content), answers hit tests
// and gives its regions. It reads the window through the calls below (GetWindowPortBounds,
// GetWindowAttributes, IsWindowHilited, GetWTitle, ...) and must not call GetWindowRegion or
// GetWindowBounds for the structure or content of the window it is computing.
using WindowDefProcPtr = intptr_t (*)(int16_t varCode, WindowRef window, int16_t message, intptr_t param);

enum : UInt32 { kWindowDefProcPtr = 1 };
struct WindowDefSpec {
    UInt32 defType; // kWindowDefProcPtr.
    WindowDefProcPtr defProc;
    int16_t varCode;
};

inline intptr_t PointToWindowParam(Point pt)
{
    return intptr_t((uint32_t(uint16_t(pt.v)) << 16) | uint16_t(pt.h));
}
inline Point WindowParamToPoint(intptr_t param)
{
    return Point { int16_t(uint16_t(uint32_t(param) >> 16)), int16_t(uint16_t(uint32_t(param))) };
}

// Window kinds (windowKind).
enum : int16_t {
    dialogKind = 2,
    userKind = 8,
};

// Standard procIDs of NewCWindow and 'WIND' resources.
enum : int16_t {
    documentProc = 0,
    dBoxProc = 1,
    plainDBox = 2,
    altDBoxProc = 3,
    noGrowDocProc = 4,
    movableDBoxProc = 5,
    zoomDocProc = 8,
    zoomNoGrow = 12,
    floatProc = 1985,
    floatGrowProc = 1987,
    floatZoomProc = 1989,
    floatZoomGrowProc = 1991,
    kWindowFloatProc = 1057,
    kWindowFloatGrowProc = 1059,
};

namespace platform {
enum class WindowLayer : uint8_t { Document, Floating, Modal, Overlay };
struct WindowStoreRec; // The window manager's private part of a window.
}

// A window. The content port comes first, so a WindowRef and its port convert through
// GetWindowPort/GetWindowFromPort (port.owner is the record, port.portGlobal the content's
// global top-left). Fields are read through the calls below; dialogData is the Dialog Manager's.
struct WindowRecord {
    GrafPort port {};             // Content port: portRect (0, 0, height, width) unless SetOrigin moved it.
    GrafPort framePort {};        // Frame port: global coordinates over the frame's store.
    WindowClass windowClass { kDocumentWindowClass };
    WindowAttributes attributes { 0 };
    platform::WindowLayer layer { platform::WindowLayer::Document };
    int16_t windowKind { userKind };
    bool visible { false };
    bool hilited { false };
    bool collapsed { false };
    bool everShown { false };
    RgnHandle strucRgn { nullptr }; // Global.
    RgnHandle contRgn { nullptr };  // Global.
    RgnHandle updateRgn { nullptr }; // Global.
    WindowDefProcPtr defProc { nullptr };
    int16_t varCode { 0 };
    std::string title;            // Mac Roman.
    SRefCon refCon { 0 };
    RGBColor contentColor { 0xFFFF, 0xFFFF, 0xFFFF };
    Rect userState {};            // Content rectangles (global) of the two zoom states.
    Rect stdState {};
    bool stdStateSet { false };
    void* dialogData { nullptr }; // The Dialog Manager's record of a dialog's window.
    void* defData { nullptr };    // Free for the window definition.
    platform::WindowStoreRec* store { nullptr };
    uint32_t magic { 0 };         // Tells live records from freed ones (IsValidWindowPtr).
};

// The 'WIND' resource (big-endian):
// | offset | size | field |
// |---|---|---|
// | 0 | 8 | bounds: top, left, bottom, right (i16 each, global content rectangle) |
// | 8 | 2 | procID (i16) |
// | 10 | 1 | visible (u8), then a pad byte |
// | 12 | 1 | goAwayFlag (u8), then a pad byte |
// | 14 | 4 | refCon (i32) |
// | 18 | 1+n | title (Pascal string) |
// Anything after the title (a positioning word) is ignored.
struct WindResRec {
    Rect bounds;
    int16_t procID;
    bool visible;
    bool goAwayFlag;
    int32_t refCon;
    Str255 title;
};

// Creation. Windows are created hidden unless visible says otherwise, behind (WindowRef)-1 =
// in front (null: at the back of their layer). storage must be null: records are ours.
WindowRef NewCWindow(void* storage, Rect const* bounds, ConstStr255Param title, Boolean visible, int16_t procID,
    WindowRef behind, Boolean goAwayFlag, SRefCon refCon);
// From 'WIND' resource windowID; null when it is missing or malformed (ResError says which).
// Hidden, in front of their layer. noErr, paramErr (bad class or bounds), memFullErr.
OSStatus CreateNewWindow(WindowClass windowClass, WindowAttributes attributes, Rect const* contentBounds,
    WindowRef* outWindow);
OSStatus CreateCustomWindow(WindowDefSpec const* def, WindowClass windowClass, WindowAttributes attributes,
    Rect const* contentBounds, WindowRef* outWindow);
void DisposeWindow(WindowRef window);
inline WindowRef const kFirstWindowOfClass = reinterpret_cast<WindowRef>(intptr_t(-1));

// Visibility and order.
void ShowWindow(WindowRef window);
void HideWindow(WindowRef window);
Boolean IsWindowVisible(WindowRef window);
// Brings the window to the front of its layer, highlights it and, when the active document
// changes, posts the deactivate event of the old and the activate event of the new.
void SelectWindow(WindowRef window);
void BringToFront(WindowRef window);  // No highlighting, no events.
void SendBehind(WindowRef window, WindowRef behindWindow); // null: to the back of its layer.
void HiliteWindow(WindowRef window, Boolean fHilite);
Boolean IsWindowHilited(WindowRef window);
WindowRef FrontWindow(); // The frontmost visible window of any layer but overlays.
WindowRef FrontNonFloatingWindow(); // The frontmost visible document or modal window.
WindowRef GetNextWindow(WindowRef window); // The next window behind it (visible or not); null at the end.
WindowRef GetWindowList(); // The front window of all (visible or not).
Boolean IsValidWindowPtr(WindowRef window);

// Geometry. MoveWindow places the content's top-left at global (h, v).
void MoveWindow(WindowRef window, int16_t h, int16_t v, Boolean front);
void SizeWindow(WindowRef window, int16_t width, int16_t height, Boolean fUpdate);
OSStatus GetWindowBounds(WindowRef window, WindowRegionCode region, Rect* globalBounds);
OSStatus SetWindowBounds(WindowRef window, WindowRegionCode region, Rect const* globalBounds);
OSStatus GetWindowRegion(WindowRef window, WindowRegionCode region, RgnHandle rgn); // Global.
Rect* GetWindowPortBounds(WindowRef window, Rect* bounds);
CGrafPtr GetWindowPort(WindowRef window);
WindowRef GetWindowFromPort(CGrafPtr port); // Null for a port that is not a window's.
void SetPortWindowPort(WindowRef window);
OSStatus CollapseWindow(WindowRef window, Boolean collapse);
Boolean IsWindowCollapsed(WindowRef window);

// Properties.
void SetWRefCon(WindowRef window, SRefCon data);
SRefCon GetWRefCon(WindowRef window);
void SetWTitle(WindowRef window, ConstStr255Param title); // Mac Roman.
void GetWTitle(WindowRef window, Str255 title);
int16_t GetWindowKind(WindowRef window);
void SetWindowKind(WindowRef window, int16_t kind);
OSStatus GetWindowClass(WindowRef window, WindowClass* outClass);
OSStatus GetWindowAttributes(WindowRef window, WindowAttributes* outAttributes);
OSStatus ChangeWindowAttributes(WindowRef window, WindowAttributes setThese, WindowAttributes clearThese);
OSStatus SetWindowContentColor(WindowRef window, RGBColor const* color);
OSStatus GetWindowContentColor(WindowRef window, RGBColor* color);
Boolean GetWindowStandardState(WindowRef window, Rect* rect);
void SetWindowStandardState(WindowRef window, Rect const* rect);
Boolean GetWindowUserState(WindowRef window, Rect* rect);
void SetWindowUserState(WindowRef window, Rect const* rect);

// Update regions (local coordinates of the window's port). BeginUpdate restricts the port's
// visRgn to the update region and empties it; EndUpdate restores the visRgn.
void InvalWindowRect(WindowRef window, Rect const* bounds);
void InvalWindowRgn(WindowRef window, RgnHandle rgn);
void ValidWindowRect(WindowRef window, Rect const* bounds);
void ValidWindowRgn(WindowRef window, RgnHandle rgn);
void BeginUpdate(WindowRef window);
void EndUpdate(WindowRef window);

// Finding and tracking. The tracking calls follow the mouse until the button goes up, pumping
// events (the wait hook runs) and presenting the screen as they go.
WindowPartCode FindWindow(Point where, WindowRef* window);
// Moves the window with the mouse, keeping the content's top-left inside limit (global; null:
// the desktop); selects it first unless Command is held.
void DragWindow(WindowRef window, Point startPt, Rect const* limit);
// Follows the mouse with an outline of the new size, clamped to sizeRect (top/left: minimum
// height/width, bottom/right: maximum). Returns (height << 16) | width, or 0 when unchanged.
int32_t GrowWindow(WindowRef window, Point startPt, Rect const* sizeRect);
// Whether the mouse went up inside the box of part (inGoAway, inZoomIn/Out, inCollapseBox).
Boolean TrackBox(WindowRef window, Point thePt, WindowPartCode part);
Boolean TrackGoAway(WindowRef window, Point thePt);
// inZoomOut: to the standard state (the desktop of the window's screen unless set);
// inZoomIn: back to the user state. The new area is invalidated.
void ZoomWindow(WindowRef window, WindowPartCode part, Boolean front);

// Zooming to an ideal content size (h: width, v: height). The standard state keeps the window's
// top-left and is cut to the main screen; inZoomOut goes to it (keeping the present place as the
// user state), inZoomIn back to the user state. paramErr for another part or no size.
Boolean IsWindowInStandardState(WindowRef window, Point const* idealSize, Rect* idealStandardState);
OSStatus ZoomWindowIdeal(WindowRef window, WindowPartCode part, Point* idealSize);
// Follows the mouse with the outline of rgn's box (local to the current port) until the button
// goes up; the mouse is pinned to limitRect and axis 1 keeps it horizontal, 2 vertical. Returns
// (dv << 16) | dh of the move, or 0x80008000 when the mouse went up outside slopRect.
int32_t DragGrayRgn(RgnHandle rgn, Point startPt, Rect const* limitRect, Rect const* slopRect, int16_t axis,
    void (*actionProc)());

// The desktop: every screen less the menu bar (owned by the platform; do not dispose).
RgnHandle GetGrayRgn();
int16_t GetMBarHeight();

// The toolbox's 'WIND' layout read from bytes; noErr or paramErr when it is short or the title
// runs past the end.
[[nodiscard]] OSErr ParseWindRes(uint8_t const* data, size_t size, WindResRec* out);

namespace platform {

// The window commands of a frame's boxes, for menus. WindowHasBox: whether window's frame shows
// the box of part (inGoAway, inCollapseBox; inZoomOut and inZoomIn alike name the zoom box,
// whichever way it zooms now), as the definition's region of that box tells. ClickWindowBox: a click in it
// as the desktop's own controls give one: a mouse-down there joins the event queue, and the box's
// tracking takes it as let go inside. False when the window shows no such box.
bool WindowHasBox(WindowRef window, WindowPartCode part);
bool ClickWindowBox(WindowRef window, WindowPartCode part);
// Whether each window shows as a desktop window of its own (the desktop iconifies, stacks and
// moves them), not on a painted screen.
bool ShowsDesktopWindows();
// Asks the desktop to iconify the desktop window that shows window (each window a desktop window
// of its own); false on a painted screen, where nothing is asked.
bool MinimizeDesktopWindow(WindowRef window);
// Brings the program's desktop windows (or its painted screen's) above the other programs'
// windows, their own order kept.
void RaiseDesktopWindows();

// The window manager's standard frame (title bar with title, close box, zoom and collapse boxes,
// grow box), as a window definition procedure.
intptr_t StandardWindowDef(int16_t varCode, WindowRef window, int16_t message, intptr_t param);

// Redraws a visible window's frame through its definition, in its frame port: param as the
// definition's draw message takes it (0 the whole frame, a box's hit code, or the definition's
// own codes). A definition may call it while answering a hit test, to show where the mouse is.
void RedrawWindowFrame(WindowRef window, intptr_t param);

// The menu bar's strip: a port in global coordinates (portRect = the bar's rectangle) that the
// Menu Manager draws into; it is composed above every window but the overlays.
GrafPtr GetMenuBarPort();

WindowLayer GetWindowLayer(WindowRef window);

// The rows the desktop shows above a window besides its frame: the menu strip of a document
// window while each window is a desktop window of its own; 0 otherwise.
int16_t MenuStripHeight(WindowRef window);

// Marks part of the screen (global) to be composed again at the next flush.
void DamageScreen(Rect const& global);

// Every window from front to back (overlays included), for tests and the Windows menu.
int CountWindows();

}
