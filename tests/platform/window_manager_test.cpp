// Windows on the headless screen: drawing reaches the screen, part codes, layers, activation,
// update events, frames of our own, tracking loops driven by injected input.

#include "support/headless_screen.h"

#include "platform/control/control.h"
#include "platform/qd/qd.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace {

// PaintAll takes RGBColor with 16-bit components and these constants use 8-bit ones. A full 0xFFFF
// component reads back as 0xFF, so tests paint with 0 or 0xFFFF to compare exactly.
constexpr uint32_t kRed = HeadlessScreen::Rgb(0xFF, 0, 0);
constexpr uint32_t kBlue = HeadlessScreen::Rgb(0, 0, 0xFF);

// The bounds are global content bounds in top, left, bottom, right order, without the frame. The
// window starts hidden, so a test calls ShowWindow before it looks at the screen. A failed
// creation is recorded but does not stop the caller, because a function that returns a value
// cannot use ASSERT.
WindowRef MakeWindow(WindowClass cls, Rect bounds, WindowAttributes attrs = kWindowStandardDocumentAttributes)
{
    WindowRef w = nullptr;
    EXPECT_EQ(CreateNewWindow(cls, attrs, &bounds, &w), noErr);
    return w;
}

// Fills the window's content through its own port. The port is set before the colour, since
// RGBForeColor acts on the current port, and the saver keeps the caller's port from being changed
// by the helper.
void PaintAll(WindowRef w, RGBColor color)
{
    platform::PortSaver saver;
    SetPortWindowPort(w);
    Rect r;
    GetWindowPortBounds(w, &r);
    RGBForeColor(&color);
    PaintRect(&r);
}

// Point holds v before h. The sums are made in int, so two large int16_t edges cannot overflow
// before the halving; { 100, 100, 200, 250 } gives v 150, h 175.
Point Centre(Rect r) { return Point { int16_t((r.top + r.bottom) / 2), int16_t((r.left + r.right) / 2) }; }

Rect Bounds(WindowRef w, WindowRegionCode code) { return HeadlessScreen::WindowBounds(w, code); }

// Googletest builds a new fixture for each test, so no test sees another's windows or events. A
// fatal failure in SetUp keeps the test body from running.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(screen.ok()); }
    HeadlessScreen screen { 640, 480 };
};

TEST_F(WindowTest, DrawingInAWindowReachesTheScreenInZOrder)
{
    WindowRef back = MakeWindow(kDocumentWindowClass, Rect { 100, 100, 200, 300 });
    WindowRef front = MakeWindow(kDocumentWindowClass, Rect { 150, 200, 250, 400 });
    ShowWindow(back);
    ShowWindow(front);
    PaintAll(back, RGBColor { 0xFFFF, 0, 0 });
    PaintAll(front, RGBColor { 0, 0, 0xFFFF });

    // WindowPixel reads the window's own pixels in local coordinates, whatever covers it.
    // ScreenPixel reads the composed screen. Both take x before y, the reverse of Point and Rect.
    EXPECT_EQ(HeadlessScreen::WindowPixel(back, 10, 10), kRed);
    EXPECT_EQ(screen.ScreenPixel(110, 110), kRed);   // Only the back window there.
    // The windows share x 200 to 300 and y 150 to 200, so x 250, y 180 lies in both.
    EXPECT_EQ(screen.ScreenPixel(250, 180), kBlue);  // Overlap: the front window wins.
    EXPECT_EQ(screen.ScreenPixel(380, 230), kBlue);
    EXPECT_NE(screen.ScreenPixel(600, 400), kRed);   // The desktop.

    // Bringing the back window forward shows its (kept) pixels in the overlap, without redrawing.
    SelectWindow(back);
    EXPECT_EQ(screen.ScreenPixel(250, 180), kRed);

    // The menu bar strip stays above every window.
    WindowRef high = MakeWindow(kPlainWindowClass, Rect { 0, 0, 60, 60 }, 0);
    ShowWindow(high);
    PaintAll(high, RGBColor { 0xFFFF, 0, 0 });
    EXPECT_NE(screen.ScreenPixel(5, 5), kRed);
    // The window starts at y 0, but its top rows are behind the menu bar. At y 40 it is below the
    // bar and shows.
    EXPECT_EQ(screen.ScreenPixel(5, 40), kRed);

    // Hiding uncovers what is behind.
    HideWindow(back);
    // Compared with another desktop pixel instead of a fixed colour, so the test does not depend
    // on how the desktop is painted. The front window starts at x 200 and cannot cover x 110.
    EXPECT_EQ(screen.ScreenPixel(110, 110), platform::GetScreenPixel32(600, 400));
}

TEST_F(WindowTest, FindWindowGivesThePartUnderEachPointOfTheFrame)
{
    WindowRef w = MakeWindow(kDocumentWindowClass, Rect { 100, 100, 300, 400 });
    ShowWindow(w);
    // The boxes answer only in a highlighted window, so the table below would be meaningless
    // without this.
    ASSERT_TRUE(IsWindowHilited(w));
    Rect content = Bounds(w, kWindowGlobalPortRgn);
    Rect structure = Bounds(w, kWindowStructureRgn);
    struct Case {
        char const* name;
        Point pt;
        WindowPartCode part;
        bool isW;
    } cases[] = {
        { "content", Point { 150, 150 }, inContent, true },
        { "title bar", Point { int16_t(structure.top + 3), 250 }, inDrag, true },
        { "close box", Centre(Bounds(w, kWindowCloseBoxRgn)), inGoAway, true },
        { "zoom box", Centre(Bounds(w, kWindowZoomBoxRgn)), inZoomOut, true },
        { "collapse box", Centre(Bounds(w, kWindowCollapseBoxRgn)), inCollapseBox, true },
        { "grow box", Point { int16_t(content.bottom - 2), int16_t(content.right - 2) }, inGrow, true },
        { "desk", Point { 450, 600 }, inDesk, false },
        { "menu bar", Point { 5, 300 }, inMenuBar, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a non-null dummy, so the null expected for the desk and the menu bar proves
        // that FindWindow wrote the output and did not just leave it alone.
        WindowRef found = reinterpret_cast<WindowRef>(1);
        EXPECT_EQ(FindWindow(c.pt, &found), c.part);
        EXPECT_EQ(found, c.isW ? w : nullptr);
    }

    // In its standard state the zoom box zooms back in.
    ZoomWindow(w, inZoomOut, false);
    Rect std;
    ASSERT_TRUE(GetWindowStandardState(w, &std));
    EXPECT_EQ(Bounds(w, kWindowGlobalPortRgn), std);
    EXPECT_EQ(FindWindow(Centre(Bounds(w, kWindowZoomBoxRgn)), nullptr), inZoomIn);
    ZoomWindow(w, inZoomIn, false);
    EXPECT_EQ(Bounds(w, kWindowGlobalPortRgn), content);

    // An inactive window shows no boxes: the close box is part of the title bar.
    WindowRef other = MakeWindow(kDocumentWindowClass, Rect { 350, 450, 420, 600 });
    ShowWindow(other);
    EXPECT_FALSE(IsWindowHilited(w));
    EXPECT_EQ(FindWindow(Centre(Bounds(w, kWindowCloseBoxRgn)), nullptr), inDrag);
}

// The palette is shown first and the document selected after it. With a single stacking order the
// document would end in front, so the result depends on the layers being kept apart.
TEST_F(WindowTest, FloatingWindowsStayAboveDocumentsAndStayHighlighted)
{
    WindowRef palette = MakeWindow(kFloatingWindowClass, Rect { 100, 100, 200, 200 }, kWindowStandardFloatingAttributes);
    ShowWindow(palette);
    WindowRef doc = MakeWindow(kDocumentWindowClass, Rect { 120, 120, 300, 400 });
    ShowWindow(doc);
    SelectWindow(doc);
    PaintAll(palette, RGBColor { 0, 0, 0xFFFF });
    PaintAll(doc, RGBColor { 0xFFFF, 0, 0 });

    EXPECT_EQ(FrontWindow(), palette);
    EXPECT_EQ(FrontNonFloatingWindow(), doc);
    WindowRef found = nullptr;
    // Row 150, column 150 is inside both windows and must give the palette, on the screen as well
    // as in the hit test. The document alone covers 250, 250.
    EXPECT_EQ(FindWindow(Point { 150, 150 }, &found), inContent);
    EXPECT_EQ(found, palette);
    EXPECT_EQ(screen.ScreenPixel(150, 150), kBlue);
    EXPECT_EQ(screen.ScreenPixel(250, 250), kRed);
    EXPECT_TRUE(IsWindowHilited(palette));
    EXPECT_TRUE(IsWindowHilited(doc));

    // A second document selected: the first loses its highlight, the palette keeps its own.
    WindowRef doc2 = MakeWindow(kDocumentWindowClass, Rect { 320, 300, 420, 500 });
    ShowWindow(doc2);
    SelectWindow(doc2);
    EXPECT_FALSE(IsWindowHilited(doc));
    EXPECT_TRUE(IsWindowHilited(palette));
    EXPECT_EQ(FrontWindow(), palette);
    // The order is now palette, doc2, doc: selecting moved doc2 to the front of its own layer
    // only.
    EXPECT_EQ(GetNextWindow(palette), doc2);
}

TEST_F(WindowTest, SelectWindowPostsTheDeactivateAndActivatePair)
{
    WindowRef b = MakeWindow(kDocumentWindowClass, Rect { 100, 300, 200, 400 });
    WindowRef a = MakeWindow(kDocumentWindowClass, Rect { 100, 100, 200, 200 });
    ShowWindow(b);
    ShowWindow(a); // a is in front: it becomes the active one.
    // Showing the windows has queued activation events of its own. They are thrown away so that
    // the count below covers the one SelectWindow call.
    screen.TakeEvents();
    ASSERT_TRUE(IsWindowHilited(a));

    SelectWindow(b);
    auto events = screen.TakeEvents(activMask);
    // The deactivate comes first. Each event carries its window in message, and activeFlag in
    // modifiers tells an activate from a deactivate.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].message, reinterpret_cast<uintptr_t>(a));
    EXPECT_EQ(events[0].modifiers & activeFlag, 0);
    EXPECT_EQ(events[1].message, reinterpret_cast<uintptr_t>(b));
    EXPECT_EQ(events[1].modifiers & activeFlag, activeFlag);

    // Selecting the active window again changes nothing.
    SelectWindow(b);
    EXPECT_TRUE(screen.TakeEvents(activMask).empty());

    // Disposing the active window activates the next; no event names the disposed one.
    SelectWindow(a);
    DisposeWindow(a);
    // Update events are taken as well, since a window that was just shown can have one pending,
    // and that would name the freed window too. The loop compares a's pointer value and never
    // follows it.
    events = screen.TakeEvents(activMask | updateMask);
    for (auto const& e : events)
        EXPECT_NE(e.message, reinterpret_cast<uintptr_t>(a));
    EXPECT_TRUE(IsWindowHilited(b));
}

// Changes made before anyone asks for events collapse to one deactivate and one activate, the
// newest of each; a window is never told the opposite of where it ended.
TEST_F(WindowTest, PendingActivationKeepsOnlyTheNewestChangeOfEachKind)
{
    WindowRef a = MakeWindow(kDocumentWindowClass, Rect { 100, 100, 200, 200 });
    WindowRef b = MakeWindow(kDocumentWindowClass, Rect { 100, 300, 200, 400 });
    ShowWindow(a);
    ShowWindow(b);
    SelectWindow(a);
    SelectWindow(b);
    SelectWindow(a);
    // The last change, from b to a, decides both events: deactivate b, then activate a. The
    // earlier activates of b and deactivates of a are gone, so two events remain from five calls.
    auto events = screen.TakeEvents(activMask);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].message, reinterpret_cast<uintptr_t>(b));
    EXPECT_EQ(events[0].modifiers & activeFlag, 0);
    EXPECT_EQ(events[1].message, reinterpret_cast<uintptr_t>(a));
    EXPECT_EQ(events[1].modifiers & activeFlag, activeFlag);
    EXPECT_TRUE(IsWindowHilited(a));
    EXPECT_FALSE(IsWindowHilited(b));

    // Activated then deactivated before delivery: only the deactivate is left.
    SelectWindow(b);
    // Selecting b queued a deactivate for a and an activate for b. Hiding b makes a active again,
    // which replaces both with their opposites.
    HideWindow(b);
    events = screen.TakeEvents(activMask);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].message, reinterpret_cast<uintptr_t>(b));
    EXPECT_EQ(events[0].modifiers & activeFlag, 0);
    EXPECT_EQ(events[1].message, reinterpret_cast<uintptr_t>(a));
    EXPECT_EQ(events[1].modifiers & activeFlag, activeFlag);
}

// A window's controls go with it, and with the platform: nothing stays listed under a freed
// window pointer for a later window made at the same address to inherit.
TEST_F(WindowTest, ControlsGoWithTheirWindow)
{
    // A Pascal string: the first byte is the length. The hex escape ends at the O because that is
    // no hex digit; a title starting with A to F would be swallowed into the escape.
    Str255 title = "\x02OK";
    WindowRef w = MakeWindow(kDocumentWindowClass, Rect { 100, 100, 200, 300 });
    Rect r { 10, 10, 30, 80 };
    ASSERT_NE(NewControl(w, &r, title, true, 0, 0, 1, kControlPushButtonProc, 0), nullptr);
    ASSERT_NE(NewControl(w, &r, title, true, 0, 0, 1, kControlCheckBoxProc, 0), nullptr);
    ASSERT_EQ(platform::WindowControls(w).size(), 2u);
    DisposeWindow(w);
    // Asks with the old pointer value, so a list left under it would show here even if the next
    // window gets a different address.
    EXPECT_TRUE(platform::WindowControls(w).empty());

    WindowRef later = MakeWindow(kDocumentWindowClass, Rect { 100, 100, 200, 300 });
    EXPECT_TRUE(platform::WindowControls(later).empty());
    ASSERT_NE(NewControl(later, &r, title, true, 0, 0, 1, kControlPushButtonProc, 0), nullptr);
    // Must stay last in the test, since the window is not used as a window after it. The fixture's
    // screen is destroyed afterwards, with the platform already shut down.
    platform::ShutdownPlatform();
    EXPECT_TRUE(platform::WindowControls(later).empty()) << "shutting down keeps no control";
}

// A call that changes a window stops a test build when the window is gone: the caller's fault
// shows where it happens instead of as a silent nothing.
TEST_F(WindowTest, ChangingADisposedWindowStopsATestBuild)
{
#ifdef NDEBUG
    // GTEST_SKIP returns from the test, so the death checks below are compiled but not run in a
    // release build.
    GTEST_SKIP() << "release builds return safely instead";
#endif
    // The threadsafe style runs the test again from its start in a child process, which makes and
    // disposes its own window before it reaches the fatal call. The parent's window and screen are
    // not touched by the calls that die.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    WindowRef w = MakeWindow(kDocumentWindowClass, Rect { 100, 100, 200, 300 });
    DisposeWindow(w);
    EXPECT_DEATH(ShowWindow(w), "ShowWindow: not a live window");
    EXPECT_DEATH(DisposeWindow(w), "DisposeWindow: not a live window");
    EXPECT_FALSE(IsValidWindowPtr(w)) << "asking is no fault";
    ShowWindow(nullptr); // Null is refused quietly.
}

TEST_F(WindowTest, AnUpdateReachesOnlyTheDamagedWindowAndOnlyItsDamage)
{
    WindowRef a = MakeWindow(kDocumentWindowClass, Rect { 100, 100, 200, 200 });
    WindowRef b = MakeWindow(kDocumentWindowClass, Rect { 100, 300, 200, 400 });
    ShowWindow(a);
    ShowWindow(b);
    // Showing a window asks for all of its content once.
    EXPECT_EQ(screen.ServeUpdates(), (std::vector<WindowRef> { b, a })) << "front window first";
    EXPECT_TRUE(screen.ServeUpdates().empty());

    // Local coordinates: y 10 to 20, x 10 to 30. Nothing covers a, so the whole rectangle is
    // visible and must come back unchanged as the visRgn box.
    Rect damaged { 10, 10, 20, 30 };
    InvalWindowRect(a, &damaged);
    EventRecord ev;
    ASSERT_TRUE(GetNextEvent(updateMask, &ev));
    EXPECT_EQ(ev.what, updateEvt);
    EXPECT_EQ(ev.message, reinterpret_cast<uintptr_t>(a));
    // BeginUpdate narrows visRgn to the damage and empties the update region; EndUpdate puts
    // visRgn back. Without the pair the same update event would be reported again, and the
    // GetNextEvent after it would not be false.
    BeginUpdate(a);
    EXPECT_EQ((*GetWindowPort(a)->visRgn)->rgnBBox, damaged);
    // Drawing the whole port during the update changes only the damaged pixels.
    PaintAll(a, RGBColor { 0, 0, 0xFFFF });
    EndUpdate(a);
    EXPECT_EQ(HeadlessScreen::WindowPixel(a, 15, 15), kBlue);
    EXPECT_NE(HeadlessScreen::WindowPixel(a, 50, 50), kBlue);
    EXPECT_FALSE(GetNextEvent(updateMask, &ev));

    // Valid takes damage back out; nothing is left to update.
    InvalWindowRect(b, &damaged);
    ValidWindowRect(b, &damaged);
    EXPECT_FALSE(GetNextEvent(updateMask, &ev));
}

TEST_F(WindowTest, DragWindowFollowsInjectedMouseAndKeepsItsPixels)
{
    WindowRef w = MakeWindow(kDocumentWindowClass, Rect { 100, 100, 200, 250 });
    ShowWindow(w);
    PaintAll(w, RGBColor { 0xFFFF, 0, 0 });
    Rect structure = Bounds(w, kWindowStructureRgn);
    Point grab { int16_t(structure.top + 5), 180 };
    // Injects the press, the move and the release before any tracking starts. DragWindow then
    // finds the rest of the gesture waiting and its loop can end.
    screen.Drag(grab, Point { int16_t(grab.v + 50), int16_t(grab.h + 120) });

    EventRecord ev;
    // The mouse-down has to be taken before the tracking call, as a program's event loop would do,
    // and its where is the point the drag is measured from.
    ASSERT_TRUE(GetNextEvent(mDownMask, &ev));
    WindowRef found = nullptr;
    ASSERT_EQ(FindWindow(ev.where, &found), inDrag);
    ASSERT_EQ(found, w);
    DragWindow(w, ev.where, nullptr);

    // The mouse moved 50 down and 120 right, so { 100, 100, 200, 250 } becomes { 150, 220, 250,
    // 370 }.
    EXPECT_EQ(Bounds(w, kWindowGlobalPortRgn), (Rect { 150, 220, 250, 370 }));
    // Local 10, 10 in the moved window, painted once before the drag and not again. The next line
    // checks a spot that the window has left.
    EXPECT_EQ(screen.ScreenPixel(230, 160), kRed);
    EXPECT_NE(screen.ScreenPixel(110, 110), kRed);
    EXPECT_FALSE(GetNextEvent(mUpMask, &ev)) << "the drag took its mouse-up";

    // The desktop limits the drag: the title bar cannot go under the menu bar.
    structure = Bounds(w, kWindowStructureRgn);
    grab = Point { int16_t(structure.top + 5), 300 };
    screen.Drag(grab, Point { -200, 300 });
    ASSERT_TRUE(GetNextEvent(mDownMask, &ev));
    DragWindow(w, ev.where, nullptr);
    // The grabbed point lies 5 below the top of the structure, and that point is what must stay at
    // or below the menu bar. The top edge itself may sit up to 5 pixels higher.
    EXPECT_GE(Bounds(w, kWindowStructureRgn).top + 5, GetMBarHeight());
}

TEST_F(WindowTest, GrowWindowReturnsTheSizeTheMouseReachedWithinLimits)
{
    WindowRef w = MakeWindow(kDocumentWindowClass, Rect { 100, 100, 200, 250 });
    ShowWindow(w);
    // Serves the update from showing the window, so the update region examined later holds nothing
    // but what resizing added.
    screen.ServeUpdates();
    Rect grow = Bounds(w, kWindowGrowRgn);
    Point start = Centre(grow);
    screen.Drag(start, Point { int16_t(start.v + 20), int16_t(start.h + 30) });
    EventRecord ev;
    ASSERT_TRUE(GetNextEvent(mDownMask, &ev));
    ASSERT_EQ(FindWindow(ev.where, nullptr), inGrow);
    // Not a rectangle but limits: top and left are the least height and width, bottom and right
    // the greatest.
    Rect limits { 50, 80, 1000, 1000 };
    // The height is in the high word and the width in the low word. The content was 100 high and
    // 150 wide, and the mouse moved 20 down and 30 right, giving 120 and 180. SizeWindow takes the
    // width first, so the halves are passed in the other order.
    int32_t size = GrowWindow(w, ev.where, &limits);
    EXPECT_EQ(size, (120 << 16) | 180);
    SizeWindow(w, int16_t(size & 0xFFFF), int16_t(size >> 16), true);
    Rect port;
    GetWindowPortBounds(w, &port);
    EXPECT_EQ(port, (Rect { 0, 0, 120, 180 }));
    // Only the new strips need drawing.
    ASSERT_TRUE(GetNextEvent(updateMask, &ev));

    {
        platform::UniqueRgn update;
        // The update region is in global coordinates. Row 110 was content before the resize and
        // keeps its pixels; row 210 lies in the strip between the old bottom at 200 and the new
        // one at 220.
        ASSERT_EQ(GetWindowRegion(w, kWindowUpdateRgn, update), noErr);
        EXPECT_FALSE(PtInRgn(Point { 110, 110 }, update));
        EXPECT_TRUE(PtInRgn(Point { 210, 110 }, update));
    }

    // Below the minimum it stops at the minimum; no change answers 0.
    grow = Bounds(w, kWindowGrowRgn);
    start = Centre(grow);
    screen.Drag(start, Point { 0, 0 });
    ASSERT_TRUE(GetNextEvent(mDownMask, &ev));
    // GrowWindow reports a size without applying it. The window is still 120 by 180, so the same
    // start point hits the grow box again in the next drag.
    EXPECT_EQ(GrowWindow(w, ev.where, &limits), (50 << 16) | 80);
    screen.Drag(start, start);
    ASSERT_TRUE(GetNextEvent(mDownMask, &ev));
    EXPECT_EQ(GrowWindow(w, ev.where, &limits), 0);
}

TEST_F(WindowTest, TrackGoAwayAnswersWhereTheButtonWentUp)
{
    WindowRef w = MakeWindow(kDocumentWindowClass, Rect { 100, 100, 200, 250 });
    ShowWindow(w);
    Point box = Centre(Bounds(w, kWindowCloseBoxRgn));
    // TrackGoAway leaves closing to the caller, so the window is still there for the second pass.
    // Both presses start in the box; only the place of release differs.
    for (bool inside : { true, false }) {
        SCOPED_TRACE(inside ? "released inside" : "released outside");
        screen.Drag(box, inside ? box : Point { 150, 150 });
        EventRecord ev;
        ASSERT_TRUE(GetNextEvent(mDownMask, &ev));
        ASSERT_EQ(FindWindow(ev.where, nullptr), inGoAway);
        EXPECT_EQ(bool(TrackGoAway(w, ev.where)), inside);
    }
}

// A custom frame: a 4-pixel green border, its own hit code 20 on the border's top edge.
intptr_t GreenFrame(int16_t, WindowRef w, int16_t message, intptr_t param)
{
    Rect c;
    GetWindowBounds(w, kWindowGlobalPortRgn, &c);
    Rect s = c;
    // A negative inset grows the rectangle: content { 100, 100, 150, 200 } gives structure { 96,
    // 96, 154, 204 }.
    InsetRect(&s, -4, -4);
    switch (message) {
    case kWindowMsgGetRegion: {
        auto* req = reinterpret_cast<GetWindowRegionRec*>(param);
        if (req->regionCode == kWindowStructureRgn)
            RectRgn(req->winRgn, &s);
        else if (req->regionCode == kWindowContentRgn)
            RectRgn(req->winRgn, &c);
        else
            return errWindowRegionCodeInvalid;
        return noErr;
    }
    case kWindowMsgDraw: {
        RGBColor green { 0, 0xFFFF, 0 };
        RGBForeColor(&green);
        PaintRect(&s); // Clipped to the frame: the content stays the window's.
        return 0;
    }
    case kWindowMsgHitTest: {
        Point pt = WindowParamToPoint(param);
        // Content is tested first, then anything above it answers 20 and the rest wInDrag. The
        // border's outer edge is not tested, so points beyond it have to be ruled out by the
        // caller.
        if (PtInRect(pt, &c))
            return wInContent;
        return pt.v < c.top ? 20 : wInDrag;
    }
    default:
        return 0;
    }
}

TEST_F(WindowTest, ACustomFrameDrawsItselfAndAnswersItsOwnHitCodes)
{
    WindowDefSpec def { kWindowDefProcPtr, GreenFrame, 0 };
    Rect bounds { 100, 100, 150, 200 };
    WindowRef w = nullptr;
    ASSERT_EQ(CreateCustomWindow(&def, kDocumentWindowClass, 0, &bounds, &w), noErr);
    ShowWindow(w);
    PaintAll(w, RGBColor { 0xFFFF, 0, 0 });
    EXPECT_EQ(screen.ScreenPixel(98, 98), HeadlessScreen::Rgb(0, 0xFF, 0));
    EXPECT_EQ(screen.ScreenPixel(100, 100), kRed);
    // FindWindow adds 2 to the frame's own codes, as wInContent 1 becomes inContent 3 and wInDrag
    // 2 becomes inDrag 4. The private code 20 is therefore seen as 22.
    EXPECT_EQ(FindWindow(Point { 97, 150 }, nullptr), 22);
    EXPECT_EQ(FindWindow(Point { 152, 150 }, nullptr), inDrag);
    EXPECT_EQ(FindWindow(Point { 120, 150 }, nullptr), inContent);
    // Row 160 is past the structure's bottom at 154, so the desk answers although GreenFrame would
    // have said wInDrag.
    EXPECT_EQ(FindWindow(Point { 160, 150 }, nullptr), inDesk);
}

TEST(WindowResource, WindBytesAreReadAndShortOnesRefused)
{
    HeadlessScreen screen;
    ASSERT_TRUE(screen.ok());
    // Big-endian fields: the four bounds words (1, 4 is 260), procID 8, two flag words with the
    // flag in the high byte, a four-byte refCon, then a Pascal title. The fixed part takes 18
    // bytes and the title 4.
    uint8_t bytes[] = { 0, 50, 0, 60, 0, 150, 1, 4, 0, 8, 1, 0, 1, 0, 0x12, 0x34, 0x56, 0x78, 3, 'L', 'o', 'g' };
    WindResRec rec {};
    ASSERT_EQ(ParseWindRes(bytes, sizeof bytes, &rec), noErr);
    EXPECT_EQ(rec.bounds, (Rect { 50, 60, 150, 260 }));
    EXPECT_EQ(rec.procID, zoomDocProc);
    EXPECT_TRUE(rec.visible);
    EXPECT_TRUE(rec.goAwayFlag);
    EXPECT_EQ(rec.refCon, 0x12345678);
    EXPECT_EQ(rec.title[0], 3);
    // Nothing at all, the fixed part without the title's length byte, and a title one character
    // short. rec is used again below, so these refused calls must not spoil it.
    for (size_t n : { size_t(0), size_t(18), sizeof bytes - 1 }) {
        SCOPED_TRACE(n);
        EXPECT_EQ(ParseWindRes(bytes, n, &rec), paramErr);
    }

    WindowRef w = NewCWindow(nullptr, &rec.bounds, rec.title, rec.visible, rec.procID, kFirstWindowOfClass,
        rec.goAwayFlag, rec.refCon);
    ASSERT_NE(w, nullptr);
    Str255 title;
    GetWTitle(w, title);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(title + 1), title[0]), "Log");
    WindowAttributes attrs = 0;
    ASSERT_EQ(GetWindowAttributes(w, &attrs), noErr);
    // The close box comes from goAwayFlag, while resizing and zooming come from zoomDocProc. The
    // mask ignores any other attribute.
    EXPECT_EQ(attrs & (kWindowCloseBoxAttribute | kWindowResizableAttribute | kWindowFullZoomAttribute),
        kWindowCloseBoxAttribute | kWindowResizableAttribute | kWindowFullZoomAttribute);
    EXPECT_EQ(GetWRefCon(w), 0x12345678);
    EXPECT_TRUE(IsWindowVisible(w));
}

TEST(TwoScreens, TheDesktopSpansBothScreensAndZoomStaysOnItsScreen)
{
    HeadlessScreen screen(std::vector<platform::ScreenSizeRec> { { 320, 240 }, { 320, 240 } });
    ASSERT_TRUE(screen.ok());
    RgnHandle gray = GetGrayRgn();
    // The screens sit side by side, 320 wide each. The box still starts at 0 because the second
    // screen has no menu bar strip cut out of its top.
    EXPECT_EQ((*gray)->rgnBBox, (Rect { 0, 0, 240, 640 }));
    EXPECT_FALSE(PtInRgn(Point { 5, 10 }, gray));   // The menu bar is on the main screen only.
    EXPECT_TRUE(PtInRgn(Point { 5, 330 }, gray));

    WindowRef w = MakeWindow(kDocumentWindowClass, Rect { 60, 400, 120, 500 });
    ShowWindow(w);
    PaintAll(w, RGBColor { 0xFFFF, 0, 0 });
    EXPECT_EQ(screen.ScreenPixel(450, 90), kRed);
    ZoomWindow(w, inZoomOut, false);
    Rect c = Bounds(w, kWindowStructureRgn);
    // The structure is checked, not the content, so the frame too has to stay within the second
    // screen, x 320 to 640.
    EXPECT_GE(c.left, 320);
    EXPECT_LE(c.right, 640);
    // Row 200 was below the old bottom at 120, so this answer shows that the window really grew.
    EXPECT_EQ(FindWindow(Point { 200, 480 }, nullptr), inContent);
}

TEST(Screenshot, WritesAPngOfTheScreen)
{
    HeadlessScreen screen(128, 96);
    ASSERT_TRUE(screen.ok());
    std::string path = ::testing::TempDir() + "brelm_screen.png";
    ASSERT_TRUE(screen.SaveScreenshot(path));
    std::ifstream in(path, std::ios::binary);
    char sig[8] {};
    in.read(sig, 8);
    // A PNG starts with a byte that is not text, followed by these three letters. The buffer
    // starts zeroed, so an empty file fails the comparison.
    EXPECT_EQ(std::string(sig + 1, 3), "PNG");
    std::remove(path.c_str());
    EXPECT_EQ(platform::WriteScreenPNG("/nonexistent-dir/x.png"), ioErr);
}

}
