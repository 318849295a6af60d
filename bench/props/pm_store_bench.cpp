// The prop store in a temporary home: another user's 32 KB prop handed out by the prop cache among
// 200 local and 500 cached props, beside a plain read of its cache file; and a 32 KB prop stored
// among 200, beside the two writes a save needs done plainly.

#include "net/ca_cache.h"
#include "platform/memory/memory.h"
#include "props/pm_store.h"
#include "resources/app_resources.h"
#include "shell/ma_prefs.h"
#include "support/cache_pump.h"
#include "support/local_http.h"
#include "support/temp_home.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Times handing out a cached prop and storing a new one, each followed by the bare file operations
// such work rests on. The four benchmarks share one store, built on first use: it is filled with
// local and cached entries, then fetches a large prop from a local web server so that the prop
// lies in the cache. Its constructor also finds the cache file behind that prop, which the plain
// read opens directly. The store's ok flag is set last, and each benchmark checks it before using
// anything else.
constexpr size_t kPropBytes = 32 * 1024;

// A host-order raw record of about `bytes` bytes: a 160-wide picture of as many rows as fit.
Handle MakeRecord(PmPropID id, size_t bytes)
{
    // Each row takes 40 * 5 = 200 bytes, four for each image pixel and one for each mask pixel.
    int16_t const width = 40;
    // Asking for 32768 gives 163 rows, capped at 160, so the record is 32136 bytes; asking for
    // 2000 gives 9 rows and 1936 bytes. The request must be at least 136, or the unsigned
    // subtraction wraps.
    int16_t const height = int16_t(std::min<size_t>(160, (bytes - 136) / (size_t(width) * 5)));
    uint32_t const image = uint32_t(width) * uint32_t(height) * 4;
    uint32_t const mask = uint32_t(width) * uint32_t(height);
    Handle h = NewHandleClear(Size(136 + image + mask));
    PmPropRec rec {};
    rec.format = 1;
    rec.id = id;
    rec.width = width;
    rec.height = height;
    rec.imageBytes = image;
    rec.maskBytes = mask;
    // Writes the header into the first 136 bytes; the pattern below starts right after it.
    PmWriteHeader(h, rec);
    auto* p = reinterpret_cast<uint8_t*>(*h);
    for (size_t i = 136; i < size_t(GetHandleSize(h)); ++i)
        p[i] = uint8_t(i * 7);
    return h;
}

// Swaps the record in place and returns a copy of it, so h is no longer in host order afterwards.
std::vector<uint8_t> BigEndian(Handle h)
{
    PmHostToProp(h);
    auto* p = reinterpret_cast<uint8_t*>(*h);
    return std::vector<uint8_t>(p, p + GetHandleSize(h));
}

// A short write counts as failure; there is no retry.
bool WriteAll(int fd, void const* data, size_t size)
{
    return write(fd, data, size) == ssize_t(size);
}

// A store of 200 local props and 500 cached entries, and one other user's 32 KB prop fetched.
struct Store {
    // Declared first, so the temporary home is in place before the constructor body starts the
    // cache and the store, and is destroyed last.
    testsupport::TempHome home { "brelm-bench-props" };
    testsupport::LocalHttp http;
    // Differs from the ids of both the local props and the 500 cached entries.
    PmPropID target { { 9, 9, 9, 9 }, 1 };
    std::string base;
    // Path of the cached copy of target, found by its size.
    std::string cacheFile;
    bool ok = false;

    // Each failure returns early with ok still false, which makes the benchmarks skip.
    Store()
    {
        if (!http.Ok() || platform::LoadAppResources() != noErr)
            return;
        maPrefs = new PrefsCls();
        if (CaInit() != noErr || PmInit() != noErr)
            return;
        for (int i = 0; i < 200; ++i) {
            Handle h = MakeRecord(PmPropID { { 1, 2, 3, 4 }, uint32_t(i) }, 2000);
            (void)PmNewProp(h, true);
            DisposeHandle(h);
        }
        // Without an address or a file name there is nothing to download; these lookups are made
        // only for the entries they leave in the cache.
        for (uint32_t i = 0; i < 500; ++i) {
            Handle none = nullptr;
            (void)PmGetPropByID(PmPropID { { 5, 5, 5, 5 }, i }, nullptr, nullptr, &none, 0);
        }
        Handle h = MakeRecord(target, kPropBytes);
        // The server must hand out the record in file order, not host order.
        std::vector<uint8_t> bytes = BigEndian(h);
        DisposeHandle(h);
        http.ServeFile("/props/target.prp", std::string(bytes.begin(), bytes.end()), 784111777);
        base = http.Url("/props/");
        // The first request starts the download, and the pump below runs it to its end.
        Handle got = nullptr;
        (void)PmGetPropByID(target, base.c_str(), "target.prp", &got, 0);
        (void)testsupport::PumpCacheUntil([&] {
            // Asks again only when no download is running or waiting, until the store hands out a
            // handle.
            if (gCaNumDwnlds == 0 && gCaNumPending == 0)
                (void)PmGetPropByID(target, base.c_str(), "target.prp", &got, 0);
            return got != nullptr;
        });
        if (!got)
            return;
        DisposeHandle(got);
        // The cache picks its own file names, so the file is recognised by having exactly as many
        // bytes as were served.
        std::string folder = home.Path("cache/brelm");
        if (DIR* dir = opendir(folder.c_str())) {
            while (dirent* d = readdir(dir)) {
                struct stat st {};
                std::string path = folder + "/" + d->d_name;
                if (stat(path.c_str(), &st) == 0 && size_t(st.st_size) == bytes.size())
                    cacheFile = path;
            }
            closedir(dir);
        }
        ok = !cacheFile.empty();
    }
    // Preferences go after both the store and the cache have ended. The web server and the home
    // are members and outlast this body.
    ~Store()
    {
        PmTerminate();
        CaTerminate();
        delete maPrefs;
        maPrefs = nullptr;
    }
};

// Shared by all four benchmarks, so the costly fill and download happen once.
Store& TheStore()
{
    static std::unique_ptr<Store> store = std::make_unique<Store>();
    return *store;
}

void BM_PmGetPropByID(benchmark::State& state)
{
    Store& s = TheStore();
    if (!s.ok) {
        state.SkipWithError("the prop store did not start");
        return;
    }
    for (auto _ : state) {
        Handle h = nullptr;
        // The prop is already cached, so any other answer, even one that means it is still to
        // come, ends the benchmark.
        if (PmGetPropByID(s.target, s.base.c_str(), "target.prp", &h, 0) != noErr) {
            state.SkipWithError("not handed out at once");
            return;
        }
        benchmark::DoNotOptimize(*h);
        // The caller owns the handle it gets; its disposal is timed too.
        DisposeHandle(h);
    }
    // The rate uses the nominal 32768 bytes, as the other three do, so their ratios hold.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPropBytes));
}
BENCHMARK(BM_PmGetPropByID);

void BM_PropFileRead(benchmark::State& state)
{
    Store& s = TheStore();
    if (!s.ok) {
        state.SkipWithError("the prop store did not start");
        return;
    }
    std::vector<uint8_t> buffer(64 * 1024);
    for (auto _ : state) {
        int fd = open(s.cacheFile.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        fstat(fd, &st);
        // Allocated on each pass, as the store also gives out a new handle on each call.
        std::vector<uint8_t> bytes(size_t(st.st_size));
        benchmark::DoNotOptimize(read(fd, bytes.data(), bytes.size()));
        close(fd);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPropBytes));
}
BENCHMARK(BM_PropFileRead);

void BM_PmNewProp(benchmark::State& state)
{
    Store& s = TheStore();
    if (!s.ok) {
        state.SkipWithError("the prop store did not start");
        return;
    }
    for (auto _ : state) {
        // Building the record is not part of a save, so the clock stands still meanwhile.
        state.PauseTiming();
        Handle h = MakeRecord(PmPropID { { 1, 2, 3, 4 }, 7 }, kPropBytes);
        state.ResumeTiming();
        if (PmNewProp(h, true) != noErr) {
            state.SkipWithError("not stored");
            return;
        }
        // Cleaning up is untimed as well; the deletion keeps the store from growing as iterations
        // add up.
        state.PauseTiming();
        DisposeHandle(h);
        (void)PmDelete(0);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPropBytes));
}
BENCHMARK(BM_PmNewProp);

// The two writes of a save done plainly: the prop file, and the index's bytes to a temporary file
// renamed over the index.
void BM_PropFileWrite(benchmark::State& state)
{
    Store& s = TheStore();
    if (!s.ok) {
        state.SkipWithError("the prop store did not start");
        return;
    }
    Handle h = MakeRecord(PmPropID { { 1, 2, 3, 4 }, 7 }, kPropBytes);
    std::vector<uint8_t> record = BigEndian(h);
    DisposeHandle(h);
    // 4 + 205 * 56 = 11484 bytes, about the index of a store this size. The contents do not
    // matter.
    std::vector<uint8_t> index(4 + 205 * 56, 1);
    std::string folder = s.home.Path("config/brelm/Props");
    std::string prop = folder + "/plain.prp", idx = folder + "/plain.idx", temp = idx + ".new";
    // Both files are synced before the rename, so the index name never points to a half-written
    // file.
    for (auto _ : state) {
        int fd = open(prop.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        bool ok = WriteAll(fd, record.data(), record.size()) && fsync(fd) == 0;
        close(fd);
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // After a failure the remaining writes are skipped, but each descriptor is still closed.
        ok = ok && WriteAll(fd, index.data(), index.size()) && fsync(fd) == 0;
        close(fd);
        ok = ok && rename(temp.c_str(), idx.c_str()) == 0;
        // The prop file is removed untimed, so each pass pays for creating it.
        state.PauseTiming();
        unlink(prop.c_str());
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("plain write failed");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPropBytes));
}
BENCHMARK(BM_PropFileWrite);

}
