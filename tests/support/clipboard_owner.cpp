/*
 * Forks a process that takes the X clipboard and answers requests as OwnerSpec tells it to. The
 * child reports through a pipe once the X server confirms its ownership, and the constructor waits
 * for that byte. After that the child handles X events in an endless loop until the destructor
 * kills it. A transfer in pieces is driven by the reader: whenever it deletes the property, the
 * next piece is written.
 */
#include "support/clipboard_owner.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace testsupport {

namespace {

// Runs in the owner process: owns CLIPBOARD and answers until killed.
[[noreturn]] void ServeClipboard(char const* displayName, OwnerSpec const& spec, int readyFd)
{
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; }); // A reader that gave up destroys its window.
    Display* d = XOpenDisplay(displayName);
    // _exit leaves without running the exit handlers or flushing the stdio buffers inherited from
    // the test process.
    if (!d)
        _exit(2);
    Window self = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    Atom const clipboard = XInternAtom(d, "CLIPBOARD", False);
    Atom const png = XInternAtom(d, "image/png", False);
    Atom const incr = XInternAtom(d, "INCR", False);
    Atom const utf8 = XInternAtom(d, "UTF8_STRING", False);
    XSetSelectionOwner(d, clipboard, self, CurrentTime);
    XSync(d, False);
    if (XGetSelectionOwner(d, clipboard) != self)
        _exit(3);
    (void)!write(readyFd, "r", 1);
    close(readyFd);
    // State of a single transfer in pieces; a new request for one replaces it.
    Window sendingTo = 0;
    Atom sendingInto = 0;
    size_t sent = 0;
    bool sending = false;
    int pieces = 0;
    int requests = 0;
    auto const* data = reinterpret_cast<unsigned char const*>(spec.bytes.data());
    while (true) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type == SelectionRequest) {
            XSelectionRequestEvent const& req = ev.xselectionrequest;
            if (spec.answer == OwnerAnswer::Silent)
                continue;
            if (spec.answer == OwnerAnswer::LateOnce && req.target == png) {
                if (requests++ > 0)
                    continue;
                // Sleeps in the event loop, so other requests wait as well.
                usleep(useconds_t(spec.lateMs) * 1000);
            }
            XSelectionEvent reply {};
            reply.type = SelectionNotify;
            reply.requestor = req.requestor;
            reply.selection = req.selection;
            reply.target = req.target;
            reply.time = req.time;
            // A zero property tells the reader it was refused. It stays so for Refuse and for
            // targets not handled below.
            reply.property = 0;
            if (req.target == utf8 && !spec.text.empty()) {
                XChangeProperty(d, req.requestor, req.property, utf8, 8, PropModeReplace,
                    reinterpret_cast<unsigned char const*>(spec.text.data()), int(spec.text.size()));
                reply.property = req.property;
            } else if (req.target == png && (spec.answer == OwnerAnswer::Whole || spec.answer == OwnerAnswer::LateOnce)) {
                XChangeProperty(d, req.requestor, req.property, png, 8, PropModeReplace, data, int(spec.bytes.size()));
                reply.property = req.property;
            } else if (req.target == png && spec.answer == OwnerAnswer::Pieces) {
                // Without this mask on the reader's window its property deletions would go unseen,
                // and no piece would follow.
                XSelectInput(d, req.requestor, PropertyChangeMask);
                // Xlib takes format 32 data as an array of long, whatever the size of a long.
                long const bound = long(spec.bound ? spec.bound : spec.bytes.size());
                XChangeProperty(d, req.requestor, req.property, incr, 32, PropModeReplace,
                    reinterpret_cast<unsigned char const*>(&bound), 1);
                reply.property = req.property;
                sendingTo = req.requestor;
                sendingInto = req.property;
                sent = 0;
                pieces = 0;
                sending = true;
            }
            XSendEvent(d, req.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
            XFlush(d);
        } else if (ev.type == PropertyNotify && sending && ev.xproperty.window == sendingTo
            && ev.xproperty.atom == sendingInto && ev.xproperty.state == PropertyDelete) {
            // With a limit of 2, the third deletion finds pieces at 2 and gets no answer.
            if (spec.piecesThenSilence >= 0 && pieces++ >= spec.piecesThenSilence)
                continue;
            // 10000 bytes in pieces of 4096 go out as 4096, 4096, 1808 and then 0.
            size_t const n = std::min(spec.piece, spec.bytes.size() - sent);
            XChangeProperty(d, sendingTo, sendingInto, png, 8, PropModeReplace, data + sent, int(n));
            sent += n;
            if (n == 0)
                sending = false; // The empty piece ends it.
            XFlush(d);
        }
    }
}

}

ClipboardOwner::ClipboardOwner(std::string const& display, OwnerSpec const& spec)
{
    int fds[2];
    if (pipe(fds) != 0)
        return;
    m_pid = fork();
    if (m_pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(fds[0]);
        ServeClipboard(display.c_str(), spec, fds[1]);
    }
    // With this copy closed, a child that exits early ends the pipe: poll wakes, read returns 0
    // and m_ready stays false without the full ten seconds.
    close(fds[1]);
    pollfd p { fds[0], POLLIN, 0 };
    char c = 0;
    m_ready = m_pid > 0 && poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1;
    close(fds[0]);
}

ClipboardOwner::~ClipboardOwner()
{
    // After a failed fork m_pid is -1, and kill would take that as every process it may signal.
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

}
