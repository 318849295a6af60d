// CopyBits, CopyMask and CopyDeepMask on tiny pixel maps, checked byte for byte.

#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "support/pixels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

using testsupport::FillPixMap;
using testsupport::PixMapIndex;
using testsupport::PixMapPixel;
using testsupport::SetPixMapIndex;
using testsupport::SetPixMapPixel;

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kBlack = 0xFF000000;

// A source pixel that says where it came from: red = column, green = row.
uint32_t Coded(int h, int v, uint8_t alpha = 0xFF)
{
    // The fixed blue of 0x5A keeps an opaque coded pixel distinct from both white and black:
    // Coded(3, 2) is 0xFF03025A. Column and row wrap at 256, which is above the largest source
    // used here, 160 pixels a side, so each pixel of a source has its own value.
    return (uint32_t(alpha) << 24) | (uint32_t(h & 0xFF) << 16) | (uint32_t(v & 0xFF) << 8) | 0x5A;
}

// EXPECT_EQ is used because ASSERT_EQ returns without a value and can't be used in a function that
// returns one. A failed creation is therefore reported, but the caller still gets the holder and
// goes on.
platform::UniqueGWorld MakeWorld(int16_t depth, int16_t width, int16_t height, CTabHandle table = nullptr)
{
    platform::UniqueGWorld w;
    // Rect fields run top, left, bottom, right, so height comes before width, the reverse of this
    // function's parameters.
    Rect r { 0, 0, height, width };
    EXPECT_EQ(NewGWorld(w.out(), depth, &r, table, nullptr, 0), noErr);
    return w;
}

PixMapHandle Pix(platform::UniqueGWorld const& w)
{
    return GetGWorldPixMap(w.get());
}

BitMap const* Bits(platform::UniqueGWorld const& w)
{
    return GetPortBitMapForCopyBits(w.get());
}

void FillCoded(platform::UniqueGWorld const& w, uint8_t alpha = 0xFF)
{
    // Walking the map's own bounds makes the coded values local coordinates, whatever the top-left
    // corner is.
    Rect b = (*Pix(w))->bounds;
    for (int16_t v = b.top; v < b.bottom; ++v)
        for (int16_t h = b.left; h < b.right; ++h)
            SetPixMapPixel(Pix(w), h, v, Coded(h, v, alpha));
}

// Copies run with a neutral current port (black on white) that is not the destination.
class QdCopyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_port = MakeWorld(32, 1, 1);
        SetGWorld(m_port.get(), nullptr);
    }
    // This is constructed with the fixture, before SetUp switches ports. Being declared ahead of
    // m_port, it is also destroyed after it.
    platform::GWorldSaver m_saver;
    platform::UniqueGWorld m_port;
};

TEST_F(QdCopyTest, PlainCopyAtAnOffset)
{
    auto src = MakeWorld(32, 4, 3);
    auto dst = MakeWorld(32, 8, 8);
    FillCoded(src);
    FillPixMap(Pix(dst), kWhite);
    // Both rectangles are 4 wide and 3 high, so nothing is scaled. Source pixel (0, 0) lands at
    // column 3, row 2, and the last one, (3, 2), at column 6, row 4. The rest of the 8 by 8
    // destination must stay white.
    Rect s { 0, 0, 3, 4 }, d { 2, 3, 5, 7 };
    CopyBits(Bits(src), Bits(dst), &s, &d, srcCopy, nullptr);
    for (int16_t v = 0; v < 8; ++v) {
        for (int16_t h = 0; h < 8; ++h) {
            bool inside = h >= 3 && h < 7 && v >= 2 && v < 5;
            uint32_t want = inside ? Coded(h - 3, v - 2) : kWhite;
            ASSERT_EQ(PixMapPixel(Pix(dst), h, v), want) << h << "," << v;
        }
    }
}

// Repeats one plain copy and one deep-mask blend with source alpha 0, then 255, then mixed values,
// and requires the same output pixels each time, alpha included. The first pass supplies the
// reference for the other two, so its own comparison holds trivially.
TEST_F(QdCopyTest, SourceAlphaNeverMatters)
{
    auto dst0 = MakeWorld(32, 4, 4);
    Rect r { 0, 0, 4, 4 };
    std::vector<uint32_t> reference;
    // The fixed seed gives the third pass the same alphas on every run, so a failure can be
    // repeated.
    std::mt19937 rng(7);
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        auto src = MakeWorld(32, 4, 4);
        auto mask = MakeWorld(8, 4, 4);
        for (int16_t v = 0; v < 4; ++v)
            for (int16_t h = 0; h < 4; ++h) {
                uint8_t alpha = pass == 0 ? 0 : pass == 1 ? 255 : uint8_t(rng());
                SetPixMapPixel(Pix(src), h, v, Coded(h, v, alpha));
                // The mask runs 0, 80, 160, 240 across the columns, so the blend is tried with no
                // cover, with two middle levels and with nearly full cover.
                SetPixMapIndex(Pix(mask), h, v, uint8_t(h * 80));
            }
        auto dst = MakeWorld(32, 4, 4);
        FillPixMap(Pix(dst), 0xFF808080);
        CopyBits(Bits(src), Bits(dst), &r, &r, srcCopy, nullptr);
        auto blended = MakeWorld(32, 4, 4);
        FillPixMap(Pix(blended), 0xFF808080);
        CopyDeepMask(Bits(src), Bits(mask), Bits(blended), &r, &r, &r, srcCopy, nullptr);
        std::vector<uint32_t> got;
        for (int16_t v = 0; v < 4; ++v)
            for (int16_t h = 0; h < 4; ++h) {
                got.push_back(PixMapPixel(Pix(dst), h, v));
                got.push_back(PixMapPixel(Pix(blended), h, v));
            }
        if (pass == 0)
            reference = got;
        EXPECT_EQ(got, reference);
    }
    // The results alternate between copy and blend, so element 0 is the plain copy of pixel (0,
    // 0). It must come out opaque although the reference pass gave the source alpha 0, which ties
    // the reference to a known value and not just to itself.
    EXPECT_EQ(reference[0], Coded(0, 0, 0xFF));
}

TEST_F(QdCopyTest, ClippedByMaskRegionAndPortClip)
{
    auto src = MakeWorld(32, 6, 6);
    FillPixMap(Pix(src), kBlack);
    Rect r { 0, 0, 6, 6 };
    // An L: the left column pair and the bottom row pair.
    platform::UniqueRgn leftBar, bottomBar, ell;
    SetRectRgn(leftBar, 0, 0, 2, 6);
    SetRectRgn(bottomBar, 0, 4, 6, 6);
    // The union holds columns 0 and 1 in every row and all of rows 4 and 5: pixel (3, 4) is inside
    // and (3, 3) is outside. Its bounding box is the whole map, so clipping to the box alone would
    // fail the check.
    UnionRgn(leftBar, bottomBar, ell);

    // The three blocks below apply the same L in different ways and must give the same picture, so
    // they share this check. ASSERT_EQ returns only from the lambda, and the later blocks still
    // run after a failure.
    auto check = [&](platform::UniqueGWorld const& dst) {
        for (int16_t v = 0; v < 6; ++v)
            for (int16_t h = 0; h < 6; ++h)
                ASSERT_EQ(PixMapPixel(Pix(dst), h, v), PtInRgn(Point { v, h }, ell) ? kBlack : kWhite) << h << "," << v;
    };
    {
        SCOPED_TRACE("mask region");
        auto dst = MakeWorld(32, 6, 6);
        FillPixMap(Pix(dst), kWhite);
        CopyBits(Bits(src), Bits(dst), &r, &r, srcCopy, ell);
        check(dst);
    }
    {
        SCOPED_TRACE("clip region of the destination port");
        auto dst = MakeWorld(32, 6, 6);
        FillPixMap(Pix(dst), kWhite);
        platform::PortSaver saver;
        // SetClip acts on the current port, so the destination has to be made current here. The
        // saver was built first and goes at the end of the block.
        SetPort(dst.get());
        SetClip(ell);
        CopyBits(Bits(src), Bits(dst), &r, &r, srcCopy, nullptr);
        check(dst);
    }
    {
        SCOPED_TRACE("visible region of the destination port");
        auto dst = MakeWorld(32, 6, 6);
        FillPixMap(Pix(dst), kWhite);
        platform::PortSaver saver;
        SetPort(dst.get());
        // The clip region of this new world is left alone, so the visible region is what has to
        // shape the copy.
        SetPortVisibleRegion(dst.get(), ell);
        CopyBits(Bits(src), Bits(dst), &r, &r, srcCopy, nullptr);
        check(dst);
    }
}

uint8_t Formula(uint8_t s, uint8_t d, uint8_t m)
{
    // The source is weighted by m and the destination by the rest of 255, rounded to nearest. For
    // s 200, d 100, m 128 that is (25600 + 12700) / 255 = 150.2, which gives 150.
    return uint8_t((s * m + d * (255 - m)) / 255.0 + 0.5);
}

TEST_F(QdCopyTest, DeepMaskBlendsByOpacity)
{
    // Wide enough for the vector loop and its tail: 37 pixels a row, one row per mask level.
    int16_t const width = 37;
    // These are both ends, their direct neighbours and the values around the middle. The ends must
    // be exact below, while the others may differ by 1 from the rounded formula.
    uint8_t const levels[] = { 0, 1, 127, 128, 129, 254, 255 };
    int16_t const height = int16_t(std::size(levels));
    auto src = MakeWorld(32, width, height);
    auto mask = MakeWorld(8, width, height);
    auto dst = MakeWorld(32, width, height);
    for (int16_t v = 0; v < height; ++v)
        for (int16_t h = 0; h < width; ++h) {
            // The source alpha is 0 here, yet the result is expected to be opaque. The channels
            // vary by column without overflowing a byte: at the last column, 36, red is 252 and
            // green is 219.
            SetPixMapPixel(Pix(src), h, v, 0x00000000u | (uint32_t(h * 7) << 16) | (uint32_t(255 - h) << 8) | 0xC8);
            SetPixMapPixel(Pix(dst), h, v, 0xFF000000u | (uint32_t(h * 3) << 16) | 0x1000 | uint32_t(200 - h));
            // Mixed levels within a row make the vector loop take its blending path.
            SetPixMapIndex(Pix(mask), h, v, h % 5 == 0 ? 0 : levels[v]);
        }
    Rect r { 0, 0, height, width };
    CopyDeepMask(Bits(src), Bits(mask), Bits(dst), &r, &r, &r, srcCopy, nullptr);
    for (int16_t v = 0; v < height; ++v)
        for (int16_t h = 0; h < width; ++h) {
            // This must repeat the rule that filled the mask above, or the expected values belong
            // to another mask level.
            uint8_t m = h % 5 == 0 ? 0 : levels[v];
            uint32_t got = PixMapPixel(Pix(dst), h, v);
            uint8_t sr = uint8_t(h * 7), sg = uint8_t(255 - h), sb = 0xC8;
            uint8_t dr = uint8_t(h * 3), dg = 0x10, db = uint8_t(200 - h);
            SCOPED_TRACE(testing::Message() << "h " << h << " m " << int(m));
            // With 255 on both sides the formula gives 255 for any m, so the blend must leave the
            // destination's alpha opaque.
            EXPECT_NEAR(int(got >> 24), Formula(255, 255, m), 1);
            EXPECT_NEAR(int((got >> 16) & 0xFF), Formula(sr, dr, m), 1);
            EXPECT_NEAR(int((got >> 8) & 0xFF), Formula(sg, dg, m), 1);
            EXPECT_NEAR(int(got & 0xFF), Formula(sb, db, m), 1);
            // The tolerance of 1 isn't enough at the ends. No cover must leave the destination
            // exactly as it was, and full cover must give exactly the source colour.
            if (m == 0) {
                EXPECT_EQ(got, 0xFF000000u | (uint32_t(dr) << 16) | (uint32_t(dg) << 8) | db);
            }
            if (m == 255) {
                EXPECT_EQ(got, 0xFF000000u | (uint32_t(sr) << 16) | (uint32_t(sg) << 8) | sb);
            }
        }
}

TEST_F(QdCopyTest, OneBitMaskCutsOutAndSmallMaskIsNotOverread)
{
    auto src = MakeWorld(32, 4, 4);
    FillPixMap(Pix(src), kBlack);
    Rect r { 0, 0, 4, 4 };
    {
        SCOPED_TRACE("1-bit mask");
        auto mask = MakeWorld(1, 4, 4);
        auto dst = MakeWorld(32, 4, 4);
        FillPixMap(Pix(dst), kWhite);
        for (int16_t v = 0; v < 4; ++v)
            for (int16_t h = 0; h < 4; ++h)
                SetPixMapIndex(Pix(mask), h, v, (h + v) % 2);
        // Set mask bits let the black source through and clear bits leave the white destination,
        // so the checkerboard reappears in the result.
        CopyMask(Bits(src), Bits(mask), Bits(dst), &r, &r, &r);
        for (int16_t v = 0; v < 4; ++v)
            for (int16_t h = 0; h < 4; ++h)
                EXPECT_EQ(PixMapPixel(Pix(dst), h, v), (h + v) % 2 ? kBlack : kWhite);
    }
    {
        SCOPED_TRACE("mask smaller than the source");
        // A hand-made 8-bit mask whose pixel block is exactly 2 rows of 4 bytes, so that ASan
        // catches any read past it.
        PixMapHandle mask = NewPixMap();
        ASSERT_NE(mask, nullptr);
        // Each row has 4 bytes, but the bounds set below take in only the first 2. The other bytes
        // are 0xFF as well, so using them as mask would turn columns 2 and 3 black and fail the
        // check.
        Ptr bits = NewPtr(8);
        std::fill(bits, bits + 8, char(0xFF));
        (*mask)->baseAddr = bits;
        (*mask)->rowBytes = int16_t(4 | kPixMapFlag);
        (*mask)->bounds = Rect { 0, 0, 2, 2 };
        (*mask)->pixelSize = 8;
        auto dst = MakeWorld(32, 4, 4);
        FillPixMap(Pix(dst), kWhite);
        // The mask rectangle is 4 by 4, twice the mask's bounds each way. Where the mask has no
        // pixels nothing is copied, so only the top-left 2 by 2 turns black.
        CopyDeepMask(Bits(src), reinterpret_cast<BitMap const*>(*mask), Bits(dst), &r, &r, &r, srcCopy, nullptr);
        for (int16_t v = 0; v < 4; ++v)
            for (int16_t h = 0; h < 4; ++h)
                EXPECT_EQ(PixMapPixel(Pix(dst), h, v), h < 2 && v < 2 ? kBlack : kWhite) << h << "," << v;
        // The pixel block came from its own NewPtr call, so it is released separately from the map
        // record.
        DisposePtr(bits);
        DisposePixMap(mask);
    }
}

TEST_F(QdCopyTest, ScalingSamplesUnderPixelCentres)
{
    auto src = MakeWorld(32, 160, 160);
    FillCoded(src);
    Rect s { 0, 0, 160, 160 };
    // The sample function gives the source column or row that a destination index must show. The
    // same function serves both axes because source and destination are square.
    struct Case {
        int16_t size;
        int (*sample)(int);
    };
    // The third case has a ratio that isn't whole, 1.6 source pixels for each destination pixel.
    // Index 0 samples 160 / 200 = 0, index 1 samples 480 / 200 = 2, and index 99 samples 31840 /
    // 200 = 159, the last source pixel, so no sample leaves the source.
    Case const cases[] = {
        { 40, [](int i) { return 4 * i + 2; } }, // floor((i + ½) · 4)
        { 320, [](int i) { return i / 2; } },    // floor((i + ½) / 2)
        { 100, [](int i) { return (2 * i + 1) * 160 / 200; } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.size);
        auto dst = MakeWorld(32, c.size, c.size);
        Rect d { 0, 0, c.size, c.size };
        CopyBits(Bits(src), Bits(dst), &s, &d, srcCopy, nullptr);
        for (int16_t v = 0; v < c.size; ++v)
            for (int16_t h = 0; h < c.size; ++h)
                ASSERT_EQ(PixMapPixel(Pix(dst), h, v), Coded(c.sample(h), c.sample(v))) << h << "," << v;
    }
}

TEST_F(QdCopyTest, IndexedSourcesGoThroughTheirTable)
{
    // The default 8-bit table is the grey ramp: index 0 white, 255 black.
    auto src = MakeWorld(8, 3, 1);
    SetPixMapIndex(Pix(src), 0, 0, 0);
    SetPixMapIndex(Pix(src), 1, 0, 255);
    SetPixMapIndex(Pix(src), 2, 0, 0x80);
    auto dst = MakeWorld(32, 3, 1);
    Rect r { 0, 0, 1, 3 };
    CopyBits(Bits(src), Bits(dst), &r, &r, srcCopy, nullptr);
    EXPECT_EQ(PixMapPixel(Pix(dst), 0, 0), kWhite);
    EXPECT_EQ(PixMapPixel(Pix(dst), 1, 0), kBlack);
    // The ramp falls as the index rises: index 0x80 is 128, and 255 - 128 = 127, or 0x7F in each
    // channel.
    EXPECT_EQ(PixMapPixel(Pix(dst), 2, 0), 0xFF7F7F7Fu);

    // 8 to 8 copies values; srcOr merges them (the composite mask of an avatar).
    auto mask = MakeWorld(8, 3, 1);
    // Only column 0 is set by hand. The 0x80 expected in column 2 also relies on the new world's
    // pixels starting at 0, because srcOr can add bits but not clear them.
    SetPixMapIndex(Pix(mask), 0, 0, 0x0F);
    CopyBits(Bits(src), Bits(mask), &r, &r, srcOr, nullptr);
    EXPECT_EQ(testsupport::PixMapIndex(Pix(mask), 0, 0), 0x0F);
    EXPECT_EQ(testsupport::PixMapIndex(Pix(mask), 1, 0), 0xFF);
    EXPECT_EQ(testsupport::PixMapIndex(Pix(mask), 2, 0), 0x80);
}

TEST_F(QdCopyTest, TransferModesAndColourising)
{
    auto src = MakeWorld(32, 3, 1);
    SetPixMapPixel(Pix(src), 0, 0, kBlack);
    SetPixMapPixel(Pix(src), 1, 0, kWhite);
    SetPixMapPixel(Pix(src), 2, 0, 0xFF336699);
    Rect r { 0, 0, 1, 3 };
    // The three expected values follow the source columns: black, white, and the middle colour
    // 0xFF336699, which shows how a mode treats each bit.
    struct Case {
        char const* name;
        int16_t mode;
        uint32_t expect[3];
    };
    uint32_t const under = 0xFF80C040;
    // The modes work bit by bit on the inverted source, where dark means set. For the middle
    // colour, srcOr ANDs the channels to 0xFF004000, srcBic ORs in the inverse CC, 99, 66 to give
    // 0xFFCCD966, and srcXor flips by that inverse to give 0xFF4C5926. A white source has no set
    // bits there and leaves the destination alone.
    Case const cases[] = {
        { "srcOr draws dark parts", srcOr, { kBlack, under, 0xFF000000u | 0x0000 | (0x80 & 0x33) << 16 | (0xC0 & 0x66) << 8 | (0x40 & 0x99) } },
        { "srcBic whitens under dark parts", srcBic, { kWhite, under, 0xFF000000u | (0x80 | 0xCC) << 16 | (0xC0 | 0x99) << 8 | (0x40 | 0x66) } },
        { "srcXor inverts under dark parts", srcXor, { 0xFF7F3FBF, under, 0xFF000000u | (0x80 ^ 0xCC) << 16 | (0xC0 ^ 0x99) << 8 | (0x40 ^ 0x66) } },
        { "transparent skips the back colour", transparent, { kBlack, under, 0xFF336699 } },
        { "ditherCopy is a copy", ditherCopy, { kBlack, kWhite, 0xFF336699 } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto dst = MakeWorld(32, 3, 1);
        FillPixMap(Pix(dst), under);
        CopyBits(Bits(src), Bits(dst), &r, &r, c.mode, nullptr);
        for (int16_t h = 0; h < 3; ++h)
            EXPECT_EQ(PixMapPixel(Pix(dst), h, 0), c.expect[h]) << h;
    }

    // Black on a coloured back: white takes the back colour, black stays (a tinted face).
    RGBColor tint { 0xFFFF, 0xCCCC, 0x0000 };
    // This sets the back colour of the current port, which is m_port and not the destination. The
    // tint in the results shows that the copy takes its colours from the current port.
    RGBBackColor(&tint);
    auto dst = MakeWorld(32, 3, 1);
    CopyBits(Bits(src), Bits(dst), &r, &r, srcCopy, nullptr);
    EXPECT_EQ(PixMapPixel(Pix(dst), 0, 0), kBlack);
    EXPECT_EQ(PixMapPixel(Pix(dst), 1, 0), 0xFFFFCC00u);
    // Each channel is ANDed with the back colour, not multiplied by it: 0x33 & 0xFF = 0x33, 0x66 &
    // 0xCC = 0x44, and 0x99 & 0x00 = 0.
    EXPECT_EQ(PixMapPixel(Pix(dst), 2, 0), 0xFF334400u);
    BackColor(whiteColor);
}

TEST_F(QdCopyTest, SourceOutsideItsBoundsIsNeverRead)
{
    auto src = MakeWorld(32, 4, 4);
    FillPixMap(Pix(src), kBlack);
    auto dst = MakeWorld(32, 8, 8);
    FillPixMap(Pix(dst), kWhite);
    // The source rectangle hangs over the source's top-left corner by 2 pixels.
    Rect s { -2, -2, 4, 4 }, d { 0, 0, 6, 6 };
    // Both rectangles are 6 by 6, so the copy is one to one and source pixel (0, 0) lands at (2,
    // 2). Destination columns and rows 0 and 1 match source positions -2 and -1, which don't
    // exist, and must keep their white.
    CopyBits(Bits(src), Bits(dst), &s, &d, srcCopy, nullptr);
    for (int16_t v = 0; v < 8; ++v)
        for (int16_t h = 0; h < 8; ++h) {
            bool copied = h >= 2 && h < 6 && v >= 2 && v < 6;
            ASSERT_EQ(PixMapPixel(Pix(dst), h, v), copied ? kBlack : kWhite) << h << "," << v;
        }
}

// A copy within one pixel map reads every source pixel as it was before the copy, in every
// direction the rectangles overlap; a plain buffer shifted by hand is the oracle.
TEST_F(QdCopyTest, CopiesOntoThemselvesInEveryDirection)
{
    // Positive dv moves down and positive dh moves right, one pixel at a time, so source and
    // destination overlap in every case.
    struct Shift {
        const char* name;
        int dv, dh;
    };
    const Shift kShifts[] = { { "down", 1, 0 }, { "up", -1, 0 }, { "right", 0, 1 }, { "left", 0, -1 },
        { "down-right", 1, 1 }, { "up-left", -1, -1 } };
    enum class Call { Bits, Mask, DeepMask };
    struct Kind {
        const char* name;
        Call call;
        int16_t depth;
    };
    const Kind kKinds[] = { { "CopyBits 32", Call::Bits, 32 }, { "CopyBits 8", Call::Bits, 8 },
        { "CopyBits 1", Call::Bits, 1 }, { "CopyMask", Call::Mask, 32 }, { "CopyDeepMask", Call::DeepMask, 32 } };
    constexpr int kSize = 4;
    for (Kind const& k : kKinds) {
        for (Shift const& sh : kShifts) {
            SCOPED_TRACE(std::string(k.name) + " " + sh.name);
            auto map = MakeWorld(k.depth, kSize, kSize);
            // The 8-bit values run from 1 to 16, all different and none of them 0, so a lost or
            // repeated pixel shows. The 1-bit pattern alternates along rows and columns, so a
            // straight shift by one flips each pixel it moves.
            auto value = [&](int h, int v) -> uint32_t {
                if (k.depth == 32)
                    return Coded(h, v);
                return k.depth == 8 ? uint32_t(v * kSize + h + 1) : uint32_t((h * 3 + v) % 2);
            };
            auto read = [&](int16_t h, int16_t v) -> uint32_t {
                return k.depth == 32 ? PixMapPixel(Pix(map), h, v) : PixMapIndex(Pix(map), h, v);
            };
            // This snapshot is the oracle. It has to be kept apart from the map, because the copy
            // overwrites pixels that the check still needs.
            uint32_t before[kSize][kSize];
            for (int16_t v = 0; v < kSize; ++v)
                for (int16_t h = 0; h < kSize; ++h) {
                    before[v][h] = value(h, v);
                    if (k.depth == 32)
                        SetPixMapPixel(Pix(map), h, v, before[v][h]);
                    else
                        SetPixMapIndex(Pix(map), h, v, uint8_t(before[v][h]));
                }
            // A checkerboard mask (in source coordinates) for the masked calls.
            auto maskOn = [&](int h, int v) { return k.call == Call::Bits || (h + v) % 2 == 0; };
            // CopyMask gets a 1-bit mask with 0 and 1, CopyDeepMask an 8-bit one with 0 and 255.
            // With only full or no cover, nothing is blended and the results can be compared
            // exactly.
            auto mask = MakeWorld(k.call == Call::DeepMask ? 8 : 1, kSize, kSize);
            for (int16_t v = 0; v < kSize; ++v)
                for (int16_t h = 0; h < kSize; ++h)
                    SetPixMapIndex(Pix(mask), h, v, maskOn(h, v) ? (k.call == Call::DeepMask ? 255 : 1) : 0);

            // The source is trimmed on the side it moves towards, so that the shifted rectangle
            // also stays inside the map. For "down" s is rows 0 to 2 and d rows 1 to 3; for "up" s
            // is rows 1 to 3 and d rows 0 to 2.
            Rect s { int16_t(std::max(0, -sh.dv)), int16_t(std::max(0, -sh.dh)), int16_t(kSize - std::max(0, sh.dv)),
                int16_t(kSize - std::max(0, sh.dh)) };
            Rect d = s;
            OffsetRect(&d, int16_t(sh.dh), int16_t(sh.dv));
            switch (k.call) {
            case Call::Bits: CopyBits(Bits(map), Bits(map), &s, &d, srcCopy, nullptr); break;
            // The mask rectangle is the source rectangle, so the mask travels with the source
            // pixels. That is why the check below asks maskOn about the source position and not
            // the destination.
            case Call::Mask: CopyMask(Bits(map), Bits(mask), Bits(map), &s, &s, &d); break;
            case Call::DeepMask:
                CopyDeepMask(Bits(map), Bits(mask), Bits(map), &s, &s, &d, srcCopy, nullptr);
                break;
            }
            for (int16_t v = 0; v < kSize; ++v)
                for (int16_t h = 0; h < kSize; ++h) {
                    Point p { v, h };
                    int sv = v - sh.dv, shh = h - sh.dh;
                    // The rectangle test must come first: inside d the source indices lie in 0 to
                    // 3, while outside it they can be -1 or 4 and would index past the snapshot.
                    // Pixels outside d or masked off keep their old value.
                    uint32_t want = PtInRect(p, &d) && maskOn(shh, sv) ? before[sv][shh] : before[v][h];
                    ASSERT_EQ(read(h, v), want) << h << "," << v;
                }
        }
    }
}

// ScrollRect moves what is visible inside the rectangle, clipped like any drawing; what nothing
// visible moved into is erased with the back colour and handed back as the update region.
TEST_F(QdCopyTest, ScrollRectMovesClippedPixelsAndReportsWhatItErased)
{
    struct Case {
        const char* name;
        int16_t dh, dv;
    };
    const Case kCases[] = { { "down", 0, 2 }, { "up", 0, -3 }, { "right", 2, 0 }, { "left-up", -1, -1 } };
    constexpr int16_t kSize = 8;
    for (Case const& c : kCases) {
        SCOPED_TRACE(c.name);
        auto w = MakeWorld(32, kSize, kSize);
        FillCoded(w);
        // Declared after w, the saver is destroyed before it in each round.
        platform::GWorldSaver saver;
        SetGWorld(w.get(), nullptr);
        RGBColor grey { 0x8080, 0x8080, 0x8080 };
        RGBBackColor(&grey);
        // The clip leaves out column 6 and beyond: nothing there moves or is erased.
        Rect clip { 0, 0, kSize, 6 };
        ClipRect(&clip);
        Rect r { 1, 1, 7, 7 };
        platform::UniqueRgn update;
        ScrollRect(&r, c.dh, c.dv, update);
        // This is the scrolled rectangle cut by the clip: rows 1 to 6 and columns 1 to 5. Column 6
        // lies in r but not in the clip.
        Rect visible { 1, 1, 7, 6 };
        for (int16_t v = 0; v < kSize; ++v)
            for (int16_t h = 0; h < kSize; ++h) {
                // Looks back to where the pixel came from. For "down" by 2, row 3 takes row 1,
                // while rows 1 and 2 would come from rows -1 and 0, outside the visible part, and
                // are erased. Row 0 holds pixels, but they must not be pulled in.
                Point p { v, h }, from { int16_t(v - c.dv), int16_t(h - c.dh) };
                uint32_t want = Coded(h, v);
                bool erased = false;
                if (PtInRect(p, &visible)) {
                    if (PtInRect(from, &visible))
                        want = Coded(from.h, from.v);
                    else
                        erased = true;
                }
                if (erased)
                    want = 0xFF808080;
                ASSERT_EQ(PixMapPixel(Pix(w), h, v), want) << h << "," << v;
                // The update region must match the erased pixels exactly, both inside and outside.
                ASSERT_EQ(bool(PtInRgn(p, update)), erased) << h << "," << v;
            }
        Rect all { -32767, -32767, 32767, 32767 };
        ClipRect(&all);
        BackColor(whiteColor);
    }
}

}
