// Framework services: error codes and texts, the exception, mutexes, the scrambler, string and
// byte-order helpers, handle resizing.

#include "platform/memory/memory.h"
#include "resources/app_resources.h"
#include "shell/dvf_framework.h"
#include "tests/platform/menu_dialog_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>

namespace {

// Checks the framework's basic services by calling them directly and comparing the results with
// literal values or with what the C library gives on the same machine. The error tests work in two
// steps: DVF_ErRegister packs a module and an error into one word, and GetErrorDesc looks up that
// word's text in the module's 'ERTX' table. The lookups need the application's resources, so this
// fixture loads them first, while tests that need no table run without it. The mutex and thread
// tests start real threads and join or poll them before reading a result.
class DvfErrors : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(platform::LoadAppResources(), noErr); }
};

TEST(DvfErRegister, KeepsTheModuleAndTheLowerHalf)
{
    // The module goes in the upper 16 bits and the error, cut to 16 bits, in the lower: -43 is
    // 0xFFD5, so module 5 gives 0x0005FFD5. Error 0 stays 0 whatever the module, so a result can
    // be tested against zero.
    struct Case {
        int32_t module;
        int16_t error;
        uint32_t expect;
    } const cases[] = {
        { -1, -108, 0xFFFFFF94u },
        { 5, -43, 0x0005FFD5u },
        { 5, 0, 0u },
        { -1, 0, 0u },
        { 0, 12, 0x0000000Cu },
        { 0x1234, 1, 0x12340001u },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.module) + "," + std::to_string(c.error));
        EXPECT_EQ(DVF_ErRegister(c.module, c.error), c.expect);
    }
}

TEST_F(DvfErrors, DescribesCodesFromTheirModulesTable)
{
    char buf[kErrorDescSize];
    // Module -1 reads 'ERTX' 10500; a plain toolbox error reads the same way.
    EXPECT_STREQ(GetErrorDesc(buf, DVF_ErRegister(-1, -108)), "-108 (Out of memory)");
    // Sign extension of -43 gives 0xFFFFFFD5, whose upper half reads as module -1.
    EXPECT_STREQ(GetErrorDesc(buf, uint32_t(int32_t(-43))), "-43 (File not found)");
    // Module 5 reads 'ERTX' 10506.
    EXPECT_STREQ(GetErrorDesc(buf, DVF_ErRegister(5, -58)), "-58 (The download is still running)");
}

TEST_F(DvfErrors, MissingEntryOrTableFallsBackToTheCLibraryText)
{
    char buf[kErrorDescSize];
    // The wording of strerror differs between C libraries, so the expected text is built at run
    // time.
    std::string expect = std::string("2 (") + std::strerror(2) + ")";
    EXPECT_EQ(std::string(GetErrorDesc(buf, DVF_ErRegister(-1, 2))), expect) << "table without that entry";
    EXPECT_EQ(std::string(GetErrorDesc(buf, DVF_ErRegister(77, 2))), expect) << "module without a table";
    expect = std::string("-1000 (") + std::strerror(-1000) + ")";
    EXPECT_EQ(std::string(GetErrorDesc(buf, DVF_ErRegister(-1, -1000))), expect);
}

TEST_F(DvfErrors, ZeroLeavesTheBufferAloneAndSmallBuffersAreCut)
{
    // Code 0 writes nothing, so a caller gets back whatever the buffer held and has to fill it
    // beforehand.
    char buf[kErrorDescSize] = "untouched";
    EXPECT_STREQ(GetErrorDesc(buf, 0), "untouched");
    // Eight bytes hold seven characters and the terminator, which is where "-108 (Out of memory)"
    // is cut.
    char small[8];
    GetErrorDesc(small, sizeof small, DVF_ErRegister(-1, -108));
    EXPECT_STREQ(small, "-108 (O");
}

// An 'ERTX' table in host order: count, then {code, length, text} entries.
std::vector<uint8_t> Ertx(uint16_t count, std::vector<std::pair<int16_t, std::string>> const& entries)
{
    // The count is a separate argument, not entries.size(), so that a test can build a table whose
    // count is wrong.
    std::vector<uint8_t> v(2);
    std::memcpy(v.data(), &count, 2);
    for (auto const& [code, text] : entries) {
        uint8_t c[2];
        std::memcpy(c, &code, 2);
        v.insert(v.end(), c, c + 2);
        // The length is a single byte, so a text may have at most 255 characters here.
        v.push_back(uint8_t(text.size()));
        v.insert(v.end(), text.begin(), text.end());
    }
    return v;
}

TEST_F(DvfErrors, DamagedOrLongTablesAreReadWithinTheirBounds)
{
    // 255 is the longest text an entry can state. With "-5 (" and ")" the description has 260
    // characters, so kErrorDescSize must be at least 261.
    std::string longest(255, 'L');
    std::vector<uint8_t> overrun = Ertx(1, { { -7, "abc" } });
    // Bytes 0 and 1 are the count, 2 and 3 the code, and byte 4 is the length of the first entry.
    overrun[4] = 200; // The entry's text claims more bytes than follow.
    menutest::ResTable table;
    table.Add("ERTX", int16_t(kErtxBaseID + 20), Ertx(1, { { -5, longest } }));
    table.Add("ERTX", int16_t(kErtxBaseID + 21), Ertx(9, { { -6, "six" } })); // Count past the data.
    table.Add("ERTX", int16_t(kErtxBaseID + 22), overrun);
    table.Add("ERTX", int16_t(kErtxBaseID + 23), { 0x01 });                    // Shorter than its count.
    auto const& bytes = table.Build();
    int16_t ref = 0;
    ASSERT_EQ(platform::OpenResourceData(bytes.data(), bytes.size(), &ref), noErr);

    // Module 21 claims nine entries and has one: that one is still found, and the search for code
    // 2 stops at the end of the data. In module 22 the entry that runs past the end is passed over
    // as a whole, not shown in part.
    struct Case {
        int32_t module;
        int16_t error;
        std::string expect;
    } const cases[] = {
        { 20, -5, "-5 (" + longest + ")" },
        { 21, -6, "-6 (six)" },
        { 21, 2, std::string("2 (") + std::strerror(2) + ")" },
        { 22, -7, std::string("-7 (") + std::strerror(-7) + ")" },
        { 23, 3, std::string("3 (") + std::strerror(3) + ")" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.module) + "," + std::to_string(c.error));
        char buf[kErrorDescSize];
        EXPECT_EQ(std::string(GetErrorDesc(buf, DVF_ErRegister(c.module, c.error))), c.expect);
    }
    // Closed so that the damaged tables do not stay open for later tests.
    CloseResFile(ref);
}

TEST(DvException, FormatsMessageCodeAndText)
{
    dv_exception e("Creating mutex", 12);
    EXPECT_EQ(e.code, 12);
    EXPECT_STREQ(e.message, "Creating mutex");
    EXPECT_EQ(std::string(e.what()), std::string("Creating mutex 12 (") + std::strerror(12) + ")");

    std::string longMessage(700, 'm');
    dv_exception big(longMessage.c_str(), -43);
    // The 700 characters are cut to 511, which with the terminator makes 512 bytes.
    EXPECT_EQ(std::strlen(big.message), 511u);
    EXPECT_EQ(std::strlen(big.what()), 511u) << "the text is cut to its buffer";

    // Catching by std::exception shows that general handlers receive the framework's exception
    // too. Searching with rfind from position 0 is a test for a prefix.
    try {
        throw dv_exception("thrown", 5);
    } catch (std::exception const& ex) {
        EXPECT_EQ(std::string(ex.what()).rfind("thrown 5 (", 0), 0u);
    }
}

TEST(DvfStricmp, LengthFirstThenCaseBlind)
{
    // Different lengths decide before any letter is compared, so "z" sorts before "AA". This is
    // not dictionary order.
    struct Case {
        char const* a;
        char const* b;
        int sign;
    } const cases[] = {
        { "abc", "ABD", -1 }, { "abcd", "ab", 1 }, { "ab", "abcd", -1 }, { "Hello", "hELLO", 0 },
        { "", "", 0 }, { "z", "AA", -1 }, { "b", "A", 1 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        int r = stricmp(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
    EXPECT_EQ(stricmp("abcd", "ab"), 1);
    EXPECT_EQ(stricmp("ab", "abcd"), -1);
    EXPECT_EQ(stricmp("abc", "ABD"), 'C' - 'D');
}

TEST(DvfScrambler, KnownAnswersAndRoundTrip)
{
    // The word 1 comes out as the mask with bit 1 flipped, not bit 0, so the scrambler does more
    // than XOR each word with the mask.
    uint32_t words[3] = { 0, 0xFFFFFFFFu, 1 };
    ASSERT_EQ(DVF_Encrypt(words, sizeof words), noErr);
    EXPECT_EQ(words[0], 0x3c71e5a8u) << "a zero word scrambles to the mask";
    EXPECT_EQ(words[1], 0xC38E1A57u);
    EXPECT_EQ(words[2], 0x3C71E5AAu);
    ASSERT_EQ(DVF_Decrypt(words, sizeof words), noErr);
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(words[1], 0xFFFFFFFFu);
    EXPECT_EQ(words[2], 1u);

    // The fixed seed gives the same blocks on each run, so a failure can be repeated.
    std::mt19937 rng(1234);
    for (int round = 0; round < 20; ++round) {
        uint32_t block[11], copy[11];
        for (auto& w : block)
            w = rng();
        std::memcpy(copy, block, sizeof block);
        ASSERT_EQ(DVF_Encrypt(block, sizeof block), noErr);
        EXPECT_NE(std::memcmp(block, copy, sizeof block), 0);
        ASSERT_EQ(DVF_Decrypt(block, sizeof block), noErr);
        EXPECT_EQ(std::memcmp(block, copy, sizeof block), 0);
    }
}

TEST(DvfScrambler, LengthNotAMultipleOfFourIsRefusedUnchanged)
{
    // Six bytes contain one whole word, yet even that word must stay as it was: the length is
    // checked before anything is changed.
    uint32_t block[2] = { 0x01020304u, 0x05060708u };
    EXPECT_EQ(DVF_Encrypt(block, 6), paramErr);
    EXPECT_EQ(DVF_Decrypt(block, 6), paramErr);
    EXPECT_EQ(block[0], 0x01020304u);
    EXPECT_EQ(block[1], 0x05060708u);
    EXPECT_EQ(DVF_Encrypt(block, 0), noErr);
}

TEST(DvfSemaphore, RecursiveOnOneThreadExclusiveAcrossThreads)
{
    DVF_Semaphore m = DVF_CreateSemaphore("test");
    ASSERT_NE(m, nullptr);
    DVF_WaitSemaphore(m);
    DVF_WaitSemaphore(m); // The same thread takes it again without deadlock.
    EXPECT_TRUE(DVF_TrySemaphore(m));

    // Starts at -1, which neither outcome stores, so a thread that never ran cannot pass for one
    // that was refused.
    std::atomic<int> taken { -1 };
    std::thread other([&] {
        bool got = DVF_TrySemaphore(m);
        taken = got;
        if (got)
            DVF_ReleaseSemaphore(m);
    });
    other.join();
    EXPECT_EQ(taken, 0) << "held by this thread, so another cannot take it";

    // Two waits and one successful try make three locks, so three releases are needed before
    // another thread can get in.
    DVF_ReleaseSemaphore(m);
    DVF_ReleaseSemaphore(m);
    DVF_ReleaseSemaphore(m);
    std::thread after([&] {
        bool got = DVF_TrySemaphore(m);
        taken = got;
        if (got)
            DVF_ReleaseSemaphore(m);
    });
    after.join();
    EXPECT_EQ(taken, 1) << "free once every lock is released";
    {
        // The second lock relies on the mutex being recursive. Both are released at the end of the
        // block, before the mutex is deleted.
        platform::SemaphoreLock lock(m);
        platform::SemaphoreLock again(m);
    }
    DVF_DeleteSemaphore(m);
}

TEST(DvfThreads, CreateThreadRunsTheRoutine)
{
    // Static because the thread routine is a lambda without captures and could not reach a local
    // variable.
    static std::atomic<int> ran { 0 };
    ran = 0;
    // The new int belongs to the routine, which copies the value out before deleting it.
    pthread_t t = DVF_CreateThread([](void* arg) -> void* {
        auto* value = static_cast<int*>(arg);
        ran = *value;
        delete value;
        return nullptr;
    },
        new int(7));
    EXPECT_NE(t, pthread_t {});
    // Polls for about two seconds at most, so a thread that never runs fails the test instead of
    // hanging it.
    for (int i = 0; i < 2000 && ran == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ran, 7);
    DVF_DestroyThread(t);
    DVF_YieldThread();
}

TEST(DvfMemory, ResizeReportsFrameworkErrors)
{
    DVF_Meminit();
    ASSERT_NE(gMemSemaphore, nullptr);
    Handle h = NewHandle(4);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(DVFResizeHandle(h, 4096), 0u);
    EXPECT_EQ(GetHandleSize(h), 4096);
    // *h is read again after the resize because the block may have moved. Filling all 4096 bytes
    // shows that the new size is really there.
    DVF_Memset(*h, 0xAB, 4096);
    EXPECT_EQ(uint8_t((*h)[4095]), 0xAB);
    // A negative size is a parameter error and one above kMaxBlockSize is a memory error, both
    // registered under module -1.
    EXPECT_EQ(DVFResizeHandle(h, -5), DVF_ErRegister(-1, paramErr));
    EXPECT_EQ(DVFResizeHandle(h, kMaxBlockSize + 1), DVF_ErRegister(-1, memFullErr));
    EXPECT_EQ(GetHandleSize(h), 4096) << "a failed resize keeps the block";
    DisposeHandle(h);

    InitMemDispose();
    CheckDisposeQue();
    InitThreadScheduler();
    EXPECT_EQ(ThreadSchedule.count, 0);
}

TEST(DvfEndian, PointsSwapBetweenBigEndianAndHost)
{
    Point p;
    // The bytes FF FE read as 0xFFFE, which is -2 in 16 bits, so the sign has to survive the swap.
    uint8_t big[4] = { 0x01, 0x02, 0xFF, 0xFE }; // v = 0x0102, h = -2, big-endian.
    std::memcpy(&p, big, 4);
    NativeEndianPoint(&p);
    EXPECT_EQ(p.v, 0x0102);
    EXPECT_EQ(p.h, -2);
    BigEndianPoint(&p);
    EXPECT_EQ(std::memcmp(&p, big, 4), 0);
}

}
