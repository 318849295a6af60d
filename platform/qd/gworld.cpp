// Pixel maps, colour tables and offscreen worlds.

#include "platform/qd/qd_internal.h"
#include "platform/verify.h"
#include "platform/be_reader.h"
#include "platform/resource/resource.h"

#include <algorithm>
#include <atomic>
#include <cstring>

using namespace platform::qd;

namespace {

thread_local QDErr g_qdError = noErr; // Each thread sees the result of its own last call.
// Shared by all threads, unlike the error above. While it is zero or below, qdFailAllocation
// leaves every request alone and does not look at the skip count.
std::atomic<int> g_failAllocations = 0;
std::atomic<int> g_skipAllocations = 0; // Allocations that succeed before the failing ones.

// 16.16 fixed point: the high half 0x0048 is 72 and the fraction is zero.
constexpr Fixed k72Dpi = 0x00480000;
constexpr size_t kCTabHeader = 8;
constexpr size_t kCSpecSize = sizeof(ColorSpec);
// GetCTable uses this same size to measure entries in the resource, where each one is four 16-bit
// fields, so the struct must not gain padding.
static_assert(kCSpecSize == 8);

// A colour table handle of n entries (n may be 0), zeroed.
CTabHandle qdNewCTab(int32_t n)
{
    // There is room for at least one entry even when n is 0. An empty table is therefore 16 bytes
    // with ctSize -1, which TableEntries reads back as 0 entries.
    auto h = reinterpret_cast<CTabHandle>(NewHandleClear(Size(kCTabHeader + size_t(std::max(n, 1)) * kCSpecSize)));
    if (!h)
        return nullptr;
    (*h)->ctSize = int16_t(n - 1);
    return h;
}

// The grey ramp of 8-bit masks and the default 8-bit table: index 0 white, 255 black.
CTabHandle qdGreyTable(int16_t depth)
{
    // The depth must be at least 1, because the ramp divides by n - 1. Depth 1 gives two entries,
    // white and black; depth 8 gives 256.
    int32_t n = 1 << std::min<int16_t>(depth, 8);
    CTabHandle h = qdNewCTab(n);
    if (!h)
        return nullptr;
    (*h)->ctSeed = depth;
    for (int32_t i = 0; i < n; ++i) {
        // The product is divided last so both ends come out exact. With n = 256, entry 128 is
        // 65535 - 32896 = 32639, or 0x7F7F.
        uint16_t g = uint16_t(0xFFFF - (i * 0xFFFF) / (n - 1));
        (*h)->ctTable[i] = ColorSpec { int16_t(i), RGBColor { g, g, g } };
    }
    return h;
}

CTabHandle qdCopyCTab(CTabHandle src)
{
    Handle h = reinterpret_cast<Handle>(src);
    // HandToHand replaces h with a handle to a duplicate, so src stays with its owner and the
    // result must be disposed separately.
    if (HandToHand(&h) != noErr)
        return nullptr;
    return reinterpret_cast<CTabHandle>(h);
}

bool qdFailAllocation()
{
    if (g_failAllocations.load() > 0) {
        // Skips are used up before failures. With count 2 and skip 1, the first request succeeds,
        // the next two fail and later ones proceed normally.
        if (g_skipAllocations.load() > 0) {
            --g_skipAllocations;
            return false;
        }
        --g_failAllocations;
        return true;
    }
    return false;
}

// A pixel map with its pixel block, extension record and colour table, all owned by it.
PixMapHandle qdNewPixMapWithPixels(Rect const& bounds, int16_t depth, CTabHandle table, bool fillWhite, OSErr* err)
{
    *err = CheckBounds(bounds);
    if (*err != noErr)
        return nullptr;
    if (depth != 1 && depth != 8 && depth != 32) {
        *err = paramErr;
        return nullptr;
    }
    // Asked only after the bounds and depth have passed, so a call rejected for its arguments does
    // not use up a skip or a forced failure.
    if (qdFailAllocation()) {
        *err = cNoMemErr;
        return nullptr;
    }
    int32_t width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;
    int32_t rowBytes = RowBytesFor(width, depth);
    platform::UniqueHandle<PixMap> pm(reinterpret_cast<PixMapHandle>(NewHandleClear(sizeof(PixMap))));
    platform::UniquePtr pixels(NewPtrClear(Size(int64_t(rowBytes) * height)));
    auto* ext = reinterpret_cast<PixMapExt*>(NewPtrClear(sizeof(PixMapExt)));
    // The caller's table is copied, so the map can free its own without touching the caller's.
    // Above 8 bits the table argument is ignored and an empty table takes its place.
    CTabHandle ctab = depth <= 8 ? (table ? qdCopyCTab(table) : qdGreyTable(depth)) : qdNewCTab(0);
    // All four allocations are tested together. The map and pixels are released by their owning
    // wrappers on return, but ext and ctab are raw and have to be freed by hand.
    if (!pm || !pixels || !ext || !ctab) {
        if (ext)
            DisposePtr(reinterpret_cast<Ptr>(ext));
        if (ctab)
            DisposeHandle(reinterpret_cast<Handle>(ctab));
        *err = cNoMemErr;
        return nullptr;
    }
    // The block starts zeroed, and in the default grey ramp index 0 is already white, so only
    // direct colour needs filling.
    if (fillWhite && depth == 32)
        std::memset(pixels.get(), 0xFF, size_t(rowBytes) * size_t(height));
    *ext = PixMapExt { kPixMapExtMagic, rowBytes, 0, nullptr };
    PixMap& p = **pm.get();
    // Nothing after this point can fail, so ownership of the pixels can move from the wrapper into
    // the map.
    p.baseAddr = pixels.release();
    // This 16-bit field keeps only the masked bits plus the flag. The full row size is in the
    // extension, which GetPixRowBytes consults first.
    p.rowBytes = int16_t((rowBytes & kRowBytesMask) | kPixMapFlag);
    p.bounds = bounds;
    p.hRes = p.vRes = k72Dpi;
    p.pixelSize = depth;
    p.pixelType = depth > 8 ? 16 : 0;
    p.cmpCount = depth > 8 ? 3 : 1;
    p.cmpSize = depth > 8 ? 8 : depth;
    p.pixelFormat = uint32_t(depth);
    p.pmTable = ctab;
    p.pmExt = ext;
    if (depth > 8)
        (*ctab)->ctSeed = 3 * p.cmpSize;
    return pm.release();
}

void qdFreePixMapWithPixels(PixMapHandle pm)
{
    if (!pm)
        return;
    // The pixels, extension and table are reachable only through the map, so the map's own handle
    // has to go last.
    DisposePtr((*pm)->baseAddr);
    if (PixMapExt* ext = Ext(*pm))
        DisposePtr(reinterpret_cast<Ptr>(ext));
    if ((*pm)->pmTable)
        DisposeHandle(reinterpret_cast<Handle>((*pm)->pmTable));
    DisposeHandle(reinterpret_cast<Handle>(pm));
}

}

namespace platform::qd {

PixMapExt* Ext(PixMap const* pm)
{
    auto* ext = static_cast<PixMapExt*>(pm->pmExt);
    // A map without an extension, such as one from NewPixMap, yields null here, and so does one
    // whose magic differs. Callers must handle that.
    return ext && ext->magic == kPixMapExtMagic ? ext : nullptr;
}

OSErr CheckBounds(Rect const& r)
{
    // Widened before subtracting, since a rectangle from -32768 to 32767 is 65535 wide and does
    // not fit in 16 bits. Empty or inverted bounds are a parameter error; oversized ones are
    // reported as lack of memory.
    int32_t w = int32_t(r.right) - r.left, h = int32_t(r.bottom) - r.top;
    if (w <= 0 || h <= 0)
        return paramErr;
    if (w > kMaxPixSide || h > kMaxPixSide || int64_t(w) * h > kMaxPixArea)
        return cNoMemErr;
    return noErr;
}

void SetQDError(QDErr err)
{
    g_qdError = err;
}

PixMapHandle NewPixMapWithPixels(Rect const& bounds, int16_t depth, CTabHandle table, bool fillWhite, OSErr* err)
{
    return qdNewPixMapWithPixels(bounds, depth, table, fillWhite, err);
}

void FreePixMapWithPixels(PixMapHandle pm)
{
    qdFreePixMapWithPixels(pm);
}

int32_t TableEntries(CTabHandle table)
{
    if (!table || !*table)
        return 0;
    Size size = GetHandleSize(reinterpret_cast<Handle>(table));
    if (size < Size(kCTabHeader))
        return 0;
    int32_t stored = int32_t((size_t(size) - kCTabHeader) / kCSpecSize);
    // The count is limited by what the handle really holds. A table claiming ctSize 255 in a
    // 24-byte handle has room for (24 - 8) / 8 = 2 entries, so 2 is returned and loops over it
    // stay inside the block.
    return std::clamp<int32_t>((*table)->ctSize + 1, 0, std::min(stored, 256));
}

void BuildLookup(CTabHandle table, int16_t depth, uint32_t lut[256])
{
    int32_t n = TableEntries(table);
    if (n == 0) {
        int32_t levels = 1 << std::min<int16_t>(depth, 8);
        for (int32_t i = 0; i < 256; ++i) {
            // Indices beyond the last level repeat it. At depth 1, index 0 gives 255 and indices 1
            // to 255 give 0; at depth 8, index 100 gives 155.
            uint8_t g = uint8_t(255 - (std::min(i, levels - 1) * 255) / (levels - 1));
            lut[i] = Pack(0xFF, g, g, g);
        }
        return;
    }
    // Tables may be short or sparse, so indices that no entry names are set to opaque black first.
    for (int32_t i = 0; i < 256; ++i)
        lut[i] = Pack(0xFF, 0, 0, 0);
    bool device = ((*table)->ctFlags & 0x8000) != 0;
    for (int32_t i = 0; i < n; ++i) {
        ColorSpec const& cs = (*table)->ctTable[i];
        // With the flag set, an entry's position is its pixel index; otherwise its value field is.
        // The mask keeps the write inside the 256 slots, and where two entries share a value the
        // later one wins.
        int32_t index = device ? i : (cs.value & 0xFF);
        lut[index] = PackRGB(cs.rgb);
    }
}

uint32_t ColorToPixel(RGBColor const& c, PixDesc const& d)
{
    if (d.depth == 32)
        return PackRGB(c);
    // The weights add up to 100, so the sum peaks at 6553500 and fits in 32 bits. At depth 1, pure
    // green gives 38665 and becomes 0 (white), while pure red gives 19660 and becomes 1 (black).
    uint32_t luminance = (uint32_t(c.red) * 30 + uint32_t(c.green) * 59 + uint32_t(c.blue) * 11) / 100;
    if (d.depth == 1)
        return luminance < 0x8000 ? 1 : 0;
    uint32_t lut[256];
    BuildLookup(d.table, d.depth, lut);
    int32_t n = TableEntries(d.table) ? 256 : (1 << std::min<int16_t>(d.depth, 8));
    uint32_t want = PackRGB(c);
    uint32_t best = 0;
    int64_t bestDist = INT64_MAX;
    for (int32_t i = 0; i < n; ++i) {
        int32_t dr = int32_t(ChanR(lut[i])) - ChanR(want), dg = int32_t(ChanG(lut[i])) - ChanG(want),
                db = int32_t(ChanB(lut[i])) - ChanB(want);
        int64_t dist = int64_t(dr) * dr + int64_t(dg) * dg + int64_t(db) * db;
        // The strict comparison keeps the lowest index when several colours are equally near.
        if (dist < bestDist) {
            bestDist = dist;
            best = uint32_t(i);
        }
    }
    return best;
}

}

QDErr QDError()
{
    return g_qdError;
}

int32_t GetPixRowBytes(PixMapHandle pm)
{
    if (!pm || !*pm)
        return 0;
    if (PixMapExt* ext = Ext(*pm))
        return ext->rowBytes;
    return (*pm)->rowBytes & kRowBytesMask;
}

// Makes a map with a colour table but no pixels or extension: the cleared block leaves baseAddr
// and pmExt null. LockPixels therefore succeeds on it without counting anything.
PixMapHandle NewPixMap()
{
    auto pm = reinterpret_cast<PixMapHandle>(NewHandleClear(sizeof(PixMap)));
    CTabHandle ctab = qdNewCTab(0);
    if (!pm || !ctab) {
        DisposeHandle(reinterpret_cast<Handle>(pm));
        DisposeHandle(reinterpret_cast<Handle>(ctab));
        SetQDError(cNoMemErr);
        return nullptr;
    }
    PixMap& p = **pm;
    p.rowBytes = kPixMapFlag;
    p.hRes = p.vRes = k72Dpi;
    p.pixelType = 16;
    p.pixelSize = 32;
    p.cmpCount = 3;
    p.cmpSize = 8;
    p.pmTable = ctab;
    (*ctab)->ctSeed = 24;
    SetQDError(noErr);
    return pm;
}

// Frees the table and the map only. Pixel memory and an extension are left alone, so maps from
// NewPixMapWithPixels belong with FreePixMapWithPixels instead.
void DisposePixMap(PixMapHandle pm)
{
    if (!pm)
        return;
    if ((*pm)->pmTable)
        DisposeHandle(reinterpret_cast<Handle>((*pm)->pmTable));
    DisposeHandle(reinterpret_cast<Handle>(pm));
}

// A 'clut' resource: ctSeed i32, ctFlags i16, ctSize i16 (entries - 1), then per entry value i16
// and red, green, blue u16, all big-endian. The table handed out is the caller's copy.
CTabHandle GetCTable(int16_t id)
{
    Handle res = GetResource(FourCC("clut"), id);
    if (!res) {
        SetQDError(resNotFound);
        return nullptr;
    }
    platform::BeReader in(reinterpret_cast<uint8_t const*>(*res), size_t(GetHandleSize(res)));
    int32_t seed = in.I32();
    int16_t flags = in.I16();
    int32_t n = in.I16() + 1;
    // Checking that all n entries are present before allocating lets the loop below read without
    // further tests. A stored size of -1 gives n = 0, which is accepted as an empty table.
    if (!in.ok() || n < 0 || n > 256 || !in.Need(uint64_t(n), kCSpecSize)) {
        SetQDError(cResErr);
        return nullptr;
    }
    CTabHandle table = qdNewCTab(n);
    if (!table) {
        SetQDError(cNoMemErr);
        return nullptr;
    }
    (*table)->ctSeed = seed;
    (*table)->ctFlags = flags;
    for (int32_t i = 0; i < n; ++i) {
        int16_t value = in.I16();
        // Declarators are evaluated left to right, so the channels leave the reader in stored
        // order.
        uint16_t red = in.U16(), green = in.U16(), blue = in.U16();
        (*table)->ctTable[i] = ColorSpec { value, RGBColor { red, green, blue } };
    }
    SetQDError(noErr);
    return table;
}

void DisposeCTable(CTabHandle table)
{
    if (table)
        DisposeHandle(reinterpret_cast<Handle>(table));
}

Ptr GetPixBaseAddr(PixMapHandle pm)
{
    return pm ? (*pm)->baseAddr : nullptr;
}

QDErr NewGWorld(GWorldPtr* world, int16_t depth, Rect const* bounds, CTabHandle cTable, GDHandle device,
    GWorldFlags flags)
{
    *world = nullptr;
    if (depth == 0)
        depth = 32;
    OSErr err = noErr;
    // The world gets its own copy of cTable, so the caller still has to dispose of the one passed
    // in.
    PixMapHandle pm = qdNewPixMapWithPixels(*bounds, depth, cTable, false, &err);
    if (!pm) {
        SetQDError(err);
        return err;
    }
    auto port = reinterpret_cast<GrafPtr>(NewPtrClear(sizeof(GrafPort)));
    auto gd = reinterpret_cast<GDHandle>(NewHandleClear(sizeof(GDevice)));
    if (!port || !gd) {
        DisposePtr(reinterpret_cast<Ptr>(port));
        DisposeHandle(reinterpret_cast<Handle>(gd));
        // The port does not own the map until InitPort has succeeded, so each failure path up to
        // there frees it directly.
        qdFreePixMapWithPixels(pm);
        SetQDError(cNoMemErr);
        return cNoMemErr;
    }
    err = platform::qd::InitPort(port, pm, *bounds, platform::PortKind::Offscreen);
    if (err != noErr) {
        DisposePtr(reinterpret_cast<Ptr>(port));
        DisposeHandle(reinterpret_cast<Handle>(gd));
        qdFreePixMapWithPixels(pm);
        SetQDError(err);
        return err;
    }
    (*gd)->gdType = depth > 8 ? 2 : 0;
    (*gd)->gdPMap = pm;
    (*gd)->gdRect = *bounds;
    // DisposeGWorld finds the device through this field and frees it.
    port->device = gd;
    SetQDError(noErr);
    *world = port;
    return noErr;
}

GWorldFlags UpdateGWorld(GWorldPtr* world, int16_t depth, Rect const* bounds, CTabHandle cTable, GDHandle device,
    GWorldFlags flags)
{
    GrafPtr port = *world;
    if (!port || !BRELM_VERIFY(platform::IsLivePort(port), "UpdateGWorld: not an open offscreen world")
        || port->kind != platform::PortKind::Offscreen) {
        SetQDError(paramErr);
        return gwFlagErr;
    }
    PixMapHandle old = port->portPixMap;
    int16_t oldDepth = (*old)->pixelSize;
    if (depth == 0)
        depth = oldDepth;
    Rect oldBounds = (*old)->bounds;
    // Passing a table forces a rebuild even when depth and bounds are unchanged.
    if (depth == oldDepth && *bounds == oldBounds && !cTable) {
        SetQDError(noErr);
        return 0;
    }
    // At an unchanged depth the old table carries over. On a change, such as 8 to 1, null selects
    // the default table for the new depth.
    CTabHandle table = cTable ? cTable : (depth == oldDepth ? (*old)->pmTable : nullptr);
    OSErr err = noErr;
    // The replacement is built completely while the old map is still in place, so a failure leaves
    // the world as it was.
    PixMapHandle pm = qdNewPixMapWithPixels(*bounds, depth, table, false, &err);
    if (!pm) {
        SetQDError(err);
        return gwFlagErr;
    }
    GWorldFlags result = 0;
    if (depth == oldDepth) {
        PixDesc from = Describe(old), to = Describe(pm);
        if (flags & stretchPix)
            StretchPixels(from, to);
        else
            CopyOverlap(from, to);
        result |= (flags & stretchPix) ? GWorldFlags(stretchPix) : GWorldFlags(clipPix);
    } else {
        // Pixels are not converted between depths; the new map starts zeroed.
        result |= newDepth | reallocPix;
    }
    // Locks held on the old map carry over, and the owner link lets later LockPixels and
    // UnlockPixels calls keep the port's flag current. Both must be read or set before the old map
    // is freed.
    Ext(*pm)->lockCount = Ext(*old)->lockCount;
    Ext(*pm)->owner = port;
    // Any PixMapHandle the caller fetched earlier is dead after this and has to be fetched again
    // with GetGWorldPixMap.
    qdFreePixMapWithPixels(old);
    port->portPixMap = pm;
    port->portRect = *bounds;
    RectRgn(port->visRgn, bounds);
    port->pixRowBytes = GetPixRowBytes(pm);
    (*port->device)->gdPMap = pm;
    (*port->device)->gdRect = *bounds;
    (*port->device)->gdType = depth > 8 ? 2 : 0;
    SetQDError(noErr);
    return result;
}

void DisposeGWorld(GWorldPtr world)
{
    if (!world || !BRELM_VERIFY(platform::IsLivePort(world), "DisposeGWorld: not an open offscreen world"))
        return;
    platform::qd::ForgetPort(world);
    // The device handle is stored in the port block, so it is read out before the port is closed
    // and its memory released.
    GDHandle gd = world->device;
    platform::qd::ForgetDevice(gd);
    ClosePort(world); // Frees the pixel map too.
    DisposeHandle(reinterpret_cast<Handle>(gd));
    DisposePtr(reinterpret_cast<Ptr>(world));
}

PixMapHandle GetGWorldPixMap(GWorldPtr world)
{
    return world ? world->portPixMap : nullptr;
}

GDHandle GetGWorldDevice(GWorldPtr world)
{
    return world ? world->device : nullptr;
}

Boolean LockPixels(PixMapHandle pm)
{
    if (!pm)
        return kFalse;
    if (PixMapExt* ext = Ext(*pm)) {
        ++ext->lockCount;
        // The port's copy is only 8 bits wide. Capping it stops a count of 256 from wrapping to 0
        // and looking unlocked.
        if (ext->owner)
            ext->owner->pixelsLocked = uint8_t(std::min(ext->lockCount, 255));
    }
    return kTrue;
}

void UnlockPixels(PixMapHandle pm)
{
    if (!pm)
        return;
    if (PixMapExt* ext = Ext(*pm)) {
        // Surplus unlocks are ignored, so the count stays at zero and a later lock still
        // registers.
        if (ext->lockCount > 0)
            --ext->lockCount;
        if (ext->owner)
            ext->owner->pixelsLocked = uint8_t(std::min(ext->lockCount, 255));
    }
}

GWorldFlags GetPixelsState(PixMapHandle pm)
{
    if (!pm)
        return 0;
    PixMapExt* ext = Ext(*pm);
    return ext && ext->lockCount > 0 ? GWorldFlags(pixelsLocked) : GWorldFlags(0);
}

namespace platform {

void FailNextGWorldAllocations(int count, int skip)
{
    // The skip count is stored before the failure count, because a positive failure count is what
    // arms qdFailAllocation. A count of zero or less disarms it and clears the skips.
    g_skipAllocations = count > 0 ? skip : 0;
    g_failAllocations = count;
}

}
