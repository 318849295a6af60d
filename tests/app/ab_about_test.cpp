// The about box, opened in-process over a headless screen with the program started.
#include "app/ab_about.h"

#include "shell/ma_prefs.h"
#include "tests/app/in_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

class AbTest : public apptest::InProcessTest {
protected:
    AbTest()
        : InProcessTest("brelm-ab")
    {
    }
    void SetUp() override
    {
        ASSERT_TRUE(m_screen.ok());
        apptest::StartInProcess(m_home, m_web, &m_status);
    }

    static bool Light(uint32_t p) { return ((p >> 16) & 0xFF) > 0xD0 && ((p >> 8) & 0xFF) > 0xD0 && (p & 0xFF) > 0xD0; }
    static bool Dark(uint32_t p) { return ((p >> 16) & 0xFF) < 0x30 && ((p >> 8) & 0xFF) < 0x30 && (p & 0xFF) < 0x30; }
    // Light pixels (the texts' insides) with a black pixel right above or below, in rows [top, bottom).
    static int OutlinedPixels(WindowRef w, int16_t top, int16_t bottom)
    {
        int n = 0;
        for (int16_t v = top; v < bottom; ++v)
            for (int16_t h = 1; h < 319; ++h) {
                if (!Light(HeadlessScreen::WindowPixel(w, h, v)))
                    continue;
                n += Dark(HeadlessScreen::WindowPixel(w, h, int16_t(v - 1))) || Dark(HeadlessScreen::WindowPixel(w, h, int16_t(v + 1)));
            }
        return n;
    }
};

TEST_F(AbTest, DrawsPictureNameVersionAndCreditsAndOpensOnce)
{
    WindowRef w = AbOpen();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(AbOpen(), w) << "one at a time";
    Passes(10);
    if (char const* shot = std::getenv("AB_SHOT"))
        m_screen.SaveScreenshot(shot);
    Rect port;
    GetWindowPortBounds(w, &port);
    EXPECT_EQ(port.right - port.left, 320);
    EXPECT_EQ(port.bottom - port.top, 220);
    // Our night sky at the bottom-left corner, under no text.
    uint32_t sky = HeadlessScreen::WindowPixel(w, 3, 216);
    EXPECT_LT((sky >> 16) & 0xFF, 0x40);
    EXPECT_GT(sky & 0xFF, (sky >> 16) & 0xFF);
    // The name at the top (14 points), the version at half height, the credits below it.
    EXPECT_GT(OutlinedPixels(w, 1, 22), 20);
    EXPECT_GT(OutlinedPixels(w, 108, 124), 20);
    EXPECT_GT(OutlinedPixels(w, 128, 200), 60);
}

TEST_F(AbTest, ADragIsSavedAndAClickCloses)
{
    WindowRef w = AbOpen();
    ASSERT_NE(w, nullptr);
    Passes(10);
    Rect before = HeadlessScreen::WindowBounds(w, kWindowContentRgn);
    Point grab { int16_t(before.top - 10), int16_t(before.left + 60) };
    m_screen.Drag(grab, Point { int16_t(grab.v + 30), int16_t(grab.h + 40) });
    Passes(20);
    Rect after = HeadlessScreen::WindowBounds(w, kWindowContentRgn);
    EXPECT_EQ(after.top, before.top + 30);
    EXPECT_EQ(after.left, before.left + 40);
    std::ifstream in(m_home.Path("config/brelm/Brelm Preferences"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GE(bytes.size(), 4u + 700u);
    auto be16 = [&](size_t at) { return int16_t(uint16_t(uint8_t(bytes[at]) << 8 | uint8_t(bytes[at + 1]))); };
    EXPECT_EQ(be16(4 + 696), after.top);
    EXPECT_EQ(be16(4 + 698), after.left);

    // Opened again where it was left; a click in it closes it.
    m_screen.Click(Point { int16_t(after.top + 100), int16_t(after.left + 100) });
    Passes(10);
    EXPECT_EQ(AbWindow(), nullptr);
    w = AbOpen();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(HeadlessScreen::WindowBounds(w, kWindowContentRgn).top, after.top);
}

}
