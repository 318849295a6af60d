// Decoded pictures: the base class's maps and drawing, the GIF animation, the sniffers and the
// factories.

#include "props/image_object.h"

#include "platform/files/files.h"
#include "platform/event/event.h"
#include "platform/memory/memory.h"
#include "props/image_internal.h"
#include "props/iu_codec.h"
#include "shell/dvf_offscreen.h"

#include <cstdio>
#include <cstring>
#include <string>

// Turns encoded picture bytes into objects that hold pixel maps and draws them with CopyBits or
// CopyDeepMask. The factories sniff the data and construct the matching class; a decoder asks for
// its output rows through ImPreparePixMap, which makes a map, or ImPrepareExact, which checks one
// the caller already has. The base class draws its single pixel and mask pair, while the GIF class
// draws from its own frame list. Drawing is what moves a GIF forward: NeedsUpdate only reports
// that a frame is due, so an animation stands still unless someone then draws it.
PixMapHandle props::ImNewPixels(int32_t width, int32_t height)
{
    if (!ImSizeAllowed(width, height))
        return nullptr;
    Rect bounds { 0, 0, int16_t(height), int16_t(width) };
    PixMapHandle pm = nullptr;
    if (DVF_CreatePixMap(&pm, &bounds, nullptr, 32) != noErr)
        return nullptr;
    return pm;
}

// The mask copies the bounds of pixels, so both maps match cell for cell in a masked copy. pixels
// must be a valid map; the result belongs to the caller.
PixMapHandle props::ImNewMask(PixMapHandle pixels, bool opaque)
{
    Rect bounds = (*pixels)->bounds;
    PixMapHandle mask = nullptr;
    if (DVF_CreatePixMap(&mask, &bounds, gGryClrTbl, 8) != noErr)
        return nullptr;
    if (opaque) {
        size_t size = size_t(GetPixRowBytes(mask)) * size_t(bounds.bottom - bounds.top);
        std::memset((*mask)->baseAddr, 0xFF, size);
    } else {
        (void)IuMaskFromAlpha(pixels, mask, bounds, false); // Ignored: an all-clear mask is a mask too.
    }
    return mask;
}

// context points at the variable that receives the map. It is stored before any row is decoded, so
// when PNGImageObject passes &m_pixels, a decode that fails later leaves its partial picture owned
// by the object.
OSErr props::ImPreparePixMap(void* context, int32_t width, int32_t height, ImRowsRec* rows)
{
    PixMapHandle pm = ImNewPixels(width, height);
    if (!pm)
        return memFullErr;
    *static_cast<PixMapHandle*>(context) = pm;
    *rows = { reinterpret_cast<uint8_t*>((*pm)->baseAddr), GetPixRowBytes(pm) };
    return noErr;
}

// Here context is the map itself, not a pointer to a variable. Nothing is allocated and ownership
// does not move.
OSErr props::ImPrepareExact(void* context, int32_t width, int32_t height, ImRowsRec* rows)
{
    auto pm = static_cast<PixMapHandle>(context);
    if (!pm || !*pm || !(*pm)->baseAddr || (*pm)->pixelSize != 32)
        return paramErr;
    Rect const b = (*pm)->bounds;
    // A decoder writes width * 4 bytes to every row, so a picture 100 wide needs rows of at least
    // 400 bytes.
    if (b.right - b.left != width || b.bottom - b.top != height || GetPixRowBytes(pm) < width * 4)
        return paramErr;
    *rows = { reinterpret_cast<uint8_t*>((*pm)->baseAddr), GetPixRowBytes(pm) };
    return noErr;
}

ImageObject::~ImageObject()
{
    if (m_pixels)
        DVF_DisposePixMap(m_pixels);
    if (m_mask)
        DVF_DisposePixMap(m_mask);
}

bool ImageObject::NeedsUpdate() { return false; }
PixMapHandle ImageObject::GetPixMap() { return m_pixels; }
PixMapHandle ImageObject::GetMaskMap() { return m_mask; }

namespace {

void imClear(PixMapHandle pm)
{
    if (!pm || !(*pm)->baseAddr)
        return;
    Rect const b = (*pm)->bounds;
    // Row padding is cleared too, and the alpha bytes become 0 along with the colours.
    std::memset((*pm)->baseAddr, 0, size_t(b.bottom - b.top) * size_t(GetPixRowBytes(pm)));
}

}

void ImageObject::ClearPixMap() { imClear(m_pixels); }

void ImageObject::imDraw(PixMapHandle pixels, PixMapHandle mask, Rect const& source, BitMap const* dstBits,
    Rect const& dst, RgnHandle clip)
{
    auto const* src = reinterpret_cast<BitMap const*>(*pixels);
    if (mask) {
        Rect const maskRect = (*mask)->bounds;
        // With a mask the whole map is copied and source is not consulted; source counts only for
        // the plain copy.
        Rect const srcRect = (*pixels)->bounds;
        CopyDeepMask(src, reinterpret_cast<BitMap const*>(*mask), dstBits, &srcRect, &maskRect, &dst, srcCopy, clip);
    } else {
        CopyBits(src, dstBits, &source, &dst, srcCopy, clip);
    }
}

void ImageObject::imDrawInPort(PixMapHandle pixels, PixMapHandle mask, Rect const& source, GrafPtr port,
    Rect const* dst, RgnHandle clip)
{
    platform::GWorldSaver saver;
    SetGWorld(port, nullptr);
    // CopyBits tints its result with the port's colours; black on white leaves the pixels as they
    // are.
    ForeColor(blackColor);
    BackColor(whiteColor);
    Rect target;
    if (dst)
        target = *dst;
    else
        GetPortBounds(port, &target);
    imDraw(pixels, mask, source, GetPortBitMapForCopyBits(port), target, clip);
}

void ImageObject::RenderInGWorld(GrafPtr port, Rect const* dst, RgnHandle clip)
{
    if (m_pixels && port)
        imDrawInPort(m_pixels, m_mask, m_bounds, port, dst, clip);
}

void ImageObject::RenderInPixMap(PixMapHandle map, Rect const* dst, RgnHandle clip)
{
    if (!m_pixels || !map)
        return;
    Rect target = dst ? *dst : (*map)->bounds;
    imDraw(m_pixels, m_mask, m_bounds, reinterpret_cast<BitMap const*>(*map), target, clip);
}

// Frames own their maps. The base destructor runs afterwards and disposes only m_pixels and
// m_mask.
GifImageObject::~GifImageObject()
{
    for (GifFrameRec& f : m_frames) {
        if (f.pixels)
            DVF_DisposePixMap(f.pixels);
        if (f.mask)
            DVF_DisposePixMap(f.mask);
    }
}

bool GifImageObject::NeedsUpdate()
{
    if (m_frames.size() < 2)
        return false;
    if (TickCount() >= m_nextFrameTime)
        return true;
    platform::WakeAtTick(m_nextFrameTime); // The event wait ends when the next frame is due.
    return false;
}

PixMapHandle GifImageObject::GetPixMap() { return m_frames.empty() ? nullptr : m_frames[0].pixels; }
PixMapHandle GifImageObject::GetMaskMap() { return m_frames.empty() ? nullptr : m_frames[0].mask; }
void GifImageObject::ClearPixMap()
{
    if (!m_frames.empty())
        imClear(m_frames[0].pixels);
}

// Moves at most one frame per call and counts the delay from now, so a late draw never causes
// catching up: due at tick 100, drawn at 130 with a delay of 10, the next frame is due at 140.
void GifImageObject::imAdvance()
{
    if (m_frames.size() < 2)
        return;
    UInt32 now = TickCount();
    if (now < m_nextFrameTime)
        return;
    m_currentFrame = uint32_t((m_currentFrame + 1) % m_frames.size());
    m_nextFrameTime = now + m_frames[m_currentFrame].delay;
}

void GifImageObject::RenderInGWorld(GrafPtr port, Rect const* dst, RgnHandle clip)
{
    // This runs before the port is checked, so a call with a null port still advances the
    // animation.
    imAdvance();
    if (m_frames.empty() || !port)
        return;
    GifFrameRec const& f = m_frames[m_currentFrame];
    // The frame's pixels are dereferenced unchecked, so every entry in m_frames must have a pixel
    // map; its mask may be null.
    imDrawInPort(f.pixels, f.mask, (*f.pixels)->bounds, port, dst, clip);
}

void GifImageObject::RenderInPixMap(PixMapHandle map, Rect const* dst, RgnHandle clip)
{
    imAdvance();
    if (m_frames.empty() || !map)
        return;
    GifFrameRec const& f = m_frames[m_currentFrame];
    Rect target = dst ? *dst : (*map)->bounds;
    imDraw(f.pixels, f.mask, (*f.pixels)->bounds, reinterpret_cast<BitMap const*>(*map), target, clip);
}

bool IsGIF(Handle data)
{
    return props::ImSize(data) >= 3 && std::memcmp(props::ImBytes(data), "GIF", 3) == 0;
}

bool IsPNG(Handle data)
{
    // These are the first four of the eight PNG signature bytes.
    static constexpr uint8_t kSignature[4] = { 137, 80, 78, 71 };
    return props::ImSize(data) >= 4 && std::memcmp(props::ImBytes(data), kSignature, 4) == 0;
}

bool IsJPEG(Handle data)
{
    // The minimum also keeps the comparisons at offset 6 inside the data.
    if (props::ImSize(data) < 32)
        return false;
    uint8_t const* p = props::ImBytes(data);
    return (p[0] == 0xFF && p[1] == 0xD8) || std::memcmp(p + 6, "JFIF", 4) == 0 || std::memcmp(p + 6, "JFXX", 4) == 0;
}

// A non-null result means only that the kind was recognised: a PNG that fails before its map is
// made still returns an object, with null maps.
ImageObject* ImageObjectFromHandle(Handle data)
{
    if (IsGIF(data))
        return new GifImageObject(data);
    if (IsPNG(data))
        return new PNGImageObject(data);
    if (IsJPEG(data))
        return new JPEGImageObject(data);
    return nullptr;
}

ImageObject* ImageObjectFromBundleResource(char const* name)
{
    if (!name)
        return nullptr;
    for (char const* c = name; *c; ++c) {
        // The cast matters where char is signed, since bytes from 0x80 up would compare as
        // negative.
        if (uint8_t(*c) >= 0x80)
            return nullptr; // Bundle names are plain ASCII.
    }
    std::string path;
    if (platform::GetBundleResourcePath(name, &path) != noErr)
        return nullptr;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return nullptr;
    ImageObject* picture = nullptr;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        long size = std::ftell(f);
        // An empty file gets no handle and so ends as a null picture.
        Handle h = size > 0 && size < 0x7FFFFFFF ? NewHandleClear(Size(size)) : nullptr;
        std::rewind(f);
        if (h && std::fread(*h, 1, size_t(size), f) == size_t(size)) {
            // Catching here lets a rejected GIF still reach the handle and file cleanup below.
            try {
                picture = ImageObjectFromHandle(h);
            } catch (ImBadGif const&) {
                picture = nullptr;
            }
        }
        DisposeHandle(h);
    }
    std::fclose(f);
    return picture;
}
