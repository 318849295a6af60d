/*
 * Runs programs on a private virtual X display and drives them as a user would, with fake keyboard
 * and mouse events, client messages and screen pixels read back. StartDisplay brings up the server
 * and window manager through XSession::Start, waits for the manager to announce itself, then
 * writes the preferences, so a test launches its program only after it returns true. XSession
 * methods share one X connection, which is gone after KillServer. Processes come from Spawn and
 * are reaped by Stop or WaitExit, both of which reset the pid to -1 so that it is not waited for
 * twice.
 */
#include "desktop/desktop_support.h"

#include "support/program_prefs.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace desktoptest {

bool WaitFor(std::function<bool()> const& ready, int ms)
{
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One more check after the deadline catches a condition that came true during the last sleep,
    // and means ready is asked once even when ms is 0.
    return ready();
}

pid_t Spawn(std::vector<std::string> const& args, std::vector<std::pair<char const*, std::string>> const& env,
    int keepFd, char const* cwd)
{
    pid_t pid = fork();
    // The parent gets the child's pid, or -1 if fork failed, which Stop ignores. Everything below
    // runs only in the child.
    if (pid != 0)
        return pid;
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL); // Nothing outlives a test that dies.
    for (auto const& [name, value] : env)
        setenv(name, value.c_str(), 1);
    int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    if (std::getenv("BRELM_DESKTOP_TEST_VERBOSE") == nullptr)
        dup2(null, STDOUT_FILENO);
    // This also closes the /dev/null descriptor once it has been duplicated. The default keepFd of
    // -1 matches nothing, so only stdin, stdout and stderr stay open.
    for (int fd = 3; fd < 256; ++fd) {
        if (fd != keepFd)
            close(fd);
    }
    // Exit status 126 means the directory could not be entered and 127 that the program could not
    // be executed; WaitExit passes both on. _exit keeps the child from running the test process's
    // exit handlers or flushing its copied buffers.
    if (cwd != nullptr && chdir(cwd) != 0)
        _exit(126);
    // The pointers refer to the strings in args, which must hold at least the program's name.
    std::vector<char*> argv;
    for (auto const& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

void Stop(pid_t& pid)
{
    // To kill, 0 means the caller's own process group and -1 every process it may signal, so
    // neither may get past here.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A child already reaped in the loop makes this call return -1, not 0, so SIGKILL goes only to
    // a process that is still running.
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    pid = -1;
}

std::unique_ptr<XSession> XSession::Start(std::string* why)
{
    auto s = std::unique_ptr<XSession>(new XSession);
    s->m_server = std::make_unique<testsupport::VirtualDisplay>("2560x1600x24");
    if (s->m_server->name().empty()) {
        *why = "Xvfb did not start (is the xvfb package installed?)";
        return nullptr;
    }
    s->m_name = s->m_server->name();
    // Windows come and go under the tests' feet (a program's first window may be replaced);
    // an X error is a miss to retry, never the end of the test process.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    s->m_display = XOpenDisplay(s->m_name.c_str());
    if (s->m_display == nullptr) {
        *why = "Xvfb started but " + s->m_name + " cannot be opened";
        return nullptr;
    }
    // The manager starts asynchronously; ManagerRunning tells when it is ready.
    s->m_wm = Spawn({ "openbox", "--sm-disable" }, { { "DISPLAY", s->m_name } });
    return s;
}

XSession::~XSession()
{
    // The connection closes first, then the manager stops; m_server is destroyed after this body,
    // so the server outlives both.
    if (m_display != nullptr)
        XCloseDisplay(m_display);
    Stop(m_wm);
}

bool XSession::ManagerRunning()
{
    Atom check = XInternAtom(m_display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = XGetWindowProperty(m_display, DefaultRootWindow(m_display), check, 0, 1, False, XA_WINDOW, &type,
                     &format, &count, &after, &data)
            == Success
        && count == 1;
    if (data != nullptr)
        XFree(data);
    return found;
}

std::vector<Window> XSession::WindowsOf(pid_t pid)
{
    Atom pidAtom = XInternAtom(m_display, "_NET_WM_PID", False);
    std::vector<Window> found;
    std::function<void(Window)> search = [&](Window w) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_display, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data)
                == Success
            && data != nullptr) {
            // Xlib hands back 32-bit property items as longs, even where a long has 64 bits, hence
            // the cast.
            bool match = count == 1 && pid_t(*reinterpret_cast<unsigned long*>(data)) == pid;
            XFree(data);
            XWindowAttributes a {};
            // A match ends the descent, so a program's child windows are not listed separately. An
            // unmapped match is passed over but its children are still searched.
            if (match && XGetWindowAttributes(m_display, w, &a) && a.map_state == IsViewable) {
                found.push_back(w);
                return;
            }
        }
        Window root = 0, parent = 0;
        Window* kids = nullptr;
        unsigned int n = 0;
        if (XQueryTree(m_display, w, &root, &parent, &kids, &n)) {
            for (unsigned int i = 0; i < n; ++i)
                search(kids[i]);
            if (kids != nullptr)
                XFree(kids);
        }
    };
    search(DefaultRootWindow(m_display));
    return found;
}

Window XSession::WindowOf(pid_t pid)
{
    std::vector<Window> all = WindowsOf(pid);
    return all.empty() ? 0 : all.front();
}

std::string XSession::TitleOf(Window w)
{
    Atom name = XInternAtom(m_display, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    // The length counts 32-bit units, so at most 1024 bytes of title are read.
    if (XGetWindowProperty(m_display, w, name, 0, 256, False, utf8, &type, &format, &count, &after, &data) == Success
        && data != nullptr) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return title;
}

std::pair<int, int> XSession::Size(Window w)
{
    XWindowAttributes a {};
    if (!XGetWindowAttributes(m_display, w, &a))
        return { 0, 0 };
    return { a.width, a.height };
}

std::pair<int, int> XSession::Origin(Window w)
{
    int x = 0, y = 0;
    Window child = 0;
    // The window manager reparents windows into frames, so a window's own x and y would be
    // relative to its frame; translating its corner (0, 0) gives the root position.
    XTranslateCoordinates(m_display, w, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
    return { x, y };
}

std::vector<uint32_t> XSession::Grab(int x, int y, int w, int h)
{
    // A failed capture returns this full-sized black buffer, so callers can index it either way.
    // Pixels go row by row: with w = 100, the pixel at (5, 2) is element 205.
    std::vector<uint32_t> out(size_t(w) * size_t(h), 0);
    XImage* img = XGetImage(m_display, DefaultRootWindow(m_display), x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    if (img == nullptr)
        return out;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            out[size_t(j) * size_t(w) + size_t(i)] = uint32_t(XGetPixel(img, i, j)) & 0xFFFFFF;
    XDestroyImage(img);
    return out;
}

void XSession::RequestClose(Window w)
{
    XEvent e {};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_display, w, False, NoEventMask, &e);
    XFlush(m_display);
}

void XSession::KillServer()
{
    // Xlib ends the process when a live connection loses its server, so ours must be closed before
    // the server goes.
    if (m_display != nullptr)
        XCloseDisplay(m_display);
    m_display = nullptr;
    m_server.reset();
}

void XSession::Activate(Window w)
{
    XEvent e {};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2; // From a pager: the user asked for it.
    e.xclient.data.l[1] = CurrentTime;
    // The message goes to the root window with the masks a window manager listens on, and names w
    // inside; RequestClose instead sends straight to w.
    XSendEvent(m_display, DefaultRootWindow(m_display), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(m_display);
}

void XSession::CtrlKey(KeySym key)
{
    KeyCode ctrl = XKeysymToKeycode(m_display, XK_Control_L);
    KeyCode code = XKeysymToKeycode(m_display, key);
    // Ctrl goes down first and comes up last so that it is held for the whole key press.
    XTestFakeKeyEvent(m_display, ctrl, True, CurrentTime);
    XTestFakeKeyEvent(m_display, code, True, CurrentTime);
    XTestFakeKeyEvent(m_display, code, False, CurrentTime);
    XTestFakeKeyEvent(m_display, ctrl, False, CurrentTime);
    XFlush(m_display);
}

void XSession::Key(KeySym key)
{
    KeyCode code = XKeysymToKeycode(m_display, key);
    XTestFakeKeyEvent(m_display, code, True, CurrentTime);
    XTestFakeKeyEvent(m_display, code, False, CurrentTime);
    XFlush(m_display);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

void XSession::Type(std::string const& text)
{
    KeyCode shift = XKeysymToKeycode(m_display, XK_Shift_L);
    for (char c : text) {
        char name[2] = { c, 0 };
        // A letter or digit is its own keysym name, but punctuation has a word for a name, which
        // is why the period is looked up separately below.
        KeyCode code = XKeysymToKeycode(m_display, XStringToKeysym(name));
        bool upper = c >= 'A' && c <= 'Z';
        if (c == '.')
            code = XKeysymToKeycode(m_display, XK_period);
        if (upper)
            XTestFakeKeyEvent(m_display, shift, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, False, CurrentTime);
        if (upper)
            XTestFakeKeyEvent(m_display, shift, False, CurrentTime);
        XFlush(m_display);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
}

Window XSession::FocusedWindow()
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(m_display, &focus, &revert);
    return focus;
}

void XSession::MoveTo(int x, int y)
{
    XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
    XFlush(m_display);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

void XSession::Button(bool down)
{
    XTestFakeButtonEvent(m_display, 1, down ? True : False, CurrentTime);
    XFlush(m_display);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

void XSession::DragTo(int fromX, int fromY, int toX, int toY)
{
    // The caller presses and releases with Button around this call. Multiplying before dividing
    // makes the last step land exactly on the target: from 100 to 205 the x values run 110, 121
    // and on to 205.
    for (int i = 1; i <= 10; ++i)
        MoveTo(fromX + (toX - fromX) * i / 10, fromY + (toY - fromY) * i / 10);
}

std::optional<std::pair<int, int>> FindActiveTitleBar(std::vector<uint32_t> const& px, int w)
{
    int h = int(px.size()) / w;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!IsCloseRed(px[size_t(y) * size_t(w) + size_t(x)]))
                continue;
            // Red elsewhere on the screen is passed over unless the bar's grey lies 6 to 19 pixels
            // to its right. The position returned is relative to px, so it is a root position only
            // if the grab began at (0, 0).
            for (int g = x + 6; g < std::min(w, x + 20); ++g)
                if (px[size_t(y) * size_t(w) + size_t(g)] == kTitleBar)
                    return std::make_pair(x, y);
        }
    return std::nullopt;
}

std::vector<std::pair<char const*, std::string>> ProgramEnv(std::string const& display, int scale)
{
    return { { "DISPLAY", display }, { "SDL_VIDEODRIVER", "x11" }, { "SDL_AUDIODRIVER", "dummy" },
        { "BRELM_SCALE", std::to_string(scale) }, { "BRELM_WEB_BASE", "http://127.0.0.1:1" },
        { "BRELM_COMMUNITY", "none" } };
}

int WaitExit(pid_t* pid, int ms)
{
    int status = 0;
    // waitpid reports the pid only once; WaitFor returns on that first success without asking
    // again, which keeps status valid.
    bool done = WaitFor([&] { return waitpid(*pid, &status, WNOHANG) == *pid; }, ms);
    // The pid is kept on a timeout, so Stop can still end the process.
    if (!done)
        return -1;
    *pid = -1;
    // Death by signal is reported as in a shell: SIGKILL, signal 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool ProgramOnDisplayTest::StartDisplay()
{
    std::string why;
    m_x = XSession::Start(&why);
    if (!m_x) {
        // GTEST_SKIP returns from the enclosing function without a value, so it needs a void
        // lambda inside this bool function.
        [&] { GTEST_SKIP() << "no X display for the desktop tests: " << why; }();
        return false;
    }
    if (!WaitFor([&] { return m_x->ManagerRunning(); }, 15000)) {
        ADD_FAILURE() << "the window manager (openbox) did not start on " << m_x->name();
        return false;
    }
    testsupport::WritePrefsWithoutAutoConnect();
    // A fatal failure in a helper only returns from that helper, so it has to be checked for here.
    return !HasFatalFailure();
}

}
