// The compositor on the headless screen: what is drawn into a window reaches exactly its visible
// part, however many drawings a pass holds, and a window reaching past the screen is cut there.

#include "support/headless_screen.h"

#include "platform/qd/qd.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kRed = HeadlessScreen::Rgb(0xFF, 0, 0);
constexpr uint32_t kGreen = HeadlessScreen::Rgb(0, 0xFF, 0);
constexpr uint32_t kBlue = HeadlessScreen::Rgb(0, 0, 0xFF);

WindowRef ShownWindow(Rect bounds)
{
    WindowRef w = nullptr;
    EXPECT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &bounds, &w), noErr);
    if (w != nullptr)
        ShowWindow(w);
    return w;
}

void Paint(WindowRef w, Rect r, RGBColor color)
{
    platform::PortSaver saver;
    SetPortWindowPort(w);
    RGBForeColor(&color);
    PaintRect(&r);
}

class WindowComposeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(screen.ok()); }
    HeadlessScreen screen { 640, 480 };
};

TEST_F(WindowComposeTest, DrawingIntoACoveredWindowShowsOnlyWhereItIsUncovered)
{
    WindowRef back = ShownWindow(Rect { 100, 100, 300, 400 });
    WindowRef front = ShownWindow(Rect { 150, 200, 350, 500 });
    Paint(front, Rect { 0, 0, 200, 300 }, RGBColor { 0, 0, 0xFFFF });
    platform::FlushScreen();
    // The back window's whole content, part of it under the front window.
    Paint(back, Rect { 0, 0, 200, 300 }, RGBColor { 0xFFFF, 0, 0 });
    EXPECT_EQ(screen.ScreenPixel(150, 120), kRed);
    EXPECT_EQ(screen.ScreenPixel(350, 250), kBlue);
    EXPECT_EQ(screen.ScreenPixel(250, 200), kBlue);
    // Brought forward, it shows its own pixels there.
    SelectWindow(back);
    EXPECT_EQ(screen.ScreenPixel(350, 250), kRed);
}

TEST_F(WindowComposeTest, ManyScatteredDrawingsInOnePassAllShow)
{
    WindowRef w = ShownWindow(Rect { 60, 20, 460, 620 });
    platform::FlushScreen();
    // Far more separate drawings than the window keeps damage rectangles for.
    for (int i = 0; i < 40; ++i) {
        int16_t h = int16_t(5 + (i * 37) % 580);
        int16_t v = int16_t(5 + (i * 53) % 380);
        Paint(w, Rect { v, h, int16_t(v + 3), int16_t(h + 3) }, RGBColor { 0, 0xFFFF, 0 });
    }
    for (int i = 0; i < 40; ++i) {
        int16_t h = int16_t(5 + (i * 37) % 580);
        int16_t v = int16_t(5 + (i * 53) % 380);
        EXPECT_EQ(screen.ScreenPixel(int16_t(20 + h + 1), int16_t(60 + v + 1)), kGreen) << "drawing " << i;
    }
}

TEST_F(WindowComposeTest, AWindowPastTheScreenEdgeIsCutThere)
{
    // Reaching past the right and bottom edges and above the top of the screen.
    WindowRef w = ShownWindow(Rect { -40, 500, 600, 800 });
    Paint(w, Rect { 0, 0, 640, 300 }, RGBColor { 0xFFFF, 0, 0 });
    EXPECT_EQ(screen.ScreenPixel(639, 479), kRed);
    EXPECT_EQ(screen.ScreenPixel(520, 100), kRed);
    MoveWindow(w, 580, 420, false);
    Paint(w, Rect { 0, 0, 640, 300 }, RGBColor { 0, 0, 0xFFFF });
    EXPECT_EQ(screen.ScreenPixel(630, 470), kBlue);
    EXPECT_NE(screen.ScreenPixel(520, 100), kRed); // Uncovered: the desktop again.
}

}
