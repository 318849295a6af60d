#pragma once
// Decoded pictures: a GIF, PNG or JPEG file held in a handle becomes a 32-bit pixel map (bytes
// A, R, G, B per pixel, alpha 255 opaque) with an 8-bit grey mask whose value is the opacity
// (gGryClrTbl), drawn with a masked copy. A GIF object holds every frame and animates by the
// clock. The plain decoder calls serve callers that manage their own offscreens.
//
// Pictures come from the network: a picture wider or higher than kMaxPixSide, or of more than
// kMaxPixArea pixels, is refused before anything is allocated, and an animated GIF keeps frames
// only up to kImMaxGifBytes of pixels. Main thread only; each decode keeps its state to itself.

#include "platform/event/event.h"
#include "platform/qd/qd.h"
#include "shell/dvf_errors.h"

#include <cstdint>
#include <vector>

// The decoded pixels all frames of one animated GIF may hold together.
constexpr uint64_t kImMaxGifBytes = 256ull << 20;

class ImageObject {
public:
    ImageObject() = default;
    virtual ~ImageObject();
    ImageObject(ImageObject const&) = delete;
    ImageObject& operator=(ImageObject const&) = delete;

    // Whether the picture changed since it was last drawn.
    virtual bool NeedsUpdate();
    virtual PixMapHandle GetPixMap();   // The 32-bit pixels, or null.
    virtual PixMapHandle GetMaskMap();  // The 8-bit mask, or null (draw opaque).
    virtual void ClearPixMap();         // Every byte of the pixel rows to 0.
    // Draws into port's pixels over dst (the port's bounds when null), clipped to clip when given;
    // black on white. Nothing without pixels.
    virtual void RenderInGWorld(GrafPtr port, Rect const* dst, RgnHandle clip);
    // The same into a pixel map (dst null: the map's bounds); the port's colours are left alone.
    virtual void RenderInPixMap(PixMapHandle map, Rect const* dst, RgnHandle clip);

    // (0, 0, height, width) of the picture; empty when nothing could be decoded.
    Rect Bounds() const { return m_bounds; }

protected:
    // Draws pixels through mask (when given) into port over dst (its bounds when null), black on white.
    static void imDrawInPort(PixMapHandle pixels, PixMapHandle mask, Rect const& source, GrafPtr port,
        Rect const* dst, RgnHandle clip);
    // Draws pixels through mask (when given) into the destination bit map.
    static void imDraw(PixMapHandle pixels, PixMapHandle mask, Rect const& source, BitMap const* dstBits,
        Rect const& dst, RgnHandle clip);

    Rect m_bounds {};
    PixMapHandle m_pixels { nullptr };
    PixMapHandle m_mask { nullptr };
};

// Every colour type and depth arrives as 8-bit A, R, G, B; the mask is the alpha. A PNG that fails
// part way keeps what was decoded, without a mask.
class PNGImageObject : public ImageObject {
public:
    explicit PNGImageObject(Handle data);
};

// Opaque pixels (alpha 255) and a mask set whole. A JPEG whose header cannot be read gives no
// maps; one that ends early keeps what was decoded, the rest grey.
class JPEGImageObject : public ImageObject {
public:
    explicit JPEGImageObject(Handle data);
};

// One decoded GIF frame: the whole logical screen as it stands after the frame.
struct GifFrameRec {
    uint16_t delay;       // Ticks the frame stays; 0 when the file gives none.
    PixMapHandle pixels;  // 32-bit picture of the screen.
    PixMapHandle mask;    // 8-bit mask from the alpha.
};

// A GIF the decoder rejects (no screen, or no frame at all).
class ImBadGif : public dv_exception {
public:
    ImBadGif()
        : dv_exception("bad gif", 0)
    {
    }
};

// Every frame composited onto the screen (disposal applied), pixels with alpha 0 where nothing
// was painted. Throws ImBadGif when the data gives no frame.
class GifImageObject : public ImageObject {
public:
    explicit GifImageObject(Handle data);
    ~GifImageObject() override;

    bool NeedsUpdate() override;
    // Frame 0, whatever frame is shown.
    PixMapHandle GetPixMap() override;
    PixMapHandle GetMaskMap() override;
    void ClearPixMap() override;
    // Advance the animation when its time has come, then draw the current frame.
    void RenderInGWorld(GrafPtr port, Rect const* dst, RgnHandle clip) override;
    void RenderInPixMap(PixMapHandle map, Rect const* dst, RgnHandle clip) override;

    uint32_t FrameCount() const { return uint32_t(m_frames.size()); }
    uint32_t CurrentFrame() const { return m_currentFrame; }
    GifFrameRec const& Frame(uint32_t i) const { return m_frames.at(i); }

private:
    void imAdvance();

    uint32_t m_nextFrameTime { 0 };
    uint32_t m_currentFrame { 0 };
    std::vector<GifFrameRec> m_frames;
};

// Sniffers: each looks only at the first bytes; data shorter than that is not recognised.
bool IsGIF(Handle data);   // "GIF"
bool IsPNG(Handle data);   // 137 80 78 71
bool IsJPEG(Handle data);  // 32 bytes or more, and FF D8 first or "JFIF"/"JFXX" at offset 6

// The picture in data (GIF, then PNG, then JPEG), or null for data of no known kind. The handle
// stays the caller's. Throws ImBadGif for a GIF the decoder rejects. The caller deletes the object.
ImageObject* ImageObjectFromHandle(Handle data);
// The picture in the named file of the program's bundle resources; null when the file is missing,
// unreadable or no picture, including a GIF the decoder rejects.
ImageObject* ImageObjectFromBundleResource(char const* name);

// Reads only the PNG header: *frame = (0, 0, height, width). noErr; -1 when libpng reports an
// error (also for a picture past the size limits); memFullErr when its records cannot be made.
[[nodiscard]] OSErr GetPNGFrame(Handle data, Rect* frame);
// Decodes the whole PNG into the 32-bit pixels of a destination of exactly the picture's size
// (paramErr for another size or depth). Results as GetPNGFrame.
[[nodiscard]] OSErr PNGRender(Handle data, GWorldPtr destination);
[[nodiscard]] OSErr PNGRenderPixMap(Handle data, PixMapHandle destination);
// Reads only the JPEG header: *frame = (0, 0, height, width), or all zero when it cannot be read.
void GetJPEGFrame(Handle data, Rect* frame);
// Decodes the JPEG and copies it into port with its top-left at offset, clipped to the port.
// noErr; -1 when the picture cannot be decoded (the port is then unchanged). A picture that ends
// early is drawn as far as it goes.
[[nodiscard]] OSErr JPEGRender(Handle data, GrafPtr port, Point offset);
