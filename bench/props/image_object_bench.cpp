// Picture decoding into a picture object (a 512 x 384 picture; one full-screen GIF frame), each
// beside the library's own decode of the same file into a plain 32-bit buffer in the same run.

#include "platform/memory/memory.h"
#include "props/image_object.h"
#include "support/picture_files.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <gif_lib.h>
#include <vector>

namespace {

// Each format is timed twice over one file held in memory: through the picture object's class and
// through the plain library. The files are encoded from the same synthetic picture on first use,
// before the timed loop, and then shared by both benchmarks of the format. All of them report the
// bytes of the decoded 32-bit picture, not of the file, so their rates can be compared directly.
constexpr int kW = 512;
constexpr int kH = 384;

// A picture with smooth areas, edges and some grain, as a room background has.
uint8_t Sample(int x, int y, int c)
{
    // The distance from (300, 150) gives the third component, which jumps back to 0 at 256, and a
    // disc of radius 90 in which every component is inverted. Both make hard edges.
    double d = std::hypot(x - 300.0, y - 150.0);
    int base = c == 0 ? x / 2 : c == 1 ? y / 2 : int(d) % 256;
    if (d < 90)
        base = 255 - base;
    // The grain adds 0 to 4 and the cast wraps: at (511, 0) component 0 is 255 + 2 = 257, stored
    // as 1.
    return uint8_t(base + ((x * 7 + y * 13 + c) % 5));
}

// Interleaved, row by row from the top. A fourth component is opaque alpha; with three, that case
// is never reached.
std::vector<uint8_t> Samples(int components)
{
    std::vector<uint8_t> s;
    s.reserve(size_t(kW) * kH * size_t(components));
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < components; ++c)
                s.push_back(c == 3 ? 255 : Sample(x, y, c));
    return s;
}

std::vector<uint8_t> const& PngFile()
{
    static std::vector<uint8_t> file = testsupport::EncodePNG(
        testsupport::PngSpec { kW, kH, PNG_COLOR_TYPE_RGBA, 8, false, Samples(4), {}, {} });
    return file;
}

std::vector<uint8_t> const& JpegFile()
{
    static std::vector<uint8_t> file = testsupport::EncodeJPEG(kW, kH, 3, Samples(3), false, 90);
    return file;
}

std::vector<uint8_t> const& GifFile()
{
    static std::vector<uint8_t> file = [] {
        std::vector<uint8_t> palette;
        // The third value wraps at 256: entry 100 is 100, 155, 44.
        for (int i = 0; i < 256; ++i)
            palette.insert(palette.end(), { uint8_t(i), uint8_t(255 - i), uint8_t(i * 3) });
        std::vector<uint8_t> indices;
        // The high four bits come from component 0 and the low four from component 2, so an index
        // stays within 0 to 255. At (300, 150) the samples are 105 and 1, which gives 96 + 0 = 96.
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                indices.push_back(uint8_t(Sample(x, y, 0) / 16 * 16 + Sample(x, y, 2) / 16));
        return testsupport::EncodeGIF(kW, kH, palette, { testsupport::GifFrameSpec { 0, 0, kW, kH, indices, 10 } });
    }();
    return file;
}

// The caller owns the handle and must dispose of it.
Handle ToHandle(std::vector<uint8_t> const& v)
{
    Handle h = nullptr;
    (void)PtrToHand(v.data(), &h, Size(v.size())); // Ignored: a null handle decodes nothing.
    return h;
}

template<typename T>
void DecodeObject(benchmark::State& state, std::vector<uint8_t> const& file)
{
    Handle h = ToHandle(file);
    for (auto _ : state) {
        // Construction, GetPixMap and destruction all fall inside the timed pass, so the decoding
        // counts whichever of them does it. Every pass reads the same handle, which is therefore
        // disposed of only after the loop.
        T picture(h);
        benchmark::DoNotOptimize(picture.GetPixMap());
    }
    DisposeHandle(h);
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

void BM_DecodePNG(benchmark::State& state) { DecodeObject<PNGImageObject>(state, PngFile()); }
BENCHMARK(BM_DecodePNG);
void BM_DecodeJPEG(benchmark::State& state) { DecodeObject<JPEGImageObject>(state, JpegFile()); }
BENCHMARK(BM_DecodeJPEG);
void BM_DecodeGIF(benchmark::State& state) { DecodeObject<GifImageObject>(state, GifFile()); }
BENCHMARK(BM_DecodeGIF);

// libpng's simplified reader straight into an A, R, G, B buffer.
void BM_DecodePNGLib(benchmark::State& state)
{
    std::vector<uint8_t> const& file = PngFile();
    std::vector<uint8_t> out(size_t(kW) * kH * 4);
    for (auto _ : state) {
        png_image image {};
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, file.data(), file.size());
        // The format is set between the two calls: the first fills the struct from the file's
        // header, the second converts to what is asked for here. Its row stride of 0 means tightly
        // packed rows.
        image.format = PNG_FORMAT_ARGB;
        png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}
BENCHMARK(BM_DecodePNGLib);

// libjpeg-turbo from memory straight into an A, R, G, B buffer.
void BM_DecodeJPEGLib(benchmark::State& state)
{
    std::vector<uint8_t> const& file = JpegFile();
    std::vector<uint8_t> out(size_t(kW) * kH * 4);
    for (auto _ : state) {
        jpeg_decompress_struct cinfo {};
        jpeg_error_mgr err {};
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, file.data(), file.size());
        jpeg_read_header(&cinfo, TRUE);
        // Must come after jpeg_read_header, which sets the default output colour space, and before
        // jpeg_start_decompress, which fixes it.
        cinfo.out_color_space = JCS_EXT_ARGB;
        jpeg_start_decompress(&cinfo);
        while (cinfo.output_scanline < cinfo.output_height) {
            // jpeg_read_scanlines advances output_scanline, so the row's address is worked out
            // anew each time round.
            JSAMPROW row = out.data() + size_t(cinfo.output_scanline) * kW * 4;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}
BENCHMARK(BM_DecodeJPEGLib);

// The file and the read position, which never passes size, so size - at cannot wrap below zero.
struct MemoryReader {
    uint8_t const* data;
    size_t size;
    size_t at;
};

int ReadGif(GifFileType* gif, GifByteType* out, int n)
{
    auto* r = static_cast<MemoryReader*>(gif->UserData);
    // Near the end fewer bytes are given than asked for: with 2 left and n = 5 it copies and
    // returns 2.
    size_t take = std::min(size_t(n), r->size - r->at);
    std::memcpy(out, r->data + r->at, take);
    r->at += take;
    return int(take);
}

// giflib reading the whole file, and the frame's indices expanded through the palette.
void BM_DecodeGIFLib(benchmark::State& state)
{
    std::vector<uint8_t> const& file = GifFile();
    std::vector<uint8_t> out(size_t(kW) * kH * 4);
    for (auto _ : state) {
        // A new reader each pass starts again at byte 0. giflib keeps the pointer to it in
        // UserData, so it must live until the file is closed.
        MemoryReader reader { file.data(), file.size(), 0 };
        int error = 0;
        GifFileType* gif = DGifOpen(&reader, ReadGif, &error);
        DGifSlurp(gif);
        SavedImage const& frame = gif->SavedImages[0];
        ColorMapObject const* map = gif->SColorMap;
        uint8_t* p = out.data();
        // The frame covers the whole screen, so index i is pixel i. The indices and the colour map
        // belong to gif and are gone after DGifCloseFile.
        for (size_t i = 0; i < size_t(kW) * kH; ++i, p += 4) {
            GifColorType const& c = map->Colors[frame.RasterBits[i]];
            p[0] = 0xFF;
            p[1] = c.Red;
            p[2] = c.Green;
            p[3] = c.Blue;
        }
        DGifCloseFile(gif, &error);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}
BENCHMARK(BM_DecodeGIFLib);

}
