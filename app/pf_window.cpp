// The preferences window.

#include "app/pf_window.h"

#include "shell/cm_colors.h"
#include "chat/cw_requests.h"
#include "chat/cw_room.h"
#include "chat/cw_window.h"
#include "chat/pw_prompt.h"
#include "net/ca_cache.h"
#include "platform/control/control.h"
#include "platform/list/list.h"
#include "platform/memory/memory.h"
#include "platform/menu/menu.h"
#include "platform/qd/cicon.h"
#include "platform/qd/qd.h"
#include "platform/resource/resource.h"
#include "platform/text/text.h"
#include "shell/brm_list_defs.h"
#include "shell/dvf_framework.h"
#include "shell/grp_button.h"
#include "shell/ma_prefs.h"
#include "shell/win_tracking.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The string lists are indexed from 1, so callers add 1 to a field, box or pop-up number before
// they fetch a label.
constexpr int16_t kPfStringsFields = 2800;
constexpr int16_t kPfStringsBoxes = 2820;
// Items 1 to 4 label the rating limits of the Content page and items 5 to 9 the five size and font
// pop-ups of the General page.
constexpr int16_t kPfStringsPopUps = 2840;
constexpr int16_t kPfBoxIcon = 1950;      // 'cicn' 1950 up (checked), 1951 down, 1952 disabled.
constexpr uint8_t kPfBoxChecked = 0;      // The up state.
// The state runs against the preference byte: a setting of 1 is state 0. PfOpen and pfOK both go
// through these names to turn it round.
constexpr uint8_t kPfBoxClear = 1;
constexpr int16_t kPfNoField = -1;        // 65535 as the record's i16.
constexpr int kPfFieldCount = 3;
constexpr int kPfBoxCount = 6;
constexpr uint16_t kPfCmdCut = 17;
constexpr uint16_t kPfCmdCopy = 18;
constexpr uint16_t kPfCmdPaste = 19;
constexpr size_t kPfPasswordPromptSize = 32;

// Rectangles are given as top, left, bottom, right and points as vertical, horizontal, in the
// window's own coordinates. The outer frame ends at 287, and PfOpen puts OK and Cancel below it at
// 292.
constexpr Rect kPfOuter { 0, 0, 287, 512 };
constexpr Rect kPfPage { 0, 110, 287, 512 };
// The frame is 80 high, but the two rows of 16 fill just its top part, from 12 to 44.
constexpr Rect kPfList { 12, 17, 92, 76 };
constexpr int16_t kPfListRowHeight = 16;
constexpr Point kPfListIndent { 2, 3 };
constexpr int kPfPageCount = 2;
constexpr Rect kPfFieldFrames[kPfFieldCount] = {
    { 20, 210, 36, 400 },  // User name.
    { 46, 210, 62, 500 },  // Home world.
    { 72, 210, 88, 262 },  // Cache size in megabytes.
};
// Each limit leaves room for a terminator where pfProcessText puts the text: 32 in editName[33],
// 511 in editURL[512], 5 in digits[8]. Raise a limit and its buffer together.
constexpr int16_t kPfFieldMax[kPfFieldCount] = { 32, 511, 5 };
// Check boxes: the first three on the General page, the others on the Content page.
constexpr Point kPfBoxAt[kPfBoxCount] = {
    { 104, 130 }, { 126, 130 }, { 148, 130 },
    { 14, 130 }, { 36, 130 }, { 58, 130 },
};

// Control references.
enum : int16_t {
    // A reference is also the control's index in PfInfoRec::controls, and the order carries
    // meaning: the page test, the drawing loops and the font test in PfOpen work on ranges. A new
    // control must go inside the range of its page and kind.
    kPfRefOK = 0,
    kPfRefCancel = 1,
    kPfRefClearCache = 2,
    kPfRefBalloonSize = 3,
    kPfRefLogSize = 4,
    kPfRefSmallSize = 5,
    kPfRefRoomFont = 6,
    kPfRefLogFont = 7,
    kPfRefSetPassword = 8,
    kPfRefLimit1 = 9, // 9 to 12: the four rating limits.
    kPfRefCount = 13,
};

// The window's working state, kept in a handle that PfOpen fills and pfFree disposes of. Edits
// stay here, in the fields, the controls and the edited copies, until pfOK writes them to maPrefs;
// Cancel just drops the record. The password and the cache button are the exceptions: they act at
// once.
struct PfInfoRec {
    WindowRef window;
    WindowRef chatWindow;
    Rect outer;
    Rect page;
    Rect list;
    ListHandle pageList;
    ControlRef controls[kPfRefCount];
    // 0 is General and 1 is Content, the same numbers as the rows of the list.
    uint8_t pageShown;
    // Index into fields, or kPfNoField. It stays kPfNoField while the Content page shows, which
    // makes the idle, key and edit-command handlers do nothing there.
    int16_t activeField;
    // Set at the end of PfOpen. An activate event that comes earlier, while the window is being
    // shown, draws nothing.
    uint8_t ready;
    chat::TextFieldRec fields[kPfFieldCount];
    GrpButtonCls* boxes[kPfBoxCount]; // Toggles: up (state 0) is checked.
    // Once set it stays set, even if the first name is typed back, and pfOK then stores the name
    // and tells the active chat window.
    uint8_t nameChanged;
    char editName[33];
    char editURL[512];
    // Megabytes, while the preferences hold bytes: 10 here is 10 << 20 = 10485760 there.
    uint32_t editCacheMB;
};
using PfInfoHdl = PfInfoRec**;

// The one preferences window, or null. PfOpen sets it as soon as the window exists and PfClose
// clears it, so a second PfOpen brings the open window forward instead of making another.
WindowRef g_pfWindow = nullptr;

// Callers must test for null. Code that has run a prompt has to fetch the record again through
// here, as the old handle may be gone.
PfInfoHdl pfRecord(WindowRef window)
{
    return reinterpret_cast<PfInfoHdl>(chat::RecordOfWindow(window, g_pfWindow));
}

// Boxes 0 to 2 belong to page 0 and 3 to 5 to page 1. For box 4 the left side is false, so the
// result is true just when page is not 0.
bool pfBoxOnPage(int box, int page) { return (box < 3) == (page == 0); }

// OK and Cancel belong to both pages, references 2 to 7 to General, and 8 to 12 to Content.
bool pfControlOnPage(int16_t ref, int page)
{
    if (ref == kPfRefOK || ref == kPfRefCancel)
        return true;
    bool content = ref >= kPfRefSetPassword;
    return content == (page == 1);
}

// The string comes back with its length in byte 0 and its text from byte 1; the length is used,
// not a terminator.
std::string pfIndString(int16_t id, int16_t index)
{
    Str255 s;
    GetIndString(s, id, index);
    return std::string(reinterpret_cast<char const*>(s + 1), s[0]);
}

// A label ending at right, centred on the line of r.
void pfLabelBefore(std::string const& text, Rect const& r, int16_t gap = 6)
{
    FontInfo fi;
    GetFontInfo(&fi);
    int16_t width = TextWidth(text.data(), 0, int16_t(text.size()));
    // Centres ascent plus descent in the line. With r from 20 to 36, ascent 12 and descent 4 the
    // baseline is 20 + (16 + 8) / 2 = 32, so the text spans 20 to 36.
    int16_t baseline = int16_t(r.top + (r.bottom - r.top + fi.ascent - fi.descent) / 2);
    chat::DrawEmbossed(text.data(), text.size(), int16_t(r.left - gap - width), baseline);
}

// The mirror of pfLabelBefore: the same baseline, but the text starts gap pixels right of r, so
// its width need not be measured.
void pfLabelAfter(std::string const& text, Rect const& r, int16_t gap = 6)
{
    FontInfo fi;
    GetFontInfo(&fi);
    int16_t baseline = int16_t(r.top + (r.bottom - r.top + fi.ascent - fi.descent) / 2);
    chat::DrawEmbossed(text.data(), text.size(), int16_t(r.right + gap), baseline);
}

// ---- The page list -------------------------------------------------------------------------------
// Two text rows, one selected, drawn by the program's text-row list definition in black on white.

void pfListColors(bool list)
{
    // EraseRect and text drawing use the port's colours, so whoever switches to the list's white
    // must switch back with false, or later erasing in the window comes out white instead of the
    // window's grey.
    RGBColor const white { 0xFFFF, 0xFFFF, 0xFFFF };
    RGBColor const black { 0, 0, 0 };
    RGBForeColor(&black);
    RGBBackColor(list ? &white : &CMVBackClr);
}

// The search starts at the first cell and stops at the first selected one. It gives -1 without a
// list or a selection, a value pfChoose turns away.
int pfListRow(ListHandle list)
{
    Cell cell { 0, 0 };
    return list && LGetSelect(true, &cell, list) ? cell.v : -1;
}

// Selects the shown page's row and draws the list whole.
void pfDrawList(PfInfoRec const& r)
{
    pfListColors(true);
    EraseRect(&r.list);
    DVF_Frame3d(&r.list, 1);
    if (r.pageList) {
        // Drawing is off while the selection moves, so the rows do not flash one after the other;
        // LUpdate then draws them once.
        LSetDrawingMode(false, r.pageList);
        for (int16_t row = 0; row < kPfPageCount; ++row)
            LSetSelect(row == r.pageShown, Cell { row, 0 }, r.pageList);
        LSetDrawingMode(true, r.pageList);
        LUpdate(nullptr, r.pageList);
    }
    pfListColors(false);
}

ListHandle pfNewList(WindowRef window, Rect const& view)
{
    // Two rows by one column.
    ListBounds const rows { 0, 0, kPfPageCount, 1 };
    ListDefSpec const def { kListDefProcPtr, defListDefProc };
    ListHandle list = nullptr;
    if (CreateCustomList(&view, &rows, Point { kPfListRowHeight, 0 }, &def, window, false, false, false, false, &list)
        != noErr)
        return nullptr;
    static char const* const kRows[kPfPageCount] = { "General", "Content" };
    for (int16_t row = 0; row < kPfPageCount; ++row)
        LSetCell(kRows[row], int16_t(std::strlen(kRows[row])), Cell { row, 0 }, list);
    (**list).indent = kPfListIndent;
    (**list).selFlags = int8_t(lOnlyOne | lNoNilHilite);
    // The list was created with drawing off, so filling the cells drew nothing. From here on it
    // may draw.
    LSetDrawingMode(true, list);
    return list;
}

// ---- Check boxes ---------------------------------------------------------------------------------

void pfDrawBox(PfInfoRec const& r, int box)
{
    GrpButtonCls* button = r.boxes[box];
    Rect bounds;
    button->GetBounds(&bounds);
    EraseRect(&bounds);
    button->Draw();
    Rect label = bounds;
    // The right edge is worked out while label.left is still the box's left, so this comes before
    // the next line. A box 16 wide at 130 gives a strip from 147 to 366, which is erased before
    // the label is drawn over it.
    label.right = int16_t(label.left + 220 + (bounds.right - bounds.left));
    label.left = int16_t(bounds.right + 1);
    EraseRect(&label);
    pfLabelAfter(pfIndString(kPfStringsBoxes, int16_t(box + 1)), bounds);
}

// ---- Fields --------------------------------------------------------------------------------------

// The active field's text goes into the edited copies.
void pfProcessText(PfInfoHdl record)
{
    // Must run before activeField changes, since it reads just that field: text typed in a field
    // that lost its focus without this call would not reach pfOK. Its callers are the field
    // switches by click and Tab, the page change and OK.
    PfInfoRec& r = **record;
    if (r.activeField == kPfNoField)
        return;
    switch (r.activeField) {
    case 0: {
        char name[sizeof r.editName];
        chat::GetTextFieldText(&r.fields[0], name, sizeof name);
        // Comparing first keeps nameChanged clear when the field was merely visited, so OK does
        // not announce a name that stayed the same.
        if (std::strcmp(name, r.editName) != 0) {
            std::memcpy(r.editName, name, sizeof name);
            r.nameChanged = 1;
        }
        break;
    }
    case 1:
        chat::GetTextFieldText(&r.fields[1], r.editURL, sizeof r.editURL);
        break;
    case 2: {
        char digits[8];
        chat::GetTextFieldText(&r.fields[2], digits, sizeof digits);
        // The copy is already brought into range here, while the field goes on showing what was
        // typed: an empty field counts as the minimum.
        r.editCacheMB = app::PfCacheMB(digits);
        break;
    }
    default:
        break;
    }
}

void pfDrawField(PfInfoRec const& r, int field)
{
    chat::DrawTextField(&r.fields[field], field == r.activeField);
}

// Moves the focus and selects the new field's whole text, so typing replaces it. The old field's
// text is not saved here; callers run pfProcessText first. Passing kPfNoField just takes the focus
// away.
void pfActivateField(PfInfoHdl record, int16_t field)
{
    PfInfoRec& r = **record;
    int16_t old = r.activeField;
    if (old != kPfNoField)
        chat::ActivateTextField(&r.fields[old], false);
    r.activeField = field;
    if (field != kPfNoField) {
        chat::ActivateTextField(&r.fields[field], true);
        TESetSelect(0, teMaxLength, r.fields[field].te);
    }
    // Both fields are drawn after activeField has changed, because pfDrawField compares with it to
    // decide which one looks active.
    if (old != kPfNoField)
        pfDrawField(r, old);
    if (field != kPfNoField)
        pfDrawField(r, field);
}

// ---- Drawing -------------------------------------------------------------------------------------

void pfDrawPage(PfInfoRec const& r)
{
    // Erasing the whole page first removes what the other page left. The controls come last and
    // rely on pfShowPage or PfOpen having set which of them are visible.
    Rect area = r.page;
    EraseRect(&area);
    Rect inner = r.page;
    InsetRect(&inner, 3, 3);
    DVF_Frame3d(&inner, 1);
    if (r.pageShown == 0) {
        for (int i = 0; i < kPfFieldCount; ++i) {
            pfLabelBefore(pfIndString(kPfStringsFields, int16_t(i + 1)), r.fields[i].frame);
            pfDrawField(r, i);
        }
        pfLabelAfter("Mb", r.fields[2].frame);
        for (int16_t ref = kPfRefBalloonSize; ref <= kPfRefLogFont; ++ref) {
            Rect b;
            // The label's position comes from the control's actual bounds, so moving a pop-up in
            // PfOpen moves its label too.
            if (GetControlBounds(r.controls[ref], &b))
                pfLabelBefore(pfIndString(kPfStringsPopUps, int16_t(ref - kPfRefBalloonSize + 5)), b);
        }
    } else {
        for (int16_t ref = kPfRefLimit1; ref < kPfRefLimit1 + 4; ++ref) {
            Rect b;
            if (GetControlBounds(r.controls[ref], &b))
                pfLabelBefore(pfIndString(kPfStringsPopUps, int16_t(ref - kPfRefLimit1 + 1)), b);
        }
    }
    for (int box = 0; box < kPfBoxCount; ++box)
        if (pfBoxOnPage(box, r.pageShown))
            pfDrawBox(r, box);
    for (int16_t ref = kPfRefClearCache; ref < kPfRefCount; ++ref)
        if (pfControlOnPage(ref, r.pageShown))
            Draw1Control(r.controls[ref]);
}

// Draws from back to front: grey ground, outer frame, list, the two fixed buttons, then the page.
// The saver gives the caller its port back on return.
void pfDrawWindow(WindowRef window)
{
    PfInfoHdl record = pfRecord(window);
    if (!record)
        return;
    platform::PortSaver saver;
    chat::EraseWindowGrey(window);
    PfInfoRec& r = **record;
    Rect outer = r.outer;
    InsetRect(&outer, 3, 3);
    DVF_Frame3d(&outer, 1);
    pfDrawList(r);
    Draw1Control(r.controls[kPfRefOK]);
    Draw1Control(r.controls[kPfRefCancel]);
    pfDrawPage(r);
}

// ---- Pages ---------------------------------------------------------------------------------------

// Where the password prompt opens (it centres itself near the point): over the preferences window
// when it is open, else in the middle of the main screen below the menu bar, where that window
// opens when it has no place of its own.
Point pfPromptAt()
{
    Rect content {};
    // 256 is half the width of the 512 wide frame, so the prompt is centred across the window.
    if (g_pfWindow && GetWindowBounds(g_pfWindow, kWindowContentRgn, &content) == noErr)
        return Point { int16_t(content.top + 156), int16_t(content.left + 256) };
    Rect screen { 0, 0, 480, 640 };
    if (GDHandle gd = GetMainDevice())
        screen = (**gd).gdRect;
    // Leaves the menu bar out of the area that is halved. A 480 high screen with a 20 high bar
    // gives (20 + 480) / 2 = 250. The 640 by 480 size above stands when there is no main device.
    screen.top = int16_t(screen.top + GetMBarHeight());
    return Point { int16_t((screen.top + screen.bottom) / 2), int16_t((screen.left + screen.right) / 2) };
}

// Asks for the content settings password when one is set: true when it may be shown.
bool pfContentAllowed()
{
    // Without preferences or with an empty password the page opens unasked. A prompt that ends in
    // anything but noErr counts as a refusal, the same as a wrong answer.
    if (!maPrefs)
        return true;
    PfContentSettingRec const& cs = maPrefs->contentSettings;
    // The length is bounded by the field because a stored password may fill it with no terminator;
    // the comparison below is bounded for the same reason.
    if (strnlen(cs.password, sizeof cs.password) == 0)
        return true;
    Point at = pfPromptAt();
    char typed[kPfPasswordPromptSize];
    if (PwOpen(at, "Enter the content settings password", nullptr, 0, typed, sizeof typed) != noErr)
        return false;
    return std::strncmp(typed, cs.password, sizeof cs.password) == 0;
}

void pfShowPage(PfInfoHdl record, int page)
{
    PfInfoRec& r = **record;
    // Comes first because it needs activeField, which is cleared just below.
    pfProcessText(record);
    if (r.activeField != kPfNoField) {
        chat::ActivateTextField(&r.fields[r.activeField], false);
        r.activeField = kPfNoField;
    }
    for (int16_t ref = kPfRefClearCache; ref < kPfRefCount; ++ref) {
        if (pfControlOnPage(ref, page))
            continue;
        // The other page's controls are hidden before the page is drawn, so that neither a click
        // nor a redraw can reach them under the new one.
        HideControl(r.controls[ref]);
    }
    r.pageShown = uint8_t(page);
    for (int16_t ref = kPfRefClearCache; ref < kPfRefCount; ++ref) {
        if (!pfControlOnPage(ref, page))
            continue;
        // Shown without drawing: the page is drawn whole below.
        (**r.controls[ref]).contrlVis = 255;
    }
    // The name field gets the focus without pfActivateField, as pfDrawPage draws the fields
    // anyway; its text is therefore not selected. Content has no text fields, so nothing is
    // activated there.
    if (page == 0) {
        r.activeField = 0;
        chat::ActivateTextField(&r.fields[0], true);
    }
    pfDrawList(r);
    pfDrawPage(r);
}

// The one way to change pages, shared by the list and app::PfChoosePage, so the password question
// applies to both. The shown page and numbers outside 0 and 1, such as the -1 of an empty
// selection, are ignored.
void pfChoose(PfInfoHdl record, int page)
{
    if (page == (*record)->pageShown || page < 0 || page > 1)
        return;
    WindowRef window = (*record)->window;
    if (page == 1 && !pfContentAllowed())
        return;
    // The prompt ran its own loop: the window may have gone with it.
    record = pfRecord(window);
    if (!record)
        return;
    platform::PortSaver saver;
    SetPortWindowPort(window);
    pfShowPage(record, page);
}

// ---- OK, Cancel and the buttons ------------------------------------------------------------------

OSErr pfOK(PfInfoHdl record)
{
    // The field being edited has not reached the copies yet, so it is taken in before they are
    // read.
    pfProcessText(record);
    PfInfoRec& r = **record;
    OSErr result = noErr;
    if (!maPrefs) {
        PfClose(r.window);
        return noErr;
    }
    PfGenSettingRec& s = maPrefs->settings;
    // The name is stored in any case; the chat window active now (if any) tells its world.
    if (r.nameChanged) {
        std::memset(s.userName, 0, sizeof s.userName);
        // The field was zeroed and at most its size less one is copied, so the name stays
        // terminated. The default URL below is stored in the same way.
        std::memcpy(s.userName, r.editName, std::min(sizeof s.userName - 1, strnlen(r.editName, sizeof r.editName)));
        // A failure here becomes the result, but the remaining settings are still stored and the
        // window still closes.
        if (WindowRef active = CwActive())
            result = CwChangeName(active, s.userName);
    }
    std::memset(s.defaultURL, 0, sizeof s.defaultURL);
    std::memcpy(s.defaultURL, r.editURL, strnlen(r.editURL, sizeof s.defaultURL - 1));
    auto checked = [&](int box) { return uint8_t(r.boxes[box]->state == kPfBoxChecked ? 1 : 0); };
    s.showNameTags = checked(0);
    s.autoConnect = checked(1);
    s.logWinFloats = checked(2);
    // The range is applied again because a value loaded from the preferences reaches this point
    // unclamped when the cache field was never the active one. The shift turns megabytes into
    // bytes.
    s.cacheSizeLimit = std::clamp(r.editCacheMB, kPfCacheMinMB, kPfCacheMaxMB) << 20;
    PfContentSettingRec& cs = maPrefs->contentSettings;
    cs.onlyBookmarked = checked(3);
    cs.ratingsEnforced = checked(4);
    cs.allowUnrated = checked(5);
    // The pop-ups in the block's order: the limit of the world's fourth rating first.
    cs.limitRating4 = GetControlValue(r.controls[kPfRefLimit1]);
    cs.limitRating2 = GetControlValue(r.controls[kPfRefLimit1 + 1]);
    cs.limitRating1 = GetControlValue(r.controls[kPfRefLimit1 + 2]);
    cs.limitRating3 = GetControlValue(r.controls[kPfRefLimit1 + 3]);
    s.smallTextSize = app::PfItemSize(GetControlValue(r.controls[kPfRefSmallSize]));
    s.balloonTextSize = app::PfItemSize(GetControlValue(r.controls[kPfRefBalloonSize]));
    s.logTextSize = app::PfItemSize(GetControlValue(r.controls[kPfRefLogSize]));
    s.roomFont = app::PfItemFont(GetControlPopupMenuHandle(r.controls[kPfRefRoomFont]), GetControlValue(r.controls[kPfRefRoomFont]));
    s.logFont = app::PfItemFont(GetControlPopupMenuHandle(r.controls[kPfRefLogFont]), GetControlValue(r.controls[kPfRefLogFont]));
    // Only a chat window still open is told about its menus.
    CwChangeFonts();
    if (chat::RecordOf(r.chatWindow))
        CwUpdateMenus(r.chatWindow);
    (void)maPrefs->Save(); // Ignored: a failed save is the store's to report; the settings hold.
    // This frees the record, so r and record are dead afterwards; only the local result is used.
    PfClose(r.window);
    return result;
}

// Asks for the new content password twice; two equal answers replace it at once.
void pfSetPassword()
{
    if (!maPrefs)
        return;
    Point at = pfPromptAt();
    char first[kPfPasswordPromptSize];
    char second[kPfPasswordPromptSize];
    if (PwOpen(at, "Please enter the new content settings password", nullptr, 0, first, sizeof first) != noErr)
        return;
    if (PwOpen(at, "Please re-enter the new content settings password", nullptr, 0, second, sizeof second) != noErr)
        return;
    if (std::strcmp(first, second) != 0)
        return;
    PfContentSettingRec& cs = maPrefs->contentSettings;
    // Zeroing first removes the tail of a longer old password, and the copy stops one byte short
    // so that a terminator remains.
    std::memset(cs.password, 0, sizeof cs.password);
    std::memcpy(cs.password, first, std::min(std::strlen(first), sizeof cs.password - 1));
}

// OK and Cancel free the record, so a caller must not touch it after this returns.
OSErr pfControlHit(PfInfoHdl record, ControlRef control)
{
    switch (int16_t(GetControlReference(control))) {
    case kPfRefOK:
        return pfOK(record);
    case kPfRefCancel:
        PfClose((*record)->window);
        return noErr;
    case kPfRefClearCache:
        CaZap();
        return noErr;
    case kPfRefSetPassword:
        pfSetPassword();
        return noErr;
    default:
        return noErr; // The pop-ups took their value themselves.
    }
}

// ---- Handlers ------------------------------------------------------------------------------------

void pfDrag(WindowRef window, Point where)
{
    chat::DragAndKeepPosition(window, where, maPrefs ? &maPrefs->settings.prefsWinPos : nullptr);
}

// TEIdle blinks the caret, which needs the port and the text colours of the field. The window's
// background colour is put back for later erasing.
void pfEvNull(WindowRef window, int16_t, Point)
{
    PfInfoHdl record = pfRecord(window);
    if (!record || (*record)->activeField == kPfNoField)
        return;
    platform::PortSaver saver;
    SetPortWindowPort(window);
    chat::TextFieldRec const& f = (*record)->fields[(*record)->activeField];
    cwSetTextColors(true);
    TEIdle(f.te);
    RGBBackColor(&CMVBackClr);
}

// Tries the targets in turn: the window's own parts, the page list, the controls, the text fields,
// the check boxes. A click that meets none of them drags the window.
OSStatus pfEvMouseDown(WindowRef window, int16_t part, EventRecord* event, Boolean* handled)
{
    PfInfoHdl record = pfRecord(window);
    if (!record || !event)
        return noErr;
    *handled = true;
    Point local {};
    // A false result ends the click before r is taken: the call was given PfClose, so the record
    // may no longer exist.
    if (!chat::RecordWindowClick(window, part, *event, maPrefs ? &maPrefs->settings.prefsWinPos : nullptr, PfClose, &local))
        return noErr;
    PfInfoRec& r = **record;

    // Choosing a page and the buttons may run the password prompt, whose loop may end windows: no
    // port is kept across them.
    if (PtInRect(local, &r.list)) {
        {
            platform::PortSaver saver;
            SetPortWindowPort(window);
            pfListColors(true);
            (void)LClick(local, event->modifiers, r.pageList); // Ignored: a double click chooses as one.
            pfListColors(false);
        }
        // r must not be used after this call, as the prompt may have ended the window; the record
        // is fetched anew below.
        pfChoose(record, pfListRow(r.pageList));
        // A refused page leaves its row selected until the shown page's row is again.
        record = pfRecord(window);
        // A selection of -1 differs from the shown page too, so a click that leaves no row
        // selected is also put right here.
        if (record && pfListRow((*record)->pageList) != (*record)->pageShown) {
            platform::PortSaver saver;
            SetPortWindowPort(window);
            pfDrawList(**record);
        }
        return noErr;
    }
    ControlRef control = nullptr;
    if (FindControl(local, window, &control) != kControlNoPart && control) {
        // Counts just when the button is released inside the control. The result is returned
        // straight away because r may be gone by then.
        if (TrackControl(control, local, nullptr) != kControlNoPart)
            return pfControlHit(record, control);
        return noErr;
    }
    platform::PortSaver saver;
    SetPortWindowPort(window);
    // The fields exist while Content shows as well, so without this test a click there could
    // activate a field nobody sees.
    if (r.pageShown == 0) {
        for (int16_t i = 0; i < kPfFieldCount; ++i) {
            if (!PtInRect(local, &r.fields[i].frame))
                continue;
            // The first click on another field saves the old text and selects the new one whole; a
            // further click places the caret, and Shift extends the selection. A Control click on
            // the active field is swallowed.
            if (i != r.activeField) {
                if (!(r.fields[i].flags & chat::kFieldEditable))
                    return noErr;
                pfProcessText(record);
                pfActivateField(record, i);
            } else if (!(event->modifiers & controlKey)) {
                cwSetTextColors(true);
                TEClick(local, (event->modifiers & shiftKey) != 0, r.fields[i].te);
                RGBBackColor(&CMVBackClr);
            }
            return noErr;
        }
    }
    for (int box = 0; box < kPfBoxCount; ++box) {
        // Both pages keep their boxes in the same array and area, so the page is tested before the
        // position.
        if (pfBoxOnPage(box, r.pageShown) && r.boxes[box]->InButton(local, true)) {
            (void)r.boxes[box]->Track(); // Ignored: the boxes are always enabled; drawn as it changed.
            return noErr;
        }
    }
    pfDrag(window, event->where);
    return noErr;
}

OSStatus pfEvUpdate(WindowRef window, int16_t, EventRecord*, Boolean* handled)
{
    pfDrawWindow(window);
    *handled = true;
    return noErr;
}

OSStatus pfEvActivate(WindowRef window, int16_t, EventRecord*, Boolean* handled)
{
    EnableMenuCommand(nullptr, kPfCmdPaste);
    // Showing the window in PfOpen can activate it before the first field is set up; ready keeps
    // that from drawing.
    if (PfInfoHdl record = pfRecord(window); record && (*record)->ready)
        pfDrawWindow(window);
    *handled = true;
    return noErr;
}

OSStatus pfEvDeActivate(WindowRef, int16_t, EventRecord*, Boolean* handled)
{
    DisableMenuCommand(nullptr, kPfCmdPaste);
    *handled = true;
    return noErr;
}

// Keys count as handled even when no field is active. Those with Command or Control are dropped
// here, so they do not end up as text; Cut, Copy and Paste come through pfMenuHandler.
OSStatus pfEvKeyDown(WindowRef window, int16_t, EventRecord* event, Boolean* handled)
{
    *handled = true;
    PfInfoHdl record = pfRecord(window);
    if (!record || !event || (*record)->activeField == kPfNoField)
        return noErr;
    platform::PortSaver saver;
    SetPortWindowPort(window);
    PfInfoRec& r = **record;
    chat::TextFieldRec& field = r.fields[r.activeField];
    uint8_t ch = uint8_t(event->message & charCodeMask);
    if (event->modifiers & (cmdKey | controlKey))
        return noErr;
    switch (ch) {
    // Return and Enter are swallowed: they neither enter the text nor press OK.
    case 13:
    case 3:
        return noErr;
    // Escape empties the field and leaves the window open. The edited copy follows at the next
    // pfProcessText.
    case 27:
        chat::SetTextFieldText(&field, "");
        pfDrawField(r, r.activeField);
        return noErr;
    case 9: {
        // Tab saves the text while this field is still the active one, then moves on to the next
        // editable field.
        pfProcessText(record);
        pfActivateField(record, chat::NextEditableField(r.fields, kPfFieldCount, r.activeField));
        return noErr;
    }
    default:
        break;
    }
    cwSetTextColors(true);
    chat::TextFieldKey(&field, *event);
    RGBBackColor(&CMVBackClr);
    return noErr;
}

// The three edit commands are claimed even without an active field, and then do nothing; other
// commands are left to the caller by returning false.
Boolean pfMenuHandler(WindowRef window, uint16_t command)
{
    if (command != kPfCmdCut && command != kPfCmdCopy && command != kPfCmdPaste)
        return false;
    PfInfoHdl record = pfRecord(window);
    if (!record || (*record)->activeField == kPfNoField)
        return true;
    platform::PortSaver saver;
    SetPortWindowPort(window);
    return chat::TextFieldEditCommand(&(*record)->fields[(*record)->activeField], command);
}

// A pop-up menu button bound to menuID at r.
ControlRef pfPopUp(WindowRef window, Rect const& bounds, int16_t menuID, int16_t ref)
{
    Rect b = bounds;
    // For a pop-up button the minimum carries the menu's ID, which is why menuID stands in that
    // place. The control is made invisible; PfOpen sets the visible flags of its page later.
    return NewControl(window, &b, reinterpret_cast<ConstStr255Param>(""), false, 0, menuID, 0, kControlPopupButtonProc, ref);
}

// Also takes apart a record that PfOpen could not finish, so missing lists and controls are passed
// over. The handle goes last because r lives inside it.
void pfFree(PfInfoHdl record)
{
    PfInfoRec& r = **record;
    for (chat::TextFieldRec& f : r.fields)
        chat::DisposeTextField(&f);
    for (GrpButtonCls*& box : r.boxes) {
        delete box;
        box = nullptr;
    }
    if (r.pageList)
        LDispose(r.pageList);
    r.pageList = nullptr;
    for (ControlRef& c : r.controls) {
        if (c)
            DisposeControl(c);
        c = nullptr;
    }
    DisposeHandle(reinterpret_cast<Handle>(record));
}

}

// Builds the window, fills it from the preferences, and shows it once everything has been made.
// Without window tracking or preferences it does nothing and still reports noErr.
OSErr PfOpen(WindowRef chatWindow)
{
    if (g_pfWindow) {
        SelectWindow(g_pfWindow);
        return noErr;
    }
    if (!gWinTracking || !maPrefs)
        return noErr;
    WinFuncRec funcs {};
    funcs.evNull = pfEvNull;
    funcs.evMouseDown = pfEvMouseDown;
    funcs.evUpdate = pfEvUpdate;
    funcs.evActivate = pfEvActivate;
    funcs.evDeActivate = pfEvDeActivate;
    funcs.evKeyDown = pfEvKeyDown;
    funcs.menuHandler = pfMenuHandler;
    platform::PortSaver saver;
    OSErr err = noErr;
    WindowRef window = chat::OpenRecordWindow(kPfWindowID, funcs, sizeof(PfInfoRec), Point { 0, 0 }, &err);
    // A missing window resource is reported as noErr, so the caller sees no error although no
    // window opened.
    if (!window)
        return err == resNotFound ? OSErr(noErr) : err;
    MsPlaceWindow(window, shell::PfSavedPlace(&PfGenSettingRec::prefsWinPos), MsOpenPlace::Centred);
    // Set before the controls are made, because PfClose finds the record through it if a later
    // step fails.
    g_pfWindow = window;
    auto record = reinterpret_cast<PfInfoHdl>(GetWRefCon(window));
    RGBBackColor(&CMVBackClr);
    RGBColor const black { 0, 0, 0 };
    RGBForeColor(&black);
    PfInfoRec& r = **record;
    r.window = window;
    // Remembered for pfOK, which updates this window's menus if it is still open by then.
    r.chatWindow = chatWindow ? chatWindow : CwActive();
    r.outer = kPfOuter;
    r.page = kPfPage;
    r.list = kPfList;
    r.activeField = kPfNoField;

    // The buttons and the pages.
    r.controls[kPfRefOK] = GetNewControl(kPfOKButtonID, window);
    r.controls[kPfRefCancel] = GetNewControl(kPfCancelButtonID, window);
    MoveControl(r.controls[kPfRefOK], 440, 292);
    MoveControl(r.controls[kPfRefCancel], 372, 292);
    // pfControlHit tells the controls apart by this reference, so one loaded from a resource has
    // to be given it here.
    SetControlReference(r.controls[kPfRefOK], kPfRefOK);
    SetControlReference(r.controls[kPfRefCancel], kPfRefCancel);

    // General.
    PfGenSettingRec const& s = maPrefs->settings;
    bool fieldsMade = true;
    for (int i = 0; i < kPfFieldCount; ++i) {
        uint8_t flags = chat::kFieldEditable | (i == 2 ? chat::kFieldDigitsOnly : 0);
        // The call stands before the && so that the remaining fields are still made after one has
        // failed.
        fieldsMade = chat::NewTextField(&r.fields[i], kPfFieldFrames[i], flags, kPfFieldMax[i]) && fieldsMade;
    }
    // Copies the full size of editName, so the stored name must be at least that large; the last
    // byte is then forced to zero in case it had no terminator. The URL is treated alike.
    std::memcpy(r.editName, s.userName, sizeof r.editName);
    r.editName[sizeof r.editName - 1] = 0;
    std::memcpy(r.editURL, s.defaultURL, sizeof r.editURL);
    r.editURL[sizeof r.editURL - 1] = 0;
    // The shift drops any part of a megabyte: 10485760 and 11000000 bytes both show as 10.
    r.editCacheMB = s.cacheSizeLimit >> 20;
    char cache[16];
    std::snprintf(cache, sizeof cache, "%d", int(r.editCacheMB));
    chat::SetTextFieldText(&r.fields[0], r.editName);
    chat::SetTextFieldText(&r.fields[1], r.editURL);
    chat::SetTextFieldText(&r.fields[2], cache);
    PfContentSettingRec const& cs = maPrefs->contentSettings;
    // The order must match kPfBoxAt, the label strings and the checked() calls in pfOK.
    uint8_t const values[kPfBoxCount] = { s.showNameTags, s.autoConnect, s.logWinFloats, cs.onlyBookmarked,
        cs.ratingsEnforced, cs.allowUnrated };
    for (int box = 0; box < kPfBoxCount; ++box) {
        Point at = kPfBoxAt[box];
        r.boxes[box] = new (std::nothrow)
            GrpButtonCls(at.h, at.v, kPfBoxIcon, values[box] ? kPfBoxChecked : kPfBoxClear, kGrpToggle);
    }
    // The rows only: the list's frame below them stays as drawn.
    Rect rows = r.list;
    rows.bottom = int16_t(rows.top + kPfPageCount * kPfListRowHeight);
    r.pageList = pfNewList(window, rows);
    r.controls[kPfRefClearCache] = GetNewControl(kPfClearCacheID, window);
    MoveControl(r.controls[kPfRefClearCache], 300, 70);
    SetControlReference(r.controls[kPfRefClearCache], kPfRefClearCache);
    for (int16_t ref = kPfRefBalloonSize; ref <= kPfRefLogFont; ++ref) {
        // The five pop-ups stand 22 apart, with tops from 172 to 260.
        int16_t top = int16_t(172 + (ref - kPfRefBalloonSize) * 22);
        bool font = ref >= kPfRefRoomFont;
        r.controls[ref] = pfPopUp(window, Rect { top, 230, int16_t(top + 18), 360 }, font ? kPfFontMenuID : kPfSizeMenuID, ref);
        MenuRef menu = GetControlPopupMenuHandle(r.controls[ref]);
        // Both font pop-ups use the same menu ID, so the names are added just to an empty menu;
        // otherwise they could appear twice.
        if (font && menu && CountMenuItems(menu) == 0) {
            AppendResMenu(menu, FourCC("FONT"));
            SetControlMaximum(r.controls[ref], CountMenuItems(menu));
        }
    }
    // The values are set after the font menus are filled, since PfFontItem looks for the font
    // among their items.
    SetControlValue(r.controls[kPfRefBalloonSize], app::PfSizeItem(s.balloonTextSize));
    SetControlValue(r.controls[kPfRefLogSize], app::PfSizeItem(s.logTextSize));
    SetControlValue(r.controls[kPfRefSmallSize], app::PfSizeItem(s.smallTextSize));
    SetControlValue(r.controls[kPfRefRoomFont], app::PfFontItem(GetControlPopupMenuHandle(r.controls[kPfRefRoomFont]), s.roomFont));
    SetControlValue(r.controls[kPfRefLogFont], app::PfFontItem(GetControlPopupMenuHandle(r.controls[kPfRefLogFont]), s.logFont));

    // Content, hidden.
    r.controls[kPfRefSetPassword] = GetNewControl(kPfSetPasswordID, window);
    MoveControl(r.controls[kPfRefSetPassword], 400, 10);
    SetControlReference(r.controls[kPfRefSetPassword], kPfRefSetPassword);
    // The order is that of the menus and of the four reads in pfOK, not of the rating numbers.
    // Changing it in one place would swap limits.
    int16_t const limits[4] = { cs.limitRating4, cs.limitRating2, cs.limitRating1, cs.limitRating3 };
    for (int k = 0; k < 4; ++k) {
        int16_t top = int16_t(80 + 30 * k);
        int16_t ref = int16_t(kPfRefLimit1 + k);
        r.controls[ref] = pfPopUp(window, Rect { top, 221, int16_t(top + 18), 439 }, int16_t(kPfRatingMenuID + k), ref);
        SetControlValue(r.controls[ref], limits[k]);
    }
    // The flags are set directly, as in pfShowPage, so nothing is drawn yet. General's controls
    // start visible and Content's hidden.
    for (int16_t ref = kPfRefClearCache; ref < kPfRefCount; ++ref) {
        if (r.controls[ref])
            (**r.controls[ref]).contrlVis = pfControlOnPage(ref, 0) ? 255 : 0;
    }
    (**r.controls[kPfRefOK]).contrlVis = 255;
    (**r.controls[kPfRefCancel]).contrlVis = 255;
    bool controlsMade = std::all_of(std::begin(r.controls), std::end(r.controls), [](ControlRef c) { return c != nullptr; })
        && std::all_of(std::begin(r.boxes), std::end(r.boxes), [](GrpButtonCls* b) { return b != nullptr; })
        && r.pageList;
    // PfClose gives back whatever was made. The result is noErr, so a caller has to ask
    // app::PfWindow whether a window is open.
    if (!fieldsMade || !controlsMade) {
        PfClose(window);
        return noErr;
    }

    // The dialog opens on its first page.
    r.pageShown = 0;
    ShowWindow(window);
    SelectWindow(window);
    // Puts the focus on the user name with its text selected.
    pfActivateField(record, 0);
    (*record)->ready = 1;
    return noErr;
}

// The record is fetched before g_pfWindow is cleared, as the lookup needs it. Tracking ends before
// the record goes, so no handler is left with a freed one, and the window is disposed of last
// because the list and the controls belong to it.
void PfClose(WindowRef window)
{
    PfInfoHdl record = pfRecord(window);
    if (!record)
        return;
    g_pfWindow = nullptr;
    gWinTracking->CloseWindow(window);
    pfFree(record);
    DisposeWindow(window);
}

// ---- Helpers -------------------------------------------------------------------------------------

WindowRef app::PfWindow()
{
    return g_pfWindow;
}

// Gives -1 when the window has no preferences record, which no page number uses.
int app::PfPage(WindowRef window)
{
    PfInfoHdl record = pfRecord(window);
    return record ? (*record)->pageShown : -1;
}

void app::PfChoosePage(WindowRef window, int page)
{
    if (PfInfoHdl record = pfRecord(window))
        pfChoose(record, page);
}

int16_t app::PfSizeItem(uint16_t size)
{
    // Sizes 10, 12, 14, 16 and 18 are items 1 to 5. An odd size falls to the item below, 13 giving
    // 3 / 2 + 1 = 2, and others go to the nearest end. The size is widened to a signed type first
    // so that one below 10 goes negative instead of wrapping.
    return int16_t(std::clamp((int32_t(size) - 10) / 2 + 1, 1, 5));
}

uint16_t app::PfItemSize(int16_t item)
{
    // The reverse of PfSizeItem: item 1 is 10 and item 5 is 18, and item 0 counts as 1. A stored
    // 13 thus becomes 12 after OK.
    return uint16_t(std::clamp<int32_t>(item, 1, 5) * 2 + 8);
}

int16_t app::PfFontItem(MenuRef fontMenu, uint16_t font)
{
    // The system and application fonts draw as Geneva does.
    if (font == systemFont || font == applFont)
        font = geneva;
    // Without a menu the count is 0, the loop is skipped and the answer is item 1, the same as for
    // a font that is not in the menu.
    int16_t count = fontMenu ? CountMenuItems(fontMenu) : 0;
    for (int16_t item = 1; item <= count; ++item) {
        FMFontFamily family = 0;
        // The family number is signed and the stored font is not, so it is cast before comparing;
        // otherwise numbers above 32767 would not match.
        if (GetFontFamilyFromMenuSelection(fontMenu, MenuItemIndex(item), &family, nullptr) == noErr
            && uint16_t(family) == font)
            return item;
    }
    return 1;
}

// Falls back to 1, the application font, when the item has no family. PfFontItem shows that number
// as Geneva.
uint16_t app::PfItemFont(MenuRef fontMenu, int16_t item)
{
    FMFontFamily family = 0;
    if (GetFontFamilyFromMenuSelection(fontMenu, MenuItemIndex(item), &family, nullptr) != noErr)
        return 1;
    // A family of -1 becomes 65535 in this form and is replaced by 1 as well.
    uint32_t number = uint16_t(family);
    return number > 65534 ? 1 : uint16_t(number);
}

// Reads the leading digits and stops at the first other character: "12a" is 12, subject to the
// limits. Null or empty text counts as 0 and gives the minimum.
uint32_t app::PfCacheMB(char const* digits)
{
    uint64_t mb = 0;
    for (char const* p = digits; p && *p >= '0' && *p <= '9'; ++p) {
        mb = mb * 10 + uint64_t(*p - '0');
        // Leaving as soon as the maximum is passed also keeps a long row of digits from
        // overflowing mb.
        if (mb > kPfCacheMaxMB)
            return kPfCacheMaxMB;
    }
    return std::clamp<uint32_t>(uint32_t(mb), kPfCacheMinMB, kPfCacheMaxMB);
}
