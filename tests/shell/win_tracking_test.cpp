// The window tracker on a headless screen: the registry and the Windows menu, windows from 'WIND'
// resources, safe walks while handlers close windows, and the routing of keys, wheel, menus and
// suspend/resume.
#include "shell/win_tracking.h"

#include "platform/dialog/dialog.h"
#include "platform/memory/memory.h"
#include "platform/menu/menu.h"
#include "platform/menu_dialog_fixture.h"
#include "platform/qd/qd.h"
#include "resources/app_resources.h"
#include "shell_fixture.h"
#include "support/headless_screen.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace shelltest;

namespace {

// Must equal the number of items SetUp appends to the menu. Windows are listed after them in
// registration order, so window n is menu item kOwnItems + n and the first one is item 3.
constexpr int16_t kOwnItems = 2;

// Gives each test an empty tracker in the global gWinTracking and a Windows menu that holds just
// its own two items, so counts and menu texts start from a known state.
class WinTrackingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_screen.ok());
        // Names are keyed by window address, and a later test may get an address that an earlier
        // one used, so the whole record is replaced and not just the log.
        g_rec = RecorderRec {};
        platform::ResetMenuBar();
        Str255 title;
        PString("Windows", title);
        m_menu = NewMenu(kWindowsMenuID, title);
        PString("Cascade", title);
        (void)AppendMenuItemText(m_menu, title);
        PString("Tile", title);
        (void)AppendMenuItemText(m_menu, title);
        // The menu is filled and in the menu bar before the tracker exists; the tests count on
        // "Cascade" and "Tile" coming before the window entries.
        InsertMenu(m_menu, 0);
        gWinTracking = new WinTrackingCls();
    }
    void TearDown() override
    {
        // The tracker goes first, while the menu it lists windows in still exists; the menu then
        // leaves the menu bar before it is disposed.
        delete gWinTracking;
        gWinTracking = nullptr;
        DeleteMenu(kWindowsMenuID);
        DisposeMenu(m_menu);
    }

    std::vector<std::string> MenuTexts()
    {
        std::vector<std::string> out;
        // Menu items count from 1. A Str255 holds its length in byte 0 and its text from byte 1,
        // with no terminating zero to rely on, hence the explicit length below.
        for (int16_t i = 1; i <= CountMenuItems(m_menu); ++i) {
            Str255 t;
            GetMenuItemText(m_menu, i, t);
            out.emplace_back(reinterpret_cast<char*>(t + 1), t[0]);
        }
        return out;
    }

    // Routes every waiting event through the tracker, as the main loop does.
    void Pump()
    {
        EventRecord e {};
        // Ends at the first call that finds no event. The limit of 50 keeps a test from hanging if
        // handling one event keeps producing another.
        for (int i = 0; i < 50 && GetNextEvent(everyEvent, &e); ++i) {
            Boolean handled = false;
            (void)gWinTracking->ProcessEvent(&e, &handled);
        }
    }

    // As a member, the screen exists before SetUp runs and outlives TearDown, so the tracker and
    // menu are never used without it.
    HeadlessScreen m_screen { 640, 480 };
    MenuRef m_menu { nullptr };
};

TEST_F(WinTrackingTest, WindowsMenuFollowsTheRegistry)
{
    WinFuncRec f = RecordingFuncs(kWinKindDocument);
    WindowRef a = OpenTracked("A", kWinKindDocument, { 40, 10, 140, 110 }, f);
    WindowRef b = OpenTracked("B; (x", kWinKindDocument, { 40, 150, 140, 250 }, f);
    WindowRef c = OpenTracked("C", kWinKindDocument, { 40, 300, 140, 400 }, f);
    // OpenTracked registers the windows but does not call ShowWindow itself, so the test does.
    for (WindowRef w : { a, b, c })
        ShowWindow(w);
    // A title with the menu's special characters stays one item with its text.
    EXPECT_EQ(MenuTexts(), (std::vector<std::string> { "Cascade", "Tile", "A", "B; (x", "C" }));
    EXPECT_EQ(gWinTracking->Count(), 3);
    EXPECT_NE(gWinTracking->GetWindowFuncs(b), nullptr);

    // Closing takes the window out of the registry and the menu; disposing frees it. In this order
    // the tracker is not left with an entry for a freed window.
    gWinTracking->CloseWindow(b);
    DisposeWindow(b);
    EXPECT_EQ(MenuTexts(), (std::vector<std::string> { "Cascade", "Tile", "A", "C" }));
    EXPECT_EQ(gWinTracking->GetWindowFuncs(b), nullptr);

    // With B gone, C has moved up from the third window to the second, so item 4 now means C and
    // item 3 still means A.
    gWinTracking->MenuCmnd(kOwnItems + 2); // "C".
    EXPECT_EQ(FrontWindow(), c);
    gWinTracking->MenuCmnd(kOwnItems + 1); // "A".
    EXPECT_EQ(FrontWindow(), a);
    gWinTracking->MenuCmnd(1); // An item of the menu's own: no window.
    EXPECT_EQ(FrontWindow(), a);
    gWinTracking->SelectWin(7); // Past the count: nothing.

    Str255 title;
    PString("C renamed", title);
    gWinTracking->SetWindowTitle(c, title);
    // C was registered last, so its entry is the last item; the rename must change that entry in
    // place.
    EXPECT_EQ(MenuTexts().back(), "C renamed");

    gWinTracking->CloseWindow(b); // Already closed: nothing.
    gWinTracking->CloseWindow(a);
    gWinTracking->CloseWindow(c);
    EXPECT_EQ(MenuTexts(), (std::vector<std::string> { "Cascade", "Tile" }));
}

TEST_F(WinTrackingTest, HundredAndFirstRegistrationIsRefused)
{
    WinFuncRec f = RecordingFuncs(kWinKindDocument);
    // ASSERT stops at the first refusal, so the check below tests the limit itself and not an
    // earlier failure.
    for (int i = 0; i < kWinTrackCapacity; ++i)
        ASSERT_EQ(gWinTracking->NewWindow(MakeWindow("w", kDocumentWindowClass, { 40, 10, 60, 30 }), &f), noErr);
    WindowRef extra = MakeWindow("extra", kDocumentWindowClass, { 40, 10, 60, 30 });
    EXPECT_EQ(gWinTracking->NewWindow(extra, &f), memFullErr);
    // A refused window must leave no trace: the count, the menu and the lookup all stay as they
    // were with a full registry.
    EXPECT_EQ(gWinTracking->Count(), kWinTrackCapacity);
    EXPECT_EQ(CountMenuItems(m_menu), kOwnItems + kWinTrackCapacity);
    EXPECT_EQ(gWinTracking->GetWindowFuncs(extra), nullptr);

    // A window made from a resource that cannot be registered is not handed out.
    ASSERT_EQ(platform::LoadAppResources(), noErr);
    // Resource 1500 exists, as the next test shows, so the null result here comes from the full
    // registry. The equal window count proves that the window made along the way was disposed and
    // not leaked.
    int before = platform::CountWindows();
    EXPECT_EQ(gWinTracking->CreateTrackWindow(1500, &f), nullptr);
    EXPECT_EQ(platform::CountWindows(), before);
}

TEST_F(WinTrackingTest, CreateTrackWindowReadsTheWindResource)
{
    ASSERT_EQ(platform::LoadAppResources(), noErr);
    WinFuncRec f = RecordingFuncs(kWinKindDocument);
    // An empty handler is enough: it is the presence of a resize slot that gives the window its
    // resizable attribute. RecordingFuncs leaves that slot null.
    f.resize = [](WindowRef, int16_t, int16_t, Boolean) { };
    WindowRef log = gWinTracking->CreateTrackWindow(1500, &f);
    ASSERT_NE(log, nullptr);
    Str255 title;
    GetWTitle(log, title);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(title + 1), title[0]), "Log");
    EXPECT_FALSE(IsWindowVisible(log)); // The caller shows it.
    WindowClass cls = 0;
    WindowAttributes attrs = 0;
    ASSERT_EQ(GetWindowClass(log, &cls), noErr);
    ASSERT_EQ(GetWindowAttributes(log, &attrs), noErr);
    EXPECT_EQ(cls, kDocumentWindowClass);
    WindowAttributes want = kWindowCloseBoxAttribute | kWindowCollapseBoxAttribute | kWindowFullZoomAttribute
        | kWindowResizableAttribute;
    // Masked with the wanted bits, so further attributes on the window do not fail the test.
    EXPECT_EQ(attrs & want, want);
    RGBColor content {};
    ASSERT_EQ(GetWindowContentColor(log, &content), noErr);
    EXPECT_EQ(content, kWinContentGrey);
    // The content colour must have reached the pixels too, and not just be stored as a property of
    // the window.
    EXPECT_EQ(HeadlessScreen::WindowPixel(log, 5, 5), HeadlessScreen::Rgb(0x5A, 0x5A, 0x5A));

    // The floating variant of the log, and a window without a resize slot: no grow box.
    WinFuncRec plain = RecordingFuncs(kWinKindFloating);
    WindowRef floating = gWinTracking->CreateTrackWindow(1501, &plain);
    ASSERT_NE(floating, nullptr);
    ASSERT_EQ(GetWindowClass(floating, &cls), noErr);
    EXPECT_EQ(cls, kFloatingWindowClass);
    ASSERT_EQ(GetWindowAttributes(floating, &attrs), noErr);
    // The resize slot of these handlers is null, so the resizable bit must be clear.
    EXPECT_EQ(attrs & kWindowResizableAttribute, 0u);

    EXPECT_EQ(gWinTracking->CreateTrackWindow(31999, &f), nullptr); // No such resource.
    // The log and the floating window; the failed request for 31999 added no entry.
    EXPECT_EQ(gWinTracking->Count(), 2);
}

TEST_F(WinTrackingTest, UnknownProcIdsMakeDocumentWindows)
{
    ASSERT_EQ(platform::LoadAppResources(), noErr);
    menutest::ResTable table;
    // 'WIND': bounds, procID 3300, visible, go-away, refCon, title "Odd".
    table.Add("WIND", 9000, { 0, 50, 0, 50, 0, 150, 0, 250, 0x0C, 0xE4, 1, 0, 0, 0, 0, 0, 0, 0, 3, 'O', 'd', 'd' });
    std::vector<uint8_t> const& bytes = table.Build();
    int16_t ref = 0;
    ASSERT_EQ(platform::OpenResourceData(bytes.data(), bytes.size(), &ref), noErr);
    WinFuncRec f = RecordingFuncs(kWinKindDocument);
    WindowRef w = gWinTracking->CreateTrackWindow(9000, &f);
    // Closed before the ASSERT below, which returns from the test at once on failure and would
    // otherwise leave this resource file open for later tests.
    CloseResFile(ref);
    ASSERT_NE(w, nullptr);
    WindowClass cls = 0;
    ASSERT_EQ(GetWindowClass(w, &cls), noErr);
    EXPECT_EQ(cls, kDocumentWindowClass);
    WindowAttributes attrs = 0;
    ASSERT_EQ(GetWindowAttributes(w, &attrs), noErr);
    EXPECT_EQ(attrs & kWindowCloseBoxAttribute, 0u); // The go-away flag is clear.
}

// Handlers close windows, their own and others, while the tracker walks its list: closed
// windows hear nothing more, no window is called twice, and nothing reads a freed record.
WindowRef g_closeTarget = nullptr;
// Works once per setting: the target is cleared after the close, so later calls from the same
// handler only log. The window is unregistered before it is disposed, even in the middle of a
// walk.
void CloseTarget()
{
    if (g_closeTarget) {
        gWinTracking->CloseWindow(g_closeTarget);
        DisposeWindow(g_closeTarget);
        g_closeTarget = nullptr;
    }
}

TEST_F(WinTrackingTest, HandlersMayCloseWindowsDuringAWalk)
{
    WinFuncRec f = RecordingFuncs(kWinKindDocument);
    WinFuncRec closer = f;
    closer.evNull = [](WindowRef w, int16_t, Point) {
        // Logged before the close because w may itself be the target; after CloseTarget it must
        // not be used.
        g_rec.log.push_back(NameOf(w) + ".null");
        CloseTarget();
    };
    // For a mouse-up the first argument is the window under the mouse, not the one whose handler
    // runs. The fixed prefixes "closer" and "rec" therefore tell which handler was called.
    closer.evMouseUp = [](WindowRef under, int16_t, EventRecord*, Boolean*) -> OSStatus {
        g_rec.log.push_back("closer.up:" + NameOf(under));
        CloseTarget();
        return 0;
    };
    WinFuncRec upRecorder = f;
    upRecorder.evMouseUp = [](WindowRef under, int16_t, EventRecord*, Boolean*) -> OSStatus {
        g_rec.log.push_back("rec.up:" + NameOf(under));
        return 0;
    };

    // The walks follow registration order, so the logs below depend on the order of these four
    // calls.
    WindowRef a = OpenTracked("A", kWinKindDocument, { 40, 10, 140, 110 }, closer);
    WindowRef b = OpenTracked("B", kWinKindDocument, { 40, 150, 140, 250 }, f);
    WindowRef c = OpenTracked("C", kWinKindDocument, { 40, 300, 140, 400 }, upRecorder);
    WindowRef d = OpenTracked("D", kWinKindDocument, { 200, 10, 300, 110 }, upRecorder);
    for (WindowRef w : { a, b, c, d })
        ShowWindow(w);

    g_closeTarget = b; // A closes B, which comes after it.
    gWinTracking->IdleProcessing();
    EXPECT_EQ(g_rec.log, (std::vector<std::string> { "A.null", "C.null", "D.null" }));

    g_rec.log.clear();
    // Removing the entry being visited is the harder case: C takes A's place in the order, and a
    // walk that simply stepped on would skip it. C and D must still be called once each.
    g_closeTarget = a; // A closes itself.
    gWinTracking->IdleProcessing();
    EXPECT_EQ(g_rec.log, (std::vector<std::string> { "A.null", "C.null", "D.null" }));
    EXPECT_EQ(gWinTracking->Count(), 2);

    // The mouse-up goes to every registered window, naming the window under the mouse; here one
    // handler closes a window that has not heard it yet.
    WindowRef e = OpenTracked("E", kWinKindDocument, { 200, 150, 300, 250 }, closer);
    ShowWindow(e);
    g_rec.log.clear();
    g_closeTarget = nullptr;
    // A Point is vertical first: 60 lies within C's 40 to 140 and 320 within its 300 to 400. The
    // registry now holds C, D, E, so two recorders answer before the closer, each naming C. No
    // target is set, so nothing closes yet.
    EventRecord up { mouseUp, 0, 0, Point { 60, 320 }, 0 }; // Over C.
    Boolean handled = false;
    (void)gWinTracking->ProcessEvent(&up, &handled);
    EXPECT_EQ(g_rec.log, (std::vector<std::string> { "rec.up:C", "rec.up:C", "closer.up:C" }));

    g_rec.log.clear();
    g_closeTarget = nullptr;
    // E sits last; make it first to close D before D hears the mouse-up.
    gWinTracking->CloseWindow(c);
    DisposeWindow(c);
    // D is unregistered but not disposed, because it is registered again at once to move it behind
    // E.
    gWinTracking->CloseWindow(d);
    ASSERT_EQ(gWinTracking->NewWindow(d, &upRecorder), noErr); // Registration order: E, D.
    g_closeTarget = d;
    EventRecord up2 { mouseUp, 0, 0, Point { 460, 630 }, 0 }; // Over nothing.
    (void)gWinTracking->ProcessEvent(&up2, &handled);
    // E's handler runs first and closes D, so D's recorder must stay silent. The point is outside
    // all the windows, hence "null".
    EXPECT_EQ(g_rec.log, (std::vector<std::string> { "closer.up:null" }));
    EXPECT_EQ(gWinTracking->Count(), 1);
}

TEST_F(WinTrackingTest, KeysGoToTheFrontWindowThenTheFrontDocument)
{
    WinFuncRec f = RecordingFuncs(kWinKindDocument);
    WindowRef doc = OpenTracked("D", kWinKindDocument, { 40, 10, 240, 310 }, f);
    WindowRef palette = OpenTracked("P", kWinKindFloating, { 60, 400, 160, 500 }, RecordingFuncs(kWinKindFloating));
    ShowWindow(doc);
    ShowWindow(palette);
    // Selecting the document does not bring it above the palette, since floating windows stay in
    // front of document windows. That gives the split the test needs: P is the front window, D the
    // front non-floating one.
    SelectWindow(doc);
    // Drains the activate and update events from showing and selecting, so they do not turn up in
    // the logs compared below.
    Pump();
    ASSERT_EQ(FrontWindow(), palette);
    ASSERT_EQ(FrontNonFloatingWindow(), doc);
    g_rec.log.clear();

    EventRecord key { keyDown, 'a', 0, {}, 0 };
    Boolean handled = false;
    (void)gWinTracking->ProcessEvent(&key, &handled);
    // RecKey leaves handled false unless the test sets a flag for that name, so the key passes
    // from the palette to the document.
    EXPECT_EQ(g_rec.log, (std::vector<std::string> { "P.key", "D.key" }));

    g_rec.log.clear();
    g_rec.handles["P"] = true; // The palette takes it: the document hears nothing.
    handled = false;
    (void)gWinTracking->ProcessEvent(&key, &handled);
    EXPECT_EQ(g_rec.log, (std::vector<std::string> { "P.key" }));

    g_rec.log.clear();
    EventRecord autoKeyEvent { autoKey, 'a', 0, {}, 0 };
    handled = false;
    (void)gWinTracking->ProcessEvent(&autoKeyEvent, &handled);
    // Auto-key skips the palette altogether, although P has a handler for it and is still set to
    // take keys.
    EXPECT_EQ(g_rec.log, (std::vector<std::string> { "D.auto" }));

    g_rec.log.clear();
    // The top byte of the message tells the kind of system event. Suspend and resume share that
    // code, and the resume flag in the low bits tells them apart.
    EventRecord suspend { osEvt, uintptr_t(suspendResumeMessage) << 24, 0, {}, 0 };
    EventRecord resume { osEvt, (uintptr_t(suspendResumeMessage) << 24) | resumeFlag, 0, {}, 0 };
    (void)gWinTracking->ProcessEvent(&suspend, &handled);
    (void)gWinTracking->ProcessEvent(&resume, &handled);
    // Only the front window hears these, even when it is a floating one.
    EXPECT_EQ(g_rec.log, (std::vector<std::string> { "P.suspend", "P.resume" }));

    g_rec.log.clear();
    EXPECT_TRUE(gWinTracking->ProcessMenu(7)); // The front non-floating window's menu handler.
    EXPECT_EQ(g_rec.log, (std::vector<std::string> { "D.menu7" }));
}

// A modeless dialog: its own handlers in its own slots, typing reaches it wherever the mouse is,
// and a click on a button it leaves unhandled comes back as an item hit.
std::vector<std::string> g_dialogLog;

TEST_F(WinTrackingTest, ModelessDialogsGetTheirOwnSlots)
{
    std::vector<uint8_t> ditl = menutest::Ditl({ { 4, Rect { 20, 20, 40, 100 }, "Go" } });
    Handle items = NewHandle(Size(ditl.size()));
    ASSERT_NE(items, nullptr);
    std::memcpy(*items, ditl.data(), ditl.size());
    Rect bounds { 60, 300, 160, 500 };
    Str255 title;
    PString("Make", title);
    DialogRef dialog = NewDialog(nullptr, &bounds, title, true, 0, kFirstWindowOfClass, false, 0, items);
    DisposeHandle(items);
    ASSERT_NE(dialog, nullptr);

    DlogFuncRec funcs {};
    funcs.kind = kWinKindDialog;
    funcs.evNull = [](DialogRef, int16_t, Point where) {
        g_dialogLog.push_back("dlg.null@" + std::to_string(where.h) + "," + std::to_string(where.v));
    };
    // Leaves handled untouched, which lets the click go on to the dialog and come back as an item
    // hit.
    funcs.evMouseDown = [](DialogRef, int16_t part, EventRecord*, Boolean*) -> OSStatus {
        g_dialogLog.push_back("dlg.down" + std::to_string(part));
        return 0; // Left to the dialog: the button is hit.
    };
    funcs.evKeyDown = [](DialogRef, int16_t, EventRecord* e, Boolean* handled) -> OSStatus {
        g_dialogLog.push_back(std::string("dlg.key:") + char(e->message & charCodeMask));
        *handled = true;
        return 0;
    };
    funcs.itemHit = [](DialogRef, uint16_t item) { g_dialogLog.push_back("dlg.item" + std::to_string(item)); };
    funcs.menuHandler = [](DialogRef, uint16_t command) -> Boolean {
        g_dialogLog.push_back("dlg.menu" + std::to_string(command));
        return true;
    };
    g_dialogLog.clear();
    ASSERT_EQ(gWinTracking->NewDialog(dialog, &funcs), noErr);
    WindowRef doc = OpenTracked("D", kWinKindDocument, { 200, 10, 300, 200 }, RecordingFuncs(kWinKindDocument));
    ShowWindow(doc);
    // Brings the dialog in front of the document, which was opened after it; the key, click and
    // menu checks below need it there.
    SelectWindow(GetDialogWindow(dialog));
    Pump();
    ASSERT_EQ(FrontWindow(), GetDialogWindow(dialog));
    EXPECT_EQ(MenuTexts(), (std::vector<std::string> { "Cascade", "Tile", "Make", "D" }));
    EXPECT_NE(gWinTracking->GetDialogFuncs(dialog), nullptr);
    // Dialogs and windows share the count and the menu but not the lookup: the dialog's own window
    // finds no window handlers.
    EXPECT_EQ(gWinTracking->GetWindowFuncs(GetDialogWindow(dialog)), nullptr);
    g_dialogLog.clear();
    g_rec.log.clear();

    // With the dialog in front, a null event reaches every entry, the mouse location with it.
    m_screen.MoveMouse(Point { 250, 50 });
    EventRecord idle { nullEvent, 0, 0, Point { 250, 50 }, 0 };
    Boolean handled = false;
    (void)gWinTracking->ProcessEvent(&idle, &handled);
    // The location arrives horizontal first in this log, and in global coordinates: relative to
    // the dialog, whose left edge is at 300, 50 would have become -250.
    EXPECT_EQ(g_dialogLog, (std::vector<std::string> { "dlg.null@50,250" }));
    EXPECT_EQ(g_rec.log, (std::vector<std::string> { "D.null" }));

    // Typing goes to the front dialog although the mouse is over the document.
    g_dialogLog.clear();
    EventRecord key { keyDown, 'k', 0, Point { 250, 50 }, 0 };
    handled = false;
    (void)gWinTracking->ProcessEvent(&key, &handled);
    EXPECT_EQ(g_dialogLog, (std::vector<std::string> { "dlg.key:k" }));

    // A click on its button: the mouse-down handler, then the item hit.
    g_dialogLog.clear();
    // In global coordinates this is 90 down and 350 across. Inside the dialog that is 30 and 50,
    // within the button's 20 to 40 and 20 to 100.
    m_screen.Click(Point { int16_t(bounds.top + 30), int16_t(bounds.left + 50) });
    Pump();
    EXPECT_EQ(g_dialogLog, (std::vector<std::string> { "dlg.down" + std::to_string(inContent), "dlg.item1" }));

    g_dialogLog.clear();
    EXPECT_TRUE(gWinTracking->ProcessMenu(12));
    EXPECT_EQ(g_dialogLog, (std::vector<std::string> { "dlg.menu12" }));

    gWinTracking->CloseDialog(dialog);
    EXPECT_EQ(gWinTracking->GetDialogFuncs(dialog), nullptr);
    // Only the document is left. The dialog is unregistered before it is disposed, as with
    // windows.
    EXPECT_EQ(gWinTracking->Count(), 1);
    DisposeDialog(dialog);
}

// What the wheel handler was given, plus the port that was current during the call, which cannot
// be checked once the handler has returned.
struct WheelSeenRec {
    WindowRef window;
    Point local;
    int16_t axis;
    int32_t delta;
    GrafPtr port;
};
// Outside the test because the handler lambda has no captures and cannot reach the test's locals.
std::vector<WheelSeenRec> g_wheel;

TEST_F(WinTrackingTest, WheelReachesItsWindowInLocalCoordinates)
{
    WinFuncRec f = RecordingFuncs(kWinKindDocument);
    f.scrollWheel = [](WindowRef w, Point local, int16_t axis, int32_t delta, Boolean* handled) -> OSStatus {
        GrafPtr port = nullptr;
        GetPort(&port);
        g_wheel.push_back({ w, local, axis, delta, port });
        *handled = true;
        return noErr;
    };
    g_wheel.clear();
    WindowRef w = OpenTracked("W", kWinKindDocument, { 100, 50, 200, 250 }, f);
    WindowRef bare = OpenTracked("N", kWinKindDocument, { 100, 300, 200, 500 }, RecordingFuncs(kWinKindDocument));
    ShowWindow(w);
    ShowWindow(bare);
    GrafPtr before = nullptr;
    GetPort(&before);

    auto wheelAt = [&](Point where) {
        m_screen.Wheel(where, 3);
        EventRef ref = nullptr;
        EXPECT_EQ(ReceiveNextEvent(0, nullptr, 0.05, true, &ref), noErr);
        // Showing the windows may have queued events of other classes ahead of the wheel. They are
        // released unrouted, and ref is cleared before each retry so that a failed receive ends
        // the loop.
        while (ref && GetEventClass(ref) != kEventClassMouse) {
            ReleaseEvent(ref);
            ref = nullptr;
            EXPECT_EQ(ReceiveNextEvent(0, nullptr, 0.05, true, &ref), noErr);
        }
        Boolean handled = false;
        // With no event received, this error matches neither expected result, so a lost wheel
        // event cannot pass as "not handled".
        OSStatus result = ref ? gWinTracking->ProcessEventRef(ref, &handled) : OSStatus(eventInternalErr);
        if (ref)
            ReleaseEvent(ref);
        return result;
    };

    EXPECT_EQ(wheelAt(Point { 120, 70 }), noErr);
    ASSERT_EQ(g_wheel.size(), 1u);
    EXPECT_EQ(g_wheel[0].window, w);
    // The window's content starts at 100 down and 50 across, so the global point 120, 70 becomes
    // 20, 20.
    EXPECT_EQ(g_wheel[0].local, (Point { 20, 20 }));
    EXPECT_EQ(g_wheel[0].axis, kEventMouseWheelAxisY);
    EXPECT_EQ(g_wheel[0].delta, 3);
    EXPECT_EQ(g_wheel[0].port, GetWindowPort(w));
    GrafPtr after = nullptr;
    GetPort(&after);
    // The tracker makes the window's port current for the handler and must put the caller's port
    // back afterwards.
    EXPECT_EQ(after, before);

    EXPECT_EQ(wheelAt(Point { 120, 350 }), eventNotHandledErr); // No wheel slot.
    EXPECT_EQ(g_wheel.size(), 1u);
}

TEST_F(WinTrackingTest, SavedBackgroundComesBack)
{
    WinFuncRec f = RecordingFuncs(kWinKindDocument);
    WindowRef w = OpenTracked("W", kWinKindDocument, { 40, 10, 140, 110 }, f);
    // The colour calls below act on the current port, so it has to be the port of the window whose
    // colours are saved.
    SetPortWindowPort(w);
    RGBColor red { 0xFFFF, 0, 0 };
    RGBColor blue { 0, 0, 0xFFFF };
    RGBForeColor(&red);
    RGBBackColor(&blue);
    for (int i = 0; i < 3; ++i)
        gWinTracking->SaveBackground(w); // Each save replaces the last copy.
    // Overwrites both colours, so that red and blue can only come back through the restore.
    RGBColor black { 0, 0, 0 };
    RGBForeColor(&black);
    RGBBackColor(&black);
    gWinTracking->RestoreBackground(w);
    RGBColor fore {}, back {};
    GetForeColor(&fore);
    GetBackColor(&back);
    EXPECT_EQ(fore, red);
    EXPECT_EQ(back, blue);
}

}
