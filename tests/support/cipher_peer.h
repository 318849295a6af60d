#pragma once
// The far end of an enciphered stream, for test servers. A small implementation of its own, written
// apart from the client's cipher (bit by bit, no shared tables), so a fault in one cannot hide
// behind the same fault in the other.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

// One permutation of the 128 bit positions of a block, in both forms: place[i] is where bit i goes
// when enciphering, perm is its inverse.
struct PeerTableRec {
    uint8_t perm[128];
    uint8_t place[128];
};

PeerTableRec PeerBuildTable(uint16_t tableSeed);

// One direction of an enciphered stream as the peer sends it: the seed byte in clear, then whole
// 16-byte blocks.
class CipherPeerSender {
public:
    explicit CipherPeerSender(uint8_t seed);
    // Enciphers plain bytes (a multiple of 16) and returns what goes on the wire; the first call
    // puts the seed byte in front.
    std::vector<uint8_t> Encipher(uint8_t const* plain, size_t length);
    std::vector<uint8_t> Encipher(std::vector<uint8_t> const& plain) { return Encipher(plain.data(), plain.size()); }
    uint8_t Counter() const { return m_counter; }

private:
    uint8_t m_seed;
    uint8_t m_counter;
    bool m_seedSent { false };
    std::vector<PeerTableRec> m_tables;
};

// One direction as the peer receives it: takes wire bytes in any chunks and hands out plain bytes
// as soon as whole blocks are there.
class CipherPeerReceiver {
public:
    std::vector<uint8_t> Feed(uint8_t const* wire, size_t length);
    std::vector<uint8_t> Feed(std::vector<uint8_t> const& wire) { return Feed(wire.data(), wire.size()); }
    bool Seeded() const { return m_seeded; }
    uint8_t Seed() const { return m_seed; }
    uint8_t Counter() const { return m_counter; }
    size_t Pending() const { return m_pending.size(); }

private:
    bool m_seeded { false };
    uint8_t m_seed { 0 };
    uint8_t m_counter { 0 };
    std::vector<PeerTableRec> m_tables;
    std::vector<uint8_t> m_pending;
};

// One block in place, with the table chosen by the counter modulo 12 of the given 12; advances
// the counter.
void PeerEncipherBlock(uint8_t block[16], uint8_t* counter, std::vector<PeerTableRec> const& tables);
void PeerDecipherBlock(uint8_t block[16], uint8_t* counter, std::vector<PeerTableRec> const& tables);

}
