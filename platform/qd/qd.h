#pragma once
// QuickDraw as the program calls it: ports, colours and pens, shapes, regions drawn, pixel maps,
// offscreen worlds, screen devices and the copy calls, over pixman.
//
// Coordinates are a port's local ones. A port's pixel map bounds map local coordinates to pixels:
// the pixel of local (h, v) is at column h - bounds.left, row v - bounds.top. A port's global
// position is kept in portGlobal (the global point of the pixel map's top-left pixel); offscreen
// worlds have (0, 0).
//
// Every drawing call draws into the current port, clipped to visRgn ∩ clipRgn and to the pixel
// map bounds; drawing into a window port reports the changed rectangle through NotePortDrawn.
// 32-bit pixels are bytes A, R, G, B in memory; drawing and copies write alpha 255 (copies never
// read the source's alpha byte: a mask alone gives opacity).

#include "platform/mac_errors.h"
#include "platform/mac_types.h"
#include "platform/qd/qd_types.h"
#include "platform/region/region.h"

#include <utility>
#include <vector>

using QDErr = int16_t;
using GWorldFlags = uint32_t;

// A one-bit bit map; a PixMap begins with the same fields and has kPixMapFlag set in rowBytes,
// so CopyBits and friends take either (pass (BitMap*)*pixMapHandle or
// GetPortBitMapForCopyBits(port)).
struct BitMap {
    Ptr baseAddr;
    int16_t rowBytes;
    Rect bounds;
};

struct Polygon {
    int16_t polySize; // Bytes of the record: 10 + 4 · points.
    Rect polyBBox;
    Point polyPoints[1];
};
using PolyPtr = Polygon*;
using PolyHandle = Polygon**;

// The classic eight colours of ForeColor/BackColor.
enum : int32_t {
    whiteColor = 30,
    blackColor = 33,
    yellowColor = 69,
    magentaColor = 137,
    redColor = 205,
    cyanColor = 273,
    greenColor = 341,
    blueColor = 409,
};

// GWorld flags (in and out of NewGWorld/UpdateGWorld/GetPixelsState).
enum : GWorldFlags {
    pixPurge = 1u << 0,
    noNewDevice = 1u << 1,
    useTempMem = 1u << 2,
    keepLocal = 1u << 3,
    pixelsPurgeable = 1u << 6,
    pixelsLocked = 1u << 7,
    mapPix = 1u << 16,
    newDepth = 1u << 17,
    alignPix = 1u << 18,
    newRowBytes = 1u << 19,
    reallocPix = 1u << 20,
    clipPix = 1u << 28,
    stretchPix = 1u << 29,
    ditherPix = 1u << 30,
    gwFlagErr = 1u << 31,
};

// Device attributes (bit numbers of gdFlags) for TestDeviceAttribute.
enum : int16_t {
    gdDevType = 0,
    ramInit = 10,
    mainScreen = 11,
    allInit = 12,
    screenDevice = 13,
    noDriver = 14,
    screenActive = 15,
};

// The largest offscreen or pixel map: a side of at most kMaxPixSide pixels and at most
// kMaxPixArea pixels in all. Larger, empty or negative bounds are refused before allocating.
constexpr int32_t kMaxPixSide = 4095;
constexpr int32_t kMaxPixArea = 16'000'000; // 16 megapixels: less than kMaxPixSide squared.

// The result of the last GWorld, colour table or pixel map call.
QDErr QDError();

// Ports.
void GetPort(GrafPtr* port);
void SetPort(GrafPtr port);
void GetGWorld(CGrafPtr* port, GDHandle* gdh);
void SetGWorld(CGrafPtr port, GDHandle gdh); // A null device keeps the current one.
Rect* GetPortBounds(CGrafPtr port, Rect* rect);
PixMapHandle GetPortPixMap(CGrafPtr port);
BitMap const* GetPortBitMapForCopyBits(CGrafPtr port);
RgnHandle GetPortVisibleRegion(CGrafPtr port, RgnHandle visRgn); // Copies into visRgn, returns it.
RgnHandle GetPortClipRegion(CGrafPtr port, RgnHandle clipRgn);
void SetPortVisibleRegion(CGrafPtr port, RgnHandle visRgn);
void SetPortClipRegion(CGrafPtr port, RgnHandle clipRgn);
void GetPortBackColor(CGrafPtr port, RGBColor* color);
void GetPortForeColor(CGrafPtr port, RGBColor* color);
void SetOrigin(int16_t h, int16_t v); // Moves portRect, the pixel map bounds and visRgn together.
void ClipRect(Rect const* r);
void SetClip(RgnHandle rgn);
void GetClip(RgnHandle rgn);
void LocalToGlobal(Point* pt);
void GlobalToLocal(Point* pt);
void ClosePort(GrafPtr port); // Frees what OpenPort32 made; the record itself stays the caller's.
void MapPt(Point* pt, Rect const* srcRect, Rect const* dstRect);

// Colours and pens.
void RGBForeColor(RGBColor const* color);
void RGBBackColor(RGBColor const* color);
void GetForeColor(RGBColor* color);
void GetBackColor(RGBColor* color);
void ForeColor(int32_t color);
void BackColor(int32_t color);
void PenNormal();
void PenSize(int16_t width, int16_t height);
void PenMode(int16_t mode);
void PenPat(Pattern const* pat);
void GetPen(Point* pt);
void GetPenState(PenState* state);
void SetPenState(PenState const* state);
void BackPixPat(PixPatHandle pp); // Solid back colour patterns; the port keeps its own copy.
PixPatHandle NewPixPat();
void DisposePixPat(PixPatHandle pp);
Pattern* GetQDGlobalsBlack(Pattern* pat);
Pattern* GetQDGlobalsGray(Pattern* pat);

// Lines and shapes. Frames draw inside the shape's rectangle with the pen; Paint uses the pen's
// pattern and mode, Erase the back colour, Invert inverts, Fill the given pattern in patCopy.
void MoveTo(int16_t h, int16_t v);
void LineTo(int16_t h, int16_t v);
void Line(int16_t dh, int16_t dv);
void FrameRect(Rect const* r);
void PaintRect(Rect const* r);
void EraseRect(Rect const* r);
void InvertRect(Rect const* r);
void FillRect(Rect const* r, Pattern const* pat);
void FrameOval(Rect const* r);
void PaintOval(Rect const* r);
void FrameRoundRect(Rect const* r, int16_t ovalWidth, int16_t ovalHeight);
void PaintRoundRect(Rect const* r, int16_t ovalWidth, int16_t ovalHeight);

// Polygons: OpenPoly records the MoveTo/LineTo calls that follow until ClosePoly.
PolyHandle OpenPoly();
void ClosePoly();
void KillPoly(PolyHandle poly);
void PaintPoly(PolyHandle poly);

// Regions drawn, and region recording: between OpenRgn and CloseRgn nothing is drawn; FrameRect,
// FrameOval, FrameRoundRect and FrameRgn add their shapes' insides, and the lines drawn after
// each MoveTo form a closed polygon whose inside is added (even-odd). Shapes combine by
// exclusive or, as outlines do in the toolbox.
void FrameRgn(RgnHandle rgn);
void PaintRgn(RgnHandle rgn);
void EraseRgn(RgnHandle rgn);
void OpenRgn();
void CloseRgn(RgnHandle dst);

// The colour of one pixel of the current port (black outside it).
void GetCPixel(int16_t h, int16_t v, RGBColor* color);

// Pixel maps and colour tables.
PixMapHandle NewPixMap(); // A record with no pixels, 32-bit fields, an empty colour table.
void DisposePixMap(PixMapHandle pm); // Frees the record and its colour table, not its pixels.
CTabHandle GetCTable(int16_t id); // From the 'clut' resource; null and QDError() when missing or malformed.
void DisposeCTable(CTabHandle table);
Ptr GetPixBaseAddr(PixMapHandle pm);

// Offscreen worlds at depths 1, 8 (with cTable, or a grey ramp when null) and 32. Bounds are
// checked first (kMaxPixSide, kMaxPixArea): paramErr for empty or negative bounds, cNoMemErr
// for larger ones. The world owns its pixel map, colour table copy and device.
[[nodiscard]] QDErr NewGWorld(GWorldPtr* world, int16_t depth, Rect const* bounds, CTabHandle cTable, GDHandle device,
    GWorldFlags flags);
// Changes a world's bounds and depth (depth 0 keeps it). With stretchPix the old image is scaled
// to the new bounds (nearest pixel); with clipPix, or neither, the overlapping part is kept.
// Returns the flags with gwFlagErr set on failure (the world is then unchanged; QDError says why).
GWorldFlags UpdateGWorld(GWorldPtr* world, int16_t depth, Rect const* bounds, CTabHandle cTable, GDHandle device,
    GWorldFlags flags);
void DisposeGWorld(GWorldPtr world);
PixMapHandle GetGWorldPixMap(GWorldPtr world);
GDHandle GetGWorldDevice(GWorldPtr world);
Boolean LockPixels(PixMapHandle pm); // Nests: each lock needs an unlock. Pixels never move here.
void UnlockPixels(PixMapHandle pm);
GWorldFlags GetPixelsState(PixMapHandle pm); // pixelsLocked while locked.

// Screen devices, in global coordinates. The window manager describes the screens with
// platform::SetScreenDevices; the first is the main screen.
GDHandle GetMainDevice();
GDHandle GetDeviceList();
GDHandle GetNextDevice(GDHandle device);
GDHandle GetGDevice();
void SetGDevice(GDHandle device);
Boolean TestDeviceAttribute(GDHandle device, int16_t attribute);

// Copies between bit maps and pixel maps (depths 1, 8 and 32; others are not copied), scaled by nearest pixel from srcRect to dstRect, and
// clipped to maskRgn (destination coordinates) when given and, when dst is the current port's
// pixel map, to its visRgn ∩ clipRgn. Sources of depth 32, 8 (through their colour table) and 1
// go to destinations of depth 32; 8 to 8 and 1 to 1 copy the values. Modes: srcCopy (and
// ditherCopy), srcOr, srcXor, srcBic, notSrcCopy, transparent (source pixels equal to the back
// colour are skipped), blend (the port's op colour is not kept: an even mix). With fore colour
// other than black or back colour other than white, srcCopy colourises as the toolbox does.
void CopyBits(BitMap const* src, BitMap const* dst, Rect const* srcRect, Rect const* dstRect, int16_t mode,
    RgnHandle maskRgn);
// As CopyBits in srcCopy, through a mask of the source's size: a 1-bit mask cuts out (1 copies),
// an 8-bit mask is each pixel's opacity (dst = (src · m + dst · (255 − m)) / 255). Mask pixels
// outside the mask's bounds count as transparent; nothing outside it is read.
void CopyMask(BitMap const* src, BitMap const* mask, BitMap const* dst, Rect const* srcRect, Rect const* maskRect,
    Rect const* dstRect);
void CopyDeepMask(BitMap const* src, BitMap const* mask, BitMap const* dst, Rect const* srcRect,
    Rect const* maskRect, Rect const* dstRect, int16_t mode, RgnHandle maskRgn);
// Seed fill: dstBits (1-bit) gets, inside dstRect, the pixels of srcRect connected to the seed
// (srcRect's coordinates; four-way) whose colour equals the seed's; every other bit of dstRect is
// cleared. The rectangles must be the same size and lie inside their maps, else nothing is
// written. Colours match exactly (the alpha byte of 32-bit pixels is ignored); matchProc and
// matchData are not used.
using ColorSearchUPP = Boolean (*)(RGBColor* rgb, int32_t* position);
void SeedCFill(BitMap const* srcBits, BitMap const* dstBits, Rect const* srcRect, Rect const* dstRect, int16_t seedH,
    int16_t seedV, ColorSearchUPP matchProc, int32_t matchData);
// region becomes the set pixels of a 1-bit bit map, or the non-zero bytes of an 8-bit pixel map,
// in the map's own coordinates. paramErr for another depth or rows shorter than the bounds.
[[nodiscard]] OSErr BitMapToRegion(RgnHandle region, BitMap const* bMap);
// Moves the pixels of the current port inside r by (dh, dv), clipped like any drawing (r ∩ visRgn
// ∩ clipRgn). What nothing visible moved into is erased with the back colour and returned in
// updateRgn (emptied first; may be null) for the caller to draw.
void ScrollRect(Rect const* r, int16_t dh, int16_t dv, RgnHandle updateRgn);

namespace platform {

// Sets up a caller-owned port record over a new 32-bit pixel map of bounds (local coordinates;
// usually (0, 0, height, width)): portRect = visRgn = bounds, a wide-open clipRgn, black on
// white, a normal pen. The pixels start white. Result: noErr, paramErr or cNoMemErr.
[[nodiscard]] OSErr OpenPort32(GrafPtr port, Rect const& bounds, PortKind kind = PortKind::Window);
// Whether port was opened (by OpenPort32, NewGWorld or a window) and not closed since. Safe on
// any pointer: a freed port is not read.
bool IsLivePort(GrafPtr port);
// Gives a port a new size (the new bounds' top-left is kept as the origin); pixels of the
// overlap are kept, new ones are white. visRgn becomes the new portRect.
[[nodiscard]] OSErr ResizePort32(GrafPtr port, Rect const& bounds);

// The screens, in global coordinates; the first is the main screen. Devices are kept (and
// their handles stay valid) while their number does not shrink.
void SetScreenDevices(std::vector<Rect> const& screens);

// The region a drawing call to port may touch: visRgn ∩ clipRgn ∩ pixel map bounds (local).
void GetPortDrawRegion(GrafPtr port, RgnHandle out);

// The one blend of a channel by 8-bit coverage (glyphs, masks): (src · c + dst · (255 − c)) / 255,
// rounded to nearest, exact for every input.
inline uint8_t MixCoverage(uint32_t dst, uint32_t src, uint32_t c)
{
    uint32_t t = src * c + dst * (255 - c) + 128;
    return uint8_t((t + (t >> 8)) >> 8);
}

// Makes the next count GWorld allocations fail with cNoMemErr (tests of the failure paths), after
// skip more that succeed.
void FailNextGWorldAllocations(int count, int skip = 0);

// Restores the current port on every exit path.
class PortSaver {
public:
    PortSaver() { GetPort(&m_saved); }
    ~PortSaver() { SetPort(m_saved); }
    PortSaver(PortSaver const&) = delete;
    PortSaver& operator=(PortSaver const&) = delete;

private:
    GrafPtr m_saved {};
};

// Restores the current port and device on every exit path.
class GWorldSaver {
public:
    GWorldSaver() { GetGWorld(&m_port, &m_device); }
    ~GWorldSaver() { SetGWorld(m_port, m_device); }
    GWorldSaver(GWorldSaver const&) = delete;
    GWorldSaver& operator=(GWorldSaver const&) = delete;

private:
    CGrafPtr m_port {};
    GDHandle m_device {};
};

// Owns an offscreen world.
class UniqueGWorld {
public:
    UniqueGWorld() = default;
    explicit UniqueGWorld(GWorldPtr world)
        : m_world(world)
    {
    }
    ~UniqueGWorld() { reset(); }
    UniqueGWorld(UniqueGWorld const&) = delete;
    UniqueGWorld& operator=(UniqueGWorld const&) = delete;
    UniqueGWorld(UniqueGWorld&& o) noexcept
        : m_world(std::exchange(o.m_world, nullptr))
    {
    }
    UniqueGWorld& operator=(UniqueGWorld&& o) noexcept
    {
        if (this != &o) {
            reset();
            m_world = std::exchange(o.m_world, nullptr);
        }
        return *this;
    }
    void reset(GWorldPtr world = nullptr)
    {
        if (m_world)
            DisposeGWorld(m_world);
        m_world = world;
    }
    GWorldPtr get() const { return m_world; }
    GWorldPtr* out() { reset(); return &m_world; }
    GWorldPtr release() { return std::exchange(m_world, nullptr); }
    explicit operator bool() const { return m_world != nullptr; }

private:
    GWorldPtr m_world { nullptr };
};

}
