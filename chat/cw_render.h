#pragma once
// The room view: every change marks the part of the room it touches as dirty (room coordinates,
// clipped to the view offscreen); once per heartbeat pass the dirty part is recomposed in the
// view offscreen in fixed layers (background at the room light, spot pictures, frames and labels)
// and copied to the window, and the dirty region is forgotten.

#include "chat/cw_window.h"
#include "platform/qd/qd_types.h"

#include <cstdint>

struct CwStateRec;

// Adds the rectangle (room coordinates) to the dirty region, clipped to the view offscreen; an
// empty result changes nothing. Under the dirty-region mutex.
void CwDirtyRect(WindowRef window, Rect const* rect);
// Adds the part of region inside the view offscreen; the caller keeps its region.
void CwDirtyRegion(WindowRef window, RgnHandle region);
// Recomposes the dirty part of the view offscreen, the spot scripts drawing at four layers.
// Returns the last script render result (0 without scripts).
OSStatus cwRenderRoom(WindowRef window);
// The spot layer, drawn into the current port (the view offscreen).
void cwDrawSpots(WindowRef window, bool showSpots);
// The overlay of the spot being edited, drawn straight into the window.
void cwDrawEditSpot(WindowRef window);

namespace chat {

// Where a state's picture of bounds picture shows (room coordinates): centred on the bounding box
// of the spot's region, then moved by the state's offsets.
Rect SpotPictureRect(CwSpotRec const* spot, CwStateRec const* state, Rect const& picture);

// The heartbeat's drawing step: while connected the dirty part is recomposed (cwRenderRoom); it is
// copied to the window's view rect, the edited spot's overlay drawn over it while the room
// editor is open, and the dirty region forgotten. Nothing when nothing is dirty.
void DrawDirty(CwInfoHdl record);
// Dirties the place of every spot picture shown whose frame has changed (animated GIFs).
void DirtyChangedPictures(CwInfoHdl record);

// The grey of the room light (clamped to 0..100): each channel 255 * light / 100, high byte.
RGBColor RoomLightGrey(int light);
// The left edge of a text width wide centred on centre, kept within 0..roomWidth (a text wider
// than the room starts at 0).
int16_t ClampTextLeft(int16_t centre, int16_t width, int16_t roomWidth);
// The font of spot labels and name tags in the current port: the application font, plain, at the
// preferences' small text size.
void UseLabelFont();
// Outlined text in the current port: eight black or-mode draws at the eight neighbouring offsets
// of where (the baseline), then one in colour at where.
void DrawOutlinedText(char const* text, Point where, RGBColor const& colour);

}
