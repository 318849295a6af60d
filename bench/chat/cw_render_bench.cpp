// The room view's redraw through the heartbeat's drawing step (composition and the copy to the
// window) on the headless screen: a 512 × 384 room with 40 spots showing 64 × 64 pictures with
// soft masks, 10 of them titled; all of it dirty (lit, and at room light 50), or only two
// overlapping 160 × 160 avatar cells. Beside them the limits: a pixman copy of the 512 × 384
// pixels in our format, and pixman copies of the two cells.

#include "chat/chat_window_bench.h"
#include "chat/cw_render.h"
#include "chat/cw_room.h"
#include "chat/cw_roomdesc.h"
#include "chat/cw_window.h"
#include "platform/memory/memory.h"
#include "platform/region/region.h"
#include "props/image_object.h"
#include "support/demo_rooms.h"

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int16_t kRoomW = 512;
constexpr int16_t kRoomH = 384;
Rect const kCellA = { 100, 100, 260, 260 };
Rect const kCellB = { 150, 180, 310, 340 };

// One chat window with the bench room in it, on the headless screen.
class RoomBench {
public:
    RoomBench()
    {
        m_record = m_window.record();
        if (!m_record)
            return;
        CwRoomRec** room = (*m_record)->room;
        std::string png = testsupport::DemoSoftDiscPNG(64, 0x80C0FF);
        Handle data = NewHandle(Size(png.size()));
        std::memcpy(*data, png.data(), png.size());
        m_picture = ImageObjectFromHandle(data);
        DisposeHandle(data);
        CwSpotRec* tail = nullptr;
        for (int i = 0; i < 40; ++i) {
            auto* spot = reinterpret_cast<CwSpotRec*>(NewPtrClear(sizeof(CwSpotRec)));
            auto* state = reinterpret_cast<CwStateRec*>(NewPtrClear(sizeof(CwStateRec)));
            spot->id = uint16_t(i + 1);
            int16_t h = int16_t((i % 8) * 62 + 8), v = int16_t((i / 8) * 74 + 8);
            Rect box = { v, h, int16_t(v + 70), int16_t(h + 60) };
            spot->region = NewRgn();
            RectRgn(spot->region, &box);
            if (i % 4 == 0)
                std::snprintf(spot->title, sizeof spot->title, "Spot number %d", i);
            std::snprintf(state->pictureURL, sizeof state->pictureURL, "disc.png");
            state->picture = m_picture;
            spot->states = state;
            (tail ? tail->next : (*room)->spots) = spot;
            tail = spot;
        }
        m_ok = m_picture != nullptr;
    }

    bool ok() const { return m_ok; }

    void Light(uint16_t light) { (*(*m_record)->room)->roomLight = light; }

    // The drawing step of one heartbeat pass after the given rectangles were dirtied.
    void Pass(std::vector<Rect> const& dirty)
    {
        for (Rect const& r : dirty)
            CwDirtyRect((*m_record)->window, &r);
        platform::PortSaver saver;
        SetPortWindowPort((*m_record)->window);
        chat::DrawDirty(m_record);
    }

private:
    BenchChatWindow m_window { kRoomW, kRoomH, 3 }; // Its closing frees the spots and the picture.
    bool m_ok = false;
    CwInfoHdl m_record = nullptr;
    ImageObject* m_picture = nullptr;
};

void RoomRedraw(benchmark::State& state, uint16_t light, std::vector<Rect> const& dirty)
{
    RoomBench bench;
    if (!bench.ok()) {
        state.SkipWithError("set-up failed");
        return;
    }
    bench.Light(light);
    for (auto _ : state) {
        bench.Pass(dirty);
        benchmark::ClobberMemory();
    }
}

void BM_RoomRedrawFull(benchmark::State& state)
{
    RoomRedraw(state, 100, { { 0, 0, kRoomH, kRoomW } });
}
BENCHMARK(BM_RoomRedrawFull)->Unit(benchmark::kMicrosecond);

void BM_RoomRedrawFullDim(benchmark::State& state)
{
    RoomRedraw(state, 50, { { 0, 0, kRoomH, kRoomW } });
}
BENCHMARK(BM_RoomRedrawFullDim)->Unit(benchmark::kMicrosecond);

void BM_RoomRedrawDirty(benchmark::State& state)
{
    RoomRedraw(state, 100, { kCellA, kCellB });
}
BENCHMARK(BM_RoomRedrawDirty)->Unit(benchmark::kMicrosecond);

// pixman copies in our byte order (A, R, G, B in memory: b8g8r8a8 as a host word).
void PixmanCopy(benchmark::State& state, std::vector<Rect> const& rects)
{
    std::vector<uint32_t> src(size_t(kRoomW) * kRoomH, 0xFF336699u), dst(src.size());
    pixman_image_t* s = pixman_image_create_bits(PIXMAN_b8g8r8a8, kRoomW, kRoomH, src.data(), kRoomW * 4);
    pixman_image_t* d = pixman_image_create_bits(PIXMAN_b8g8r8a8, kRoomW, kRoomH, dst.data(), kRoomW * 4);
    for (auto _ : state) {
        for (Rect const& r : rects)
            pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, r.left, r.top, 0, 0, r.left, r.top,
                r.right - r.left, r.bottom - r.top);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(s);
    pixman_image_unref(d);
}

void BM_RoomBlit(benchmark::State& state)
{
    PixmanCopy(state, { { 0, 0, kRoomH, kRoomW } });
}
BENCHMARK(BM_RoomBlit)->Unit(benchmark::kMicrosecond);

void BM_RoomBlitDirty(benchmark::State& state)
{
    PixmanCopy(state, { kCellA, kCellB });
}
BENCHMARK(BM_RoomBlitDirty)->Unit(benchmark::kMicrosecond);

}
