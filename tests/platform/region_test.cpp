/*
 * Checks region and rectangle arithmetic, largely against an oracle that keeps one bit for each
 * pixel of a small square. RandomRegion builds the same shape twice, as a region and as bits; a
 * test applies the matching operation to both, then reads the region back through ToBits and
 * compares. RgnCheck runs on the results as well, since a region could hold the right points in a
 * bad form. The generators have fixed seeds, so a failing round can be run again. Smaller tests
 * use shapes worked out by hand.
 */
#include "platform/region/region.h"

#include <gtest/gtest.h>

#include <bitset>
#include <random>

using platform::RgnCheck;
using platform::UniqueRgn;

namespace {

// Pixel v, h is bit v * kSide + h, so row 2, column 3 is bit 51. ToBits sees nothing outside this
// square.
constexpr int kSide = 24;
using Bits = std::bitset<kSide * kSide>;

Bits ToBits(RgnHandle rgn)
{
    Bits b;
    for (int v = 0; v < kSide; ++v)
        for (int h = 0; h < kSide; ++h)
            if (PtInRgn(Point { int16_t(v), int16_t(h) }, rgn))
                b.set(size_t(v * kSide + h));
    return b;
}

// Bottom and right are excluded, as in the regions, and parts outside the square are dropped: { 0,
// 0, 1, 2 } sets bits 0 and 1.
Bits RectBits(Rect r)
{
    Bits b;
    for (int v = r.top; v < r.bottom; ++v)
        for (int h = r.left; h < r.right; ++h)
            if (v >= 0 && h >= 0 && v < kSide && h < kSide)
                b.set(size_t(v * kSide + h));
    return b;
}

// A random region of a few rectangles inside the oracle's square, with its bit set.
void RandomRegion(std::mt19937& rng, RgnHandle rgn, Bits& bits)
{
    // Callers reuse both outputs from round to round, so each must start empty.
    SetEmptyRgn(rgn);
    bits.reset();
    std::uniform_int_distribution<int> pos(0, kSide - 1);
    int count = 1 + int(rng() % 5);
    UniqueRgn piece;
    for (int i = 0; i < count; ++i) {
        int a = pos(rng), b = pos(rng), c = pos(rng), d = pos(rng);
        // The + 1 keeps equal draws from giving an empty rectangle: 23 and 23 become 23 to 24,
        // which is also the furthest edge allowed.
        Rect r { int16_t(std::min(a, b)), int16_t(std::min(c, d)), int16_t(std::max(a, b) + 1), int16_t(std::max(c, d) + 1) };
        RectRgn(piece, &r);
        // The region is both source and destination, so the union must work in place.
        UnionRgn(rgn, piece, rgn);
        bits |= RectBits(r);
    }
}

}

TEST(Region, OperationsMatchABitSetOracle)
{
    std::mt19937 rng(12345);
    UniqueRgn a, b, out;
    Bits ba, bb;
    for (int round = 0; round < 400; ++round) {
        RandomRegion(rng, a, ba);
        RandomRegion(rng, b, bb);
        // Confirms the inputs first, so that a later mismatch points at the operation.
        ASSERT_EQ(ToBits(a), ba);
        SectRgn(a, b, out);
        ASSERT_TRUE(RgnCheck(out));
        ASSERT_EQ(ToBits(out), ba & bb) << "round " << round;
        UnionRgn(a, b, out);
        ASSERT_TRUE(RgnCheck(out));
        ASSERT_EQ(ToBits(out), ba | bb);
        DiffRgn(a, b, out);
        ASSERT_TRUE(RgnCheck(out));
        ASSERT_EQ(ToBits(out), ba & ~bb);
        XorRgn(a, b, out);
        ASSERT_TRUE(RgnCheck(out));
        ASSERT_EQ(ToBits(out), ba ^ bb);
        ASSERT_EQ(bool(EqualRgn(a, b)), ba == bb);
        // Relies on out still holding the Xor result, which is empty exactly when the two shapes
        // are equal.
        ASSERT_EQ(bool(EmptyRgn(out)), (ba ^ bb).none());
    }
}

TEST(Region, InsetMatchesErosionAndDilation)
{
    std::mt19937 rng(99);
    UniqueRgn a;
    Bits ba;
    for (int round = 0; round < 200; ++round) {
        RandomRegion(rng, a, ba);
        OffsetRgn(a, 4, 4); // Keep room around it inside the oracle square.
        InsetRgn(a, 1, 1);
        ASSERT_TRUE(RgnCheck(a));
        Bits expect;
        for (int v = 0; v < kSide; ++v)
            for (int h = 0; h < kSide; ++h) {
                bool all = true;
                for (int dv = -1; dv <= 1; ++dv)
                    for (int dh = -1; dh <= 1; ++dh) {
                        // Undoes the offset of 4 to look up the original bits. A pixel survives
                        // only if its whole 3 by 3 neighbourhood was set; neighbours outside the
                        // square count as clear.
                        int sv = v - 4 + dv, sh = h - 4 + dh;
                        all = all && sv >= 0 && sh >= 0 && sv < kSide && sh < kSide && ba[size_t(sv * kSide + sh)];
                    }
                if (all)
                    expect.set(size_t(v * kSide + h));
            }
        ASSERT_EQ(ToBits(a), expect) << "round " << round;
    }
    UniqueRgn r;
    Rect box { 5, 5, 10, 12 };
    RectRgn(r, &box);
    // Negative amounts grow the region, horizontal first: top 5 - 1 = 4, left 5 - 2 = 3, bottom
    // 11, right 14.
    InsetRgn(r, -2, -1);
    Rect bounds;
    EXPECT_EQ(*GetRegionBounds(r, &bounds), (Rect { 4, 3, 11, 14 }));
    // The box is now 7 high, and taking 4 from both top and bottom leaves nothing.
    InsetRgn(r, 4, 4);
    EXPECT_TRUE(EmptyRgn(r));
}

TEST(Region, PointAndRectTestsAndOffsets)
{
    UniqueRgn l;
    // An L shape: a tall bar and a foot.
    Rect bar { 0, 0, 10, 3 }, foot { 7, 0, 10, 10 };
    UniqueRgn f;
    RectRgn(l, &bar);
    RectRgn(f, &foot);
    UnionRgn(l, f, l);
    ASSERT_TRUE(RgnCheck(l));
    struct Case {
        Point p;
        bool in;
    } const points[] = { { { 0, 0 }, true }, { { 9, 9 }, true }, { { 5, 5 }, false }, { { 10, 0 }, false }, { { 6, 2 }, true }, { { -1, 0 }, false } };
    for (auto c : points)
        EXPECT_EQ(bool(PtInRgn(c.p, l)), c.in) << c.p.v << "," << c.p.h;
    // Only row 7 of touching reaches the foot, while inHole ends at row 5, right of the bar and
    // above the foot.
    Rect inHole { 1, 4, 6, 9 }, touching { 5, 5, 8, 6 }, empty { 3, 3, 3, 9 };
    EXPECT_FALSE(RectInRgn(&inHole, l));
    EXPECT_TRUE(RectInRgn(&touching, l));
    EXPECT_FALSE(RectInRgn(&empty, l));
    OffsetRgn(l, -3, 2);
    Rect bounds;
    EXPECT_EQ(*GetRegionBounds(l, &bounds), (Rect { 2, -3, 12, 7 }));
    EXPECT_TRUE(PtInRgn(Point { 11, 6 }, l));
    EXPECT_TRUE(RgnCheck(l));
}

TEST(Region, RectArithmetic)
{
    Rect a { 0, 0, 10, 10 }, b { 5, 5, 20, 20 }, c { 10, 10, 12, 12 }, out;
    EXPECT_TRUE(SectRect(&a, &b, &out));
    EXPECT_EQ(out, (Rect { 5, 5, 10, 10 }));
    // The two rectangles meet only at the corner 10,10, which belongs to c alone. The output is
    // still written, as a zero rectangle.
    EXPECT_FALSE(SectRect(&a, &c, &out));
    EXPECT_EQ(out, (Rect { 0, 0, 0, 0 }));
    UnionRect(&a, &c, &out);
    EXPECT_EQ(out, (Rect { 0, 0, 12, 12 }));
    EXPECT_TRUE(PtInRect(Point { 9, 9 }, &a));
    EXPECT_FALSE(PtInRect(Point { 10, 9 }, &a));
    // Left becomes 6 and right 4, and such crossed edges count as empty.
    InsetRect(&a, 6, 6);
    EXPECT_TRUE(EmptyRect(&a));
}
