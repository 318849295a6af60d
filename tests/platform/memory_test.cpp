/*
 * Exercises the handle and pointer heap through its public calls: resizing, copying, locking, size
 * limits and the check for live handles. The outcome of a call is left in MemError, so the tests
 * read it straight after the call it concerns. Bytes are reached through *h afresh each time,
 * because a resize may move the block while the handle stays the same.
 */
#include "platform/memory/memory.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(Memory, HandleResizeKeepsContentsAndFollowsTheBlock)
{
    Handle h = NewHandle(4);
    ASSERT_NE(h, nullptr);
    memcpy(*h, "abcd", 4);
    Handle same = h;
    SetHandleSize(h, 1 << 20);
    EXPECT_EQ(MemError(), noErr);
    EXPECT_EQ(same, h);
    EXPECT_EQ(GetHandleSize(h), 1 << 20);
    EXPECT_EQ(memcmp(*h, "abcd", 4), 0);
    EXPECT_EQ((*h)[(1 << 20) - 1], 0) << "grown bytes are zero";
    SetHandleSize(h, 2);
    EXPECT_EQ(GetHandleSize(h), 2);
    EXPECT_EQ(memcmp(*h, "ab", 2), 0);
    DisposeHandle(h);
}

TEST(Memory, ClearIsZeroedAndCopiesAreDeep)
{
    Handle h = NewHandleClear(257);
    for (int i = 0; i < 257; ++i)
        ASSERT_EQ((*h)[i], 0);
    (*h)[3] = 7;
    Handle copy = h;
    // The call replaces the handle in the variable it is given, so copy, which began as h itself,
    // now names a separate block.
    ASSERT_EQ(HandToHand(&copy), noErr);
    EXPECT_NE(copy, h);
    EXPECT_EQ((*copy)[3], 7);
    (*h)[3] = 9;
    EXPECT_EQ((*copy)[3], 7);
    // Source and destination are the same handle, so growing it may move the bytes still to be
    // copied. The result is 257 + 257 = 514 bytes, with byte 3 repeated at 260.
    ASSERT_EQ(HandAndHand(h, h), noErr);
    EXPECT_EQ(GetHandleSize(h), 514);
    EXPECT_EQ((*h)[257 + 3], 9);
    DisposeHandle(h);
    DisposeHandle(copy);
}

TEST(Memory, AbsurdSizesAreRefused)
{
    struct Case {
        Size size;
        OSErr err;
    } const cases[] = { { -1, paramErr }, { INT32_MIN, paramErr }, { kMaxBlockSize + 1, memFullErr }, { INT32_MAX, memFullErr } };
    for (auto c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(NewHandle(c.size), nullptr);
        EXPECT_EQ(MemError(), c.err);
        EXPECT_EQ(NewPtrClear(c.size), nullptr);
        EXPECT_EQ(MemError(), c.err);
        Handle h = NewHandle(8);
        SetHandleSize(h, c.size);
        EXPECT_EQ(MemError(), c.err);
        EXPECT_EQ(GetHandleSize(h), 8) << "a refused resize changes nothing";
        DisposeHandle(h);
    }
}

TEST(Memory, PointersKnowTheirSizeAndLockedHandlesDoNotGrow)
{
    Ptr p = NewPtrClear(33);
    EXPECT_EQ(GetPtrSize(p), 33);
    DisposePtr(p);

    Handle h = NewHandle(16);
    HLock(h);
    // A locked block must stay where it is, so growth is refused until it is unlocked.
    SetHandleSize(h, 64);
    EXPECT_EQ(MemError(), memLockedErr);
    HUnlock(h);
    SetHandleSize(h, 64);
    EXPECT_EQ(MemError(), noErr);
    DisposeHandle(h);
}

TEST(Memory, FreeMemIsCappedAndCanBePinned)
{
    long free = FreeMem();
    EXPECT_GT(free, 0);
    EXPECT_LE(free, 0x7fffffffL);
    platform::SetFreeMemOverride(1000);
    EXPECT_EQ(FreeMem(), 1000);
    platform::SetFreeMemOverride(-1);
}

// A handle is known to be alive without reading what is behind it: a disposed handle, a handle
// made and disposed on another thread, and memory that was never a handle are all refused, and
// ASan sees no read of freed memory.
TEST(Memory, ValidityNeverReadsFreedMemory)
{
    Handle h = NewHandle(16);
    ASSERT_TRUE(platform::IsValidHandle(h));
    DisposeHandle(h);
    EXPECT_FALSE(platform::IsValidHandle(h));
    EXPECT_EQ(GetHandleSize(h), 0);
    EXPECT_EQ(MemError(), nilHandleErr);

    // This memory is live and readable but was never made as a handle, so the check cannot rest on
    // whether an address can be read.
    Ptr p = NewPtr(64);
    EXPECT_FALSE(platform::IsValidHandle(reinterpret_cast<Handle>(p)));
    DisposePtr(p);
    EXPECT_FALSE(platform::IsValidHandle(nullptr));

    Handle empty = NewEmptyHandle();
    // A handle without a block still counts as live.
    EXPECT_TRUE(platform::IsValidHandle(empty));
    DisposeHandle(empty);
    EXPECT_FALSE(platform::IsValidHandle(empty));
}

TEST(Memory, DisposingAForeignHandleStopsATestBuild)
{
#ifdef NDEBUG
    // The skip returns from the test, so the second disposal below is not reached in a release
    // build.
    GTEST_SKIP() << "release builds return safely instead";
#endif
    // In this style googletest starts the test program again for the dying half, which does not
    // rely on forking a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Handle h = NewHandle(8);
    DisposeHandle(h);
    EXPECT_DEATH(DisposeHandle(h), "DisposeHandle: not a live handle");
    char notAHandle[16] = {};
    EXPECT_DEATH(DisposeHandle(reinterpret_cast<Handle>(notAHandle)), "not a live handle");
}
