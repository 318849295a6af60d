// JPEG pictures through libjpeg (the 6b interface): a source manager over the data in memory, an
// error manager that returns instead of ending the process, and rows decoded straight into the
// destination as A, R, G, B with alpha 255 (libjpeg-turbo's colour extension).
//
// libjpeg reports fatal errors by longjmp. The jump buffer lives in the error manager, beside its
// decompressor; the function that sets it holds no C++ object, and no callback it jumps out of
// does either.

#include "props/image_internal.h"
#include "props/image_object.h"

#include "shell/dvf_offscreen.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <jpeglib.h>
#include <jerror.h>

namespace {

constexpr size_t kJpegBufferSize = 4096;
// A progressive picture of more scans than this is refused (each scan costs a pass over the picture).
constexpr int kJpegMaxScans = 1000;

// The error manager: the library's standard one, whose exit jumps back to the decode.
struct imJpegErrorRec {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// The source manager over the data: the library's fields, then the data and the read position.
struct handle_source_mgr {
    jpeg_source_mgr pub;
    uint8_t const* data;
    uint32_t unread;
    uint32_t offset;
    JOCTET* buffer;
    boolean startOfFile;
};

// Messages are formatted and dropped: pictures from outside must not fill the terminal.
void output_message(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
}

void error_exit(j_common_ptr cinfo)
{
    (*cinfo->err->output_message)(cinfo);
    longjmp(reinterpret_cast<imJpegErrorRec*>(cinfo->err)->jump, 1);
}

void init_source(j_decompress_ptr cinfo)
{
    reinterpret_cast<handle_source_mgr*>(cinfo->src)->startOfFile = TRUE;
}

boolean fill_handle_buffer(j_decompress_ptr cinfo)
{
    auto* src = reinterpret_cast<handle_source_mgr*>(cinfo->src);
    size_t n = src->unread < kJpegBufferSize ? src->unread : kJpegBufferSize;
    std::memcpy(src->buffer, src->data + src->offset, n);
    src->offset += uint32_t(n);
    src->unread -= uint32_t(n);
    if (n == 0) {
        if (src->startOfFile)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        // A premature end: a warning, and an end-of-image marker so the picture ends here.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->buffer[0] = JOCTET(0xFF);
        src->buffer[1] = JOCTET(JPEG_EOI);
        n = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = n;
    src->startOfFile = FALSE;
    return TRUE;
}

void skip_handle_data(j_decompress_ptr cinfo, long count)
{
    auto* src = reinterpret_cast<handle_source_mgr*>(cinfo->src);
    if (count <= 0)
        return;
    while (count > long(src->pub.bytes_in_buffer)) {
        count -= long(src->pub.bytes_in_buffer);
        (void)fill_handle_buffer(cinfo); // Ignored: it always succeeds or jumps.
    }
    src->pub.next_input_byte += size_t(count);
    src->pub.bytes_in_buffer -= size_t(count);
}

void term_source(j_decompress_ptr) { }

void jpeg_Handle_src(j_decompress_ptr cinfo, uint8_t const* data, uint32_t size)
{
    if (!cinfo->src) {
        auto* src = static_cast<handle_source_mgr*>(
            (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(handle_source_mgr)));
        src->buffer = static_cast<JOCTET*>(
            (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kJpegBufferSize));
        cinfo->src = &src->pub;
    }
    auto* src = reinterpret_cast<handle_source_mgr*>(cinfo->src);
    src->pub.init_source = init_source;
    src->pub.fill_input_buffer = fill_handle_buffer;
    src->pub.skip_input_data = skip_handle_data;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = term_source;
    src->data = data;
    src->unread = size;
    src->offset = 0;
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
}

// Ends a picture whose progressive scans never stop.
void imJpegProgress(j_common_ptr common)
{
    auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
    if (cinfo->is_decompressor && cinfo->input_scan_number > kJpegMaxScans)
        ERREXIT(common, JERR_NOT_COMPILED);
}

// Everything the decode keeps across a longjmp, in memory the jump does not roll back.
struct imJpegJob {
    jpeg_decompress_struct cinfo;
    imJpegErrorRec error;
    jpeg_progress_mgr progress;
    uint8_t const* data;
    uint32_t size;
    props::ImPrepare prepare;
    void* context;
    int32_t* width;
    int32_t* height;
    OSErr prepareErr;
};

OSErr imJpegRun(imJpegJob* job)
{
    j_decompress_ptr cinfo = &job->cinfo;
    cinfo->err = jpeg_std_error(&job->error.pub);
    job->error.pub.error_exit = error_exit;
    job->error.pub.output_message = output_message;
    if (setjmp(job->error.jump)) {
        jpeg_destroy_decompress(cinfo);
        return job->prepareErr != noErr ? job->prepareErr : OSErr(-1);
    }
    jpeg_create_decompress(cinfo);
    job->progress.progress_monitor = imJpegProgress;
    cinfo->progress = &job->progress;
    jpeg_Handle_src(cinfo, job->data, job->size);
    (void)jpeg_read_header(cinfo, TRUE); // Ignored: with an image required it returns or jumps.
    if (!props::ImSizeAllowed(cinfo->image_width, cinfo->image_height))
        ERREXIT(cinfo, JERR_IMAGE_TOO_BIG);
    cinfo->out_color_space = JCS_EXT_ARGB; // RGB with alpha 255 in front, as our pixels are.
    if (!job->prepare) {
        *job->width = int32_t(cinfo->image_width);
        *job->height = int32_t(cinfo->image_height);
        jpeg_destroy_decompress(cinfo);
        return noErr;
    }
    (void)jpeg_start_decompress(cinfo); // Ignored: not a buffered-image source; it returns or jumps.
    uint32_t const width = cinfo->output_width, height = cinfo->output_height;
    if (!props::ImSizeAllowed(width, height) || cinfo->output_components != 4)
        ERREXIT(cinfo, JERR_IMAGE_TOO_BIG);
    *job->width = int32_t(width);
    *job->height = int32_t(height);
    props::ImRowsRec out {};
    job->prepareErr = job->prepare(job->context, int32_t(width), int32_t(height), &out);
    if (job->prepareErr != noErr)
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    // The library writes A (255), R, G, B straight into each row of the destination.
    while (cinfo->output_scanline < height) {
        JSAMPROW row = out.base + size_t(cinfo->output_scanline) * size_t(out.rowBytes);
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1)
            break;
    }
    (void)jpeg_finish_decompress(cinfo); // Ignored: it returns or jumps.
    jpeg_destroy_decompress(cinfo);
    return noErr;
}

// The temporary offscreen that JPEGRender decodes into (context: its GWorldPtr slot).
OSErr imPrepareWorld(void* context, int32_t width, int32_t height, props::ImRowsRec* rows)
{
    Rect frame { 0, 0, int16_t(height), int16_t(width) };
    GWorldPtr world = nullptr;
    if (QDErr err = NewGWorld(&world, 32, &frame, nullptr, nullptr, 0); err != noErr || !world)
        return err != noErr ? OSErr(err) : OSErr(memFullErr);
    *static_cast<GWorldPtr*>(context) = world;
    PixMapHandle pm = GetGWorldPixMap(world);
    *rows = { reinterpret_cast<uint8_t*>((*pm)->baseAddr), GetPixRowBytes(pm) };
    return noErr;
}

}

OSErr props::ImJpegDecode(uint8_t const* data, uint32_t size, ImPrepare prepare, void* context, int32_t* width,
    int32_t* height)
{
    *width = *height = 0;
    if (!data)
        return -1;
    // The job is large and zeroed; the decompressor fields are the library's to fill.
    auto* job = new (std::nothrow) imJpegJob {};
    if (!job)
        return memFullErr;
    job->data = data;
    job->size = size;
    job->prepare = prepare;
    job->context = context;
    job->width = width;
    job->height = height;
    OSErr err = imJpegRun(job);
    delete job;
    return err;
}

void GetJPEGFrame(Handle data, Rect* frame)
{
    int32_t w = 0, h = 0;
    *frame = Rect {};
    if (props::ImJpegDecode(props::ImBytes(data), props::ImSize(data), nullptr, nullptr, &w, &h) == noErr)
        *frame = Rect { 0, 0, int16_t(h), int16_t(w) };
}

OSErr JPEGRender(Handle data, GrafPtr port, Point offset)
{
    if (!port)
        return paramErr;
    GWorldPtr world = nullptr;
    int32_t w = 0, h = 0;
    OSErr err = props::ImJpegDecode(props::ImBytes(data), props::ImSize(data), imPrepareWorld, &world, &w, &h);
    if (err != noErr) {
        DisposeGWorld(world);
        return err;
    }
    // The frame moved by the offset, cut to the port's bounds; the source edge moves with the
    // destination edge so that the part inside keeps its pixel positions.
    Rect src { 0, 0, int16_t(h), int16_t(w) };
    Rect dst { offset.v, offset.h, int16_t(offset.v + h), int16_t(offset.h + w) };
    Rect const bounds = (*GetPortPixMap(port))->bounds;
    if (dst.right > bounds.right) {
        src.right = int16_t(src.right - (dst.right - bounds.right));
        dst.right = bounds.right;
    }
    if (dst.bottom > bounds.bottom) {
        src.bottom = int16_t(src.bottom - (dst.bottom - bounds.bottom));
        dst.bottom = bounds.bottom;
    }
    if (dst.left < bounds.left) {
        src.left = int16_t(src.left + (bounds.left - dst.left));
        dst.left = bounds.left;
    }
    if (dst.top < bounds.top) {
        src.top = int16_t(src.top + (bounds.top - dst.top));
        dst.top = bounds.top;
    }
    if (dst.right > dst.left && dst.bottom > dst.top) {
        platform::GWorldSaver saver;
        SetGWorld(port, nullptr);
        CopyBits(GetPortBitMapForCopyBits(world), GetPortBitMapForCopyBits(port), &src, &dst, ditherCopy, nullptr);
    }
    DisposeGWorld(world);
    return noErr;
}

JPEGImageObject::JPEGImageObject(Handle data)
{
    int32_t w = 0, h = 0;
    (void)props::ImJpegDecode(props::ImBytes(data), props::ImSize(data), props::ImPreparePixMap, &m_pixels, &w, &h);
    // Ignored: a picture that fails part way keeps what was decoded.
    m_bounds = Rect { 0, 0, int16_t(h), int16_t(w) };
    if (m_pixels)
        m_mask = props::ImNewMask(m_pixels, true);
}
