// The sounds window: its list of names, the play button, the volume slider and the mute button.

#include "chat/sd_window.h"

#include "chat/cw_sounds.h"
#include "chat/cw_users.h"
#include "platform/control/control.h"
#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "platform/region/region.h"
#include "platform/text/text.h"
#include "shell/brm_list_defs.h"
#include "shell/cm_colors.h"
#include "shell/dvf_framework.h"
#include "shell/grp_button.h"
#include "shell/ma_prefs.h"
#include "shell/ma_sound.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Runs a floating window through a handler table, which the window tracker calls with clicks,
// updates, activations, moves, resizes and wheel turns. SdOpen builds the record step by step and
// sets setUp last; the update, activation, resize and wheel handlers do no work before that.
// Handlers turn the window they receive back into its record with SdGetInfo, which searches a
// shared list of open records. Opening, growing and zooming all end in sdLayout, which sizes the
// window and places its parts. The play button and a double click on a row both send a chat line
// through sdPlaySelected, while changes of volume, mute, size and position are written to maPrefs
// and saved at once.
WinFuncRec const kSdFuncs = {
    kWinKindFloating,
    nullptr, // null
    sdEvMouseDown,
    nullptr, // mouse up
    sdEvUpdate,
    sdEvActivate,
    sdEvDeActivate,
    nullptr, // key down
    nullptr, // auto key
    nullptr, // suspend
    nullptr, // resume
    nullptr,
    sdResize,
    sdMove,
    nullptr, // menu
    nullptr,
    sdScrollWheel,
};

constexpr RGBColor kSdBlack = { 0, 0, 0 };
constexpr RGBColor kSdWhite = { 0xFFFF, 0xFFFF, 0xFFFF };

// The open sounds windows' records: only these are ever read from a reference constant.
std::vector<SdInfoHdl>& sdOpenWindows()
{
    static std::vector<SdInfoHdl> open;
    return open;
}

// The list's rectangle for a window of this size: (10, 10) to (width - 51, height - 36).
Rect sdListRect(int16_t width, int16_t height)
{
    // Rect takes top, left, bottom, right. The smallest opening size, 150 wide and 200 high, gives
    // (10, 10, 164, 99). The floor of 11 keeps the list at least one pixel wide and high when the
    // window is very small.
    return Rect { 10, 10, int16_t(std::max(11, height - 36)), int16_t(std::max(11, width - 51)) };
}

// The mute button's bounds widened to take its label.
Rect sdMuteArea(SdInfoHdl info)
{
    Rect r {};
    if ((*info)->mute)
        (*info)->mute->GetBounds(&r);
    r.right = int16_t(r.right + 50);
    return r;
}

// The list draws green on black; the port's colours come back afterwards.
class SdListColors {
public:
    // Makes the window's port current for the life of the object, so a List Manager call inside
    // the scope draws in the right port and colours. Keep the scope tight: controls drawn inside
    // it would get the list's colours too.
    explicit SdListColors(WindowRef window)
    {
        SetPortWindowPort(window);
        GetForeColor(&m_fore);
        GetBackColor(&m_back);
        RGBForeColor(&CMTextGrnClr);
        RGBBackColor(&kSdBlack);
    }
    // The body runs before m_saver is destroyed, so the colours go back into the window's port
    // while it is still current, and only then does the caller's port return.
    ~SdListColors()
    {
        RGBForeColor(&m_fore);
        RGBBackColor(&m_back);
    }
    // A copy would restore the colours and the port a second time.
    SdListColors(SdListColors const&) = delete;
    SdListColors& operator=(SdListColors const&) = delete;

private:
    platform::PortSaver m_saver;
    RGBColor m_fore {};
    RGBColor m_back {};
};

// Erases in the window's content colour.
void sdEraseContent(WindowRef window, Rect const& r)
{
    RGBColor content = CMVBackClr;
    (void)GetWindowContentColor(window, &content); // Ignored: a valid window has a colour.
    RGBColor saved;
    GetBackColor(&saved);
    RGBBackColor(&content);
    EraseRect(&r);
    RGBBackColor(&saved);
}

void sdSavePrefs()
{
    if (maPrefs)
        (void)maPrefs->Save(); // Ignored: a setting not saved is only forgotten at the next start.
}

// Can be called from any port. The area is erased first because the label changes colour with the
// state and would otherwise be drawn over its old self.
void sdDrawMute(SdInfoHdl info)
{
    GrpButtonCls* mute = (*info)->mute;
    if (!mute)
        return;
    platform::PortSaver saver;
    SetPortWindowPort((*info)->window);
    Rect area = sdMuteArea(info);
    sdEraseContent((*info)->window, area);
    RGBColor savedFore;
    GetForeColor(&savedFore);
    mute->Draw();
    Rect b;
    mute->GetBounds(&b);
    FontInfo fi;
    GetFontInfo(&fi);
    // Black on the pressed (down) button, white while muted.
    RGBForeColor(mute->state == 1 ? &kSdBlack : &kSdWhite);
    // MoveTo sets the baseline, so adding the ascent lines the top of the text up with the top of
    // the button.
    MoveTo(int16_t(b.right + 5), int16_t(b.top + fi.ascent));
    DrawText(kSdMuteLabel, 0, int16_t(std::strlen(kSdMuteLabel)));
    RGBForeColor(&savedFore);
}

// Lays the window out for width x height: the list's height cut to whole rows, then the list,
// the play button, the volume slider and the mute button placed from it.
void sdLayout(SdInfoHdl info, int16_t width, int16_t height, bool save)
{
    WindowRef window = (*info)->window;
    platform::PortSaver saver;
    SetPortWindowPort(window);
    Rect r;
    GetWindowPortBounds(window, &r);
    // The old area is erased and invalidated before the window changes size, so no controls or
    // frame remain drawn at their former places.
    sdEraseContent(window, r);
    InvalWindowRect(window, &r);
    int16_t const cell = std::max<int16_t>(1, (*info)->cellHeight);
    // 46 is the 10 pixels above the list and the 36 below it in sdListRect. With height 200 and
    // rows of 12, the list would be 154 high; the remainder 10 is taken off, which leaves a window
    // of 190 and a list of 144, exactly 12 rows. A list no taller than one row is left uncut.
    int16_t const listHeight = int16_t(height - 46);
    if (listHeight > cell)
        height = int16_t(height - listHeight % cell);
    SizeWindow(window, width, height, true);
    if (save && maPrefs) {
        // Point holds v before h, so the height comes first. It is the height already cut to whole
        // rows that is stored.
        maPrefs->settings.soundsWinSize = Point { height, width };
        sdSavePrefs();
    }
    Rect list = sdListRect(width, height);
    if (ListHandle l = (*info)->list) {
        // The list has a single column, so its cell width must follow the list's width for a row
        // to fill it.
        LSize(int16_t(list.right - list.left), int16_t(list.bottom - list.top), l);
        (**l).cellSize.h = int16_t(list.right - list.left);
    }
    // Everything below hangs on the new list rectangle, so a change to the margins in sdListRect
    // moves these parts as well.
    MoveControl((*info)->play, 10, int16_t(list.bottom + 9));
    MoveControl((*info)->volume, int16_t(list.right + 25), list.top);
    SizeControl((*info)->volume, 16, int16_t(list.bottom - list.top));
    if ((*info)->mute)
        (*info)->mute->SetPos(Point { int16_t(list.bottom + 5), int16_t(list.right - 10) }, false);
    // Taken after SetPos, so it is the button's new place that is invalidated.
    Rect mute = sdMuteArea(info);
    InvalWindowRect(window, &mute);
    GetWindowPortBounds(window, &r);
    InvalWindowRect(window, &r);
}

// Says the selected sound's chat line: ")" and its name. Nothing without a selection.
void sdPlaySelected(SdInfoHdl info)
{
    ListHandle list = (*info)->list;
    // The search starts at the first cell, and LGetSelect moves cell on to the selected one. The
    // list allows one selection, so the first found is the only one.
    Cell cell { 0, 0 };
    if (!list || !LGetSelect(true, &cell, list))
        return;
    uint8_t line[256];
    // The line is a Pascal string: a length byte, the ")" and then the name, so 254 bytes of the
    // 256 are left for the name. LGetCell replaces length with the bytes it copied; a name of 5
    // gives a length byte of 6.
    int16_t length = 254;
    LGetCell(line + 2, &length, cell, list);
    line[1] = ')';
    line[0] = uint8_t(std::min<int>(255, length + 1));
    // Said to the room: the world echoes it and everyone hears it (whisper mode is not applied).
    (void)CwSendChat((*info)->chatWindow, line, false); // Ignored: a failed send is the connection's to report.
}

// Live: the volume follows the thumb as it moves.
void sdVolumeAction(ControlRef control, ControlPartCode)
{
    (void)SetVolume(int16_t(GetControl32BitValue(control) / 65536)); // Ignored: silent without a channel.
}

void sdClickVolume(SdInfoHdl info, Point local)
{
    ControlRef volume = (*info)->volume;
    (void)TrackControl(volume, local, sdVolumeAction); // Ignored: the value tells.
    // The slider holds the volume times 65536, so the division gives whole steps from 0 to 256:
    // halfway, 0x800000, gives 128. Reading it again after tracking applies and saves the final
    // value, wherever the thumb ended.
    int32_t value = GetControl32BitValue(volume);
    (void)SetVolume(int16_t(value / 65536)); // Ignored: as above.
    if (maPrefs) {
        maPrefs->settings.soundVolume = uint16_t(value / 65536);
        sdSavePrefs();
    }
}

void sdClickMute(SdInfoHdl info)
{
    GrpButtonCls* mute = (*info)->mute;
    {
        // The port is needed only while tracking; sdDrawMute sets its own. A click released
        // without a toggle returns here and changes neither the sound nor the preferences.
        platform::PortSaver saver;
        SetPortWindowPort((*info)->window);
        if (!mute->Track())
            return;
    }
    bool muted = mute->state == 0; // Up while muted.
    SetMute(muted);
    if (maPrefs) {
        maPrefs->settings.soundsMuted = muted ? 1 : 0;
        sdSavePrefs();
    }
    sdDrawMute(info);
}

// start is in global coordinates, as DragWindow expects. The new place is recorded through sdMove,
// the same path the tracker's move handler takes.
void sdDragAndSave(WindowRef window, Point start)
{
    DragWindow(window, start, nullptr);
    Rect content;
    if (GetWindowBounds(window, kWindowContentRgn, &content) == noErr)
        sdMove(window, content.left, content.top);
}

// The standard state has to be set before ZoomWindow, which takes the zoomed-out rectangle from
// it. The layout afterwards reads the size the window really got and cuts it to whole rows.
void sdZoom(SdInfoHdl info, Point start, int16_t part)
{
    WindowRef window = (*info)->window;
    if (!TrackBox(window, start, part))
        return;
    Rect content;
    if (GetWindowBounds(window, kWindowContentRgn, &content) != noErr)
        return;
    // The saved width and a height of 1000 from where the window is, cut to the desktop.
    int16_t width = maPrefs ? maPrefs->settings.soundsWinSize.h : kSdMinWidth;
    width = std::max(width, kSdGrowMin);
    // The sums are made in int and capped at 32767 before narrowing, so a window far down or right
    // cannot wrap to a negative edge.
    Rect ideal { content.top, content.left, int16_t(std::min(32767, content.top + kSdZoomHeight)),
        int16_t(std::min(32767, content.left + width)) };
    Rect desk;
    GetRegionBounds(GetGrayRgn(), &desk);
    if (!EmptyRect(&desk)) {
        // The minimum is applied after the cut and wins over it. With the desktop ending at 768, a
        // top of 100 gives a bottom of 768, but a top of 700 gives 800, so the window keeps its
        // 100 pixels even past the edge.
        ideal.bottom = std::min(ideal.bottom, desk.bottom);
        ideal.right = std::min(ideal.right, desk.right);
        ideal.bottom = std::max<int16_t>(ideal.bottom, int16_t(ideal.top + kSdGrowMin));
        ideal.right = std::max<int16_t>(ideal.right, int16_t(ideal.left + kSdGrowMin));
    }
    SetWindowStandardState(window, &ideal);
    ZoomWindow(window, part, false);
    Rect r;
    GetWindowPortBounds(window, &r);
    sdLayout(info, int16_t(r.right - r.left), int16_t(r.bottom - r.top), false);
}

// Tries the mute button, then the controls, then the list's rows; a click on none of them drags
// the window by its background. local is for hit testing, while the drag needs the global point
// still in event->where.
void sdContentClick(SdInfoHdl info, EventRecord* event)
{
    WindowRef window = (*info)->window;
    Point local = event->where;
    {
        platform::PortSaver saver;
        SetPortWindowPort(window);
        GlobalToLocal(&local);
    }
    if ((*info)->mute && (*info)->mute->InButton(local, false)) {
        sdClickMute(info);
        return;
    }
    ControlRef hit = nullptr;
    if (FindControl(local, window, &hit) != kControlNoPart && hit) {
        if (hit == (*info)->volume) {
            sdClickVolume(info, local);
            return;
        }
        if (hit == (*info)->play) {
            // A part code comes back only when the mouse is released inside the button, so sliding
            // off it cancels.
            if (TrackControl(hit, local, nullptr) != kControlNoPart)
                sdPlaySelected(info);
            return;
        }
        // The scroll bar lies outside rView, so the row test below would miss it; it is found as a
        // control and handed to the list, which scrolls itself.
        if (ListHandle list = (*info)->list; list && hit == (**list).vScroll) {
            SdListColors colors(window);
            (void)LClick(local, event->modifiers, list); // Ignored: a scroll bar click is no double click.
            return;
        }
    }
    if (ListHandle list = (*info)->list; list && PtInRect(local, &(**list).rView)) {
        // The colours are scoped to LClick alone, so the caller's port and the old colours are
        // back before a double click sends its chat line.
        bool twice;
        {
            SdListColors colors(window);
            twice = LClick(local, event->modifiers, list);
        }
        if (twice)
            sdPlaySelected(info);
        return;
    }
    sdDragAndSave(window, event->where);
}

// Replaces all rows. A null table or a count of 0 leaves the list empty.
void sdFillRows(SdInfoHdl info, uint32_t count, CwSndRec const* table)
{
    ListHandle list = (*info)->list;
    if (!list)
        return;
    SdListColors colors((*info)->window);
    // Drawing is off while rows are removed and added, so the list does not repaint for each one;
    // the invalidated area brings a single redraw later.
    LSetDrawingMode(false, list);
    // A count of 0 tells LDelRow to delete every row, and the selection goes with them.
    LDelRow(0, 0, list);
    // Row numbers are 16-bit, so entries past 32767 are not listed.
    uint32_t rows = std::min<uint32_t>(count, INT16_MAX);
    if (rows && table) {
        (void)LAddRow(int16_t(rows), 0, list); // Ignored: the rows start at 0.
        // strnlen stops at the end of the name array, so a name that fills it without a terminator
        // is still read within bounds.
        for (uint32_t i = 0; i < rows; ++i)
            LSetCell(table[i].name, int16_t(strnlen(table[i].name, sizeof table[i].name)), Cell { int16_t(i), 0 }, list);
    }
    LSetDrawingMode(true, list);
    Rect area = (**list).rView;
    // The scroll bar takes 15 pixels to the right of rView and must be redrawn with the rows.
    area.right = int16_t(area.right + 15);
    InvalWindowRect((*info)->window, &area);
}

// Frees what SdOpen made, in any state of completion.
void sdDispose(SdInfoHdl info, WindowRef window)
{
    if (gWinTracking)
        gWinTracking->CloseWindow(window);
    if (info) {
        auto& open = sdOpenWindows();
        open.erase(std::remove(open.begin(), open.end(), info), open.end());
        if ((*info)->list)
            LDispose((*info)->list);
        delete (*info)->mute;
        DisposeHandle(reinterpret_cast<Handle>(info));
    }
    SetWRefCon(window, 0);
    KillControls(window);
    DisposeWindow(window);
}

}

// Compares window pointers in the open list and never reads the reference constant, so a window of
// another kind, or one already closed, simply gives null.
SdInfoHdl SdGetInfo(WindowRef window)
{
    if (!window)
        return nullptr;
    for (SdInfoHdl info : sdOpenWindows())
        if ((*info)->window == window)
            return info;
    return nullptr;
}

WindowRef SdOpen(WindowRef chatWindow, uint32_t count, CwSndRec const* table)
{
    if (!gWinTracking)
        return nullptr;
    WindowRef window = gWinTracking->CreateTrackWindow(kSdWindowID, &kSdFuncs);
    if (!window)
        return nullptr;
    auto info = reinterpret_cast<SdInfoHdl>(NewHandleClear(sizeof(SdInfoRec)));
    if (!info) {
        sdDispose(nullptr, window);
        return nullptr;
    }
    (*info)->window = window;
    (*info)->chatWindow = chatWindow;
    SetWRefCon(window, SRefCon(info));
    // Registered as soon as the record knows its window; from here on each failure path must go
    // through sdDispose, which takes it off the list again.
    sdOpenWindows().push_back(info);

    platform::PortSaver saver;
    SetPortWindowPort(window);
    // The font is set before it is measured, because the row height comes from its metrics: ascent
    // 10, descent 2 and leading 1 make rows of 13.
    TextFont(applFont);
    TextSize(maPrefs ? int16_t(maPrefs->settings.smallTextSize) : 10);
    FontInfo fi;
    GetFontInfo(&fi);
    (*info)->cellHeight = int16_t(std::max(1, fi.ascent + fi.descent + fi.leading));

    Point saved = maPrefs ? maPrefs->settings.soundsWinSize : Point { kSdMinHeight, kSdMinWidth };
    int16_t width = std::max(saved.h, kSdMinWidth);
    int16_t height = std::max(saved.v, kSdMinHeight);
    SizeWindow(window, width, height, true);
    // Placed once the window has its opening size, so the placement works with the real
    // dimensions.
    MsPlaceWindow(window, shell::PfSavedPlace(&PfGenSettingRec::soundsWinPos), MsOpenPlace::BesideAnchor, chatWindow);

    Rect view = sdListRect(width, height);
    // No rows and one column; sdFillRows adds the rows once the layout is done.
    ListBounds rows { 0, 0, 0, 1 };
    ListDefSpec const def { kListDefProcPtr, defListDefProc };
    ListHandle list = nullptr;
    if (CreateCustomList(&view, &rows, Point { (*info)->cellHeight, int16_t(view.right - view.left) }, &def, window,
            true, false, false, true, &list)
        != noErr) {
        sdDispose(info, window);
        return nullptr;
    }
    (**list).selFlags = lOnlyOne;
    (*info)->list = list;

    ControlRef play = GetNewControl(kSdPlayID, window);
    ControlRef volume = GetNewControl(kSdVolumeID, window);
    if (!play || !volume) {
        sdDispose(info, window);
        return nullptr;
    }
    SetControlReference(play, kSdPlayID);
    SetControlReference(volume, kSdVolumeID);
    // The range is set before the value, since a control clips its value to the range it has at
    // that moment.
    SetControl32BitMinimum(volume, 0);
    SetControl32BitMaximum(volume, kSdVolumeMax);
    // Without preferences the volume is full: 256 times 65536 is 0x1000000, the slider's maximum.
    int32_t const level = maPrefs ? maPrefs->settings.soundVolume : 256;
    SetControl32BitValue(volume, level * 65536);
    SetControlAction(volume, sdVolumeAction);
    (*info)->play = play;
    (*info)->volume = volume;
    (void)SetVolume(int16_t(level)); // Ignored: silent without a channel.

    // State 0 is up and means muted, so the button starts in the reverse of what a toggle's "on"
    // suggests. sdClickMute and the label colour rely on the same meaning.
    bool const muted = maPrefs && maPrefs->settings.soundsMuted;
    (*info)->mute = new (std::nothrow) GrpButtonCls(int16_t(view.right - 10), int16_t(view.bottom + 5), kSdMuteIconID,
        muted ? 0 : 1, kGrpToggle);
    if (!(*info)->mute) {
        sdDispose(info, window);
        return nullptr;
    }
    sdLayout(info, width, height, false);
    sdFillRows(info, count, table);
    ShowWindow(window);
    (*info)->setUp = 1;
    return window;
}

// Closing twice is harmless: the first call unregisters the record, so the second finds none. The
// record and window are gone on return and must not be used by the caller.
void SdClose(WindowRef window)
{
    SdInfoHdl info = SdGetInfo(window);
    if (!info)
        return;
    CwKillSoundList((*info)->chatWindow);
    sdDispose(info, window);
}

void SdSetSounds(WindowRef window, uint32_t count, CwSndRec const* table)
{
    if (SdInfoHdl info = SdGetInfo(window))
        sdFillRows(info, count, table);
}

// ---- Handlers ------------------------------------------------------------------------------------

OSStatus sdEvMouseDown(WindowRef window, int16_t part, EventRecord* event, Boolean* handled)
{
    SdInfoHdl info = SdGetInfo(window);
    if (!info || !event)
        return noErr;
    *handled = true;
    switch (part) {
    case inDrag:
        sdDragAndSave(window, event->where);
        break;
    case inGrow: {
        // For GrowWindow the rectangle holds limits, not a place: least height, least width,
        // greatest height, greatest width.
        Rect limits { kSdGrowMin, kSdGrowMin, 32767, 32767 };
        // The result packs the height in the high word and the width in the low one: 0x00C80096 is
        // 200 high and 150 wide. Zero means the size did not change.
        if (int32_t size = GrowWindow(window, event->where, &limits); size != 0)
            sdLayout(info, int16_t(size & 0xFFFF), int16_t(size >> 16), true);
        break;
    }
    case inGoAway:
        // SdClose frees info, so nothing after it in this handler may touch the record.
        if (TrackGoAway(window, event->where))
            SdClose(window);
        break;
    case inZoomIn:
    case inZoomOut:
        sdZoom(info, event->where, part);
        break;
    case inContent:
        sdContentClick(info, event);
        break;
    default:
        *handled = false;
        break;
    }
    return noErr;
}

OSStatus sdEvUpdate(WindowRef window, int16_t, EventRecord*, Boolean* handled)
{
    SdInfoHdl info = SdGetInfo(window);
    if (!info)
        return noErr;
    *handled = true;
    // The event counts as handled even before setup is complete, but nothing is drawn because the
    // list and controls may not exist yet.
    if (!(*info)->setUp)
        return noErr;
    platform::PortSaver saver;
    SetPortWindowPort(window);
    ListHandle list = (*info)->list;
    Rect frame = (**list).rView;
    // The frame goes one pixel outside the rows and is widened by 15 to take in the scroll bar.
    InsetRect(&frame, -1, -1);
    frame.right = int16_t(frame.right + 15);
    DVF_Frame3d(&frame, 1);
    {
        // The scope ends before DrawControls, so the slider and play button are drawn in the
        // window's own colours.
        SdListColors colors(window);
        Rect area = (**list).rView;
        EraseRect(&area);
        LUpdate(nullptr, list);
    }
    DrawControls(window);
    sdDrawMute(info);
    return noErr;
}

OSStatus sdEvActivate(WindowRef window, int16_t, EventRecord*, Boolean* handled)
{
    SdInfoHdl info = SdGetInfo(window);
    if (!info || !(*info)->setUp)
        return noErr;
    *handled = true;
    // Drawn before the list colours are set, for the same reason as in the update handler.
    DrawControls(window);
    SdListColors colors(window);
    LActivate(true, (*info)->list);
    return noErr;
}

OSStatus sdEvDeActivate(WindowRef window, int16_t, EventRecord*, Boolean* handled)
{
    SdInfoHdl info = SdGetInfo(window);
    if (!info || !(*info)->setUp)
        return noErr;
    *handled = true;
    SdListColors colors(window);
    LActivate(false, (*info)->list);
    return noErr;
}

void sdResize(WindowRef window, int16_t width, int16_t height, Boolean save)
{
    if (SdInfoHdl info = SdGetInfo(window); info && (*info)->setUp)
        sdLayout(info, width, height, save);
}

void sdMove(WindowRef window, int16_t h, int16_t v)
{
    if (!SdGetInfo(window) || !maPrefs)
        return;
    // The arguments come as h, v but Point stores v first, so they are swapped here.
    maPrefs->settings.soundsWinPos = Point { v, h };
    sdSavePrefs();
}

OSStatus sdScrollWheel(WindowRef window, Point, int16_t axis, int32_t delta, Boolean* handled)
{
    SdInfoHdl info = SdGetInfo(window);
    if (!info || !(*info)->setUp || axis != kEventMouseWheelAxisY)
        return eventNotHandledErr;
    SdListColors colors(window);
    // A positive delta scrolls towards the top: 3 moves the list by -3 rows. The clamp keeps a
    // large delta from changing sign when narrowed to 16 bits.
    LScroll(0, int16_t(std::clamp<int32_t>(-delta, INT16_MIN, INT16_MAX)), (*info)->list);
    *handled = true;
    return noErr;
}
