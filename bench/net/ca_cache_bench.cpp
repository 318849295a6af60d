// The download cache: a hit (open, read and close a held 64 KiB file through the cache) beside a
// plain open, read and close of the same file; and 100 distinct 16 KiB files fetched from a
// loopback server through the cache (within its transfer limits) beside plain libcurl fetching
// the same files with the same five transfers at a time.

#include "net/ca_cache.h"
#include "support/local_http.h"
#include "support/temp_home.h"

#include <benchmark/benchmark.h>

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kHitBytes = 64 * 1024;
constexpr size_t kLoopbackFiles = 100;
constexpr size_t kLoopbackBytes = 16 * 1024;
constexpr size_t kLoopbackTransfers = 5;

std::string Pattern(size_t n, unsigned salt)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char(i * 131 + salt);
    return s;
}

// The cache idles, waiting on its descriptor, until done() holds.
template<typename Pred>
void Pump(Pred done)
{
    while (!done()) {
        CaIdle();
        pollfd fd { CaWakeFd(), POLLIN, 0 };
        poll(&fd, 1, 1);
    }
}

struct Counter {
    size_t delivered = 0;
    size_t bytes = 0;
};

uint32_t CountDelivery(CaRef ref, uintptr_t refcon, Boolean done, Boolean, int32_t, char const*)
{
    auto* c = reinterpret_cast<Counter*>(refcon);
    if (done) {
        ++c->delivered;
        c->bytes += CaGetFileSize(ref);
    }
    CaClose(ref);
    return 0;
}

// A home, a server with the files and a started cache for one benchmark.
struct CacheBenchRec {
    testsupport::TempHome home { "brelm-bench-cache" };
    testsupport::LocalHttp http;
    CacheBenchRec() { (void)CaInit(); } // Ignored: a failure shows as deliveries that never come.
    ~CacheBenchRec() { CaTerminate(); }
};

void BM_CacheHit(benchmark::State& state)
{
    CacheBenchRec bench;
    bench.http.ServeFile("/hit.bin", Pattern(kHitBytes, 1), 784111777);
    std::string url = bench.http.Url("/hit.bin");
    // Fetched, then revalidated once: from here on every request is a plain hit.
    Counter counter;
    for (int round = 0; round < 2; ++round) {
        CaMarkAllDirty();
        (void)CaOpen(kDlProp, url.c_str(), nullptr, CountDelivery, nullptr, nullptr, reinterpret_cast<uintptr_t>(&counter),
            nullptr, nullptr, false, false);
        Pump([&] { return counter.delivered == size_t(round + 1); });
    }
    std::vector<char> buffer(kHitBytes);
    for (auto _ : state) {
        CaRef ref = 0;
        (void)CaOpen(kDlProp, url.c_str(), &ref, nullptr, nullptr, nullptr, 0, nullptr, nullptr, false, false);
        auto length = int32_t(buffer.size());
        (void)CaRead(ref, buffer.data(), &length);
        CaClose(ref);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kHitBytes));
}
BENCHMARK(BM_CacheHit);

// The limit: the same file opened, read and closed directly.
void BM_FileRead(benchmark::State& state)
{
    testsupport::TempHome home { "brelm-bench-file" };
    std::string path = home.Path("plain.bin");
    std::string bytes = Pattern(kHitBytes, 1);
    int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    (void)!write(out, bytes.data(), bytes.size());
    close(out);
    std::vector<char> buffer(kHitBytes);
    for (auto _ : state) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        (void)!read(fd, buffer.data(), buffer.size());
        close(fd);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kHitBytes));
}
BENCHMARK(BM_FileRead);

void ServeLoopbackFiles(testsupport::LocalHttp& http)
{
    for (size_t i = 0; i < kLoopbackFiles; ++i)
        http.ServeFile("/f" + std::to_string(i), Pattern(kLoopbackBytes, unsigned(i)), 784111777);
}

void BM_CacheLoopback(benchmark::State& state)
{
    CacheBenchRec bench;
    ServeLoopbackFiles(bench.http);
    std::vector<std::string> urls;
    for (size_t i = 0; i < kLoopbackFiles; ++i)
        urls.push_back(bench.http.Url("/f" + std::to_string(i)));
    for (auto _ : state) {
        Counter counter;
        for (auto const& url : urls) {
            (void)CaOpen(kDlRoomContent, url.c_str(), nullptr, CountDelivery, nullptr, nullptr,
                reinterpret_cast<uintptr_t>(&counter), nullptr, nullptr, false, false);
        }
        Pump([&] { return counter.delivered == kLoopbackFiles; });
        state.PauseTiming();
        CaZap(); // The next round fetches them all again.
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kLoopbackFiles * kLoopbackBytes));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kLoopbackFiles));
}
BENCHMARK(BM_CacheLoopback)->UseRealTime()->Unit(benchmark::kMillisecond);

size_t KeepBody(char*, size_t size, size_t count, void* total)
{
    *static_cast<size_t*>(total) += size * count;
    return size * count;
}

// The limit: libcurl alone, five threads taking the files in turn, a fresh handle per file.
void BM_CurlLoopback(benchmark::State& state)
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    testsupport::LocalHttp http;
    ServeLoopbackFiles(http);
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (size_t t = 0; t < kLoopbackTransfers; ++t) {
            threads.emplace_back([&, t] {
                for (size_t i = t; i < kLoopbackFiles; i += kLoopbackTransfers) {
                    std::string url = http.Url("/f" + std::to_string(i));
                    size_t total = 0;
                    CURL* curl = curl_easy_init();
                    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
                    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
                    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, KeepBody);
                    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &total);
                    curl_easy_perform(curl);
                    curl_easy_cleanup(curl);
                    benchmark::DoNotOptimize(total);
                }
            });
        }
        for (auto& t : threads)
            t.join();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kLoopbackFiles * kLoopbackBytes));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kLoopbackFiles));
}
BENCHMARK(BM_CurlLoopback)->UseRealTime()->Unit(benchmark::kMillisecond);

}
