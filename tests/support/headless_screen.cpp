/*
 * Runs the platform without a display for the life of one object and lets a test play the user.
 * The input methods each fill an InputRec and pass it through Inject, and the larger gestures are
 * built from the smaller ones. The test then collects the resulting events or has pending updates
 * served, and looks at pixels. The platform is process-wide state, so two of these objects should
 * not be alive at once, and a test should check ok() before going on.
 */
#include "support/headless_screen.h"

#include "platform/qd/qd.h"

#include <gtest/gtest.h>

#include <cstring>

HeadlessScreen::HeadlessScreen(int16_t width, int16_t height)
    : HeadlessScreen(std::vector<platform::ScreenSizeRec> { { width, height } })
{
}

HeadlessScreen::HeadlessScreen(std::vector<platform::ScreenSizeRec> const& screens)
{
    // A failed start does not throw; it is just remembered for ok().
    m_ok = platform::InitPlatform(platform::BackendKind::Headless, screens) == noErr;
    platform::ResetTicks();
}

HeadlessScreen::~HeadlessScreen()
{
    // A hook set by a test may refer to that test's locals, so it is removed before the shutdown
    // and cannot outlive them.
    platform::SetWaitHook(nullptr);
    platform::ShutdownPlatform();
}

void HeadlessScreen::Inject(platform::InputRec const& in) { (void)platform::HeadlessInject(in); }

void HeadlessScreen::MoveMouse(Point where, uint16_t mods)
{
    platform::InputRec in;
    in.kind = platform::InputKind::MouseMove;
    in.where = where;
    in.mods = mods;
    Inject(in);
}

void HeadlessScreen::MouseDown(Point where, uint16_t mods)
{
    platform::InputRec in;
    in.kind = platform::InputKind::MouseDown;
    in.where = where;
    in.mods = mods;
    Inject(in);
}

void HeadlessScreen::MouseUp(Point where, uint16_t mods)
{
    platform::InputRec in;
    in.kind = platform::InputKind::MouseUp;
    in.where = where;
    in.mods = mods;
    Inject(in);
}

void HeadlessScreen::Click(Point where, uint16_t mods)
{
    // The pointer is moved first, so the press comes at a place the pointer has already reached,
    // as with a real mouse.
    MoveMouse(where, mods);
    MouseDown(where, mods);
    MouseUp(where, mods);
}

void HeadlessScreen::Drag(Point from, Point to, int steps, uint16_t mods)
{
    MoveMouse(from, mods);
    MouseDown(from, mods);
    for (int i = 1; i <= steps; ++i) {
        // Point takes v before h. Multiplying before dividing makes the last step land exactly on
        // to: from h = 10 to 50 in 4 steps gives 20, 30, 40, 50. With steps at 0 there are no
        // moves between press and release.
        Point p { int16_t(from.v + (to.v - from.v) * i / steps), int16_t(from.h + (to.h - from.h) * i / steps) };
        MoveMouse(p, mods);
    }
    MouseUp(to, mods);
}

void HeadlessScreen::KeyDown(uint16_t scancode, uint16_t mods, bool repeat)
{
    platform::InputRec in;
    in.kind = platform::InputKind::KeyDown;
    in.scancode = scancode;
    in.mods = mods;
    in.repeat = repeat;
    Inject(in);
}

void HeadlessScreen::KeyUp(uint16_t scancode, uint16_t mods)
{
    platform::InputRec in;
    in.kind = platform::InputKind::KeyUp;
    in.scancode = scancode;
    in.mods = mods;
    Inject(in);
}

void HeadlessScreen::Key(uint16_t scancode, uint16_t mods, char const* text)
{
    KeyDown(scancode, mods);
    // The text goes between press and release, the order in which typing delivers it. A null text
    // sends the key alone.
    if (text != nullptr)
        Text(text);
    KeyUp(scancode, mods);
}

void HeadlessScreen::Text(char const* utf8)
{
    platform::InputRec in;
    in.kind = platform::InputKind::Text;
    // Leaves the field's last byte alone for the closing zero; longer text is cut.
    std::strncpy(in.text, utf8, sizeof in.text - 1);
    Inject(in);
}

void HeadlessScreen::Wheel(Point where, int32_t dy, int32_t dx)
{
    platform::InputRec in;
    in.kind = platform::InputKind::Wheel;
    in.where = where;
    in.wheelY = dy;
    in.wheelX = dx;
    Inject(in);
}

void HeadlessScreen::Focus(bool in)
{
    platform::InputRec r;
    r.kind = in ? platform::InputKind::FocusIn : platform::InputKind::FocusOut;
    Inject(r);
}

std::vector<EventRecord> HeadlessScreen::TakeEvents(EventMask mask)
{
    std::vector<EventRecord> out;
    EventRecord ev;
    // An update event comes back for as long as its window is not redrawn, so the limit of 1000
    // keeps the loop from running forever.
    while (GetNextEvent(mask, &ev) && out.size() < 1000)
        out.push_back(ev);
    return out;
}

// Plays the part of an application's update handler, with plain erasing as its drawing. A window
// that is damaged again meanwhile appears in the result once more.
std::vector<WindowRef> HeadlessScreen::ServeUpdates()
{
    std::vector<WindowRef> served;
    EventRecord ev;
    // The guard is tested first, so no event is taken from the queue once 100 have been served.
    for (int guard = 0; guard < 100 && GetNextEvent(updateMask, &ev); ++guard) {
        auto* w = reinterpret_cast<WindowRef>(ev.message);
        served.push_back(w);
        // Declared before the port is switched, so that the port in use on entry is the one it
        // saves.
        platform::PortSaver saver;
        SetPortWindowPort(w);
        // Clears the window's update region, without which the same event would return, and limits
        // drawing to the damaged part, so the erase below leaves the rest alone.
        BeginUpdate(w);
        Rect r;
        GetWindowPortBounds(w, &r);
        EraseRect(&r);
        EndUpdate(w);
    }
    return served;
}

uint32_t HeadlessScreen::ScreenPixel(int16_t h, int16_t v)
{
    platform::FlushScreen();
    return platform::GetScreenPixel32(h, v);
}

Rect HeadlessScreen::WindowBounds(WindowRef window, WindowRegionCode code)
{
    Rect r {};
    // A failure is recorded in the running test without stopping it, and the caller then gets the
    // all-zero rectangle.
    EXPECT_EQ(GetWindowBounds(window, code, &r), noErr);
    return r;
}

uint32_t HeadlessScreen::WindowPixel(WindowRef window, int16_t h, int16_t v)
{
    PixMap const& pm = **GetWindowPort(window)->portPixMap;
    int32_t row = GetWindowPort(window)->pixRowBytes;
    // Rows are pixRowBytes apart and pixels four bytes: with bounds at 0, 0 and rows of 2560, h =
    // 3, v = 2 is at byte 5132. There is no range check, so the point must lie inside the bounds.
    auto const* p = reinterpret_cast<uint8_t const*>(pm.baseAddr) + (v - pm.bounds.top) * row + (h - pm.bounds.left) * 4;
    // Put together byte by byte with alpha first, so the result does not depend on the host's byte
    // order.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

bool HeadlessScreen::SaveScreenshot(std::string const& path)
{
    return platform::WriteScreenPNG(path.c_str()) == noErr;
}
