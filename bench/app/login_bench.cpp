// The community login dialog waiting for an answer, and the update check at start-up.
//
// BM_LoginIdle: the dialog up (its community connection open to a server that does not answer,
// a chat window connected to a world that says nothing), measured as BM_IdleLoop measures the main
// loop: idle_cpu_fraction, processor time over wall time; the goal is at most BM_IdleLoop's.
//
// BM_UpdateCheck: MaCheckForUpdate with the notice of the running version cached and revalidated
// by the loopback web server (304), beside BM_CurlRevalidate: libcurl alone, the same GET with a
// fresh handle. The goal is at most twice the real time of libcurl alone.
#include "app/cm_login.h"
#include "app/ma_internal.h"
#include "app/ma_main.h"
#include "app/up_update.h"
#include "chat/cw_connect.h"
#include "chat/cw_window.h"
#include "net/ca_cache.h"
#include "net/dv_community.h"
#include "platform/backend/backend.h"
#include "platform/event/event.h"
#include "resources/app_resources.h"
#include "shell/ma_prefs.h"
#include "support/community_server.h"
#include "support/local_http.h"
#include "support/temp_home.h"
#include "support/test_world.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <string>
#include <sys/resource.h>
#include <thread>

namespace {

constexpr auto kRunFor = std::chrono::seconds(3);
constexpr uint16_t kScEscape = 41;
constexpr int64_t kServed = 784111777;
constexpr char kNotice[] = "<module curver=\"1010043\">the running version</module>";

double CpuSeconds()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class BenchHome : public testsupport::TempHome {
public:
    BenchHome()
        : TempHome("brelm-bench")
    {
        Set("XDG_RUNTIME_DIR", Path("run"));
        Set("XDG_MUSIC_DIR", Path("music"));
    }
};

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

void BM_LoginIdle(benchmark::State& state)
{
    BenchHome home;
    testsupport::TestWorld world;
    testsupport::TestCommunity community;
    StatusRec status {};
    if (!world.ok() || !community.ok()) {
        state.SkipWithError("no test servers");
        return;
    }
    if (!StartClient(state, &status))
        return;
    world.ServeLogon(testsupport::WorldSiteRec {});
    community.SetAnswer(false);
    CwCloseAll();
    (void)CwOpen();
    std::string url = "brelm://" + world.Address() + "/";
    (void)CwOpenConnection(CwActive(), url.c_str());
    dvCommunity* client = MaGetCommunity();
    client->SetServer("127.0.0.1", community.Port());
    (void)client->login("ann", "secret"); // Ignored: the server is up; it never answers.
    platform::SetWaitLimit(1);
    for (int i = 0; i < 5000 && (world.UserID(0) == 0 || community.ClientCount() == 0); ++i) {
        world.Poll();
        community.Poll();
        MaLoopPass(&status);
    }
    MaRunLoop(&status, 200);
    platform::SetWaitLimit(-1);
    if (world.UserID(0) == 0 || !client->Connected())
        state.SkipWithError("not connected");
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        std::thread user([] {
            std::this_thread::sleep_for(kRunFor);
            platform::InputRec key {};
            key.kind = platform::InputKind::KeyDown;
            key.scancode = kScEscape;
            (void)platform::HeadlessInject(key); // Ignored: the platform runs until the dialog ends.
            key.kind = platform::InputKind::KeyUp;
            (void)platform::HeadlessInject(key);
        });
        char name[33];
        char password[33];
        double cpu0 = CpuSeconds();
        auto start = std::chrono::steady_clock::now();
        OSErr answer = CmLoginOpen(Point { 100, 100 }, "Enter your community login", name, sizeof name, password, sizeof password);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += CpuSeconds() - cpu0;
        user.join();
        if (answer != userCanceledErr)
            state.SkipWithError("the dialog did not end by Escape");
    }
    state.counters["idle_cpu_fraction"] = wall > 0 ? cpu / wall : 0;
    state.counters["community_connected"] = client->Connected() ? 1 : 0;
    MaShutDown(&status);
    platform::ShutdownPlatform();
}
BENCHMARK(BM_LoginIdle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UpdateCheck(benchmark::State& state)
{
    BenchHome home;
    testsupport::LocalHttp web;
    if (!web.Ok()) {
        state.SkipWithError("no web server");
        return;
    }
    web.ServeFile(shell::kMaUpdatePath, kNotice, kServed);
    home.Set("BRELM_WEB_BASE", web.Url(""));
    StatusRec status {};
    if (!StartClient(state, &status)) // Its own check caches the notice.
        return;
    size_t const before = web.RequestCount(shell::kMaUpdatePath);
    for (auto _ : state) {
        // As at the next start: the cached copy is asked about again (If-Modified-Since, 304).
        CaMarkAllStale();
        if (shell::MaCheckForUpdate() != kUpNothingNewer)
            state.SkipWithError("the notice was not the running version's");
    }
    state.counters["requests_per_check"]
        = double(web.RequestCount(shell::kMaUpdatePath) - before) / double(std::max<int64_t>(1, int64_t(state.iterations())));
    MaShutDown(&status);
    platform::ShutdownPlatform();
}
BENCHMARK(BM_UpdateCheck)->Unit(benchmark::kMicrosecond)->UseRealTime();

size_t DiscardBody(char*, size_t size, size_t count, void*)
{
    return size * count;
}

void BM_CurlRevalidate(benchmark::State& state)
{
    testsupport::LocalHttp web;
    if (!web.Ok()) {
        state.SkipWithError("no web server");
        return;
    }
    web.ServeFile(shell::kMaUpdatePath, kNotice, kServed);
    std::string const url = web.Url(shell::kMaUpdatePath);
    std::string const since = "If-Modified-Since: " + testsupport::HttpDate(kServed);
    long last = 0;
    for (auto _ : state) {
        CURL* curl = curl_easy_init();
        curl_slist* headers = curl_slist_append(nullptr, since.c_str());
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DiscardBody);
        (void)curl_easy_perform(curl); // Ignored: the status is read below.
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &last);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
    }
    state.counters["status"] = double(last);
}
BENCHMARK(BM_CurlRevalidate)->Unit(benchmark::kMicrosecond)->UseRealTime();

}
