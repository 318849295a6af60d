#pragma once
// The program's own window frames: dark grey windows with bevelled edges, an embossed title and
// red, yellow and green round widgets drawn from the bundle's PNG pictures.
//
// Two window definition procedures share one implementation: brmWindowDef draws an outer border
// around the content, brmDocEditWindowDef does not. Each works for the floating and the document
// class. They draw only into the frame port the window manager hands them, answer regions and
// hit tests in global coordinates, and touch no backend, so any backend shows their pixels and
// structure region as the window.

#include "platform/mac_errors.h"
#include "platform/qd/qd_types.h"
#include "platform/window/window.h"

#include <cstdint>

intptr_t brmWindowDef(int16_t variation, WindowRef window, int16_t message, intptr_t parameter);
intptr_t brmDocEditWindowDef(int16_t variation, WindowRef window, int16_t message, intptr_t parameter);

// Loads the bundle's picture name + ".png" into a new 32-bit pixel map and an 8-bit mask made
// from its alpha channel; both belong to the caller. fnfErr when the file is missing,
// kErrBadImage when it is no picture, memFullErr. Nulls on failure.
[[nodiscard]] OSErr brmLoadWidg(char const* name, PixMapHandle* pixMap, PixMapHandle* mask);

// Follows the held mouse over the close box, drawing the close widget hovered while the mouse is
// inside; whether it was inside when the button went up.
Boolean brmTrackCloseBox(WindowRef window, Point start);

// Frees the widget pictures; the next frame drawn loads them again (shutdown, tests).
void brmForgetWidgets();

// The window whose widgets show the hover look, or null.
WindowRef brmHoverWindow();

// Draw parameters of our own: every widget of the frame drawn hovered, or not.
enum : intptr_t {
    kBrmDrawHovered = 0x100,
    kBrmDrawUnhovered = 0x101,
};

// What the definitions answer to the get-features message.
constexpr uint32_t kBrmWindowFeatures = 0x40001AD7;
