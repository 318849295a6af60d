// One key typed amid 16,000 bytes without a carriage return in a field 400 pixels wide (the whole
// text is wrapped again), beside one StyleTextWidth over the same bytes: the wrapping's one pass
// of advances should stay within a few widths of the text.

#include "platform/qd/qd.h"
#include "platform/text/text.h"
#include "room3d/cw_gl.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace {

std::string Words()
{
    std::mt19937 rng(40);
    std::string text;
    while (text.size() < 16000) {
        int const len = 1 + int(rng() % 9);
        for (int i = 0; i < len; ++i)
            text += char('a' + rng() % 26);
        text += ' ';
    }
    text.resize(16000);
    return text;
}

void BM_GlTextKey(benchmark::State& state)
{
    GWorldPtr world = nullptr;
    Rect small { 0, 0, 4, 4 };
    if (NewGWorld(&world, 32, &small, nullptr, nullptr, 0) != noErr) {
        state.SkipWithError("no offscreen");
        return;
    }
    CwGl_TEHandle field = nullptr;
    {
        platform::PortSaver saver;
        SetPort(world);
        TextFont(applFont);
        TextSize(12);
        Rect r { 0, 0, 60, 400 };
        field = CwGl_TEStyleNew(&r, &r);
    }
    std::string const text = Words();
    CwGl_TESetText(text.data(), int32_t(text.size()), field);
    (*field)->selStart = (*field)->selEnd = 8000;
    for (auto _ : state) {
        // A key and its undoing, so every pass types into the same text.
        CwGl_TEKey('x', field);
        CwGl_TEKey(8, field);
        benchmark::DoNotOptimize((*field)->nLines);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2);
    CwGl_TEDelete(field);
    DisposeGWorld(world);
}
BENCHMARK(BM_GlTextKey);

void BM_StyleTextWidth16K(benchmark::State& state)
{
    std::string const text = Words();
    platform::TextStyleRec const style { applFont, 12, 0 };
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::StyleTextWidth(style, text.data(), int32_t(text.size())));
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_StyleTextWidth16K);

}
