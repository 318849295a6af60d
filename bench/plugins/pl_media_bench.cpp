// What plugins ask of pictures and files, beside their limits: a 1024 x 1024 PNG of noise with
// alpha rendered into an image and a mask, beside libpng decoding the same file into a plain
// buffer; and a cached 8 MB file handed to a plugin before the fetch returns, beside one read of
// the cache's file into a new buffer of its size.

#include "chat/cw_window.h"
#include "chat/chat_window_bench.h"
#include "net/ca_cache.h"
#include "platform/memory/memory.h"
#include "plugins/pl_api.h"
#include "plugins/pl_internal.h"
#include "plugins/pl_media.h"
#include "shell/dvf_offscreen.h"
#include "support/local_http.h"
#include "support/picture_files.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSide = 1024;
constexpr size_t kFileBytes = 8u << 20;

std::vector<uint8_t> const& NoisePNG()
{
    static std::vector<uint8_t> const png = [] {
        testsupport::PngSpec spec { kSide, kSide, PNG_COLOR_TYPE_RGBA, 8, false, {}, {}, {} };
        std::mt19937 rng(7);
        spec.rows.resize(size_t(kSide) * kSide * 4);
        for (uint8_t& b : spec.rows)
            b = uint8_t(rng());
        return testsupport::EncodePNG(spec);
    }();
    return png;
}

void BM_RenderImage(benchmark::State& state)
{
    BenchChatWindow window(512, 384); // The platform, the resources and a port to come back to.
    gGryClrTbl = GetCTable(128);
    std::vector<uint8_t> const& png = NoisePNG();
    Handle file = nullptr;
    if (PtrToHand(png.data(), &file, Size(png.size())) != noErr || !gGryClrTbl) {
        state.SkipWithError("no set-up");
        return;
    }
    for (auto _ : state) {
        Rect frame {};
        PixMapHandle image = nullptr, mask = nullptr;
        if (plugins::PlRenderImage(file, &frame, &image, &mask) != noErr || !image || !mask) {
            state.SkipWithError("not rendered");
            break;
        }
        DVF_DisposePixMap(image);
        DVF_DisposePixMap(mask);
    }
    DisposeHandle(file);
    DisposeCTable(gGryClrTbl);
    gGryClrTbl = nullptr;
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}
BENCHMARK(BM_RenderImage)->Unit(benchmark::kMillisecond);

// The limit: libpng's simplified reader into one plain buffer.
void BM_PngDecodeOnly(benchmark::State& state)
{
    std::vector<uint8_t> const& png = NoisePNG();
    std::vector<uint8_t> pixels(size_t(kSide) * kSide * 4);
    for (auto _ : state) {
        png_image image {};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
            state.SkipWithError("not a PNG");
            break;
        }
        image.format = PNG_FORMAT_ARGB;
        if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
            state.SkipWithError("not decoded");
            break;
        }
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}
BENCHMARK(BM_PngDecodeOnly)->Unit(benchmark::kMillisecond);

std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char(i * 131 + 5);
    return s;
}

size_t g_delivered = 0;

uint32_t TakeData(void* data, int32_t size, BrmRefCon)
{
    g_delivered += size_t(size);
    benchmark::DoNotOptimize(data);
    if (data)
        DisposePtr(static_cast<Ptr>(data));
    return 0;
}

// A chat window whose media base is a loopback server holding the 8 MB file, fetched once, so
// that the cache holds it revalidated for the run.
struct CachedFileRec {
    BenchChatWindow window { 512, 384 };
    testsupport::LocalHttp http;
    std::unique_ptr<plugins::PlService> api;
    bool ok = false;

    CachedFileRec()
    {
        if (!window.record() || CaInit() != noErr)
            return;
        http.ServeFile("/media/big.bin", Pattern(kFileBytes), 784111777);
        CwInfoHdl record = window.record();
        std::snprintf((*record)->mediaBaseURL, sizeof (*record)->mediaBaseURL, "%s", http.Url("/media/").c_str());
        plugins::NotePluginThread();
        api = std::make_unique<plugins::PlService>((*record)->window);
        g_delivered = 0;
        (void)api->DVBR_FetchData("big.bin", TakeData, 0, 0); // Ignored: the delivery tells.
        for (int i = 0; i < 20000 && g_delivered == 0; ++i) {
            CaIdle();
            pollfd fd { CaWakeFd(), POLLIN, 0 };
            poll(&fd, 1, 1);
        }
        ok = g_delivered == kFileBytes;
    }
    ~CachedFileRec()
    {
        api.reset();
        CaTerminate();
    }

    // The cache's file of the download: the only one of its size in the cache folder.
    std::string CacheFile() const
    {
        char const* cache = std::getenv("XDG_CACHE_HOME");
        if (!cache)
            return {};
        std::string const path = std::string(cache) + "/brelm";
        std::string found;
        if (DIR* d = opendir(path.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string const file = path + "/" + e->d_name;
                struct stat st {};
                if (stat(file.c_str(), &st) == 0 && size_t(st.st_size) == kFileBytes)
                    found = file;
            }
            closedir(d);
        }
        return found;
    }
};

void BM_FetchDataCached(benchmark::State& state)
{
    CachedFileRec bench;
    if (!bench.ok) {
        state.SkipWithError("no cached file");
        return;
    }
    for (auto _ : state) {
        g_delivered = 0;
        (void)bench.api->DVBR_FetchData("big.bin", TakeData, 0, 0); // Ignored: the delivery tells.
        if (g_delivered != kFileBytes) {
            state.SkipWithError("not handed over before the call returned");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}
BENCHMARK(BM_FetchDataCached)->Unit(benchmark::kMillisecond);

// The limit: the same cache file read whole into a new buffer of its size.
void BM_FetchDataFileRead(benchmark::State& state)
{
    CachedFileRec bench;
    std::string const path = bench.ok ? bench.CacheFile() : std::string();
    if (path.empty()) {
        state.SkipWithError("no cached file");
        return;
    }
    for (auto _ : state) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        fstat(fd, &st);
        auto* buffer = static_cast<char*>(malloc(size_t(st.st_size)));
        size_t done = 0;
        while (done < size_t(st.st_size)) {
            ssize_t n = read(fd, buffer + done, size_t(st.st_size) - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        close(fd);
        benchmark::DoNotOptimize(buffer);
        free(buffer);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}
BENCHMARK(BM_FetchDataFileRead)->Name("BM_FileRead/8MB_cache_file")->Unit(benchmark::kMillisecond);

}
