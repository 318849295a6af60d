// Picture files for tests, made with libpng, libjpeg and giflib.

#include "support/picture_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <png.h>

#include <jpeglib.h>

#include <gif_lib.h>

namespace testsupport {

namespace {

// Encodes raw samples as PNG, JPEG or GIF entirely in memory and returns the file's bytes. For PNG
// and GIF, write callbacks append to a vector whose address was handed to the library; for JPEG,
// libjpeg fills a buffer of its own that is copied out. Each encoder sets its parameters, writes
// the rows and then finishes the file, and it keeps no state between calls.
void pngWrite(png_structp png, png_bytep data, png_size_t size)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

// Empty but needed: given a null flush function, libpng falls back to its default one, which
// treats the io pointer as a FILE.
void pngFlush(png_structp) { }

int gifWrite(GifFileType* gif, GifByteType const* data, int size)
{
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + size);
    // giflib takes any count other than size as a failed write.
    return size;
}

}

std::vector<uint8_t> EncodePNG(PngSpec const& spec)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here. Aborting stops the run at once instead of
    // returning half a picture.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::abort();
    }
    png_set_write_fn(png, &out, pngWrite, pngFlush);
    if (spec.idatSize > 0)
        png_set_compression_buffer_size(png, size_t(spec.idatSize));
    png_set_IHDR(png, info, png_uint_32(spec.width), png_uint_32(spec.height), spec.bitDepth, spec.colorType,
        spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    // Takes whole triples only: 8 bytes give two colours and the last two bytes are ignored.
    for (size_t i = 0; i + 2 < spec.palette.size(); i += 3)
        palette.push_back(png_color { spec.palette[i], spec.palette[i + 1], spec.palette[i + 2] });
    if (!palette.empty())
        png_set_PLTE(png, info, palette.data(), int(palette.size()));
    if (!spec.trns.empty()) {
        if (spec.colorType == PNG_COLOR_TYPE_PALETTE) {
            png_set_tRNS(png, info, spec.trns.data(), int(spec.trns.size()), nullptr);
        } else {
            png_color_16 key {};
            // Each value is two bytes, high byte first: 1 and 2 give 258. The first pair fills
            // both gray and red, as libpng picks the field that suits the colour type.
            key.gray = key.red = uint16_t(spec.trns[0] << 8 | spec.trns[1]);
            key.green = spec.trns.size() > 3 ? uint16_t(spec.trns[2] << 8 | spec.trns[3]) : 0;
            key.blue = spec.trns.size() > 5 ? uint16_t(spec.trns[4] << 8 | spec.trns[5]) : 0;
            png_set_tRNS(png, info, nullptr, 0, &key);
        }
    }
    png_write_info(png, info);
    // Rows are expected already packed for the bit depth, so their length follows from the total:
    // 96 bytes at height 4 give 24 per row. The height must not be 0.
    size_t rowBytes = spec.rows.size() / size_t(spec.height);
    std::vector<png_bytep> rows;
    for (int y = 0; y < spec.height; ++y)
        rows.push_back(const_cast<png_bytep>(spec.rows.data()) + size_t(y) * rowBytes);
    // Takes full rows even for an interlaced picture, as libpng makes the Adam7 passes over them
    // itself.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<uint8_t> EncodeJPEG(int width, int height, int components, std::vector<uint8_t> const& samples,
    bool progressive, int quality)
{
    jpeg_compress_struct cinfo {};
    jpeg_error_mgr err {};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    // Must follow jpeg_set_defaults, which for RGB input gives the first component factors of 2.
    // With 1 the colour components keep full resolution.
    cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 1;
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // jpeg_write_scanlines advances next_scanline, which both picks the row and ends the loop.
        JSAMPROW row = const_cast<JSAMPLE*>(samples.data()) + size_t(cinfo.next_scanline) * size_t(width * components);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // libjpeg sets buffer and size to their final values on finishing, so the copy comes after
    // that. The buffer was allocated with malloc and is the caller's to free.
    std::vector<uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

std::vector<uint8_t> EncodeGIF(int width, int height, std::vector<uint8_t> const& palette,
    std::vector<GifFrameSpec> const& frames)
{
    std::vector<uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gifWrite, &error);
    // Asks for GIF89a, the version that defines the graphics control extension written before each
    // frame.
    EGifSetGifVersion(gif, true);
    int entries = int(palette.size() / 3);
    // A GIF colour table holds a power of two entries, at least 2 here: 5 colours give a table of
    // 8 whose last three are black.
    int size = 2;
    while (size < entries)
        size *= 2;
    std::vector<GifColorType> colours(size_t(size), GifColorType { 0, 0, 0 });
    for (int i = 0; i < entries; ++i)
        colours[size_t(i)] = GifColorType { palette[size_t(i) * 3], palette[size_t(i) * 3 + 1], palette[size_t(i) * 3 + 2] };
    ColorMapObject* map = GifMakeMapObject(size, colours.data());
    EGifPutScreenDesc(gif, width, height, 8, 0, map);
    for (GifFrameSpec const& f : frames) {
        GraphicsControlBlock gcb { f.disposal, false, f.delay, f.transparent };
        GifByteType ext[4];
        size_t n = EGifGCBToExtension(&gcb, ext);
        // The extension applies to the image that follows it, so it has to come before that
        // frame's descriptor.
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(n), ext);
        EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, nullptr);
        auto putRow = [&](int y) {
            EGifPutLine(gif, const_cast<GifPixelType*>(f.indices.data()) + size_t(y) * size_t(f.width), f.width);
        };
        if (f.interlaced) {
            // giflib stores lines in the order given, so the interlacing is done here. At height
            // 10 the passes write rows 0 and 8, then 4, then 2 and 6, then the odd ones.
            static constexpr int kStart[4] = { 0, 4, 2, 1 }, kStep[4] = { 8, 8, 4, 2 };
            for (int pass = 0; pass < 4; ++pass)
                for (int y = kStart[pass]; y < f.height; y += kStep[pass])
                    putRow(y);
        } else {
            for (int y = 0; y < f.height; ++y)
                putRow(y);
        }
    }
    // Closing writes the final trailer byte, so out is complete only now. The map is freed
    // separately because giflib made its own copy for the screen.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

}
