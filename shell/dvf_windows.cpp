// Window placement and the error alert.

#include "shell/dvf_framework.h"
#include "platform/cursor/cursor.h"
#include "platform/dialog/dialog.h"
#include "platform/event/event.h"
#include "platform/pstring.h"
#include "platform/qd/qd.h"
#include "platform/region/region.h"
#include "platform/resource/resource.h"
#include "platform/thread/thread.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// Whether the content rectangle (at least 20 pixels each way) touches the desktop with its top-left
// corner on it: what a saved place must pass to be kept.
bool dvfContentOnDesktop(WindowRef window)
{
    Rect content {};
    if (GetWindowBounds(window, kWindowContentRgn, &content) != noErr)
        return true;
    if (content.bottom <= content.top)
        content.bottom = int16_t(content.top + 20);
    if (content.right <= content.left)
        content.right = int16_t(content.left + 20);
    RgnHandle desk = GetGrayRgn();
    if (!desk)
        return true;
    Point topLeft { content.top, content.left };
    return RectInRgn(&content, desk) && PtInRgn(topLeft, desk);
}

}

void MsSetWindowPos(WindowRef window, Point where)
{
    // A saved position whose coordinates add up to zero is the mark of "never placed".
    if (!window || where.h + where.v == 0)
        return;
    MoveWindow(window, where.h, where.v, false);
    if (!dvfContentOnDesktop(window))
        MoveWindow(window, 45, 45, false);
}

namespace {

constexpr int16_t kDvfWindowGap = 6;     // Between a window and the one it opens beside.
constexpr int16_t kDvfCascadeStep = 22;  // About a title bar: each cascaded title stays in view.

// The part of a screen windows may take: all of it, less the menu bar on the main screen.
Rect dvfUsableRect(GDHandle device)
{
    Rect r { 0, 0, 480, 640 };
    if (device)
        r = (**device).gdRect;
    if (!device || device == GetMainDevice())
        r.top = int16_t(r.top + GetMBarHeight());
    return r;
}

// The screen holding the anchor's content top-left, else the main screen.
GDHandle dvfScreenOf(WindowRef anchor)
{
    Rect content {};
    if (anchor && GetWindowBounds(anchor, kWindowContentRgn, &content) == noErr) {
        Point at { content.top, content.left };
        for (GDHandle gd = GetDeviceList(); gd; gd = GetNextDevice(gd))
            if (PtInRect(at, &(**gd).gdRect))
                return gd;
    }
    return GetMainDevice();
}

// The rectangle a window takes on the desktop: its structure, with the menu strip a desktop
// shows above a document window when each window is a desktop window of its own.
OSStatus dvfOuterBounds(WindowRef w, Rect* r)
{
    OSStatus err = GetWindowBounds(w, kWindowStructureRgn, r);
    if (err == noErr)
        r->top = int16_t(r->top - platform::MenuStripHeight(w));
    return err;
}

bool dvfInside(Rect const& r, Rect const& area)
{
    return r.top >= area.top && r.left >= area.left && r.bottom <= area.bottom && r.right <= area.right;
}

bool dvfOverlaps(Rect const& r, std::vector<Rect> const& others)
{
    Rect common;
    return std::any_of(others.begin(), others.end(), [&](Rect const& o) { return SectRect(&r, &o, &common); });
}

Rect dvfAt(int16_t left, int16_t top, int16_t width, int16_t height)
{
    return Rect { top, left, int16_t(top + height), int16_t(left + width) };
}

// Shifts a rectangle into area as little as it can; one too big keeps its top-left in the area.
Rect dvfClampInto(Rect r, Rect const& area)
{
    int16_t w = int16_t(r.right - r.left), h = int16_t(r.bottom - r.top);
    int16_t left = int16_t(std::max<int>(area.left, std::min<int>(r.left, area.right - w)));
    int16_t top = int16_t(std::max<int>(area.top, std::min<int>(r.top, area.bottom - h)));
    return dvfAt(left, top, w, h);
}

// The structure of a window opening beside anchor. Candidates run row by row from the anchor's
// top, first to its right (right of the anchor, then right of each floating window), then to its
// left; then a cascade from the screen's top-left. The first one wholly on the screen and clear of
// the other floating windows wins; with none, the first cascade step.
Rect dvfBeside(WindowRef anchor, int16_t width, int16_t height, Rect const& screen, std::vector<Rect> const& floating,
    bool* besideIt = nullptr)
{
    if (besideIt)
        *besideIt = true;
    auto fits = [&](Rect const& r) { return dvfInside(r, screen) && !dvfOverlaps(r, floating); };
    Rect frame {};
    if (anchor && IsWindowVisible(anchor) && dvfOuterBounds(anchor, &frame) == noErr) {
        std::vector<int16_t> rows { std::max(frame.top, screen.top) };
        std::vector<int16_t> right { int16_t(frame.right + kDvfWindowGap) };
        std::vector<int16_t> left { int16_t(frame.left - kDvfWindowGap - width) };
        for (Rect const& f : floating) {
            rows.push_back(int16_t(f.bottom + kDvfWindowGap));
            if (f.left >= frame.right)
                right.push_back(int16_t(f.right + kDvfWindowGap));
            if (f.right <= frame.left)
                left.push_back(int16_t(f.left - kDvfWindowGap - width));
        }
        std::sort(rows.begin(), rows.end());
        std::sort(right.begin(), right.end());
        std::sort(left.begin(), left.end(), std::greater<>());
        for (auto const* side : { &right, &left })
            for (int16_t top : rows)
                for (int16_t h : *side)
                    if (Rect r = dvfAt(h, top, width, height); fits(r))
                        return r;
    }
    if (besideIt)
        *besideIt = false;
    Rect first = dvfAt(int16_t(screen.left + kDvfWindowGap), int16_t(screen.top + kDvfWindowGap), width, height);
    for (Rect r = first; dvfInside(r, screen); OffsetRect(&r, kDvfCascadeStep, kDvfCascadeStep))
        if (!dvfOverlaps(r, floating))
            return r;
    return first;
}

// The structure of a window opening below anchor, left edges in line (moved left as far as the
// screen needs): false when the anchor is not up or the screen has no room there.
bool dvfBelow(WindowRef anchor, int16_t width, int16_t height, Rect* out)
{
    Rect above {};
    if (!anchor || !IsWindowVisible(anchor) || dvfOuterBounds(anchor, &above) != noErr)
        return false;
    Rect screen = dvfUsableRect(dvfScreenOf(anchor));
    Rect r = dvfAt(above.left, int16_t(above.bottom + kDvfWindowGap), width, height);
    if (r.right > screen.right)
        OffsetRect(&r, int16_t(std::max(screen.left - r.left, screen.right - r.right)), 0);
    *out = r;
    return dvfInside(r, screen);
}

// The structures of the program's other visible floating windows.
std::vector<Rect> dvfFloatingFrames(WindowRef except)
{
    std::vector<Rect> out;
    for (WindowRef w = GetWindowList(); w; w = GetNextWindow(w)) {
        WindowClass cls = 0;
        Rect r {};
        if (w != except && IsWindowVisible(w) && GetWindowClass(w, &cls) == noErr && cls == kFloatingWindowClass
            && dvfOuterBounds(w, &r) == noErr)
            out.push_back(r);
    }
    return out;
}

// Whether another visible window of window's class has its outer top-left at frame's: a window
// opening there would hide it exactly, title bar and all.
bool dvfPlaceTaken(WindowRef window, Rect const& frame)
{
    WindowClass cls = 0;
    if (GetWindowClass(window, &cls) != noErr)
        return false;
    for (WindowRef w = GetWindowList(); w; w = GetNextWindow(w)) {
        WindowClass other = 0;
        Rect r {};
        if (w != window && IsWindowVisible(w) && GetWindowClass(w, &other) == noErr && other == cls
            && dvfOuterBounds(w, &r) == noErr && r.top == frame.top && r.left == frame.left)
            return true;
    }
    return false;
}

// Steps a window down and right, a title bar at a time, while it would open exactly over another
// of its class (a second chat window at the place the first one saved, its transcript over the
// first one's), as far as it stays wholly on its screen.
void dvfCascade(WindowRef window)
{
    Rect frame {};
    if (dvfOuterBounds(window, &frame) != noErr)
        return;
    Rect const screen = dvfUsableRect(dvfScreenOf(window));
    Rect next = frame;
    while (dvfPlaceTaken(window, next)) {
        OffsetRect(&next, kDvfCascadeStep, kDvfCascadeStep);
        if (!dvfInside(next, screen))
            return; // No room further on: it opens where it was put.
    }
    if (next.top == frame.top && next.left == frame.left)
        return;
    Rect content {};
    if (GetWindowBounds(window, kWindowContentRgn, &content) != noErr)
        return;
    MoveWindow(window, int16_t(content.left + next.left - frame.left), int16_t(content.top + next.top - frame.top), false);
}

void dvfPlace(WindowRef window, Point saved, MsOpenPlace how, WindowRef anchor)
{
    Rect frame {}, content {};
    if (saved.h + saved.v != 0) {
        MoveWindow(window, saved.h, saved.v, false);
        // The title bar's top-left must be on the desktop too, or the window cannot be dragged.
        RgnHandle desk = GetGrayRgn();
        if (dvfContentOnDesktop(window) && GetWindowBounds(window, kWindowStructureRgn, &frame) == noErr
            && (!desk || PtInRgn(Point { frame.top, int16_t(frame.left + 1) }, desk)))
            return;
    }
    if (dvfOuterBounds(window, &frame) != noErr || GetWindowBounds(window, kWindowContentRgn, &content) != noErr)
        return;
    int16_t width = int16_t(frame.right - frame.left), height = int16_t(frame.bottom - frame.top);
    Rect place {};
    if (how == MsOpenPlace::Centred) {
        // Over the anchor when there is one (a window that belongs to it), else on the main screen.
        Rect screen = dvfUsableRect(anchor ? dvfScreenOf(anchor) : GetMainDevice());
        Rect over = screen;
        if (anchor && IsWindowVisible(anchor))
            (void)dvfOuterBounds(anchor, &over); // Ignored: the screen stays.
        int16_t left = int16_t(over.left + (over.right - over.left - width) / 2);
        int16_t top = int16_t(over.top + std::max(0, (over.bottom - over.top - height) / 3));
        place = dvfClampInto(dvfAt(left, top, width, height), screen);
    } else if (how == MsOpenPlace::BesideAnchor || !dvfBelow(anchor, width, height, &place)) {
        // place holds the spot below the anchor that did not fit (empty without an anchor).
        Rect const below = how == MsOpenPlace::BelowAnchor ? place : Rect {};
        Rect screen = dvfUsableRect(dvfScreenOf(anchor));
        bool besideIt = false;
        place = dvfBeside(anchor, width, height, screen, dvfFloatingFrames(window), &besideIt);
        // No room beside it either: still under it, moved up onto the screen, rather than at the
        // screen's top-left over the anchor (a transcript stays with its room window).
        if (!besideIt && !EmptyRect(&below))
            place = dvfClampInto(below, screen);
    }
    MoveWindow(window, int16_t(place.left + content.left - frame.left), int16_t(place.top + content.top - frame.top), false);
}

}

void MsPlaceWindow(WindowRef window, Point saved, MsOpenPlace how, WindowRef anchor)
{
    if (!window)
        return;
    dvfPlace(window, saved, how, anchor);
    dvfCascade(window);
}

namespace {

void dvfShowErrorAlert(int16_t listID, int16_t index, va_list args)
{
    if (ErrorDisplayed)
        return;
    if (listID == 0) {
        listID = kErrorStrListID;
        index = 1;
    }
    Str255 format;
    GetIndString(format, listID, index);
    char cFormat[256];
    std::memcpy(cFormat, format + 1, format[0]);
    cFormat[format[0]] = '\0';
    // Mac Roman has one byte a character, so cutting at 255 bytes never splits a character.
    char text[256];
    std::vsnprintf(text, sizeof text, cFormat, args);
    Str255 param;
    platform::ToPascal(text, param);
    unsigned char const empty[1] = { 0 };
    ParamText(param, empty, empty, empty);
    Cursor arrow;
    SetCursor(GetQDGlobalsArrow(&arrow));
    ErrorDisplayed = 1;
    (void)StopAlert(kErrorAlertID, erFilter); // Ignored: the alert has one button.
    ErrorDisplayed = 0;
}

}

void DisplayErrorStr(int16_t listID, int16_t index, ...)
{
    va_list args;
    va_start(args, index);
    dvfShowErrorAlert(listID, index, args);
    va_end(args);
}

void DVF_DisplayError(int16_t listID, int16_t index, uint32_t code)
{
    char desc[kErrorDescSize];
    desc[0] = '\0';
    DisplayErrorStr(listID, index, GetErrorDesc(desc, sizeof desc, code));
}

Boolean erFilter(DialogRef dialog, EventRecord* event, int16_t* itemHit)
{
    if (dialog)
        HiliteWindow(GetDialogWindow(dialog), true);
    (void)YieldToAnyThread(); // Ignored: always noErr.
    if (event && (event->what == keyDown || event->what == autoKey) && !(event->modifiers & cmdKey)) {
        if (IsConfirmKey(uint8_t(event->message & charCodeMask))) {
            if (itemHit)
                *itemHit = 1;
            return true;
        }
    }
    return false;
}
