// Deciphers arbitrary streams through the transport's receive path, in chunks the input chooses,
// and holds the result to one-shot deciphering with the other permutation and to the bit-by-bit
// form.

#include "net/nw_cipher.h"
#include "net/nw_transport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size < 2)
        return 0;
    // The first byte picks the chunk sizes and which permutation (shuffles or portable) the
    // transport uses, the one-shot pass taking the other; the rest is the stream, seed byte first.
    uint32_t chunkState = data[0] | 1u;
    bool const portable = (data[0] & 2) != 0;
    net::SetCipherPortableOnly(portable);
    uint8_t const* stream = data + 1;
    size_t const length = size - 1;

    auto connection = std::make_unique<NwCnctRec>();
    connection->encipher = 1;
    std::vector<uint8_t> plain;
    size_t at = 0;
    while (at < length) {
        chunkState = chunkState * 1103515245u + 12345u;
        auto chunk = uint32_t(1 + (chunkState >> 16) % 97);
        chunk = uint32_t(std::min<size_t>(chunk, length - at));
        uint32_t took = net::TakeReceivedBytes(connection.get(), stream + at, chunk);
        at += took;
        if (connection->readyCount > connection->readCount)
            std::abort();
        uint32_t waiting = NwCheckDataWaiting(connection.get());
        if (took < chunk || (chunkState & 0x100)) {
            std::vector<uint8_t> out(waiting);
            uint32_t got = waiting;
            if (NwGetReceivedData(connection.get(), out.data(), &got) != 0 || got != waiting)
                std::abort();
            plain.insert(plain.end(), out.begin(), out.begin() + got);
        }
    }
    uint32_t waiting = NwCheckDataWaiting(connection.get());
    std::vector<uint8_t> rest(waiting);
    if (NwGetReceivedData(connection.get(), rest.data(), &waiting) != 0)
        std::abort();
    plain.insert(plain.end(), rest.begin(), rest.begin() + waiting);

    uint8_t const seed = stream[0];
    size_t const blocks = (length - 1) / kEnBlockSize;
    if (plain.size() != blocks * kEnBlockSize || connection->readCount != (length - 1) % kEnBlockSize)
        std::abort();

    std::vector<uint8_t> oneShot(stream + 1, stream + 1 + blocks * kEnBlockSize);
    uint8_t counter = seed;
    net::SetCipherPortableOnly(!portable);
    net::DecipherBlocks(net::GetCipherTables(seed, net::CipherDirection::Decipher), &counter, oneShot.data(), blocks);
    net::SetCipherPortableOnly(false);
    if (oneShot != plain || counter != connection->readCounter)
        std::abort();

    counter = seed;
    uint8_t perm[kEnTableCount][kEnTableSize];
    uint8_t place[kEnTableCount][kEnTableSize];
    for (int k = 0; k < kEnTableCount; ++k)
        EnPermtable(uint16_t(seed + k), perm[k], place[k]);
    std::vector<uint8_t> bits(stream + 1, stream + 1 + blocks * kEnBlockSize);
    for (size_t n = 0; n < blocks; ++n)
        EnDecrypt(bits.data() + n * kEnBlockSize, &counter, place[counter % kEnTableCount]);
    if (bits != plain)
        std::abort();
    return 0;
}
