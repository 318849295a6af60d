// Ports: the current port and device, port state, colours, pens, patterns and coordinates.

#include "platform/qd/qd_internal.h"
#include "platform/verify.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_set>

using namespace platform::qd;

namespace {

// Each thread draws through its own current port (a decoder on a download thread into its own
// offscreen, the main thread into windows), so the port and its device are per thread.
thread_local GrafPtr g_port = nullptr;
// Shared by all threads, unlike g_port. While it is null, NotePortDrawn reports nothing.
platform::PortDrawnHook g_drawnHook = nullptr;
// Only the pointer is kept, so the caller's table must stay valid for as long as it is installed.
platform::PortScreenHooks const* g_screenHooks = nullptr;

// Every port opened and not yet closed, on any thread: a pointer that is not among them is a port
// that was closed or freed, or memory that never was a port, and is never read.
std::mutex g_liveMutex;
// InitPort, ClosePort and IsLivePort each hold g_liveMutex while they use the set this returns.
std::unordered_set<GrafPtr>& qdLivePorts()
{
    static auto* ports = new std::unordered_set<GrafPtr>(); // Outlives every static destructor.
    return *ports;
}

// A port a caller hands over: null is refused quietly, a port that is not open is the caller's
// fault.
bool qdUsable(GrafPtr port, char const* what)
{
    // The null test comes first, so a null port never reaches the verify. IsLivePort takes
    // g_liveMutex, which is not recursive, so no caller may already hold it.
    return port != nullptr && BRELM_VERIFY(platform::IsLivePort(port), what);
}

constexpr Pattern kBlack { { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF } };
constexpr Pattern kWhite { { 0, 0, 0, 0, 0, 0, 0, 0 } };
constexpr Pattern kGray { { 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55 } };
constexpr Pattern kLtGray { { 0x88, 0x22, 0x88, 0x22, 0x88, 0x22, 0x88, 0x22 } };
constexpr Pattern kDkGray { { 0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD } };

constexpr RGBColor kRGBBlack { 0, 0, 0 };
constexpr RGBColor kRGBWhite { 0xFFFF, 0xFFFF, 0xFFFF };

// Takes the handle by reference so that a port's bkPixPat field itself becomes null and a second
// call does nothing. DisposePixPat passes its own parameter, so there the caller's variable keeps
// its old value.
void qdDisposePixPat(PixPatHandle& pp)
{
    if (pp)
        DisposeHandle(reinterpret_cast<Handle>(pp));
    pp = nullptr;
}

// The classic eight colours.
RGBColor qdClassicColor(int32_t color)
{
    switch (color) {
    case whiteColor: return kRGBWhite;
    case redColor: return RGBColor { 0xFFFF, 0, 0 };
    case greenColor: return RGBColor { 0, 0xFFFF, 0 };
    case blueColor: return RGBColor { 0, 0, 0xFFFF };
    case cyanColor: return RGBColor { 0, 0xFFFF, 0xFFFF };
    case magentaColor: return RGBColor { 0xFFFF, 0, 0xFFFF };
    case yellowColor: return RGBColor { 0xFFFF, 0xFFFF, 0 };
    // blackColor and every unlisted value end here.
    default: return kRGBBlack;
    }
}

}

namespace platform::qd {

GrafPtr CurrentPort()
{
    return g_port;
}

PixDesc Describe(BitMap const* bm)
{
    PixDesc d;
    // A null map gives the default descriptor: no base, empty bounds, depth 1.
    if (!bm)
        return d;
    d.base = reinterpret_cast<uint8_t*>(bm->baseAddr);
    d.bounds = bm->bounds;
    // The flag tells which record bm points at. Fields past bounds may be read only when it is
    // set, because a plain BitMap ends there.
    if (bm->rowBytes & kPixMapFlag) {
        auto const* pm = reinterpret_cast<PixMap const*>(bm);
        PixMapExt* ext = Ext(pm);
        // The extension's 32-bit row length wins when there is one; otherwise the 16-bit field is
        // used with its flag bits masked off.
        d.rowBytes = ext ? ext->rowBytes : (pm->rowBytes & kRowBytesMask);
        d.depth = pm->pixelSize;
        d.table = pm->pmTable;
        d.owner = ext ? ext->owner : nullptr;
    } else {
        d.rowBytes = bm->rowBytes & kRowBytesMask;
        d.depth = 1;
    }
    return d;
}

// On failure the port record is untouched and pm still belongs to the caller, which is why
// OpenPort32 frees it after an error.
OSErr InitPort(GrafPtr port, PixMapHandle pm, Rect const& bounds, PortKind kind)
{
    // Both regions are allocated before the record is overwritten, so running out of memory cannot
    // leave a half-filled port.
    RgnHandle vis = NewRgn();
    RgnHandle clip = NewRgn();
    if (!vis || !clip) {
        DisposeRgn(vis);
        DisposeRgn(clip);
        return memFullErr;
    }
    *port = GrafPort {};
    port->portPixMap = pm;
    port->portRect = bounds;
    RectRgn(vis, &bounds);
    // A wide-open clip leaves visRgn and the pixel map bounds as the only limits until ClipRect or
    // SetClip narrows it.
    SetRectRgn(clip, -32767, -32767, 32767, 32767);
    port->visRgn = vis;
    port->clipRgn = clip;
    port->rgbFgColor = kRGBBlack;
    port->rgbBkColor = kRGBWhite;
    port->pnSize = Point { 1, 1 };
    port->pnMode = patCopy;
    port->pnPat = kBlack;
    port->txMode = srcOr;
    port->kind = kind;
    // A copy of the map's row length, to be refreshed whenever portPixMap is replaced, as
    // ResizePort32 does.
    port->pixRowBytes = GetPixRowBytes(pm);
    // This mark is what lets ClosePort and ResizePort32 free the map: they leave alone a map whose
    // owner is another port.
    if (PixMapExt* ext = Ext(*pm))
        ext->owner = port;
    // Registering comes last, so a thread that finds the port in the set finds its fields already
    // filled.
    std::lock_guard lock(g_liveMutex);
    qdLivePorts().insert(port);
    return noErr;
}

// g_port is per thread, so this clears only the calling thread's current port. Another thread that
// still has it current is caught by the check in GetPort.
void ForgetPort(GrafPtr port)
{
    if (g_port == port)
        g_port = nullptr;
}

}

bool platform::IsLivePort(GrafPtr port)
{
    // The pointer is only looked up by value. A new port opened at the same address therefore
    // makes an old pointer to it count as live again.
    std::lock_guard lock(g_liveMutex);
    return port != nullptr && qdLivePorts().count(port) != 0;
}

// Ports.

void GetPort(GrafPtr* port)
{
    // A port closed while it was current on another thread would leave that thread pointing at
    // freed memory.
    if (g_port != nullptr && !BRELM_VERIFY(platform::IsLivePort(g_port), "GetPort: the current port was closed"))
        g_port = nullptr;
    *port = g_port;
}

// Null is accepted and leaves the thread with no current port, which PortSaver needs when there
// was none to restore. A port that is not open is refused and the previous one stays current. The
// device is not changed.
void SetPort(GrafPtr port)
{
    if (port != nullptr && !qdUsable(port, "SetPort: not an open port"))
        return;
    g_port = port;
}

void GetGWorld(CGrafPtr* port, GDHandle* gdh)
{
    if (port)
        GetPort(port);
    if (gdh)
        *gdh = GetGDevice();
}

void SetGWorld(CGrafPtr port, GDHandle gdh)
{
    if (port != nullptr && !qdUsable(port, "SetGWorld: not an open port"))
        return;
    g_port = port;
    // An offscreen world's own device takes precedence over gdh. GWorldSaver thus brings back the
    // world's device when the saved port is offscreen, even if another device was current when it
    // was saved.
    if (port && port->kind == platform::PortKind::Offscreen && port->device)
        SetGDevice(port->device);
    else if (gdh)
        SetGDevice(gdh);
}

Rect* GetPortBounds(CGrafPtr port, Rect* rect)
{
    *rect = qdUsable(port, "GetPortBounds: not an open port") ? port->portRect : Rect {};
    return rect;
}

// Returns the port's own handle, not a copy. ResizePort32 may replace the map, so fetch it again
// after a resize.
PixMapHandle GetPortPixMap(CGrafPtr port)
{
    return qdUsable(port, "GetPortPixMap: not an open port") ? port->portPixMap : nullptr;
}

BitMap const* GetPortBitMapForCopyBits(CGrafPtr port)
{
    // The cast works because a PixMap begins with the fields of a BitMap. The result points into
    // the port's map and lasts only as long as that map.
    return qdUsable(port, "GetPortBitMapForCopyBits: not an open port") && port->portPixMap
        ? reinterpret_cast<BitMap const*>(*port->portPixMap)
        : nullptr;
}

// A refused port empties visRgn, so the caller never goes on with the region's earlier contents.
RgnHandle GetPortVisibleRegion(CGrafPtr port, RgnHandle visRgn)
{
    if (qdUsable(port, "GetPortVisibleRegion: not an open port"))
        CopyRgn(port->visRgn, visRgn);
    else
        SetEmptyRgn(visRgn);
    return visRgn;
}

RgnHandle GetPortClipRegion(CGrafPtr port, RgnHandle clipRgn)
{
    if (qdUsable(port, "GetPortClipRegion: not an open port"))
        CopyRgn(port->clipRgn, clipRgn);
    else
        SetEmptyRgn(clipRgn);
    return clipRgn;
}

void SetPortVisibleRegion(CGrafPtr port, RgnHandle visRgn)
{
    // The contents are copied, so the caller keeps its region and may change or dispose of it
    // afterwards.
    if (qdUsable(port, "SetPortVisibleRegion: not an open port"))
        CopyRgn(visRgn, port->visRgn);
}

void SetPortClipRegion(CGrafPtr port, RgnHandle clipRgn)
{
    if (qdUsable(port, "SetPortClipRegion: not an open port"))
        CopyRgn(clipRgn, port->clipRgn);
}

void GetPortBackColor(CGrafPtr port, RGBColor* color)
{
    *color = qdUsable(port, "GetPortBackColor: not an open port") ? port->rgbBkColor : kRGBWhite;
}

void GetPortForeColor(CGrafPtr port, RGBColor* color)
{
    *color = qdUsable(port, "GetPortForeColor: not an open port") ? port->rgbFgColor : kRGBBlack;
}

void SetOrigin(int16_t h, int16_t v)
{
    GrafPtr port = g_port;
    if (!port)
        return;
    // With portRect.left 0 and h 10, dh is 10. The pixel that was local 5 with bounds.left 0
    // becomes local 15 with bounds.left 10, still column 5, so nothing moves in memory or on
    // screen.
    int16_t dh = int16_t(h - port->portRect.left), dv = int16_t(v - port->portRect.top);
    if (dh == 0 && dv == 0)
        return;
    OffsetRect(&port->portRect, dh, dv);
    OffsetRect(&(*port->portPixMap)->bounds, dh, dv);
    // clipRgn is not shifted. It keeps its local numbers and so covers different pixels after the
    // move.
    OffsetRgn(port->visRgn, dh, dv);
}

void ClipRect(Rect const* r)
{
    if (g_port)
        RectRgn(g_port->clipRgn, r);
}

void SetClip(RgnHandle rgn)
{
    if (g_port)
        CopyRgn(rgn, g_port->clipRgn);
}

void GetClip(RgnHandle rgn)
{
    if (g_port)
        CopyRgn(g_port->clipRgn, rgn);
}

void LocalToGlobal(Point* pt)
{
    if (!g_port)
        return;
    // With bounds.left 10 and portGlobal.h 200, local 25 becomes 25 - 10 + 200 = 215.
    // GlobalToLocal undoes it: 215 + 10 - 200 = 25. SetOrigin changes bounds but not portGlobal,
    // so a pixel keeps its global point.
    Rect const& b = (*g_port->portPixMap)->bounds;
    pt->h = int16_t(pt->h - b.left + g_port->portGlobal.h);
    pt->v = int16_t(pt->v - b.top + g_port->portGlobal.v);
}

void GlobalToLocal(Point* pt)
{
    if (!g_port)
        return;
    Rect const& b = (*g_port->portPixMap)->bounds;
    pt->h = int16_t(pt->h + b.left - g_port->portGlobal.h);
    pt->v = int16_t(pt->v + b.top - g_port->portGlobal.v);
}

void ClosePort(GrafPtr port)
{
    // A second close of the same port stops here, because the first one took it out of the live
    // set.
    if (!qdUsable(port, "ClosePort: not an open port"))
        return;
    {
        // The port leaves the set before anything is freed, so later checks on any thread refuse
        // it. The inner scope releases the lock before the disposal calls.
        std::lock_guard lock(g_liveMutex);
        qdLivePorts().erase(port);
    }
    platform::qd::ForgetPort(port);
    DisposeRgn(port->visRgn);
    DisposeRgn(port->clipRgn);
    DisposeRgn(port->rgnSave);
    qdDisposePixPat(port->bkPixPat);
    PixMapHandle pm = port->portPixMap;
    if (pm) {
        PixMapExt* ext = Ext(*pm);
        // Only a map marked as this port's own is freed; any other is just let go.
        if (ext && ext->owner == port)
            FreePixMapWithPixels(pm);
    }
    port->visRgn = port->clipRgn = port->rgnSave = nullptr;
    port->portPixMap = nullptr;
}

// Scales a point from one rectangle to another, in integer arithmetic (truncating).
void MapPt(Point* pt, Rect const* srcRect, Rect const* dstRect)
{
    int32_t sw = srcRect->right - srcRect->left, sh = srcRect->bottom - srcRect->top;
    int32_t dw = dstRect->right - dstRect->left, dh = dstRect->bottom - dstRect->top;
    // If either source side is zero the whole point stays as it was, including the coordinate that
    // could have been scaled.
    if (sw == 0 || sh == 0)
        return;
    // Multiplying before dividing keeps the fraction until the end. From 0..100 to 50..250, h 25
    // gives 50 + 25 * 200 / 100 = 100.
    pt->h = int16_t(dstRect->left + (int32_t(pt->h) - srcRect->left) * dw / sw);
    pt->v = int16_t(dstRect->top + (int32_t(pt->v) - srcRect->top) * dh / sh);
}

// Colours and pens.

void RGBForeColor(RGBColor const* color)
{
    if (g_port)
        g_port->rgbFgColor = *color;
}

void RGBBackColor(RGBColor const* color)
{
    if (g_port)
        g_port->rgbBkColor = *color;
}

void GetForeColor(RGBColor* color)
{
    *color = g_port ? g_port->rgbFgColor : kRGBBlack;
}

void GetBackColor(RGBColor* color)
{
    *color = g_port ? g_port->rgbBkColor : kRGBWhite;
}

void ForeColor(int32_t color)
{
    RGBColor c = qdClassicColor(color);
    RGBForeColor(&c);
}

void BackColor(int32_t color)
{
    RGBColor c = qdClassicColor(color);
    RGBBackColor(&c);
}

// Resets size, mode and pattern, but leaves the pen location where it was.
void PenNormal()
{
    if (!g_port)
        return;
    g_port->pnSize = Point { 1, 1 };
    g_port->pnMode = patCopy;
    g_port->pnPat = kBlack;
}

void PenSize(int16_t width, int16_t height)
{
    if (g_port)
        g_port->pnSize = Point { height, width };
}

void PenMode(int16_t mode)
{
    if (g_port)
        g_port->pnMode = mode;
}

void PenPat(Pattern const* pat)
{
    if (g_port)
        g_port->pnPat = *pat;
}

void GetPen(Point* pt)
{
    *pt = g_port ? g_port->pnLoc : Point { 0, 0 };
}

void GetPenState(PenState* state)
{
    // Without a current port the caller's record is left unwritten, whereas GetPen stores (0, 0).
    if (!g_port)
        return;
    *state = PenState { g_port->pnLoc, g_port->pnSize, g_port->pnMode, g_port->pnPat };
}

void SetPenState(PenState const* state)
{
    if (!g_port)
        return;
    g_port->pnLoc = state->pnLoc;
    g_port->pnSize = state->pnSize;
    g_port->pnMode = state->pnMode;
    g_port->pnPat = state->pnPat;
}

void BackPixPat(PixPatHandle pp)
{
    if (!g_port)
        return;
    if (!pp) {
        qdDisposePixPat(g_port->bkPixPat);
        return;
    }
    // The port's pattern is allocated on first use and overwritten after that, so the caller still
    // owns pp. If the allocation fails the port simply has no back pattern.
    if (!g_port->bkPixPat)
        g_port->bkPixPat = NewPixPat();
    if (g_port->bkPixPat)
        **g_port->bkPixPat = **pp;
}

PixPatHandle NewPixPat()
{
    auto pp = reinterpret_cast<PixPatHandle>(NewHandleClear(sizeof(PixPat)));
    if (pp)
        **pp = PixPat { 0, kBlack, kRGBBlack, kRGBWhite };
    return pp;
}

void DisposePixPat(PixPatHandle pp)
{
    qdDisposePixPat(pp);
}

Pattern* GetQDGlobalsBlack(Pattern* pat)
{
    *pat = kBlack;
    return pat;
}

Pattern* GetQDGlobalsGray(Pattern* pat)
{
    *pat = kGray;
    return pat;
}

namespace platform {

void SetPortDrawnHook(PortDrawnHook hook)
{
    g_drawnHook = hook;
}

void NotePortDrawn(GrafPtr port, Rect const& local)
{
    // Offscreen ports and empty rectangles are filtered out, so the hook sees only window drawing
    // with some area, in local coordinates.
    if (g_drawnHook && port && port->kind == PortKind::Window && !EmptyRect(&local))
        g_drawnHook(port, local);
}

void SetPortScreenHooks(PortScreenHooks const* hooks) { g_screenHooks = hooks; }

// False may mean the hook was never called, in which case out and shown have not been written.
// Check the result before reading them.
bool PortScreenSpan(GrafPtr port, Rect const& local, ScreenSpanRec* out, RgnHandle shown)
{
    return g_screenHooks && port && port->kind == PortKind::Window && !EmptyRect(&local)
        && g_screenHooks->span(port, local, out, shown);
}

void NotePortShown(GrafPtr port, Rect const& local)
{
    if (g_screenHooks && port && port->kind == PortKind::Window && !EmptyRect(&local))
        g_screenHooks->shown(port, local);
}

OSErr OpenPort32(GrafPtr port, Rect const& bounds, PortKind kind)
{
    OSErr err = noErr;
    PixMapHandle pm = qd::NewPixMapWithPixels(bounds, 32, nullptr, true, &err);
    if (!pm)
        return err;
    if (OSErr e = qd::InitPort(port, pm, bounds, kind); e != noErr) {
        qd::FreePixMapWithPixels(pm);
        return e;
    }
    return noErr;
}

OSErr ResizePort32(GrafPtr port, Rect const& bounds)
{
    if (!qdUsable(port, "ResizePort32: not an open port"))
        return paramErr;
    PixMapHandle own = port->portPixMap;
    // The shortcut changes the map's bounds in place, so it is taken only when the map belongs to
    // this port.
    if (qd::PixMapExt* ext = own ? qd::Ext(*own) : nullptr; ext && ext->owner == port) {
        Rect const& was = (*own)->bounds;
        if (was.right - was.left == bounds.right - bounds.left && was.bottom - was.top == bounds.bottom - bounds.top) {
            // A pure move (a window dragged): the pixels already stand where a copy would put
            // them, so only the coordinates change and nothing is allocated, cleared or copied.
            (*own)->bounds = bounds;
            port->portRect = bounds;
            RectRgn(port->visRgn, &bounds);
            return noErr;
        }
    }
    OSErr err = noErr;
    // The new map is made while the old one is still in place, so a failure returns with the port
    // unchanged. Both pixel blocks exist until the old one is freed.
    PixMapHandle pm = qd::NewPixMapWithPixels(bounds, 32, nullptr, true, &err);
    if (!pm)
        return err;
    PixMapHandle old = port->portPixMap;
    // These are copies of the two maps' values, so shifting from.bounds below does not alter the
    // old map. Old bounds starting at 10 with new ones at 0 shift by -10, which lines up the
    // corners for CopyOverlap.
    qd::PixDesc from = qd::Describe(old), to = qd::Describe(pm);
    // The old pixels keep their place relative to the top-left corner.
    OffsetRect(&from.bounds, int16_t(bounds.left - from.bounds.left), int16_t(bounds.top - from.bounds.top));
    qd::CopyOverlap(from, to);
    qd::Ext(*pm)->owner = port;
    // Carrying the lock count over keeps earlier LockPixels calls balanced by later UnlockPixels
    // calls on the new map. Base addresses taken from the old map must be fetched again.
    qd::Ext(*pm)->lockCount = qd::Ext(*old) ? qd::Ext(*old)->lockCount : 0;
    if (qd::PixMapExt* ext = qd::Ext(*old); ext && ext->owner == port)
        qd::FreePixMapWithPixels(old);
    port->portPixMap = pm;
    port->portRect = bounds;
    port->pixRowBytes = GetPixRowBytes(pm);
    // clipRgn keeps what the caller set; only the visible region follows the new size.
    RectRgn(port->visRgn, &bounds);
    return noErr;
}

void GetPortDrawRegion(GrafPtr port, RgnHandle out)
{
    // The port must be open and have a pixel map. Both regions and the map bounds are in local
    // coordinates, so they intersect without conversion, and out is empty when they share nothing.
    SectRgn(port->visRgn, port->clipRgn, out);
    UniqueRgn bounds;
    RectRgn(bounds, &(*port->portPixMap)->bounds);
    SectRgn(out, bounds, out);
}

}
