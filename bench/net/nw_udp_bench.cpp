// Datagram channels on loopback (queue, sender thread, NwIdle's reassembly, recvProc) beside the
// same datagrams sent with sendto and read with recvfrom between two plain sockets in the same
// run.

#include "net/nw_transport.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr int kBatch = 32;
constexpr uint32_t kMessage = 1288;     // One 1,300-byte datagram.
constexpr uint32_t kLongMessage = 65536; // 52 fragments.

uint16_t PortOf(int fd)
{
    sockaddr_in a {};
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

void Count(NwCnctRec*, void*, uint32_t length, NwRefCon refcon)
{
    *reinterpret_cast<uint64_t*>(refcon) += length;
}

// Two listeners on 127.0.0.1, each with a channel to the other.
struct PairRec {
    NwCnctRec* a = nullptr;
    NwCnctRec* b = nullptr;
    NwCnctRec* ab = nullptr; // On a, to b.
    NwCnctRec* ba = nullptr; // On b, to a: b knows a's datagrams by it.
    uint64_t received = 0;

    PairRec()
    {
        (void)NwUDPListen("127.0.0.1", 0, &a, nullptr, 0);
        (void)NwUDPListen("127.0.0.1", 0, &b, nullptr, 0);
        (void)NwOpenUDPChan(0x7F000001, PortOf(b->socket), a, &ab, Count, 0);
        (void)NwOpenUDPChan(0x7F000001, PortOf(a->socket), b, &ba, Count, reinterpret_cast<NwRefCon>(&received));
    }
    ~PairRec()
    {
        NwClose(a);
        NwClose(b);
    }
    // Runs the transport until `bytes` more have arrived.
    void Await(uint64_t target)
    {
        while (received < target) {
            pollfd p { b->socket, POLLIN, 0 };
            (void)poll(&p, 1, 100);
            (void)NwIdle();
        }
    }
};

int RawSocket()
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int size = 256 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

void BM_PeerMessages(benchmark::State& state)
{
    PairRec pair;
    std::vector<uint8_t> message(kMessage, 0x5A);
    for (auto _ : state) {
        uint64_t const target = pair.received + uint64_t(kBatch) * kMessage;
        for (int i = 0; i < kBatch; ++i)
            (void)NwQueData(pair.ab, message.data(), kMessage, 2);
        pair.Await(target);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
    state.SetBytesProcessed(int64_t(state.iterations()) * kBatch * kMessage);
}
BENCHMARK(BM_PeerMessages)->UseRealTime();

// The limit: the same 1,300-byte datagrams, 32 sent then 32 received, between plain sockets.
void BM_RawDatagrams(benchmark::State& state)
{
    int const from = RawSocket(), to = RawSocket();
    sockaddr_in dest {};
    dest.sin_family = AF_INET;
    dest.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    dest.sin_port = htons(PortOf(to));
    std::vector<uint8_t> datagram(kMessage + 12, 0x5A), buffer(16384);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            sendto(from, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest);
        for (int i = 0; i < kBatch; ++i)
            benchmark::DoNotOptimize(recvfrom(to, buffer.data(), buffer.size(), 0, nullptr, nullptr));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
    state.SetBytesProcessed(int64_t(state.iterations()) * kBatch * kMessage);
    close(from);
    close(to);
}
BENCHMARK(BM_RawDatagrams)->UseRealTime();

void BM_PeerFragments(benchmark::State& state)
{
    PairRec pair;
    std::vector<uint8_t> message(kLongMessage, 0xA5);
    for (auto _ : state) {
        uint64_t const target = pair.received + kLongMessage;
        (void)NwQueData(pair.ab, message.data(), kLongMessage, 2);
        pair.Await(target);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kLongMessage);
}
BENCHMARK(BM_PeerFragments)->UseRealTime();

// The limit: the same 52 datagrams sent raw, each received before the next is sent.
void BM_RawFragments(benchmark::State& state)
{
    int const from = RawSocket(), to = RawSocket();
    sockaddr_in dest {};
    dest.sin_family = AF_INET;
    dest.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    dest.sin_port = htons(PortOf(to));
    std::vector<uint8_t> datagram(1300, 0xA5), buffer(16384);
    for (auto _ : state) {
        for (uint32_t offset = 0; offset < kLongMessage; offset += 1280) {
            size_t const n = 20 + std::min<uint32_t>(1280, kLongMessage - offset);
            sendto(from, datagram.data(), n, 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest);
            benchmark::DoNotOptimize(recvfrom(to, buffer.data(), buffer.size(), 0, nullptr, nullptr));
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kLongMessage);
    close(from);
    close(to);
}
BENCHMARK(BM_RawFragments)->UseRealTime();

}
