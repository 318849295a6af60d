#pragma once
// What the windows that show props in a grid of rows (the prop list, the import window) share.

#include "platform/control/control.h"
#include "platform/mac_types.h"
#include "platform/window/window.h"

namespace props {

// Scrolls a grid from row `current` to row *wanted, which is first clamped to 0 and the bar's
// maximum: sets the bar, moves the rows already drawn inside `area` by whole rows of `rowHeight`
// pixels and erases what they uncovered in the list colour. Answers whether anything moved; then
// *uncovered is the part left to draw.
bool ScrollGridRows(WindowRef window, ControlRef bar, int current, int* wanted, Rect area, int rowHeight,
    Rect* uncovered);

}
