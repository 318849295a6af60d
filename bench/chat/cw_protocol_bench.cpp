// Receiving and dispatching world messages: a stream of 100,000 short 'Talk' frames, enciphered as
// a world sends them, taken through the transport's read buffer and deciphering, the chat window's
// receive buffer, framing and the dispatcher into a counting handler (no drawing, nothing
// allocated per message). The limit beside it is deciphering the same stream alone, the one step
// no receive path can skip.

#include "chat/cw_protocol.h"
#include "chat/cw_window.h"
#include "net/nw_cipher.h"
#include "net/nw_transport.h"
#include "platform/memory/memory.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kMessages = 100000;
constexpr uint8_t kWorldSeed = 0x41;

uint64_t g_talks = 0;
uint64_t g_talkBytes = 0;

// What a talk handler minimally does with the payload: the speaker and the text.
OSErr CountTalk(CwInfoHdl, chat::PayloadReader& p)
{
    uint32_t speaker = p.U32();
    uint8_t text[256];
    p.PString(text);
    ++g_talks;
    g_talkBytes += speaker + text[0];
    return noErr;
}

void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

// The plain frames: "DvCh", total 32, 'Talk', u32 speaker, pstr "hi there", zero padding.
std::vector<uint8_t> TalkStream()
{
    std::vector<uint8_t> out;
    out.reserve(size_t(kMessages) * 32);
    for (int i = 0; i < kMessages; ++i) {
        size_t start = out.size();
        PutU32(out, kPrMagic);
        PutU32(out, 32);
        PutU32(out, PrCode("Talk"));
        PutU32(out, uint32_t(1 + i % 50));
        out.push_back(8);
        for (char c : { 'h', 'i', ' ', 't', 'h', 'e', 'r', 'e' })
            out.push_back(uint8_t(c));
        out.resize(start + 32, 0);
    }
    return out;
}

// The wire bytes: the world's seed byte, then the frames enciphered.
std::vector<uint8_t> EncipheredStream(std::vector<uint8_t> plain)
{
    uint8_t counter = kWorldSeed;
    net::EncipherBlocks(net::GetCipherTables(kWorldSeed, net::CipherDirection::Encipher), &counter, plain.data(),
        plain.size() / kEnBlockSize);
    plain.insert(plain.begin(), kWorldSeed);
    return plain;
}

// A loopback listener the transport connects to; the bench feeds the connection's read side
// itself, so nothing is ever written on the socket.
class Listener {
public:
    Listener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(m_fd, 4) != 0
            || getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        m_port = addr.sin_port;
        fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK); // Accepting never waits.
    }
    ~Listener()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    uint16_t PortNetworkOrder() const { return m_port; }
    void AcceptAndDrop()
    {
        int fd = accept(m_fd, nullptr, nullptr);
        if (fd >= 0)
            close(fd);
    }

private:
    int m_fd { -1 };
    uint16_t m_port { 0 };
};

// A chat window's record with only what receiving needs: no window, so nothing is drawn or logged.
CwInfoHdl NewReceivingRecord()
{
    auto record = reinterpret_cast<CwInfoHdl>(NewHandleClear(sizeof(CwInfoRec)));
    (*record)->tag = kCwTag;
    (*record)->receiveBuffer = NewHandle(kCwReceiveBufferSize);
    return record;
}

void DisposeReceivingRecord(CwInfoHdl record)
{
    if ((*record)->connection)
        chat::CwDropConnection(record);
    DisposeHandle((*record)->receiveBuffer);
    if ((*record)->scratchBuffer)
        DisposeHandle((*record)->scratchBuffer);
    DisposeHandle(reinterpret_cast<Handle>(record));
}

void BM_ReceiveDispatch(benchmark::State& state)
{
    static bool const initialised = NwInit() == noErr;
    if (!initialised) {
        state.SkipWithError("NwInit failed");
        return;
    }
    std::vector<uint8_t> const wire = EncipheredStream(TalkStream());
    Listener listener;
    CwInfoHdl record = NewReceivingRecord();
    chat::MessageHandler previous = chat::SetMessageHandler(PrCode("Talk"), CountTalk);
    g_talks = 0;
    uint64_t passes = 0;
    bool failed = false;
    for (auto _ : state) {
        state.PauseTiming();
        if ((*record)->connection)
            chat::CwDropConnection(record);
        listener.AcceptAndDrop();
        if (NwOpenEx("127.0.0.1", listener.PortNetworkOrder(), true, chat::CwTakeConnection, chat::CwConnectionGone,
                NwRefCon(record))
            != noErr) {
            failed = true;
            state.ResumeTiming();
            break;
        }
        uint64_t const before = g_talks;
        state.ResumeTiming();

        NwCnctRec* connection = (*record)->connection;
        size_t fed = 0;
        while (fed < wire.size()) {
            fed += net::TakeReceivedBytes(connection, wire.data() + fed, uint32_t(wire.size() - fed));
            (void)chat::ReceiveMessages(record); // Ignored: checked through the count.
            ++passes;
        }
        while ((*record)->receivedCount || NwCheckDataWaiting(connection)) {
            (void)chat::ReceiveMessages(record); // Ignored: as above.
            ++passes;
        }
        if (g_talks - before != uint64_t(kMessages)) {
            failed = true;
            break;
        }
    }
    chat::SetMessageHandler(PrCode("Talk"), previous);
    listener.AcceptAndDrop();
    DisposeReceivingRecord(record);
    if (failed) {
        state.SkipWithError("the stream was not dispatched whole");
        return;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kMessages);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(wire.size()));
    state.counters["passes_per_stream"] = double(passes) / double(state.iterations());
}
BENCHMARK(BM_ReceiveDispatch)->Unit(benchmark::kMillisecond);

// The limit: deciphering the same 100,000 frames, with no framing or dispatch.
void BM_ReceiveDispatch_DecipherOnly(benchmark::State& state)
{
    std::vector<uint8_t> const wire = EncipheredStream(TalkStream());
    std::vector<uint8_t> work(wire.size() - 1);
    auto const* tables = net::GetCipherTables(kWorldSeed, net::CipherDirection::Decipher);
    for (auto _ : state) {
        std::memcpy(work.data(), wire.data() + 1, work.size());
        uint8_t counter = kWorldSeed;
        net::DecipherBlocks(tables, &counter, work.data(), work.size() / kEnBlockSize);
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kMessages);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(work.size()));
}
BENCHMARK(BM_ReceiveDispatch_DecipherOnly)->Unit(benchmark::kMillisecond);

}
