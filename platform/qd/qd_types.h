#pragma once
// The drawing records: colour tables, pixel maps, devices, patterns and graphics ports.
//
// Pixels: 32-bit pixel maps hold bytes A, R, G, B in memory (pixman's PIXMAN_b8g8r8a8 on a
// little-endian machine). Copies ignore the alpha byte; a mask alone gives opacity. 8-bit pixel
// maps index their colour table (an 8-bit grey mask's value is its opacity).
//
// A port's portPixMap is its pixels. For a window it is the window's backing store: its bounds
// are the port rectangle (local coordinates), and the window's global position is kept apart.

#include "platform/mac_types.h"
#include "platform/region/region.h"

struct ColorSpec {
    int16_t value;
    RGBColor rgb;
};

struct ColorTable {
    int32_t ctSeed;
    int16_t ctFlags;
    int16_t ctSize; // Entries minus one.
    ColorSpec ctTable[1];
};
using CTabPtr = ColorTable*;
using CTabHandle = ColorTable**;

struct PixMap {
    Ptr baseAddr;
    int16_t rowBytes; // High bit 0x8000 marks a pixel map; mask with 0x3FFF for the length.
    Rect bounds;
    int16_t pmVersion;
    int16_t packType;
    int32_t packSize;
    Fixed hRes;
    Fixed vRes;
    int16_t pixelType;
    int16_t pixelSize;
    int16_t cmpCount;
    int16_t cmpSize;
    OSType pixelFormat;
    CTabHandle pmTable;
    void* pmExt;
};
using PixMapPtr = PixMap*;
using PixMapHandle = PixMap**;

constexpr int16_t kPixMapFlag = int16_t(0x8000);
constexpr int16_t kRowBytesMask = 0x3FFF;

// Row length in bytes of a pixel map, with the flag bits masked off. 32-bit rows may be longer
// than 0x3FFF bytes (4,095 pixels), so those come from the platform's own record.
int32_t GetPixRowBytes(PixMapHandle pm);

struct Pattern {
    uint8_t pat[8];
};

struct PixPat {
    int16_t patType; // 0: one-bit pattern in patMap colours; 1: full-colour (unused here).
    Pattern pat1Data;
    RGBColor fore;
    RGBColor back;
};
using PixPatHandle = PixPat**;

struct GDevice {
    int16_t gdRefNum;
    int16_t gdID;
    int16_t gdType;
    PixMapHandle gdPMap;
    int16_t gdFlags;
    Rect gdRect; // Global coordinates of the screen.
    GDevice** gdNextGD;
};
using GDPtr = GDevice*;
using GDHandle = GDevice**;

enum : int16_t {
    // Transfer modes.
    srcCopy = 0,
    srcOr = 1,
    srcXor = 2,
    srcBic = 3,
    notSrcCopy = 4,
    notSrcOr = 5,
    notSrcXor = 6,
    notSrcBic = 7,
    patCopy = 8,
    patOr = 9,
    patXor = 10,
    patBic = 11,
    notPatCopy = 12,
    notPatOr = 13,
    notPatXor = 14,
    notPatBic = 15,
    blend = 32,
    addPin = 33,
    addOver = 34,
    subPin = 35,
    transparent = 36,
    addMax = 37,
    subOver = 38,
    adMin = 39,
    ditherCopy = 64,
    hilite = 50,
};

enum : Style {
    normal = 0,
    bold = 1,
    italic = 2,
    underline = 4,
    outline = 8,
    shadow = 16,
    condense = 32,
    extend = 64,
};

struct PenState {
    Point pnLoc;
    Point pnSize;
    int16_t pnMode;
    Pattern pnPat;
};

struct FontInfo {
    int16_t ascent;
    int16_t descent;
    int16_t widMax;
    int16_t leading;
};

struct GrafPort;
using GrafPtr = GrafPort*;
using CGrafPtr = GrafPort*;
using GWorldPtr = GrafPort*;

namespace platform {
enum class PortKind : uint8_t { Offscreen, Window, Screen };
}

struct GrafPort {
    PixMapHandle portPixMap;
    Rect portRect;
    RgnHandle visRgn;
    RgnHandle clipRgn;
    RGBColor rgbFgColor;
    RGBColor rgbBkColor;
    PixPatHandle bkPixPat;
    Point pnLoc;
    Point pnSize;
    int16_t pnMode;
    int16_t pnVis;
    Pattern pnPat;
    int16_t txFont;
    Style txFace;
    int16_t txMode;
    int16_t txSize;
    Fixed spExtra;
    RgnHandle rgnSave; // Non-null while OpenRgn records.
    // Platform-private fields.
    platform::PortKind kind;
    GDHandle device;       // The device of an offscreen world; null for windows.
    void* owner;           // The window record behind a window port.
    uint8_t pixelsLocked;  // LockPixels nesting of an offscreen world.
    int32_t pixRowBytes;   // The full row length (rowBytes can hold only 14 bits).
    Point portGlobal;      // Global position of the port rectangle's top-left; (0,0) for offscreens.
};

namespace platform {

// Drawing into a window port tells the screen which part of it changed (local coordinates), so
// the window manager can recompose only that part. The window manager installs the hook.
using PortDrawnHook = void (*)(GrafPtr port, Rect const& local);
void SetPortDrawnHook(PortDrawnHook hook);
void NotePortDrawn(GrafPtr port, Rect const& local);

// Where the screen shows part of a window port as it is, a copy into the port may put its rows
// on the screen in the same pass (a room frame then reaches the screen with one copy instead of
// two). The window manager answers for the ports it shows: `span` sets `shown` to the part of
// local (port coordinates) the screen shows as it is now, and gives the screen pixel under the
// port's point (local.left, local.top) and the screen's row length in pixels; it is false when no
// part is shown so. `shown` then tells it what was drawn there (it is presented, not composed
// again); what was drawn elsewhere goes through NotePortDrawn as any drawing.
struct ScreenSpanRec {
    uint32_t* origin;
    int32_t rowPixels;
};
struct PortScreenHooks {
    bool (*span)(GrafPtr port, Rect const& local, ScreenSpanRec* out, RgnHandle shown);
    void (*shown)(GrafPtr port, Rect const& local);
};
void SetPortScreenHooks(PortScreenHooks const* hooks);
bool PortScreenSpan(GrafPtr port, Rect const& local, ScreenSpanRec* out, RgnHandle shown);
void NotePortShown(GrafPtr port, Rect const& local);

}
