/*
 * Makes, resizes, shows and frees offscreen worlds and hand-built pixel maps, and finds the screen
 * a rectangle lies on. Bounds pass dvoCheckBounds before a world or pixel map is made or changed;
 * world calls then report through dvoResult, while pixel map calls return the plain OSErr. Both
 * display calls end in dvoDisplay, which draws into the current port, so the caller must set that
 * port first. SetUpPixMap and KillPixMap share a table of pixel handles and must be given the same
 * pixelsAsPointer for one pixel map.
 */
#include "shell/dvf_offscreen.h"
#include "platform/memory/memory.h"

#include "shell/dvf_errors.h"

#include <algorithm>
#include <cstring>
#include <map>

CTabHandle gGryClrTbl = nullptr;

namespace {

constexpr int32_t kFrameworkModule = -1;
// 16.16 fixed point: the upper half, 0x48, is 72.
constexpr Fixed k72Dpi = 0x00480000;

uint32_t dvoResult(OSErr err)
{
    return DVF_ErRegister(kFrameworkModule, err);
}

// Empty or negative bounds are paramErr, bounds beyond what a pixel map may hold memFullErr.
OSErr dvoCheckBounds(Rect const* r)
{
    if (!r)
        return paramErr;
    // The sides are subtracted in 32 bits because a 16-bit result could overflow: -30000 to 30000
    // is 60000 wide.
    int32_t w = int32_t(r->right) - r->left, h = int32_t(r->bottom) - r->top;
    if (w <= 0 || h <= 0)
        return paramErr;
    if (w > kMaxPixSide || h > kMaxPixSide || int64_t(w) * h > kMaxPixArea)
        return memFullErr;
    return noErr;
}

// Pixel blocks of pixel maps whose pixels live in a handle, by their base address.
std::map<Ptr, Handle>& dvoPixelHandles()
{
    // SetUpPixMap adds an entry and KillPixMap removes it. The record itself stores just the base
    // address, so this is the way back to the handle that must be disposed.
    static std::map<Ptr, Handle> handles;
    return handles;
}

BitMap const* dvoBits(PixMapHandle pm)
{
    // CopyBits takes a BitMap pointer and tells a pixel map by the flag in rowBytes, which
    // SetUpPixMap sets. The pointer is the handle's current block, so it holds only while that
    // block stays put.
    return pm ? reinterpret_cast<BitMap const*>(*pm) : nullptr;
}

// The common part of showing an offscreen or a pixel map in the current port.
void dvoDisplay(PixMapHandle source, Rect const& sourceRect, Rect* destination, RgnHandle clip, PixMapHandle mask)
{
    GrafPtr port = nullptr;
    GetPort(&port);
    if (!port || !source || !destination)
        return;
    RGBColor fore, back;
    GetForeColor(&fore);
    GetBackColor(&back);
    // CopyBits tints what it copies with the port's fore and back colours; black on white leaves
    // the image's own colours unchanged.
    ForeColor(blackColor);
    BackColor(whiteColor);
    platform::UniqueRgn rgn;
    GetPortVisibleRegion(port, rgn);
    // Cuts the copy of the visible region down in place; the port's own region and the caller's
    // clip are not changed.
    if (clip)
        SectRgn(rgn, clip, rgn);
    BitMap const* dst = GetPortBitMapForCopyBits(port);
    if (mask)
        CopyDeepMask(dvoBits(source), dvoBits(mask), dst, &sourceRect, &sourceRect, destination, srcCopy, rgn);
    else
        CopyBits(dvoBits(source), dst, &sourceRect, destination, srcCopy, rgn);
    RGBForeColor(&fore);
    RGBBackColor(&back);
}

}

uint32_t DVF_CreateOffScreen(Rect* bounds, int16_t depth, CTabHandle colours, GWorldPtr* world,
    GDHandle* device) noexcept
{
    *world = nullptr;
    if (device)
        *device = nullptr;
    if (OSErr err = dvoCheckBounds(bounds); err != noErr)
        return dvoResult(err);
    QDErr err = NewGWorld(world, depth, bounds, colours, nullptr, 0);
    if (device)
        *device = *world ? GetGWorldDevice(*world) : nullptr;
    return dvoResult(err);
}

uint32_t DVF_UpdateOffScreen(Rect* bounds, int16_t depth, CTabHandle colours, GWorldPtr* world,
    GDHandle* device) noexcept
{
    if (OSErr err = dvoCheckBounds(bounds); err != noErr)
        return dvoResult(err);
    // The old depth is read now because the world may be gone by the time NewGWorld needs it
    // below.
    if (depth == 0 && *world)
        depth = (*GetGWorldPixMap(*world))->pixelSize;
    // A null world counts as a failed update, so the call then makes a new one.
    GWorldFlags flags = *world ? UpdateGWorld(world, depth, bounds, colours, nullptr, stretchPix) : GWorldFlags(gwFlagErr);
    OSErr err = noErr;
    if (flags & gwFlagErr) {
        err = *world ? QDError() : OSErr(paramErr);
        // Remake the world; it keeps the colour table it had unless the caller gives another.
        CTabHandle table = colours;
        Handle kept = nullptr;
        if (!table && *world && (*GetGWorldPixMap(*world))->pmTable) {
            // The table belongs to the old world, so it is copied before DisposeGWorld. HandToHand
            // replaces the handle in kept with the copy; if that fails, the new world is made
            // without a table.
            kept = reinterpret_cast<Handle>((*GetGWorldPixMap(*world))->pmTable);
            if (HandToHand(&kept) != noErr)
                kept = nullptr;
            table = reinterpret_cast<CTabHandle>(kept);
        }
        DisposeGWorld(*world);
        *world = nullptr;
        // Depth is still 0 only if the caller passed 0 and there was no old world to take it from;
        // 32 is then used.
        QDErr made = NewGWorld(world, depth ? depth : int16_t(32), bounds, table, nullptr, 0);
        if (kept)
            DisposeHandle(kept);
        err = made != noErr ? made : QDError();
    }
    if (device)
        *device = *world ? GetGWorldDevice(*world) : nullptr;
    return dvoResult(err);
}

void DVF_DisposeOffScreen(GWorldPtr world, GDHandle) noexcept
{
    DisposeGWorld(world);
}

bool DVF_LockOffScreen(GWorldPtr world) noexcept
{
    PixMapHandle pm = GetGWorldPixMap(world);
    // A world without a pixel map also gives false, so false alone does not prove that the pixels
    // are locked.
    if (!pm || (GetPixelsState(pm) & pixelsLocked))
        return false;
    (void)LockPixels(pm); // Ignored: pixels here are never purged, so locking cannot fail.
    return true;
}

void DVF_UnlockOffScreen(GWorldPtr world) noexcept
{
    if (PixMapHandle pm = GetGWorldPixMap(world))
        UnlockPixels(pm);
}

void DVF_DisplayOffscreen(GWorldPtr source, Rect* destination, RgnHandle clip, Rect* sourceRect,
    GWorldPtr mask) noexcept
{
    PixMapHandle pm = GetGWorldPixMap(source);
    if (!pm)
        return;
    // Locks nest, so this lock and unlock leave a caller's lock in place.
    (void)LockPixels(pm); // Ignored: cannot fail here.
    Rect from = sourceRect ? *sourceRect : (*pm)->bounds;
    dvoDisplay(pm, from, destination, clip, GetGWorldPixMap(mask));
    UnlockPixels(pm);
}

OSErr DVF_CreatePixMap(PixMapHandle* out, Rect* bounds, CTabHandle colours, int16_t depth) noexcept
{
    *out = nullptr;
    if (OSErr err = dvoCheckBounds(bounds); err != noErr)
        return err;
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16 && depth != 32)
        return paramErr;
    auto pm = reinterpret_cast<PixMapHandle>(NewHandleClear(sizeof(PixMap)));
    if (!pm) {
        OSErr err = MemError();
        // If MemError reports nothing, memFullErr stands in; returning noErr with a null *out
        // would look like success.
        return err != noErr ? err : OSErr(memFullErr);
    }
    int32_t width = bounds->right - bounds->left;
    // Rounds each row up to whole 32-bit words: 10 pixels at depth 8 are 80 bits, (80 + 31) / 32 =
    // 3 words, 12 bytes.
    int16_t rowBytes = int16_t((int32_t(width) * depth + 31) / 32 * 4);
    if (OSErr err = SetUpPixMap(depth, bounds, colours, rowBytes, pm, true); err != noErr) {
        // SetUpPixMap frees its own pixels when it fails, so only the record is left to dispose.
        DisposeHandle(reinterpret_cast<Handle>(pm));
        return err;
    }
    *out = pm;
    return noErr;
}

OSErr SetUpPixMap(int16_t depth, Rect* bounds, CTabHandle colours, int16_t rowBytes, PixMapHandle pm,
    bool pixelsAsPointer) noexcept
{
    if (OSErr err = dvoCheckBounds(bounds); err != noErr)
        return err;
    int32_t height = bounds->bottom - bounds->top;
    // The mask removes the flag bits, so rowBytes may come with or without the pixel map flag.
    Size size = Size(int32_t(rowBytes & kRowBytesMask) * height);
    auto memoryError = [] {
        OSErr err = MemError();
        return err != noErr ? err : OSErr(memFullErr);
    };
    Ptr pixels = nullptr;
    Handle pixelHandle = nullptr;
    if (pixelsAsPointer) {
        pixels = NewPtrClear(size);
        if (!pixels)
            return memoryError();
    } else {
        pixelHandle = NewHandleClear(size);
        if (!pixelHandle)
            return memoryError();
        // The raw address is kept in baseAddr and is also the key in dvoPixelHandles, so the block
        // must not move from here on.
        HLock(pixelHandle);
        pixels = *pixelHandle;
    }
    CTabHandle table = nullptr;
    bool direct = depth > 8;
    // Bits per colour component: 5 at depth 16, 8 at depth 32; an indexed pixel has one component
    // as wide as the pixel.
    int16_t cmpSize = direct ? (depth == 16 ? 5 : 8) : depth;
    if (direct) {
        table = reinterpret_cast<CTabHandle>(NewHandleClear(8));
        // Gives 15 at depth 16 and 24 at depth 32.
        if (table)
            (*table)->ctSeed = 3 * cmpSize;
    } else if (colours) {
        // The pixel map owns a copy, so KillPixMap can dispose of it without touching the caller's
        // table.
        Handle copy = reinterpret_cast<Handle>(colours);
        table = HandToHand(&copy) == noErr ? reinterpret_cast<CTabHandle>(copy) : nullptr;
    }
    // An indexed pixel map without colours may have a null table; it is an error only when a table
    // was wanted and could not be made.
    if (!table && (direct || colours)) {
        // Read before the disposals below, since they can overwrite MemError.
        OSErr err = memoryError();
        if (pixelHandle)
            DisposeHandle(pixelHandle);
        else
            DisposePtr(pixels);
        return err;
    }
    // Entered only once nothing can fail any more, so the error exits have no entry to take back.
    if (pixelHandle)
        dvoPixelHandles()[pixels] = pixelHandle;
    PixMap& p = **pm;
    p.baseAddr = pixels;
    p.rowBytes = int16_t((rowBytes & kRowBytesMask) | kPixMapFlag);
    p.bounds = *bounds;
    p.pmVersion = 0;
    p.packType = 0;
    p.packSize = 0;
    p.hRes = p.vRes = k72Dpi;
    p.pixelSize = depth;
    p.pixelType = direct ? 16 : 0;
    p.cmpCount = direct ? 3 : 1;
    p.cmpSize = cmpSize;
    p.pmTable = table;
    return noErr;
}

void DVF_DisposePixMap(PixMapHandle pm) noexcept
{
    KillPixMap(pm, true);
}

void KillPixMap(PixMapHandle pm, bool pixelsAsPointer) noexcept
{
    if (!pm)
        return;
    // The record goes last, because the pixel address and the colour table are both read from it.
    Ptr pixels = (*pm)->baseAddr;
    if (pixels) {
        auto& handles = dvoPixelHandles();
        auto it = handles.find(pixels);
        if (!pixelsAsPointer && it != handles.end()) {
            DisposeHandle(it->second);
            // The entry must go with its block: a later allocation may get the same address and
            // would be taken for this handle.
            handles.erase(it);
        } else {
            DisposePtr(pixels);
        }
    }
    if ((*pm)->pmTable)
        DisposeCTable((*pm)->pmTable);
    DisposeHandle(reinterpret_cast<Handle>(pm));
}

void DVF_ErasePixMap(PixMapHandle pm) noexcept
{
    if (!pm || (*pm)->pixelSize != 32 || !(*pm)->baseAddr)
        return;
    RGBColor back;
    GetBackColor(&back);
    // Written as separate bytes, so the A, R, G, B order in memory does not depend on the host's
    // byte order. A channel of 0x8000 becomes 0x80.
    uint8_t const pixel[4] = { 0, uint8_t(back.red >> 8), uint8_t(back.green >> 8), uint8_t(back.blue >> 8) };
    Rect b = (*pm)->bounds;
    int32_t rowBytes = GetPixRowBytes(pm);
    auto* base = reinterpret_cast<uint8_t*>((*pm)->baseAddr);
    for (int32_t v = 0; v < b.bottom - b.top; ++v) {
        // Rows are rowBytes apart, which can be more than 4 bytes times the width.
        uint8_t* row = base + int64_t(v) * rowBytes;
        for (int32_t h = 0; h < b.right - b.left; ++h)
            std::memcpy(row + 4 * h, pixel, 4);
    }
}

void DVF_DisplayPixmap(PixMapHandle source, Rect* destination, RgnHandle clip, Rect*, PixMapHandle mask) noexcept
{
    if (!source)
        return;
    Rect from = (*source)->bounds;
    dvoDisplay(source, from, destination, clip, mask);
}

GDHandle DVF_GetDominantDev(Rect* globalRect) noexcept
{
    GDHandle best = nullptr;
    int64_t bestArea = 0;
    for (GDHandle gd = GetDeviceList(); gd; gd = GetNextDevice(gd)) {
        if (!TestDeviceAttribute(gd, screenDevice) || !TestDeviceAttribute(gd, screenActive))
            continue;
        Rect common;
        if (!SectRect(globalRect, &(*gd)->gdRect, &common))
            continue;
        // A rectangle 1000 wide and 500 high with 300 columns on one screen and 700 on the next
        // scores 150000 and 350000, so the second wins.
        int64_t area = int64_t(common.right - common.left) * (common.bottom - common.top);
        if (area > bestArea) {
            best = gd;
            bestArea = area;
        }
    }
    return best ? best : GetMainDevice();
}

void DVF_SetGWorldWindowGWorld(WindowRef window) noexcept
{
    if (!window)
        return;
    Rect structure {};
    if (GetWindowBounds(window, kWindowStructureRgn, &structure) != noErr)
        GetWindowPortBounds(window, &structure);
    SetGWorld(GetWindowPort(window), DVF_GetDominantDev(&structure));
}

void DVF_LocalToGlobalRect(Rect* r) noexcept
{
    // Point is built as v, h and Rect as top, left, bottom, right, so a is the top-left corner and
    // b the bottom-right.
    Point a { r->top, r->left }, b { r->bottom, r->right };
    LocalToGlobal(&a);
    LocalToGlobal(&b);
    *r = Rect { a.v, a.h, b.v, b.h };
}

void GlobalToLocalRect(Rect* r) noexcept
{
    // Undoes DVF_LocalToGlobalRect only while the same port with the same origin is current.
    Point a { r->top, r->left }, b { r->bottom, r->right };
    GlobalToLocal(&a);
    GlobalToLocal(&b);
    *r = Rect { a.v, a.h, b.v, b.h };
}

void GetRgnBox(RgnHandle rgn, Rect* r) noexcept
{
    // Without a region *r keeps its old value, so the caller should set it beforehand.
    if (rgn)
        GetRegionBounds(rgn, r);
}
