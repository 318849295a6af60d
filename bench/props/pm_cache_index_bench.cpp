// Other users' props named by the thousand: one 'Plst' of 1,000 props never seen before, through
// the dispatcher, the handler, the prop store and the avatar's composition in a chat window on the
// headless screen (no prop server: nothing is fetched), beside the limit: one plain write of the
// prop cache index those 1,000 entries make (a temporary file, written, synced and renamed over the
// index, as the store writes it). The figure is the ratio of the two (goal: at most 3).

#include "chat/chat_window_bench.h"
#include "chat/cw_protocol.h"
#include "chat/cw_users.h"
#include "net/ca_cache.h"
#include "props/pm_store.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kUnknown = 1000;
constexpr uint32_t kUser = 100;

void PutBE32(std::vector<uint8_t>& out, uint32_t v)
{
    out.insert(out.end(), { uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v) });
}

class PropListRoom {
public:
    PropListRoom()
    {
        m_record = m_window.record();
        if (!m_record || CaInit() != noErr || PmInit() != noErr)
            return;
        (*m_record)->propBaseURL[0] = 0;
        uint8_t name[] = { 5, 'G', 'u', 'e', 's', 't' };
        if (cwAddUser(m_record, kUser, Point { 200, 200 }, name, 0, 0x80C0FF, 0, 0) != noErr)
            return;
        // The message: user, count, two bytes of padding, then 60-byte references (identifier,
        // version, a 36-byte file name field).
        PutBE32(m_payload, kUser);
        m_payload.insert(m_payload.end(), { uint8_t(kUnknown >> 8), uint8_t(kUnknown), 0, 0 });
        for (uint32_t i = 0; i < kUnknown; ++i) {
            for (uint32_t w : { 0x31u, 0x32u, 0x33u, 0x34u, 5000 + i })
                PutBE32(m_payload, w);
            PutBE32(m_payload, 1);
            char field[36] = {};
            std::snprintf(field, sizeof field, "p%u.prp", unsigned(i));
            m_payload.insert(m_payload.end(), field, field + sizeof field);
        }
        m_ok = true;
    }
    ~PropListRoom()
    {
        PmTerminate();
        CaTerminate();
    }

    bool ok() const { return m_ok; }

    // Forgets every other user's prop: the next list names only new ones.
    void Forget() { PmCacheReconcile(); }

    OSErr Deliver()
    {
        PrHeaderRec header { 0, uint32_t(kPrHeaderSize + m_payload.size()), PrCode("Plst") };
        return cwProcessMessage(header, m_payload.data(), m_record);
    }

private:
    BenchChatWindow m_window { 640, 480 };
    CwInfoHdl m_record = nullptr;
    std::vector<uint8_t> m_payload;
    bool m_ok = false;
};

void BM_PlstUnknown1000(benchmark::State& state)
{
    PropListRoom room;
    if (!room.ok()) {
        state.SkipWithError("the chat window or the prop store did not start");
        return;
    }
    uint32_t writes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        room.Forget();
        uint32_t const before = props::PmCacheIndexWrites();
        state.ResumeTiming();
        // Not found (fnfErr) is the handler's answer while props are still to come.
        if (OSErr err = room.Deliver(); err != noErr && err != fnfErr) {
            state.SkipWithError("the list was refused");
            return;
        }
        writes = props::PmCacheIndexWrites() - before;
    }
    if (props::PmCacheIndex().size() != kUnknown)
        state.SkipWithError("the index does not hold every prop of the list");
    state.counters["index_writes"] = double(writes);
    state.SetItemsProcessed(int64_t(state.iterations()) * kUnknown);
}
BENCHMARK(BM_PlstUnknown1000)->Unit(benchmark::kMillisecond);

// The index of 1,000 entries written once, plainly, where the store keeps it.
void BM_PropIndexWriteOnce(benchmark::State& state)
{
    testsupport::TempHome home { "brelm-bench-propidx" };
    if (CaInit() != noErr) {
        state.SkipWithError("the cache did not start");
        return;
    }
    std::string const path = home.Path("cache/brelm/plain.idx"), temp = path + ".new";
    std::vector<uint8_t> bytes(4 + kUnknown * kPmIndexRecSize, 0x5A);
    bool ok = true;
    for (auto _ : state) {
        int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        ok = fd >= 0 && write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) && fsync(fd) == 0;
        ok = close(fd) == 0 && ok;
        ok = ok && rename(temp.c_str(), path.c_str()) == 0;
        if (!ok)
            break;
    }
    CaTerminate();
    if (!ok)
        state.SkipWithError("plain write failed");
    state.SetItemsProcessed(int64_t(state.iterations()) * kUnknown);
}
BENCHMARK(BM_PropIndexWriteOnce)->Unit(benchmark::kMillisecond);

}
