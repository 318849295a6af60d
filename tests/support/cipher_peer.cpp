/*
 * Enciphers a 16-byte block by permuting its bits and then XORing it with generated key bytes, and
 * deciphers by undoing the two in reverse. The seed byte yields the twelve tables and is also the
 * first counter. The counter picks a block's table, generates its key and is then replaced by the
 * last key byte, so blocks must be handled in stream order, from the same seed at both ends.
 */
#include "support/cipher_peer.h"

#include <cassert>
#include <cstring>

namespace testsupport {

namespace {

// The generator: the seed when non-zero, else the last result; (7s + 3) mod m.
struct Lcg {
    int last = 0;
    int Draw(int seed, int modulus)
    {
        int s = seed != 0 ? seed : last;
        last = (7 * s + 3) % modulus;
        return last;
    }
};

bool GetBit(uint8_t const* b, int n) { return (b[n / 8] >> (7 - n % 8)) & 1; }
// Sets bits and clears none, so the target must start as zeros. Bit 0 is the top bit of byte 0;
// bit 10 is 0x20 in byte 1.
void PutBit(uint8_t* b, int n) { b[n / 8] |= uint8_t(1 << (7 - n % 8)); }

// The 16 key bytes of a block and the counter after it.
void KeyBytes(uint8_t counter, uint8_t key[16], uint8_t* next)
{
    Lcg g;
    g.last = counter;
    // The first draw is thrown away. Counter 0 draws 3, and the key then starts 24, 171, 176.
    g.Draw(0, 256);
    for (int j = 0; j < 16; ++j)
        key[j] = uint8_t(g.Draw(0, 256));
    *next = key[15];
}

std::vector<PeerTableRec> TablesFor(uint8_t seed)
{
    std::vector<PeerTableRec> tables;
    for (int k = 0; k < 12; ++k)
        tables.push_back(PeerBuildTable(uint16_t(seed + k)));
    return tables;
}

}

PeerTableRec PeerBuildTable(uint16_t tableSeed)
{
    PeerTableRec t;
    bool taken[128] {};
    Lcg g;
    g.last = tableSeed;
    g.Draw(0, 128);
    for (int i = 0; i < 128; ++i) {
        int p = g.Draw(0, 128);
        int k = 1;
        // A taken place is redrawn from seeds 1, 2, 3 and so on, giving 10, 17, 24. As 7 is odd,
        // 128 successive seeds reach every place, so the loop ends.
        while (taken[p])
            p = g.Draw(k++, 128);
        taken[p] = true;
        t.perm[p] = uint8_t(i);
        t.place[i] = uint8_t(p);
    }
    return t;
}

void PeerEncipherBlock(uint8_t block[16], uint8_t* counter, std::vector<PeerTableRec> const& tables)
{
    // The table must be picked before KeyBytes overwrites the counter.
    PeerTableRec const& t = tables[*counter % 12];
    uint8_t out[16] {};
    for (int i = 0; i < 128; ++i) {
        if (GetBit(block, t.perm[i]))
            PutBit(out, i);
    }
    uint8_t key[16];
    KeyBytes(*counter, key, counter);
    for (int j = 0; j < 16; ++j)
        block[j] = out[j] ^ key[j];
}

void PeerDecipherBlock(uint8_t block[16], uint8_t* counter, std::vector<PeerTableRec> const& tables)
{
    PeerTableRec const& t = tables[*counter % 12];
    uint8_t key[16];
    KeyBytes(*counter, key, counter);
    uint8_t in[16];
    for (int j = 0; j < 16; ++j)
        in[j] = block[j] ^ key[j];
    uint8_t out[16] {};
    for (int i = 0; i < 128; ++i) {
        if (GetBit(in, t.place[i]))
            PutBit(out, i);
    }
    std::memcpy(block, out, 16);
}

CipherPeerSender::CipherPeerSender(uint8_t seed)
    : m_seed(seed)
    , m_counter(seed)
    , m_tables(TablesFor(seed))
{
}

std::vector<uint8_t> CipherPeerSender::Encipher(uint8_t const* plain, size_t length)
{
    assert(length % 16 == 0);
    std::vector<uint8_t> wire;
    if (!m_seedSent) {
        wire.push_back(m_seed);
        m_seedSent = true;
    }
    for (size_t at = 0; at < length; at += 16) {
        uint8_t block[16];
        std::memcpy(block, plain + at, 16);
        PeerEncipherBlock(block, &m_counter, m_tables);
        wire.insert(wire.end(), block, block + 16);
    }
    return wire;
}

std::vector<uint8_t> CipherPeerReceiver::Feed(uint8_t const* wire, size_t length)
{
    m_pending.insert(m_pending.end(), wire, wire + length);
    size_t at = 0;
    if (!m_seeded && !m_pending.empty()) {
        m_seeded = true;
        m_seed = m_pending[0];
        m_counter = m_seed;
        m_tables = TablesFor(m_seed);
        at = 1;
    }
    std::vector<uint8_t> plain;
    // 20 bytes in the first call are the seed, one block and 3 bytes that wait in m_pending for
    // the next call.
    for (; m_pending.size() - at >= 16; at += 16) {
        uint8_t block[16];
        std::memcpy(block, m_pending.data() + at, 16);
        PeerDecipherBlock(block, &m_counter, m_tables);
        plain.insert(plain.end(), block, block + 16);
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + long(at));
    return plain;
}

}
