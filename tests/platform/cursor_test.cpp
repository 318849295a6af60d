// The cursor: the built-in shapes, cursors read from 'CURS' resources, and hiding.

#include "platform/cursor/cursor.h"
#include "tests/platform/menu_dialog_fixture.h"

#include <cstring>

using namespace menutest;

namespace {

// Sets, hides and reads cursors, then asks CurrentCursorKind, CurrentCursor or CursorVisible what
// is now in force. The current cursor is shared state that outlasts the call that set it, so the
// steps within a test build on the ones before and can't be reordered freely. The shape test uses
// no fixture, while the resource and hiding tests run on HeadlessTest. Covered reads one mask
// pixel: the leftmost column is bit 15 of a row, so column 3 is reached by shifting right by 12.
bool Covered(Cursor const& c, int v, int h) { return (c.mask[v] >> (15 - h)) & 1; }

TEST(CursorShapes, BuiltInsAreDistinctOpaqueAndPointFromTheirShape)
{
    struct Case {
        char const* name;
        Cursor shape;
        platform::CursorKind kind;
    };
    Cursor arrow;
    GetQDGlobalsArrow(&arrow);
    std::vector<Case> cases = { { "arrow", arrow, platform::CursorKind::Arrow } };
    char const* names[] = { "i-beam", "cross", "plus", "watch" };
    platform::CursorKind kinds[] = { platform::CursorKind::IBeam, platform::CursorKind::Cross,
        platform::CursorKind::Plus, platform::CursorKind::Watch };
    // The ids are consecutive from 1 to 4, so id - 1 indexes both arrays, whose order must follow
    // the ids.
    for (int16_t id = iBeamCursor; id <= watchCursor; ++id) {
        CursHandle h = GetCursor(id);
        ASSERT_TRUE(h && *h) << id;
        cases.push_back({ names[id - 1], **h, kinds[id - 1] });
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        Case const& c = cases[i];
        SCOPED_TRACE(c.name);
        int black = 0;
        for (int v = 0; v < 16; ++v) {
            // Every black pixel is opaque: no built-in inverts the screen under it.
            EXPECT_EQ(c.shape.data[v] & ~c.shape.mask[v], 0) << "row " << v;
            black += __builtin_popcount(c.shape.data[v]);
        }
        EXPECT_GT(black, 8);
        // An ASSERT, because the next check uses the hot spot as an index into the mask.
        ASSERT_TRUE(c.shape.hotSpot.v >= 0 && c.shape.hotSpot.v < 16 && c.shape.hotSpot.h >= 0 && c.shape.hotSpot.h < 16);
        EXPECT_TRUE(Covered(c.shape, c.shape.hotSpot.v, c.shape.hotSpot.h)) << "the hot spot lies on the shape";
        // Comparing with the earlier cases only still covers each pair once.
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(memcmp(&c.shape, &cases[j].shape, sizeof c.shape), 0) << "same as " << cases[j].name;
        SetCursor(&c.shape);
        EXPECT_EQ(platform::CurrentCursorKind(), c.kind);
    }
    EXPECT_EQ(GetCursor(0), nullptr);
    // The loop ended on the watch, so the watch must still be current after the null call.
    SetCursor(nullptr);
    EXPECT_EQ(platform::CurrentCursorKind(), platform::CursorKind::Watch) << "a null cursor changes nothing";
}

class CursorTest : public HeadlessTest { };

TEST_F(CursorTest, ResourceCursorsAreReadBigEndianAndBadSizesRefused)
{
    std::vector<uint8_t> curs;
    // The data rows all differ, so a row read from the wrong place shows: row 15 is 0x8001 | 0xF0
    // = 0x80F1.
    for (int i = 0; i < 16; ++i)
        Put16(curs, int16_t(0x8001 | (i << 4))); // data
    for (int i = 0; i < 16; ++i)
        Put16(curs, int16_t(0xC003));            // mask
    Put16(curs, 3);
    Put16(curs, 12);
    ResTable table;
    table.Add("CURS", 200, curs);
    // A full record is 32 bytes of data, 32 of mask and 4 of hot spot, 68 in all; this copy drops
    // the last byte.
    table.Add("CURS", 201, std::vector<uint8_t>(curs.begin(), curs.end() - 1));
    auto const& bytes = table.Build();
    int16_t ref = 0;
    ASSERT_EQ(platform::OpenResourceData(bytes.data(), bytes.size(), &ref), noErr);
    CursHandle h = GetCursor(200);
    ASSERT_TRUE(h && *h);
    EXPECT_EQ((**h).data[0], 0x8001);
    EXPECT_EQ((**h).data[15], 0x80F1);
    EXPECT_EQ((**h).mask[7], 0xC003);
    EXPECT_EQ((**h).hotSpot.v, 3);
    EXPECT_EQ((**h).hotSpot.h, 12);
    EXPECT_EQ(GetCursor(200), h) << "one record a resource for the whole run";
    EXPECT_EQ(GetCursor(201), nullptr) << "67 bytes are no cursor";
    SetCursor(*h);
    EXPECT_EQ(platform::CurrentCursorKind(), platform::CursorKind::Other);
    EXPECT_EQ(platform::CurrentCursor().hotSpot.h, 12);
    CloseResFile(ref);
}

TEST_F(CursorTest, HidingNestsAndInitCursorShowsTheArrow)
{
    SetCursor(*GetCursor(watchCursor));
    HideCursor();
    HideCursor();
    ShowCursor();
    EXPECT_FALSE(platform::CursorVisible());
    ShowCursor();
    EXPECT_TRUE(platform::CursorVisible());
    ShowCursor();
    HideCursor();
    EXPECT_FALSE(platform::CursorVisible()) << "an extra ShowCursor does not bank a later hide";
    // The cursor is hidden at this point, so InitCursor has to undo the hide as well as set the
    // arrow.
    InitCursor();
    EXPECT_TRUE(platform::CursorVisible());
    EXPECT_EQ(platform::CurrentCursorKind(), platform::CursorKind::Arrow);
    platform::SetTextCursor(true);
    EXPECT_EQ(platform::CurrentCursorKind(), platform::CursorKind::IBeam);
    platform::SetTextCursor(false);
    EXPECT_EQ(platform::CurrentCursorKind(), platform::CursorKind::Arrow);
}

}
