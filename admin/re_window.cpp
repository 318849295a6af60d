// The room editor's window: opening and closing, the world's settings, selection of spots and
// states, applying typed text to the room's records, keys, the menu, idle, wheel, moving and
// drawing. The clicks and the commands behind the buttons are in re_commands.cpp.

#include "admin/re_editor.h"

#include "admin/ad_panel.h"

#include "chat/cw_props.h"
#include "chat/cw_requests.h"
#include "chat/cw_room.h"
#include "chat/cw_spots.h"
#include "platform/control/control.h"
#include "platform/memory/memory.h"
#include "platform/resource/resource.h"
#include "platform/text/text.h"
#include "platform/textedit/textedit.h"
#include "props/pl_list.h"
#include "shell/brm_list_defs.h"
#include "shell/cm_colors.h"
#include "shell/dvf_framework.h"
#include "shell/dvf_offscreen.h"
#include "shell/ma_prefs.h"
#include "shell/win_tracking.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr int16_t kReBoxIcon = 1950;
constexpr int16_t kReStringsFields = 2300;
constexpr int16_t kReStringsBoxes = 2330;
constexpr uint16_t kReCmdCut = 17;
constexpr uint16_t kReCmdCopy = 18;
constexpr uint16_t kReCmdPaste = 19;
// Props are composed at 132 by 132 and copied into cells 44 by 44, so reDrawProps shrinks them to
// exactly one third.
constexpr int16_t kRePictureSide = 132;
// Longest text taken by the fields other than the name field. ReFieldText sizes its buffer from
// it, so raising it here keeps both in step.
constexpr int kReFieldMax = 511;

// Rects as (top, left, bottom, right).
constexpr Rect kReFieldRects[kReFieldCount] = {
    { 8, 84, 24, 187 }, { 31, 84, 47, 187 }, { 54, 84, 70, 187 }, { 8, 237, 24, 269 },
    { 78, 43, 94, 75 }, { 78, 123, 94, 155 }, { 78, 216, 94, 248 },
    { 114, 208, 130, 240 }, { 114, 318, 130, 436 }, { 139, 247, 155, 279 }, { 139, 318, 155, 436 },
    { 162, 247, 178, 279 },
    { 198, 373, 214, 404 }, { 222, 373, 238, 476 }, { 245, 434, 261, 466 }, { 245, 530, 261, 562 },
    { 268, 373, 284, 476 }, { 360, 373, 376, 405 }, { 384, 373, 400, 405 }, { 384, 565, 400, 598 },
    { 408, 443, 424, 475 },
};

// Each box's room: the box at the top left, its label 6 pixels right of the box. Every label
// fits whole in its room and no room overlaps a field, its label, a list or a button, so a box
// never erases or covers its neighbour's label.
constexpr Rect kReBoxRects[kReBoxCount] = {
    { 9, 344, 25, 436 }, { 9, 436, 25, 540 }, { 31, 344, 47, 436 }, { 31, 436, 47, 540 }, { 53, 344, 69, 436 },
    { 53, 436, 69, 540 }, { 9, 540, 25, 636 }, { 31, 540, 47, 636 }, { 53, 540, 69, 636 }, { 75, 436, 91, 540 },
    { 75, 540, 91, 636 },
    { 115, 440, 131, 508 }, { 115, 508, 131, 558 }, { 115, 558, 131, 636 }, { 140, 440, 156, 520 },
    { 164, 288, 180, 348 }, { 164, 348, 180, 440 }, { 164, 440, 180, 520 }, { 164, 520, 180, 636 },
    { 295, 545, 311, 636 }, { 245, 565, 261, 636 }, { 361, 412, 377, 472 }, { 361, 472, 377, 556 },
    { 361, 556, 377, 636 }, { 385, 472, 401, 528 }, { 385, 412, 401, 472 }, { 408, 343, 424, 408 },
};

// Runs parallel to kReBoxRects: entries 0 to 10 are bits of the room's flags, 11 to 18 of a spot's
// and 19 to 26 of a state's. Each group is tested against its own flags word, so the same bit may
// occur in more than one group. The loops elsewhere use these index limits as plain numbers; a box
// added in the middle shifts them.
constexpr uint32_t kReBoxFlags[kReBoxCount] = {
    0x10, 0x4, 0x8, 0x2, 0x1, 0x20, 0x40, 0x80, 0x100, 0x200, 0x400,
    kCwSpotClosable, kCwSpotLock, kCwSpotNoMove, kCwSpotSaveProp, kCwSpotToggle, kCwSpotDecrement,
    kCwSpotIncrement, kCwSpotGlobal,
    kCwStateSetProps, kCwStateLiveData, kCwStateToggle, kCwStateDecrement, kCwStateIncrement, kCwStateSetValue,
    kCwStateGlobal, kCwStateRoomLight,
};

// One control made from a resource: the template, where it goes as (v, h), and whether it starts
// active. Several entries share a template, so the position has to come from here and not from the
// resource.
struct ReControlDefRec {
    int16_t resID;
    Point at;
    bool enabled;
};
// The index is the control's ref, its slot in info->controls and the reference value ReOpen gives
// it, so the order must match the kRe control names. The last ref, the props scroll bar, has no
// entry because ReOpen builds it directly; hence the count less one.
constexpr ReControlDefRec kReControlDefs[kReControlCount - 1] = {
    { 2300, { 442, 562 }, false }, { 2301, { 442, 494 }, true }, { 2311, { 442, 140 }, false },
    { 2312, { 442, 10 }, false }, { 2304, { 54, 200 }, true }, { 2305, { 54, 278 }, false },
    { 2304, { 223, 486 }, false }, { 2305, { 223, 564 }, false }, { 2304, { 270, 486 }, false },
    { 2305, { 270, 564 }, false }, { 2302, { 120, 14 }, true }, { 2306, { 146, 14 }, false },
    { 2303, { 172, 14 }, false }, { 2310, { 140, 520 }, false }, { 2302, { 201, 179 }, false },
    { 2303, { 227, 179 }, false }, { 2307, { 315, 555 }, true }, { 2308, { 340, 555 }, true },
};

constexpr Rect kReSpotListRect { 118, 84, 426, 143 };
constexpr Rect kReStateListRect { 199, 249, 426, 312 };

// Registry of the open editors. ReOpen adds to it and ReClose removes from it; ReGetInfo trusts
// nothing else to tell whether a window is an editor.
std::vector<ReInfoRec*>& reEditors()
{
    static std::vector<ReInfoRec*> open;
    return open;
}

// Draws the label right-aligned, ending 4 pixels left of the field: with the frame at 84 and a
// label 40 wide it starts at 40 and ends at 80. The light copy goes down first and the black one
// over it, a pixel up and left. The current port must already be the editor's, with its colours
// set.
void reDrawField(ReInfoRec* info, int f)
{
    chat::TextFieldRec& field = info->fields[f];
    // The string list counts from 1, the fields from 0.
    std::string label = admin::PanelIndString(kReStringsFields, int16_t(f + 1));
    FontInfo fi;
    GetFontInfo(&fi);
    int16_t width = TextWidth(label.data(), 0, int16_t(label.size()));
    int16_t h = int16_t(field.frame.left - 4 - width);
    int16_t v = int16_t(field.frame.top + fi.ascent);
    RGBColor saved;
    GetForeColor(&saved);
    RGBForeColor(&CMFrameLightClr);
    MoveTo(h, v);
    DrawText(label.data(), 0, int16_t(label.size()));
    if (field.flags & chat::kFieldEditable) {
        // Engraved: the label of a field that takes text stands out.
        RGBColor const black { 0, 0, 0 };
        RGBForeColor(&black);
        MoveTo(int16_t(h - 1), int16_t(v - 1));
        DrawText(label.data(), 0, int16_t(label.size()));
    }
    RGBForeColor(&saved);
    // Drawn as active only if the field is both current and editable, so currentField has to be up
    // to date before a redraw.
    chat::DrawTextField(&field, f == info->currentField && (field.flags & chat::kFieldEditable));
}

// Erases the box's whole room before drawing, since a label drawn over its old self in another
// state would leave traces. The button is drawn last, after the erase that covers its place too.
void reDrawBox(ReInfoRec* info, int box)
{
    GrpButtonCls* button = info->boxes[box];
    if (!button)
        return;
    Rect b;
    button->GetBounds(&b);
    std::string label = admin::PanelIndString(kReStringsBoxes, int16_t(box + 1));
    FontInfo fi;
    GetFontInfo(&fi);
    Rect all = kReBoxRects[box];
    EraseRect(&all);
    admin::PanelDrawBoxLabel(label, int16_t(b.right + 6), int16_t(b.top + fi.ascent + 1), button->enabled,
        button->state == kReBoxChecked);
    button->Draw();
}

void reSavePrefs(Point at)
{
    if (!maPrefs)
        return;
    maPrefs->settings.roomEditorPos = at;
    (void)maPrefs->Save(); // Ignored: a place not saved is only forgotten at the next start.
}

// Releases what the record owns, then the record itself. Picture, boxes, lists and controls are
// tested first, so a half-made editor from a failed ReOpen can come through here. It must run
// before DisposeWindow, which would dispose of the window's controls itself and leave these
// references dangling.
void reFree(ReInfoRec* info)
{
    if (info->picture)
        DVF_DisposeOffScreen(info->picture, info->pictureDevice);
    info->picture = nullptr;
    for (chat::TextFieldRec& f : info->fields)
        chat::DisposeTextField(&f);
    for (GrpButtonCls*& box : info->boxes) {
        delete box;
        box = nullptr;
    }
    for (ListHandle* list : { &info->spotList, &info->stateList }) {
        if (*list)
            LDispose(*list);
        *list = nullptr;
    }
    for (ControlRef& c : info->controls) {
        if (c)
            DisposeControl(c);
        c = nullptr;
    }
    delete info;
}

// Copies at most size - 1 bytes and always ends with a zero: ten characters into an array of eight
// keep the first seven. The size must be at least 1, or size - 1 wraps round to a huge number.
void reCopyCut(char* to, size_t size, std::string const& text)
{
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(to, text.data(), n);
    to[n] = 0;
}

// The point count typed into field 9: clamped to 3..50; fewer drops the last points, more inserts
// midpoints, each between two neighbours, going round the polygon. A spot with fewer than two
// points has no neighbours to split: it takes the new spot's square first.
void reSetPointCount(CwSpotRec* spot, int32_t wanted)
{
    // The upper limit also keeps the inserts below inside the spot's point array.
    uint16_t count = uint16_t(std::clamp<int32_t>(wanted, 3, kCwMaxSpotPoints));
    if (spot->pointCount < 2) {
        static constexpr Point kSquare[4] = { { 10, 10 }, { 10, 40 }, { 40, 40 }, { 40, 10 } };
        std::copy(std::begin(kSquare), std::end(kSquare), spot->points);
        spot->pointCount = 4;
    }
    // Dropping points only lowers the count. This also serves a spot that just got the square:
    // asked for three points, it keeps the first three of the four.
    if (count <= spot->pointCount) {
        spot->pointCount = count;
        return;
    }
    // Index i is the second point of the edge to split. From four points to six: the midpoint of
    // points 0 and 1 goes in at 1, then i is 3, where the old points 1 and 2 now sit at 2 and 3,
    // and their midpoint goes in at 3. Stepping by two skips the point just added, so one pass
    // does not split the same edge again.
    int i = 1;
    while (spot->pointCount < count) {
        if (i >= spot->pointCount)
            i = 1;
        Point a = spot->points[i - 1];
        Point b = spot->points[i];
        // Half the difference is added in int arithmetic, so large coordinates do not overflow on
        // the way. Between (10, 10) and (10, 40) this gives (10, 25).
        Point mid { int16_t(a.v + (b.v - a.v) / 2), int16_t(a.h + (b.h - a.h) / 2) };
        // The tail moves up one place before the midpoint is written, or point i would be lost.
        // The ranges overlap, hence memmove.
        std::memmove(&spot->points[i + 1], &spot->points[i], sizeof(Point) * size_t(spot->pointCount - i));
        spot->points[i] = mid;
        ++spot->pointCount;
        i += 2;
    }
}

// The outline is drawn in the chat window's port, whatever port is current.
void reRefreshSpot(ReInfoRec* info)
{
    if (!info->selectedSpot || !info->chatWindow)
        return;
    platform::PortSaver saver;
    SetPortWindowPort(info->chatWindow);
    cwRefreshEditSpot(info->chatWindow, info->selectedSpot);
}

// Moves the focus on when a change of selection has made the current field read-only. With no
// current field the search starts from the last field. It applies no typed text; callers have done
// that or emptied the fields.
void reFocusEditable(ReInfoRec* info)
{
    int16_t current = info->currentField;
    if (current >= 0 && (info->fields[current].flags & chat::kFieldEditable))
        return;
    int16_t next = chat::NextEditableField(info->fields, kReFieldCount, current < 0 ? int16_t(kReFieldCount - 1) : current);
    if (next != current)
        reSetFocus(info, next);
}

// Switches fields first to last, both included. Only the flag changes: nothing is redrawn and the
// focus stays, so callers follow up with reFocusEditable and a redraw.
void reSetEditable(ReInfoRec* info, int first, int last, bool on)
{
    for (int f = first; f <= last; ++f) {
        if (on)
            info->fields[f].flags |= chat::kFieldEditable;
        else
            info->fields[f].flags &= uint8_t(~chat::kFieldEditable);
    }
}

// Sets boxes first to last, both included, from a flags word. A bit that is set gives kReBoxClear
// and one that is not gives kReBoxChecked, so passing ~0u puts the whole range in kReBoxClear, as
// the selection code does when nothing is selected.
void reSetBoxes(ReInfoRec* info, int first, int last, uint32_t flags, bool enabled)
{
    for (int b = first; b <= last; ++b) {
        if (!info->boxes[b])
            continue;
        info->boxes[b]->state = (flags & kReBoxFlags[b]) ? kReBoxClear : kReBoxChecked;
        info->boxes[b]->enabled = enabled ? 1 : 0;
    }
}

// Writes a number into a field without redrawing it. With emptyWhenZero a zero shows as an empty
// field, as used for the targets of spots and states.
void reNumberField(ReInfoRec* info, int f, int value, bool emptyWhenZero = false)
{
    char text[16] = "";
    if (!(emptyWhenZero && value == 0))
        std::snprintf(text, sizeof text, "%d", value);
    admin::ReSetField(info, f, text);
}

// Builds the table of handlers that ReOpen passes to the window tracking. Each handler gets only
// the window and finds its editor through ReGetInfo, so an event for a window already closed finds
// nothing and does no harm to freed memory.
WinFuncRec reFuncs()
{
    WinFuncRec funcs {};
    funcs.kind = kWinKindDocument;
    funcs.evNull = [](WindowRef window, int16_t, Point) {
        ReInfoRec* info = ReGetInfo(window);
        if (!info || info->currentField == kReNoField)
            return;
        admin::RePortSaver saver(window);
        SetPortWindowPort(window);
        cwSetTextColors(true);
        // TEIdle blinks the insertion point and draws as it does so, so the port and the text
        // colours must be set first; the window's background colour comes back afterwards.
        TEIdle(info->fields[info->currentField].te);
        RGBBackColor(&CMVBackClr);
    };
    funcs.evMouseDown = reEvMouseDown;
    funcs.evUpdate = [](WindowRef window, int16_t, EventRecord*, Boolean* handled) -> OSStatus {
        if (ReInfoRec* info = ReGetInfo(window))
            reDrawWindow(info);
        *handled = true;
        return noErr;
    };
    funcs.evActivate = [](WindowRef window, int16_t, EventRecord*, Boolean* handled) -> OSStatus {
        for (uint16_t c : { kReCmdCut, kReCmdCopy, kReCmdPaste })
            EnableMenuCommand(nullptr, c);
        if (ReInfoRec* info = ReGetInfo(window))
            reDrawWindow(info);
        *handled = true;
        return noErr;
    };
    funcs.evDeActivate = [](WindowRef, int16_t, EventRecord*, Boolean* handled) -> OSStatus {
        for (uint16_t c : { kReCmdCut, kReCmdCopy, kReCmdPaste })
            DisableMenuCommand(nullptr, c);
        *handled = true;
        return noErr;
    };
    funcs.evKeyDown = reEvKeyDown;
    funcs.move = reMove;
    funcs.menuHandler = reMenuHandler;
    funcs.scrollWheel = [](WindowRef window, Point local, int16_t, int32_t delta, Boolean* handled) -> OSStatus {
        *handled = true;
        ReInfoRec* info = ReGetInfo(window);
        if (!info)
            return noErr;
        ListHandle list = nullptr;
        // The state area lies inside the spot area, so it has to be tested first; the other way
        // round the state list would never scroll by the wheel.
        if (PtInRect(local, &info->stateArea))
            list = info->stateList;
        else if (PtInRect(local, &info->spotArea))
            list = info->spotList;
        if (list) {
            admin::RePortSaver saver(window);
            SetPortWindowPort(window);
            admin::PanelListColors(true);
            // The limit of 1000 rows keeps the negated delta within int16_t, where a larger one
            // could turn into a scroll the other way.
            LScroll(0, int16_t(std::clamp<int32_t>(-delta, -1000, 1000)), list);
            admin::PanelListColors(false);
        }
        return noErr;
    };
    return funcs;
}

// The chat window's closer: an editor reading its own import keeps going (it follows the new
// spots itself); any other clearing of the spots closes it.
void reCloseForChat(WindowRef editor)
{
    ReInfoRec* info = ReGetInfo(editor);
    if (info && info->importing)
        return;
    ReClose(editor);
}

}

// ---- Shared with the commands --------------------------------------------------------------------

admin::RePortSaver::RePortSaver(WindowRef editor)
    : m_editor(editor)
    , m_editorPort(editor ? GetWindowPort(editor) : nullptr)
{
    // Remembers the current port on entry. The editor's own port is noted too, so that the
    // destructor can tell whether the saved port went away with the editor while the work was
    // going on.
    GetPort(&m_saved);
}

admin::RePortSaver::~RePortSaver()
{
    // Only the pointer is compared: a window that is gone is not looked into.
    if (m_saved == m_editorPort && !ReGetInfo(m_editor))
        return;
    SetPort(m_saved);
}

Rect admin::ReBoxRect(int box)
{
    return box >= 0 && box < kReBoxCount ? kReBoxRects[box] : Rect {};
}

// An index out of range gives 0, which sets, clears and matches no bit.
uint32_t admin::ReBoxFlag(int box)
{
    return box >= 0 && box < kReBoxCount ? kReBoxFlags[box] : 0;
}

// Returns the text as typed, which may differ from the record until reProcessText applies it.
std::string admin::ReFieldText(ReInfoRec const* info, int f)
{
    char text[kReFieldMax + 1];
    chat::GetTextFieldText(&info->fields[f], text, sizeof text);
    return text;
}

// Replaces the text and puts the insertion point at its start. Neither the screen nor the room's
// record changes: callers redraw, and only reProcessText writes to the record.
void admin::ReSetField(ReInfoRec* info, int f, char const* text)
{
    chat::SetTextFieldText(&info->fields[f], text);
    TESetSelect(0, 0, info->fields[f].te);
}

// Does nothing until ReOpen has set ready, so the selection code can run during set-up without
// drawing into a window not yet shown.
void admin::ReRedrawField(ReInfoRec* info, int f)
{
    if (!info->ready)
        return;
    admin::RePortSaver saver(info->window);
    SetPortWindowPort(info->window);
    admin::PanelListColors(false);
    reDrawField(info, f);
}

void admin::ReRedrawBox(ReInfoRec* info, int box)
{
    if (!info->ready)
        return;
    admin::RePortSaver saver(info->window);
    SetPortWindowPort(info->window);
    admin::PanelListColors(false);
    reDrawBox(info, box);
}

// Redraws what depends on the selected spot or state: both lists, fields from 7, boxes from 11,
// controls from kReChooseStatePicture on, and the props. The world's settings above are left
// alone. The control loop relies on the order of the refs: one that changes with the selection
// must not be placed before kReChooseStatePicture.
void admin::ReRedrawSpotArea(ReInfoRec* info)
{
    if (!info->ready)
        return;
    admin::RePortSaver saver(info->window);
    SetPortWindowPort(info->window);
    admin::PanelListColors(false);
    admin::PanelDrawList(info->spotList);
    admin::PanelDrawList(info->stateList);
    for (int f = 7; f < kReFieldCount; ++f)
        reDrawField(info, f);
    for (int b = 11; b < kReBoxCount; ++b)
        reDrawBox(info, b);
    for (int ref = kReChooseStatePicture; ref < kReControlCount; ++ref)
        if (info->controls[ref])
            Draw1Control(info->controls[ref]);
    reDrawProps(info);
}

void admin::ReEnableControl(ReInfoRec* info, int16_t ref, bool on)
{
    if (ref < 0 || ref >= kReControlCount || !info->controls[ref])
        return;
    HiliteControl(info->controls[ref], on ? kControlNoPart : kControlInactivePart);
}

// The search starts at the first cell, so the topmost selected row is returned, or -1 when there
// is no list or no selection.
int16_t admin::ReSelectedRow(ListHandle list)
{
    Cell cell { 0, 0 };
    if (!list || !LGetSelect(true, &cell, list))
        return -1;
    return cell.v;
}

// The format takes one int. The length given to LSetCell is what snprintf wanted to write, so
// label and number must fit in 31 characters; "State ID -32768" takes 15.
void admin::ReLabelRow(ListHandle list, int16_t row, char const* format, int id)
{
    char text[32];
    int n = std::snprintf(text, sizeof text, format, id);
    LSetCell(text, int16_t(n), Cell { row, 0 }, list);
}

// Rebuilds the list from the room's chain of spots, so row n is the nth spot; ReSpotAt depends on
// that order. The old selection is lost with the rows, and nothing is drawn until the caller
// redraws.
void admin::ReFillSpotList(ReInfoRec* info)
{
    ListHandle list = info->spotList;
    if (!list)
        return;
    LSetDrawingMode(false, list);
    // A row count of 0 removes all rows.
    LDelRow(0, 0, list);
    int16_t row = 0;
    for (CwSpotRec* s = info->room ? (*info->room)->spots : nullptr; s; s = s->next, ++row) {
        (void)LAddRow(1, row, list); // Ignored: the row goes where it is asked.
        ReLabelRow(list, row, "Spot ID %d", s->id);
    }
    LSetDrawingMode(true, list);
}

// Walks n links from the head of the chain. A negative row, as ReSelectedRow gives for no
// selection, or a row past the end returns null.
CwSpotRec* admin::ReSpotAt(ReInfoRec const* info, int16_t row)
{
    if (row < 0 || !info->room)
        return nullptr;
    CwSpotRec* s = (*info->room)->spots;
    for (int16_t i = 0; s && i < row; ++i)
        s = s->next;
    return s;
}

CwStateRec* admin::ReStateAt(CwSpotRec const* spot, int16_t row)
{
    if (row < 0 || !spot)
        return nullptr;
    CwStateRec* s = spot->states;
    for (int16_t i = 0; s && i < row; ++i)
        s = s->next;
    return s;
}

// Fits the scroll bar to the selected state's props, in rows of four. Up to four props need no
// scrolling; five to eight give a maximum of 1, nine give 2. A value past the new maximum, as
// after a prop is removed, is pulled back. propsFirstRow copies the bar's value and reDrawProps
// reads only that copy, so both must change together.
void admin::ReSetPropRange(ReInfoRec* info, bool toMaximum)
{
    ControlRef bar = info->controls[kRePropScroll];
    if (!bar)
        return;
    uint16_t count = info->selectedState ? info->selectedState->propCount : 0;
    int16_t max = count < 5 ? 0 : int16_t((count - 1) / 4);
    SetControlMaximum(bar, max);
    if (toMaximum || GetControlValue(bar) > max)
        SetControlValue(bar, max);
    info->propsFirstRow = GetControlValue(bar);
}

// Drops the pointers into the room's spots here and in the chat window. Fields, boxes and lists
// keep their contents, and typed text is not applied.
void admin::ReClearSelection(ReInfoRec* info)
{
    info->selectedSpot = nullptr;
    info->selectedState = nullptr;
    info->selectedProp = 0;
    cwSetEditSpot(info->chatWindow, nullptr);
}

// ---- The window ----------------------------------------------------------------------------------

ReInfoRec* ReGetInfo(WindowRef window)
{
    if (!window)
        return nullptr;
    for (ReInfoRec* info : reEditors())
        if (info->window == window)
            return info;
    return nullptr;
}

// Registers the callbacks through which the chat window and the prop list reach the editor.
// Running it again only sets them anew; each ReOpen does, and picks up the chat's picture call as
// it is at that moment.
void ReInstall()
{
    chat::SetRoomEditorCloser(reCloseForChat);
    props::PlOwnerCallsRec calls {};
    calls.toggle = [](WindowRef owner, int index) -> OSErr { return ReToggleProp(owner, uint32_t(index)); };
    calls.closed = ReListClose;
    calls.picture = props::PlChatCalls().picture;
    props::PlSetEditorCalls(calls);
}

WindowRef ReOpen(WindowRef chatWindow, CwRoomRec** room)
{
    if (!gWinTracking || !room)
        return nullptr;
    ReInstall();
    // Making the window makes its port current: the caller's comes back.
    platform::PortSaver saver;
    WinFuncRec funcs = reFuncs();
    WindowRef window = gWinTracking->CreateTrackWindow(kReWindowID, &funcs);
    if (!window)
        return nullptr;
    // Until the record is in the registry ReClose cannot find it, so this failure takes the window
    // down by hand. Later failures go through ReClose.
    auto* info = new (std::nothrow) ReInfoRec {};
    if (!info) {
        gWinTracking->CloseWindow(window);
        DisposeWindow(window);
        return nullptr;
    }
    info->window = window;
    info->chatWindow = chatWindow;
    info->room = room;
    SetWRefCon(window, SRefCon(info));
    reEditors().push_back(info);
    SetPortWindowPort(window);
    TextFont(applFont);
    TextSize(10);
    MsPlaceWindow(window, shell::PfSavedPlace(&PfGenSettingRec::roomEditorPos), MsOpenPlace::Centred);

    info->header = Rect { 0, 0, 108, 640 };
    info->spotArea = Rect { 108, 0, 435, 640 };
    info->stateArea = Rect { 189, 169, 435, 640 };
    // 192 by 48: four cells, each 48 wide with its margin.
    info->propsStrip = Rect { 297, 336, 345, 528 };

    // Set-up goes on after a failure and only notes it here; one test further down then closes the
    // whole editor.
    bool made = true;
    info->spotList = admin::PanelNewList(window, kReSpotListRect, false);
    info->stateList = admin::PanelNewList(window, kReStateListRect, false);
    made = info->spotList && info->stateList;
    admin::ReFillSpotList(info);

    Rect pictureBounds { 0, 0, kRePictureSide, kRePictureSide };
    if (DVF_CreateOffScreen(&pictureBounds, 32, nullptr, &info->picture, &info->pictureDevice) != 0)
        made = false;

    for (int ref = 0; ref < kReControlCount - 1; ++ref) {
        ControlRef c = GetNewControl(kReControlDefs[ref].resID, window);
        info->controls[ref] = c;
        if (!c) {
            made = false;
            continue;
        }
        MoveControl(c, kReControlDefs[ref].at.h, kReControlDefs[ref].at.v);
        SetControlReference(c, ref);
        ShowControl(c);
        if (!kReControlDefs[ref].enabled)
            HiliteControl(c, kControlInactivePart);
    }
    {
        // The bar stands directly right of the strip, 11 pixels wide. Its range is 0 to 0 until
        // ReSetPropRange has a state to measure.
        Rect strip = info->propsStrip;
        Rect b { strip.top, strip.right, strip.bottom, int16_t(strip.right + 11) };
        ControlRef bar = NewControl(window, &b, reinterpret_cast<ConstStr255Param>(""), true, 0, 0, 0,
            kControlScrollBarProc, SRefCon(kRePropScroll));
        info->controls[kRePropScroll] = bar;
        if (bar)
            HiliteControl(bar, kControlInactivePart);
        made = made && bar;
    }

    // Fields 0 to 6, the world's, start editable; the rest become so when a spot or state is
    // selected. NewTextField stands left of the && so that each field is tried even after an
    // earlier one failed.
    for (int f = 0; f < kReFieldCount; ++f)
        // The name field holds what the settings record can send, so that the world's longer name
        // shows as it will be saved.
        made = chat::NewTextField(&info->fields[f], kReFieldRects[f], f <= 6 ? chat::kFieldEditable : 0,
                   f == 0 ? int16_t(64) : int16_t(kReFieldMax))
            && made;
    // ReSetField works on the field's text record, so it waits until everything has been made.
    if (made)
        admin::ReSetField(info, 2, (*room)->backgroundName);
    info->currentField = 0;

    for (int box = 0; box < kReBoxCount; ++box) {
        info->boxes[box] = new (std::nothrow) GrpButtonCls(kReBoxRects[box].left, kReBoxRects[box].top, kReBoxIcon, kReBoxChecked, kGrpToggle);
        made = made && info->boxes[box];
        // Boxes from 11 on belong to a spot or state and stay disabled until one is selected.
        if (info->boxes[box] && box >= 11)
            info->boxes[box]->enabled = 0;
    }
    if (!made) {
        ReClose(window);
        return nullptr;
    }
    // The first row is highlighted by hand because reSelectSpot only reads the row number it is
    // given; it does not select in the spot list.
    if ((*room)->spots) {
        admin::PanelListColors(true);
        LSetSelect(true, Cell { 0, 0 }, info->spotList);
        admin::PanelListColors(false);
        reSelectSpot(info, 0);
    } else {
        reSelectSpot(info, -1);
    }
    if (chatWindow)
        (void)CwReqRoomEditInfo(chatWindow); // Ignored: without a connection the settings stay empty.
    ShowWindow(window);
    SelectWindow(window);
    // reSetFocus returns at once when the field is already current. Without this reset, field 0
    // would never be activated. ready has to be set before it too, or the field would not be
    // drawn.
    info->currentField = kReNoField;
    info->ready = 1;
    reSetFocus(info, 0);
    return window;
}

// Takes the editor down, also when ReOpen fails half way. The record leaves the registry first, so
// a callback triggered by the steps below, such as ReListClose from the prop list, gets null from
// ReGetInfo and cannot touch a record being freed. A second call for the same window returns at
// once for the same reason.
void ReClose(WindowRef window)
{
    ReInfoRec* info = ReGetInfo(window);
    if (!info)
        return;
    std::erase(reEditors(), info);
    // Kept in a local because the record is freed before the port is checked.
    WindowRef chatWindow = info->chatWindow;
    if (info->propListWindow) {
        WindowRef list = info->propListWindow;
        info->propListWindow = nullptr;
        props::PlClose(list);
    }
    reCloseSpotScripts(info, nullptr);
    info->selectedSpot = nullptr;
    info->selectedState = nullptr;
    // Before the record goes, the chat window lets go of the editor's window and of the edited
    // spot.
    if (info->chatWindow)
        CwEndRoomEdit(info->chatWindow);
    if (gWinTracking)
        gWinTracking->CloseWindow(window);
    SetWRefCon(window, 0);
    reFree(info);
    // A port left current must not outlive its window.
    GrafPtr current = nullptr;
    GetPort(&current);
    if (current == GetWindowPort(window) && chatWindow)
        SetPort(GetWindowPort(chatWindow));
    DisposeWindow(window);
}

// Takes in the world's settings and fills fields 0, 1 and 3 to 6 and boxes 0 to 10. Field 2, the
// background, was filled from the room itself in ReOpen and is not touched. Save, export and
// import become available here, once there are settings to work with. What was typed in these
// fields before is overwritten.
void ReRoomInfo(WindowRef editor, PrSv_EditInfoRec const* settings)
{
    ReInfoRec* info = ReGetInfo(editor);
    if (!info || !settings)
        return;
    admin::RePortSaver saver(editor);
    SetPortWindowPort(editor);
    admin::ReSetField(info, 0, settings->roomName);
    admin::ReSetField(info, 1, settings->fileName);
    reNumberField(info, 3, settings->roomID);
    reNumberField(info, 4, settings->width);
    reNumberField(info, 5, settings->height);
    reNumberField(info, 6, settings->third);
    for (int b = 0; b <= 10; ++b)
        if (info->boxes[b])
            info->boxes[b]->state = (settings->roomFlags & kReBoxFlags[b]) ? kReBoxClear : kReBoxChecked;
    for (int16_t ref : { kReSave, kReExport, kReImport })
        admin::ReEnableControl(info, ref, true);
    // A ready window has all its controls, since ReOpen gives up otherwise, so the drawing below
    // needs no null test.
    if (info->ready) {
        admin::RePortSaver saver(editor);
        SetPortWindowPort(editor);
        admin::PanelListColors(false);
        for (int f = 0; f <= 6; ++f)
            reDrawField(info, f);
        for (int b = 0; b <= 10; ++b)
            reDrawBox(info, b);
        for (int16_t ref : { kReSave, kReExport, kReImport })
            Draw1Control(info->controls[ref]);
    }
}

// Called when the prop list closes. reSelectState keeps the props button off while that list is
// open, so it is switched on again here, but only if the selected state sets props.
void ReListClose(WindowRef editor)
{
    ReInfoRec* info = ReGetInfo(editor);
    if (!info)
        return;
    info->propListWindow = nullptr;
    if (info->selectedState && (info->selectedState->flags & kCwStateSetProps))
        admin::ReEnableControl(info, kReProps, true);
}

// Moves the focus; kReNoField is allowed on both sides. The typed text of the field being left is
// not applied, so a caller that wants it kept runs reProcessText first, as the Tab key does.
void reSetFocus(ReInfoRec* info, int16_t field)
{
    admin::RePortSaver saver(info->window);
    SetPortWindowPort(info->window);
    int16_t old = info->currentField;
    if (old == field)
        return;
    if (old != kReNoField)
        chat::ActivateTextField(&info->fields[old], false);
    // Changed before the redraws, because reDrawField decides from currentField which field looks
    // active.
    info->currentField = field;
    if (field != kReNoField)
        chat::ActivateTextField(&info->fields[field], true);
    if (old != kReNoField)
        admin::ReRedrawField(info, old);
    if (field != kReNoField)
        admin::ReRedrawField(info, field);
}

// Selects the spot at a row, or none for -1 or a row past the end. The old spot's typed text is
// applied first, then the spot and state halves are emptied and disabled, and finally filled from
// the new spot, whose first state is selected too. The list of spots is not touched: the caller
// has already set the highlight.
void reSelectSpot(ReInfoRec* info, int16_t row)
{
    admin::RePortSaver saver(info->window);
    SetPortWindowPort(info->window);
    // Must come before the fields are emptied, and while selectedSpot still points to the old
    // spot, or the typed text would be lost or written to the wrong spot.
    if (info->selectedSpot) {
        reRefreshSpot(info);
        (void)reProcessText(info); // Ignored: a background not fetched is fetched with the room.
    }
    CwSpotRec* spot = admin::ReSpotAt(info, row);
    for (int f = 7; f <= 11; ++f)
        admin::ReSetField(info, f, "");
    reSetEditable(info, 7, 11, false);
    // No spot yet: boxes 11 to 18 go to kReBoxClear and are disabled.
    reSetBoxes(info, 11, 18, ~0u, false);
    for (int16_t ref : { kReDuplicateSpot, kReDeleteSpot, kReSpotScript })
        admin::ReEnableControl(info, ref, false);
    info->selectedSpot = nullptr;
    // Empties the state half. selectedSpot is already null, so nothing is refreshed for the old
    // spot any more.
    reSelectState(info, nullptr, 0);
    if (spot) {
        for (int16_t ref : { kReDuplicateSpot, kReDeleteSpot, kReSpotScript })
            admin::ReEnableControl(info, ref, true);
        cwSetEditSpot(info->chatWindow, spot);
        // Set before the calls below, because reRefreshSpot works on selectedSpot and not on an
        // argument.
        info->selectedSpot = spot;
        reRefreshSpot(info);
        reSetEditable(info, 7, 11, true);
        reSetBoxes(info, 11, 18, spot->flags, true);
        reNumberField(info, 7, spot->id);
        reNumberField(info, 9, spot->pointCount);
        // A spot leads to a room or to a link, and both share field 8; a room number other than 0
        // wins.
        if (spot->destRoom)
            reNumberField(info, 8, spot->destRoom);
        else
            admin::ReSetField(info, 8, spot->linkURL);
        reNumberField(info, 11, spot->target, true);
        admin::ReSetField(info, 10, spot->title);
        if (info->ready)
            reSetFocus(info, 7);
        ListHandle states = info->stateList;
        LSetDrawingMode(false, states);
        LDelRow(0, 0, states);
        int16_t r = 0;
        for (CwStateRec* s = spot->states; s; s = s->next, ++r) {
            (void)LAddRow(1, r, states); // Ignored: the row goes where it is asked.
            admin::ReLabelRow(states, r, "State ID %d", s->id);
        }
        LSetDrawingMode(true, states);
        if (spot->states)
            LSetSelect(true, Cell { 0, 0 }, states);
        reSelectState(info, spot, 0);
    } else {
        LDelRow(0, 0, info->stateList);
    }
    if (info->ready)
        reFocusEditable(info);
    admin::ReRedrawSpotArea(info);
}

// Selects one of a spot's states, or none when the spot is null or has no such row. Fields 12 to
// 20, boxes 19 to 26 and the state's buttons are first emptied and disabled, then filled from the
// state. Typed text is not applied here, so a caller that moves from one state to another must run
// reProcessText beforehand.
void reSelectState(ReInfoRec* info, CwSpotRec* spot, int16_t row)
{
    admin::RePortSaver saver(info->window);
    SetPortWindowPort(info->window);
    CwStateRec* state = nullptr;
    if (spot) {
        state = admin::ReStateAt(spot, row);
        // Refreshed before editorState changes and again at the end, so that both the old and the
        // new look of the spot are covered.
        reRefreshSpot(info);
        info->selectedState = nullptr;
        spot->editorState = 0;
    }
    for (int f = 12; f <= 20; ++f)
        admin::ReSetField(info, f, "");
    reSetEditable(info, 12, 20, false);
    reSetBoxes(info, 19, 26, ~0u, false);
    for (int16_t ref : { kReDeleteState, kReChooseStatePicture, kReUploadStatePicture, kReChooseStateSound,
             kReUploadStateSound })
        admin::ReEnableControl(info, ref, false);
    admin::ReEnableControl(info, kReNewState, spot != nullptr);
    if (!spot)
        info->selectedState = nullptr;
    info->selectedProp = 0;
    if (state) {
        for (int16_t ref : { kReDeleteState, kReChooseStatePicture, kReChooseStateSound })
            admin::ReEnableControl(info, ref, true);
        // Uploading is offered only after a picture, or below a sound, has been picked for this
        // state.
        admin::ReEnableControl(info, kReUploadStatePicture, state->picturePicked);
        admin::ReEnableControl(info, kReUploadStateSound, state->soundPicked);
        reSetEditable(info, 12, 20, true);
        reSetBoxes(info, 19, 26, state->flags, true);
        info->selectedState = state;
        reNumberField(info, 12, state->id);
        reNumberField(info, 19, state->value);
        admin::ReSetField(info, 13, state->pictureURL);
        admin::ReSetField(info, 16, state->soundURL);
        reNumberField(info, 17, state->target, true);
        reNumberField(info, 18, state->pause);
        reNumberField(info, 20, state->roomLight);
        reNumberField(info, 14, state->xOffset);
        reNumberField(info, 15, state->yOffset);
        bool props = state->flags & kCwStateSetProps;
        admin::ReEnableControl(info, kRePropScroll, props);
        // Off while the prop list is already open; ReListClose turns it on again.
        admin::ReEnableControl(info, kReProps, props && !info->propListWindow);
        admin::ReEnableControl(info, kReRemoveProp, props);
        // Tells the chat window's drawing which state to show for the spot being edited; it holds
        // the state's id, so reProcessText updates it when the id is retyped.
        spot->editorState = uint16_t(state->id);
    } else {
        for (int16_t ref : { kRePropScroll, kReProps, kReRemoveProp })
            admin::ReEnableControl(info, ref, false);
    }
    if (info->controls[kRePropScroll]) {
        // Reads selectedState, so it comes after the state has been set. The bar then goes back to
        // the first row, and propsFirstRow is reset along with it because ReSetPropRange copied
        // the bar's earlier value.
        admin::ReSetPropRange(info, false);
        SetControlValue(info->controls[kRePropScroll], 0);
        info->propsFirstRow = 0;
    }
    reRefreshSpot(info);
    if (info->ready) {
        reFocusEditable(info);
        admin::ReRedrawSpotArea(info);
    }
}

// Writes the current field's text into the room, the selected spot or the selected state. It must
// run before the focus or the selection changes, since it takes both from the record. Fields of
// the world's settings other than the background fall through and stay text in the window. Only
// running out of memory for the background is returned as an error.
OSErr reProcessText(ReInfoRec* info)
{
    int16_t f = info->currentField;
    if (f < 0 || f >= kReFieldCount || !info->room)
        return noErr;
    std::string text = admin::ReFieldText(info, f);
    CwSpotRec* spot = info->selectedSpot;
    CwStateRec* state = info->selectedState;
    auto number = [&] { return chat::ReadNumber(text.c_str()); };
    switch (f) {
    case 2: {
        CwRoomRec* room = *info->room;
        // Unchanged text does not fetch the background again.
        if (text == room->backgroundName)
            return noErr;
        reCopyCut(room->backgroundName, sizeof room->backgroundName, text);
        CwInfoHdl record = chat::RecordOf(info->chatWindow);
        if (!record)
            return noErr;
        (*(*record)->room)->backgroundDrawn = 0;
        OSErr err = chat::RequestRoomBackground(record);
        if (err != noErr && err != memFullErr)
            CwLogError(info->chatWindow, "Requesting room graphic", err);
        // Errors other than lack of memory are logged and then dropped, so a failed request does
        // not stop the caller.
        return err == memFullErr ? err : OSErr(noErr);
    }
    case 7:
        if (!spot)
            break;
        spot->id = uint16_t(number());
        // The index was built from the old ids, so it is discarded after a change of id.
        chat::ForgetRoomIndex(*info->room);
        // The label goes to the row highlighted now, so the highlight must still belong to
        // selectedSpot when this runs.
        if (int16_t row = admin::ReSelectedRow(info->spotList); row >= 0)
            admin::ReLabelRow(info->spotList, row, "Spot ID %d", spot->id);
        break;
    case 8:
        if (!spot)
            break;
        // Digits alone mean a room number, anything else a link: "123" leads to room 123, "12a" is
        // kept as a link. Each clears the other, so the two are never both set here. Empty text
        // passes as digits and clears the link. After "0" both are blank, and the field comes up
        // empty at the next selection.
        if (text.find_first_not_of("0123456789") == std::string::npos) {
            spot->destRoom = uint16_t(number());
            spot->linkURL[0] = 0;
        } else {
            reCopyCut(spot->linkURL, sizeof spot->linkURL, text);
            spot->destRoom = 0;
        }
        break;
    case 9: {
        if (!spot)
            break;
        int32_t wanted = number();
        int32_t clamped = std::clamp<int32_t>(wanted, 3, kCwMaxSpotPoints);
        // One refresh before the points change and one after, so the old outline is covered as
        // well as the new.
        reRefreshSpot(info);
        if (clamped != spot->pointCount || spot->pointCount < 3)
            reSetPointCount(spot, clamped);
        reRefreshSpot(info);
        // Puts back the number in use when the typed text differs from it: "2" becomes 3, and
        // "007" is rewritten as 7.
        if (clamped != wanted || text != std::to_string(wanted)) {
            reNumberField(info, 9, clamped);
            admin::ReRedrawField(info, 9);
        }
        break;
    }
    case 10:
        if (spot)
            reCopyCut(spot->title, sizeof spot->title, text);
        break;
    case 11:
        if (spot)
            spot->target = uint16_t(number());
        break;
    case 12:
        if (!state)
            break;
        state->id = int16_t(number());
        chat::ForgetRoomIndex(*info->room);
        if (int16_t row = admin::ReSelectedRow(info->stateList); row >= 0)
            admin::ReLabelRow(info->stateList, row, "State ID %d", state->id);
        if (spot)
            spot->editorState = uint16_t(state->id);
        break;
    case 13:
        // The same text also becomes the description, so an unchanged address is skipped;
        // otherwise merely leaving the field would overwrite a different description.
        if (state && text != state->pictureURL) {
            reCopyCut(state->pictureURL, sizeof state->pictureURL, text);
            reCopyCut(state->pictureDesc, sizeof state->pictureDesc, text);
            chat::ForgetRoomIndex(*info->room);
        }
        break;
    case 14:
    case 15:
        if (!state)
            break;
        // The picture moves with its offset, so the spot is refreshed at the old place and at the
        // new one.
        reRefreshSpot(info);
        (f == 14 ? state->xOffset : state->yOffset) = int16_t(number());
        reRefreshSpot(info);
        break;
    case 16:
        if (state && text != state->soundURL)
            reCopyCut(state->soundURL, sizeof state->soundURL, text);
        break;
    case 17:
        if (state)
            state->target = uint16_t(number());
        break;
    case 18:
        if (state)
            state->pause = uint16_t(number());
        break;
    case 19:
        if (state)
            state->value = int16_t(number());
        break;
    case 20:
        if (state)
            state->roomLight = int16_t(number());
        break;
    default:
        break;
    }
    return noErr;
}

// Handles a key for the current field. Typing changes only the field; the record follows when Tab
// or a change of spot applies the text.
OSStatus reEvKeyDown(WindowRef window, int16_t, EventRecord* event, Boolean* handled)
{
    ReInfoRec* info = ReGetInfo(window);
    if (!info || !event || info->currentField == kReNoField || !info->fields[info->currentField].te)
        return noErr;
    *handled = true;
    // Already marked as handled, so a Command or Control combination neither types a character nor
    // goes on as an unhandled key.
    if (event->modifiers & (cmdKey | controlKey))
        return noErr;
    admin::RePortSaver saver(window);
    SetPortWindowPort(window);
    uint8_t ch = uint8_t(event->message & charCodeMask);
    chat::TextFieldRec& f = info->fields[info->currentField];
    switch (ch) {
    // Return and Enter are swallowed: the fields take no line breaks from the keyboard.
    case 13:
    case 3:
        return noErr;
    // Escape empties the field on screen; the record keeps its value until the text is applied.
    case 27:
        admin::ReSetField(info, info->currentField, "");
        admin::ReRedrawField(info, info->currentField);
        return noErr;
    // Applied before the focus moves, because reProcessText works on currentField.
    case 9:
        (void)reProcessText(info); // Ignored: a background not fetched is fetched with the room.
        reSetFocus(info, chat::NextEditableField(info->fields, kReFieldCount, info->currentField));
        return noErr;
    default:
        break;
    }
    cwSetTextColors(true);
    chat::TextFieldKey(&f, *event);
    RGBBackColor(&CMVBackClr);
    return noErr;
}

// Returns false for commands other than cut, copy and paste, leaving them to others. With no
// current field the three count as dealt with, though nothing happens. As with typing, a cut or
// paste reaches the record only when the text is applied.
Boolean reMenuHandler(WindowRef window, uint16_t command)
{
    if (command != kReCmdCut && command != kReCmdCopy && command != kReCmdPaste)
        return false;
    ReInfoRec* info = ReGetInfo(window);
    if (!info || info->currentField == kReNoField)
        return true;
    admin::RePortSaver saver(window);
    SetPortWindowPort(window);
    cwSetTextColors(true);
    bool done = chat::TextFieldEditCommand(&info->fields[info->currentField], command);
    RGBBackColor(&CMVBackClr);
    admin::ReRedrawField(info, info->currentField);
    return done;
}

void reMove(WindowRef window, int16_t h, int16_t v)
{
    if (ReGetInfo(window))
        reSavePrefs(Point { v, h });
}

// Repaints the whole window after erasing it, so anything the window shows has to be drawn from
// here. It serves both update and activate events.
void reDrawWindow(ReInfoRec* info)
{
    if (!info || !info->ready)
        return;
    admin::RePortSaver saver(info->window);
    SetPortWindowPort(info->window);
    admin::PanelListColors(false);
    Rect all;
    GetWindowPortBounds(info->window, &all);
    EraseRect(&all);
    admin::PanelDrawList(info->spotList);
    admin::PanelDrawList(info->stateList);
    admin::PanelListColors(false);
    for (ControlRef c : info->controls)
        if (c)
            Draw1Control(c);
    DVF_Frame3d(&info->spotArea, 0);
    DVF_Frame3d(&info->stateArea, 0);
    for (int f = 0; f < kReFieldCount; ++f)
        reDrawField(info, f);
    for (int b = 0; b < kReBoxCount; ++b)
        reDrawBox(info, b);
    reDrawProps(info);
}

// Shows up to four props of the selected state, starting at row propsFirstRow. Each is composed at
// full size in the offscreen picture and then copied, shrunk, into its cell. Without a state or
// props only the empty, framed strip remains.
void reDrawProps(ReInfoRec* info)
{
    if (!info->ready)
        return;
    admin::RePortSaver saver(info->window);
    SetPortWindowPort(info->window);
    admin::PanelListColors(false);
    Rect strip = info->propsStrip;
    EraseRect(&strip);
    DVF_Frame3d(&strip, 0);
    CwStateRec* state = info->selectedState;
    if (!state || !state->props || !state->propCount || !info->picture)
        return;
    // Row 2 starts at prop 8. With ten props the loop then draws 8 and 9 and stops.
    int first = 4 * info->propsFirstRow;
    PixMapHandle offscreen = GetGWorldPixMap(info->picture);
    Rect whole { 0, 0, kRePictureSide, kRePictureSide };
    for (int k = 0; k < 4 && first + k < state->propCount; ++k) {
        // Cells are 44 square and 48 apart, 2 pixels inside the strip: the first spans 338 to 382
        // across, the last 482 to 526, within the strip's right edge at 528.
        Rect cell { int16_t(strip.top + 2), int16_t(strip.left + 2 + 48 * k), int16_t(strip.top + 46),
            int16_t(strip.left + 46 + 48 * k) };
        // A prop not held here leaves its cell empty but framed; it can still be the selected one.
        if (chat::DecodedPropRec const* prop = chat::HeldProp(state->props[first + k])) {
            {
                // The inner block ends before the copy to the window, so the editor's port is
                // current again by then.
                platform::GWorldSaver gs;
                SetGWorld(info->picture, nullptr);
                admin::PanelListColors(false);
                EraseRect(&whole);
                // The offset comes from the prop's maker: the copy stays inside the picture.
                Rect src { 0, 0, prop->header.height, prop->header.width };
                Rect dst = src;
                OffsetRect(&dst, prop->header.h, prop->header.v);
                Rect clipped;
                // The part inside the picture is worked out at the destination and moved back by
                // the offset to give the source. A prop 44 wide at h = 100 covers 100 to 144; it
                // is cut to 100 to 132, so columns 0 to 32 are copied. One entirely outside is not
                // copied.
                if (SectRect(&dst, &whole, &clipped)) {
                    Rect from = clipped;
                    OffsetRect(&from, int16_t(-prop->header.h), int16_t(-prop->header.v));
                    CopyDeepMask(reinterpret_cast<BitMap const*>(*prop->image),
                        reinterpret_cast<BitMap const*>(*prop->mask), reinterpret_cast<BitMap const*>(*offscreen),
                        &from, &from, &clipped, srcCopy, nullptr);
                }
            }
            RGBColor const black { 0, 0, 0 };
            RGBColor const white { 0xFFFF, 0xFFFF, 0xFFFF };
            // CopyBits tints the copy with the port's foreground and background colours; black and
            // white leave the picture's own colours unchanged.
            RGBForeColor(&black);
            RGBBackColor(&white);
            CopyBits(reinterpret_cast<BitMap const*>(*offscreen), GetPortBitMapForCopyBits(GetWindowPort(info->window)),
                &whole, &cell, srcCopy, nullptr);
            admin::PanelListColors(false);
        }
        DVF_Frame3d(&cell, first + k == info->selectedProp ? 2 : -2);
    }
}

// ---- The chat window's side ----------------------------------------------------------------------

void CwEditRoom(WindowRef chatWindow)
{
    CwInfoHdl record = chat::RecordOf(chatWindow);
    if (!record || !(*record)->room)
        return;
    if (WindowRef open = (*record)->roomEditorWindow) {
        SelectWindow(open);
        return;
    }
    WindowRef editor = ReOpen(chatWindow, (*record)->room);
    // The record is looked up again because opening the window runs a good deal of other code in
    // between. If the editor could not be opened, null is stored and the next try starts afresh.
    if (CwInfoHdl again = chat::RecordOf(chatWindow)) {
        (*again)->roomEditorWindow = editor;
        chat::DirtyWholeView(again);
        // The chat's text entry gives up its insertion point, so that it does not show along with
        // the one in the editor's field.
        if (editor && (*again)->entry)
            TEDeactivate((*again)->entry);
    }
}

// Ends editing on the chat window's side only: it forgets the editor's window and the edited spot
// and has the view drawn again without the outline. ReClose calls it while taking the editor down;
// calling it alone leaves the editor's window open.
void CwEndRoomEdit(WindowRef chatWindow)
{
    CwInfoHdl record = chat::RecordOf(chatWindow);
    if (!record)
        return;
    (*record)->roomEditorWindow = nullptr;
    if (CwRoomRec** room = (*record)->room)
        (*room)->editedSpot = nullptr;
    chat::DirtyWholeView(record);
}
