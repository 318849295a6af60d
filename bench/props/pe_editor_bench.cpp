// The prop editor: a pencil stroke of 20 segments at zoom 4 on a 640 x 640 canvas (each segment
// drawn into image and mask, the canvas composed again and copied into the window's port), beside
// pixman alone filling a 160 x 160 buffer, compositing the same image through its mask and
// scaling it by 4 into a 640 x 640 buffer 20 times. Goal: at most 1.5x.
// And saving a painted prop into a store of 200, beside the codec and zlib on the same maps and
// the store's atomic writes (write, fsync, rename) of a prop file and the index done plainly.
// Goal: at most 1.3x.

#include "net/ca_cache.h"
#include "platform/backend/backend.h"
#include "platform/memory/memory.h"
#include "props/iu_codec.h"
#include "props/pe_editor.h"
#include "props/pm_record.h"
#include "props/pm_store.h"
#include "resources/app_resources.h"
#include "shell/dvf_offscreen.h"
#include "shell/ma_prefs.h"
#include "shell/win_tracking.h"
#include "support/temp_home.h"

#include <benchmark/benchmark.h>
#include <pixman.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Measures two editor actions, drawing a stroke and saving a prop, each followed by a plain
// counterpart that does similar work with pixman, or with the codec, zlib and file calls. All four
// benchmarks share one lazily built editor, whose constructor brings up the platform, the stores
// and the window in that order and sets its ok flag last. Each benchmark checks that flag before
// it touches the editor's record. The plain versions read the editor's own image and mask, so the
// stroke benchmark, which paints into them, also changes what later benchmarks work on.
constexpr int kSegments = 20;
// The number of props saved before timing starts; it also sets the size of the index that
// BM_PackPropPlain writes.
constexpr int kStoreProps = 200;

// The headless platform, a store of 200 props in a temporary home and an editor whose canvas is
// 640 x 640 at zoom 4, painted with a pattern of colours and opacities.
class EditorBench {
public:
    // Each failure returns early and leaves m_ok false. m_platform and m_store record how far the
    // start got, so the destructor ends only what was begun.
    EditorBench()
    {
        if (platform::InitPlatform(platform::BackendKind::Headless, { { 1280, 1024 } }) != noErr
            || platform::LoadAppResources() != noErr)
            return;
        m_platform = true;
        gGryClrTbl = GetCTable(128);
        gWinTracking = new WinTrackingCls();
        maPrefs = new PrefsCls();
        if (CaInit() != noErr || PmInit() != noErr)
            return;
        m_store = true;
        m_window = props::PeOpen(nullptr, true);
        props::PeInfoHdl r = props::PeRecordOf(m_window);
        if (!r)
            return;
        // The seed shifts the red channel, so the 200 saved pictures all differ.
        for (int i = 0; i < kStoreProps; ++i) {
            Paint(r, i);
            if (props::peSaveProp(r) != noErr)
                return;
        }
        // The picture is 160 pixels square, so zoom 4 needs a canvas of 640; the palette's width
        // is added beside it.
        SizeWindow(m_window, 640 + props::kPePaletteWidth, 650, true);
        (*r)->zoom = 4;
        props::peResizeLcl(r, 640 + props::kPePaletteWidth, 650, false);
        // Puts back a known picture in place of the last one saved, which had seed 199.
        Paint(r, 7);
        // The pixman benchmark is fixed at 640 x 640, so another canvas size would make the
        // comparison meaningless and counts as a failed start.
        m_ok = (*r)->canvas.right - (*r)->canvas.left == 640 && (*r)->canvas.bottom - (*r)->canvas.top == 640;
    }
    // Goes down in reverse: the window before the stores, the stores before the globals, the
    // platform last. m_home is a member, so it is destroyed only after this body has run.
    ~EditorBench()
    {
        if (m_window)
            props::PeClose(m_window);
        if (m_store) {
            PmTerminate();
            CaTerminate();
        }
        delete gWinTracking;
        gWinTracking = nullptr;
        delete maPrefs;
        maPrefs = nullptr;
        if (m_platform)
            platform::ShutdownPlatform();
    }
    // A copy would close the window and delete the globals a second time.
    EditorBench(EditorBench const&) = delete;
    EditorBench& operator=(EditorBench const&) = delete;

    bool ok() const { return m_ok; }
    WindowRef window() const { return m_window; }
    std::string const& folder() const { return m_folder; }

    // Writes straight into the editor's two offscreen maps, for a picture of 160 x 160. Image
    // pixels are four bytes with alpha first; mask pixels are one byte.
    static void Paint(props::PeInfoHdl r, int seed)
    {
        PixMapHandle image = GetGWorldPixMap((*r)->image), mask = GetGWorldPixMap((*r)->mask);
        // The top two bits of a PixMap's rowBytes are flags, so they are masked off to get the
        // stride.
        int32_t const ir = (**image).rowBytes & 0x3FFF, mr = (**mask).rowBytes & 0x3FFF;
        for (int y = 0; y < 160; ++y)
            for (int x = 0; x < 160; ++x) {
                uint8_t* p = reinterpret_cast<uint8_t*>((**image).baseAddr) + y * ir + x * 4;
                p[0] = 255;
                // Wraps at 256: x = 100 with seed 7 gives 307, stored as 51.
                p[1] = uint8_t(x * 3 + seed);
                p[2] = uint8_t(y * 5);
                // A checkerboard of 8-pixel squares, alternating 200 and 40.
                p[3] = uint8_t((x / 8 + y / 8) % 2 ? 200 : 40);
                // Opacity runs from 128 to 255 along the diagonals: x = 100, y = 50 gives 128 + 22
                // = 150. No pixel is fully transparent.
                reinterpret_cast<uint8_t*>((**mask).baseAddr)[y * mr + x] = uint8_t(128 + (x + y) % 128); // The whole square: the plain pack codes the same.
            }
    }

private:
    // Must stay the first member: m_folder is built from it, and the home has to exist before the
    // constructor body starts the stores.
    testsupport::TempHome m_home { "brelm-bench-pe" };
    std::string m_folder { m_home.Path("config/brelm/Props") };
    bool m_platform = false;
    bool m_store = false;
    bool m_ok = false;
    WindowRef m_window = nullptr;
};

EditorBench& TheEditor()
{
    static EditorBench bench;
    return bench;
}

void BM_PeStroke(benchmark::State& state)
{
    EditorBench& bench = TheEditor();
    if (!bench.ok()) {
        state.SkipWithError("no 640 x 640 editor");
        return;
    }
    props::PeInfoHdl r = props::PeRecordOf(bench.window());
    (*r)->penSize = 3;
    for (auto _ : state) {
        // Equal to the first point of the loop, so segment 0 is a single dot. Later points stay
        // within x 20 to 139 and y 10 to 143, inside the picture.
        Point last { 20, 10 };
        for (int i = 0; i < kSegments; ++i) {
            Point next { int16_t(20 + (i * 37) % 120), int16_t(10 + i * 7) };
            props::pePaintLine(last, next, r, false);
            // Redrawn after each segment, as while the pen moves, not once per stroke.
            props::peDrawProp(r);
            last = next;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSegments);
}
BENCHMARK(BM_PeStroke);

void BM_PixmanCanvasPlain(benchmark::State& state)
{
    EditorBench& bench = TheEditor();
    if (!bench.ok()) {
        state.SkipWithError("no 640 x 640 editor");
        return;
    }
    props::PeInfoHdl r = props::PeRecordOf(bench.window());
    PixMapHandle image = GetGWorldPixMap((*r)->image), mask = GetGWorldPixMap((*r)->mask);
    // On a little-endian machine this format is alpha, red, green, blue in memory, the order Paint
    // writes. pixman uses the editor's pixels in place and does not own them.
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_b8g8r8a8, 160, 160,
        reinterpret_cast<uint32_t*>((**image).baseAddr), (**image).rowBytes & 0x3FFF);
    pixman_image_t* alpha = pixman_image_create_bits(PIXMAN_a8, 160, 160,
        reinterpret_cast<uint32_t*>((**mask).baseAddr), (**mask).rowBytes & 0x3FFF);
    // These vectors own the pixels behind view and canvas and must outlive both images.
    std::vector<uint32_t> viewPixels(160 * 160), canvasPixels(640 * 640);
    pixman_image_t* view = pixman_image_create_bits(PIXMAN_b8g8r8a8, 160, 160, viewPixels.data(), 160 * 4);
    pixman_image_t* canvas = pixman_image_create_bits(PIXMAN_b8g8r8a8, 640, 640, canvasPixels.data(), 640 * 4);
    pixman_transform_t scale;
    // A pixman transform maps destination to source, so 0.25 enlarges four times: canvas column
    // 639 reads view column 159.
    pixman_transform_init_scale(&scale, pixman_double_to_fixed(0.25), pixman_double_to_fixed(0.25));
    pixman_image_set_transform(view, &scale);
    pixman_image_set_filter(view, PIXMAN_FILTER_NEAREST, nullptr, 0);
    // Opaque blue; the channels are 16 bits each, in the order red, green, blue, alpha.
    pixman_color_t const back { 0, 0, 0xFFFF, 0xFFFF };
    pixman_box32_t const all { 0, 0, 160, 160 };
    for (auto _ : state) {
        for (int i = 0; i < kSegments; ++i) {
            // Clearing first matters: the mask is translucent, so OVER would otherwise build up on
            // the previous pass.
            pixman_image_fill_boxes(PIXMAN_OP_SRC, view, &back, 1, &all);
            pixman_image_composite32(PIXMAN_OP_OVER, src, alpha, view, 0, 0, 0, 0, 0, 0, 160, 160);
            pixman_image_composite32(PIXMAN_OP_SRC, view, nullptr, canvas, 0, 0, 0, 0, 0, 0, 640, 640);
        }
        benchmark::DoNotOptimize(canvasPixels.data());
    }
    pixman_image_unref(src);
    pixman_image_unref(alpha);
    pixman_image_unref(view);
    pixman_image_unref(canvas);
    state.SetItemsProcessed(int64_t(state.iterations()) * kSegments);
}
BENCHMARK(BM_PixmanCanvasPlain);

void BM_PeSaveProp(benchmark::State& state)
{
    EditorBench& bench = TheEditor();
    if (!bench.ok()) {
        state.SkipWithError("no editor");
        return;
    }
    props::PeInfoHdl r = props::PeRecordOf(bench.window());
    for (auto _ : state) {
        if (props::peSaveProp(r) != noErr) {
            state.SkipWithError("not saved");
            return;
        }
        // Deletes with the clock stopped, so that the store does not grow with the number of
        // iterations.
        state.PauseTiming();
        (void)PmDelete(0);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PeSaveProp);

// Succeeds only if all bytes went out in one write and the sync worked; a short write counts as
// failure. The file is closed either way.
bool WriteSynced(std::string const& path, std::vector<uint8_t> const& bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) && fsync(fd) == 0;
    close(fd);
    return ok;
}

void BM_PackPropPlain(benchmark::State& state)
{
    EditorBench& bench = TheEditor();
    if (!bench.ok()) {
        state.SkipWithError("no editor");
        return;
    }
    props::PeInfoHdl r = props::PeRecordOf(bench.window());
    PixMapHandle image = GetGWorldPixMap((*r)->image), mask = GetGWorldPixMap((*r)->mask);
    // 4 + 201 * 56 = 11260 bytes, sized for one prop more than the store holds. Only the size
    // matters here.
    std::vector<uint8_t> index(4 + (kStoreProps + 1) * 56, 1);
    std::string const prop = bench.folder() + "/plain.prp", idx = bench.folder() + "/plain.idx", temp = idx + ".new";
    // Room for 160 * 160 * 5 = 128000 bytes at zlib's worst case (four image bytes and one mask
    // byte per pixel), behind 136 bytes left zero in the header's place.
    std::vector<uint8_t> out(compressBound(160 * 160 * 5) + 136);
    for (auto _ : state) {
        Handle coded = nullptr;
        if (IuCompressImage(image, 0, &coded, 0) != noErr) {
            state.SkipWithError("codec failed");
            return;
        }
        std::vector<uint8_t> data(reinterpret_cast<uint8_t*>(*coded), reinterpret_cast<uint8_t*>(*coded) + GetHandleSize(coded));
        DisposeHandle(coded);
        uint8_t const* maskBytes = reinterpret_cast<uint8_t const*>((**mask).baseAddr);
        // The mask follows the packed image, so both go into one zlib stream.
        data.insert(data.end(), maskBytes, maskBytes + 160 * 160);
        // compress takes the room from length and returns the packed size in it, so it is reset on
        // each pass.
        uLongf length = uLongf(out.size() - 136);
        if (compress(out.data() + 136, &length, data.data(), uLong(data.size())) != Z_OK) {
            state.SkipWithError("zlib failed");
            return;
        }
        std::vector<uint8_t> record(out.begin(), out.begin() + 136 + ptrdiff_t(length));
        // The prop goes to disk before the index, and the rename swaps the index in whole. A
        // failed step stops the ones after it.
        bool const ok = WriteSynced(prop, record) && WriteSynced(temp, index) && rename(temp.c_str(), idx.c_str()) == 0;
        // Removing the file untimed makes each pass create it anew.
        state.PauseTiming();
        unlink(prop.c_str());
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("plain write failed");
            return;
        }
    }
}
BENCHMARK(BM_PackPropPlain);

}
