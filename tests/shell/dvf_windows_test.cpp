// Framework services that need the screen: the error alert and its filter, window placement on a
// desktop of one or two screens, the bevelled frame's pixels and the key state.

#include "platform/cursor/cursor.h"
#include "platform/dialog/dialog.h"
#include "platform/qd/qd.h"
#include "resources/app_resources.h"
#include "shell/dvf_framework.h"
#include "support/headless_screen.h"
#include "support/pixels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr uint16_t kScA = 4;
constexpr uint16_t kScReturn = 40;
constexpr uint16_t kScKeypadEnter = 88;
constexpr uint16_t kScLCtrl = 224;

// ---- The error alert -------------------------------------------------------------------------

// What the headless script's part saw and did while error alerts were up.
std::vector<std::string> g_alertTexts; // The text of each alert seen, once per alert.
DialogRef g_lastAlert = nullptr;
bool g_askSecond = false;              // Request a second error alert from the first one.
bool g_answerAtOnce = false;           // Press OK at once.
bool g_sawFlagUp = false;
bool g_neededHelp = false;             // The alert ignored its input and had to be pressed.
int g_waits = 0;
platform::CursorKind g_cursorAtAlert = platform::CursorKind::Other;

void AlertHook()
{
    DialogRef up = platform::FrontModalDialog();
    if (!up)
        return;
    if (up != g_lastAlert) {
        g_lastAlert = up;
        g_waits = 0;
        g_alertTexts.push_back(platform::FrontModalTitle());
        g_sawFlagUp = ErrorDisplayed != 0;
        g_cursorAtAlert = platform::CurrentCursorKind();
        if (g_askSecond) {
            g_askSecond = false;
            DisplayErrorStr(0, 0, "second"); // Dropped while this one is up.
        }
    }
    if (g_answerAtOnce || ++g_waits > 200) {
        g_neededHelp = !g_answerAtOnce;
        EXPECT_TRUE(platform::ClickDialogButton("OK"));
    }
}

class DvfAlert : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(screen.ok());
        ASSERT_EQ(platform::LoadAppResources(), noErr);
        g_alertTexts.clear();
        g_lastAlert = nullptr;
        g_askSecond = g_answerAtOnce = g_sawFlagUp = g_neededHelp = false;
        platform::SetWaitHook(AlertHook);
    }
    void TearDown() override { platform::SetWaitHook(nullptr); }

    HeadlessScreen screen { 640, 480 };
};

TEST_F(DvfAlert, InjectedReturnAnswersTheErrorAlertAndASecondOneIsDropped)
{
    screen.Key(kScReturn);
    g_askSecond = true;
    SetCursor(*GetCursor(watchCursor));
    DVF_DisplayError(0, 0, DVF_ErRegister(-1, fnfErr));
    EXPECT_EQ(g_cursorAtAlert, platform::CursorKind::Arrow) << "the alert is answered with the arrow";
    EXPECT_FALSE(g_neededHelp) << "Return answered it";
    EXPECT_TRUE(g_sawFlagUp) << "the flag is up while the alert is";
    EXPECT_EQ(ErrorDisplayed, 0) << "and down once it is answered";
    ASSERT_EQ(g_alertTexts.size(), 1u) << "the second request showed no alert";
    EXPECT_EQ(g_alertTexts[0], "An error occurred: -43 (File not found)");
    EXPECT_EQ(platform::FrontModalTitle(), "");
}

TEST_F(DvfAlert, FormatComesFromTheNamedStringAndLongTextsAreCut)
{
    struct Case {
        int16_t list, index;
        std::string arg;
        std::string expect;
    } const cases[] = {
        { 0, 7, "x", "An error occurred: x" }, // List 0 means 10500/1 whatever the index.
        { kErrorStrListID, 2, "log", "Could not open the window: log" },
        { 0, 0, std::string(400, 'w'), "An error occurred: " + std::string(255 - 19, 'w') },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.expect.substr(0, 40));
        g_alertTexts.clear();
        g_lastAlert = nullptr;
        g_answerAtOnce = true;
        DisplayErrorStr(c.list, c.index, c.arg.c_str());
        ASSERT_EQ(g_alertTexts.size(), 1u);
        EXPECT_EQ(g_alertTexts[0], c.expect);
    }
}

TEST(DvfErFilter, ReturnOrEnterWithoutCommandIsItemOne)
{
    struct Case {
        EventKind what;
        char key;
        EventModifiers mods;
        bool taken;
    } const cases[] = {
        { keyDown, 13, 0, true },
        { keyDown, 3, 0, true },
        { autoKey, 13, 0, true },
        { keyDown, 13, cmdKey, false },
        { keyDown, 3, cmdKey, false },
        { keyDown, 'a', 0, false },
        { keyUp, 13, 0, false },
        { mouseDown, 13, 0, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.what) + "/" + std::to_string(int(c.key)) + "/" + std::to_string(c.mods));
        EventRecord ev {};
        ev.what = c.what;
        ev.message = uint8_t(c.key);
        ev.modifiers = c.mods;
        int16_t item = 99;
        EXPECT_EQ(bool(erFilter(nullptr, &ev, &item)), c.taken);
        EXPECT_EQ(item, c.taken ? 1 : 99);
    }
}

TEST_F(DvfAlert, KeypadEnterAnswersThroughTheFilter)
{
    screen.Key(kScKeypadEnter);
    DisplayErrorStr(0, 0, "enter");
    EXPECT_FALSE(g_neededHelp);
    EXPECT_EQ(g_alertTexts, std::vector<std::string> { "An error occurred: enter" });
    EXPECT_EQ(ErrorDisplayed, 0);
}

// ---- Window placement --------------------------------------------------------------------------

// One 320 x 240 screen, or two side by side.
std::vector<platform::ScreenSizeRec> SmallScreens(bool two)
{
    std::vector<platform::ScreenSizeRec> screens { { 320, 240 } };
    if (two)
        screens.push_back({ 320, 240 });
    return screens;
}

Point ContentTopLeft(WindowRef w)
{
    Rect r {};
    EXPECT_EQ(GetWindowBounds(w, kWindowContentRgn, &r), noErr);
    return Point { r.top, r.left };
}

WindowRef MakeWindow(Rect content)
{
    WindowRef w = nullptr;
    EXPECT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &content, &w), noErr);
    return w;
}

TEST(DvfWindowPos, PlacesOnTheDesktopOrFallsBackTo45)
{
    struct Case {
        char const* what;
        bool twoScreens;
        Point where;
        Point expect;
    } const cases[] = {
        { "unset position", true, { 0, 0 }, { 60, 70 } },
        { "a sum of zero also reads as unset", true, { -40, 40 }, { 60, 70 } },
        { "on the second screen", true, { 100, 400 }, { 100, 400 } },
        { "spanning both screens", true, { 100, 280 }, { 100, 280 } },
        { "top-left near the far edge", true, { 200, 630 }, { 200, 630 } },
        { "second screen gone", false, { 100, 400 }, { 45, 45 } },
        { "below every screen", true, { 300, 100 }, { 45, 45 } },
        { "top-left above the desktop, body visible", true, { -10, 100 }, { 45, 45 } },
        { "top-left under the menu bar", true, { 5, 100 }, { 45, 45 } },
        { "left of the desktop, body visible", true, { 100, -20 }, { 45, 45 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        HeadlessScreen screen(SmallScreens(c.twoScreens));
        ASSERT_TRUE(screen.ok());
        WindowRef w = MakeWindow(Rect { 60, 70, 160, 220 });
        MsSetWindowPos(w, c.where);
        EXPECT_EQ(ContentTopLeft(w), c.expect);
    }
    MsSetWindowPos(nullptr, Point { 100, 100 }); // No window: nothing happens.
}

Rect Frame(WindowRef w)
{
    Rect r {};
    EXPECT_EQ(GetWindowBounds(w, kWindowStructureRgn, &r), noErr);
    return r;
}

// A shown window of the class, its content at the given size and global top-left.
WindowRef ShownWindow(WindowClass cls, int16_t top, int16_t left, int16_t width, int16_t height)
{
    Rect content { top, left, int16_t(top + height), int16_t(left + width) };
    WindowRef w = nullptr;
    EXPECT_EQ(CreateNewWindow(cls, kWindowCloseBoxAttribute, &content, &w), noErr);
    if (w)
        ShowWindow(w);
    return w;
}

// Whether r lies wholly on the main screen, below the menu bar.
bool OnMainScreen(Rect const& r)
{
    Rect screen = (**GetMainDevice()).gdRect;
    screen.top = int16_t(screen.top + GetMBarHeight());
    return r.top >= screen.top && r.left >= screen.left && r.bottom <= screen.bottom && r.right <= screen.right;
}

// Floating windows with no saved place open one after another beside the chat window, each clear
// of those already open and wholly on the screen below the menu bar: to the right while the screen
// has room there, then to the left, then cascaded from the top-left.
TEST(DvfPlaceWindow, FloatingWindowsOpenBesideTheAnchorClearOfEachOther)
{
    enum class Side { Right, Left, Cascade };
    struct Case {
        char const* what;
        int16_t screenWidth;
        int16_t anchorLeft;
        std::vector<Side> sides; // Where each of the floating windows (120 x 100) lands.
    } const cases[] = {
        { "room on the right for a column and more", 800, 40, { Side::Right, Side::Right, Side::Right, Side::Right } },
        { "the anchor at the right edge", 640, 300, { Side::Left, Side::Left, Side::Left } },
        { "no room beside the anchor", 420, 40, { Side::Cascade, Side::Cascade } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        HeadlessScreen screen(std::vector<platform::ScreenSizeRec> { { c.screenWidth, 480 } });
        ASSERT_TRUE(screen.ok());
        WindowRef chat = ShownWindow(kDocumentWindowClass, 60, c.anchorLeft, 330, 300);
        Rect const chatFrame = Frame(chat);
        std::vector<WindowRef> open;
        for (size_t i = 0; i < c.sides.size(); ++i) {
            SCOPED_TRACE(i);
            WindowRef w = ShownWindow(kFloatingWindowClass, 0, 0, 120, 100);
            HideWindow(w);
            MsPlaceWindow(w, Point { 0, 0 }, MsOpenPlace::BesideAnchor, chat);
            ShowWindow(w);
            Rect const r = Frame(w);
            EXPECT_TRUE(OnMainScreen(r)) << r.top << "," << r.left;
            for (WindowRef other : open) {
                Rect const o = Frame(other);
                Rect common;
                EXPECT_FALSE(SectRect(&r, &o, &common)) << "overlaps a floating window at " << o.top << "," << o.left;
            }
            switch (c.sides[i]) {
            case Side::Right:
                EXPECT_GT(r.left, chatFrame.right);
                break;
            case Side::Left:
                EXPECT_LT(r.right, chatFrame.left);
                break;
            case Side::Cascade:
                EXPECT_LT(r.left, chatFrame.right);
                break;
            }
            open.push_back(w);
        }
        // The first one sits level with the anchor's top, right beside it.
        Rect const first = Frame(open[0]);
        if (c.sides[0] != Side::Cascade) {
            EXPECT_EQ(first.top, chatFrame.top);
        }
        if (c.sides[0] == Side::Right) {
            EXPECT_EQ(first.left, chatFrame.right + 6);
        }
        for (WindowRef w : open)
            DisposeWindow(w);
        DisposeWindow(chat);
    }
}

// A window that goes under another (the transcript under its chat window) opens there, left edges
// in line, when the screen has room below; else beside it; else still under it, moved up onto
// the screen, not at the screen's corner over it.
TEST(DvfPlaceWindow, BelowTheAnchorWhenThereIsRoomElseBesideIt)
{
    enum class Expect { Below, Beside, MovedUp };
    struct Case {
        char const* what;
        int16_t anchorWidth, anchorHeight; // Of its content, from (60, 40); the screen is 640 x 480.
        Expect expect;
    } const cases[] = {
        { "room below", 300, 140, Expect::Below },
        { "no room below", 300, 300, Expect::Beside },
        { "no room below nor beside", 560, 300, Expect::MovedUp },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        HeadlessScreen screen(std::vector<platform::ScreenSizeRec> { { 640, 480 } });
        ASSERT_TRUE(screen.ok());
        WindowRef chat = ShownWindow(kDocumentWindowClass, 60, 40, c.anchorWidth, c.anchorHeight);
        WindowRef w = ShownWindow(kDocumentWindowClass, 0, 0, 200, 150);
        HideWindow(w);
        MsPlaceWindow(w, Point { 0, 0 }, MsOpenPlace::BelowAnchor, chat);
        Rect const r = Frame(w);
        Rect const chatFrame = Frame(chat);
        EXPECT_TRUE(OnMainScreen(r)) << r.top << "," << r.left;
        switch (c.expect) {
        case Expect::Below:
            EXPECT_GT(r.top, chatFrame.bottom);
            EXPECT_EQ(r.left, chatFrame.left);
            break;
        case Expect::Beside:
            EXPECT_GT(r.left, chatFrame.right);
            break;
        case Expect::MovedUp:
            EXPECT_EQ(r.left, chatFrame.left);
            EXPECT_EQ(r.bottom, (**GetMainDevice()).gdRect.bottom);
            break;
        }
        DisposeWindow(w);
        DisposeWindow(chat);
    }
}

// A saved place is kept while the window's title bar can be reached there; one off every screen
// or under the menu bar gives way to the opening place, wholly on the main screen: centred on the
// screen, centred over the window it belongs to, or beside the chat window.
TEST(DvfPlaceWindow, SavedPlacesAreKeptOnlyWhereTheTitleBarCanBeReached)
{
    enum class Expect { Kept, CentredOnScreen, CentredOverChat, Beside };
    struct Case {
        char const* what;
        bool twoScreens;
        Point saved;
        MsOpenPlace how;
        bool anchored;
        Expect expect;
    } const cases[] = {
        { "on the main screen", false, { 100, 60 }, MsOpenPlace::Centred, false, Expect::Kept },
        { "on the second screen", true, { 100, 400 }, MsOpenPlace::Centred, false, Expect::Kept },
        { "the second screen unplugged", false, { 100, 400 }, MsOpenPlace::Centred, false, Expect::CentredOnScreen },
        { "the second screen unplugged, beside the chat window", false, { 100, 400 }, MsOpenPlace::BesideAnchor, true,
            Expect::Beside },
        { "the title bar under the menu bar", false, { 25, 60 }, MsOpenPlace::Centred, false, Expect::CentredOnScreen },
        { "never saved", false, { 0, 0 }, MsOpenPlace::Centred, false, Expect::CentredOnScreen },
        { "never saved, belonging to the chat window", false, { 0, 0 }, MsOpenPlace::Centred, true,
            Expect::CentredOverChat },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        HeadlessScreen screen(SmallScreens(c.twoScreens));
        ASSERT_TRUE(screen.ok());
        WindowRef chat = ShownWindow(kDocumentWindowClass, 40, 10, 120, 100);
        WindowRef w = ShownWindow(kDocumentWindowClass, 0, 0, 100, 80);
        HideWindow(w);
        MsPlaceWindow(w, c.saved, c.how, c.anchored ? chat : nullptr);
        Rect const r = Frame(w);
        Rect const main = (**GetMainDevice()).gdRect;
        Rect const chatFrame = Frame(chat);
        if (c.expect != Expect::Kept) {
            EXPECT_TRUE(OnMainScreen(r)) << r.top << "," << r.left;
        }
        switch (c.expect) {
        case Expect::Kept:
            EXPECT_EQ(ContentTopLeft(w), c.saved);
            break;
        case Expect::CentredOnScreen:
            EXPECT_LE(std::abs((r.left - main.left) - (main.right - r.right)), 1);
            break;
        case Expect::CentredOverChat:
            EXPECT_LE(std::abs((r.left - chatFrame.left) - (chatFrame.right - r.right)), 1);
            EXPECT_GE(r.top, chatFrame.top);
            break;
        case Expect::Beside:
            EXPECT_GT(r.left, chatFrame.right);
            break;
        }
        DisposeWindow(w);
        DisposeWindow(chat);
    }
    MsPlaceWindow(nullptr, Point { 100, 100 }, MsOpenPlace::Centred); // No window: nothing happens.
}

// Windows of one class opening at one place (chat windows at the place the first one saved) step
// down and right from each other instead of hiding each other exactly; a window of another
// class there, or one with no room left on the screen, stays where it was put.
TEST(DvfPlaceWindow, WindowsOpeningAtOnePlaceCascade)
{
    HeadlessScreen screen(std::vector<platform::ScreenSizeRec> { { 640, 480 } });
    ASSERT_TRUE(screen.ok());
    Point const saved { 80, 60 };
    std::vector<WindowRef> open;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        WindowRef w = ShownWindow(kDocumentWindowClass, 0, 0, 200, 150);
        HideWindow(w);
        MsPlaceWindow(w, saved, MsOpenPlace::Centred);
        ShowWindow(w);
        EXPECT_EQ(ContentTopLeft(w), (Point { int16_t(saved.v + 22 * i), int16_t(saved.h + 22 * i) }));
        open.push_back(w);
    }
    // A floating window at the same place is no document's twin.
    WindowRef palette = ShownWindow(kFloatingWindowClass, 0, 0, 100, 80);
    HideWindow(palette);
    MsPlaceWindow(palette, saved, MsOpenPlace::Centred);
    EXPECT_EQ(ContentTopLeft(palette), saved);
    DisposeWindow(palette);
    // Near the screen's bottom-right there is no room to step: the window opens at its place.
    Point const corner { 400, 250 };
    WindowRef low = ShownWindow(kDocumentWindowClass, 0, 0, 200, 150);
    MsPlaceWindow(low, corner, MsOpenPlace::Centred);
    WindowRef twin = ShownWindow(kDocumentWindowClass, 0, 0, 200, 150);
    HideWindow(twin);
    MsPlaceWindow(twin, corner, MsOpenPlace::Centred);
    EXPECT_EQ(ContentTopLeft(twin), corner);
    for (WindowRef w : { low, twin })
        DisposeWindow(w);
    for (WindowRef w : open)
        DisposeWindow(w);
}

// ---- The bevelled frame --------------------------------------------------------------------------

constexpr uint8_t Hi(uint16_t c) { return uint8_t(c >> 8); }
constexpr uint32_t Grey(uint16_t c) { return HeadlessScreen::Rgb(Hi(c), Hi(c), Hi(c)); }

class DvfFrame3d : public ::testing::Test {
protected:
    // A 20 × 20 world in back colour back, the frame drawn around (5, 5, 15, 15).
    void Draw(uint16_t back, int16_t depth)
    {
        Rect bounds { 0, 0, 20, 20 };
        ASSERT_EQ(NewGWorld(m_world.out(), 32, &bounds, nullptr, nullptr, 0), noErr);
        SetGWorld(m_world.get(), nullptr);
        RGBColor bc { back, back, back };
        RGBBackColor(&bc);
        EraseRect(&bounds);
        Rect r { 5, 5, 15, 15 };
        DVF_Frame3d(&r, depth);
        RGBColor fore;
        GetForeColor(&fore);
        EXPECT_EQ(fore, (RGBColor { 0, 0, 0 })) << "the fore colour is black afterwards";
    }
    uint32_t At(int16_t h, int16_t v) { return testsupport::PortPixel(m_world.get(), h, v); }

    platform::GWorldSaver m_saver;
    platform::UniqueGWorld m_world;
};

TEST_F(DvfFrame3d, DepthZeroIsALightFrameWithADarkOneUpLeft)
{
    Draw(0x5A5A, 0);
    EXPECT_EQ(At(15, 15), Grey(0x7B7B)) << "light ring just outside, bottom-right";
    EXPECT_EQ(At(10, 15), Grey(0x7B7B));
    EXPECT_EQ(At(10, 4), Grey(0x7B7B)) << "light top edge below the dark one";
    EXPECT_EQ(At(3, 3), Grey(0x1818)) << "dark ring one pixel up-left";
    EXPECT_EQ(At(14, 14), Grey(0x1818));
    EXPECT_EQ(At(10, 10), Grey(0x5A5A)) << "inside untouched";
    EXPECT_EQ(At(2, 2), Grey(0x5A5A));
}

TEST_F(DvfFrame3d, RingsStepTowardTheBackColour)
{
    struct Case {
        uint16_t back;
        int16_t depth;
        struct Px {
            int16_t h, v;
            uint16_t grey;
        } px[6];
    };
    // Steps: back 0x5A5A gives dark += 0x2121 and light -= 0x1090 a ring; white gives
    // dark += 0x73F3 and light += 0x4242 (light - back is negative: signed arithmetic).
    Case const cases[] = {
        { 0x5A5A, 2, { { 4, 10, 0x1818 }, { 10, 4, 0x1818 }, { 15, 10, 0x1818 }, { 10, 15, 0x7B7B }, { 3, 10, 0x3939 }, { 10, 16, 0x6AEB } } },
        { 0x5A5A, -2, { { 10, 4, 0x7B7B }, { 4, 10, 0x3939 }, { 15, 10, 0x3939 }, { 10, 15, 0x3939 }, { 10, 3, 0x6AEB }, { 3, 10, 0x1818 } } },
        { 0xFFFF, 2, { { 4, 10, 0x1818 }, { 10, 15, 0x7B7B }, { 3, 10, 0x8C0B }, { 10, 16, 0xBDBD }, { 16, 10, 0x8C0B }, { 10, 10, 0xFFFF } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.back) + " depth " + std::to_string(c.depth));
        Draw(c.back, c.depth);
        for (auto const& p : c.px)
            EXPECT_EQ(At(p.h, p.v), Grey(p.grey)) << "at " << p.h << "," << p.v;
        EXPECT_EQ(At(2, 2), Grey(c.back)) << "nothing beyond the last ring";
    }
}

// ---- Keys ----------------------------------------------------------------------------------------

TEST(DvfKeys, IsKeyDownReadsTheHeldKeysInVirtualKeyCodes)
{
    HeadlessScreen screen(160, 120);
    ASSERT_TRUE(screen.ok());
    screen.KeyDown(kScLCtrl, platform::kInputCtrl);
    screen.KeyDown(kScA, platform::kInputCtrl);
    (void)screen.TakeEvents(); // Ignored: only the key state matters.
    EXPECT_TRUE(IsKeyDown(kVK_Command));
    EXPECT_TRUE(IsKeyDown(kVK_ANSI_A));
    EXPECT_FALSE(IsKeyDown(kVK_Option));
    for (int16_t outside : { -1, 128, 200, INT16_MIN, INT16_MAX })
        EXPECT_FALSE(IsKeyDown(outside)) << outside;
    screen.KeyUp(kScA);
    screen.KeyUp(kScLCtrl);
    (void)screen.TakeEvents(); // Ignored: as above.
    EXPECT_FALSE(IsKeyDown(kVK_Command));
    EXPECT_FALSE(IsKeyDown(kVK_ANSI_A));
}

}
