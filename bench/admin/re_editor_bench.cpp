// The room editor's Save, its file part: a room of 300 spots of 8 states written as a description
// (and packed as ".rmz") into one file, beside the same text built piece by piece with snprintf
// into one string and written with one write (packed with one compress). Argument 1 packs.
//
// The props strip: four 160 x 160 props a state makes its visitors wear, drawn again after a first
// draw (composed one by one through their masks into the 132 x 132 picture, each shrunk into its
// 44 x 44 cell and framed), beside pixman compositing the same four decoded props through their
// masks and shrinking them into 44 x 44 cells. The figure is the ratio (goal: at most 2).

#include "admin/re_editor.h"
#include "chat/chat_window_bench.h"
#include "chat/cw_props.h"
#include "chat/cw_roomdesc.h"
#include "platform/memory/memory.h"
#include "props/pm_record.h"
#include "props/pm_store.h"
#include "support/demo_props.h"
#include "support/temp_home.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <pixman.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

// Two pairs of benchmarks share their fixtures. BenchRoom's linked spots and states go through
// admin::ReBuildDescription on one side and PlainText on the other, and both sides end in
// WriteOnce, so the file costs the same. For the strip, BenchPropsEditor stores four props and
// opens the editor, a first reDrawProps gets them decoded, and PixmanStrip then wraps the decoded
// pixels. That order matters, because PixmanStrip takes only props that chat::HeldProp already
// returns. A failed set-up skips the benchmark instead of timing half a scene.
constexpr int kSpots = 300;
constexpr int kStates = 8;

struct BenchRoom {
    BenchRoom()
    {
        // The tail points at the link to fill next, first the room's own and then each spot's
        // next, so the list keeps creation order and the first spot needs no special case. The
        // states below are chained in the same way.
        CwSpotRec** tail = &room.spots;
        for (int s = 0; s < kSpots; ++s) {
            auto* spot = reinterpret_cast<CwSpotRec*>(NewPtrClear(sizeof(CwSpotRec)));
            spot->id = uint16_t(s + 1);
            // A grid of 40 columns, 12 apart across and 40 apart down. Spot 299 is in column 19 of
            // row 7, so h is 10 + 19 * 12 = 238 and v is 10 + 7 * 40 = 290. Each box is 10 wide
            // and 30 high, so neighbours do not overlap.
            int16_t h = int16_t(10 + s % 40 * 12);
            int16_t v = int16_t(10 + s / 40 * 40);
            // A Point holds v before h. The corners run round the box from the top left: right,
            // down, left.
            Point const pts[4] = { { v, h }, { v, int16_t(h + 10) }, { int16_t(v + 30), int16_t(h + 10) },
                { int16_t(v + 30), h } };
            std::memcpy(spot->points, pts, sizeof pts);
            spot->pointCount = 4;
            std::snprintf(spot->title, sizeof spot->title, "Spot number %d", s);
            CwStateRec** st = &spot->states;
            for (int k = 0; k < kStates; ++k) {
                auto* state = reinterpret_cast<CwStateRec*>(NewPtrClear(sizeof(CwStateRec)));
                state->id = int16_t(k);
                // State 0 gets no pause, so its pause attribute is left out of the text; the
                // others get 10 to 70. Both forms of the tag are therefore written.
                state->pause = uint16_t(k * 10);
                std::snprintf(state->pictureURL, sizeof state->pictureURL, "pics/s%d_%d.png", s, k);
                std::snprintf(state->pictureDesc, sizeof state->pictureDesc, "state%d", k);
                std::snprintf(state->soundURL, sizeof state->soundURL, "snd/s%d.wav", k);
                *st = state;
                st = &state->next;
            }
            *tail = spot;
            tail = &spot->next;
        }
        std::snprintf(room.backgroundName, sizeof room.backgroundName, "%s", "hall.png");
    }
    ~BenchRoom() { chat::FreeSpots(room.spots); }
    CwRoomRec room {};
};

// The same text, built the plain way.
std::string PlainText(CwRoomRec const& room)
{
    // PlainText must match the editor's writer byte for byte, down to the CRs, tabs and the order
    // of attributes, because BM_ReSaveRoom compares the two before it measures. A change to the
    // writer's format has to be made here as well.
    std::string out;
    char buf[1200];
    // snprintf returns the length the whole piece needs, even when it had to cut it, and that many
    // bytes are appended. Each piece must therefore stay shorter than the buffer.
    auto put = [&](int n) { out.append(buf, size_t(n)); };
    put(std::snprintf(buf, sizeof buf, "<roomdesc background=%s>\r", room.backgroundName));
    for (CwSpotRec const* s = room.spots; s; s = s->next) {
        // The text gives h before v, the reverse of the Point's fields. The first point follows
        // "poly=" and the loop joins the others with colons: spot 1 becomes
        // poly=10,10:20,10:20,40:10,40.
        put(std::snprintf(buf, sizeof buf, "\t<spot id=%d poly=%d,%d", s->id, s->points[0].h, s->points[0].v));
        for (int i = 1; i < s->pointCount; ++i)
            put(std::snprintf(buf, sizeof buf, ":%d,%d", s->points[i].h, s->points[i].v));
        // The title is quoted because it contains spaces; the names and addresses in this room
        // have none and go out bare.
        put(std::snprintf(buf, sizeof buf, " title=\"%s\">", s->title));
        for (CwStateRec const* st = s->states; st; st = st->next) {
            // Each state begins with its own CR, since the tag before it leaves its line open. The
            // CR ahead of the closing spot tag ends the last one.
            put(std::snprintf(buf, sizeof buf, "\r\t\t<state id=%d", st->id));
            if (st->pause)
                put(std::snprintf(buf, sizeof buf, " pause=%d", st->pause));
            put(std::snprintf(buf, sizeof buf, ">\r\t\t\t<img src=%s desc=%s></img>\r\t\t\t<sound src=%s></sound>\r\t\t</state>",
                st->pictureURL, st->pictureDesc, st->soundURL));
        }
        put(std::snprintf(buf, sizeof buf, "\r\t</spot>\r"));
    }
    put(std::snprintf(buf, sizeof buf, "</roomdesc>\r"));
    return out;
}

void WriteOnce(std::string const& path, std::string const& bytes)
{
    // Truncating makes each round write the file from length zero, so it does not grow over the
    // rounds.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        benchmark::DoNotOptimize(write(fd, bytes.data(), bytes.size()));
        close(fd);
    }
}

void BM_ReSaveRoom(benchmark::State& state)
{
    testsupport::TempHome home("brelm-bench-resave");
    BenchRoom room;
    bool const packed = state.range(0) != 0;
    std::string const path = home.Root() + "/room.rmd";
    std::string text;
    // Checked once, before the timing: unless both writers give the same text, the two figures
    // would not compare like with like. The text is unpacked here even when the argument asks for
    // packing.
    if (admin::ReBuildDescription(room.room, nullptr, false, &text) != noErr || text != PlainText(room.room)) {
        state.SkipWithError("the writer's text is not the plain text");
        return;
    }
    for (auto _ : state) {
        std::string body;
        if (admin::ReBuildDescription(room.room, nullptr, packed, &body) != noErr) {
            state.SkipWithError("writing failed");
            return;
        }
        WriteOnce(path, body);
    }
}
BENCHMARK(BM_ReSaveRoom)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_SaveRoomPlain(benchmark::State& state)
{
    testsupport::TempHome home("brelm-bench-resave-plain");
    BenchRoom room;
    bool const packed = state.range(0) != 0;
    std::string const path = home.Root() + "/room.rmd";
    for (auto _ : state) {
        std::string text = PlainText(room.room);
        if (packed) {
            // compressBound gives the worst-case size, so compress has room for any input. It then
            // sets size to what it really wrote, and the string is cut to that plus the 8 bytes in
            // front: "rmz " and four bytes left zero.
            uLongf size = compressBound(uLong(text.size()));
            std::string out(8 + size, '\0');
            std::memcpy(out.data(), "rmz ", 4);
            compress(reinterpret_cast<Bytef*>(out.data() + 8), &size, reinterpret_cast<Bytef const*>(text.data()),
                uLong(text.size()));
            out.resize(8 + size);
            text.swap(out);
        }
        WriteOnce(path, text);
    }
}
BENCHMARK(BM_SaveRoomPlain)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);


// A chat window whose room has one spot with one state wearing four stored 160 x 160 props, and
// the room editor open on it (that state selected).
class BenchPropsEditor {
public:
    // Each early return leaves m_info null, which is how the benchmarks learn that the set-up
    // failed. m_store is set as soon as PmInit succeeds, so the destructor ends the store on those
    // paths too.
    BenchPropsEditor()
    {
        CwInfoHdl record = m_window.record();
        if (!record || PmInit() != noErr)
            return;
        m_store = true;
        auto* state = reinterpret_cast<CwStateRec*>(NewPtrClear(sizeof(CwStateRec)));
        auto* spot = reinterpret_cast<CwSpotRec*>(NewPtrClear(sizeof(CwSpotRec)));
        state->props = reinterpret_cast<PmPropID*>(NewPtr(Size(sizeof(PmPropID) * 4)));
        if (!state->props) {
            DisposePtr(reinterpret_cast<Ptr>(state));
            DisposePtr(reinterpret_cast<Ptr>(spot));
            return;
        }
        state->flags = kCwStateSetProps;
        for (uint32_t k = 0; k < 4; ++k) {
            testsupport::DemoPropRec p = testsupport::DemoSolidProp(700 + k, 0, 0, 160, 160, 0);
            p.pixel = [k](int x, int y) {
                // A disc with a soft edge over a pattern, so that every pixel and mask value counts.
                int dx = x - 80, dy = y - 80;
                // The squared distance from the centre avoids a square root: up to radius 70
                // (4900) the disc is opaque, and from there to radius 80 (6400) it fades out. At d
                // = 5650 the alpha is 255 * 750 / 1500 = 127. The prop's number shifts one colour
                // by 40, so the four pictures differ.
                int d = dx * dx + dy * dy;
                uint32_t alpha = d < 4900 ? 0xFF : d < 6400 ? uint32_t(0xFF * (6400 - d) / 1500) : 0;
                return alpha << 24 | uint32_t((x * 3 + int(k) * 40) & 0xFF) << 16 | uint32_t((y * 5) & 0xFF) << 8
                    | uint32_t((x ^ y) & 0xFF);
            };
            std::vector<uint8_t> bytes = testsupport::DemoPropRecord(p);
            Handle h = NewHandle(Size(bytes.size()));
            if (!h)
                return;
            std::memcpy(*h, bytes.data(), bytes.size());
            // PmNewProp runs only when PmPropToHost succeeded. The handle is disposed after either
            // result, so it stays owned by this loop.
            OSErr err = PmPropToHost(h);
            if (err == noErr)
                err = PmNewProp(h, false);
            DisposeHandle(h);
            if (err != noErr)
                return;
            // The state names a prop by its creator and created values, copied from the record
            // just stored, so that drawing and chat::HeldProp look up the same prop.
            std::memcpy(state->props[k].creator, p.creator, sizeof p.creator);
            state->props[k].created = p.created;
        }
        state->propCount = 4;
        spot->id = 1;
        spot->states = state;
        Point const pts[4] = { { 10, 10 }, { 10, 40 }, { 40, 40 }, { 40, 10 } };
        std::memcpy(spot->points, pts, sizeof pts);
        spot->pointCount = 4;
        (*(*record)->room)->spots = spot;
        // The spot has to be in the room before the editor opens, because the editor is expected
        // to come up with its state selected. If another state is selected, info() returns null
        // and the benchmark is skipped.
        CwEditRoom((*record)->window);
        m_info = ReGetInfo((*record)->roomEditorWindow);
        if (m_info && m_info->selectedState != state)
            m_info = nullptr;
    }
    ~BenchPropsEditor()
    {
        // The editor closes first, while the store is still running. The chat window is a member,
        // so it is destroyed only after this body.
        if (m_info)
            ReClose(m_info->window);
        if (m_store)
            PmTerminate();
    }
    BenchPropsEditor(BenchPropsEditor const&) = delete;
    BenchPropsEditor& operator=(BenchPropsEditor const&) = delete;

    ReInfoRec* info() const { return m_info; }

private:
    BenchChatWindow m_window { 512, 384 };
    bool m_store = false;
    ReInfoRec* m_info = nullptr;
};

pixman_image_t* Wrap(PixMapHandle pm, pixman_format_code_t format)
{
    // The image borrows the pixmap's pixels without copying them, so the pixmap must outlive it
    // and its base address must not change meanwhile.
    Rect b = (*pm)->bounds;
    return pixman_image_create_bits(format, b.right - b.left, b.bottom - b.top,
        reinterpret_cast<uint32_t*>(GetPixBaseAddr(pm)), GetPixRowBytes(pm));
}

// The four props by pixman alone: each over a cleared 132 x 132 picture through its mask at its
// offset, then shrunk (nearest) into its 44 x 44 cell of the strip.
class PixmanStrip {
public:
    explicit PixmanStrip(CwStateRec const* state)
    {
        // A prop that is not held is passed over, so the layers can be fewer than propCount;
        // callers compare count() or check the props first.
        for (uint16_t k = 0; k < state->propCount; ++k)
            if (chat::DecodedPropRec const* p = chat::HeldProp(state->props[k]))
                m_layers.push_back({ Wrap(p->image, PIXMAN_b8g8r8x8), Wrap(p->mask, PIXMAN_a8), p->header.h,
                    p->header.v, p->header.width, p->header.height });
        m_pic = pixman_image_create_bits(PIXMAN_b8g8r8a8, kSide, kSide, m_picture.data(), kSide * 4);
        m_out = pixman_image_create_bits(PIXMAN_b8g8r8a8, 192, 48, m_strip.data(), 192 * 4);
        // A pixman transform maps destination to source, so a scale of 3 shrinks: 44 pixels of a
        // cell reach across all 132 of the picture.
        pixman_transform_init_scale(&m_shrink, pixman_double_to_fixed(3.0), pixman_double_to_fixed(3.0));
        pixman_image_set_filter(m_pic, PIXMAN_FILTER_NEAREST, nullptr, 0);
    }
    ~PixmanStrip()
    {
        // Unref releases only the pixman images. Their pixels belong to the decoded props and to
        // the two vectors.
        for (Layer const& l : m_layers) {
            pixman_image_unref(l.image);
            pixman_image_unref(l.mask);
        }
        pixman_image_unref(m_pic);
        pixman_image_unref(m_out);
    }
    // A copy would unref the same images twice, and its images would still point into the first
    // object's vectors.
    PixmanStrip(PixmanStrip const&) = delete;
    PixmanStrip& operator=(PixmanStrip const&) = delete;

    size_t count() const { return m_layers.size(); }

    void Draw()
    {
        for (size_t k = 0; k < m_layers.size(); ++k) {
            Layer const& l = m_layers[k];
            // Every byte 0xFF makes the picture opaque white, so nothing of the previous prop
            // shows through. The scale is taken off while the picture is drawn into and put back
            // when it becomes the source.
            std::memset(m_picture.data(), 0xFF, m_picture.size() * 4);
            pixman_image_set_transform(m_pic, nullptr);
            // The size is cut at the picture's edge: a prop 160 wide at offset 0 is composited 132
            // wide.
            pixman_image_composite32(PIXMAN_OP_OVER, l.image, l.mask, m_pic, 0, 0, 0, 0, l.h, l.v,
                std::min<int>(l.width, kSide - l.h), std::min<int>(l.height, kSide - l.v));
            pixman_image_set_transform(m_pic, &m_shrink);
            // Cells are 48 apart with a margin of 2, so they start at 2, 50, 98 and 146; the last
            // ends at 190, inside the strip's 192.
            pixman_image_composite32(PIXMAN_OP_SRC, m_pic, nullptr, m_out, 0, 0, 0, 0, int(2 + 48 * k), 2, 44, 44);
        }
        benchmark::DoNotOptimize(m_strip.data());
    }

private:
    static constexpr int kSide = 132;
    struct Layer {
        pixman_image_t* image;
        pixman_image_t* mask;
        int16_t h, v, width, height;
    };
    std::vector<Layer> m_layers;
    std::vector<uint32_t> m_picture = std::vector<uint32_t>(size_t(kSide * kSide));
    std::vector<uint32_t> m_strip = std::vector<uint32_t>(size_t(192 * 48));
    pixman_image_t* m_pic = nullptr;
    pixman_image_t* m_out = nullptr;
    pixman_transform_t m_shrink {};
};

// Mean nanoseconds of one call, with the clock read only before and after all the rounds, so that
// reading it adds next to nothing to a short call. rounds must not be zero.
template<typename F>
double NsPerRound(F&& f, int rounds)
{
    auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r)
        f();
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count())
        / rounds;
}

void BM_ReDrawProps(benchmark::State& state)
{
    BenchPropsEditor editor;
    ReInfoRec* info = editor.info();
    if (!info) {
        state.SkipWithError("set-up failed");
        return;
    }
    reDrawProps(info); // The first draw decodes the four props.
    // Without this check a prop missing from the decoded ones would be left out of the pixman side
    // and spoil the ratio.
    for (int k = 0; k < 4; ++k)
        if (!chat::HeldProp(info->selectedState->props[k])) {
            state.SkipWithError("a prop is not held");
            return;
        }
    for (auto _ : state)
        reDrawProps(info);
    // Built after the first draw, when the props are held, and destroyed before the editor, whose
    // store the wrapped pixels come from.
    PixmanStrip limit(info->selectedState);
    // Both sides are timed again here, one after the other with the same timer and number of
    // rounds, so the ratio comes from a single run.
    double const ours = NsPerRound([&] { reDrawProps(info); }, 200);
    double const theirs = NsPerRound([&] { limit.Draw(); }, 200);
    state.counters["x_pixman"] = ours / theirs;
    state.counters["strip_us"] = ours / 1000;
    state.counters["pixman_us"] = theirs / 1000;
}
BENCHMARK(BM_ReDrawProps)->Unit(benchmark::kMicrosecond);

// The same strip by pixman alone.
void BM_PixmanStripPlain(benchmark::State& state)
{
    BenchPropsEditor editor;
    ReInfoRec* info = editor.info();
    if (!info) {
        state.SkipWithError("set-up failed");
        return;
    }
    reDrawProps(info); // Decodes the four props.
    PixmanStrip strip(info->selectedState);
    if (strip.count() != 4) {
        state.SkipWithError("a prop is not held");
        return;
    }
    for (auto _ : state)
        strip.Draw();
}
BENCHMARK(BM_PixmanStripPlain)->Unit(benchmark::kMicrosecond);

}
