// Measuring and drawing a log line, against the limits of the same work without fonts: summing a
// 256-entry width table over the line, and filling the line's box with one colour.

#include "platform/qd/qd.h"
#include "platform/text/text.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <string>

namespace {

std::string const kLine = "Somebody: the quick brown fox jumps over the lazy dog, caf\x8E and words to fill a line";

void BM_TextWidthLine(benchmark::State& state)
{
    GrafPort port {};
    if (platform::OpenPort32(&port, Rect { 0, 0, 1, 1 }, platform::PortKind::Offscreen) != noErr) {
        state.SkipWithError("no port");
        return;
    }
    port.txFont = applFont;
    port.txSize = 10;
    {
        platform::PortSaver saver;
        SetPort(&port);
        for (auto _ : state)
            benchmark::DoNotOptimize(TextWidth(kLine.data(), 0, int16_t(kLine.size())));
        state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kLine.size()));
    }
    ClosePort(&port);
}
BENCHMARK(BM_TextWidthLine);

// The limit: a plain width table summed over the same bytes.
void BM_WidthTableLimit(benchmark::State& state)
{
    std::array<int16_t, 256> widths {};
    for (int i = 0; i < 256; ++i)
        widths[size_t(i)] = int16_t(5 + i % 4);
    benchmark::DoNotOptimize(widths.data());
    for (auto _ : state) {
        int32_t w = 0;
        for (char c : kLine)
            w += widths[uint8_t(c)];
        benchmark::DoNotOptimize(w);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kLine.size()));
}
BENCHMARK(BM_WidthTableLimit);

void BM_DrawTextLine(benchmark::State& state)
{
    GrafPort port {};
    Rect bounds { 0, 0, 16, 640 };
    if (platform::OpenPort32(&port, bounds, platform::PortKind::Offscreen) != noErr) {
        state.SkipWithError("no port");
        return;
    }
    {
        platform::PortSaver saver;
        SetPort(&port);
        TextFont(applFont);
        TextSize(10);
        for (auto _ : state) {
            MoveTo(2, 12);
            DrawText(kLine.data(), 0, int16_t(kLine.size()));
        }
        state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kLine.size()));
    }
    ClosePort(&port);
}
BENCHMARK(BM_DrawTextLine);

// The limit: writing every pixel of the line's box (width x 13 rows) once.
void BM_LineBoxFillLimit(benchmark::State& state)
{
    GrafPort port {};
    if (platform::OpenPort32(&port, Rect { 0, 0, 1, 1 }, platform::PortKind::Offscreen) != noErr) {
        state.SkipWithError("no port");
        return;
    }
    port.txFont = applFont;
    port.txSize = 10;
    int16_t width = 0;
    {
        platform::PortSaver saver;
        SetPort(&port);
        width = TextWidth(kLine.data(), 0, int16_t(kLine.size()));
    }
    ClosePort(&port);
    std::string box(size_t(width) * 13 * 4, '\0');
    for (auto _ : state) {
        std::memset(box.data(), 0x20, box.size());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kLine.size()));
}
BENCHMARK(BM_LineBoxFillLimit);

}
