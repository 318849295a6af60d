// The idle cost of the main loop. With nothing happening the loop sleeps until input, data, a
// completion or a module's deadline: BM_IdleLoop runs the headless client logged on to an
// in-process world that says nothing, with no input; BM_BareWait runs back-to-back 1 ms waits,
// the cost of a loop that polls. Both report idle_cpu_fraction (processor time over wall time)
// and wakeups_per_s (the main thread's own sleeps that ended, counted by the kernel: a long wait
// taken in slices counts each slice); the goal is a client fraction at most a fifth of the bare
// one, and at most 2 wake-ups a second.
#include "platform/backend/backend.h"
#include "platform/backend/headless/headless_backend.h"
#include "platform/event/event.h"
#include "platform/textedit/textedit.h"
#include "platform/window/window.h"
#include "resources/app_resources.h"
#include "app/ma_main.h"
#include "app/pf_window.h"
#include "chat/cw_connect.h"
#include "chat/cw_window.h"
#include "chat/pw_prompt.h"
#include "platform/dialog/dialog.h"
#include "shell/ma_prefs.h"
#include "support/test_world.h"
#include "shell/win_tracking.h"
#include "support/temp_home.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <thread>

namespace {

constexpr auto kRunFor = std::chrono::seconds(3);
constexpr uint16_t kScEscape = 41; // The headless backend's key codes are USB usages.

double CpuSeconds()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The times the calling thread went to sleep and was woken: every wait that ended, the slices
// of a long wait and the deadlines alike, not only the loop's passes.
long Sleeps()
{
    rusage u {};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_nvcsw;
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

// The rectangles the headless screen presented so far: each one a part of the screen redrawn.
uint64_t PresentedRects()
{
    auto* headless = dynamic_cast<platform::HeadlessBackend*>(platform::CurrentBackend());
    return headless ? headless->PresentedRects() : 0;
}

// A program left alone: the loop runs (uncounted) until the carets of the fields that took the
// focus at start-up have stopped blinking, as they do once nobody types.
template<typename F>
void SettleIdle(F&& pass)
{
    auto const until = std::chrono::steady_clock::now()
        + std::chrono::milliseconds(platform::kCaretBlinkTicks * 1000 / 60 + 500);
    while (std::chrono::steady_clock::now() < until)
        pass();
}

template<typename F>
void MeasureIdle(benchmark::State& state, F&& pass)
{
    uint64_t passes = 0;
    long sleeps = 0;
    double cpu = 0;
    double wall = 0;
    uint64_t repaints = 0;
    for (auto _ : state) {
        double cpu0 = CpuSeconds();
        long sleeps0 = Sleeps();
        uint64_t repaints0 = PresentedRects();
        auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < kRunFor) {
            pass();
            ++passes;
        }
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += CpuSeconds() - cpu0;
        sleeps += Sleeps() - sleeps0;
        repaints += PresentedRects() - repaints0;
    }
    state.counters["idle_cpu_fraction"] = wall > 0 ? cpu / wall : 0;
    // The main thread's own wake-ups (each pass ends at least one).
    state.counters["wakeups_per_s"] = wall > 0 ? double(std::max<long>(sleeps, long(passes))) / wall : 0;
    state.counters["passes_per_s"] = wall > 0 ? double(passes) / wall : 0;
    // Parts of the screen redrawn while nothing happened (a blinking caret is one each blink).
    state.counters["repaints_per_s"] = wall > 0 ? double(repaints) / wall : 0;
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
    if (platform::InitPlatform(platform::BackendKind::Headless, { { 1024, 768 } }) != noErr
        || platform::LoadAppResources() != noErr) {
        state.SkipWithError("no headless platform");
        return;
    }
    // A chat window logged on to a world of our own, which then says nothing.
    testsupport::TestWorld world;
    world.ServeLogon(testsupport::WorldSiteRec {});
    {
        PrefsCls prefs;
        prefs.settings.autoConnect = 1;
        std::snprintf(prefs.settings.defaultURL, sizeof prefs.settings.defaultURL, "brelm://%s/3", world.Address().c_str());
        if (!world.ok() || prefs.Save() != 0) {
            state.SkipWithError("no world");
            platform::ShutdownPlatform();
            return;
        }
    }
    StatusRec status {};
    if (!MaStartUp(&status)) {
        state.SkipWithError("start-up failed");
        platform::ShutdownPlatform();
        return;
    }
    // The world answers between passes only: the waits are bounded while it is stepped.
    platform::SetWaitLimit(1);
    for (int i = 0; i < 2000 && !world.Logon(); ++i) {
        MaLoopPass(&status);
        world.Poll();
    }
    for (int i = 0; i < 200; ++i) { // The room, the activates and the updates settle.
        MaLoopPass(&status);
        world.Poll();
    }
    platform::SetWaitLimit(-1);
    if (!world.Logon() || !CwActive()) {
        state.SkipWithError("no log-on");
    } else {
        SettleIdle([&] { MaLoopPass(&status); });
        MeasureIdle(state, [&] { MaLoopPass(&status); });
    }
    MaShutDown(&status);
    platform::ShutdownPlatform();
}
BENCHMARK(BM_IdleLoop)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A chat window that is not connected, with no input: it shows what it shows and has nothing to
// redraw. The goal: idle_cpu_fraction no more than BM_IdleLoop's (a connected window), and at
// most 2 wake-ups a second.
void BM_IdleDisconnected(benchmark::State& state)
{
    BenchHome home;
    {
        PrefsCls prefs;
        prefs.settings.autoConnect = 0;
        if (prefs.Save() != 0) {
            state.SkipWithError("no preferences");
            return;
        }
    }
    StatusRec status {};
    if (!StartClient(state, &status))
        return;
    // Start-up's drawing and its one-off deadlines settle.
    platform::SetWaitLimit(1);
    MaRunLoop(&status, 200);
    platform::SetWaitLimit(-1);
    if (!CwActive()) {
        state.SkipWithError("no chat window");
    } else {
        SettleIdle([&] { MaLoopPass(&status); });
        MeasureIdle(state, [&] { MaLoopPass(&status); });
    }
    MaShutDown(&status);
    platform::ShutdownPlatform();
}
BENCHMARK(BM_IdleDisconnected)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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
// the prompt's own loop (every event through the tracker) must cost no more than the main loop
// idling (BM_IdleLoop). Nothing of the benchmark runs inside the prompt's waits: a wait hook
// keeps every wait at the busy cadence, so polling the world from one measured the hook, not the
// prompt. The world, which says nothing, is not stepped while the prompt waits (as in
// BM_IdleLoop), and the answer comes as a user's would, an Escape key from outside the loop.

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
    // The world answers between passes only: the waits are bounded while it is stepped.
    platform::SetWaitLimit(1);
    for (int i = 0; i < 5000 && world.UserID(0) == 0; ++i) {
        world.Poll();
        MaLoopPass(&status);
    }
    MaRunLoop(&status, 200);
    platform::SetWaitLimit(-1);
    if (world.UserID(0) == 0)
        state.SkipWithError("the chat window did not log on");
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        std::thread user([] {
            std::this_thread::sleep_for(kRunFor);
            platform::InputRec key {};
            key.kind = platform::InputKind::KeyDown;
            key.scancode = kScEscape;
            (void)platform::HeadlessInject(key); // Ignored: the platform runs until the prompt ends.
            key.kind = platform::InputKind::KeyUp;
            (void)platform::HeadlessInject(key);
        });
        char password[33];
        double cpu0 = CpuSeconds();
        auto start = std::chrono::steady_clock::now();
        OSErr answer = PwOpen(Point { 300, 400 }, "This site requires a name and password for access", nullptr, 0,
            password, sizeof password);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += CpuSeconds() - cpu0;
        user.join();
        if (answer != userCanceledErr)
            state.SkipWithError("the prompt did not end by Escape");
    }
    for (int i = 0; i < 50; ++i) { // The world takes what the client sent meanwhile.
        world.Poll();
        MaLoopPass(&status);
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
    platform::SetWaitLimit(1);
    MaRunLoop(&status, 50);
    platform::SetWaitLimit(-1);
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
