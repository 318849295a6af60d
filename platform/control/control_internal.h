#pragma once
// Inside the Control Manager: kinds, scroll bar geometry and drawing shared by its files.

#include "platform/control/control.h"

namespace platform {

// Whether control is one that NewControl made and DisposeControl has not freed. Null is refused
// quietly; any other pointer that is not a live control is the caller's fault (call names the
// call for the message) and is never read.
bool ControlLive(ControlRef control, char const* call);

enum class ControlKind : uint8_t { Push, CheckBox, Radio, ScrollBar, Icon, PopUp, Slider };
bool IsNoTrackIcon(int16_t procID);
ControlKind KindOfControl(int16_t procID);

struct ScrollBarLayout {
    bool vertical;
    Rect up;    // The arrow towards the minimum.
    Rect down;  // The arrow towards the maximum.
    Rect track; // Between the arrows.
    Rect thumb; // Empty when the range is empty.
};
ScrollBarLayout LayOutScrollBar(ControlRef control);

struct SliderLayout {
    bool vertical;
    Rect track; // The whole rectangle: the thumb's centre travels along its middle.
    Rect thumb; // Empty when the range is empty.
    int32_t thumbLength;
    int32_t travel; // Pixels the thumb's leading edge can move; always even.
};
SliderLayout LayOutSlider(ControlRef control);
// The value that puts the thumb's centre at pt (clamped to the range).
int32_t SliderValueAt(ControlRef control, Point pt);

// Erases a control's rectangle in its window's back colour.
void EraseControlArea(ControlRef control);

}
