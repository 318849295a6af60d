// The chat window's heartbeat and its event handlers.
//
// The heartbeat runs, in this order: plugin idle; in a 2-D room the spot pictures' frames and the
// entry line's caret (in 3-D the navigation and frame); transport idle and community idle; then,
// only while connected, the spot action queue, the upload pump and, in a 2-D room, the spot
// outlines while Option is held, the name pulse, the avatars and the cursor, then receiving and
// dispatch; the drawing of the dirty part of the view on every pass; balloon timing while
// connected. Steps whose modules do not exist yet are absent.

#include "chat/cw_props.h"
#include "chat/cw_scripts.h"
#include "chat/cw_plugins.h"
#include "chat/cw_balloons.h"
#include "chat/cw_input.h"
#include "chat/cw_protocol.h"
#include "chat/cw_render.h"
#include "chat/cw_room.h"
#include "chat/cw_roomdesc.h"
#include "chat/cw_spots.h"
#include "chat/cw_upload.h"
#include "chat/cw_users.h"
#include "chat/cw_room3d.h"
#include "chat/cw_window.h"
#include "net/dv_community.h"
#include "platform/event/event.h"

#include "platform/control/control.h"
#include "platform/cursor/cursor.h"
#include "platform/menu/menu.h"
#include "platform/qd/qd.h"
#include "platform/region/region.h"
#include "shell/dvf_offscreen.h"
#include "shell/ma_menus.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The room's cursors: over something a click acts on, over the own avatar, over the entry line.
constexpr int16_t kCwCursorHot = 128;
constexpr int16_t kCwCursorEntry = 129;
constexpr int16_t kCwCursorDrag = 131; // Something to drag: the own avatar's top prop, a loose prop.
constexpr int16_t kCwCursorPoint = 133; // A point of the spot the room editor edits.

// Whether the next step shows: a badge's pulsing name or an avatar of several frames is in
// the room. Otherwise the steps wait for a pass that comes anyway, and an idle window sleeps.
bool cwPulseShows(CwInfoHdl record)
{
    for (CwUserRec* u = (*record)->usersHead; u; u = u->next)
        if ((u->flags & kCwUserBadge) || u->frameCount > 1)
            return true;
    return false;
}

void cwNamePulse(CwInfoHdl record, uint32_t now, bool* animationPass)
{
    bool const shows = cwPulseShows(record);
    if (now <= (*record)->nextPulseTick) {
        if (shows)
            platform::WakeAtTick((*record)->nextPulseTick + 1);
        return;
    }
    (*record)->nextPulseTick = now + 30;
    if (shows)
        platform::WakeAtTick((*record)->nextPulseTick + 1);
    RGBColor c = (*record)->pulseColor;
    if (c.red == 0xFF00)
        (*record)->pulseStep = 0xFB00; // Minus 0x0500 in 16 bits.
    else if (c.red == 0)
        (*record)->pulseStep = 0x0500;
    uint16_t step = (*record)->pulseStep;
    c.red = uint16_t(c.red + step);
    c.blue = uint16_t(c.blue - step);
    (*record)->pulseColor = c;
    *animationPass = true;
}

void cwSpotOutlines(CwInfoHdl record)
{
    CwRoomRec** room = (*record)->room;
    if (!room)
        return;
    bool down = IsKeyDown(kCwOptionKey);
    if (down != bool((*room)->showSpots)) {
        (*room)->showSpots = down ? 1 : 0;
        chat::DirtyWholeView(record);
    }
}

void cwUseCursor(int16_t id)
{
    if (CursHandle c = GetCursor(id))
        SetCursor(*c);
}

// The cursor tells what a click would act on (HitRoom): another user or a spot, something to drag
// (the own avatar's top prop, a loose prop), the entry line, or the arrow. where is in window
// coordinates.
void cwSetRoomCursor(CwInfoHdl record, WindowRef window, Point where)
{
    Cursor arrow;
    Point global = where;
    LocalToGlobal(&global);
    platform::UniqueRgn visible;
    GetWindowRegion(window, kWindowContentRgn, visible);
    bool inWindow = PtInRgn(global, visible);
    if (!inWindow) {
        WindowRef front = FrontWindow();
        platform::UniqueRgn frontRgn;
        if (front)
            GetWindowRegion(front, kWindowStructureRgn, frontRgn);
        if (!front || !PtInRgn(global, frontRgn))
            SetCursor(GetQDGlobalsArrow(&arrow));
        return;
    }
    Rect view = (*record)->viewRect;
    int16_t id = 0;
    CwRoomRec** room = (*record)->room;
    if ((*record)->roomEditorWindow) {
        // Editing: the edited spot's points can be dragged, and the spot itself.
        CwSpotRec const* spot = room ? (*room)->editedSpot : nullptr;
        if (spot && PtInRect(where, &view)) {
            Point at = { int16_t(where.v - view.top), int16_t(where.h - view.left) };
            for (int i = 0; i < spot->pointCount && !id; ++i)
                if (std::abs(at.h - spot->points[i].h) <= 2 && std::abs(at.v - spot->points[i].v) <= 2)
                    id = kCwCursorPoint;
            if (!id && spot->region && PtInRgn(at, spot->region))
                id = kCwCursorDrag;
        }
    } else if (PtInRect(where, &view)) {
        Point at = { int16_t(where.v - view.top), int16_t(where.h - view.left) };
        switch (chat::HitRoom(record, at).kind) {
        case chat::RoomHitKind::User:
        case chat::RoomHitKind::Spot:
            id = kCwCursorHot;
            break;
        case chat::RoomHitKind::OwnAvatar:
        case chat::RoomHitKind::LooseProp:
            id = kCwCursorDrag;
            break;
        case chat::RoomHitKind::Floor:
            break;
        }
    }
    Rect entry = (*record)->entryRect;
    if (id == 0 && PtInRect(where, &entry))
        id = kCwCursorEntry;
    if (id)
        cwUseCursor(id);
    else
        SetCursor(GetQDGlobalsArrow(&arrow));
}

// The mouse in room coordinates, kept within the view, when the window is the front one.
void cwTrackMouse(CwInfoHdl record, WindowRef window)
{
    if (FrontNonFloatingWindow() != window)
        return;
    Point where;
    GetMouse(&where);
    Rect view = (*record)->viewRect;
    int16_t h = int16_t(where.h - view.left);
    int16_t v = int16_t(where.v - view.top);
    (*record)->mousePos.h = std::clamp<int16_t>(h, 0, int16_t(view.right - view.left));
    (*record)->mousePos.v = std::clamp<int16_t>(v, 0, int16_t(view.bottom - view.top));
    cwSetRoomCursor(record, window, where);
}


}

void chat::DirtyWholeView(CwInfoHdl record)
{
    platform::SemaphoreLock lock((*record)->dirtyMutex);
    platform::WakeSoon(); // The next pass draws it.
    Rect r = { 0, 0, int16_t((*record)->viewRect.bottom - (*record)->viewRect.top),
        int16_t((*record)->viewRect.right - (*record)->viewRect.left) };
    RgnHandle add = NewRgn();
    RectRgn(add, &r);
    if (!(*record)->dirtyRgn) {
        (*record)->dirtyRgn = add;
        return;
    }
    UnionRgn((*record)->dirtyRgn, add, (*record)->dirtyRgn);
    DisposeRgn(add);
}

OSStatus chat::Heartbeat(WindowRef window)
{
    platform::PortSaver saver;
    CwInfoHdl record = RecordOf(window);
    if (!record || (*record)->window != window)
        return noErr;
    SetPortWindowPort(window);
    // The plugins get their idle time first.
    (void)CwPiNullEvent(window); // Ignored: idle time has no answer.
    uint32_t now = TickCount();
    // 2-D: spot pictures' frames; the entry line's caret. 3-D: the walk through the room.
    if (!(*record)->glContext) {
        DirtyChangedPictures(record);
        NpIdle(record);
        cwSetTextColors((*record)->entryActive);
        if (TEHandle te = (*record)->entry)
            TEIdle(te);
    } else if (Navigate3D(record, now)) {
        WantFrame3D(record);
    }
    // The community's exceptions reach the main loop's handler, as the transport's do.
    OSStatus result = NwIdle();
    if (dvCommunity* community = MaGetCommunity())
        community->Idle();
    // NwIdle may have called a close procedure: the record is still ours (CwClose alone frees it).
    bool connected = (*record)->connection != nullptr;
    if (connected) {
        // Spot actions whose time has come run.
        cwProcessActQue(record);
        // Uploads send their next segments.
        PumpUploads(record);
        if (!(*record)->glContext) {
            bool animationPass = false;
            cwSpotOutlines(record);
            cwNamePulse(record, now, &animationPass);
            chat::RenderPendingUsers(record);
            if (animationPass)
                chat::AdvanceFrames(record);
            cwTrackMouse(record, window);
        } else {
            // Users waiting to be composed (new, or a prop arrived) are composed in 3-D as well:
            // the composition makes their cards.
            chat::RenderPendingUsers(record);
        }
        result = ReceiveMessages(record);
    }
    // In 3-D what was dirtied asks for a frame, and a frame is drawn only when one is wanted.
    if (RecordOf(window) == record && (*record)->glContext) {
        {
            platform::SemaphoreLock lock((*record)->dirtyMutex);
            if (RgnHandle dirty = (*record)->dirtyRgn) {
                (*record)->dirtyRgn = nullptr;
                DisposeRgn(dirty);
                (*record)->glFrameWanted = 1;
            }
        }
        if ((*record)->glFrameWanted)
            cwDrawWindow(window);
    } else if (RecordOf(window) == record) {
        DrawDirty(record);
    }
    if (connected && RecordOf(window) == record && (*record)->connection && !(*record)->glContext)
        cwBalloonIdle(window);
    return result;
}

void cwEvNull(WindowRef window, int16_t, Point)
{
    (void)chat::Heartbeat(window); // Ignored: the tracker does not use it.
}

OSStatus cwEvUpdate(WindowRef window, int16_t, EventRecord*, Boolean* handled)
{
    cwDrawWindow(window);
    platform::UniqueRgn visible;
    GetPortVisibleRegion(GetWindowPort(window), visible);
    UpdateControls(window, visible);
    if (handled)
        *handled = true;
    return noErr;
}

OSStatus cwEvActivate(WindowRef window, int16_t, EventRecord*, Boolean* handled)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return noErr;
    if ((*record)->opened) {
        platform::PortSaver saver;
        SetPortWindowPort(window);
        Rect bounds;
        GetWindowPortBounds(window, &bounds);
        InvalWindowRect(window, &bounds);
        chat::DirtyWholeView(record);
        if (!(*record)->roomEditorWindow)
            chat::SetEntryActive(record, true);
        chat::ShowChildWindows(record, true);
        // The window's controls (its icon buttons) are what its root control holds.
        for (ControlRef c : (*record)->iconButtons)
            if (c)
                (void)ActivateControl(c); // Ignored: a button that cannot say so still works.
        cwAdjustMenus(record);
        Cursor arrow;
        SetCursor(GetQDGlobalsArrow(&arrow));
    }
    gCwActiveWin = window;
    if (handled)
        *handled = true;
    return noErr;
}

OSStatus cwEvDeActivate(WindowRef window, int16_t, EventRecord*, Boolean* handled)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return noErr;
    chat::SetEntryActive(record, false);
    chat::ShowChildWindows(record, false);
    for (uint16_t command : { kCmdLogWindow, kCmdRoomList, kCmdUserList, kCmdAuthenticate, kCmdSaveLog, kCmdCut,
             kCmdCopy, kCmdPaste })
        DisableMenuCommand(nullptr, command);
    if (handled)
        *handled = true;
    return noErr;
}

OSStatus cwEvMouseDown(WindowRef window, int16_t part, EventRecord* event, Boolean* handled)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record || !event)
        return noErr;
    if (part == inDrag || part == inGoAway) {
        if (part == inDrag)
            chat::DragChatWindow(window, event->where);
        else
            chat::ChatCloseBox(window, event->where);
        if (handled)
            *handled = true;
        return noErr;
    }
    if (part != inContent)
        return noErr;
    platform::PortSaver saver;
    SetPortWindowPort(window);
    Point local = event->where;
    GlobalToLocal(&local);
    if (handled)
        *handled = true;
    Rect entry = (*record)->entryRect;
    bool inEntry = PtInRect(local, &entry);
    if (!inEntry)
        chat::SetEntryActive(record, false);
    // The icon buttons take their clicks first.
    if (chat::ClickIconButton(record, local))
        return noErr;
    // A click in the room goes to the room editor, a spot or a walk.
    Rect view = (*record)->viewRect;
    if (PtInRect(local, &view)) {
        if ((*record)->roomEditorWindow) {
            chat::EditSpotDrag(record, local);
        } else if ((*record)->connection && !(*record)->glContext) {
            Point where = { int16_t(local.v - view.top), int16_t(local.h - view.left) };
            chat::ClickRoom(record, where, (event->modifiers & shiftKey) != 0);
        }
        return noErr;
    }
    // A click in the entry line activates it and places the caret.
    if (inEntry && (*record)->entry) {
        chat::SetEntryActive(record, true);
        if ((*record)->glContext) {
            chat::WantFrame3D(record); // The chat line shows its focus in the next frame.
            return noErr;
        }
        if (!(event->modifiers & controlKey))
            TEClick(local, (event->modifiers & shiftKey) != 0, (*record)->entry);
        return noErr;
    }
    // A click on the status line ends whisper mode.
    Rect status = (*record)->statusRect;
    if (PtInRect(local, &status)) {
        cwClearWhisper(record);
        return noErr;
    }
    // Anywhere else the click drags the window.
    chat::DragChatWindow(window, event->where);
    return noErr;
}

// Every mouse-up reaches every window's handler with the window under the mouse: only one of
// ours acts, and it is known from the list of chat windows, never from a stranger's refcon.
OSStatus cwEvMouseUp(WindowRef window, int16_t, EventRecord* event, Boolean*)
{
    CwInfoHdl record = chat::OpenRecordOf(window);
    if (!record || !event)
        return noErr;
    Point where = event->where;
    {
        platform::PortSaver saver;
        SetPortWindowPort((*record)->window);
        GlobalToLocal(&where);
    }
    Rect const view = (*record)->viewRect;
    where.v = int16_t(where.v - view.top);
    where.h = int16_t(where.h - view.left);
    // The spots' scripts, then their embedded objects, then the global scripts. A mouse-up
    // belongs to every window, so handling it stops nothing.
    (void)chat::ScriptsMouseUpSpots(record, where);
    chat::NpMouseUp(record, event);
    (void)chat::ScriptsMouseUpGlobals(record, where);
    return noErr;
}

OSStatus cwEvKeyDown(WindowRef window, int16_t, EventRecord* event, Boolean* handled)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record || !event || !(*record)->entry)
        return noErr;
    platform::PortSaver saver;
    SetPortWindowPort(window);
    uint8_t c = uint8_t(event->message & charCodeMask);
    if (handled)
        *handled = true;
    // The room's scripts see the key first; one that handles it keeps it.
    if (chat::ScriptsKey(record, event))
        return noErr;
    if (!(*record)->entryActive) {
        // The spots' embedded objects may take the key.
        if (chat::NpKeyDown(record, event))
            return noErr;
        if ((*record)->glContext)
            return noErr;
        if (chat::EntryInactiveArrow(record, c, 1) || (c >= kLeftArrowCharCode && c <= kDownArrowCharCode))
            return noErr;
        chat::SetEntryActive(record, true);
    }
    // In 3-D the keys go to the frame's chat line.
    if ((*record)->glContext) {
        switch (c) {
        case kTabCharCode:
            chat::SetEntryActive(record, false);
            break;
        case kEscapeCharCode:
            chat::EntryClear3D(record);
            break;
        case kReturnCharCode:
        case kEnterCharCode: {
            uint8_t line[256];
            size_t const length = chat::EntryText3D(record, line, 255);
            if (chat::SendEntryLine(record, line, length))
                chat::EntryClear3D(record);
            break;
        }
        default:
            chat::EntryKey3D(record, c);
            break;
        }
        chat::WantFrame3D(record);
        return noErr;
    }
    switch (c) {
    case kTabCharCode:
        chat::SetEntryActive(record, false);
        break;
    case kEscapeCharCode:
        chat::ClearEntry(record);
        break;
    default:
        // Return and Enter send the line; up and down browse the lines sent.
        if (!chat::EntryKey(record, c, false))
            TEKey(c, (*record)->entry);
        break;
    }
    return noErr;
}

OSStatus cwEvAutoKey(WindowRef window, int16_t part, EventRecord* event, Boolean* handled)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record || !event || !(*record)->entry)
        return noErr;
    if (handled)
        *handled = true;
    uint8_t c = uint8_t(event->message & charCodeMask);
    if (!(*record)->entryActive) {
        (void)chat::EntryInactiveArrow(record, c, 5); // Other repeated keys do nothing.
        return noErr;
    }
    if (IsConfirmKey(c) || c == kEscapeCharCode)
        return noErr;
    return cwEvKeyDown(window, part, event, handled);
}
