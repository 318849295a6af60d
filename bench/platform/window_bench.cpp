// The screen's hot paths: a full-screen composite of overlapping windows (against memcpy of the
// same bytes), a room frame drawn into the front window and flushed with N windows behind it
// (against memcpy of the frame's bytes), and one idle poll of the event layer with N windows
// open and nothing happening (the main loop does one per pass).

#include "platform/backend/backend.h"
#include "platform/event/event.h"
#include "platform/qd/qd.h"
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

// The physical limit of a copy of width x height pixels: memcpy of their bytes.
void MemcpyPixels(benchmark::State& state, int width, int height)
{
    std::vector<uint8_t> a(size_t(width) * size_t(height) * 4, 1), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.size()));
}

void BM_MemcpyScreen(benchmark::State& state) { MemcpyPixels(state, 1024, 768); }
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

namespace {

constexpr int kRoomW = 750;
constexpr int kRoomH = 384;

// The physical limit of a room frame: its bytes copied once.
void BM_MemcpyRoom(benchmark::State& state) { MemcpyPixels(state, kRoomW, kRoomH); }
BENCHMARK(BM_MemcpyRoom);

// A room frame (an offscreen of the room's size) copied into the front window and the screen
// flushed, with N document windows behind it that the front one partly covers. The cost should
// not grow with N: each screen pixel is composed once, and only the front window is damaged.
void BM_RoomFrameFlush(benchmark::State& state)
{
    int behind = int(state.range(0));
    bool ok = platform::InitPlatform(platform::BackendKind::Headless, { { 1280, 800 } }) == noErr;
    WindowRef front = nullptr;
    GWorldPtr frame = nullptr;
    for (int i = 0; ok && i < behind; ++i) {
        Rect r { int16_t(40 + i * 15), int16_t(10 + i * 20), int16_t(500 + i * 15), int16_t(700 + i * 20) };
        WindowRef w = nullptr;
        if (CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &r, &w) == noErr)
            ShowWindow(w);
    }
    Rect room { 0, 0, kRoomH, kRoomW };
    Rect where { 100, 120, int16_t(100 + kRoomH), int16_t(120 + kRoomW) };
    ok = ok && CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &where, &front) == noErr
        && NewGWorld(&frame, 32, &room, nullptr, nullptr, 0) == noErr;
    if (!ok) {
        platform::ShutdownPlatform();
        state.SkipWithError("no headless screen");
        return;
    }
    ShowWindow(front);
    SelectWindow(front);
    PixMapHandle pm = GetGWorldPixMap(frame);
    auto* p = reinterpret_cast<uint32_t*>(GetPixBaseAddr(pm));
    for (size_t i = 0; i < size_t(GetPixRowBytes(pm)) / 4 * kRoomH; ++i)
        p[i] = uint32_t(i * 2654435761u) | 0xFFu;
    platform::FlushScreen();
    SetPortWindowPort(front);
    for (auto _ : state) {
        CopyBits(reinterpret_cast<BitMap const*>(*pm), GetPortBitMapForCopyBits(GetWindowPort(front)), &room, &room,
            srcCopy, nullptr);
        platform::FlushScreen();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kRoomW * kRoomH * 4);
    DisposeGWorld(frame);
    platform::ShutdownPlatform();
}
BENCHMARK(BM_RoomFrameFlush)->Arg(0)->Arg(5)->Arg(20);

}
