#pragma once
// A headless screen for tests: starts the platform over the headless backend with one or more
// screens, injects mouse, key, text, wheel and focus input, and reads pixels of the composed
// screen and of window backing stores. The platform is shut down (every window disposed) when
// the fixture goes.

#include "platform/backend/backend.h"
#include "platform/event/event.h"
#include "platform/window/window.h"

#include <string>
#include <vector>

class HeadlessScreen {
public:
    explicit HeadlessScreen(int16_t width = 640, int16_t height = 480);
    explicit HeadlessScreen(std::vector<platform::ScreenSizeRec> const& screens);
    ~HeadlessScreen();
    HeadlessScreen(HeadlessScreen const&) = delete;
    HeadlessScreen& operator=(HeadlessScreen const&) = delete;

    bool ok() const { return m_ok; }

    // Input (global coordinates). mods are platform::kInput* bits.
    void MoveMouse(Point where, uint16_t mods = 0);
    void MouseDown(Point where, uint16_t mods = 0);
    void MouseUp(Point where, uint16_t mods = 0);
    void Click(Point where, uint16_t mods = 0);
    // Down at from, `steps` moves on the way, up at to.
    void Drag(Point from, Point to, int steps = 4, uint16_t mods = 0);
    void KeyDown(uint16_t scancode, uint16_t mods = 0, bool repeat = false);
    void KeyUp(uint16_t scancode, uint16_t mods = 0);
    // A key-down, its text (when given) and the key-up.
    void Key(uint16_t scancode, uint16_t mods = 0, char const* text = nullptr);
    void Text(char const* utf8);
    void Wheel(Point where, int32_t dy, int32_t dx = 0);
    void Focus(bool in);
    void Inject(platform::InputRec const& in);

    // Every event waiting now (GetNextEvent with mask until it returns false).
    std::vector<EventRecord> TakeEvents(EventMask mask = everyEvent);
    // Takes and serves every pending update event (BeginUpdate, erase to white, EndUpdate);
    // returns the windows served, in order.
    std::vector<WindowRef> ServeUpdates();

    // Pixels, as stored: 0xAARRGGBB. The screen is composed first.
    uint32_t ScreenPixel(int16_t h, int16_t v);
    // A pixel of a window's content store (local coordinates of its port).
    static uint32_t WindowPixel(WindowRef window, int16_t h, int16_t v);
    // A window's region bounds (global), failing the test when GetWindowBounds fails.
    static Rect WindowBounds(WindowRef window, WindowRegionCode code);
    bool SaveScreenshot(std::string const& path);

    static constexpr uint32_t Rgb(uint8_t r, uint8_t g, uint8_t b)
    {
        return 0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
    }

private:
    bool m_ok { false };
};
