// What the desktop does to the windows it shows one by one (moves, resizes, focus changes, close
// requests) comes back as the toolbox's own events: a mouse-down in the part concerned, which the
// program answers with its usual tracking call, and that call returns at once with the desktop's
// outcome. Driven here by injected desktop input on the headless screen.

#include "support/headless_screen.h"

#include "platform/backend/backend.h"
#include "platform/window/window.h"

#include <gtest/gtest.h>

namespace {

Rect Bounds(WindowRef w, WindowRegionCode code) { return HeadlessScreen::WindowBounds(w, code); }

class DesktopInputTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(screen.ok()); }

    WindowRef Make(WindowClass cls, Rect content, WindowAttributes attrs = kWindowStandardDocumentAttributes)
    {
        WindowRef w = nullptr;
        EXPECT_EQ(CreateNewWindow(cls, attrs, &content, &w), noErr);
        ShowWindow(w);
        return w;
    }

    void Desktop(platform::InputKind kind, WindowRef w, Point where = {}, int32_t width = 0, int32_t height = 0)
    {
        platform::InputRec in;
        in.kind = kind;
        in.window = reinterpret_cast<uintptr_t>(w);
        in.where = where;
        in.wheelX = width;
        in.wheelY = height;
        screen.Inject(in);
    }

    // The one mouse-down the desktop's input became, and the part and window it lies in.
    WindowPartCode TakeReport(EventRecord* ev, WindowRef* found)
    {
        std::vector<EventRecord> downs = screen.TakeEvents(mDownMask);
        EXPECT_EQ(downs.size(), 1u);
        if (downs.empty())
            return inDesk;
        *ev = downs.front();
        return FindWindow(ev->where, found);
    }

    HeadlessScreen screen { 640, 480 };
};

TEST_F(DesktopInputTest, AMoveIsADragThatHasAlreadyHappened)
{
    WindowRef w = Make(kDocumentWindowClass, Rect { 100, 100, 200, 250 });
    Rect s = Bounds(w, kWindowStructureRgn);
    Rect c = Bounds(w, kWindowContentRgn);
    // The desktop moves it in steps; one report tells where it ended.
    Desktop(platform::InputKind::WindowMoved, w, Point { int16_t(s.top + 20), int16_t(s.left + 30) });
    Desktop(platform::InputKind::WindowMoved, w, Point { int16_t(s.top + 40), int16_t(s.left + 90) });
    EventRecord ev;
    WindowRef found = nullptr;
    ASSERT_EQ(TakeReport(&ev, &found), inDrag);
    EXPECT_EQ(found, w);
    // The mouse never went there: a tracking drag would follow it; this one keeps the place.
    DragWindow(w, ev.where, nullptr);
    Rect now = Bounds(w, kWindowContentRgn);
    EXPECT_EQ(now.left - c.left, 90);
    EXPECT_EQ(now.top - c.top, 40);
    // A later drag by the program's own hand tracks the mouse again.
    Rect s2 = Bounds(w, kWindowStructureRgn);
    Point grab = ev.where;
    screen.Drag(grab, Point { int16_t(grab.v + 10), int16_t(grab.h + 10) });
    ASSERT_EQ(TakeReport(&ev, &found), inDrag);
    DragWindow(w, ev.where, nullptr);
    EXPECT_EQ(Bounds(w, kWindowStructureRgn).left, s2.left + 10);
}

TEST_F(DesktopInputTest, AResizeIsAGrowWithinTheProgramsLimits)
{
    WindowRef w = Make(kDocumentWindowClass, Rect { 100, 100, 200, 250 });
    Rect s = Bounds(w, kWindowStructureRgn);
    struct Case {
        int dw, dh;
        Rect limits;
        int32_t want; // (height << 16) | width of the content.
    };
    // The content was 150 x 100. Within the limits the desktop's size stands; past them the
    // program's limits win (it then sizes the window back to them).
    for (Case const& k : { Case { 50, 30, Rect { 50, 50, 1000, 1000 }, (130 << 16) | 200 },
             Case { 100, 100, Rect { 50, 50, 150, 220 }, (150 << 16) | 220 } }) {
        s = Bounds(w, kWindowStructureRgn);
        Desktop(platform::InputKind::WindowSized, w, {}, s.right - s.left + k.dw, s.bottom - s.top + k.dh);
        EventRecord ev;
        WindowRef found = nullptr;
        ASSERT_EQ(TakeReport(&ev, &found), inGrow);
        EXPECT_EQ(found, w);
        int32_t size = GrowWindow(w, ev.where, &k.limits);
        EXPECT_EQ(size, k.want);
        SizeWindow(w, int16_t(size & 0xFFFF), int16_t(size >> 16), true);
        SizeWindow(w, 150, 100, true);
    }
}

TEST_F(DesktopInputTest, ACloseRequestIsAClickInTheCloseBox)
{
    WindowRef w = Make(kDocumentWindowClass, Rect { 100, 100, 200, 250 });
    Desktop(platform::InputKind::WindowClose, w);
    EventRecord ev;
    WindowRef found = nullptr;
    ASSERT_EQ(TakeReport(&ev, &found), inGoAway);
    EXPECT_EQ(found, w);
    EXPECT_TRUE(TrackGoAway(w, ev.where));
    // A window without a close box cannot be closed so: nothing comes.
    WindowRef plain = Make(kDocumentWindowClass, Rect { 250, 300, 300, 400 }, kWindowNoAttributes);
    Desktop(platform::InputKind::WindowClose, plain);
    EXPECT_TRUE(screen.TakeEvents(mDownMask).empty());
    // Nor can a window that went away in the meantime.
    Desktop(platform::InputKind::WindowClose, w);
    DisposeWindow(w);
    EXPECT_TRUE(screen.TakeEvents(mDownMask).empty());
}

TEST_F(DesktopInputTest, TheFocusGivenByTheDesktopActivatesUnlessAModalWindowIsUp)
{
    WindowRef back = Make(kDocumentWindowClass, Rect { 100, 100, 200, 250 });
    WindowRef front = Make(kDocumentWindowClass, Rect { 150, 300, 250, 450 });
    screen.TakeEvents();
    ASSERT_EQ(FrontWindow(), front);
    Desktop(platform::InputKind::WindowFocus, back);
    std::vector<EventRecord> events = screen.TakeEvents(activMask);
    EXPECT_EQ(FrontWindow(), back);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].message, reinterpret_cast<uintptr_t>(back));
    EXPECT_TRUE(events[1].modifiers & activeFlag);

    WindowRef modal = Make(kMovableModalWindowClass, Rect { 200, 200, 260, 400 }, kWindowNoAttributes);
    screen.TakeEvents();
    Desktop(platform::InputKind::WindowFocus, front);
    screen.TakeEvents();
    EXPECT_EQ(FrontNonFloatingWindow(), modal);
}


// The standard frame, counting the hit tests it is asked for.
int g_hitTests = 0;
WindowDefProcPtr g_standard = nullptr;
intptr_t CountingDef(int16_t varCode, WindowRef window, int16_t message, intptr_t param)
{
    if (message == kWindowMsgHitTest)
        ++g_hitTests;
    return g_standard(varCode, window, message, param);
}

// The Windows menu asks at every click in the menu bar which boxes the front window's frame
// shows: the answer follows the frame, and it comes from the box's own region, not from hit
// testing the window point by point (thousands of tests on a wide window, each building the
// frame's regions, which held the menus shut for seconds).
TEST_F(DesktopInputTest, TheBoxesAFrameShowsAreFoundInTheirRegionAlone)
{
    struct Case {
        char const* name;
        WindowAttributes attrs;
        bool close, zoom, collapse;
    } const cases[] = {
        { "standard document", kWindowStandardDocumentAttributes, true, true, true },
        { "no boxes", kWindowNoAttributes, false, false, false },
        { "close box only", kWindowCloseBoxAttribute, true, false, false },
        { "zoom and collapse", kWindowFullZoomAttribute | kWindowCollapseBoxAttribute, false, true, true },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        WindowRef w = Make(kDocumentWindowClass, Rect { 60, 20, 400, 620 }, c.attrs);
        g_standard = w->defProc;
        w->defProc = CountingDef;
        g_hitTests = 0;
        EXPECT_EQ(platform::WindowHasBox(w, inGoAway), c.close);
        EXPECT_EQ(platform::WindowHasBox(w, inZoomOut), c.zoom);
        EXPECT_EQ(platform::WindowHasBox(w, inCollapseBox), c.collapse);
        EXPECT_EQ(platform::WindowHasBox(w, inZoomIn), c.zoom) << "the zoom box, whichever way it zooms";
        EXPECT_LE(g_hitTests, 4) << "the boxes were searched for point by point";
        w->defProc = g_standard;
        DisposeWindow(w);
    }
}

}
