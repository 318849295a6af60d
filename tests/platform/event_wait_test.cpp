// The event wait sleeps until something happens: input, a watched descriptor, a deadline, a wake
// from another thread, or a quit signal end it; pending work keeps it short; nothing else does.
// The bounds below are generous (the waits ask for 20 s): they tell "ended early" from "ran its
// time", not how fast.

#include "support/headless_screen.h"

#include "platform/event/event.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class EventWaitTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(screen.ok());
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_pair), 0);
    }
    void TearDown() override
    {
        platform::UnwatchFd(m_pair[0]);
        close(m_pair[0]);
        close(m_pair[1]);
        platform::SetQuitSignalled(false);
    }

    // Waits up to `seconds` for an event; the time it took and whether an event came.
    std::pair<Clock::duration, bool> Wait(double seconds)
    {
        auto start = Clock::now();
        EventRef ref = nullptr;
        OSStatus err = ReceiveNextEvent(0, nullptr, seconds, true, &ref);
        auto took = Clock::now() - start;
        if (ref)
            ReleaseEvent(ref);
        return { took, err == noErr };
    }

    void Readable()
    {
        char byte = 'x';
        ASSERT_EQ(write(m_pair[1], &byte, 1), 1);
    }

    HeadlessScreen screen { 320, 240 };
    int m_pair[2] { -1, -1 };
};

TEST_F(EventWaitTest, EachSourceEndsALongWait)
{
    struct Case {
        char const* name;
        std::function<void(EventWaitTest*)> before; // On the test thread, before the wait.
        std::function<void(EventWaitTest*)> during; // On another thread, once the wait sleeps.
        bool gotEvent;
    } const cases[] = {
        { "a watched socket becomes readable",
            [](EventWaitTest* t) { platform::WatchFd(t->m_pair[0], POLLIN); },
            [](EventWaitTest* t) { t->Readable(); }, false },
        { "a watched socket is readable already",
            [](EventWaitTest* t) {
                platform::WatchFd(t->m_pair[0], POLLIN);
                t->Readable();
            },
            nullptr, false },
        { "a deadline comes", [](EventWaitTest*) { platform::WakeAt(Clock::now() + 100ms); }, nullptr, false },
        { "a deadline in ticks comes", [](EventWaitTest*) { platform::WakeAtTick(TickCount() + 6); }, nullptr,
            false },
        { "pending work", [](EventWaitTest*) { platform::WakeSoon(); }, nullptr, false },
        { "another thread wakes it", nullptr, [](EventWaitTest*) { platform::WakeWait(); }, false },
        { "input is injected", nullptr, [](EventWaitTest* t) { t->screen.MoveMouse(Point { 10, 10 }); }, false },
        { "a click is injected", nullptr,
            [](EventWaitTest* t) {
                // Where the mouse already is: a move first could end the wait before the press.
                t->screen.MouseDown(Point { 10, 10 });
                t->screen.MouseUp(Point { 10, 10 });
            },
            true },
        { "a quit signal comes", nullptr, [](EventWaitTest*) { platform::SetQuitSignalled(true); }, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before)
            c.before(this);
        std::thread other;
        if (c.during) {
            other = std::thread([&] {
                std::this_thread::sleep_for(100ms);
                c.during(this);
            });
        }
        auto [took, gotEvent] = Wait(20.0);
        if (other.joinable())
            other.join();
        EXPECT_LT(took, 10s);
        EXPECT_EQ(gotEvent, c.gotEvent);
        // Clean up for the next case: the byte read, the click's other half taken.
        platform::UnwatchFd(m_pair[0]);
        char sink[8];
        while (recv(m_pair[0], sink, sizeof sink, MSG_DONTWAIT) > 0) { }
        platform::SetQuitSignalled(false);
        (void)screen.TakeEvents();
    }
}

TEST_F(EventWaitTest, NothingElseEndsIt)
{
    // A descriptor that is not watched, a deadline that has come and gone, pending work taken by
    // an earlier wait: none shortens the next one.
    Readable();
    platform::WatchFd(m_pair[0], POLLIN);
    platform::UnwatchFd(m_pair[0]);
    platform::WakeAt(Clock::now());
    platform::WakeSoon();
    (void)Wait(1.0);
    auto [took, gotEvent] = Wait(0.3);
    EXPECT_GE(took, 290ms);
    EXPECT_FALSE(gotEvent);
}

TEST_F(EventWaitTest, WaitNextEventAnswersAWakeWithANullEvent)
{
    platform::WatchFd(m_pair[0], POLLIN);
    std::thread writer([&] {
        std::this_thread::sleep_for(100ms);
        Readable();
    });
    auto start = Clock::now();
    EventRecord ev {};
    EXPECT_FALSE(WaitNextEvent(everyEvent, &ev, 20 * 60, nullptr));
    writer.join();
    EXPECT_LT(Clock::now() - start, 10s);
    EXPECT_EQ(ev.what, nullEvent);
}

TEST_F(EventWaitTest, ADeadlineTableFullKeepsTheEarliest)
{
    for (int i = 0; i < 200; ++i)
        platform::WakeAt(Clock::now() + std::chrono::seconds(100 + i));
    platform::WakeAt(Clock::now() + 100ms);
    auto [took, gotEvent] = Wait(20.0);
    EXPECT_LT(took, 10s);
    EXPECT_FALSE(gotEvent);
}

TEST_F(EventWaitTest, ATickDeadlineSetOnEveryPassEndsOneWait)
{
    // A module sets its next deadline again on every pass, whatever woke the pass: set at
    // different moments, the same tick is still one deadline, and once it has come nothing of it
    // is left to end the next wait.
    UInt32 const target = TickCount() + 12;
    for (int i = 0; i < 20; ++i) {
        platform::WakeAtTick(target);
        platform::WakeSoon();
        (void)Wait(1.0);
    }
    for (int guard = 0; guard < 1000 && TickCount() < target; ++guard) {
        platform::WakeAtTick(target);
        (void)Wait(1.0);
    }
    ASSERT_GE(TickCount(), target);
    auto [took, gotEvent] = Wait(0.3);
    EXPECT_GE(took, 290ms);
    EXPECT_FALSE(gotEvent);
}

TEST_F(EventWaitTest, ATrackingLoopWaitsForTheMouseInsteadOfSpinning)
{
    screen.MouseDown(Point { 10, 10 });
    ASSERT_EQ(screen.TakeEvents(mDownMask).size(), 1u);
    std::thread release([&] {
        std::this_thread::sleep_for(300ms);
        screen.MouseUp(Point { 10, 10 });
    });
    int asks = 0;
    while (StillDown() && asks < 100000)
        ++asks;
    release.join();
    // Each ask waits for input up to a tick: about 18 asks in 0.3 s, never the thousands a
    // spinning loop makes (a loaded machine only makes fewer).
    EXPECT_GT(asks, 0);
    EXPECT_LT(asks, 100);
    (void)screen.TakeEvents();
}

}
