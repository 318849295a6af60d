/*
 * Forks a child that runs the SDL backend on the given X display and hands it two window lists in
 * turn. The second list reuses an id from the first for a window whose kind may differ. The parent
 * gets only the pid; the child never returns to the caller, ending by _exit or by a signal.
 */
#include "desktop/backend_windows.h"

#include "platform/backend/backend.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace desktoptest {

namespace {

using platform::DesktopWindowKind;
using platform::DesktopWindowRec;

DesktopWindowKind KindOf(ShownKind k)
{
    switch (k) {
    case ShownKind::Floating:
        return DesktopWindowKind::Floating;
    case ShownKind::Modal:
        return DesktopWindowKind::Modal;
    case ShownKind::Popup:
        return DesktopWindowKind::Popup;
    default:
        return DesktopWindowKind::Document;
    }
}

DesktopWindowRec Rec(uintptr_t id, ShownKind kind, char const* title, Rect frame)
{
    DesktopWindowRec r;
    r.id = id;
    r.kind = KindOf(kind);
    r.title = title;
    r.frame = frame;
    r.desktop = Point { frame.top, frame.left };
    return r;
}

}

pid_t ShowReplacement(std::string const& display, ShownKind from, ShownKind to, bool resizable)
{
    pid_t child = fork();
    // The parent leaves here, also with -1 when fork fails, so callers must check for that.
    if (child != 0)
        return child;
    setpgid(0, 0);
    // The child's last loop has no end, so the kernel kills it once the thread that forked it is
    // gone.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setenv("DISPLAY", display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    std::unique_ptr<platform::Backend> backend = platform::MakeSdlBackend(true);
    std::vector<Rect> displays;
    // _exit skips the exit handlers and stdio buffers copied from the parent; 3 and 4 tell the
    // failed step.
    if (!backend->DesktopDisplays(&displays))
        _exit(3);
    platform::FramebufferRec fb;
    // Top, left, bottom, right: 800 wide and 600 high, hence rows of 3200 bytes.
    fb.bounds = Rect { 0, 0, 600, 800 };
    fb.rowBytes = 800 * 4;
    std::vector<uint8_t> pixels(size_t(fb.rowBytes) * 600, 0x80);
    fb.pixels = pixels.data();
    fb.screens = { fb.bounds };
    if (backend->Open(fb) != noErr)
        _exit(4);
    DesktopWindowRec document = Rec(1, ShownKind::Document, "Document", Rect { 60, 20, 300, 300 });
    platform::InputRec in;
    auto pump = [&](int rounds) {
        for (int i = 0; i < rounds; ++i)
            (void)backend->NextInput(&in, 10);
    };
    constexpr uintptr_t kReusedId = 7;
    backend->SetDesktopWindows({ Rec(kReusedId, from, "Before", Rect { 80, 40, 200, 200 }), document });
    pump(50);
    DesktopWindowRec reused = Rec(kReusedId, to, "Reused", Rect { 100, 340, 300, 560 });
    DesktopWindowRec fresh = Rec(8, to, "Fresh", Rect { 320, 340, 520, 560 });
    reused.resizable = fresh.resizable = resizable;
    backend->SetDesktopWindows({ reused, document, fresh });
    for (;;)
        pump(100);
}

}
