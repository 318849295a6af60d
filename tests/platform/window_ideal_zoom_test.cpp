// Zooming a window to an ideal size and back, dragging a region's outline, and seed fills of
// 32-bit pictures into one-bit masks.

#include "support/headless_screen.h"

#include "platform/qd/qd.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The fixture is built anew for each test, so no test inherits another's 640 x 480 screen. A
// screen that did not come up fails in SetUp, and the test body is then skipped.
class IdealZoomTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(screen.ok()); }
    HeadlessScreen screen { 640, 480 };
};

TEST_F(IdealZoomTest, ZoomsOutToTheIdealSizeAndBackIn)
{
    Rect bounds { 100, 100, 200, 300 };
    WindowRef w = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &bounds, &w), noErr);
    ShowWindow(w);
    Point ideal { 150, 360 }; // v: height, h: width.
    Rect state {};
    // The content is still 200 x 100, so the answer is no, yet the state rectangle is filled in.
    // It keeps the window's left edge and takes the ideal size: 100 + 360 = 460 fits on the 640
    // wide screen.
    EXPECT_FALSE(IsWindowInStandardState(w, &ideal, &state));
    EXPECT_EQ(state.left, 100);
    EXPECT_EQ(state.right - state.left, 360);
    EXPECT_EQ(state.bottom - state.top, 150);
    ASSERT_EQ(ZoomWindowIdeal(w, inZoomOut, &ideal), noErr);
    Rect port;
    GetWindowPortBounds(w, &port);
    EXPECT_EQ(port.right - port.left, 360);
    EXPECT_EQ(port.bottom - port.top, 150);
    EXPECT_TRUE(IsWindowInStandardState(w, &ideal, nullptr));
    // Zooming in goes back to the bounds held before the zoom out above, so the order of the two
    // calls matters. Port bounds give the width; the position is read from the content region.
    ASSERT_EQ(ZoomWindowIdeal(w, inZoomIn, &ideal), noErr);
    GetWindowPortBounds(w, &port);
    EXPECT_EQ(port.right - port.left, 200);
    EXPECT_EQ(HeadlessScreen::WindowBounds(w, kWindowContentRgn).left, 100);
    EXPECT_EQ(ZoomWindowIdeal(w, inGrow, &ideal), paramErr);

    // Larger than the screen: cut to it.
    Point huge { 2000, 2000 };
    ASSERT_EQ(ZoomWindowIdeal(w, inZoomOut, &huge), noErr);
    EXPECT_LE(HeadlessScreen::WindowBounds(w, kWindowContentRgn).right, 640);
    DisposeWindow(w);
}

TEST_F(IdealZoomTest, DragGrayRgnReportsTheMoveWithinItsLimits)
{
    Rect bounds { 60, 60, 360, 460 };
    WindowRef w = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &bounds, &w), noErr);
    ShowWindow(w);
    platform::PortSaver saver;
    SetPortWindowPort(w);
    platform::UniqueRgn rgn;
    SetRectRgn(rgn.get(), 10, 10, 30, 30);
    Rect const limit { 0, 0, 200, 300 };
    struct Case {
        char const* name;
        Point to; // Local.
        int32_t result;
    };
    // Results hold the vertical move in the high word and the horizontal move in the low word.
    // Inside: 50 - 20 = 30 down and 90 - 20 = 70 across. Pinned: h 380 is held at 299, the last
    // column before the limit's right edge of 300, so the move is 299 - 20 = 279.
    Case const kCases[] = {
        { "inside", Point { 50, 90 }, (30 << 16) | 70 },
        { "pinned to the limit", Point { 20, 380 }, 279 },
    };
    for (Case const& c : kCases) {
        SCOPED_TRACE(c.name);
        Point from { 20, 20 }, to = c.to;
        LocalToGlobal(&from);
        LocalToGlobal(&to);
        // The drag is injected first, in global coordinates, because DragGrayRgn tracks the mouse
        // until its release. Its own start point and rectangles stay local to the window's port.
        screen.Drag(from, to);
        EXPECT_EQ(DragGrayRgn(rgn.get(), Point { 20, 20 }, &limit, &limit, 0, nullptr), c.result);
    }
    // Released outside the slop rectangle: cancelled.
    Point from { 20, 20 }, to { 20, 380 };
    LocalToGlobal(&from);
    LocalToGlobal(&to);
    screen.Drag(from, to);
    Rect const slop { 0, 0, 200, 300 };
    // The release point is the one pinned above. With no limit rectangle it stays at h 380,
    // outside the slop, and the result is 0x8000 in both words instead of a move.
    EXPECT_EQ(DragGrayRgn(rgn.get(), Point { 20, 20 }, nullptr, &slop, 0, nullptr), int32_t(0x80008000u));
    DisposeWindow(w);
}

bool Bit(PixMapHandle pm, int h, int v)
{
    uint8_t const* base = reinterpret_cast<uint8_t const*>((**pm).baseAddr);
    // The top two bits of rowBytes are flags and are masked off. The leftmost pixel is a byte's
    // high bit: h 12 is in byte 1 of its row, shifted down by 7 - 4 = 3. There is no bounds check,
    // so h and v must lie inside the map.
    return (base[v * ((**pm).rowBytes & 0x3FFF) + (h >> 3)] >> (7 - (h & 7))) & 1;
}

TEST(SeedCFill, MarksTheConnectedAreaOfTheSeedsColourOnly)
{
    platform::UniqueGWorld world;
    Rect const all { 0, 0, 20, 20 };
    ASSERT_EQ(NewGWorld(world.out(), 32, &all, nullptr, nullptr, 0), noErr);
    GWorldPtr w = world.get();
    {
        platform::GWorldSaver saver;
        SetGWorld(w, nullptr);
        ForeColor(whiteColor);
        PaintRect(&all);
        ForeColor(blackColor);
        Rect const wall { 0, 10, 20, 11 }; // A wall from top to bottom at h 10.
        PaintRect(&wall);
        Rect const island { 5, 3, 7, 5 }; // A black island inside the left part.
        PaintRect(&island);
    }
    GWorldPtr maskWorld = nullptr;
    ASSERT_EQ(NewGWorld(&maskWorld, 1, &all, nullptr, nullptr, 0), noErr);
    platform::UniqueGWorld mask(maskWorld);
    PixMapHandle bits = GetGWorldPixMap(maskWorld);
    auto const* src = GetPortBitMapForCopyBits(w);
    auto const* dst = reinterpret_cast<BitMap const*>(*bits);
    SeedCFill(src, dst, &all, &all, 2, 2, nullptr, 0);
    int count = 0;
    for (int v = 0; v < 20; ++v)
        for (int h = 0; h < 20; ++h)
            count += Bit(bits, h, v);
    // The wall at h 10 stops the fill, leaving columns 0 to 9 over 20 rows, less the 2 x 2 island:
    // 196 pixels.
    EXPECT_EQ(count, 10 * 20 - 4); // The left part less the island.
    EXPECT_FALSE(Bit(bits, 3, 5));
    EXPECT_FALSE(Bit(bits, 12, 2));
    // A seed outside the rectangle marks nothing, and clears what was marked.
    SeedCFill(src, dst, &all, &all, 25, 2, nullptr, 0);
    EXPECT_FALSE(Bit(bits, 2, 2));
    // Rectangles of different sizes or outside their maps are refused.
    Rect const big { 0, 0, 30, 30 };
    SeedCFill(src, dst, &big, &big, 2, 2, nullptr, 0);
    EXPECT_FALSE(Bit(bits, 2, 2));
}

}
