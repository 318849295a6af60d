/*
 * Starts Xvfb as a child process and learns its display number through a pipe. The constructor
 * blocks until the server has written the number, closes the pipe or 15 seconds pass.
 */
#include "support/virtual_display.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace testsupport {

VirtualDisplay::VirtualDisplay(char const* size)
{
    int fds[2];
    if (pipe(fds) != 0)
        return;
    m_server = fork();
    if (m_server == 0) {
        setpgid(0, 0);
        // Survives the exec, so the server dies even when the parent ends without running the
        // destructor.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(fds[0]);
        std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", size, "-nolisten", "tcp", "-noreset",
            static_cast<char*>(nullptr));
        _exit(127);
    }
    // With the parent's write end closed, a server that exits early shows up as end of file
    // instead of a full wait.
    close(fds[1]);
    if (m_server < 0) {
        close(fds[0]);
        return;
    }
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
    // The newline proves the number is complete: "99\n" becomes ":99".
    if (number.find('\n') != std::string::npos)
        m_name = ":" + number.substr(0, number.find('\n'));
}

VirtualDisplay::~VirtualDisplay()
{
    if (m_server > 0) {
        kill(m_server, SIGTERM);
        waitpid(m_server, nullptr, 0);
    }
}

}
