// The screen's hot paths: a full-screen composite of overlapping windows (against memcpy of the
// same bytes), and one idle poll of the event layer with N windows open and nothing happening
// (the main loop does one per pass).

#include "platform/backend/backend.h"
#include "platform/event/event.h"
#include "platform/window/window.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

struct Screen {
    explicit Screen(int windows)
    {
        ok = platform::InitPlatform(platform::BackendKind::Headless, { { 1024, 768 } }) == noErr;
        for (int i = 0; ok && i < windows; ++i) {
            Rect r { int16_t(40 + i * 20), int16_t(20 + i * 30), int16_t(440 + i * 20), int16_t(620 + i * 30) };
            WindowRef w = nullptr;
            if (CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &r, &w) == noErr)
                ShowWindow(w);
        }
        platform::FlushScreen();
    }
    ~Screen() { platform::ShutdownPlatform(); }
    bool ok { false };
};

void BM_MemcpyScreen(benchmark::State& state)
{
    std::vector<uint8_t> a(1024 * 768 * 4, 1), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.size()));
}
BENCHMARK(BM_MemcpyScreen);

void BM_FullScreenComposite(benchmark::State& state)
{
    Screen screen(int(state.range(0)));
    if (!screen.ok) {
        state.SkipWithError("no headless screen");
        return;
    }
    for (auto _ : state) {
        platform::DamageScreen(Rect { 0, 0, 768, 1024 });
        platform::FlushScreen();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 1024 * 768 * 4);
}
BENCHMARK(BM_FullScreenComposite)->Arg(1)->Arg(8);

void BM_IdlePoll(benchmark::State& state)
{
    Screen screen(int(state.range(0)));
    if (!screen.ok) {
        state.SkipWithError("no headless screen");
        return;
    }
    EventRecord ev;
    while (GetNextEvent(everyEvent, &ev)) {
        if (ev.what == updateEvt) {
            BeginUpdate(reinterpret_cast<WindowRef>(ev.message));
            EndUpdate(reinterpret_cast<WindowRef>(ev.message));
        }
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(GetNextEvent(everyEvent, &ev));
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_IdlePoll)->Arg(1)->Arg(20);

}
