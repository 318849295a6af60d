#include "net/nw_transport.h"
#include "net/nw_udp_internal.h"

#include "platform/event/event.h"
#include "platform/mac_errors.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>
#include <zlib.h>

NwCnctRec* gConnectList = nullptr;

namespace {

constexpr int kNwSocketBufferSize = 16384;
// A longer name cannot be a host name (253 characters at most).
constexpr size_t kNwMaxHostLength = 255;
// The "?" port form reads at most this many characters.
constexpr size_t kNwMaxQueryPortChars = 31;

std::atomic<int> gConnectTimeoutMs { kNwDefaultConnectTimeoutMs };

void nwLog(char const* what, char const* target, int err)
{
    std::fprintf(stderr, "nw: %s(%s): %s\n", what, target, std::strerror(err));
}

void nwPushHead(NwCnctRec* c)
{
    c->prev = nullptr;
    c->next = gConnectList;
    if (gConnectList)
        gConnectList->prev = c;
    gConnectList = c;
}

void nwUnlink(NwCnctRec* c)
{
    if (c->prev)
        c->prev->next = c->next;
    else if (gConnectList == c)
        gConnectList = c->next;
    if (c->next)
        c->next->prev = c->prev;
    c->prev = nullptr;
    c->next = nullptr;
}

bool nwIsListed(NwCnctRec const* c)
{
    for (NwCnctRec const* r = gConnectList; r; r = r->next) {
        if (r == c)
            return true;
    }
    return false;
}

// Closes the socket and frees the record. The socket never lingers: close returns at once and
// the system still delivers what it holds, so a slow peer cannot stall the main loop.
void nwFree(NwCnctRec* c)
{
    if (c->socket >= 0) {
        platform::UnwatchFd(c->socket);
        close(c->socket);
    }
    std::free(c->writeBuffer);
    delete c;
}

// The event wait wakes for the connection's data, and for room to send while bytes are queued.
void nwWatch(NwCnctRec const* c)
{
    if (c->socket >= 0 && c->state != kNwStateDead)
        platform::WatchFd(c->socket, short(POLLIN | POLLPRI | (c->writeCount > 0 ? POLLOUT : 0)));
}

uint32_t nwDefaultLinkLocalScope()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return 0;
    char const* name = net::LinkLocalInterface(list);
    uint32_t scope = name ? if_nametoindex(name) : 0;
    freeifaddrs(list);
    return scope;
}

// The system's lookup of host in one address family: the first address it gives.
int nwSystemLookup(char const* host, int family, sockaddr_storage* out, socklen_t* length)
{
    addrinfo hints {};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int eai = getaddrinfo(host, nullptr, &hints, &found); eai != 0)
        return eai;
    std::memcpy(out, found->ai_addr, found->ai_addrlen);
    *length = found->ai_addrlen;
    freeaddrinfo(found);
    return 0;
}

std::atomic<net::NwLookupProc> g_nwLookup { nwSystemLookup };

// Resolves host for IPv4 first, then IPv6, into *addr with the port set. Returns 0, the system's
// error of a failed lookup, or -1 when the lookup failed without one.
OSStatus nwResolve(char const* host, uint16_t portNetworkOrder, sockaddr_storage* addr, socklen_t* length)
{
    int lastEai = 0;
    int lastErrno = 0;
    net::NwLookupProc lookup = g_nwLookup.load();
    for (int family : { AF_INET, AF_INET6 }) {
        sockaddr_storage found {};
        socklen_t foundLength = 0;
        errno = 0;
        lastEai = lookup(host, family, &found, &foundLength);
        // An answer of another family than asked for is no answer to this question.
        if (lastEai == 0 && (found.ss_family != family || foundLength > socklen_t(sizeof found)))
            lastEai = EAI_FAMILY;
        if (lastEai != 0) {
            lastErrno = lastEai == EAI_SYSTEM ? errno : 0;
            continue;
        }
        *addr = found;
        *length = foundLength;
        if (family == AF_INET) {
            reinterpret_cast<sockaddr_in*>(addr)->sin_port = portNetworkOrder;
        } else {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(addr);
            in6->sin6_port = portNetworkOrder;
            // The address is used as given; a link-local one without a "%interface" part goes
            // out through the first interface that has link-local addressing.
            if (IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr) && in6->sin6_scope_id == 0)
                in6->sin6_scope_id = nwDefaultLinkLocalScope();
        }
        return noErr;
    }
    std::fprintf(stderr, "nw: getaddrinfo(%s): %s\n", host, gai_strerror(lastEai));
    return lastErrno != 0 ? OSStatus(lastErrno) : OSStatus(-1);
}

// Connects a non-blocking socket, waiting at most the connect time-out. Returns 0 or the system's
// error (ETIMEDOUT when the peer never answered).
int nwConnect(int fd, sockaddr_storage const& addr, socklen_t length)
{
    if (connect(fd, reinterpret_cast<sockaddr const*>(&addr), length) == 0)
        return 0;
    if (errno != EINPROGRESS)
        return errno;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(gConnectTimeoutMs.load());
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return ETIMEDOUT;
        pollfd p { fd, POLLOUT, 0 };
        int ready = poll(&p, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return errno;
        if (ready == 0)
            return ETIMEDOUT;
        int err = 0;
        socklen_t errLength = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLength) != 0)
            return errno;
        return err;
    }
}

// Takes n fresh bytes that recv put at readBuffer + readCount: the seed byte of an enciphered
// stream, then whole blocks deciphered from the end of the ready part on; a tail shorter than a
// block waits for more.
void nwTakeReceived(NwCnctRec* c, uint32_t n)
{
    if (!c->encipher) {
        c->readCount += n;
        c->readyCount = c->readCount;
        return;
    }
    uint8_t* fresh = c->readBuffer + c->readCount;
    if (!c->readSeeded) {
        uint8_t const seed = fresh[0];
        c->readTables = net::GetCipherTables(seed, net::CipherDirection::Decipher);
        c->readCounter = seed;
        c->readSeeded = 1;
        std::memmove(fresh, fresh + 1, n - 1);
        --n;
    }
    c->readCount += n;
    uint32_t const blocks = (c->readCount - c->readyCount) / kEnBlockSize;
    net::DecipherBlocks(c->readTables, &c->readCounter, c->readBuffer + c->readyCount, blocks);
    c->readyCount += blocks * kEnBlockSize;
}

void nwReceive(NwCnctRec* c, OSStatus* lastErr)
{
    uint32_t const room = kNwReadBufferSize - c->readCount;
    ssize_t got = recv(c->socket, c->readBuffer + c->readCount, room, 0);
    c->socketMayHoldMore = got == ssize_t(room);
    if (got > 0) {
        nwTakeReceived(c, uint32_t(got));
    } else if (got == 0) {
        c->state = kNwStateDead;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        *lastErr = errno;
        nwLog("recv", c->host.c_str(), errno);
        c->state = kNwStateDead;
    }
}

void nwSend(NwCnctRec* c, OSStatus* lastErr)
{
    ssize_t sent = send(c->socket, c->writeBuffer + c->writeStart, c->writeCount, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
        c->writeStart += uint32_t(sent);
        c->writeCount -= uint32_t(sent);
        if (c->writeCount == 0)
            c->writeStart = 0;
    } else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        if (lastErr)
            *lastErr = errno;
        nwLog("send", c->host.c_str(), errno);
        c->state = kNwStateDead;
    }
}

// Room for `extra` more queued bytes: the sent front is dropped first, then the buffer grows.
bool nwReserve(NwCnctRec* c, uint32_t extra)
{
    uint32_t const need = c->writeCount + extra;
    if (c->writeStart + need <= c->writeCapacity)
        return true;
    if (c->writeStart > 0) {
        std::memmove(c->writeBuffer, c->writeBuffer + c->writeStart, c->writeCount);
        c->writeStart = 0;
    }
    if (need <= c->writeCapacity)
        return true;
    uint32_t capacity = c->writeCapacity ? c->writeCapacity : kNwInitialWriteCapacity;
    while (capacity < need)
        capacity = capacity > kNwMaxWriteQueue / 2 ? kNwMaxWriteQueue : capacity * 2;
    auto* grown = static_cast<uint8_t*>(std::realloc(c->writeBuffer, capacity));
    if (!grown)
        return false;
    c->writeBuffer = grown;
    c->writeCapacity = capacity;
    return true;
}

bool nwParsePort(char const* digits, size_t maxChars, uint16_t* port)
{
    uint32_t value = 0;
    size_t n = 0;
    for (; n < maxChars && digits[n] >= '0' && digits[n] <= '9'; ++n) {
        value = value * 10 + uint32_t(digits[n] - '0');
        if (value > 65535)
            return false;
    }
    if (n == 0 || value == 0)
        return false;
    *port = uint16_t(value);
    return true;
}

}

OSErr NwInit()
{
    return noErr;
}

OSErr NwTerminate()
{
    // No listening socket is ever opened, and open connections stay as they are.
    return noErr;
}

std::string net::UrlForDisplay(std::string_view url, size_t maxBytes)
{
    std::string out(url.substr(0, maxBytes));
    size_t scheme = out.find("://");
    size_t from = scheme == std::string::npos ? 0 : scheme + 3;
    size_t end = out.find_first_of("/?#", from);
    if (end == std::string::npos)
        end = out.size();
    if (size_t at = out.rfind('@', end); at != std::string::npos && at >= from) {
        if (size_t colon = out.find(':', from); colon < at)
            out.replace(colon + 1, at - colon - 1, "***");
    }
    for (char& c : out) {
        if (uint8_t(c) < 0x20 || c == 0x7F)
            c = '?';
    }
    if (url.size() > maxBytes)
        out += "...";
    return out;
}

bool net::ParseWorldAddress(char const* url, NwAddressRec* out)
{
    if (!url || !out)
        return false;
    std::string text(url);
    std::string path;
    // 1. A "/" cuts the text; what follows it is the path.
    if (auto slash = text.find('/'); slash != std::string::npos) {
        path = text.substr(slash + 1);
        text.resize(slash);
    }
    // 2. A user part ends in "@". The host cannot hold one, so the last "@" ends it.
    if (auto at = text.rfind('@'); at != std::string::npos)
        text.erase(0, at + 1);
    // 3. A bracketed IPv6 literal; the text after "]" stays for the port.
    std::string host;
    bool bracketed = false;
    if (!text.empty() && text[0] == '[') {
        auto close = text.find(']');
        if (close == std::string::npos)
            return false;
        host = text.substr(1, close - 1);
        text.erase(0, close + 1);
        bracketed = true;
    }
    // 4. A ":" cuts the text; the port is the number after it.
    uint16_t port = kNwDefaultPort;
    if (auto colon = text.find(':'); colon != std::string::npos) {
        if (!nwParsePort(text.c_str() + colon + 1, std::string::npos, &port))
            return false;
        text.resize(colon);
    } else if (!path.empty() && path[0] == '?' && path.size() > 1 && path[1] >= '0' && path[1] <= '9') {
        // 5. Without one, a path "?NNNN/..." gives the port.
        std::string number = path.substr(1, path.find('/', 1) - 1);
        if (!nwParsePort(number.c_str(), kNwMaxQueryPortChars, &port))
            return false;
    }
    // 6. The host is the bracketed one or what remains.
    if (!bracketed)
        host = text;
    if (host.empty() || (bracketed && !text.empty()))
        return false;
    out->host = host;
    out->port = port;
    return true;
}

OSStatus NwOpen(char const* url, bool encipher, NwOpenProc openProc, NwCloseProc closeProc, NwRefCon refcon)
{
    net::NwAddressRec address;
    if (!net::ParseWorldAddress(url, &address)) {
        std::fprintf(stderr, "nw: bad world address \"%s\"\n", net::UrlForDisplay(url ? url : "", 128).c_str());
        return paramErr;
    }
    return NwOpenEx(address.host.c_str(), htons(address.port), encipher, openProc, closeProc, refcon);
}

OSStatus NwOpenEx(char const* host, uint16_t portNetworkOrder, bool encipher, NwOpenProc openProc, NwCloseProc closeProc, NwRefCon refcon)
{
    int fd = -1;
    if (OSStatus err = net::NwConnectSocket(host, portNetworkOrder, &fd); err != noErr)
        return err;
    return net::NwAdoptSocket(fd, host, portNetworkOrder, encipher, openProc, closeProc, refcon);
}

OSStatus net::NwConnectSocket(char const* host, uint16_t portNetworkOrder, int* outFd)
{
    *outFd = -1;
    if (!host || !*host || std::strlen(host) > kNwMaxHostLength)
        return paramErr;
    // The name lookup blocks for as long as the system's resolver takes: getaddrinfo has no
    // time-out of its own. Only the connect below is bounded.
    sockaddr_storage addr {};
    socklen_t addrLength = 0;
    if (OSStatus err = nwResolve(host, portNetworkOrder, &addr, &addrLength); err != noErr)
        return err;

    char target[INET6_ADDRSTRLEN + 16];
    {
        char text[INET6_ADDRSTRLEN] = "?";
        void const* raw = addr.ss_family == AF_INET ? static_cast<void const*>(&reinterpret_cast<sockaddr_in*>(&addr)->sin_addr)
                                                    : static_cast<void const*>(&reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr);
        inet_ntop(addr.ss_family, raw, text, sizeof text);
        std::snprintf(target, sizeof target, "%s:%u", text, unsigned(ntohs(portNetworkOrder)));
    }

    int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        int err = errno;
        nwLog("socket", target, err);
        return err;
    }
    int const size = kNwSocketBufferSize;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0
        || setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0) {
        int err = errno;
        nwLog("setsockopt", target, err);
        close(fd);
        return err;
    }
    int const on = 1;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on); // Ignored: only latency suffers.

    if (int err = nwConnect(fd, addr, addrLength); err != 0) {
        nwLog("connect", target, err);
        close(fd);
        return err;
    }
    *outFd = fd;
    return noErr;
}

OSStatus net::NwAdoptSocket(int fd, char const* host, uint16_t portNetworkOrder, bool encipher, NwOpenProc openProc,
    NwCloseProc closeProc, NwRefCon refcon)
{
    auto* c = new (std::nothrow) NwCnctRec();
    if (!c) {
        close(fd);
        return memFullErr;
    }
    c->type = nwTCP;
    c->socket = fd;
    c->host = host;
    c->port = portNetworkOrder;
    c->encipher = encipher ? 1 : 0;
    c->openProc = openProc;
    c->closeProc = closeProc;
    c->refcon = refcon;
    nwPushHead(c);
    nwWatch(c);

    if (!openProc)
        return noErr;
    uint32_t result = openProc(c, refcon);
    if (result != 0)
        NwClose(c);
    return OSStatus(result);
}

OSErr NwQueData(NwCnctRec* c, void const* data, uint32_t length, uint8_t priority)
{
    if (c && c->type == nwUDPChannel)
        return net::UdpQueue(c, data, length, priority);
    if (!c || c->type != nwTCP || c->state == kNwStateDead || c->reaping || c->closedByClient)
        return paramErr;
    if (length == 0)
        return noErr;
    if (!data)
        return paramErr;
    // The protocols that encipher pad their messages to whole blocks; anything else cannot be
    // enciphered without corrupting the stream.
    if (c->encipher && length % kEnBlockSize != 0)
        return paramErr;
    uint32_t const seedBytes = c->encipher && !c->writeSeeded ? 1 : 0;
    if (uint64_t(c->writeCount) + length + seedBytes > kNwMaxWriteQueue)
        return memFullErr;
    if (!nwReserve(c, length + seedBytes))
        return memFullErr;
    uint8_t* end = c->writeBuffer + c->writeStart + c->writeCount;
    if (seedBytes) {
        uint8_t const seed = EnSeedFromTicks(TickCount());
        c->writeTables = net::GetCipherTables(seed, net::CipherDirection::Encipher);
        c->writeCounter = seed;
        c->writeSeeded = 1;
        *end++ = seed;
    }
    std::memcpy(end, data, length);
    if (c->encipher)
        net::EncipherBlocks(c->writeTables, &c->writeCounter, end, length / kEnBlockSize);
    c->writeCount += length + seedBytes;
    nwWatch(c);
    return noErr;
}

OSStatus NwIdle()
{
    // Datagrams first. A procedure called from there may close any listener, so each one is
    // looked for in the list again before it is read.
    std::vector<NwCnctRec*> listeners;
    for (NwCnctRec* c = gConnectList; c; c = c->next) {
        if (c->type == nwUDPListener)
            listeners.push_back(c);
    }
    for (NwCnctRec* l : listeners) {
        if (nwIsListed(l) && net::UdpReceive(l))
            nwFree(l);
    }
    // A listener closed inside its own procedure is unlinked but not yet freed; it is not listed.

    std::vector<NwCnctRec*> polled;
    std::vector<pollfd> fds;
    for (NwCnctRec* c = gConnectList; c; c = c->next) {
        if (c->type != nwTCP || c->socket < 0 || c->state == kNwStateDead)
            continue;
        short events = 0;
        // A full read buffer stops reading until the client takes data; the rest waits in the
        // system's socket buffer. Errors and hang-ups are reported all the same.
        if (c->readCount < kNwReadBufferSize)
            events |= POLLIN | POLLPRI;
        if (c->writeCount > 0)
            events |= POLLOUT;
        polled.push_back(c);
        fds.push_back(pollfd { c->socket, events, 0 });
    }
    if (fds.empty())
        return noErr;
    int ready = poll(fds.data(), fds.size(), 0);
    if (ready < 0)
        return errno == EINTR ? noErr : OSStatus(errno);
    if (ready == 0)
        return noErr;

    OSStatus lastErr = noErr;
    for (size_t i = 0; i < polled.size(); ++i) {
        NwCnctRec* c = polled[i];
        short const revents = fds[i].revents;
        if (revents & POLLNVAL) {
            c->state = kNwStateDead;
            continue;
        }
        if ((revents & (POLLIN | POLLHUP | POLLERR)) && c->readCount < kNwReadBufferSize)
            nwReceive(c, &lastErr);
        // Urgent data and socket errors end the connection.
        if (c->state != kNwStateDead && (revents & (POLLPRI | POLLERR))) {
            int err = 0;
            socklen_t errLength = sizeof err;
            if (getsockopt(c->socket, SOL_SOCKET, SO_ERROR, &err, &errLength) == 0 && err != 0) {
                lastErr = err;
                nwLog("poll", c->host.c_str(), err);
            }
            c->state = kNwStateDead;
        }
        if (c->state != kNwStateDead && (revents & POLLOUT) && c->writeCount > 0)
            nwSend(c, &lastErr);
        nwWatch(c);
    }

    // The dead leave the list first; then each closeProc runs. A closeProc may close other
    // connections, dead ones included (those are only marked, and skip their own closeProc), or
    // open new ones; the records are freed once every call is done.
    std::vector<NwCnctRec*> dead;
    for (NwCnctRec* c = gConnectList; c; c = c->next) {
        if (c->state == kNwStateDead)
            dead.push_back(c);
    }
    for (NwCnctRec* c : dead) {
        nwUnlink(c);
        c->reaping = true;
    }
    for (NwCnctRec* c : dead) {
        if (!c->closedByClient && c->closeProc)
            c->closeProc(c->refcon);
    }
    for (NwCnctRec* c : dead)
        nwFree(c);
    return lastErr;
}

uint32_t NwCheckDataWaiting(NwCnctRec* c)
{
    return c ? c->readyCount : 0;
}

OSErr NwGetReceivedData(NwCnctRec* c, void* out, uint32_t* length)
{
    if (!c || !length || (!out && *length > 0))
        return paramErr;
    uint32_t const n = std::min(c->readyCount, *length);
    *length = n;
    if (n == 0)
        return noErr; // memcpy and memmove want real pointers even for no bytes.
    std::memcpy(out, c->readBuffer, n);
    std::memmove(c->readBuffer, c->readBuffer + n, c->readCount - n);
    c->readCount -= n;
    c->readyCount -= n;
    return noErr;
}

void NwClose(NwCnctRec* c)
{
    if (!c)
        return;
    if (c->reaping) {
        c->closedByClient = true;
        return;
    }
    assert(nwIsListed(c));
    if (c->type != nwTCP) {
        // A listener's channels go with it.
        if (c->type == nwUDPListener) {
            std::vector<NwCnctRec*> channels;
            for (NwCnctRec* r = gConnectList; r; r = r->next) {
                if (r->type == nwUDPChannel && r->listener == c)
                    channels.push_back(r);
            }
            for (NwCnctRec* ch : channels)
                NwClose(ch);
        }
        nwUnlink(c);
        if (net::UdpRelease(c))
            nwFree(c);
        return;
    }
    nwUnlink(c);
    // What is still queued gets one chance to go out (a goodbye queued just before the close).
    if (c->writeCount > 0 && c->state != kNwStateDead && c->socket >= 0)
        nwSend(c, nullptr);
    nwFree(c);
}

uint32_t net::ReceiveNow(NwCnctRec* c)
{
    if (!c || c->type != nwTCP || c->socket < 0 || c->state == kNwStateDead || c->readCount >= kNwReadBufferSize
        || !c->socketMayHoldMore)
        return 0;
    uint32_t const before = c->readyCount;
    uint32_t const room = kNwReadBufferSize - c->readCount;
    ssize_t got = recv(c->socket, c->readBuffer + c->readCount, room, MSG_DONTWAIT);
    c->socketMayHoldMore = got == ssize_t(room);
    // The end of the stream and errors are left where they are: NwIdle's next poll finds them
    // again and ends the connection the one way it always does.
    if (got > 0)
        nwTakeReceived(c, uint32_t(got));
    return c->readyCount - before;
}

uint32_t net::TakeReceivedBytes(NwCnctRec* c, uint8_t const* bytes, uint32_t length)
{
    uint32_t const n = std::min(length, kNwReadBufferSize - c->readCount);
    if (n == 0)
        return 0;
    std::memcpy(c->readBuffer + c->readCount, bytes, n);
    nwTakeReceived(c, n);
    return n;
}

void net::ListConnection(NwCnctRec* c)
{
    nwPushHead(c);
    if (c->type == nwUDPListener && c->socket >= 0)
        platform::WatchFd(c->socket, POLLIN);
    else
        nwWatch(c);
}

uint32_t net::LocalAddress(NwCnctRec* c)
{
    if (!c || c->type != nwTCP || c->socket < 0)
        return 0;
    sockaddr_storage ss {};
    socklen_t length = sizeof ss;
    if (getsockname(c->socket, reinterpret_cast<sockaddr*>(&ss), &length) != 0 || ss.ss_family != AF_INET)
        return 0;
    return reinterpret_cast<sockaddr_in const*>(&ss)->sin_addr.s_addr;
}

void net::SetConnectTimeout(int milliseconds)
{
    gConnectTimeoutMs.store(milliseconds >= 1 ? milliseconds : kNwDefaultConnectTimeoutMs);
}

char const* net::LinkLocalInterface(ifaddrs const* list)
{
    for (ifaddrs const* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET6)
            continue;
        if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK))
            continue;
        auto const* in6 = reinterpret_cast<sockaddr_in6 const*>(a->ifa_addr);
        if (IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr))
            return a->ifa_name;
    }
    return nullptr;
}

net::NwLookupProc net::SetHostLookup(NwLookupProc lookup)
{
    return g_nwLookup.exchange(lookup ? lookup : nwSystemLookup);
}

OSStatus net::ResolveWorldHost(char const* host, uint16_t port, sockaddr_storage* addr)
{
    socklen_t length = 0;
    return nwResolve(host, htons(port), addr, &length);
}

net::Inflate net::InflateBounded(uint8_t const* in, uint32_t inLength, uint8_t* out, uint32_t declared,
    uint32_t* produced)
{
    *produced = 0;
    if (declared == UINT32_MAX)
        return Inflate::TooLong; // No room for the byte past the claim.
    z_stream z {};
    if (int err = inflateInit(&z); err != Z_OK)
        return err == Z_MEM_ERROR ? Inflate::NoMemory : Inflate::Malformed;
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = inLength;
    z.next_out = out;
    z.avail_out = declared + 1;
    // One call with all the input: zlib stops when the output is full, whatever the stream holds.
    int err = inflate(&z, Z_FINISH);
    *produced = uint32_t(z.total_out);
    (void)inflateEnd(&z); // Ignored: only frees.
    if (*produced > declared)
        return Inflate::TooLong;
    if (err == Z_STREAM_END)
        return Inflate::Complete;
    return err == Z_MEM_ERROR ? Inflate::NoMemory : Inflate::Malformed;
}
