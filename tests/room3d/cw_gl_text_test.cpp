// GL text in a window: a font built for the chat line draws its glyphs at the raster position,
// a font that could not be made (base 0) draws nothing even beside a real font, and the text
// field draws its lines from the text.

#include "room3d/cw_gl.h"

#include "platform/qd/qd.h"
#include "support/headless_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int16_t kW = 96;
constexpr int16_t kH = 64;

class CwGlTextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(screen.ok());
        GLint const attributes[] = { AGL_RGBA, AGL_DOUBLEBUFFER, AGL_DEPTH_SIZE, 32, AGL_NONE };
        format = aglChoosePixelFormat(nullptr, 0, attributes);
        if (!format)
            GTEST_SKIP() << "needs GL";
        Rect bounds { 100, 100, 100 + kH, 100 + kW };
        ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &bounds, &window), noErr);
        ShowWindow(window);
        context = aglCreateContext(format, nullptr);
        ASSERT_TRUE(aglSetDrawable(context, GetWindowPort(window)));
        ASSERT_TRUE(aglSetCurrentContext(context));
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glScalef(2.0f / kW, -2.0f / kH, 1);
        glTranslatef(-kW / 2.0f, -kH / 2.0f, 0);
    }
    void TearDown() override
    {
        if (context)
            (void)aglDestroyContext(context); // Ignored: teardown.
        if (window)
            DisposeWindow(window);
        aglDestroyPixelFormat(format);
        CwGl_SetFont(0);
        platform::GlShutdown();
    }

    // Lit pixels in rows [top, bottom) of the last frame.
    int LitRows(int16_t top, int16_t bottom) const
    {
        int lit = 0;
        for (int16_t v = top; v < bottom; ++v)
            for (int16_t h = 0; h < kW; ++h)
                lit += (HeadlessScreen::WindowPixel(window, h, v) & 0xFF) > 128;
        return lit;
    }
    void Clear()
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glColor4f(1, 1, 1, 1);
    }

    HeadlessScreen screen { 640, 480 };
    AGLPixelFormat format = nullptr;
    WindowRef window = nullptr;
    AGLContext context = nullptr;
};

TEST_F(CwGlTextTest, AFontDrawsAndBaseZeroDrawsNothing)
{
    uint32_t font = CwObj_BuildFontGL(context, applFont, false, 12);
    ASSERT_NE(font, 0u);
    CwGl_SetFont(font);
    Clear();
    CwGl_MoveTo(10, 20);
    CwGl_DrawCString("A");
    aglSwapBuffers(context);
    EXPECT_GT(LitRows(0, kH), 4);
    EXPECT_EQ(LitRows(21, kH), 0); // Nothing below the baseline.

    // The lists made first have the lowest names: base 0 must not draw them shifted.
    CwGl_SetFont(0);
    Clear();
    CwGl_MoveTo(10, 20);
    CwGl_DrawCString("BBBB");
    aglSwapBuffers(context);
    EXPECT_EQ(LitRows(0, kH), 0);
    glDeleteLists(font, 256);
}

TEST_F(CwGlTextTest, ARunDrawsWhatItsGlyphsDrawOneByOneAndKeepsTheListBase)
{
    uint32_t font = CwObj_BuildFontGL(context, applFont, false, 12);
    ASSERT_NE(font, 0u);
    CwGl_SetFont(font);
    auto frame = [&] {
        aglSwapBuffers(context);
        std::vector<uint32_t> pixels;
        for (int16_t v = 0; v < kH; ++v)
            for (int16_t h = 0; h < kW; ++h)
                pixels.push_back(HeadlessScreen::WindowPixel(window, h, v));
        return pixels;
    };
    // Two runs on two lines, the second in another colour, continuing where a first part ended.
    std::string const first = "Wg\x8E" "1:", second = "jy", third = "|.";
    auto place = [&] {
        Clear();
        CwGl_MoveTo(3, 20);
    };
    glListBase(7);
    place();
    CwGl_DrawText(first.data(), 0, int32_t(first.size()));
    glColor4f(1, 0.5f, 0, 1);
    CwGl_MoveTo(5.5, 41.5);
    CwGl_DrawText(second.data(), 0, int32_t(second.size()));
    CwGl_DrawText(third.data(), 0, int32_t(third.size()));
    std::vector<uint32_t> const runs = frame();
    GLint base = 0;
    glGetIntegerv(GL_LIST_BASE, &base);
    EXPECT_EQ(base, 7);
    glListBase(0);
    place();
    for (char c : first)
        glCallList(font + uint8_t(c));
    glColor4f(1, 0.5f, 0, 1);
    CwGl_MoveTo(5.5, 41.5);
    for (char c : second + third)
        glCallList(font + uint8_t(c));
    std::vector<uint32_t> const glyphs = frame();
    EXPECT_GT(LitRows(0, kH), 20);
    EXPECT_TRUE(runs == glyphs);
    glDeleteLists(font, 256);
}

TEST_F(CwGlTextTest, TheFieldDrawsItsLinesOneLineHeightApart)
{
    uint32_t font = CwObj_BuildFontGL(context, applFont, false, 12);
    ASSERT_NE(font, 0u);
    CwGl_SetFont(font);
    GWorldPtr world = nullptr;
    Rect small { 0, 0, 4, 4 };
    ASSERT_EQ(NewGWorld(&world, 32, &small, nullptr, nullptr, 0), noErr);
    CwGl_TEHandle field = nullptr;
    {
        platform::PortSaver saver;
        SetPort(world);
        TextFont(applFont);
        TextSize(12);
        Rect r { 0, 0, kH, kW };
        field = CwGl_TEStyleNew(&r, &r);
    }
    ASSERT_NE(field, nullptr);
    int16_t const lh = (*field)->lineHeight;
    std::string const text = "H\r\rH\r";
    CwGl_TESetText(text.data(), int32_t(text.size()), field);
    Clear();
    Rect r { 0, 0, kH, kW };
    CwGl_TEUpdate(&r, field);
    aglSwapBuffers(context);
    EXPECT_GT(LitRows(0, int16_t(lh)), 0);
    EXPECT_EQ(LitRows(int16_t(lh + 1), int16_t(2 * lh)), 0); // The empty line.
    EXPECT_GT(LitRows(int16_t(2 * lh), int16_t(3 * lh)), 0);
    // A field whose font has no height draws nothing.
    (*field)->lineHeight = 0;
    Clear();
    CwGl_TEUpdate(&r, field);
    aglSwapBuffers(context);
    EXPECT_EQ(LitRows(0, kH), 0);
    CwGl_TEDelete(field);
    DisposeGWorld(world);
    glDeleteLists(font, 256);
}

}
