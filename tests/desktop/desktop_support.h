#pragma once
// The desktop tests' display: a virtual X server and a small window manager, both started by the
// test, the program started on it as a process of its own, real input through the X test
// extension and the display's pixels read back. Nothing here knows the program's insides: its
// windows are found through the X tree by their process and title.

#include "support/temp_home.h"
#include "support/virtual_display.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace desktoptest {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kTitleBar = 0x5A5A5A; // A window's title bar.
// The active window's close widget is red; an inactive window's widgets are grey.
inline bool IsCloseRed(uint32_t p) { return ((p >> 16) & 0xFF) > 0xC0 && ((p >> 8) & 0xFF) < 0x70 && (p & 0xFF) < 0x70; }

// Polls ready every 50 ms until it holds or ms have passed; its last answer.
bool WaitFor(std::function<bool()> const& ready, int ms);

// Starts a process of its own group (killed with the test process) with env added, stdin (and
// stdout unless BRELM_DESKTOP_TEST_VERBOSE is set) on /dev/null, no descriptor but keepFd
// inherited, in cwd when given.
pid_t Spawn(std::vector<std::string> const& args, std::vector<std::pair<char const*, std::string>> const& env,
    int keepFd = -1, char const* cwd = nullptr);

// Ends a process Spawn started (SIGTERM, then SIGKILL after two seconds) and forgets it.
void Stop(pid_t& pid);

// The virtual display and its window manager.
class XSession {
public:
    // Empty when the X server cannot start (the reason in why).
    static std::unique_ptr<XSession> Start(std::string* why);

    ~XSession();

    // True once a window manager announces itself on the root window.
    bool ManagerRunning();

    Display* display() { return m_display; }
    std::string const& name() const { return m_name; }

    // The viewable windows whose _NET_WM_PID is pid, in the order of the window tree (the window
    // manager's frames are their parents).
    std::vector<Window> WindowsOf(pid_t pid);

    // The first of them.
    Window WindowOf(pid_t pid);

    // The title the desktop shows for w (UTF-8).
    std::string TitleOf(Window w);

    // The window's size.
    std::pair<int, int> Size(Window w);

    // The window's top-left in root coordinates.
    std::pair<int, int> Origin(Window w);

    // The display's pixels (0xRRGGBB) in the rectangle at (x, y) of w x h, root coordinates.
    std::vector<uint32_t> Grab(int x, int y, int w, int h);

    // What a window manager sends when the user closes w from its own controls.
    void RequestClose(Window w);

    // The X server goes away under its clients (our own connection is closed first).
    void KillServer();

    // What a pager or task bar sends to make the window manager activate w.
    void Activate(Window w);

    // Ctrl and the key of keysym, pressed and let go.
    void CtrlKey(KeySym key);

    // The key of keysym, pressed and let go.
    void Key(KeySym key);
    // Text typed key by key (letters, digits and the like; capitals with Shift).
    void Type(std::string const& text);
    // The window that has the desktop's keyboard focus.
    Window FocusedWindow();

    void MoveTo(int x, int y);
    void Button(bool down);
    // Moves with the button held, in small steps as a hand would.
    void DragTo(int fromX, int fromY, int toX, int toY);

private:
    XSession() = default;
    std::unique_ptr<testsupport::VirtualDisplay> m_server;
    pid_t m_wm { -1 };
    std::string m_name;
    Display* m_display { nullptr };
};

// The active window's title bar, found by its red close widget: the widget's topmost red pixel
// (first in reading order) with the bar's grey beside it on that row.
std::optional<std::pair<int, int>> FindActiveTitleBar(std::vector<uint32_t> const& px, int w);

// The program's environment on display: X11 video, no sound device, the desktop's scale, and no
// web or community server to reach.
std::vector<std::pair<char const*, std::string>> ProgramEnv(std::string const& display, int scale);

// Waits for the program to end; its exit status, or -1 if it did not end in time (*pid is
// forgotten once it ended).
int WaitExit(pid_t* pid, int ms);

// The program on its own display: the display and its window manager, a fresh home with the
// preferences written, and the program's process.
class ProgramOnDisplayTest : public ::testing::Test {
protected:
    // Starts the display and its window manager and writes the preferences; false when the test
    // was skipped (no X server here) or failed.
    bool StartDisplay();

    void TearDown() override { Stop(m_program); }

    testsupport::TempHome m_home;
    std::unique_ptr<XSession> m_x;
    pid_t m_program { -1 };
};

}
