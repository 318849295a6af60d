// The program's window frames on a headless screen: regions and hit tests of both classes with
// and without the outer border, the frame's pixels, the hover look, and a log window driven by
// injected input (drag, grow, close, collapse).
#include "shell/brm_frames.h"

#include "platform/files/files.h"
#include "platform/pstring.h"
#include "platform/qd/qd.h"
#include "platform/resource/resource.h"
#include "resources/app_resources.h"
#include "shell/lg_log.h"
#include "shell/ma_prefs.h"
#include "shell/win_tracking.h"
#include "support/headless_screen.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr Rect kContent { 100, 100, 300, 400 }; // top, left, bottom, right

uint32_t Grey(uint8_t g) { return HeadlessScreen::Rgb(g, g, g); }

class BrmFramesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::SetBundleResourceFolder(std::string(BRELM_SOURCE_DIR) + "/resources/bundle");
        ASSERT_TRUE(m_screen.ok());
    }
    void TearDown() override
    {
        for (WindowRef w : m_windows)
            DisposeWindow(w);
        platform::SetBundleResourceFolder("");
    }

    WindowRef Make(bool floating, bool border, WindowAttributes attrs = kWindowCloseBoxAttribute
            | kWindowCollapseBoxAttribute | kWindowFullZoomAttribute | kWindowResizableAttribute,
        Rect content = kContent)
    {
        WindowDefSpec def { kWindowDefProcPtr, border ? brmWindowDef : brmDocEditWindowDef, 0 };
        WindowRef w = nullptr;
        EXPECT_EQ(CreateCustomWindow(&def, floating ? kFloatingWindowClass : kDocumentWindowClass, attrs, &content, &w),
            noErr);
        Str255 title;
        platform::ToPascal("Frame", title);
        SetWTitle(w, title);
        ShowWindow(w);
        if (!floating)
            SelectWindow(w);
        m_windows.push_back(w);
        return w;
    }
    static Rect Bounds(WindowRef w, WindowRegionCode code)
    {
        Rect r {};
        EXPECT_EQ(GetWindowBounds(w, code, &r), noErr);
        return r;
    }
    static int16_t Hit(WindowRef w, int16_t h, int16_t v)
    {
        return int16_t(w->defProc(0, w, kWindowMsgHitTest, PointToWindowParam(Point { v, h })));
    }

    // The mouse moves as the program would see it: input is taken when events are looked at.
    void MoveTo(Point where)
    {
        m_screen.MoveMouse(where);
        EventRecord e;
        (void)EventAvail(everyEvent, &e);
    }

    HeadlessScreen m_screen { 640, 480 };
    std::vector<WindowRef> m_windows;
};

TEST_F(BrmFramesTest, RegionsOfBothClassesWithAndWithoutTheBorder)
{
    struct Case {
        char const* name;
        bool floating, border;
        Rect structure, close, collapse, zoom, grow;
    };
    Case const cases[] = {
        { "floating bordered", true, true, { 82, 97, 303, 403 }, { 85, 104, 96, 115 }, { 85, 122, 96, 133 },
            { 85, 140, 96, 151 }, { 290, 390, 300, 400 } },
        { "floating plain", true, false, { 85, 100, 300, 400 }, { 88, 107, 99, 118 }, { 88, 125, 99, 136 },
            { 88, 143, 99, 154 }, { 290, 390, 300, 400 } },
        { "document bordered", false, true, { 74, 97, 308, 403 }, { 79, 107, 99, 121 }, { 79, 128, 99, 142 },
            { 79, 149, 99, 163 }, { 285, 385, 300, 400 } },
        { "document plain", false, false, { 77, 100, 300, 400 }, { 82, 110, 102, 124 }, { 82, 131, 102, 145 },
            { 82, 152, 102, 166 }, { 285, 385, 300, 400 } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        WindowRef w = Make(c.floating, c.border);
        EXPECT_EQ(Bounds(w, kWindowStructureRgn), c.structure);
        EXPECT_EQ(Bounds(w, kWindowCloseBoxRgn), c.close);
        EXPECT_EQ(Bounds(w, kWindowCollapseBoxRgn), c.collapse);
        EXPECT_EQ(Bounds(w, kWindowZoomBoxRgn), c.zoom);
        EXPECT_EQ(Bounds(w, kWindowGrowRgn), c.grow);
        // The content is C less the grow box; the drag region is the rest of the structure.
        platform::UniqueRgn content, drag, structure;
        ASSERT_EQ(GetWindowRegion(w, kWindowContentRgn, content), noErr);
        ASSERT_EQ(GetWindowRegion(w, kWindowDragRgn, drag), noErr);
        ASSERT_EQ(GetWindowRegion(w, kWindowStructureRgn, structure), noErr);
        EXPECT_FALSE(PtInRgn(Point { int16_t(c.grow.top + 1), int16_t(c.grow.left + 1) }, content));
        EXPECT_TRUE(PtInRgn(Point { 101, 101 }, content));
        EXPECT_TRUE(PtInRgn(Point { int16_t(c.structure.top + 10), int16_t(c.structure.left + 40) }, drag));
        // Rounded top corners: the very corner is outside; below the rounding it is inside.
        EXPECT_FALSE(PtInRgn(Point { c.structure.top, c.structure.left }, structure));
        EXPECT_TRUE(PtInRgn(Point { int16_t(c.structure.top + 16), c.structure.left }, structure));
        bool roundBottom = !c.floating && c.border;
        EXPECT_EQ(PtInRgn(Point { int16_t(c.structure.bottom - 1), c.structure.left }, structure), !roundBottom);
        platform::UniqueRgn none;
        EXPECT_EQ(GetWindowRegion(w, kWindowTitleBarRgn, none), noErr);
        EXPECT_TRUE(EmptyRgn(none));
        EXPECT_EQ(GetWindowRegion(w, 99, none), errWindowRegionCodeInvalid);
        DisposeWindow(w);
        m_windows.pop_back();
    }
}

TEST_F(BrmFramesTest, HitTestsFollowTheActiveAndAttributeRules)
{
    WindowRef doc = Make(false, false);
    WindowRef bare = Make(false, false, kWindowNoAttributes, Rect { 320, 100, 420, 300 });
    struct Case {
        char const* name;
        WindowRef w;
        bool active;
        int16_t h, v;
        int16_t expect;
    };
    // doc: structure (77, 100)-(300, 400), boxes close x 110, collapse x 131, zoom x 152, y 82..102.
    Case const cases[] = {
        { "grow, active", doc, true, 395, 295, wInGrow },
        { "grow, inactive is content's corner frame", doc, false, 395, 295, wInDrag },
        { "close", doc, true, 115, 90, wInGoAway },
        { "close, inactive", doc, false, 115, 90, wInGoAway },
        { "zoom", doc, true, 158, 90, wInZoomOut },
        { "collapse, active", doc, true, 138, 90, wInCollapseBox },
        { "collapse, inactive", doc, false, 138, 90, wInDrag },
        { "content", doc, true, 200, 200, wInContent },
        { "title bar", doc, true, 300, 85, wInDrag },
        { "outside", doc, true, 500, 200, wNoHit },
        { "rounded corner", doc, true, 100, 77, wNoHit },
        { "no close attribute", bare, true, 115, 310, wInDrag },
        { "no collapse attribute", bare, true, 138, 310, wInDrag },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        HiliteWindow(c.w, c.active);
        EXPECT_EQ(Hit(c.w, c.h, c.v), c.expect);
    }
}

// A floating frame's widgets stand in one row inside its title bar, each box the size of its
// picture; a title too long for the room beside them is cut short rather than drawn under them.
TEST_F(BrmFramesTest, FloatingWidgetsLineUpInTheTitleBarAndTheTitleKeepsClearOfThem)
{
    for (bool border : { false, true }) {
        SCOPED_TRACE(border ? "bordered" : "plain");
        WindowRef w = Make(true, border);
        Rect const close = Bounds(w, kWindowCloseBoxRgn), collapse = Bounds(w, kWindowCollapseBoxRgn),
                   zoom = Bounds(w, kWindowZoomBoxRgn), content = Bounds(w, kWindowContentRgn);
        for (Rect const& box : { close, collapse, zoom }) {
            EXPECT_EQ(box.top, close.top);
            EXPECT_EQ(box.bottom, close.bottom);
            EXPECT_EQ(box.right - box.left, 11);
            EXPECT_EQ(box.bottom - box.top, 11);
            EXPECT_LE(box.bottom, content.top) << "a widget reaches into the content";
        }
    }
    // The title's dark pixels in the bar: all of them in a narrow window (where the centred
    // title would meet the zoom widget) as in a wide one.
    auto titlePixels = [&](int16_t width) {
        Rect content { 120, 40, 200, int16_t(40 + width) };
        WindowRef w = Make(true, false, kWindowCloseBoxAttribute | kWindowCollapseBoxAttribute | kWindowFullZoomAttribute,
            content);
        Str255 title;
        platform::ToPascal("Faces", title);
        SetWTitle(w, title);
        Rect const s = Bounds(w, kWindowStructureRgn);
        int count = 0;
        for (int16_t v = s.top; v < content.top; ++v)
            for (int16_t h = s.left; h < s.right; ++h)
                count += (m_screen.ScreenPixel(h, v) & 0xC0C0C0) == 0; // Black and the darkest of its edges.
        HideWindow(w);
        return count;
    };
    int const whole = titlePixels(300);
    EXPECT_GT(whole, 25);
    EXPECT_EQ(titlePixels(110), whole) << "the widgets drew over the title";
}

TEST_F(BrmFramesTest, DocumentFramesHaveBevelledEdgesRoundedCornersAndATitle)
{
    WindowRef w = Make(false, true);
    Rect s = Bounds(w, kWindowStructureRgn); // (74, 97)-(308, 403)
    int16_t mid = int16_t((s.left + s.right) / 2 + 60);
    // Lower edge: dark, then two lighter rows above it.
    EXPECT_EQ(m_screen.ScreenPixel(mid, int16_t(s.bottom - 1)), Grey(0x18));
    EXPECT_EQ(m_screen.ScreenPixel(mid, int16_t(s.bottom - 2)), Grey(0x2E));
    EXPECT_EQ(m_screen.ScreenPixel(mid, int16_t(s.bottom - 3)), Grey(0x44));
    // Top edge: light, then two darker rows below it.
    EXPECT_EQ(m_screen.ScreenPixel(mid, s.top), Grey(0x7B));
    EXPECT_EQ(m_screen.ScreenPixel(mid, int16_t(s.top + 1)), Grey(0x70));
    EXPECT_EQ(m_screen.ScreenPixel(mid, int16_t(s.top + 2)), Grey(0x65));
    // The frame's face is the view grey; the corners show the desktop behind.
    EXPECT_EQ(m_screen.ScreenPixel(mid, int16_t(s.top + 20)), Grey(0x5A));
    uint32_t desktop = m_screen.ScreenPixel(20, 460);
    EXPECT_EQ(m_screen.ScreenPixel(s.left, s.top), desktop);
    EXPECT_EQ(m_screen.ScreenPixel(int16_t(s.right - 1), int16_t(s.bottom - 1)), desktop);
    // An active title is black over its light emboss somewhere in the title bar.
    bool black = false;
    for (int16_t h = s.left; h < s.right && !black; ++h) {
        for (int16_t v = int16_t(s.top + 3); v < s.top + 23; ++v)
            black = black || m_screen.ScreenPixel(h, v) == Grey(0);
    }
    EXPECT_TRUE(black);
    // With the border, grip lines in black and 0x7B in the grow box.
    Rect g = Bounds(w, kWindowGrowRgn);
    EXPECT_EQ(m_screen.ScreenPixel(int16_t(g.right - 1 - 4), int16_t(g.bottom - 1)), Grey(0));
    EXPECT_EQ(m_screen.ScreenPixel(int16_t(g.right - 1 - 3), int16_t(g.bottom - 1)), Grey(0x7B));
}

TEST_F(BrmFramesTest, APlainGrowBoxIsWhiteWithLightGripLines)
{
    WindowRef w = Make(false, false);
    Rect g = Bounds(w, kWindowGrowRgn);
    EXPECT_EQ(m_screen.ScreenPixel(int16_t(g.left + 2), int16_t(g.top + 2)), Grey(0xFF));
    EXPECT_EQ(m_screen.ScreenPixel(g.left, int16_t(g.top + 5)), Grey(0xD9));
    int16_t right = int16_t(g.right - 1), bottom = int16_t(g.bottom - 1);
    EXPECT_EQ(m_screen.ScreenPixel(int16_t(right - 4), bottom), Grey(0xD9));
    EXPECT_EQ(m_screen.ScreenPixel(int16_t(right - 3), bottom), Grey(0x87));
    EXPECT_EQ(m_screen.ScreenPixel(int16_t(right - 2), bottom), Grey(0xE9));
}

// The pixels of a box, row by row.
std::vector<uint32_t> Pixels(HeadlessScreen& screen, Rect b)
{
    std::vector<uint32_t> out;
    for (int16_t v = b.top; v < b.bottom; ++v) {
        for (int16_t h = b.left; h < b.right; ++h)
            out.push_back(screen.ScreenPixel(h, v));
    }
    return out;
}

uint32_t Centre(HeadlessScreen& screen, Rect b)
{
    return screen.ScreenPixel(int16_t((b.left + b.right) / 2), int16_t((b.top + b.bottom) / 2));
}

TEST_F(BrmFramesTest, HoveringAnActiveDocumentsWidgetsShowsAllThreeSymbols)
{
    WindowRef w = Make(false, false);
    Rect boxes[] = { Bounds(w, kWindowCloseBoxRgn), Bounds(w, kWindowCollapseBoxRgn), Bounds(w, kWindowZoomBoxRgn) };
    std::vector<uint32_t> plain[3];
    for (int i = 0; i < 3; ++i)
        plain[i] = Pixels(m_screen, boxes[i]);
    // Over the collapse widget: every widget shows its symbol, drawn over the coloured ball.
    MoveTo(Point { int16_t(boxes[1].top + 8), int16_t(boxes[1].left + 6) });
    EXPECT_EQ(brmHoverWindow(), w);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(Pixels(m_screen, boxes[i]), plain[i]);
        EXPECT_NE(Centre(m_screen, boxes[i]), plain[i][plain[i].size() / 2]);
    }
    // In the content: none.
    MoveTo(Point { 200, 200 });
    EXPECT_EQ(brmHoverWindow(), nullptr);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Pixels(m_screen, boxes[i]), plain[i]) << i;
}

TEST_F(BrmFramesTest, TheHoverLookLeavesAWindowEvenStraightOntoAnotherWindowsWidgets)
{
    WindowRef a = Make(false, false);
    WindowRef b = Make(false, false, kWindowStandardDocumentAttributes, Rect { 100, 420, 300, 620 });
    HiliteWindow(a, true); // Both show coloured widgets.
    Rect closeA = Bounds(a, kWindowCloseBoxRgn), closeB = Bounds(b, kWindowCloseBoxRgn);
    std::vector<uint32_t> plainA = Pixels(m_screen, closeA), plainB = Pixels(m_screen, closeB);
    MoveTo(Point { int16_t(closeA.top + 8), int16_t(closeA.left + 6) });
    EXPECT_NE(Pixels(m_screen, closeA), plainA);
    MoveTo(Point { int16_t(closeB.top + 8), int16_t(closeB.left + 6) });
    EXPECT_EQ(brmHoverWindow(), b);
    EXPECT_NE(Pixels(m_screen, closeB), plainB);
    EXPECT_EQ(Pixels(m_screen, closeA), plainA);
    // Off every window: the desktop takes the look away too.
    MoveTo(Point { 460, 20 });
    EXPECT_EQ(Pixels(m_screen, closeB), plainB);
    EXPECT_EQ(brmHoverWindow(), nullptr);
}

TEST_F(BrmFramesTest, InactiveFloatingWidgetsAreDisabledAndActiveOnesGrey)
{
    WindowRef w = Make(true, false);
    Rect close = Bounds(w, kWindowCloseBoxRgn);
    HiliteWindow(w, true);
    uint32_t grey = Centre(m_screen, close);
    HiliteWindow(w, false);
    uint32_t disabled = Centre(m_screen, close);
    EXPECT_NE(grey, disabled);
    // Grey widgets are neutral; hovered, the active window's close widget turns red.
    EXPECT_EQ((grey >> 16) & 0xFF, grey & 0xFF);
    HiliteWindow(w, true);
    MoveTo(Point { int16_t(close.top + 6), int16_t(close.left + 5) });
    uint32_t red = Centre(m_screen, close);
    EXPECT_GT((red >> 16) & 0xFF, (red & 0xFF) + 60);
}

TEST_F(BrmFramesTest, AMissingWidgetPictureIsAPlainCircle)
{
    // A process that never finds its bundle: the frame still draws, and the widgets are circles
    // in the dark frame grey.
    ASSERT_EXIT(
        {
            platform::SetBundleResourceFolder("/nonexistent");
            brmForgetWidgets();
            WindowRef w = Make(false, false);
            Rect close = Bounds(w, kWindowCloseBoxRgn);
            bool ok = Centre(m_screen, close) == Grey(0x18);
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(BrmFramesTest, FeaturesAndQuietMessages)
{
    WindowRef w = Make(false, true);
    UInt32 features = 0;
    EXPECT_EQ(uint32_t(w->defProc(0, w, kWindowMsgGetFeatures, reinterpret_cast<intptr_t>(&features))), 0x40001AD7u);
    EXPECT_EQ(features, 0x40001AD7u);
    for (int m : { int(kWindowMsgInitialize), int(kWindowMsgDragHilite), int(kWindowMsgModified),
             int(kWindowMsgStateChanged), int(kWindowMsgGetGrowImageRegion), 42 })
        EXPECT_EQ(w->defProc(0, w, int16_t(m), 0), 0) << m;
}

// ---- The log window, driven by injected input ------------------------------------------------

class BrmLogWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::SetBundleResourceFolder(std::string(BRELM_SOURCE_DIR) + "/resources/bundle");
        ASSERT_EQ(platform::LoadAppResources(), noErr);
        m_screen = std::make_unique<HeadlessScreen>(1024, 768);
        ASSERT_TRUE(m_screen->ok());
        gWinTracking = new WinTrackingCls();
        maPrefs = new PrefsCls();
        maPrefs->settings.logWinPos = Point { 200, 300 };
        maPrefs->settings.logWinSize = Point { 240, 300 };
        m_log = LgOpen(nullptr, nullptr);
        ASSERT_NE(m_log, nullptr);
        SelectWindow(m_log);
        Pump();
    }
    void TearDown() override
    {
        if (m_log && IsValidWindowPtr(m_log))
            LgClose(m_log);
        delete gWinTracking;
        gWinTracking = nullptr;
        delete maPrefs;
        maPrefs = nullptr;
        m_screen.reset();
        platform::SetBundleResourceFolder("");
    }
    // Every waiting event through the tracker, and what it leaves to the default target, as the
    // main loop does.
    void Pump()
    {
        EventRef ref = nullptr;
        for (int i = 0; i < 50 && ReceiveNextEvent(0, nullptr, 0, true, &ref) == noErr && ref; ++i) {
            EventRecord e {};
            Boolean handled = false;
            if (ConvertEventRefToEventRecord(ref, &e))
                (void)gWinTracking->ProcessEvent(&e, &handled);
            if (!handled)
                (void)SendEventToEventTarget(ref, GetEventDispatcherTarget());
            ReleaseEvent(ref);
        }
    }
    Rect Box(WindowRegionCode code)
    {
        Rect r {};
        EXPECT_EQ(GetWindowBounds(m_log, code, &r), noErr);
        return r;
    }
    static Point Centre(Rect r) { return Point { int16_t((r.top + r.bottom) / 2), int16_t((r.left + r.right) / 2) }; }

    testsupport::TempHome m_home { "brelm-frames" };
    std::unique_ptr<HeadlessScreen> m_screen;
    WindowRef m_log { nullptr };
};

TEST_F(BrmLogWindowTest, DraggingTheTitleBarMovesTheWindow)
{
    Rect before = Box(kWindowContentRgn);
    Point from { int16_t(before.top - 10), int16_t(before.left + 150) };
    m_screen->MouseDown(from);
    m_screen->MoveMouse(Point { int16_t(from.v + 40), int16_t(from.h + 70) });
    m_screen->MouseUp(Point { int16_t(from.v + 40), int16_t(from.h + 70) });
    Pump();
    Rect after = Box(kWindowContentRgn);
    EXPECT_EQ(after.left - before.left, 70);
    EXPECT_EQ(after.top - before.top, 40);
    EXPECT_EQ(maPrefs->settings.logWinPos.h, after.left);
}

TEST_F(BrmLogWindowTest, TheGrowBoxResizesTheWindow)
{
    Rect before = Box(kWindowGlobalPortRgn);
    Point from = Centre(Box(kWindowGrowRgn));
    m_screen->MouseDown(from);
    m_screen->MoveMouse(Point { int16_t(from.v + 60), int16_t(from.h + 80) });
    m_screen->MouseUp(Point { int16_t(from.v + 60), int16_t(from.h + 80) });
    Pump();
    Rect after = Box(kWindowGlobalPortRgn);
    EXPECT_EQ(after.right - after.left, before.right - before.left + 80);
    EXPECT_GT(after.bottom - after.top, before.bottom - before.top);
}

TEST_F(BrmLogWindowTest, TheCollapseBoxFallsToTheDefaultTargetWhichTogglesTheWindow)
{
    Point collapse = Centre(Box(kWindowCollapseBoxRgn));
    m_screen->Click(collapse);
    Pump();
    EXPECT_TRUE(IsWindowCollapsed(m_log));
    Rect s = Box(kWindowStructureRgn);
    Rect c = Box(kWindowGlobalPortRgn);
    EXPECT_LE(s.bottom, c.top + 3) << "only the title bar stays";
    m_screen->Click(Centre(Box(kWindowCollapseBoxRgn)));
    Pump();
    EXPECT_FALSE(IsWindowCollapsed(m_log));
}

TEST_F(BrmLogWindowTest, AClickReleasedOutsideTheCloseBoxKeepsTheWindowAndOneInsideClosesIt)
{
    Point close = Centre(Box(kWindowCloseBoxRgn));
    m_screen->MouseDown(close);
    m_screen->MoveMouse(Point { int16_t(close.v + 100), int16_t(close.h + 100) });
    m_screen->MouseUp(Point { int16_t(close.v + 100), int16_t(close.h + 100) });
    Pump();
    ASSERT_TRUE(IsValidWindowPtr(m_log));
    m_screen->Click(close);
    Pump();
    EXPECT_FALSE(IsValidWindowPtr(m_log));
    m_log = nullptr;
}

}
