// The console's wire records: server forms decoded from hand-laid bytes (short, lying counts,
// names without terminators), client forms encoded to hand-laid bytes, including the places where
// the two forms of the group and user lists differ.
#include "admin/sc_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the high byte first, so 0x0102 lands as 1, 2. The index is not checked, so the vector
// must already reach past at + 1.
void Put16(Bytes& b, size_t at, uint16_t v)
{
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}
// The shifts run 24, 16, 8, 0: 0x0A0B0C0D lands as 0A, 0B, 0C, 0D. Four bytes from at must already
// exist.
void Put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}
// No terminator is copied. A text shorter than its field ends at the buffer's zero fill, while one
// as long as the field leaves a name without an end, which some cases below want.
void PutText(Bytes& b, size_t at, std::string const& s) { std::memcpy(&b[at], s.data(), s.size()); }

// Each decode gets a new reader over the whole vector, so no read position carries over from one
// record to the next.
chat::PayloadReader Reader(Bytes const& b) { return chat::PayloadReader(b.data(), uint32_t(b.size())); }

TEST(ScRecords, ServerFormsDecode)
{
    // Directory entry: every field at its offset, non-zero flags read as 1.
    Bytes dir(kScDirInfoSize, 0);
    // The fields lie end to end: 65 bytes of name, two URLs of 512 (65 + 512 = 577, 577 + 512 =
    // 1089), then 1024 of text up to the three flag bytes at 2113.
    PutText(dir, 0, "Lobby");
    PutText(dir, 65, "brelm://host:1234");
    PutText(dir, 577, "http://h/a/b/pic.png");
    PutText(dir, 1089, "Welcome");
    // A 7 must come out as 1, while the untouched byte 2114 must stay 0.
    dir[2113] = 7;
    dir[2115] = 1;
    ScDirInfoRec d {};
    auto r = Reader(dir);
    ASSERT_EQ(ScDecodeDirInfo(r, &d), noErr);
    EXPECT_STREQ(d.name, "Lobby");
    EXPECT_STREQ(d.worldURL, "brelm://host:1234");
    EXPECT_STREQ(d.pictureURL, "http://h/a/b/pic.png");
    EXPECT_STREQ(d.text, "Welcome");
    EXPECT_EQ(d.flags[0], 1);
    EXPECT_EQ(d.flags[1], 0);
    EXPECT_EQ(d.flags[2], 1);

    // Bans: a 36-byte name with no terminator is cut to 35; the nine numbers in order.
    Bytes bans(4 + 72 * 2, 0);
    // An entry is 36 bytes of name and nine 4-byte numbers, 72 in all. The first starts at 4 with
    // its numbers at 40, the second at 76.
    Put32(bans, 0, 2);
    // The name fills its field and the next byte, at 40, is the non-zero 0x01 of the first number.
    // A decoder that looked for a zero would run on into the numbers.
    PutText(bans, 4, std::string(36, 'b'));
    for (uint32_t k = 0; k < 9; ++k)
        Put32(bans, 40 + 4 * k, 0x01000000u + k);
    PutText(bans, 76, "two");
    // The last number lies 36 + 8 * 4 = 68 bytes into its entry. The top bit is set to show that
    // the value stays unsigned.
    Put32(bans, 76 + 68, 0x80000010u);
    std::vector<ScBanEntryRec> b;
    r = Reader(bans);
    ASSERT_EQ(ScDecodeBanList(r, &b), noErr);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(std::string(b[0].name), std::string(35, 'b'));
    EXPECT_EQ(b[0].values[0], 0x01000000u);
    EXPECT_EQ(b[0].values[8], 0x01000008u);
    EXPECT_STREQ(b[1].name, "two");
    EXPECT_EQ(b[1].values[8], 0x80000010u);

    // Commands or permissions: u16 count, padding, 40-byte entries.
    Bytes masks(4 + 40, 0);
    // The count takes two bytes and the entries still start at 4. The number follows 36 bytes of
    // name, so it is at 4 + 36 = 40.
    Put16(masks, 0, 1);
    PutText(masks, 4, "kick");
    Put32(masks, 40, 0x20);
    std::vector<ScMaskEntryRec> m;
    r = Reader(masks);
    ASSERT_EQ(ScDecodeMaskList(r, &m), noErr);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_STREQ(m[0].name, "kick");
    EXPECT_EQ(m[0].bit, 0x20u);

    // Groups: the flag at 0 and the count at 2.
    Bytes groups(4 + 44 * 2, 0);
    // The flag is 1 and the count 2, so a decoder that swapped the two would find one group. An
    // entry is 34 + 2 + 4 + 4 = 44 bytes, which puts the second at 48.
    Put16(groups, 0, 1);
    Put16(groups, 2, 2);
    PutText(groups, 4, std::string(34, 'g'));
    Put16(groups, 38, 7);
    Put32(groups, 40, 0x11);
    Put32(groups, 44, 0x22);
    PutText(groups, 48, "Guests");
    ScGroupListRec g;
    r = Reader(groups);
    ASSERT_EQ(ScDecodeGroupList(r, &g), noErr);
    EXPECT_EQ(g.mayAddDelete, 1);
    ASSERT_EQ(g.groups.size(), 2u);
    EXPECT_EQ(std::string(g.groups[0].name), std::string(33, 'g'));
    EXPECT_EQ(g.groups[0].rank, 7);
    EXPECT_EQ(g.groups[0].permMask, 0x11u);
    EXPECT_EQ(g.groups[0].cmdMask, 0x22u);
    EXPECT_STREQ(g.groups[1].name, "Guests");

    // Users: the group at 68 + 70i and the kept number at 70 + 70i.
    Bytes users(2 + 70 * 2, 0);
    // Nothing pads this count, so the entries start at 2. Each has 33 bytes of name, 33 of
    // password and two 16-bit numbers: 2, 35, 68 and 70 for the first, 72 onwards for the second.
    Put16(users, 0, 2);
    PutText(users, 2, "ann");
    PutText(users, 35, std::string(33, 'p'));
    Put16(users, 68, 2);
    Put16(users, 70, 0xBEEF);
    PutText(users, 72, "bob");
    Put16(users, 138, 1);
    std::vector<ScUserEntryRec> u;
    r = Reader(users);
    ASSERT_EQ(ScDecodeAuthList(r, &u), noErr);
    ASSERT_EQ(u.size(), 2u);
    EXPECT_STREQ(u[0].name, "ann");
    EXPECT_EQ(std::string(u[0].password), std::string(32, 'p'));
    EXPECT_EQ(u[0].group, 2);
    EXPECT_EQ(u[0].further, 0xBEEF);
    // The server's form has no byte for this field, so a decoded entry must hold 0 here.
    EXPECT_EQ(u[0].changed, 0);
    EXPECT_STREQ(u[1].name, "bob");
    EXPECT_EQ(u[1].group, 1);
}

// A reply the payload cannot hold is refused whole and leaves the caller's copy as it was.
TEST(ScRecords, ShortOrLyingRepliesAreRefused)
{
    struct Case {
        char const* name;
        Bytes bytes;
        int kind; // 0 dir, 1 bans, 2 masks, 3 groups, 4 users
    };
    // Builds a zeroed buffer whose count field claims whatever the case wants, whatever the
    // buffer's real size.
    auto counted = [](size_t size, int countAt, int countBytes, uint32_t count) {
        Bytes b(size, 0);
        if (countBytes == 4)
            Put32(b, size_t(countAt), count);
        else
            Put16(b, size_t(countAt), uint16_t(count));
        return b;
    };
    // In the wrapping case 0x038E38E4 * 72 is 2^32 + 32. Worked out in 32 bits, the entries would
    // seem to need 32 bytes and fit the 72 that are there, so the size check must not overflow.
    Case const cases[] = {
        { "directory of 10 bytes", Bytes(10, 'x'), 0 },
        { "directory one short", Bytes(kScDirInfoSize - 1, 0), 0 },
        { "bans without count", Bytes(3, 0), 1 },
        { "bans count 1000 with one entry", counted(4 + 72, 0, 4, 1000), 1 },
        { "bans count that wraps 32 bits", counted(4 + 72, 0, 4, 0x038E38E4u), 1 },
        { "bans one byte short", counted(4 + 72 * 2 - 1, 0, 4, 2), 1 },
        { "masks count 2 with one entry", counted(4 + 40, 0, 2, 2), 2 },
        { "groups count at 2 too big", counted(4 + 44, 2, 2, 2), 3 },
        { "groups without header", Bytes(2, 0), 3 },
        { "users count 65535", counted(2 + 70, 0, 2, 65535), 4 },
        { "users one byte short", counted(2 + 70 - 1, 0, 2, 1), 4 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Reader(c.bytes);
        switch (c.kind) {
        case 0: {
            ScDirInfoRec d {};
            // The ten-byte case is full of 'x', so a decoder that copied the name before checking
            // the length would overwrite this text.
            std::strcpy(d.name, "kept");
            EXPECT_EQ(ScDecodeDirInfo(r, &d), paramErr);
            EXPECT_STREQ(d.name, "kept");
            break;
        }
        case 1: {
            // The vector starts with one element, so clearing or resizing it before the size check
            // would show in its size. The list cases below work the same way.
            std::vector<ScBanEntryRec> b(1);
            EXPECT_EQ(ScDecodeBanList(r, &b), paramErr);
            EXPECT_EQ(b.size(), 1u);
            break;
        }
        case 2: {
            std::vector<ScMaskEntryRec> m(1);
            EXPECT_EQ(ScDecodeMaskList(r, &m), paramErr);
            EXPECT_EQ(m.size(), 1u);
            break;
        }
        case 3: {
            ScGroupListRec g;
            g.groups.resize(1);
            EXPECT_EQ(ScDecodeGroupList(r, &g), paramErr);
            EXPECT_EQ(g.groups.size(), 1u);
            break;
        }
        default: {
            std::vector<ScUserEntryRec> u(1);
            EXPECT_EQ(ScDecodeAuthList(r, &u), paramErr);
            EXPECT_EQ(u.size(), 1u);
            break;
        }
        }
    }
}

TEST(ScRecords, ClientFormsEncodeToTheirBytes)
{
    // Directory: names at their longest fill the field but its last byte.
    ScDirInfoRec d {};
    // The record starts zeroed, so these 64 characters still have a terminator in the 65th byte.
    std::memset(d.name, 'n', 64);
    std::strcpy(d.worldURL, "brelm://host:1234");
    std::memset(d.pictureURL, 'p', 511);
    std::strcpy(d.text, "hi");
    d.flags[0] = 1;
    // Flags are brought to 0 or 1 on the way out too: this 5 is expected as 1 at 2115.
    d.flags[2] = 5;
    Bytes dir(kScDirInfoSize, 0);
    PutText(dir, 0, std::string(64, 'n'));
    PutText(dir, 65, "brelm://host:1234");
    PutText(dir, 577, std::string(511, 'p'));
    PutText(dir, 1089, "hi");
    dir[2113] = 1;
    dir[2115] = 1;
    EXPECT_EQ(ScEncodeDirInfo(d), dir);

    ScBanEntryRec ban {};
    std::memset(ban.name, 'b', 35);
    for (uint32_t k = 0; k < 9; ++k)
        ban.values[k] = 0xA0000000u + k;
    Bytes bans(4 + 72, 0);
    Put32(bans, 0, 1);
    PutText(bans, 4, std::string(35, 'b'));
    for (uint32_t k = 0; k < 9; ++k)
        Put32(bans, 40 + 4 * k, 0xA0000000u + k);
    EXPECT_EQ(ScEncodeBanList({ ban }), bans);

    // Groups: the count at 0 (the server's flag is not sent).
    ScGroupEntryRec g1 {}, g2 {};
    std::memset(g1.name, 'g', 33);
    g1.rank = 0x0102;
    g1.permMask = 0x0A0B0C0D;
    g1.cmdMask = 0x80000001;
    std::strcpy(g2.name, "two");
    Bytes groups(4 + 44 * 2, 0);
    Put16(groups, 0, 2);
    PutText(groups, 4, std::string(33, 'g'));
    Put16(groups, 38, 0x0102);
    Put32(groups, 40, 0x0A0B0C0D);
    Put32(groups, 44, 0x80000001);
    PutText(groups, 48, "two");
    EXPECT_EQ(ScEncodeGroupList({ g1, g2 }), groups);

    // Users: the changed byte at 68 + 70i and the group at 70 + 70i; the kept number stays home.
    ScUserEntryRec u1 {}, u2 {};
    std::memset(u1.name, 'u', 32);
    std::memset(u1.password, 'p', 32);
    u1.changed = 1;
    u1.group = 3;
    // All bits are set so that this number would show if it were written to the two bytes at 70,
    // where the server's form has it and this form has the group.
    u1.further = 0xFFFF;
    std::strcpy(u2.name, "bob");
    std::strcpy(u2.password, "pw");
    u2.group = 0x0201;
    Bytes users(2 + 70 * 2, 0);
    Put16(users, 0, 2);
    PutText(users, 2, std::string(32, 'u'));
    PutText(users, 35, std::string(32, 'p'));
    // The changed byte is followed by a zero byte at 69, which keeps the entry at 70 bytes. The
    // second user is unchanged, so 138 stays 0 and its group goes to 140.
    users[68] = 1;
    Put16(users, 70, 3);
    PutText(users, 72, "bob");
    PutText(users, 105, "pw");
    Put16(users, 140, 0x0201);
    EXPECT_EQ(ScEncodeAuthList({ u1, u2 }), users);

    CwSndRec sounds[2] {};
    std::memset(sounds[0].name, 's', 32);
    std::strcpy(sounds[0].fileName, "a.wav");
    std::strcpy(sounds[1].name, "two");
    Bytes sd(8 + 66 * 2, 0);
    // The header is the count and then the size of one entry, 33 bytes of name plus 33 of file
    // name. The first entry has its texts at 8 and 41, the second starts at 8 + 66 = 74.
    Put32(sd, 0, 2);
    Put32(sd, 4, 66);
    PutText(sd, 8, std::string(32, 's'));
    PutText(sd, 41, "a.wav");
    PutText(sd, 74, "two");
    EXPECT_EQ(ScEncodeSoundList(sounds, 2), sd);

    // Two single bytes come first, then four signed 16-bit values, high byte first: -2 goes as FF
    // FE and 0x0405 as 4, 5.
    PrCl_RatingRec rating { 1, 0, { 1, -2, 3, 0x0405 } };
    EXPECT_EQ(ScEncodeRatings(rating), (Bytes { 1, 0, 0, 1, 0xFF, 0xFE, 0, 3, 4, 5 }));
}

// Empty lists go as their header alone.
TEST(ScRecords, EmptyListsEncodeTheirHeaderOnly)
{
    EXPECT_EQ(ScEncodeBanList({}), Bytes(4, 0));
    EXPECT_EQ(ScEncodeGroupList({}), Bytes(4, 0));
    EXPECT_EQ(ScEncodeAuthList({}), Bytes(2, 0));
    // A null array counts as empty even with a count of 5. The header then says 0 entries but
    // still gives the entry size, 66.
    EXPECT_EQ(ScEncodeSoundList(nullptr, 5), (Bytes { 0, 0, 0, 0, 0, 0, 0, 66 }));
}

}
