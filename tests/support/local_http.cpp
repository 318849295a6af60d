// The in-process test web server.

#include "support/local_http.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {

// Runs a small HTTP server inside the calling process. An acceptor thread waits on the listening
// socket and gives each connection a thread of its own, which reads one request, logs it, finds a
// reply by path and sends it with the stalls, pauses and cuts the reply asks for. Routes, hook,
// log, worker list, open sockets and counters are shared under one mutex, and one condition
// variable announces logged requests, released stalls and the stop. The destructor depends on its
// order: set the stop flag, break the open connections, end the acceptor, then join the workers.
constexpr size_t kMaxRequestHead = 16384;
constexpr size_t kMaxRequestBody = 1 << 20;
char const* const kDays[] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
char const* const kMonths[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };

// The casts to uint8_t matter: std::tolower is undefined for a negative char, which a header byte
// above 127 can be.
bool SameNoCase(std::string const& a, std::string const& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(uint8_t(a[i])) != std::tolower(uint8_t(b[i])))
            return false;
    }
    return true;
}

// "Wdy, DD Mon YYYY HH:MM:SS GMT" to seconds since 1970; -1 when it is not that form.
int64_t ParseHttpDate(std::string const& text)
{
    char day[4] {}, month[4] {};
    int dd, yyyy, hh, mm, ss;
    // All seven fields must convert. An absent header arrives as an empty string, fails here and
    // gives -1, which is below every real lastModified and so never leads to a 304.
    if (std::sscanf(text.c_str(), "%3s, %d %3s %d %d:%d:%d", day, &dd, month, &yyyy, &hh, &mm, &ss) != 7)
        return -1;
    int mon = -1;
    for (int i = 0; i < 12; ++i) {
        if (std::strcmp(month, kMonths[i]) == 0)
            mon = i;
    }
    if (mon < 0)
        return -1;
    std::tm tm {};
    tm.tm_year = yyyy - 1900;
    tm.tm_mon = mon;
    tm.tm_mday = dd;
    tm.tm_hour = hh;
    tm.tm_min = mm;
    tm.tm_sec = ss;
    // timegm reads the fields as UTC; mktime would shift the result by the machine's time zone.
    // For 1994, tm_year is 94, since it counts from 1900.
    return int64_t(timegm(&tm));
}

char const* Reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Without a '?', find gives npos and substr keeps the whole target. "/a?x=1" and "/a" both give
// "/a", so a query never changes which route answers.
std::string PathOf(std::string const& target)
{
    return target.substr(0, target.find('?'));
}

}

// Returns the first match when a name is repeated. An absent header and one with an empty value
// both give an empty string; HasHeader tells them apart.
std::string HttpRequestRec::Header(std::string const& name) const
{
    for (auto const& [n, v] : headers) {
        if (SameNoCase(n, name))
            return v;
    }
    return {};
}

bool HttpRequestRec::HasHeader(std::string const& name) const
{
    for (auto const& h : headers) {
        if (SameNoCase(h.first, name))
            return true;
    }
    return false;
}

std::string HttpDate(int64_t unixSeconds)
{
    time_t t = time_t(unixSeconds);
    std::tm tm {};
    // gmtime_r fills the caller's own struct, because several connection threads may format dates
    // at the same moment and gmtime would share one static buffer.
    gmtime_r(&t, &tm);
    char out[40];
    // The name tables are indexed by tm_wday (0 is Sunday) and tm_mon (0 is January), so their
    // order is fixed. A tm_mon of 10 prints "Nov" and a tm_year of 94 prints 1994.
    std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
        kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return out;
}

struct LocalHttp::Impl {
    int listenFd = -1;
    // One byte written to the second end wakes the acceptor out of its endless poll when the
    // server stops.
    int wakePipe[2] = { -1, -1 };
    uint16_t port = 0;
    std::thread acceptor;

    // Guards the fields below it. Mutable, like the condition variable, so that the const queries
    // can lock and wait.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    // One switch for the whole server, not one per route: releasing lets every stalled answer go
    // on, and serving a new stalling reply arms it again.
    bool stallsReleased = false;
    std::map<std::string, HttpReplyRec> routes;
    std::function<void(HttpRequestRec const&)> requestHook;
    std::vector<HttpRequestRec> log;
    struct Worker {
        std::thread thread;
        // Set by the thread as its last act, so Reap can tell that a join will return almost at
        // once. It is shared because the Worker itself moves about inside the vector.
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> workers;
    // The sockets of connections still being handled. The destructor shuts them down to break
    // blocked reads and sends.
    std::vector<int> openFds;
    int active = 0;
    int peak = 0;

    void AcceptLoop();
    void Handle(int fd);
    // Joins the connection threads that have ended (a long run would pile them up).
    void Reap();
    bool SendAll(int fd, char const* data, size_t size);
    // Waits until the stalls are released or the server stops; true when it stops.
    bool WaitStall();
    // Sleeps ms unless the server stops first; true when it stops.
    bool Pause(int ms);
};

LocalHttp::LocalHttp(uint16_t port)
    : m_impl(std::make_unique<Impl>())
{
    Impl& s = *m_impl;
    // Each early return leaves listenFd at -1, so Ok() is false and no acceptor runs; the
    // destructor copes with such a half-made server.
    if (pipe(s.wakePipe) != 0)
        return;
    s.listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s.listenFd < 0)
        return;
    // Lets a fixed port be bound again while connections of an earlier server on it still linger
    // in the TIME_WAIT state.
    int one = 1;
    setsockopt(s.listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    socklen_t len = sizeof addr;
    // getsockname overwrites addr with the bound address, which is how the port chosen by the
    // system becomes known when 0 was asked for.
    if (bind(s.listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s.listenFd, 128) != 0
        || getsockname(s.listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(s.listenFd);
        s.listenFd = -1;
        return;
    }
    s.port = ntohs(addr.sin_port);
    // Started last, once listenFd and port have their final values, so both can be read later
    // without the lock.
    s.acceptor = std::thread([&s] { s.AcceptLoop(); });
}

LocalHttp::~LocalHttp()
{
    Impl& s = *m_impl;
    {
        // Setting the flag under the lock keeps a waiter from testing it just before the change
        // and then sleeping through the notification.
        std::lock_guard lock(s.mutex);
        s.stopping = true;
        // Connections blocked in a read or a send end at once.
        for (int fd : s.openFds)
            shutdown(fd, SHUT_RDWR);
    }
    s.changed.notify_all();
    if (s.wakePipe[1] >= 0) {
        char byte = 0;
        (void)!write(s.wakePipe[1], &byte, 1);
    }
    // The acceptor must be gone before the worker list is taken, or it could still add a thread
    // that nobody joins. It is not joinable when the constructor returned early.
    if (s.acceptor.joinable())
        s.acceptor.join();
    std::vector<Impl::Worker> workers;
    {
        // The list is swapped out so that the joins run without the lock: each worker needs the
        // mutex to finish Handle, and joining while holding it would deadlock.
        std::lock_guard lock(s.mutex);
        workers.swap(s.workers);
    }
    for (auto& w : workers)
        w.thread.join();
    if (s.listenFd >= 0)
        close(s.listenFd);
    for (int fd : s.wakePipe) {
        if (fd >= 0)
            close(fd);
    }
}

void LocalHttp::Impl::AcceptLoop()
{
    for (;;) {
        pollfd fds[2] = { { listenFd, POLLIN, 0 }, { wakePipe[0], POLLIN, 0 } };
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The wake pipe is looked at before the listening socket, so a stop wins over a client
        // that is waiting. The byte is left unread.
        if (fds[1].revents)
            return;
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Called before the lock is taken, since Reap locks the same non-recursive mutex.
        Reap();
        std::lock_guard lock(mutex);
        // A client accepted after the destructor went through openFds would miss its shutdown, so
        // it is closed here and gets no thread.
        if (stopping) {
            close(fd);
            return;
        }
        // Registered before its thread starts and under the same lock, so the destructor sees the
        // socket and Handle cannot remove it too early.
        openFds.push_back(fd);
        auto done = std::make_shared<std::atomic<bool>>(false);
        workers.push_back({ std::thread([this, fd, done] {
                               Handle(fd);
                               done->store(true);
                           }),
            done });
    }
}

void LocalHttp::Impl::Reap()
{
    // Ended workers are moved out under the lock and joined after it is released, so connections
    // still running are not held up.
    std::vector<Worker> ended;
    {
        std::lock_guard lock(mutex);
        for (auto it = workers.begin(); it != workers.end();) {
            if (it->done->load()) {
                // The move leaves an empty std::thread behind. Erasing one that was still joinable
                // would terminate the process.
                ended.push_back(std::move(*it));
                it = workers.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& w : ended)
        w.thread.join();
}

bool LocalHttp::Impl::SendAll(int fd, char const* data, size_t size)
{
    while (size > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error return instead of a SIGPIPE that would kill the whole process.
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool LocalHttp::Impl::WaitStall()
{
    std::unique_lock lock(mutex);
    // Returns at once if the stalls are already released. When both conditions hold, the result
    // reports the stop, so the caller sends nothing more.
    changed.wait(lock, [&] { return stopping || stallsReleased; });
    return stopping;
}

bool LocalHttp::Impl::Pause(int ms)
{
    std::unique_lock lock(mutex);
    // The predicate makes wait_for sleep on through notifications meant for others, such as a
    // newly logged request. It yields false once the full time has passed.
    return changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping; });
}

void LocalHttp::Impl::Handle(int fd)
{
    // Reads the request head, then as much of a body as Content-Length says.
    std::string head;
    char buffer[4096];
    // The size is tested before each read, so the head may pass the limit by less than one buffer.
    // A head that never shows its blank line is closed without an answer and is not logged.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRequestHead) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        head.append(buffer, size_t(n));
    }
    HttpRequestRec request;
    bool complete = head.find("\r\n\r\n") != std::string::npos;
    if (complete) {
        size_t lineEnd = head.find("\r\n");
        std::string line = head.substr(0, lineEnd);
        size_t sp1 = line.find(' ');
        size_t sp2 = line.find(' ', sp1 == std::string::npos ? sp1 : sp1 + 1);
        // A request line without two spaces leaves method and target empty; the request is still
        // logged and looked up.
        if (sp1 != std::string::npos && sp2 != std::string::npos) {
            request.method = line.substr(0, sp1);
            request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        }
        size_t pos = lineEnd + 2;
        while (pos < head.size()) {
            size_t end = head.find("\r\n", pos);
            // An empty line, where the next line break stands right at pos, marks the end of the
            // headers.
            if (end == std::string::npos || end == pos)
                break;
            std::string field = head.substr(pos, end - pos);
            // Splits at the first colon only, so "Host: local:80" keeps "local:80" as its value. A
            // line without a colon is skipped.
            size_t colon = field.find(':');
            if (colon != std::string::npos) {
                std::string value = field.substr(colon + 1);
                size_t first = value.find_first_not_of(" \t");
                value = first == std::string::npos ? std::string() : value.substr(first);
                request.headers.emplace_back(field.substr(0, colon), value);
            }
            pos = end + 2;
        }
        // The first loop may have read part of the body along with the head. For "GET / HTTP/1.1"
        // with no headers the break is at 14 and the body starts at 18; bytes already there count
        // towards want.
        size_t bodyAt = head.find("\r\n\r\n") + 4;
        std::string const length = request.Header("Content-Length");
        // A length that is not a number reads as 0, and a larger one is capped at 1048576 bytes.
        size_t want = length.empty() ? 0 : std::min<size_t>(std::strtoul(length.c_str(), nullptr, 10), kMaxRequestBody);
        while (head.size() - bodyAt < want) {
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR)
                continue;
            // A client that hangs up early leaves a shorter body, and the request still counts as
            // complete.
            if (n <= 0)
                break;
            head.append(buffer, size_t(n));
        }
        request.body = head.substr(bodyAt, want);
        request.raw = head;
    }
    std::function<void(HttpRequestRec const&)> hook;
    {
        std::lock_guard lock(mutex);
        // The hook is copied and then called without the lock, so it may itself call Serve or
        // other locking methods. It runs before the route lookup, so a reply it sets already
        // applies to this request.
        hook = requestHook;
    }
    if (complete && hook)
        hook(request);

    HttpReplyRec reply;
    bool found = false;
    {
        std::lock_guard lock(mutex);
        if (complete) {
            log.push_back(request);
            changed.notify_all();
        }
        if (auto it = routes.find(PathOf(request.target)); it != routes.end()) {
            // The reply is copied, so replacing or removing the route later does not disturb an
            // answer under way.
            reply = it->second;
            found = true;
        }
        // Counted in the same locked step as the log entry, so whoever wakes from WaitForRequests
        // finds the request already included in the peak.
        ++active;
        peak = std::max(peak, active);
    }

    if (complete) {
        if (!found) {
            reply = HttpReplyRec {};
            reply.status = 404;
            reply.body = "not here\n";
        }
        int status = reply.status;
        if (status == 200 && reply.lastModified >= 0) {
            int64_t since = ParseHttpDate(request.Header("If-Modified-Since"));
            // With lastModified 784111777, a header naming that second or a later one gives 304,
            // and one second earlier gives the full 200.
            if (since >= reply.lastModified)
                status = 304;
        }
        bool withBody = status != 304;
        std::string out = "HTTP/1.1 " + std::to_string(status) + " "
            + (reply.reason.empty() || status != reply.status ? Reason(status) : reply.reason) + "\r\n";
        if (reply.lastModified >= 0 && !(status == 304 && reply.bareNotModified))
            out += "Last-Modified: " + HttpDate(reply.lastModified) + "\r\n";
        if (!reply.contentType.empty())
            out += "Content-Type: " + reply.contentType + "\r\n";
        if (!reply.location.empty())
            out += "Location: " + reply.location + "\r\n";
        if (!reply.noLength && !reply.endless)
            out += "Content-Length: " + std::to_string(withBody ? reply.body.size() : 0) + "\r\n";
        out += "Connection: close\r\n\r\n";

        bool stopped = false;
        if (reply.stallBeforeHeaders)
            stopped = WaitStall();
        if (!stopped && SendAll(fd, out.data(), out.size()) && withBody) {
            std::string const& body = reply.body;
            // The first stretch ends at the smallest of body size, stall point and drop point.
            // With 1000 bytes, a stall at 300 and chunks of 128, it goes out as 128, 128 and 44.
            size_t limit = body.size();
            if (reply.stallAfterBytes >= 0)
                limit = std::min(limit, size_t(reply.stallAfterBytes));
            if (reply.dropAfterBytes >= 0)
                limit = std::min(limit, size_t(reply.dropAfterBytes));
            // Without a chunk size the whole stretch is one chunk, so delayMs then pauses once.
            size_t chunk = reply.chunkBytes ? reply.chunkBytes : limit;
            for (size_t sent = 0; sent < limit && !stopped;) {
                if (reply.delayMs > 0 && (stopped = Pause(reply.delayMs)))
                    break;
                size_t n = std::min(chunk, limit - sent);
                if (!SendAll(fd, body.data() + sent, n))
                    break;
                sent += n;
            }
            // A stall point at or past the end of the body does not wait. After a release the rest
            // goes out in one piece, without chunks or pauses.
            if (!stopped && reply.stallAfterBytes >= 0 && size_t(reply.stallAfterBytes) < body.size()
                && !WaitStall()) {
                size_t from = size_t(reply.stallAfterBytes);
                SendAll(fd, body.data() + from, body.size() - from);
            }
            // Ends when a send fails, because the client hung up or the destructor shut the socket
            // down. An empty body is excluded, since sending nothing always succeeds and the loop
            // would spin.
            while (!stopped && reply.endless && !body.empty() && SendAll(fd, body.data(), body.size())) {
            }
        }
    }

    std::lock_guard lock(mutex);
    --active;
    // Removed and closed under one lock: the system may reuse the number straight after close, and
    // the destructor must not shut down a stranger's socket.
    std::erase(openFds, fd);
    // Lingering would hold a dropped answer's close until the client gave up reading.
    close(fd);
    changed.notify_all();
}

bool LocalHttp::Ok() const
{
    return m_impl->listenFd >= 0;
}

uint16_t LocalHttp::Port() const
{
    return m_impl->port;
}

std::string LocalHttp::Url(std::string const& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_impl->port) + path;
}

void LocalHttp::Serve(std::string const& path, HttpReplyRec reply)
{
    std::lock_guard lock(m_impl->mutex);
    // Only a stalling reply arms the switch again; serving an ordinary one leaves an earlier
    // release in force.
    if (reply.stallBeforeHeaders || reply.stallAfterBytes >= 0)
        m_impl->stallsReleased = false;
    m_impl->routes[path] = std::move(reply);
}

void LocalHttp::SetRequestHook(std::function<void(HttpRequestRec const&)> hook)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->requestHook = std::move(hook);
}

void LocalHttp::ServeFile(std::string const& path, std::string body, int64_t lastModified)
{
    HttpReplyRec reply;
    reply.body = std::move(body);
    reply.lastModified = lastModified;
    Serve(path, std::move(reply));
}

void LocalHttp::Remove(std::string const& path)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->routes.erase(path);
}

void LocalHttp::ReleaseStalls()
{
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->stallsReleased = true;
    }
    m_impl->changed.notify_all();
}

std::vector<HttpRequestRec> LocalHttp::Requests() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->log;
}

size_t LocalHttp::RequestCount(std::string const& path) const
{
    std::lock_guard lock(m_impl->mutex);
    size_t count = 0;
    // Adds 1 for each match. The logged target loses its query but path does not, so a path given
    // with a query matches nothing.
    for (auto const& r : m_impl->log)
        count += PathOf(r.target) == path;
    return count;
}

void LocalHttp::ClearLog()
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->log.clear();
}

bool LocalHttp::WaitForRequests(size_t n, int timeoutMs) const
{
    std::unique_lock lock(m_impl->mutex);
    // Counts from the last ClearLog, and returns false if the time runs out first.
    return m_impl->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_impl->log.size() >= n; });
}

// Includes answers that are stalled or paused: a connection counts from the end of reading until
// its socket is closed.
int LocalHttp::Active() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->active;
}

int LocalHttp::PeakActive() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->peak;
}

void LocalHttp::ResetPeak()
{
    std::lock_guard lock(m_impl->mutex);
    // Starts from the answers still running rather than 0: with three under way, the new peak is
    // at least 3.
    m_impl->peak = m_impl->active;
}

}
