// Offscreens and pixel maps of the framework, on tiny ports with exact pixels.

#include "shell/dvf_offscreen.h"
#include "platform/memory/memory.h"
#include "shell/dvf_errors.h"
#include "support/headless_screen.h"
#include "support/pixels.h"

#include <gtest/gtest.h>

#include <algorithm>

using testsupport::FillPixMap;
using testsupport::PixMapPixel;
using testsupport::PortPixel;
using testsupport::SetPixMapIndex;
using testsupport::SetPixMapPixel;

namespace {

// Checks offscreens, pixel maps and the choice of a screen by reading back single pixels and
// record fields. Most tests draw from a small offscreen into an 8 by 8 port that the first fixture
// makes current; the window tests use real windows on two headless screens instead. The drawing
// calls work on the current port and its colours, so the fixture sets both first, and a saver
// restores the previous port afterwards. Screen layout and forced allocation failures are global
// state, which a test has to set just before the calls that depend on it.
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kBlack = 0xFF000000;

// Writes the position into the pixel, h in red and v in green, so that a wrong offset or scale
// shows up as a wrong value: Coded(2, 1) is 0x000201A5.
uint32_t Coded(int h, int v)
{
    return 0x00000000u | (uint32_t(h) << 16) | (uint32_t(v) << 8) | 0xA5; // Alpha 0: copies ignore it.
}

// The grey mask table: index 0 white, 255 black, as 'clut' 128 holds it.
CTabHandle MakeGreyTable()
{
    // An 8-byte header and 256 entries of 8 bytes. ctSize holds the number of entries less one,
    // hence 255.
    auto t = reinterpret_cast<CTabHandle>(NewHandleClear(8 + 256 * 8));
    (*t)->ctSize = 255;
    for (int i = 0; i < 256; ++i) {
        // Multiplying by 0x101 repeats the byte in both halves of the 16-bit component: index 64
        // gives 191, which is 0xBFBF.
        uint16_t g = uint16_t((255 - i) * 0x101);
        (*t)->ctTable[i] = ColorSpec { int16_t(i), RGBColor { g, g, g } };
    }
    return t;
}

// A window port at a global position, current, with a coloured pen state to be kept.
class DvfOffscreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(platform::OpenPort32(&m_window, Rect { 0, 0, 8, 8 }), noErr);
        // The RectangleConversions test relies on this offset of 100 down and 40 across.
        m_window.portGlobal = Point { 100, 40 };
        SetGWorld(&m_window, nullptr);
        // Six different values, none of them black or white, so that a drawing call which changes
        // a colour or swaps the two is noticed.
        RGBColor fore { 0x1111, 0x2222, 0x3333 }, back { 0x4444, 0x5555, 0x6666 };
        RGBForeColor(&fore);
        RGBBackColor(&back);
        gGryClrTbl = MakeGreyTable();
    }
    void TearDown() override
    {
        DisposeCTable(gGryClrTbl);
        // Cleared after disposal so that no later test finds a pointer to a freed table.
        gGryClrTbl = nullptr;
        ClosePort(&m_window);
    }
    // Reads the colours of the current port, so it has to be called while m_window is still
    // current.
    void ExpectColoursKept()
    {
        RGBColor fore, back;
        GetForeColor(&fore);
        GetBackColor(&back);
        EXPECT_EQ(fore, (RGBColor { 0x1111, 0x2222, 0x3333 }));
        EXPECT_EQ(back, (RGBColor { 0x4444, 0x5555, 0x6666 }));
    }
    // The caller owns the world and disposes of it. The device is the world's own, as the check
    // shows, so it needs no separate care.
    GWorldPtr Offscreen(int16_t depth, int16_t w, int16_t h, CTabHandle table = nullptr)
    {
        Rect r { 0, 0, h, w };
        GWorldPtr world = nullptr;
        GDHandle device = nullptr;
        EXPECT_EQ(DVF_CreateOffScreen(&r, depth, table, &world, &device), 0u);
        EXPECT_EQ(device, GetGWorldDevice(world));
        return world;
    }
    // Built before SetUp and destroyed after TearDown, so the port that was current before the
    // test comes back once m_window is closed.
    platform::GWorldSaver m_saver;
    GrafPort m_window {};
};

TEST_F(DvfOffscreenTest, PixMapFields)
{
    struct Case {
        int16_t width;
        int16_t depth;
        int16_t rowBytes;
        int16_t pixelType, cmpCount, cmpSize;
        int32_t seed; // Of the empty table of direct pixel maps.
    };
    // Rows are padded to a multiple of four bytes: 10 pixels of 8 bits take 12 bytes, 3 of 16 bits
    // take 8, and 33 of 1 bit need 5 and also take 8. In the direct maps the seed equals cmpCount
    // times cmpSize, so 3 times 5 gives 15.
    Case const cases[] = {
        { 1, 32, 4, 16, 3, 8, 24 },
        { 10, 8, 12, 0, 1, 8, -1 },
        { 3, 16, 8, 16, 3, 5, 15 },
        { 33, 1, 8, 0, 1, 1, -1 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " px at " << c.depth);
        // Two rows high and not starting at (0, 0), so that bounds moved to the origin would be
        // caught.
        Rect r { 2, 3, 4, int16_t(3 + c.width) };
        // An invalid non-null value, so the call has to store a handle of its own.
        PixMapHandle pm = reinterpret_cast<PixMapHandle>(1);
        ASSERT_EQ(DVF_CreatePixMap(&pm, &r, gGryClrTbl, c.depth), noErr);
        PixMap const& p = **pm;
        // The row length shares its field with the flag that marks a pixel map, so the raw field
        // is not a byte count. GetPixRowBytes gives the length alone.
        EXPECT_EQ(p.rowBytes, int16_t(c.rowBytes | kPixMapFlag));
        EXPECT_EQ(p.bounds, r);
        EXPECT_EQ(p.pmVersion, 0);
        EXPECT_EQ(p.packType, 0);
        EXPECT_EQ(p.packSize, 0);
        // 72.0 in 16.16 fixed point, the classic 72 dots per inch.
        EXPECT_EQ(p.hRes, 0x00480000);
        EXPECT_EQ(p.vRes, 0x00480000);
        EXPECT_EQ(p.pixelSize, c.depth);
        EXPECT_EQ(p.pixelType, c.pixelType);
        EXPECT_EQ(p.cmpCount, c.cmpCount);
        EXPECT_EQ(p.cmpSize, c.cmpSize);
        ASSERT_NE(p.pmTable, nullptr);
        if (c.seed >= 0) {
            // Eight bytes are the bare header: a direct pixel map has a colour table without
            // entries.
            EXPECT_EQ(GetHandleSize(reinterpret_cast<Handle>(p.pmTable)), 8);
            EXPECT_EQ((*p.pmTable)->ctSeed, c.seed);
        } else {
            EXPECT_NE(p.pmTable, gGryClrTbl); // A copy, not the shared table.
            EXPECT_EQ((*p.pmTable)->ctSize, 255);
        }
        Size pixels = GetPtrSize(p.baseAddr);
        EXPECT_EQ(pixels, c.rowBytes * 2);
        EXPECT_TRUE(std::all_of(p.baseAddr, p.baseAddr + pixels, [](char b) { return b == 0; }));
        DVF_DisposePixMap(pm);
    }
}

TEST_F(DvfOffscreenTest, BadBoundsAreRefused)
{
    struct Case {
        char const* name;
        Rect bounds;
        OSErr expect;
    };
    // Rect order is top, left, bottom, right. The wrap case is 60,000 rows high, which would turn
    // negative in 16 bits and look like an empty rectangle. In the last case both sides are within
    // 4,095, but 4,095 by 3,908 is 16,003,260 pixels.
    Case const cases[] = {
        { "empty", { 0, 0, 10, 0 }, paramErr },
        { "negative", { 10, 10, 0, 0 }, paramErr },
        { "wider than 4,095", { 0, 0, 1, 5000 }, memFullErr },
        { "16-bit wrap", { -30000, 0, 30000, 2 }, memFullErr },
        { "taller than 4,095", { 0, 0, 4096, 1 }, memFullErr },
        { "over 16 megapixels", { 0, 0, 4095, 3908 }, memFullErr },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Rect r = c.bounds;
        // Set to a non-null value so that the null afterwards shows that a refused call clears its
        // outputs.
        PixMapHandle pm = reinterpret_cast<PixMapHandle>(1);
        EXPECT_EQ(DVF_CreatePixMap(&pm, &r, nullptr, 32), c.expect);
        EXPECT_EQ(pm, nullptr);
        GWorldPtr world = reinterpret_cast<GWorldPtr>(1);
        GDHandle device = reinterpret_cast<GDHandle>(1);
        EXPECT_EQ(DVF_CreateOffScreen(&r, 32, nullptr, &world, &device), DVF_ErRegister(-1, c.expect));
        EXPECT_EQ(world, nullptr);
        EXPECT_EQ(device, nullptr);
    }
    PixMapHandle pm = nullptr;
    Rect ok { 0, 0, 2, 2 };
    // The bounds are good here, so the refusal is due to the depth of 24.
    EXPECT_EQ(DVF_CreatePixMap(&pm, &ok, nullptr, 24), paramErr);

    // The largest side is allowed.
    Rect longest { 0, 0, 1, 4095 };
    ASSERT_EQ(DVF_CreatePixMap(&pm, &longest, nullptr, 32), noErr);
    // 16,380 bytes still fit in a positive 16-bit row length.
    EXPECT_EQ(GetPixRowBytes(pm), 4095 * 4);
    DVF_DisposePixMap(pm);
}

TEST_F(DvfOffscreenTest, DisplayCopiesAtAnOffsetAndKeepsColours)
{
    GWorldPtr src = Offscreen(32, 4, 3);
    for (int16_t v = 0; v < 3; ++v)
        for (int16_t h = 0; h < 4; ++h)
            SetPixMapPixel(GetGWorldPixMap(src), h, v, Coded(h, v));
    // The same size as the source, so pixels are moved without scaling.
    Rect dst { 2, 3, 5, 7 };
    DVF_DisplayOffscreen(src, &dst, nullptr, nullptr, nullptr);
    for (int16_t v = 0; v < 8; ++v)
        for (int16_t h = 0; h < 8; ++h) {
            // Window pixel (3, 2) shows source pixel (0, 0). The window's pixels read back opaque,
            // hence the alpha added to the expected value.
            bool inside = h >= 3 && h < 7 && v >= 2 && v < 5;
            ASSERT_EQ(PortPixel(&m_window, h, v), inside ? (Coded(h - 3, v - 2) | 0xFF000000u) : kWhite) << h << "," << v;
        }
    ExpectColoursKept();

    // A part of the source, through an L-shaped clip.
    FillPixMap(m_window.portPixMap, kWhite);
    platform::UniqueRgn a, b, ell;
    // SetRectRgn takes left, top, right, bottom: a strip two pixels wide down the left side and
    // one two pixels high along the bottom.
    SetRectRgn(a, 0, 0, 2, 8);
    SetRectRgn(b, 0, 6, 8, 8);
    UnionRgn(a, b, ell);
    // The 2 by 2 part is stretched to 8 by 8, so one source pixel covers 4 by 4: window pixel (5,
    // 7) shows source pixel (2, 2).
    Rect part { 1, 1, 3, 3 }, big { 0, 0, 8, 8 };
    DVF_DisplayOffscreen(src, &big, ell, &part, nullptr);
    for (int16_t v = 0; v < 8; ++v)
        for (int16_t h = 0; h < 8; ++h) {
            uint32_t want = PtInRgn(Point { v, h }, ell) ? (Coded(1 + h / 4, 1 + v / 4) | 0xFF000000u) : kWhite;
            ASSERT_EQ(PortPixel(&m_window, h, v), want) << h << "," << v;
        }
    DVF_DisposeOffScreen(src, nullptr);
}

TEST_F(DvfOffscreenTest, DisplayThroughMasks)
{
    GWorldPtr src = Offscreen(32, 4, 1);
    FillPixMap(GetGWorldPixMap(src), kBlack);
    GWorldPtr grey = Offscreen(8, 4, 1, gGryClrTbl);
    // With a black source on a white window the result is 255 less the mask level: level 0 leaves
    // white, 255 gives black and 64 gives 191. The check allows a difference of 1 for rounding in
    // the blend.
    uint8_t const levels[4] = { 0, 128, 255, 64 };
    for (int16_t h = 0; h < 4; ++h)
        SetPixMapIndex(GetGWorldPixMap(grey), h, 0, levels[h]);
    Rect dst { 0, 0, 1, 4 };
    DVF_DisplayOffscreen(src, &dst, nullptr, nullptr, grey);
    for (int16_t h = 0; h < 4; ++h) {
        int want = 255 - levels[h];
        uint32_t got = PortPixel(&m_window, h, 0);
        EXPECT_NEAR(int((got >> 16) & 0xFF), want, 1) << h;
        EXPECT_EQ((got >> 16) & 0xFF, got & 0xFF);
    }
    ExpectColoursKept();

    // A 1-bit mask cuts out; pixel maps show their whole bounds.
    PixMapHandle image = nullptr, cut = nullptr;
    Rect r { 0, 0, 1, 4 };
    ASSERT_EQ(DVF_CreatePixMap(&image, &r, nullptr, 32), noErr);
    ASSERT_EQ(DVF_CreatePixMap(&cut, &r, nullptr, 1), noErr);
    FillPixMap(image, 0x00FF0000);
    SetPixMapIndex(cut, 1, 0, 1);
    SetPixMapIndex(cut, 3, 0, 1);
    // Whitened again because the grey mask test has drawn here.
    FillPixMap(m_window.portPixMap, kWhite);
    Rect at { 1, 0, 2, 4 };
    DVF_DisplayPixmap(image, &at, nullptr, nullptr, cut);
    EXPECT_EQ(PortPixel(&m_window, 0, 1), kWhite);
    EXPECT_EQ(PortPixel(&m_window, 1, 1), 0xFFFF0000u);
    EXPECT_EQ(PortPixel(&m_window, 2, 1), kWhite);
    EXPECT_EQ(PortPixel(&m_window, 3, 1), 0xFFFF0000u);
    DVF_DisposePixMap(image);
    DVF_DisposePixMap(cut);
    DVF_DisposeOffScreen(grey, nullptr);
    DVF_DisposeOffScreen(src, nullptr);
}

TEST_F(DvfOffscreenTest, LocksAreNotUndoneByDisplay)
{
    GWorldPtr src = Offscreen(32, 2, 2);
    PixMapHandle pm = GetGWorldPixMap(src);
    // True means that this call did the locking, and the caller then has to unlock.
    EXPECT_TRUE(DVF_LockOffScreen(src));
    EXPECT_FALSE(DVF_LockOffScreen(src)); // Already locked: the caller must not unlock.
    Rect dst { 0, 0, 2, 2 };
    DVF_DisplayOffscreen(src, &dst, nullptr, nullptr, nullptr);
    // DVF_DisplayOffscreen must leave a lock it did not take, or the caller's pixels would be
    // unlocked under it.
    EXPECT_EQ(GetPixelsState(pm), GWorldFlags(pixelsLocked));
    DVF_UnlockOffScreen(src);
    EXPECT_EQ(GetPixelsState(pm), 0u);
    DVF_DisposeOffScreen(src, nullptr);
}

TEST_F(DvfOffscreenTest, UpdateResizesKeepsDepthAndRecoversFromFailure)
{
    GWorldPtr world = Offscreen(8, 2, 2, gGryClrTbl);
    SetPixMapIndex(GetGWorldPixMap(world), 1, 1, 200);
    GDHandle device = nullptr;
    Rect bigger { 0, 0, 4, 4 };
    // Depth 0 with no table keeps the depth and colours of the old world.
    EXPECT_EQ(DVF_UpdateOffScreen(&bigger, 0, nullptr, &world, &device), 0u);
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(device, GetGWorldDevice(world));
    // Fetched again after the update, since the world may have been replaced and an old handle
    // would be stale.
    PixMapHandle pm = GetGWorldPixMap(world);
    EXPECT_EQ((*pm)->pixelSize, 8);
    EXPECT_EQ((*pm)->bounds, bigger);
    EXPECT_EQ(testsupport::PixMapIndex(pm, 3, 3), 200); // Stretched.
    EXPECT_EQ(testsupport::PixMapIndex(pm, 0, 0), 0);

    // Bad bounds leave the world alone.
    Rect bad { 0, 0, 0, 4 };
    GWorldPtr before = world;
    EXPECT_EQ(DVF_UpdateOffScreen(&bad, 0, nullptr, &world, &device), DVF_ErRegister(-1, paramErr));
    EXPECT_EQ(world, before);
    EXPECT_EQ((*GetGWorldPixMap(world))->bounds, bigger);

    // A failed update falls back to a fresh world, which keeps the grey table of the mask.
    (*(*GetGWorldPixMap(world))->pmTable)->ctTable[5].rgb = RGBColor { 1, 2, 3 }; // Mark the world's own table.
    // One failure hits the update itself and leaves the fallback's allocation to succeed.
    platform::FailNextGWorldAllocations(1);
    Rect other { 0, 0, 3, 5 };
    EXPECT_EQ(DVF_UpdateOffScreen(&other, 0, nullptr, &world, &device), 0u);
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(device, GetGWorldDevice(world));
    pm = GetGWorldPixMap(world);
    EXPECT_EQ((*pm)->pixelSize, 8);
    EXPECT_EQ((*pm)->bounds, other);
    EXPECT_EQ((*(*pm)->pmTable)->ctTable[5].rgb, (RGBColor { 1, 2, 3 }));

    // When the fresh world fails too, its error is the result and no world remains.
    platform::FailNextGWorldAllocations(2);
    EXPECT_EQ(DVF_UpdateOffScreen(&bigger, 0, nullptr, &world, &device), DVF_ErRegister(-1, cNoMemErr));
    EXPECT_EQ(world, nullptr);
    EXPECT_EQ(device, nullptr);
}

TEST_F(DvfOffscreenTest, EraseSetsBackColourOnlyAt32Bits)
{
    Rect r { 0, 0, 2, 3 };
    PixMapHandle deep = nullptr, medium = nullptr;
    ASSERT_EQ(DVF_CreatePixMap(&deep, &r, nullptr, 32), noErr);
    ASSERT_EQ(DVF_CreatePixMap(&medium, &r, nullptr, 16), noErr);
    // Three 16-bit pixels take 6 bytes, padded to 8, and two rows make 16.
    std::fill((*medium)->baseAddr, (*medium)->baseAddr + 16, char(0x3C));
    DVF_ErasePixMap(deep);
    DVF_ErasePixMap(medium);
    // The expected value is made of the high bytes of the back colour 0x4444, 0x5555, 0x6666, with
    // alpha 0.
    for (int16_t v = 0; v < 2; ++v)
        for (int16_t h = 0; h < 3; ++h)
            EXPECT_EQ(PixMapPixel(deep, h, v), 0x00445566u);
    EXPECT_TRUE(std::all_of((*medium)->baseAddr, (*medium)->baseAddr + 16, [](char b) { return b == 0x3C; }));
    DVF_DisposePixMap(deep);
    DVF_DisposePixMap(medium);

    // Pixels in a handle block are freed as such.
    PixMapHandle held = reinterpret_cast<PixMapHandle>(NewHandleClear(sizeof(PixMap)));
    // 12 is the row length, three pixels of four bytes. The last argument is false here and in the
    // KillPixMap call that frees the map.
    ASSERT_EQ(SetUpPixMap(32, &r, nullptr, 12, held, false), noErr);
    DVF_ErasePixMap(held);
    EXPECT_EQ(PixMapPixel(held, 2, 1), 0x00445566u);
    KillPixMap(held, false);
}

TEST(DvfDevices, DominantDeviceHoldsTheLargerPart)
{
    platform::SetScreenDevices({ Rect { 0, 0, 768, 1024 }, Rect { 0, 1024, 768, 1824 } });
    GDHandle main = GetMainDevice(), second = GetNextDevice(main);
    ASSERT_NE(second, nullptr);
    struct Case {
        char const* name;
        Rect global;
        GDHandle expect;
    };
    // Widths decide here: columns 1000 to 1200 have 24 on the main screen and 176 on the second,
    // 900 to 1100 have 124 and 76, and 974 to 1074 have 50 on both.
    Case const cases[] = {
        { "mostly on the second", { 100, 1000, 300, 1200 }, second },
        { "mostly on the main", { 100, 900, 300, 1100 }, main },
        { "a tie goes to the first", { 100, 974, 300, 1074 }, main },
        { "off every screen", { 2000, 2000, 2100, 2100 }, main },
        { "wholly on the second", { 10, 1500, 20, 1600 }, second },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Rect r = c.global;
        EXPECT_EQ(DVF_GetDominantDev(&r), c.expect);
    }
    // The screen list is global, so a single screen is put back for the tests that follow.
    platform::SetScreenDevices({ Rect { 0, 0, 768, 1024 } });
}

TEST_F(DvfOffscreenTest, RectangleConversions)
{
    Rect r { 1, 2, 3, 4 };
    DVF_LocalToGlobalRect(&r);
    // The port lies at v 100, h 40, so top 1 becomes 101 and left 2 becomes 42.
    EXPECT_EQ(r, (Rect { 101, 42, 103, 44 }));
    GlobalToLocalRect(&r);
    EXPECT_EQ(r, (Rect { 1, 2, 3, 4 }));
    platform::UniqueRgn rgn;
    // The arguments run left, top, right, bottom while a Rect starts with top, so the numbers come
    // back in pairs the other way round.
    SetRectRgn(rgn, 5, 6, 7, 8);
    Rect box;
    GetRgnBox(rgn, &box);
    EXPECT_EQ(box, (Rect { 6, 5, 8, 7 }));
}


// Windows on the headless screens: two screens side by side.
class DvfWindowTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_screen.ok()); }
    // The caller disposes of the window.
    WindowRef Window(Rect bounds)
    {
        WindowRef w = nullptr;
        EXPECT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowCloseBoxAttribute, &bounds, &w), noErr);
        ShowWindow(w);
        return w;
    }
    HeadlessScreen m_screen { std::vector<platform::ScreenSizeRec> { { 640, 480 }, { 640, 480 } } };
};

TEST_F(DvfWindowTest, StraddlingWindowDrawsWithTheScreenHoldingMoreOfIt)
{
    GDHandle main = GetMainDevice(), second = GetNextDevice(main);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ((*second)->gdRect.left, 640);
    struct Case {
        char const* name;
        Rect bounds;
        GDHandle expect;
    };
    // The second screen starts at column 640, so columns 560 to 900 put 80 on the main screen and
    // 260 on the second, and 300 to 700 put 340 and 60.
    Case const cases[] = {
        { "more on the second", { 100, 560, 300, 900 }, second },
        { "more on the main", { 100, 300, 300, 700 }, main },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        WindowRef w = Window(c.bounds);
        platform::GWorldSaver saver;
        // Clears the current port and device first, so that what GetGWorld returns below was set
        // by the call under test.
        SetGWorld(nullptr, nullptr);
        DVF_SetGWorldWindowGWorld(w);
        CGrafPtr port = nullptr;
        GDHandle device = nullptr;
        GetGWorld(&port, &device);
        EXPECT_EQ(port, GetWindowPort(w));
        EXPECT_EQ(device, c.expect);
        DisposeWindow(w);
    }
}

TEST_F(DvfWindowTest, DisplayDuringAnUpdateTouchesOnlyTheUpdateRegion)
{
    WindowRef w = Window({ 60, 40, 100, 80 });
    // The updates due from showing the window are served first; otherwise the update region would
    // be the whole content and not just the damaged part.
    m_screen.ServeUpdates();
    GWorldPtr src = nullptr;
    GDHandle device = nullptr;
    Rect all { 0, 0, 40, 40 };
    ASSERT_EQ(DVF_CreateOffScreen(&all, 32, nullptr, &src, &device), 0u);
    FillPixMap(GetGWorldPixMap(src), kBlack);
    Rect damaged { 10, 5, 20, 15 };
    InvalWindowRect(w, &damaged);

    platform::GWorldSaver saver;
    DVF_SetGWorldWindowGWorld(w);
    BeginUpdate(w);
    // No clip is passed, so the limit comes from BeginUpdate alone, which confines drawing to the
    // update region until EndUpdate.
    DVF_DisplayOffscreen(src, &all, nullptr, nullptr, nullptr);
    EndUpdate(w);
    for (int16_t v = 0; v < 40; ++v)
        for (int16_t h = 0; h < 40; ++h) {
            // The damaged rectangle covers rows 10 to 19 and columns 5 to 14; its bottom and right
            // edges are not part of it.
            bool inside = h >= 5 && h < 15 && v >= 10 && v < 20;
            ASSERT_EQ(HeadlessScreen::WindowPixel(w, h, v), inside ? kBlack : kWhite) << h << "," << v;
        }
    DVF_DisposeOffScreen(src, device);
    DisposeWindow(w);
}

}
