// Region algebra through our region layer beside the same operations as raw pixman calls, over
// regions of many rectangles (dirty areas and window shapes of a busy screen).

#include "platform/region/region.h"

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <random>
#include <vector>

namespace {

// n random rectangles of 8 to 72 pixels a side over a 1024 × 768 screen.
std::vector<pixman_box32_t> RandomBoxes(int n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<pixman_box32_t> boxes;
    for (int i = 0; i < n; ++i) {
        int32_t x = int32_t(rng() % 960), y = int32_t(rng() % 700);
        int32_t w = 8 + int32_t(rng() % 64), h = 8 + int32_t(rng() % 64);
        boxes.push_back(pixman_box32_t { x, y, x + w, y + h });
    }
    return boxes;
}

// Our regions built from the same rectangles, one UnionRgn at a time.
void BuildRgn(RgnHandle rgn, std::vector<pixman_box32_t> const& boxes)
{
    platform::UniqueRgn one;
    SetEmptyRgn(rgn);
    for (auto const& b : boxes) {
        SetRectRgn(one, int16_t(b.x1), int16_t(b.y1), int16_t(b.x2), int16_t(b.y2));
        UnionRgn(rgn, one, rgn);
    }
}

void BM_RegionOps(benchmark::State& state)
{
    int const n = int(state.range(0));
    platform::UniqueRgn a, b, out;
    BuildRgn(a, RandomBoxes(n, 1));
    BuildRgn(b, RandomBoxes(n, 2));
    for (auto _ : state) {
        UnionRgn(a, b, out);
        SectRgn(a, b, out);
        DiffRgn(a, b, out);
        benchmark::DoNotOptimize((*out.get())->rgnBBox);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 3);
    state.counters["rects"] = double(pixman_region32_n_rects(&(*a.get())->px));
}
BENCHMARK(BM_RegionOps)->Arg(50)->Arg(400);

void BM_PixmanRegionOps(benchmark::State& state)
{
    int const n = int(state.range(0));
    platform::UniqueRgn ours;
    pixman_region32_t a, b, out;
    BuildRgn(ours, RandomBoxes(n, 1));
    pixman_region32_init(&a);
    pixman_region32_copy(&a, &(*ours.get())->px);
    BuildRgn(ours, RandomBoxes(n, 2));
    pixman_region32_init(&b);
    pixman_region32_copy(&b, &(*ours.get())->px);
    pixman_region32_init(&out);
    for (auto _ : state) {
        pixman_region32_union(&out, &a, &b);
        pixman_region32_intersect(&out, &a, &b);
        pixman_region32_subtract(&out, &a, &b);
        benchmark::DoNotOptimize(*pixman_region32_extents(&out));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 3);
    state.counters["rects"] = double(pixman_region32_n_rects(&a));
    pixman_region32_fini(&a);
    pixman_region32_fini(&b);
    pixman_region32_fini(&out);
}
BENCHMARK(BM_PixmanRegionOps)->Arg(50)->Arg(400);

}
