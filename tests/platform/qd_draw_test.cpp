// Drawing primitives against exact pixels, on tiny offscreen ports.

#include "platform/qd/qd.h"
#include "support/pixels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testsupport::PortPixel;

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kBlack = 0xFF000000;

// A current 32-bit port, white, restored afterwards.
class QdDrawTest : public ::testing::Test {
protected:
    // A test calls this before it draws. The erase gives the white ground that the expected
    // rasters count on, and making the world current sends the drawing calls to it.
    void Open(int16_t width, int16_t height)
    {
        Rect r { 0, 0, height, width };
        ASSERT_EQ(NewGWorld(m_world.out(), 32, &r, nullptr, nullptr, 0), noErr);
        SetGWorld(m_world.get(), nullptr);
        EraseRect(&r);
    }
    // The port as rows of '#' (black), '.' (white) and '?' (anything else).
    std::vector<std::string> Raster()
    {
        // Reading the bounds from the port keeps the loops right for any origin, since PortPixel
        // is given local coordinates.
        Rect r;
        GetPortBounds(m_world.get(), &r);
        std::vector<std::string> rows;
        for (int16_t v = r.top; v < r.bottom; ++v) {
            std::string row;
            for (int16_t h = r.left; h < r.right; ++h) {
                uint32_t p = PortPixel(m_world.get(), h, v);
                row += p == kBlack ? '#' : p == kWhite ? '.' : '?';
            }
            rows.push_back(row);
        }
        return rows;
    }
    platform::GWorldSaver m_saver;
    platform::UniqueGWorld m_world;
};

using Rows = std::vector<std::string>;

TEST_F(QdDrawTest, RectsFramesAndInversion)
{
    Open(8, 5);
    // Bottom and right are excluded: this covers rows 1 to 3 and columns 1 to 6.
    Rect r { 1, 1, 4, 7 };
    PaintRect(&r);
    EXPECT_EQ(Raster(), (Rows { "........", ".######.", ".######.", ".######.", "........" }));

    Rect all { 0, 0, 5, 8 };
    EraseRect(&all);
    // The pen is 2 wide and 1 high, so the upright sides come out two pixels thick and the level
    // ones a single pixel, all inside the rectangle.
    PenSize(2, 1);
    FrameRect(&r);
    EXPECT_EQ(Raster(), (Rows { "........", ".######.", ".##..##.", ".######.", "........" }));

    Rect inv { 0, 0, 2, 3 };
    // Row 1 was ".######.". Inverting columns 0 to 2 blackens the first pixel and clears the next
    // two, giving "#..####.".
    InvertRect(&inv);
    EXPECT_EQ(Raster(), (Rows { "###.....", "#..####.", ".##..##.", ".######.", "........" }));
}

TEST_F(QdDrawTest, ColoursPatternsAndModes)
{
    Open(8, 2);
    RGBColor red { 0xFFFF, 0, 0 }, blue { 0, 0, 0x8080 };
    RGBForeColor(&red);
    RGBBackColor(&blue);
    Pattern gray;
    Rect r { 0, 0, 2, 8 };
    // The call fills gray and also hands it back, so PenPat can use the same pattern further down.
    FillRect(&r, GetQDGlobalsGray(&gray));
    // Gray is 0xAA, 0x55: set bits take the fore colour, clear bits the back colour.
    EXPECT_EQ(PortPixel(m_world.get(), 0, 0), 0xFFFF0000u);
    EXPECT_EQ(PortPixel(m_world.get(), 1, 0), 0xFF000080u);
    EXPECT_EQ(PortPixel(m_world.get(), 0, 1), 0xFF000080u);
    EXPECT_EQ(PortPixel(m_world.get(), 1, 1), 0xFFFF0000u);

    // patOr leaves the pixels under clear bits alone; patBic paints set bits in the back colour.
    ForeColor(blackColor);
    BackColor(whiteColor);
    EraseRect(&r);
    PenMode(patOr);
    PenPat(&gray);
    PaintRect(&r);
    EXPECT_EQ(Raster(), (Rows { "#.#.#.#.", ".#.#.#.#" }));
    Pattern black;
    PenPat(GetQDGlobalsBlack(&black));
    // The black pattern has every bit set, so patBic turns the whole left half to the white back
    // colour.
    PenMode(patBic);
    Rect left { 0, 0, 2, 4 };
    PaintRect(&left);
    EXPECT_EQ(Raster(), (Rows { "....#.#.", ".....#.#" }));
    // Under a pattern with all bits set, patXor inverts every pixel. The left half was just
    // whitened, so it becomes black.
    PenMode(patXor);
    PaintRect(&left);
    EXPECT_EQ(Raster(), (Rows { "#####.#.", "####.#.#" }));
}

TEST_F(QdDrawTest, LinesIncludeBothEnds)
{
    Open(7, 4);
    MoveTo(0, 0);
    // Six columns spread over three rows give two pixels a row, and the end point at column 5 is
    // drawn.
    LineTo(5, 2);
    EXPECT_EQ(Raster(), (Rows { "##.....", "..##...", "....##.", "......." }));
    Point pen;
    GetPen(&pen);
    // Point lists v first, so LineTo(5, 2) leaves the pen at { 2, 5 }.
    EXPECT_EQ(pen, (Point { 2, 5 }));

    Rect all { 0, 0, 4, 7 };
    EraseRect(&all);
    PenSize(2, 2);
    MoveTo(1, 1);
    // The pen hangs right and down from its position. Moving from column 1 to 4 with a 2 by 2 pen
    // covers columns 1 to 5 and rows 1 and 2.
    Line(3, 0);
    EXPECT_EQ(Raster(), (Rows { ".......", ".#####.", ".#####.", "......." }));
}

TEST_F(QdDrawTest, OvalsAndRoundRects)
{
    Open(6, 4);
    Rect r { 0, 0, 4, 6 };
    PaintOval(&r);
    EXPECT_EQ(Raster(), (Rows { ".####.", "######", "######", ".####." }));

    EraseRect(&r);
    // The corner ovals are 4 by 4, which takes one pixel off each corner and gives the same raster
    // as the oval above.
    PaintRoundRect(&r, 4, 4);
    EXPECT_EQ(Raster(), (Rows { ".####.", "######", "######", ".####." }));

    EraseRect(&r);
    FrameOval(&r);
    EXPECT_EQ(Raster(), (Rows { ".####.", "#....#", "#....#", ".####." }));
}

TEST_F(QdDrawTest, PolygonsFillPixelCentresEvenOdd)
{
    Open(8, 8);
    // From here until ClosePoly the line calls are recorded in the polygon and not drawn. The test
    // owns the handle and releases it with KillPoly.
    PolyHandle tri = OpenPoly();
    MoveTo(0, 0);
    LineTo(8, 0);
    LineTo(0, 8);
    LineTo(0, 0);
    ClosePoly();
    // A 10-byte header is followed by four points of 4 bytes, the MoveTo start and three line
    // ends, 26 bytes in all.
    EXPECT_EQ((*tri)->polySize, 10 + 4 * 4);
    EXPECT_EQ((*tri)->polyBBox, (Rect { 0, 0, 8, 8 }));
    // Recording drew nothing.
    EXPECT_EQ(Raster()[0], "........");
    // A pixel is filled when its centre lies left of the slanted edge, that is when h + v + 1 < 8.
    // Row 0 gets columns 0 to 6, and row 7 gets none.
    PaintPoly(tri);
    // Centres exactly on the slanted edge fall outside (the right edge is open).
    EXPECT_EQ(Raster(), (Rows { "#######.", "######..", "#####...", "####....", "###.....", "##......",
                            "#.......", "........" }));
    KillPoly(tri);
}

// This is a plain TEST because building and probing a region here needs no port.
TEST(QdPolygonToRgn, MatchesHandRaster)
{
    struct Case {
        char const* name;
        std::vector<Point> points; // {v, h}
        Rows expect;
    };
    // The square with a hole is a single path. The link between the outer and inner squares is
    // walked both ways, so its crossings cancel under the even-odd rule. In the diamond a centre
    // on a left edge counts as inside and one on a right edge doesn't, so row 0 has only column 2.
    // Two points enclose no area and give an empty region.
    Case const cases[] = {
        { "square with a hole (even-odd)",
            { { 0, 0 }, { 0, 6 }, { 6, 6 }, { 6, 0 }, { 0, 0 }, { 2, 2 }, { 4, 2 }, { 4, 4 }, { 2, 4 }, { 2, 2 } },
            { "######", "######", "##..##", "##..##", "######", "######" } },
        { "diamond", { { 0, 3 }, { 3, 6 }, { 6, 3 }, { 3, 0 } },
            { "..#...", ".###..", "#####.", "#####.", ".###..", "..#..." } },
        { "bow tie", { { 0, 0 }, { 6, 6 }, { 0, 6 }, { 6, 0 } },
            { ".....#", "#...##", "##.###", "##.###", "#...##", ".....#" } },
        { "two points", { { 0, 0 }, { 6, 6 } }, { "......", "......", "......", "......", "......", "......" } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        platform::UniqueRgn rgn;
        platform::PolygonToRgn(c.points.data(), int(c.points.size()), rgn);
        EXPECT_TRUE(platform::RgnCheck(rgn));
        Rows got;
        for (int16_t v = 0; v < 6; ++v) {
            std::string row;
            for (int16_t h = 0; h < 6; ++h)
                row += PtInRgn(Point { v, h }, rgn) ? '#' : '.';
            got.push_back(row);
        }
        EXPECT_EQ(got, c.expect);
    }
}

TEST_F(QdDrawTest, DrawingIsClippedToClipVisAndBounds)
{
    Open(6, 4);
    Rect clip { 1, 1, 3, 4 };
    ClipRect(&clip);
    // This reaches past the port on every side, so the clip, and later the visible region, decide
    // what is painted.
    Rect big { -10, -10, 20, 20 };
    PaintRect(&big);
    EXPECT_EQ(Raster(), (Rows { "......", ".###..", ".###..", "......" }));

    // visRgn is honoured as well.
    Rect wide { -32767, -32767, 32767, 32767 };
    // The clip must be widened before the erase, or the erase would be clipped to the old
    // rectangle as well.
    ClipRect(&wide);
    EraseRect(&big);
    platform::UniqueRgn vis;
    // SetRectRgn takes left, top, right, bottom, unlike the field order of Rect: this is columns 4
    // and 5 in all four rows.
    SetRectRgn(vis, 4, 0, 6, 4);
    SetPortVisibleRegion(m_world.get(), vis);
    PaintRect(&big);
    EXPECT_EQ(Raster(), (Rows { "....##", "....##", "....##", "....##" }));
}

TEST_F(QdDrawTest, OriginMovesLocalCoordinates)
{
    Open(4, 4);
    // The horizontal value comes first, so the top-left pixel is now column 10, row 20.
    SetOrigin(10, 20);
    Rect r;
    GetPortBounds(m_world.get(), &r);
    EXPECT_EQ(r, (Rect { 20, 10, 24, 14 }));
    Rect dot { 21, 11, 22, 12 };
    PaintRect(&dot);
    EXPECT_EQ(PortPixel(m_world.get(), 11, 21), kBlack);
    // An offscreen's global origin is its pixel map's top-left.
    Point p { 21, 11 };
    // Subtracts the origin: 21 - 20 = 1 and 11 - 10 = 1.
    LocalToGlobal(&p);
    EXPECT_EQ(p, (Point { 1, 1 }));
    GlobalToLocal(&p);
    EXPECT_EQ(p, (Point { 21, 11 }));
}

TEST_F(QdDrawTest, RecordedRegionsTakeRectsAndClosedLines)
{
    Open(8, 8);
    OpenRgn();
    MoveTo(0, 0);
    LineTo(4, 0);
    LineTo(4, 4);
    LineTo(0, 4);
    LineTo(0, 0);
    Rect r { 2, 2, 6, 6 };
    // While a region is being recorded, FrameRect adds the rectangle to it and doesn't draw.
    FrameRect(&r);
    platform::UniqueRgn rgn;
    CloseRgn(rgn);
    // Nothing was drawn while recording.
    EXPECT_EQ(Raster()[0], "........");
    // The square of lines and the rectangle combine by exclusive or.
    EXPECT_TRUE(platform::RgnCheck(rgn));
    EXPECT_TRUE(PtInRgn(Point { 0, 0 }, rgn));
    // Row 3, column 3 lies in both shapes and cancels out, while (5, 5) lies in the rectangle
    // alone. (6, 6) is past the open bottom and right edges.
    EXPECT_FALSE(PtInRgn(Point { 3, 3 }, rgn));
    EXPECT_TRUE(PtInRgn(Point { 5, 5 }, rgn));
    EXPECT_FALSE(PtInRgn(Point { 6, 6 }, rgn));
    EXPECT_EQ((*rgn.get())->rgnBBox, (Rect { 0, 0, 6, 6 }));
}

TEST_F(QdDrawTest, WindowPortsReportWhatWasDrawn)
{
    // The hook lambda captures nothing, so the list has to be static for it to reach. It is
    // cleared because a static keeps its entries if the test runs again in the same process.
    static std::vector<Rect> noted;
    noted.clear();
    platform::SetPortDrawnHook([](GrafPtr, Rect const& r) { noted.push_back(r); });
    GrafPort port;
    Rect bounds { 0, 0, 10, 10 };
    ASSERT_EQ(platform::OpenPort32(&port, bounds), noErr);
    EXPECT_EQ(PortPixel(&port, 0, 0), kWhite);
    {
        platform::PortSaver saver;
        SetPort(&port);
        Rect r { 2, 3, 20, 5 };
        PaintRect(&r);
        Rect outside { 20, 20, 30, 30 };
        PaintRect(&outside);
    }
    // The first paint is reported cut to the port, its bottom going from 20 to 10. The second lies
    // wholly outside and reports nothing, so there is one entry.
    ASSERT_EQ(noted.size(), 1u);
    EXPECT_EQ(noted[0], (Rect { 2, 3, 10, 5 }));
    platform::SetPortDrawnHook(nullptr);

    // A resize keeps the overlapping pixels and whitens the rest.
    ASSERT_EQ(platform::ResizePort32(&port, Rect { 0, 0, 12, 4 }), noErr);
    // The port shrank to 4 columns and grew to 12 rows. Column 3 of the painted bar is still
    // inside, and row 11 is new and therefore white.
    EXPECT_EQ(PortPixel(&port, 3, 2), kBlack);
    EXPECT_EQ(PortPixel(&port, 3, 11), kWhite);

    // A move without a size change keeps every pixel at its place from the top-left corner, and
    // drawing afterwards lands in the new coordinates.
    ASSERT_EQ(platform::ResizePort32(&port, Rect { 100, 50, 112, 54 }), noErr);
    EXPECT_EQ(port.portRect, (Rect { 100, 50, 112, 54 }));
    // The corner moved to row 100, column 50, so the pixel once at column 3, row 2 is now at
    // column 53, row 102.
    EXPECT_EQ(PortPixel(&port, 53, 102), kBlack);
    EXPECT_EQ(PortPixel(&port, 53, 111), kWhite);
    EXPECT_EQ(PortPixel(&port, 50, 100), kWhite);
    {
        platform::PortSaver saver;
        SetPort(&port);
        Rect r { 110, 50, 112, 52 };
        PaintRect(&r);
    }
    EXPECT_EQ(PortPixel(&port, 50, 110), kBlack);
    EXPECT_EQ(PortPixel(&port, 53, 110), kWhite);
    // Closes the port while its record, a local of this test, still exists.
    ClosePort(&port);
}

}
