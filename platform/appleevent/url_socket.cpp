// Handing a URL from a second copy of the program to the running one, over a Unix socket.
//
// The exchange: the second copy connects, writes the URL bytes and shuts down its writing side;
// the running copy reads to the end, checks the URL, queues a ('GURL', 'GURL') event and answers
// one byte: 'K' (queued) or 'R' (refused: empty, too long, or holding a NUL). A connection that
// sends nothing posts nothing.
//
// The listener serves every connection at once from one poll loop, each with its own deadline, so
// a slow or silent client delays nobody else and stopping never waits for one. The second copy
// connects without blocking and gives up on the whole exchange at one deadline.
#include "platform/appleevent/appleevent.h"
#include "platform/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxForwardBytes = 64 * 1024; // Read at most this much of one message.
constexpr auto kClientDeadline = std::chrono::seconds(2);  // A client's whole exchange.
constexpr auto kForwardDeadline = std::chrono::seconds(3); // The second copy's whole exchange.
constexpr size_t kMaxClients = 16; // Served at once; more wait in the backlog.
constexpr char kAccepted = 'K';
constexpr char kRefused = 'R';

struct ListenerRec {
    platform::UniqueFd socket;
    platform::UniqueFd wakeRead;
    platform::UniqueFd wakeWrite;
    std::string path;
    std::thread thread;
};
ListenerRec* g_listener = nullptr;

bool aeMakeAddress(std::string const& path, sockaddr_un* addr)
{
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr->sun_path)
        return false;
    std::memcpy(addr->sun_path, path.data(), path.size());
    return true;
}

int aeMsLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, 60000));
}

// Waits until fd is ready for `events` or the deadline passes; false on time-out or error.
bool aeWait(int fd, short events, Clock::time_point deadline)
{
    pollfd p { fd, events, 0 };
    for (;;) {
        int n = poll(&p, 1, aeMsLeft(deadline));
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0;
    }
}

struct ClientRec {
    platform::UniqueFd fd;
    std::string bytes;
    Clock::time_point deadline;
};

// Reads what the client has sent; true when the client is done with (answered or dropped).
bool aeReadClient(ClientRec& c)
{
    char buffer[4096];
    for (;;) {
        ssize_t n = read(c.fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno != EAGAIN && errno != EWOULDBLOCK;
        if (n == 0)
            break;
        c.bytes.append(buffer, size_t(n));
        if (c.bytes.size() > kMaxForwardBytes)
            break; // Refused below without reading the rest.
    }
    if (c.bytes.empty())
        return true; // Nothing sent (a copy checking that this one runs): nothing to post.
    std::string url;
    bool ok = platform::AEParseHandOver(c.bytes, &url);
    if (ok)
        platform::AEPostEvent(kInternetEventClass, kAEGetURL, url, true);
    else
        std::fprintf(stderr, "URL hand-over: a URL that is empty, longer than %zu bytes or holds a NUL was refused\n",
            platform::kAEMaxHandOverURL);
    char const answer = ok ? kAccepted : kRefused;
    (void)send(c.fd.get(), &answer, 1, MSG_NOSIGNAL); // Ignored: a second copy that left needs no answer.
    return true;
}

void aeListen(ListenerRec* l)
{
    std::vector<std::unique_ptr<ClientRec>> clients;
    std::vector<pollfd> p;
    for (;;) {
        Clock::time_point now = Clock::now();
        std::erase_if(clients, [now](auto const& c) { return c->deadline <= now; });
        Clock::time_point wake = now + std::chrono::hours(1);
        p.clear();
        p.push_back({ l->wakeRead.get(), POLLIN, 0 });
        // A full house leaves newcomers in the backlog until a deadline frees a place.
        p.push_back({ clients.size() < kMaxClients ? l->socket.get() : -1, POLLIN, 0 });
        for (auto const& c : clients) {
            p.push_back({ c->fd.get(), POLLIN, 0 });
            wake = std::min(wake, c->deadline);
        }
        int n = poll(p.data(), nfds_t(p.size()), clients.empty() ? -1 : std::max(aeMsLeft(wake), 1));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (p[0].revents & (POLLIN | POLLHUP)))
            return;
        // Clients first: the places they free are taken by the accepts below.
        for (size_t i = clients.size(); i-- > 0;) {
            if (p[i + 2].revents && aeReadClient(*clients[i]))
                clients.erase(clients.begin() + long(i));
        }
        if (p[1].revents & POLLIN) {
            while (clients.size() < kMaxClients) {
                int fd = accept4(l->socket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0)
                    break;
                auto c = std::make_unique<ClientRec>();
                c->fd.reset(fd);
                c->deadline = Clock::now() + kClientDeadline;
                clients.push_back(std::move(c));
            }
        }
    }
}

// Connects to path without blocking on a full backlog; the fd (non-blocking), or -1 with errno
// set (ETIMEDOUT when the deadline passed).
int aeConnect(std::string const& path, Clock::time_point deadline)
{
    sockaddr_un addr;
    if (!aeMakeAddress(path, &addr)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    platform::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0)
        return -1;
    for (;;) {
        if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EINPROGRESS)
            return -1;
        // The listener's backlog is full: try again shortly, until the deadline.
        if (Clock::now() >= deadline) {
            errno = ETIMEDOUT;
            return -1;
        }
        pollfd none {};
        (void)poll(&none, 0, std::min(aeMsLeft(deadline), 20));
    }
    int out = fd.release();
    return out;
}

}

namespace platform {

OSErr AEListenForURLs(std::string const& socketPath)
{
    AEStopListening();
    sockaddr_un addr;
    if (!aeMakeAddress(socketPath, &addr))
        return bdNamErr;
    // A copy that answers owns the socket; a socket file nobody answers is left by a dead copy.
    if (int fd = aeConnect(socketPath, Clock::now() + std::chrono::milliseconds(500)); fd >= 0 || errno == ETIMEDOUT) {
        if (fd >= 0)
            close(fd);
        return dupFNErr;
    }
    unlink(socketPath.c_str());
    auto* l = new ListenerRec;
    l->socket.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    int pipeFds[2];
    if (l->socket.get() < 0 || pipe2(pipeFds, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "socket(%s): %s\n", socketPath.c_str(), std::strerror(errno));
        delete l;
        return ioErr;
    }
    l->wakeRead.reset(pipeFds[0]);
    l->wakeWrite.reset(pipeFds[1]);
    if (bind(l->socket.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || listen(l->socket.get(), 8) != 0) {
        int saved = errno;
        std::fprintf(stderr, "bind(%s): %s\n", socketPath.c_str(), std::strerror(saved));
        delete l;
        return saved == EADDRINUSE ? dupFNErr : ioErr;
    }
    chmod(socketPath.c_str(), 0600);
    l->path = socketPath;
    l->thread = std::thread(aeListen, l);
    g_listener = l;
    return noErr;
}

void AEStopListening()
{
    ListenerRec* l = std::exchange(g_listener, nullptr);
    if (!l)
        return;
    char const wake = 'x';
    (void)!write(l->wakeWrite.get(), &wake, 1);
    l->thread.join();
    unlink(l->path.c_str());
    delete l;
}

bool AEParseHandOver(std::string_view bytes, std::string* url)
{
    if (bytes.empty() || bytes.size() > kAEMaxHandOverURL || bytes.find('\0') != std::string_view::npos)
        return false;
    url->assign(bytes);
    return true;
}

OSErr AEForwardURL(std::string const& socketPath, std::string_view url)
{
    std::string checked;
    if (!AEParseHandOver(url, &checked))
        return paramErr;
    Clock::time_point const deadline = Clock::now() + kForwardDeadline;
    platform::UniqueFd fd(aeConnect(socketPath, deadline));
    // A path through a file (ENOTDIR) can hold no socket either: no copy listens there.
    if (fd.get() < 0)
        return (errno == ENOENT || errno == ECONNREFUSED || errno == ENOTDIR) ? fnfErr : ioErr;
    size_t sent = 0;
    while (sent < url.size()) {
        if (!aeWait(fd.get(), POLLOUT, deadline))
            return ioErr;
        ssize_t n = send(fd.get(), url.data() + sent, url.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return ioErr;
        sent += size_t(n);
    }
    shutdown(fd.get(), SHUT_WR);
    char answer = 0;
    for (;;) {
        if (!aeWait(fd.get(), POLLIN, deadline))
            return ioErr;
        ssize_t n = read(fd.get(), &answer, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n != 1)
            return ioErr;
        break;
    }
    return answer == kAccepted ? noErr : answer == kRefused ? paramErr : ioErr;
}

}
