// The SDL backend alone on a virtual X display (no window manager): what its wait does with wakes
// from other threads while windows come and go.

#include "platform/backend/backend.h"

#include <gtest/gtest.h>

#include <poll.h>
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

// A virtual X server on a display number of its own choosing, stopped with the object.
class VirtualDisplay {
public:
    VirtualDisplay()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        m_server = fork();
        if (m_server == 0) {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd p { fds[0], POLLIN, 0 };
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < end && number.find('\n') == std::string::npos) {
            if (poll(&p, 1, 200) > 0) {
                char buf[16];
                ssize_t n = read(fds[0], buf, sizeof buf);
                if (n <= 0)
                    break;
                number.append(buf, size_t(n));
            }
        }
        close(fds[0]);
        if (number.find('\n') != std::string::npos)
            m_name = ":" + number.substr(0, number.find('\n'));
    }
    ~VirtualDisplay()
    {
        if (m_server > 0) {
            kill(m_server, SIGTERM);
            waitpid(m_server, nullptr, 0);
        }
    }
    std::string const& name() const { return m_name; }

private:
    pid_t m_server { -1 };
    std::string m_name;
};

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
