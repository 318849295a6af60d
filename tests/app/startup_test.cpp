// Start-up, the main loop and shutdown, run in-process over a headless screen, and the real
// program run headless with a script.
#include "app/ma_main.h"

#include "chat/cw_status.h"
#include "chat/cw_window.h"
#include "platform/cursor/cursor.h"
#include "platform/dialog/dialog.h"
#include "platform/files/file_write.h"
#include "platform/ic/ic.h"
#include "platform/memory/memory.h"
#include "resources/app_resources.h"
#include "shell/dvf_errors.h"
#include "shell/dvf_files.h"
#include "app/headless_script.h"
#include "shell/lg_log.h"
#include "shell/ma_menus.h"
#include "app/ma_helper.h"
#include "app/ma_internal.h"
#include "shell/ma_menus.h"
#include "shell/win_tracking.h"
#include "shell/shell_fixture.h"
#include "tests/app/in_process.h"
#include "support/cookie_stores.h"
#include "support/community_server.h"
#include "support/golden.h"
#include "support/headless_screen.h"
#include "support/local_http.h"
#include "net/ca_cache.h"
#include "net/dv_community.h"
#include "support/program_prefs.h"
#include "support/test_world.h"
#include "shell/ma_prefs.h"
#include "shell/ma_services.h"

#include <gtest/gtest.h>
#include <png.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

using namespace shelltest;

namespace {

std::string ReadFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(std::string const& path, std::string const& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

using testsupport::WritePrefsWithoutAutoConnect;

std::vector<std::string> g_failures;
// Records the failure and ends the alert that caused it, as the real program's exit would.
void RecordFailureAndAnswer(char const* message)
{
    g_failures.emplace_back(message);
    EXPECT_TRUE(platform::ClickDialogButton("OK"));
}

// The cursors shown while start-up waits (each change once).
std::vector<platform::CursorKind> g_startCursors;
void RecordStartCursor()
{
    if (g_startCursors.empty() || g_startCursors.back() != platform::CurrentCursorKind())
        g_startCursors.push_back(platform::CurrentCursorKind());
}

// The program in-process: a headless screen, the resources, start-up; shutdown when it goes.
class StartUpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_screen.ok());
        // The tests step the loop pass by pass; an idle pass would otherwise sleep.
        platform::SetWaitLimit(1);
        g_rec = RecorderRec {};
        g_failures.clear();
        g_startCursors.clear();
        platform::SetWaitHook(RecordStartCursor);
        apptest::StartInProcess(m_home, m_web, &m_status);
        platform::SetWaitHook(nullptr);
        if (HasFatalFailure())
            return;
        ASSERT_NE(gWinTracking, nullptr);
        // The first chat window opens at start-up; its activate and update events go first.
        Settle();
    }
    void TearDown() override
    {
        app::HsStop();
        if (gWinTracking)
            MaShutDown(&m_status);
        platform::SetFreeMemOverride(-1);
        platform::SetWaitLimit(-1);
    }

    void Passes(int n)
    {
        for (int i = 0; i < n && !m_status.quit; ++i)
            MaLoopPass(&m_status);
    }
    // Errors and exceptions go to the active chat window's log; with none open they are alerts.
    static void CloseChatWindows()
    {
        CwCloseAll();
    }
    // Passes until no event waits (a bounded number).
    void Settle()
    {
        EventRecord e;
        for (int i = 0; i < 200 && !m_status.quit && EventAvail(everyEvent, &e); ++i)
            MaLoopPass(&m_status);
    }

    TempHome m_home;
    testsupport::LocalHttp m_web;
    HeadlessScreen m_screen { 800, 600 };
    StatusRec m_status {};
};

// The notice is fetched through the cache at start-up; the next start revalidates it.
TEST_F(StartUpTest, UpdateCheckFetchesNoticeThroughCacheAndRevalidatesNextRun)
{
    auto requests = m_web.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, shell::kMaUpdatePath);
    EXPECT_FALSE(requests[0].HasHeader("If-Modified-Since"));
    EXPECT_EQ(requests[0].Header("User-Agent"), "The Brelm/1.1 (X11; Linux)");
    EXPECT_TRUE(shell::LgAnyLogShows(shell::kMaUpdateStatus));
    EXPECT_TRUE(CaCheckFile(m_web.Url(shell::kMaUpdatePath).c_str()));

    MaShutDown(&m_status);
    m_status = StatusRec {};
    platform::ResetMenuBar();
    ASSERT_TRUE(MaStartUp(&m_status));
    Settle();
    requests = m_web.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].Header("If-Modified-Since"), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_TRUE(CaCheckFile(m_web.Url(shell::kMaUpdatePath).c_str())) << "kept after the 304";
}

// The update wait sleeps on the cache's own descriptor, in short rounds: an answer that comes while
// it sleeps ends it, and Ctrl-period pressed while a silent server holds the request gives it up,
// both long before its limit.
TEST_F(StartUpTest, UpdateWaitSeesAnAnswerOrCtrlPeriodWhileItSleeps)
{
    struct Case {
        char const* name;
        testsupport::HttpReplyRec reply;
        bool pressCtrlPeriod;
        shell::MaUpdateWait expect;
    };
    testsupport::HttpReplyRec late;
    late.body = "<module curver=\"1\">late</module>";
    late.chunkBytes = late.body.size();
    late.delayMs = 200;
    testsupport::HttpReplyRec silent;
    silent.stallBeforeHeaders = true;
    Case const cases[] = {
        { "a late answer", late, false, shell::MaUpdateWait::Done },
        { "ctrl-period during a silent wait", silent, true, shell::MaUpdateWait::Cancelled },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const path = std::string("/wait-") + (c.pressCtrlPeriod ? "silent" : "late");
        m_web.Serve(path, c.reply);
        shell::MaUpdtChkHdl record = shell::MaNewUpdateCheck();
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(CaOpen(kDlProp, m_web.Url(path).c_str(), nullptr, maUpdtChkCmplt, nullptr, nullptr,
                      reinterpret_cast<uintptr_t>(record), nullptr, nullptr, false, false),
            noErr);
        std::thread user;
        if (c.pressCtrlPeriod) {
            user = std::thread([this] {
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                m_screen.KeyDown(224, platform::kInputCtrl);
                m_screen.KeyDown(55, platform::kInputCtrl);
            });
        }
        shell::MaUpdtChkRec result {};
        auto start = std::chrono::steady_clock::now();
        shell::MaUpdateWait got = shell::MaAwaitUpdateCheck(record, 60000, &result);
        auto took = std::chrono::steady_clock::now() - start;
        if (user.joinable())
            user.join();
        EXPECT_EQ(got, c.expect);
        // Generous: it tells "ended by what came" from "slept to a limit".
        EXPECT_LT(took, std::chrono::seconds(10));
        if (got == shell::MaUpdateWait::Done) {
            EXPECT_EQ(result.error, 0u);
            EXPECT_NE(result.ref, 0u);
            CaClose(CaRef(result.ref));
        } else {
            // Given up: the stopped request never calls its completion, so the record is freed here.
            CaStopDownloads(kDlProp);
            DisposeHandle(reinterpret_cast<Handle>(record));
            m_web.ReleaseStalls();
        }
        m_screen.KeyUp(55, 0);
        m_screen.KeyUp(224, 0);
        Settle();
    }
}

TEST_F(StartUpTest, ReachesItsLastStepAndQuitsInOrder)
{
    std::vector<std::string> const& trace = shell::MaTrace();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), "startup:ready");
    std::vector<std::string> order { "startup:memory", "startup:init", "startup:queues", "startup:ic",
        "startup:helper", "startup:appleevents", "startup:colortable", "startup:tracker", "startup:prefs",
        "startup:bookmarks", "startup:chat-window", "startup:cache", "startup:props", "startup:network", "startup:speech",
        "startup:sounds", "startup:update", "startup:plugins", "startup:ready" };
    EXPECT_EQ(trace, order);

    // The first chat window is open and active; the steps' texts went through its status line
    // into its log, and the last one stays.
    ASSERT_EQ(gCwWindowCnt, 1);
    ASSERT_NE(CwActive(), nullptr);
    for (char const* text : { "Initializing cache...", "Initializing network...", "Initializing speech\xC9", "Initializing internals\xC9", "Ready" })
        EXPECT_TRUE(shell::LgAnyLogShows(text)) << text;
    EXPECT_TRUE(chat::AnyStatusShows("Ready"));
    // The watch while start-up waits (the update check), the arrow once it is ready.
    EXPECT_NE(std::find(g_startCursors.begin(), g_startCursors.end(), platform::CursorKind::Watch), g_startCursors.end());
    EXPECT_EQ(platform::CurrentCursorKind(), platform::CursorKind::Arrow);
    EXPECT_EQ(MaSysStat() & (kMaAlwaysSet | kMaFPUPresent | kMaHelpPresent), kMaAlwaysSet | kMaFPUPresent | kMaHelpPresent);
    EXPECT_STREQ(gUserAgent, "The Brelm/1.1 (X11; Linux)");
    EXPECT_NE(m_status.appleMenu, nullptr);
    // Open Connection… acts while any world may be visited (the content settings allow it here);
    // Paste stays in the Edit menu's command table for the windows that take it.
    auto commandEnabled = [](uint16_t command) -> bool {
        for (int16_t id : { 128, 129, 130, 131 }) {
            for (int16_t item = 1; item <= maMenuCls->NumItems(uint16_t(id)); ++item) {
                if (maMenuCls->GetCommand((uint32_t(uint16_t(id)) << 16) | uint16_t(item)) == command)
                    return IsMenuItemEnabled(GetMenuHandle(id), MenuItemIndex(item));
            }
        }
        ADD_FAILURE() << "command " << command << " is in no command table";
        return false;
    };
    EXPECT_TRUE(commandEnabled(kCmdOpenConnection));
    EXPECT_TRUE(commandEnabled(kCmdNewChat));
    (void)commandEnabled(kCmdPaste); // In the table; its window enables it.
    EXPECT_TRUE(commandEnabled(kCmdPreferences));
    MenuRef prefsMenu = nullptr;
    MenuItemIndex prefsItem = 0;
    ASSERT_EQ(GetIndMenuItemWithCommandID(nullptr, kHICommandPreferences, 1, &prefsMenu, &prefsItem), noErr);
    EXPECT_TRUE(IsMenuItemEnabled(prefsMenu, prefsItem)) << "the application menu's Preferences…";

    // The voices menus list the 21 voices when speech exists.
    if (MaSysStat() & kMaSpeechPresent) {
        MenuRef voices = GetMenuHandle(kMaSpeechVoiceMenuID);
        ASSERT_NE(voices, nullptr);
        EXPECT_GE(CountMenuItems(voices), gNumVoices);
    }

    // The quit Apple event ends the loop after its pass, confirmed, and shutdown runs in order.
    platform::AEPostEvent(kCoreEventClass, kAEQuitApplication);
    uint64_t passes = MaRunLoop(&m_status, 200);
    EXPECT_LT(passes, 200u);
    EXPECT_EQ(m_status.quit, 1);
    EXPECT_EQ(m_status.quitConfirmed, 1);
    MaShutDown(&m_status);
    std::vector<std::string> tail(trace.end() - 7, trace.end());
    EXPECT_EQ(tail, (std::vector<std::string> { "shutdown:pending-error", "shutdown:plugins", "shutdown:ic", "shutdown:chat-windows",
                        "shutdown:cache", "shutdown:tracker", "shutdown:network" }));
    EXPECT_EQ(gWinTracking, nullptr);
    EXPECT_EQ(gCwFirstWin, nullptr);
    EXPECT_EQ(CwActive(), nullptr);
}

// Start-up opens and shows several windows in a row; once their events are served the front
// document window is the highlighted one, and the screen shows it with the highlighted frame.
TEST_F(StartUpTest, FrontDocumentIsHighlightedAfterStartUp)
{
    WindowRef front = FrontNonFloatingWindow();
    ASSERT_NE(front, nullptr);
    EXPECT_TRUE(IsWindowHilited(front));
    for (WindowRef w = GetWindowList(); w; w = GetNextWindow(w)) {
        WindowClass cls = 0;
        if (w != front && GetWindowClass(w, &cls) == noErr && cls == kDocumentWindowClass) {
            EXPECT_FALSE(IsWindowHilited(w));
        }
    }

    Rect frame {};
    ASSERT_EQ(GetWindowBounds(front, kWindowStructureRgn, &frame), noErr);
    auto titleBar = [&] {
        std::vector<uint32_t> px;
        for (int16_t h = frame.left; h < frame.right; ++h)
            px.push_back(m_screen.ScreenPixel(h, int16_t(frame.top + 4)));
        return px;
    };
    std::vector<uint32_t> shown = titleBar();
    HiliteWindow(front, false);
    std::vector<uint32_t> dimmed = titleBar();
    HiliteWindow(front, true);
    EXPECT_NE(shown, dimmed) << "the frame looks inactive";
    EXPECT_EQ(shown, titleBar());
}

// The chat window as start-up leaves it, and a dialog of the program, pixel for pixel.
TEST_F(StartUpTest, GoldenChatWindowAndDialog)
{
    WindowRef chat = FrontNonFloatingWindow();
    ASSERT_NE(chat, nullptr);
    Rect frame {};
    ASSERT_EQ(GetWindowBounds(chat, kWindowStructureRgn, &frame), noErr);
    EXPECT_TRUE(testsupport::MatchesGolden("pixels/chat-window", testsupport::ScreenArea(frame)));

    DialogRef dialog = GetNewDialog(700, nullptr, reinterpret_cast<WindowRef>(-1));
    ASSERT_NE(dialog, nullptr);
    WindowRef window = GetDialogWindow(dialog);
    ShowWindow(window);
    Settle();
    ASSERT_EQ(GetWindowBounds(window, kWindowStructureRgn, &frame), noErr);
    EXPECT_TRUE(testsupport::MatchesGolden("pixels/dialog", testsupport::ScreenArea(frame)));
    DisposeDialog(dialog);
}

TEST_F(StartUpTest, QuitEventWithAMissedParameterIsRefused)
{
    platform::AEPostEvent(kCoreEventClass, kAEQuitApplication, {}, false, true);
    Passes(5);
    EXPECT_EQ(m_status.quit, 0);
    platform::AEPostEvent(kCoreEventClass, kAEQuitApplication);
    Passes(5);
    EXPECT_EQ(m_status.quit, 1);
}

TEST_F(StartUpTest, EveryNullHandlerRunsTwiceInAnIdlePass)
{
    WindowRef a = OpenTracked("A", kWinKindDocument, { 60, 20, 160, 220 }, RecordingFuncs(kWinKindDocument));
    WindowRef b = OpenTracked("B", kWinKindDocument, { 60, 300, 160, 500 }, RecordingFuncs(kWinKindDocument));
    (void)a;
    (void)b;
    Passes(3); // Nothing shown: no activate or update events.
    g_rec.log.clear();
    MaLoopPass(&m_status);
    EXPECT_EQ(g_rec.log, (std::vector<std::string> { "A.null", "B.null", "A.null", "B.null" }));
}

TEST_F(StartUpTest, DocumentWindowsGetTheirActivatePairsInOrder)
{
    WindowRef a = OpenTracked("A", kWinKindDocument, { 60, 20, 260, 320 }, RecordingFuncs(kWinKindDocument));
    ShowWindow(a);
    SelectWindow(a);
    Passes(10);
    WindowRef b = OpenTracked("B", kWinKindDocument, { 100, 360, 300, 660 }, RecordingFuncs(kWinKindDocument));
    ShowWindow(b);
    SelectWindow(b);
    Passes(10);
    SelectWindow(a);
    Passes(10);
    std::vector<std::string> pairs;
    for (auto const& s : Events()) {
        if (s.back() == '+' || s.find('-') != std::string::npos)
            pairs.push_back(s);
    }
    // Each handler once per change, the old window's deactivate before the new one's activate.
    ASSERT_EQ(pairs.size(), 5u);
    EXPECT_EQ(pairs[0], "A+");
    EXPECT_EQ(pairs[1].substr(0, 2), "A-");
    EXPECT_EQ(pairs[2], "B+");
    EXPECT_EQ(pairs[3].substr(0, 2), "B-");
    EXPECT_EQ(pairs[4], "A+");
    EXPECT_TRUE(IsWindowHilited(a));
    EXPECT_FALSE(IsWindowHilited(b));
}

TEST_F(StartUpTest, ClicksSelectBackgroundWindowsAndSpareTheDocumentForFloats)
{
    WindowRef a = OpenTracked("A", kWinKindDocument, { 60, 20, 260, 320 }, RecordingFuncs(kWinKindDocument));
    WindowRef b = OpenTracked("B", kWinKindDocument, { 100, 360, 300, 660 }, RecordingFuncs(kWinKindDocument));
    WindowRef f = OpenTracked("F", kWinKindFloating, { 400, 40, 500, 200 }, RecordingFuncs(kWinKindFloating));
    ShowWindow(a);
    ShowWindow(b);
    ShowWindow(f);
    SelectWindow(b);
    Passes(20);
    g_rec.log.clear();

    // A click in the background window A only brings it forward: its handler hears nothing.
    m_screen.Click(Point { 150, 100 });
    Passes(20);
    std::vector<std::string> seen = Events();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "A.down3"), 0);
    EXPECT_EQ(FrontNonFloatingWindow(), a);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "A+"), seen.end());

    // The second click reaches it, as a content click.
    g_rec.log.clear();
    m_screen.Click(Point { 150, 100 });
    Passes(20);
    EXPECT_EQ(Events(), (std::vector<std::string> { "A.down3" }));

    // A click in the floating window goes to it at once and leaves A active.
    g_rec.log.clear();
    m_screen.Click(Point { 450, 100 });
    Passes(20);
    EXPECT_EQ(Events(), (std::vector<std::string> { "F.down3" }));
    EXPECT_TRUE(IsWindowHilited(a));
    EXPECT_TRUE(IsWindowHilited(f));
}

TEST_F(StartUpTest, UpdatesReachOnlyTheDamagedWindow)
{
    WindowRef a = OpenTracked("A", kWinKindDocument, { 60, 20, 260, 320 }, RecordingFuncs(kWinKindDocument));
    WindowRef b = OpenTracked("B", kWinKindDocument, { 100, 360, 300, 660 }, RecordingFuncs(kWinKindDocument));
    ShowWindow(a);
    ShowWindow(b);
    Passes(20);
    // The update erased the window in its content colour before the handler ran.
    (void)SetWindowContentColor(b, &kWinContentGrey);
    g_rec.log.clear();
    Rect r { 10, 10, 50, 50 };
    InvalWindowRect(b, &r);
    Passes(10);
    EXPECT_EQ(Only(g_rec.log, ".update"), (std::vector<std::string> { "B.update" }));
    EXPECT_EQ(HeadlessScreen::WindowPixel(b, 20, 20), HeadlessScreen::Rgb(0x5A, 0x5A, 0x5A));
}

int g_throws = 0;
void ThrowingNull(WindowRef, int16_t, Point)
{
    ++g_throws;
    throw dv_exception("Null handler failed", -50);
}

TEST_F(StartUpTest, ExceptionInANullHandlerGoesToTheChatWindowsLog)
{
    WinFuncRec f = RecordingFuncs(kWinKindDocument);
    f.evNull = ThrowingNull;
    g_throws = 0;
    (void)OpenTracked("T", kWinKindDocument, { 60, 20, 160, 220 }, f);
    testing::internal::CaptureStderr();
    MaRunLoop(&m_status, 5);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_GE(g_throws, 5);
    EXPECT_NE(err.find("Null handler failed"), std::string::npos);
    EXPECT_TRUE(shell::LgAnyLogShows("*** Exception during idle processing"));
    EXPECT_EQ(platform::FrontModalDialog(), nullptr) << "no alert while a chat window takes the line";
}

TEST_F(StartUpTest, ExceptionInANullHandlerIsLoggedAndTheLoopGoesOn)
{
    CloseChatWindows();
    WinFuncRec f = RecordingFuncs(kWinKindDocument);
    f.evNull = ThrowingNull;
    g_throws = 0;
    (void)OpenTracked("T", kWinKindDocument, { 60, 20, 160, 220 }, f);
    // A wait hook answers every alert and counts them: one for the whole run, while every
    // exception goes to stderr.
    static int alerts = 0;
    static DialogRef lastSeen = nullptr;
    alerts = 0;
    lastSeen = nullptr;
    platform::SetWaitHook([] {
        DialogRef d = platform::FrontModalDialog();
        if (d && d != lastSeen) {
            lastSeen = d;
            ++alerts;
            EXPECT_TRUE(platform::ClickDialogButton("OK"));
        }
        if (!d)
            lastSeen = nullptr;
    });
    testing::internal::CaptureStderr();
    MaRunLoop(&m_status, 40);
    std::string err = testing::internal::GetCapturedStderr();
    platform::SetWaitHook(nullptr);
    EXPECT_EQ(alerts, 1);
    EXPECT_GE(g_throws, 40); // Every pass, after the alert as before it (twice when idle).
    size_t lines = 0;
    for (size_t at = err.find("Exception during idle processing"); at != std::string::npos;
         at = err.find("Exception during idle processing", at + 1))
        ++lines;
    EXPECT_GE(lines, 10u);
    EXPECT_NE(err.find("Null handler failed"), std::string::npos);
    EXPECT_EQ(platform::FrontModalDialog(), nullptr);
}

OSStatus ThrowingDown(WindowRef, int16_t, EventRecord*, Boolean*)
{
    throw dv_exception("Click handler failed", -50);
}

TEST_F(StartUpTest, ExceptionInAClickHandlerIsLoggedAndAnUnansweredAlertFailsTheScript)
{
    CloseChatWindows();
    WinFuncRec f = RecordingFuncs(kWinKindDocument);
    f.evMouseDown = ThrowingDown;
    WindowRef t = OpenTracked("T", kWinKindDocument, { 60, 20, 160, 220 }, f);
    ShowWindow(t);
    SelectWindow(t);
    Passes(10);
    ASSERT_TRUE(IsWindowHilited(t));
    // The click is the script's last line: the alert that reports the exception has nobody to
    // answer it, and the run fails once it has waited the limit.
    std::vector<app::HsCommandRec> script;
    std::string error;
    ASSERT_TRUE(app::HsParseScript("click 100 100\n", &script, &error)) << error;
    app::HsStart(std::move(script), 200, RecordFailureAndAnswer);
    testing::internal::CaptureStderr();
    MaRunLoop(&m_status, 40);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(m_status.quit, 0);
    EXPECT_NE(err.find("Exception during event processing: Click handler failed"), std::string::npos) << err;
    ASSERT_EQ(g_failures.size(), 1u);
    EXPECT_NE(g_failures[0].find("waited with no script line to answer it"), std::string::npos) << g_failures[0];
    EXPECT_TRUE(app::HsFailed());
    EXPECT_EQ(platform::FrontModalDialog(), nullptr);
}

TEST_F(StartUpTest, LowMemoryAlertOncePerDrop)
{
    // A wait hook that answers every alert with Return and counts them.
    static int alerts = 0;
    static DialogRef lastSeen = nullptr;
    alerts = 0;
    lastSeen = nullptr;
    platform::SetWaitHook([] {
        DialogRef d = platform::FrontModalDialog();
        if (d && d != lastSeen) {
            lastSeen = d;
            ++alerts;
            platform::InputRec in;
            in.kind = platform::InputKind::KeyDown;
            in.scancode = 40; // Return.
            (void)platform::HeadlessInject(in);
            in.kind = platform::InputKind::KeyUp;
            (void)platform::HeadlessInject(in);
        }
        if (!d)
            lastSeen = nullptr;
    });
    for (long bytes : { 70000L, 61439L, 50000L, 61440L, 61441L, 61439L, 61439L }) {
        platform::SetFreeMemOverride(bytes);
        Passes(2);
    }
    platform::SetWaitHook(nullptr);
    EXPECT_EQ(alerts, 2);
}

// Ctrl-C and SIGTERM end the program from wherever it waits: an alert up, a mouse held in a
// tracking loop. The alert answers, the loop ends, and the main loop quits in order.
TEST_F(StartUpTest, ASignalEndsAlertsAndTrackingThenQuitsInOrder)
{
    platform::AEQuitOnSignals();
    for (int sig : { SIGINT, SIGTERM }) {
        SCOPED_TRACE(sig);
        static int s_signal = 0;
        static int s_waits = 0;
        s_signal = sig;
        s_waits = 0;
        platform::SetWaitHook([] {
            if (++s_waits == 3)
                raise(s_signal);
        });
        // An alert that nobody answers.
        DialogItemIndex hit = Alert(kMaLowMemAlertID, nullptr);
        EXPECT_GE(hit, 1);
        EXPECT_TRUE(platform::QuitSignalled());
        // A tracking loop with the button held down: the mouse reads as released.
        platform::InputRec in;
        in.kind = platform::InputKind::MouseDown;
        in.where = Point { 100, 100 };
        (void)platform::HeadlessInject(in);
        int rounds = 0;
        while (StillDown() && rounds < 1000)
            ++rounds;
        EXPECT_EQ(rounds, 0);
        EXPECT_FALSE(Button());
        // A long wait ends at once.
        auto start = std::chrono::steady_clock::now();
        EventRecord e;
        (void)WaitNextEvent(keyDownMask, &e, 600, nullptr); // Ten seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        platform::SetWaitHook(nullptr);
        in.kind = platform::InputKind::MouseUp;
        (void)platform::HeadlessInject(in);

        MaRunLoop(&m_status, 50);
        EXPECT_EQ(m_status.quit, 1);
        EXPECT_EQ(m_status.quitConfirmed, 1);
        m_status.quit = 0;
        m_status.quitConfirmed = 0;
        platform::AEReset();
        ASSERT_EQ(maBuildAETable(&m_status), noErr);
        EXPECT_FALSE(platform::QuitSignalled());
    }
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
}

TEST_F(StartUpTest, URLEventsMustFitTheirBufferAndOpenInTheActiveWindow)
{
    testsupport::TestWorld world;
    world.ServeLogon(testsupport::WorldSiteRec {});
    testing::internal::CaptureStderr();
    platform::AEPostEvent(kInternetEventClass, kAEGetURL, "brelm://" + world.Address() + "/ok", true);
    platform::AEPostEvent(kInternetEventClass, kAEGetURL, std::string(600, 'x'), true);
    for (int i = 0; i < 200 && !world.Logon(); ++i) {
        Passes(1);
        world.Poll();
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(shell::LgAnyLogShows("*** The URL was not opened: it is longer than 511 bytes")) << err;
    ASSERT_NE(world.Logon(), nullptr);
    EXPECT_EQ(world.ClientCount(), 1u);
    EXPECT_EQ(gCwWindowCnt, 1);

    // With no chat window open, the URL opens a new one.
    CloseChatWindows();
    testsupport::TestWorld second;
    second.ServeLogon(testsupport::WorldSiteRec {});
    platform::AEPostEvent(kInternetEventClass, kAEGetURL, "brelm://" + second.Address() + "/", true);
    for (int i = 0; i < 200 && !second.Logon(); ++i) {
        Passes(1);
        second.Poll();
    }
    EXPECT_NE(second.Logon(), nullptr);
    EXPECT_EQ(gCwWindowCnt, 1);
}

std::vector<std::string> g_browsed;

TEST_F(StartUpTest, TheTwoHelpItemsOpenTheMakersPagesInTheBrowser)
{
    m_home.Set("BRELM_WEB_BASE", "127.0.0.1:8765");
    g_browsed.clear();
    platform::SetICLaunchRecorder([](std::string const& url) { g_browsed.push_back(url); });
    MenuRef help = nullptr;
    MenuItemIndex first = 0;
    ASSERT_EQ(HMGetHelpMenu(&help, &first), noErr);
    EXPECT_TRUE(IsMenuItemEnabled(help, MenuItemIndex(gHelpItems + 1)));
    EXPECT_TRUE(IsMenuItemEnabled(help, MenuItemIndex(gHelpItems + 2)));
    uint32_t const helpMenu = uint32_t(uint16_t(kHelpMenuID)) << 16;
    menuBar(helpMenu | uint16_t(gHelpItems + 1), &m_status);
    menuBar(helpMenu | uint16_t(gHelpItems + 2), &m_status);
    platform::SetICLaunchRecorder(nullptr);
    EXPECT_EQ(g_browsed,
        (std::vector<std::string> { "http://127.0.0.1:8765/", "http://127.0.0.1:8765/thebrelm/manual/" }));
}

// The community profile command is on from start-up and opens the member's edit-profile page;
// before the login it opens nothing.
TEST_F(StartUpTest, CommunityProfileOpensTheMembersPageOnceLoggedIn)
{
    uint32_t choice = 0;
    for (uint16_t id = 1; id < 1024 && !choice; ++id) {
        for (uint16_t item = 1; item <= maMenuCls->NumItems(id) && !choice; ++item) {
            if (maMenuCls->GetCommand(uint32_t(id) << 16 | item) == kCmdCommunityProfile)
                choice = uint32_t(id) << 16 | item;
        }
    }
    ASSERT_NE(choice, 0u);
    EXPECT_TRUE(IsMenuItemEnabled(GetMenuHandle(int16_t(choice >> 16)), MenuItemIndex(choice & 0xFFFF)));

    testsupport::TestCommunity community;
    ASSERT_TRUE(community.ok());
    community.AddAccount("ann", "secret", 7, "tok7");
    community.SetTags({ { testsupport::CommunityType("eprf"), "http://127.0.0.1:9/profile/ann" } });
    dvCommunity* client = MaGetCommunity();
    ASSERT_NE(client, nullptr);
    client->SetServer("127.0.0.1", community.Port());

    g_browsed.clear();
    platform::SetICLaunchRecorder([](std::string const& url) { g_browsed.push_back(url); });
    menuBar(choice, &m_status);
    EXPECT_TRUE(g_browsed.empty());

    client->clearStatusChanged();
    ASSERT_EQ(client->login("ann", "secret"), noErr);
    for (int i = 0; i < 400 && !client->statusChanged(); ++i) {
        community.Poll();
        Passes(1); // The chat window's heartbeat runs the community client.
        usleep(2000);
    }
    ASSERT_TRUE(client->IsLoggedIn());
    menuBar(choice, &m_status);
    platform::SetICLaunchRecorder(nullptr);
    EXPECT_EQ(g_browsed, std::vector<std::string> { "http://127.0.0.1:9/profile/ann" });
}

TEST(AutoConnectTest, StartUpLogsOnToTheDefaultWorldUnlessAURLWasGiven)
{
    for (bool urlGiven : { false, true }) {
        SCOPED_TRACE(urlGiven ? "URL given" : "no URL");
        TempHome home;
        HeadlessScreen screen { 800, 600 };
        ASSERT_TRUE(screen.ok());
        ASSERT_EQ(platform::LoadAppResources(), noErr);
        platform::ResetMenuBar();
        testsupport::TestWorld world;
        world.ServeLogon(testsupport::WorldSiteRec {});
        {
            PrefsCls prefs;
            prefs.settings.autoConnect = 1;
            std::snprintf(prefs.settings.defaultURL, sizeof prefs.settings.defaultURL, "brelm://%s/3", world.Address().c_str());
            ASSERT_EQ(prefs.Save(), 0);
        }
        StatusRec status {};
        status.urlGiven = urlGiven;
        // The world answers between passes only: a pass must not sleep waiting for it.
        platform::SetWaitLimit(1);
        ASSERT_TRUE(MaStartUp(&status));
        if (urlGiven)
            platform::AEPostEvent(kInternetEventClass, kAEGetURL, "brelm://" + world.Address() + "/9", true);
        for (int i = 0; i < 300 && !world.Logon(); ++i) {
            MaLoopPass(&status);
            world.Poll();
        }
        for (int i = 0; i < 20; ++i) {
            MaLoopPass(&status);
            world.Poll();
        }
        ASSERT_NE(world.Logon(), nullptr);
        EXPECT_EQ(world.Logon()->room, urlGiven ? 9 : 3);
        EXPECT_EQ(world.ClientCount(), 1u); // One log-on a run.
        MaShutDown(&status);
        platform::SetWaitLimit(-1);
        app::HsStop();
    }
}

// ---- The update wait of start-up ----------------------------------------------------------------

TEST(UpdateWaitTest, EndsOnItsCompletionOnCtrlPeriodOrAtItsLimit)
{
    struct Case {
        char const* name;
        std::vector<uint16_t> held; // Scancodes held down (224 left Ctrl, 228 right Ctrl, 55 period).
        bool completed;             // The completion came before the wait.
        shell::MaUpdateWait expect;
    };
    std::vector<Case> const cases {
        { "completion", {}, true, shell::MaUpdateWait::Done },
        { "ctrl-period", { 224, 55 }, false, shell::MaUpdateWait::Cancelled },
        { "right ctrl-period", { 228, 55 }, false, shell::MaUpdateWait::Cancelled },
        { "period alone", { 55 }, false, shell::MaUpdateWait::TimedOut },
        { "silent server", {}, false, shell::MaUpdateWait::TimedOut },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessScreen screen { 320, 240 };
        ASSERT_TRUE(screen.ok());
        shell::MaUpdtChkHdl record = shell::MaNewUpdateCheck();
        ASSERT_NE(record, nullptr);
        auto refcon = reinterpret_cast<uintptr_t>(record);
        // An older cached copy handed out first is not the answer.
        EXPECT_EQ(maUpdtChkCmplt(7, refcon, false, false, 0, nullptr), 0u);
        EXPECT_EQ((**record).done, 0);
        if (c.completed) {
            EXPECT_EQ(maUpdtChkCmplt(9, refcon, true, true, -43, nullptr), 0u);
        }
        uint16_t mods = 0;
        for (uint16_t sc : c.held) {
            if (sc == 224 || sc == 228)
                mods |= platform::kInputCtrl;
            screen.KeyDown(sc, mods);
        }
        shell::MaUpdtChkRec result {};
        EXPECT_EQ(shell::MaAwaitUpdateCheck(record, 50, &result), c.expect);
        if (c.expect == shell::MaUpdateWait::Done) {
            EXPECT_EQ(result.ref, 9u);
            EXPECT_EQ(int32_t(result.error), -43);
        } else {
            // Given up: the record waits for the late completion, which frees it (a leak or a
            // use after free here fails under the sanitizers).
            EXPECT_EQ((**record).abandoned, 1);
            EXPECT_EQ(maUpdtChkCmplt(9, refcon, true, false, 0, nullptr), 0u);
        }
    }
}

// ---- Sounds and the helper registration ----------------------------------------------------------

TEST(SoundListTest, ListsWavFilesDepthFirstWithoutLoops)
{
    TempHome home;
    std::string music = home.Path("music");
    WriteFile(music + "/a.wav", "x");
    WriteFile(music + "/b.WAV", "x");
    WriteFile(music + "/notes.txt", "x");
    WriteFile(music + "/sub/c.wav", "x");
    std::string longName(50, 'l');
    WriteFile(music + "/" + longName + ".wav", "x");
    ASSERT_EQ(symlink(music.c_str(), (music + "/sub/loop").c_str()), 0);

    short vRefNum = 0;
    long dirID = 0;
    ASSERT_EQ(FindFolder(kOnSystemDisk, kMusicDocumentsFolderType, kCreateFolder, &vRefNum, &dirID), noErr);
    (void)maBuildSoundList(DVF_FldrRef { vRefNum, int32_t(dirID) });
    std::vector<std::string> names;
    for (MaSndFileRec* s = gSounds; s; s = s->next)
        names.emplace_back(s->name);
    MaFreeSoundList();
    // Pushed at the head: the reverse of the walk (a, the long name cut to 33 bytes, then sub/c).
    EXPECT_EQ(names, (std::vector<std::string> { "c", std::string(33, 'l'), "a" }));
}

// More items than a 16-bit index counts, and folders the walk must not list twice: the walk ends,
// with every sound, in the same order.
TEST(SoundListTest, AFolderOfMoreThan32767ItemsIsWalkedOnce)
{
    TempHome home;
    std::string music = home.Path("music");
    std::filesystem::create_directories(music + "/crowd");
    for (int i = 0; i < 33000; ++i) {
        int fd = open((music + "/crowd/" + std::to_string(i) + ".txt").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    WriteFile(music + "/crowd/zz.wav", "x");
    WriteFile(music + "/a/one.wav", "x");
    WriteFile(music + "/a/b/two.wav", "x");
    WriteFile(music + "/a/three.wav", "x");
    WriteFile(music + "/last.wav", "x");

    short vRefNum = 0;
    long dirID = 0;
    ASSERT_EQ(FindFolder(kOnSystemDisk, kMusicDocumentsFolderType, kDontCreateFolder, &vRefNum, &dirID), noErr);
    (void)maBuildSoundList(DVF_FldrRef { vRefNum, int32_t(dirID) });
    std::vector<std::string> names;
    for (MaSndFileRec* s = gSounds; s; s = s->next)
        names.emplace_back(s->name);
    MaFreeSoundList();
    EXPECT_EQ(names, (std::vector<std::string> { "last", "zz", "three", "one", "two" }));
}

TEST(HelperTest, HelperKeysAreWrittenOnlyWhenTheyDoNotNameThisProgram)
{
    unsigned char const helperKey[] = "\x0CHelper\xA5" "brelm";
    unsigned char const extraKey[] = "\x11HelperExtra\xA5" "brelm";
    struct Case {
        char const* name;
        std::vector<uint8_t> helper; // Empty: absent.
        bool withExtra;
        bool rewritten;
    };
    std::vector<uint8_t> ours(68, 0);
    ours[0] = 'D', ours[1] = 'v', ours[2] = 'B', ours[3] = 'r';
    ours[4] = 9;
    std::memcpy(&ours[5], "The Brelm", 9);
    std::vector<uint8_t> other = ours;
    other[3] = 'x';
    std::vector<Case> const cases {
        { "empty", {}, false, true },
        { "another program", other, true, true },
        { "this program", ours, true, false },
        { "extra key missing", ours, false, true },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        ICInstance inst = nullptr;
        ASSERT_EQ(ICStart(&inst, FourCC("DvBr")), noErr);
        uint32_t marker = 0xDEADBEEF;
        if (!c.helper.empty()) {
            ASSERT_EQ(ICSetPref(inst, helperKey, 0, c.helper.data(), long(c.helper.size())), noErr);
        }
        if (c.withExtra) {
            ASSERT_EQ(ICSetPref(inst, extraKey, 0, &marker, 4), noErr);
        }
        shell::MaRegisterICHelper(inst);
        std::vector<uint8_t> helper(68);
        long size = 68;
        ICAttr attr = 0;
        ASSERT_EQ(ICGetPref(inst, helperKey, &attr, helper.data(), &size), noErr);
        EXPECT_EQ(helper, ours);
        uint32_t extra = 0;
        size = 4;
        ASSERT_EQ(ICGetPref(inst, extraKey, &attr, &extra, &size), noErr);
        EXPECT_EQ(extra, c.rewritten ? 0x00010100u : marker);
        (void)ICStop(inst);
    }
}

TEST(HelperTest, DesktopEntryAndSchemeHandlerAreWrittenOnce)
{
    TempHome home;
    WriteFile(home.Path("config/mimeapps.list"), "[Added Associations]\ntext/plain=edit.desktop;\n");
    ASSERT_TRUE(shell::MaRegisterDesktopHandler());
    std::string entry = ReadFile(home.Path("data/applications/brelm.desktop"));
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/brelm;"), std::string::npos);
    EXPECT_NE(entry.find(" %u\n"), std::string::npos);
    std::string mime = ReadFile(home.Path("config/mimeapps.list"));
    EXPECT_NE(mime.find("text/plain=edit.desktop;"), std::string::npos);
    EXPECT_NE(mime.find("[Default Applications]\nx-scheme-handler/brelm=brelm.desktop;"), std::string::npos);

    struct stat before {};
    ASSERT_EQ(stat(home.Path("data/applications/brelm.desktop").c_str(), &before), 0);
    struct stat mimeBefore {};
    ASSERT_EQ(stat(home.Path("config/mimeapps.list").c_str(), &mimeBefore), 0);
    ASSERT_TRUE(shell::MaRegisterDesktopHandler());
    struct stat after {};
    ASSERT_EQ(stat(home.Path("data/applications/brelm.desktop").c_str(), &after), 0);
    struct stat mimeAfter {};
    ASSERT_EQ(stat(home.Path("config/mimeapps.list").c_str(), &mimeAfter), 0);
    EXPECT_EQ(before.st_ino, after.st_ino); // Not rewritten (a rewrite renames a new file in).
    EXPECT_EQ(mimeBefore.st_ino, mimeAfter.st_ino);

    EXPECT_NE(shell::MaDesktopEntryText("/opt/my apps/brelm").find("Exec=\"/opt/my apps/brelm\" %u"), std::string::npos);
}

TEST(HelperTest, AHandlerTheUserChoseStaysAndTheListIsWrittenThroughItsLink)
{
    TempHome home;
    home.Set("PATH", home.Path("no-tools")); // No xdg-mime: the list is written here.
    std::string const theirs = "[Default Applications]\nx-scheme-handler/brelm = other.desktop;\n";
    WriteFile(home.Path("config/mimeapps.list"), theirs);
    struct stat before {};
    ASSERT_EQ(stat(home.Path("config/mimeapps.list").c_str(), &before), 0);
    ASSERT_TRUE(shell::MaRegisterDesktopHandler());
    struct stat after {};
    ASSERT_EQ(stat(home.Path("config/mimeapps.list").c_str(), &after), 0);
    EXPECT_EQ(ReadFile(home.Path("config/mimeapps.list")), theirs);
    EXPECT_EQ(before.st_ino, after.st_ino);

    // A list kept elsewhere behind a link, readable by others: the link stays, the target gets the
    // handler and keeps its mode.
    std::string const real = home.Path("dotfiles/mimeapps.list");
    WriteFile(real, "[Default Applications]\ntext/plain=edit.desktop;\n");
    ASSERT_EQ(chmod(real.c_str(), 0644), 0);
    ASSERT_EQ(unlink(home.Path("config/mimeapps.list").c_str()), 0);
    ASSERT_EQ(symlink(real.c_str(), home.Path("config/mimeapps.list").c_str()), 0);
    ASSERT_TRUE(shell::MaRegisterDesktopHandler());
    struct stat link {};
    ASSERT_EQ(lstat(home.Path("config/mimeapps.list").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    struct stat target {};
    ASSERT_EQ(stat(real.c_str(), &target), 0);
    EXPECT_EQ(target.st_mode & 0777, 0644u);
    EXPECT_EQ(ReadFile(real), "[Default Applications]\ntext/plain=edit.desktop;\nx-scheme-handler/brelm=brelm.desktop;\n");
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.Path("dotfiles")), {}), 1);
}

TEST(HelperTest, AFailedOrRefusedWriteLeavesTheListAsItWas)
{
    TempHome home;
    home.Set("PATH", home.Path("no-tools")); // No xdg-mime: the list is written here.
    std::string const list = home.Path("config/mimeapps.list");
    std::string const theirs = "[Added Associations]\ntext/plain=edit.desktop;\n";
    WriteFile(list, "[Default Applications]\nx-scheme-handler/brelm=other.desktop;\n");
    ASSERT_TRUE(shell::MaRegisterDesktopHandler()); // The desktop entry is there from now on.
    WriteFile(list, theirs);
    auto const entries = std::distance(std::filesystem::directory_iterator(home.Path("config")), {});

    struct Case {
        char const* name;
        platform::WriteFaultKind kind;
    };
    Case const kCases[] = {
        { "short write", platform::WriteFaultKind::shortWrite },
        { "full disk", platform::WriteFaultKind::noSpace },
        { "sync fails", platform::WriteFaultKind::syncFails },
        { "rename fails", platform::WriteFaultKind::renameFails },
    };
    for (Case const& c : kCases) {
        SCOPED_TRACE(c.name);
        platform::InjectWriteFault(c.kind, 1);
        EXPECT_FALSE(shell::MaRegisterDesktopHandler());
        platform::InjectWriteFault(platform::WriteFaultKind::none, 0);
        EXPECT_EQ(ReadFile(list), theirs);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.Path("config")), {}), entries);
    }

    // A list too big to be ours to rewrite is not taken for a missing one.
    std::string const huge = theirs + std::string(size_t(5) << 20, '#') + "\n";
    WriteFile(list, huge);
    EXPECT_FALSE(shell::MaRegisterDesktopHandler());
    EXPECT_EQ(ReadFile(list), huge);

    WriteFile(list, theirs);
    ASSERT_TRUE(shell::MaRegisterDesktopHandler());
    EXPECT_EQ(ReadFile(list), theirs + "[Default Applications]\nx-scheme-handler/brelm=brelm.desktop;\n");
}

TEST(HelperTest, MimeListsAreReadAsTheDesktopReadsThem)
{
    struct Case {
        char const* text;
        char const* handler; // Null: none.
    } const cases[] = {
        { "", nullptr },
        { "[Added Associations]\nx-scheme-handler/brelm=a.desktop;\n", nullptr },
        { "[Default Applications]\nx-scheme-handler/brelm=a.desktop;b.desktop;\n", "a.desktop;b.desktop;" },
        { "[Default Applications]\nx-scheme-handler/brelm\t =  a.desktop\n", "a.desktop" },
        { "[Default Applications]\nx-scheme-handler/brelmx=a.desktop\n", nullptr },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        std::optional<std::string> handler = shell::MaMimeDefault(c.text);
        EXPECT_EQ(handler.has_value(), c.handler != nullptr);
        if (c.handler && handler) {
            EXPECT_EQ(*handler, c.handler);
        }
        // Setting makes this program the handler the desktop reads, whatever was there.
        EXPECT_TRUE(shell::MaMimeDefaultIsOurs(shell::MaSetMimeDefault(c.text)));
    }
}

// ---- The script ----------------------------------------------------------------------------------

TEST(ScriptTest, BadLinesAreNamed)
{
    struct Case {
        char const* text;
        char const* error;
    };
    Case const cases[] = {
        { "click 10", "line 1: click wants X Y" },
        { "quit\n\nfly away", "line 3: unknown command" },
        { "key cmd-", "line 1: unknown key name" },
        { "screenshot out.jpg", "line 1: screenshot wants a FILE.png" },
        { "sleep -4", "line 1: sleep wants milliseconds" },
        { "wait-log", "line 1: missing text" },
        { "drag 1 2 3 99999", "line 1: drag wants X1 Y1 X2 Y2" },
        { "community-login ann", "line 1: community-login wants a name and a password" },
        { "key-hold up", "line 1: key-hold wants NAME MS" },
        { "key-hold up 10 20", "line 1: key-hold wants NAME MS" },
        { "key-hold fly 10", "line 1: unknown key name" },
        { "key-hold cmd-q 10", "line 1: unknown key name" },
        { "move 5", "line 1: move wants X Y" },
        { "wait-idle now", "line 1: wait-idle takes nothing" },
        { "click-control Preferences", "line 1: click-control wants WINDOW|CONTROL" },
        { "click-control |OK", "line 1: click-control wants WINDOW|CONTROL" },
        { "click-item Sounds|", "line 1: click-item wants WINDOW|TEXT" },
        { "click-face", "line 1: click-face wants a face number" },
        { "click-face -1", "line 1: click-face wants a face number" },
        { "click-face 3 4", "line 1: click-face wants a face number" },
        { "click-colour 1F1F", "line 1: click-colour wants RRGGBB" },
        { "click-colour 1F1FGG", "line 1: click-colour wants RRGGBB" },
        { "click-colour 0x1F1F", "line 1: click-colour wants RRGGBB" },
        { "click-spot", "line 1: click-spot wants a spot's title or id" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<app::HsCommandRec> out;
        std::string error;
        EXPECT_FALSE(app::HsParseScript(c.text, &out, &error));
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(out.empty());
    }
    std::vector<app::HsCommandRec> out;
    std::string error;
    ASSERT_TRUE(app::HsParseScript("# comment\n  wait-window The Brelm  \nkey opt-shift-left\ntype héllo\ncommunity-login ann two words\n", &out, &error));
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].text, "The Brelm");
    EXPECT_EQ(out[0].line, 2);
    EXPECT_EQ(out[3].text, "ann");
    EXPECT_EQ(out[3].text2, "two words"); // The password is the rest of the line.
    ASSERT_TRUE(app::HsParseScript("key-hold up 1000\nmove 30 -4\n", &out, &error)) << error;
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].op, app::HsOp::KeyHold);
    EXPECT_EQ(out[0].text, "up");
    EXPECT_EQ(out[0].ms, 1000);
    EXPECT_EQ(out[1].op, app::HsOp::Move);
    EXPECT_EQ(out[1].x1, 30);
    EXPECT_EQ(out[1].y1, -4);
}

// ---- The real program ----------------------------------------------------------------------------

struct RunRec {
    int status;
    std::string err;
};

std::string ProgramPath()
{
    return std::string(BRELM_BINARY_DIR) + "/brelm";
}

// Starts the program with args in the temporary home, its standard error going to errPath, and
// returns its process id without waiting.
pid_t StartProgram(TempHome const& home, std::vector<std::string> const& args, std::string const& errPath)
{
    // An empty plugins folder keeps the sample plugins out: they take status space, which widens
    // the chat window these runs click in.
    for (char const* folder : { "data", "data/brelm", "data/brelm/plugins" })
        (void)mkdir(home.Path(folder).c_str(), 0700); // Ignored: an existing folder is as good.
    pid_t pid = fork();
    if (pid == 0) {
        FILE* f = std::freopen(errPath.c_str(), "w", stderr);
        (void)f;
        if (chdir(home.Root().c_str()) != 0)
            _exit(126);
        // The update check goes to a test's own server, or to a dead loopback port.
        setenv("BRELM_WEB_BASE", "http://127.0.0.1:1", 0);
        std::vector<char*> argv;
        std::string program = ProgramPath();
        argv.push_back(program.data());
        for (auto const& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// Runs the program with args in the temporary home; its standard error is returned.
RunRec RunProgram(TempHome const& home, std::vector<std::string> const& args)
{
    std::string errPath = home.Path("stderr-" + std::to_string(getpid()) + "-" + std::to_string(rand()));
    pid_t pid = StartProgram(home, args, errPath);
    int status = 0;
    waitpid(pid, &status, 0);
    return { WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(errPath) };
}

TEST(WebBaseTest, EnvironmentOverridesTheResourceInEitherForm)
{
    TempHome home;
    ASSERT_EQ(platform::LoadAppResources(), noErr);
    struct Case {
        char const* env; // Null: unset.
        char const* base;
    };
    Case const cases[] = {
        { nullptr, "http://127.0.0.1:12080" },
        { "http://127.0.0.1:5/", "http://127.0.0.1:5" },
        { "127.0.0.1:5", "http://127.0.0.1:5" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.env ? c.env : "unset");
        if (c.env)
            home.Set("BRELM_WEB_BASE", c.env);
        else
            home.Unset("BRELM_WEB_BASE");
        EXPECT_EQ(MaGetWebBase(), c.base);
        EXPECT_EQ(shell::MaUpdateURL(), std::string(c.base) + "/thebrelm/osx_update.txt");
    }
}

// Two runs: the first fetches the update notice into the cache folder, the second revalidates it
// and keeps it after a 304.
TEST(ProgramTest, UpdateNoticeIsCachedThenRevalidated)
{
    TempHome home;
    testsupport::LocalHttp web;
    ASSERT_TRUE(web.Ok());
    web.ServeFile(shell::kMaUpdatePath, "<module curver=\"0\">nothing new</module>", 784111777);
    home.Set("BRELM_WEB_BASE", web.Url(""));
    WritePrefsWithoutAutoConnect();
    WriteFile(home.Path("s"), "wait-status Ready\nquit\n");
    std::string cache = home.Path("cache/brelm");
    std::string firstIndex;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        RunRec r = RunProgram(home, { "--headless", "--script", "s" });
        EXPECT_EQ(r.status, 0) << r.err;
        auto requests = web.Requests();
        ASSERT_EQ(requests.size(), size_t(run + 1));
        EXPECT_EQ(requests[size_t(run)].HasHeader("If-Modified-Since"), run == 1);
        std::string index = ReadFile(cache + "/cache.idx");
        EXPECT_EQ(index.size(), 8u + 624u);
        if (run == 0)
            firstIndex = index;
        else
            EXPECT_EQ(index.substr(76 + 8, 33), firstIndex.substr(76 + 8, 33)) << "the same cache file";
        std::string name = index.size() > 8 + 77 ? index.substr(8 + 77, uint8_t(index[8 + 76])) : "";
        EXPECT_EQ(ReadFile(cache + "/" + name), "<module curver=\"0\">nothing new</module>");
    }
}

TEST(ProgramTest, ScreenshotThenQuitWritesARealPicture)
{
    TempHome home;
    WritePrefsWithoutAutoConnect();
    WriteFile(home.Path("s"), "wait-window No Such Window\nscreenshot out.png\nquit\n");
    // No window is titled so: the wait fails after its limit, and the run says so.
    RunRec failed = RunProgram(home, { "--headless", "--script", "s", "--wait-ms", "300" });
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("wait-window timed out: No Such Window"), std::string::npos) << failed.err;

    // A named control or row that is not there fails the run as a wait does, instead of a click
    // landing on whatever is at a guessed point.
    for (char const* line : { "click-control The Brelm|No Such Button", "click-control *|#9999", "click-item *|No Such Row" }) {
        SCOPED_TRACE(line);
        WriteFile(home.Path("s"), std::string(line) + "\nquit\n");
        failed = RunProgram(home, { "--headless", "--script", "s", "--wait-ms", "300" });
        EXPECT_EQ(failed.status, 1);
        std::string const verb = std::string(line).substr(0, std::string(line).find(' '));
        EXPECT_NE(failed.err.find(verb + " timed out: " + std::string(line).substr(verb.size() + 1)), std::string::npos) << failed.err;
    }

    // The first chat window is open once start-up is done, and says so on its status line.
    WriteFile(home.Path("s"), "wait-window The Brelm\nwait-status Ready\nwait-log Initializing network...\nscreenshot out.png\nquit\n");
    RunRec run = RunProgram(home, { "--headless", "--script", "s" });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, ""); // A plain start and quit prints nothing.
    std::string png = ReadFile(home.Path("out.png"));
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1A\n", 8));
    // IHDR: 1024 x 768.
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\x04\0\0\0\x03\0", 8));

    EXPECT_EQ(RunProgram(home, { "--script", "s" }).status, 2); // A script needs --headless.
    EXPECT_EQ(RunProgram(home, { "--headless", "--bogus" }).status, 2);
}

// Starts the program headless on the script "s" in home, its standard error into errPath, and
// waits until it listens for hand-overs (its start-up has begun).
pid_t StartHeadlessCopy(TempHome const& home, std::string const& errPath)
{
    WritePrefsWithoutAutoConnect();
    pid_t pid = StartProgram(home, { "--headless", "--script", "s" }, errPath);
    std::string socketPath = home.Path("run/brelm.sock");
    for (int i = 0; i < 1000 && access(socketPath.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return pid;
}

TEST(ProgramTest, SigtermEndsARunningProgramInOrder)
{
    TempHome home;
    WriteFile(home.Path("s"), "sleep 30000\nquit\n");
    pid_t pid = StartHeadlessCopy(home, home.Path("first-stderr"));
    std::string socketPath = home.Path("run/brelm.sock");
    ASSERT_EQ(access(socketPath.c_str(), F_OK), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // Into the loop.
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    // Ended by its own shutdown, not killed: it exits, and its socket is gone.
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_NE(access(socketPath.c_str(), F_OK), 0);
}

TEST(ProgramTest, SecondCopyHandsItsURLOver)
{
    TempHome home;
    WriteFile(home.Path("s"), "sleep 6000\nquit\n");
    std::string firstErr = home.Path("first-stderr");
    pid_t first = StartHeadlessCopy(home, firstErr);
    std::string socketPath = home.Path("run/brelm.sock");
    ASSERT_EQ(access(socketPath.c_str(), F_OK), 0);

    testsupport::TestWorld world;
    world.ServeLogon(testsupport::WorldSiteRec {});
    RunRec second = RunProgram(home, { "brelm://" + world.Address() + "/7" });
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.err.find("URL handed to the running copy"), std::string::npos);

    // The first copy logs on with the URL, once.
    int status = 0;
    while (waitpid(first, &status, WNOHANG) == 0) {
        world.Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    world.Poll();
    ASSERT_NE(world.Logon(), nullptr) << ReadFile(firstErr);
    EXPECT_EQ(world.Logon()->room, 7);
    EXPECT_EQ(world.ClientCount(), 1u);
    EXPECT_NE(access(socketPath.c_str(), F_OK), 0); // Removed at exit.
}


TEST(ProgramTest, AWorldThatRefusesIsNamedInTheError)
{
    TempHome home;
    home.Set("BRELM_WEB_BASE", "http://127.0.0.1:1");
    std::string const shown = "Could not connect to 127.0.0.1:1: Connection refused";
    WriteFile(home.Path("s"), "wait-log *** " + shown + "\nquit\n");
    RunRec run = RunProgram(home, { "--headless", "--script", "s", "brelm://127.0.0.1:1/" });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(shown + "\n"), std::string::npos) << run.err;
}

// With the cache folder's place taken by a file and no runtime folder, no hand-over socket can be
// made: no copy can be running, so this one starts, opens the URL and says once that links open
// new copies.
TEST(ProgramTest, WithoutAPlaceForTheHandOverSocketTheProgramStillStarts)
{
    TempHome home;
    home.Unset("XDG_RUNTIME_DIR");
    WriteFile(home.Path("cache"), "a file where the cache folder belongs");
    WriteFile(home.Path("s"), "wait-log Ready\nwait-log Connection refused\nquit\n");
    RunRec run = RunProgram(home, { "--headless", "--script", "s", "brelm://127.0.0.1:1/" });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("does not answer"), std::string::npos) << run.err;
    std::string const said = "links will open new copies";
    size_t first = run.err.find(said);
    EXPECT_NE(first, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(said, first + 1), std::string::npos) << "said once: " << run.err;
}

TEST(ProgramTest, FirstRunTakesTheHeldOwnCookieWorldAndMenusAreChosenByTitle)
{
    TempHome home;
    home.Set("BRELM_WEB_BASE", "http://127.0.0.1:1");
    // A running browser's store: the own cookie and a newer foreign one, both only in its log.
    testsupport::HeldFirefoxStore held(home.Path(".mozilla/firefox/abc.default/cookies.sqlite"));
    ASSERT_TRUE(held.ok());
    held.Add({ "127.0.0.1", testsupport::CookieValue("Cookie World", "brelm://127.0.0.1:12007"), testsupport::kCookieEpoch });
    held.Add({ ".evil.test", testsupport::CookieValue("Evil", "brelm://127.0.0.2:12008"), testsupport::kCookieEpoch + 100 });

    // Start-up tries the cookie world (nobody listens there, so the status line shows the refusal
    // and the log keeps "Ready"); the bookmark is chosen by its title.
    WriteFile(home.Path("s"), "wait-log Ready\nwait-log Connection refused\nchoose Bookmarks|Cookie World\n"
                              "wait-log Connection refused\nquit\n");
    RunRec run = RunProgram(home, { "--headless", "--script", "s" });
    EXPECT_EQ(run.status, 0) << run.err;
    std::string bookmarks = ReadFile(home.Path("config/brelm/bookmarks"));
    EXPECT_EQ(bookmarks, std::string("\0\0\0\x02\0\x0D" "Cookie World\0\0\x18" "brelm://127.0.0.1:12007\0"
                                     "\0\x0A" "The Brelm\0\0\x18" "brelm://127.0.0.1:12005\0", 4 + 2 * 2 + 13 + 24 + 2 * 2 + 10 + 24));
    EXPECT_EQ(bookmarks.find("evil"), std::string::npos);

    WriteFile(home.Path("s"), "choose Bookmarks|No Such World\n");
    RunRec missing = RunProgram(home, { "--headless", "--script", "s", "--wait-ms", "300" });
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("choose timed out: Bookmarks|No Such World"), std::string::npos) << missing.err;
    WriteFile(home.Path("s"), "choose Bookmarks\n");
    EXPECT_EQ(RunProgram(home, { "--headless", "--script", "s" }).status, 2);
}

}

namespace {

// A loopback port that was free a moment ago.
uint16_t FreePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

// Owns a child process the test started (the demo world): it is asked to end (SIGTERM) and waited
// for on every way out of the test, so an ASSERT that returns early cannot leave a world running,
// holding its port and its files, after the test binary ends. A child that ignores the request for
// ten seconds is killed.
class ChildGuard {
public:
    explicit ChildGuard(pid_t pid = -1)
        : m_pid(pid)
    {
    }
    ~ChildGuard() { (void)Stop(); }
    ChildGuard(ChildGuard const&) = delete;
    ChildGuard& operator=(ChildGuard const&) = delete;

    // Stops the child it held and holds pid instead.
    void Reset(pid_t pid)
    {
        (void)Stop();
        m_pid = pid;
    }
    // Waits for the child to end by itself; its wait status (0 when it holds none).
    int Wait()
    {
        if (m_pid <= 0)
            return 0;
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        return status;
    }
    // Ends the child and answers its wait status (0 when it holds none).
    int Stop()
    {
        if (m_pid <= 0)
            return 0;
        pid_t const pid = std::exchange(m_pid, -1);
        (void)kill(pid, SIGTERM); // Ignored: a child that has ended already is reaped below.
        int status = 0;
        for (int i = 0; i < 1000; ++i) {
            pid_t got = waitpid(pid, &status, WNOHANG);
            if (got == pid || (got < 0 && errno != EINTR))
                return status;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        (void)kill(pid, SIGKILL); // Ignored: it is waited for either way.
        waitpid(pid, &status, 0);
        return status;
    }

private:
    pid_t m_pid;
};

// Starts the demo world with args, its standard output into outPath; its process id. A verbose
// world reports what its users do there.
pid_t StartDemoWorld(std::vector<std::string> const& args, std::string const& outPath, bool verbose = true)
{
    std::string world = std::string(BRELM_BINARY_DIR) + "/testworld";
    pid_t pid = fork();
    if (pid == 0) {
        FILE* f = std::freopen(outPath.c_str(), "w", stdout);
        (void)f;
        std::vector<char*> argv { const_cast<char*>(world.c_str()) };
        for (std::string const& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        if (verbose)
            argv.push_back(const_cast<char*>("--verbose"));
        argv.push_back(nullptr);
        execv(world.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// Whether something listens on the loopback port within about five seconds: a connection succeeds.
bool Listening(uint16_t port)
{
    for (int i = 0; i < 500; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        if (ok)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Starts the demo world on port alone (no community, no members' world), its standard output
// going to outPath; returns its process id.
pid_t StartDemoWorld(uint16_t port, std::string const& outPath, bool verbose = true)
{
    return StartDemoWorld({ "--port", std::to_string(port), "--community-port", "0", "--members-port", "0" }, outPath,
        verbose);
}

TEST(ProgramTest, LogsOnToTheDemoWorldGivenOnTheCommandLine)
{
    TempHome home;
    WritePrefsWithoutAutoConnect();
    uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    uint16_t communityPort = FreePort();
    for (int i = 0; i < 10 && communityPort == port; ++i)
        communityPort = FreePort(); // The same port may come back once the first is let go.
    ASSERT_NE(communityPort, 0);
    ASSERT_NE(communityPort, port);
    home.Set("BRELM_COMMUNITY", "127.0.0.1:" + std::to_string(communityPort));
    std::string world = std::string(BRELM_BINARY_DIR) + "/testworld";
    pid_t pid = fork();
    if (pid == 0) {
        std::string p = std::to_string(port);
        std::string c = std::to_string(communityPort);
        execl(world.c_str(), world.c_str(), "--port", p.c_str(), "--community-port", c.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ChildGuard guard(pid);
    ASSERT_TRUE(Listening(port));
    // The demo's community knows the demo account.
    WriteFile(home.Path("s"), "community-login demo demo\nwait-status Brelm Demo World\nwait-log Connecting...\nquit\n");
    RunRec run = RunProgram(home, { "--headless", "--script", "s", "brelm://127.0.0.1:" + std::to_string(port) + "/" });
    int status = guard.Stop();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // A taken port is reported and the second world does not start.
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::string errPath = home.Path("world-stderr");
    pid = fork();
    if (pid == 0) {
        FILE* f = std::freopen(errPath.c_str(), "w", stderr);
        (void)f;
        std::string p = std::to_string(ntohs(addr.sin_port));
        execl(world.c_str(), world.c_str(), "--port", p.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    guard.Reset(pid);
    status = guard.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_NE(ReadFile(errPath).find("cannot listen on 127.0.0.1:"), std::string::npos);

    // A taken community port is reported and the world runs without it.
    port = FreePort();
    pid = fork();
    if (pid == 0) {
        FILE* f = std::freopen(errPath.c_str(), "w", stderr);
        (void)f;
        std::string p = std::to_string(port);
        std::string c = std::to_string(ntohs(addr.sin_port));
        execl(world.c_str(), world.c_str(), "--port", p.c_str(), "--community-port", c.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    guard.Reset(pid);
    bool listening = Listening(port);
    // The report comes once the world listens; the signal must not cut it short.
    for (int i = 0; i < 500 && ReadFile(errPath).find("cannot serve") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    status = guard.Stop();
    close(holder);
    EXPECT_TRUE(listening);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(ReadFile(errPath).find("cannot serve the community on 127.0.0.1:"), std::string::npos);
}

// The whole answer to a GET of path from 127.0.0.1:port (empty when nothing answers).
std::string HttpGet(uint16_t port, std::string const& path)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (write(fd, request.data(), request.size()) == ssize_t(request.size())) {
            char buffer[4096];
            for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
                answer.append(buffer, size_t(n));
        }
    }
    close(fd);
    return answer;
}

// The demo's web server answers the addresses of the Help menu's two items (the web base and its
// manual) with pages of its own, and the update check with nothing new: no menu item of the demo
// leads to "File not found".
TEST(ProgramTest, TheDemoServesTheHelpPages)
{
    TempHome home;
    uint16_t port = FreePort();
    uint16_t webPort = FreePort();
    for (int i = 0; i < 10 && webPort == port; ++i)
        webPort = FreePort();
    ASSERT_NE(port, 0);
    ASSERT_NE(webPort, port);
    pid_t pid = StartDemoWorld({ "--port", std::to_string(port), "--community-port", "0", "--members-port", "0",
                                   "--web-port", std::to_string(webPort) },
        "/dev/null", false);
    ChildGuard guard(pid);
    ASSERT_TRUE(Listening(port));
    struct Page {
        std::string path;
        std::string holds;
    };
    for (Page const& page : { Page { "/", "/thebrelm/manual/" }, Page { "/thebrelm/manual/", "<h1>The Brelm: a short manual</h1>" },
             Page { "/thebrelm/manual/index.html", "Whispering" }, Page { "/thebrelm/osx_update.txt", "curver=\"1010043\"" } }) {
        SCOPED_TRACE(page.path);
        std::string answer = HttpGet(webPort, page.path);
        EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 200);
        EXPECT_NE(answer.find(page.holds), std::string::npos) << answer.substr(0, 400);
    }
    int status = guard.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The demo world lists its sounds: the chat window's sounds button opens the window with them, and
// a double click on a row says ")" and that name, which a verbose world reports. Without --verbose
// the world says nothing of what its users do (the terminal of `make run` stays the user's).
TEST(ProgramTest, TheSoundsWindowPlaysADemoSound)
{
    for (bool verbose : { true, false }) {
        SCOPED_TRACE(verbose ? "verbose" : "quiet");
        TempHome home;
        WritePrefsWithoutAutoConnect();
        uint16_t port = FreePort();
        ASSERT_NE(port, 0);
        std::string outPath = home.Path("world-stdout");
        pid_t pid = StartDemoWorld(port, outPath, verbose);
        ChildGuard guard(pid);
        ASSERT_TRUE(Listening(port));
        // The chat window's sounds button (reference 1402: it has no title) opens the window; two
        // clicks on the row "gong" play it, wherever the window and the row happen to be.
        WriteFile(home.Path("s"), "wait-status Lobby\nwait-idle\nclick-control The Brelm|#1402\nwait-window Sounds\n"
                                  "click-item Sounds|gong\nclick-item Sounds|gong\nsleep 500\nquit\n");
        RunRec run = RunProgram(home, { "--headless", "--script", "s", "brelm://127.0.0.1:" + std::to_string(port) + "/" });
        for (int i = 0; verbose && i < 200 && ReadFile(outPath).find("plays sound") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        guard.Stop(); // The world is not under test here.
        EXPECT_EQ(run.status, 0) << run.err;
        if (verbose) {
            EXPECT_NE(ReadFile(outPath).find("plays sound \"gong\""), std::string::npos) << ReadFile(outPath);
        } else {
            EXPECT_EQ(ReadFile(outPath), "");
        }
    }
}

// The preferences and the password prompt driven by scripts against the demo world: Ctrl-, and
// OK send the new name; a content password set in one run guards the Content page in the next; a
// members' world that asks who comes is answered in the prompt and logs on.
TEST(ProgramTest, PreferencesAndPasswordPromptAgainstTheDemoWorld)
{
    TempHome home;
    WritePrefsWithoutAutoConnect();
    uint16_t port = FreePort();
    uint16_t membersPort = FreePort();
    for (int i = 0; i < 10 && membersPort == port; ++i)
        membersPort = FreePort();
    ASSERT_NE(port, 0);
    ASSERT_NE(membersPort, 0);
    ASSERT_NE(membersPort, port);
    std::string world = std::string(BRELM_BINARY_DIR) + "/testworld";
    std::string outPath = home.Path("world-stdout");
    pid_t pid = fork();
    if (pid == 0) {
        FILE* f = std::freopen(outPath.c_str(), "w", stdout);
        (void)f;
        std::string p = std::to_string(port);
        std::string m = std::to_string(membersPort);
        execl(world.c_str(), world.c_str(), "--port", p.c_str(), "--community-port", "0", "--members-port", m.c_str(),
            "--verbose", static_cast<char*>(nullptr));
        _exit(127);
    }
    ChildGuard guard(pid);
    ASSERT_TRUE(Listening(port));
    ASSERT_TRUE(Listening(membersPort));
    std::string url = "brelm://127.0.0.1:" + std::to_string(port) + "/";

    // The window opens centred on the screen, its content at (179, 256): the Content row is at
    // (296, 215).
    WriteFile(home.Path("name"), "wait-status Brelm Demo World\nkey cmd-,\nwait-window Preferences\ntype ann\n"
                                 "click-button OK\nsleep 300\nquit\n");
    RunRec run = RunProgram(home, { "--headless", "--script", "name", url });
    EXPECT_EQ(run.status, 0) << run.err;
    for (int i = 0; i < 200 && ReadFile(outPath).find("is now called ann") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Client 0 was the check that the world listens.
    EXPECT_NE(ReadFile(outPath).find(" is now called ann\n"), std::string::npos) << ReadFile(outPath);

    WriteFile(home.Path("set"), "key cmd-,\nwait-window Preferences\nclick-item Preferences|Content\nclick-button Set Password…\n"
                                "wait-window Password\ntype abc\nkey return\nwait-window Password\ntype abc\n"
                                "key return\nclick-button OK\nquit\n");
    run = RunProgram(home, { "--headless", "--script", "set" });
    EXPECT_EQ(run.status, 0) << run.err;
    // The next run is asked for it; an unanswered prompt would fail the run.
    WriteFile(home.Path("guard"), "key cmd-,\nwait-window Preferences\nclick-item Preferences|Content\nwait-window Password\n"
                                  "click-button Cancel\nquit\n");
    run = RunProgram(home, { "--headless", "--script", "guard" });
    EXPECT_EQ(run.status, 0) << run.err;
    WriteFile(home.Path("unanswered"), "key cmd-,\nwait-window Preferences\nclick-item Preferences|Content\nwait-window Password\n");
    run = RunProgram(home, { "--headless", "--wait-ms", "500", "--script", "unanswered" });
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Password"), std::string::npos) << run.err;

    // The members' world has a name of its own and somebody in it: its bot greets the member.
    WriteFile(home.Path("members"), "wait-window Password\ntype member\nkey tab\ntype brelm\nkey return\n"
                                    "wait-status Brelm Members' Club\nwait-log Otto: \nquit\n");
    run = RunProgram(home, { "--headless", "--script", "members", "brelm://127.0.0.1:" + std::to_string(membersPort) + "/" });
    EXPECT_EQ(run.status, 0) << run.err;

    guard.Stop(); // The world is not under test here.
}

// The open-connection window driven by scripts against the demo world: a typed address that is
// not one is refused in the alert and the window stays; the corrected one becomes a bookmark and
// connects to its room; the next run connects with the bookmark's row.
TEST(ProgramTest, OpenConnectionWindowAgainstTheDemoWorld)
{
    TempHome home;
    WritePrefsWithoutAutoConnect();
    uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    pid_t pid = StartDemoWorld(port, "/dev/null");
    ChildGuard guard(pid);
    ASSERT_TRUE(Listening(port));
    std::string address = "127.0.0.1:" + std::to_string(port);

    // "click-button OK" answers the alert, and only an alert has that button here.
    WriteFile(home.Path("add"), "key cmd-o\nwait-window Open Connection\ntype Gallery\nkey tab\ntype " + address
            + ":/3\nclick-button Add\nclick-button OK\nwait-window Open Connection\nkey escape\ntype " + address
            + "/3\nclick-button Add\nsleep 200\nclick-button Connect\nwait-status Gallery\nquit\n");
    RunRec run = RunProgram(home, { "--headless", "--script", "add" });
    EXPECT_EQ(run.status, 0) << run.err;

    // The new bookmark's row, after the built-in world's.
    WriteFile(home.Path("again"), "key cmd-o\nwait-window Open Connection\nclick-item Open Connection|Gallery\nclick-button Connect\n"
                                  "wait-status Gallery\nquit\n");
    run = RunProgram(home, { "--headless", "--script", "again" });
    EXPECT_EQ(run.status, 0) << run.err;

    guard.Stop(); // The world is not under test here.
}

// The face picker and the authentication dialog driven by a script against the demo world: the
// chat window's face button opens the picker beside it; a click on face 9 and one on a grey of
// the colour bar reach the world as one face and one colour; World >
// Authenticate… sends the name and password, which the world answers in the log.
TEST(ProgramTest, TheFacePickerAndAuthenticationReachTheDemoWorld)
{
    TempHome home;
    WritePrefsWithoutAutoConnect();
    uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    std::string outPath = home.Path("world-stdout");
    pid_t pid = StartDemoWorld({ "--port", std::to_string(port), "--community-port", "0", "--members-port", "0" }, outPath);
    ChildGuard guard(pid);
    ASSERT_TRUE(Listening(port));
    // The picker opens beside the chat window as the room has sized it: the room first.
    WriteFile(home.Path("s"), "wait-status Lobby\nwait-idle\nclick-control The Brelm|#1401\nwait-window Faces\nclick-face 9\n"
                              "click-colour 1F1F1F\nchoose World|Authenticate…\nwait-window Authenticate\n"
                              "type bob\nkey tab\ntype pw\nkey return\nwait-log Signed in as bob\nquit\n");
    RunRec run = RunProgram(home, { "--headless", "--script", "s", "brelm://127.0.0.1:" + std::to_string(port) + "/" });
    EXPECT_EQ(run.status, 0) << run.err;
    for (int i = 0; i < 200 && ReadFile(outPath).find("takes colour") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    guard.Stop(); // The world is not under test here.
    std::string out = ReadFile(outPath);
    EXPECT_NE(out.find(" wears face 9\n"), std::string::npos) << out;
    size_t colour = out.find(" takes colour 1F1F1F\n");
    EXPECT_NE(colour, std::string::npos) << out;
    EXPECT_EQ(out.find("takes colour", colour + 2), std::string::npos) << "one colour, at the release: " << out;
    EXPECT_NE(out.find(" signs in as bob\n"), std::string::npos) << out;
}

// A headless run logs in to the community with a script line and writes what it hears, as heard,
// into a WAV file of the mixer's format; a refused login ends the run with the server's text.
TEST(ProgramTest, CommunityLoginAndTheHeardAudio)
{
    TempHome home;
    testsupport::TestCommunity community;
    ASSERT_TRUE(community.ok());
    community.AddAccount("ann", "secret", 42, "tok42");
    home.Set("BRELM_COMMUNITY", community.Address());
    std::atomic<bool> stop { false };
    std::thread server([&] {
        while (!stop) {
            community.Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    WriteFile(home.Path("s"), "wait-window The Brelm\ncommunity-login ann secret\nsleep 300\nquit\n");
    RunRec run = RunProgram(home, { "--headless", "--script", "s", "--audio-out", "heard.wav" });
    WriteFile(home.Path("s"), "community-login ann wrong\nquit\n");
    RunRec refused = RunProgram(home, { "--headless", "--script", "s" });
    stop = true;
    server.join();

    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_GE(community.ClientCount(), 1u);
    ASSERT_FALSE(community.Received(0).empty());
    EXPECT_EQ(community.Received(0)[0].type, testsupport::CommunityType("CmId"));
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("community-login refused: Name / Password not found"), std::string::npos) << refused.err;

    std::string wav = ReadFile(home.Path("heard.wav"));
    ASSERT_GE(wav.size(), 44u);
    auto le = [&](size_t at, int bytes) {
        uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = (v << 8) | uint8_t(wav[at + size_t(i)]);
        return v;
    };
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le(20, 2), 1u);     // PCM
    EXPECT_EQ(le(22, 2), 1u);     // mono
    EXPECT_EQ(le(24, 4), 44100u); // frames per second
    EXPECT_EQ(le(28, 4), 44100u * 2); // bytes per second
    EXPECT_EQ(le(32, 2), 2u);     // bytes per frame
    EXPECT_EQ(le(34, 2), 16u);    // bits
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(le(40, 4), wav.size() - 44);
    EXPECT_EQ(le(4, 4), wav.size() - 8);
    EXPECT_GT(wav.size() - 44, 44100u * 2 * 3 / 10); // At least the 300 ms the script slept, at the real rate.
}

// A member of the community logs on to a world handed to the running copy: the world learns the
// member's identity and picture, and the recording holds the sound of the world's acceptance.
TEST(ProgramTest, ACommunityMemberLogsOnWithItsIdentityAndPicture)
{
    TempHome home;
    WritePrefsWithoutAutoConnect();
    testsupport::TestCommunity community;
    ASSERT_TRUE(community.ok());
    community.AddAccount("ann", "secret", 1, "abcdefgh");
    community.SetTags({ { testsupport::CommunityType("avtr"), "http://127.0.0.1:9/ann.png" } });
    home.Set("BRELM_COMMUNITY", community.Address());
    testsupport::TestWorld world;
    ASSERT_TRUE(world.ok());
    testsupport::WorldSiteRec site;
    site.siteName = "Member World";
    world.ServeLogon(site);
    std::atomic<bool> stop { false };
    std::thread servers([&] {
        while (!stop) {
            community.Poll();
            world.Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    // The screenshot tells the test that the login is done.
    WriteFile(home.Path("s"), "community-login ann secret\nscreenshot in.png\nwait-status Member World\nsleep 300\nquit\n");
    std::string firstErr = home.Path("first-stderr");
    pid_t first = StartProgram(home, { "--headless", "--script", "s", "--audio-out", "heard.wav" }, firstErr);
    std::string shot = home.Path("in.png");
    for (int i = 0; i < 2000 && access(shot.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    bool loggedIn = access(shot.c_str(), F_OK) == 0;
    RunRec second { -1, {} };
    if (loggedIn)
        second = RunProgram(home, { "brelm://" + world.Address() + "/" });
    int status = 0;
    waitpid(first, &status, 0);
    stop = true;
    servers.join();

    ASSERT_TRUE(loggedIn) << ReadFile(firstErr);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(firstErr);
    ASSERT_NE(world.Logon(), nullptr) << ReadFile(firstErr);
    auto const& raw = world.Logon()->raw;
    EXPECT_EQ(uint32_t(raw[16]) << 24 | uint32_t(raw[17]) << 16 | uint32_t(raw[18]) << 8 | raw[19], 0x3c71e5aau);
    std::vector<std::string> pictures;
    for (auto const& m : world.Received())
        if (m.code == testsupport::WorldCode("FImg"))
            pictures.emplace_back(reinterpret_cast<char const*>(m.payload.data()));
    EXPECT_EQ(pictures, std::vector<std::string> { "http://127.0.0.1:9/ann.png" });

    // Nothing else sounds in this run: any sample that is not silence is the acceptance's.
    std::string wav = ReadFile(home.Path("heard.wav"));
    ASSERT_GT(wav.size(), 44u);
    bool heard = false;
    for (size_t i = 44; i + 1 < wav.size() && !heard; i += 2)
        heard = wav[i] != 0 || wav[i + 1] != 0;
    EXPECT_TRUE(heard);
}


// The pixel at h, v of a screenshot the program wrote (0 when it cannot be read).
uint32_t ShotPixel(std::string const& path, int h, int v)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return 0;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) || h >= int(image.width)
        || v >= int(image.height))
        return 0;
    uint8_t const* p = rgb.data() + (size_t(v) * image.width + size_t(h)) * 3;
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}

// A face, a colour or a spot the script names that the program never shows fails the run with
// the line, instead of clicking wherever the point would have been.
TEST(ProgramTest, ANamedTargetThatNeverComesFailsTheRun)
{
    TempHome home;
    WritePrefsWithoutAutoConnect();
    uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    pid_t pid = StartDemoWorld(port, home.Path("world-out"));
    ChildGuard guard(pid);
    ASSERT_TRUE(Listening(port));
    struct Case {
        char const* line;
        char const* error;
    };
    Case const cases[] = {
        { "click-spot Nowhere", "line 5: click-spot timed out: Nowhere" },
        { "click-spot 99", "line 5: click-spot timed out: 99" },
        { "click-face 16", "line 5: click-face timed out: 16" },          // The picture holds 16 faces.
        { "click-colour 123456", "line 5: click-colour timed out: 123456" }, // A colour the bar lacks.
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.line);
        WriteFile(home.Path("s"), std::string("wait-status Lobby\nwait-idle\nclick-control The Brelm|#1401\nwait-window Faces\n")
                + c.line + "\n");
        RunRec run = RunProgram(home, { "--headless", "--script", "s", "--wait-ms", "3000",
                                          "brelm://127.0.0.1:" + std::to_string(port) + "/" });
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    }
    guard.Stop(); // The world is not under test here.
}

// The demo's workshop through the real program: a switch for everybody lights the lamp once the
// world echoes it, the lights come on one after the other after their pauses, and the lock button
// shuts the door, which then neither walks nor leads anywhere.
TEST(ProgramTest, TheDemoWorkshopsSwitchChainAndLockAnswerClicks)
{
    TempHome home;
    WritePrefsWithoutAutoConnect();
    uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    std::string worldOut = home.Path("world-out");
    pid_t pid = StartDemoWorld(port, worldOut);
    ChildGuard guard(pid);
    ASSERT_TRUE(Listening(port));
    // Lobby door to the Gallery, Gallery door to the Workshop, then the switch, the lights'
    // button, the lock and the door (spot 1).
    WriteFile(home.Path("s"),
        "wait-status Lobby\nwait-idle\nclick-spot Gallery\nwait-status Gallery\nwait-idle\nclick-spot Workshop\n"
        "wait-status Workshop\nwait-idle\nscreenshot before.png\nclick-spot Switch\nclick-spot Lights\nsleep 4000\n"
        "screenshot lit.png\nclick-spot Lock\nsleep 2000\nscreenshot shut.png\nclick-spot 1\nsleep 1000\nquit\n");
    RunRec run = RunProgram(home, { "--headless", "--script", "s", "brelm://127.0.0.1:" + std::to_string(port) + "/" });
    guard.Stop(); // The world is not under test here.
    ASSERT_EQ(run.status, 0) << run.err;
    auto red = [](uint32_t p) { return int(p >> 16); };
    auto blue = [](uint32_t p) { return int(p & 0xFF); };
    uint32_t lampOff = ShotPixel(home.Path("before.png"), 326, 130);
    uint32_t lampOn = ShotPixel(home.Path("lit.png"), 326, 130);
    EXPECT_LT(red(lampOff), 0x80) << std::hex << lampOff;
    EXPECT_GT(red(lampOn), 0xC0) << std::hex << lampOn;
    for (int h : { 440, 490, 540 }) {
        SCOPED_TRACE(h);
        EXPECT_LT(red(ShotPixel(home.Path("before.png"), h, 250)), 0x80);
        uint32_t light = ShotPixel(home.Path("lit.png"), h, 250);
        EXPECT_GT(red(light), 0xC0) << std::hex << light;
        EXPECT_LT(blue(light), 0x80) << std::hex << light;
    }
    // The door's top right corner, clear of the own avatar standing in front of it.
    uint32_t door = ShotPixel(home.Path("lit.png"), 170, 280);
    uint32_t shut = ShotPixel(home.Path("shut.png"), 170, 280);
    EXPECT_GT(red(door), 0x60) << std::hex << door;
    EXPECT_LT(red(shut), 0x40) << std::hex << shut;
    // Two walks reached the Workshop; the shut door sent none.
    std::string out = ReadFile(worldOut);
    size_t moves = 0;
    for (size_t at = out.find("asks to move"); at != std::string::npos; at = out.find("asks to move", at + 1))
        ++moves;
    EXPECT_EQ(moves, 2u) << out;
}

}

namespace {

// A required update: Download opens the page (through the desktop's opener, recorded here) and
// the run ends after start-up: no login dialog though a community is there, no log-on.
TEST(ProgramTest, DownloadingARequiredUpdateEndsTheRunAfterStartUp)
{
    TempHome home;
    testsupport::LocalHttp web;
    ASSERT_TRUE(web.Ok());
    web.ServeFile("/thebrelm/osx_update.txt",
        "<module curver=\"1020000\" minver=\"1020000\" src=\"http://127.0.0.1:9/new\">Required.</module>", 784111777);
    home.Set("BRELM_WEB_BASE", web.Url(""));
    testsupport::TestCommunity community;
    ASSERT_TRUE(community.ok());
    home.Set("BRELM_COMMUNITY", community.Address());
    // The desktop's opener, replaced by one that writes down what it was given.
    (void)mkdir(home.Path("bin").c_str(), 0700);
    WriteFile(home.Path("bin/xdg-open"), "#!/bin/sh\necho \"$1\" > \"" + home.Path("opened") + "\"\n");
    chmod(home.Path("bin/xdg-open").c_str(), 0700);
    char const* path = std::getenv("PATH");
    home.Set("PATH", home.Path("bin") + ":" + (path ? path : "/usr/bin:/bin"));
    std::atomic<bool> stop { false };
    std::thread server([&] {
        while (!stop) {
            community.Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    WriteFile(home.Path("s"), "wait-window Update\nclick-button Download\n");
    RunRec run = RunProgram(home, { "--headless", "--script", "s" });
    stop = true;
    server.join();
    EXPECT_EQ(run.status, 0) << run.err;
    std::string opened;
    for (int i = 0; i < 200 && opened.empty(); ++i) { // The opener runs on its own.
        opened = ReadFile(home.Path("opened"));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(opened, "http://127.0.0.1:9/new\n");
    EXPECT_EQ(community.ClientCount(), 0u) << "no login dialog, no login";
    EXPECT_EQ(run.err.find("connect("), std::string::npos) << "no log-on: " << run.err;
}

}
