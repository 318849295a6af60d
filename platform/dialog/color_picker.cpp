// The colour picker: a small modal window of our own with red, green and blue sliders, a swatch
// of the colour they make, and OK and Cancel. Scripts answer it through SetColorPickerAnswer.

#include "platform/dialog/dialog.h"

#include "platform/control/control.h"
#include "platform/event/event.h"
#include "platform/qd/qd.h"
#include "platform/text/text.h"
#include "platform/window/window.h"

#include <algorithm>
#include <optional>

namespace {

std::optional<RGBColor> g_answer;
bool g_open = false;

constexpr int16_t kWidth = 280, kHeight = 150;
constexpr Rect kSwatch { 16, 200, 76, 264 };

void cpDraw(WindowRef window, ControlRef const (&sliders)[3], ConstStr255Param prompt)
{
    platform::PortSaver saver;
    SetPortWindowPort(window);
    Rect all { 0, 0, kHeight, kWidth };
    EraseRect(&all);
    unsigned char const names[3][2] = { { 1, 'R' }, { 1, 'G' }, { 1, 'B' } };
    for (int i = 0; i < 3; ++i) {
        MoveTo(12, int16_t(26 + 24 * i));
        DrawString(names[i]);
    }
    if (prompt && prompt[0]) {
        MoveTo(12, 96);
        DrawString(prompt);
    }
    RGBColor c { uint16_t(GetControlValue(sliders[0]) * 257), uint16_t(GetControlValue(sliders[1]) * 257),
        uint16_t(GetControlValue(sliders[2]) * 257) };
    RGBForeColor(&c);
    PaintRect(&kSwatch);
    ForeColor(blackColor);
    FrameRect(&kSwatch);
    DrawControls(window);
}

}

namespace platform {

void SetColorPickerAnswer(RGBColor const& colour)
{
    g_answer = colour;
}

bool ColorPickerOpen()
{
    return g_open;
}

}

Boolean GetColor(Point where, ConstStr255Param prompt, RGBColor const* inColor, RGBColor* outColor)
{
    if (!outColor || g_open)
        return false;
    Rect bounds { 0, 0, kHeight, kWidth };
    if (GDHandle device = GetMainDevice()) {
        Rect const screen = (**device).gdRect;
        OffsetRect(&bounds, int16_t((screen.left + screen.right - kWidth) / 2), int16_t(screen.top + (screen.bottom - screen.top) / 3));
    }
    if (where.h > 0 && where.v > 0)
        OffsetRect(&bounds, int16_t(where.h - bounds.left), int16_t(where.v - bounds.top));
    unsigned char const title[] = "\x06" "Colour";
    WindowRef window = NewCWindow(nullptr, &bounds, title, true, movableDBoxProc, reinterpret_cast<WindowRef>(-1), false, 0);
    if (!window)
        return false;
    g_open = true;
    RGBColor const start = inColor ? *inColor : RGBColor { 0, 0, 0 };
    uint16_t const channels[3] = { start.red, start.green, start.blue };
    ControlRef sliders[3] {};
    for (int i = 0; i < 3; ++i) {
        Rect b { int16_t(16 + 24 * i), 30, int16_t(30 + 24 * i), 186 };
        unsigned char const none[1] = { 0 };
        sliders[i] = NewControl(window, &b, none, true, int16_t(channels[i] >> 8), 0, 255, kControlSliderProc, 0);
    }
    Rect okBox { int16_t(kHeight - 34), int16_t(kWidth - 90), int16_t(kHeight - 14), int16_t(kWidth - 20) };
    Rect cancelBox { okBox.top, int16_t(okBox.left - 84), okBox.bottom, int16_t(okBox.left - 14) };
    unsigned char const ok[] = "\x02OK";
    unsigned char const cancel[] = "\x06" "Cancel";
    ControlRef okButton = NewControl(window, &okBox, ok, true, 0, 0, 1, kControlPushButtonProc, 0);
    ControlRef cancelButton = NewControl(window, &cancelBox, cancel, true, 0, 0, 1, kControlPushButtonProc, 0);
    SelectWindow(window);
    cpDraw(window, sliders, prompt);
    std::optional<bool> result;
    while (!result) {
        if (g_answer) {
            SetControlValue(sliders[0], int16_t(g_answer->red >> 8));
            SetControlValue(sliders[1], int16_t(g_answer->green >> 8));
            SetControlValue(sliders[2], int16_t(g_answer->blue >> 8));
            g_answer.reset();
            cpDraw(window, sliders, prompt);
        }
        EventRecord event {};
        // Every input event is taken (those it does not use are dropped), so none waits behind it.
        if (!WaitNextEvent(mDownMask | mUpMask | keyDownMask | keyUpMask | autoKeyMask, &event, 6, nullptr))
            continue;
        if (event.what == keyDown) {
            uint8_t const c = uint8_t(event.message & charCodeMask);
            if (IsConfirmKey(c))
                result = true;
            else if (c == kEscapeCharCode)
                result = false;
        } else if (event.what == mouseDown) {
            WindowRef hit = nullptr;
            if (FindWindow(event.where, &hit) != inContent || hit != window)
                continue;
            platform::PortSaver saver;
            SetPortWindowPort(window);
            Point local = event.where;
            GlobalToLocal(&local);
            ControlRef control = nullptr;
            (void)FindControl(local, window, &control);
            if (!control)
                continue;
            ControlPartCode const part = TrackControl(control, local, nullptr);
            if (control == okButton && part != kControlNoPart)
                result = true;
            else if (control == cancelButton && part != kControlNoPart)
                result = false;
            else
                cpDraw(window, sliders, prompt);
        }
    }
    if (*result)
        *outColor = RGBColor { uint16_t(GetControlValue(sliders[0]) * 257), uint16_t(GetControlValue(sliders[1]) * 257),
            uint16_t(GetControlValue(sliders[2]) * 257) };
    KillControls(window);
    DisposeWindow(window);
    g_open = false;
    return *result;
}
