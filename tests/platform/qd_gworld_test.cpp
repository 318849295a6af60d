// Offscreen worlds, pixel map fields, colour tables, locking and screen devices.

#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "support/pixels.h"

#include <gtest/gtest.h>

#include <thread>

using testsupport::PixMapPixel;
using testsupport::SetPixMapPixel;

namespace {

// Builds one world per row of the table and reads its pixel map back, so a new depth or width
// needs only another row.
TEST(QdGWorld, PixelMapFieldsForEachDepth)
{
    struct Case {
        int16_t depth;
        int16_t width;
        int32_t rowBytes;
        int16_t pixelType;
        int16_t cmpCount;
        int16_t cmpSize;
    };
    // Expected rowBytes is the row's bits rounded up to a multiple of four bytes. For instance 33
    // one-bit pixels need 5 bytes and get 8, and 10 eight-bit pixels get 12. The 4,095 wide row is
    // the widest the bounds test below leaves acceptable, giving 4095 * 4 = 16380.
    Case const cases[] = {
        { 32, 1, 4, 16, 3, 8 },
        { 32, 3, 12, 16, 3, 8 },
        { 8, 10, 12, 0, 1, 8 },
        { 8, 1, 4, 0, 1, 8 },
        { 1, 33, 8, 0, 1, 1 },
        { 1, 32, 4, 0, 1, 1 },
        { 32, 4095, 16380, 16, 3, 8 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.depth << " bits, " << c.width << " wide");
        platform::UniqueGWorld w;
        // Rect order is top, left, bottom, right, so the world is two rows high. The origin is
        // away from 0,0 so that the bounds checks would notice a world that moved its rectangle to
        // zero.
        Rect r { 5, 7, 7, int16_t(7 + c.width) };
        ASSERT_EQ(NewGWorld(w.out(), c.depth, &r, nullptr, nullptr, 0), noErr);
        PixMapHandle pm = GetGWorldPixMap(w.get());
        EXPECT_EQ(GetPixRowBytes(pm), c.rowBytes);
        // The rowBytes field holds a flag as well as the count, so raw code must mask it;
        // GetPixRowBytes already returns the bare count.
        EXPECT_EQ((*pm)->rowBytes & kPixMapFlag, kPixMapFlag);
        EXPECT_EQ((*pm)->rowBytes & kRowBytesMask, c.rowBytes);
        EXPECT_EQ((*pm)->bounds, r);
        EXPECT_EQ((*pm)->pixelSize, c.depth);
        EXPECT_EQ((*pm)->pixelType, c.pixelType);
        EXPECT_EQ((*pm)->cmpCount, c.cmpCount);
        EXPECT_EQ((*pm)->cmpSize, c.cmpSize);
        EXPECT_EQ((*pm)->hRes, 0x00480000);
        EXPECT_NE(GetPixBaseAddr(pm), nullptr);
        Rect port;
        EXPECT_EQ(*GetPortBounds(w.get(), &port), r);
        GDHandle gd = GetGWorldDevice(w.get());
        ASSERT_NE(gd, nullptr);
        EXPECT_EQ((*gd)->gdPMap, pm);
        EXPECT_FALSE(TestDeviceAttribute(gd, screenDevice));
    }
}

TEST(QdGWorld, BadBoundsAreRefusedBeforeAllocating)
{
    struct Case {
        char const* name;
        Rect bounds;
        QDErr expect;
    };
    // Inverted and empty rectangles are parameter errors, while well-ordered ones that are too
    // large count as lack of memory. The 16-bit case is 32767 - (-32768) = 65535 high, which would
    // turn into -1 if the height were kept in an int16_t and so look merely inverted.
    Case const cases[] = {
        { "empty", { 0, 0, 0, 10 }, paramErr },
        { "negative width", { 0, 10, 10, 0 }, paramErr },
        { "negative height", { 10, 0, 0, 10 }, paramErr },
        { "wraps past 16 bits", { -32768, 0, 32767, 10 }, cNoMemErr },
        { "side above 4,095", { 0, 0, 1, 4096 }, cNoMemErr },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        for (int16_t depth : { 1, 8, 32 }) {
            // Starts as a non-null junk value, so the null check below proves that a refused call
            // writes its output.
            GWorldPtr w = reinterpret_cast<GWorldPtr>(1);
            EXPECT_EQ(NewGWorld(&w, depth, &c.bounds, nullptr, nullptr, 0), c.expect);
            EXPECT_EQ(QDError(), c.expect);
            EXPECT_EQ(w, nullptr);
        }
    }
    platform::UniqueGWorld w;
    // The rectangle is valid here, so the refusal can come only from the depth of 16.
    Rect unsupported { 0, 0, 4, 4 };
    EXPECT_EQ(NewGWorld(w.out(), 16, &unsupported, nullptr, nullptr, 0), paramErr);
}

// Locks are counted: after two locks the first unlock must leave the state locked, and only the
// second clears it.
TEST(QdGWorld, LocksNest)
{
    platform::UniqueGWorld w;
    Rect r { 0, 0, 2, 2 };
    ASSERT_EQ(NewGWorld(w.out(), 32, &r, nullptr, nullptr, 0), noErr);
    PixMapHandle pm = GetGWorldPixMap(w.get());
    EXPECT_EQ(GetPixelsState(pm), 0u);
    EXPECT_TRUE(LockPixels(pm));
    EXPECT_TRUE(LockPixels(pm));
    EXPECT_EQ(GetPixelsState(pm), GWorldFlags(pixelsLocked));
    UnlockPixels(pm);
    EXPECT_EQ(GetPixelsState(pm), GWorldFlags(pixelsLocked));
    UnlockPixels(pm);
    EXPECT_EQ(GetPixelsState(pm), 0u);
    UnlockPixels(pm); // One too many does no harm.
    EXPECT_EQ(GetPixelsState(pm), 0u);
}

// The stages build on each other: each update starts from the size and pixels the one before it
// left.
TEST(QdGWorld, UpdateStretchesOrKeepsTheImage)
{
    platform::UniqueGWorld w;
    Rect r { 0, 0, 2, 2 };
    ASSERT_EQ(NewGWorld(w.out(), 32, &r, nullptr, nullptr, 0), noErr);
    uint32_t const colours[4] = { 0xFF110000, 0xFF002200, 0xFF000033, 0xFF444444 };
    // Fetches the handle anew at each use, so no check depends on one obtained before an update.
    auto pm = [&] { return GetGWorldPixMap(w.get()); };
    // Pixel i goes to column i % 2 and row i / 2, so colour 2 lands at the left of the second row.
    for (int16_t i = 0; i < 4; ++i)
        SetPixMapPixel(pm(), int16_t(i % 2), int16_t(i / 2), colours[i]);
    // UpdateGWorld takes the address of the world pointer. Passing a copy leaves the owner w
    // untouched and lets the test check that the world kept its address.
    GWorldPtr same = w.get();
    Rect bigger { 0, 0, 4, 4 };
    // Depth 0 keeps the present depth, which the pixelSize check confirms is still 32.
    GWorldFlags flags = UpdateGWorld(&same, 0, &bigger, nullptr, nullptr, stretchPix);
    EXPECT_EQ(flags & gwFlagErr, 0u);
    EXPECT_EQ(same, w.get());
    EXPECT_EQ((*pm())->pixelSize, 32);
    EXPECT_EQ((*pm())->bounds, bigger);
    // Doubling both sides turns each old pixel into a 2 by 2 block: h 3, v 2 reads colour (2 / 2)
    // * 2 + 3 / 2 = 3.
    for (int16_t v = 0; v < 4; ++v)
        for (int16_t h = 0; h < 4; ++h)
            EXPECT_EQ(PixMapPixel(pm(), h, v), colours[(v / 2) * 2 + h / 2]) << h << "," << v;

    // Without stretching the overlap stays in place.
    Rect wide { 0, 0, 1, 6 };
    flags = UpdateGWorld(&same, 0, &wide, nullptr, nullptr, clipPix);
    EXPECT_EQ(flags & gwFlagErr, 0u);
    EXPECT_EQ(PixMapPixel(pm(), 3, 0), colours[1]);

    // A failed update leaves the world as it was.
    platform::FailNextGWorldAllocations(1);
    flags = UpdateGWorld(&same, 0, &bigger, nullptr, nullptr, stretchPix);
    EXPECT_NE(flags & gwFlagErr, 0u);
    EXPECT_EQ(QDError(), cNoMemErr);
    EXPECT_EQ((*pm())->bounds, wide);
    // Bottom -1 lies above top 0, so this update fails on its bounds and not on memory, and must
    // preserve the world just the same.
    Rect bad { 0, 0, -1, 5 };
    flags = UpdateGWorld(&same, 0, &bad, nullptr, nullptr, stretchPix);
    EXPECT_NE(flags & gwFlagErr, 0u);
    EXPECT_EQ((*pm())->bounds, wide);
}

TEST(QdGWorld, EightBitWorldsCopyTheirTable)
{
    // Room for an 8-byte header and two 8-byte entries, 24 bytes in all. ctSize holds the last
    // index and not the count, so 1 means two entries.
    CTabHandle table = reinterpret_cast<CTabHandle>(NewHandleClear(8 + 2 * 8));
    (*table)->ctSize = 1;
    (*table)->ctTable[0] = ColorSpec { 0, RGBColor { 0xFFFF, 0, 0 } };
    (*table)->ctTable[1] = ColorSpec { 1, RGBColor { 0, 0, 0xFFFF } };
    platform::UniqueGWorld w;
    Rect r { 0, 0, 1, 2 };
    ASSERT_EQ(NewGWorld(w.out(), 8, &r, table, nullptr, 0), noErr);
    CTabHandle own = (*GetGWorldPixMap(w.get()))->pmTable;
    EXPECT_NE(own, table);
    EXPECT_EQ((*own)->ctSize, 1);
    EXPECT_EQ((*own)->ctTable[1].rgb, (RGBColor { 0, 0, 0xFFFF }));
    // The caller still owns the table it passed in. Freeing it before drawing makes the paint
    // below depend on the world's own copy.
    DisposeCTable(table);

    // Drawing picks the nearest entry.
    platform::GWorldSaver saver;
    SetGWorld(w.get(), nullptr);
    // Against blue this colour is off by 0x1000 in red and 0x1FFF in blue; against red it is off
    // by 0xEFFF and 0xE000. Entry 1 is therefore the nearest.
    RGBColor blueish { 0x1000, 0, 0xE000 };
    RGBForeColor(&blueish);
    Rect all { 0, 0, 1, 2 };
    PaintRect(&all);
    EXPECT_EQ(testsupport::PixMapIndex(GetGWorldPixMap(w.get()), 1, 0), 1);
}

TEST(QdGWorld, MissingColourTableResourceIsAnError)
{
    EXPECT_EQ(GetCTable(-31000), nullptr);
    EXPECT_NE(QDError(), noErr);
}

TEST(QdDevices, ScreensAreListedAndTested)
{
    // The second screen's left edge, 1024, is the first one's right edge, so they stand side by
    // side. The first rectangle given becomes the main device.
    platform::SetScreenDevices({ Rect { 0, 0, 768, 1024 }, Rect { 0, 1024, 600, 1824 } });
    GDHandle main = GetMainDevice();
    ASSERT_EQ(GetDeviceList(), main);
    GDHandle second = GetNextDevice(main);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetNextDevice(second), nullptr);
    EXPECT_EQ((*second)->gdRect, (Rect { 0, 1024, 600, 1824 }));
    EXPECT_TRUE(TestDeviceAttribute(main, mainScreen));
    EXPECT_FALSE(TestDeviceAttribute(second, mainScreen));
    EXPECT_TRUE(TestDeviceAttribute(second, screenDevice));
    EXPECT_TRUE(TestDeviceAttribute(second, screenActive));

    // SetGWorld to an offscreen makes its device current; a window port keeps the given one.
    platform::GWorldSaver saver;
    platform::UniqueGWorld w;
    Rect r { 0, 0, 1, 1 };
    ASSERT_EQ(NewGWorld(w.out(), 32, &r, nullptr, nullptr, 0), noErr);
    // The device argument loses here: an offscreen world brings its own device, even though second
    // is passed.
    SetGWorld(w.get(), second);
    EXPECT_EQ(GetGDevice(), GetGWorldDevice(w.get()));
    GrafPort window;
    ASSERT_EQ(platform::OpenPort32(&window, r), noErr);
    SetGWorld(&window, second);
    EXPECT_EQ(GetGDevice(), second);
    // Makes the world current before the window closes, so that no closed port stays current; the
    // death test below shows GetPort stopping on one.
    SetGWorld(w.get(), nullptr);
    ClosePort(&window);

    // Shrinking the list back to one screen keeps the main device's handle.
    platform::SetScreenDevices({ Rect { 0, 0, 768, 1024 } });
    EXPECT_EQ(GetMainDevice(), main);
    EXPECT_EQ(GetNextDevice(main), nullptr);
}

// A port that is not one (closed, freed, or never opened) is the caller's fault: a test build
// stops at the call with a message; asking whether a port is open is no fault.
TEST(QdPortsDeathTest, APortThatIsNotOpenStopsTheCall)
{
    // In this style each death test starts the test program afresh and runs this test again up to
    // the statement concerned, which suits the case below that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Rect const bounds { 0, 0, 4, 4 };
    // A raw pointer and not a UniqueGWorld, because the test disposes of the world itself and then
    // needs the stale address.
    GWorldPtr world = nullptr;
    ASSERT_EQ(NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0), noErr);
    EXPECT_TRUE(platform::IsLivePort(world));
    DisposeGWorld(world);
    EXPECT_FALSE(platform::IsLivePort(world)) << "asking is no fault";
    GrafPort never {};
    Rect r {};
    EXPECT_DEATH(SetPort(world), "SetPort: not an open port");
    EXPECT_DEATH(SetGWorld(world, nullptr), "SetGWorld: not an open port");
    EXPECT_DEATH(DisposeGWorld(world), "DisposeGWorld: not an open offscreen world");
    EXPECT_DEATH(SetPort(&never), "SetPort: not an open port");
    EXPECT_DEATH(GetPortBounds(&never, &r), "GetPortBounds: not an open port");
    EXPECT_DEATH(ClosePort(&never), "ClosePort: not an open port");
    // A port closed while it is current on another thread.
    GrafPort shared {};
    ASSERT_EQ(platform::OpenPort32(&shared, bounds), noErr);
    // Joining the inner thread makes sure the close has finished before GetPort runs on the thread
    // where the port is still current.
    EXPECT_DEATH(
        {
            std::thread t([&] {
                SetPort(&shared);
                std::thread([&] { ClosePort(&shared); }).join();
                GrafPtr current = nullptr;
                GetPort(&current);
            });
            t.join();
        },
        "GetPort: the current port was closed");
    // The close above happened in the child process, so the parent's port is still open and has to
    // be closed here.
    ClosePort(&shared);
    SetPort(nullptr); // Null is refused quietly.
    GetPortBounds(nullptr, &r);
    EXPECT_EQ(r, Rect {});
}

}
