// The stream cipher against fixed vectors and against the test peer's separate implementation.

#include "net/nw_cipher.h"
#include "support/cipher_peer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(char const* s) { return Bytes(s, s + std::strlen(s)); }

// The tables of a seed byte, bit by bit, in the form one side keeps.
struct ToolboxTables {
    uint8_t perm[kEnTableCount][kEnTableSize];
    uint8_t place[kEnTableCount][kEnTableSize];
    explicit ToolboxTables(uint8_t seed)
    {
        for (int k = 0; k < kEnTableCount; ++k)
            EnPermtable(uint16_t(seed + k), perm[k], place[k]);
    }
};

TEST(NwCipher, WorkedExampleFirstBlockUsesTableOfCounter)
{
    uint8_t perm[kEnTableSize];
    uint8_t place[kEnTableSize];
    EnPermtable(0x41, perm, place);
    uint8_t const kPlace0[] = { 9, 66, 81, 58, 25, 50, 97, 42, 41, 34, 113, 26, 57, 18, 1, 10 };
    EXPECT_EQ(Bytes(place, place + 16), Bytes(kPlace0, kPlace0 + 16));

    Bytes const plain = Text("abcdefghijklmnopqrstuvwxyz012345");
    Bytes const kWire = {
        0xaa, 0x1f, 0xd6, 0x52, 0x60, 0xe3, 0xc7, 0xa2, 0x08, 0x7e, 0xdf, 0x42, 0xc6, 0xcb, 0x06, 0xc2, // table 5
        0xbf, 0xd9, 0x27, 0xb3, 0x8b, 0x7b, 0x9f, 0xeb, 0xce, 0x6b, 0x27, 0xbf, 0xba, 0x89, 0x9f, 0x4f, // table 6
    };

    // One block at a time, bit by bit: the first block takes table 0x41 mod 12 = 5.
    ToolboxTables tables(0x41);
    Bytes bits = plain;
    uint8_t counter = 0x41;
    EnCrypt(bits.data(), &counter, tables.perm[counter % kEnTableCount]);
    EXPECT_EQ(counter, 138);
    EnCrypt(bits.data() + 16, &counter, tables.perm[counter % kEnTableCount]);
    EXPECT_EQ(counter, 9);
    EXPECT_EQ(bits, kWire);

    // The table-driven stream form.
    Bytes fast = plain;
    counter = 0x41;
    net::EncipherBlocks(net::GetCipherTables(0x41, net::CipherDirection::Encipher), &counter, fast.data(), 2);
    EXPECT_EQ(fast, kWire);
    EXPECT_EQ(counter, 9);

    // The test peer, seed byte first.
    testsupport::CipherPeerSender peer(0x41);
    Bytes wire = peer.Encipher(plain);
    ASSERT_EQ(wire.size(), 33u);
    EXPECT_EQ(wire[0], 0x41);
    EXPECT_EQ(Bytes(wire.begin() + 1, wire.end()), kWire);

    // And back, both ways.
    counter = 0x41;
    net::DecipherBlocks(net::GetCipherTables(0x41, net::CipherDirection::Decipher), &counter, fast.data(), 2);
    EXPECT_EQ(fast, plain);
    counter = 0x41;
    EnDecrypt(bits.data(), &counter, tables.place[counter % kEnTableCount]);
    EnDecrypt(bits.data() + 16, &counter, tables.place[counter % kEnTableCount]);
    EXPECT_EQ(bits, plain);
}

TEST(NwCipher, EveryTableSeedGivesAPermutation)
{
    for (int seed = 0; seed <= kEnMaxTableSeed; ++seed) {
        SCOPED_TRACE(seed);
        uint8_t perm[kEnTableSize];
        uint8_t place[kEnTableSize];
        EnPermtable(uint16_t(seed), perm, place);
        bool seen[kEnTableSize] {};
        for (int i = 0; i < kEnTableSize; ++i) {
            ASSERT_LT(place[i], kEnTableSize);
            EXPECT_FALSE(seen[place[i]]);
            seen[place[i]] = true;
            EXPECT_EQ(perm[place[i]], i);
        }
    }
}

TEST(NwCipher, SeedByte255BuildsTablesFromUnwrappedSeeds)
{
    // Seed byte 255 uses table seeds 255..266. (The generator only sees the seed modulo 128, so
    // wrapping would not show in the tables; the vector pins the unwrapped call all the same.)
    uint8_t perm[kEnTableSize];
    uint8_t place[kEnTableSize];
    EnPermtable(266, perm, place);
    uint8_t const kPlace266[] = { 2, 17, 122, 89, 114, 33, 106, 105 };
    EXPECT_EQ(Bytes(place, place + 8), Bytes(kPlace266, kPlace266 + 8));

    // 255 mod 12 = 3, so the first block takes table seed 258; the stream must agree with the peer.
    Bytes plain(16 * 24);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = uint8_t(i * 37 + 11);
    testsupport::CipherPeerSender peer(255);
    Bytes wire = peer.Encipher(plain);
    Bytes fast = plain;
    uint8_t counter = 255;
    net::EncipherBlocks(net::GetCipherTables(255, net::CipherDirection::Encipher), &counter, fast.data(), 24);
    EXPECT_EQ(fast, Bytes(wire.begin() + 1, wire.end()));
    EXPECT_EQ(counter, peer.Counter());
}

// Every seed byte, with the vector and the portable permutation: the client's stream form, the
// bit-by-bit form and the peer give the same wire bytes, each deciphers the others', and the
// counters agree.
TEST(NwCipher, RandomDataRoundTripsForEverySeed)
{
    std::mt19937 rng(1234);
    constexpr size_t kBlocks = 40;
    struct PortableReset {
        ~PortableReset() { net::SetCipherPortableOnly(false); }
    } reset;
    for (int run = 0; run < 2 * 256; ++run) {
        int const seed = run % 256;
        net::SetCipherPortableOnly(run >= 256);
        SCOPED_TRACE(testing::Message() << "seed " << seed << (run >= 256 ? " portable" : ""));
        Bytes plain(kBlocks * kEnBlockSize);
        for (auto& b : plain)
            b = uint8_t(rng());

        Bytes fast = plain;
        uint8_t sendCounter = uint8_t(seed);
        net::EncipherBlocks(net::GetCipherTables(uint8_t(seed), net::CipherDirection::Encipher), &sendCounter, fast.data(), kBlocks);
        EXPECT_NE(fast, plain);

        ToolboxTables tables { uint8_t(seed) };
        Bytes bits = plain;
        uint8_t bitCounter = uint8_t(seed);
        for (size_t n = 0; n < kBlocks; ++n)
            EnCrypt(bits.data() + n * 16, &bitCounter, tables.perm[bitCounter % kEnTableCount]);
        ASSERT_EQ(bits, fast);

        testsupport::CipherPeerReceiver peer;
        uint8_t const seedByte = uint8_t(seed);
        EXPECT_TRUE(peer.Feed(&seedByte, 1).empty());
        ASSERT_EQ(peer.Feed(fast), plain);
        EXPECT_EQ(peer.Counter(), sendCounter);

        testsupport::CipherPeerSender peerOut { uint8_t(seed) };
        Bytes wire = peerOut.Encipher(plain);
        Bytes back(wire.begin() + 1, wire.end());
        uint8_t recvCounter = uint8_t(seed);
        net::DecipherBlocks(net::GetCipherTables(uint8_t(seed), net::CipherDirection::Decipher), &recvCounter, back.data(), kBlocks);
        ASSERT_EQ(back, plain);
        EXPECT_EQ(recvCounter, sendCounter);
    }
}

TEST(NwCipher, SeedByteFromTicks)
{
    struct Case {
        uint32_t ticks;
        uint8_t seed;
    } const kCases[] = { { 0, 0 }, { 254, 254 }, { 255, 0 }, { 300, 45 }, { 65280, 0 }, { 0xFFFFFFFFu, 0 } };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.ticks);
        EXPECT_EQ(EnSeedFromTicks(c.ticks), c.seed);
    }
}

}
