// The script editor's line change: on a 10,000-line, 400 KB script, a character typed at line
// 5,000 and the caret moved down (the edited line written back into the text) and up again,
// measured in the editor's font. Beside it the floor of any line table: memchr over the same
// text's line feeds.

#include "platform/text/text.h"
#include "plugins/se_text.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string BigScript()
{
    std::string text;
    text.reserve(410000);
    char line[64];
    for (int i = 0; i < 10000; ++i) {
        std::snprintf(line, sizeof line, "    value_%05d = compute(%05d) + 1234567\n", i, i);
        text += line;
    }
    return text;
}

int32_t Measure(void* context, char const* text, int32_t count)
{
    return platform::StyleTextWidth(*static_cast<platform::TextStyleRec const*>(context), text, count);
}

void BM_LineScan(benchmark::State& state)
{
    std::string const text = BigScript();
    for (auto _ : state) {
        size_t lines = 0;
        char const* p = text.data();
        char const* const end = p + text.size();
        while (void const* lf = std::memchr(p, '\n', size_t(end - p))) {
            ++lines;
            p = static_cast<char const*>(lf) + 1;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_LineScan);

void BM_SeLineChange(benchmark::State& state)
{
    platform::TextStyleRec style { monaco, 10, 0 };
    plugins::SeText text(Measure, &style);
    std::string const source = BigScript();
    text.SetText(source);
    text.SetCaret(5000, 10);
    // Each pass: type, Down (writes the line back), Up; delete, Down, Up. Four line changes, two
    // of them carrying an edit, and the text as it was.
    for (auto _ : state) {
        text.Key('x');
        text.Key(31);
        text.Key(30);
        text.Key(8);
        text.Key(31);
        text.Key(30);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * int64_t(source.size()));
    state.SetItemsProcessed(int64_t(state.iterations()) * 2);
    if (text.Text() != source)
        state.SkipWithError("the text changed");
}
BENCHMARK(BM_SeLineChange);

}
