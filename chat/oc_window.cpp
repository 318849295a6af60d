// The open-connection window.

#include "chat/oc_window.h"

#include "chat/cw_connect.h"
#include "chat/cw_window.h"
#include "chat/oc_address.h"
#include "chat/pw_prompt.h"
#include "net/nw_transport.h"
#include "platform/control/control.h"
#include "platform/event/event.h"
#include "platform/list/list.h"
#include "platform/memory/memory.h"
#include "platform/menu/menu.h"
#include "platform/qd/qd.h"
#include "platform/resource/resource.h"
#include "platform/text/text.h"
#include "shell/brm_list_defs.h"
#include "shell/cm_colors.h"
#include "shell/dvf_errors.h"
#include "shell/dvf_framework.h"
#include "shell/ma_bookmarks.h"
#include "shell/ma_prefs.h"
#include "shell/win_tracking.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

namespace {

constexpr int kOcFieldCount = 2;
constexpr int kOcControlCount = 5;
constexpr uint16_t kOcCmdCut = 17;
constexpr uint16_t kOcCmdCopy = 18;
constexpr uint16_t kOcCmdPaste = 19;
constexpr uint16_t kOcCmdClose = 36;
constexpr int16_t kOcLabelGap = 4;
constexpr int16_t kOcScrollBarWidth = 16;

constexpr Rect kOcList { 10, 10, 155, 350 };
constexpr Rect kOcFieldFrames[kOcFieldCount] = {
    { 204, 85, 220, 420 }, // Name.
    { 229, 85, 245, 420 }, // Address.
};
constexpr int16_t kOcFieldMax[kOcFieldCount] = { kOcNameMax, kOcURLMax };
// Where the buttons go (top-left, local), by reference: 1 connect, 2 cancel, 3 add, 4 change,
// 5 delete; resources 600 to 604 in that order.
constexpr Point kOcControlAt[kOcControlCount] = { { 270, 353 }, { 270, 273 }, { 10, 380 }, { 35, 380 }, { 60, 380 } };

enum : int16_t {
    kOcRefConnect = 1,
    kOcRefCancel = 2,
    kOcRefAdd = 3,
    kOcRefChange = 4,
    kOcRefDelete = 5,
};

struct OcInfoRec {
    WindowRef window;
    ListHandle list;
    ControlRef controls[kOcControlCount]; // By reference - 1.
    int16_t current;                      // The current field: 0 name, 1 address.
    chat::TextFieldRec fields[kOcFieldCount];
    uint8_t ready;
    // A bookmark's URL with a password shows with bullets in its place: shownURL is what the
    // address field was given, hiddenURL the URL it stands for (empty when none is hidden).
    char shownURL[kBmURLSize];
    char hiddenURL[kBmURLSize];
};
using OcInfoHdl = OcInfoRec**;

WindowRef g_ocWindow = nullptr;

OcInfoHdl ocRecord(WindowRef window)
{
    return reinterpret_cast<OcInfoHdl>(chat::RecordOfWindow(window, g_ocWindow));
}

bool ocBookmarksUsable() { return maBookmarks && maBookmarks->GetError() == 0; }

std::string ocIndString(int16_t index)
{
    Str255 s;
    GetIndString(s, kOcStringsID, index);
    return std::string(reinterpret_cast<char const*>(s + 1), s[0]);
}

std::string ocFieldText(OcInfoRec const& r, int field)
{
    char text[kOcURLMax + 1];
    chat::GetTextFieldText(&r.fields[field], text, sizeof text);
    return text;
}

constexpr char kOcBullet = char(0xA5); // Mac Roman's bullet.

// Where a URL's password lies ("scheme://user:password@host..."): its first byte and length, or
// false when it has none.
bool ocPasswordSpan(std::string_view url, size_t* at, size_t* length)
{
    size_t start = url.find("://");
    start = start == std::string_view::npos ? 0 : start + 3;
    size_t end = url.find_first_of("/?#", start);
    std::string_view authority = url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    size_t sign = authority.rfind('@');
    if (sign == std::string_view::npos)
        return false;
    size_t colon = authority.substr(0, sign).find(':');
    if (colon == std::string_view::npos)
        return false;
    *at = start + colon + 1;
    *length = sign - colon - 1;
    return true;
}

// The URL as the address field shows it: a password becomes bullets.
std::string ocMaskedURL(std::string_view url)
{
    std::string shown(url);
    size_t at = 0, length = 0;
    if (ocPasswordSpan(url, &at, &length))
        shown.replace(at, length, length, kOcBullet);
    return shown;
}

// The address field's text with the bullets that stand for a bookmark's password given back,
// also when the user edited the text around them.
std::string ocAddressText(OcInfoRec const& r)
{
    std::string text = ocFieldText(r, 1);
    std::string_view shown = r.shownURL;
    std::string_view hidden = r.hiddenURL;
    size_t shownAt = 0, shownLength = 0, hiddenAt = 0, hiddenLength = 0;
    if (hidden.empty() || !ocPasswordSpan(shown, &shownAt, &shownLength) || !ocPasswordSpan(hidden, &hiddenAt, &hiddenLength))
        return text;
    // The user name, the bullets and the "@": found as they were shown, they are the password.
    size_t userStart = shown.rfind('/', shownAt);
    userStart = userStart == std::string_view::npos ? 0 : userStart + 1;
    std::string_view maskedUser = shown.substr(userStart, shownAt + shownLength + 1 - userStart);
    size_t found = text.find(maskedUser);
    if (found == std::string::npos)
        return text;
    text.replace(found + (shownAt - userStart), shownLength, hidden.substr(hiddenAt, hiddenLength));
    return text;
}

// ---- The list ------------------------------------------------------------------------------------

void ocListColors()
{
    RGBColor const green { 0, 0xFFFF, 0 };
    RGBColor const black { 0, 0, 0 };
    RGBForeColor(&green);
    RGBBackColor(&black);
}

void ocWindowColors()
{
    RGBColor const black { 0, 0, 0 };
    RGBForeColor(&black);
    RGBBackColor(&CMVBackClr);
}

int ocSelectedRow(ListHandle list)
{
    Cell cell { 0, 0 };
    return list && LGetSelect(true, &cell, list) ? cell.v : -1;
}

void ocSetRow(ListHandle list, int16_t row, char const* name)
{
    LSetCell(name, int16_t(std::min<size_t>(std::strlen(name), 255)), Cell { row, 0 }, list);
}

// One row a bookmark, in the bookmarks' order.
void ocFillRows(ListHandle list)
{
    if (!ocBookmarksUsable())
        return;
    char name[kBmNameSize];
    char url[kBmURLSize];
    for (uint32_t i = 0; i < maBookmarks->Count(); ++i) {
        if (maBookmarks->Get(int32_t(i), name, url) != noErr)
            break;
        int16_t row = LAddRow(1, int16_t(i), list);
        ocSetRow(list, row, name);
    }
}

ListHandle ocNewList(WindowRef window)
{
    ListBounds const rows { 0, 0, 0, 1 };
    ListDefSpec const def { kListDefProcPtr, defListDefProc };
    ListHandle list = nullptr;
    if (CreateCustomList(&kOcList, &rows, Point { 0, 0 }, &def, window, false, false, false, true, &list) != noErr)
        return nullptr;
    (**list).selFlags = int8_t(lOnlyOne);
    ocFillRows(list);
    LSetDrawingMode(true, list);
    return list;
}

void ocDrawList(OcInfoRec const& r)
{
    Rect frame = kOcList;
    InsetRect(&frame, -1, -1);
    frame.right = int16_t(frame.right + kOcScrollBarWidth - 1);
    DVF_Frame3d(&frame, 1);
    ocListColors();
    EraseRect(&kOcList);
    if (r.list)
        LUpdate(nullptr, r.list);
    ocWindowColors();
}

// Change and Delete act on the selected row: dimmed without one.
void ocUpdateButtons(OcInfoRec const& r)
{
    bool usable = ocBookmarksUsable();
    bool row = ocSelectedRow(r.list) >= 0;
    auto hilite = [](ControlRef c, bool on) {
        if (c)
            HiliteControl(c, on ? kControlNoPart : kControlInactivePart);
    };
    hilite(r.controls[kOcRefAdd - 1], usable);
    hilite(r.controls[kOcRefChange - 1], usable && row);
    hilite(r.controls[kOcRefDelete - 1], usable && row);
}

// The bookmarks changed (here, from the favourite command, or in another running copy): the rows
// are made again from them, so that a row always names the bookmark its buttons act on. The
// selection stays on its bookmark when that one is still there.
void ocBookmarksChanged()
{
    OcInfoHdl record = ocRecord(g_ocWindow);
    if (!record || !(*record)->list)
        return;
    platform::PortSaver saver;
    SetPortWindowPort(g_ocWindow);
    OcInfoRec& r = **record;
    char selectedName[256] = "";
    int row = ocSelectedRow(r.list);
    if (row >= 0) {
        Cell cell { int16_t(row), 0 };
        int16_t length = sizeof selectedName - 1;
        LGetCell(selectedName, &length, cell, r.list);
        selectedName[std::clamp<int16_t>(length, 0, sizeof selectedName - 1)] = 0;
    }
    ocListColors();
    LSetDrawingMode(false, r.list);
    LDelRow(0, 0, r.list);
    ocFillRows(r.list);
    // The row of the same name nearest to where the selection was.
    int keep = -1;
    char name[kBmNameSize];
    for (int i = 0; row >= 0 && maBookmarks && i < int(maBookmarks->Count()); ++i) {
        if (maBookmarks->Get(i, name, nullptr) == noErr && strcmp(name, selectedName) == 0
            && (keep < 0 || std::abs(i - row) < std::abs(keep - row)))
            keep = i;
    }
    if (keep >= 0)
        LSetSelect(true, Cell { int16_t(keep), 0 }, r.list);
    LSetDrawingMode(true, r.list);
    EraseRect(&kOcList);
    LUpdate(nullptr, r.list);
    ocWindowColors();
    ocUpdateButtons(r);
}

// ---- Fields --------------------------------------------------------------------------------------

void ocDrawLabel(OcInfoRec const& r, int field)
{
    std::string label = ocIndString(int16_t(field + 1));
    FontInfo fi;
    GetFontInfo(&fi);
    Rect const& frame = r.fields[field].frame;
    int16_t width = TextWidth(label.data(), 0, int16_t(label.size()));
    // The light copy ends kOcLabelGap left of the field on its first line's baseline; the black
    // one stands a pixel up and left of it.
    int16_t h = int16_t(frame.left - kOcLabelGap - width - 1);
    int16_t v = int16_t(frame.top + fi.ascent - 1);
    chat::DrawEmbossed(label.data(), label.size(), h, v);
}

void ocDrawField(OcInfoRec const& r, int field)
{
    chat::DrawTextField(&r.fields[field], field == r.current);
}

// Makes field current (its text selected whole) and redraws both fields.
void ocMakeCurrent(OcInfoRec& r, int16_t field)
{
    int16_t old = r.current;
    if (old != field)
        chat::ActivateTextField(&r.fields[old], false);
    r.current = field;
    chat::ActivateTextField(&r.fields[field], true);
    TESetSelect(0, teMaxLength, r.fields[field].te);
    ocDrawField(r, old);
    ocDrawField(r, field);
}

void ocSetField(OcInfoRec& r, int field, char const* text)
{
    chat::SetTextFieldText(&r.fields[field], text);
    ocDrawField(r, field);
}

// The address field shows a bookmark's URL, its password as bullets.
void ocShowURL(OcInfoRec& r, char const* url)
{
    std::string shown = ocMaskedURL(url);
    bool hides = shown != url;
    snprintf(r.shownURL, sizeof r.shownURL, "%s", hides ? shown.c_str() : "");
    snprintf(r.hiddenURL, sizeof r.hiddenURL, "%s", hides ? url : "");
    ocSetField(r, 1, shown.c_str());
}

// ---- Drawing -------------------------------------------------------------------------------------

void ocDrawWindow(WindowRef window)
{
    OcInfoHdl record = ocRecord(window);
    if (!record || !(*record)->ready)
        return;
    platform::PortSaver saver;
    chat::EraseWindowGrey(window);
    OcInfoRec& r = **record;
    ocDrawList(r);
    ocWindowColors();
    for (ControlRef c : r.controls)
        Draw1Control(c);
    for (int i = 0; i < kOcFieldCount; ++i) {
        ocDrawLabel(r, i);
        ocDrawField(r, i);
    }
}

// ---- Alerts --------------------------------------------------------------------------------------

// The error alert runs its own loop: the window may be gone after it. The address field becomes
// current and selected, ready to be typed again.
void ocAfterAlert(WindowRef window)
{
    OcInfoHdl record = ocRecord(window);
    if (!record)
        return;
    platform::PortSaver saver;
    SetPortWindowPort(window);
    ocMakeCurrent(**record, 1);
}

void ocAddressAlert(WindowRef window, chat::OcAddressRec const& check)
{
    std::string shown = net::UrlForDisplay(check.typed, kOcURLMax);
    DisplayErrorStr(kOcStringsID, check.message, shown.c_str());
    ocAfterAlert(window);
}

// Checks the address field: the URL to hand over, or empty after the alert said what is wrong.
std::string ocCheckedURL(OcInfoHdl record, bool* web)
{
    WindowRef window = (*record)->window;
    chat::OcAddressRec check = chat::CheckWorldAddress(ocAddressText(**record));
    if (check.message != 0) {
        ocAddressAlert(window, check);
        return {};
    }
    if (web)
        *web = check.web;
    return check.url;
}

// The name field, without the blanks around it; empty after the alert asked for one.
std::string ocCheckedName(OcInfoHdl record)
{
    std::string name = ocFieldText(**record, 0);
    size_t first = name.find_first_not_of(" \t");
    if (first == std::string::npos) {
        WindowRef window = (*record)->window;
        DisplayErrorStr(kOcStringsID, kOcNoName);
        if (OcInfoHdl again = ocRecord(window)) {
            platform::PortSaver saver;
            SetPortWindowPort(window);
            ocMakeCurrent(**again, 0);
        }
        return {};
    }
    return name.substr(first, name.find_last_not_of(" \t") - first + 1);
}

// Both fields of a bookmark, checked (name first): false after an alert said what is missing or
// wrong, or when the window went while it was up. *record is the window's record again after the
// alerts.
bool ocCheckedBookmark(OcInfoHdl* record, std::string* name, std::string* url)
{
    WindowRef window = (**record)->window;
    *name = ocCheckedName(*record);
    if (name->empty() || !(*record = ocRecord(window)))
        return false;
    *url = ocCheckedURL(*record, nullptr);
    return !url->empty() && (*record = ocRecord(window));
}

// Saves the bookmarks; a failure is said, and the change stays in memory for the next save.
void ocSave()
{
    OSErr err = maBookmarks->Save();
    if (err != noErr)
        DVF_DisplayError(kErrorStrListID, 3, uint32_t(int32_t(err)));
}

// ---- The buttons ---------------------------------------------------------------------------------

void ocConnect(OcInfoHdl record)
{
    WindowRef window = (*record)->window;
    bool web = false;
    std::string url = ocCheckedURL(record, &web);
    if (url.empty())
        return;
    WindowRef chatWindow = CwActive();
    if (!chatWindow && !web) {
        if (OSErr err = CwOpen(); err != noErr) {
            DVF_DisplayError(kErrorStrListID, 2, uint32_t(int32_t(err))); // "Could not open the window: %s"
            ocAfterAlert(window);
            return;
        }
        chatWindow = CwActive();
    }
    if (OSErr err = CwOpenConnection(chatWindow, url.c_str()); err != noErr) {
        char description[kErrorDescSize];
        description[0] = 0;
        GetErrorDesc(description, sizeof description, uint32_t(int32_t(err)));
        std::string shown = net::UrlForDisplay(url, kOcURLMax);
        DisplayErrorStr(kOcStringsID, kOcCannotConnect, shown.c_str(), description);
        ocAfterAlert(window);
        return;
    }
    OcClose(window);
}

void ocAdd(OcInfoHdl record)
{
    WindowRef window = (*record)->window;
    std::string name, url;
    if (!ocCheckedBookmark(&record, &name, &url))
        return;
    // The list follows the bookmarks by itself (ocBookmarksChanged): the new one is the last.
    if (OSErr err = maBookmarks->Add(name.c_str(), url.c_str()); err != noErr) {
        DVF_DisplayError(0, 1, uint32_t(int32_t(err)));
        return;
    }
    {
        platform::PortSaver saver;
        SetPortWindowPort(window);
        char kept[kBmNameSize];
        char keptURL[kBmURLSize];
        if (maBookmarks->Get(int32_t(maBookmarks->Count()) - 1, kept, keptURL) == noErr)
            ocShowURL(**record, keptURL); // What the bookmark keeps: the checked URL.
    }
    ocSave();
}

void ocChange(OcInfoHdl record)
{
    WindowRef window = (*record)->window;
    int row = ocSelectedRow((*record)->list);
    if (row < 0)
        return;
    std::string name, url;
    if (!ocCheckedBookmark(&record, &name, &url))
        return;
    int32_t at = -1;
    if (OSErr err = maBookmarks->Change(row, name.c_str(), url.c_str(), &at); err != noErr) {
        // Gone meanwhile (another running copy deleted it), or the file cannot be read again.
        if (err != fnfErr)
            DVF_DisplayError(0, 1, uint32_t(int32_t(err)));
        return;
    }
    {
        platform::PortSaver saver;
        SetPortWindowPort(window);
        OcInfoRec& r = **record;
        char kept[kBmNameSize];
        char keptURL[kBmURLSize];
        if (maBookmarks->Get(at, kept, keptURL) == noErr) {
            ocSetRow(r.list, int16_t(at), kept);
            ocShowURL(r, keptURL);
        }
        ocListColors();
        LUpdate(nullptr, r.list);
        ocWindowColors();
    }
    ocSave();
}

void ocDelete(OcInfoHdl record)
{
    int row = ocSelectedRow((*record)->list);
    if (row < 0)
        return;
    // The list follows the bookmarks by itself (ocBookmarksChanged).
    if (OSErr err = maBookmarks->Delete(row); err != noErr) {
        DVF_DisplayError(0, 1, uint32_t(int32_t(err)));
        return;
    }
    ocSave();
}

void ocControlHit(OcInfoHdl record, ControlRef control)
{
    bool bookmarks = ocBookmarksUsable();
    switch (int16_t(GetControlReference(control))) {
    case kOcRefConnect:
        ocConnect(record);
        break;
    case kOcRefCancel:
        OcClose((*record)->window);
        break;
    case kOcRefAdd:
        if (bookmarks)
            ocAdd(record);
        break;
    case kOcRefChange:
        if (bookmarks)
            ocChange(record);
        break;
    case kOcRefDelete:
        if (bookmarks)
            ocDelete(record);
        break;
    default:
        break;
    }
}

// ---- Handlers ------------------------------------------------------------------------------------

void ocSavePosition(WindowRef window)
{
    if (!maPrefs)
        return;
    Rect bounds;
    GetWindowBounds(window, kWindowContentRgn, &bounds);
    maPrefs->settings.openConnWinPos = Point { bounds.top, bounds.left };
    (void)maPrefs->Save(); // Ignored: the position is kept in memory and saved again later.
}

// Where the window's place is kept.
Point* ocSavedPosition() { return maPrefs ? &maPrefs->settings.openConnWinPos : nullptr; }

void ocMove(WindowRef window, int16_t, int16_t)
{
    if (ocRecord(window))
        ocSavePosition(window);
}

void ocEvNull(WindowRef window, int16_t, Point)
{
    OcInfoHdl record = ocRecord(window);
    if (!record || !(*record)->ready)
        return;
    platform::PortSaver saver;
    SetPortWindowPort(window);
    cwSetTextColors(true);
    TEIdle((*record)->fields[(*record)->current].te);
    ocWindowColors();
}

// A click in the list: a selected row fills both fields with its bookmark.
void ocListClick(OcInfoHdl record, Point local, EventModifiers modifiers)
{
    OcInfoRec& r = **record;
    ocListColors();
    (void)LClick(local, modifiers, r.list); // Ignored: a double click chooses as one.
    ocWindowColors();
    int row = ocSelectedRow(r.list);
    char name[kBmNameSize];
    char url[kBmURLSize];
    if (row >= 0 && ocBookmarksUsable() && maBookmarks->Get(row, name, url) == noErr) {
        ocSetField(r, 0, name);
        ocShowURL(r, url);
    }
    ocUpdateButtons(r);
}

OSStatus ocEvMouseDown(WindowRef window, int16_t part, EventRecord* event, Boolean* handled)
{
    OcInfoHdl record = ocRecord(window);
    if (!record || !event)
        return noErr;
    *handled = true;
    Point local {};
    if (!chat::RecordWindowClick(window, part, *event, ocSavedPosition(), OcClose, &local))
        return noErr;
    OcInfoRec& r = **record;
    Rect listArea = kOcList;
    listArea.right = int16_t(listArea.right + kOcScrollBarWidth);
    if (PtInRect(local, &listArea)) {
        platform::PortSaver saver;
        SetPortWindowPort(window);
        ocListClick(record, local, event->modifiers);
        return noErr;
    }
    ControlRef control = nullptr;
    if (FindControl(local, window, &control) != kControlNoPart && control) {
        bool released = false;
        {
            platform::PortSaver saver;
            SetPortWindowPort(window);
            released = TrackControl(control, local, nullptr) != kControlNoPart;
        }
        // The buttons may run alerts, whose loops may end windows: no port is kept across them.
        if (released)
            ocControlHit(record, control);
        return noErr;
    }
    platform::PortSaver saver;
    SetPortWindowPort(window);
    for (int16_t i = 0; i < kOcFieldCount; ++i) {
        if (!PtInRect(local, &r.fields[i].frame))
            continue;
        if (i != r.current) {
            if (r.fields[i].flags & chat::kFieldEditable)
                ocMakeCurrent(r, i);
        } else if (!(event->modifiers & controlKey)) {
            cwSetTextColors(true);
            TEClick(local, (event->modifiers & shiftKey) != 0, r.fields[i].te);
            ocWindowColors();
        }
        return noErr;
    }
    chat::DragAndKeepPosition(window, event->where, ocSavedPosition());
    return noErr;
}

OSStatus ocEvUpdate(WindowRef window, int16_t, EventRecord*, Boolean* handled)
{
    ocDrawWindow(window);
    *handled = true;
    return noErr;
}

void ocEnableEditing(bool on)
{
    for (uint16_t command : { kOcCmdCut, kOcCmdCopy, kOcCmdPaste }) {
        if (on)
            EnableMenuCommand(nullptr, command);
        else
            DisableMenuCommand(nullptr, command);
    }
}

// Activation gives the window the editing commands and its list; deactivation takes them away.
void ocActivate(WindowRef window, bool on)
{
    ocEnableEditing(on);
    OcInfoHdl record = ocRecord(window);
    if (!record || !(*record)->list)
        return;
    // What another running copy saved meanwhile shows when the window comes to the front.
    if (on && ocBookmarksUsable())
        (void)maBookmarks->Refresh(); // Ignored: a file that cannot be read keeps the list shown.
    platform::PortSaver saver;
    SetPortWindowPort(window);
    ocListColors();
    LActivate(on, (*record)->list);
    ocWindowColors();
}

OSStatus ocEvActivate(WindowRef window, int16_t, EventRecord*, Boolean* handled)
{
    *handled = true;
    ocActivate(window, true);
    ocDrawWindow(window);
    return noErr;
}

OSStatus ocEvDeActivate(WindowRef window, int16_t, EventRecord*, Boolean* handled)
{
    *handled = true;
    ocActivate(window, false);
    return noErr;
}

OSStatus ocEvKeyDown(WindowRef window, int16_t, EventRecord* event, Boolean* handled)
{
    *handled = true;
    OcInfoHdl record = ocRecord(window);
    if (!record || !event || !(*record)->ready)
        return noErr;
    platform::PortSaver saver;
    SetPortWindowPort(window);
    OcInfoRec& r = **record;
    chat::TextFieldRec& field = r.fields[r.current];
    switch (uint8_t(event->message & charCodeMask)) {
    case kReturnCharCode:
    case kEnterCharCode:
        return noErr;
    case kEscapeCharCode:
        ocSetField(r, r.current, "");
        return noErr;
    case kTabCharCode:
        ocMakeCurrent(r, chat::NextEditableField(r.fields, kOcFieldCount, r.current));
        return noErr;
    default:
        break;
    }
    chat::TextFieldKey(&field, *event);
    ocWindowColors();
    return noErr;
}

Boolean ocMenuHandler(WindowRef window, uint16_t command)
{
    OcInfoHdl record = ocRecord(window);
    if (!record)
        return false;
    if (command == kOcCmdClose) {
        OcClose(window);
        return true;
    }
    platform::PortSaver saver;
    SetPortWindowPort(window);
    bool taken = chat::TextFieldEditCommand(&(*record)->fields[(*record)->current], command);
    ocWindowColors();
    return taken;
}

OSStatus ocScrollWheel(WindowRef window, Point, int16_t axis, int32_t delta, Boolean* handled)
{
    OcInfoHdl record = ocRecord(window);
    if (!record || !(*record)->list || axis != kEventMouseWheelAxisY)
        return eventNotHandledErr;
    platform::PortSaver saver;
    SetPortWindowPort(window);
    ocListColors();
    LScroll(0, int16_t(std::clamp<int32_t>(-delta, -100, 100)), (*record)->list);
    ocWindowColors();
    *handled = true;
    return noErr;
}

void ocFree(OcInfoHdl record)
{
    OcInfoRec& r = **record;
    for (chat::TextFieldRec& f : r.fields)
        chat::DisposeTextField(&f);
    if (r.list)
        LDispose(r.list);
    r.list = nullptr;
    for (ControlRef& c : r.controls) {
        if (c)
            DisposeControl(c);
        c = nullptr;
    }
    DisposeHandle(reinterpret_cast<Handle>(record));
}

}

OSErr OcOpenConnection()
{
    if (g_ocWindow) {
        SelectWindow(g_ocWindow);
        return noErr;
    }
    if (!gWinTracking)
        return noErr;
    WinFuncRec funcs {};
    funcs.evNull = ocEvNull;
    funcs.evMouseDown = ocEvMouseDown;
    funcs.evUpdate = ocEvUpdate;
    funcs.evActivate = ocEvActivate;
    funcs.evDeActivate = ocEvDeActivate;
    funcs.evKeyDown = ocEvKeyDown;
    funcs.move = ocMove;
    funcs.menuHandler = ocMenuHandler;
    funcs.scrollWheel = ocScrollWheel;
    platform::PortSaver saver;
    OSErr err = noErr;
    WindowRef window = chat::OpenRecordWindow(kOcWindowID, funcs, sizeof(OcInfoRec), Point { 0, 0 }, &err);
    if (!window)
        return err == resNotFound ? OSErr(noErr) : err;
    MsPlaceWindow(window, shell::PfSavedPlace(&PfGenSettingRec::openConnWinPos), MsOpenPlace::Centred);
    g_ocWindow = window;
    auto record = reinterpret_cast<OcInfoHdl>(GetWRefCon(window));
    ocWindowColors();
    if (ocBookmarksUsable()) {
        (void)maBookmarks->Refresh(); // Ignored: a file that cannot be read keeps the list as it is.
        maBookmarks->SetChangeProc(ocBookmarksChanged);
    }
    OcInfoRec& r = **record;
    r.window = window;
    r.list = ocNewList(window);
    bool made = r.list != nullptr;
    for (int16_t i = 0; i < kOcControlCount; ++i) {
        ControlRef c = GetNewControl(int16_t(kOcConnectID + i), window);
        r.controls[i] = c;
        if (!c) {
            made = false;
            continue;
        }
        MoveControl(c, kOcControlAt[i].h, kOcControlAt[i].v);
        SetControlReference(c, SRefCon(i + 1));
    }
    for (int i = 0; i < kOcFieldCount; ++i)
        made = chat::NewTextField(&r.fields[i], kOcFieldFrames[i], chat::kFieldEditable, kOcFieldMax[i]) && made;
    if (!made) {
        OcClose(window);
        return noErr;
    }
    r.current = 0;
    chat::ActivateTextField(&r.fields[0], true);
    ocUpdateButtons(r);
    ShowWindow(window);
    SelectWindow(window);
    (*record)->ready = 1;
    return noErr;
}

void OcClose(WindowRef window)
{
    OcInfoHdl record = ocRecord(window);
    if (!record)
        return;
    g_ocWindow = nullptr;
    if (maBookmarks)
        maBookmarks->SetChangeProc(nullptr);
    gWinTracking->CloseWindow(window);
    ocFree(record);
    DisposeWindow(window);
}

WindowRef chat::OcWindow()
{
    return g_ocWindow;
}

int chat::OcCurrentField(WindowRef window)
{
    OcInfoHdl record = ocRecord(window);
    return record ? (*record)->current : -1;
}

std::string chat::OcFieldText(WindowRef window, int field)
{
    OcInfoHdl record = ocRecord(window);
    if (!record || field < 0 || field >= kOcFieldCount)
        return {};
    return ocFieldText(**record, field);
}

int chat::OcSelectedRow(WindowRef window)
{
    OcInfoHdl record = ocRecord(window);
    return record ? ocSelectedRow((*record)->list) : -1;
}
