// The face picker's colour-bar drag, one step: the colour under the mouse read from the picture,
// the colourising copy of the picture into the faces offscreen, and the faces copied into the
// window's backing store (the screen's composite is left out). Beside it, the limit: the same two
// copies without colourising (white on black copies the faces as drawn, on the plain 32-bit path).
// The goal: a step at most twice the plain copies; compare the two per item.

#include "chat/chat_window_bench.h"
#include "chat/fp_picker.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int64_t kFaceBytes = 92 * 92 * 4; // The faces offscreen, copied twice a step.

class PickerBench {
public:
    PickerBench()
        : m_chat(512, 384)
    {
        if (m_chat.record())
            m_picker = chat::FpRecordOf(FpOpen((*m_chat.record())->window));
    }
    ~PickerBench()
    {
        if (m_picker)
            FpClose((*m_picker)->window);
    }
    FpInfoHdl picker() const { return m_picker; }

private:
    BenchChatWindow m_chat;
    FpInfoHdl m_picker = nullptr;
};

void BM_FaceRetint(benchmark::State& state)
{
    PickerBench bench;
    if (!bench.picker()) {
        state.SkipWithError("no face picker");
        return;
    }
    // A drag along the hues: every step a new colour.
    int16_t h = 0;
    for (auto _ : state) {
        RGBColor colour;
        bool onBar = chat::FpBarPoint(bench.picker(), Point { 95, h }, &colour);
        benchmark::DoNotOptimize(onBar);
        h = int16_t((h + 7) % 92);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * kFaceBytes);
}
BENCHMARK(BM_FaceRetint);

void BM_FaceCopyPlain(benchmark::State& state)
{
    PickerBench bench;
    if (!bench.picker()) {
        state.SkipWithError("no face picker");
        return;
    }
    RGBColor const white { 0xFFFF, 0xFFFF, 0xFFFF };
    for (auto _ : state)
        chat::FpTintFaces(bench.picker(), white);
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * kFaceBytes);
}
BENCHMARK(BM_FaceCopyPlain);

}
