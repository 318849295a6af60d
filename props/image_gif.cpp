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

// Where a frame lies on the screen, cut to it (empty when the frame lies outside).
struct imGifAreaRec {
    int x0, y0, x1, y1;
};

imGifAreaRec imGifArea(GifImageDesc const& desc, int screenW, int screenH)
{
    int x0 = std::max(0, int(desc.Left)), y0 = std::max(0, int(desc.Top));
    int x1 = std::max(x0, std::min(screenW, desc.Left + desc.Width));
    int y1 = std::max(y0, std::min(screenH, desc.Top + desc.Height));
    return { x0, y0, x1, y1 };
}

// Copies the area's pixels between a screen-sized map's rows and a packed buffer.
void imGifAreaCopy(uint8_t* screen, int32_t rowBytes, imGifAreaRec const& a, std::vector<uint8_t>& packed, bool save)
{
    size_t const width = size_t(a.x1 - a.x0) * 4;
    size_t const bytes = width * size_t(a.y1 - a.y0);
    if (save)
        packed.resize(bytes);
    // An area off the screen has nothing to keep; a restore never reads past what was kept.
    if (bytes == 0 || packed.size() < bytes)
        return;
    for (int y = a.y0; y < a.y1; ++y) {
        uint8_t* row = screen + size_t(y) * size_t(rowBytes) + size_t(a.x0) * 4;
        uint8_t* keep = packed.data() + size_t(y - a.y0) * width;
        if (save)
            std::memcpy(keep, row, width);
        else
            std::memcpy(row, keep, width);
    }
}

// Reads the frame's lines (in the file's order, interlaced or not) and paints each onto the
// screen map as it arrives; transparent indices and indices past the colour map leave the screen
// as it was. False when the data ends or breaks first (the lines that arrived stay painted).
bool imGifPaintFrame(GifFileType* gif, GifImageDesc const& desc, ColorMapObject const* colours, int transparent,
    uint8_t* screen, int32_t rowBytes, imGifAreaRec const& area, std::vector<uint8_t>& line)
{
    static constexpr int kStart[4] = { 0, 4, 2, 1 };
    static constexpr int kStep[4] = { 8, 8, 4, 2 };
    int const width = desc.Width, height = desc.Height;
    line.resize(size_t(width));
    int const passes = desc.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        int const start = desc.Interlace ? kStart[pass] : 0;
        int const step = desc.Interlace ? kStep[pass] : 1;
        for (int row = start; row < height; row += step) {
            if (DGifGetLine(gif, line.data(), width) == GIF_ERROR)
                return false;
            int const y = desc.Top + row;
            if (!screen || y < area.y0 || y >= area.y1)
                continue;
            uint8_t const* in = line.data() + (area.x0 - desc.Left);
            uint8_t* out = screen + size_t(y) * size_t(rowBytes) + size_t(area.x0) * 4;
            for (int x = area.x0; x < area.x1; ++x, ++in, out += 4) {
                int const index = *in;
                if (index == transparent || index >= colours->ColorCount)
                    continue;
                GifColorType const& c = colours->Colors[index];
                out[0] = 0xFF;
                out[1] = c.Red;
                out[2] = c.Green;
                out[3] = c.Blue;
            }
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
    uint64_t const screenBytes = uint64_t(screenW) * uint64_t(screenH) * 4;

    // Each frame's map starts as the previous one after that frame's disposal; the area a frame
    // disposed to the previous picture covers is kept aside before it paints.
    std::vector<uint8_t> line, before;
    GraphicsControlBlock control { DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR };
    int previousDisposal = DISPOSAL_UNSPECIFIED;
    imGifAreaRec previousArea {};
    uint64_t held = 0;
    bool more = true;
    while (more) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR || type == TERMINATE_RECORD_TYPE)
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
        if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) == GIF_ERROR)
            break;
        GifImageDesc const desc = gif->Image;
        GraphicsControlBlock const frameControl = control;
        control = GraphicsControlBlock { DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR };
        if (desc.Width <= 0 || desc.Height <= 0)
            break;
        if (held + screenBytes > kImMaxGifBytes)
            break;
        ColorMapObject const* colours = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        bool const kept = colours && colours->Colors;
        GifFrameRec frame { 0, nullptr, nullptr };
        uint8_t* screen = nullptr;
        int32_t rowBytes = 0;
        imGifAreaRec const area = imGifArea(desc, screenW, screenH);
        if (kept) {
            frame.pixels = props::ImNewPixels(screenW, screenH);
            if (!frame.pixels)
                break;
            screen = reinterpret_cast<uint8_t*>((*frame.pixels)->baseAddr);
            rowBytes = GetPixRowBytes(frame.pixels);
            if (!m_frames.empty()) {
                PixMapHandle last = m_frames.back().pixels;
                std::memcpy(screen, (*last)->baseAddr, size_t(rowBytes) * size_t(screenH));
                if (previousDisposal == DISPOSE_BACKGROUND) {
                    for (int y = previousArea.y0; y < previousArea.y1; ++y)
                        std::memset(screen + size_t(y) * size_t(rowBytes) + size_t(previousArea.x0) * 4, 0,
                            size_t(previousArea.x1 - previousArea.x0) * 4);
                } else if (previousDisposal == DISPOSE_PREVIOUS) {
                    imGifAreaCopy(screen, rowBytes, previousArea, before, false);
                }
            }
            if (frameControl.DisposalMode == DISPOSE_PREVIOUS)
                imGifAreaCopy(screen, rowBytes, area, before, true);
        }
        // A frame without colours is read through and left out.
        more = imGifPaintFrame(gif, desc, colours, frameControl.TransparentColor, screen, rowBytes, area, line);
        if (!kept)
            continue;
        if (frameControl.DelayTime > 0)
            frame.delay = uint16_t(std::min(frameControl.DelayTime * 60 / 100, 65535));
        frame.mask = props::ImNewMask(frame.pixels, false);
        m_frames.push_back(frame);
        held += screenBytes;
        previousDisposal = frameControl.DisposalMode;
        previousArea = area;
    }
    if (m_frames.empty())
        throw ImBadGif();
}
