#pragma once
// The Control Manager: push buttons, check boxes, radio buttons, scroll bars and icons in windows.
//
// A ControlRef is a real double indirection ((**ctl).contrlRect reads as the toolbox's). Controls
// belong to their window's list from NewControl until DisposeControl, KillControls or the
// window's own disposal (DisposeWindow, and shutting the platform down, dispose its controls).
// Rectangles are local to the owner's port.

#include "platform/mac_types.h"
#include "platform/mac_errors.h"
#include "platform/menu/menu.h"
#include "platform/window/window.h"

#include <string>
#include <vector>

using ControlPartCode = int16_t;
struct ControlRecord;
using ControlRef = ControlRecord**;
using ControlHandle = ControlRecord**;
using ControlActionUPP = void (*)(ControlRef control, ControlPartCode part);

// Definition ids: the classic ones (with useWFont) and the Appearance ones.
enum : int16_t {
    pushButProc = 0,
    checkBoxProc = 1,
    radioButProc = 2,
    useWFont = 8,
    scrollBarProc = 16,
    kControlPushButtonProc = 368,
    kControlCheckBoxProc = 369,
    kControlRadioButtonProc = 370,
    kControlCheckBoxAutoToggleProc = 371, // Toggles itself when clicked.
    kControlRadioButtonAutoToggleProc = 372,
    // Icon controls: the value at creation names the 'cicn' shown, drawn to fill the bounds
    // (darkened while pressed, faded while inactive). The no-track kinds report a click at once.
    kControlIconProc = 320,
    kControlIconNoTrackProc = 321,
    kControlIconSuiteProc = 322,
    kControlIconSuiteNoTrackProc = 323,
    kControlIconRefProc = 324,
    kControlIconRefNoTrackProc = 325,
    // Pop-up menu buttons: at creation the minimum names the menu shown (a listed menu of that
    // id, else the 'MENU' resource, which the control then owns) and the maximum the width kept
    // for the title on the left (0: no title); then the value is the chosen item (1 at first),
    // from 1 to the menu's item count.
    kControlPopupButtonProc = 400,
    kControlPopupFixedWidthVariant = 1,
    popupMenuProc = 1008,
    kControlScrollBarProc = 384,
    kControlScrollBarLiveProc = 386,
    // Sliders: a thumb along a groove, the value following the thumb while it is dragged (the
    // action is called at each change). Vertical when taller than wide, the maximum at the top;
    // horizontal ones have the minimum at the left. Values are 32-bit (set them with the 32-bit
    // calls: a 'CNTL' resource holds only 16 bits). A click beside the thumb brings the thumb's
    // centre under the mouse, then it follows.
    kControlSliderProc = 48,
    kControlSliderLiveFeedback = 1,     // Variants, added to the procID; tracking is always live.
    kControlSliderHasTickMarks = 2,
    kControlSliderReverseDirection = 4,
    kControlSliderNonDirectional = 8,
};

enum : ControlPartCode {
    kControlNoPart = 0,
    kControlMenuPart = 2,
    kControlButtonPart = 10,
    kControlCheckBoxPart = 11,
    kControlRadioButtonPart = 11,
    kControlUpButtonPart = 20,
    kControlDownButtonPart = 21,
    kControlPageUpPart = 22,
    kControlPageDownPart = 23,
    kControlIndicatorPart = 129,
    kControlIconPart = 130,
    kControlInactivePart = 255,
    inButton = 10,
    inCheckBox = 11,
    inUpButton = 20,
    inDownButton = 21,
    inPageUp = 22,
    inPageDown = 23,
    inThumb = 129,
};

struct ControlRecord {
    WindowRef contrlOwner;
    Rect contrlRect;
    uint8_t contrlVis;
    uint8_t contrlHilite; // 0 normal, a part code while pressed, 255 inactive.
    int32_t contrlValue;  // 32 bits; the 16-bit calls see them clamped to 16 bits.
    int32_t contrlMin;
    int32_t contrlMax;
    int16_t procID;
    SRefCon contrlRfCon;
    ControlActionUPP contrlAction;
    std::string contrlTitle; // Mac Roman.
    bool isDefault;          // Drawn with the default ring (dialogs' default button).
    Handle contrlData;       // The definition's own data: an icon control's CIconHandle (null
                             // when its 'cicn' is missing or bad: nothing is drawn).
    MenuRef popupMenu;       // A pop-up button's menu (null when there was none to bind).
    bool ownsPopupMenu;      // Made from the resource for this control: disposed with it.
    int16_t popupTitleWidth;
};

// A control in window (not drawn until visible and the window updates). Null when out of memory.
ControlRef NewControl(WindowRef window, Rect const* bounds, ConstStr255Param title, Boolean visible, int16_t value,
    int16_t min, int16_t max, int16_t procID, SRefCon refCon);
// An icon control keeps value, minimum and maximum at the icon's id (min and max are ignored).
// From 'CNTL' resource controlID (layout in control.cpp); null when missing or malformed.
ControlRef GetNewControl(int16_t controlID, WindowRef window);
void DisposeControl(ControlRef control);
void KillControls(WindowRef window);

void DrawControls(WindowRef window);
void Draw1Control(ControlRef control);
void UpdateControls(WindowRef window, RgnHandle updateRgn);
void ShowControl(ControlRef control);
void HideControl(ControlRef control);
Boolean IsControlVisible(ControlRef control);
void HiliteControl(ControlRef control, ControlPartCode hiliteState);
Boolean IsControlActive(ControlRef control);
OSErr ActivateControl(ControlRef control);
OSErr DeactivateControl(ControlRef control);
void MoveControl(ControlRef control, int16_t h, int16_t v);
void SizeControl(ControlRef control, int16_t w, int16_t h);
Rect* GetControlBounds(ControlRef control, Rect* bounds);
void SetControlBounds(ControlRef control, Rect const* bounds);

// Values are kept within [min, max]; setting min or max moves the value into range. The 16-bit
// getters clamp a 32-bit value to the 16-bit range.
void SetControlValue(ControlRef control, int16_t value);
int16_t GetControlValue(ControlRef control);
void SetControlMinimum(ControlRef control, int16_t min);
int16_t GetControlMinimum(ControlRef control);
void SetControlMaximum(ControlRef control, int16_t max);
int16_t GetControlMaximum(ControlRef control);
void SetControl32BitValue(ControlRef control, int32_t value);
int32_t GetControl32BitValue(ControlRef control);
void SetControl32BitMaximum(ControlRef control, int32_t max);
int32_t GetControl32BitMaximum(ControlRef control);
void SetControl32BitMinimum(ControlRef control, int32_t min);
int32_t GetControl32BitMinimum(ControlRef control);
void SetControlReference(ControlRef control, SRefCon data);
SRefCon GetControlReference(ControlRef control);
void SetControlAction(ControlRef control, ControlActionUPP action);
// A pop-up button's menu; setting one (kept by its maker) brings the value into its item range.
MenuRef GetControlPopupMenuHandle(ControlRef control);
WindowRef GetControlOwner(ControlRef control);

// The part of a visible, active control under pt (local to window's port); *control gets it.
ControlPartCode FindControl(Point pt, WindowRef window, ControlRef* control);
// Hit testing within one control.
ControlPartCode TestControl(ControlRef control, Point pt);
// Follows the mouse from pt (local) while the button is held, highlighting the part while the
// mouse is over it. Scroll arrows and page areas call action (or the control's own action when
// action is (ControlActionUPP)-1) repeatedly while held; the thumb follows the mouse and sets the
// value on release (calling the action as it moves for live scroll bars and sliders). Auto-toggle check boxes
// and radio buttons change their value. Returns the part when the button went up inside it,
// else 0.
ControlPartCode TrackControl(ControlRef control, Point pt, ControlActionUPP action);

namespace platform {

// The controls of a window, front to back (the last made is tested first, as the toolbox does).
std::vector<ControlRef> WindowControls(WindowRef window);
// Global centre of the first visible, active push button titled title in the front windows
// (front to back); false when none (the headless script's click-button).
bool FindButtonByTitle(char const* title, Point* globalCenter, ControlRef* control = nullptr);

}
