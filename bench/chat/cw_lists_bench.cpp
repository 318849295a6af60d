// The user list with a big world: a 10,000-user 'Ulls' into an open user list and then 1,000
// 'UlUd' arrivals, each put in its sorted place; beside it the limit, the same names sorted with
// strcmp into a vector of pointers and each later name put in place by binary search (goal: at
// most 4 times). One wheel step of the loaded list with its redraw, beside the visible rows' names
// drawn with DrawText alone (goal: at most 2 times).

#include "chat/chat_window_bench.h"
#include "chat/cw_lists.h"
#include "chat/cw_lists_internal.h"
#include "chat/cw_window.h"
#include "platform/qd/qd.h"
#include "platform/text/text.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kUsers = 10000;
constexpr uint32_t kArrivals = 1000;

using NameRec = std::array<char, 34>;

// A fixed seed yields the same names on each run, so the list and the plain sort work on identical
// data. Names have 4 to 14 letters in a 34-byte record cleared first, so a zero always ends them,
// as strcmp needs.
std::vector<NameRec> MakeNames(uint32_t count, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> length(4, 14);
    std::uniform_int_distribution<int> letter(0, 51);
    std::vector<NameRec> out(count);
    for (NameRec& n : out) {
        n.fill(0);
        int len = length(rng);
        for (int i = 0; i < len; ++i) {
            int l = letter(rng);
            // 0 to 25 give 'a' to 'z' and 26 to 51 give 'A' to 'Z': 27 becomes 'B'.
            n[size_t(i)] = char(l < 26 ? 'a' + l : 'A' + l - 26);
        }
    }
    return out;
}

// Appends one 40-byte entry: the id high byte first (10001 goes out as 00 00 27 11), the whole
// name record with its zeros, then the room, also high byte first.
void PutEntry(std::vector<uint8_t>& out, uint32_t id, NameRec const& name, uint16_t room)
{
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(uint8_t(id >> s));
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(uint8_t(room >> 8));
    out.push_back(uint8_t(room));
}

// The names are made by the member initialisers, so they are ready when the constructor body packs
// them into payloads.
struct ListInputs {
    std::vector<NameRec> names = MakeNames(kUsers, 7);
    std::vector<NameRec> arrivals = MakeNames(kArrivals, 11);
    std::vector<uint8_t> ulls;
    std::vector<std::vector<uint8_t>> uluds;

    ListInputs()
    {
        // The user count leads the payload: 10,000 is 00 00 27 10.
        for (int s = 24; s >= 0; s -= 8)
            ulls.push_back(uint8_t(kUsers >> s));
        // Ids start at 1 and rooms cycle through 1 to 20, so i = 19 is in room 20 and i = 20 back
        // in room 1.
        for (uint32_t i = 0; i < kUsers; ++i)
            PutEntry(ulls, i + 1, names[i], uint16_t(1 + i % 20));
        for (uint32_t i = 0; i < kArrivals; ++i) {
            std::vector<uint8_t> e;
            // Ids go on from 10,001, so no arrival repeats an id of the first list. Each has its
            // own payload, without a count.
            PutEntry(e, kUsers + i + 1, arrivals[i], 3);
            uluds.push_back(std::move(e));
        }
    }
};

ListInputs const& Inputs()
{
    // Built at the first call and kept until exit, so pointers into the names stay valid.
    static ListInputs const inputs;
    return inputs;
}

// One chat window with its user list open (not connected: no request goes out).
class UserListBench {
public:
    UserListBench()
    {
        CwInfoHdl record = m_window.record();
        if (!record)
            return;
        // Set before the list is opened, so that they are in place when its window is made.
        maPrefs->settings.smallTextSize = 10;
        maPrefs->settings.userListSize = Point { 400, 300 };
        CwOpenUserList((*record)->window);
        m_list = chat::UserListOf((*record)->userListWindow);
    }

    UlInfoRec* list() const { return m_list; }

    // The list loaded once, or null (the benchmark skipped) when it could not be opened.
    UlInfoRec* Loaded(benchmark::State& state) const
    {
        if (!m_list) {
            state.SkipWithError("no user list");
            return nullptr;
        }
        Load();
        return m_list;
    }

    void Load() const
    {
        // The payloads are shared and constant; fresh readers start each one at its first byte,
        // which lets Load run repeatedly.
        ListInputs const& in = Inputs();
        chat::PayloadReader all(in.ulls.data(), uint32_t(in.ulls.size()));
        (void)UlUserList(m_list->window, all);
        for (auto const& e : in.uluds) {
            chat::PayloadReader one(e.data(), uint32_t(e.size()));
            (void)UlUserListUpdate(m_list->window, one);
        }
    }

private:
    BenchChatWindow m_window { 512, 384 };
    // Stays null when the window or the list could not be opened; users of the class test it
    // first.
    UlInfoRec* m_list = nullptr;
};

void BM_UserListLoad(benchmark::State& state)
{
    UserListBench bench;
    if (!bench.list()) {
        state.SkipWithError("no user list");
        return;
    }
    for (auto _ : state)
        bench.Load();
    state.SetItemsProcessed(int64_t(state.iterations()) * (kUsers + kArrivals));
    state.counters["rows"] = double(LRowCount(bench.list()->list));
}
BENCHMARK(BM_UserListLoad)->Unit(benchmark::kMillisecond);

void BM_UserListSortPlain(benchmark::State& state)
{
    ListInputs const& in = Inputs();
    for (auto _ : state) {
        std::vector<char const*> rows;
        // Room for the arrivals too, so the inserts never reallocate.
        rows.reserve(kUsers + kArrivals);
        for (NameRec const& n : in.names)
            rows.push_back(n.data());
        std::sort(rows.begin(), rows.end(), [](char const* a, char const* b) { return std::strcmp(a, b) < 0; });
        for (NameRec const& n : in.arrivals) {
            // Lands behind equal names, so a duplicate goes after those already there.
            auto at = std::upper_bound(rows.begin(), rows.end(), n.data(),
                [](char const* a, char const* b) { return std::strcmp(a, b) < 0; });
            rows.insert(at, n.data());
        }
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * (kUsers + kArrivals));
}
BENCHMARK(BM_UserListSortPlain)->Unit(benchmark::kMillisecond);

void BM_UserListScroll(benchmark::State& state)
{
    UserListBench bench;
    UlInfoRec* rec = bench.Loaded(state);
    if (!rec)
        return;
    Handle funcs = gWinTracking->GetWindowFuncs(rec->window);
    // Copied out of the handle once, so the loop times the call and not the lookup.
    WinWheelProc wheel = reinterpret_cast<WinFuncRec*>(*funcs)->scrollWheel;
    int32_t delta = -1; // Down a row, then back up.
    for (auto _ : state) {
        Boolean handled = false;
        (void)wheel(rec->window, Point { 20, 20 }, kEventMouseWheelAxisY, delta, &handled);
        // Alternating keeps the list near its top, so a long run never reaches the end.
        delta = -delta;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_UserListScroll)->Unit(benchmark::kMicrosecond);

void BM_DrawRowsPlain(benchmark::State& state)
{
    UserListBench bench;
    UlInfoRec* rec = bench.Loaded(state);
    if (!rec)
        return;
    ListHandle list = rec->list;
    int16_t first = 0;
    for (auto _ : state) {
        platform::PortSaver saver;
        chat::LsPreparePort(rec);
        FontInfo fi;
        GetFontInfo(&fi);
        Rect view = (**list).rView;
        int16_t cell = (**list).cellSize.v;
        // Rounded up to count a partly visible last row: a height of 100 with cells of 12 gives
        // 111 / 12 = 9.
        int16_t shown = int16_t((view.bottom - view.top + cell - 1) / cell);
        for (int16_t i = 0; i < shown; ++i) {
            auto* e = static_cast<UlUserEntryRec*>(chat::LsCellPointer(list, int16_t(first + i)));
            // Text is drawn from its baseline, hence the ascent below the row's top.
            MoveTo(view.left, int16_t(view.top + i * cell + fi.ascent));
            DrawText(e->name, 0, int16_t(std::strlen(e->name)));
        }
        // Switches between rows 0 and 1 as the first shown, like the one-row wheel steps.
        first = int16_t(1 - first);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_DrawRowsPlain)->Unit(benchmark::kMicrosecond);

}
