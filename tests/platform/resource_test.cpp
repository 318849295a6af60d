// The resource manager over compiled tables: lookups, shared handles, the file chain, and tables
// that lie about their counts, offsets and lengths.

#include "platform/be_reader.h"
#include "platform/memory/memory.h"
#include "platform/resource/resource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One resource before packing. The type must have exactly four characters, and the name at most
// 255 because its length is stored in one byte.
struct Item {
    std::string type;
    int16_t id;
    std::string name;
    std::vector<uint8_t> data;
};

// High byte first, keeping only the low 16 bits: 0x1234 is appended as 0x12, 0x34.
void put16(std::vector<uint8_t>& v, uint32_t x)
{
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}
void put32(std::vector<uint8_t>& v, uint32_t x)
{
    put16(v, x >> 16);
    put16(v, x & 0xFFFF);
}
// Overwrites four bytes in place, high byte first, to damage a finished table. The caller must
// keep at + 4 within the vector, as nothing is checked here.
void set32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v[at + size_t(i)] = uint8_t(x >> (24 - 8 * i));
}

// Builds a well-formed table in the compiled layout.
std::vector<uint8_t> MakeTable(std::vector<Item> const& items)
{
    // The header takes 12 bytes: magic, a 16-bit version, 16 zero bits and the entry count. Each
    // entry takes 20: type, id, name length, a zero byte, name offset, data offset and data
    // length.
    std::vector<uint8_t> t;
    put32(t, platform::kResourceTableMagic);
    put16(t, 1);
    put16(t, 0);
    put32(t, uint32_t(items.size()));
    // Names and data follow the last entry, and offsets count from the start of the table. With
    // two items the blob starts at 12 + 2 * 20 = 52.
    size_t blob = 12 + items.size() * 20;
    std::vector<uint8_t> data;
    for (auto const& it : items) {
        // Each offset is taken just before its bytes are appended, so the order of these four
        // statements matters.
        uint32_t nameOff = uint32_t(blob + data.size());
        data.insert(data.end(), it.name.begin(), it.name.end());
        uint32_t dataOff = uint32_t(blob + data.size());
        data.insert(data.end(), it.data.begin(), it.data.end());
        // FourCC takes a five-character array, terminator included, hence the cast; a shorter type
        // string would be read past its end.
        put32(t, FourCC(*reinterpret_cast<char const(*)[5]>(it.type.c_str())));
        put16(t, uint16_t(it.id));
        t.push_back(uint8_t(it.name.size()));
        t.push_back(0);
        put32(t, nameOff);
        put32(t, dataOff);
        put32(t, uint32_t(it.data.size()));
    }
    t.insert(t.end(), data.begin(), data.end());
    return t;
}

// Opens a table for one test and closes it afterwards.
class OpenTable {
public:
    // Keeps the bytes as a member, so the block stays alive until after the destructor has closed
    // the table.
    explicit OpenTable(std::vector<uint8_t> bytes)
        : m_bytes(std::move(bytes))
    {
        m_err = platform::OpenResourceData(m_bytes.data(), m_bytes.size(), &m_refNum);
    }
    ~OpenTable()
    {
        // A refused open gave no reference number, so there is nothing to close.
        if (m_err == noErr)
            CloseResFile(m_refNum);
    }
    OSErr err() const { return m_err; }
    int16_t refNum() const { return m_refNum; }

private:
    std::vector<uint8_t> m_bytes;
    int16_t m_refNum = 0;
    OSErr m_err;
};

std::vector<uint8_t> Bytes(std::string const& s) { return { s.begin(), s.end() }; }

// Lays out a 16-bit count and then each string behind its length byte, so a string may have at
// most 255 characters.
std::vector<uint8_t> StrList(std::vector<std::string> const& strings)
{
    std::vector<uint8_t> v;
    put16(v, uint32_t(strings.size()));
    for (auto const& s : strings) {
        v.push_back(uint8_t(s.size()));
        v.insert(v.end(), s.begin(), s.end());
    }
    return v;
}

// The first byte is the length and the text needs no terminator.
std::string PString(unsigned char const* p) { return std::string(reinterpret_cast<char const*>(p + 1), p[0]); }

TEST(ResourceTable, LookupsAndSharedHandles)
{
    OpenTable table(MakeTable({
        { "TEST", 5, "five", Bytes("hello") },
        { "TEST", 9, "", Bytes("") },
        { "STR#", 300, "", StrList({ "one", "two", "three" }) },
        { "STR ", 301, "", Bytes("\x05Hello") },
    }));
    ASSERT_EQ(table.err(), noErr);

    Handle h = GetResource(FourCC("TEST"), 5);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ResError(), noErr);
    // Resource data has no terminating zero, so the length has to come from the handle.
    EXPECT_EQ(std::string(*h, size_t(GetHandleSize(h))), "hello");
    EXPECT_EQ(GetResource(FourCC("TEST"), 5), h) << "one shared handle per resource";
    int16_t id = 0;
    ResType type = 0;
    Str255 name;
    GetResInfo(h, &id, &type, name);
    EXPECT_EQ(id, 5);
    EXPECT_EQ(type, FourCC("TEST"));
    EXPECT_EQ(PString(name), "five");
    EXPECT_EQ(GetResourceSizeOnDisk(h), 5);

    // Detached, the handle is the caller's; the next GetResource makes a fresh one.
    DetachResource(h);
    Handle again = GetResource(FourCC("TEST"), 5);
    EXPECT_NE(again, h);
    // The two handles have different owners: h was detached and is disposed of directly, while
    // again still belongs to the file and is released through the resource manager.
    DisposeHandle(h);
    ReleaseResource(again);
    EXPECT_EQ(ResError(), noErr);

    // A resource without data still gives a real handle of size 0, which sets it apart from a
    // missing one.
    Handle empty = GetResource(FourCC("TEST"), 9);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(GetHandleSize(empty), 0);

    // The literal is split because f is a hex digit: joined up, the escape would swallow it and
    // spoil the length byte.
    unsigned char const named[] = "\x04" "five";
    EXPECT_NE(GetNamedResource(FourCC("TEST"), named), nullptr);
    EXPECT_EQ(Count1Resources(FourCC("TEST")), 2);
    // Indexes start at 1, so 2 is the last of the two TEST resources, id 9.
    Handle second = Get1IndResource(FourCC("TEST"), 2);
    GetResInfo(second, &id, nullptr, nullptr);
    EXPECT_EQ(id, 9);

    Str255 s;
    // String indexes start at 1 too. Both 0 and 4 fall outside the list of three and give an empty
    // string.
    GetIndString(s, 300, 2);
    EXPECT_EQ(PString(s), "two");
    GetIndString(s, 300, 4);
    EXPECT_EQ(s[0], 0) << "beyond the count";
    GetIndString(s, 300, 0);
    EXPECT_EQ(s[0], 0);
    StringHandle str = GetString(301);
    ASSERT_NE(str, nullptr);
    EXPECT_EQ(PString(*str), "Hello");
}

TEST(ResourceTable, MissingResourcesGiveResNotFound)
{
    OpenTable table(MakeTable({ { "TEST", 1, "", Bytes("x") } }));
    ASSERT_EQ(table.err(), noErr);
    EXPECT_EQ(Get1Resource(FourCC("TEST"), 2), nullptr);
    EXPECT_EQ(ResError(), resNotFound);
    EXPECT_EQ(Get1Resource(FourCC("NONE"), 1), nullptr);
    EXPECT_EQ(ResError(), resNotFound);
    EXPECT_EQ(Get1IndResource(FourCC("TEST"), 2), nullptr);
    EXPECT_EQ(ResError(), resNotFound);
    unsigned char const name[] = "\x03" "abc";
    EXPECT_EQ(Get1NamedResource(FourCC("TEST"), name), nullptr);
    EXPECT_EQ(ResError(), resNotFound);
    // Filled beforehand, so the zero length shows that a failed lookup clears the buffer instead
    // of leaving old text.
    Str255 s { 3, 'o', 'l', 'd' };
    GetIndString(s, 12345, 1);
    EXPECT_EQ(s[0], 0);
}

TEST(ResourceTable, ChainSearchesFromTheCurrentFileDown)
{
    // Opening order sets up the chain: the table opened last becomes the current file and hides
    // lower's resource 1. The objects are destroyed in reverse, so upper closes first.
    OpenTable lower(MakeTable({ { "TEST", 1, "", Bytes("lower") }, { "TEST", 2, "", Bytes("only-lower") } }));
    OpenTable upper(MakeTable({ { "TEST", 1, "", Bytes("upper") } }));
    ASSERT_EQ(lower.err(), noErr);
    ASSERT_EQ(upper.err(), noErr);
    EXPECT_EQ(CurResFile(), upper.refNum());

    Handle h = GetResource(FourCC("TEST"), 1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(std::string(*h, 5), "upper");
    EXPECT_NE(GetResource(FourCC("TEST"), 2), nullptr) << "GetResource looks below the current file";
    EXPECT_EQ(Get1Resource(FourCC("TEST"), 2), nullptr) << "Get1Resource looks only in the current file";

    // Starting from lower, the search no longer meets upper's resource of the same id.
    UseResFile(lower.refNum());
    Handle l = GetResource(FourCC("TEST"), 1);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(std::string(*l, 5), "lower");
    UseResFile(upper.refNum());
}

TEST(ResourceTable, DetachedHandlesOutliveTheirClosedFile)
{
    // Declared outside the block so that it survives the closing of the table.
    Handle kept = nullptr;
    {
        OpenTable t(MakeTable({ { "TEST", 7, "", Bytes("kept") }, { "TEST", 8, "", Bytes("freed") } }));
        ASSERT_EQ(t.err(), noErr);
        kept = GetResource(FourCC("TEST"), 7);
        ASSERT_NE(kept, nullptr);
        DetachResource(kept);
        ASSERT_NE(GetResource(FourCC("TEST"), 8), nullptr); // Freed by the close (LSan checks).
    }
    EXPECT_EQ(std::string(*kept, 4), "kept");
    ReleaseResource(kept); // Not a resource any more: refused, the handle stays the holder's.
    EXPECT_EQ(ResError(), resNotFound);
    DisposeHandle(kept);
    CloseResFile(1);
    EXPECT_EQ(ResError(), resFNotFound) << "the application's table stays open";
}

struct BadCase {
    char const* name;
    std::vector<uint8_t> bytes;
};

std::vector<BadCase> BadTables()
{
    // This table is 60 bytes long: entries at 12 and 32, then "nm" at 52, "abcd" at 54 and "ef" at
    // 58. Within an entry the name offset is at 8, the data offset at 12 and the data length at
    // 16. Each damaged copy changes one thing, so a refusal has one cause.
    auto good = MakeTable({ { "TEST", 1, "nm", Bytes("abcd") }, { "TEST", 2, "", Bytes("ef") } });
    std::vector<BadCase> cases;
    cases.push_back({ "empty", {} });
    cases.push_back({ "header cut short", { good.begin(), good.begin() + 10 } });
    auto badMagic = good;
    badMagic[0] = 'X';
    cases.push_back({ "wrong magic", badMagic });
    auto badVersion = good;
    badVersion[5] = 9;
    cases.push_back({ "unknown version", badVersion });
    auto bigCount = good;
    // Three entries would need 12 + 3 * 20 = 72 bytes, more than the whole table.
    set32(bigCount, 8, 3);
    cases.push_back({ "count runs past the entries", bigCount });
    auto hugeCount = good;
    // This count times 20 does not fit in 32 bits, so a size check done in 32 bits could be
    // fooled.
    set32(hugeCount, 8, 0xFFFFFFFF);
    cases.push_back({ "count far past the table", hugeCount });
    auto dataPast = good;
    // Four bytes of data from offset 58 would end at 62, two past the end.
    set32(dataPast, 12 + 12, uint32_t(good.size()) - 2);
    cases.push_back({ "data runs past the end", dataPast });
    auto lenWrap = good;
    // In 32 bits, 54 + 0xFFFFFFFF wraps to 53, which would look like an end inside the table.
    set32(lenWrap, 12 + 16, 0xFFFFFFFF);
    cases.push_back({ "length wraps around", lenWrap });
    auto offPast = good;
    set32(offPast, 12 + 12, 0x7FFFFFFF);
    cases.push_back({ "offset past the end", offPast });
    auto namePast = good;
    // The offset equals the table size, which only an empty name could have; this name is two
    // bytes long.
    set32(namePast, 12 + 8, uint32_t(good.size()));
    cases.push_back({ "name runs past the end", namePast });
    cases.push_back({ "duplicate type and id", MakeTable({ { "TEST", 1, "", Bytes("a") }, { "TEST", 1, "", Bytes("b") } }) });
    return cases;
}

TEST(ResourceTable, MalformedTablesAreRefusedWithMapReadErr)
{
    for (auto const& c : BadTables()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::ValidateResourceData(c.bytes.data(), c.bytes.size()), mapReadErr);
        int16_t before = CurResFile();
        // A value no open has set, so finding it unchanged shows that a refused open leaves the
        // output alone.
        int16_t refNum = -1;
        EXPECT_EQ(platform::OpenResourceData(c.bytes.data(), c.bytes.size(), &refNum), mapReadErr);
        EXPECT_EQ(refNum, -1) << "nothing opened";
        EXPECT_EQ(CurResFile(), before);
    }
    EXPECT_EQ(platform::ValidateResourceData(nullptr, 0), mapReadErr);
}

TEST(ResourceTable, StringListThatOverrunsItsDataReadsAsMissing)
{
    // Count says 3, but the second string claims more bytes than remain.
    std::vector<uint8_t> list { 0, 3, 2, 'o', 'k', 200, 'x' };
    // Opening succeeds because the table itself is well formed; the bad count and length lie
    // inside the resource's data and show up only when a string is read.
    OpenTable t(MakeTable({ { "STR#", 400, "", list } }));
    ASSERT_EQ(t.err(), noErr);
    Str255 s;
    GetIndString(s, 400, 1);
    EXPECT_EQ(PString(s), "ok");
    GetIndString(s, 400, 2);
    EXPECT_EQ(s[0], 0);
    // The third string can be found only by stepping over the second, so it is out of reach as
    // well.
    GetIndString(s, 400, 3);
    EXPECT_EQ(s[0], 0);

    // The length byte claims 9 characters and one follows. GetString reports this as mapReadErr,
    // not as a missing resource.
    std::vector<uint8_t> badStr { 9, 'a' };
    OpenTable t2(MakeTable({ { "STR ", 401, "", badStr } }));
    EXPECT_EQ(GetString(401), nullptr);
    EXPECT_EQ(ResError(), mapReadErr);
}

TEST(ResourceTable, ClosedTablesGiveTheirNumbersBack)
{
    // More opens than there are reference numbers: each close frees its number for the next.
    std::vector<uint8_t> bytes = MakeTable({ { "TEST", 1, "", Bytes("x") } });
    int16_t under = CurResFile();
    // A positive int16_t ends at 32767, so 40,000 opens succeed only if closed numbers are used
    // again.
    for (int i = 0; i < 40000; ++i) {
        int16_t ref = 0;
        ASSERT_EQ(platform::OpenResourceData(bytes.data(), bytes.size(), &ref), noErr) << "open " << i;
        ASSERT_NE(ref, 0);
        CloseResFile(ref);
    }
    EXPECT_EQ(CurResFile(), under);
}

}

// The big-endian reader every resource parser uses: fields in order, and a read past the end
// fails the reader for good without reading a byte beyond the block.
TEST(BeReader, ReadsInOrderAndFailsForGoodAtTheEnd)
{
    // A heap block of exactly its size, so ASan catches any read past it.
    std::vector<uint8_t> bytes { 0x12, 0x34, 0xFF, 0xFE, 0x01, 0x02, 0x03, 0x04, 3, 'a', 'b', 'c', 9 };
    // The reads below take 2 + 2 + 4 bytes and a 4-byte Pascal string, 12 of the 13, which leaves
    // one.
    platform::BeReader in(bytes.data(), bytes.size());
    EXPECT_EQ(in.U16(), 0x1234);
    EXPECT_EQ(in.I16(), -2);
    EXPECT_EQ(in.U32(), 0x01020304u);
    // Large enough for any Pascal string: a length byte and up to 255 characters.
    uint8_t s[256];
    in.PString(s);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s + 1), s[0]), "abc");
    EXPECT_TRUE(in.ok());
    EXPECT_EQ(in.remaining(), 1u);
    // Asks for two items of one byte with one byte left. The refusal itself puts the reader into
    // its failed state.
    EXPECT_FALSE(in.Need(2, 1));
    EXPECT_FALSE(in.ok()) << "a count larger than what remains fails";

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case kShort[] = { { "half a U16", { 0x12 } }, { "Pascal string longer than its block", { 5, 'a', 'b' } },
        { "nothing at all", {} } };
    for (Case const& c : kShort) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> block = c.bytes;
        // The empty case passes a null pointer explicitly, since data() of an empty vector may or
        // may not be null.
        platform::BeReader r(block.empty() ? nullptr : block.data(), block.size());
        // The 7 tells an untouched buffer from a cleared one. The one-byte block is read with U16
        // and leaves it at 7; the other two go through PString, which must set the length to 0.
        uint8_t out[256] = { 7, 'x' };
        if (block.size() == 1)
            EXPECT_EQ(r.U16(), 0);
        else
            r.PString(out);
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(out[0], block.size() == 1 ? 7 : 0) << "a failed string is empty";
        EXPECT_EQ(r.U8(), 0) << "a failed reader stays failed";
        // Even a request for no bytes gives null once the reader has failed.
        EXPECT_EQ(r.Take(0), nullptr);
    }
}
