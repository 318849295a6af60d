// Offscreen copies: a 640 × 480 offscreen shown through an 8-bit mask, beside pixman's fastest
// path for the same masked composite (its own a8r8g8b8 order) and memcpy over the same bytes;
// and nearest-pixel scaling of a prop-sized picture.

#include "platform/qd/qd.h"
#include "shell/dvf_offscreen.h"

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int16_t kWidth = 640;
constexpr int16_t kHeight = 480;
constexpr int64_t kPixels = int64_t(kWidth) * kHeight;

// Mask kinds: 0 every opacity at random (no pixel can be skipped); 1 a sprite (a soft-edged disc
// over a clear background: mostly 0 and 255, as pictures and props are).
void FillMask(uint8_t* mask, int32_t stride, int kind)
{
    std::mt19937 rng(11);
    for (int32_t v = 0; v < kHeight; ++v)
        for (int32_t h = 0; h < kWidth; ++h) {
            uint8_t m;
            if (kind == 0) {
                m = uint8_t(rng());
            } else {
                int32_t dx = h - kWidth / 2, dy = v - kHeight / 2;
                int32_t d = dx * dx + dy * dy, r = 200 * 200;
                m = d < r - 4000 ? 255 : d > r + 4000 ? 0 : uint8_t((r + 4000 - d) * 255 / 8000);
            }
            mask[int64_t(v) * stride + h] = m;
        }
}

void FillPixels(uint32_t* p, int64_t n)
{
    std::mt19937 rng(5);
    for (int64_t i = 0; i < n; ++i)
        p[i] = uint32_t(rng());
}

void BM_DisplayOffscreenMasked(benchmark::State& state)
{
    Rect r { 0, 0, kHeight, kWidth };
    platform::UniqueGWorld src, mask, port;
    if (NewGWorld(src.out(), 32, &r, nullptr, nullptr, 0) != noErr
        || NewGWorld(mask.out(), 8, &r, nullptr, nullptr, 0) != noErr
        || NewGWorld(port.out(), 32, &r, nullptr, nullptr, 0) != noErr) {
        state.SkipWithError("no memory for the offscreens");
        return;
    }
    FillPixels(reinterpret_cast<uint32_t*>(GetPixBaseAddr(GetGWorldPixMap(src.get()))), kPixels);
    FillPixels(reinterpret_cast<uint32_t*>(GetPixBaseAddr(GetGWorldPixMap(port.get()))), kPixels);
    FillMask(reinterpret_cast<uint8_t*>(GetPixBaseAddr(GetGWorldPixMap(mask.get()))),
        GetPixRowBytes(GetGWorldPixMap(mask.get())), int(state.range(0)));
    platform::GWorldSaver saver;
    SetGWorld(port.get(), nullptr);
    for (auto _ : state) {
        DVF_DisplayOffscreen(src.get(), &r, nullptr, nullptr, mask.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPixels * 4);
}
BENCHMARK(BM_DisplayOffscreenMasked)->Arg(0)->Arg(1);

// A masked OVER composite straight through pixman, src and dst in the given formats, the same size.
void PixmanMasked(benchmark::State& state, pixman_format_code_t srcFormat, pixman_format_code_t dstFormat)
{
    std::vector<uint32_t> src(static_cast<size_t>(kPixels)), dst(static_cast<size_t>(kPixels));
    std::vector<uint8_t> mask(static_cast<size_t>(kPixels));
    FillPixels(src.data(), kPixels);
    FillPixels(dst.data(), kPixels);
    FillMask(mask.data(), kWidth, int(state.range(0)));
    pixman_image_t* s = pixman_image_create_bits(srcFormat, kWidth, kHeight, src.data(), kWidth * 4);
    pixman_image_t* m = pixman_image_create_bits(PIXMAN_a8, kWidth, kHeight, reinterpret_cast<uint32_t*>(mask.data()), kWidth);
    pixman_image_t* d = pixman_image_create_bits(dstFormat, kWidth, kHeight, dst.data(), kWidth * 4);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, s, m, d, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(s);
    pixman_image_unref(m);
    pixman_image_unref(d);
    state.SetBytesProcessed(int64_t(state.iterations()) * kPixels * 4);
}

// pixman's own fastest masked path: x8r8g8b8 OVER a8r8g8b8 through a8.
void BM_PixmanMaskedFast(benchmark::State& state)
{
    PixmanMasked(state, PIXMAN_x8r8g8b8, PIXMAN_a8r8g8b8);
}
BENCHMARK(BM_PixmanMaskedFast)->Arg(0)->Arg(1);

// The same composite in our byte order through pixman's general path (what we would get by
// handing pixman our pixels as they are).
void BM_PixmanMaskedOurOrder(benchmark::State& state)
{
    PixmanMasked(state, PIXMAN_b8g8r8x8, PIXMAN_b8g8r8a8);
}
BENCHMARK(BM_PixmanMaskedOurOrder)->Arg(0)->Arg(1);

void BM_Memcpy(benchmark::State& state)
{
    size_t const bytes = size_t(state.range(0));
    std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_Memcpy)->Arg(int64_t(kWidth) * kHeight * 4);

// A 160 × 160 picture scaled to a thumbnail (40) and to a zoom (320); bytes are those written.
void BM_CopyBitsScaled(benchmark::State& state)
{
    int16_t const size = int16_t(state.range(0));
    Rect from { 0, 0, 160, 160 }, to { 0, 0, size, size };
    platform::UniqueGWorld src, dst;
    if (NewGWorld(src.out(), 32, &from, nullptr, nullptr, 0) != noErr
        || NewGWorld(dst.out(), 32, &to, nullptr, nullptr, 0) != noErr) {
        state.SkipWithError("no memory for the offscreens");
        return;
    }
    FillPixels(reinterpret_cast<uint32_t*>(GetPixBaseAddr(GetGWorldPixMap(src.get()))), 160 * 160);
    BitMap const* s = GetPortBitMapForCopyBits(src.get());
    BitMap const* d = GetPortBitMapForCopyBits(dst.get());
    for (auto _ : state) {
        CopyBits(s, d, &from, &to, srcCopy, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size * size * 4);
}
BENCHMARK(BM_CopyBitsScaled)->Arg(40)->Arg(320);

}
