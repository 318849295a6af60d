// The idle cost of the main loop. The loop waits a millisecond per pass for an event, so with
// nothing happening the client should cost little more than those waits do: BM_IdleLoop runs
// the headless client with windows open and no input; BM_BareWait runs the same 1 ms waits and
// nothing else. Both report idle_cpu_fraction (processor time over wall time); the goal is a
// client fraction at most twice the bare one.
#include "platform/backend/backend.h"
#include "platform/event/event.h"
#include "platform/window/window.h"
#include "resources/app_resources.h"
#include "app/ma_main.h"
#include "app/pf_window.h"
#include "chat/cw_connect.h"
#include "chat/cw_window.h"
#include "chat/pw_prompt.h"
#include "platform/dialog/dialog.h"
#include "support/test_world.h"
#include "shell/win_tracking.h"
#include "support/temp_home.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <sys/resource.h>

namespace {

constexpr auto kRunFor = std::chrono::seconds(3);

double CpuSeconds()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A temporary home, so that the client's files go nowhere that matters.
class BenchHome : public testsupport::TempHome {
public:
    BenchHome()
        : TempHome("brelm-bench")
    {
        Set("XDG_RUNTIME_DIR", Path("run"));
        Set("XDG_MUSIC_DIR", Path("music"));
    }
};

void IdleNull(WindowRef, int16_t, Point) { }
OSStatus IdleEvent(WindowRef, int16_t, EventRecord*, Boolean* handled)
{
    *handled = true;
    return 0;
}

template<typename F>
void MeasureIdle(benchmark::State& state, F&& pass)
{
    uint64_t passes = 0;
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        double cpu0 = CpuSeconds();
        auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < kRunFor) {
            pass();
            ++passes;
        }
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += CpuSeconds() - cpu0;
    }
    state.counters["idle_cpu_fraction"] = wall > 0 ? cpu / wall : 0;
    state.counters["passes_per_s"] = wall > 0 ? double(passes) / wall : 0;
    state.SetItemsProcessed(int64_t(passes));
}

// The headless platform, the resources and the program's start-up; false (the benchmark skipped
// with the reason, the platform down again) when one fails.
bool StartClient(benchmark::State& state, StatusRec* status)
{
    if (platform::InitPlatform(platform::BackendKind::Headless, { { 1024, 768 } }) != noErr
        || platform::LoadAppResources() != noErr) {
        state.SkipWithError("no headless platform");
        return false;
    }
    if (!MaStartUp(status)) {
        state.SkipWithError("start-up failed");
        platform::ShutdownPlatform();
        return false;
    }
    return true;
}

void BM_IdleLoop(benchmark::State& state)
{
    BenchHome home;
    StatusRec status {};
    if (!StartClient(state, &status))
        return;
    WinFuncRec funcs {};
    funcs.kind = kWinKindDocument;
    funcs.evNull = IdleNull;
    funcs.evUpdate = IdleEvent;
    funcs.evActivate = IdleEvent;
    funcs.evDeActivate = IdleEvent;
    std::vector<WindowRef> windows;
    for (int i = 0; i < 4; ++i) {
        Rect r { int16_t(60 + 40 * i), int16_t(40 + 60 * i), int16_t(360 + 40 * i), int16_t(440 + 60 * i) };
        WindowRef w = nullptr;
        if (CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &r, &w) != noErr)
            continue;
        (void)gWinTracking->NewWindow(w, &funcs);
        ShowWindow(w);
        SelectWindow(w);
        windows.push_back(w);
    }
    MaRunLoop(&status, 200); // Activates and updates settle first.
    MeasureIdle(state, [&] { MaLoopPass(&status); });
    state.counters["windows"] = double(windows.size());
    for (WindowRef w : windows) {
        gWinTracking->CloseWindow(w);
        DisposeWindow(w);
    }
    MaShutDown(&status);
    platform::ShutdownPlatform();
}
BENCHMARK(BM_IdleLoop)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareWait(benchmark::State& state)
{
    BenchHome home;
    if (platform::InitPlatform(platform::BackendKind::Headless, { { 1024, 768 } }) != noErr) {
        state.SkipWithError("no headless platform");
        return;
    }
    MeasureIdle(state, [] {
        EventRef ref = nullptr;
        if (ReceiveNextEvent(0, nullptr, 0.001, true, &ref) == noErr && ref)
            ReleaseEvent(ref);
    });
    platform::ShutdownPlatform();
}
BENCHMARK(BM_BareWait)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The password prompt waiting for an answer, with a chat window connected to a world behind it:
// the prompt's own loop (1-tick waits, every event through the tracker) must cost no more than
// the main loop idling (BM_IdleLoop).
struct PromptBenchRec {
    testsupport::TestWorld* world;
    std::chrono::steady_clock::time_point end;
};
PromptBenchRec g_promptBench;

void BM_PromptIdle(benchmark::State& state)
{
    BenchHome home;
    testsupport::TestWorld world;
    StatusRec status {};
    if (!world.ok()) {
        state.SkipWithError("no test world");
        return;
    }
    if (!StartClient(state, &status))
        return;
    world.ServeLogon(testsupport::WorldSiteRec {});
    CwCloseAll(); // Only the chat window of this world.
    (void)CwOpen();
    std::string url = "brelm://" + world.Address() + "/";
    (void)CwOpenConnection(CwActive(), url.c_str());
    for (int i = 0; i < 5000 && world.UserID(0) == 0; ++i) {
        world.Poll();
        MaLoopPass(&status);
    }
    MaRunLoop(&status, 200);
    if (world.UserID(0) == 0)
        state.SkipWithError("the chat window did not log on");
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        g_promptBench = { &world, std::chrono::steady_clock::now() + kRunFor };
        platform::SetWaitHook([] {
            g_promptBench.world->Poll();
            if (std::chrono::steady_clock::now() >= g_promptBench.end)
                (void)platform::PressModalWindowButton("Cancel");
        });
        char password[33];
        double cpu0 = CpuSeconds();
        auto start = std::chrono::steady_clock::now();
        (void)PwOpen(Point { 300, 400 }, "This site requires a name and password for access", nullptr, 0, password,
            sizeof password); // Ignored: cancelled by the hook.
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += CpuSeconds() - cpu0;
        platform::SetWaitHook(nullptr);
    }
    state.counters["idle_cpu_fraction"] = wall > 0 ? cpu / wall : 0;
    state.counters["connected"] = world.ClientGone(0) ? 0 : 1;
    MaShutDown(&status);
    platform::ShutdownPlatform();
}
BENCHMARK(BM_PromptIdle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Switching the preferences window from General to Content and back, each page drawn whole and
// the screen composed: frame_fraction is one switch's time over a 60 Hz frame.
void BM_PrefsPageSwitch(benchmark::State& state)
{
    BenchHome home;
    StatusRec status {};
    if (!StartClient(state, &status))
        return;
    (void)PfOpen(CwActive());
    WindowRef prefs = app::PfWindow();
    MaRunLoop(&status, 50);
    if (!prefs)
        state.SkipWithError("no preferences window");
    uint64_t switches = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        app::PfChoosePage(prefs, 1);
        platform::FlushScreen();
        app::PfChoosePage(prefs, 0);
        platform::FlushScreen();
        switches += 2;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["frame_fraction"] = switches ? (seconds / double(switches)) / (1.0 / 60.0) : 0;
    state.counters["on_content"] = app::PfPage(prefs);
    MaShutDown(&status);
    platform::ShutdownPlatform();
}
BENCHMARK(BM_PrefsPageSwitch)->Unit(benchmark::kMicrosecond)->UseRealTime();

}
