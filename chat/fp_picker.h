#pragma once
// The face picker: a floating palette of the chat window from which the user picks the face of
// the plain avatar and its colour. Its picture ('PICT' 2000) holds the faces, white with black
// features, four a row in 23-pixel cells, over a 22-pixel colour bar; the window takes the
// picture's size and the picture's coordinates.
//
// Three 32-bit offscreens keep it: the whole picture; the faces (the picture less its bar),
// tinted with the face colour by a colourising copy (black stays black, white becomes the colour);
// and the colour bar, as drawn. A click on a face gives the face number to the chat window
// (CwChangeFace); a press on the bar re-tints the faces at every new point it passes over and
// gives the colour under the release to the chat window once (CwChangeFaceColor). Both keep
// their choice in the preferences, which are saved; so is the window's position.
//
// One picker per chat window, shown and hidden with its chat window's activation.

#include "platform/event/event.h"
#include "platform/mac_types.h"
#include "platform/qd/qd_types.h"
#include "platform/window/window.h"

#include <cstdint>

constexpr int16_t kFpWindowID = 2000;     // 'WIND'
constexpr int16_t kFpPictureID = 2000;    // 'PICT'
constexpr int16_t kFpBarCursorID = 130;   // 'CURS': over the colour bar.
constexpr int16_t kFpCellSize = 23;       // A face's cell.
constexpr int16_t kFpFacesPerRow = 4;
constexpr int16_t kFpBarHeight = 22;
constexpr SRefCon kCwFacePickerButtonRef = 1401; // The chat window's icon button that opens it.

struct FpInfoRec {
    WindowRef window;
    WindowRef chatWindow;
    Handle picture;               // The palette picture's data (a copy of the resource).
    uint16_t cursorID;            // The cursor the picker set: 0 the arrow.
    GWorldPtr pictWorld;          // The whole picture.
    GDHandle pictDevice;
    GWorldPtr facesWorld;         // The picture less its bottom kFpBarHeight rows, tinted.
    GDHandle facesDevice;
    GWorldPtr barWorld;           // The bottom kFpBarHeight rows, as drawn.
    GDHandle barDevice;
};
using FpInfoHdl = FpInfoRec**;

// Opens the face picker of the chat window, or brings the open one to the front; the picker's
// window, or null when the chat window is none, or the window, its picture or an offscreen
// could not be made (nothing is left behind).
WindowRef FpOpen(WindowRef chatWindow);
// Closes the picker: the chat window forgets it, the offscreens, the record and the window go.
void FpClose(WindowRef window);

void fpEvNull(WindowRef window, int16_t unused, Point where);
OSStatus fpEvMouseDown(WindowRef window, int16_t part, EventRecord* event, Boolean* handled);
OSStatus fpEvUpdate(WindowRef window, int16_t part, EventRecord* event, Boolean* handled);
void fpMove(WindowRef window, int16_t h, int16_t v);

namespace chat {

// The picker's record, or null when window is no face picker.
FpInfoHdl FpRecordOf(WindowRef window);

// What a point of the picture (local coordinates) is.
enum class FpSpot : uint8_t { None, Face, Bar };
// The face number under (h, v), clamped to the faces the picture holds, in *face.
FpSpot FpHitTest(FpInfoHdl record, Point local, uint16_t* face);

// Tints the faces offscreen with colour (black on colour through a colourising copy of the
// picture) and shows it in the window. White copies the faces as drawn.
void FpTintFaces(FpInfoHdl record, RGBColor colour);
// One step of a press on the colour bar: the picture's colour at the point becomes the tint.
// False (nothing changes) when the point is not on the bar.
bool FpBarPoint(FpInfoHdl record, Point local, RGBColor* colour);

}
