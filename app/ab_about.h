#pragma once
// The about box: a small window with our picture, the program's name and version (outlined: black
// around, white inside) and below them the credits of the libraries and fonts the program uses.
// One at a time; a click in it, or its close box, closes it; where it is dragged is kept.

#include "platform/window/window.h"

#include <cstdint>

constexpr int16_t kAbWindowID = 2500;  // 'WIND', 'PICT' (drawn 320 x 220, scaled) and 'STR#' (credits).
constexpr char const* kAbProductName = "The Brelm";
constexpr char const* kAbVersionText = "Version 1.1 (186CC)";

// Opens the about box (brings it to the front when open). Null when it cannot be made.
WindowRef AbOpen();
// Unregisters and disposes of it.
void AbClose(WindowRef window);
// The open about box, or null.
WindowRef AbWindow();
