// Uploading: a 1 MiB file to the in-process test world, which acknowledges every segment at once,
// with the heartbeat's connected work (transport idle, upload pump, receiving and dispatch) run
// back to back. The limit beside it is the same segments, framed and enciphered beforehand,
// written by a plain socket to the same world with each acknowledgement read back: the round trip
// no upload can beat, since one segment waits for each acknowledgement.

#include "chat/cw_protocol.h"
#include "chat/cw_upload.h"
#include "chat/cw_window.h"
#include "net/nw_cipher.h"
#include "net/nw_transport.h"
#include "platform/memory/memory.h"
#include "support/temp_home.h"
#include "support/test_world.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kFileSize = 1u << 20;
constexpr uint8_t kClientSeed = 0x5A;
constexpr char kName[] = "bench.bin";

std::vector<uint8_t> FileBytes()
{
    std::vector<uint8_t> data(kFileSize);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 13 + (i >> 10));
    return data;
}

CwInfoHdl NewRecord()
{
    auto record = reinterpret_cast<CwInfoHdl>(NewHandleClear(sizeof(CwInfoRec)));
    (*record)->tag = kCwTag;
    (*record)->receiveBuffer = NewHandle(kCwReceiveBufferSize);
    return record;
}

void DisposeRecord(CwInfoHdl record)
{
    chat::EndUploads(record);
    if (NwCnctRec* connection = (*record)->connection) {
        NwClose(connection);
        chat::CwConnectionGone(NwRefCon(record));
    }
    DisposeHandle((*record)->receiveBuffer);
    if ((*record)->scratchBuffer)
        DisposeHandle((*record)->scratchBuffer);
    DisposeHandle(reinterpret_cast<Handle>(record));
}

void BM_UploadPump(benchmark::State& state)
{
    static bool const initialised = NwInit() == noErr;
    testsupport::TempHome home("brelm-bench-upload");
    std::string path = home.Path("bench.bin");
    std::vector<uint8_t> const data = FileBytes();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(data.data()), std::streamsize(data.size()));
    FSSpec spec {};
    testsupport::TestWorld world;
    world.ServeUploads();
    if (!initialised || !world.ok() || platform::PathToSpec(path, &spec) != noErr) {
        state.SkipWithError("set-up failed");
        return;
    }
    CwInfoHdl record = NewRecord();
    if (NwOpenEx("127.0.0.1", htons(world.Port()), true, chat::CwTakeConnection, chat::CwConnectionGone, NwRefCon(record))
        != noErr) {
        DisposeRecord(record);
        state.SkipWithError("no connection");
        return;
    }
    world.Poll();
    bool failed = false;
    for (auto _ : state) {
        if (chat::StartUpload(record, &spec, kName, 0, 0) != noErr) {
            failed = true;
            break;
        }
        while ((*record)->uploads && (*record)->connection) {
            (void)NwIdle(); // Ignored: a dead connection ends the loop.
            chat::PumpUploads(record);
            (void)chat::ReceiveMessages(record); // Ignored: as above.
            world.Poll();
        }
        testsupport::WorldUploadRec const* u = world.Upload(kName);
        if (!u || !u->complete || u->data.size() != kFileSize) {
            failed = true;
            break;
        }
    }
    DisposeRecord(record);
    if (failed) {
        state.SkipWithError("the upload did not arrive whole");
        return;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}
BENCHMARK(BM_UploadPump)->Unit(benchmark::kMillisecond);

void PutU32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// One plain frame of the client's.
std::vector<uint8_t> Frame(uint32_t code, uint8_t const* payload, size_t length)
{
    std::vector<uint8_t> out((12 + length + 15) & ~size_t(15), 0);
    PutU32(out.data(), kPrMagic);
    PutU32(out.data() + 4, uint32_t(out.size()));
    PutU32(out.data() + 8, code);
    std::memcpy(out.data() + 12, payload, length);
    return out;
}

// The limit: the same 'sUpl' and 'fSeg' frames, enciphered beforehand, one per acknowledgement.
void BM_WorldSegmentEcho(benchmark::State& state)
{
    std::vector<uint8_t> const data = FileBytes();
    std::vector<std::vector<uint8_t>> frames;
    frames.push_back(Frame(PrCode("sUpl"), reinterpret_cast<uint8_t const*>(kName), sizeof kName));
    for (size_t offset = 0, number = 0;; offset += kCwSegmentData, ++number) {
        size_t n = std::min<size_t>(kCwSegmentData, data.size() - offset);
        std::vector<uint8_t> seg(kCwSegmentOverhead + n, 0);
        std::memcpy(seg.data(), kName, sizeof kName);
        seg[32] = uint8_t(n >> 8);
        seg[33] = uint8_t(n);
        PutU32(seg.data() + 36, uint32_t(number));
        seg[40] = n < kCwSegmentData;
        std::memcpy(seg.data() + kCwSegmentHeader, data.data() + offset, n);
        frames.push_back(Frame(PrCode("fSeg"), seg.data(), seg.size()));
        if (n < kCwSegmentData)
            break;
    }
    for (auto _ : state) {
        state.PauseTiming();
        testsupport::TestWorld world;
        world.ServeUploads();
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(world.Port());
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd);
            state.SkipWithError("no connection");
            return;
        }
        world.Poll();
        // Enciphered as the client's stream: the seed byte, then every block with the running counter.
        std::vector<std::vector<uint8_t>> wire = frames;
        uint8_t counter = kClientSeed;
        auto const* tables = net::GetCipherTables(kClientSeed, net::CipherDirection::Encipher);
        for (auto& f : wire)
            net::EncipherBlocks(tables, &counter, f.data(), f.size() / kEnBlockSize);
        wire.front().insert(wire.front().begin(), kClientSeed);
        state.ResumeTiming();

        uint8_t buffer[4096];
        size_t acked = 0;
        for (auto const& f : wire) {
            if (send(fd, f.data(), f.size(), MSG_NOSIGNAL) != ssize_t(f.size())) {
                state.SkipWithError("short write");
                close(fd);
                return;
            }
            // Each 'FAck' ("bench.bin" and its zero) is one 32-byte frame; the world's seed byte
            // comes in front of the first.
            size_t want = (acked == 0 ? 1 : 0) + 32;
            size_t got = 0;
            while (got < want) {
                world.Poll();
                ssize_t r = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (r > 0)
                    got += size_t(r);
                else if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                    break;
            }
            ++acked;
        }
        state.PauseTiming();
        close(fd);
        world.Poll();
        testsupport::WorldUploadRec const* u = world.Upload(kName);
        if (!u || !u->complete || u->data != data) {
            state.SkipWithError("the world did not put the file together");
            return;
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}
BENCHMARK(BM_WorldSegmentEcho)->Unit(benchmark::kMillisecond);

}
