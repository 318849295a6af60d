// Handing a URL from a second copy of the program to the running one, over a Unix socket.
//
// The exchange: the second copy connects, writes the URL bytes and shuts down its writing side;
// the running copy reads to the end (at most kMaxForwardBytes), queues a ('GURL', 'GURL') event
// and answers one byte, 'K'. A longer message is dropped unanswered.
#include "platform/appleevent/appleevent.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr size_t kMaxForwardBytes = 64 * 1024;
constexpr int kClientTimeoutMs = 2000;

class Fd {
public:
    explicit Fd(int fd = -1)
        : m_fd(fd)
    {
    }
    ~Fd() { reset(); }
    Fd(Fd const&) = delete;
    Fd& operator=(Fd const&) = delete;
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = fd;
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

struct ListenerRec {
    Fd socket;
    Fd wakeRead;
    Fd wakeWrite;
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

// Waits until fd is ready for `events` or timeoutMs passes; false on time-out or error.
bool aeWait(int fd, short events, int timeoutMs)
{
    pollfd p { fd, events, 0 };
    for (;;) {
        int n = poll(&p, 1, timeoutMs);
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0;
    }
}

void aeServeOne(int client)
{
    std::string url;
    char buffer[4096];
    for (;;) {
        if (!aeWait(client, POLLIN, kClientTimeoutMs))
            return;
        ssize_t n = read(client, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return;
        if (n == 0)
            break;
        url.append(buffer, size_t(n));
        if (url.size() > kMaxForwardBytes) {
            std::fprintf(stderr, "URL hand-over: message longer than %zu bytes dropped\n", kMaxForwardBytes);
            return;
        }
    }
    platform::AEPostEvent(kInternetEventClass, kAEGetURL, url, true);
    char const ack = 'K';
    (void)send(client, &ack, 1, MSG_NOSIGNAL); // Ignored: a second copy that left needs no answer.
}

void aeListen(ListenerRec* l)
{
    for (;;) {
        pollfd p[2] = { { l->socket.get(), POLLIN, 0 }, { l->wakeRead.get(), POLLIN, 0 } };
        int n = poll(p, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (p[1].revents & (POLLIN | POLLHUP)))
            return;
        if (p[0].revents & POLLIN) {
            Fd client(accept4(l->socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (client.get() >= 0)
                aeServeOne(client.get());
        }
    }
}

// Connects to path; the fd, or -1 with errno set.
int aeConnect(std::string const& path)
{
    sockaddr_un addr;
    if (!aeMakeAddress(path, &addr)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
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
    if (int fd = aeConnect(socketPath); fd >= 0) {
        close(fd);
        return dupFNErr;
    }
    unlink(socketPath.c_str());
    auto* l = new ListenerRec;
    l->socket.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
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

OSErr AEForwardURL(std::string const& socketPath, std::string_view url)
{
    Fd fd(aeConnect(socketPath));
    if (fd.get() < 0)
        return (errno == ENOENT || errno == ECONNREFUSED) ? fnfErr : ioErr;
    size_t sent = 0;
    while (sent < url.size()) {
        if (!aeWait(fd.get(), POLLOUT, kClientTimeoutMs))
            return ioErr;
        ssize_t n = send(fd.get(), url.data() + sent, url.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return ioErr;
        sent += size_t(n);
    }
    shutdown(fd.get(), SHUT_WR);
    char ack = 0;
    if (!aeWait(fd.get(), POLLIN, kClientTimeoutMs) || read(fd.get(), &ack, 1) != 1 || ack != 'K')
        return ioErr;
    return noErr;
}

}
