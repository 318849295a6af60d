// GIF pictures through giflib: every frame is composited onto the logical screen in file order
// (transparent pixels show what lies below, disposal applied after each frame), and each frame
// keeps the whole screen as it stands after it: pixels A, R, G, B with alpha 255 where painted and
// all zero where no frame has painted, and a mask from the alpha.
//
// Sizes are checked before anything is allocated: the screen and each frame against the picture
// limits, and all frames together against kImMaxGifBytes (frames past it are left out). Colour
// indices past the colour map and frame pixels past the screen are left out. A frame whose data
// ends early keeps the rows that arrived, and decoding stops there.

#include "props/image_internal.h"
#include "props/image_object.h"
#include "props/iu_codec.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

struct imGifReadRec {
    uint8_t const* data;
    uint32_t size;
    uint32_t position;
};

int imGifRead(GifFileType* gif, GifByteType* out, int asked)
{
    auto* r = static_cast<imGifReadRec*>(gif->UserData);
    uint32_t left = r->size - r->position;
    uint32_t take = std::min<uint32_t>(uint32_t(std::max(asked, 0)), left);
    std::memcpy(out, r->data + r->position, take);
    r->position += take;
    return int(take);
}

struct imGifCloser {
    GifFileType* gif;
    ~imGifCloser()
    {
        int err = 0;
        if (gif)
            (void)DGifCloseFile(gif, &err); // Ignored: reading is over.
    }
};

// Reads the frame's raster into raster (width x height indices, display order); rowRead marks
// the rows that arrived. False when the data ends or breaks first.
bool imGifReadRaster(GifFileType* gif, int width, int height, bool interlaced, std::vector<uint8_t>& raster,
    std::vector<uint8_t>& rowRead)
{
    static constexpr int kStart[4] = { 0, 4, 2, 1 };
    static constexpr int kStep[4] = { 8, 8, 4, 2 };
    int const passes = interlaced ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        int const start = interlaced ? kStart[pass] : 0;
        int const step = interlaced ? kStep[pass] : 1;
        for (int y = start; y < height; y += step) {
            if (DGifGetLine(gif, raster.data() + size_t(y) * size_t(width), width) == GIF_ERROR)
                return false;
            rowRead[size_t(y)] = 1;
        }
    }
    return true;
}

}

GifImageObject::GifImageObject(Handle data)
{
    imGifReadRec reader { props::ImBytes(data), props::ImSize(data), 0 };
    if (!reader.data)
        throw ImBadGif();
    int err = 0;
    imGifCloser file { DGifOpen(&reader, imGifRead, &err) };
    GifFileType* gif = file.gif;
    if (!gif)
        throw ImBadGif();
    int const screenW = gif->SWidth, screenH = gif->SHeight;
    if (!props::ImSizeAllowed(screenW, screenH))
        throw ImBadGif();
    m_bounds = Rect { 0, 0, int16_t(screenH), int16_t(screenW) };
    size_t const screenBytes = size_t(screenW) * size_t(screenH) * 4;

    std::vector<uint8_t> canvas(screenBytes, 0);
    std::vector<uint8_t> saved;
    std::vector<uint8_t> raster, rowRead;
    GraphicsControlBlock control { DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR };
    uint64_t held = 0;
    bool more = true;
    while (more) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR)
            break;
        if (type == TERMINATE_RECORD_TYPE)
            break;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR)
                break;
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4)
                (void)DGifExtensionToGCB(ext[0], ext + 1, &control); // Ignored: the length is checked.
            while (ext) {
                if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) {
                    more = false;
                    break;
                }
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE)
            break;
        if (DGifGetImageDesc(gif) == GIF_ERROR)
            break;
        GifImageDesc const desc = gif->Image;
        int const fw = desc.Width, fh = desc.Height;
        if (!props::ImSizeAllowed(fw, fh))
            break;
        raster.assign(size_t(fw) * size_t(fh), 0);
        rowRead.assign(size_t(fh), 0);
        more = imGifReadRaster(gif, fw, fh, desc.Interlace, raster, rowRead);
        ColorMapObject const* colours = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        GraphicsControlBlock const frameControl = control;
        control = GraphicsControlBlock { DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR };
        if (!colours || !colours->Colors)
            continue;
        if (held + screenBytes > kImMaxGifBytes)
            break;

        if (frameControl.DisposalMode == DISPOSE_PREVIOUS)
            saved = canvas;
        // The frame's part of the screen.
        int const x0 = std::max(0, int(desc.Left)), y0 = std::max(0, int(desc.Top));
        int const x1 = std::max(x0, std::min(screenW, desc.Left + fw));
        int const y1 = std::max(y0, std::min(screenH, desc.Top + fh));
        for (int y = y0; y < y1; ++y) {
            if (!rowRead[size_t(y - desc.Top)])
                continue;
            uint8_t const* in = raster.data() + size_t(y - desc.Top) * size_t(fw) + size_t(x0 - desc.Left);
            uint8_t* out = canvas.data() + (size_t(y) * size_t(screenW) + size_t(x0)) * 4;
            for (int x = x0; x < x1; ++x, ++in, out += 4) {
                int const index = *in;
                if (index == frameControl.TransparentColor || index >= colours->ColorCount)
                    continue;
                GifColorType const& c = colours->Colors[index];
                out[0] = 0xFF;
                out[1] = c.Red;
                out[2] = c.Green;
                out[3] = c.Blue;
            }
        }

        GifFrameRec frame { 0, nullptr, nullptr };
        frame.pixels = props::ImNewPixels(screenW, screenH);
        if (!frame.pixels)
            break;
        uint8_t* base = reinterpret_cast<uint8_t*>((*frame.pixels)->baseAddr);
        int32_t const rowBytes = GetPixRowBytes(frame.pixels);
        for (int y = 0; y < screenH; ++y)
            std::memcpy(base + size_t(y) * size_t(rowBytes), canvas.data() + size_t(y) * size_t(screenW) * 4,
                size_t(screenW) * 4);
        if (frameControl.DelayTime > 0)
            frame.delay = uint16_t(std::min(frameControl.DelayTime * 60 / 100, 65535));
        frame.mask = props::ImNewMask(frame.pixels, false);
        m_frames.push_back(frame);
        held += screenBytes;

        if (frameControl.DisposalMode == DISPOSE_BACKGROUND) {
            for (int y = y0; y < y1; ++y)
                std::memset(canvas.data() + (size_t(y) * size_t(screenW) + size_t(x0)) * 4, 0, size_t(x1 - x0) * 4);
        } else if (frameControl.DisposalMode == DISPOSE_PREVIOUS && !saved.empty()) {
            canvas.swap(saved);
        }
    }
    if (m_frames.empty())
        throw ImBadGif();
}
