// The real program on a real X display: a virtual X server and a small window manager, both
// started here, with each of the program's windows a desktop window of its own (the default), or
// its painted screen in one desktop window (--desktop). What a user does there
// is done with real input (the X test extension), and what they see is read from the display.

#include "desktop/desktop_support.h"

#include "support/program_prefs.h"
#include "support/temp_home.h"

#include "resources/app_resources.h"
#include "shell/ma_prefs.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace desktoptest;
using testsupport::TempHome;

constexpr int kScreenW = 1024;
constexpr int kScreenH = 768;
// The File title in the strip, and its Quit item (last, below three separators) in the open menu.
constexpr int kFileTitleH = 150;
constexpr int kQuitV = 142;
// The log window's saved place (its content's top-left), just below the menu bar, partly behind
// the chat window and sticking out left of it, and a point on its title bar there (right of its
// title). The chat window's frame starts at kChatFrameLeft: a close widget left of it is the log's.
constexpr Point kSessionLogAt { 50, 4 };
constexpr int kLogTitleH = 260;
constexpr int kLogTitleV = 30;
constexpr int kChatFrameLeft = 57;

class DesktopSessionTest : public ProgramOnDisplayTest {
protected:
    void SetUp() override
    {
        if (!StartDisplay())
            return;
        {
            PrefsCls prefs;
            ASSERT_EQ(prefs.GetError(), 0);
            prefs.settings.logWinPos = kSessionLogAt;
            ASSERT_EQ(prefs.Save(), 0);
        }
        m_program = Spawn({ std::string(BRELM_BINARY_DIR) + "/brelm", "--desktop",
                              std::to_string(kScreenW) + "x" + std::to_string(kScreenH) },
            ProgramEnv(m_x->name(), Scale()),
            -1, m_home.Root().c_str());
        ASSERT_GT(m_program, 0);
        ASSERT_TRUE(WaitFor([&] { return (m_window = m_x->WindowOf(m_program)) != 0; }, 30000))
            << "the program's desktop window did not appear";
        // The chat window is up once its title bar shows.
        ASSERT_TRUE(WaitFor([&] { return TitleBar().has_value(); }, 30000)) << "no chat window frame on the display";
    }

    // The desktop's scale the program is started with.
    virtual int Scale() const { return 1; }

    // The painted screen as the display shows it, one sample of each scaled pixel, and where it
    // lies on the root.
    std::vector<uint32_t> Shown()
    {
        if (Window w = m_x->WindowOf(m_program); w != 0)
            m_window = w;
        m_origin = m_x->Origin(m_window);
        int s = Scale();
        std::vector<uint32_t> shown = m_x->Grab(m_origin.first, m_origin.second, kScreenW * s, kScreenH * s);
        if (s == 1)
            return shown;
        std::vector<uint32_t> out(size_t(kScreenW) * kScreenH);
        for (int y = 0; y < kScreenH; ++y)
            for (int x = 0; x < kScreenW; ++x)
                out[size_t(y) * kScreenW + size_t(x)] = shown[size_t(y * s) * size_t(kScreenW * s) + size_t(x * s)];
        return out;
    }

    // Root coordinates of the middle of screen pixel (h, v).
    int RootH(int h) const { return m_origin.first + h * Scale() + Scale() / 2; }
    int RootV(int v) const { return m_origin.second + v * Scale() + Scale() / 2; }

    // Quit chosen from the strip's File menu with the mouse: press on the title, go down the open
    // menu to its last item, let go there.
    void ChooseQuit()
    {
        uint32_t closed = Shown()[size_t(kQuitV) * kScreenW + size_t(kFileTitleH)];
        m_x->MoveTo(RootH(kFileTitleH), RootV(10));
        m_x->Button(true);
        std::vector<uint32_t> open;
        ASSERT_TRUE(WaitFor(
            [&] {
                open = Shown();
                return open[size_t(kQuitV) * kScreenW + size_t(kFileTitleH)] != closed;
            },
            10000))
            << "no menu dropped";
        m_x->DragTo(RootH(kFileTitleH), RootV(10), RootH(kFileTitleH), RootV(kQuitV));
        m_x->Button(false);
        EXPECT_EQ(WaitExit(&m_program, 30000), 0);
    }

    // The active title bar's top-left run, in screen coordinates.
    std::optional<std::pair<int, int>> TitleBar() { return FindActiveTitleBar(Shown(), kScreenW); }

    Window m_window { 0 };
    std::pair<int, int> m_origin {};
};

TEST_F(DesktopSessionTest, TheDisplayShowsTheChatWindowFrame)
{
    std::vector<uint32_t> px = Shown();
    // An active title bar with its red close widget at the left.
    EXPECT_TRUE(FindActiveTitleBar(px, kScreenW).has_value());
}

TEST_F(DesktopSessionTest, DraggingTheTitleBarMovesTheWindow)
{
    // The log window's title bar lies just below the strip, partly behind the chat window: a
    // click there brings it to the front (its title bar turns active), a drag then moves it.
    int grabX = m_origin.first + kLogTitleH;
    int grabY = m_origin.second + kLogTitleV;
    std::optional<std::pair<int, int>> before;
    m_x->MoveTo(grabX, grabY);
    m_x->Button(true);
    m_x->Button(false);
    ASSERT_TRUE(WaitFor(
        [&] {
            before = TitleBar();
            return before && before->first < kChatFrameLeft;
        },
        15000))
        << "the log window did not come to the front";
    m_x->Button(true);
    m_x->DragTo(grabX, grabY, grabX + 60, grabY + 200);
    m_x->Button(false);
    std::optional<std::pair<int, int>> after;
    ASSERT_TRUE(WaitFor(
        [&] {
            after = TitleBar();
            return after && *after != *before;
        },
        15000));
    // The window follows the hand; the last pixel or two of the way may be lost to how the
    // server coalesces the moves.
    EXPECT_NEAR(after->first, before->first + 60, 3);
    EXPECT_NEAR(after->second, before->second + 200, 3);
}

TEST_F(DesktopSessionTest, ChoosingQuitFromTheMenuStripEndsTheProgramCleanly)
{
    ChooseQuit();
}

TEST_F(DesktopSessionTest, LosingTheDisplayEndsTheProgramWithoutACrash)
{
    // The start-up's update check has started a transfer thread by now; the display's loss ends
    // the process from inside the X library, past the program's own shutdown.
    m_x->KillServer();
    int status = WaitExit(&m_program, 30000);
    EXPECT_GE(status, 0) << "the program did not end";
    EXPECT_LT(status, 128) << "the program was killed by signal " << status - 128;
}

TEST_F(DesktopSessionTest, ThePaintedScreenGrowsWithItsWindow)
{
    constexpr uint32_t kDesktopColour = 0x304860;
    constexpr int kW = 1200;
    constexpr int kH = 900;
    XResizeWindow(m_x->display(), m_window, kW, kH);
    XFlush(m_x->display());
    // The new stretch shows screen, not a stretched picture: the menu bar runs on to the new
    // right edge, and the desktop's colour fills the new bottom-right corner.
    EXPECT_TRUE(WaitFor(
        [&] {
            m_origin = m_x->Origin(m_window);
            uint32_t bar = m_x->Grab(m_origin.first + 900, m_origin.second + 10, 1, 1).front();
            uint32_t barEnd = m_x->Grab(m_origin.first + kW - 20, m_origin.second + 10, 1, 1).front();
            uint32_t corner = m_x->Grab(m_origin.first + kW - 20, m_origin.second + kH - 20, 1, 1).front();
            return m_x->Size(m_window) == std::make_pair(kW, kH) && barEnd == bar && corner == kDesktopColour;
        },
        15000))
        << "the screen did not grow with its window";
    // The title bar found on the grown screen is still the chat window's, where it was.
    EXPECT_TRUE(FindActiveTitleBar(m_x->Grab(m_origin.first, m_origin.second, kW, kH), kW).has_value());
}

// On a display scaled by 2 the screen shows at twice its size, each pixel a 2 x 2 block, and
// the mouse still lands on the screen pixel under it.
class ScaledDesktopTest : public DesktopSessionTest {
protected:
    int Scale() const override { return 2; }
};

TEST_F(ScaledDesktopTest, TheScreenShowsAtTwiceItsSizeAndClicksLandUnscaled)
{
    XWindowAttributes a {};
    ASSERT_TRUE(XGetWindowAttributes(m_x->display(), m_window, &a));
    EXPECT_EQ(a.width, kScreenW * 2);
    EXPECT_EQ(a.height, kScreenH * 2);
    auto bar = TitleBar();
    ASSERT_TRUE(bar.has_value());
    std::vector<uint32_t> whole = m_x->Grab(m_origin.first, m_origin.second, kScreenW * 2, kScreenH * 2);
    // The close widget's pixel is a 2 x 2 block of its red.
    uint32_t red = whole[size_t(bar->second * 2) * size_t(kScreenW * 2) + size_t(bar->first * 2)];
    EXPECT_TRUE(IsCloseRed(red)) << std::hex << red;
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx)
            EXPECT_EQ(whole[size_t(bar->second * 2 + dy) * size_t(kScreenW * 2) + size_t(bar->first * 2 + dx)], red);
    ChooseQuit();
}


// Each window a desktop window of its own: the chat window and the log window come up as two
// top-level windows at the places saved in the preferences, each document window with the menu
// strip above its frame.
class DesktopWindowsTest : public ProgramOnDisplayTest {
protected:
    static constexpr int kStrip = 22;                  // The menu strip's height.
    static constexpr Point kChatAt { 300, 420 };       // Saved content top-lefts (v, h).
    static constexpr Point kLogAt { 120, 60 };

    void SetUp() override
    {
        if (!StartDisplay())
            return;
        {
            PrefsCls prefs;
            ASSERT_EQ(prefs.GetError(), 0);
            prefs.settings.chatWinPos = kChatAt;
            prefs.settings.logWinPos = kLogAt;
            Arrange(prefs.settings);
            ASSERT_EQ(prefs.Save(), 0);
        }
        m_program = Spawn({ std::string(BRELM_BINARY_DIR) + "/brelm" },
ProgramEnv(m_x->name(), 1),
            -1, m_home.Root().c_str());
        ASSERT_GT(m_program, 0);
        // A sanitizer build starting beside other test runs can take its time.
        ASSERT_TRUE(WaitFor([&] { return Chat() != 0 && Log() != 0; }, 60000))
            << "the chat and log windows did not both come up as desktop windows; titles shown: " << Titles();
        ASSERT_TRUE(WaitFor([&] { return FrameShown(Chat()).has_value(); }, 30000)) << "no chat window frame on the display";
    }

    // More of the saved settings, for the tests that need them.
    virtual void Arrange(PfGenSettingRec& settings) { (void)settings; }

    // The program's desktop windows by title: the log window's is "Log"; the chat window is the
    // other one with a title.
    Window Log() { return Find([](std::string const& t) { return t == "Log"; }); }
    std::string Titles()
    {
        std::string all;
        for (Window w : m_x->WindowsOf(m_program))
            all += "\"" + m_x->TitleOf(w) + "\" ";
        return all;
    }
    Window Chat() { return Find([](std::string const& t) { return !t.empty() && t != "Log"; }); }
    Window Find(std::function<bool(std::string const&)> const& want)
    {
        for (Window w : m_x->WindowsOf(m_program))
            if (want(m_x->TitleOf(w)))
                return w;
        return 0;
    }

    // The active title bar in w's pixels as the display shows them (window coordinates).
    std::optional<std::pair<int, int>> FrameShown(Window w)
    {
        if (w == 0)
            return std::nullopt;
        auto [x, y] = m_x->Origin(w);
        auto [width, height] = m_x->Size(w);
        if (width <= 0 || height <= 0)
            return std::nullopt;
        return FindActiveTitleBar(m_x->Grab(x, y, width, height), width);
    }

};

TEST_F(DesktopWindowsTest, ChatAndLogAreSeparateTitledWindowsAtTheirSavedPlaces)
{
    Window chat = Chat();
    Window log = Log();
    EXPECT_NE(chat, log);
    // The desktop window holds the strip, then the frame around the content: the content's
    // saved top-left lies just inside, below the strip and the title bar.
    for (auto [w, at] : { std::make_pair(chat, kChatAt), std::make_pair(log, kLogAt) }) {
        auto [x, y] = m_x->Origin(w);
        EXPECT_GE(at.h - x, 0) << m_x->TitleOf(w);
        EXPECT_LE(at.h - x, 8) << m_x->TitleOf(w);
        EXPECT_GE(at.v - y, kStrip + 10) << m_x->TitleOf(w);
        EXPECT_LE(at.v - y, kStrip + 40) << m_x->TitleOf(w);
    }
    // A screenshot of the display shows the chat window's frame: its active title bar just
    // below the strip.
    auto bar = FrameShown(chat);
    ASSERT_TRUE(bar.has_value());
    EXPECT_GE(bar->second, kStrip);
    EXPECT_LT(bar->second, kStrip + 12);
}

// Nothing of the program is drawn through OpenGL: no GL driver is loaded and none of its
// rendering threads runs while no room is 3-D.
TEST_F(DesktopWindowsTest, NoGLDriverRunsBeforeA3DRoom)
{
    std::string proc = "/proc/" + std::to_string(m_program);
    std::ifstream maps(proc + "/maps");
    ASSERT_TRUE(maps.good());
    std::string line;
    while (std::getline(maps, line)) {
        EXPECT_EQ(line.find("_dri.so"), std::string::npos) << line;
        EXPECT_EQ(line.find("libgallium"), std::string::npos) << line;
    }
    for (auto const& task : std::filesystem::directory_iterator(proc + "/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        EXPECT_EQ(name.find("llvmpipe"), std::string::npos) << "a GL rendering thread runs: " << name;
    }
}

TEST_F(DesktopWindowsTest, DraggingTheTitleBarMovesTheWindow)
{
    Window chat = Chat();
    auto bar = FrameShown(chat);
    ASSERT_TRUE(bar.has_value());
    auto [x0, y0] = m_x->Origin(chat);
    int grabX = x0 + bar->first + 60;
    int grabY = y0 + bar->second + 4;
    m_x->MoveTo(grabX, grabY);
    m_x->Button(true);
    // The desktop takes the move over only once the program has answered the press (its hit
    // test): a hand holds the button a moment before it pulls, and so does this one.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    m_x->DragTo(grabX, grabY, grabX + 80, grabY + 120);
    m_x->Button(false);
    std::pair<int, int> after;
    ASSERT_TRUE(WaitFor(
        [&] {
            after = m_x->Origin(chat);
            return after.first != x0 || after.second != y0;
        },
        15000))
        << "the window did not move";
    EXPECT_NEAR(after.first, x0 + 80, 3);
    EXPECT_NEAR(after.second, y0 + 120, 3);
    // It still shows its frame where it went.
    EXPECT_TRUE(WaitFor([&] { return FrameShown(chat).has_value(); }, 10000));
}

TEST_F(DesktopWindowsTest, ChoosingQuitFromTheMenuStripEndsTheProgramCleanly)
{
    Window chat = Chat();
    auto [x, y] = m_x->Origin(chat);
    auto pixel = [&](int h, int v) { return m_x->Grab(h, v, 1, 1).front(); };
    // The File title in the strip; Quit, the menu's last item, as far below the strip as on the
    // painted screen below its bar.
    int fileX = x + kFileTitleH;
    int quitY = y + kQuitV;
    uint32_t closed = pixel(fileX, quitY);
    m_x->MoveTo(fileX, y + 10);
    m_x->Button(true);
    ASSERT_TRUE(WaitFor([&] { return pixel(fileX, quitY) != closed; }, 10000)) << "no menu dropped from the strip";
    m_x->DragTo(fileX, y + 10, fileX, quitY);
    m_x->Button(false);
    EXPECT_EQ(WaitExit(&m_program, 30000), 0);
}

TEST_F(DesktopWindowsTest, TheDesktopsCloseRequestClosesTheWindowAsItsCloseBoxWould)
{
    m_x->RequestClose(Log());
    EXPECT_TRUE(WaitFor([&] { return Log() == 0; }, 15000)) << "the log window stayed";
    EXPECT_NE(Chat(), 0u);
    int status = 0;
    EXPECT_EQ(waitpid(m_program, &status, WNOHANG), 0) << "the program ended";
}

// A log window narrower than the menu bar's titles: its strip still holds them all, hanging
// over the frame's right edge, and only the strip and the frame are the window's own pixels; the
// rest of its desktop window's box shows the desktop below.
// A first run: the log window has no place of its own and opens below the chat window, its
// strip clear of the chat window's frame.
class FirstRunWindowsTest : public DesktopWindowsTest {
protected:
    void Arrange(PfGenSettingRec& settings) override { settings.logWinPos = Point { 40, 40 }; } // The factory's.
};

TEST_F(FirstRunWindowsTest, TheLogOpensBelowTheChatWindowItsStripClearOfIt)
{
    auto [chatX, chatY] = m_x->Origin(Chat());
    auto [chatW, chatH] = m_x->Size(Chat());
    auto [logX, logY] = m_x->Origin(Log());
    EXPECT_EQ(logX, chatX);
    EXPECT_GE(logY, chatY + chatH) << "the log window's strip lies over the chat window";
    EXPECT_LE(logY, chatY + chatH + 20);
    (void)chatW;
}

class NarrowWindowTest : public DesktopWindowsTest {
protected:
    static constexpr uint32_t kRootColour = 0x6B8E23; // Found nowhere in the program's pictures.
    static constexpr int kLogWidth = 100;             // The narrowest the log takes.

    void SetUp() override
    {
        DesktopWindowsTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        Display* d = m_x->display();
        XSetWindowBackground(d, DefaultRootWindow(d), kRootColour);
        XClearWindow(d, DefaultRootWindow(d));
        XSync(d, False);
    }

    void Arrange(PfGenSettingRec& settings) override { settings.logWinSize = Point { 250, kLogWidth }; }

    uint32_t Pixel(int h, int v) { return m_x->Grab(h, v, 1, 1).front(); }

    // The root x just past the right edge of w's frame, as the display shows it: where the
    // desktop's colour starts on a row well inside the frame.
    int FrameRight(Window w)
    {
        auto [x, y] = m_x->Origin(w);
        int width = m_x->Size(w).first;
        std::vector<uint32_t> row = m_x->Grab(x, y + kStrip + 60, width, 1);
        int i = 0;
        while (i < width && row[size_t(i)] != kRootColour)
            ++i;
        return x + i;
    }

    // The right end of the strip's last title: the rightmost dark text pixel in the strip's rows,
    // root coordinates.
    std::optional<std::pair<int, int>> LastTitle(Window w)
    {
        auto [x, y] = m_x->Origin(w);
        int width = m_x->Size(w).first;
        std::vector<uint32_t> strip = m_x->Grab(x, y, width, kStrip);
        for (int i = width - 1; i >= 0; --i)
            for (int j = 4; j < kStrip - 4; ++j) {
                uint32_t p = strip[size_t(j) * size_t(width) + size_t(i)];
                if (((p >> 16) & 0xFF) < 0x60 && ((p >> 8) & 0xFF) < 0x60 && (p & 0xFF) < 0x60)
                    return std::make_pair(x + i, y + j);
            }
        return std::nullopt;
    }
};

TEST_F(NarrowWindowTest, TheStripOverhangsTheFrameAndTheRestOfTheBoxShowsTheDesktop)
{
    Window log = Log();
    auto [x, y] = m_x->Origin(log);
    auto [width, height] = m_x->Size(log);
    // The desktop window is as wide as the strip, far wider than the frame (the content and a
    // few pixels of border on each side).
    ASSERT_GT(width, kLogWidth + 60) << "the strip is cut at the frame";
    ASSERT_GT(height, kStrip + 60);
    // Below the overhang, inside the box but outside the frame: the desktop's own colour; above
    // it, the strip; inside the frame, not the desktop.
    EXPECT_TRUE(WaitFor([&] { return Pixel(x + width - 4, y + kStrip + 20) == kRootColour; }, 10000))
        << std::hex << Pixel(x + width - 4, y + kStrip + 20);
    EXPECT_NE(Pixel(x + width - 4, y + kStrip / 2), kRootColour);
    EXPECT_NE(Pixel(x + kLogWidth / 2, y + kStrip + 60), kRootColour);
    // The frame ends well before the box does, and the strip's titles run on past it.
    int frameRight = FrameRight(log);
    EXPECT_LT(frameRight, x + kLogWidth + 60);
    auto title = LastTitle(log);
    ASSERT_TRUE(title.has_value()) << "no menu title in the strip";
    EXPECT_GT(title->first, frameRight + 100) << "the last title does not lie over the strip's overhang";
}

TEST_F(NarrowWindowTest, AClickOnTheLastTitleOverTheOverhangOpensItsMenu)
{
    Window log = Log();
    auto title = LastTitle(log);
    ASSERT_TRUE(title.has_value()) << "no menu title in the strip";
    // The menu drops below its title, over what the overhang lets through.
    int atX = title->first - 2;
    ASSERT_GT(atX, FrameRight(log)) << "the last title lies over the frame";
    int belowY = m_x->Origin(log).second + kStrip + 8;
    uint32_t closed = Pixel(atX, belowY);
    m_x->MoveTo(atX, title->second);
    m_x->Button(true);
    EXPECT_TRUE(WaitFor([&] { return Pixel(atX, belowY) != closed; }, 10000)) << "no menu dropped from the last title";
    m_x->Button(false);
}

// The outline is given to the desktop when it changes, not with every new picture: a move keeps
// it, a resize remakes it (the frame's new rows show, the frame as wide as before).
TEST_F(NarrowWindowTest, AMoveKeepsTheOutlineAndAResizeRemakesIt)
{
    Window log = Log();
    Display* d = m_x->display();
    int shapeEvent = 0;
    int shapeError = 0;
    ASSERT_TRUE(XShapeQueryExtension(d, &shapeEvent, &shapeError));
    XShapeSelectInput(d, log, ShapeNotifyMask);
    auto reshapes = [&] {
        int n = 0;
        XSync(d, False);
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == shapeEvent + ShapeNotify)
                ++n;
        }
        return n;
    };
    (void)reshapes();
    auto [x, y] = m_x->Origin(log);
    auto [width, height] = m_x->Size(log);
    XMoveWindow(d, log, x + 40, y + 30);
    ASSERT_TRUE(WaitFor([&] { return m_x->Origin(log) == std::make_pair(x + 40, y + 30); }, 10000)) << "the window did not move";
    // The program has taken the move once the frame shows at its new place.
    int const belowFrame = y + 30 + height + 40;
    ASSERT_TRUE(WaitFor([&] { return FrameRight(log) < x + 40 + kLogWidth + 60; }, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(reshapes(), 0) << "a move remade the outline";
    ASSERT_EQ(Pixel(x + 40 + kLogWidth / 2, belowFrame), kRootColour);
    XResizeWindow(d, log, unsigned(width), unsigned(height + 80));
    EXPECT_TRUE(WaitFor([&] { return reshapes() > 0; }, 10000)) << "a resize left the outline as it was";
    EXPECT_TRUE(WaitFor([&] { return Pixel(x + 40 + kLogWidth / 2, belowFrame) != kRootColour; }, 10000))
        << "the frame's new rows do not show";
    // The desktop window kept the strip's width: the frame keeps its own, it does not take the
    // strip's.
    EXPECT_LT(FrameRight(log), x + 40 + kLogWidth + 60) << "the frame grew to its strip's width";
}

// Saved near the display's right edge, where the frame fits but the strip over it would not: the
// window comes up moved left until its strip ends on the display.
class NarrowWindowAtTheEdgeTest : public NarrowWindowTest {
protected:
    static constexpr int kDisplayW = 2560; // The virtual display's width.
    static constexpr int kSavedH = kDisplayW - 260;

    void Arrange(PfGenSettingRec& settings) override
    {
        NarrowWindowTest::Arrange(settings);
        settings.logWinPos = Point { kLogAt.v, int16_t(kSavedH) };
    }
};

TEST_F(NarrowWindowAtTheEdgeTest, TheStripStaysOnTheDisplay)
{
    Window log = Log();
    int right = 0;
    EXPECT_TRUE(WaitFor(
        [&] {
            right = m_x->Origin(log).first + m_x->Size(log).first;
            return right <= kDisplayW;
        },
        10000))
        << "the strip ends at " << right;
    EXPECT_LT(m_x->Origin(log).first, kSavedH - 100) << "the window was not moved left";
    // The whole strip shows, its last title included.
    auto title = LastTitle(log);
    ASSERT_TRUE(title.has_value());
    EXPECT_GT(title->first, FrameRight(log) + 100);
}

// Quitting while a floating window is open, just after the desktop activated the chat window:
// the program is connected to a world of its own (whose talk keeps waking the wait from the
// watcher thread) and ends with status 0 every time.
class QuitWithFloatingWindowTest : public ProgramOnDisplayTest {
protected:
    // A free port of 127.0.0.1 for the world.
    static uint16_t FreePort()
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        uint16_t port = 0;
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0
            && getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        if (fd >= 0)
            close(fd);
        return port;
    }

    // True once something listens on port of 127.0.0.1.
    static bool Listening(uint16_t port)
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        bool up = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (fd >= 0)
            close(fd);
        return up;
    }

    Window Titled(std::function<bool(std::string const&)> const& want)
    {
        for (Window w : m_x->WindowsOf(m_program))
            if (want(m_x->TitleOf(w)))
                return w;
        return 0;
    }

    void TearDown() override
    {
        ProgramOnDisplayTest::TearDown();
        Stop(m_world);
    }

    pid_t m_world { -1 };
};

TEST_F(QuitWithFloatingWindowTest, QuittingJustAfterTheDesktopActivatedTheChatWindowEndsWithStatusZero)
{
    if (!StartDisplay())
        return;
    uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    m_world = Spawn({ std::string(BRELM_BINARY_DIR) + "/testworld", "--port", std::to_string(port),
                        "--community-port", "0", "--members-port", "0" },
        {});
    ASSERT_GT(m_world, 0);
    ASSERT_TRUE(WaitFor([&] { return Listening(port); }, 30000)) << "the world did not start";
    std::string url = "brelm://127.0.0.1:" + std::to_string(port) + "/";
    constexpr int kRuns = 20;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        m_program = Spawn({ std::string(BRELM_BINARY_DIR) + "/brelm", url }, ProgramEnv(m_x->name(), 1), -1,
            m_home.Root().c_str());
        ASSERT_GT(m_program, 0);
        auto chatTitle = [](std::string const& t) { return !t.empty() && t != "Log" && t != "Rooms"; };
        Window chat = 0;
        ASSERT_TRUE(WaitFor([&] { return (chat = Titled(chatTitle)) != 0; }, 60000)) << "no chat window";
        // The room list answers only once the world has let the user in: asked again until it shows.
        Window rooms = 0;
        for (int ask = 0; ask < 60 && rooms == 0; ++ask) {
            m_x->Activate(chat);
            m_x->CtrlKey(XK_r);
            WaitFor([&] { return (rooms = Titled([](std::string const& t) { return t == "Rooms"; })) != 0; }, 500);
        }
        ASSERT_NE(rooms, 0u) << "the room list did not open";
        // The desktop activates the chat window; the user quits at once.
        m_x->Activate(chat);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        m_x->CtrlKey(XK_q);
        ASSERT_EQ(WaitExit(&m_program, 30000), 0);
    }
}

}
