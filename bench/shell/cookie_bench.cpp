// The browser cookie search at start-up. BM_CookieSearch runs pfGetCookie over a home with two
// Firefox and two Chromium profiles of 10,000 cookies each (copying each database and its log,
// querying the copy, removing it); BM_SqliteQueries runs the same four queries straight on the
// same files, which is the least the search can cost. BM_CookieSearch reports ratio_to_sqlite,
// measured in the same run; the goal is at most 1.5. BM_CookieSearchInUse is the search while a
// browser holds its stores.
#include "shell/ma_prefs.h"
#include "support/cookie_stores.h"
#include "support/temp_home.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kCookiesPerStore = 10000;

struct CookieHome {
    testsupport::TempHome home { "brelm-cookie-bench" };
    std::string runtime;
    std::vector<std::string> firefox, chrome;

    CookieHome()
    {
        home.Set("BRELM_WEB_BASE", "http://127.0.0.1:1");
        // As on a desktop, the runtime folder is in memory (the private copies go there).
        char tmpl[] = "/dev/shm/brelm-cookie-bench-XXXXXX";
        if (mkdtemp(tmpl)) {
            runtime = tmpl;
            home.Set("XDG_RUNTIME_DIR", runtime);
        }
        auto own = [](int64_t seconds) {
            return testsupport::CookieRowRec { "127.0.0.1",
                testsupport::CookieValue("World", "brelm://127.0.0.1:9000"), seconds };
        };
        for (char const* p : { "a.default", "b.work" }) {
            firefox.push_back(home.Path(std::string(".mozilla/firefox/") + p + "/cookies.sqlite"));
            testsupport::MakeFirefoxStore(firefox.back(), { own(testsupport::kCookieEpoch) }, kCookiesPerStore - 1);
        }
        for (char const* p : { "Default", "Profile 1" }) {
            chrome.push_back(home.Path(std::string(".config/chromium/") + p + "/Cookies"));
            testsupport::MakeChromeStore(chrome.back(), { own(testsupport::kCookieEpoch) }, kCookiesPerStore - 1);
        }
    }
    ~CookieHome()
    {
        if (!runtime.empty())
            std::filesystem::remove_all(runtime);
    }
};

CookieHome& Home()
{
    static CookieHome home;
    return home;
}

int64_t QueryStraight(std::string const& path, char const* sql)
{
    sqlite3* db = nullptr;
    int64_t rows = 0;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(st, 1, "127.0.0.1", -1, SQLITE_STATIC);
            while (sqlite3_step(st) == SQLITE_ROW)
                rows += sqlite3_column_bytes(st, 0);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return rows;
}

constexpr char kFirefoxSql[] = "select value, lastAccessed from moz_cookies where name = 'defaultbrelm' and value <> '' "
                               "and lower(host) in (?1) order by lastAccessed desc";
constexpr char kChromeSql[] = "select value, (last_access_utc - 11644473600000000) as lastAccessed from cookies where "
                              "name = 'defaultbrelm' and value <> '' and lower(host_key) in (?1) order by last_access_utc desc";

int64_t StraightQueries()
{
    CookieHome& h = Home();
    int64_t rows = 0;
    for (auto const& p : h.firefox)
        rows += QueryStraight(p, kFirefoxSql);
    for (auto const& p : h.chrome)
        rows += QueryStraight(p, kChromeSql);
    return rows;
}

double SecondsPer(int n, auto&& f)
{
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i)
        f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / n;
}

void BM_CookieSearch(benchmark::State& state)
{
    Home();
    auto prefs = std::make_unique<PrefsCls>();
    for (auto _ : state)
        benchmark::DoNotOptimize(prefs->pfGetCookie());
    if (!prefs->haveCookieDefault())
        state.SkipWithError("the cookie was not found");
    // The limit, measured now on the same files: as many rounds of each, interleaved.
    double search = SecondsPer(20, [&] { benchmark::DoNotOptimize(prefs->pfGetCookie()); });
    double straight = SecondsPer(20, [] { benchmark::DoNotOptimize(StraightQueries()); });
    state.counters["ratio_to_sqlite"] = search / straight;
}
BENCHMARK(BM_CookieSearch)->Unit(benchmark::kMillisecond);

// The same home while both Firefox profiles are held by a running browser, the own cookie only in
// their logs: those two stores are read through private copies. The straight queries cannot open
// a held store, so the limit is the same queries on the stores at rest.
void BM_CookieSearchInUse(benchmark::State& state)
{
    CookieHome& h = Home();
    std::vector<std::unique_ptr<testsupport::HeldFirefoxStore>> held;
    for (auto const& p : h.firefox) {
        held.push_back(std::make_unique<testsupport::HeldFirefoxStore>(p, kCookiesPerStore - 1));
        held.back()->Add({ "127.0.0.1", testsupport::CookieValue("World", "brelm://127.0.0.1:9000"), testsupport::kCookieEpoch + 10 });
    }
    auto prefs = std::make_unique<PrefsCls>();
    for (auto _ : state)
        benchmark::DoNotOptimize(prefs->pfGetCookie());
    if (prefs->getNewestCookieTime() != testsupport::kCookieEpoch + 10)
        state.SkipWithError("the cookie in the log was not found");
    double search = SecondsPer(20, [&] { benchmark::DoNotOptimize(prefs->pfGetCookie()); });
    held.clear();
    // Back at rest, as the other benchmarks expect them.
    for (auto const& p : h.firefox)
        testsupport::MakeFirefoxStore(p, { { "127.0.0.1", testsupport::CookieValue("World", "brelm://127.0.0.1:9000"),
                                           testsupport::kCookieEpoch } }, kCookiesPerStore - 1);
    double straight = SecondsPer(20, [] { benchmark::DoNotOptimize(StraightQueries()); });
    state.counters["ratio_to_sqlite"] = search / straight;
}
BENCHMARK(BM_CookieSearchInUse)->Unit(benchmark::kMillisecond);

void BM_SqliteQueries(benchmark::State& state)
{
    Home();
    for (auto _ : state)
        benchmark::DoNotOptimize(StraightQueries());
}
BENCHMARK(BM_SqliteQueries)->Unit(benchmark::kMillisecond);

}
