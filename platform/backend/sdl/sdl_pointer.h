#pragma once
// The program's cursor as an SDL pointer.

#include "platform/cursor/cursor.h"

#include <SDL.h>

namespace platform {

// A new SDL cursor of the shape (free it with SDL_FreeCursor), or null when SDL refuses it.
// SDL reads data and mask bits as the toolbox does (black, white, clear, inverted), one row of
// two bytes per line, leftmost pixel in the top bit.
SDL_Cursor* MakeSdlPointer(Cursor const& shape);

}
