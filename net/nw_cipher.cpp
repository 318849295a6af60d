#include "net/nw_cipher.h"

#include <array>
#include <atomic>
#include <cassert>
#include <cstring>
#include <memory>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

int16_t enRandom(int16_t seed, int16_t modulus, int16_t* lastRnd)
{
    assert(modulus > 0);
    int32_t s = seed != 0 ? seed : *lastRnd;
    // Remainder of signed division: every state used by the cipher is non-negative.
    auto r = int16_t((7 * s + 3) % modulus);
    *lastRnd = r;
    return r;
}

void EnPermtable(uint16_t seed, uint8_t permTable[kEnTableSize], uint8_t placeTable[kEnTableSize])
{
    std::memset(permTable, 0xFF, kEnTableSize);
    auto state = int16_t(seed);
    (void)enRandom(0, kEnTableSize, &state); // Ignored: the first draw is thrown away.
    for (int i = 0; i < kEnTableSize; ++i) {
        int16_t p = enRandom(0, kEnTableSize, &state);
        // The probes visit (7k + 3) mod 128, every residue within 128 steps (7 and 128 are
        // coprime), and each also resets the state, so the next draw continues from the last probe.
        for (int16_t k = 1; permTable[p] != 0xFF; ++k)
            p = enRandom(k, kEnTableSize, &state);
        permTable[p] = uint8_t(i);
        placeTable[i] = uint8_t(p);
    }
}

bool enBitTst(uint8_t const* buffer, int16_t n)
{
    return (buffer[n >> 3] & (0x80 >> (n & 7))) != 0;
}

void enBitSet(uint8_t* buffer, int16_t n)
{
    buffer[n >> 3] |= uint8_t(0x80 >> (n & 7));
}

namespace {

// The key stream of a block depends only on the counter at its start: 16 key bytes, and the next
// counter (the last key byte). Computed at compile time for all 256 counters.
struct KeyStreamRec {
    alignas(16) uint8_t key[256][kEnBlockSize];
    uint8_t next[256];
};

constexpr KeyStreamRec MakeKeyStream()
{
    KeyStreamRec ks {};
    for (int c = 0; c < 256; ++c) {
        int s = c;
        s = (7 * s + 3) % 256; // The first draw is thrown away.
        for (int j = 0; j < kEnBlockSize; ++j) {
            s = (7 * s + 3) % 256;
            ks.key[c][j] = uint8_t(s);
        }
        ks.next[c] = uint8_t(s);
    }
    return ks;
}

constexpr KeyStreamRec kKeyStream = MakeKeyStream();

std::atomic<bool> gCipherPortableOnly { false };

void enXorKey(uint8_t* block, uint8_t* counter)
{
    uint8_t const* key = kKeyStream.key[*counter];
    for (int j = 0; j < kEnBlockSize; ++j)
        block[j] ^= key[j];
    *counter = kKeyStream.next[*counter];
}

}

void EnCrypt(uint8_t block[kEnBlockSize], uint8_t* counter, uint8_t const permTable[kEnTableSize])
{
    uint8_t out[kEnBlockSize] {};
    for (int16_t i = 0; i < kEnTableSize; ++i) {
        if (enBitTst(block, permTable[i]))
            enBitSet(out, i);
    }
    enXorKey(out, counter);
    std::memcpy(block, out, kEnBlockSize);
}

void EnDecrypt(uint8_t block[kEnBlockSize], uint8_t* counter, uint8_t const placeTable[kEnTableSize])
{
    enXorKey(block, counter);
    uint8_t out[kEnBlockSize] {};
    for (int16_t i = 0; i < kEnTableSize; ++i) {
        if (enBitTst(block, placeTable[i]))
            enBitSet(out, i);
    }
    std::memcpy(block, out, kEnBlockSize);
}

uint8_t EnSeedFromTicks(uint32_t ticks)
{
    return uint8_t((ticks + ticks / 255) % 256);
}

namespace net {

namespace {

// A permutation in the form that byte shuffles apply. Output bit m of byte d (mask 0x80 >> m) comes
// from input byte from[m][d], bit mask[m][d]: one shuffle gathers, for all 16 output bytes at
// once, the input bytes that feed their bit m; the masks pick the bit out.
struct ShuffleTable {
    alignas(16) uint8_t from[8][kEnBlockSize];
    alignas(16) uint8_t mask[8][kEnBlockSize];
};

// destOf[j] is where input bit j lands.
void BuildShuffle(ShuffleTable& table, uint8_t const destOf[kEnTableSize])
{
    for (int j = 0; j < kEnTableSize; ++j) {
        int const d = destOf[j] / 8;
        int const m = destOf[j] % 8;
        table.from[m][d] = uint8_t(j / 8);
        table.mask[m][d] = uint8_t(0x80 >> (j % 8));
    }
}

// The portable form of a permutation, a nibble at a time: entry [q][v] holds the output bits that
// nibble q of the input (q / 2 is the byte, even q the high nibble) sets when its value is v. A
// block is then 32 look-ups ORed together, without a branch on the data. 8 KiB per table.
struct NibbleTable {
    uint64_t bits[2 * kEnBlockSize][16][2];
};

void BuildNibbles(NibbleTable& table, uint8_t const destOf[kEnTableSize])
{
    for (int q = 0; q < 2 * kEnBlockSize; ++q) {
        for (int v = 0; v < 16; ++v) {
            uint8_t out[kEnBlockSize] {};
            for (int t = 0; t < 4; ++t) {
                if (v & (8 >> t)) {
                    int const n = destOf[4 * q + t];
                    out[n / 8] |= uint8_t(0x80 >> (n % 8));
                }
            }
            std::memcpy(table.bits[q][v], out, kEnBlockSize);
        }
    }
}

void PermutePortable(NibbleTable const& table, uint8_t const* in, uint8_t* out)
{
    uint64_t a = 0;
    uint64_t b = 0;
    for (int i = 0; i < kEnBlockSize; ++i) {
        uint64_t const* high = table.bits[2 * i][in[i] >> 4];
        uint64_t const* low = table.bits[2 * i + 1][in[i] & 15];
        a |= high[0] | low[0];
        b |= high[1] | low[1];
    }
    std::memcpy(out, &a, 8);
    std::memcpy(out + 8, &b, 8);
}

void XorKey(uint8_t* block, uint8_t counter)
{
    uint64_t k[2];
    uint64_t b[2];
    std::memcpy(k, kKeyStream.key[counter], kEnBlockSize);
    std::memcpy(b, block, kEnBlockSize);
    b[0] ^= k[0];
    b[1] ^= k[1];
    std::memcpy(block, b, kEnBlockSize);
}

}

struct CipherTables {
    ShuffleTable table[kEnTableCount];
    uint8_t destOf[kEnTableCount][kEnTableSize]; // Where input bit j of a block lands.
    // The portable form (96 KiB), built on first use: processors with byte shuffles never need it.
    mutable std::once_flag nibblesBuilt;
    mutable std::unique_ptr<NibbleTable[]> nibbles;
};

namespace {

void BlocksPortable(CipherTables const* tables, uint8_t* counter, uint8_t* data, size_t blockCount, bool encipher)
{
    std::call_once(tables->nibblesBuilt, [tables] {
        tables->nibbles = std::make_unique<NibbleTable[]>(kEnTableCount);
        for (int k = 0; k < kEnTableCount; ++k)
            BuildNibbles(tables->nibbles[k], tables->destOf[k]);
    });
    NibbleTable const* nibbles = tables->nibbles.get();
    uint8_t c = *counter;
    for (size_t n = 0; n < blockCount; ++n, data += kEnBlockSize) {
        if (!encipher)
            XorKey(data, c);
        PermutePortable(nibbles[c % kEnTableCount], data, data);
        if (encipher)
            XorKey(data, c);
        c = kKeyStream.next[c];
    }
    *counter = c;
}

#if defined(__x86_64__) || defined(__i386__)
// Eight shuffles, one per output bit position, make a block: between two and three times the
// speed of the nibble look-ups, with tables of 256 bytes that stay in the first-level cache.
__attribute__((target("ssse3"))) void BlocksSsse3(CipherTables const* tables, uint8_t* counter, uint8_t* data, size_t blockCount, bool encipher)
{
    uint8_t c = *counter;
    for (size_t n = 0; n < blockCount; ++n, data += kEnBlockSize) {
        ShuffleTable const& t = tables->table[c % kEnTableCount];
        __m128i const key = _mm_load_si128(reinterpret_cast<__m128i const*>(kKeyStream.key[c]));
        __m128i x = _mm_loadu_si128(reinterpret_cast<__m128i const*>(data));
        if (!encipher)
            x = _mm_xor_si128(x, key);
        __m128i out = _mm_setzero_si128();
        for (int m = 0; m < 8; ++m) {
            __m128i const from = _mm_load_si128(reinterpret_cast<__m128i const*>(t.from[m]));
            __m128i const mask = _mm_load_si128(reinterpret_cast<__m128i const*>(t.mask[m]));
            __m128i const hit = _mm_cmpeq_epi8(_mm_and_si128(_mm_shuffle_epi8(x, from), mask), mask);
            out = _mm_or_si128(out, _mm_and_si128(hit, _mm_set1_epi8(char(0x80 >> m))));
        }
        if (encipher)
            out = _mm_xor_si128(out, key);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(data), out);
        c = kKeyStream.next[c];
    }
    *counter = c;
}

bool HaveSsse3()
{
    static bool const have = __builtin_cpu_supports("ssse3");
    return have;
}
#endif

// FIXME: arm64 has the same shuffle (vqtbl1q_u8); it runs the portable form until that is written.
void Blocks(CipherTables const* tables, uint8_t* counter, uint8_t* data, size_t blockCount, bool encipher)
{
    assert(tables && counter && (data || blockCount == 0));
#if defined(__x86_64__) || defined(__i386__)
    if (HaveSsse3() && !gCipherPortableOnly.load(std::memory_order_relaxed))
        return BlocksSsse3(tables, counter, data, blockCount, encipher);
#endif
    BlocksPortable(tables, counter, data, blockCount, encipher);
}

// The 12-table sets per seed byte and direction.
struct CipherCacheRec {
    std::mutex lock;
    std::array<std::unique_ptr<CipherTables>, 256> sets[2];
};

CipherCacheRec& Cache()
{
    static CipherCacheRec cache;
    return cache;
}

}

void SetCipherPortableOnly(bool portableOnly)
{
    gCipherPortableOnly.store(portableOnly, std::memory_order_relaxed);
}

CipherTables const* GetCipherTables(uint8_t seed, CipherDirection direction)
{
    CipherCacheRec& cache = Cache();
    bool const encipher = direction == CipherDirection::Encipher;
    std::lock_guard guard(cache.lock);
    auto& set = cache.sets[encipher ? 0 : 1][seed];
    if (!set) {
        auto made = std::make_unique<CipherTables>();
        for (int k = 0; k < kEnTableCount; ++k) {
            uint8_t permTable[kEnTableSize];
            uint8_t placeTable[kEnTableSize];
            EnPermtable(uint16_t(seed + k), permTable, placeTable);
            // Enciphering moves input bit j to placeTable[j]; deciphering moves it back to permTable[j].
            std::memcpy(made->destOf[k], encipher ? placeTable : permTable, kEnTableSize);
            BuildShuffle(made->table[k], made->destOf[k]);
        }
        set = std::move(made);
    }
    return set.get();
}

void EncipherBlocks(CipherTables const* tables, uint8_t* counter, uint8_t* data, size_t blockCount)
{
    Blocks(tables, counter, data, blockCount, true);
}

void DecipherBlocks(CipherTables const* tables, uint8_t* counter, uint8_t* data, size_t blockCount)
{
    Blocks(tables, counter, data, blockCount, false);
}

}
