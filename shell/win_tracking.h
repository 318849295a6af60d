#pragma once
// The window tracker: the registry of the program's windows and modeless dialogs, the Windows
// menu kept in step with it, windows made from 'WIND' resources, and the routing of every event
// of the main loop to the handler of the window it concerns.
//
// Each module fills a handler record for its window (WinFuncRec, or DlogFuncRec for a dialog);
// the tracker keeps its own copy in a relocatable block. A null slot means the event is not
// handled. Handlers may close windows (their own or others) and open new ones while the tracker
// walks its list: every walk runs over a snapshot and checks that each entry is still registered
// before calling it, so no handler is called for a closed window or called twice.

#include "platform/event/event.h"
#include "platform/mac_types.h"
#include "platform/qd/qd_types.h"
#include "platform/window/window.h"
#include "shell/cm_colors.h"

#include <cstdint>
#include <pthread.h>
#include <vector>

// The handler signatures. The event handlers set *handled when they took the event; their result
// is what ProcessEvent returns.
using WinNullProc = void (*)(WindowRef window, int16_t unused, Point where);
using WinEventProc = OSStatus (*)(WindowRef window, int16_t part, EventRecord* event, Boolean* handled);
using WinResizeProc = void (*)(WindowRef window, int16_t width, int16_t height, Boolean save);
using WinMoveProc = void (*)(WindowRef window, int16_t h, int16_t v);
using WinMenuProc = Boolean (*)(WindowRef window, uint16_t command);
using WinWheelProc = OSStatus (*)(WindowRef window, Point local, int16_t axis, int32_t delta, Boolean* handled);

using DlogNullProc = void (*)(DialogRef dialog, int16_t unused, Point where);
using DlogEventProc = OSStatus (*)(DialogRef dialog, int16_t part, EventRecord* event, Boolean* handled);
using DlogItemProc = void (*)(DialogRef dialog, uint16_t item);
using DlogMenuProc = Boolean (*)(DialogRef dialog, uint16_t command);

enum : uint8_t {
    kWinKindDialog = 0,
    kWinKindDocument = 1,
    kWinKindFloating = 2,
};

// A window's handler record: the kind in the low byte of the first word, then sixteen slots. The
// order is fixed (plugins receive windows of the program): 1 null, 2 mouse down, 3 mouse up,
// 4 update, 5 activate, 6 deactivate, 7 key down, 8 auto key, 9 suspend, 10 resume, 11 unused,
// 12 resize, 13 move, 14 menu, 15 unused, 16 scroll wheel. The tracker never calls resize or move;
// a resize slot gives a window made by CreateTrackWindow its zoom boxes and grow box.
struct WinFuncRec {
    uintptr_t kind;             // kWinKindDocument or kWinKindFloating.
    WinNullProc evNull;         // (window, 0, where): idle.
    WinEventProc evMouseDown;   // (window, part, event, handled): click in a highlighted window.
    WinEventProc evMouseUp;     // (window under the mouse or null, part, event, handled): every
                                // mouse-up, once for each registered window.
    WinEventProc evUpdate;      // (window, 0, event, handled): between BeginUpdate and EndUpdate.
    WinEventProc evActivate;    // (window, 0, event, handled).
    WinEventProc evDeActivate;  // (window, 0, event or null, handled).
    WinEventProc evKeyDown;
    WinEventProc evAutoKey;
    WinEventProc suspend;       // Front window only.
    WinEventProc resume;        // Front window only.
    void* unused11;
    WinResizeProc resize;
    WinMoveProc move;
    WinMenuProc menuHandler;    // (window, command) -> handled.
    void* unused15;
    WinWheelProc scrollWheel;   // (window, local mouse, axis, delta, handled).
};
static_assert(sizeof(WinFuncRec) == 17 * sizeof(void*));

// A modeless dialog's handler record: the kind (kWinKindDialog), then thirteen slots with the
// dialog in place of the window.
struct DlogFuncRec {
    uintptr_t kind;
    DlogNullProc evNull;
    DlogEventProc evMouseDown;
    void* unused3;
    DlogEventProc evActivate;
    DlogEventProc evDeActivate;
    DlogEventProc evKeyDown;
    DlogEventProc evAutoKey;
    void* unused8;
    void* unused9;
    DlogItemProc itemHit;       // (dialog, item) after DialogSelect reports a hit.
    void* unused11;
    void* unused12;
    DlogMenuProc menuHandler;
};
static_assert(sizeof(DlogFuncRec) == 14 * sizeof(void*));

constexpr uint16_t kWinTrackCapacity = 100;
constexpr int16_t kWindowsMenuID = 5;
constexpr RGBColor kWinContentGrey = CMVBackClr;

class WinTrackingCls {
public:
    WinTrackingCls();
    ~WinTrackingCls();
    WinTrackingCls(WinTrackingCls const&) = delete;
    WinTrackingCls& operator=(WinTrackingCls const&) = delete;

    // Registers a window: memFullErr (-108) when 100 are registered (nothing changes), the memory
    // error when the record cannot be copied. Makes the window's port current and appends its
    // title to the Windows menu.
    [[nodiscard]] OSErr NewWindow(WindowRef window, WinFuncRec const* funcs);
    [[nodiscard]] OSErr NewDialog(DialogRef dialog, DlogFuncRec const* funcs);
    // Makes a hidden window from 'WIND' resource windResID with the program's frames, registers
    // it, titles it and erases it in the content grey. Returns null when the resource is missing
    // or the window cannot be registered (it is then disposed). The third argument is ignored.
    WindowRef CreateTrackWindow(int16_t windResID, WinFuncRec const* funcs, char* unused = nullptr);
    // Unregister (the window itself stays; its module disposes it). Unknown windows: nothing.
    void CloseWindow(WindowRef window);
    void CloseDialog(DialogRef dialog);

    void SetWindowTitle(WindowRef window, ConstStr255Param title);
    // Drawing code brackets its colour changes with these: the port's fore and back colours and
    // back pattern are kept in the window's entry and set again.
    void SaveBackground(WindowRef window);
    void RestoreBackground(WindowRef window);

    // The tracker's copy of the record, or null when not registered.
    Handle GetWindowFuncs(WindowRef window) const;
    Handle GetDialogFuncs(DialogRef dialog) const;

    void SelectWin(uint16_t index);
    void MenuCmnd(uint16_t item);            // An item of the Windows menu.
    void IdleProcessing();                   // Every null handler, in registration order.
    Boolean ProcessMenu(uint16_t command);   // The front non-floating window's menu handler.
    // The mouse wheel ('mous', 10); other refs are not taken (result eventNotHandledErr).
    OSStatus ProcessEventRef(EventRef event, Boolean* handled);
    // Routes a classic event; returns the called handler's result, or 0.
    OSStatus ProcessEvent(EventRecord* event, Boolean* handled);

    uint16_t Count() const { return uint16_t(m_entries.size()); }
    // The window of entry index (a dialog's window for a dialog), null past the count.
    WindowRef EntryWindow(uint16_t index) const;

private:
    struct EntryRec {
        void* ref;              // WindowRef, or DialogRef for a dialog.
        WindowRef window;       // The window (a dialog's own window for a dialog).
        uint8_t kind;           // kWinKind*.
        RGBColor foreColor;
        RGBColor backColor;
        PixPatHandle backPat;   // Saved copy, owned here.
        Handle funcs;           // Copy of the handler record, owned here.
        uint64_t serial;        // Tells a re-registered window from the one that was closed.
        bool active;            // Its activate handler ran and its deactivate has not.
    };

    [[nodiscard]] OSErr Register(void* ref, WindowRef window, uint8_t kind, void const* funcs, Size size);
    void Unregister(void* ref);
    EntryRec* FindByWindow(WindowRef window);
    EntryRec const* FindByWindow(WindowRef window) const;
    EntryRec* FindBySerial(uint64_t serial);
    std::vector<uint64_t> Snapshot() const;
    int16_t OwnMenuItems() const;

    void RouteDialogEvent(EventRecord* event, Boolean* handled, OSStatus* result);
    OSStatus CallEvent(EntryRec const& entry, int slot, WindowRef window, int16_t part, EventRecord* event,
        Boolean* handled);
    void Activate(WindowRef window, EventRecord* event, Boolean* handled, OSStatus* result);
    void Deactivate(EntryRec& entry, EventRecord* event, Boolean* handled, OSStatus* result);
    void Update(WindowRef window, EventRecord* event, Boolean* handled, OSStatus* result);

    std::vector<EntryRec> m_entries; // Registration order, no gaps; at most kWinTrackCapacity.
    pthread_mutex_t* m_listLock;     // "WinLstSemaphore", a recursive framework mutex.
    pthread_mutex_t* m_spareLock;    // The second mutex of the tracker; nothing takes it.
    uint64_t m_nextSerial { 1 };
};

extern WinTrackingCls* gWinTracking;
