#pragma once
// Prop import: a picture (GIF, PNG or JPEG) becomes one prop, and asset files, containers of older
// 44 x 44 props with a list of favourites, give theirs one by one. Main thread only.
//
// An asset file (numbers little-endian, as the files are written):
//   header, 16 bytes: u32 data base, u32 unused, u32 map offset, u32 map length
//   map: i32 number of types, i32 >= 0, i32 >= 0, u32 type list offset, u32 reference list
//        offset (both from the map's start)
//   type entry (12): u32 type code, i32 number of references, i32 index of its first reference
//   reference entry (32): u32 id at 0, u32 data offset at 8, u32 data length at 12, u32 check
//        value at 28
//   'Fave' id 128: 8-byte pairs {u32 prop id, u32 check value}, its data offset a file position;
//   'Prop': one reference per prop, its data at data base + data offset
// An asset prop: i16 width, height, h, v, unused, flags (2 head, 4 translucent, 16 frame), then
// per row, bytes until width pixels are done: high nibble a run of transparent pixels, low nibble
// a count of colour index bytes that follow.
//
// The file comes from anywhere: every offset, count and length is checked in 64-bit arithmetic
// against the map and the file before anything is read or allocated. A favourite whose data lies
// outside the file keeps its place (its cell stays blank) and gives no prop.

#include "platform/mac_errors.h"
#include "platform/mac_types.h"
#include "platform/control/control.h"
#include "platform/qd/qd_types.h"
#include "platform/window/window.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace props {

constexpr int16_t kAsPropSize = 44;
constexpr size_t kAsMaxFileBytes = size_t(64) << 20;
constexpr int16_t kPiCellSize = 160;

// One asset prop's data as the file holds it: the 12-byte header and the coded pixels.
struct AsPropRec {
    int16_t width, height, h, v, unused, flags;
    std::vector<uint8_t> pixels;
};

struct AsAssetRec;
using AsAsset = AsAssetRec*;

// Opens an asset file: noErr with *out (the caller's, AsClose frees it); memFullErr when the file
// does not hold its map; -1 for a short or damaged map; fnfErr without favourites or props; the
// file's error when it cannot be read.
[[nodiscard]] OSErr AsOpen(std::string const& path, AsAsset* out);
// The same from bytes in memory.
[[nodiscard]] OSErr AsOpenBytes(std::vector<uint8_t> bytes, AsAsset* out);
int AsNumProps(AsAsset asset);
// Favourite n, read on demand and kept until released; null when n is out of range or its data
// cannot be read.
AsPropRec const* AsGetProp(AsAsset asset, int n);
void AsReleaseProp(AsAsset asset, int n);
void AsClose(AsAsset asset);

// Decodes an asset prop's pixels into a 44 x 44 8-bit image and mask (44 bytes a row): what lies
// beyond 44 x 44 or the prop's data is not written. The mask is cleared first.
void piConvertProp(uint8_t* image, uint8_t* mask, AsPropRec const& prop);
// Asset favourite n as a new host-order prop record (*out, the caller's): -1 when it has no data;
// PmPixmapToProp's result otherwise.
[[nodiscard]] OSErr piConvertToBrelm(AsAsset asset, int n, Handle* out);

// A picture file's bytes as a new host-order prop record (*out, the caller's): scaled to 160 by its
// larger side, centred in the cell, its mask or opaque. On failure *text says what failed:
// "Could not load file" (no picture), "Importing image" (no memory), "converting image to prop".
[[nodiscard]] OSErr PiImportPicture(Handle data, Handle* out, char const** text);
// Where a picture of w x h lies in the prop's cell after scaling (at least 1 pixel a side).
Rect PiPictureRect(int16_t width, int16_t height);

// ---- The import window ------------------------------------------------------------------------
// A floating window (1800) showing an asset file's favourites as 44 x 44 cells from its top-left,
// left to right and down, with a scroll bar (1800) at its right; a click converts the prop under
// it and hands it to the import callback. It opens at the saved size (at least 136 x 324); its
// grow box resizes it (at least 100 x 100, then fitted to the cells) and saves the size.

// Gets each new prop (host order, the callee's) with the refcon and 1.
using PiImportProc = void (*)(Handle record, uintptr_t refcon, int flag);
using PiCloseProc = void (*)(uintptr_t refcon);

struct PiInfoRec {
    WindowRef window;
    WindowRef owner;
    uint8_t laidOut;
    uintptr_t refcon;
    PiImportProc import;
    PiCloseProc close;
    ControlRef scrollBar;
    AsAsset asset;
    int16_t columns, rows;
    uint16_t scrollValue;
    CTabHandle colours;     // 'clut' 1800.
    GWorldPtr cell;         // 44 x 44, 32-bit: a prop composed over the background.
    GDHandle cellDevice;
};
using PiInfoHdl = PiInfoRec**;

struct PiLayoutRec {
    int16_t columns, rows;
    int16_t scrollMax;      // Rows needed (rounded up) less rows shown; never below 0.
};
PiLayoutRec PiLayout(int16_t width, int16_t height, int count);
// The size a grow to (width, height) gives the window: the width 11 + a multiple of 44, at least
// 55; the height a multiple of 44, at least 44. {v: height, h: width}
Point PiFitSize(int16_t width, int16_t height);

// Asks for a file and imports it: a picture gives one prop to the callback at once; an asset file
// opens the import window (returned). Failures are logged ("Importing image", "Could not load
// file", "converting image to prop"); null then, when cancelled, and after a picture.
WindowRef PiOpen(WindowRef owner, PiImportProc import, PiCloseProc close, uintptr_t refcon);
// The same for a file already chosen.
WindowRef PiOpenFile(WindowRef owner, PiImportProc import, PiCloseProc close, uintptr_t refcon,
    std::string const& path);
// The import window on an open asset (which it takes, closing it on failure).
WindowRef piOpenAsset(WindowRef owner, PiImportProc import, PiCloseProc close, uintptr_t refcon, AsAsset asset);
// Calls the close callback and frees window, asset and record.
void PiClose(WindowRef window);
PiInfoHdl PiRecordOf(WindowRef window);
// A click at a point of the window: the favourite under it converted and handed over. noErr, -1
// for a favourite without data or an empty cell, paramErr outside the cells.
int PiClick(PiInfoHdl record, Point local);
// The 44 x 44 8-bit image and mask through the colour table over the background, into the cell.
void PiComposeCell(PiInfoHdl record, uint8_t const* image, uint8_t const* mask);

}
