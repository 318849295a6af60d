// The headless script runner.
#include "app/headless_script.h"
#include "chat/cw_room.h"
#include "chat/cw_roomdesc.h"
#include "chat/cw_status.h"
#include "chat/fp_picker.h"
#include "chat/cw_window.h"
#include "net/ca_cache.h"
#include "shell/lg_log.h"

#include "platform/appleevent/appleevent.h"
#include "platform/backend/backend.h"
#include "platform/dialog/dialog.h"
#include "platform/control/control.h"
#include "platform/event/event.h"
#include "platform/list/list.h"
#include "platform/qd/qd.h"
#include "platform/region/region.h"
#include "platform/text/text.h"
#include "platform/window/window.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace app {

namespace {

using Clock = std::chrono::steady_clock;

// The key and mouse-button events that injected input can turn into; hsStep peeks for them to tell
// whether the program still has input to take before the next script line runs.
constexpr EventMask kHsInputMask = mDownMask | mUpMask | keyDownMask | keyUpMask | autoKeyMask;
constexpr size_t kHsMaxLine = 4096;
// A drag is sent as this many moves between press and release, so the program sees the pointer
// travel instead of jumping.
constexpr int kHsDragSteps = 8;

// The whole state of a run, held in one global. hsStep never blocks: it returns to the program
// after each small piece of work, so whatever a command needs to remember between two hook calls
// has to live here.
struct RunnerRec {
    std::vector<HsCommandRec> commands;
    // Index of the command to run next; a failed try leaves it alone, so the same line is tried
    // again at the next call. It equals commands.size() once the script is through.
    size_t next { 0 };
    int waitMs { 10000 };
    HsFailProc onFail { nullptr };
    // Stays set until HsStart resets the record; while it is set hsWaitHook does nothing.
    bool failed { false };
    // Keeps the quit event from being posted again at each hook call after the last line; the quit
    // command sets it too.
    bool quitPosted { false };
    bool inputPending { false };      // Injected input not yet taken by the program.
    bool waiting { false };           // The current command is a wait that has started.
    bool loginSent { false };         // community-login: the login went out.
    // Set when the current wait first comes up short, and meaningful only while waiting is true.
    Clock::time_point deadline {};
    Clock::time_point sleepUntil {};
    bool sleeping { false };
    uint16_t heldScancode { 0 };       // key-hold: let go when the sleep ends.
    Clock::time_point lastProgress {}; // When a line last ran.
};

RunnerRec g_runner;
// Tested before it is called: with no probe set, a choose line counts as not yet satisfied and
// runs into its time limit.
HsTextProbe g_chooseProbe;
HsLoginHooksRec g_login;

// One spelling of a named key; several names may share a scancode, as "escape" and "esc" do.
struct KeyNameRec {
    char const* name;
    uint16_t scancode;
};

// USB usage ids, like those of hsScancodeForChar. The match is exact and case-sensitive, and is
// made after the modifier prefixes have been taken off.
constexpr KeyNameRec kHsKeys[] = {
    { "return", 40 }, { "enter", 88 }, { "escape", 41 }, { "esc", 41 }, { "tab", 43 }, { "backspace", 42 },
    { "delete", 76 }, { "space", 44 }, { "left", 80 }, { "right", 79 }, { "up", 82 }, { "down", 81 },
    { "left-arrow", 80 }, { "right-arrow", 79 }, { "up-arrow", 82 }, { "down-arrow", 81 }, { "home", 74 },
    { "end", 77 }, { "pageup", 75 }, { "pagedown", 78 },
};

// The USB usage id of a character key (US layout), 0 when none.
uint16_t hsScancodeForChar(char c)
{
    // Both cases of a letter share one key, so 'Q' and 'q' give 20; hsParseKey adds the shift bit.
    // The cast matters because tolower is undefined for a negative char.
    c = char(std::tolower(uint8_t(c)));
    if (c >= 'a' && c <= 'z')
        return uint16_t(4 + (c - 'a'));
    // The digits 1 to 9 run on from 30, so '3' gives 32; '0' comes after '9' at 39 and therefore
    // sits in the table below.
    if (c >= '1' && c <= '9')
        return uint16_t(30 + (c - '1'));
    static constexpr struct {
        char c;
        uint16_t sc;
    } kOthers[] = { { '0', 39 }, { '-', 45 }, { '=', 46 }, { '[', 47 }, { ']', 48 }, { '\\', 49 }, { ';', 51 },
        { '\'', 52 }, { '`', 53 }, { ',', 54 }, { '.', 55 }, { '/', 56 }, { ' ', 44 } };
    for (auto const& o : kOthers) {
        if (o.c == c)
            return o.sc;
    }
    // A character typed with shift, such as '!', ends here as well; a script has to name the plain
    // key with "shift-".
    return 0;
}

// "cmd-shift-q" -> scancode and modifier bits; false for an unknown name.
bool hsParseKey(std::string name, uint16_t* scancode, uint16_t* mods)
{
    *mods = 0;
    // Passes repeat until one strips nothing, so prefixes may come in any order. "shift-cmd-q"
    // loses "shift-" in the first pass and "cmd-" in the second, and the third pass ends the loop
    // with "q".
    for (;;) {
        static constexpr struct {
            char const* prefix;
            uint16_t bit;
        } kPrefixes[] = { { "cmd-", platform::kInputCtrl }, { "opt-", platform::kInputAlt },
            { "shift-", platform::kInputShift } };
        bool found = false;
        for (auto const& p : kPrefixes) {
            size_t n = std::strlen(p.prefix);
            // Something must be left behind the prefix: "cmd-" alone is not stripped and fails as
            // an unknown name, while "cmd--" means the minus key with the command modifier.
            if (name.size() > n && name.compare(0, n, p.prefix) == 0) {
                *mods |= p.bit;
                name.erase(0, n);
                found = true;
            }
        }
        if (!found)
            break;
    }
    for (KeyNameRec const& k : kHsKeys) {
        if (name == k.name) {
            *scancode = k.scancode;
            return true;
        }
    }
    // A capital letter implies shift, so "Q" gives the same result as "shift-q". An unknown
    // character gives 0 and falls through to the failure.
    if (name.size() == 1 && (*scancode = hsScancodeForChar(name[0])) != 0) {
        if (std::isupper(uint8_t(name[0])))
            *mods |= platform::kInputShift;
        return true;
    }
    return false;
}

// Reads exactly count numbers that each fit in 16 bits. Too few, one out of range or anything left
// over makes it fail, and out may then be partly filled, so callers must not use it.
bool hsParseInts(std::istringstream& in, int count, int16_t* out)
{
    for (int i = 0; i < count; ++i) {
        long v = 0;
        if (!(in >> v) || v < -32768 || v > 32767)
            return false;
        out[i] = int16_t(v);
    }
    std::string rest;
    // Reading one more word must fail; that is how "click 10 20 30" gets refused.
    return !(in >> rest);
}

// The text of line from position from on, without blanks at either end; blanks inside are kept, so
// titles and passwords may contain spaces. Gives an empty string when nothing but spaces and tabs
// follows.
std::string hsRest(std::string const& line, size_t from)
{
    size_t start = line.find_first_not_of(" \t", from);
    if (start == std::string::npos)
        return {};
    size_t end = line.find_last_not_of(" \t\r");
    return line.substr(start, end - start + 1);
}

// Ends the run. format must hold exactly one %s, which detail fills; the message is cut at 511
// bytes. Callers return from hsStep straight afterwards, since onFail may come back.
void hsFail(char const* format, std::string const& detail)
{
    char message[512];
    std::snprintf(message, sizeof message, format, detail.c_str());
    // The flag is set and the hook removed before onFail is called, so the callback already finds
    // HsFailed true and no further script line can start if it makes the program wait.
    g_runner.failed = true;
    platform::SetWaitHook(nullptr);
    if (g_runner.onFail)
        g_runner.onFail(message);
}

// The runner's injected input all passes through here, which is what makes hsStep hold the next
// line until the program has taken it.
void hsInject(platform::InputRec const& in)
{
    (void)platform::HeadlessInject(in); // Ignored: a script runs only over the headless backend.
    g_runner.inputPending = true;
}

void hsInjectMouse(platform::InputKind kind, int16_t x, int16_t y)
{
    platform::InputRec in;
    in.kind = kind;
    // Point holds the vertical coordinate first, hence y before x.
    in.where = Point { y, x };
    hsInject(in);
}

void hsInjectKey(uint16_t scancode, uint16_t mods)
{
    platform::InputRec in;
    in.kind = platform::InputKind::KeyDown;
    in.scancode = scancode;
    in.mods = mods;
    hsInject(in);
    // The key and its modifiers are let go together: what the script types next is plain.
    in.kind = platform::InputKind::KeyUp;
    in.mods = 0;
    hsInject(in);
}

// Sends the text as a row of Text inputs, since one record takes a limited piece; 40 plain ASCII
// bytes go out as 31 and 9.
void hsInjectText(std::string const& utf8)
{
    size_t i = 0;
    while (i < utf8.size()) {
        // Pieces of at most 31 bytes, cut at character boundaries.
        size_t end = std::min(utf8.size(), i + 31);
        // A byte of the form 10xxxxxx continues a character. If a two-byte character starts at
        // offset 30 of a piece, the byte at 31 is its second half, so the cut moves back to 30.
        // The end > i + 1 test keeps at least one byte in each piece, so the loop moves on even
        // with malformed text.
        while (end > i + 1 && end < utf8.size() && (uint8_t(utf8[end]) & 0xC0) == 0x80)
            --end;
        platform::InputRec in;
        in.kind = platform::InputKind::Text;
        std::memcpy(in.text, utf8.data() + i, end - i);
        hsInject(in);
        i = end;
    }
}

// Compares the whole title exactly, in Mac Roman, so the caller converts the script's UTF-8 first.
// Hidden windows don't count.
bool hsWindowTitled(std::string const& macTitle)
{
    for (WindowRef w = GetWindowList(); w; w = GetNextWindow(w)) {
        if (!IsWindowVisible(w))
            continue;
        Str255 title;
        GetWTitle(w, title);
        // A Str255 keeps its length in byte 0 and the characters from byte 1 on, without relying
        // on a terminating zero.
        if (std::string(reinterpret_cast<char*>(title + 1), title[0]) == macTitle)
            return true;
    }
    return false;
}

bool hsModalUp()
{
    return platform::FrontModalWindow() != nullptr;
}

// A button of the front modal dialog or prompt, else of the front modeless dialog, else a push
// button of the windows front to back, clicked with the mouse (unless a modal loop runs: its
// buttons alone answer).
bool hsClickButton(std::string const& macTitle)
{
    if (platform::ClickDialogButton(macTitle.c_str()))
        return true;
    Point at {};
    if (hsModalUp() || !platform::FindButtonByTitle(macTitle.c_str(), &at))
        return false;
    hsInjectMouse(platform::InputKind::MouseMove, at.h, at.v);
    hsInjectMouse(platform::InputKind::MouseDown, at.h, at.v);
    hsInjectMouse(platform::InputKind::MouseUp, at.h, at.v);
    return true;
}

// ---- click-control and click-item: named targets instead of fixed points --------------------

// "WINDOW|NAME" split at the first bar; false when either side is empty.
bool hsSplitTarget(std::string const& text, std::string* window, std::string* name)
{
    // Only the first bar splits, so "A|B|C" means window "A" and name "B|C". The outputs are left
    // untouched on failure.
    size_t bar = text.find('|');
    if (bar == std::string::npos || bar == 0 || bar + 1 == text.size())
        return false;
    *window = text.substr(0, bar);
    *name = text.substr(bar + 1);
    return true;
}

// The visible windows titled macTitle ("*": every visible window), front to back.
std::vector<WindowRef> hsWindowsTitled(std::string const& macTitle)
{
    std::vector<WindowRef> found;
    for (WindowRef w = GetWindowList(); w; w = GetNextWindow(w)) {
        if (!IsWindowVisible(w))
            continue;
        Str255 title;
        GetWTitle(w, title);
        if (macTitle == "*" || std::string(reinterpret_cast<char*>(title + 1), title[0]) == macTitle)
            found.push_back(w);
    }
    return found;
}

// Takes global coordinates; a point found in a window's own coordinates must go through
// LocalToGlobal first.
void hsClickAt(Point at)
{
    hsInjectMouse(platform::InputKind::MouseMove, at.h, at.v);
    hsInjectMouse(platform::InputKind::MouseDown, at.h, at.v);
    hsInjectMouse(platform::InputKind::MouseUp, at.h, at.v);
}

// "WINDOW|CONTROL" (Mac Roman): clicks the control's centre; false while there is none.
bool hsClickControl(std::string const& target)
{
    std::string window;
    std::string name;
    if (!hsSplitTarget(target, &window, &name))
        return false;
    long ref = 0;
    // A name such as "#12" picks the control by its reference number, for controls without a
    // usable title. If anything but digits follows, as in "#1a", the name is compared with titles
    // as it stands, '#' included.
    bool byRef = name.size() > 1 && name[0] == '#';
    if (byRef) {
        char* end = nullptr;
        ref = std::strtol(name.c_str() + 1, &end, 10);
        byRef = end && *end == 0;
    }
    for (WindowRef w : hsWindowsTitled(window)) {
        for (ControlRef c : platform::WindowControls(w)) {
            ControlRecord const& r = **c;
            // Hidden and inactive controls are passed over, so a click-control line keeps waiting
            // until its control can be used.
            if (!r.contrlVis || r.contrlHilite == kControlInactivePart)
                continue;
            if (byRef ? r.contrlRfCon != SRefCon(ref) : r.contrlTitle != name)
                continue;
            // The control's rectangle is in its window's coordinates: top 10 and bottom 30 give
            // 20, which still has to be made global.
            Point at { int16_t((r.contrlRect.top + r.contrlRect.bottom) / 2),
                int16_t((r.contrlRect.left + r.contrlRect.right) / 2) };
            {
                // LocalToGlobal works on the current port, so the window's port is set for it; the
                // block ends, and the old port comes back, before the click is injected.
                platform::PortSaver saver;
                SetPortWindowPort(w);
                LocalToGlobal(&at);
            }
            hsClickAt(at);
            return true;
        }
    }
    return false;
}

// "WINDOW|TEXT" (Mac Roman): clicks the list row's centre; false while there is none.
bool hsClickItem(std::string const& target)
{
    std::string window;
    std::string text;
    if (!hsSplitTarget(target, &window, &text))
        return false;
    for (WindowRef w : hsWindowsTitled(window)) {
        Point at {};
        // The point is clicked as it comes back, with no conversion here, so it has to be global
        // already.
        if (platform::FindListCellByText(w, text, &at)) {
            hsClickAt(at);
            return true;
        }
    }
    return false;
}

// ---- click-face, click-colour and click-spot: targets drawn in a picture or a room ------------
// None of them is a control or a list row. Each click is placed by asking the program's own hit
// tests (and, for a colour, the bar as drawn) which points are the target, then clicking the one
// nearest the middle of them that is not under another window.

// Clicks the point of hits (local to window) nearest their middle that the window itself shows;
// false when there is none.
bool hsClickAmong(WindowRef window, std::vector<Point> const& hits)
{
    if (hits.empty())
        return false;
    // The average of the hits may itself lie outside the target, in a ring or an L shape for
    // instance. That is why it serves only to rank the hits and is never clicked as such.
    long sumH = 0;
    long sumV = 0;
    for (Point p : hits) {
        sumH += p.h;
        sumV += p.v;
    }
    long const midH = sumH / long(hits.size());
    long const midV = sumV / long(hits.size());
    // All hits are ranked by squared distance, not just the best one picked, because the nearest
    // may be covered by another window. With hits at h 10, 11, 12 and 13 in one row the middle is
    // 11, and they are tried as 11, 10, 12, 13: the stable sort keeps equal distances in scan
    // order.
    std::vector<Point> order = hits;
    std::stable_sort(order.begin(), order.end(), [&](Point a, Point b) {
        return (a.h - midH) * (a.h - midH) + (a.v - midV) * (a.v - midV)
            < (b.h - midH) * (b.h - midH) + (b.v - midV) * (b.v - midV);
    });
    platform::PortSaver saver;
    SetPortWindowPort(window);
    for (Point p : order) {
        Point global = p;
        LocalToGlobal(&global);
        WindowRef under = nullptr;
        // The point must belong to the content of this very window; otherwise the click would land
        // in whatever lies on top of it.
        if (FindWindow(global, &under) == inContent && under == window) {
            hsClickAt(global);
            return true;
        }
    }
    return false;
}

// The face picker shown front-most, or null.
FpInfoHdl hsFacePicker()
{
    // Goes front to back and stops at the first visible window that has a picker record.
    for (WindowRef w = GetWindowList(); w; w = GetNextWindow(w))
        if (IsWindowVisible(w))
            if (FpInfoHdl record = chat::FpRecordOf(w))
                return record;
    return nullptr;
}

// The points of the picker's picture (its window's local coordinates) that its hit test takes
// for face n.
bool hsClickFace(int n)
{
    FpInfoHdl record = hsFacePicker();
    if (!record)
        return false;
    // Asks the hit test about every pixel of the picture instead of working out the cell, so the
    // layout is known in one place only. The scan is made again at each hook call until the click
    // succeeds.
    Rect bounds {};
    GetPortBounds((*record)->pictWorld, &bounds);
    std::vector<Point> hits;
    for (int16_t v = bounds.top; v < bounds.bottom; ++v)
        for (int16_t h = bounds.left; h < bounds.right; ++h) {
            uint16_t face = 0;
            if (chat::FpHitTest(record, Point { v, h }, &face) == chat::FpSpot::Face && face == n)
                hits.push_back(Point { v, h });
        }
    // A number past the faces is clamped by the hit test to the last: only a cell of its own counts.
    uint16_t last = 0;
    (void)chat::FpHitTest(record, Point { int16_t(bounds.bottom - kFpBarHeight - 1), int16_t(bounds.right - 1) }, &last);
    // last is the face at the bottom right, just above the bar. If that is 39, asking for 45 fails
    // here instead of clicking face 39, and the line runs into its time limit.
    if (n > last)
        return false;
    return hsClickAmong((*record)->window, hits);
}

// The points of the colour bar, as drawn, whose colour is rgb (0xRRGGBB).
bool hsClickColour(uint32_t rgb)
{
    FpInfoHdl record = hsFacePicker();
    if (!record)
        return false;
    Rect bounds {};
    GetPortBounds((*record)->barWorld, &bounds);
    std::vector<Point> hits;
    {
        // GetCPixel reads from the current graphics world, so the bar's world is made current for
        // the scan and the former one is back before hsClickAmong sets the window's port.
        platform::GWorldSaver saver;
        SetGWorld((*record)->barWorld, nullptr);
        for (int16_t v = bounds.top; v < bounds.bottom; ++v)
            for (int16_t h = bounds.left; h < bounds.right; ++h) {
                if (chat::FpHitTest(record, Point { v, h }, nullptr) != chat::FpSpot::Bar)
                    continue;
                RGBColor c {};
                GetCPixel(h, v, &c);
                // Colour channels have 16 bits and the high byte of each is compared, so a red of
                // 0xFFFF counts as 0xFF. The match is exact: a neighbouring shade is no hit.
                if ((uint32_t(c.red >> 8) << 16 | uint32_t(c.green >> 8) << 8 | uint32_t(c.blue >> 8)) == rgb)
                    hits.push_back(Point { v, h });
            }
    }
    return hsClickAmong((*record)->window, hits);
}

// The chat window in front, or null.
CwInfoHdl hsFrontChat()
{
    for (WindowRef w = GetWindowList(); w; w = GetNextWindow(w))
        if (IsWindowVisible(w))
            if (CwInfoHdl record = chat::RecordOf(w))
                return record;
    return nullptr;
}

// The points of the front chat window's room that its hit test gives to the spot named (by its
// title, or its id as a number), once the room's description is in.
bool hsClickSpot(std::string const& macName)
{
    CwInfoHdl record = hsFrontChat();
    if (!record || !((*record)->roomReady & kCwRoomDescLoaded) || !(*record)->room)
        return false;
    char* end = nullptr;
    long const id = std::strtol(macName.c_str(), &end, 10);
    // The name counts as an id only if all of it reads as a number: "12" looks for id 12, "12
    // Steps" for that title.
    bool const byID = !macName.empty() && end && *end == 0;
    CwSpotRec* target = nullptr;
    for (CwSpotRec* s = (**(*record)->room).spots; s && !target; s = s->next)
        if (byID ? s->id == id : macName == s->title)
            target = s;
    if (!target || !target->region)
        return false;
    Rect const view = (*record)->viewRect;
    Rect box {};
    GetRegionBounds(target->region, &box);
    std::vector<Point> hits;
    // The region is in room coordinates, which start at 0, 0 at the view's top left. The scan is
    // clipped to the view, so a region starting at -5 is scanned from 0 and parts beyond the
    // view's size are never clicked.
    for (int16_t v = std::max<int16_t>(box.top, 0); v < box.bottom && v < view.bottom - view.top; ++v)
        for (int16_t h = std::max<int16_t>(box.left, 0); h < box.right && h < view.right - view.left; ++h) {
            chat::RoomHitRec const hit = chat::HitRoom(record, Point { v, h });
            // The room's own hit test decides, not the region, so points it gives to something
            // else are left out. Hits are shifted into window coordinates: room row 10 in a view
            // whose top is 40 becomes 50.
            if (hit.kind == chat::RoomHitKind::Spot && hit.spot == target)
                hits.push_back(Point { int16_t(v + view.top), int16_t(h + view.left) });
        }
    return hsClickAmong((*record)->window, hits);
}

// Whether every connected chat window's room is settled: its description is in and no download
// runs or waits in the cache (so its pictures and sounds are in too). Scripts wait for it before
// they click into a room, instead of sleeping for a guessed while.
bool hsRoomsSettled()
{
    // These counts cover the whole cache, so a download for any window holds the script back.
    if (gCaNumDwnlds != 0 || gCaNumPending != 0)
        return false;
    for (Handle h = gCwFirstWin; h; h = (*reinterpret_cast<CwInfoHdl>(h))->nextWindow) {
        CwInfoHdl record = reinterpret_cast<CwInfoHdl>(h);
        // Windows without a connection are passed over, as no description need ever arrive for
        // them; with no connected window and an idle cache the answer is true at once.
        if ((*record)->connection && !((*record)->roomReady & kCwRoomDescLoaded))
            return false;
    }
    return true;
}

// Runs what the script can do now; called from the wait hook.
void hsStep()
{
    // Each call passes the same gates in order: input not yet taken, a running sleep, the end of
    // the script, then one command. Returning early at a gate hands control back to the program,
    // which is what lets it act on the input or finish what the script waits for.
    RunnerRec& r = g_runner;
    Clock::time_point now = Clock::now();
    auto limit = std::chrono::milliseconds(r.waitMs);

    if (r.inputPending) {
        EventRecord peek {};
        // Input may still sit in the backend or already be queued as an event, so both places must
        // be empty. EventAvail looks without removing, which leaves the event for the program.
        if (platform::HeadlessPendingInput() > 0 || EventAvail(kHsInputMask, &peek))
            return;
        r.inputPending = false;
        r.lastProgress = now;
        return; // One more wait before the next line, so the input's effects are drawn.
    }
    if (r.sleeping) {
        if (now < r.sleepUntil)
            return;
        r.sleeping = false;
        r.lastProgress = now;
        // The held key is released once, and as hsInject marks input pending the next line waits
        // until the program has seen the release. A plain sleep falls through and runs the next
        // line in this same call.
        if (r.heldScancode) {
            platform::InputRec up;
            up.kind = platform::InputKind::KeyUp;
            up.scancode = r.heldScancode;
            r.heldScancode = 0;
            hsInject(up);
            return;
        }
    }
    if (r.next >= r.commands.size()) {
        // With the script used up, a modal window can't be answered any more. It gets the usual
        // limit to go away by itself, counted from the last progress, and then the run fails
        // instead of hanging.
        if (hsModalUp()) {
            if (now - r.lastProgress > limit)
                hsFail("a dialog or alert (\"%s\") waited with no script line to answer it",
                    platform::MacRomanToUtf8(platform::FrontModalTitle()));
            return;
        }
        if (!r.quitPosted) {
            r.quitPosted = true;
            platform::AEPostEvent(kCoreEventClass, kAEQuitApplication);
        }
        return;
    }

    HsCommandRec const& c = r.commands[r.next];
    // Moves to the next line and clears the per-command flags, so that a following wait gets a
    // deadline of its own and a following login is sent afresh.
    auto advance = [&] {
        ++r.next;
        r.waiting = false;
        r.loginSent = false;
        r.lastProgress = now;
    };
    // The condition is worked out by the caller at each hook call, so a click command is a
    // repeated try that ends with the first success. The clock starts at the first failed try, and
    // success is looked at before the deadline, so a condition met late still passes.
    auto waitFor = [&](bool satisfied, char const* what) {
        if (satisfied) {
            advance();
            return;
        }
        if (!r.waiting) {
            r.waiting = true;
            r.deadline = now + limit;
        } else if (now > r.deadline) {
            char format[96];
            std::snprintf(format, sizeof format, "line %d: %s timed out: %%s", c.line, what);
            hsFail(format, c.text);
        }
    };

    switch (c.op) {
    case HsOp::WaitLog:
        waitFor(shell::LgAnyLogShows(platform::Utf8ToMacRoman(c.text)), "wait-log");
        break;
    case HsOp::WaitStatus:
        waitFor(chat::AnyStatusShows(platform::Utf8ToMacRoman(c.text)), "wait-status");
        break;
    case HsOp::WaitWindow:
        waitFor(hsWindowTitled(platform::Utf8ToMacRoman(c.text)), "wait-window");
        break;
    case HsOp::WaitIdle:
        waitFor(hsRoomsSettled(), "wait-idle");
        break;
    case HsOp::Choose:
        waitFor(g_chooseProbe && g_chooseProbe(platform::Utf8ToMacRoman(c.text)), "choose");
        break;
    // The three channels travel in x1, y1 and x2. Multiplying by 257 spreads 0-255 over the full
    // 16 bits: 255 becomes 65535 and 128 becomes 32896.
    case HsOp::Colour:
        // Waits for the colour picker, sets its sliders; OK or Cancel follow as buttons.
        if (platform::ColorPickerOpen())
            platform::SetColorPickerAnswer(RGBColor { uint16_t(c.x1 * 257), uint16_t(c.y1 * 257), uint16_t(c.x2 * 257) });
        waitFor(platform::ColorPickerOpen(), "colour");
        break;
    case HsOp::ClickButton:
        waitFor(hsClickButton(platform::Utf8ToMacRoman(c.text)), "click-button");
        break;
    case HsOp::Click:
        hsInjectMouse(platform::InputKind::MouseMove, c.x1, c.y1);
        hsInjectMouse(platform::InputKind::MouseDown, c.x1, c.y1);
        hsInjectMouse(platform::InputKind::MouseUp, c.x1, c.y1);
        advance();
        break;
    case HsOp::Drag:
        hsInjectMouse(platform::InputKind::MouseMove, c.x1, c.y1);
        hsInjectMouse(platform::InputKind::MouseDown, c.x1, c.y1);
        // Multiplies before dividing so that rounding doesn't add up: from 0 to 100 the moves go
        // to 12, 25, 37, 50, 62, 75, 87 and 100. The last one lands exactly on the end point,
        // where the button is then let go.
        for (int i = 1; i <= kHsDragSteps; ++i)
            hsInjectMouse(platform::InputKind::MouseMove, int16_t(c.x1 + (c.x2 - c.x1) * i / kHsDragSteps),
                int16_t(c.y1 + (c.y2 - c.y1) * i / kHsDragSteps));
        hsInjectMouse(platform::InputKind::MouseUp, c.x2, c.y2);
        advance();
        break;
    case HsOp::Key: {
        uint16_t scancode = 0;
        uint16_t mods = 0;
        (void)hsParseKey(c.text, &scancode, &mods); // Ignored: checked when the script was read.
        hsInjectKey(scancode, mods);
        advance();
        break;
    }
    case HsOp::Type:
        hsInjectText(c.text);
        advance();
        break;
    case HsOp::Screenshot:
        // The flush comes first so that drawing still waiting gets into the picture. A file that
        // can't be written fails the run at once; there is no retry.
        platform::FlushScreen();
        if (platform::WriteScreenPNG(c.text.c_str()) != noErr) {
            hsFail("screenshot: cannot write %s", c.text);
            return;
        }
        advance();
        break;
    case HsOp::KeyHold: {
        // Down now, up when the time has passed; the program sees the key held in between.
        uint16_t scancode = 0;
        uint16_t mods = 0;
        (void)hsParseKey(c.text, &scancode, &mods); // Ignored: checked when the script was read.
        platform::InputRec down;
        down.kind = platform::InputKind::KeyDown;
        down.scancode = scancode;
        hsInject(down);
        // The sleep gate in hsStep sends the release. The time runs from this injection, not from
        // the moment the program takes the key, and the pending-input gate comes first, so the
        // release can't overtake the press.
        r.heldScancode = scancode;
        r.sleeping = true;
        r.sleepUntil = now + std::chrono::milliseconds(c.ms);
        advance();
        break;
    }
    case HsOp::Move:
        hsInjectMouse(platform::InputKind::MouseMove, c.x1, c.y1);
        advance();
        break;
    case HsOp::Sleep:
        r.sleeping = true;
        r.sleepUntil = now + std::chrono::milliseconds(c.ms);
        advance();
        break;
    case HsOp::Quit:
        platform::AEPostEvent(kCoreEventClass, kAEQuitApplication);
        // Marks the quit as posted, so reaching the end of the script doesn't post a second one.
        r.quitPosted = true;
        advance();
        break;
    case HsOp::ClickControl:
        waitFor(hsClickControl(platform::Utf8ToMacRoman(c.text)), "click-control");
        break;
    case HsOp::ClickItem:
        waitFor(hsClickItem(platform::Utf8ToMacRoman(c.text)), "click-item");
        break;
    case HsOp::ClickFace:
        waitFor(hsClickFace(c.x1), "click-face");
        break;
    case HsOp::ClickColour:
        // The colour travels in ms, as 24 bits packed 0xRRGGBB by the parser.
        waitFor(hsClickColour(uint32_t(c.ms)), "click-colour");
        break;
    case HsOp::ClickSpot:
        waitFor(hsClickSpot(platform::Utf8ToMacRoman(c.text)), "click-spot");
        break;
    case HsOp::CommunityLogin: {
        std::string error;
        // Both hooks are needed; without them the line could never succeed, so it fails now
        // instead of timing out.
        if (!g_login.start || !g_login.outcome) {
            hsFail("community-login: %s", "the program has no community client");
            return;
        }
        // Start is called once and outcome is then polled at each hook call; without the flag
        // every call would send the login again.
        if (!r.loginSent) {
            if (!g_login.start(c.text, c.text2, &error)) {
                hsFail("community-login: %s", error);
                return;
            }
            r.loginSent = true;
        }
        // Below zero means refused and fails at once, zero means still under way, above zero means
        // accepted. A timeout message shows c.text, the name; the password is in text2 and must
        // stay out of messages.
        int outcome = g_login.outcome(&error);
        if (outcome < 0) {
            hsFail("community-login refused: %s", error);
            return;
        }
        waitFor(outcome > 0, "community-login");
        break;
    }
    }
}

// The test keeps a failed run from going on, should the hook be called again after hsFail.
void hsWaitHook()
{
    if (!g_runner.failed)
        hsStep();
}

}

// Checks the whole script before anything runs, so a mistake in the last line shows before the
// first has acted. One bad line empties out and puts its number and the reason in error. Blank and
// comment lines produce no command but are counted, so numbers match the file.
bool HsParseScript(std::string_view text, std::vector<HsCommandRec>* out, std::string* error)
{
    out->clear();
    std::istringstream in { std::string(text) };
    std::string line;
    int number = 0;
    auto bad = [&](char const* why) {
        *error = "line " + std::to_string(number) + ": " + why;
        out->clear();
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        if (line.size() > kHsMaxLine)
            return bad("line too long");
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t start = line.find_first_not_of(" \t");
        // A '#' starts a comment only as the first non-blank character; further on it is part of
        // the text, as "click-control Chat|#12" needs.
        if (start == std::string::npos || line[start] == '#')
            continue;
        size_t end = line.find_first_of(" \t", start);
        std::string word = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string rest = end == std::string::npos ? std::string() : hsRest(line, end);
        // Quit is just a starting value: each accepted branch below sets op itself. The line
        // number is stored for the timeout messages.
        HsCommandRec c { HsOp::Quit, {}, 0, 0, 0, 0, 0, number };
        std::istringstream args(rest);
        if (word == "wait-log" || word == "wait-status" || word == "wait-window" || word == "click-button") {
            if (rest.empty())
                return bad("missing text");
            c.op = word == "wait-log" ? HsOp::WaitLog
                : word == "wait-status" ? HsOp::WaitStatus
                : word == "wait-window" ? HsOp::WaitWindow
                                        : HsOp::ClickButton;
            c.text = rest;
        } else if (word == "choose") {
            // Only checks that both sides of the bar have text; the probe gets the whole
            // "MENU|ITEM" string.
            size_t bar = rest.find('|');
            if (bar == std::string::npos || bar == 0 || bar + 1 == rest.size())
                return bad("choose wants MENU|ITEM");
            c.op = HsOp::Choose;
            c.text = rest;
        } else if (word == "click") {
            int16_t v[2];
            if (!hsParseInts(args, 2, v))
                return bad("click wants X Y");
            c.op = HsOp::Click;
            c.x1 = v[0];
            c.y1 = v[1];
        } else if (word == "colour") {
            int16_t v[3];
            // The range check is what lets hsStep multiply by 257 without leaving 16 bits.
            if (!hsParseInts(args, 3, v) || v[0] < 0 || v[0] > 255 || v[1] < 0 || v[1] > 255 || v[2] < 0 || v[2] > 255)
                return bad("colour wants R G B (0-255)");
            c.op = HsOp::Colour;
            c.x1 = v[0];
            c.y1 = v[1];
            c.x2 = v[2];
        } else if (word == "drag") {
            int16_t v[4];
            if (!hsParseInts(args, 4, v))
                return bad("drag wants X1 Y1 X2 Y2");
            c.op = HsOp::Drag;
            c.x1 = v[0];
            c.y1 = v[1];
            c.x2 = v[2];
            c.y2 = v[3];
        } else if (word == "key") {
            uint16_t scancode = 0;
            uint16_t mods = 0;
            if (!hsParseKey(rest, &scancode, &mods))
                return bad("unknown key name");
            c.op = HsOp::Key;
            c.text = rest;
        } else if (word == "key-hold") {
            std::string name;
            long ms = -1;
            std::string extra;
            uint16_t scancode = 0;
            uint16_t mods = 0;
            if (!(args >> name >> ms) || (args >> extra) || ms < 0 || ms > 3600000)
                return bad("key-hold wants NAME MS");
            // Modifiers are refused because the held key is sent as a bare scancode. A capital
            // implies shift, so "key-hold A 500" fails while "key-hold a 500" is accepted.
            if (!hsParseKey(name, &scancode, &mods) || mods != 0)
                return bad("unknown key name");
            c.op = HsOp::KeyHold;
            c.text = name;
            c.ms = int(ms);
        } else if (word == "move") {
            int16_t v[2];
            if (!hsParseInts(args, 2, v))
                return bad("move wants X Y");
            c.op = HsOp::Move;
            c.x1 = v[0];
            c.y1 = v[1];
        } else if (word == "type") {
            if (rest.empty())
                return bad("missing text");
            c.op = HsOp::Type;
            c.text = rest;
        } else if (word == "screenshot") {
            // Five characters are the shortest name with something before the ending, as in
            // "a.png"; the ending must be in lower case.
            if (rest.size() < 5 || rest.compare(rest.size() - 4, 4, ".png") != 0)
                return bad("screenshot wants a FILE.png");
            c.op = HsOp::Screenshot;
            c.text = rest;
        } else if (word == "sleep") {
            long ms = 0;
            if (!(args >> ms) || ms < 0 || ms > 3600000)
                return bad("sleep wants milliseconds");
            std::string extra;
            if (args >> extra)
                return bad("sleep wants milliseconds");
            c.op = HsOp::Sleep;
            c.ms = int(ms);
        } else if (word == "community-login") {
            std::string name;
            if (!(args >> name))
                return bad("community-login wants a name and a password");
            // The name is one word and the password is all that follows it, inner spaces included:
            // "name1 two words" gives the password "two words".
            std::string password = hsRest(rest, rest.find(name) + name.size());
            if (password.empty())
                return bad("community-login wants a name and a password");
            c.op = HsOp::CommunityLogin;
            // Converted to Mac Roman here, as hsStep hands both texts to the login hook unchanged.
            c.text = platform::Utf8ToMacRoman(name);
            c.text2 = platform::Utf8ToMacRoman(password);
        } else if (word == "click-control" || word == "click-item") {
            std::string window;
            std::string name;
            // The split is made only to check the form; the whole text is stored and split again
            // at each try.
            if (!hsSplitTarget(rest, &window, &name))
                return bad(word == "click-control" ? "click-control wants WINDOW|CONTROL" : "click-item wants WINDOW|TEXT");
            c.op = word == "click-control" ? HsOp::ClickControl : HsOp::ClickItem;
            c.text = rest;
        } else if (word == "click-face") {
            int16_t v[1];
            if (!hsParseInts(args, 1, v) || v[0] < 0)
                return bad("click-face wants a face number");
            c.op = HsOp::ClickFace;
            c.x1 = v[0];
            c.text = rest;
        } else if (word == "click-colour") {
            if (rest.size() != 6 || !std::all_of(rest.begin(), rest.end(), [](char d) { return std::isxdigit(uint8_t(d)) != 0; }))
                return bad("click-colour wants RRGGBB");
            c.op = HsOp::ClickColour;
            // Six hex digits come to at most 0xFFFFFF, which fits in an int; "ff8000" gives
            // 16744448.
            c.ms = int(std::strtoul(rest.c_str(), nullptr, 16));
            c.text = rest;
        } else if (word == "click-spot") {
            if (rest.empty())
                return bad("click-spot wants a spot's title or id");
            c.op = HsOp::ClickSpot;
            c.text = rest;
        } else if (word == "wait-idle") {
            if (!rest.empty())
                return bad("wait-idle takes nothing");
            c.op = HsOp::WaitIdle;
        } else if (word == "quit") {
            if (!rest.empty())
                return bad("quit takes nothing");
            c.op = HsOp::Quit;
        } else {
            return bad("unknown command");
        }
        out->push_back(std::move(c));
    }
    return true;
}

bool HsLoadScript(std::string const& path, std::vector<HsCommandRec>* out, std::string* error)
{
    // Opened as binary, so a carriage return at a line's end comes through and the parser takes it
    // off.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read the script " + path;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (!HsParseScript(text.str(), out, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

// Matches HsFailProc, for a run that should end the process with status 1. _Exit runs no
// destructors or exit handlers and need not flush streams, so all output is flushed by hand first.
void HsExitOnFailure(char const* message)
{
    std::fprintf(stderr, "brelm: script: %s\n", message);
    std::fflush(nullptr);
    std::_Exit(1);
}

// Starts over from a fresh record, dropping what an earlier run left behind, a failure included.
// The hook is installed last, when the record is complete. A waitMs of zero or less means 10000.
void HsStart(std::vector<HsCommandRec> commands, int waitMs, HsFailProc onFail)
{
    g_runner = RunnerRec {};
    g_runner.commands = std::move(commands);
    g_runner.waitMs = waitMs > 0 ? waitMs : 10000;
    g_runner.onFail = onFail;
    g_runner.lastProgress = Clock::now();
    platform::SetWaitHook(hsWaitHook);
}

// Takes the hook away and drops the commands, but leaves the failed flag, so HsFailed can still be
// asked afterwards.
void HsStop()
{
    platform::SetWaitHook(nullptr);
    g_runner.commands.clear();
}

bool HsFailed()
{
    return g_runner.failed;
}

// Running the last line is not enough: the input it injected must have been taken too.
bool HsFinished()
{
    return g_runner.next >= g_runner.commands.size() && !g_runner.inputPending;
}

// The probe and the login hooks live outside the run's record, so they may be set before HsStart
// and stay in place from one run to the next.
void HsSetChooseProbe(HsTextProbe probe)
{
    g_chooseProbe = std::move(probe);
}

void HsSetCommunityLogin(HsLoginHooksRec hooks)
{
    g_login = std::move(hooks);
}

}
