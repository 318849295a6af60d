// The compositor on the headless screen: what is drawn into a window reaches exactly its visible
// part, however many drawings a pass holds, and a window reaching past the screen is cut there; a
// frame copied into a window that the screen shows as it is lands there in the same pass, and the
// screen then holds what composing everything again would give.

#include "support/headless_screen.h"

#include "platform/qd/qd.h"
#include "platform/window/wm_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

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

// A 32-bit offscreen of w x h filled with one colour (0xAARRGGBB).
struct FrameRec {
    FrameRec(int16_t w, int16_t h, uint32_t pixel)
    {
        Rect r { 0, 0, h, w };
        EXPECT_EQ(NewGWorld(&world, 32, &r, nullptr, nullptr, 0), noErr);
        if (world == nullptr)
            return;
        PixMapHandle pm = GetGWorldPixMap(world);
        auto* base = static_cast<uint8_t*>(static_cast<void*>(GetPixBaseAddr(pm)));
        uint8_t const bytes[4] { uint8_t(pixel >> 24), uint8_t(pixel >> 16), uint8_t(pixel >> 8), uint8_t(pixel) };
        for (int v = 0; v < h; ++v)
            for (int i = 0; i < w; ++i)
                std::memcpy(base + size_t(v) * size_t(GetPixRowBytes(pm)) + size_t(i) * 4, bytes, 4); // A, R, G, B
    }
    ~FrameRec()
    {
        if (world != nullptr)
            DisposeGWorld(world);
    }
    FrameRec(FrameRec const&) = delete;
    FrameRec& operator=(FrameRec const&) = delete;
    BitMap const* bits() const { return reinterpret_cast<BitMap const*>(*GetGWorldPixMap(world)); }
    GWorldPtr world { nullptr };
};

std::vector<uint32_t> Snapshot()
{
    std::vector<uint32_t> all;
    all.reserve(640 * 480);
    for (int16_t v = 0; v < 480; ++v)
        for (int16_t h = 0; h < 640; ++h)
            all.push_back(platform::GetScreenPixel32(h, v));
    return all;
}

TEST_F(WindowComposeTest, AFrameCopiedIntoAWindowShowsAsComposingWould)
{
    // Each case sets up the windows around `target` (content 300 x 200 at (100, 100)) before the
    // copy; `shows` is a screen point that must show the frame afterwards (h < 0: none to check).
    std::vector<WindowRef> made;
    auto window = [&](WindowClass cls, Rect r) {
        WindowRef w = nullptr;
        EXPECT_EQ(CreateNewWindow(cls, cls == kFloatingWindowClass ? kWindowStandardFloatingAttributes
                                                                     : kWindowStandardDocumentAttributes,
                      &r, &w),
            noErr);
        if (w != nullptr) {
            ShowWindow(w);
            made.push_back(w);
        }
        return w;
    };
    struct CaseRec {
        char const* name;
        std::function<void(WindowRef target)> setUp;
        bool shownFirst; // The screen is brought up to date before the copy.
        Point shows;
        RGBColor fore;
    };
    RGBColor const black { 0, 0, 0 };
    std::vector<CaseRec> const cases {
        { "nothing above", [](WindowRef) {}, true, Point { 150, 150 }, black },
        { "another window above part of it",
            [&](WindowRef) { (void)window(kDocumentWindowClass, Rect { 150, 250, 400, 500 }); }, true,
            Point { 120, 120 }, black },
        { "a floating window above part of it",
            [&](WindowRef) { (void)window(kFloatingWindowClass, Rect { 120, 120, 200, 200 }); }, true,
            Point { 250, 250 }, black },
        { "moved, the screen not yet up to date", [](WindowRef t) { MoveWindow(t, 140, 130, false); }, false,
            Point { 200, 200 }, black },
        { "hidden", [](WindowRef t) { HideWindow(t); }, true, Point { -1, -1 }, black },
        { "tinted through the port's colours", [](WindowRef) {}, true, Point { -1, -1 }, RGBColor { 0x8000, 0, 0 } },
    };
    uint32_t const green = HeadlessScreen::Rgb(0x20, 0x80, 0x40);
    FrameRec frame(300, 200, green);
    ASSERT_NE(frame.world, nullptr);
    for (CaseRec const& c : cases) {
        SCOPED_TRACE(c.name);
        WindowRef target = window(kDocumentWindowClass, Rect { 100, 100, 300, 400 });
        platform::FlushScreen();
        c.setUp(target);
        if (c.shownFirst)
            platform::FlushScreen();
        {
            platform::PortSaver saver;
            SetPortWindowPort(target);
            RGBForeColor(&c.fore);
            Rect r { 0, 0, 200, 300 };
            CopyBits(frame.bits(), GetPortBitMapForCopyBits(GetWindowPort(target)), &r, &r, srcCopy, nullptr);
            RGBForeColor(&black);
        }
        platform::FlushScreen();
        std::vector<uint32_t> drawn = Snapshot();
        if (c.shows.h >= 0) {
            EXPECT_EQ(screen.ScreenPixel(c.shows.h, c.shows.v), green);
        }
        platform::DamageScreen(Rect { 0, 0, 480, 640 });
        platform::FlushScreen();
        EXPECT_TRUE(Snapshot() == drawn) << "the screen differs from what composing it again gives";
        for (WindowRef w : made)
            DisposeWindow(w);
        made.clear();
    }
}

// A pixman call that fails (out of memory) leaves its region empty: the pass it happened in must
// not stand as the picture. The next pass composes the whole screen again, so what was drawn, or
// the new order of the windows, shows as composing everything gives.
TEST_F(WindowComposeTest, APassWhosePixmanCallsFailedIsComposedWholeByTheNext)
{
    struct CaseRec {
        char const* name;
        std::function<void(WindowRef back, WindowRef front)> change;
        Point at;
        uint32_t shows;
    };
    std::vector<CaseRec> const cases {
        { "drawing", [](WindowRef, WindowRef front) { Paint(front, Rect { 0, 0, 200, 300 }, RGBColor { 0, 0xFFFF, 0 }); },
            Point { 250, 350 }, kGreen },
        { "a window brought forward", [](WindowRef back, WindowRef) { SelectWindow(back); }, Point { 250, 350 }, kRed },
    };
    for (CaseRec const& c : cases) {
        SCOPED_TRACE(c.name);
        WindowRef back = ShownWindow(Rect { 100, 100, 300, 400 });
        WindowRef front = ShownWindow(Rect { 150, 200, 350, 500 });
        Paint(back, Rect { 0, 0, 200, 300 }, RGBColor { 0xFFFF, 0, 0 });
        Paint(front, Rect { 0, 0, 200, 300 }, RGBColor { 0, 0, 0xFFFF });
        platform::FlushScreen();
        ASSERT_EQ(screen.ScreenPixel(350, 250), kBlue);

        platform::WmInjectComposeFault(100000);
        c.change(back, front);
        platform::FlushScreen();
        platform::WmInjectComposeFault(0);
        platform::FlushScreen();
        EXPECT_EQ(screen.ScreenPixel(c.at.h, c.at.v), c.shows);
        DisposeWindow(front);
        DisposeWindow(back);
    }
}

}
