// The ground of 3-D rooms (the file, heights under points, normals, the cells drawn) and the sky
// (its rings and colours), then both drawn in a headless window.

#include "room3d/cw_terrain.h"

#include "platform/qd/qd.h"
#include "room3d/cw_obj.h"
#include "support/headless_screen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

struct Vertex {
    float x, y, z;
};

Vertex At(CwGroundPlainCls const& g, int r, int c)
{
    float const* v = &g.vertices[(size_t(r) * g.cols + c) * 3];
    return { v[0], v[1], v[2] };
}

OSErr Parse(CwGroundPlainCls& g, std::string const& text)
{
    return g.memparse(text.data(), text.size());
}

TEST(CwGroundPlain, FilesOfEveryShapeReadAsTheCleanOne)
{
    struct Case {
        char const* name;
        std::string text;
    };
    Case const cases[] = {
        { "clean", "q 3,2,100,100\nc 0,10,20\nc 5,15,25\n" },
        { "CR LF", "q 3,2,100,100\r\nc 0,10,20\r\nc 5,15,25\r\n" },
        { "CR only, no final line end", "q 3,2,100,100\rc 0,10,20\rc 5,15,25" },
        { "other keywords", "# hills\nname x\nQ 9,9,1,1\ncc 1,2,3\nq 3,2,100,100\nx\nc 0,10,20\nc 5,15,25\n" },
        { "extra columns", "q 3,2,100,100\nc 0,10,20\nc 5,15,25\nc 99,99,99\n" },
        { "a second q drops the first grid", "q 4,4,10,10\nc 1,1,1,1\nq 3,2,100,100\nc 0,10,20\nc 5,15,25\n" },
        { "blanks and plus signs", "q 3, 2, +100, 100\nc  0, 10,20\nc 5,+15,25\n" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        CwGroundPlainCls g;
        ASSERT_EQ(Parse(g, c.text), noErr);
        ASSERT_TRUE(g.built);
        ASSERT_EQ(g.rows, 3);
        ASSERT_EQ(g.cols, 2);
        EXPECT_EQ(g.halfWidth, 100);
        EXPECT_EQ(g.halfDepth, 150);
        Vertex const a = At(g, 1, 0), b = At(g, 2, 1), first = At(g, 0, 0);
        EXPECT_EQ(a.x, -100);
        EXPECT_EQ(a.y, 10);
        EXPECT_EQ(a.z, -50);
        EXPECT_EQ(b.x, 0);
        EXPECT_EQ(b.y, 25);
        EXPECT_EQ(b.z, 50);
        EXPECT_EQ(first.y, 0);
        EXPECT_EQ(At(g, 0, 1).y, 5);
    }
}

TEST(CwGroundPlain, ShortLinesLongValuesAndMissingGrids)
{
    {
        // A short column leaves the rest at 0 and takes nothing from the next line.
        CwGroundPlainCls g;
        ASSERT_EQ(Parse(g, "q 3,2,100,100\nc 7\nc 5,15,25\n"), noErr);
        EXPECT_EQ(At(g, 0, 0).y, 7);
        EXPECT_EQ(At(g, 1, 0).y, 0);
        EXPECT_EQ(At(g, 2, 0).y, 0);
        EXPECT_EQ(At(g, 0, 1).y, 5);
    }
    {
        // Whole values, however long; junk and non-finite values are 0.
        CwGroundPlainCls g;
        ASSERT_EQ(Parse(g, "q 4,2,100,100\nc 12345678,1234.567,-0.25,abc\nc nan,inf,1e39,2\n"), noErr);
        EXPECT_EQ(At(g, 0, 0).y, 12345678.0f);
        EXPECT_EQ(At(g, 1, 0).y, 1234.567f);
        EXPECT_EQ(At(g, 2, 0).y, -0.25f);
        EXPECT_EQ(At(g, 3, 0).y, 0);
        EXPECT_EQ(At(g, 0, 1).y, 0);
        EXPECT_EQ(At(g, 1, 1).y, 0);
        EXPECT_EQ(At(g, 2, 1).y, 0);
        EXPECT_EQ(At(g, 3, 1).y, 2);
    }
    for (char const* text : { "", "c 1,2,3\n", "hello\n" }) {
        SCOPED_TRACE(text);
        CwGroundPlainCls g;
        EXPECT_EQ(Parse(g, text), noErr);
        EXPECT_FALSE(g.built);
        EXPECT_EQ(g.getElevation(0, 0), 0);
    }
}

TEST(CwGroundPlain, AHeaderOutsideTheLimitsIsRefusedAndLeavesNoGrid)
{
    char const* const bad[] = {
        "q 3,2",                 // Fields missing.
        "q 3,2,100",
        "q",
        "q a,b,c,d",
        "q -3,2,100,100",
        "q 0,2,100,100",
        "q 1,2,100,100",         // A row is no cell.
        "q 3,2049,100,100",
        "q 100000,100000,1,1",   // Would overflow the table's size.
        "q 1025,1025,1,1",       // Over the vertex cap.
        "q 3,2,0,100",
        "q 3,2,-1,100",
        "q 3,2,nan,100",
        "q 3,2,100,inf",
        "q 99999999999,2,1,1",   // Out of int range.
    };
    for (char const* header : bad) {
        SCOPED_TRACE(header);
        CwGroundPlainCls g;
        // A good grid first: the bad header drops it as well.
        std::string const text = std::string("q 3,2,100,100\nc 5,5,5\nc 5,5,5\n") + header + "\nc 1,1,1\n";
        EXPECT_EQ(Parse(g, text), paramErr);
        EXPECT_FALSE(g.built);
        EXPECT_TRUE(g.vertices.empty());
        EXPECT_EQ(g.getElevation(-50, 0), 0);
    }
    CwGroundPlainCls g;
    EXPECT_EQ(Parse(g, "q 1024,1024,1,1\n"), noErr); // Exactly the cap.
    EXPECT_TRUE(g.built);
}

// A 4 × 4 grid, spacing 100: x from -200 to 100, z from -200 to 100.
std::string Grid(char const* header, std::string const (&columns)[4])
{
    std::string text = std::string(header) + "\n";
    for (auto const& c : columns)
        text += "c " + c + "\n";
    return text;
}

TEST(CwGroundPlain, ElevationUnderPoints)
{
    CwGroundPlainCls flat, acrossX, acrossZ, unitCells;
    ASSERT_EQ(Parse(flat, Grid("q 4,4,100,100", { "5,5,5,5", "5,5,5,5", "5,5,5,5", "5,5,5,5" })), noErr);
    // Height 100 a column, and 100 a row.
    ASSERT_EQ(Parse(acrossX, Grid("q 4,4,100,100", { "0,0,0,0", "100,100,100,100", "200,200,200,200",
        "300,300,300,300" })), noErr);
    ASSERT_EQ(Parse(acrossZ, Grid("q 4,4,100,100", { "0,100,200,300", "0,100,200,300", "0,100,200,300",
        "0,100,200,300" })), noErr);
    ASSERT_EQ(Parse(unitCells, Grid("q 4,4,1,1", { "0,0,0,0", "10,10,10,10", "20,20,20,20", "30,30,30,30" })),
        noErr);
    struct Case {
        char const* name;
        CwGroundPlainCls const* g;
        float x, z, expected;
    };
    Case const cases[] = {
        { "inside", &flat, 0, 0, 5 },
        { "inside, near the far corner", &flat, 99, 99, 5 },
        { "first row line", &flat, 0, -200, 5 },
        { "past the last column", &flat, 100, 0, 0 },
        { "before the first row", &flat, 0, -201, 0 },
        { "past the last row", &flat, 0, 100, 0 },
        { "far off", &flat, 1e30f, 0, 0 },
        { "far off the other way", &flat, 0, -1e30f, 0 },
        { "not a number", &flat, NAN, 0, 0 },
        { "infinite", &flat, 0, INFINITY, 0 },
        // 99.5 units right of column 1 counts 99 whole units: all the way to column 2's height
        // (the divisor is the spacing less one); 0.9 units counts none.
        { "99.5 right of a column", &acrossX, -0.5f, 0, 200 },
        { "0.9 right of a column", &acrossX, -99.1f, 0, 100 },
        { "50 right of column 0", &acrossX, -150, 0, 100.0f / 99 * 50 },
        // Within a spacing left of the grid truncation still gives column 0, mirrored.
        { "50 left of the grid", &acrossX, -250, 0, 100.0f / 99 * 50 },
        { "more than a spacing left", &acrossX, -301, 0, 0 },
        // On row line 1 the point belongs to the cell of row 2 with a whole spacing to go: the
        // clamp leaves it at row 1's height.
        { "on a row line", &acrossZ, 0, -100, 100 },
        { "between row lines", &acrossZ, 0, -150, 100 - 100.0f / 99 * 50 },
        // Spacing 1: nothing to divide by, the column's own height.
        { "unit cells", &unitCells, -0.5f, 0, 10 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        float const h = c.g->getElevation(c.x, c.z);
        EXPECT_TRUE(std::isfinite(h));
        EXPECT_NEAR(h, c.expected, 1e-3);
    }
}

TEST(CwGroundPlain, NormalsOfEveryVertexIncludingTheFarEdges)
{
    struct Case {
        char const* name;
        std::string text;
        float nx, ny, nz;
    };
    float const s = std::sqrt(0.5f);
    Case const cases[] = {
        { "flat", Grid("q 4,4,100,100", { "5,5,5,5", "5,5,5,5", "5,5,5,5", "5,5,5,5" }), 0, 1, 0 },
        { "rising toward +z", Grid("q 4,4,100,100", { "0,100,200,300", "0,100,200,300", "0,100,200,300",
            "0,100,200,300" }), 0, s, -s },
        { "rising toward +x", Grid("q 4,4,100,100", { "0,0,0,0", "100,100,100,100", "200,200,200,200",
            "300,300,300,300" }), -s, s, 0 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        CwGroundPlainCls g;
        ASSERT_EQ(Parse(g, c.text), noErr);
        for (int r = 0; r < g.rows; ++r) {
            for (int col = 0; col < g.cols; ++col) {
                SCOPED_TRACE(testing::Message() << r << "," << col);
                float const* n = &g.normals[(size_t(r) * g.cols + col) * 3];
                EXPECT_NEAR(n[0], c.nx, 1e-5);
                EXPECT_NEAR(n[1], c.ny, 1e-5);
                EXPECT_NEAR(n[2], c.nz, 1e-5);
            }
        }
    }
}

TEST(CwGroundPlain, CellsDrawnAroundTheCamera)
{
    std::string text = "q 10,10,100,100\n";
    for (int c = 0; c < 10; ++c)
        text += "c 0,0,0,0,0,0,0,0,0,0\n";
    CwGroundPlainCls g;
    ASSERT_EQ(Parse(g, text), noErr);
    // The whole grid is near: every cell but the last row's and column's (they have no far side).
    EXPECT_EQ(room3d::TerrainCells(g, 0, 0, 0.1f, 4300).size(), 81u);
    EXPECT_EQ(room3d::TerrainCells(g, -500, -500, 0.1f, 4300).size(), 81u);
    // Far 150 from the centre: rows and columns 3 to 5, less the corner over 240 away.
    auto cells = room3d::TerrainCells(g, 0, 0, 0.1f, 150);
    EXPECT_EQ(cells.size(), 8u);
    for (auto const& cell : cells) {
        EXPECT_GE(cell.row, 3);
        EXPECT_LE(cell.row, 5);
        EXPECT_GE(cell.col, 3);
        EXPECT_LE(cell.col, 5);
        EXPECT_FALSE(cell.row == 3 && cell.col == 3);
    }
    EXPECT_TRUE(room3d::TerrainCells(g, 100000, 0, 0.1f, 150).empty());
    EXPECT_TRUE(room3d::TerrainCells(g, -100000, -100000, 0.1f, 150).empty());
    EXPECT_TRUE(room3d::TerrainCells(g, NAN, 0, 0.1f, 4300).empty());
    CwGroundPlainCls empty;
    EXPECT_TRUE(room3d::TerrainCells(empty, 0, 0, 0.1f, 4300).empty());
}

TEST(CwSkyDome, RingsAndColours)
{
    CwSkyDomeCls sky;
    sky.build(5, 4000);
    ASSERT_EQ(sky.rings, 19);
    ASSERT_EQ(sky.segments, 73);
    EXPECT_EQ(sky.vertices.size(), 1388u * 9);
    EXPECT_EQ(sky.vertices[1], 4000);
    EXPECT_NEAR(sky.ringHeight(0), 4000 * std::sin(85 * M_PI / 180), 0.01);
    EXPECT_NEAR(sky.ringHeight(16), 348.6, 0.1);
    EXPECT_NEAR(sky.ringHeight(17), 0, 0.01);
    // The last vertex of a ring comes round to the first.
    EXPECT_NEAR(sky.vertices[(1 + 72) * 9], sky.vertices[1 * 9], 0.01);
    float const zenith[4] = { 0, 0.75f, 1, 1 };
    float const step[4] = { 0.09f, 0.06f / 9 * 1, 0, 0 };
    for (int i = 0; i < 19; ++i) {
        SCOPED_TRACE(i);
        float const* c = &sky.ringColours[size_t(i) * 4];
        int const k = i <= 10 ? 0 : i - 10;
        if (i == 18) {
            EXPECT_EQ(c[0] + c[1] + c[2] + c[3], 0);
            continue;
        }
        EXPECT_NEAR(c[0], zenith[0] + k * step[0], 1e-5);
        EXPECT_NEAR(c[1], zenith[1] + k * step[1], 1e-5);
        EXPECT_EQ(c[2], 1);
        EXPECT_EQ(c[3], 1);
    }
    float colour[4] = { 9, 9, 9, 9 };
    sky.getColorForElev(3990, colour); // Above the first ring: untouched.
    EXPECT_EQ(colour[0], 9);
    sky.getColorForElev(sky.ringHeight(16), colour);
    EXPECT_EQ(colour[0], sky.ringColours[16 * 4]);
    EXPECT_EQ(colour[3], 1);
    sky.getColorForElev(100, colour);
    float const* c16 = &sky.ringColours[16 * 4];
    float const* c17 = &sky.ringColours[17 * 4];
    float const t = (sky.ringHeight(16) - 100) / (sky.ringHeight(16) - sky.ringHeight(17));
    EXPECT_NEAR(colour[0], c16[0] + (c17[0] - c16[0]) * t, 1e-5);
    EXPECT_NEAR(colour[1], c16[1] + (c17[1] - c16[1]) * t, 1e-5);
}

// Drawn into a small window, looked at from straight above.
class CwTerrainDrawTest : public ::testing::Test {
protected:
    static constexpr int16_t kW = 120;
    static constexpr int16_t kH = 40;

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
    }
    void TearDown() override
    {
        if (context)
            (void)aglDestroyContext(context); // Ignored: teardown.
        if (window)
            DisposeWindow(window);
        aglDestroyPixelFormat(format);
        platform::GlShutdown();
    }
    // x from -300 to 300 across the window, z from -100 to 0 down it, heights toward the viewer.
    void LookDown()
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-300, 300, 0, 100, -10000, 10000);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glRotatef(90, 1, 0, 0);
        // Lit from above, so a face shows its material, not its vertex colour alone.
        float const down[4] = { 0, 1, 0, 0 }, white[4] = { 1, 1, 1, 1 };
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        glLightfv(GL_LIGHT0, GL_POSITION, down);
        glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
    }
    uint32_t Pixel(int16_t h, int16_t v) const { return HeadlessScreen::WindowPixel(window, h, v); }

    HeadlessScreen screen { 640, 480 };
    AGLPixelFormat format = nullptr;
    WindowRef window = nullptr;
    AGLContext context = nullptr;
};

bool Blue(uint32_t p) { return (p & 0xFF) > 100 && ((p >> 8) & 0xFF) < 40 && ((p >> 16) & 0xFF) < 40; }
bool Green(uint32_t p) { return ((p >> 8) & 0xFF) > 100 && (p & 0xFF) < 40 && ((p >> 16) & 0xFF) < 40; }
bool LightGrey(uint32_t p) { return (p & 0xFF) > 200 && ((p >> 8) & 0xFF) > 200 && ((p >> 16) & 0xFF) > 200; }

TEST_F(CwTerrainDrawTest, AnUntexturedGroundShowsItsHeightColoursUntilItsPictureArrives)
{
    // Columns 100 apart from x = -300: two low, two mid, two high.
    CwGroundPlainCls g;
    ASSERT_EQ(Parse(g, "q 2,6,100,100\nc 0,0\nc 0,0\nc 500,500\nc 500,500\nc 3000,3000\nc 3000,3000\n"), noErr);
    // A texture whose picture has not come yet: a GL name, nothing loaded.
    CwTextureRec pending {};
    glGenTextures(1, &pending.glName);
    for (bool withPending : { false, true }) {
        SCOPED_TRACE(withPending);
        g.texture = withPending ? &pending : nullptr;
        LookDown();
        g.draw(0, 0, 0.1f, 4300, nullptr);
        aglSwapBuffers(context);
        // Cell centres: x = -250 (low), -50 (mid), 150 (high); z = -50 is the middle row.
        EXPECT_TRUE(Blue(Pixel(10, 20))) << std::hex << Pixel(10, 20);
        EXPECT_TRUE(Green(Pixel(50, 20))) << std::hex << Pixel(50, 20);
        EXPECT_TRUE(LightGrey(Pixel(90, 20))) << std::hex << Pixel(90, 20);
        // The last column has no cell beyond it: nothing drawn there.
        EXPECT_EQ(Pixel(115, 20) & 0xFFFFFF, 0u);
    }
    g.texture = nullptr;
    glDeleteTextures(1, &pending.glName);
}

TEST_F(CwTerrainDrawTest, TheSkySeenFromBelowIsItsZenithColour)
{
    CwSkyDomeCls sky;
    sky.build(5, 4000);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-1000, 1000, -1000, 1000, -10000, 10000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glRotatef(-90, 1, 0, 0); // Looking up.
    sky.draw();
    ASSERT_NE(sky.displayList, 0u);
    aglSwapBuffers(context);
    uint32_t const p = Pixel(kW / 2, kH / 2);
    EXPECT_LT((p >> 16) & 0xFF, 20u) << std::hex << p;
    EXPECT_NEAR(double((p >> 8) & 0xFF), 191, 4) << std::hex << p;
    EXPECT_GT(p & 0xFF, 250u) << std::hex << p;
}

}
