// The SDL backend alone on a virtual X display (no window manager): what its wait does with wakes
// from other threads while windows come and go.

#include "platform/backend/backend.h"
#include "support/virtual_display.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::VirtualDisplay;

// The child's exit status, or -1 when it did not end within ms (it is killed then).
int ExitStatus(pid_t child, int ms)
{
    int status = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// In a child process: another thread wakes the wait every fraction of a millisecond while the main thread makes a
// floating window, waits, and destroys the window again. No wake may reach a window that is gone
// (the X library ends the process with status 1 on the error that would make).
TEST(SdlBackendOnXTest, WakesFromAnotherThreadNeverReachADestroyedWindow)
{
    VirtualDisplay display;
    if (display.name().empty())
        GTEST_SKIP() << "no X display: Xvfb did not start";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setenv("DISPLAY", display.name().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        std::unique_ptr<platform::Backend> backend = platform::MakeSdlBackend(true);
        std::vector<Rect> displays;
        if (!backend->DesktopDisplays(&displays))
            _exit(3);
        platform::FramebufferRec fb;
        fb.bounds = Rect { 0, 0, 300, 400 };
        fb.rowBytes = 400 * 4;
        std::vector<uint8_t> pixels(size_t(fb.rowBytes) * 300, 0x80);
        fb.pixels = pixels.data();
        fb.screens = { fb.bounds };
        if (backend->Open(fb) != noErr)
            _exit(4);
        platform::DesktopWindowRec document;
        document.id = 1;
        document.frame = Rect { 40, 10, 200, 200 };
        document.desktop = Point { 40, 10 };
        document.title = "Document";
        platform::DesktopWindowRec floating;
        floating.kind = platform::DesktopWindowKind::Floating;
        floating.frame = Rect { 40, 220, 140, 380 };
        floating.desktop = Point { 40, 220 };
        floating.title = "Floating";
        std::atomic<bool> stop { false };
        std::thread waker([&] {
            while (!stop.load()) {
                backend->Wake();
                std::this_thread::sleep_for(std::chrono::microseconds(700));
            }
        });
        platform::InputRec in;
        for (int i = 0; i < 100; ++i) {
            floating.id = uintptr_t(100 + i);
            backend->SetDesktopWindows({ floating, document });
            for (int w = 0; w < 20; ++w)
                (void)backend->NextInput(&in, 1);
            backend->SetDesktopWindows({ document });
            while (backend->NextInput(&in, 0)) { }
        }
        stop.store(true);
        waker.join();
        backend->Close();
        _exit(0);
    }
    EXPECT_EQ(ExitStatus(child, 120000), 0);
}

}
