// The install identifier: its layout, the timestamp, equal readings, the clock sequence, the node.

#include "shell/install_id.h"

#include "platform/event/event.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

namespace {

// A clock stopped at Unix second 1,000,000,000 with a microsecond counter the test moves.
class UuidClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The generator keeps state between calls, so it is cleared before the fake clock and
        // interface list go in. Both hooks capture this and read the members when called, so a
        // test may change them afterwards.
        shell::UuidResetForTest();
        platform::SetTestClock({ .unixSeconds = [] { return int64_t(1000000000); }, .microseconds = [this] {
            // A test arms m_advanceAfter with a read number; at that read the counter moves on by
            // one microsecond and the trigger clears itself. Zero leaves the clock standing still.
            ++m_reads;
            if (m_advanceAfter && m_reads >= m_advanceAfter) {
                m_advanceAfter = 0;
                ++m_micros;
            }
            return m_micros;
        } });
        shell::UuidSetInterfacesForTest([this](std::vector<shell::UuidInterfaceRec>* list) {
            *list = m_interfaces;
            return m_interfacesReadable;
        });
    }
    void TearDown() override
    {
        shell::UuidResetForTest();
        platform::SetTestClock({});
    }

    // The 60 timestamp bits lie in three fields: low 32, middle 16 and top 12. The mask removes
    // the version number that shares the last field.
    static uint64_t timestampOf(UuidRec const& id)
    {
        return uint64_t(id.time_low) | (uint64_t(id.time_mid) << 32) | (uint64_t(id.time_hi_and_version & 0x0FFF) << 48);
    }
    static uint16_t clockSeqOf(UuidRec const& id) { return uint16_t(((id.clock_seq_hi_and_reserved & 0x3F) << 8) | id.clock_seq_low); }

    uint64_t m_micros { 0 };
    int m_reads { 0 };
    int m_advanceAfter { 0 };
    std::vector<shell::UuidInterfaceRec> m_interfaces;
    bool m_interfacesReadable { true };
};

TEST_F(UuidClock, LayoutHoldsTheTimestampVersionAndVariant)
{
    m_interfaces = { { "lo", true, { 0, 0, 0, 0, 0, 0 } }, { "eth0", false, { 0, 0, 0, 0, 0, 0 } },
        { "enp3s0", false, { 0x00, 0x11, 0x22, 0x33, 0x44, 0x55 } }, { "wlan0", false, { 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB } } };
    UuidRec id;
    ASSERT_EQ(GenerateUUID(&id), 0);
    // 1,000,000,000 s after 1970 is 0x01D5A4C483424000 steps after 1582; the generator's first
    // reading set the last time, so this one (the same microsecond) is adjusted by one.
    uint8_t const expected[16] = { 0x01, 0x40, 0x42, 0x83, 0xC4, 0xA4, 0xD5, 0x11 };
    uint8_t bytes[16];
    memcpy(bytes, &id, 16);
    // The time fields are integers in host order, so the byte pattern holds on a little-endian
    // machine: time_low 0x83424001 lies as 01 40 42 83, time_mid 0xA4C4 as C4 A4, and 0x11D5,
    // which is version 1 above the top bits 0x1D5, as D5 11.
    if constexpr (std::endian::native == std::endian::little) {
        EXPECT_EQ(memcmp(bytes, expected, 8), 0);
    }
    EXPECT_EQ(timestampOf(id), 0x01D5A4C483424001ULL);
    EXPECT_EQ(id.time_hi_and_version >> 12, 1) << "version 1";
    EXPECT_EQ(id.clock_seq_hi_and_reserved & 0xC0, 0x80) << "variant bits 10";
    // Never a hardware address, though the machine has two: the random node, marked.
    for (auto const& i : m_interfaces) {
        EXPECT_NE(memcmp(id.node, i.addr, 6), 0) << i.name;
    }
    EXPECT_EQ(id.node[0] & 0x80, 0x80);
    UuidNodeRec node;
    EXPECT_EQ(GenRandomEthernet(&node), 0);
    EXPECT_EQ(memcmp(node.nodeID, id.node, 6), 0);
}

TEST_F(UuidClock, EqualReadingsAreAdjustedThenWaitedOut)
{
    UuidRec first, second;
    GenerateUUID(&first);
    GenerateUUID(&second);
    EXPECT_EQ(second.time_low, first.time_low + 1);
    EXPECT_EQ(clockSeqOf(second), clockSeqOf(first));
    UuidRec id;
    // The first identifier already carries an adjustment of 1 and the second 2, so seven more
    // calls reach 9, the first plus 8. That uses up the ten steps of 100 ns, 0 to 9, in one
    // microsecond.
    for (int i = 2; i < 9; ++i)
        GenerateUUID(&id);
    EXPECT_EQ(timestampOf(id), timestampOf(first) + 8);
    // The tenth in one microsecond waits until the counter moves on.
    m_advanceAfter = m_reads + 5;
    GenerateUUID(&id);
    EXPECT_EQ(m_micros, 1u);
    EXPECT_EQ(timestampOf(id), timestampOf(first) - 1 + 10) << "a new microsecond, no adjustment";
    EXPECT_EQ(clockSeqOf(id), clockSeqOf(first));
}

TEST_F(UuidClock, ClockGoingBackStepsTheSequenceAndWrapsToOne)
{
    m_micros = 1000;
    UuidRec id;
    GenerateUUID(&id);
    // 0x3FFF is the largest 14-bit value: one step more is 0x4000, whose low 14 bits are 0. Moving
    // the counter from 1000 back to 10 forces that step.
    shell::UuidSetClockSeqForTest(0x3FFF);
    m_micros = 10;
    GenerateUUID(&id);
    EXPECT_EQ(clockSeqOf(id), 1) << "a sequence that would become 0 becomes 1";
    EXPECT_EQ(id.clock_seq_hi_and_reserved, 0x80);
    EXPECT_EQ(id.clock_seq_low, 0x01);
}

TEST_F(UuidClock, WithoutAnAddressTheRandomNodeServesTheWholeRun)
{
    for (bool readable : { true, false }) {
        SCOPED_TRACE(readable);
        shell::UuidResetForTest();
        // Called by hand to put the hooks back after the reset, so the second pass starts like a
        // new run.
        SetUp();
        // The loopback entry has a non-zero address and the other entry an all-zero one; neither
        // counts as a hardware address, even when the list can be read.
        m_interfaces = { { "lo", true, { 0, 0, 0, 0, 0, 1 } }, { "dummy0", false, { 0, 0, 0, 0, 0, 0 } } };
        m_interfacesReadable = readable;
        EXPECT_FALSE(HasEthernetAddress());
        UuidRec a, b;
        GenerateUUID(&a);
        m_micros += 100;
        GenerateUUID(&b);
        EXPECT_EQ(a.node[0] & 0x80, 0x80);
        EXPECT_EQ(memcmp(a.node, b.node, 6), 0);
        UuidNodeRec node;
        EXPECT_EQ(GenRandomEthernet(&node), 0);
        EXPECT_EQ(memcmp(node.nodeID, a.node, 6), 0);
    }
}

TEST(UuidRandom, KnownSequences)
{
    struct Case {
        uint64_t seed;
        uint16_t draws[4];
    } const cases[] = {
        { 0, { 0x0FAA, 0xE18E, 0xE542, 0xB537 } },
        { 0x01B21DD213814000ULL, { 0x380F, 0x9CFB, 0x96BD, 0x8FD5 } },
    };
    for (auto const& c : cases) {
        shell::UuidSeedRandom(c.seed);
        for (uint16_t d : c.draws)
            EXPECT_EQ(shell::UuidTrueRandom(), d);
    }
    shell::UuidResetForTest();
}

TEST(UuidReal, TwoIdentifiersOfARunDiffer)
{
    shell::UuidResetForTest();
    UuidRec a, b;
    GenerateUUID(&a);
    GenerateUUID(&b);
    // This runs on the real clock, so the two calls may fall in one microsecond; the identifiers
    // must differ even then, while the node stays the same.
    EXPECT_NE(memcmp(&a, &b, 16), 0);
    EXPECT_EQ(memcmp(a.node, b.node, 6), 0);
    shell::UuidResetForTest();
}

}
