// The prop list's full redraw of a 5 x 6 grid from a 200-prop store (after a first draw, so the
// decoded props are kept), beside pixman alone compositing the same 30 decoded props through
// their masks into the 160 x 160 cell and scaling each into a 53 x 53 thumbnail. Goal: at most 2x.
// And a 1024 x 768 PNG made into a prop, beside libpng decoding the same file. Goal: at most 1.5x.

#include "chat/chat_window_bench.h"
#include "chat/cw_props.h"
#include "props/pi_import.h"
#include "props/pl_list.h"
#include "props/pm_store.h"
#include "support/demo_props.h"
#include "support/picture_files.h"

#include <benchmark/benchmark.h>
#include <pixman.h>
#include <png.h>

#include <cstring>

namespace {

// Times the prop list's redraw and the import of a picture, each followed by the same kind of work
// done directly with pixman or libpng. The two list benchmarks each build their own chat window,
// filled store and open list, and the pixman one takes its layers from props the program already
// holds decoded. The two import benchmarks share one PNG, encoded in memory on first use. Setup
// stays outside the timed loops.
constexpr int kStoreProps = 200;
constexpr int kGridProps = 30; // 5 columns, 6 rows.

// A chat window, a store of 200 props of varied size and translucency, and a 5 x 6 prop list.
class ListBench {
public:
    // A failure returns early and leaves m_list null. Order counts: the preferences are used only
    // once the chat window has a record, and the list opens on a filled store.
    ListBench()
    {
        if (!m_chat.record())
            return;
        // Height first, then width: six rows of cells, and five columns plus 187. BM_PropListDraw
        // checks that this really gives 5 x 6.
        maPrefs->settings.propListSize = Point { 6 * props::kPlCell, 187 + 5 * props::kPlCell };
        if (PmInit() != noErr)
            return;
        for (int i = 0; i < kStoreProps; ++i) {
            // Sides from 40 to 159: i = 1 gives 77, i = 4 gives 40 + 148 % 120 = 68. The offsets
            // below centre each square in the 160-pixel cell.
            int16_t const side = int16_t(40 + (i * 37) % 120);
            // Every third prop, from i = 0, is half transparent. The colour stays below 24 bits
            // even at i = 199, so it never spills into the alpha byte.
            auto p = testsupport::DemoSolidProp(uint32_t(1000 + i), int16_t((160 - side) / 2), int16_t((160 - side) / 2),
                side, side, (i % 3 ? 0xFF000000u : 0x80000000u) | uint32_t(i * 0x010305));
            std::vector<uint8_t> bytes = testsupport::DemoPropRecord(p);
            Handle h = nullptr;
            // The record is built in file order, so it is turned to host order in place before the
            // store takes it.
            if (PtrToHand(bytes.data(), &h, Size(bytes.size())) != noErr || PmPropToHost(h) != noErr
                || PmNewProp(h, false) != noErr)
                return;
            DisposeHandle(h);
        }
        m_list = props::PlOpen((*m_chat.record())->window, false);
    }
    // The list closes before the store ends; the chat window, a member, goes last.
    ~ListBench()
    {
        if (m_list)
            props::PlClose(m_list);
        PmTerminate();
    }
    WindowRef list() const { return m_list; }

private:
    BenchChatWindow m_chat { 512, 384 };
    WindowRef m_list = nullptr;
};

void BM_PropListDraw(benchmark::State& state)
{
    ListBench bench;
    props::PlInfoHdl record = props::PlRecordOf(bench.list());
    // The item count assumes 30 cells, so any other grid is refused.
    if (!record || (*record)->columns != 5 || (*record)->rows != 6) {
        state.SkipWithError("no 5 x 6 prop list");
        return;
    }
    for (auto _ : state)
        props::PlUpdateList(bench.list());
    state.SetItemsProcessed(int64_t(state.iterations()) * kGridProps);
}
BENCHMARK(BM_PropListDraw);

// Wraps the map without copying. The pixels stay with their owner and must outlive the pixman
// image.
pixman_image_t* Wrap(PixMapHandle pm, pixman_format_code_t format)
{
    Rect b = (*pm)->bounds;
    return pixman_image_create_bits(format, b.right - b.left, b.bottom - b.top,
        reinterpret_cast<uint32_t*>(GetPixBaseAddr(pm)), GetPixRowBytes(pm));
}

void BM_PixmanThumbsPlain(benchmark::State& state)
{
    ListBench bench;
    if (!bench.list()) {
        state.SkipWithError("no prop list");
        return;
    }
    // One decoded prop: its picture, its mask and its place and size within the 160 x 160 cell.
    struct Layer {
        pixman_image_t* image;
        pixman_image_t* mask;
        int16_t h, v, width, height;
    };
    std::vector<Layer> layers;
    uint16_t count = 0;
    PmIndexRec const* index = props::PmLocalIndex(&count);
    for (int i = 0; i < kGridProps && i < count; ++i) {
        chat::DecodedPropRec const* p = chat::HeldProp(index[i].id);
        // A prop that is not held decoded is left out.
        if (!p)
            continue;
        // The x in the image format makes pixman ignore the picture's fourth byte, so opacity
        // comes from the mask alone.
        layers.push_back({ Wrap(p->image, PIXMAN_b8g8r8x8), Wrap(p->mask, PIXMAN_a8), p->header.h, p->header.v,
            p->header.width, p->header.height });
    }
    // Each thumbnail is 53 pixels with 2 on each side, so the pitch is 57 and the grid 285 x 342.
    std::vector<uint32_t> cell(160 * 160), grid(size_t(5 * 57) * (6 * 57));
    pixman_image_t* c = pixman_image_create_bits(PIXMAN_b8g8r8a8, 160, 160, cell.data(), 160 * 4);
    pixman_image_t* g = pixman_image_create_bits(PIXMAN_b8g8r8a8, 5 * 57, 6 * 57, grid.data(), 5 * 57 * 4);
    pixman_color_t const back { 0x5A5A, 0x5A5A, 0x5A5A, 0xFFFF };
    pixman_image_t* fill = pixman_image_create_solid_fill(&back);
    // 160 source pixels onto 53: nearest sampling, as the list's copy scales.
    pixman_transform_t scale;
    // Destination to source: about 3.02 cell pixels per thumbnail pixel, so thumbnail column 52
    // reads cell column 158.
    pixman_transform_init_scale(&scale, pixman_double_to_fixed(160.0 / 53.0), pixman_double_to_fixed(160.0 / 53.0));
    pixman_image_set_transform(c, &scale);
    pixman_image_set_filter(c, PIXMAN_FILTER_NEAREST, nullptr, 0);
    for (auto _ : state) {
        for (size_t i = 0; i < layers.size(); ++i) {
            Layer const& l = layers[i];
            // The cell is drawn at full size first, so the scale is lifted here and put back only
            // when the cell becomes the source.
            pixman_image_set_transform(c, nullptr);
            pixman_image_composite32(PIXMAN_OP_SRC, fill, nullptr, c, 0, 0, 0, 0, 0, 0, 160, 160);
            pixman_image_composite32(PIXMAN_OP_OVER, l.image, l.mask, c, 0, 0, 0, 0, l.h, l.v, l.width, l.height);
            pixman_image_set_transform(c, &scale);
            // Five to a row: i = 7 is column 2, row 1, at x = 116, y = 59.
            int const x = int(i % 5) * 57 + 2, y = int(i / 5) * 57 + 2;
            pixman_image_composite32(PIXMAN_OP_SRC, c, nullptr, g, 0, 0, 0, 0, x, y, 53, 53);
        }
        benchmark::DoNotOptimize(grid.data());
    }
    // Frees only the wrappers; the decoded pixels are not pixman's to free.
    for (Layer const& l : layers) {
        pixman_image_unref(l.image);
        pixman_image_unref(l.mask);
    }
    for (pixman_image_t* i : { c, g, fill })
        pixman_image_unref(i);
    state.SetItemsProcessed(int64_t(state.iterations()) * kGridProps);
}
BENCHMARK(BM_PixmanThumbsPlain);

constexpr int kPicW = 1024;
constexpr int kPicH = 768;

std::vector<uint8_t> const& PictureFile()
{
    static std::vector<uint8_t> file = [] {
        testsupport::PngSpec spec { kPicW, kPicH, PNG_COLOR_TYPE_RGBA, 8, false, {}, {}, {} };
        spec.rows.reserve(size_t(kPicW) * kPicH * 4);
        // Red and green are slow ramps that reach 255 at the far edges, blue changes with each
        // pixel, and the 40 leftmost columns are transparent.
        for (int y = 0; y < kPicH; ++y)
            for (int x = 0; x < kPicW; ++x)
                spec.rows.insert(spec.rows.end(),
                    { uint8_t(x / 4), uint8_t(y / 3), uint8_t((x * 7 + y * 13) % 256), uint8_t(x < 40 ? 0 : 255) });
        return testsupport::EncodePNG(spec);
    }();
    return file;
}

void BM_PiImportPicture(benchmark::State& state)
{
    testsupport::TempHome home { "brelm-bench-import" };
    std::vector<uint8_t> const& file = PictureFile();
    Handle data = nullptr;
    if (PtrToHand(file.data(), &data, Size(file.size())) != noErr) {
        state.SkipWithError("no memory");
        return;
    }
    // The same PNG handle serves each pass, while each pass gets a new record and disposes it.
    for (auto _ : state) {
        Handle record = nullptr;
        char const* text = nullptr;
        if (props::PiImportPicture(data, &record, &text) != noErr) {
            state.SkipWithError("import failed");
            // Leaves the loop rather than the function, so data is still disposed.
            break;
        }
        DisposeHandle(record);
    }
    DisposeHandle(data);
    state.SetBytesProcessed(int64_t(state.iterations()) * kPicW * kPicH * 4);
}
BENCHMARK(BM_PiImportPicture);

void BM_PngDecodePlain(benchmark::State& state)
{
    std::vector<uint8_t> const& file = PictureFile();
    std::vector<uint8_t> out(size_t(kPicW) * kPicH * 4);
    for (auto _ : state) {
        // A fresh control structure on each pass, since finishing a read releases what the last
        // one held.
        png_image image {};
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, file.data(), file.size());
        // Set between the two calls: the first fills in the file's own format, and changing it
        // asks the second to convert.
        image.format = PNG_FORMAT_ARGB;
        // A row stride of 0 means tightly packed rows, here 4096 bytes, which is how out is sized.
        png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPicW * kPicH * 4);
}
BENCHMARK(BM_PngDecodePlain);

}
