/*
 * Scrolls a grid by shifting the pixels already on screen, so the caller has to draw only the
 * strip reported back.
 */
#include "props/prop_grid.h"

#include "platform/control/control.h"
#include "platform/qd/qd.h"
#include "platform/region/region.h"
#include "shell/cm_colors.h"
#include "shell/win_tracking.h"

#include <algorithm>

bool props::ScrollGridRows(WindowRef window, ControlRef bar, int current, int* wanted, Rect area, int rowHeight,
    Rect* uncovered)
{
    *wanted = std::clamp(*wanted, 0, bar ? std::max<int>(0, GetControlMaximum(bar)) : 0);
    int const delta = *wanted - current;
    if (delta == 0)
        return false;
    if (bar)
        SetControlValue(bar, int16_t(*wanted));
    platform::PortSaver saver;
    SetPortWindowPort(window);
    RGBBackColor(&CMVBackClr);
    platform::UniqueRgn left;
    // Moving from row 2 to row 5 with 40-pixel rows gives delta 3, so the pixels shift up by 120.
    ScrollRect(&area, 0, int16_t(-delta * rowHeight), left);
    GetRegionBounds(left, uncovered);
    gWinTracking->RestoreBackground(window);
    return true;
}
