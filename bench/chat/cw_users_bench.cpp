// A full room arriving: 'RmOc' with 4,096 users through the dispatcher into a chat window (decoded,
// stored, not drawn), beside the plainest store of the same records: one heap node per user with
// its name copied, in a std::list. The goal: at most 5 times the plain store, and at most 4 KB of
// memory a user not drawn (bytes_per_user, measured by the allocator around the arrival).

#include "chat/chat_window_bench.h"
#include "chat/cw_protocol.h"
#include "chat/cw_users.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstring>
#include <list>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kUsers = 4096;

void PutBE16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void PutBE32(std::vector<uint8_t>& out, uint32_t v)
{
    PutBE16(out, uint16_t(v >> 16));
    PutBE16(out, uint16_t(v));
}

// The 'RmOc' payload: count, two unread bytes, then the 60-byte records, every user in the room.
std::vector<uint8_t> OccupancyPayload()
{
    std::vector<uint8_t> out;
    PutBE16(out, uint16_t(kUsers));
    PutBE16(out, 0);
    for (uint32_t i = 0; i < kUsers; ++i) {
        PutBE32(out, 1000 + i);
        PutBE16(out, uint16_t(20 + i % 470));
        PutBE16(out, uint16_t(40 + (i / 470) * 36));
        std::string name = "Visitor " + std::to_string(i);
        name.resize(36, '\0');
        out.insert(out.end(), name.begin(), name.end());
        PutBE32(out, i % 7 == 0 ? 1 : 0);
        PutBE16(out, 0); // No voice.
        PutBE16(out, 0);
        PutBE32(out, 0x102030u * (i % 5 + 1));
        PutBE16(out, uint16_t(i % 13));
        PutBE16(out, 0);
    }
    return out;
}

size_t HeapInUse()
{
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void BM_RmOc4096(benchmark::State& state)
{
    BenchChatWindow window(512, 384);
    CwInfoHdl record = window.record();
    if (!record) {
        state.SkipWithError("set-up failed");
        return;
    }
    chat::InstallHandlers(chat::UserHandlers());
    std::vector<uint8_t> body = OccupancyPayload();
    body.resize((body.size() + 12 + 15) / 16 * 16 - 12, 0);
    PrHeaderRec const header { kPrMagic, uint32_t(body.size() + kPrHeaderSize), PrCode("RmOc") };
    // The memory a user costs, measured once outside the timed loop (the allocator's own count
    // takes as long as the arrival).
    size_t const before = HeapInUse();
    OSErr err = cwProcessMessage(header, body.data(), record);
    double const bytesPerUser = double(HeapInUse() - before) / kUsers;
    if (err != noErr || (*record)->roomUsers != kUsers) {
        state.SkipWithError("the room was not filled");
        return;
    }
    chat::ClearUsers(record);
    for (auto _ : state) {
        benchmark::DoNotOptimize(cwProcessMessage(header, body.data(), record));
        state.PauseTiming();
        chat::ClearUsers(record);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kUsers);
    state.counters["bytes_per_user"] = bytesPerUser;
}
BENCHMARK(BM_RmOc4096)->Unit(benchmark::kMicrosecond);

// The limit: the same records decoded into one heap node per user, the name copied.
struct PlainUserRec {
    uint32_t id;
    int16_t h, v;
    char name[34];
    uint32_t flags;
    uint16_t voice;
    uint32_t colour;
    uint16_t face;
};

uint32_t LoadBE32(uint8_t const* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t LoadBE16(uint8_t const* p) { return uint16_t(p[0] << 8 | p[1]); }

void BM_UserNodesPlain(benchmark::State& state)
{
    std::vector<uint8_t> const body = OccupancyPayload();
    auto arrive = [&](std::list<PlainUserRec*>& users) {
        uint16_t count = LoadBE16(body.data());
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t const* r = body.data() + 4 + size_t(i) * 60;
            auto* u = new PlainUserRec;
            u->id = LoadBE32(r);
            u->h = int16_t(LoadBE16(r + 4));
            u->v = int16_t(LoadBE16(r + 6));
            size_t n = strnlen(reinterpret_cast<char const*>(r + 8), 33);
            std::memcpy(u->name, r + 8, n);
            u->name[n] = 0;
            u->flags = LoadBE32(r + 44);
            u->voice = LoadBE16(r + 48);
            u->colour = LoadBE32(r + 52);
            u->face = LoadBE16(r + 56);
            users.push_back(u);
        }
    };
    auto clear = [](std::list<PlainUserRec*>& users) {
        for (PlainUserRec* u : users)
            delete u;
        users.clear();
    };
    std::list<PlainUserRec*> users;
    size_t const before = HeapInUse();
    arrive(users);
    double const bytesPerUser = double(HeapInUse() - before) / kUsers;
    clear(users);
    for (auto _ : state) {
        arrive(users);
        benchmark::DoNotOptimize(users.back());
        state.PauseTiming();
        clear(users);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kUsers);
    state.counters["bytes_per_user"] = bytesPerUser;
}
BENCHMARK(BM_UserNodesPlain)->Unit(benchmark::kMicrosecond);

}
