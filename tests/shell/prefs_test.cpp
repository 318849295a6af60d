// The preferences store: the file byte for byte, older and damaged files, the identifier and its
// checksum, the content settings in Internet Config, and a second running copy.

#include "shell/ma_prefs.h"
#include "platform/ic/ic.h"
#include "platform/resource/resource.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Tests place a file at m_prefsPath first and then construct a PrefsCls, which loads, repairs and
// rewrites it in its constructor. Offsets in the helpers count from the start of the record; the
// file puts a 4-byte length word before it.
class PrefsTempHome : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The file's name is 'STR ' 10550 when the resources are there, else the built-in name.
        std::string name = "The Brelm Prefs";
        // The resource is a Pascal string: the first byte is the length and the text follows
        // without a terminator. An empty one falls back to the built-in name.
        if (StringHandle h = GetString(10550); h && (*h)[0])
            name.assign(reinterpret_cast<char*>(*h) + 1, (*h)[0]);
        m_prefsPath = m_home.Root() + "/config/brelm/" + name;
    }
    // A file that cannot be opened reads as empty, so tests check the size before they index into
    // the result.
    static Bytes readFile(std::string const& path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), {});
    }
    static void writeFile(std::string const& path, Bytes const& bytes)
    {
        // The folder may not exist yet, since tests write here before any PrefsCls has run.
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // The factory file as it must appear on disk, except for the identifier and its checksum,
    // which differ for each installation and are patched in with putID.
    static Bytes golden() { return readFile(std::string(BRELM_SOURCE_DIR) + "/tests/golden/prefs/factory.bin"); }

    // Writers of the stored form, at record offsets (the file adds 4 for the length word).
    static void put16(Bytes& f, size_t off, uint16_t v)
    {
        // Big-endian whatever the host: put16(f, 614, 3) sets byte 618 to 0 and byte 619 to 3.
        // Nothing checks the bounds, so f must already reach past the offset.
        f[4 + off] = uint8_t(v >> 8);
        f[5 + off] = uint8_t(v);
    }
    static void put32(Bytes& f, size_t off, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            f[4 + off + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    }
    static void putPoint(Bytes& f, size_t off, int16_t v, int16_t h)
    {
        put16(f, off, uint16_t(v));
        put16(f, off + 2, uint16_t(h));
    }
    // No terminator is added. A text shorter than the one it replaces must bring its own, or the
    // end of the old one stays readable.
    static void putText(Bytes& f, size_t off, std::string const& s) { memcpy(f.data() + 4 + off, s.data(), s.size()); }
    // The words are taken in host order, so the sum depends on the host, while putID stores it
    // big-endian like other numbers. For kCustomID on a little-endian host the four words combine
    // to 0x00800080, and with the start value the sum is 0xA525A525.
    static uint32_t checksumOf(uint8_t const* id)
    {
        uint32_t sum = 0xA5A5A5A5;
        for (int i = 0; i < 16; i += 4) {
            uint32_t w;
            memcpy(&w, id + i, 4);
            sum ^= w;
        }
        return sum;
    }
    // The identifier at 16 and its checksum at 660 must change together; with a sum that does not
    // match, loading throws the identifier away and makes a new one.
    static void putID(Bytes& f, uint8_t const* id)
    {
        memcpy(f.data() + 4 + 16, id, 16);
        put32(f, 660, checksumOf(id));
    }

    // All sixteen bytes differ, so a shifted or partly read identifier cannot compare equal.
    static constexpr uint8_t kCustomID[16] = { 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x98, 0x19, 0x9A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F };

    // A stored record with values unlike the factory ones.
    static Bytes customFile()
    {
        // The length word of the factory file, 904, is kept; tests that cut or extend the record
        // change it themselves.
        Bytes f = golden();
        putPoint(f, 0, 1, 2);
        putID(f, kCustomID);
        // The new address has 19 characters and the factory one 23, so without the added zero the
        // last four of the old one would still follow it.
        putText(f, 68, std::string("brelm://a.example:1") + '\0');
        putText(f, 580, "me");
        put16(f, 614, 3);
        put32(f, 700, 5);
        putPoint(f, 708, 111, 112);
        putText(f, 740, "bob");
        return f;
    }

    testsupport::TempHome m_home { "brelm-prefs" };
    std::string m_prefsPath;
};

// The Internet Config key is a Pascal string too. The bullet takes three bytes in UTF-8, so the
// length byte is 8 + 3 + 12 = 23.
Bytes const kContentKey = [] {
    std::string k = std::string("726658FF") + "\xE2\x80\xA2" + "EncodingData";
    Bytes p(1, uint8_t(k.size()));
    p.insert(p.end(), k.begin(), k.end());
    return p;
}();

// The word scrambler, written out here so that the stored form is checked against its definition.
uint32_t unscramble(uint32_t w)
{
    // The XOR goes first because it was applied last when scrambling; then the two bits of each
    // neighbouring pair change places. The stored word 0x3C71E5AA becomes 2 after the XOR and 1
    // after the swap.
    w ^= 0x3c71e5a8;
    return ((w & 0xAAAAAAAA) >> 1) | ((w & 0x55555555) << 1);
}

TEST_F(PrefsTempHome, FirstRunWritesTheFactoryRecord)
{
    Bytes id;
    {
        // This copy must be gone before the next one starts: while it lives it holds the right to
        // write the file, and a second copy would get wrPermErr from Save.
        PrefsCls prefs;
        EXPECT_EQ(prefs.GetError(), 0);
        Bytes file = readFile(m_prefsPath);
        ASSERT_EQ(file.size(), 908u);
        Bytes expected = golden();
        // The identifier is new in each first run, so the expected bytes take it from the settings
        // just made.
        putID(expected, prefs.settings.installID);
        EXPECT_EQ(file, expected);
        EXPECT_EQ(prefs.settings.idChecksum, prefs.IDChecksum());
        struct stat sb {};
        ASSERT_EQ(stat(m_prefsPath.c_str(), &sb), 0);
        // The file is readable and writable by its owner only.
        EXPECT_EQ(sb.st_mode & 0777, 0600u);
        EXPECT_STREQ(prefs.settings.defaultURL, "brelm://127.0.0.1:12005");
        EXPECT_FALSE(prefs.haveCookieDefault());
        id.assign(prefs.settings.installID, prefs.settings.installID + 16);
    }
    // The identifier is made once and kept across runs.
    PrefsCls again;
    EXPECT_EQ(again.GetError(), 0);
    EXPECT_EQ(Bytes(again.settings.installID, again.settings.installID + 16), id);
    Bytes expected = golden();
    putID(expected, id.data());
    EXPECT_EQ(readFile(m_prefsPath), expected);
}

TEST_F(PrefsTempHome, EveryFieldRoundTrips)
{
    PfGenSettingRec written;
    {
        PrefsCls prefs;
        auto* bytes = reinterpret_cast<uint8_t*>(&prefs.settings);
        // The pattern repeats only after 256 bytes, so a field stored at a slightly wrong offset
        // shows up as a difference.
        for (size_t i = 0; i < sizeof prefs.settings; ++i)
            bytes[i] = uint8_t(i * 7 + 3);
        // Loading puts a zero in the last byte of each text. These are set beforehand, or the
        // comparison at the end would fail on bytes that loading is meant to change.
        prefs.settings.defaultURL[511] = prefs.settings.userName[32] = 0;
        prefs.settings.loginName[127] = prefs.settings.loginPassword[32] = 0;
        // From here on the values lie inside the limits that loading enforces; a raw pattern value
        // could be clamped and would not come back equal.
        prefs.settings.speechVoice = 5;
        prefs.settings.ownVoice = 17;
        prefs.settings.smallTextSize = 12;
        prefs.settings.balloonTextSize = 14;
        prefs.settings.logTextSize = 16;
        prefs.settings.chatWinPos = { 0x0102, 0x0304 };
        prefs.settings.cacheSizeLimit = 0x0A0B0C0D;
        prefs.settings.soundVolume = 0xC5;
        // These sizes have a lower limit on loading, and a pattern with the high bit set would be
        // negative. 0x0123 and 0x0145 are 291 and 325, with two different bytes each so that a
        // swap would show.
        for (Point* size : { &prefs.settings.logWinSize, &prefs.settings.roomListSize, &prefs.settings.propListSize,
                 &prefs.settings.propImportSize, &prefs.settings.soundsWinSize, &prefs.settings.userListSize,
                 &prefs.settings.scriptEditorSize })
            *size = { 0x0123, 0x0145 };
        // Must come after the pattern fill, which overwrote both the identifier and its sum. With
        // a wrong sum the reload would replace the identifier.
        prefs.settings.idChecksum = prefs.IDChecksum();
        written = prefs.settings;
        ASSERT_EQ(prefs.Save(), noErr);
        Bytes file = readFile(m_prefsPath);
        ASSERT_EQ(file.size(), 908u);
        EXPECT_EQ(Bytes(file.begin() + 4, file.begin() + 8), (Bytes { 1, 2, 3, 4 })) << "a Point is v then h, big-endian";
        // File offset 704 is record offset 700 plus the length word.
        EXPECT_EQ(Bytes(file.begin() + 704, file.begin() + 708), (Bytes { 0x0A, 0x0B, 0x0C, 0x0D }));
        EXPECT_EQ(memcmp(file.data() + 20, written.installID, 16), 0) << "the identifier is stored as held";
    }
    PrefsCls prefs;
    EXPECT_EQ(prefs.GetError(), 0);
    EXPECT_EQ(memcmp(&prefs.settings, &written, sizeof written), 0);
}

// Every number of the stored record, as the file layout lists them: offset and width. Points are
// two 2-byte numbers. Every other byte (text, single bytes, padding, reserved areas, the install
// identifier) is stored as held.
struct StoredNumber {
    // Counted from the start of the record, without the length word.
    uint16_t offset;
    uint8_t width;
};
// A numeric field missing from this table is expected to be stored as held, so on a little-endian
// host the layout test fails for it. The entry { 660, 4 } is the identifier's checksum and { 700,
// 4 } the cache limit.
constexpr StoredNumber kStoredNumbers[] = {
    { 0, 2 }, { 2, 2 }, { 4, 2 }, { 6, 2 }, { 8, 2 }, { 10, 2 }, { 12, 2 }, { 14, 2 },
    { 614, 2 }, { 618, 2 },
    { 620, 2 }, { 622, 2 }, { 624, 2 }, { 626, 2 }, { 628, 2 }, { 630, 2 }, { 632, 2 }, { 634, 2 },
    { 636, 2 }, { 638, 2 }, { 640, 2 }, { 642, 2 }, { 644, 2 }, { 646, 2 }, { 648, 2 }, { 650, 2 },
    { 654, 2 }, { 656, 2 }, { 660, 4 }, { 670, 2 }, { 672, 4 },
    { 676, 2 }, { 678, 2 }, { 680, 2 }, { 682, 2 }, { 684, 2 },
    { 688, 2 }, { 690, 2 }, { 692, 2 }, { 694, 2 }, { 696, 2 }, { 698, 2 }, { 700, 4 },
    { 704, 2 }, { 706, 2 }, { 708, 2 }, { 710, 2 }, { 712, 2 }, { 714, 2 }, { 716, 2 }, { 718, 2 },
    { 722, 2 }, { 724, 2 }, { 728, 2 }, { 730, 2 }, { 732, 2 }, { 734, 2 }, { 736, 2 },
};

TEST_F(PrefsTempHome, EachStoredByteFollowsTheFileLayout)
{
    // The offsets in the table hold only for this size; if the structure changes, the table has to
    // be checked against it.
    ASSERT_EQ(sizeof(PfGenSettingRec), 904u);
    PrefsCls prefs;
    auto* held = reinterpret_cast<uint8_t*>(&prefs.settings);
    for (size_t i = 0; i < sizeof prefs.settings; ++i)
        held[i] = uint8_t(i * 7 + 3);
    // Copied before Save, so the file is compared with what was held at the call. The pattern
    // leaves values out of range, such as 48823 for the volume at offset 684, and they must reach
    // the file unchanged: limits are applied on loading, not on saving.
    Bytes const memory(held, held + sizeof prefs.settings);
    ASSERT_EQ(prefs.Save(), noErr);
    Bytes const file = readFile(m_prefsPath);
    ASSERT_EQ(file.size(), 908u);
    // What each file byte must be: the held byte, or for a number its big-endian form.
    Bytes expected(memory);
    for (StoredNumber const& n : kStoredNumbers) {
        uint64_t value = 0;
        memcpy(&value, memory.data() + n.offset, n.width); // Host order (little-endian here).
        // The held bytes 0x03 0x0A at offset 0 read as 0x0A03 on a little-endian host and are
        // expected as 0x0A 0x03. On a big-endian host the held bytes already have the file's
        // order, so nothing is rewritten.
        if constexpr (std::endian::native == std::endian::little)
            for (int k = 0; k < n.width; ++k)
                expected[n.offset + size_t(k)] = uint8_t(value >> (8 * (n.width - 1 - k)));
    }
    // The remembered password (868, 33 bytes) is stored masked with the install identifier (16).
    shell::PfMaskLoginPassword(reinterpret_cast<char*>(expected.data() + 868), 33, memory.data() + 16);
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(file[4 + i], expected[i]) << "record offset " << i;
}

TEST_F(PrefsTempHome, ShorterRecordKeepsFactoryValuesBeyondIt)
{
    Bytes f = customFile();
    // The record ends exactly where the cache limit begins, so that field and those behind it,
    // such as the user list size at 708, keep their factory values.
    f[0] = 0, f[1] = 0, f[2] = 0x02, f[3] = 0xBC; // 700
    f.resize(4 + 700);
    writeFile(m_prefsPath, f);
    PrefsCls prefs;
    EXPECT_EQ(prefs.GetError(), 0);
    EXPECT_EQ(prefs.settings.chatWinPos, (Point { 1, 2 }));
    EXPECT_STREQ(prefs.settings.defaultURL, "brelm://a.example:1");
    EXPECT_EQ(memcmp(prefs.settings.installID, kCustomID, 16), 0);
    EXPECT_EQ(prefs.settings.cacheSizeLimit, 10485760u);
    EXPECT_EQ(prefs.settings.userListSize, (Point { 300, 200 }));
    EXPECT_STREQ(prefs.settings.loginName, "");
}

// A short record is rewritten whole at once, so that what it lacked is not made again at the next
// start: with a length word of 0 or 20 the identifier is new, and must then stay.
TEST_F(PrefsTempHome, ShorterRecordIsBroughtToFullSizeAndItsIdentifierKept)
{
    // The identifier occupies offsets 16 to 31. With 20 only four of its bytes are there, with 700
    // all of them, and hence the test for length >= 32 below.
    for (uint32_t length : { 0u, 20u, 700u }) {
        SCOPED_TRACE(length);
        Bytes f = customFile();
        // The upper two bytes of the length word are already zero, as 904 is 0x0388.
        f[2] = uint8_t(length >> 8), f[3] = uint8_t(length);
        f.resize(4 + length);
        writeFile(m_prefsPath, f);
        Bytes id;
        {
            PrefsCls prefs;
            EXPECT_EQ(prefs.GetError(), 0);
            // At 700 the identifier and its checksum at 660 are both inside the record, so it is
            // accepted as it stands.
            EXPECT_EQ(memcmp(prefs.settings.installID, kCustomID, 16) == 0, length >= 32);
            id.assign(prefs.settings.installID, prefs.settings.installID + 16);
            Bytes file = readFile(m_prefsPath);
            ASSERT_EQ(file.size(), 908u);
            EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes { 0, 0, 3, 0x88 }));
        }
        PrefsCls again;
        EXPECT_EQ(Bytes(again.settings.installID, again.settings.installID + 16), id);
        // The window position needs the first four bytes; with a length of 0 it stays at the
        // factory position.
        EXPECT_EQ(again.settings.chatWinPos, length >= 4 ? (Point { 1, 2 }) : (Point { 60, 60 }));
    }
}

TEST_F(PrefsTempHome, LongerFileKeepsItsTail)
{
    Bytes f = customFile();
    // 192 bytes are added to the 908, but the length word counts only 96 of them as record. The
    // other 96 lie beyond it, and both parts have to survive.
    f[2] = 0x03, f[3] = 0xE8; // 1000
    for (int i = 0; i < 192; ++i)
        f.push_back(uint8_t(0xF0 ^ i));
    writeFile(m_prefsPath, f);
    PrefsCls prefs;
    EXPECT_EQ(prefs.GetError(), 0);
    EXPECT_EQ(prefs.settings.userListSize, (Point { 111, 112 }));
    EXPECT_STREQ(prefs.getLoginName().c_str(), "bob");
    prefs.settings.chatWinPos = { 9, 9 };
    ASSERT_EQ(prefs.Save(), noErr);
    Bytes after = readFile(m_prefsPath);
    // Save replaces the first 908 bytes only. The length word drops to 904 while the file stays
    // 1100 bytes long, so the extra bytes now all lie past the counted record.
    ASSERT_EQ(after.size(), f.size());
    EXPECT_EQ(Bytes(after.begin(), after.begin() + 4), (Bytes { 0, 0, 3, 0x88 }));
    EXPECT_EQ(Bytes(after.begin() + 908, after.end()), Bytes(f.begin() + 908, f.end()));
    EXPECT_EQ(Bytes(after.begin() + 4, after.begin() + 8), (Bytes { 0, 9, 0, 9 }));
}

// A damaged file is set aside whole, never written over; the bytes read are kept in the settings,
// which go into a new file at once. The damage is said on standard error and kept for the log.
TEST_F(PrefsTempHome, DamagedFilesAreSetAsideAndWhatWasReadIsKept)
{
    Bytes const custom = customFile();
    auto cut = [&](size_t n) { return Bytes(custom.begin(), custom.begin() + long(n)); };
    // Each case gives the damaged bytes and what must survive of them. In the cut inside a Point
    // three bytes are read: v is complete, and h gets its high byte 0 over the factory 60, whose
    // low byte stays, so the result is { 1, 60 }. In the cut after 500 bytes the address field is
    // incomplete, but its text and terminator were read.
    struct Case {
        char const* name;
        Bytes bytes;
        Point chatWinPos;
        bool keepsID;
        char const* url;
        char const* logged; // What the damage is logged as.
    } const cases[] = {
        { "zero-length file", {}, { 60, 60 }, false, "brelm://127.0.0.1:12005", "has no whole length word" },
        { "two bytes", cut(2), { 60, 60 }, false, "brelm://127.0.0.1:12005", "has no whole length word" },
        { "length word only", cut(4), { 60, 60 }, false, "brelm://127.0.0.1:12005", "shorter than its length word" },
        { "cut inside a Point", cut(4 + 3), { 1, 60 }, false, "brelm://127.0.0.1:12005", "shorter than its length word" },
        { "cut inside the identifier", cut(4 + 20), { 1, 2 }, false, "brelm://127.0.0.1:12005", "shorter than its length word" },
        { "cut after 500 bytes", cut(4 + 500), { 1, 2 }, true, "brelm://a.example:1", "shorter than its length word" },
        { "cut before the last byte", cut(907), { 1, 2 }, true, "brelm://a.example:1", "shorter than its length word" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(m_prefsPath, c.bytes);
        // Capturing starts before the constructor, since the damage is reported while the file is
        // loaded.
        testing::internal::CaptureStderr();
        PrefsCls prefs;
        std::string const said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(c.logged), std::string::npos) << said;
        EXPECT_EQ(prefs.GetError(), 0) << "a damaged file does not stop the start";
        std::vector<std::string> notices = prefs.TakeNotices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_NE(notices[0].find(c.logged), std::string::npos);
        std::string const aside = m_prefsPath + " damaged 1";
        if (c.bytes.empty()) {
            EXPECT_FALSE(fs::exists(aside)) << "an empty file holds nothing to keep";
        } else {
            EXPECT_EQ(readFile(aside), c.bytes) << "set aside as it was";
            EXPECT_NE(notices[0].find("set aside as \"" + fs::path(aside).filename().string() + "\""), std::string::npos) << notices[0];
            // Removed so that the next case finds the number 1 free again.
            fs::remove(aside);
        }
        EXPECT_EQ(prefs.settings.chatWinPos, c.chatWinPos);
        EXPECT_STREQ(prefs.settings.defaultURL, c.url);
        EXPECT_EQ(memcmp(prefs.settings.installID, kCustomID, 16) == 0, c.keepsID);
        // Also holds where the stored sum at 660 was cut off, as after 500 bytes: the complete
        // identifier is kept and gets a matching sum.
        EXPECT_EQ(prefs.settings.idChecksum, prefs.IDChecksum());
        // Rewritten at once, whole.
        Bytes file = readFile(m_prefsPath);
        ASSERT_EQ(file.size(), 908u);
        EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes { 0, 0, 3, 0x88 }));
        EXPECT_EQ(memcmp(file.data() + 20, prefs.settings.installID, 16), 0);
        if (c.keepsID) {
            // Only cases that keep the identifier get here. The cut after 500 bytes ends before
            // the voice at 614 and the cache limit at 700, which stay at 1 and 10485760; the cut
            // before the last byte still has 3 and 5.
            EXPECT_EQ(prefs.settings.speechVoice, c.bytes.size() > 4 + 616 ? 3 : 1);
            EXPECT_EQ(prefs.settings.cacheSizeLimit, c.bytes.size() > 4 + 704 ? 5u : 10485760u);
        }
    }
}

// A folder where the file belongs stops nothing: it is set aside whole (a second one beside the
// first), and a new file takes its place.
TEST_F(PrefsTempHome, AFolderWhereTheFileBelongsIsSetAsideAndNamed)
{
    fs::create_directories(m_prefsPath + "/inside");
    // The first number is taken, so the folder must move to 2 instead of replacing what is there.
    fs::create_directories(m_prefsPath + " damaged 1");
    testing::internal::CaptureStderr();
    {
        PrefsCls prefs;
        std::string const said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(prefs.GetError(), 0) << said;
        EXPECT_NE(said.find("is a folder"), std::string::npos) << said;
        std::vector<std::string> notices = prefs.TakeNotices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_NE(notices[0].find(fs::path(m_prefsPath).filename().string() + " damaged 2"), std::string::npos) << notices[0];
        // The inner folder shows that the move took the contents along.
        EXPECT_TRUE(fs::is_directory(m_prefsPath + " damaged 2/inside")) << "the folder is kept whole";
        EXPECT_EQ(readFile(m_prefsPath).size(), 908u);
    }
}

TEST_F(PrefsTempHome, AnUnreadableFileIsSetAsideAndNamed)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads a file of mode 000";
    writeFile(m_prefsPath, customFile());
    ASSERT_EQ(chmod(m_prefsPath.c_str(), 0), 0);
    testing::internal::CaptureStderr();
    PrefsCls prefs;
    std::string const said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(prefs.GetError(), 0);
    EXPECT_NE(said.find("cannot be read"), std::string::npos) << said;
    // Only its existence is checked, as the file keeps the mode that makes it unreadable.
    EXPECT_TRUE(fs::exists(m_prefsPath + " damaged 1"));
    EXPECT_EQ(readFile(m_prefsPath).size(), 908u);
}

TEST_F(PrefsTempHome, StringsAreTerminatedAndNumbersClamped)
{
    Bytes f = customFile();
    // The texts fill their fields to the last byte with no terminator; the address runs from 68
    // right up to the user name at 580. Without a zero set on loading, reading one would run on
    // into the next field.
    putText(f, 68, std::string(512, 'A'));
    putText(f, 580, std::string(33, 'B'));
    putText(f, 740, std::string(128, 'C'));
    std::string masked(33, 'D');
    // Masked with the identifier already in f, the same one loading uses to unmask. All 33 bytes
    // come back as D, and the last one gives way to the terminator.
    shell::PfMaskLoginPassword(masked.data(), masked.size(), f.data() + 4 + 16);
    putText(f, 868, masked);
    // Voice 0 rises to 1 and voice 99 falls to 21. The text sizes 0 and 3 rise to the minimum and
    // 500 falls to the maximum.
    put16(f, 614, 0);
    put16(f, 618, 99);
    put16(f, 728, 0);
    put16(f, 730, 500);
    put16(f, 734, 3);
    put16(f, 684, 40000); // A volume past 32,767 overflows the sounds window's control scale.
    putPoint(f, 8, 20000, 94); // A log window taller than any screen and narrower than it opens.
    putPoint(f, 624, -5, 300);
    writeFile(m_prefsPath, f);
    PrefsCls prefs;
    EXPECT_EQ(strlen(prefs.settings.defaultURL), 511u);
    EXPECT_EQ(strlen(prefs.settings.userName), 32u);
    EXPECT_EQ(prefs.getLoginName(), std::string(127, 'C'));
    EXPECT_EQ(prefs.getLoginPassword(), std::string(32, 'D'));
    EXPECT_EQ(prefs.settings.speechVoice, 1);
    EXPECT_EQ(prefs.settings.ownVoice, 21);
    EXPECT_EQ(prefs.settings.smallTextSize, kPfMinTextSize);
    EXPECT_EQ(prefs.settings.balloonTextSize, kPfMaxTextSize);
    EXPECT_EQ(prefs.settings.logTextSize, kPfMinTextSize);
    EXPECT_EQ(prefs.settings.soundVolume, 256);
    // Both parts of a size are limited on their own: 94 rises to 100 here, while for the room list
    // -5 rises to 100 and the valid 300 beside it stays.
    EXPECT_EQ(prefs.settings.logWinSize.h, 100);
    EXPECT_LE(prefs.settings.logWinSize.v, 16384);
    EXPECT_EQ(prefs.settings.roomListSize, (Point { 100, 300 }));
}

TEST_F(PrefsTempHome, ChecksumMismatchMakesANewIdentifierAndSavesIt)
{
    Bytes f = customFile();
    // One flipped bit in the stored sum is enough. The identifier itself is intact but can no
    // longer be confirmed, so it is replaced.
    put32(f, 660, checksumOf(kCustomID) ^ 1);
    writeFile(m_prefsPath, f);
    PrefsCls prefs;
    EXPECT_EQ(prefs.GetError(), 0);
    EXPECT_NE(memcmp(prefs.settings.installID, kCustomID, 16), 0);
    EXPECT_EQ(prefs.settings.idChecksum, prefs.IDChecksum());
    EXPECT_EQ(prefs.settings.chatWinPos, (Point { 1, 2 })) << "the other settings stay";
    Bytes file = readFile(m_prefsPath);
    // Built anew rather than from f, whose checksum was spoiled; only the identifier and its sum
    // may differ from the custom file.
    Bytes expected = customFile();
    putID(expected, prefs.settings.installID);
    EXPECT_EQ(file, expected) << "saved at once";
}

TEST_F(PrefsTempHome, ContentSettingsAreScrambledInInternetConfigAndSurviveTheFile)
{
    // Cleared first, because the comparisons below cover all 44 bytes, including those behind the
    // short password.
    PfContentSettingRec set {};
    set.ratingsEnforced = 1;
    strcpy(set.password, "secret");
    set.allowUnrated = 1;
    set.limitRating4 = 2;
    set.limitRating2 = 3;
    set.limitRating1 = 4;
    set.limitRating3 = -5;
    {
        PrefsCls prefs;
        EXPECT_EQ(prefs.contentSettings.limitRating1, 1);
        prefs.contentSettings = set;
        ASSERT_EQ(prefs.Save(), noErr);
    }
    ICInstance ic;
    ASSERT_EQ(ICStart(&ic, FourCC("test")), noErr);
    // The buffer holds one word more than is stored, so a value that is too long would show in the
    // size. On input size is the room available, on output the length found.
    uint32_t words[12] = {};
    long size = sizeof words;
    // Starts at 1 so that the 0 expected below must have been written by the call.
    ICAttr attr = 1;
    ASSERT_EQ(ICGetPref(ic, kContentKey.data(), &attr, words, &size), noErr);
    EXPECT_EQ(size, 44);
    EXPECT_EQ(attr, 0u);
    for (int i = 0; i < 11; ++i)
        words[i] = unscramble(words[i]);
    EXPECT_EQ(memcmp(words, &set, 44), 0);

    // With the file gone, the settings can only come back from Internet Config.
    fs::remove(m_prefsPath);
    {
        PrefsCls prefs;
        EXPECT_EQ(prefs.GetError(), 0);
        EXPECT_EQ(memcmp(&prefs.contentSettings, &set, 44), 0) << "read back after the file was deleted";
    }
    ICStop(ic);
}

TEST_F(PrefsTempHome, DamagedContentSettingsAreSetAsideAndTheNextChangeIsStored)
{
    ICInstance ic;
    ASSERT_EQ(ICStart(&ic, FourCC("test")), noErr);
    // A key that is absent or cannot be read gives an empty result. The 64 bytes hold the longest
    // value used here, 48.
    auto read = [&](Bytes const& key) {
        Bytes value(64);
        long size = long(value.size());
        OSStatus err = ICGetPref(ic, key.data(), nullptr, value.data(), &size);
        value.resize(err == noErr ? size_t(size) : 0);
        return value;
    };
    auto asideKey = [](int n) {
        Bytes k = kContentKey;
        std::string suffix = " damaged " + std::to_string(n);
        k.insert(k.end(), suffix.begin(), suffix.end());
        // The length byte must count the suffix but not itself: 23 plus the 10 characters of "
        // damaged 1" make 33.
        k[0] = uint8_t(k.size() - 1);
        return k;
    };
    // Each damaged value (short, long) is moved aside under a key of its own; nothing is lost.
    Bytes const shortJunk(43, 0x5A), longJunk(48, 0xA5);
    int n = 0;
    for (Bytes const& junk : { shortJunk, longJunk }) {
        SCOPED_TRACE(junk.size());
        ++n;
        ASSERT_EQ(ICSetPref(ic, kContentKey.data(), 7, junk.data(), long(junk.size())), noErr);
        PrefsCls prefs;
        EXPECT_EQ(prefs.contentSettings.ratingsEnforced, 0) << "factory values";
        EXPECT_EQ(prefs.contentSettings.limitRating3, 1);
        EXPECT_EQ(read(asideKey(n)), junk);
        Bytes now = read(kContentKey);
        EXPECT_TRUE(now.empty() || now.size() == 44) << "the damaged value no longer stands in the settings' place";
    }
    EXPECT_EQ(read(asideKey(1)), shortJunk) << "the first one set aside is kept";
    // The next change is stored, even one back to the factory values.
    ASSERT_EQ(ICSetPref(ic, kContentKey.data(), 0, shortJunk.data(), 43), noErr);
    {
        PrefsCls prefs;
        prefs.contentSettings.ratingsEnforced = 1;
        ASSERT_EQ(prefs.Save(), noErr);
        // The second save puts back a factory value. If it were left out because it equals the
        // default, the 1 from the first save would remain stored.
        prefs.contentSettings.ratingsEnforced = 0;
        ASSERT_EQ(prefs.Save(), noErr);
    }
    Bytes stored = read(kContentKey);
    ASSERT_EQ(stored.size(), 44u);
    uint32_t first;
    memcpy(&first, stored.data(), 4);
    // The first byte of the record is ratingsEnforced, the low byte of the word on a little-endian
    // host. The swap stays within bit pairs, so the other three bytes do not affect it.
    EXPECT_EQ(unscramble(first) & 0xFF, 0u);
    PrefsCls again;
    EXPECT_EQ(again.contentSettings.limitRating1, 1);
    ICStop(ic);
}

TEST_F(PrefsTempHome, UnreadableInternetConfigIsNeverOverwritten)
{
    // Internet Config's store is replaced by bytes it cannot use. The preferences must start with
    // factory content settings and still save their own file.
    Bytes const junk = { 'B', 'r', 'I', 'C', 0, 0, 0, 1, 0 };
    writeFile(m_home.Root() + "/config/brelm/ic.kv", junk);
    {
        PrefsCls prefs;
        EXPECT_EQ(prefs.GetError(), 0);
        EXPECT_EQ(prefs.contentSettings.limitRating4, 1);
        EXPECT_EQ(prefs.Save(), noErr);
    }
    // Checked after the object is gone, so a write from its destructor would be caught too.
    EXPECT_EQ(readFile(m_home.Root() + "/config/brelm/ic.kv"), junk);
}

TEST_F(PrefsTempHome, SecondRunningCopyStoresOnlyItsContentSettings)
{
    // Held by pointer so that the first copy can be ended in the middle of the test, while the
    // second one comes and goes during its life.
    auto first = std::make_unique<PrefsCls>();
    strcpy(first->settings.userName, "first");
    ASSERT_EQ(first->Save(), noErr);
    Bytes const saved = readFile(m_prefsPath);
    {
        PrefsCls second;
        EXPECT_EQ(second.GetError(), 0);
        EXPECT_STREQ(second.settings.userName, "first") << "the settings are read";
        EXPECT_EQ(memcmp(second.settings.installID, first->settings.installID, 16), 0);
        strcpy(second.settings.userName, "second");
        second.contentSettings.ratingsEnforced = 1;
        // The error concerns the preferences file alone; the same call still stores the content
        // settings, as checked below.
        EXPECT_EQ(second.Save(), wrPermErr);
    }
    EXPECT_EQ(readFile(m_prefsPath), saved);
    ICInstance ic;
    ASSERT_EQ(ICStart(&ic, FourCC("test")), noErr);
    long size = 0;
    EXPECT_EQ(ICGetPref(ic, kContentKey.data(), nullptr, nullptr, &size), noErr);
    uint32_t words[11];
    // The size is both input and output and was used by the call before, so the room available has
    // to be given again.
    size = sizeof words;
    ASSERT_EQ(ICGetPref(ic, kContentKey.data(), nullptr, words, &size), noErr);
    // The file is the first copy's; the content settings are stored by either.
    EXPECT_EQ(unscramble(words[0]) & 0xFF, 1u);
    ICStop(ic);
    // Ending the first copy releases its hold on the file.
    first.reset();
    // Once the first copy has quit, the next start can write again.
    PrefsCls third;
    EXPECT_EQ(third.Save(), noErr);
}

TEST_F(PrefsTempHome, LoginAccessorsKeepTheirLimits)
{
    PrefsCls prefs;
    std::string const longName(200, 'n');
    prefs.setLoginName(longName.c_str());
    // The field has 128 bytes and the last is kept for the terminator, so 127 of the 200
    // characters remain. The password likewise keeps 32 of 40 in its 33 bytes.
    EXPECT_EQ(prefs.getLoginName(), std::string(127, 'n'));
    std::string const longPassword(40, 'p');
    prefs.setLoginPassword(longPassword.c_str());
    EXPECT_EQ(prefs.getLoginPassword(), std::string(32, 'p'));
    EXPECT_FALSE(prefs.getRememberLogin());
    prefs.setRememberLogin(true);
    EXPECT_TRUE(prefs.getRememberLogin());
    EXPECT_EQ(prefs.settings.rememberLogin, 1);
}

}
