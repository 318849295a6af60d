// Decoded pictures: the sniffers and the factory, PNG, JPEG and GIF files of every kind made with
// the libraries' encoders, broken files, drawing, the GIF animation on a test clock, and the
// bundle's pictures.

#include "props/image_object.h"
#include "platform/event/event.h"

#include "platform/files/files.h"
#include "platform/memory/memory.h"
#include "resources/app_resources.h"
#include "shell/dvf_offscreen.h"
#include "support/headless_screen.h"
#include "support/picture_files.h"
#include "support/pixels.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using testsupport::EncodeGIF;
using testsupport::EncodeJPEG;
using testsupport::EncodePNG;
using testsupport::GifFrameSpec;
using testsupport::PixMapIndex;
using testsupport::PixMapPixel;
using testsupport::PngSpec;

namespace {

// A handle holding bytes, disposed with the object.
struct Data {
    Handle h { nullptr };
    explicit Data(std::vector<uint8_t> const& bytes)
    {
        // The handle gets its own copy of the bytes, so the vector passed in may be a temporary.
        // The check is EXPECT because an ASSERT returns from its function, which a constructor
        // does not allow.
        EXPECT_EQ(PtrToHand(bytes.data(), &h, Size(bytes.size())), noErr);
    }
    ~Data() { DisposeHandle(h); }
    // A copy would dispose the same handle a second time.
    Data(Data const&) = delete;
};

// Each test starts with a small screen, the program's resources and the grey colour table in
// gGryClrTbl, which is shared by the whole process and so is set and cleared around every test.
class ImageObjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests can take the
        // screen, the resources and the table for granted.
        ASSERT_TRUE(m_screen.ok());
        ASSERT_EQ(platform::LoadAppResources(), noErr);
        gGryClrTbl = GetCTable(128);
        ASSERT_NE(gGryClrTbl, nullptr);
    }
    void TearDown() override
    {
        DisposeCTable(gGryClrTbl);
        gGryClrTbl = nullptr;
        // The resource folder and the clock outlive a test: BundlePictures sets the one and
        // GifAnimatesByTheClock the other, so both are put back here.
        platform::SetBundleResourceFolder("");
        platform::SetTestClock({});
    }

    // The source handle is gone when this returns, so the tests that use it also show that a
    // picture does not need its file after decoding. An exception from the factory passes through,
    // with the handle still disposed on the way.
    static std::unique_ptr<ImageObject> Decode(std::vector<uint8_t> const& bytes)
    {
        Data d(bytes);
        return std::unique_ptr<ImageObject>(ImageObjectFromHandle(d.h));
    }

    HeadlessScreen m_screen { 64, 64 };
};

constexpr int kW = 5;
constexpr int kH = 9; // Odd sizes, and tall enough for every interlace pass.

// Packs a pixel as the maps hold it: Argb(255, 1, 2, 3) is 0xFF010203. Each byte is widened before
// its shift, as a byte promoted to int would overflow when its top bit is shifted by 24.
uint32_t Argb(uint8_t a, uint8_t r, uint8_t g, uint8_t b)
{
    return uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

// Every pixel of the object as expect gives it, and its mask the alpha.
void ExpectPicture(ImageObject& picture, std::function<uint32_t(int, int)> const& expect)
{
    // Rect lists top, left, bottom, right, so the height comes before the width. An ASSERT here
    // leaves this helper but not the test that called it.
    ASSERT_EQ(picture.Bounds(), (Rect { 0, 0, kH, kW }));
    PixMapHandle pixels = picture.GetPixMap();
    PixMapHandle mask = picture.GetMaskMap();
    ASSERT_NE(pixels, nullptr);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ((*pixels)->pixelSize, 32);
    EXPECT_EQ((*mask)->pixelSize, 8);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            uint32_t want = expect(x, y);
            ASSERT_EQ(PixMapPixel(pixels, int16_t(x), int16_t(y)), want) << x << "," << y;
            // The mask holds one byte for each pixel, which must equal the alpha in the top byte
            // of the colour: a pixel 0x3C350109 needs the mask value 0x3C.
            ASSERT_EQ(PixMapIndex(mask, int16_t(x), int16_t(y)), want >> 24) << x << "," << y;
        }
    }
}

}

TEST_F(ImageObjectTest, SniffersAndTheFactoryTakeGifThenPngThenJpeg)
{
    std::vector<uint8_t> png = EncodePNG(PngSpec { 1, 1, PNG_COLOR_TYPE_GRAY, 8, false, { 7 }, {}, {} });
    std::vector<uint8_t> jpeg = EncodeJPEG(8, 8, 1, std::vector<uint8_t>(64, 100));
    std::vector<uint8_t> shortJpeg { 0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F' };
    // Forty bytes put this case past the length that the case before it fails on, so the four
    // letters at offset 6 decide alone.
    std::vector<uint8_t> jfifAt6(40, 0);
    std::memcpy(jfifAt6.data() + 6, "JFXX", 4);
    std::vector<uint8_t> pngThenJfif = png;
    // Offsets 6 to 9 cover the last two bytes of the eight-byte PNG signature and the first two of
    // the header's length. The file is still expected to count as PNG, so the sniffer must not
    // depend on those bytes.
    std::memcpy(pngThenJfif.data() + 6, "JFIF", 4);
    std::vector<uint8_t> gifThenPng { 'G', 'I', 'F' };
    // The PNG signature now starts at offset 3, where the PNG sniffer must not find it, while
    // three letters are enough for GIF.
    gifThenPng.insert(gifThenPng.end(), png.begin(), png.end());
    // The three answers are independent, not exclusive: one case is both PNG and JPEG, which is
    // why the order in which the factory asks matters.
    struct Case {
        char const* name;
        std::vector<uint8_t> bytes;
        bool gif, isPng, isJpeg;
    };
    Case const cases[] = {
        { "PNG", png, false, true, false },
        { "JPEG", jpeg, false, false, true },
        { "under 32 bytes is no JPEG", shortJpeg, false, false, false },
        { "JFXX at offset 6", jfifAt6, false, false, true },
        { "PNG with JFIF at offset 6", pngThenJfif, false, true, true },
        { "GIF before a PNG", gifThenPng, true, false, false },
        { "too short for any", { 'G', 'I' }, false, false, false },
        { "empty", {}, false, false, false },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Data d(c.bytes);
        EXPECT_EQ(IsGIF(d.h), c.gif);
        EXPECT_EQ(IsPNG(d.h), c.isPng);
        EXPECT_EQ(IsJPEG(d.h), c.isJpeg);
    }
    EXPECT_NE(dynamic_cast<PNGImageObject*>(Decode(png).get()), nullptr);
    // Both sniffers accept these bytes, so the type of the object shows that PNG is tried before
    // JPEG. The damaged file still yields an object, as a PNG that fails to decode does not give
    // null.
    EXPECT_NE(dynamic_cast<PNGImageObject*>(Decode(pngThenJfif).get()), nullptr);
    EXPECT_NE(dynamic_cast<JPEGImageObject*>(Decode(jpeg).get()), nullptr);
    // Data that no sniffer accepts gives null, not an exception.
    EXPECT_EQ(Decode({ 1, 2, 3, 4, 5 }), nullptr);
    EXPECT_THROW(Decode(gifThenPng), ImBadGif) << "data starting GIF goes to the GIF decoder";
}

// Every colour type and depth arrives as 8-bit A, R, G, B with the mask from the alpha.
TEST_F(ImageObjectTest, PngKindsArriveAsArgb)
{
    // Red depends on the column (3, 53, 103, 153, 203) and green on the row (1, 26, up to 201), so
    // swapped axes or swapped channels show up as wrong pixels. No value passes 255.
    auto red = [](int x, int y) { return uint8_t(x * 50 + 3); };
    auto green = [](int x, int y) { return uint8_t(y * 25 + 1); };
    struct Case {
        char const* name;
        // The two functions of a case describe the same picture: spec gives the samples as the
        // file stores them, expect the pixel they must become. They refer to red and green above,
        // so they must not outlive this test.
        std::function<PngSpec()> spec;
        std::function<uint32_t(int, int)> expect;
    };
    std::vector<Case> cases;
    cases.push_back({ "RGBA",
        [&] {
            PngSpec s { kW, kH, PNG_COLOR_TYPE_RGBA, 8, false, {}, {}, {} };
            // Alpha runs 0, 60, 120, 180, 240 over the columns. Column 0 is fully transparent and
            // must still keep its colour, so the decoder may not multiply the colour by the alpha.
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    s.rows.insert(s.rows.end(), { red(x, y), green(x, y), 9, uint8_t(x * 60) });
            return s;
        },
        [&](int x, int y) { return Argb(uint8_t(x * 60), red(x, y), green(x, y), 9); } });
    for (bool interlaced : { false, true }) {
        // The flag is captured by value because the loop variable is gone by the time the function
        // runs. Both rounds expect the same pixels, so interlacing may change the file but not the
        // picture.
        cases.push_back({ interlaced ? "RGB interlaced" : "RGB",
            [&, interlaced] {
                PngSpec s { kW, kH, PNG_COLOR_TYPE_RGB, 8, interlaced, {}, {}, {} };
                for (int y = 0; y < kH; ++y)
                    for (int x = 0; x < kW; ++x)
                        s.rows.insert(s.rows.end(), { red(x, y), green(x, y), 200 });
                return s;
            },
            [&](int x, int y) { return Argb(255, red(x, y), green(x, y), 200); } });
    }
    cases.push_back({ "16-bit RGBA",
        [&] {
            // PNG stores 16-bit samples with the high byte first, and the high byte is what must
            // arrive: blue 0x1234 becomes 0x12.
            PngSpec s { kW, kH, PNG_COLOR_TYPE_RGBA, 16, false, {}, {}, {} };
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    s.rows.insert(s.rows.end(), { red(x, y), 0x7F, green(x, y), 0x80, 0x12, 0x34, 0xFF, 0xFF });
            return s;
        },
        [&](int x, int y) { return Argb(255, red(x, y), green(x, y), 0x12); } });
    cases.push_back({ "grey",
        [&] {
            PngSpec s { kW, kH, PNG_COLOR_TYPE_GRAY, 8, false, {}, {}, {} };
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    s.rows.push_back(red(x, y));
            return s;
        },
        [&](int x, int y) { return Argb(255, red(x, y), red(x, y), red(x, y)); } });
    // Two-bit levels must spread over the full range: 0, 1, 2, 3 become 0, 0x55, 0xAA, 0xFF, which
    // is the level times 0x55.
    cases.push_back({ "grey 2-bit",
        [&] {
            PngSpec s { kW, kH, PNG_COLOR_TYPE_GRAY, 2, false, {}, {}, {} };
            for (int y = 0; y < kH; ++y) {
                // Five pixels of two bits need ten bits, so a row takes two bytes with zeros as
                // padding. Row 0 has the levels 0, 1, 2, 3, 0, which pack to 0x1B00 and are stored
                // as 0x1B, 0x00.
                uint32_t bits = 0;
                for (int x = 0; x < 8; ++x)
                    bits = bits << 2 | uint32_t(x < kW ? (x + y) % 4 : 0);
                s.rows.insert(s.rows.end(), { uint8_t(bits >> 8), uint8_t(bits) });
            }
            return s;
        },
        [&](int x, int y) { uint8_t g = uint8_t((x + y) % 4 * 0x55); return Argb(255, g, g, g); } });
    cases.push_back({ "grey with alpha",
        [&] {
            PngSpec s { kW, kH, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, {}, {}, {} };
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    s.rows.insert(s.rows.end(), { green(x, y), uint8_t(255 - y) });
            return s;
        },
        [&](int x, int y) { return Argb(uint8_t(255 - y), green(x, y), green(x, y), green(x, y)); } });
    cases.push_back({ "palette with transparency",
        [&] {
            // Three palette entries of three bytes each, then one alpha for each entry.
            PngSpec s { kW, kH, PNG_COLOR_TYPE_PALETTE, 8, false, {}, { 10, 20, 30, 40, 50, 60, 70, 80, 90 }, { 255, 0, 128 } };
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    s.rows.push_back(uint8_t((x + y) % 3));
            return s;
        },
        [&](int x, int y) {
            // Entry i starts at 10 + 30 * i, so index 1 is 40, 50, 60 with alpha 0: a transparent
            // entry keeps its colour too.
            int i = (x + y) % 3;
            uint8_t const alpha[3] = { 255, 0, 128 };
            return Argb(alpha[i], uint8_t(10 + 30 * i), uint8_t(20 + 30 * i), uint8_t(30 + 30 * i));
        } });
    cases.push_back({ "RGB with a transparent colour",
        [&] {
            // For RGB the transparent colour is stored as three 16-bit samples, so these six bytes
            // mean 1, 2, 3. Column 2 has exactly that colour and must become transparent, while
            // the others stay opaque.
            PngSpec s { kW, kH, PNG_COLOR_TYPE_RGB, 8, false, {}, {}, { 0, 1, 0, 2, 0, 3 } };
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    s.rows.insert(s.rows.end(), { uint8_t(x == 2 ? 1 : 9), uint8_t(x == 2 ? 2 : 9), uint8_t(x == 2 ? 3 : 9) });
            return s;
        },
        [&](int x, int y) { return x == 2 ? Argb(0, 1, 2, 3) : Argb(255, 9, 9, 9); } });

    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = EncodePNG(c.spec());
        auto picture = Decode(file);
        ASSERT_NE(dynamic_cast<PNGImageObject*>(picture.get()), nullptr);
        ExpectPicture(*picture, c.expect);

        // The plain calls give the same pixels into a map of the picture's size.
        Data d(file);
        Rect frame;
        ASSERT_EQ(GetPNGFrame(d.h, &frame), noErr);
        EXPECT_EQ(frame, (Rect { 0, 0, kH, kW }));
        PixMapHandle pm = nullptr;
        ASSERT_EQ(DVF_CreatePixMap(&pm, &frame, nullptr, 32), noErr);
        // This way there is no mask map, so the alpha has to be in the top byte of the pixels
        // themselves.
        ASSERT_EQ(PNGRenderPixMap(d.h, pm), noErr);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                ASSERT_EQ(PixMapPixel(pm, int16_t(x), int16_t(y)), c.expect(x, y)) << x << "," << y;
        DVF_DisposePixMap(pm);
    }
}

TEST_F(ImageObjectTest, BrokenPngsFailCleanly)
{
    PngSpec spec { 40, 40, PNG_COLOR_TYPE_RGB, 8, false, std::vector<uint8_t>(40 * 40 * 3), {}, {}, 256 };
    // The product wraps at 32 bits and its top byte is kept, so i = 1 gives 0x9E. The noise is the
    // same on every run and compresses badly, which leaves the middle of the file well inside the
    // pixel data.
    for (size_t i = 0; i < spec.rows.size(); ++i)
        spec.rows[i] = uint8_t(uint32_t(i) * 2654435761u >> 24); // Noise: the data runs over many chunks.
    std::vector<uint8_t> file = EncodePNG(spec);
    Rect frame { 0, 0, 40, 40 };

    {
        SCOPED_TRACE("truncated in the pixels");
        // Half the file still has the whole header, so the frame can be read although drawing must
        // fail.
        std::vector<uint8_t> cut(file.begin(), file.begin() + file.size() / 2);
        Data d(cut);
        Rect got;
        EXPECT_EQ(GetPNGFrame(d.h, &got), noErr) << "the header is whole";
        PixMapHandle pm = nullptr;
        ASSERT_EQ(DVF_CreatePixMap(&pm, &frame, nullptr, 32), noErr);
        EXPECT_EQ(PNGRenderPixMap(d.h, pm), -1);
        DVF_DisposePixMap(pm);
        // The object keeps what was decoded, without a mask.
        auto picture = Decode(cut);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->Bounds(), frame);
        ASSERT_NE(picture->GetPixMap(), nullptr);
        // Pixel (1, 0) is made of bytes 3 to 5 of the first row, which arrive long before the cut.
        EXPECT_EQ(PixMapPixel(picture->GetPixMap(), 1, 0), Argb(255, spec.rows[3], spec.rows[4], spec.rows[5]));
        EXPECT_EQ(picture->GetMaskMap(), nullptr);
    }
    struct Case {
        char const* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> badCrc = file;
    // The signature takes 8 bytes, the header's length 4, its type 4 and its data 13, so the check
    // sum starts at offset 29.
    badCrc[29] ^= 0x55; // The header's check sum.
    // One row keeps the file small, so the width alone is what gets refused.
    std::vector<uint8_t> tooWide = EncodePNG(PngSpec { 5000, 1, PNG_COLOR_TYPE_GRAY, 8, false, std::vector<uint8_t>(5000), {}, {} });
    // Eight bytes are the bare signature; twenty end right after the width in the header, before
    // the height.
    Case const cases[] = {
        { "signature only", std::vector<uint8_t>(file.begin(), file.begin() + 8) },
        { "truncated in the header", std::vector<uint8_t>(file.begin(), file.begin() + 20) },
        { "damaged header", badCrc },
        { "wider than the limit", tooWide },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Data d(c.bytes);
        // These odd values are there to be found again: on failure GetPNGFrame must leave the
        // caller's rectangle as it was.
        Rect got { 1, 2, 3, 4 };
        EXPECT_EQ(GetPNGFrame(d.h, &got), -1);
        EXPECT_EQ(got, (Rect { 1, 2, 3, 4 }));
        // A PNG that cannot be read still gives an object, with no pixels and empty bounds.
        // Callers have to test GetPixMap, not only the object; a GIF in the same state throws
        // instead.
        auto picture = Decode(c.bytes);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->GetPixMap(), nullptr);
        Rect bounds = picture->Bounds();
        EXPECT_TRUE(EmptyRect(&bounds));
    }
    {
        SCOPED_TRACE("a destination of another size is refused and left alone");
        Data d(file);
        // One column narrower than the picture: the sizes must be equal, and nearly fitting is not
        // enough.
        Rect other { 0, 0, 40, 39 };
        PixMapHandle pm = nullptr;
        ASSERT_EQ(DVF_CreatePixMap(&pm, &other, nullptr, 32), noErr);
        // A known fill shows whether the refused call wrote anything. The pixel read back, (38,
        // 39), is the last one of this map.
        testsupport::FillPixMap(pm, 0x12345678);
        EXPECT_EQ(PNGRenderPixMap(d.h, pm), paramErr);
        EXPECT_EQ(PixMapPixel(pm, 38, 39), 0x12345678u);
        DVF_DisposePixMap(pm);
        GWorldPtr world = nullptr;
        ASSERT_EQ(NewGWorld(&world, 32, &other, nullptr, nullptr, 0), noErr);
        EXPECT_EQ(PNGRender(d.h, world), paramErr);
        DisposeGWorld(world);
        // The world of the right size shows that the refusal before came from the size and not
        // from drawing into a world.
        ASSERT_EQ(NewGWorld(&world, 32, &frame, nullptr, nullptr, 0), noErr);
        EXPECT_EQ(PNGRender(d.h, world), noErr);
        EXPECT_EQ(testsupport::PortPixel(world, 1, 0), Argb(255, spec.rows[3], spec.rows[4], spec.rows[5]));
        DisposeGWorld(world);
    }
}

namespace {

// Bytes allocated by anyone while counting is on, seen through the address sanitizer's hooks (a
// build without it has none, and the test that needs them is skipped).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(void const volatile*, size_t),
    void (*)(void const volatile*)) __attribute__((weak));

// Assigning a fresh record clears the sums and starts counting in one step.
struct AllocationsRec {
    bool counting = false;
    uint64_t total = 0;
    uint64_t largest = 0;
};
// A global, since the hooks are plain functions that are handed nothing but the block and its
// size.
AllocationsRec g_allocations;

// Runs inside the allocator, so it may only add and compare: allocating here would call the hook
// again. Frees are not subtracted, so the total is what was requested over the whole time, not the
// peak in use.
void CountMalloc(void const volatile*, size_t size)
{
    if (!g_allocations.counting)
        return;
    g_allocations.total += size;
    g_allocations.largest = std::max<uint64_t>(g_allocations.largest, size);
}
// Does nothing, but the installer takes a pair of hooks.
void CountFree(void const volatile*) { }

// What decoding a picture of a few pixels may cost, whatever its file holds besides: its own
// pixels and the libraries' row buffers and tables come to some tens of kilobytes.
constexpr uint64_t kLargestAllocation = 64 << 10;
// Applies to the sum of the requests while counting is on, so many small allocations are caught as
// well as a single large one.
constexpr uint64_t kAllocatedInAll = 256 << 10;

bool CanCountAllocations()
{
    // The function is declared weak, so its address is null in a build without the sanitizer and
    // must be tested before the call. The static makes the installation happen once, however many
    // tests ask; a second one would count each allocation twice.
    static bool const installed = __sanitizer_install_malloc_and_free_hooks
        && __sanitizer_install_malloc_and_free_hooks(CountMalloc, CountFree) != 0;
    return installed;
}

// PNG's check sum covers the chunk's type and data but not its length, so callers pass the type in
// front of the data.
uint32_t Crc(std::vector<uint8_t> const& typeAndData) { return uint32_t(crc32(0, typeAndData.data(), uInt(typeAndData.size()))); }

// PNG numbers have the high byte first: 13 is written as 0, 0, 0, 13.
void PutBE32(std::vector<uint8_t>& out, uint32_t v)
{
    out.insert(out.end(), { uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v) });
}

// A PNG signature and a 1 x 1 RGBA header, then a chunk that declares `declared` bytes and ends with
// the file at `fileSize` bytes (filled with its type's first letter).
std::vector<uint8_t> PngDeclaring(char const (&type)[5], uint32_t declared, size_t fileSize)
{
    std::vector<uint8_t> out { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    std::vector<uint8_t> ihdr { 'I', 'H', 'D', 'R' };
    PutBE32(ihdr, 1);
    PutBE32(ihdr, 1);
    // Eight bits a sample, colour type 6 for RGBA, then compression, filter and interlace, each 0.
    ihdr.insert(ihdr.end(), { 8, 6, 0, 0, 0 });
    PutBE32(out, 13);
    out.insert(out.end(), ihdr.begin(), ihdr.end());
    PutBE32(out, Crc(ihdr));
    // The declared length is written as given and has no relation to the bytes that follow.
    PutBE32(out, declared);
    out.insert(out.end(), type, type + 4);
    // The signature, the header chunk and this chunk's length and type take 8 + 25 + 8 = 41 bytes,
    // so fileSize must be at least 41 or the resize would cut them off. A file of 112 bytes has 71
    // bytes of filler.
    out.resize(fileSize, uint8_t(type[0] | 0x20));
    return out;
}

}

// A picture costs what its pixels need and a bounded amount besides, whatever its chunks declare:
// libpng takes a chunk longer than its limit as a warning only and allocates it whole before
// reading, so 112 bytes declaring 1.9 GB once cost that much.
TEST_F(ImageObjectTest, ChunksDeclaringHugeLengthsCostLittle)
{
    if (!CanCountAllocations())
        GTEST_SKIP() << "needs the address sanitizer's allocation hooks";
    struct Case {
        char const* name;
        std::vector<uint8_t> bytes;
    };
    // Two lengths are far beyond libpng's own limit and two lie below it, so passing needs more
    // than that limit: the decoder itself must not set aside memory for what a chunk declares.
    Case const cases[] = {
        { "sPLT of 0x73737373 bytes in 112", PngDeclaring("sPLT", 0x73737373, 112) },
        { "tEXt of 2^31 - 1 bytes", PngDeclaring("tEXt", 0x7FFFFFFF, 200) },
        { "zTXt just under libpng's own limit", PngDeclaring("zTXt", 7'999'000, 300) },
        { "iCCP just under libpng's own limit", PngDeclaring("iCCP", 7'999'000, 300) },
    };
    ASSERT_EQ(cases[0].bytes.size(), 112u);
    {
        SCOPED_TRACE("a whole picture with 1.5 MB of text and palette suggestions decodes");
        PngSpec spec { kW, kH, PNG_COLOR_TYPE_RGB, 8, false, std::vector<uint8_t>(kW * kH * 3, 0x5A), {}, {} };
        std::vector<uint8_t> file = EncodePNG(spec);
        std::vector<uint8_t> extra;
        for (char const* type : { "tEXt", "sPLT" }) {
            std::vector<uint8_t> chunk(type, type + 4);
            // The vector holds the type and the contents together, because the check sum is taken
            // over both.
            chunk.resize(4 + 1'500'000, 'x');
            // The type fills 0 to 3 and the name is the four letters at 4 to 7, so the zero that
            // ends it is at 8.
            chunk[8] = 0; // A keyword or palette name, then its contents.
            // The length counts the contents alone, without the four bytes of the type.
            PutBE32(extra, uint32_t(chunk.size() - 4));
            extra.insert(extra.end(), chunk.begin(), chunk.end());
            PutBE32(extra, Crc(chunk));
        }
        // The signature's 8 bytes and the header chunk's 25 put the first place for another chunk
        // at 33.
        file.insert(file.begin() + 33, extra.begin(), extra.end()); // After the header.
        Data d(file);
        // Counting starts right before the decoding and stops right after it, so the handle made
        // above and the checks below do not use up the allowance.
        g_allocations = AllocationsRec { true, 0, 0 };
        // The factory is called directly and not through Decode, which would copy the whole file
        // into a handle while counting is on.
        std::unique_ptr<ImageObject> picture(ImageObjectFromHandle(d.h));
        g_allocations.counting = false;
        ASSERT_NE(picture, nullptr);
        ExpectPicture(*picture, [](int, int) { return Argb(255, 0x5A, 0x5A, 0x5A); });
        EXPECT_LE(g_allocations.largest, kLargestAllocation);
        EXPECT_LE(g_allocations.total, kAllocatedInAll);
    }
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Data d(c.bytes);
        PixMapHandle pm = nullptr;
        Rect frame { 0, 0, 1, 1 };
        // The map is made before counting starts, so its pixels are not charged to the decoder.
        ASSERT_EQ(DVF_CreatePixMap(&pm, &frame, nullptr, 32), noErr);
        g_allocations = AllocationsRec { true, 0, 0 };
        std::unique_ptr<ImageObject> picture(ImageObjectFromHandle(d.h));
        // Both ways into the decoder run under one count, so together they must stay within the
        // limits.
        OSErr const rendered = PNGRenderPixMap(d.h, pm);
        g_allocations.counting = false;
        DVF_DisposePixMap(pm);
        // The file ends inside the declared chunk and has no pixel data, so there is nothing to
        // draw.
        EXPECT_EQ(rendered, -1);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->GetMaskMap(), nullptr) << "the picture never completed";
        EXPECT_LE(g_allocations.largest, kLargestAllocation);
        EXPECT_LE(g_allocations.total, kAllocatedInAll);
    }
}

// The same holds for JPEG and GIF: their markers, comments and application blocks are skipped as
// they are read, never gathered.
TEST_F(ImageObjectTest, JpegAndGifMetadataIsNotGathered)
{
    if (!CanCountAllocations())
        GTEST_SKIP() << "needs the address sanitizer's allocation hooks";
    // Flat middle grey lies at the centre of JPEG's sample range, so it survives the coding
    // exactly and the exact comparison below can be used.
    std::vector<uint8_t> jpeg = EncodeJPEG(kW, kH, 3, std::vector<uint8_t>(kW * kH * 3, 0x80));
    std::vector<uint8_t> segments;
    for (uint8_t marker : { 0xE1, 0xE2, 0xED, 0xFE }) {
        for (int i = 0; i < 8; ++i) {
            // A segment's length includes its own two bytes, so 0xFFFF is the largest there is and
            // leaves 65533 bytes of contents. The 32 segments of 65537 bytes come to 2,097,184
            // bytes.
            segments.insert(segments.end(), { 0xFF, marker, 0xFF, 0xFF });
            segments.resize(segments.size() + 65533, uint8_t(i));
        }
    }
    jpeg.insert(jpeg.begin() + 2, segments.begin(), segments.end()); // After the start of image.

    static std::vector<uint8_t> const palette { 0, 0, 0, 0x80, 0x80, 0x80 };
    std::vector<uint8_t> gif = EncodeGIF(kW, kH, palette, { GifFrameSpec { 0, 0, kW, kH, std::vector<uint8_t>(kW * kH, 1), 0 } });
    std::vector<uint8_t> comments;
    for (int c = 0; c < 40; ++c) {
        // 0x21 starts an extension; the label after it makes the odd ones comments and the even
        // ones application blocks.
        comments.insert(comments.end(), { 0x21, uint8_t(c % 2 ? 0xFE : 0xFF) });
        for (int block = 0; block < 200; ++block) {
            // GIF data comes in blocks of a length byte and up to 255 bytes, and a zero length
            // ends the list. Each extension is 2 + 200 * 256 + 1 = 51203 bytes, and forty of them
            // are 2,048,120.
            comments.push_back(255);
            comments.resize(comments.size() + 255, 'c');
        }
        comments.push_back(0);
    }
    gif.insert(gif.end() - 1, comments.begin(), comments.end()); // Before the trailer.

    for (auto const& [name, bytes] : { std::pair { "JPEG with 2 MB of markers", &jpeg }, std::pair { "GIF with 2 MB of comments", &gif } }) {
        SCOPED_TRACE(name);
        // Makes sure the padding is really there, since without it the limits would be met too
        // easily.
        ASSERT_GT(bytes->size(), 2'000'000u);
        Data d(*bytes);
        g_allocations = AllocationsRec { true, 0, 0 };
        std::unique_ptr<ImageObject> picture(ImageObjectFromHandle(d.h));
        g_allocations.counting = false;
        ASSERT_NE(picture, nullptr);
        ExpectPicture(*picture, [](int, int) { return Argb(255, 0x80, 0x80, 0x80); });
        EXPECT_LE(g_allocations.largest, kLargestAllocation);
        EXPECT_LE(g_allocations.total, kAllocatedInAll);
    }
}

namespace {

// A 16 x 16 picture of four flat quarters (JPEG keeps flat 8 x 8 blocks nearly exact).
uint32_t Quarter(int x, int y)
{
    static uint32_t const colours[4] = { 0xFFE01010, 0xFF10E010, 0xFF1010E0, 0xFFE0E010 };
    // The quarters are numbered left to right, then down: (9, 3) gives 0 * 2 + 1, the second
    // colour. Both coordinates must be within 0 to 15.
    return colours[(y / 8) * 2 + x / 8];
}

std::vector<uint8_t> QuarterSamples(int components)
{
    std::vector<uint8_t> s;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            uint32_t c = Quarter(x, y);
            // The grey picture takes the red byte of each colour as its level, so the second
            // quarter becomes 0x10. JpegKindsArriveOpaque works out its expected greys in the same
            // way.
            if (components == 1)
                s.push_back(uint8_t(c >> 16));
            else
                s.insert(s.end(), { uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c) });
        }
    }
    return s;
}

// JPEG loses a little, so each of the four bytes may be off by up to 4 either way. The bytes are
// compared as int, as an unsigned difference would wrap when got is the smaller.
bool Near(uint32_t got, uint32_t want)
{
    for (int shift = 0; shift < 32; shift += 8) {
        int d = int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF);
        if (d < -4 || d > 4)
            return false;
    }
    return true;
}

}

TEST_F(ImageObjectTest, JpegKindsArriveOpaque)
{
    struct Case {
        char const* name;
        int components;
        bool progressive;
    };
    Case const cases[] = { { "baseline", 3, false }, { "progressive", 3, true }, { "grey", 1, false } };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = EncodeJPEG(16, 16, c.components, QuarterSamples(c.components), c.progressive);
        auto picture = Decode(file);
        ASSERT_NE(picture, nullptr);
        ASSERT_EQ(picture->Bounds(), (Rect { 0, 0, 16, 16 }));
        ASSERT_NE(picture->GetPixMap(), nullptr);
        ASSERT_NE(picture->GetMaskMap(), nullptr);
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                uint32_t want = Quarter(x, y);
                // Multiplying by 0x010101 copies the level into red, green and blue: 0xE0 becomes
                // 0xE0E0E0.
                if (c.components == 1)
                    want = 0xFF000000u | ((want >> 16) & 0xFF) * 0x010101u;
                uint32_t got = PixMapPixel(picture->GetPixMap(), int16_t(x), int16_t(y));
                // Near would let an alpha of 0xFB pass, so the alpha is checked exactly on its
                // own.
                ASSERT_EQ(got >> 24, 0xFFu) << x << "," << y;
                ASSERT_TRUE(Near(got, want)) << std::hex << got << " for " << want << " at " << std::dec << x << "," << y;
                ASSERT_EQ(PixMapIndex(picture->GetMaskMap(), int16_t(x), int16_t(y)), 255);
            }
        }
    }
}

// Drawn at an offset partly outside the port, the part inside keeps its pixel positions and
// nothing else of the port changes.
TEST_F(ImageObjectTest, JpegRenderClipsToThePort)
{
    std::vector<uint8_t> file = EncodeJPEG(16, 16, 3, QuarterSamples(3));
    Data d(file);
    Rect frame;
    GetJPEGFrame(d.h, &frame);
    EXPECT_EQ(frame, (Rect { 0, 0, 16, 16 }));
    GrafPort port {};
    // The port is 12 high and 20 wide, smaller than the picture in height, so both offsets have to
    // clip.
    ASSERT_EQ(platform::OpenPort32(&port, Rect { 0, 0, 12, 20 }, platform::PortKind::Offscreen), noErr);
    // Point lists v before h. The first offset is 4 down and 8 to the left, which shows columns 8
    // to 15 and rows 0 to 7; the second is 5 up and 10 to the right, which shows columns 0 to 9
    // and rows 5 to 15.
    for (Point offset : { Point { 4, -8 }, Point { -5, 10 } }) {
        SCOPED_TRACE(testing::Message() << "offset h " << offset.h << " v " << offset.v);
        // Filled again for each offset, or the first drawing would still be there during the
        // second check.
        testsupport::FillPixMap(port.portPixMap, 0xFFFFFFFF);
        ASSERT_EQ(JPEGRender(d.h, &port, offset), noErr);
        for (int v = 0; v < 12; ++v) {
            for (int h = 0; h < 20; ++h) {
                // Turns a port position back into a picture position: with the first offset, h = 0
                // and v = 4 is picture pixel (8, 0).
                int x = h - offset.h, y = v - offset.v;
                bool inside = x >= 0 && x < 16 && y >= 0 && y < 16;
                uint32_t got = testsupport::PortPixel(&port, int16_t(h), int16_t(v));
                if (inside)
                    ASSERT_TRUE(Near(got, Quarter(x, y))) << h << "," << v;
                else
                    ASSERT_EQ(got, 0xFFFFFFFFu) << h << "," << v;
            }
        }
    }
    ClosePort(&port);
}

TEST_F(ImageObjectTest, BrokenJpegsFailCleanly)
{
    std::vector<uint8_t> samples(64 * 64 * 3);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = uint8_t(i * 31 % 251);
    std::vector<uint8_t> file = EncodeJPEG(64, 64, 3, samples);
    GrafPort port {};
    ASSERT_EQ(platform::OpenPort32(&port, Rect { 0, 0, 64, 64 }, platform::PortKind::Offscreen), noErr);

    {
        SCOPED_TRACE("ending early: drawn as far as it goes");
        // The cut falls in the picture data, behind the headers. Unlike a PNG, which reports -1
        // when cut, a JPEG that ends early counts as drawn.
        std::vector<uint8_t> cut(file.begin(), file.begin() + file.size() * 2 / 3);
        auto picture = Decode(cut);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->Bounds(), (Rect { 0, 0, 64, 64 }));
        ASSERT_NE(picture->GetPixMap(), nullptr);
        // Even the last pixel, whose data is cut off, has to be opaque.
        EXPECT_EQ(PixMapPixel(picture->GetPixMap(), 63, 63) >> 24, 0xFFu);
        Data d(cut);
        testsupport::FillPixMap(port.portPixMap, 0xFF123456);
        EXPECT_EQ(JPEGRender(d.h, &port, Point { 0, 0 }), noErr);
        EXPECT_NE(testsupport::PortPixel(&port, 0, 0), 0xFF123456u);
    }
    std::vector<uint8_t> badPrecision = file;
    size_t sof = 2;
    // Looks for the marker of a baseline frame, starting behind the two bytes of the start of
    // image. The bound keeps sof + 4 inside the file, as that byte is changed below.
    while (sof + 4 < file.size() && !(file[sof] == 0xFF && file[sof + 1] == 0xC0))
        ++sof;
    ASSERT_LT(sof + 4, file.size());
    // The marker and the segment's length take two bytes each, so the sample precision is the
    // fifth byte.
    badPrecision[sof + 4] = 12; // Samples of 12 bits: not this decoder's.
    std::vector<uint8_t> noFrame(file.begin(), file.begin() + 40);
    struct Case {
        char const* name;
        std::vector<uint8_t> bytes;
    };
    Case const cases[] = {
        { "12-bit samples", badPrecision },
        { "ends in the header", noFrame },
        { "start of image only", { 0xFF, 0xD8 } },
        { "nothing", {} },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Data d(c.bytes);
        Rect frame { 1, 2, 3, 4 };
        // GetJPEGFrame reports failure through the rectangle, which it sets to zeros; GetPNGFrame
        // returns an error and leaves the rectangle alone.
        GetJPEGFrame(d.h, &frame);
        EXPECT_EQ(frame, (Rect {}));
        testsupport::FillPixMap(port.portPixMap, 0xFF123456);
        EXPECT_EQ(JPEGRender(d.h, &port, Point { 0, 0 }), -1);
        EXPECT_EQ(testsupport::PortPixel(&port, 5, 5), 0xFF123456u) << "the port is left as it was";
        // Built directly, because some of these cases are too short for IsJPEG and the factory
        // would give null before the decoder saw them.
        JPEGImageObject picture(d.h);
        EXPECT_EQ(picture.GetPixMap(), nullptr);
        EXPECT_EQ(picture.GetMaskMap(), nullptr);
    }
    {
        SCOPED_TRACE("CMYK: a header, but no colours this program shows");
        Data d(EncodeJPEG(8, 8, 4, std::vector<uint8_t>(8 * 8 * 4, 90)));
        Rect frame;
        // Reading the frame needs just the header, so it succeeds here. A valid frame is therefore
        // no promise that JPEGRender will draw.
        GetJPEGFrame(d.h, &frame);
        EXPECT_EQ(frame, (Rect { 0, 0, 8, 8 }));
        testsupport::FillPixMap(port.portPixMap, 0xFF123456);
        EXPECT_EQ(JPEGRender(d.h, &port, Point { 0, 0 }), -1);
        EXPECT_EQ(testsupport::PortPixel(&port, 5, 5), 0xFF123456u);
    }
    ClosePort(&port);
}

namespace {

// Palette: 0 black, 1 red, 2 green, 3 blue.
std::vector<uint8_t> const kPalette { 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255 };
// The palette's entries 1 to 3 as opaque pixels. Clear has no alpha and no colour, so it differs
// from opaque black, 0xFF000000.
constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kClear = 0;

// Four frames on a 6 x 4 screen: each disposal, transparency, sub-screen frames, delays 7, 0, 50, 0.
std::vector<uint8_t> Animation()
{
    // Each frame lists left, top, width, height, indices, delay in hundredths of a second,
    // transparent index (-1 for none) and disposal: 1 keeps the frame, 2 clears its area, 3 brings
    // back what was there before.
    std::vector<GifFrameSpec> frames;
    frames.push_back(GifFrameSpec { 0, 0, 6, 4, std::vector<uint8_t>(24, 1), 7, -1, 1 });
    // Index 0 is transparent here, so of the four pixels the one at (2, 1) is not painted.
    frames.push_back(GifFrameSpec { 1, 1, 2, 2, { 2, 0, 2, 2 }, 0, 0, 2 });
    frames.push_back(GifFrameSpec { 4, 2, 1, 1, { 3 }, 50, -1, 3 });
    frames.push_back(GifFrameSpec { 0, 0, 1, 1, { 2 }, 0, -1, 0 });
    return EncodeGIF(6, 4, kPalette, frames);
}

// The test clock reads this, so time moves just when a test sets it.
UInt32 g_ticks = 0;
UInt32 TestTicks() { return g_ticks; }

void ExpectFrame(GifFrameRec const& f, std::function<uint32_t(int, int)> const& expect)
{
    ASSERT_NE(f.pixels, nullptr);
    ASSERT_NE(f.mask, nullptr);
    EXPECT_EQ((*f.pixels)->bounds, (Rect { 0, 0, 4, 6 }));
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) {
            // The frames are compared over the whole 6 x 4 screen, also when the file's frame
            // covers a single pixel.
            ASSERT_EQ(PixMapPixel(f.pixels, int16_t(x), int16_t(y)), expect(x, y)) << x << "," << y;
            ASSERT_EQ(PixMapIndex(f.mask, int16_t(x), int16_t(y)), expect(x, y) >> 24) << x << "," << y;
        }
    }
}

}

TEST_F(ImageObjectTest, GifFramesAreTheScreenAfterEachFrame)
{
    Data d(Animation());
    GifImageObject gif(d.h);
    ASSERT_EQ(gif.FrameCount(), 4u);
    EXPECT_EQ(gif.Bounds(), (Rect { 0, 0, 4, 6 }));
    // The 2 x 2 area of frame 1. It is cleared as a rectangle, so (2, 1) goes too, although the
    // frame never painted it.
    auto cleared = [](int x, int y) { return x >= 1 && x < 3 && y >= 1 && y < 3; };
    ExpectFrame(gif.Frame(0), [](int, int) { return kRed; });
    // Its transparent pixel shows the frame below.
    ExpectFrame(gif.Frame(1), [](int x, int y) { return (x == 1 && (y == 1 || y == 2)) || (x == 2 && y == 2) ? kGreen : kRed; });
    // The area of a frame disposed to the background is clear for the next.
    ExpectFrame(gif.Frame(2), [&](int x, int y) { return cleared(x, y) ? kClear : x == 4 && y == 2 ? kBlue : kRed; });
    // A frame disposed to the previous picture is gone for the next.
    ExpectFrame(gif.Frame(3), [&](int x, int y) { return cleared(x, y) ? kClear : x == 0 && y == 0 ? kGreen : kRed; });
    // Hundredths of a second become ticks of a sixtieth: 7 * 60 / 100 is 4.2 and is kept as 4, and
    // 50 gives 30.
    uint16_t const delays[4] = { 4, 0, 30, 0 };
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(gif.Frame(i).delay, delays[i]) << i;
    // The very handle of frame 0 is returned, not a copy, so it belongs to the picture and the
    // caller must not dispose it.
    EXPECT_EQ(gif.GetPixMap(), gif.Frame(0).pixels);
    EXPECT_EQ(gif.GetMaskMap(), gif.Frame(0).mask);
}

TEST_F(ImageObjectTest, GifAnimatesByTheClock)
{
    Data d(Animation());
    GifImageObject gif(d.h);
    platform::SetTestClock({ .ticks = TestTicks });
    PixMapHandle target = nullptr;
    Rect r { 0, 0, 4, 6 };
    ASSERT_EQ(DVF_CreatePixMap(&target, &r, nullptr, 32), noErr);
    // Sets the time, draws once and tells which frame is current afterwards. Drawing itself moves
    // the animation on; NeedsUpdate merely says whether the next drawing would.
    auto draw = [&](UInt32 now) {
        g_ticks = now;
        gif.RenderInPixMap(target, nullptr, nullptr);
        return gif.CurrentFrame();
    };
    g_ticks = 100;
    EXPECT_TRUE(gif.NeedsUpdate());
    EXPECT_EQ(draw(100), 1u) << "the first drawing advances to frame 1";
    EXPECT_EQ(draw(100), 2u) << "a frame without a delay advances on every drawing";
    // Blue at (4, 2) occurs in frame 2 alone, so the drawing shows the frame it has just moved to
    // and not the one before.
    EXPECT_EQ(PixMapPixel(target, 4, 2), kBlue);
    // Frame 2 was first shown at 100 and lasts 30 ticks, so it is not due at 129 but is at 130.
    // Frame 3 has no delay and gives way at the next drawing, and frame 0, shown from 130 for 4
    // ticks, stays until 134.
    g_ticks = 129;
    EXPECT_FALSE(gif.NeedsUpdate());
    EXPECT_EQ(draw(129), 2u);
    g_ticks = 130;
    EXPECT_TRUE(gif.NeedsUpdate());
    EXPECT_EQ(draw(130), 3u);
    EXPECT_EQ(draw(130), 0u) << "after the last comes the first";
    EXPECT_EQ(draw(133), 0u) << "7 hundredths are 4 ticks";
    EXPECT_EQ(draw(134), 1u);
    EXPECT_EQ(gif.GetPixMap(), gif.Frame(0).pixels) << "the maps of frame 0 whatever is shown";
    DVF_DisposePixMap(target);

    // The only frame has a delay, but with nothing to change to the picture must never ask for an
    // update.
    std::vector<uint8_t> still = EncodeGIF(6, 4, kPalette, { GifFrameSpec { 0, 0, 6, 4, std::vector<uint8_t>(24, 2), 5 } });
    Data s(still);
    GifImageObject one(s.h);
    platform::SetTestClock({ .ticks = TestTicks });
    EXPECT_FALSE(one.NeedsUpdate());
    GrafPort port {};
    ASSERT_EQ(platform::OpenPort32(&port, Rect { 0, 0, 8, 12 }, platform::PortKind::Offscreen), noErr);
    one.RenderInGWorld(&port, nullptr, nullptr);
    EXPECT_EQ(one.CurrentFrame(), 0u);
    // The port is twice the picture's width and height, so its last pixel (11, 7) comes from (5,
    // 3), the last of the picture.
    EXPECT_EQ(testsupport::PortPixel(&port, 11, 7), kGreen) << "stretched over the port";
    ClosePort(&port);
}

// Interlaced rows come in display order; indices past the colour map and pixels past the screen
// are left out.
TEST_F(ImageObjectTest, GifRasterEdges)
{
    {
        SCOPED_TRACE("interlaced");
        // Eleven rows give each of the four interlace passes at least one: 0 and 8, then 4, then
        // 2, 6 and 10, then the odd ones. Neighbouring rows differ in colour, so a row that is off
        // by one or two shows.
        std::vector<uint8_t> rows;
        for (int y = 0; y < 11; ++y)
            rows.insert(rows.end(), 3, uint8_t(1 + y % 3));
        Data d(EncodeGIF(3, 11, kPalette, { GifFrameSpec { 0, 0, 3, 11, rows, 0, -1, 0, true } }));
        GifImageObject gif(d.h);
        ASSERT_EQ(gif.FrameCount(), 1u);
        uint32_t const colours[3] = { kRed, kGreen, kBlue };
        for (int y = 0; y < 11; ++y)
            EXPECT_EQ(PixMapPixel(gif.GetPixMap(), 1, int16_t(y)), colours[y % 3]) << y;
    }
    {
        SCOPED_TRACE("a frame past the screen");
        // The frame starts at (4, 2) and is 4 x 4, so just its upper left 2 x 2 pixels lie on the
        // screen.
        Data d(EncodeGIF(6, 4, kPalette, { GifFrameSpec { 4, 2, 4, 4, std::vector<uint8_t>(16, 3), 0, -1, 0 } }));
        GifImageObject gif(d.h);
        ASSERT_EQ(gif.FrameCount(), 1u);
        EXPECT_EQ(PixMapPixel(gif.GetPixMap(), 5, 3), kBlue);
        EXPECT_EQ(PixMapPixel(gif.GetPixMap(), 3, 3), kClear);
    }
    {
        SCOPED_TRACE("a frame to be restored that lies wholly past the screen");
        // The middle frame asks for the old picture to be restored but covers nothing of the
        // screen, so there is nothing to save. The last frame must find the red of the first one
        // untouched.
        Data d(EncodeGIF(6, 4, kPalette, { GifFrameSpec { 0, 0, 6, 4, std::vector<uint8_t>(24, 1), 0, -1, 0 },
                                            GifFrameSpec { 100, 1, 1, 1, { 2 }, 0, -1, 3 },
                                            GifFrameSpec { 0, 0, 1, 1, { 3 }, 0, -1, 0 } }));
        GifImageObject gif(d.h);
        ASSERT_EQ(gif.FrameCount(), 3u);
        EXPECT_EQ(PixMapPixel(gif.Frame(2).pixels, 0, 0), kBlue);
        EXPECT_EQ(PixMapPixel(gif.Frame(2).pixels, 5, 3), kRed);
    }
    {
        SCOPED_TRACE("indices past a two-colour map");
        std::vector<uint8_t> file = EncodeGIF(4, 1, kPalette, { GifFrameSpec { 0, 0, 4, 1, { 0, 1, 2, 3 }, 0, -1, 0 } });
        // Declare two colours instead of four and drop the other two: the picture keeps using 2 and 3.
        ASSERT_EQ(file[10] & 0x87, 0x81);
        file[10] = uint8_t((file[10] & ~0x07) | 0x00);
        // The colour map starts at 13 with three bytes a colour, so this removes the entries 2 and
        // 3.
        file.erase(file.begin() + 13 + 6, file.begin() + 13 + 12);
        Data d(file);
        GifImageObject gif(d.h);
        ASSERT_EQ(gif.FrameCount(), 1u);
        // Index 0 is opaque black, which tells a painted black pixel from the left-out ones below,
        // which are clear.
        EXPECT_EQ(PixMapPixel(gif.GetPixMap(), 0, 0), 0xFF000000u);
        EXPECT_EQ(PixMapPixel(gif.GetPixMap(), 1, 0), kRed);
        EXPECT_EQ(PixMapPixel(gif.GetPixMap(), 2, 0), kClear);
        EXPECT_EQ(PixMapPixel(gif.GetPixMap(), 3, 0), kClear);
    }
}

TEST_F(ImageObjectTest, BrokenGifsThrowOrKeepWhatArrived)
{
    std::vector<uint8_t> anim = Animation();
    std::vector<uint8_t> big(64 * 64);
    // The fixed seed makes the same noise on every run, so the cut below always falls in the same
    // place.
    std::mt19937 rng(3);
    for (uint8_t& index : big)
        index = uint8_t(rng() & 3); // Noise: its data spans many blocks.
    std::vector<uint8_t> single = EncodeGIF(64, 64, kPalette, { GifFrameSpec { 0, 0, 64, 64, big } });
    {
        SCOPED_TRACE("an animation cut in its last frame keeps the frames before");
        Data d(std::vector<uint8_t>(anim.begin(), anim.end() - 6));
        std::unique_ptr<ImageObject> picture(ImageObjectFromHandle(d.h));
        auto* gif = dynamic_cast<GifImageObject*>(picture.get());
        ASSERT_NE(gif, nullptr);
        // Whether the damaged last frame is kept is left open: three or four frames both pass.
        EXPECT_GE(gif->FrameCount(), 3u);
        ExpectFrame(gif->Frame(0), [](int, int) { return kRed; });
    }
    {
        SCOPED_TRACE("a single frame cut short keeps its first rows");
        Data d(std::vector<uint8_t>(single.begin(), single.begin() + single.size() / 2));
        GifImageObject gif(d.h);
        ASSERT_EQ(gif.FrameCount(), 1u);
        uint32_t const colours[4] = { 0xFF000000, kRed, kGreen, kBlue };
        // The first row is stored first, so big[5] is the index of pixel (5, 0). The last row
        // never arrives and stays clear.
        EXPECT_EQ(PixMapPixel(gif.GetPixMap(), 5, 0), colours[big[5]]);
        EXPECT_EQ(PixMapPixel(gif.GetPixMap(), 5, 63), kClear);
    }
    std::vector<uint8_t> tooWide = anim;
    // GIF sizes have the low byte first, so these two bytes read 0x1000.
    tooWide[6] = 0x00;
    tooWide[7] = 0x10; // 4096 wide.
    struct Case {
        char const* name;
        std::vector<uint8_t> bytes;
    };
    // The letters and the screen description take 13 bytes and the four colours 12. Sixteen bytes
    // therefore end inside the colour map, and 25 right after it, where the first frame would
    // start.
    Case const cases[] = {
        { "signature only", { 'G', 'I', 'F', '8', '9', 'a' } },
        { "cut in the screen's colours", std::vector<uint8_t>(anim.begin(), anim.begin() + 16) },
        { "no frame", std::vector<uint8_t>(anim.begin(), anim.begin() + 25) },
        { "a screen past the limit", tooWide },
        { "not a GIF after all", { 'G', 'I', 'F', 'F', 'Y', 0, 0, 0, 0, 0, 0, 0, 0, 0 } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Data d(c.bytes);
        // A GIF without a single frame throws from the factory, so callers must be ready for that
        // as well as for null. The delete frees the object should one be returned after all.
        EXPECT_THROW(delete ImageObjectFromHandle(d.h), ImBadGif);
    }
}

TEST_F(ImageObjectTest, DrawingUsesTheMask)
{
    // A 2 x 1 PNG: opaque red, then fully transparent.
    PngSpec spec { 2, 1, PNG_COLOR_TYPE_RGBA, 8, false, { 255, 0, 0, 255, 0, 255, 0, 0 }, {}, {} };
    auto picture = Decode(EncodePNG(spec));
    ASSERT_NE(picture, nullptr);
    GrafPort port {};
    ASSERT_EQ(platform::OpenPort32(&port, Rect { 0, 0, 2, 4 }, platform::PortKind::Offscreen), noErr);
    testsupport::FillPixMap(port.portPixMap, 0xFF0000FF);
    // QuickDraw copies tint the picture with the port's foreground and background colours, so this
    // pink would show in the result if the drawing did not set its own.
    RGBColor pink { 0xFFFF, 0x8000, 0x8000 };
    {
        // The saver puts the former port back at the end of this block, so the drawing below
        // cannot rely on the port being current.
        platform::PortSaver saver;
        SetPort(&port);
        RGBForeColor(&pink);
    }
    picture->RenderInGWorld(&port, nullptr, nullptr); // Stretched over 4 x 2.
    // Each picture pixel covers two columns here: 0 and 1 are the red one, 2 and 3 the transparent
    // one.
    EXPECT_EQ(testsupport::PortPixel(&port, 0, 1), kRed);
    EXPECT_EQ(testsupport::PortPixel(&port, 1, 0), kRed);
    EXPECT_EQ(testsupport::PortPixel(&port, 2, 0), kBlue) << "kept under a transparent pixel";
    EXPECT_EQ(testsupport::PortPixel(&port, 3, 1), kBlue);
    RGBColor fore;
    // The port is left with the drawing's black foreground; the caller's pink is not brought back.
    GetPortForeColor(&port, &fore);
    EXPECT_EQ(fore, (RGBColor { 0, 0, 0 })) << "drawn black on white";

    PixMapHandle map = nullptr;
    Rect r { 0, 0, 1, 2 };
    ASSERT_EQ(DVF_CreatePixMap(&map, &r, nullptr, 32), noErr);
    testsupport::FillPixMap(map, 0xFF00FF00);
    picture->RenderInPixMap(map, nullptr, nullptr);
    EXPECT_EQ(PixMapPixel(map, 0, 0), kRed);
    // The transparent pixel is green itself but with alpha 0, so a plain copy would leave
    // 0x0000FF00 here, not the opaque green of the map.
    EXPECT_EQ(PixMapPixel(map, 1, 0), kGreen);
    // Wipes the picture's own pixels, so it has to come after the drawing checks.
    picture->ClearPixMap();
    EXPECT_EQ(PixMapPixel(picture->GetPixMap(), 0, 0), 0u);
    DVF_DisposePixMap(map);
    ClosePort(&port);
}

TEST_F(ImageObjectTest, BundlePictures)
{
    // Points the lookup at the pictures in the source tree, so the test needs no installed
    // program.
    platform::SetBundleResourceFolder(std::string(BRELM_SOURCE_DIR) + "/resources/bundle");
    std::unique_ptr<ImageObject> splash(ImageObjectFromBundleResource("splash.png"));
    ASSERT_NE(splash, nullptr);
    // The height comes first: 750 wide and 384 high.
    EXPECT_EQ(splash->Bounds(), (Rect { 0, 0, 384, 750 }));
    EXPECT_NE(splash->GetMaskMap(), nullptr);
    EXPECT_EQ(ImageObjectFromBundleResource("missing.png"), nullptr);
    EXPECT_EQ(ImageObjectFromBundleResource("cosmicl.wav"), nullptr) << "no picture";
    // If the lookup followed this path it would reach the same splash.png as above, so null shows
    // that the name was refused and not that the file was missing.
    EXPECT_EQ(ImageObjectFromBundleResource("../bundle/splash.png"), nullptr) << "no sub-folders";
    EXPECT_EQ(ImageObjectFromBundleResource(""), nullptr);
}
