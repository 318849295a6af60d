#pragma once
// The mouse cursor: a 16 x 16 black-and-white picture with a mask and a hot spot.
//
// Bits of data and mask, per pixel (the leftmost pixel of a row is the top bit of its word):
//   data 1, mask 1: black      data 0, mask 1: white
//   data 0, mask 0: clear      data 1, mask 0: the screen inverted
// A 'CURS' resource holds the record as stored: data (32 bytes), mask (32 bytes), hot spot v then
// h (2 bytes each), every word big-endian; 68 bytes in all.
//
// The arrow, the I-beam, the cross, the plus and the watch are drawn by this module's own code.
// The current cursor is shown by the backend as the desktop's pointer over the program's windows;
// the headless backend only keeps it (platform::CurrentCursor).

#include "platform/mac_types.h"

using Bits16 = uint16_t[16];

struct Cursor {
    Bits16 data;
    Bits16 mask;
    Point hotSpot;
};
using CursPtr = Cursor*;
using CursHandle = CursPtr*;

enum : int16_t {
    iBeamCursor = 1,
    crossCursor = 2,
    plusCursor = 3,
    watchCursor = 4,
};

// The arrow, shown. Called once at start-up.
void InitCursor();
// Makes *crsr the current cursor (copied). A null cursor is ignored.
void SetCursor(Cursor const* crsr);
// The cursor with that id: the system cursors above (owned by this module, never to be disposed)
// or a 'CURS' resource of 68 bytes converted to host order (the resource's shared handle). Null
// for an unknown id or a resource of the wrong size.
CursHandle GetCursor(int16_t cursorID);
// The arrow into *arrow; returns arrow.
Cursor* GetQDGlobalsArrow(Cursor* arrow);
// Hides and shows the pointer; calls nest (each HideCursor needs its ShowCursor).
void HideCursor();
void ShowCursor();

namespace platform {

// Which of the built-in cursors is current (Other for one given by a resource or a caller).
enum class CursorKind : uint8_t { Arrow, IBeam, Cross, Plus, Watch, Other };

Cursor const& CurrentCursor();
CursorKind CurrentCursorKind();
// Whether the pointer is shown (no HideCursor outstanding).
bool CursorVisible();
// The I-beam when the mouse is over text, else the arrow; the cursor is set only when it changes
// kind, as the idle handlers of text windows and dialogs do.
void SetTextCursor(bool overText);

}
