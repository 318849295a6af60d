// The Windows menu's own commands in the running program: Close Window (Ctrl-W), Zoom Window,
// Minimize Window (Ctrl-M) and Bring All to Front act on the front window, chat and log windows
// alike, or are disabled.

#include "app/ma_internal.h"
#include "app/ma_main.h"
#include "chat/cw_window.h"
#include "chat/fp_picker.h"
#include "platform/menu/menu.h"
#include "platform/window/window.h"
#include "shell/ma_menus.h"
#include "support/golden.h"
#include "support/headless_screen.h"
#include "support/local_http.h"
#include "support/temp_home.h"
#include "tests/app/in_process.h"

#include <gtest/gtest.h>

namespace {

constexpr uint16_t kScL = 15;
constexpr uint16_t kScM = 16;
constexpr uint16_t kScN = 17;
constexpr uint16_t kScW = 26;
constexpr uint16_t kScLeftCtrl = 224;

class WindowCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_screen.ok());
        apptest::StartInProcess(m_home, m_web, &m_status);
        if (HasFatalFailure())
            return;
        Passes(50);
        ASSERT_NE(CwActive(), nullptr);
    }

    void TearDown() override
    {
        if (gWinTracking)
            MaShutDown(&m_status);
        platform::SetWaitLimit(-1);
    }

    void Passes(int n)
    {
        for (int i = 0; i < n && !m_status.quit; ++i)
            MaLoopPass(&m_status);
    }

    void CtrlKey(uint16_t scancode)
    {
        m_screen.Key(scancode, platform::kInputCtrl, nullptr);
        m_screen.KeyUp(kScLeftCtrl, 0);
        Passes(20);
    }

    // The command's item as the menu shows it after the loop looked at the front window.
    static bool Enabled(uint16_t command)
    {
        shell::MaAdjustWindowCommands();
        uint16_t menu = 0;
        uint16_t item = 0;
        if (!maMenuCls || !maMenuCls->FindCmnd(command, nullptr, &menu, &item))
            return false;
        return IsMenuItemEnabled(GetMenuHandle(kWindowsMenuID), item);
    }

    void MenuChoice(uint16_t command)
    {
        uint16_t menu = 0;
        uint16_t item = 0;
        ASSERT_TRUE(maMenuCls && maMenuCls->FindCmnd(command, nullptr, &menu, &item));
        menuBar((uint32_t(uint16_t(kWindowsMenuID)) << 16) | item, &m_status);
        Passes(20);
    }

    testsupport::TempHome m_home { "brelm-wincmd" };
    testsupport::LocalHttp m_web;
    HeadlessScreen m_screen { 1024, 768 };
    StatusRec m_status {};
};

TEST_F(WindowCommandsTest, CtrlWClosesTheFrontWindowLogAndChatAlike)
{
    WindowRef chat = CwActive();
    CwInfoHdl record = chat::RecordOf(chat);
    ASSERT_NE(record, nullptr);
    if (!(*record)->logWindow)
        CtrlKey(kScL);
    WindowRef log = (*record)->logWindow;
    ASSERT_NE(log, nullptr) << "no log window";
    SelectWindow(log);
    Passes(10);
    ASSERT_EQ(FrontNonFloatingWindow(), log);
    EXPECT_TRUE(Enabled(kCmdCloseWindow));
    CtrlKey(kScW);
    EXPECT_EQ((*record)->logWindow, nullptr) << "Ctrl-W left the log window open";
    EXPECT_EQ(CwActive(), chat);

    // A second chat window in front: Ctrl-W closes it, and the first one stays.
    CtrlKey(kScN);
    ASSERT_EQ(gCwWindowCnt, 2);
    WindowRef second = FrontNonFloatingWindow();
    ASSERT_NE(second, chat);
    CtrlKey(kScW);
    EXPECT_EQ(gCwWindowCnt, 1) << "Ctrl-W left the second chat window open";
    EXPECT_TRUE(IsValidWindowPtr(chat));
}

TEST_F(WindowCommandsTest, EachEnabledCommandActsOnTheFrontWindow)
{
    WindowRef chat = FrontNonFloatingWindow();
    ASSERT_NE(chat, nullptr);
    // Minimize on the painted screen collapses the window as its frame's box does; where the
    // frame has no such box the item is disabled and the key does nothing.
    bool canMinimize = Enabled(kCmdMinimizeWindow);
    EXPECT_EQ(canMinimize, platform::WindowHasBox(chat, inCollapseBox));
    CtrlKey(kScM);
    EXPECT_EQ(bool(IsWindowCollapsed(chat)), canMinimize);
    // Zoom changes the window's size where its frame has a zoom box, and is disabled elsewhere.
    if (IsWindowCollapsed(chat))
        (void)CollapseWindow(chat, false); // Ignored: the window was collapsed just now.
    Rect before {};
    (void)GetWindowBounds(chat, kWindowStructureRgn, &before);
    bool canZoom = Enabled(kCmdZoomWindow);
    EXPECT_EQ(canZoom, platform::WindowHasBox(chat, inZoomOut) || platform::WindowHasBox(chat, inZoomIn));
    if (canZoom) {
        MenuChoice(kCmdZoomWindow);
        Rect after {};
        (void)GetWindowBounds(chat, kWindowStructureRgn, &after);
        EXPECT_FALSE(before.top == after.top && before.left == after.left && before.bottom == after.bottom
            && before.right == after.right)
            << "Zoom Window did nothing";
    }
    EXPECT_TRUE(Enabled(kCmdBringAllToFront));
}


// New Chat Window (Ctrl-N) opens the second window, and its transcript, down and right of the
// first ones, not exactly over them.
TEST_F(WindowCommandsTest, ASecondChatWindowAndItsLogCascadeFromTheFirst)
{
    auto frame = [](WindowRef w) {
        Rect r {};
        EXPECT_EQ(GetWindowBounds(w, kWindowStructureRgn, &r), noErr);
        return r;
    };
    auto logOf = [&](WindowRef chat) {
        CwInfoHdl record = chat::RecordOf(chat);
        if (record && !(*record)->logWindow)
            CtrlKey(kScL);
        return record ? (*record)->logWindow : nullptr;
    };
    WindowRef first = CwActive();
    WindowRef firstLog = logOf(first);
    ASSERT_NE(firstLog, nullptr);
    SelectWindow(first);
    CtrlKey(kScN);
    ASSERT_EQ(gCwWindowCnt, 2);
    WindowRef second = CwActive();
    ASSERT_NE(second, first);
    WindowRef secondLog = logOf(second);
    ASSERT_NE(secondLog, nullptr);
    struct Pair {
        char const* what;
        WindowRef one, two;
    } const pairs[] = { { "chat windows", first, second }, { "logs", firstLog, secondLog } };
    for (Pair const& p : pairs) {
        SCOPED_TRACE(p.what);
        Rect a = frame(p.one), b = frame(p.two);
        EXPECT_GT(b.top, a.top);
        EXPECT_GT(b.left, a.left);
    }
}


// A floating window's title bar as the face picker opens: its widgets in one row, its title
// "Faces" whole beside them.
TEST_F(WindowCommandsTest, GoldenFloatingTitleBar)
{
    WindowRef picker = FpOpen(CwActive());
    ASSERT_NE(picker, nullptr);
    Passes(20);
    Rect frame {}, content {};
    ASSERT_EQ(GetWindowBounds(picker, kWindowStructureRgn, &frame), noErr);
    ASSERT_EQ(GetWindowBounds(picker, kWindowContentRgn, &content), noErr);
    frame.bottom = content.top;
    EXPECT_TRUE(testsupport::MatchesGolden("pixels/floating-title", testsupport::ScreenArea(frame)));
}

}
