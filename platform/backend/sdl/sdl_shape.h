#pragma once
// The outline of a desktop window: which of its pixels are its own, the rest showing (and
// taking the clicks of) whatever lies below it on the desktop.

#include "platform/mac_types.h"

#include <SDL.h>

#include <vector>

namespace platform {

// Gives window the outline made of rects (its own pixels before scaling by scale; empty: the
// whole window). False, with nothing changed, where the desktop has no shaped windows (another
// video driver, an X server without the shape extension, a build without it).
bool SetSdlWindowShape(SDL_Window* window, std::vector<Rect> const& rects, int scale);

// The descriptor of the X connection SDL reads window's input from, or -1 under another video
// driver (or a build without the X library). The connection is the video driver's: the same for
// every window, and open until the video subsystem quits.
int SdlDisplayFd(SDL_Window* window);

}
