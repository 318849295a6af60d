// The chat window's heartbeat and its event handlers.
//
// The heartbeat runs, in this order: plugin idle; in a 2-D room the spot pictures' frames and the
// entry line's caret (in 3-D the navigation and frame); transport idle and community idle; then,
// only while connected, the spot action queue, the upload pump and, in a 2-D room, the spot
// outlines while Option is held, the name pulse, the avatars and the cursor, then receiving and
// dispatch; the drawing of the dirty part of the view on every pass; balloon timing while
// connected. Steps whose modules do not exist yet are absent.

#include "chat/cw_balloons.h"
#include "chat/cw_protocol.h"
#include "chat/cw_render.h"
#include "chat/cw_room.h"
#include "chat/cw_upload.h"
#include "chat/cw_users.h"
#include "chat/cw_window.h"
#include "net/dv_community.h"
#include "platform/event/event.h"

#include "platform/qd/qd.h"
#include "platform/region/region.h"
#include "shell/dvf_offscreen.h"

#include <algorithm>

namespace {

void cwNamePulse(CwInfoHdl record, uint32_t now, bool* animationPass)
{
    if (now <= (*record)->nextPulseTick) {
        platform::WakeAtTick((*record)->nextPulseTick + 1);
        return;
    }
    (*record)->nextPulseTick = now + 30;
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
    // FIXME: the cursor shapes over users, spots, loose props and the entry line come with the
    // platform's cursors.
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
    // 1.
    platform::PortSaver saver;
    CwInfoHdl record = RecordOf(window);
    if (!record || (*record)->window != window)
        return noErr;
    SetPortWindowPort(window);
    // 2. Plugin idle comes here once plugins exist.
    uint32_t now = TickCount();
    // 3. 2-D: spot pictures' frames; the entry line's caret.
    if (!(*record)->glContext) {
        DirtyChangedPictures(record);
        cwSetTextColors((*record)->entryActive);
        if (TEHandle te = (*record)->entry)
            TEIdle(te);
    }
    // 4. The community's exceptions reach the main loop's handler, as the transport's do.
    OSStatus result = NwIdle();
    if (dvCommunity* community = MaGetCommunity())
        community->Idle();
    // NwIdle may have called a close procedure: the record is still ours (CwClose alone frees it).
    bool connected = (*record)->connection != nullptr;
    // 5 to 10.
    if (connected) {
        // 6. The spot action queue, once it exists.
        // 7.
        PumpUploads(record);
        if (!(*record)->glContext) {
            bool animationPass = false;
            cwSpotOutlines(record);
            cwNamePulse(record, now, &animationPass);
            chat::RenderPendingUsers(record);
            // FIXME: animation frames advance here once worn props exist.
            cwTrackMouse(record, window);
        }
        result = ReceiveMessages(record);
    }
    // 11.
    if (RecordOf(window) == record)
        DrawDirty(record);
    // 12.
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
    RgnHandle visible = NewRgn();
    GetPortVisibleRegion(GetWindowPort(window), visible);
    UpdateControls(window, visible);
    DisposeRgn(visible);
    if (handled)
        *handled = true;
    return noErr;
}

OSStatus cwEvActivate(WindowRef window, int16_t, EventRecord*, Boolean* handled)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record || !(*record)->opened)
        return noErr;
    gCwActiveWin = window;
    cwAdjustMenus(record);
    if (handled)
        *handled = true;
    return noErr;
}

OSStatus cwEvDeActivate(WindowRef window, int16_t, EventRecord*, Boolean* handled)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return noErr;
    if ((*record)->entry && (*record)->entryActive) {
        platform::PortSaver saver;
        SetPortWindowPort(window);
        TEDeactivate((*record)->entry);
        (*record)->entryActive = 0;
    }
    if (handled)
        *handled = true;
    return noErr;
}

// FIXME: the mouse and keyboard handling of the chat window (moves, clicks on users and spots,
// chat line history, sending talk) comes with its input module; until then the entry line takes
// clicks and typing.
OSStatus cwEvMouseDown(WindowRef window, int16_t, EventRecord* event, Boolean* handled)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record || !event)
        return noErr;
    platform::PortSaver saver;
    SetPortWindowPort(window);
    Point local = event->where;
    GlobalToLocal(&local);
    Rect view = (*record)->viewRect;
    if (PtInRect(local, &view) && (*record)->connection && !(*record)->glContext && !(*record)->roomEditorWindow) {
        if (handled)
            *handled = true;
        Point where = { int16_t(local.v - view.top), int16_t(local.h - view.left) };
        if (!chat::ClickUser(record, where, (event->modifiers & shiftKey) != 0))
            chat::ClickRoom(record, where);
        return noErr;
    }
    if (Rect status = (*record)->statusRect; PtInRect(local, &status)) {
        cwClearWhisper(record);
        if (handled)
            *handled = true;
        return noErr;
    }
    Rect entry = (*record)->entryRect;
    if (PtInRect(local, &entry) && (*record)->entry) {
        if (!(*record)->entryActive) {
            TEActivate((*record)->entry);
            (*record)->entryActive = 1;
        }
        TEClick(local, (event->modifiers & shiftKey) != 0, (*record)->entry);
        if (handled)
            *handled = true;
    }
    return noErr;
}

OSStatus cwEvMouseUp(WindowRef window, int16_t, EventRecord*, Boolean*)
{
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
    if (!(*record)->entryActive) {
        if (chat::EntryInactiveArrow(record, c, 1)) {
            if (handled)
                *handled = true;
            return noErr;
        }
        TEActivate((*record)->entry);
        (*record)->entryActive = 1;
    }
    if (!chat::EntryKey(record, c, false))
        TEKey(c, (*record)->entry);
    if (handled)
        *handled = true;
    return noErr;
}

OSStatus cwEvAutoKey(WindowRef window, int16_t part, EventRecord* event, Boolean* handled)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record || !event || !(*record)->entry)
        return noErr;
    uint8_t c = uint8_t(event->message & charCodeMask);
    if (!(*record)->entryActive) {
        (void)chat::EntryInactiveArrow(record, c, 5); // Other repeated keys do nothing.
        if (handled)
            *handled = true;
        return noErr;
    }
    if (c == '\r' || c == 3 || c == 27) {
        if (handled)
            *handled = true;
        return noErr;
    }
    return cwEvKeyDown(window, part, event, handled);
}
