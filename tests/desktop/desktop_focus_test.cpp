// The SDL backend's desktop windows under a real window manager: a window that takes the place
// (the id) of another of a different kind in one update is made as its own kind. An id is the
// address of the program's window record, so a menu freed as a tool window opens can hand its id
// straight on: a tool window shown through the menu's desktop window is one the window manager
// does not manage, never gets the keyboard, and covers the windows opened after it.

#include "desktop/desktop_support.h"

#include "desktop/backend_windows.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using namespace desktoptest;

class ReplacedWindowTest : public ProgramOnDisplayTest {
protected:
    Window Titled(std::string const& title)
    {
        for (Window w : m_x->WindowsOf(m_program))
            if (m_x->TitleOf(w) == title)
                return w;
        return 0;
    }

    // What the window manager goes by for w: whether it may manage it at all, whether its size is
    // fixed, and the kind and state the window asks for.
    std::string Traits(Window w)
    {
        Display* d = m_x->display();
        XWindowAttributes a {};
        XGetWindowAttributes(d, w, &a);
        std::string out = a.override_redirect ? "unmanaged;" : "managed;";
        XSizeHints hints {};
        long supplied = 0;
        bool fixed = XGetWMNormalHints(d, w, &hints, &supplied) && (hints.flags & PMinSize) && (hints.flags & PMaxSize)
            && hints.min_width == hints.max_width && hints.min_height == hints.max_height;
        out += fixed ? "fixed;" : "sizable;";
        for (char const* name : { "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE" }) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            out += std::string(name) + "=";
            if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 16, False, XA_ATOM, &type, &format, &count,
                    &after, &data)
                    == Success
                && data != nullptr) {
                for (unsigned long i = 0; i < count; ++i) {
                    char* n = XGetAtomName(d, Atom(reinterpret_cast<unsigned long*>(data)[i]));
                    out += std::string(n != nullptr ? n : "?") + ",";
                    if (n != nullptr)
                        XFree(n);
                }
                XFree(data);
            }
            out += ";";
        }
        return out;
    }
};

TEST_F(ReplacedWindowTest, AWindowTakingTheIdOfAnotherKindIsMadeAsItsOwnKind)
{
    struct Case {
        ShownKind from;
        ShownKind to;
        bool resizable;
        char const* what;
    };
    Case const cases[] = {
        { ShownKind::Popup, ShownKind::Document, false, "a tool window in a freed menu's place" },
        { ShownKind::Document, ShownKind::Popup, false, "a menu in a closed window's place" },
        { ShownKind::Floating, ShownKind::Document, false, "a document in a floating window's place" },
        { ShownKind::Document, ShownKind::Modal, false, "a dialog in a closed window's place" },
        { ShownKind::Document, ShownKind::Document, true, "a resizable window in a fixed one's place" },
    };
    if (!StartDisplay())
        return;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        m_program = ShowReplacement(m_x->name(), c.from, c.to, c.resizable);
        ASSERT_GT(m_program, 0);
        Window reused = 0;
        Window fresh = 0;
        ASSERT_TRUE(WaitFor([&] { return (reused = Titled("Reused")) != 0 && (fresh = Titled("Fresh")) != 0; }, 30000))
            << "the windows did not show";
        EXPECT_EQ(Traits(reused), Traits(fresh));
        // The front window the user asked for is the one with the keyboard.
        if (c.to == ShownKind::Document || c.to == ShownKind::Modal) {
            EXPECT_TRUE(WaitFor([&] { return m_x->FocusedWindow() == reused; }, 10000))
                << "the window in front never had the keyboard";
        }
        Stop(m_program);
    }
}

}
