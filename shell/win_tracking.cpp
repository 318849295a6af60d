// The window tracker: registry, Windows menu, windows from 'WIND' resources and event routing.
#include "shell/win_tracking.h"

#include "platform/dialog/dialog.h"
#include "platform/memory/memory.h"
#include "platform/menu/menu.h"
#include "platform/qd/qd.h"
#include "platform/resource/resource.h"
#include "platform/thread/thread.h"
#include "shell/brm_frames.h"
#include "shell/dvf_framework.h"
#include "shell/dvf_offscreen.h"
#include "shell/ma_menus.h"

#include <algorithm>

// Keeps a list of open windows and dialogs, each with a private copy of its handler record, and
// passes events to the handler that the event kind and the window call for. ProcessEvent hands
// dialog events to RouteDialogEvent and sorts the rest itself. The list and the tail of the
// Windows menu run in the same order, so an index in one gives the place in the other. Handlers
// may open or close windows, so loops that call them walk a snapshot of serials and look each
// entry up again.
WinTrackingCls* gWinTracking = nullptr;

namespace {

// The handlers an event kind calls, by record: a window's record and a dialog's record keep them
// in different slots.
enum class Slot { Null, MouseDown, MouseUp, Update, Activate, Deactivate, KeyDown, AutoKey, Suspend, Resume };

// Gives a handler's position in a window's record, counted in pointers from its start. The numbers
// must follow the layout of WinFuncRec, since wtSlot reads the record as a plain array.
int wtWindowSlot(Slot s)
{
    switch (s) {
    case Slot::Null: return 1;
    case Slot::MouseDown: return 2;
    case Slot::MouseUp: return 3;
    case Slot::Update: return 4;
    case Slot::Activate: return 5;
    case Slot::Deactivate: return 6;
    case Slot::KeyDown: return 7;
    case Slot::AutoKey: return 8;
    case Slot::Suspend: return 9;
    case Slot::Resume: return 10;
    }
    return -1;
}

// With no mouse-up or update handler in a dialog's record, the numbers part from the window's
// after MouseDown: Activate is 4 here and 5 there.
int wtDialogSlot(Slot s)
{
    switch (s) {
    case Slot::Null: return 1;
    case Slot::MouseDown: return 2;
    case Slot::Activate: return 4;
    case Slot::Deactivate: return 5;
    case Slot::KeyDown: return 6;
    case Slot::AutoKey: return 7;
    default: return -1; // A dialog's record has no such slot.
    }
}

bool wtIsDialogKind(uint8_t kind)
{
    return kind == kWinKindDialog;
}

// The window commands (close, zoom, minimize, bring all to front: 36 to 39) while any window is
// registered; the windows' menu handlers carry them out.
void wtEnableWindowCommands(bool enable)
{
    if (!maMenuCls)
        return;
    for (uint16_t command = kCmdCloseWindow; command <= kCmdBringAllToFront; ++command)
        maMenuCls->EnableCmnd(command, enable);
}

// The class of a window made from a 'WIND' procID. The program's own frames (procIDs 3200 to
// 3206) keep their classes; procIDs from 3207 up are documents, as any other unknown id.
WindowClass wtClassForProcID(int16_t procID)
{
    switch (procID) {
    case kWindowFloatProc:
    case kWindowFloatGrowProc:
    case 3204:
    case 3205:
        return kFloatingWindowClass;
    default:
        return kDocumentWindowClass;
    }
}

// The program's own frame of a 'WIND' procID, or null for the system's.
WindowDefProcPtr wtFrameForProcID(int16_t procID)
{
    // Frame and class are chosen separately: 3204 and 3205 both float but differ in frame, while
    // 3205 and 3206 share a frame and differ in class.
    if (procID >= 3200 && procID <= 3204)
        return brmWindowDef;
    if (procID == 3205 || procID == 3206)
        return brmDocEditWindowDef;
    return nullptr;
}

constexpr uint32_t kWtCommandProcess = kEventCommandProcess; // Kept for readers of the wheel code.

}

WinTrackingCls::WinTrackingCls()
    : m_listLock(DVF_CreateSemaphore("WinLstSemaphore"))
    , m_spareLock(DVF_CreateSemaphore("WinSemaphore"))
{
    // Register refuses entries beyond this capacity, so adding one never reallocates the vector
    // and entry pointers survive a handler that opens a window. Removing one still shifts the
    // later entries.
    m_entries.reserve(kWinTrackCapacity);
}

WinTrackingCls::~WinTrackingCls()
{
    // The record copies and saved patterns are the tracker's own; windows still registered belong
    // to their modules.
    for (EntryRec& e : m_entries) {
        DisposeHandle(e.funcs);
        if (e.backPat)
            DisposePixPat(e.backPat);
    }
    m_entries.clear();
    DVF_DeleteSemaphore(m_listLock);
    DVF_DeleteSemaphore(m_spareLock);
}

// Counts on one menu item per entry: 7 items with 3 entries leave 4 own items. It is right only
// while list and menu are in step.
int16_t WinTrackingCls::OwnMenuItems() const
{
    // The Windows menu holds its own items, then one per entry; its own count is the command
    // map's item count of menu 5.
    MenuRef menu = GetMenuHandle(kWindowsMenuID);
    if (!menu)
        return 0;
    return int16_t(std::max(0, CountMenuItems(menu) - int(m_entries.size())));
}

// Events are matched on window, removal on ref. The checks and the copy of the record come before
// the list changes, so a failure leaves list and menu as they were.
OSErr WinTrackingCls::Register(void* ref, WindowRef window, uint8_t kind, void const* funcs, Size size)
{
    if (!ref || !window || !funcs)
        return paramErr;
    if (m_entries.size() >= kWinTrackCapacity)
        return memFullErr;
    Handle copy = NewHandle(size);
    if (!copy)
        return MemError();
    BlockMoveData(funcs, *copy, size);
    SetPortWindowPort(window);
    bool first = m_entries.empty();
    // Read before push_back: afterwards the new entry would count without having its menu item
    // yet, and the result would be one short.
    int16_t own = OwnMenuItems();
    RGBColor black { 0, 0, 0 };
    RGBColor white { 0xFFFF, 0xFFFF, 0xFFFF };
    // A serial is not used again, unlike a window's address, so a stale one finds nothing rather
    // than a newer window. The entry is inactive until its activate event.
    m_entries.push_back({ ref, window, kind, black, white, nullptr, copy, m_nextSerial++, false });
    // The title goes in after the given item. With 4 own items and a third entry just added, 4 + 3
    // - 1 means after item 6, so it becomes item 7.
    if (MenuRef menu = GetMenuHandle(kWindowsMenuID)) {
        Str255 title;
        GetWTitle(window, title);
        // Literal text: a title from a server may hold the menu's metacharacters.
        (void)InsertMenuItemText(menu, title, MenuItemIndex(own + m_entries.size() - 1)); // Ignored: the menu is ours.
    }
    if (first)
        wtEnableWindowCommands(true);
    return noErr;
}

// A kind other than floating is registered as a document, so this path never makes a dialog entry.
// The window serves as its own ref.
OSErr WinTrackingCls::NewWindow(WindowRef window, WinFuncRec const* funcs)
{
    if (!funcs)
        return paramErr;
    uint8_t kind = uint8_t(funcs->kind & 0xFF);
    return Register(window, window, kind == kWinKindFloating ? kWinKindFloating : kWinKindDocument, funcs,
        Size(sizeof(WinFuncRec)));
}

// The ref is the dialog, not its window: CloseDialog and GetDialogFuncs search by dialog, while
// events find the entry by window.
OSErr WinTrackingCls::NewDialog(DialogRef dialog, DlogFuncRec const* funcs)
{
    if (!dialog)
        return paramErr;
    return Register(dialog, GetDialogWindow(dialog), kWinKindDialog, funcs, Size(sizeof(DlogFuncRec)));
}

// Returns null on any failure, disposing the window if only its registration failed. A window
// returned is already registered; CloseWindow later ends the tracking but does not dispose it.
WindowRef WinTrackingCls::CreateTrackWindow(int16_t windResID, WinFuncRec const* funcs, char*)
{
    if (!funcs)
        return nullptr;
    Handle res = GetResource(FourCC("WIND"), windResID);
    if (!res)
        return nullptr;
    WindResRec wind {};
    if (ParseWindRes(reinterpret_cast<uint8_t const*>(*res), size_t(GetHandleSize(res)), &wind) != noErr)
        return nullptr;

    WindowAttributes attrs = kWindowCollapseBoxAttribute;
    if (wind.goAwayFlag)
        attrs |= kWindowCloseBoxAttribute;
    // The presence of a resize handler, not the resource, decides whether the window can grow and
    // zoom.
    if (funcs->resize)
        attrs |= kWindowFullZoomAttribute | kWindowResizableAttribute;

    // procIDs 3200 to 3206 take the program's own frames (3205 and 3206 without the outer
    // border); others the system's frame with their class.
    WindowRef window = nullptr;
    OSStatus status = noErr;
    if (WindowDefProcPtr def = wtFrameForProcID(wind.procID)) {
        WindowDefSpec spec { kWindowDefProcPtr, def, 0 };
        status = CreateCustomWindow(&spec, wtClassForProcID(wind.procID), attrs, &wind.bounds, &window);
    } else {
        status = CreateNewWindow(wtClassForProcID(wind.procID), attrs, &wind.bounds, &window);
    }
    // When the wanted frame or class cannot be made, a plain document window with the same bounds
    // and attributes takes its place.
    if (status != noErr || !window) {
        window = nullptr;
        if (CreateNewWindow(kDocumentWindowClass, attrs, &wind.bounds, &window) != noErr || !window)
            return nullptr;
    }
    SetWTitle(window, wind.title);
    if (NewWindow(window, funcs) != noErr) {
        DisposeWindow(window);
        return nullptr;
    }
    (void)SetWindowContentColor(window, &kWinContentGrey); // Ignored: the window was just made.
    SetPortWindowPort(window);
    RGBBackColor(&kWinContentGrey);
    Rect r;
    GetWindowPortBounds(window, &r);
    EraseRect(&r);
    return window;
}

// Drops the entry with its menu item, record copy and saved pattern; the window or dialog itself
// stays with its owner. An unknown ref is ignored.
void WinTrackingCls::Unregister(void* ref)
{
    platform::SemaphoreLock lock(m_listLock);
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](EntryRec const& e) { return e.ref == ref; });
    if (it == m_entries.end())
        return;
    // Done while the entry is still listed: with 4 own items the second entry is item 4 + 1 + 1 =
    // 6. Erasing it first would make OwnMenuItems one too high.
    if (MenuRef menu = GetMenuHandle(kWindowsMenuID))
        DeleteMenuItem(menu, int16_t(OwnMenuItems() + (it - m_entries.begin()) + 1));
    DisposeHandle(it->funcs);
    if (it->backPat)
        DisposePixPat(it->backPat);
    m_entries.erase(it);
    if (m_entries.empty())
        wtEnableWindowCommands(false);
}

void WinTrackingCls::CloseWindow(WindowRef window)
{
    if (window)
        Unregister(window);
}

void WinTrackingCls::CloseDialog(DialogRef dialog)
{
    if (dialog)
        Unregister(dialog);
}

void WinTrackingCls::SetWindowTitle(WindowRef window, ConstStr255Param title)
{
    if (!window || !title)
        return;
    SetWTitle(window, title);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].window == window) {
            if (MenuRef menu = GetMenuHandle(kWindowsMenuID))
                SetMenuItemText(menu, int16_t(OwnMenuItems() + i + 1), title);
            return;
        }
    }
}

// Works for dialogs too, through their window. The pointer is good only until an entry is removed,
// as that moves later ones down.
WinTrackingCls::EntryRec* WinTrackingCls::FindByWindow(WindowRef window)
{
    if (!window)
        return nullptr;
    for (EntryRec& e : m_entries) {
        if (e.window == window)
            return &e;
    }
    return nullptr;
}

WinTrackingCls::EntryRec const* WinTrackingCls::FindByWindow(WindowRef window) const
{
    return const_cast<WinTrackingCls*>(this)->FindByWindow(window);
}

WinTrackingCls::EntryRec* WinTrackingCls::FindBySerial(uint64_t serial)
{
    for (EntryRec& e : m_entries) {
        if (e.serial == serial)
            return &e;
    }
    return nullptr;
}

// Fixes the membership for a walk that calls handlers: entries removed meanwhile are skipped by
// FindBySerial, and those added meanwhile wait for the next walk.
std::vector<uint64_t> WinTrackingCls::Snapshot() const
{
    std::vector<uint64_t> serials;
    serials.reserve(m_entries.size());
    for (EntryRec const& e : m_entries)
        serials.push_back(e.serial);
    return serials;
}

// The colours are read from the current port but the pattern from the window's, so the window's
// port has to be current.
void WinTrackingCls::SaveBackground(WindowRef window)
{
    EntryRec* e = FindByWindow(window);
    if (!e)
        return;
    GetForeColor(&e->foreColor);
    GetBackColor(&e->backColor);
    // One saved pattern per window: the previous copy goes.
    if (e->backPat)
        DisposePixPat(e->backPat);
    e->backPat = NewPixPat();
    PixPatHandle current = GetWindowPort(window)->bkPixPat;
    if (e->backPat && current)
        **e->backPat = **current;
}

// Everything is set in the current port, which must be the window's. Without an earlier save this
// means black on white, with the pattern left alone.
void WinTrackingCls::RestoreBackground(WindowRef window)
{
    EntryRec const* e = FindByWindow(window);
    if (!e)
        return;
    RGBForeColor(&e->foreColor);
    RGBBackColor(&e->backColor);
    if (e->backPat)
        BackPixPat(e->backPat);
}

// The handle remains the tracker's and goes with the entry. Checking the kind keeps a dialog's
// differently laid out record from being returned.
Handle WinTrackingCls::GetWindowFuncs(WindowRef window) const
{
    for (EntryRec const& e : m_entries) {
        if (e.ref == window && !wtIsDialogKind(e.kind))
            return e.funcs;
    }
    return nullptr;
}

Handle WinTrackingCls::GetDialogFuncs(DialogRef dialog) const
{
    for (EntryRec const& e : m_entries) {
        if (e.ref == dialog && wtIsDialogKind(e.kind))
            return e.funcs;
    }
    return nullptr;
}

WindowRef WinTrackingCls::EntryWindow(uint16_t index) const
{
    return index < m_entries.size() ? m_entries[index].window : nullptr;
}

void WinTrackingCls::SelectWin(uint16_t index)
{
    if (WindowRef w = EntryWindow(index))
        SelectWindow(w);
}

// The menu's own items are ignored here. With 4 of them, item 6 gives index 1, the second entry.
void WinTrackingCls::MenuCmnd(uint16_t item)
{
    int16_t own = OwnMenuItems();
    if (item >= own + 1)
        SelectWin(uint16_t(item - (own + 1)));
}

namespace {

// Returns null when the kind has no such handler or the record is too short, or too long for the
// local array. The address is fetched before the call, so a handler may close its own window and
// thereby dispose this handle.
void* wtSlot(Handle funcs, uint8_t kind, Slot s)
{
    if (!funcs)
        return nullptr;
    int index = wtIsDialogKind(kind) ? wtDialogSlot(s) : wtWindowSlot(s);
    if (index < 0)
        return nullptr;
    void* slots[17];
    size_t n = size_t(GetHandleSize(funcs)) / sizeof(void*);
    if (size_t(index) >= n || n > 17)
        return nullptr;
    BlockMoveData(*funcs, slots, Size(n * sizeof(void*)));
    return slots[index];
}

void wtCallNull(Handle funcs, uint8_t kind, void* ref, Point where)
{
    void* proc = wtSlot(funcs, kind, Slot::Null);
    if (!proc)
        return;
    if (wtIsDialogKind(kind))
        reinterpret_cast<DlogNullProc>(proc)(static_cast<DialogRef>(ref), 0, where);
    else
        reinterpret_cast<WinNullProc>(proc)(static_cast<WindowRef>(ref), 0, where);
}

}

// A missing handler yields 0 and leaves *handled alone. The slot travels as an int because the
// Slot enum is local to this file; dialog handlers get the entry's dialog instead of the window.
OSStatus WinTrackingCls::CallEvent(EntryRec const& entry, int slot, WindowRef window, int16_t part, EventRecord* event,
    Boolean* handled)
{
    void* proc = wtSlot(entry.funcs, entry.kind, Slot(slot));
    if (!proc)
        return 0;
    if (wtIsDialogKind(entry.kind))
        return reinterpret_cast<DlogEventProc>(proc)(static_cast<DialogRef>(entry.ref), part, event, handled);
    return reinterpret_cast<WinEventProc>(proc)(window, part, event, handled);
}

// An entry without a record ends the whole pass, not only its own turn.
void WinTrackingCls::IdleProcessing()
{
    for (uint64_t serial : Snapshot()) {
        EntryRec* e = FindBySerial(serial);
        if (!e || !e->ref)
            continue;
        if (!e->funcs)
            return;
        wtCallNull(e->funcs, e->kind, e->ref, Point { 0, 0 });
    }
}

// Asks the frontmost window that does not float, so a floating window in front does not intercept
// commands. False also stands for no entry or no handler.
Boolean WinTrackingCls::ProcessMenu(uint16_t command)
{
    EntryRec* e = FindByWindow(FrontNonFloatingWindow());
    if (!e)
        return false;
    if (wtIsDialogKind(e->kind)) {
        // Copied to the stack because the handler may close its dialog, which disposes the handle.
        DlogFuncRec rec;
        BlockMoveData(*e->funcs, &rec, Size(sizeof rec));
        return rec.menuHandler ? rec.menuHandler(static_cast<DialogRef>(e->ref), command) : Boolean(false);
    }
    WinFuncRec rec;
    BlockMoveData(*e->funcs, &rec, Size(sizeof rec));
    return rec.menuHandler ? rec.menuHandler(e->window, command) : Boolean(false);
}

// Takes mouse wheel events only. Other events, missing parameters, dialogs and windows without a
// wheel handler give eventNotHandledErr, which lets the event pass on to other handlers.
OSStatus WinTrackingCls::ProcessEventRef(EventRef event, Boolean* handled)
{
    if (!event || GetEventClass(event) != kEventClassMouse || GetEventKind(event) != kEventMouseWheelMoved)
        return eventNotHandledErr;
    WindowRef window = nullptr;
    Point where {};
    EventMouseWheelAxis axis = 0;
    SInt32 delta = 0;
    if (GetEventParameter(event, kEventParamWindowRef, typeWindowRef, nullptr, sizeof window, nullptr, &window) != noErr
        || GetEventParameter(event, kEventParamMouseLocation, typeQDPoint, nullptr, sizeof where, nullptr, &where) != noErr
        || GetEventParameter(event, kEventParamMouseWheelAxis, typeMouseWheelAxis, nullptr, sizeof axis, nullptr, &axis)
            != noErr
        || GetEventParameter(event, kEventParamMouseWheelDelta, typeSInt32, nullptr, sizeof delta, nullptr, &delta)
            != noErr)
        return eventNotHandledErr;
    EntryRec const* e = FindByWindow(window);
    if (!e || wtIsDialogKind(e->kind))
        return eventNotHandledErr;
    WinFuncRec rec;
    BlockMoveData(*e->funcs, &rec, Size(sizeof rec));
    if (!rec.scrollWheel)
        return eventNotHandledErr;
    platform::PortSaver saver;
    // The location arrives in global coordinates and GlobalToLocal converts for the current port,
    // so the port is set first.
    SetPortWindowPort(window);
    GlobalToLocal(&where);
    return rec.scrollWheel(window, where, int16_t(axis), delta, handled);
}

// The tracker's handlers come first, and DialogSelect runs only if *handled is still false, so the
// caller must clear that flag beforehand. Null events go to windows as well as dialogs.
void WinTrackingCls::RouteDialogEvent(EventRecord* event, Boolean* handled, OSStatus* result)
{
    switch (event->what) {
    case nullEvent:
        for (uint64_t serial : Snapshot()) {
            (void)YieldToAnyThread(); // Ignored: always noErr.
            // Looked up after the yield, because other threads may have removed entries while they
            // ran.
            EntryRec* e = FindBySerial(serial);
            if (e && e->ref)
                wtCallNull(e->funcs, e->kind, e->ref, event->where);
        }
        break;
    case mouseDown: {
        WindowRef window = nullptr;
        WindowPartCode part = FindWindow(event->where, &window);
        EntryRec* e = FindByWindow(window);
        if (e && wtIsDialogKind(e->kind))
            *result = CallEvent(*e, int(Slot::MouseDown), window, part, event, handled);
        break;
    }
    case keyDown:
    case autoKey: {
        // Typing goes to the dialog in front, wherever the mouse is.
        EntryRec* e = FindByWindow(FrontWindow());
        if (e && wtIsDialogKind(e->kind))
            *result = CallEvent(*e, int(event->what == keyDown ? Slot::KeyDown : Slot::AutoKey), e->window, 0, event,
                handled);
        break;
    }
    case activateEvt: {
        EntryRec* e = FindByWindow(reinterpret_cast<WindowRef>(uintptr_t(event->message)));
        if (e && wtIsDialogKind(e->kind)) {
            bool activating = (event->modifiers & activeFlag) != 0;
            // Stored before the call: if the handler closes the dialog, e no longer points at this
            // entry.
            e->active = activating;
            *result = CallEvent(*e, int(activating ? Slot::Activate : Slot::Deactivate), e->window, 0, event, handled);
        }
        break;
    }
    default:
        break;
    }
    if (*handled)
        return;
    DialogRef hit = nullptr;
    DialogItemIndex item = 0;
    if (DialogSelect(event, &hit, &item) && hit) {
        EntryRec const* e = nullptr;
        // Searched afresh, since the handlers above or DialogSelect may have changed the list.
        for (EntryRec const& entry : m_entries) {
            if (entry.ref == hit && wtIsDialogKind(entry.kind))
                e = &entry;
        }
        if (e) {
            DlogFuncRec rec;
            BlockMoveData(*e->funcs, &rec, Size(sizeof rec));
            if (rec.itemHit)
                rec.itemHit(hit, uint16_t(item));
        }
    }
}

// Activate passes a null event when it turns off the other documents, so deactivate handlers must
// cope with one.
void WinTrackingCls::Deactivate(EntryRec& entry, EventRecord* event, Boolean* handled, OSStatus* result)
{
    // Each deactivate handler runs once per activation: the window manager's own deactivate event
    // for a window that was already deactivated here calls nothing.
    if (!entry.active && !IsWindowHilited(entry.window))
        return;
    entry.active = false;
    *result = CallEvent(entry, int(Slot::Deactivate), entry.window, 0, event, handled);
}

// Floating windows are brought forward first, so an activated document does not cover them. When a
// document or dialog is activated, the other documents are deactivated before its own handler
// runs.
void WinTrackingCls::Activate(WindowRef window, EventRecord* event, Boolean* handled, OSStatus* result)
{
    for (EntryRec const& e : m_entries) {
        if (e.kind == kWinKindFloating && IsValidWindowPtr(e.window))
            BringToFront(e.window);
    }
    EntryRec* e = FindByWindow(window);
    if (!e)
        return;
    bool activating = (event->modifiers & activeFlag) != 0;
    if (e->kind == kWinKindFloating) {
        if (activating) {
            e->active = true;
            *result = CallEvent(*e, int(Slot::Activate), window, 0, event, handled);
        } else {
            // A floating window stays in front; it hears nothing.
            BringToFront(window);
        }
        return;
    }
    if (!activating) {
        Deactivate(*e, event, handled, result);
        return;
    }
    // The deactivate handlers below may remove entries and shift the list, so the target is kept
    // by serial and fetched again after the loop.
    uint64_t serial = e->serial;
    for (uint64_t other : Snapshot()) {
        EntryRec* o = FindBySerial(other);
        if (o && other != serial && o->kind == kWinKindDocument && (o->active || IsWindowHilited(o->window)))
            Deactivate(*o, nullptr, handled, result);
    }
    e = FindBySerial(serial);
    if (!e)
        return; // A deactivate handler closed the window being activated.
    e->active = true;
    *result = CallEvent(*e, int(Slot::Activate), window, 0, event, handled);
}

void WinTrackingCls::Update(WindowRef window, EventRecord* event, Boolean* handled, OSStatus* result)
{
    if (!IsValidWindowPtr(window))
        return;
    platform::PortSaver saver;
    SetPortWindowPort(window);
    DVF_SetGWorldWindowGWorld(window);
    // From here to EndUpdate drawing is limited to the area in need of it, so the erase leaves the
    // rest untouched.
    BeginUpdate(window);
    RGBColor content = kWinContentGrey;
    (void)GetWindowContentColor(window, &content); // Ignored: a valid window has a colour.
    RGBBackColor(&content);
    Rect r;
    GetWindowPortBounds(window, &r);
    EraseRect(&r);
    if (EntryRec const* e = FindByWindow(window))
        *result = CallEvent(*e, int(Slot::Update), window, 0, event, handled);
    // The handler may have closed and disposed its window.
    if (IsValidWindowPtr(window))
        EndUpdate(window);
}

// Returns the result of the last handler called, or 0 when there was none. *handled is passed on
// without being cleared, so the caller has to initialize it.
OSStatus WinTrackingCls::ProcessEvent(EventRecord* event, Boolean* handled)
{
    OSStatus result = 0;
    if (!event || !handled)
        return paramErr;
    if (IsDialogEvent(event)) {
        RouteDialogEvent(event, handled, &result);
        return result;
    }
    switch (event->what) {
    case nullEvent:
        for (uint64_t serial : Snapshot()) {
            EntryRec* e = FindBySerial(serial);
            if (e && e->ref)
                wtCallNull(e->funcs, e->kind, e->ref, Point { 0, 0 });
        }
        break;
    case mouseDown: {
        WindowRef window = nullptr;
        WindowPartCode part = FindWindow(event->where, &window);
        if (!window)
            break;
        // A click on a window that is not highlighted only selects it; the handler does not see
        // that click.
        if (!IsWindowHilited(window)) {
            SelectWindow(window);
            break;
        }
        // Desktop, menu bar and system windows are parts 0 to 2; a window's content and controls
        // start at 3.
        if (part <= inSysWindow)
            break;
        EntryRec* e = FindByWindow(window);
        if (!e)
            break;
        SetPortWindowPort(window);
        DVF_SetGWorldWindowGWorld(window);
        result = CallEvent(*e, int(Slot::MouseDown), window, part, event, handled);
        break;
    }
    case mouseUp: {
        platform::SemaphoreLock lock(m_listLock);
        for (uint64_t serial : Snapshot()) {
            EntryRec* e = FindBySerial(serial);
            if (!e || !e->ref || wtIsDialogKind(e->kind))
                continue;
            WinEventProc proc = reinterpret_cast<WinEventProc>(wtSlot(e->funcs, e->kind, Slot::MouseUp));
            if (!proc)
                continue;
            // Each window with a mouse-up handler is told, wherever the button was released, so
            // the window passed may be another one or null. It is found anew each time because the
            // previous handler may have moved or closed windows.
            WindowRef under = nullptr;
            WindowPartCode part = FindWindow(event->where, &under);
            result = proc(under, part, event, handled);
        }
        break;
    }
    case keyDown: {
        WindowRef front = FrontWindow();
        if (EntryRec* e = FindByWindow(front))
            result = CallEvent(*e, int(Slot::KeyDown), front, 0, event, handled);
        WindowRef document = FrontNonFloatingWindow();
        // The document gets the key only if the window in front left it unhandled; comparing the
        // two avoids offering it to one window twice.
        if (!*handled && document && document != front) {
            if (EntryRec* e = FindByWindow(document))
                result = CallEvent(*e, int(Slot::KeyDown), document, 0, event, handled);
        }
        break;
    }
    case autoKey: {
        // Key repeats go straight to the document, with no offer to a floating window first.
        WindowRef document = FrontNonFloatingWindow();
        if (EntryRec* e = FindByWindow(document))
            result = CallEvent(*e, int(Slot::AutoKey), document, 0, event, handled);
        break;
    }
    case updateEvt:
        Update(reinterpret_cast<WindowRef>(uintptr_t(event->message)), event, handled, &result);
        break;
    case activateEvt:
        Activate(reinterpret_cast<WindowRef>(uintptr_t(event->message)), event, handled, &result);
        break;
    case osEvt:
        // The message's top byte marks a suspend or resume event and its lowest bit tells them
        // apart: 0x01000001 resumes, 0x01000000 suspends.
        if (((event->message & osEvtMessageMask) >> 24) == suspendResumeMessage) {
            WindowRef front = FrontWindow();
            if (EntryRec* e = FindByWindow(front)) {
                Slot s = (event->message & resumeFlag) ? Slot::Resume : Slot::Suspend;
                result = CallEvent(*e, int(s), front, 0, event, handled);
            }
        }
        break;
    default:
        break;
    }
    return result;
}
