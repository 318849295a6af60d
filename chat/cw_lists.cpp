// What the room list and the user list share: the window with its list and "Go" button, its
// layout, resizing, zooming, dragging, drawing, activation and wheel, the cell texts, and the
// routing of the list messages to the windows.

#include "chat/cw_lists.h"
#include "chat/cw_lists_internal.h"

#include "chat/cw_requests.h"
#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "platform/region/region.h"
#include "platform/text/text.h"
#include "shell/cm_colors.h"
#include "shell/dvf_framework.h"
#include "shell/ma_prefs.h"
#include "shell/win_tracking.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int16_t kLsMargin = 10;         // The list's top-left inset.
constexpr int16_t kLsRightInset = 25;     // Window width less this: the list's right.
constexpr int16_t kLsBottomInset = 36;    // Window height less this: the list's bottom.
constexpr int16_t kLsControlGap = 9;      // Between the list and the button.
constexpr int16_t kLsScrollBar = 16;      // A click this far right of the list still goes to it.
constexpr int16_t kLsGrowMinimum = 100;
constexpr int16_t kLsZoomHeight = 1000;
constexpr RGBColor kLsBlack = { 0, 0, 0 };

// The initialiser follows Rect's field order: top, left, bottom, right. A window 300 wide and 400
// high gives a list with top and left at 10, right at 275 and bottom at 364, which puts the
// button's top at 373.
Rect lsListRect(int16_t width, int16_t height)
{
    return Rect { kLsMargin, kLsMargin, int16_t(height - kLsBottomInset), int16_t(width - kLsRightInset) };
}

// The window's record, whichever of the two it is.
LsWindowRec* lsRecordOf(WindowRef window)
{
    if (!window || !IsValidWindowPtr(window))
        return nullptr;
    auto* rec = reinterpret_cast<LsWindowRec*>(GetWRefCon(window));
    // The reference constant counts as a list record only if it carries one of the two tags and
    // points back at this same window. LsDispose undoes all three, so a message for a closing
    // window finds no record.
    if (!rec || (rec->tag != kRlTag && rec->tag != kUlTag) || rec->window != window)
        return nullptr;
    return rec;
}

// The button hangs from the bottom of the list's current view, so this has to run after the list
// is created or resized; called earlier it would use the old position.
void lsPlaceControl(LsWindowRec* rec)
{
    if (rec->go && rec->list)
        MoveControl(rec->go, kLsMargin, int16_t((**rec->list).rView.bottom + kLsControlGap));
}

}

// ---- Shared ----------------------------------------------------------------------------------

void chat::LsPreparePort(LsWindowRec const* rec)
{
    // This changes the current port and does not put it back. The functions here that call it hold
    // a PortSaver first.
    SetPortWindowPort(rec->window);
    TextFont(applFont);
    TextSize(maPrefs ? int16_t(maPrefs->settings.smallTextSize) : 10);
    TextFace(normal);
    RGBForeColor(&CMTextGrnClr);
    RGBBackColor(&kLsBlack);
}

void chat::LsDrawFitted(char const* text, int16_t h, int16_t baseline, int16_t width)
{
    // The text is copied because TruncText shortens it in place and the caller's string is const.
    // Anything past 255 bytes is dropped.
    char buffer[256];
    int16_t length = int16_t(strnlen(text, sizeof buffer - 1));
    std::memcpy(buffer, text, size_t(length));
    if (width <= 0 || length == 0)
        return;
    if (TextWidth(buffer, 0, length) > width) {
        // Text that is too wide is condensed first, and truncated only as far as it still does not
        // fit in that face. The normal face is set again at the end, so the next cell is not
        // measured or drawn condensed.
        TextFace(condense);
        (void)TruncText(width, buffer, &length, truncEnd); // Ignored: a bad width draws nothing.
    }
    MoveTo(h, baseline);
    DrawText(buffer, 0, length);
    TextFace(normal);
}

// A cell holds the bytes of a pointer, not the entry itself, so the entry has to outlive its row.
// LGetCell sets length to the number of bytes it copied; an empty cell gives 0 and so a null
// result.
void* chat::LsCellPointer(ListHandle list, int16_t row)
{
    void* p = nullptr;
    int16_t length = sizeof p;
    LGetCell(&p, &length, Cell { row, 0 }, list);
    return length == int16_t(sizeof p) ? p : nullptr;
}

void* chat::LsDefPointer(ListHandle list, int16_t dataOffset, int16_t dataLen)
{
    Handle cells = (**list).cells;
    // For a list definition procedure, which is handed the cell's offset and length instead of its
    // row. The sum is made in Size, so a large offset cannot wrap in 16 bits, and memcpy is used
    // because the offset need not be aligned for a pointer.
    if (!cells || dataOffset < 0 || dataLen != int16_t(sizeof(void*))
        || GetHandleSize(cells) < Size(dataOffset) + Size(sizeof(void*)))
        return nullptr;
    void* p = nullptr;
    std::memcpy(&p, *cells + dataOffset, sizeof p);
    return p;
}

void chat::LsSetCellPointer(ListHandle list, int16_t row, void const* entry)
{
    // The address of the parameter is passed, so what gets stored is the pointer's own value, in
    // the form LsCellPointer and LsDefPointer read back.
    LSetCell(&entry, int16_t(sizeof entry), Cell { row, 0 }, list);
}

void chat::LsColours(int16_t message, Boolean selected, RGBColor* savedFore, RGBColor* savedBack)
{
    GetForeColor(savedFore);
    GetBackColor(savedBack);
    if (message == lHiliteMsg || selected) {
        // The row is drawn in reverse by exchanging the two saved colours. The caller puts the
        // port right afterwards from savedFore and savedBack.
        RGBForeColor(savedBack);
        RGBBackColor(savedFore);
    }
}

// Builds the window, its list and its button in that order. The caller keeps ownership of the
// record and fills in its tag and setUp itself; until setUp is set, clicks in the content,
// updates, activation and the wheel do nothing. A false result leaves no window behind.
bool chat::LsOpen(LsWindowRec* rec, WindowRef chatWindow, int16_t windID, WinFuncRec const* funcs, Point pos,
    Point size, Point minimum, ListDefProcPtr def, int8_t selFlags)
{
    if (!gWinTracking)
        return false;
    WindowRef window = gWinTracking->CreateTrackWindow(windID, funcs);
    if (!window)
        return false;
    rec->window = window;
    rec->chatWindow = chatWindow;
    SetWRefCon(window, reinterpret_cast<SRefCon>(rec));
    // The font has to be set before the list is created: with a cell size of 0, 0 the List Manager
    // works out the row height from the port's current font.
    platform::PortSaver saver;
    LsPreparePort(rec);
    int16_t width = std::max(size.h, minimum.h);
    int16_t height = std::max(size.v, minimum.v);
    SizeWindow(window, width, height, true);
    MsPlaceWindow(window, pos, MsOpenPlace::BesideAnchor, chatWindow);

    Rect view = lsListRect(width, height);
    // No rows and one column; rows are added later, each holding one pointer.
    ListBounds rows { 0, 0, 0, 1 };
    ListDefSpec spec { kListDefProcPtr, def };
    ListHandle list = nullptr;
    if (CreateCustomList(&view, &rows, Point { 0, 0 }, &spec, window, true, false, false, true, &list) != noErr) {
        LsDispose(rec);
        return false;
    }
    rec->list = list;
    (**list).selFlags = selFlags;
    (**list).refCon = reinterpret_cast<SRefCon>(rec);
    // The button's control resource shares the window's ID. A missing one is tolerated: the window
    // opens without it, and the code that uses go checks for null.
    rec->go = GetNewControl(windID, window);
    if (rec->go) {
        lsPlaceControl(rec);
        ShowControl(rec->go);
        SetControlReference(rec->go, windID);
    }
    ShowWindow(window);
    return true;
}

// Takes down whatever LsOpen managed to build, so it also serves as its failure path. The window
// field is cleared at the end, which makes a second call return at once. The record itself is not
// freed.
void chat::LsDispose(LsWindowRec* rec)
{
    WindowRef window = rec->window;
    if (!window)
        return;
    if (gWinTracking)
        gWinTracking->CloseWindow(window);
    // The list goes before the window's controls, because LDispose also disposes of the list's
    // scroll bar, which KillControls would otherwise already have destroyed.
    if (rec->list)
        LDispose(rec->list);
    rec->list = nullptr;
    rec->go = nullptr;
    SetWRefCon(window, 0);
    KillControls(window);
    DisposeWindow(window);
    rec->window = nullptr;
    rec->tag = 0;
}

// Serves the grow box, the framework's resize message and zooming. Height is rounded before the
// window is sized, and the list and button are then fitted to the result, so the size that is
// saved is the rounded one.
void chat::LsResize(LsWindowRec* rec, int16_t width, int16_t height, bool save, Point* savedSize)
{
    WindowRef window = rec->window;
    platform::PortSaver saver;
    LsPreparePort(rec);
    Rect r;
    GetWindowPortBounds(window, &r);
    RGBBackColor(&CMVBackClr);
    EraseRect(&r);
    InvalWindowRect(window, &r);
    // Whole rows only.
    int16_t cell = rec->list ? (**rec->list).cellSize.v : 0;
    // With rows of 16 pixels a height of 310 becomes 304. The second test spares a height below
    // one row, which the remainder would otherwise reduce to 0.
    if (cell > 0 && height > cell)
        height = int16_t(height - height % cell);
    SizeWindow(window, width, height, true);
    if (save && savedSize && maPrefs) {
        *savedSize = Point { height, width };
        (void)maPrefs->Save(); // Ignored: the preferences report their own failures.
    }
    if (rec->list) {
        Rect view = lsListRect(width, height);
        // The insets can exceed a very small window, so negative sizes are raised to 0. LSize
        // leaves the cell width alone, so it is set by hand to keep the single column as wide as
        // the list.
        int16_t listWidth = int16_t(std::max(0, view.right - view.left));
        LSize(listWidth, int16_t(std::max(0, view.bottom - view.top)), rec->list);
        (**rec->list).cellSize.h = listWidth;
    }
    lsPlaceControl(rec);
    // The bounds are read again because the earlier invalidation covered only the old size; a
    // window that has grown needs its new area redrawn too.
    GetWindowPortBounds(window, &r);
    InvalWindowRect(window, &r);
}

void chat::LsZoom(LsWindowRec* rec, WindowPartCode part, int16_t savedWidth)
{
    WindowRef window = rec->window;
    Rect content;
    if (GetWindowBounds(window, kWindowContentRgn, &content) != noErr)
        return;
    // The saved width and a height of 1,000 from where the window is, cut to the desktop.
    Rect ideal { content.top, content.left, int16_t(std::min(32767, content.top + kLsZoomHeight)),
        int16_t(std::min(32767, content.left + std::max<int16_t>(savedWidth, kLsGrowMinimum))) };
    Rect desk;
    GetRegionBounds(GetGrayRgn(), &desk);
    // With the content's top at 100 and a desktop bottom of 768, the bottom goes from 1100 to 768.
    // The minimum is applied after this cut and wins over it: a top at 720 leaves 48 pixels, so
    // the bottom becomes 820, past the desktop's edge.
    ideal.bottom = std::min(ideal.bottom, desk.bottom);
    ideal.right = std::min(ideal.right, desk.right);
    if (ideal.bottom - ideal.top < kLsGrowMinimum)
        ideal.bottom = int16_t(ideal.top + kLsGrowMinimum);
    if (ideal.right - ideal.left < kLsGrowMinimum)
        ideal.right = int16_t(ideal.left + kLsGrowMinimum);
    SetWindowStandardState(window, &ideal);
    ZoomWindow(window, part, false);
    // ZoomWindow goes to the ideal or back to the user's own size depending on part, so the size
    // is read back from the window. It is not saved as a preference.
    Rect r;
    GetWindowPortBounds(window, &r);
    LsResize(rec, int16_t(r.right - r.left), int16_t(r.bottom - r.top), false, nullptr);
}

// Handles dragging, growing and zooming itself and only reports the rest. Closing and going to a
// row are left to the caller, so nothing here touches the record after its window may have gone.
chat::LsClick chat::LsMouseDown(LsWindowRec* rec, int16_t part, EventRecord* event, Point* savedPos,
    Point* savedSize)
{
    WindowRef window = rec->window;
    auto dragged = [&]() {
        DragWindow(window, event->where, nullptr);
        Rect content;
        if (GetWindowBounds(window, kWindowContentRgn, &content) == noErr && savedPos && maPrefs) {
            *savedPos = Point { content.top, content.left };
            (void)maPrefs->Save(); // Ignored: the preferences report their own failures.
        }
    };
    switch (part) {
    case inDrag:
        dragged();
        return LsClick::None;
    case inGrow: {
        // For GrowWindow the rectangle's top and left are the smallest height and width, its
        // bottom and right the largest.
        Rect limits { kLsGrowMinimum, kLsGrowMinimum, 32767, 32767 };
        // The height is in the high word and the width in the low one: 0x012C00C8 is 300 high and
        // 200 wide. Zero means the size did not change.
        if (int32_t size = GrowWindow(window, event->where, &limits); size != 0)
            LsResize(rec, int16_t(size & 0xFFFF), int16_t(size >> 16), true, savedSize);
        return LsClick::None;
    }
    case inGoAway:
        return TrackGoAway(window, event->where) ? LsClick::Close : LsClick::None;
    case inZoomIn:
    case inZoomOut:
        if (TrackBox(window, event->where, part))
            LsZoom(rec, part, savedSize ? savedSize->h : kLsGrowMinimum);
        return LsClick::None;
    case inContent:
        break;
    default:
        return LsClick::None;
    }
    if (!rec->setUp || !rec->list)
        return LsClick::None;
    platform::PortSaver saver;
    LsPreparePort(rec);
    Point local = event->where;
    GlobalToLocal(&local);
    // The view rectangle leaves out the scroll bar, so it is widened to let LClick track that as
    // well. LClick answers true for a double click.
    Rect area = (**rec->list).rView;
    area.right = int16_t(area.right + kLsScrollBar);
    if (PtInRect(local, &area))
        return LClick(local, event->modifiers, rec->list) ? LsClick::Double : LsClick::List;
    ControlRef control = nullptr;
    if (FindControl(local, window, &control) != kControlNoPart && control && control == rec->go)
        return TrackControl(control, local, nullptr) != kControlNoPart ? LsClick::Go : LsClick::None;
    // A click on bare content, outside the list and the button, drags the window just as its title
    // bar does.
    dragged();
    return LsClick::None;
}

void chat::LsUpdate(LsWindowRec* rec)
{
    if (!rec->setUp || !rec->list)
        return;
    platform::PortSaver saver;
    LsPreparePort(rec);
    Rect frame = (**rec->list).rView;
    // One pixel out on each side and 15 more on the right puts the frame's edge 16 pixels past the
    // rows, around the scroll bar.
    InsetRect(&frame, -1, -1);
    frame.right = int16_t(frame.right + 15);
    DVF_Frame3d(&frame, 1);
    // Set again so that the erase and the rows use the list's colours, whatever the frame's
    // drawing left in the port.
    LsPreparePort(rec);
    Rect view = (**rec->list).rView;
    EraseRect(&view);
    LUpdate(nullptr, rec->list);
    DrawControls(rec->window);
}

void chat::LsActivate(LsWindowRec* rec, bool active)
{
    if (!rec->setUp || !rec->list)
        return;
    platform::PortSaver saver;
    LsPreparePort(rec);
    LActivate(active, rec->list);
    if (active && rec->go)
        (void)ActivateControl(rec->go); // Ignored: the button works all the same.
}

void chat::LsWheel(LsWindowRec* rec, int16_t axis, int32_t delta)
{
    if (!rec->setUp || !rec->list || axis != kEventMouseWheelAxisY)
        return;
    platform::PortSaver saver;
    LsPreparePort(rec);
    // A positive delta means the wheel moved up, while LScroll counts downwards, hence the sign
    // change: a delta of 3 scrolls back three rows.
    LScroll(0, int16_t(std::clamp<int32_t>(-delta, -32767, 32767)), rec->list);
}

void chat::LsRedrawRows(LsWindowRec* rec)
{
    if (!rec->list)
        return;
    platform::PortSaver saver;
    LsPreparePort(rec);
    LUpdate(nullptr, rec->list);
}

// Keeps a count read from a message within the bytes that are left. With 100 bytes and entries of
// 12, a count of 20 is logged and becomes 8, while a count of 5 stays 5. The comparison is made in
// 64 bits before narrowing, and entrySize must not be 0.
uint32_t chat::LsBoundedCount(CwInfoHdl record, chat::PayloadReader& in, uint64_t count, uint32_t entrySize)
{
    uint64_t whole = in.Remaining() / entrySize;
    if (count <= whole)
        return uint32_t(count);
    CwLogErrMessage((*record)->window, "*** The list message holds fewer entries than it counts");
    return uint32_t(whole);
}

// ---- The handlers both windows share --------------------------------------------------------------

namespace {

Point* lsSavedPos(LsWindowRec const* rec)
{
    if (!maPrefs)
        return nullptr;
    // A tag other than the room list's means the user list, since lsRecordOf lets only those two
    // through.
    return rec->tag == kRlTag ? &maPrefs->settings.roomListPos : &maPrefs->settings.userListPos;
}

Point* lsSavedSize(LsWindowRec const* rec)
{
    if (!maPrefs)
        return nullptr;
    return rec->tag == kRlTag ? &maPrefs->settings.roomListSize : &maPrefs->settings.userListSize;
}

OSStatus lsEvMouseDown(WindowRef window, int16_t part, EventRecord* event, Boolean* handled)
{
    LsWindowRec* rec = lsRecordOf(window);
    if (!rec || !event)
        return noErr;
    *handled = true;
    switch (chat::LsMouseDown(rec, part, event, lsSavedPos(rec), lsSavedSize(rec))) {
    case chat::LsClick::List:
        if (rec->listClicked)
            rec->listClicked(rec);
        break;
    case chat::LsClick::Double:
        // The row comes from the List Manager's last click. Unlike listClicked, goTo is called
        // without a null check, so both kinds of window must set it.
        rec->goTo(rec, LLastClick(rec->list).v);
        break;
    case chat::LsClick::Go: {
        // The search starts at the first cell, so with several rows selected the topmost is used;
        // with none the button does nothing.
        Cell cell { 0, 0 };
        if (LGetSelect(true, &cell, rec->list))
            rec->goTo(rec, cell.v);
        break;
    }
    case chat::LsClick::Close:
        if (rec->tag == kRlTag)
            RlClose(window);
        else
            UlClose(window);
        break;
    default:
        break;
    }
    return noErr;
}

OSStatus lsEvUpdate(WindowRef window, int16_t, EventRecord*, Boolean* handled)
{
    if (LsWindowRec* rec = lsRecordOf(window)) {
        chat::LsUpdate(rec);
        *handled = true;
    }
    return noErr;
}

OSStatus lsEvActivate(WindowRef window, int16_t, EventRecord*, Boolean* handled)
{
    if (LsWindowRec* rec = lsRecordOf(window)) {
        chat::LsActivate(rec, true);
        *handled = true;
    }
    return noErr;
}

OSStatus lsEvDeActivate(WindowRef window, int16_t, EventRecord*, Boolean* handled)
{
    if (LsWindowRec* rec = lsRecordOf(window)) {
        chat::LsActivate(rec, false);
        *handled = true;
    }
    return noErr;
}

void lsResize(WindowRef window, int16_t width, int16_t height, Boolean save)
{
    if (LsWindowRec* rec = lsRecordOf(window))
        chat::LsResize(rec, width, height, save, lsSavedSize(rec));
}

void lsMove(WindowRef window, int16_t h, int16_t v)
{
    LsWindowRec* rec = lsRecordOf(window);
    // A non-null position also proves that the preferences exist, which is why Save needs no check
    // of its own.
    if (Point* pos = rec ? lsSavedPos(rec) : nullptr) {
        *pos = Point { v, h };
        (void)maPrefs->Save(); // Ignored: the preferences report their own failures.
    }
}

OSStatus lsScrollWheel(WindowRef window, Point, int16_t axis, int32_t delta, Boolean* handled)
{
    LsWindowRec* rec = lsRecordOf(window);
    // Unlike the other handlers, this one reports an unknown window as an error. For its own
    // windows it claims the event even when LsWheel ignores the axis.
    if (!rec)
        return eventNotHandledErr;
    chat::LsWheel(rec, axis, delta);
    *handled = true;
    return noErr;
}

}

bool chat::LsOpenSaved(LsWindowRec* rec, WindowRef chatWindow, int16_t windID, Point minimum, ListDefProcPtr def,
    int8_t selFlags)
{
    WinFuncRec const funcs = { kWinKindFloating, nullptr, lsEvMouseDown, nullptr, lsEvUpdate, lsEvActivate,
        lsEvDeActivate, nullptr, nullptr, nullptr, nullptr, nullptr, lsResize, lsMove, nullptr, nullptr,
        lsScrollWheel };
    // The record's tag picks the saved place and size, so the caller must set it before this call.
    // Without preferences the size falls back to the minimum, and LsOpen raises a smaller saved
    // size to it.
    Point const pos = shell::PfSavedPlace(rec->tag == kRlTag ? &PfGenSettingRec::roomListPos : &PfGenSettingRec::userListPos);
    Point const* size = lsSavedSize(rec);
    return LsOpen(rec, chatWindow, windID, &funcs, pos, size ? *size : minimum, minimum, def, selFlags);
}

// ---- Routing -----------------------------------------------------------------------------------

namespace {

// A world's room list goes to the user list (its room names) and then to the room list, each only
// while it waits for an answer; both may take the same message.
OSErr cwHandleRmls(CwInfoHdl record, chat::PayloadReader& in)
{
    OSErr result = noErr;
    // The request bit is cleared before the message is handed on, so a new request made during the
    // call is not wiped out.
    if (((*record)->listRequests & kCwUserListRequested) && (*record)->userListWindow) {
        (*record)->listRequests &= uint16_t(~kCwUserListRequested);
        chat::PayloadReader copy = in;
        result = UlRoomList((*record)->userListWindow, copy);
    }
    if (((*record)->listRequests & kCwRoomListRequested) && (*record)->roomListWindow) {
        (*record)->listRequests &= uint16_t(~kCwRoomListRequested);
        // Each window reads from its own copy of the reader; otherwise the second would start
        // where the first stopped. If both fail, the room list's error is the one returned.
        chat::PayloadReader copy = in;
        if (OSErr err = RlRoomList((*record)->roomListWindow, copy); err != noErr)
            result = err;
    }
    return result;
}

OSErr cwHandleRlUd(CwInfoHdl record, chat::PayloadReader& in)
{
    // An update that arrives with no window open is dropped without error.
    WindowRef w = (*record)->roomListWindow;
    if (!w)
        return noErr;
    return RlRoomListUpdate(w, in);
}

OSErr cwHandleUlls(CwInfoHdl record, chat::PayloadReader& in)
{
    WindowRef w = (*record)->userListWindow;
    if (!w)
        return noErr;
    return UlUserList(w, in);
}

OSErr cwHandleUlUd(CwInfoHdl record, chat::PayloadReader& in)
{
    WindowRef w = (*record)->userListWindow;
    if (!w)
        return noErr;
    return UlUserListUpdate(w, in);
}

}

std::span<chat::HandlerRec const> chat::ListHandlers()
{
    // The table is static because the returned span only points at it.
    static constexpr HandlerRec kTable[] = {
        { PrCode("Rmls"), cwHandleRmls },
        { PrCode("RlUd"), cwHandleRlUd },
        { PrCode("Ulls"), cwHandleUlls },
        { PrCode("UlUd"), cwHandleUlUd },
    };
    return kTable;
}

void chat::CloseListWindows(CwInfoHdl record)
{
    if (WindowRef w = (*record)->roomListWindow)
        RlClose(w);
    (*record)->roomListWindow = nullptr;
    if (WindowRef w = (*record)->userListWindow)
        UlClose(w);
    (*record)->userListWindow = nullptr;
}

// ---- The menu commands ---------------------------------------------------------------------------

void CwOpenRmList(WindowRef chatWindow)
{
    CwInfoHdl record = chat::RecordOf(chatWindow);
    if (!record)
        return;
    // A list that is already open is kept, so a chat window has at most one of each kind.
    if (!(*record)->roomListWindow)
        (*record)->roomListWindow = RlOpen(chatWindow);
    cwAdjustMenus(record);
}

void CwOpenUserList(WindowRef chatWindow)
{
    CwInfoHdl record = chat::RecordOf(chatWindow);
    if (!record)
        return;
    if (!(*record)->userListWindow)
        (*record)->userListWindow = UlOpen(chatWindow);
    cwAdjustMenus(record);
}

RlInfoRec* chat::RoomListOf(WindowRef window)
{
    LsWindowRec* rec = lsRecordOf(window);
    // The downcast is valid only because the tag tells which of the two derived records this is; a
    // user list window gives null here.
    return rec && rec->tag == kRlTag ? static_cast<RlInfoRec*>(rec) : nullptr;
}

UlInfoRec* chat::UserListOf(WindowRef window)
{
    LsWindowRec* rec = lsRecordOf(window);
    return rec && rec->tag == kUlTag ? static_cast<UlInfoRec*>(rec) : nullptr;
}
