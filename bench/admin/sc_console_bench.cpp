// The server console with a big world: 10,000 user accounts arriving ('AuLs' decoded, copied, rows
// added, the Users pane drawn) beside copying the same names into a vector and sorting them; and
// Save of those users ('AuLs' built, compressed and enciphered on a loopback connection) beside
// zlib's compress of the same record bytes.

#include "admin/sc_console.h"
#include "chat/cw_window.h"
#include "net/nw_transport.h"
#include "platform/backend/backend.h"
#include "resources/app_resources.h"
#include "shell/ma_prefs.h"
#include "shell/win_tracking.h"
#include "support/temp_home.h"
#include "support/test_world.h"
#include "support/world_console.h"

#include <algorithm>
#include <array>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <random>
#include <zlib.h>

namespace {

// Accounts() makes one repeatable set of users, and both sides of each comparison start from it.
// The console side encodes them as a payload and hands it to ScAuthList on the window that
// BenchConsole opens; the plain side sorts the same names or compresses the bytes from
// ScEncodeAuthList. Saving also needs a TestWorld in the same process, which the benchmark polls
// itself, outside the timed part, until each Save has arrived.
constexpr size_t kUsers = 10000;

std::vector<testsupport::WorldAccountRec> Accounts()
{
    // The fixed seed gives the same users on every run, so figures from different runs can be
    // compared.
    std::mt19937 rng(46);
    std::vector<testsupport::WorldAccountRec> users;
    for (size_t i = 0; i < kUsers; ++i) {
        char name[33];
        // The random digits put the names out of order, so sorting has work to do, and the index
        // keeps them unique. The longest name is 4 + 8 + 4 = 16 characters, well inside the
        // buffer.
        std::snprintf(name, sizeof name, "user%08x%zu", unsigned(rng()), i);
        char password[33];
        std::snprintf(password, sizeof password, "pw%08x", unsigned(rng()));
        users.push_back({ name, password, uint16_t(1 + i % 3), 0 });
    }
    return users;
}

// The headless platform and a chat window with its console on the Users pane.
class BenchConsole {
public:
    // Any step that fails returns with m_info still null, which the benchmarks test. The two
    // globals are created before CwOpen, and the console is reached through the chat window's
    // record.
    BenchConsole()
    {
        if (platform::InitPlatform(platform::BackendKind::Headless, { { 1024, 768 } }) != noErr
            || platform::LoadAppResources() != noErr)
            return;
        m_platform = true;
        gWinTracking = new WinTrackingCls();
        maPrefs = new PrefsCls();
        if (CwOpen() != noErr || !gCwFirstWin)
            return;
        m_record = reinterpret_cast<CwInfoHdl>(gCwFirstWin);
        CwSrvrConsol((*m_record)->window);
        m_info = ScGetInfo((*m_record)->serverConsoleWindow);
        if (m_info)
            scShowPane(m_info, kScUsers);
    }
    ~BenchConsole()
    {
        if (m_record) {
            // The connection is closed and the window told that it has gone before the window
            // itself closes. The globals follow, and the platform goes down last.
            if (NwCnctRec* c = (*m_record)->connection) {
                NwClose(c);
                chat::CwConnectionGone(NwRefCon(m_record));
            }
            (void)CwClose((*m_record)->window); // Ignored: teardown; closes the console too.
        }
        delete gWinTracking;
        gWinTracking = nullptr;
        delete maPrefs;
        maPrefs = nullptr;
        if (m_platform)
            platform::ShutdownPlatform();
    }
    BenchConsole(BenchConsole const&) = delete;
    BenchConsole& operator=(BenchConsole const&) = delete;

    CwInfoHdl record() const { return m_record; }
    ScInfoRec* info() const { return m_info; }

private:
    // Declared first, so the temporary home is in place before the constructor's body creates the
    // preferences, and it is destroyed after everything else.
    testsupport::TempHome m_home { "brelm-bench-console" };
    bool m_platform = false;
    CwInfoHdl m_record = nullptr;
    ScInfoRec* m_info = nullptr;
};

void BM_ScAuthListLoad(benchmark::State& state)
{
    std::vector<uint8_t> const payload = testsupport::WorldAuthListPayload(Accounts());
    BenchConsole console;
    if (!console.info()) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        // A new reader each round starts again at the beginning of the payload, which is built
        // only once, outside the timing.
        chat::PayloadReader reader(payload.data(), uint32_t(payload.size()));
        ScAuthList(console.info(), reader);
        scDrawWindow(console.info()->window);
        // This also proves that a list replaces the one before it: if the users were added to the
        // old ones, the second round would find 20,000.
        if (console.info()->users.size() != kUsers) {
            state.SkipWithError("the users did not arrive");
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kUsers));
}
BENCHMARK(BM_ScAuthListLoad)->Unit(benchmark::kMillisecond);

void BM_AuthListSortPlain(benchmark::State& state)
{
    std::vector<testsupport::WorldAccountRec> const users = Accounts();
    for (auto _ : state) {
        // The names are copied afresh each round, since sorting a sorted list would measure
        // something else. The arrays start zeroed and at most 32 bytes are copied, so the last
        // byte stays zero and strcmp finds an end.
        std::vector<std::array<char, 33>> names(users.size());
        for (size_t i = 0; i < users.size(); ++i)
            std::strncpy(names[i].data(), users[i].name.c_str(), 32);
        std::sort(names.begin(), names.end(), [](auto const& a, auto const& b) { return std::strcmp(a.data(), b.data()) < 0; });
        benchmark::DoNotOptimize(names.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kUsers));
}
BENCHMARK(BM_AuthListSortPlain)->Unit(benchmark::kMillisecond);

void BM_ScSaveUsers(benchmark::State& state)
{
    // The library may call this function several times while it looks for a number of iterations;
    // the static runs NwInit only on the first call.
    static bool const initialised = NwInit() == noErr;
    testsupport::TestWorld world;
    std::vector<uint8_t> const payload = testsupport::WorldAuthListPayload(Accounts());
    BenchConsole console;
    CwInfoHdl record = console.record();
    // The tests run from left to right, so the connection is opened only when the world is up and
    // the console, and with it the record, exists.
    if (!initialised || !world.ok() || !console.info()
        || NwOpenEx("127.0.0.1", htons(world.Port()), true, chat::CwTakeConnection, chat::CwConnectionGone, NwRefCon(record))
            != noErr) {
        state.SkipWithError("set-up failed");
        return;
    }
    world.Poll();
    (*record)->serverCaps = 1; // The world takes compressed messages.
    chat::PayloadReader reader(payload.data(), uint32_t(payload.size()));
    ScAuthList(console.info(), reader);
    // Nothing here edits the list, so the users are marked as changed by hand before the first
    // Save.
    console.info()->usersDirty = 1;
    size_t saves = 0;
    for (auto _ : state) {
        // Only the Save itself is timed. Delivery to the world happens with the clock stopped, so
        // its polling does not count.
        scControlHit(console.info(), kScSave);
        state.PauseTiming();
        ++saves;
        // The world takes each Save whole before the next.
        for (int pass = 0; pass < 100000 && (*record)->connection; ++pass) {
            (void)NwIdle(); // Ignored: a dead connection ends the loop.
            world.Poll();
            // The count starts from zero on each pass over the messages received so far and is
            // compared with the Saves made: after the third Save the loop waits for three. A lost
            // connection or 100,000 passes end the wait.
            size_t got = 0;
            if (world.ClientCount())
                for (auto const& m : world.Received(0))
                    got += m.code == testsupport::WorldCode("AuLs");
            if (got == saves)
                break;
        }
        state.ResumeTiming();
    }
    bool whole = false;
    if (world.ClientCount()) {
        auto const& all = world.Received(0);
        // At least one message must have arrived compressed and, unpacked, hold 2 bytes plus 70
        // for each user, or 700,002 in all. Otherwise the figure would describe some smaller job.
        for (auto const& m : all)
            whole = whole || (m.code == testsupport::WorldCode("AuLs") && m.compressed && m.payload.size() >= 2 + 70 * kUsers);
    }
    if (!whole)
        state.SkipWithError("the world did not take the users compressed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 + 70 * kUsers));
}
BENCHMARK(BM_ScSaveUsers)->Unit(benchmark::kMillisecond);

void BM_AuthCompressPlain(benchmark::State& state)
{
    std::vector<ScUserEntryRec> users;
    for (auto const& a : Accounts()) {
        ScUserEntryRec u {};
        std::strncpy(u.name, a.name.c_str(), 32);
        std::strncpy(u.password, a.password.c_str(), 32);
        u.group = a.group;
        users.push_back(u);
    }
    // Encoded once, outside the loop, so this side times compress alone, while the console's Save
    // also builds its record and enciphers it.
    std::vector<uint8_t> const record = ScEncodeAuthList(users);
    std::vector<uint8_t> out(compressBound(uLong(record.size())));
    for (auto _ : state) {
        // compress replaces length with the size it wrote, so it is set back to the whole buffer
        // before each call.
        uLongf length = uLongf(out.size());
        if (compress(out.data(), &length, record.data(), uLong(record.size())) != Z_OK) {
            state.SkipWithError("compress failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(record.size()));
}
BENCHMARK(BM_AuthCompressPlain)->Unit(benchmark::kMillisecond);

}
