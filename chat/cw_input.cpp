// The chat window's own input: drag, close box, icon buttons, the entry line and spot editing.

#include "chat/cw_input.h"
#include "chat/cw_proplist.h"
#include "chat/cw_props.h"

#include "chat/cw_render.h"
#include "chat/cw_sounds.h"
#include "chat/cw_roomdesc.h"
#include "chat/fp_picker.h"
#include "chat/pw_prompt.h"
#include "platform/control/control.h"
#include "platform/qd/qd.h"
#include "platform/region/region.h"
#include "shell/dvf_offscreen.h"
#include "shell/ma_prefs.h"

#include <algorithm>
#include <cstdlib>

CwInfoHdl chat::OpenRecordOf(WindowRef window)
{
    if (!window)
        return nullptr;
    for (Handle h = gCwFirstWin; h; h = (*reinterpret_cast<CwInfoHdl>(h))->nextWindow)
        if ((*reinterpret_cast<CwInfoHdl>(h))->window == window)
            return reinterpret_cast<CwInfoHdl>(h);
    return nullptr;
}

void chat::DragChatWindow(WindowRef window, Point start)
{
    DragAndKeepPosition(window, start, maPrefs ? &maPrefs->settings.chatWinPos : nullptr);
}

void chat::ChatCloseBox(WindowRef window, Point start)
{
    CwInfoHdl record = OpenRecordOf(window);
    if (!record || !TrackGoAway(window, start))
        return;
    if ((*record)->connection)
        CwDropConnection(record);
    // The last chat window stays, disconnected: the program always has one to connect from.
    if (gCwWindowCnt > 1 && OpenRecordOf(window) == record)
        (void)CwClose(window); // Ignored: the connection is already closed.
}

bool chat::ClickIconButton(CwInfoHdl record, Point local)
{
    WindowRef window = (*record)->window;
    ControlRef hit = nullptr;
    if (FindControl(local, window, &hit) == kControlNoPart || !hit)
        return false;
    if (std::find(std::begin((*record)->iconButtons), std::end((*record)->iconButtons), hit)
        == std::end((*record)->iconButtons))
        return false;
    if (TrackControl(hit, local, nullptr) == kControlNoPart)
        return true; // Released outside: nothing.
    // 1403 does nothing.
    if (GetControlReference(hit) == kCwPropsButton)
        (void)chat::OpenPropList(record); // Null when it cannot be made: the button only does nothing.
    else if (GetControlReference(hit) == kCwSoundsButtonRef)
        OpenSoundsWindow(record);
    else if (GetControlReference(hit) == kCwFacePickerButtonRef)
        (void)FpOpen(window); // Null when it cannot be made: the button only does nothing.
    return true;
}

void chat::SetEntryActive(CwInfoHdl record, bool active)
{
    TEHandle te = (*record)->entry;
    if (!te || bool((*record)->entryActive) == active)
        return;
    platform::PortSaver saver;
    SetPortWindowPort((*record)->window);
    if (active)
        TEActivate(te);
    else
        TEDeactivate(te);
    (*record)->entryActive = active ? 1 : 0;
    Rect entry = (*record)->entryRect;
    InvalWindowRect((*record)->window, &entry);
}

void chat::ClearEntry(CwInfoHdl record)
{
    TEHandle te = (*record)->entry;
    if (!te)
        return;
    platform::PortSaver saver;
    SetPortWindowPort((*record)->window);
    TESetText("", 0, te);
    Rect entry = (*record)->entryRect;
    InvalWindowRect((*record)->window, &entry);
}

void chat::ShowChildWindows(CwInfoHdl record, bool show)
{
    for (WindowRef w : { (*record)->roomListWindow, (*record)->facePickerWindow, (*record)->propListWindow,
             (*record)->userListWindow, (*record)->soundsWindow }) {
        if (!w)
            continue;
        if (show)
            ShowWindow(w);
        else
            HideWindow(w);
    }
}

namespace {

// The room view as the room editor shows it: the composite copied in, the edited spot drawn over.
void cwRedrawEditedView(CwInfoHdl record)
{
    CwRoomRec** room = (*record)->room;
    if (!room || !(*room)->view)
        return;
    Rect view = (*record)->viewRect;
    DVF_DisplayOffscreen((*room)->view, &view, nullptr, nullptr, nullptr);
    cwDrawEditSpot((*record)->window);
}

}

void chat::EditSpotDrag(CwInfoHdl record, Point local)
{
    CwRoomRec** room = (*record)->room;
    CwSpotRec* spot = room ? (*room)->editedSpot : nullptr;
    if (!spot)
        return;
    WindowRef window = (*record)->window;
    platform::PortSaver saver;
    SetPortWindowPort(window);
    Rect view = (*record)->viewRect;
    platform::UniqueRgn savedClip;
    GetClip(savedClip);
    ClipRect(&view);
    int16_t const width = int16_t(view.right - view.left);
    int16_t const height = int16_t(view.bottom - view.top);
    auto toRoom = [&](Point p) {
        return Point { std::clamp<int16_t>(int16_t(p.v - view.top), 0, height),
            std::clamp<int16_t>(int16_t(p.h - view.left), 0, width) };
    };
    Point at = toRoom(local);
    int grabbed = -1;
    for (int i = 0; i < spot->pointCount && grabbed < 0; ++i)
        if (std::abs(spot->points[i].h - at.h) <= 2 && std::abs(spot->points[i].v - at.v) <= 2)
            grabbed = i;
    bool whole = grabbed < 0 && spot->region && PtInRgn(at, spot->region);
    if (grabbed >= 0 || whole) {
        // FIXME: cursor 132 shows while dragging once the platform sets cursors.
        bool moved = false;
        Point last = at;
        // The position is read once more after the release: the last move before it counts.
        for (;;) {
            bool down = StillDown();
            Point mouse;
            GetMouse(&mouse);
            Point now = toRoom(mouse);
            if (now.h != last.h || now.v != last.v) {
                int16_t dh = int16_t(now.h - last.h), dv = int16_t(now.v - last.v);
                if (grabbed >= 0) {
                    spot->points[grabbed] = now;
                } else {
                    for (int i = 0; i < spot->pointCount; ++i) {
                        spot->points[i].h = int16_t(spot->points[i].h + dh);
                        spot->points[i].v = int16_t(spot->points[i].v + dv);
                    }
                    OffsetRgn(spot->region, dh, dv);
                }
                last = now;
                moved = true;
                cwRedrawEditedView(record);
            }
            if (!down || platform::QuitSignalled())
                break;
        }
        if (moved && spot->pointCount) {
            if (!spot->region)
                spot->region = NewRgn();
            // Within the room and a margin of two pixels, as a description's polygon is.
            Rect const clip = { -2, -2, int16_t(height + 2), int16_t(width + 2) };
            platform::PolygonToRgn(spot->points, spot->pointCount, spot->region, &clip);
            cwRedrawEditedView(record);
        }
    }
    SetClip(savedClip);
}
