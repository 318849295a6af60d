// PNG pictures through libpng: every colour type and depth arrives as 8-bit A, R, G, B, decoded
// straight into the destination's rows.
//
// A picture costs its pixels (the destination, made by the caller) and libpng's row buffers,
// whatever its chunks declare: libpng takes a chunk over its length limit as a warning only and
// then allocates the declared length before reading it, so a 112-byte file could ask for 1.9 GB.
// Every ancillary chunk but tRNS is skipped unread (nothing here uses text, colour profiles or
// palette suggestions); the critical chunks are read into fixed buffers or streamed.
//
// libpng reports errors by longjmp. The jump buffer lives in libpng's own read record, the
// function that sets it holds no C++ object, and the callbacks it jumps out of hold none either.

#include "props/image_internal.h"
#include "props/image_object.h"
#include "props/iu_codec.h"

#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

namespace {

constexpr png_alloc_size_t kPngChunkMax = 1 << 20; // The longest chunk libpng may buffer.
constexpr png_uint_32 kPngChunksKept = 128;        // Ancillary chunks libpng may keep.

// The read callback's state: the data and how far it has been read.
struct PngReadRec {
    uint32_t position;
    uint32_t size;
    uint8_t const* data;
};

void png_reader(png_structp png, png_bytep out, png_size_t asked)
{
    auto* r = static_cast<PngReadRec*>(png_get_io_ptr(png));
    size_t left = r->size - r->position;
    size_t take = asked < left ? asked : left;
    std::memcpy(out, r->data + r->position, take);
    r->position += uint32_t(take);
    if (take < asked)
        png_error(png, "Read Error");
}

// Errors end the decode silently (outside pictures must not fill the terminal); warnings are dropped.
void imPngError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void imPngWarning(png_structp, png_const_charp) { }

// Everything the decode keeps across a longjmp, in memory the jump does not roll back.
struct imPngJob {
    PngReadRec reader;
    props::ImPrepare prepare;
    void* context;
    int32_t* width;
    int32_t* height;
    png_bytep* rows;
    OSErr prepareErr;
};

OSErr imPngRun(imPngJob* job)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, imPngError, imPngWarning);
    if (!png)
        return memFullErr;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return memFullErr;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return job->prepareErr != noErr ? job->prepareErr : OSErr(-1);
    }
    png_set_user_limits(png, kMaxPixSide, kMaxPixSide);
    png_set_chunk_malloc_max(png, kPngChunkMax);
    png_set_chunk_cache_max(png, kPngChunksKept);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_read_fn(png, &job->reader, png_reader);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colour, nullptr, nullptr, nullptr);
    if (!props::ImSizeAllowed(width, height))
        png_error(png, "Picture too large");
    *job->width = int32_t(width);
    *job->height = int32_t(height);
    if (!job->prepare) {
        png_destroy_read_struct(&png, &info, nullptr);
        return noErr;
    }

    if (depth == 16)
        png_set_strip_16(png);
    if (colour == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    bool const transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (transparency)
        png_set_tRNS_to_alpha(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    png_set_swap_alpha(png);
    if (!(colour & PNG_COLOR_MASK_ALPHA) && !transparency)
        png_set_filler(png, 0xFF, PNG_FILLER_BEFORE);
    (void)png_set_interlace_handling(png); // Ignored: libpng runs the passes itself.
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(width) * 4)
        png_error(png, "Unexpected row layout");

    props::ImRowsRec out {};
    job->prepareErr = job->prepare(job->context, int32_t(width), int32_t(height), &out);
    if (job->prepareErr != noErr)
        png_error(png, "No destination");
    job->rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
    if (!job->rows) {
        job->prepareErr = memFullErr;
        png_error(png, "No memory");
    }
    for (png_uint_32 y = 0; y < height; ++y)
        job->rows[y] = out.base + size_t(y) * size_t(out.rowBytes);
    png_read_image(png, job->rows);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return noErr;
}

}

OSErr props::ImPngDecode(uint8_t const* data, uint32_t size, ImPrepare prepare, void* context, int32_t* width,
    int32_t* height)
{
    *width = *height = 0;
    if (!data)
        return -1;
    imPngJob job { { 0, size, data }, prepare, context, width, height, nullptr, noErr };
    OSErr err = imPngRun(&job);
    std::free(job.rows);
    return err;
}

OSErr GetPNGFrame(Handle data, Rect* frame)
{
    int32_t w = 0, h = 0;
    OSErr err = props::ImPngDecode(props::ImBytes(data), props::ImSize(data), nullptr, nullptr, &w, &h);
    if (err == noErr)
        *frame = Rect { 0, 0, int16_t(h), int16_t(w) };
    return err;
}

OSErr PNGRenderPixMap(Handle data, PixMapHandle destination)
{
    int32_t w = 0, h = 0;
    return props::ImPngDecode(props::ImBytes(data), props::ImSize(data), props::ImPrepareExact, destination, &w, &h);
}

OSErr PNGRender(Handle data, GWorldPtr destination)
{
    if (!destination)
        return paramErr;
    return PNGRenderPixMap(data, GetGWorldPixMap(destination));
}

PNGImageObject::PNGImageObject(Handle data)
{
    int32_t w = 0, h = 0;
    OSErr err = props::ImPngDecode(props::ImBytes(data), props::ImSize(data), props::ImPreparePixMap, &m_pixels, &w, &h);
    m_bounds = Rect { 0, 0, int16_t(h), int16_t(w) };
    // A picture that failed part way keeps what was decoded, without a mask.
    if (err == noErr && m_pixels)
        m_mask = props::ImNewMask(m_pixels, false);
}
