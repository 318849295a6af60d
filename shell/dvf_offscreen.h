#pragma once
// Offscreens and pixel maps: making, resizing, locking and showing offscreen worlds; making,
// erasing, showing and freeing hand-made pixel maps; choosing the screen a window lies on; and
// rectangle conversions. Plugins get most of these under the same names, so none of them throws.
//
// Pixels are 32-bit (bytes A, R, G, B) with 8-bit grey masks whose value is the opacity
// (gGryClrTbl, 'clut' 128: index 0 white, 255 black), or 1-bit masks that cut out.
//
// Offscreen results are framework error codes of module -1: DVF_ErRegister(-1, err).

#include "platform/qd/qd.h"
#include "platform/window/window.h"

#include <cstdint>

// The grey colour table of 8-bit masks ('clut' 128), loaded at start-up.
extern CTabHandle gGryClrTbl;

// A new offscreen world over bounds at depth (with a copy of colours at depths up to 8); the
// device out-parameter receives the world's own device. Bounds that are empty, negative or larger
// than kMaxPixSide a side are refused before anything is allocated (*world and *device null).
[[nodiscard]] uint32_t DVF_CreateOffScreen(Rect* bounds, int16_t depth, CTabHandle colours, GWorldPtr* world,
    GDHandle* device) noexcept;

// Changes a world to new bounds and depth (0 keeps its depth), scaling the old image. Bad bounds
// are refused and leave the world as it was. When the change itself fails, the old world is
// disposed and a fresh one made with colours (or, without them, the old world's own table, so an
// 8-bit mask keeps its grey table); its error becomes the result. Both out-parameters are
// refreshed (null when no world remains).
[[nodiscard]] uint32_t DVF_UpdateOffScreen(Rect* bounds, int16_t depth, CTabHandle colours, GWorldPtr* world,
    GDHandle* device) noexcept;

void DVF_DisposeOffScreen(GWorldPtr world, GDHandle device) noexcept; // The device goes with the world.

// Locks the world's pixels: false when they were already locked (the caller then must not
// unlock them), true after locking them. Locks nest; pixels never move or get purged here.
bool DVF_LockOffScreen(GWorldPtr world) noexcept;
void DVF_UnlockOffScreen(GWorldPtr world) noexcept;

// Copies the offscreen (sourceRect, or its whole bounds) onto destination of the current port,
// black on white, through the port's visible region and clip (when given), and through mask (an
// 8-bit opacity or 1-bit cut-out world, sampled at the same rectangle) when given. The port's
// colours are kept; a lock the caller holds on the source stays held.
void DVF_DisplayOffscreen(GWorldPtr source, Rect* destination, RgnHandle clip, Rect* sourceRect,
    GWorldPtr mask) noexcept;

// A pixel map record in a relocatable block with its pixels in a zero-filled pointer block:
// rowBytes ((width · depth + 31) div 32 · 4) | 0x8000, 72 dpi, direct above 8 bits (with an
// empty colour table whose seed is 3 · cmpSize), indexed with a copy of colours otherwise.
// *out is null unless the result is noErr; paramErr for bad bounds or depth, memFullErr (or the
// memory error) when memory runs out. The caller frees it with DVF_DisposePixMap.
[[nodiscard]] OSErr DVF_CreatePixMap(PixMapHandle* out, Rect* bounds, CTabHandle colours, int16_t depth) noexcept;
// Fills a zeroed pixel map record as above; pixels in a pointer block, or in a handle block when
// pixelsAsPointer is false (KillPixMap must then be told the same).
[[nodiscard]] OSErr SetUpPixMap(int16_t depth, Rect* bounds, CTabHandle colours, int16_t rowBytes, PixMapHandle pm,
    bool pixelsAsPointer) noexcept;
void DVF_DisposePixMap(PixMapHandle pm) noexcept; // KillPixMap(pm, true).
void KillPixMap(PixMapHandle pm, bool pixelsAsPointer) noexcept;

// Sets every pixel of a 32-bit pixel map to the current port's back colour (the high byte of
// each channel, alpha byte 0, as a direct pixel of the toolbox); other depths are left alone.
void DVF_ErasePixMap(PixMapHandle pm) noexcept;

// As DVF_DisplayOffscreen for a pixel map: always its whole bounds; unused is not read.
void DVF_DisplayPixmap(PixMapHandle source, Rect* destination, RgnHandle clip, Rect* unused,
    PixMapHandle mask) noexcept;

// Among the active screens, the one whose intersection with globalRect is largest (the first on a
// tie); the main screen when none meets it.
GDHandle DVF_GetDominantDev(Rect* globalRect) noexcept;
// Makes the window's port current with the dominant screen of its structure rectangle.
void DVF_SetGWorldWindowGWorld(WindowRef window) noexcept;

void DVF_LocalToGlobalRect(Rect* r) noexcept; // Both corners, in the current port.
void GlobalToLocalRect(Rect* r) noexcept;
void GetRgnBox(RgnHandle rgn, Rect* r) noexcept;
