// The clipboard's picture over an X connection of our own: one request for "image/png" into a
// property of a small window of ours, then either the whole reply in that property or, for a
// large one, the INCR pieces the owner writes one after another as we delete each. A request we
// give up on (no answer in time, a reply over the cap) leaves its window behind: the next request
// goes through a new window, so a late answer to the old one cannot pass for a new reply.

#include "platform/backend/sdl/sdl_x11_clipboard.h"

#if BRELM_X11_CLIPBOARD
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#endif

#include <chrono>
#include <cstring>

namespace platform {

#if BRELM_X11_CLIPBOARD

namespace {

constexpr unsigned char kPngSignature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };

}

struct X11ClipboardReader::Impl {
    X11ClipboardLimitsRec limits;
    Display* display { nullptr };
    ::Window window { 0 };
    Atom clipboard { 0 };
    Atom imagePng { 0 };
    Atom incr { 0 };
    Atom property { 0 };

    using Clock = std::chrono::steady_clock;

    void MakeWindow()
    {
        if (window)
            XDestroyWindow(display, window);
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
        XSelectInput(display, window, PropertyChangeMask);
        XFlush(display);
    }

    // Waits until an event of ours arrives that want() takes; false at the deadline.
    template <typename Want>
    bool WaitFor(Clock::time_point deadline, void (*idle)(void*), void* user, Want const& want)
    {
        int const fd = ConnectionNumber(display);
        while (true) {
            while (XPending(display) > 0) {
                XEvent ev;
                XNextEvent(display, &ev);
                if (want(ev))
                    return true;
            }
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            pollfd p { fd, POLLIN, 0 };
            (void)poll(&p, 1, int(left < 10 ? left : 10));
            if (idle)
                idle(user);
        }
    }

    // The property's bytes as they stand (deleting it, which asks an INCR owner for the next
    // piece). False when it is not 8-bit data or passes `room` bytes.
    enum class Piece : uint8_t { Ok, NotBytes, TooLarge, Gone };
    Piece TakeProperty(std::string* into, size_t room, Atom* typeOut)
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, property, 0, 0, False, AnyPropertyType, &type, &format, &items, &after,
                &data) != Success)
            return Piece::Gone;
        if (data)
            XFree(data);
        if (typeOut)
            *typeOut = type;
        if (type == 0)
            return Piece::Gone;
        if (type == incr)
            return Piece::Ok;
        if (format != 8)
            return Piece::NotBytes;
        if (after > room)
            return Piece::TooLarge;
        long const words = long((after + 3) / 4);
        data = nullptr;
        if (XGetWindowProperty(display, window, property, 0, words, True, AnyPropertyType, &type, &format, &items, &after,
                &data) != Success)
            return Piece::Gone;
        if (data && format == 8)
            into->append(reinterpret_cast<char const*>(data), items);
        if (data)
            XFree(data);
        return format == 8 ? Piece::Ok : Piece::NotBytes;
    }

    X11ClipboardRead Read(std::string* png, void (*idle)(void*), void* user)
    {
        if (XGetSelectionOwner(display, clipboard) == 0)
            return X11ClipboardRead::Empty;
        XDeleteProperty(display, window, property);
        XConvertSelection(display, clipboard, imagePng, property, window, CurrentTime);
        XFlush(display);

        Atom answered = 0;
        bool const notified = WaitFor(Clock::now() + std::chrono::milliseconds(limits.waitMs), idle, user,
            [&](XEvent const& ev) {
                if (ev.type != SelectionNotify || ev.xselection.requestor != window
                    || ev.xselection.selection != clipboard)
                    return false;
                answered = ev.xselection.property;
                return true;
            });
        if (!notified)
            return X11ClipboardRead::TimedOut;
        if (answered == 0)
            return X11ClipboardRead::Refused;

        std::string bytes;
        Atom type = 0;
        Piece piece = TakeProperty(&bytes, limits.maxBytes, &type);
        if (type == incr) {
            // The INCR property holds a lower bound of the size: refuse at once what cannot fit.
            Atom t = 0;
            int format = 0;
            unsigned long items = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display, window, property, 0, 1, True, AnyPropertyType, &t, &format, &items, &after,
                    &data) == Success && data) {
                unsigned long const bound = (format == 32 && items == 1) ? *reinterpret_cast<unsigned long*>(data) : 0;
                XFree(data);
                if (bound > limits.maxBytes)
                    return X11ClipboardRead::TooLarge;
            }
            XFlush(display);
            while (true) {
                bool const arrived = WaitFor(Clock::now() + std::chrono::milliseconds(limits.waitMs), idle, user,
                    [&](XEvent const& ev) {
                        return ev.type == PropertyNotify && ev.xproperty.window == window
                            && ev.xproperty.atom == property && ev.xproperty.state == PropertyNewValue;
                    });
                if (!arrived)
                    return X11ClipboardRead::TimedOut;
                size_t const had = bytes.size();
                piece = TakeProperty(&bytes, limits.maxBytes - had, nullptr);
                XFlush(display);
                if (piece == Piece::TooLarge)
                    return X11ClipboardRead::TooLarge;
                if (piece == Piece::NotBytes)
                    return X11ClipboardRead::NotPng;
                if (piece == Piece::Ok && bytes.size() == had)
                    break; // The empty piece ends the transfer.
            }
        } else if (piece == Piece::TooLarge) {
            XDeleteProperty(display, window, property);
            return X11ClipboardRead::TooLarge;
        } else if (piece == Piece::NotBytes) {
            XDeleteProperty(display, window, property);
            return X11ClipboardRead::NotPng;
        } else if (piece == Piece::Gone) {
            return X11ClipboardRead::Refused;
        }
        if (bytes.empty())
            return X11ClipboardRead::Refused;
        if (bytes.size() < sizeof kPngSignature || std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) != 0)
            return X11ClipboardRead::NotPng;
        *png = std::move(bytes);
        return X11ClipboardRead::Got;
    }
};

X11ClipboardReader::X11ClipboardReader(X11ClipboardLimitsRec limits)
    : m(std::make_unique<Impl>())
{
    m->limits = limits;
}

X11ClipboardReader::~X11ClipboardReader()
{
    if (m->display) {
        if (m->window)
            XDestroyWindow(m->display, m->window);
        XCloseDisplay(m->display);
    }
}

bool X11ClipboardReader::Open(char const* displayName)
{
    if (m->display)
        return true;
    m->display = XOpenDisplay(displayName);
    if (!m->display)
        return false;
    m->clipboard = XInternAtom(m->display, "CLIPBOARD", False);
    m->imagePng = XInternAtom(m->display, "image/png", False);
    m->incr = XInternAtom(m->display, "INCR", False);
    m->property = XInternAtom(m->display, "BRELM_CLIPBOARD_PICTURE", False);
    m->MakeWindow();
    return true;
}

X11ClipboardRead X11ClipboardReader::ReadPng(std::string* png, void (*idle)(void*), void* user)
{
    if (!m->display)
        return X11ClipboardRead::NoDisplay;
    X11ClipboardRead const result = m->Read(png, idle, user);
    // A request given up part way may still be answered into its window: the next goes elsewhere.
    if (result == X11ClipboardRead::TimedOut || result == X11ClipboardRead::TooLarge
        || result == X11ClipboardRead::NotPng)
        m->MakeWindow();
    return result;
}

#else

struct X11ClipboardReader::Impl { };

X11ClipboardReader::X11ClipboardReader(X11ClipboardLimitsRec)
    : m(std::make_unique<Impl>())
{
}

X11ClipboardReader::~X11ClipboardReader() = default;

bool X11ClipboardReader::Open(char const*) { return false; }

X11ClipboardRead X11ClipboardReader::ReadPng(std::string*, void (*)(void*), void*)
{
    return X11ClipboardRead::NoDisplay;
}

#endif

char const* X11ClipboardReader::Describe(X11ClipboardRead result)
{
    switch (result) {
    case X11ClipboardRead::Got:
        return "a picture";
    case X11ClipboardRead::Empty:
        return "nothing on the clipboard";
    case X11ClipboardRead::Refused:
        return "no picture on the clipboard";
    case X11ClipboardRead::TimedOut:
        return "the clipboard's owner did not answer in time";
    case X11ClipboardRead::TooLarge:
        return "the clipboard's picture is too large";
    case X11ClipboardRead::NotPng:
        return "the clipboard's picture is not a PNG file";
    case X11ClipboardRead::NoDisplay:
        return "no X display";
    }
    return "?";
}

}
