// Sliders: 32-bit values, the thumb's place along a vertical or horizontal track, live tracking
// with the action told of each change, and the 16-bit calls on 32-bit values.

#include "platform/control/control.h"
#include "platform/event/event.h"
#include "platform/qd/qd.h"
#include "tests/platform/menu_dialog_fixture.h"
#include "support/headless_screen.h"

#include <vector>

using namespace menutest;

namespace {

constexpr int32_t kMax = 0x1000000;

class SliderTest : public HeadlessWindowTest {
protected:
    void SetUp() override
    {
        HeadlessWindowTest::SetUp();
        OpenWindow({ 50, 50, 250, 250 });
    }
    ControlRef Slider(Rect r, int32_t value)
    {
        ControlRef c = NewControl(m_window, &r, reinterpret_cast<ConstStr255Param>(""), true, 0, 0, 0, kControlSliderProc, 0);
        SetControl32BitMaximum(c, kMax);
        SetControl32BitValue(c, value);
        return c;
    }
    // Presses at from (local), moves through the points and releases at the last, then tracks.
    ControlPartCode DragFrom(ControlRef c, Point from, std::vector<Point> const& path, ControlActionUPP action)
    {
        Inject(platform::InputKind::MouseDown, Global(from));
        EventRecord ev;
        EXPECT_TRUE(GetNextEvent(mDownMask, &ev));
        for (size_t i = 0; i + 1 < path.size(); ++i)
            Inject(platform::InputKind::MouseMove, Global(path[i]));
        Inject(platform::InputKind::MouseUp, Global(path.back()));
        return TrackControl(c, from, action);
    }
};

std::vector<int32_t> g_seen;
void Record(ControlRef c, ControlPartCode part)
{
    EXPECT_EQ(part, kControlIndicatorPart);
    g_seen.push_back(GetControl32BitValue(c));
}

TEST_F(SliderTest, ValuesAre32BitAndTheSixteenBitCallsClampThem)
{
    ControlRef c = Slider({ 10, 10, 131, 26 }, kMax);
    EXPECT_EQ(GetControl32BitMaximum(c), kMax);
    EXPECT_EQ(GetControl32BitValue(c), kMax);
    EXPECT_EQ(GetControlValue(c), INT16_MAX) << "16 bits see the value clamped";
    SetControl32BitValue(c, kMax + 5);
    EXPECT_EQ(GetControl32BitValue(c), kMax) << "kept within the range";
    SetControl32BitValue(c, -1);
    EXPECT_EQ(GetControl32BitValue(c), 0);
    SetControl32BitMinimum(c, 100);
    EXPECT_EQ(GetControl32BitValue(c), 100);
    EXPECT_EQ(TestControl(c, { 60, 18 }), kControlIndicatorPart) << "the whole track takes a click";
    EXPECT_EQ(TestControl(c, { 60, 40 }), kControlNoPart);
    SetControl32BitMaximum(c, 100);
    EXPECT_EQ(TestControl(c, { 60, 18 }), kControlNoPart) << "an empty range takes none";
}

// Odd and even track lengths: the middle pixel is exactly half the range; the top is the maximum
// and the bottom the minimum; the action hears every change while the thumb moves.
TEST_F(SliderTest, AVerticalThumbFollowsTheMouseWithTheMaximumAtTheTop)
{
    for (int16_t height : { int16_t(121), int16_t(120), int16_t(57) }) {
        SCOPED_TRACE(height);
        ControlRef c = Slider({ 10, 10, int16_t(10 + height), 26 }, kMax);
        Point top { 15, 18 }; // On the thumb, which sits at the top for the maximum.
        Point middle { int16_t(10 + height / 2), 18 };
        g_seen.clear();
        EXPECT_EQ(DragFrom(c, top, { { 30, 18 }, middle }, Record), kControlIndicatorPart);
        EXPECT_EQ(GetControl32BitValue(c), kMax / 2);
        ASSERT_FALSE(g_seen.empty()) << "live: told while moving";
        EXPECT_EQ(g_seen.back(), kMax / 2);
        for (size_t i = 1; i < g_seen.size(); ++i)
            EXPECT_NE(g_seen[i], g_seen[i - 1]) << "told only of changes";

        (void)DragFrom(c, middle, { { int16_t(10 + height + 40), 18 } }, nullptr);
        EXPECT_EQ(GetControl32BitValue(c), 0) << "past the bottom: the minimum";
        // A press beside the thumb brings its centre there: at the top, the maximum.
        (void)DragFrom(c, { 11, 18 }, { { 11, 18 } }, nullptr);
        EXPECT_EQ(GetControl32BitValue(c), kMax);
        DisposeControl(c);
    }
}

TEST_F(SliderTest, AHorizontalSliderHasTheMinimumAtTheLeft)
{
    ControlRef c = Slider({ 10, 10, 26, 111 }, 0);
    (void)DragFrom(c, { 18, 10 }, { { 18, 10 } }, nullptr);
    EXPECT_EQ(GetControl32BitValue(c), 0);
    (void)DragFrom(c, { 18, 15 }, { { 18, 60 } }, nullptr);
    EXPECT_EQ(GetControl32BitValue(c), kMax / 2);
    (void)DragFrom(c, { 18, 60 }, { { 18, 200 } }, nullptr);
    EXPECT_EQ(GetControl32BitValue(c), kMax);
}

}
