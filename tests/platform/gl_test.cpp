// GL through AGL on the headless screen: a frame reaches the window's pixels the right way up and
// then the screen, fonts made from the platform's glyphs light their glyph boxes and move as far
// as the text calls measure, and objects made in one window's context serve another after the
// first context is gone.

#include "support/headless_screen.h"

#include "platform/gl/agl.h"
#include "platform/qd/qd.h"
#include "platform/text/text.h"

#include <gtest/gtest.h>

namespace {

constexpr int16_t kWidth = 64;
constexpr int16_t kHeight = 48;

// Keeps a list of the windows and contexts a test makes, so that TearDown can release them even
// after a failed assertion. When SetUp skips for lack of GL, googletest still runs TearDown, and
// both lists are then empty.
class GlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(screen.ok());
        format = aglChoosePixelFormat(nullptr, 0, kAttributes);
        if (!format)
            GTEST_SKIP() << "needs GL: " << reinterpret_cast<char const*>(aglErrorString(aglGetError()));
    }
    void TearDown() override
    {
        // Contexts go before the windows they draw into, then the pixel format, and GL itself is
        // shut down last. A test that destroys a context itself must take it out of the list, or
        // this expectation fails.
        for (AGLContext c : contexts)
            EXPECT_TRUE(aglDestroyContext(c));
        for (WindowRef w : windows)
            DisposeWindow(w);
        aglDestroyPixelFormat(format);
        platform::GlShutdown();
    }

    // A shown window at (left, top) with a context drawing into it, made current.
    std::pair<WindowRef, AGLContext> GlWindow(int16_t left, int16_t top)
    {
        // Rect runs top, left, bottom, right: a window at (100, 100) gets { 100, 100, 148, 164 }.
        // The sums are computed as int, so the casts are needed inside the braces.
        Rect bounds { top, left, int16_t(top + kHeight), int16_t(left + kWidth) };
        WindowRef w = nullptr;
        EXPECT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &bounds, &w), noErr);
        ShowWindow(w);
        windows.push_back(w);
        AGLContext c = aglCreateContext(format, nullptr);
        EXPECT_NE(c, nullptr);
        contexts.push_back(c);
        EXPECT_TRUE(aglSetDrawable(c, GetWindowPort(w)));
        EXPECT_TRUE(aglSetCurrentContext(c));
        EXPECT_EQ(aglGetError(), GLenum(AGL_NO_ERROR));
        return { w, c };
    }

    // Window pixels as the frame's overlay draws them: (0, 0) at the top left.
    static void Overlay()
    {
        // The translation is applied to a point first and the scale second. The point (0, 0)
        // becomes (-32, -24) and then (-1, 1), GL's top left corner; (64, 48) ends at (1, -1), the
        // bottom right. The negative y scale is what turns the picture over.
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glScalef(2.0f / kWidth, -2.0f / kHeight, 1);
        glTranslatef(-kWidth / 2.0f, -kHeight / 2.0f, 0);
    }

    // Tests bits 16 to 23 and the low byte, each of which must exceed 128. White text on black
    // passes, while a faint glyph edge or a pixel strong in just one of the two does not.
    static bool Lit(uint32_t pixel) { return ((pixel >> 16) & 0xFF) > 128 && (pixel & 0xFF) > 128; }

    static constexpr GLint kAttributes[] = { AGL_RGBA, AGL_DOUBLEBUFFER, AGL_DEPTH_SIZE, 32, AGL_NONE };
    HeadlessScreen screen { 640, 480 };
    AGLPixelFormat format = nullptr;
    std::vector<AGLContext> contexts;
    std::vector<WindowRef> windows;
};

TEST_F(GlTest, AFrameReachesTheWindowTheRightWayUpAndThenTheScreen)
{
    auto [w, c] = GlWindow(100, 100);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // GL's bottom-left quadrant green: in the window it must be the bottom-left.
    glEnable(GL_SCISSOR_TEST);
    // The scissor box limits glClear as well as drawing. It covers 32 by 24 pixels from GL's
    // origin, which is columns 0 to 31 and window rows 24 to 47, counted from the top.
    glScissor(0, 0, kWidth / 2, kHeight / 2);
    glClearColor(0, 1, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    aglSwapBuffers(c);
    EXPECT_EQ(aglGetError(), GLenum(AGL_NO_ERROR));
    constexpr uint32_t red = HeadlessScreen::Rgb(0xFF, 0, 0);
    constexpr uint32_t green = HeadlessScreen::Rgb(0, 0xFF, 0);
    EXPECT_EQ(HeadlessScreen::WindowPixel(w, 1, kHeight - 2), green); // Alpha 255 though cleared to 0.
    EXPECT_EQ(HeadlessScreen::WindowPixel(w, 1, 1), red);
    // Right of the green quadrant in the same row, so a picture mirrored left to right would fail
    // here.
    EXPECT_EQ(HeadlessScreen::WindowPixel(w, kWidth - 2, kHeight - 2), red);
    Rect content = HeadlessScreen::WindowBounds(w, kWindowContentRgn);
    // The same two pixels are looked up again in screen coordinates: content.bottom - 2 is window
    // row 46, which is kHeight - 2.
    EXPECT_EQ(screen.ScreenPixel(int16_t(content.left + 1), int16_t(content.bottom - 2)), green);
    EXPECT_EQ(screen.ScreenPixel(int16_t(content.left + 1), int16_t(content.top + 1)), red);
}

TEST_F(GlTest, FontGlyphsLightTheirBoxesAndAdvanceAsTheTextCallsMeasure)
{
    auto [w, c] = GlWindow(100, 100);
    constexpr GLint kSize = 12;
    GLuint base = glGenLists(256);
    ASSERT_NE(base, 0u);
    // Fills one display list per character code from 0 to 255, so the glyph for ch is drawn by
    // calling list base + ch.
    ASSERT_TRUE(aglUseFont(c, applFont, 0, kSize, 0, 256, GLint(base)));
    platform::TextStyleRec const style { applFont, kSize, 0 };
    for (uint8_t ch : { uint8_t('A'), uint8_t(0x8E) }) {
        SCOPED_TRACE(int(ch));
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        Overlay();
        glColor4f(1, 1, 1, 1);
        // Under the overlay matrices this puts the glyph origin at window column 10 with the
        // baseline at row 20, which the box test below relies on.
        glRasterPos3d(10, 20, 0);
        glCallList(base + ch);
        GLfloat raster[4];
        glGetFloatv(GL_CURRENT_RASTER_POSITION, raster);
        // Calling the list moves the raster position on by the glyph's width. The exact comparison
        // works because 64 is a power of two: column 10 maps to -0.6875 and back to 10 without
        // rounding.
        EXPECT_EQ(raster[0], 10.0f + float(platform::StyleTextWidth(style, &ch, 1)));
        aglSwapBuffers(c);
        platform::GlyphImageRec g {};
        ASSERT_TRUE(platform::StyleGlyph(style, ch, &g));
        int inside = 0, outside = 0;
        for (int16_t v = 0; v < kHeight; ++v) {
            for (int16_t h = 0; h < kWidth; ++h) {
                // g.top counts upwards from the baseline while v counts downwards, hence the
                // subtraction: with a top of 9 the box would begin at row 11.
                bool const inBox = h >= 10 + g.left && h < 10 + g.left + g.width && v >= 20 - g.top
                    && v < 20 - g.top + g.height;
                if (Lit(HeadlessScreen::WindowPixel(w, h, v)))
                    ++(inBox ? inside : outside);
            }
        }
        // The lower limit keeps a blank glyph from passing, and the zero outside catches one drawn
        // in the wrong place or upside down.
        EXPECT_GT(inside, 4);
        EXPECT_EQ(outside, 0);
    }
    glDeleteLists(base, 256);
    // A font that could not be made has base 0: lists that no longer exist draw nothing.
    glClear(GL_COLOR_BUFFER_BIT);
    glRasterPos3d(10, 20, 0);
    for (GLuint ch = 0; ch < 256; ++ch)
        glCallList(ch);
    // glGetError clears what it reports, and more than one error may be pending, so it is read
    // until none is left.
    while (glGetError() != GL_NO_ERROR) {
        // List 0 is no list name.
    }
    aglSwapBuffers(c);
    for (int16_t v = 0; v < kHeight; ++v)
        for (int16_t h = 0; h < kWidth; ++h)
            ASSERT_FALSE(Lit(HeadlessScreen::WindowPixel(w, h, v)));
}

TEST_F(GlTest, ATextureOutlivesTheContextItWasMadeIn)
{
    auto [first, one] = GlWindow(100, 100);
    auto [second, two] = GlWindow(300, 100);
    // Making the second window left its context current. The texture has to belong to the first
    // one for the test to mean anything.
    ASSERT_TRUE(aglSetCurrentContext(one));
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    GLubyte const blue[4] = { 0, 0, 255, 255 };
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, blue);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    ASSERT_TRUE(aglDestroyContext(one));
    // The first entry is the context just destroyed; left in the list it would be destroyed again
    // in TearDown.
    contexts.erase(contexts.begin());
    EXPECT_EQ(aglGetCurrentContext(), nullptr); // The root took over.

    ASSERT_TRUE(aglSetCurrentContext(two));
    EXPECT_TRUE(glIsTexture(texture));
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The texture is multiplied by the current colour by default, so white lets its blue through
    // unchanged.
    glColor4f(1, 1, 1, 1);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0); glVertex2f(-1, -1);
    glTexCoord2f(1, 0); glVertex2f(1, -1);
    glTexCoord2f(1, 1); glVertex2f(1, 1);
    glTexCoord2f(0, 1); glVertex2f(-1, 1);
    glEnd();
    // The quad has already been issued, so deleting the texture name before the swap does not take
    // it out of the frame.
    glDeleteTextures(1, &texture);
    aglSwapBuffers(two);
    // A lost texture would leave the quad white and a lost quad would leave the black clear
    // colour, so blue needs both to have worked.
    EXPECT_EQ(HeadlessScreen::WindowPixel(second, kWidth / 2, kHeight / 2), HeadlessScreen::Rgb(0, 0, 0xFF));
}

TEST_F(GlTest, BadCallsSetTheErrorAndChangeNothing)
{
    GLint const unknown[] = { 77, AGL_NONE };
    EXPECT_EQ(aglChoosePixelFormat(nullptr, 0, unknown), nullptr);
    EXPECT_EQ(aglGetError(), GLenum(AGL_BAD_ATTRIBUTE));
    EXPECT_EQ(aglGetError(), GLenum(AGL_NO_ERROR)); // Read once.
    auto [w, c] = GlWindow(100, 100);
    GLint one = 1;
    EXPECT_TRUE(aglSetInteger(c, AGL_SWAP_INTERVAL, &one));
    EXPECT_FALSE(aglSetInteger(c, 9999, &one));
    EXPECT_EQ(aglGetError(), GLenum(AGL_BAD_PROPERTY));
    EXPECT_EQ(aglGetVirtualScreen(c), 0);
    int dummy = 0;
    // The address of a plain int stands in for a context that AGL never handed out. It has to be
    // refused, and c must remain current afterwards.
    auto* stranger = reinterpret_cast<AGLContext>(&dummy);
    EXPECT_FALSE(aglSetCurrentContext(stranger));
    EXPECT_EQ(aglGetError(), GLenum(AGL_BAD_CONTEXT));
    EXPECT_EQ(aglGetCurrentContext(), c);
    EXPECT_STREQ(reinterpret_cast<char const*>(aglErrorString(AGL_BAD_CONTEXT)), "invalid context");
}

}
