// The stream cipher over 1 MiB, against memcpy of the same 1 MiB in the same run.

#include "net/nw_cipher.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr size_t kCipherBenchBytes = 1 << 20;

std::vector<uint8_t> RandomBytes(size_t n)
{
    std::mt19937 rng(42);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = uint8_t(rng());
    return v;
}

// Runs one direction of the cipher over the same 1 MiB, in place, again and again.
void CipherBlocks(benchmark::State& state, net::CipherDirection direction,
    void (*run)(net::CipherTables const*, uint8_t*, uint8_t*, size_t))
{
    std::vector<uint8_t> data = RandomBytes(kCipherBenchBytes);
    auto const* tables = net::GetCipherTables(0x41, direction);
    uint8_t counter = 0x41;
    for (auto _ : state) {
        run(tables, &counter, data.data(), data.size() / kEnBlockSize);
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_Encipher(benchmark::State& state)
{
    CipherBlocks(state, net::CipherDirection::Encipher, net::EncipherBlocks);
}
BENCHMARK(BM_Encipher);

void BM_Decipher(benchmark::State& state)
{
    CipherBlocks(state, net::CipherDirection::Decipher, net::DecipherBlocks);
}
BENCHMARK(BM_Decipher);

// The portable permutation, as processors without byte shuffles run it.
void BM_EncipherPortable(benchmark::State& state)
{
    net::SetCipherPortableOnly(true);
    CipherBlocks(state, net::CipherDirection::Encipher, net::EncipherBlocks);
    net::SetCipherPortableOnly(false);
}
BENCHMARK(BM_EncipherPortable);

// The limit: copying the same 1 MiB.
void BM_Memcpy(benchmark::State& state)
{
    std::vector<uint8_t> src = RandomBytes(kCipherBenchBytes);
    std::vector<uint8_t> dst(kCipherBenchBytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}
BENCHMARK(BM_Memcpy);

}
