// The prop picture codec: its exact bytes, round trips, the run-length coder's marker choice,
// hostile coded data, and the image utilities.

#include "props/iu_codec.h"

#include "platform/memory/memory.h"
#include "shell/dvf_offscreen.h"
#include "support/pixels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using testsupport::PixMapIndex;
using testsupport::PixMapPixel;
using testsupport::SetPixMapIndex;
using testsupport::SetPixMapPixel;

namespace {

// Owns a pixel map made by the framework.
struct Map {
    PixMapHandle pm { nullptr };
    Map(int16_t width, int16_t height, int16_t depth, int16_t top = 0, int16_t left = 0)
    {
        Rect r { top, left, int16_t(top + height), int16_t(left + width) };
        EXPECT_EQ(DVF_CreatePixMap(&pm, &r, nullptr, depth), noErr);
    }
    ~Map() { DVF_DisposePixMap(pm); }
    Map(Map const&) = delete;
    uint8_t* bytes() const { return reinterpret_cast<uint8_t*>((*pm)->baseAddr); }
    size_t size() const { return size_t(GetPixRowBytes(pm)) * size_t((*pm)->bounds.bottom - (*pm)->bounds.top); }
    std::vector<uint8_t> data() const { return std::vector<uint8_t>(bytes(), bytes() + size()); }
};

std::vector<uint8_t> Compress(PixMapHandle pm, uint32_t count = 0, uint16_t depth = 0)
{
    Handle h = nullptr;
    EXPECT_EQ(IuCompressImage(pm, count, &h, depth), noErr);
    if (!h)
        return {};
    std::vector<uint8_t> out(reinterpret_cast<uint8_t*>(*h), reinterpret_cast<uint8_t*>(*h) + GetHandleSize(h));
    DisposeHandle(h);
    return out;
}

// 32-bit pixels as the codec decodes them: alpha cleared.
std::vector<uint8_t> WithoutAlpha(std::vector<uint8_t> v)
{
    for (size_t i = 0; i < v.size(); i += 4)
        v[i] = 0;
    return v;
}

}

// Two 32-bit pixels: a literal, then the second pixel's delta token, exactly as the format fixes them.
TEST(IuCodec, DeltaTokensHaveTheirExactBytes)
{
    struct Case {
        char const* name;
        uint32_t second;
        std::vector<uint8_t> token;
    };
    uint32_t const first = 0xFF102030;
    Case const cases[] = {
        { "alpha only", 0x00102030, { 0xF8, 0x20 } },
        { "red, green and blue +1", 0xFF112131, { 0xF8, 0x21 } },
        { "green +3", 0xFF102330, { 0xD0, 0x33 } },
        { "red +1, blue -1", 0xFF11202F, { 0xA8, 0x27 } },
        { "all -2", 0xFF0E1E2E, { 0xF8, 0x3E } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Map m(2, 1, 32);
        SetPixMapPixel(m.pm, 0, 0, first);
        SetPixMapPixel(m.pm, 1, 0, c.second);
        std::vector<uint8_t> want { 1, 0x38, 0x10, 0x20, 0x30 };
        want.insert(want.end(), c.token.begin(), c.token.end());
        std::vector<uint8_t> coded = Compress(m.pm);
        EXPECT_EQ(coded, want);
        Map back(2, 1, 32);
        ASSERT_EQ(IuDeCompressImage(coded.data(), uint32_t(coded.size()), back.pm, 0), noErr);
        EXPECT_EQ(back.data(), WithoutAlpha(m.data()));
    }
}

// A shared delta of 40 takes 7 bits: its value goes in the byte after the width.
TEST(IuCodec, WiderDeltasTakeAByteOfTheirOwn)
{
    Map m(3, 1, 32);
    SetPixMapPixel(m.pm, 0, 0, 0xFF102030);
    SetPixMapPixel(m.pm, 1, 0, 0xFF104830);
    SetPixMapPixel(m.pm, 2, 0, 0xFF102030);
    EXPECT_EQ(Compress(m.pm), (std::vector<uint8_t> { 1, 0x38, 0x10, 0x20, 0x30, 0xD0, 0x70, 0x28, 0xD0, 0x70, 0xD8 }));
}

// Coding is given up, for raw data, as soon as a token would make the data no smaller.
TEST(IuCodec, CodingGivesUpWhenItWouldNotShrink)
{
    Map m(2, 1, 32);
    SetPixMapPixel(m.pm, 0, 0, 0xFF102030);
    SetPixMapPixel(m.pm, 1, 0, 0xFF104830);
    EXPECT_EQ(Compress(m.pm), (std::vector<uint8_t> { 0, 0xFF, 0x10, 0x20, 0x30, 0xFF, 0x10, 0x48, 0x30 }));
}

// A depth given by the caller takes components of depth / 3 bits: at 32 bits, red's lowest bit
// counts as green's 64.
TEST(IuCodec, AGivenDepthSetsTheComponentSize)
{
    Map m(3, 1, 32);
    SetPixMapPixel(m.pm, 0, 0, 0x00102030);
    SetPixMapPixel(m.pm, 1, 0, 0x00112030);
    SetPixMapPixel(m.pm, 2, 0, 0x00112030);
    EXPECT_EQ(Compress(m.pm, 0, 32), (std::vector<uint8_t> { 1, 0x38, 0x10, 0x20, 0x30, 0xD1, 0x80, 0x40, 0x01 }));
    EXPECT_EQ(Compress(m.pm, 0, 0), (std::vector<uint8_t> { 1, 0x38, 0x10, 0x20, 0x30, 0xE1, 0x21, 0x01 }));
}

TEST(IuCodec, OneColourIsOneLiteralWithARepeatCount)
{
    Map m(160, 160, 32);
    testsupport::FillPixMap(m.pm, 0xFFAB5501);
    EXPECT_EQ(Compress(m.pm), (std::vector<uint8_t> { 1, 0x3A, 0xAB, 0x55, 0x01, 0x63, 0xFF }));
}

// A 16-bit literal carries its pixel low byte first, as 16-bit pixels lie in memory; a coder and
// decoder that both swapped it would still round-trip, so the bytes are pinned both ways.
TEST(IuCodec, SixteenBitLiteralsAreLowByteFirst)
{
    Map m(100, 1, 16);
    for (int x = 0; x < 100; ++x) {
        m.bytes()[2 * x] = 0x34;
        m.bytes()[2 * x + 1] = 0x12;
    }
    EXPECT_EQ(Compress(m.pm), (std::vector<uint8_t> { 1, 0x39, 0x34, 0x12, 99 }));

    // Written by hand: a literal 0x1234 repeated once, then a blue delta of +1.
    std::vector<uint8_t> const coded { 1, 0x39, 0x34, 0x12, 1, 0x88, 0x21 };
    Map back(3, 1, 16);
    ASSERT_EQ(IuDeCompressImage(coded.data(), uint32_t(coded.size()), back.pm, 0), noErr);
    EXPECT_EQ(std::vector<uint8_t>(back.bytes(), back.bytes() + 6), (std::vector<uint8_t> { 0x34, 0x12, 0x34, 0x12, 0x35, 0x12 }));
}

// A run longer than a repeat count holds is split; the second token is a zero delta.
TEST(IuCodec, LongRunsSplitAtTheLargestCount)
{
    Map m(300, 300, 32);
    testsupport::FillPixMap(m.pm, 0xFF010203);
    std::vector<uint8_t> coded = Compress(m.pm, 70001);
    EXPECT_EQ(coded, (std::vector<uint8_t> { 1, 0x3A, 1, 2, 3, 0xFF, 0xFF, 0xFA, 0x20, 0x11, 0x70 }));
    Map back(300, 300, 32);
    ASSERT_EQ(IuDeCompressImage(coded.data(), uint32_t(coded.size()), back.pm, 0), noErr);
    std::vector<uint8_t> want = WithoutAlpha(m.data());
    std::fill(want.begin() + 70001 * 4, want.end(), 0); // Past the coded pixels nothing is written.
    EXPECT_EQ(back.data(), want);
}

TEST(IuCodec, NoiseFallsBackToRawOneByteLonger)
{
    std::mt19937 rng(7);
    for (int16_t depth : { 32, 16, 8 }) {
        SCOPED_TRACE(depth);
        Map m(40, 40, depth);
        for (size_t i = 0; i < m.size(); ++i)
            m.bytes()[i] = uint8_t(rng());
        std::vector<uint8_t> coded = Compress(m.pm);
        std::vector<uint8_t> raw = m.data();
        if (depth == 8) {
            // The run-length framing keeps its header: method, length, the marker, the bytes as
            // they are, a spare byte.
            ASSERT_EQ(coded.size(), raw.size() + 7);
            EXPECT_TRUE(std::equal(raw.begin(), raw.end(), coded.begin() + 6));
        } else {
            ASSERT_EQ(coded.size(), raw.size() + 1);
            EXPECT_EQ(coded[0], 0);
            EXPECT_TRUE(std::equal(raw.begin(), raw.end(), coded.begin() + 1));
        }
        Map back(40, 40, depth);
        ASSERT_EQ(IuDeCompressImage(coded.data(), uint32_t(coded.size()), back.pm, 0), noErr);
        EXPECT_EQ(back.data(), raw);
    }
}

// Structured pictures of every depth come back as they were (32-bit alpha as 0), the last pixel
// included, whatever their row padding.
TEST(IuCodec, PicturesRoundTrip)
{
    std::mt19937 rng(11);
    struct Case {
        char const* name;
        int16_t depth;
        int16_t width;
        int (*pixel)(int x, int y, std::mt19937& rng);
    };
    Case const cases[] = {
        { "gradient", 32, 44, [](int x, int y, std::mt19937&) { return (x * 5) << 16 | (y * 3) << 8 | (x + y); } },
        { "small random steps", 32, 45, [](int x, int y, std::mt19937& r) { return int(r() % 3) * 0x010101 + (x << 8); } },
        { "bands and a changed last pixel", 32, 44,
            [](int x, int y, std::mt19937&) { return (x == 43 && y == 43) ? 0x123456 : (y / 4) * 0x200000; } },
        { "alpha steps", 32, 44, [](int x, int y, std::mt19937&) { return int(0xFF000000u >> (x % 2 * 8)) | (y << 4); } },
        { "16-bit gradient", 16, 45, [](int x, int y, std::mt19937&) { return (x % 32) << 10 | (y % 32) << 5 | 7; } },
        { "16-bit random steps", 16, 44, [](int x, int y, std::mt19937& r) { return int(r() % 4) | (y % 32) << 5; } },
        { "8-bit runs", 8, 45, [](int x, int y, std::mt19937&) { return (x / 6 + y) % 7 * 37; } },
        { "8-bit every value", 8, 44, [](int x, int y, std::mt19937&) { return (y * 44 + x) % 256; } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Map m(c.width, 44, c.depth);
        for (int y = 0; y < 44; ++y) {
            for (int x = 0; x < c.width; ++x) {
                uint32_t v = uint32_t(c.pixel(x, y, rng));
                if (c.depth == 32)
                    SetPixMapPixel(m.pm, int16_t(x), int16_t(y), v);
                else if (c.depth == 16)
                    std::memcpy(m.bytes() + y * GetPixRowBytes(m.pm) + x * 2, &v, 2); // Little-endian, as the codec reads it.
                else
                    SetPixMapIndex(m.pm, int16_t(x), int16_t(y), uint8_t(v));
            }
        }
        std::vector<uint8_t> coded = Compress(m.pm);
        Map back(c.width, 44, c.depth);
        ASSERT_EQ(IuDeCompressImage(coded.data(), uint32_t(coded.size()), back.pm, 0), noErr);
        EXPECT_EQ(back.data(), c.depth == 32 ? WithoutAlpha(m.data()) : m.data());
    }
}

TEST(IuCodec, RunLengthMarkerIsTheLeastFrequentValue)
{
    struct Case {
        char const* name;
        std::vector<uint8_t> data;
        uint8_t marker;
    };
    std::vector<uint8_t> everyValue;
    for (int v = 1; v < 256; ++v)
        everyValue.insert(everyValue.end(), v == 77 ? 1 : 2, uint8_t(v));
    std::vector<uint8_t> noOne(100, 5);
    std::vector<uint8_t> tie;
    for (int v = 1; v < 256; ++v)
        tie.insert(tie.end(), 3, uint8_t(v));
    Case const cases[] = {
        { "every value, 77 least", everyValue, 77 },
        { "1 absent", noOne, 1 },
        { "a tie: the lowest", tie, 1 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out(c.data.size() + 16);
        uint32_t length = uint32_t(c.data.size());
        iuRLEEncode(c.data.data(), out.data(), uint32_t(out.size()), &length);
        EXPECT_EQ(out[0], c.marker);
        std::vector<uint8_t> back(c.data.size());
        ASSERT_EQ(iuRLEDecode(out.data(), back.data(), &length, uint32_t(back.size())), noErr);
        EXPECT_EQ(back, c.data);
    }
    // A run of the marker's own value, and runs of four or more, go as triples.
    std::vector<uint8_t> data { 9, 9, 9, 9, 9, 2, 1 };
    std::vector<uint8_t> out(8);
    uint32_t length = 7;
    iuRLEEncode(data.data(), out.data(), 8, &length);
    ASSERT_EQ(out[0], 3);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + length), (std::vector<uint8_t> { 3, 3, 5, 9, 2, 1 }));
}

// Coded data from outside: every prefix of good data, runs past the end, short headers, unknown
// methods and depths. Nothing is written outside the destination (the sanitizer watches).
TEST(IuCodec, HostileDataStaysInsideTheDestination)
{
    Map m(20, 20, 32);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            SetPixMapPixel(m.pm, int16_t(x), int16_t(y), uint32_t(x / 4 * 3) << 16 | uint32_t(y * 2) << 8 | 9);
    std::vector<uint8_t> coded = Compress(m.pm);
    ASSERT_EQ(coded[0], 1);
    Map small(7, 3, 32);
    for (size_t n = 0; n <= coded.size(); ++n) {
        std::vector<uint8_t> prefix(coded.begin(), coded.begin() + n); // Its own block: a read past it is caught.
        EXPECT_EQ(IuDeCompressImage(prefix.data(), uint32_t(n), small.pm, 0), noErr);
    }

    Map mask(8, 2, 8);
    struct Case {
        char const* name;
        std::vector<uint8_t> data;
        uint16_t depth;
        OSErr expect;
    };
    Case const cases[] = {
        { "a run past the end", { 1, 0, 0, 0, 0, 7, 7, 17, 4 }, 0, paramErr },
        { "a run that just fills it", { 1, 0, 0, 0, 0, 7, 7, 16, 4 }, 0, noErr },
        { "a triple cut short", { 1, 0, 0, 0, 0, 7, 1, 7, 200 }, 0, noErr },
        { "no marker", { 1, 0, 0, 0, 0 }, 0, paramErr },
        { "length under five", { 1, 9 }, 0, paramErr },
        { "raw longer than the map", std::vector<uint8_t>(40, 0), 0, noErr },
        { "unknown method", { 7, 1, 2, 3 }, 0, noErr },
        { "token depth 24", { 1, 0x38, 1, 2, 3 }, 24, noErr },
        { "a delta before any literal", { 1, 0xBB, 0xF0, 0xFF, 0xFF, 0xFF }, 16, noErr },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(mask.bytes(), 0xEE, mask.size());
        EXPECT_EQ(IuDeCompressImage(c.data.data(), uint32_t(c.data.size()), mask.pm, c.depth), c.expect);
    }
    // Nothing decodes for an unknown method: the destination is as it was.
    std::vector<uint8_t> unknown { 9, 1, 2, 3, 4 };
    std::memset(mask.bytes(), 0xEE, mask.size());
    ASSERT_EQ(IuDeCompressImage(unknown.data(), 5, mask.pm, 0), noErr);
    EXPECT_EQ(mask.data(), std::vector<uint8_t>(mask.size(), 0xEE));
}

// Data too small for a token (one 16-bit pixel, no pixel at all) still codes, and comes back.
TEST(IuCodec, TinyDataCodesRaw)
{
    Map m(1, 1, 16);
    m.bytes()[0] = 0x34;
    m.bytes()[1] = 0x12;
    EXPECT_EQ(Compress(m.pm, 1), (std::vector<uint8_t> { 0, 0x34, 0x12 }));
    Map empty(1, 1, 32);
    (*empty.pm)->bounds.bottom = 0; // No rows: no data.
    EXPECT_EQ(Compress(empty.pm), (std::vector<uint8_t> { 0 }));
    (*empty.pm)->bounds.bottom = 1;
    EXPECT_EQ(IuCompressImage(m.pm, 0, nullptr, 0), noErr) << "coded and dropped";
}

TEST(IuUtilities, VisibleRectBoundsTheVisiblePixels)
{
    Map m(10, 10, 32);
    Rect r;
    IuVisibleRect(m.pm, &r);
    EXPECT_EQ(r, (Rect { 32000, 32000, 0, 0 }));
    EXPECT_FALSE(IuHasAlphaChannel(m.pm));
    SetPixMapPixel(m.pm, 3, 2, 0x01000000);
    IuVisibleRect(m.pm, &r);
    EXPECT_EQ(r, (Rect { 2, 3, 3, 4 }));
    EXPECT_TRUE(IuHasAlphaChannel(m.pm));
    SetPixMapPixel(m.pm, 9, 7, 0xFF000000);
    IuVisibleRect(m.pm, &r);
    EXPECT_EQ(r, (Rect { 2, 3, 8, 10 }));

    // Offsets follow the map's top-left.
    Map moved(4, 4, 8, 20, 30);
    IuVisibleRect(moved.pm, &r);
    EXPECT_EQ(r, (Rect { 32020, 32030, 20, 30 }));
    SetPixMapIndex(moved.pm, 31, 22, 5);
    IuVisibleRect(moved.pm, &r);
    EXPECT_EQ(r, (Rect { 22, 31, 23, 32 }));
}

TEST(IuUtilities, MasksFromAlpha)
{
    Map src(3, 2, 32);
    Map mask(4, 3, 8); // Larger than the source: only the common part is written.
    std::memset(mask.bytes(), 0x11, mask.size());
    SetPixMapPixel(src.pm, 0, 0, 0xFF000000);
    SetPixMapPixel(src.pm, 1, 0, 0x80FFFFFF);
    EXPECT_TRUE(IuMaskFromAlpha(src.pm, mask.pm, Rect {}, false));
    EXPECT_EQ(PixMapIndex(mask.pm, 0, 0), 0xFF);
    EXPECT_EQ(PixMapIndex(mask.pm, 1, 0), 0x80);
    EXPECT_EQ(PixMapIndex(mask.pm, 2, 1), 0x00);
    EXPECT_EQ(PixMapIndex(mask.pm, 3, 0), 0x11);
    EXPECT_EQ(PixMapIndex(mask.pm, 0, 2), 0x11);
    EXPECT_TRUE(IuMaskFromAlpha(src.pm, mask.pm, Rect {}, true));
    EXPECT_EQ(PixMapIndex(mask.pm, 0, 0), 0x00);
    EXPECT_EQ(PixMapIndex(mask.pm, 1, 0), 0x7F);
    EXPECT_EQ(PixMapIndex(mask.pm, 2, 1), 0xFF);
    testsupport::FillPixMap(src.pm, 0x00FFFFFF);
    EXPECT_FALSE(IuMaskFromAlpha(src.pm, mask.pm, Rect {}, false));

    SetPixMapIndex(mask.pm, 1, 1, 3);
    SetPixMapIndex(mask.pm, 3, 2, 0x80);
    IuMonoMask(mask.pm);
    EXPECT_EQ(PixMapIndex(mask.pm, 1, 1), 255);
    EXPECT_EQ(PixMapIndex(mask.pm, 3, 2), 255);
    EXPECT_EQ(PixMapIndex(mask.pm, 0, 0), 0);
}

TEST(IuUtilities, BiCubeResize)
{
    Map src(8, 6, 32);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            SetPixMapPixel(src.pm, int16_t(x), int16_t(y), 0xFF000000u | uint32_t(x * 30) << 16 | uint32_t(y * 40));
    Rect all { 0, 0, 6, 8 };
    {
        SCOPED_TRACE("the same size is an exact copy");
        Map dst(8, 6, 32);
        IuBiCubeResize(src.pm, all, dst.pm);
        EXPECT_EQ(dst.data(), src.data());
    }
    {
        SCOPED_TRACE("a flat area stays flat");
        Map flat(9, 7, 32);
        testsupport::FillPixMap(flat.pm, 0xC8649619);
        Map dst(4, 3, 32);
        IuBiCubeResize(flat.pm, Rect { 0, 0, 7, 9 }, dst.pm);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(PixMapPixel(dst.pm, int16_t(x), int16_t(y)), 0xC8649619u) << x << "," << y;
    }
    {
        SCOPED_TRACE("a mean lies between its neighbours");
        Map dst(5, 4, 32);
        IuBiCubeResize(src.pm, all, dst.pm);
        uint32_t p = PixMapPixel(dst.pm, 2, 1);
        uint32_t red = (p >> 16) & 0xFF;
        EXPECT_GE(red, 30u);
        EXPECT_LE(red, 150u);
        EXPECT_EQ(p >> 24, 0xFFu);
    }
    {
        SCOPED_TRACE("a source one pixel high takes the nearest pixel");
        Map dst(3, 5, 32);
        IuBiCubeResize(src.pm, Rect { 2, 0, 3, 8 }, dst.pm);
        // Row 0 at a column between pixels has no neighbour inside the area.
        EXPECT_EQ(PixMapPixel(dst.pm, 1, 0), PixMapPixel(src.pm, 2, 2));
        EXPECT_EQ(PixMapPixel(dst.pm, 2, 0), PixMapPixel(src.pm, 5, 2));
    }
}
