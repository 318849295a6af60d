// The prop picture codec over a set of 44 x 44 and 132 x 132 prop pictures, beside zlib's inflate
// of the same pixels (the step that follows the codec in a prop record) in the same run.

#include "platform/memory/memory.h"
#include "props/iu_codec.h"
#include "shell/dvf_offscreen.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Prop-like pictures: a shaded disc on a transparent ground, with a little texture.
struct PropSet {
    // The set owns these maps and disposes them in its destructor.
    std::vector<PixMapHandle> maps;
    // coded[i] is the packed form of maps[i]; BM_PropDecode pairs the two by index.
    std::vector<std::vector<uint8_t>> coded;
    // Counts whole rows, padding included, so all three benchmarks report their rate over the same
    // unpacked size.
    size_t pixelBytes = 0;

    PropSet()
    {
        // The fixed seed gives the same grain, and so the same packed sizes, in each run.
        std::mt19937 rng(5);
        for (int16_t side : { 44, 44, 132, 132 }) {
            Rect r { 0, 0, side, side };
            PixMapHandle pm = nullptr;
            if (DVF_CreatePixMap(&pm, &r, nullptr, 32) != noErr)
                continue;
            auto* base = reinterpret_cast<uint8_t*>((*pm)->baseAddr);
            int32_t rowBytes = GetPixRowBytes(pm);
            // Read before the map is added: with sizes 0, 1, 2, 3 the second picture of each side
            // length gets the grain.
            bool textured = maps.size() % 2 == 1;
            for (int y = 0; y < side; ++y) {
                for (int x = 0; x < side; ++x) {
                    uint8_t* p = base + y * rowBytes + x * 4;
                    double dx = x - side / 2.0, dy = y - side / 2.0;
                    // The disc's radius is side / sqrt(5): about 19.7 pixels for side 44 and 59
                    // for side 132.
                    if (dx * dx + dy * dy > side * side / 5.0)
                        continue; // Transparent ground: all zero.
                    // Falls by 3 per pixel from the centre: 200 there, about 141 at the rim of a
                    // small disc and 23 at that of a large one.
                    int shade = int(200 - std::sqrt(dx * dx + dy * dy) * 3);
                    // Grain runs from -4 to 4. It breaks up runs of equal bytes, which a smooth
                    // disc has more of.
                    int grain = textured ? int(rng() % 9) - 4 : 0;
                    p[0] = 0xFF;
                    p[1] = uint8_t(std::clamp(shade + grain, 0, 255));
                    p[2] = uint8_t(std::clamp(shade / 2 + grain, 0, 255));
                    p[3] = uint8_t(std::clamp(40 + y, 0, 255));
                }
            }
            maps.push_back(pm);
            pixelBytes += size_t(rowBytes) * size_t(side);
            Handle h = nullptr;
            // The packed bytes are copied into a vector, so the handle can go at once.
            if (IuCompressImage(pm, 0, &h, 0) == noErr && h) {
                coded.emplace_back(reinterpret_cast<uint8_t*>(*h), reinterpret_cast<uint8_t*>(*h) + GetHandleSize(h));
                DisposeHandle(h);
            }
        }
    }
    ~PropSet()
    {
        for (PixMapHandle pm : maps)
            DVF_DisposePixMap(pm);
    }
};

// Built on the first call and shared, so the codec and zlib work on the same pixels.
PropSet& Props()
{
    static PropSet set;
    return set;
}

void BM_PropEncode(benchmark::State& state)
{
    PropSet& set = Props();
    for (auto _ : state) {
        for (PixMapHandle pm : set.maps) {
            // A new handle for each picture: its allocation and disposal are part of the measured
            // time.
            Handle h = nullptr;
            benchmark::DoNotOptimize(IuCompressImage(pm, 0, &h, 0));
            DisposeHandle(h);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(set.pixelBytes));
}
BENCHMARK(BM_PropEncode);

void BM_PropDecode(benchmark::State& state)
{
    PropSet& set = Props();
    for (auto _ : state) {
        for (size_t i = 0; i < set.maps.size(); ++i) {
            std::vector<uint8_t> const& c = set.coded[i];
            // Unpacks over the map the stream was made from, so no destination is allocated in the
            // loop.
            benchmark::DoNotOptimize(IuDeCompressImage(c.data(), uint32_t(c.size()), set.maps[i], 0));
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(set.pixelBytes));
}
BENCHMARK(BM_PropDecode);

// The limit: zlib inflating the same pixels (compressed raw) into the same maps.
void BM_ZlibInflate(benchmark::State& state)
{
    PropSet& set = Props();
    // Deflating happens once, before the timed loop; only inflating is measured.
    std::vector<std::vector<uint8_t>> deflated;
    for (PixMapHandle pm : set.maps) {
        // The bounds start at 0, so bottom is the height.
        size_t size = size_t(GetPixRowBytes(pm)) * size_t((*pm)->bounds.bottom);
        // Holds the worst-case size going in and the real length after compress2, to which the
        // vector is then cut.
        uLongf out = compressBound(uLong(size));
        std::vector<uint8_t> z(out);
        compress2(z.data(), &out, reinterpret_cast<Bytef const*>((*pm)->baseAddr), uLong(size), Z_DEFAULT_COMPRESSION);
        z.resize(out);
        deflated.push_back(std::move(z));
    }
    for (auto _ : state) {
        for (size_t i = 0; i < set.maps.size(); ++i) {
            PixMapHandle pm = set.maps[i];
            // uncompress reads the room available from size and writes the length back into it, so
            // it is set afresh for each picture.
            uLongf size = uLongf(GetPixRowBytes(pm)) * uLongf((*pm)->bounds.bottom);
            benchmark::DoNotOptimize(uncompress(reinterpret_cast<Bytef*>((*pm)->baseAddr), &size,
                deflated[i].data(), uLong(deflated[i].size())));
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(set.pixelBytes));
}
BENCHMARK(BM_ZlibInflate);

}
