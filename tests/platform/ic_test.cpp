// Internet Config over the key-value file: values across instances, permissions, sizes, and a
// malformed file that is refused and left alone.

#include "platform/ic/ic.h"
#include "platform/memory/memory.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// googletest builds a new fixture for each test, so each starts with its own temporary home and no
// store file. m_home is a member and therefore exists before SetUp starts the instance.
class ICTempHome : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ICStart(&m_inst, FourCC("DvBr")), noErr);
    }
    void TearDown() override
    {
        ICStop(m_inst);
    }
    std::string storePath() const { return m_home.Root() + "/config/brelm/ic.kv"; }
    // A store that does not exist reads as an empty vector, the same as an empty file.
    std::vector<uint8_t> storeBytes() const
    {
        std::ifstream in(storePath(), std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
    }

    testsupport::TempHome m_home { "brelm-ic" };
    ICInstance m_inst {};
};

// A Pascal string of 12 bytes: six letters, the byte 0xA5 and five more letters. The literal is
// split because the b would otherwise be taken as a hex digit of the escape.
unsigned char const kKey[] = "\x0cHelper\xA5" "brelm";
unsigned char const kOther[] = "\x05other";

TEST_F(ICTempHome, ValuesPersistAcrossInstances)
{
    // The value begins with a zero byte, so it survives only if lengths are used throughout and
    // not terminators. No ICBegin comes first, and the change is on disk when the call returns.
    ASSERT_EQ(ICSetPref(m_inst, kKey, 7, "\x00\x01\x02", 3), noErr);
    struct stat sb {};
    ASSERT_EQ(stat(storePath().c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);

    ICInstance other;
    // A different signature still sees the same values: they belong to the store and not to the
    // program that set them.
    ASSERT_EQ(ICStart(&other, FourCC("XXXX")), noErr);
    uint8_t buf[8] = {};
    // The size goes in as the room in the buffer and comes back as the full length of the value,
    // which is why it is set again before later reads.
    long size = sizeof buf;
    ICAttr attr = 0;
    ASSERT_EQ(ICGetPref(other, kKey, &attr, buf, &size), noErr);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(attr, 7u);
    EXPECT_EQ(memcmp(buf, "\x00\x01\x02", 3), 0);

    // Smaller buffer: what fits, the full size and icTruncatedErr; a null buffer asks the size.
    size = 2;
    EXPECT_EQ(ICGetPref(other, kKey, &attr, buf, &size), icTruncatedErr);
    EXPECT_EQ(size, 3);
    size = 0;
    EXPECT_EQ(ICGetPref(other, kKey, nullptr, nullptr, &size), noErr);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(ICGetPref(other, kOther, &attr, buf, &size), icPrefNotFoundErr);

    Handle h = NewHandle(0);
    // The handle starts with no bytes and is resized by the call to fit the value.
    ASSERT_EQ(ICFindPrefHandle(other, kKey, &attr, h), noErr);
    EXPECT_EQ(GetHandleSize(h), 3);
    DisposeHandle(h);

    EXPECT_EQ(ICDeletePref(other, kKey), noErr);
    EXPECT_EQ(ICDeletePref(other, kKey), icPrefNotFoundErr);
    size = sizeof buf;
    // The deletion was made through the other instance, so m_inst must not answer from an older
    // copy of its own.
    EXPECT_EQ(ICGetPref(m_inst, kKey, &attr, buf, &size), icPrefNotFoundErr);
    ICStop(other);
}

TEST_F(ICTempHome, BeginAndEndBracketChanges)
{
    ASSERT_EQ(ICBegin(m_inst, icReadOnlyPerm), noErr);
    // Brackets do not nest, even with the same permission; the first one stays open and still has
    // to be ended.
    EXPECT_EQ(ICBegin(m_inst, icReadOnlyPerm), paramErr);
    EXPECT_EQ(ICSetPref(m_inst, kKey, 0, "x", 1), icPermErr);
    EXPECT_EQ(ICEnd(m_inst), noErr);

    ASSERT_EQ(ICBegin(m_inst, icReadWritePerm), noErr);
    // Inside a read-write bracket changes are held back, unlike the unbracketed ICSetPref above,
    // and ICEnd writes both in one go.
    ASSERT_EQ(ICSetPref(m_inst, kKey, 0, "x", 1), noErr);
    ASSERT_EQ(ICSetPref(m_inst, kOther, 0, "yy", 2), noErr);
    EXPECT_FALSE(fs::exists(storePath())) << "nothing is written before ICEnd";
    ASSERT_EQ(ICEnd(m_inst), noErr);
    EXPECT_EQ(ICEnd(m_inst), paramErr);
    // The layout is the magic, a big-endian count of 2, then for each entry a key length, the key,
    // four bytes of attributes, four bytes of value length and the value. That is 8 + 22 + 16 = 46
    // bytes.
    std::vector<uint8_t> const expected = { 'B', 'r', 'I', 'C', 0, 0, 0, 2,
        12, 'H', 'e', 'l', 'p', 'e', 'r', 0xA5, 'b', 'r', 'e', 'l', 'm', 0, 0, 0, 0, 0, 0, 0, 1, 'x',
        5, 'o', 't', 'h', 'e', 'r', 0, 0, 0, 0, 0, 0, 0, 2, 'y', 'y' };
    EXPECT_EQ(storeBytes(), expected);

    std::vector<uint8_t> tooBig(kICMaxValueSize + 1);
    EXPECT_EQ(ICSetPref(m_inst, kKey, 0, tooBig.data(), long(tooBig.size())), paramErr);
    EXPECT_EQ(ICSetPref(m_inst, (unsigned char const*)"", 0, "x", 1), paramErr);
}

TEST_F(ICTempHome, MalformedStoreIsRefusedAndKept)
{
    // Nothing has been stored yet, so the directory has to be made by hand.
    fs::create_directories(m_home.Root() + "/config/brelm");
    // The count promises nine entries but a single byte follows it.
    std::vector<uint8_t> const junk = { 'B', 'r', 'I', 'C', 0, 0, 0, 9, 1 };
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // ICBegin looks. The instance was started earlier, which means the store is read at the call
    // and not at ICStart.
    std::ofstream(storePath(), std::ios::binary).write((char const*)junk.data(), std::streamsize(junk.size()));
    EXPECT_EQ(ICBegin(m_inst, icReadWritePerm), icPrefDataErr);
    EXPECT_EQ(ICSetPref(m_inst, kKey, 0, "x", 1), icPrefDataErr);
    long size = 4;
    char buf[4];
    EXPECT_EQ(ICGetPref(m_inst, kKey, nullptr, buf, &size), icPrefDataErr);
    // Refusing to write is what preserves the data: a fresh store saved over the file would lose
    // whatever it held.
    EXPECT_EQ(storeBytes(), junk);
}

TEST(ICStoreParser, RefusesMalformedFiles)
{
    // Appends one entry to a copy of the bytes and returns it, so calls can be nested to build two
    // entries. The lengths are passed apart from the data so that a case can make them disagree,
    // such as a value length of 5 with one byte behind it.
    auto entry = [](std::vector<uint8_t> v, uint8_t keyLen, char const* key, uint32_t valueLen, std::vector<uint8_t> value) {
        v.push_back(keyLen);
        v.insert(v.end(), key, key + strlen(key));
        // Writes both numbers high byte first: a value length of 2 becomes 0, 0, 0, 2.
        for (uint32_t x : { 0u, valueLen })
            for (int s = 24; s >= 0; s -= 8)
                v.push_back(uint8_t(x >> s));
        v.insert(v.end(), value.begin(), value.end());
        return v;
    };
    auto header = [](uint32_t count) {
        return std::vector<uint8_t> { 'B', 'r', 'I', 'C', uint8_t(count >> 24), uint8_t(count >> 16), uint8_t(count >> 8), uint8_t(count) };
    };
    struct Case {
        char const* name;
        std::vector<uint8_t> bytes;
        OSErr expect;
    } const cases[] = {
        { "empty file", {}, noErr },
        { "one entry", entry(header(1), 1, "k", 2, { 1, 2 }), noErr },
        { "bad magic", { 'B', 'r', 'I', 'X', 0, 0, 0, 0 }, icPrefDataErr },
        { "short header", { 'B', 'r', 'I', 'C', 0 }, icPrefDataErr },
        { "count over the limit", header(kICMaxEntries + 1), icPrefDataErr },
        { "count beyond the data", entry(header(2), 1, "k", 0, {}), icPrefDataErr },
        { "empty key", entry(header(1), 0, "", 0, {}), icPrefDataErr },
        { "value past the end", entry(header(1), 1, "k", 5, { 1 }), icPrefDataErr },
        { "value over the limit", entry(header(1), 1, "k", kICMaxValueSize + 1, {}), icPrefDataErr },
        { "duplicate key", entry(entry(header(2), 1, "k", 0, {}), 1, "k", 0, {}), icPrefDataErr },
        { "trailing bytes", [&] { auto v = entry(header(1), 1, "k", 0, {}); v.push_back(0); return v; }(), icPrefDataErr },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ICStoreMap map;
        EXPECT_EQ(platform::ParseICStore(c.bytes.data(), c.bytes.size(), &map), c.expect);
        if (c.expect != noErr) {
            // A refused file must not leave behind the entries read before the fault was found.
            EXPECT_TRUE(map.empty());
        } else if (!c.bytes.empty()) {
            // Writing the parsed map back has to give the same bytes, which ties the parser and
            // the writer to one format.
            EXPECT_EQ(platform::SerializeICStore(map), c.bytes);
        }
    }
}

}

namespace {

std::vector<std::string> g_opened;

TEST_F(ICTempHome, LaunchHandsOnOnlyAWholeCleanSelection)
{
    ICInstance inst = m_inst;
    // The list is global and would otherwise carry over from an earlier run in the same process.
    g_opened.clear();
    platform::SetICLaunchRecorder([](std::string const& url) { g_opened.push_back(url); });
    struct Case {
        std::string text;
        // Offsets into the text, with the end not included: in the second case 4 to 22 picks out
        // the 18 characters of the address.
        long start;
        long end;
        OSStatus result;
    };
    std::vector<Case> const cases {
        { "http://127.0.0.1/a", 0, 18, noErr },
        { "see http://127.0.0.1/b now", 4, 22, noErr },  // The selection alone.
        { "http://127.0.0.1/\nrm -rf", 0, 24, paramErr }, // A control character.
        { "http://127.0.0.1/c", 5, 5, paramErr },         // Empty.
        { "http://127.0.0.1/d", 0, 40, paramErr },        // Past the text.
        { "http://127.0.0.1/e", -1, 10, paramErr },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        // The call takes the bounds by pointer, so each case passes copies.
        long start = c.start;
        long end = c.end;
        EXPECT_EQ(ICLaunchURL(inst, reinterpret_cast<ConstStr255Param>("\0"), c.text.data(), long(c.text.size()), &start, &end),
            c.result);
    }
    long start = 0;
    long end = 5;
    EXPECT_EQ(ICLaunchURL(nullptr, nullptr, "http:", 5, &start, &end), paramErr);
    platform::SetICLaunchRecorder(nullptr);
    // The two accepted addresses appear in order and nothing else does, so a refused selection
    // hands on no part of itself.
    EXPECT_EQ(g_opened, (std::vector<std::string> { "http://127.0.0.1/a", "http://127.0.0.1/b" }));
}

}
