// Typing into TextEdit: one key near the top of a wrapped text of N bytes (and its backspace, so
// the text keeps its length), with the text shown in a port. A key lays out and redraws only the
// lines it touches, so /20000 should cost at most three times /200.
#include "platform/qd/qd.h"
#include "platform/text/text.h"
#include "platform/textedit/textedit.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void BM_TEKeyInLongText(benchmark::State& state)
{
    Rect bounds { 0, 0, 300, 400 };
    GWorldPtr world = nullptr;
    if (NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0) != noErr) {
        state.SkipWithError("no offscreen");
        return;
    }
    CGrafPtr savedPort = nullptr;
    GDHandle savedDevice = nullptr;
    GetGWorld(&savedPort, &savedDevice);
    SetGWorld(world, nullptr);
    TextFont(geneva);
    TextSize(12);
    std::string const words = "the quick brown fox jumps over the lazy dog\tand away ";
    std::string text;
    while (text.size() < size_t(state.range(0)))
        text += words;
    text.resize(size_t(state.range(0)));
    TEHandle te = TENew(&bounds, &bounds);
    TESetText(text.data(), int32_t(text.size()), te);
    TEActivate(te);
    int32_t const middle = 100; // On a line the view shows, in either length.
    TESetSelect(middle, middle, te);
    for (auto _ : state) {
        TEKey('x', te);
        TEKey(8, te);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2);
    TEDispose(te);
    SetGWorld(savedPort, savedDevice);
    DisposeGWorld(world);
}
BENCHMARK(BM_TEKeyInLongText)->Arg(200)->Arg(20000);

}
