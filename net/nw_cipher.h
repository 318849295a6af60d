#pragma once
// The stream cipher of the world and community connections. Each direction of a connection starts
// with one seed byte sent in clear; both ends derive 12 bit-permutation tables from it. Every
// following 16-byte block is bit-permuted with the table chosen by a running counter byte and
// XORed with 16 bytes of a small linear congruential generator seeded by that counter; the counter
// then becomes the last key byte. Peers implement the same steps, so every step is wire format.
//
// Bit n of a block is the bit with mask 0x80 >> (n % 8) in byte n / 8.
//
// Two layers: the toolbox-style calls below (one block, bit by bit, exactly as the format is
// defined), and the table-driven net:: calls the transport uses on whole streams. Both give the
// same bytes; the tests hold them to each other.

#include <cstddef>
#include <cstdint>

constexpr int kEnBlockSize = 16;
constexpr int kEnTableCount = 12;
constexpr int kEnTableSize = 128;
// Seed bytes near 255 build tables from seeds up to 255 + 11: table seeds are not wrapped.
constexpr int kEnMaxTableSeed = 255 + kEnTableCount - 1;

// The generator: s = seed when seed is not 0, else *lastRnd; the result (7s + 3) mod modulus is
// stored in *lastRnd and returned. The state is the caller's, so the cipher is reentrant.
int16_t enRandom(int16_t seed, int16_t modulus, int16_t* lastRnd);

// Builds one permutation of the 128 bit positions from a table seed: placeTable maps bit i to its
// new place, permTable is its inverse.
void EnPermtable(uint16_t seed, uint8_t permTable[kEnTableSize], uint8_t placeTable[kEnTableSize]);

// Enciphers (deciphers) one block in place with a permTable (placeTable) and advances the counter.
void EnCrypt(uint8_t block[kEnBlockSize], uint8_t* counter, uint8_t const permTable[kEnTableSize]);
void EnDecrypt(uint8_t block[kEnBlockSize], uint8_t* counter, uint8_t const placeTable[kEnTableSize]);

bool enBitTst(uint8_t const* buffer, int16_t n);
void enBitSet(uint8_t* buffer, int16_t n);

// The seed byte a sender puts first on its stream, from a 60 Hz tick count.
uint8_t EnSeedFromTicks(uint32_t ticks);

namespace net {

enum class CipherDirection : uint8_t {
    Encipher,
    Decipher,
};

// The 12 tables of one seed byte and direction, in the table-driven forms (4.5 KiB, and 96 KiB more
// for the portable form where it runs). Built once per seed and direction, shared by every
// connection of the process, never freed.
struct CipherTables;

// Thread-safe; the first call for a seed and direction builds the tables.
CipherTables const* GetCipherTables(uint8_t seed, CipherDirection direction);

// Whole blocks only: data holds blockCount * 16 bytes, changed in place. The tables must be of the
// matching direction. *counter advances by one step per block.
void EncipherBlocks(CipherTables const* tables, uint8_t* counter, uint8_t* data, size_t blockCount);
void DecipherBlocks(CipherTables const* tables, uint8_t* counter, uint8_t* data, size_t blockCount);

// The blocks are permuted with vector byte shuffles where the processor has them, else by a
// portable loop; both give the same bytes. Tests pin the portable loop with this switch.
void SetCipherPortableOnly(bool portableOnly);

}
