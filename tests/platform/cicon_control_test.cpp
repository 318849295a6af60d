// Colour icons and icon controls: decoding 'cicn' pictures, plotting them into a window's backing
// store, the pressed and inactive looks, tracking a click, and bad icons.

#include "platform/control/control.h"
#include "platform/event/event.h"
#include "platform/qd/cicon.h"
#include "platform/qd/qd.h"
#include "tests/platform/menu_dialog_fixture.h"
#include "support/headless_screen.h"

#include <png.h>

#include <cstring>

using namespace menutest;

namespace {

// Encodes small PNG pictures in memory, stores them as 'cicn' resources and checks the results by
// reading pixels back from a window. The fixture opens the resources and the window before each
// test, and the tests refer to the icons by number: 500 is good, 501 to 503 are each bad in a
// different way. Some tests load and plot an icon directly, others go through an icon control that
// finds it by the same number. Rectangles are given as top, left, bottom, right and points as
// vertical then horizontal, but Pixel takes the horizontal position first.
constexpr uint32_t kRed = HeadlessScreen::Rgb(255, 0, 0);
constexpr uint32_t kGreen = HeadlessScreen::Rgb(0, 255, 0);
constexpr uint32_t kBlue = HeadlessScreen::Rgb(0, 0, 255);
constexpr uint32_t kWhite = HeadlessScreen::Rgb(255, 255, 255);

// Encodes in two passes: the first has no buffer and only reports the size needed, the second
// writes into a buffer of that size. A row stride of 0 tells libpng that the rows are tightly
// packed.
std::vector<uint8_t> EncodePng(uint32_t width, uint32_t height, uint8_t const* rgba)
{
    png_image image;
    // libpng requires the unused fields, its opaque pointer among them, to be zero before the
    // first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba, 0, nullptr));
    std::vector<uint8_t> out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, rgba, 0, nullptr));
    // The second call sets size to the bytes really written, so anything beyond them is cut off.
    out.resize(size);
    return out;
}

// A 4 x 4 PNG: red, green and blue quadrants and a transparent bottom-right one.
std::vector<uint8_t> QuadrantPng()
{
    // Starting from zeros leaves the fourth quadrant with alpha 0, hence transparent.
    uint8_t rgba[4 * 4 * 4] = {};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            uint8_t* p = rgba + (y * 4 + x) * 4;
            // Numbers the quadrants 0 to 3, left to right and then down: x = 3, y = 0 gives 1, and
            // x = 1, y = 2 gives 2. The number is also the index of the colour byte to set, so 0
            // is red, 1 green and 2 blue.
            int q = (y / 2) * 2 + x / 2;
            if (q < 3) {
                p[q] = 255;
                p[3] = 255;
            }
        }
    return EncodePng(4, 4, rgba);
}

uint8_t Red(uint32_t p) { return uint8_t(p >> 16); }

class CIconTest : public HeadlessWindowTest {
protected:
    void SetUp() override
    {
        HeadlessWindowTest::SetUp();
        m_png = QuadrantPng();
        m_table.Add("cicn", 500, m_png);
        m_table.Add("cicn", 501, { 'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c' });
        // Half of a good picture: the PNG signature is intact, so the fault only shows once
        // decoding goes further.
        std::vector<uint8_t> cut(m_png.begin(), m_png.begin() + long(m_png.size() / 2));
        m_table.Add("cicn", 502, cut);
        std::vector<uint8_t> wide(300 * 4, 0xFF); // A sound picture, too large for an icon.
        m_table.Add("cicn", 503, EncodePng(300, 1, wide.data()));
        auto const& bytes = m_table.Build();
        ASSERT_EQ(platform::OpenResourceData(bytes.data(), bytes.size(), &m_ref), noErr);
        OpenWindow({ 50, 50, 150, 250 });
    }
    void TearDown() override
    {
        // Takes things down in the reverse order of SetUp: controls before their window, then the
        // resource file, and the base fixture last. Clearing m_window keeps a dead reference from
        // reaching the base TearDown.
        KillControls(m_window);
        DisposeWindow(m_window);
        m_window = nullptr;
        CloseResFile(m_ref);
        HeadlessWindowTest::TearDown();
    }
    uint32_t Pixel(int16_t h, int16_t v) { return HeadlessScreen::WindowPixel(m_window, h, v); }

    ResTable m_table;
    std::vector<uint8_t> m_png;
    int16_t m_ref = 0;
};

TEST_F(CIconTest, PlotScalesTheIconIntoTheRectangleThroughItsMask)
{
    CIconHandle icon = nullptr;
    ASSERT_EQ(platform::LoadCIcon(500, &icon), noErr);
    ASSERT_NE(icon, nullptr);
    // Two handles deep: the icon record holds a handle to its pixel map, and each handle is
    // dereferenced twice.
    Rect b = (*(**icon).iconPMap)->bounds;
    EXPECT_EQ(b.right, 4);
    EXPECT_EQ(b.bottom, 4);
    Rect r { 10, 20, 26, 36 }; // 16 x 16: each source pixel becomes 4 x 4.
    PlotCIcon(&r, icon);
    EXPECT_EQ(Pixel(20, 10), kRed);
    // The last red pixel: (27 - 20) / 4 and (17 - 10) / 4 both give source pixel 1. One step
    // right, at 28, source column 2 begins and the colour is green.
    EXPECT_EQ(Pixel(27, 17), kRed);
    EXPECT_EQ(Pixel(28, 10), kGreen);
    EXPECT_EQ(Pixel(35, 17), kGreen);
    EXPECT_EQ(Pixel(20, 25), kBlue);
    EXPECT_EQ(Pixel(30, 20), kWhite) << "the transparent quadrant leaves the back colour";
    EXPECT_EQ(Pixel(19, 10), kWhite) << "nothing outside the rectangle";
    // The bottom edge, 26, is exclusive: row 25 is the last one painted.
    EXPECT_EQ(Pixel(20, 26), kWhite);
    EXPECT_EQ(PlotCIconHandle(nullptr, kAlignNone, kTransformNone, icon), paramErr);
    DisposeCIcon(icon);
}

TEST_F(CIconTest, MissingAndMalformedIconsAreRefused)
{
    struct Case {
        int16_t id;
        OSErr err;
    };
    for (Case c : { Case { 499, resNotFound }, Case { 501, kErrBadImage }, Case { 502, kErrBadImage }, Case { 503, kErrBadImage } }) {
        SCOPED_TRACE(c.id);
        // A non-null dummy, so the check for null below proves that a failed load clears the
        // result.
        CIconHandle icon = reinterpret_cast<CIconHandle>(1);
        EXPECT_EQ(platform::LoadCIcon(c.id, &icon), c.err);
        EXPECT_EQ(icon, nullptr);
        EXPECT_EQ(GetCIcon(c.id), nullptr);
    }
    CIconHandle icon = nullptr;
    EXPECT_EQ(platform::DecodeCIcon(nullptr, 0, &icon), kErrBadImage);
    EXPECT_EQ(platform::DecodeCIcon(m_png.data(), 8, &icon), kErrBadImage) << "the signature alone";
    DisposeCIcon(nullptr);
    PlotCIcon(nullptr, nullptr);

    // An icon control whose icon is missing or bad is made, draws nothing and is disposed.
    for (int16_t id : { 499, 502 }) {
        Rect r { 10, 10, 26, 26 };
        // The icon number travels in the control's value argument; the range given is 0 to 0.
        ControlRef c = NewControl(m_window, &r, reinterpret_cast<ConstStr255Param>(""), true, id, 0, 0, kControlIconRefProc, 0);
        ASSERT_NE(c, nullptr);
        // The control keeps the number even though no icon could be loaded for it.
        EXPECT_EQ(GetControlValue(c), id);
        Draw1Control(c);
        EXPECT_EQ(Pixel(15, 15), kWhite);
        DisposeControl(c);
    }
}

TEST_F(CIconTest, IconControlDrawsNormalPressedAndInactiveLooks)
{
    Rect r { 10, 20, 26, 36 };
    ControlRef c = NewControl(m_window, &r, reinterpret_cast<ConstStr255Param>(""), true, 500, 0, 0, kControlIconRefProc, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(GetControlValue(c), 500) << "the value names the icon, whatever the range given";
    Draw1Control(c);
    EXPECT_EQ(Pixel(22, 12), kRed);
    EXPECT_EQ(Pixel(30, 12), kGreen);

    // No Draw1Control follows, so HiliteControl must redraw the control itself for the new look to
    // be seen.
    HiliteControl(c, kControlIconPart);
    uint32_t pressed = Pixel(22, 12);
    EXPECT_NE(pressed, kRed);
    // A wide band around half of 255, so the test does not depend on the exact rounding.
    EXPECT_GT(Red(pressed), 0x40) << "darkened, still red";
    EXPECT_LT(Red(pressed), 0xC0);
    EXPECT_EQ(Pixel(30, 20), kWhite) << "the transparent part is erased, not darkened";

    HiliteControl(c, 0);
    EXPECT_EQ(Pixel(22, 12), kRed) << "released: the normal look again";

    DeactivateControl(c);
    uint32_t inactive = Pixel(22, 12);
    EXPECT_NE(inactive, kRed);
    EXPECT_NE(inactive, pressed);
    // Mixing red with white leaves the red channel near 255 and raises only green and blue, which
    // is why the pixel differs from kRed while this value stays high.
    EXPECT_GT(Red(inactive), 0xF0) << "faded towards the white back colour";
    ActivateControl(c);
    EXPECT_EQ(Pixel(22, 12), kRed);
}

TEST_F(CIconTest, AClickIsTrackedInsideTheIconOnly)
{
    Rect r { 10, 20, 26, 36 };
    ControlRef c = NewControl(m_window, &r, reinterpret_cast<ConstStr255Param>(""), true, 500, 0, 0, kControlIconRefProc, 0);
    // The vertical position comes first: inside is 18 down and 28 across, while outside is 40
    // down, below the bottom edge at 26.
    Point inside { 18, 28 }, outside { 40, 28 };
    EXPECT_EQ(TestControl(c, inside), kControlIconPart);
    EXPECT_EQ(TestControl(c, outside), kControlNoPart);
    ControlRef found = nullptr;
    EXPECT_EQ(FindControl(inside, m_window, &found), kControlIconPart);
    EXPECT_EQ(found, c);
    EXPECT_EQ(FindControl(outside, m_window, &found), kControlNoPart);

    EventRecord ev;
    Click(Global(inside));
    // Takes only the press off the queue; the release stays there for TrackControl to find and
    // finish on.
    ASSERT_TRUE(GetNextEvent(mDownMask, &ev));
    EXPECT_EQ(TrackControl(c, inside, nullptr), kControlIconPart);
    EXPECT_EQ(Pixel(22, 12), kRed) << "unhighlighted after the release";

    // Pressed inside, released outside.
    Inject(platform::InputKind::MouseDown, Global(inside));
    ASSERT_TRUE(GetNextEvent(mDownMask, &ev));
    // Queued before tracking starts, because TrackControl waits for a release and nothing else in
    // the test would send one.
    Inject(platform::InputKind::MouseUp, Global(outside));
    EXPECT_EQ(TrackControl(c, inside, nullptr), kControlNoPart);
    EXPECT_EQ(Pixel(22, 12), kRed);
    // No mouse event is injected for this call, so a start outside the icon must return without
    // waiting for a release.
    EXPECT_EQ(TrackControl(c, outside, nullptr), kControlNoPart);

    // The no-track kind reports the click at once, without waiting for the release.
    Rect r2 { 40, 20, 56, 36 };
    // Placed below the first icon, from 40 to 56 down, so the click at 45 down and 25 across hits
    // this control alone.
    ControlRef quick = NewControl(m_window, &r2, reinterpret_cast<ConstStr255Param>(""), true, 500, 0, 0, kControlIconRefNoTrackProc, 0);
    Click(Global({ 45, 25 }));
    ASSERT_TRUE(GetNextEvent(mDownMask, &ev));
    EXPECT_EQ(TrackControl(quick, { 45, 25 }, nullptr), kControlIconPart);
    EXPECT_TRUE(GetNextEvent(mUpMask, &ev)) << "the release is left to the caller";

    DeactivateControl(c);
    // The last release was taken from the queue just above, so this call too must return without
    // waiting for one.
    EXPECT_EQ(TrackControl(c, inside, nullptr), kControlNoPart) << "inactive icons take no clicks";
}

}
