// UDP listeners and channels: the framing of messages into datagram records, the sender thread
// of each listener, and the reassembly NwIdle does on the main thread.
//
// Threads: the main thread queues (under the listener's mutex) and receives; the sender thread
// takes one queued message at a time under the same mutex and sends it. A queued message carries
// a copy of its peer's address and its sequence number, so the sender never reads a channel
// record, and closing a channel only has to take its messages out of the queue.

#include "net/nw_udp_internal.h"

#include "platform/be_reader.h"
#include "platform/event/event.h"
#include "platform/mac_errors.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace net {

namespace {

constexpr uint32_t kWholeHeader = 12;
constexpr uint32_t kFragmentHeader = 20;
constexpr uint32_t kMaxRawDatagram = 65507;
// Datagrams read from one listener in one idle pass: a flood cannot hold the main loop.
constexpr int kMaxDatagramsPerPass = 512;
// How long the sender waits for room in the socket before it looks at its stop flag again.
constexpr int kSenderWaitMs = 50;

struct ItemRec {
    NwCnctRec const* channel; // Only compared, never read: the channel may be gone.
    sockaddr_in peer;
    uint32_t seq;
    std::vector<uint8_t> bytes;
};

struct PartialRec {
    uint32_t seq = 0;
    uint32_t total = 0;
    uint32_t received = 0; // Bytes, each fragment counted once.
    uint32_t time = 0;     // TickCount of the last fragment.
    uint32_t slotsLeft = 0;
    std::vector<uint8_t> have; // One byte per 1,280-byte slot.
    std::vector<uint8_t> bytes;
};

void PutBE32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

}

struct UdpStateRec {
    // A listener's.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<ItemRec> queue;
    size_t queuedBytes = 0;
    bool paused = false;
    std::atomic<bool> stopping { false };
    std::thread sender;
    bool receiving = false; // UdpReceive is running for it (main thread only).
    bool closed = false;    // Closed from inside its own receive loop.
    // A channel's, newest first.
    std::list<PartialRec> partial;
};

namespace {

// Sends one datagram of header and data to peer; waits for room in the socket while it is full.
// false when it failed or the listener is stopping.
bool SendRecord(int fd, UdpStateRec* s, sockaddr_in const& peer, uint8_t const* header, size_t headerLength,
    uint8_t const* data, size_t length)
{
    iovec iov[2] = { { const_cast<uint8_t*>(header), headerLength }, { const_cast<uint8_t*>(data), length } };
    msghdr m {};
    m.msg_name = const_cast<sockaddr_in*>(&peer);
    m.msg_namelen = sizeof peer;
    m.msg_iov = iov;
    m.msg_iovlen = length ? 2 : 1;
    for (;;) {
        if (sendmsg(fd, &m, MSG_NOSIGNAL) >= 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS)
            return false;
        if (s->stopping.load())
            return false;
        pollfd p { fd, POLLOUT, 0 };
        (void)poll(&p, 1, kSenderWaitMs); // Ignored: the send is tried again either way.
    }
}

// One message: whole when it fits one record, else in fragments to the peer's address (never
// by connecting the socket, so datagrams of other peers keep arriving meanwhile). Send errors
// are not reported: the message was accepted when it was queued.
void SendItem(int fd, UdpStateRec* s, ItemRec const& item)
{
    uint32_t const n = uint32_t(item.bytes.size());
    uint8_t header[kFragmentHeader];
    PutBE32(header, item.seq);
    if (n <= kNwUdpMaxWhole) {
        PutBE32(header + 4, n);
        PutBE32(header + 8, 0);
        (void)SendRecord(fd, s, item.peer, header, kWholeHeader, item.bytes.data(), n); // Ignored: see above.
        return;
    }
    PutBE32(header + 4, n);
    PutBE32(header + 8, 1);
    for (uint32_t offset = 0; offset < n; offset += kNwUdpFragment) {
        uint32_t const f = std::min(kNwUdpFragment, n - offset);
        PutBE32(header + 12, offset);
        PutBE32(header + 16, f);
        if (!SendRecord(fd, s, item.peer, header, kFragmentHeader, item.bytes.data() + offset, f))
            return; // The rest of the message would never complete.
    }
}

void SenderLoop(UdpStateRec* s, int fd)
{
    std::unique_lock lock(s->mutex);
    for (;;) {
        s->wake.wait(lock, [s] { return s->stopping.load() || (!s->paused && !s->queue.empty()); });
        if (s->stopping.load())
            return;
        ItemRec item = std::move(s->queue.front());
        s->queue.pop_front();
        s->queuedBytes -= item.bytes.size();
        lock.unlock();
        SendItem(fd, s, item);
        item.bytes = {}; // Freed outside the lock.
        lock.lock();
    }
}

bool SameAddress(sockaddr_in const& a, sockaddr_in const& b)
{
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

NwCnctRec* FindChannel(NwCnctRec const* listener, sockaddr_in const& from)
{
    for (NwCnctRec* c = gConnectList; c; c = c->next) {
        if (c->type == nwUDPChannel && c->listener == listener && SameAddress(c->peer, from))
            return c;
    }
    return nullptr;
}

// The channel still stands after a procedure call (which may have closed it or its listener).
bool ChannelStands(NwCnctRec* channel, NwCnctRec* listener, sockaddr_in const& peer)
{
    if (!listener->udp || listener->udp->closed)
        return false;
    return FindChannel(listener, peer) == channel;
}

void Deliver(NwCnctRec* channel, void* bytes, uint32_t length)
{
    if (channel->recvProc)
        channel->recvProc(channel, bytes, length, channel->refcon);
}

void DropExpired(UdpStateRec* s, uint32_t now)
{
    s->partial.remove_if([now](PartialRec const& p) { return now - p.time > kNwUdpPartialTicks; });
}

enum class Record { Taken, Delivered, Malformed };

// One fragment record: placed in its partial message (made when new), delivered when it was the
// last one missing. Any fault of the record is Malformed.
Record TakeFragment(NwCnctRec* channel, uint8_t const* r, uint32_t room, uint32_t* used)
{
    if (room < kFragmentHeader)
        return Record::Malformed;
    uint32_t const seq = platform::LoadBE32(r);
    uint32_t const total = platform::LoadBE32(r + 4);
    uint32_t const offset = platform::LoadBE32(r + 12);
    uint32_t const f = platform::LoadBE32(r + 16);
    if (f > room - kFragmentHeader || total == 0 || total > kNwUdpMaxMessage || offset >= total
        || offset % kNwUdpFragment != 0 || f != std::min(kNwUdpFragment, total - offset))
        return Record::Malformed;
    *used = kFragmentHeader + f;

    UdpStateRec* s = channel->udp;
    uint32_t const now = TickCount();
    DropExpired(s, now);
    auto it = std::find_if(s->partial.begin(), s->partial.end(), [seq](PartialRec const& p) { return p.seq == seq; });
    if (it != s->partial.end() && it->total != total)
        return Record::Malformed;
    if (it == s->partial.end()) {
        if (s->partial.size() >= kNwUdpMaxPartials)
            s->partial.pop_back(); // The one that waited longest makes room.
        try {
            PartialRec p;
            p.seq = seq;
            p.total = total;
            p.slotsLeft = (total + kNwUdpFragment - 1) / kNwUdpFragment;
            p.have.assign(p.slotsLeft, 0);
            p.bytes.resize(total);
            s->partial.push_front(std::move(p));
        } catch (std::bad_alloc const&) {
            return Record::Malformed;
        }
        it = s->partial.begin();
    }
    it->time = now;
    uint32_t const slot = offset / kNwUdpFragment;
    if (it->have[slot])
        return Record::Taken; // A duplicate counts once.
    it->have[slot] = 1;
    std::memcpy(it->bytes.data() + offset, r + kFragmentHeader, f);
    it->received += f;
    if (--it->slotsLeft > 0)
        return Record::Taken;
    std::vector<uint8_t> whole = std::move(it->bytes);
    s->partial.erase(it);
    Deliver(channel, whole.data(), uint32_t(whole.size()));
    return Record::Delivered;
}

// The records of one datagram from the channel's peer, one after another. A malformed record
// drops the rest of the datagram: nothing in the format says where the next record would start.
UdpTakeRec TakeDatagram(NwCnctRec* channel, uint8_t* bytes, uint32_t length)
{
    UdpTakeRec result;
    NwCnctRec* listener = channel->listener;
    sockaddr_in const peer = channel->peer;
    uint32_t pos = 0;
    while (pos < length) {
        uint8_t* r = bytes + pos;
        uint32_t const room = length - pos;
        if (room < kWholeHeader) {
            result.malformed = true;
            break;
        }
        uint32_t const kind = platform::LoadBE32(r + 8);
        uint32_t used = 0;
        Record taken = Record::Malformed;
        if (kind == 0) {
            uint32_t const n = platform::LoadBE32(r + 4);
            if (n <= room - kWholeHeader) {
                used = kWholeHeader + n;
                Deliver(channel, r + kWholeHeader, n);
                taken = Record::Delivered;
            }
        } else if (kind == 1) {
            taken = TakeFragment(channel, r, room, &used);
        }
        if (taken == Record::Malformed) {
            result.malformed = true;
            break;
        }
        pos += used;
        if (taken == Record::Delivered) {
            ++result.delivered;
            if (!ChannelStands(channel, listener, peer))
                break;
        }
    }
    return result;
}

void LogOnce(char const* what, int err)
{
    static std::atomic<bool> logged { false };
    if (!logged.exchange(true))
        std::fprintf(stderr, "nw: %s: %s\n", what, std::strerror(err));
}

}

OSErr UdpQueue(NwCnctRec* c, void const* data, uint32_t length, uint8_t priority)
{
    if (!c || c->type != nwUDPChannel || !c->listener || !c->listener->udp || c->listener->udp->closed)
        return paramErr;
    if (priority != 1 && priority != 2)
        return noErr;
    if (length && !data)
        return paramErr;
    if (length > kNwUdpMaxMessage)
        return memFullErr;
    UdpStateRec* s = c->listener->udp;
    ItemRec item { c, c->peer, 0, {} };
    try {
        auto const* p = static_cast<uint8_t const*>(data);
        item.bytes.assign(p, p + length);
    } catch (std::bad_alloc const&) {
        return memFullErr;
    }
    {
        std::lock_guard lock(s->mutex);
        if (priority == 1 && !s->queue.empty())
            return kNwUdpBusyErr;
        if (s->queuedBytes + length > kNwUdpQueueLimit)
            return memFullErr;
        item.seq = c->sendSeq++;
        s->queuedBytes += length;
        s->queue.push_back(std::move(item));
    }
    s->wake.notify_one();
    return noErr;
}

bool UdpReceive(NwCnctRec* listener)
{
    UdpStateRec* s = listener->udp;
    if (!s || s->receiving)
        return false; // Re-entered from a procedure: the outer loop goes on reading.
    s->receiving = true;
    for (int i = 0; i < kMaxDatagramsPerPass && !s->closed; ++i) {
        sockaddr_in from {};
        socklen_t fromLength = sizeof from;
        ssize_t got = recvfrom(listener->socket, listener->readBuffer, kNwReadBufferSize, MSG_DONTWAIT | MSG_TRUNC,
            reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                LogOnce("recvfrom", errno);
            break;
        }
        // None of ours is this long; a cut datagram would be read as another one.
        if (size_t(got) > kNwReadBufferSize || from.sin_family != AF_INET)
            continue;
        if (NwCnctRec* channel = FindChannel(listener, from)) {
            (void)TakeDatagram(channel, listener->readBuffer, uint32_t(got)); // Ignored: faults drop the datagram.
        } else if (listener->rawProc) {
            listener->rawProc(listener, reinterpret_cast<sockaddr const*>(&from), listener->readBuffer, uint32_t(got),
                listener->rawRefcon);
        }
    }
    s->receiving = false;
    if (!s->closed)
        return false;
    delete s;
    listener->udp = nullptr;
    return true;
}

bool UdpRelease(NwCnctRec* c)
{
    UdpStateRec* s = c->udp;
    if (c->type == nwUDPChannel) {
        if (c->listener && c->listener->udp) {
            UdpStateRec* ls = c->listener->udp;
            std::lock_guard lock(ls->mutex);
            for (auto it = ls->queue.begin(); it != ls->queue.end();) {
                if (it->channel == c) {
                    ls->queuedBytes -= it->bytes.size();
                    it = ls->queue.erase(it);
                } else {
                    ++it;
                }
            }
        }
        delete s;
        c->udp = nullptr;
        return true;
    }
    if (!s)
        return true;
    {
        std::lock_guard lock(s->mutex);
        s->stopping.store(true);
    }
    s->wake.notify_all();
    if (s->sender.joinable())
        s->sender.join();
    s->queue.clear();
    s->queuedBytes = 0;
    if (s->receiving) {
        s->closed = true;
        return false;
    }
    delete s;
    c->udp = nullptr;
    return true;
}

UdpTakeRec TakeChannelDatagram(NwCnctRec* channel, uint8_t const* bytes, uint32_t length)
{
    if (!channel || channel->type != nwUDPChannel || !channel->udp || !channel->listener)
        return {};
    std::vector<uint8_t> copy(bytes, bytes + length);
    return TakeDatagram(channel, copy.data(), length);
}

uint32_t UdpPartialCount(NwCnctRec* channel)
{
    return channel && channel->udp ? uint32_t(channel->udp->partial.size()) : 0;
}

void AgeUdpPartials(NwCnctRec* channel, uint32_t ticks)
{
    if (!channel || !channel->udp)
        return;
    for (PartialRec& p : channel->udp->partial)
        p.time -= ticks;
}

void PauseUdpSender(NwCnctRec* listener, bool paused)
{
    if (!listener || !listener->udp)
        return;
    {
        std::lock_guard lock(listener->udp->mutex);
        listener->udp->paused = paused;
    }
    listener->udp->wake.notify_all();
}

size_t UdpQueuedCount(NwCnctRec* listener)
{
    if (!listener || !listener->udp)
        return 0;
    std::lock_guard lock(listener->udp->mutex);
    return listener->udp->queue.size();
}

}

OSErr NwUDPListen(char const* host, uint16_t port, NwCnctRec** out, NwRawProc rawProc, NwRefCon rawRefcon)
{
    if (!out)
        return paramErr;
    *out = nullptr;
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // No host: every address. The machine's own name may resolve to an address no peer reaches
    // (127.0.1.1 on Debian).
    if (!host) {
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (*host >= '0' && *host <= '9') {
        if (inet_pton(AF_INET, host, &addr.sin_addr) != 1)
            return paramErr;
    } else {
        addrinfo hints {};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        if (int eai = getaddrinfo(host, nullptr, &hints, &found); eai != 0) {
            std::fprintf(stderr, "nw: getaddrinfo(%s): %s\n", host, gai_strerror(eai));
            return eai == EAI_SYSTEM && errno ? OSErr(errno) : OSErr(-1);
        }
        addr.sin_addr = reinterpret_cast<sockaddr_in const*>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
    }

    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return OSErr(errno);
    int const size = kNwUdpSocketBuffer;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0
        || setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0
        || bind(fd, reinterpret_cast<sockaddr const*>(&addr), sizeof addr) != 0) {
        int err = errno;
        std::fprintf(stderr, "nw: bind(udp port %u): %s\n", unsigned(port), std::strerror(err));
        close(fd);
        return OSErr(err);
    }

    auto* c = new (std::nothrow) NwCnctRec();
    auto* s = new (std::nothrow) net::UdpStateRec();
    if (!c || !s) {
        delete c;
        delete s;
        close(fd);
        return memFullErr;
    }
    c->type = nwUDPListener;
    c->socket = fd;
    c->host = host ? host : "";
    c->port = addr.sin_port;
    c->rawProc = rawProc;
    c->rawRefcon = rawRefcon;
    c->udp = s;
    try {
        s->sender = std::thread(net::SenderLoop, s, fd);
    } catch (std::system_error const& e) {
        delete s;
        delete c;
        close(fd);
        return OSErr(e.code().value());
    }
    net::ListConnection(c);
    *out = c;
    return noErr;
}

OSErr NwOpenUDPChan(uint32_t address, uint16_t port, NwCnctRec* listener, NwCnctRec** out, NwRecvProc recvProc, NwRefCon refcon)
{
    if (!out)
        return paramErr;
    *out = nullptr;
    if (!listener || listener->type != nwUDPListener || !listener->udp || listener->udp->closed)
        return paramErr;
    auto* c = new (std::nothrow) NwCnctRec();
    auto* s = new (std::nothrow) net::UdpStateRec();
    if (!c || !s) {
        delete c;
        delete s;
        return memFullErr;
    }
    c->type = nwUDPChannel;
    c->peer.sin_family = AF_INET;
    c->peer.sin_addr.s_addr = htonl(address);
    c->peer.sin_port = htons(port);
    c->port = c->peer.sin_port;
    c->listener = listener;
    c->recvProc = recvProc;
    c->refcon = refcon;
    c->udp = s;
    net::ListConnection(c);
    *out = c;
    return noErr;
}

OSErr NwSendRawUDP(NwCnctRec* listener, uint32_t address, uint16_t port, void const* data, uint32_t length)
{
    if (!listener || listener->type != nwUDPListener || listener->socket < 0 || length > net::kMaxRawDatagram
        || (length && !data))
        return paramErr;
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address);
    to.sin_port = htons(port);
    if (sendto(listener->socket, data, length, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr const*>(&to), sizeof to) < 0)
        return OSErr(errno);
    return noErr;
}

void NwSetMyAddress(NwCnctRec* listener, uint32_t address, uint16_t port)
{
    if (!listener || listener->type != nwUDPListener)
        return;
    listener->publicAddress = htonl(address);
    listener->publicPort = htons(port);
}

OSErr NwGetIPAddress(NwCnctRec* c, char* text, uint32_t* address, uint16_t* port)
{
    if (text)
        text[0] = 0;
    if (address)
        *address = 0;
    if (port)
        *port = 0;
    if (!c || c->socket < 0 || (c->type != nwTCP && c->type != nwUDPListener))
        return paramErr;
    sockaddr_storage ss {};
    socklen_t length = sizeof ss;
    int const r = c->type == nwTCP ? getpeername(c->socket, reinterpret_cast<sockaddr*>(&ss), &length)
                                   : getsockname(c->socket, reinterpret_cast<sockaddr*>(&ss), &length);
    if (r != 0)
        return OSErr(errno);
    if (ss.ss_family != AF_INET)
        return noErr;
    auto* in = reinterpret_cast<sockaddr_in*>(&ss);
    if (c->type == nwUDPListener && c->publicAddress != 0) {
        in->sin_addr.s_addr = c->publicAddress;
        if (c->publicPort != 0)
            in->sin_port = c->publicPort;
    }
    auto const* b = reinterpret_cast<uint8_t const*>(&in->sin_addr.s_addr);
    if (text)
        std::snprintf(text, 16, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    if (address)
        *address = in->sin_addr.s_addr;
    if (port)
        *port = ntohs(in->sin_port);
    return noErr;
}
