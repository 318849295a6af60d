// The event wait: how long a wait for input may last, and what else ends it. Besides input, a
// wait ends when a watched descriptor becomes ready (sockets, the URL hand-over socket, the
// descriptor download threads signal), when the earliest deadline a module set comes, or when
// another thread calls WakeWait. A watcher thread polls the descriptors while the main thread
// sleeps in the backend and wakes the backend when one is ready, so neither backend needs to
// know about descriptors.

#include "platform/event/event.h"
#include "platform/event/event_wait.h"

#include "platform/backend/backend.h"
#include "platform/thread/thread.h"
#include "platform/verify.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Descriptors the waits watch, and the events each is watched for (main thread).
std::vector<pollfd> g_watched;

// Deadlines set by modules (main thread). Bounded: a module sets its next deadline again each
// time it runs, so losing a late one to a full table costs nothing but a later wake.
constexpr size_t kMaxDeadlines = 64;
int g_everyMs = 0;
std::vector<Clock::time_point> g_deadlines;

std::atomic<bool> g_soon { false };  // Pending work: the next wait lasts at most 1 ms.
std::atomic<bool> g_woken { false }; // WakeWait was called since the last wait began.
int g_waitLimitMs = -1;
std::atomic<platform::Backend*> g_backend { nullptr }; // For WakeWait from other threads.

// Polls the watched descriptors while the main thread waits, and wakes the backend when one is
// ready. It is armed for each wait and disarmed after it; a descriptor that is ready after the
// wait was disarmed wakes nothing (the next wait sees it ready at its start).
class Watcher {
public:
    ~Watcher() { Stop(); }

    void Arm(platform::Backend* backend, std::vector<pollfd> const& fds)
    {
        std::lock_guard lock(m_mutex);
        if (!m_thread.joinable()) {
            m_control = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
            if (m_control < 0)
                return; // Without it the wait is bounded by its slices and deadlines only.
            m_stop = false;
            m_thread = std::thread([this] { Run(); });
        }
        m_backend = backend;
        m_fds = fds;
        m_armed = true;
        ++m_generation;
        m_changed.notify_one();
    }

    void Disarm()
    {
        std::lock_guard lock(m_mutex);
        if (!m_armed)
            return;
        m_armed = false;
        m_backend = nullptr;
        Poke();
    }

    void Stop()
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_thread.joinable())
                return;
            m_stop = true;
            m_armed = false;
            m_backend = nullptr;
            Poke();
            m_changed.notify_one();
        }
        m_thread.join();
        close(m_control);
        m_control = -1;
    }

private:
    void Poke()
    {
        uint64_t one = 1;
        (void)!write(m_control, &one, sizeof one); // A full counter still reads as ready.
    }

    void Run()
    {
        std::vector<pollfd> fds;
        for (;;) {
            uint64_t generation = 0;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return m_stop || m_armed; });
                if (m_stop)
                    return;
                fds = m_fds;
                generation = m_generation;
            }
            fds.push_back(pollfd { m_control, POLLIN, 0 });
            bool ready = false;
            while (!ready) {
                if (poll(fds.data(), fds.size(), -1) < 0) {
                    if (errno == EINTR)
                        continue;
                    break;
                }
                if (fds.back().revents & POLLIN) {
                    uint64_t count = 0;
                    (void)!read(m_control, &count, sizeof count);
                    break; // Disarmed or stopped: look again under the lock.
                }
                // A descriptor closed without being unwatched would be reported at every poll:
                // it leaves this wait's set instead of waking anybody.
                std::erase_if(fds, [](pollfd const& p) { return (p.revents & POLLNVAL) != 0; });
                for (pollfd const& p : fds)
                    ready = ready || (p.revents & (p.events | POLLERR | POLLHUP)) != 0;
            }
            std::lock_guard lock(m_mutex);
            if (ready && m_armed && m_generation == generation) {
                m_armed = false;
                g_woken.store(true);
                if (m_backend != nullptr)
                    m_backend->Wake();
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_thread;
    int m_control { -1 };
    bool m_stop { false };
    bool m_armed { false };
    uint64_t m_generation { 0 };
    platform::Backend* m_backend { nullptr };
    std::vector<pollfd> m_fds;
};

Watcher g_watcher;

// Written on a quit signal (a write to an eventfd is safe in a signal handler) and watched by
// every wait; made with the first wait, before which the quit flag is looked at anyway.
std::atomic<int> g_signalFd { -1 };
static_assert(std::atomic<int>::is_always_lock_free);

int SignalFd()
{
    if (g_signalFd.load() < 0)
        g_signalFd.store(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    return g_signalFd.load();
}

// True when a watched descriptor is ready now.
bool AnyWatchedReady()
{
    if (g_watched.empty())
        return false;
    std::vector<pollfd> fds = g_watched;
    if (poll(fds.data(), fds.size(), 0) <= 0)
        return false;
    for (pollfd const& p : fds) {
        if (p.revents & (p.events | POLLERR | POLLHUP))
            return true;
    }
    return false;
}

int MsUntil(Clock::time_point when, Clock::time_point now)
{
    if (when <= now)
        return 0;
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(when - now).count();
    return int(std::min<int64_t>((us + 999) / 1000, INT32_MAX));
}

}

namespace platform {

void WatchFd(int fd, short events)
{
    if (!BRELM_VERIFY(fd >= 0, "WatchFd: not a descriptor"))
        return;
    for (pollfd& p : g_watched) {
        if (p.fd == fd) {
            p.events = events;
            return;
        }
    }
    g_watched.push_back(pollfd { fd, events, 0 });
}

void UnwatchFd(int fd)
{
    std::erase_if(g_watched, [fd](pollfd const& p) { return p.fd == fd; });
}

void WakeAt(std::chrono::steady_clock::time_point when)
{
    if (std::find(g_deadlines.begin(), g_deadlines.end(), when) != g_deadlines.end())
        return;
    if (g_deadlines.size() >= kMaxDeadlines) {
        auto latest = std::max_element(g_deadlines.begin(), g_deadlines.end());
        if (*latest <= when)
            return;
        *latest = when;
        return;
    }
    g_deadlines.push_back(when);
}

void WakeAtTick(UInt32 tick) { WakeAt(EvTickStart(tick)); }

bool EvDeadlineAtTick(UInt32 tick)
{
    auto const want = EvTickStart(tick);
    return std::any_of(g_deadlines.begin(), g_deadlines.end(), [want](Clock::time_point d) {
        return d <= want && want - d < std::chrono::microseconds(1000000 / 60);
    });
}

void WakeSoon() { g_soon.store(true, std::memory_order_relaxed); }

void WakeWait()
{
    g_woken.store(true);
    if (Backend* backend = g_backend.load())
        backend->Wake();
}

void EvSetBackend(Backend* backend) { g_backend.store(backend); }

void SetWaitLimit(int ms) { g_waitLimitMs = ms; }

void WakeEvery(int ms) { g_everyMs = ms; }

int EvBoundWait(int timeoutMs, bool* bounded)
{
    *bounded = false;
    auto now = Clock::now();
    int wait = std::max(timeoutMs, 0);
    auto bound = [&](int ms) {
        if (ms < wait) {
            wait = ms;
            *bounded = true;
        }
    };
    if (g_soon.exchange(false, std::memory_order_relaxed))
        bound(1);
    if (!g_deadlines.empty())
        bound(MsUntil(*std::min_element(g_deadlines.begin(), g_deadlines.end()), now));
    if (g_waitLimitMs >= 0)
        bound(g_waitLimitMs);
    if (g_everyMs > 0)
        bound(g_everyMs);
    // A descriptor that is ready at the start is work the pass has not done yet: the wait
    // keeps the busy cadence instead of returning at once, so an owner that reads it later in
    // its own time does not make the loop spin.
    if (wait > 1 && AnyWatchedReady())
        bound(1);
    return wait;
}

void EvArmWatcher(Backend* backend)
{
    if (int fd = SignalFd(); fd >= 0) {
        std::vector<pollfd> fds = g_watched;
        fds.push_back(pollfd { fd, POLLIN, 0 });
        g_watcher.Arm(backend, fds);
    } else if (!g_watched.empty()) {
        g_watcher.Arm(backend, g_watched);
    }
}

void EvSignalWake()
{
    if (int fd = g_signalFd.load(); fd >= 0) {
        uint64_t one = 1;
        (void)!write(fd, &one, sizeof one); // Stays readable until the flag goes down.
    }
}

bool EvSignalWakes() { return SignalFd() >= 0; }

void EvSignalClear()
{
    if (int fd = g_signalFd.load(); fd >= 0) {
        uint64_t count = 0;
        (void)!read(fd, &count, sizeof count);
    }
}

bool EvEndWait(bool armed)
{
    if (armed)
        g_watcher.Disarm();
    auto now = Clock::now();
    std::erase_if(g_deadlines, [now](Clock::time_point d) { return d <= now; });
    return g_woken.exchange(false);
}

bool EvWakeRequested() { return g_woken.load(); }

void EvStopWatcher()
{
    g_watcher.Stop();
    // Deadlines and pending work belong to the run that set them; the watched descriptors
    // belong to their modules, which unwatch them when they close them.
    g_deadlines.clear();
    g_everyMs = 0;
    g_soon.store(false);
    g_woken.store(false);
}

}
