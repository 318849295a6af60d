// The server console's window: opening and closing, panes, keys (with the masked password field),
// the menu, idle, wheel, moving and drawing. The lists, selection and commands are in
// sc_lists.cpp.

#include "admin/sc_console.h"

#include "admin/ad_panel.h"

#include "admin/sc_internal.h"
#include "chat/cw_requests.h"
#include "platform/control/control.h"
#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "platform/resource/resource.h"
#include "platform/text/text.h"
#include "platform/textedit/textedit.h"
#include "shell/brm_list_defs.h"
#include "shell/cm_colors.h"
#include "shell/dvf_framework.h"
#include "shell/ma_prefs.h"
#include "shell/ma_soundlist.h"
#include "shell/win_tracking.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr int16_t kScBoxIcon = 1950;
// Both string lists are indexed from 1, so field f takes string f + 1 and box b takes string b +
// 1; renumbering fields or boxes means reordering these strings as well.
constexpr int16_t kScStringsFields = 2400;
constexpr int16_t kScStringsBoxes = 2450;
constexpr int16_t kScStringsPopUps = 2840;
// The four rating pop-ups take menus 67 to 70 in order, each control adding its index to this
// number.
constexpr int16_t kScFirstRatingMenu = 67;
constexpr uint16_t kScCmdCut = 17;
constexpr uint16_t kScCmdCopy = 18;
constexpr uint16_t kScCmdPaste = 19;
// The Mac Roman bullet is a single byte, which keeps text offsets in the password field equal to
// offsets in the hidden text.
constexpr uint8_t kScBullet = 0xA5;

constexpr Rect kScContent { 0, 0, 287, 512 };
constexpr Rect kScPaneArea { 0, 110, 287, 512 };

// Rects as (top, left, bottom, right).
constexpr Rect kScListRects[kScListCount] = {
    { 12, 17, 92, 76 },     // panes
    { 12, 127, 219, 229 },  // bans
    { 12, 192, 219, 251 },  // groups
    { 78, 285, 268, 374 },  // commands
    { 78, 400, 268, 489 },  // permissions
    { 12, 192, 219, 284 },  // users
    { 12, 192, 219, 284 },  // sounds
};

// The index is the field number used by ScPaneFields and the label strings. Fields 7 to 9 overlap
// 10 and 11, which works because Users and Sounds are never shown together.
constexpr Rect kScFieldRects[kScFieldCount] = {
    { 72, 221, 88, 339 },
    { 0, 0, 0, 0 },         // Not used.
    { 119, 221, 135, 339 },
    { 142, 221, 158, 339 },
    { 166, 221, 277, 405 },
    { 16, 345, 32, 463 },
    { 39, 345, 55, 377 },
    { 18, 362, 34, 480 },
    { 42, 362, 58, 480 },
    { 65, 362, 81, 480 },
    { 18, 362, 34, 480 },
    { 42, 362, 58, 480 },
};

// The picture and sound file fields hold longer names, so that one too long to upload is seen and
// refused rather than silently cut.
constexpr int16_t kScFieldMax[kScFieldCount] = { 64, 0, 503, 511, 1023, 33, 6, 32, 32, 33, 32, 32 };

// A Point is written { v, h }, so { 49, 123 } is 49 down and 123 across. The order must agree with
// ScBoxPane: boxes 0 to 2, then 3 to 8, then 9.
constexpr Point kScBoxAt[kScBoxCount] = {
    { 49, 123 }, { 49, 273 }, { 49, 373 },
    { 12, 255 }, { 35, 255 }, { 56, 255 }, { 12, 345 }, { 35, 345 }, { 56, 345 },
    { 30, 140 },
};

struct ScControlDefRec {
    int16_t resID;
    Point at;
};
// The index becomes the control's reference and must agree with the table in ScControlPane.
// Templates 2402 to 2405 recur because each pane gets its own copies, so a control is told apart
// by its reference and not by its resource ID.
constexpr ScControlDefRec kScControlDefs[12] = {
    { 2400, { 292, 440 } }, { 2401, { 292, 372 } }, { 2404, { 142, 347 } }, { 2405, { 142, 430 } },
    { 2402, { 15, 122 } }, { 2403, { 41, 122 } }, { 2402, { 15, 122 } }, { 2403, { 41, 122 } },
    { 2402, { 15, 122 } }, { 2403, { 41, 122 } }, { 2404, { 68, 342 } }, { 2405, { 68, 425 } },
};

char const* const kScPaneNames[kScPaneCount] = { "General", "Groups", "Users", "Moderation", "Sounds", "Ratings" };

char const* const kScNotice[3] = {
    "These settings belong to the world you are connected to.",
    "Your changes go to the world only when you click Save;",
    "lists are sent whole, replacing the world's own.",
};

// Registry of the consoles now open. A record enters it early in ScOpen and leaves it first in
// ScClose, so a pointer found here has not been freed yet. The vector does not own the records;
// scFree deletes them.
std::vector<ScInfoRec*>& scConsoles()
{
    static std::vector<ScInfoRec*> open;
    return open;
}

WinFuncRec scFuncs();

// Right-aligns the label so that it ends 4 pixels before the field's frame: with the frame at 221
// and a label 60 wide, drawing starts at 157. The width is measured in the current port's font, so
// the caller must have set the port.
void scDrawField(ScInfoRec* info, int f)
{
    ScFieldRec& field = info->fields[f];
    std::string label = admin::PanelIndString(kScStringsFields, int16_t(f + 1));
    FontInfo fi;
    GetFontInfo(&fi);
    int16_t width = TextWidth(label.data(), 0, int16_t(label.size()));
    chat::DrawEmbossed(label.data(), label.size(), int16_t(field.field.frame.left - 4 - width),
        int16_t(field.field.frame.top + fi.ascent));
    chat::DrawTextField(&field.field, f == info->currentField);
}

// Erases the button's bounds before drawing it, so an old mark does not show through. A box that
// could not be created is skipped.
void scDrawBox(ScInfoRec* info, int box)
{
    GrpButtonCls* button = info->boxes[box];
    if (!button)
        return;
    Rect b;
    button->GetBounds(&b);
    EraseRect(&b);
    button->Draw();
    std::string label = admin::PanelIndString(kScStringsBoxes, int16_t(box + 1));
    FontInfo fi;
    GetFontInfo(&fi);
    admin::PanelDrawBoxLabel(label, int16_t(b.right + 5), int16_t(b.top + fi.ascent), button->enabled,
        button->state == kScBoxChecked);
}

// Repaints the pane from back to front: background, lists or static text, fields, boxes, then
// controls. It does not set the port; scDrawWindow, ScRedrawPane and scShowPane do that before
// calling.
void scDrawPane(ScInfoRec* info)
{
    admin::PanelListColors(false);
    Rect area = info->paneArea;
    // One pixel is left on each side so that erasing keeps the frame, which scDrawWindow draws and
    // a mere change of pane does not repeat.
    InsetRect(&area, 1, 1);
    EraseRect(&area);
    switch (info->pane) {
    case kScGeneral: {
        FontInfo fi;
        GetFontInfo(&fi);
        int16_t line = int16_t(fi.ascent + fi.descent + fi.leading);
        // With an ascent of 9 and a line height of 12, the three baselines fall at 12, 24 and 36.
        for (int i = 0; i < 3; ++i)
            chat::DrawEmbossed(kScNotice[i], std::strlen(kScNotice[i]), 123, int16_t(3 + fi.ascent + i * line));
        break;
    }
    case kScGroups:
        admin::PanelDrawList(info->lists[kScListGroups]);
        admin::PanelDrawList(info->lists[kScListCmds]);
        admin::PanelDrawList(info->lists[kScListPerms]);
        break;
    case kScUsers:
        admin::PanelDrawList(info->lists[kScListUsers]);
        break;
    case kScModeration:
        admin::PanelDrawList(info->lists[kScListBans]);
        break;
    case kScSounds:
        admin::PanelDrawList(info->lists[kScListSounds]);
        break;
    case kScRatings: {
        // Only these labels use size 12. The port keeps its text size, so it must go back to 10,
        // the size set in ScOpen, or later labels would be measured and drawn too large.
        TextSize(12);
        for (int k = 0; k < 4; ++k) {
            Rect b;
            if (!info->controls[kScRating67 + k] || !GetControlBounds(info->controls[kScRating67 + k], &b))
                continue;
            std::string label = admin::PanelIndString(kScStringsPopUps, int16_t(k + 1));
            FontInfo fi;
            GetFontInfo(&fi);
            int16_t width = TextWidth(label.data(), 0, int16_t(label.size()));
            chat::DrawEmbossed(label.data(), label.size(), int16_t(b.left - 4 - width), int16_t(b.top + fi.ascent));
        }
        TextSize(10);
        break;
    }
    default:
        break;
    }
    for (int f : ScPaneFields(info->pane))
        scDrawField(info, f);
    for (int box = 0; box < kScBoxCount; ++box)
        if (ScBoxPane(box) == info->pane)
            scDrawBox(info, box);
    // Starts at 2 because references 0 and 1 belong to no pane; scDrawWindow draws the window-wide
    // buttons itself.
    for (int ref = 2; ref < kScControlCount; ++ref)
        if (info->controls[ref] && ScControlPane(int16_t(ref)) == info->pane)
            Draw1Control(info->controls[ref]);
}

void scSavePrefs(Point at)
{
    if (!maPrefs)
        return;
    maPrefs->settings.serverConsolePos = at;
    (void)maPrefs->Save(); // Ignored: a place not saved is only forgotten at the next start.
}

// Frees whatever the record owns, and copes with a half-built one by skipping null lists and
// controls. It must run before DisposeWindow, which disposes of the window's remaining controls
// itself and would leave the handles here dangling.
void scFree(ScInfoRec* info)
{
    for (ScFieldRec& f : info->fields)
        chat::DisposeTextField(&f.field);
    for (GrpButtonCls*& box : info->boxes) {
        delete box;
        box = nullptr;
    }
    for (ListHandle& list : info->lists) {
        if (list)
            LDispose(list);
        list = nullptr;
    }
    for (ControlRef& c : info->controls) {
        if (c)
            DisposeControl(c);
        c = nullptr;
    }
    delete info;
}

// The password field's keys: the hidden text follows the bullets. Printable characters and
// backspace edit it (at most kScPasswordMax); the arrows only move the caret; nothing else types.
void scMaskedKey(ScInfoRec* info, uint8_t ch)
{
    ScFieldRec& f = info->fields[kScPasswordField];
    TEHandle te = f.field.te;
    if (!te)
        return;
    // Codes 28 to 31 are the arrow keys. They change only the selection, so TextEdit can take them
    // directly without the hidden text falling out of step.
    if (ch >= 28 && ch <= 31) {
        TEKey(ch, te);
        return;
    }
    // Bytes from 128 up count as printable, so accented characters are accepted; 127 is the delete
    // code and is not.
    bool printable = ch >= 32 && ch != 127;
    if (!printable && ch != 8)
        return;
    // A null text stands for backspace in ScMaskedEdit, which is why the pointer matters and not
    // just the length.
    ScMaskedEdit(info, ch == 8 ? nullptr : reinterpret_cast<char const*>(&ch), ch == 8 ? 0 : 1);
}

// Builds the handler table that ScOpen gives to the window tracker. Each handler finds its record
// again through ScGetInfo instead of capturing it, so the same table serves every console.
WinFuncRec scFuncs()
{
    WinFuncRec funcs {};
    funcs.kind = kWinKindDocument;
    funcs.evNull = [](WindowRef window, int16_t, Point) {
        ScInfoRec* info = ScGetInfo(window);
        if (!info || info->currentField == kScNoField)
            return;
        platform::PortSaver saver;
        SetPortWindowPort(window);
        cwSetTextColors(true);
        // Blinks the caret, which needs the text colours set first. Port colours persist, so the
        // background is put back to CMVBackClr afterwards.
        TEIdle(info->fields[info->currentField].field.te);
        RGBBackColor(&CMVBackClr);
    };
    funcs.evMouseDown = scEvMouseDown;
    funcs.evUpdate = [](WindowRef window, int16_t, EventRecord*, Boolean* handled) -> OSStatus {
        scDrawWindow(window);
        *handled = true;
        return noErr;
    };
    funcs.evActivate = [](WindowRef window, int16_t, EventRecord*, Boolean* handled) -> OSStatus {
        // Paste is enabled while the console is active and disabled again on deactivation, so the
        // two handlers must stay paired.
        EnableMenuCommand(nullptr, kScCmdPaste);
        scDrawWindow(window);
        *handled = true;
        return noErr;
    };
    funcs.evDeActivate = [](WindowRef, int16_t, EventRecord*, Boolean* handled) -> OSStatus {
        DisableMenuCommand(nullptr, kScCmdPaste);
        *handled = true;
        return noErr;
    };
    funcs.evKeyDown = scEvKeyDown;
    funcs.evAutoKey = scEvKeyDown;
    funcs.move = scMoveWindow;
    funcs.menuHandler = scMenuHandler;
    funcs.scrollWheel = [](WindowRef window, Point local, int16_t, int32_t delta, Boolean* handled) -> OSStatus {
        *handled = true;
        ScInfoRec* info = ScGetInfo(window);
        if (!info)
            return noErr;
        // The wheel scrolls the pane list unless the pointer is inside the pane area.
        ListHandle list = info->lists[kScListPanes];
        if (PtInRect(local, &info->paneArea)) {
            // Indexed by pane, with -1 for the two panes that have no list. In Groups the wheel
            // moves the groups list wherever the pointer is in the pane, even over commands or
            // permissions.
            static constexpr int8_t kPaneList[kScPaneCount] = { -1, kScListGroups, kScListUsers, kScListBans, kScListSounds, -1 };
            list = kPaneList[info->pane] < 0 ? nullptr : info->lists[kPaneList[info->pane]];
        }
        if (list) {
            platform::PortSaver saver;
            SetPortWindowPort(window);
            admin::PanelListColors(true);
            // The sign is reversed because a positive row count moves LScroll towards the end of
            // the list. The clamp keeps the value within int16_t: a delta of 100000 becomes -1000
            // rows instead of wrapping.
            LScroll(0, int16_t(std::clamp<int32_t>(-delta, -1000, 1000)), list);
            admin::PanelListColors(false);
        }
        return noErr;
    };
    return funcs;
}

}

// ---- Shared with the lists -----------------------------------------------------------------------

std::vector<int> ScPaneFields(uint8_t pane)
{
    // The order given here is both the drawing order and the Tab order. Panes without fields
    // return an empty vector, which callers must check before taking its first element.
    switch (pane) {
    case kScGeneral:
        return { 0, 2, 3, 4 };
    case kScGroups:
        return { 5, 6 };
    case kScUsers:
        return { 7, 8, 9 };
    case kScSounds:
        return { 10, 11 };
    default:
        return {};
    }
}

int ScBoxPane(int box)
{
    if (box < 3)
        return kScGeneral;
    return box < 9 ? kScModeration : kScRatings;
}

// Gives -1 for the two window-wide buttons as well as for a reference out of range, so neither
// ever matches a pane and gets hidden or shown with it.
int ScControlPane(int16_t ref)
{
    static constexpr int8_t kPane[kScControlCount] = { -1, -1, kScGeneral, kScGeneral, kScGroups, kScGroups, kScUsers,
        kScUsers, kScSounds, kScSounds, kScSounds, kScSounds, kScRatings, kScRatings, kScRatings, kScRatings };
    return ref >= 0 && ref < kScControlCount ? kPane[ref] : -1;
}

void ScRedrawPane(ScInfoRec* info)
{
    // Until ScOpen sets ready, calls made while the window is being built change state without
    // drawing.
    if (!info->ready)
        return;
    platform::PortSaver saver;
    SetPortWindowPort(info->window);
    scDrawPane(info);
}

void ScRedrawField(ScInfoRec* info, int f)
{
    if (!info->ready)
        return;
    platform::PortSaver saver;
    SetPortWindowPort(info->window);
    admin::PanelListColors(false);
    scDrawField(info, f);
}

void ScSetField(ScInfoRec* info, int f, char const* text)
{
    chat::SetTextFieldText(&info->fields[f].field, text);
}

// Moves the focus and selects the new field's whole text; kScNoField just drops the focus. Both
// redraws come after currentField has changed, because scDrawField compares against it to decide
// which field looks active.
void ScSetFocus(ScInfoRec* info, int16_t field)
{
    int16_t old = info->currentField;
    if (old != kScNoField)
        chat::ActivateTextField(&info->fields[old].field, false);
    info->currentField = field;
    if (field != kScNoField) {
        chat::ActivateTextField(&info->fields[field].field, true);
        TESetSelect(0, teMaxLength, info->fields[field].field.te);
    }
    if (old != kScNoField)
        ScRedrawField(info, old);
    if (field != kScNoField)
        ScRedrawField(info, field);
}

// Applies one edit to the hidden text and then rebuilds the bullets from it. A null text means
// backspace. With "abcd" hidden and offsets 1 to 3 selected, pasting "xy" removes "bc", inserts at
// 1 to give "axyd", and leaves the caret at 3 behind four bullets.
void ScMaskedEdit(ScInfoRec* info, char const* text, size_t length)
{
    ScFieldRec& f = info->fields[kScPasswordField];
    TEHandle te = f.field.te;
    if (!te)
        return;
    // A password shown but not typed here: the first edit starts it afresh.
    if (!f.hidden[0]) {
        TESetText("", 0, te);
        TESetSelect(0, 0, te);
    }
    size_t len = std::strlen(f.hidden);
    // The selection comes from the displayed text, so it is clamped to the hidden length; erase
    // and insert would throw on a start beyond the end.
    size_t start = size_t(std::clamp<int32_t>((**te).selStart, 0, int32_t(len)));
    size_t end = size_t(std::clamp<int32_t>((**te).selEnd, int32_t(start), int32_t(len)));
    std::string hidden(f.hidden, len);
    if (end > start) {
        // Backspace without a selection removes the character before the caret: "abc" with the
        // caret at 2 becomes "ac" with the caret at 1. At the very start nothing is removed.
        hidden.erase(start, end - start);
    } else if (!text && start > 0) {
        hidden.erase(start - 1, 1);
        --start;
    }
    if (text) {
        std::string add;
        for (size_t i = 0; i < length; ++i) {
            uint8_t ch = uint8_t(text[i]);
            // Pasted text may hold tabs or other control characters; they are dropped here, by the
            // same test that scMaskedKey applies to typed keys.
            if (ch >= 32 && ch != 127)
                add.push_back(char(ch));
        }
        // Cuts the addition to the room left, so with two places free a paste of five characters
        // keeps its first two. The inner min stops the unsigned subtraction from wrapping.
        add.resize(std::min(add.size(), kScPasswordMax - std::min(kScPasswordMax, hidden.size())));
        hidden.insert(start, add);
        start += add.size();
    }
    // The hidden buffer needs kScPasswordMax + 1 bytes, the last one for the terminator.
    std::memcpy(f.hidden, hidden.data(), hidden.size());
    f.hidden[hidden.size()] = 0;
    // Set even if the result is empty: a backspace as the first edit clears the shown bullets and
    // leaves an empty password marked as edited.
    f.hiddenEdited = 1;
    std::string bullets(hidden.size(), char(kScBullet));
    TESetText(bullets.data(), int32_t(bullets.size()), te);
    TESetSelect(int32_t(start), int32_t(start), te);
    ScRedrawField(info, kScPasswordField);
}

// ---- The window ----------------------------------------------------------------------------------

ScInfoRec* ScGetInfo(WindowRef window)
{
    // Searches the registry instead of reading the window's reference value, so a window that is
    // not a console, or one already closing, gives null and the handlers ignore it.
    if (!window)
        return nullptr;
    for (ScInfoRec* info : scConsoles())
        if (info->window == window)
            return info;
    return nullptr;
}

// Builds a console and returns its window, or null if any part could not be made. The table is
// copied, so the caller keeps ownership of it; chatWindow may be null, in which case no rating is
// read and no lists are requested.
WindowRef ScOpen(WindowRef chatWindow, uint32_t count, CwSndRec const* table)
{
    if (!gWinTracking)
        return nullptr;
    // The chat window must be able to close what opens here, whoever installed the handlers.
    chat::SetConsoleCloser(ScClose);
    WinFuncRec funcs = scFuncs();
    WindowRef window = gWinTracking->CreateTrackWindow(kScWindowID, &funcs);
    if (!window)
        return nullptr;
    auto* info = new (std::nothrow) ScInfoRec {};
    if (!info) {
        // No record is registered yet, so ScClose would find nothing to do; the window has to be
        // undone by hand here.
        gWinTracking->CloseWindow(window);
        DisposeWindow(window);
        return nullptr;
    }
    info->window = window;
    info->chatWindow = chatWindow;
    SetWRefCon(window, SRefCon(info));
    // Registered before the rest is built, so that ScClose can find a half-built console and clean
    // it up.
    scConsoles().push_back(info);
    platform::PortSaver saver;
    SetPortWindowPort(window);
    TextFont(applFont);
    TextSize(10);
    MsPlaceWindow(window, shell::PfSavedPlace(&PfGenSettingRec::serverConsolePos), MsOpenPlace::Centred);

    // The world's sounds (the own files after them stay out).
    if (count && table) {
        try {
            // If memory runs out the console still opens, only with an empty sound list.
            info->sounds.assign(table, table + count);
        } catch (std::bad_alloc const&) {
            info->sounds.clear();
        }
    }

    info->content = kScContent;
    info->paneArea = kScPaneArea;
    bool made = true;
    for (int l = 0; l < kScListCount; ++l) {
        info->lists[l] = admin::PanelNewList(window, kScListRects[l], l == kScListCmds || l == kScListPerms);
        made = made && info->lists[l];
    }
    if (made) {
        ListHandle panes = info->lists[kScListPanes];
        (void)LAddRow(kScPaneCount, 0, panes); // Ignored: rows start at 0.
        for (int16_t row = 0; row < kScPaneCount; ++row)
            LSetCell(kScPaneNames[row], int16_t(std::strlen(kScPaneNames[row])), Cell { row, 0 }, panes);
        (**panes).selFlags = int8_t(lOnlyOne | lNoNilHilite);
        for (int l = kScListBans; l < kScListCount; ++l)
            if (l != kScListCmds)
                LActivate(false, info->lists[l]);
        ScFillSoundRows(info);
    }
    // -1 means that no row is selected, since row 0 is a valid one.
    info->selectedBan = -1;
    info->selectedGroup = -1;
    info->selectedUser = -1;
    info->selectedSound = -1;

    for (int ref = 0; ref < 12; ++ref) {
        ControlRef c = GetNewControl(kScControlDefs[ref].resID, window);
        info->controls[ref] = c;
        if (!c) {
            // Building goes on after a failure; the check further down then tears everything down
            // in one place.
            made = false;
            continue;
        }
        // Overrides the place in the resource, since one template serves several panes: 2404 sits
        // at 142 down in General but at 68 down in Sounds.
        MoveControl(c, kScControlDefs[ref].at.h, kScControlDefs[ref].at.v);
        SetControlReference(c, ref);
        (**c).contrlVis = ref <= kScUploadPicture ? 255 : 0;
        if (ref == kScUploadPicture || ref == kScAddGroup || ref == kScDeleteGroup || ref == kScUploadSound)
            HiliteControl(c, kControlInactivePart);
    }

    for (int f = 0; f < kScFieldCount; ++f) {
        // Number 1 has no text field. Its slot stays so that the other indices keep matching the
        // rectangles and labels.
        if (f == 1)
            continue;
        // The call stands to the left of && so that it still runs once made is false, and each
        // field is set up before any cleanup.
        made = chat::NewTextField(&info->fields[f].field, kScFieldRects[f], chat::kFieldEditable, kScFieldMax[f]) && made;
    }
    info->fields[kScPasswordField].masked = 1;
    info->currentField = kScNoField;

    for (int box = 0; box < kScBoxCount; ++box) {
        info->boxes[box] = new (std::nothrow) GrpButtonCls(kScBoxAt[box].h, kScBoxAt[box].v, kScBoxIcon, 1, kGrpToggle);
        made = made && info->boxes[box];
        if (info->boxes[box] && box >= 3 && box <= 8)
            info->boxes[box]->enabled = 0;
    }
    if (chatWindow)
        CwGetSiteRating(chatWindow, &info->rating);
    // The box has the opposite sense to the flag: checked means that the world is not rated.
    if (info->boxes[9])
        info->boxes[9]->state = info->rating.rated ? kScBoxClear : kScBoxChecked;
    // The pop-ups are 18 high and 30 apart, with tops at 80, 110, 140 and 170. The argument after
    // the value is the menu ID, as the pop-up control expects.
    for (int k = 0; k < 4; ++k) {
        int16_t top = int16_t(80 + 30 * k);
        Rect b { top, 221, int16_t(top + 18), 439 };
        ControlRef c = NewControl(window, &b, reinterpret_cast<ConstStr255Param>(""), false, 0,
            int16_t(kScFirstRatingMenu + k), 0, kControlPopupButtonProc, SRefCon(kScRating67 + k));
        info->controls[kScRating67 + k] = c;
        made = made && c;
    }
    ScShowRatings(info);
    if (!made) {
        ScClose(window);
        return nullptr;
    }

    LSetSelect(true, Cell { 0, 0 }, info->lists[kScListPanes]);
    info->pane = kScGeneral;
    // The requests go out only after every list and control has been created.
    if (chatWindow) {
        // Ignored: without a connection the console stays empty; the log says why elsewhere.
        (void)CwSendDirInfoReq(chatWindow);
        (void)CwSendBanListReq(chatWindow);
        (void)CwSendCmndListReq(chatWindow);
        (void)CwSendPermListReq(chatWindow);
        (void)CwSendGrpListReq(chatWindow);
        (void)CwSendAuthListReq(chatWindow);
    }
    ShowWindow(window);
    SelectWindow(window);
    // Must come before ScSetFocus, whose redraw of the first field would otherwise be skipped.
    info->ready = 1;
    ScSetFocus(info, 0);
    return window;
}

void ScClose(WindowRef window)
{
    ScInfoRec* info = ScGetInfo(window);
    if (!info)
        return;
    // Removed from the registry first, so that a handler or second ScClose reached during the
    // teardown finds no record and returns.
    std::erase(scConsoles(), info);
    // Clears the chat window's pointer, so its next request opens a new console instead of
    // selecting a disposed window.
    if (info->chatWindow)
        CwCloseSrvrConsol(info->chatWindow);
    if (gWinTracking)
        gWinTracking->CloseWindow(window);
    SetWRefCon(window, 0);
    scFree(info);
    DisposeWindow(window);
}

// Switches panes in a fixed order: pending text is processed while the old pane and field are
// still current, then the old lists and controls are retired, and only then does the pane number
// change. An unknown pane or the current one is ignored.
void scShowPane(ScInfoRec* info, uint8_t pane)
{
    if (pane >= kScPaneCount || pane == info->pane)
        return;
    platform::PortSaver saver;
    SetPortWindowPort(info->window);
    scProcessText(info);
    ScSetFocus(info, kScNoField);
    static constexpr int8_t kLists[kScPaneCount][3] = { { -1, -1, -1 }, { kScListGroups, kScListCmds, kScListPerms },
        { kScListUsers, -1, -1 }, { kScListBans, -1, -1 }, { kScListSounds, -1, -1 }, { -1, -1, -1 } };
    for (int8_t l : kLists[info->pane])
        if (l >= 0)
            LActivate(false, info->lists[l]);
    for (int ref = 2; ref < kScControlCount; ++ref)
        if (ScControlPane(int16_t(ref)) == info->pane)
            HideControl(info->controls[ref]);
    info->pane = pane;
    for (int8_t l : kLists[pane])
        if (l >= 0)
            LActivate(true, info->lists[l]);
    // Sets the visible flag directly because ShowControl would draw at once, over the old pane;
    // scDrawPane draws the controls after erasing.
    for (int ref = 2; ref < kScControlCount; ++ref)
        if (ScControlPane(int16_t(ref)) == pane)
            (**info->controls[ref]).contrlVis = 255;
    // The first field of each pane, matching the first entry of ScPaneFields; Moderation and
    // Ratings have none.
    static constexpr int16_t kFocus[kScPaneCount] = { 0, 5, 7, kScNoField, 10, kScNoField };
    scDrawPane(info);
    ScSetFocus(info, kFocus[pane]);
    Cell cell { int16_t(pane), 0 };
    Cell current { 0, 0 };
    // Touches the pane list only if its selection differs, so a pane chosen by clicking its row is
    // not highlighted a second time.
    if (!LGetSelect(true, &current, info->lists[kScListPanes]) || current.v != pane) {
        admin::PanelListColors(true);
        LSetSelect(false, current, info->lists[kScListPanes]);
        LSetSelect(true, cell, info->lists[kScListPanes]);
        admin::PanelListColors(false);
    }
}

// Keys go to the focused field, after the special ones are dealt with. The event is reported as
// handled in every case, even when the key is ignored.
OSStatus scEvKeyDown(WindowRef window, int16_t, EventRecord* event, Boolean* handled)
{
    *handled = true;
    ScInfoRec* info = ScGetInfo(window);
    if (!info || !event || info->currentField == kScNoField)
        return noErr;
    if (event->modifiers & (cmdKey | controlKey))
        return noErr;
    platform::PortSaver saver;
    SetPortWindowPort(window);
    uint8_t ch = uint8_t(event->message & charCodeMask);
    ScFieldRec& f = info->fields[info->currentField];
    switch (ch) {
    // Return and Enter are swallowed, so typing cannot put a line break into a field.
    case 13:
    case 3:
        return noErr;
    case 27:
        // In the password field Escape cancels what was typed: the received password stays.
        chat::SetTextFieldText(&f.field, "");
        if (f.masked) {
            f.hidden[0] = 0;
            f.hiddenEdited = 0;
        }
        ScRedrawField(info, info->currentField);
        return noErr;
    case 9: {
        // These panes have no fields, and taking front() of the empty vector below would be
        // undefined.
        if (info->pane == kScModeration || info->pane == kScRatings)
            return noErr;
        scProcessText(info);
        std::vector<int> fields = ScPaneFields(info->pane);
        auto at = std::find(fields.begin(), fields.end(), int(info->currentField));
        // Takes the next field and wraps at the end: in General, 0 leads to 2 and 4 leads back to
        // 0.
        int16_t next = at == fields.end() || at + 1 == fields.end() ? int16_t(fields.front()) : int16_t(*(at + 1));
        ScSetFocus(info, next);
        return noErr;
    }
    default:
        break;
    }
    if (f.masked) {
        cwSetTextColors(true);
        scMaskedKey(info, ch);
        RGBBackColor(&CMVBackClr);
        return noErr;
    }
    cwSetTextColors(true);
    chat::TextFieldKey(&f.field, *event);
    RGBBackColor(&CMVBackClr);
    return noErr;
}

Boolean scMenuHandler(WindowRef window, uint16_t command)
{
    if (command != kScCmdCut && command != kScCmdCopy && command != kScCmdPaste)
        return false;
    ScInfoRec* info = ScGetInfo(window);
    // The three editing commands are claimed even when no field has the focus; any other command
    // returns false above.
    if (!info || info->currentField == kScNoField)
        return true;
    platform::PortSaver saver;
    SetPortWindowPort(window);
    ScFieldRec& f = info->fields[info->currentField];
    if (!f.masked)
        return chat::TextFieldEditCommand(&f.field, command);
    // The password never leaves the field; what is pasted goes into the hidden text.
    if (command != kScCmdPaste || TEFromScrap() != noErr)
        return true;
    // This handle belongs to TextEdit's own scrap, so it is read here and never disposed of.
    Handle scrap = TEScrapHandle();
    int32_t length = TEGetScrapLength();
    if (scrap && length > 0) {
        std::string text(*scrap, size_t(length));
        // Only the first line is pasted: "abc", a return and "def" gives "abc". Without a line
        // break find_first_of returns npos and the whole text is kept. An empty first line still
        // replaces the selection, since its data pointer is not null.
        text = text.substr(0, text.find_first_of("\r\n"));
        cwSetTextColors(true);
        ScMaskedEdit(info, text.data(), text.size());
        RGBBackColor(&CMVBackClr);
    }
    return true;
}

void scMoveWindow(WindowRef window, int16_t h, int16_t v)
{
    // The tracker passes h before v, while a Point is built with v first.
    if (ScGetInfo(window))
        scSavePrefs(Point { v, h });
}

void scDrawWindow(WindowRef window)
{
    ScInfoRec* info = ScGetInfo(window);
    if (!info || !info->ready)
        return;
    platform::PortSaver saver;
    SetPortWindowPort(window);
    admin::PanelListColors(false);
    EraseRect(&info->content);
    // The pane list and the two window-wide buttons lie outside the pane area, so scDrawPane does
    // not cover them.
    admin::PanelDrawList(info->lists[kScListPanes]);
    Draw1Control(info->controls[kScSave]);
    Draw1Control(info->controls[kScClose]);
    DVF_Frame3d(&info->content, 0);
    DVF_Frame3d(&info->paneArea, 0);
    // 2 to 4.
    scDrawPane(info);
}

// ---- The chat window's side ----------------------------------------------------------------------

void CwSrvrConsol(WindowRef chatWindow)
{
    CwInfoHdl record = chat::RecordOf(chatWindow);
    if (!record)
        return;
    // Each chat window has at most one console; a second request brings the open one forward.
    if (WindowRef open = (*record)->serverConsoleWindow) {
        SelectWindow(open);
        return;
    }
    uint32_t local = 0;
    for (MaSndFileRec* s = gSounds; s; s = s->next)
        ++local;
    // The local sounds are counted at the end of the table and must not be offered as the world's:
    // 12 entries with 5 local ones leave 7. If there are more local sounds than entries, the count
    // is 0 instead of wrapping.
    uint32_t count = (*record)->soundCount > local ? (*record)->soundCount - local : 0;
    // A failed opening gives null, and storing that lets a later request try again.
    WindowRef console = ScOpen(chatWindow, count, (*record)->sounds);
    if (CwInfoHdl again = chat::RecordOf(chatWindow))
        (*again)->serverConsoleWindow = console;
    if (console && (*record)->entry)
        TEDeactivate((*record)->entry);
}

void CwCloseSrvrConsol(WindowRef chatWindow)
{
    // Only forgets the pointer and closes nothing, so ScClose can call it without starting a loop.
    if (CwInfoHdl record = chat::RecordOf(chatWindow))
        (*record)->serverConsoleWindow = nullptr;
}
