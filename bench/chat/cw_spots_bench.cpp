// Spot animation through the action queue: a 750 × 384 room with a busy background and 20 spots
// whose two 64 × 64 picture states (soft masks) chain into each other without a pause. One pass
// is what a connected heartbeat does for them: the queue run (each spot enters its other state,
// dirtying both pictures and queueing the next link), the recomposition of the dirty part and its
// copy to the window. Beside it the limit: pixman redrawing the same 20 rectangles in our pixel
// format (the background, the picture through its mask, the copy to a window-sized buffer).
// The room holds 20 users, their avatars standing among the spots, so the recomposition of each
// dirty picture also lays the avatars that overlap it.

#include "chat/chat_window_bench.h"
#include "chat/cw_render.h"
#include "chat/cw_room.h"
#include "chat/cw_roomdesc.h"
#include "chat/cw_spots.h"
#include "chat/cw_users.h"
#include "chat/cw_window.h"
#include "platform/memory/memory.h"
#include "platform/region/region.h"
#include "props/image_object.h"
#include "support/demo_rooms.h"

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int16_t kRoomW = 750;
constexpr int16_t kRoomH = 384;
constexpr int kSpots = 20;
constexpr int kUsers = 20;
constexpr int kSide = 64;

Rect SpotBox(int i)
{
    int16_t h = int16_t((i % 10) * 74 + 5), v = int16_t((i / 10) * 150 + 40);
    return Rect { v, h, int16_t(v + kSide), int16_t(h + kSide) };
}

ImageObject* Picture(uint32_t rgb)
{
    std::string png = testsupport::DemoSoftDiscPNG(kSide, rgb);
    Handle data = NewHandle(Size(png.size()));
    std::memcpy(*data, png.data(), png.size());
    ImageObject* picture = ImageObjectFromHandle(data);
    DisposeHandle(data);
    return picture;
}

class SpotBench {
public:
    SpotBench()
    {
        m_record = m_window.record();
        if (!m_record)
            return;
        CwRoomRec** room = (*m_record)->room;
        ImageObject* pictures[2] = { Picture(0x80C0FF), Picture(0xFFA040) };
        if (!pictures[0] || !pictures[1]) {
            delete pictures[0];
            delete pictures[1];
            return;
        }
        CwSpotRec* tail = nullptr;
        for (int i = 0; i < kSpots; ++i) {
            auto* spot = reinterpret_cast<CwSpotRec*>(NewPtrClear(sizeof(CwSpotRec)));
            spot->id = uint16_t(i + 1);
            spot->highestState = 1;
            Rect box = SpotBox(i);
            spot->region = NewRgn();
            RectRgn(spot->region, &box);
            CwStateRec* prev = nullptr;
            for (int s = 0; s < 2; ++s) {
                auto* state = reinterpret_cast<CwStateRec*>(NewPtrClear(sizeof(CwStateRec)));
                state->id = int16_t(s);
                state->picture = pictures[s]; // Shared by the spots; freed once with them.
                state->sharedPicture = 1;
                state->target = spot->id;
                state->flags = s == 0 ? kCwStateIncrement : kCwStateDecrement;
                (prev ? prev->next : spot->states) = state;
                prev = state;
            }
            (tail ? tail->next : (*room)->spots) = spot;
            tail = spot;
        }
        for (int i = 0; i < kUsers; ++i) {
            uint8_t name[34];
            std::string n = "User " + std::to_string(i);
            name[0] = uint8_t(n.size());
            std::memcpy(name + 1, n.data(), n.size());
            // Halfway between two spots of a row, standing over both pictures' edges.
            Rect box = SpotBox(i);
            Point p = { int16_t(box.bottom - 10), int16_t(box.right + 5) };
            if (cwAddUser(m_record, uint32_t(i + 1), p, name, 0, 0x204080 * uint32_t(i + 1), uint16_t(i % 16), 0) != noErr)
                return;
        }
        chat::QueueCurrentStates(m_record);
        chat::DirtyWholeView(m_record);
        Pass();
        m_ok = true;
    }

    bool ok() const { return m_ok; }

    void Pass()
    {
        cwProcessActQue(m_record);
        platform::PortSaver saver;
        SetPortWindowPort((*m_record)->window);
        chat::DrawDirty(m_record);
    }

private:
    BenchChatWindow m_window { kRoomW, kRoomH, 7 };
    bool m_ok = false;
    CwInfoHdl m_record = nullptr;
};

void BM_SpotAnimation(benchmark::State& state)
{
    SpotBench bench;
    if (!bench.ok()) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        bench.Pass();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSpots);
}
BENCHMARK(BM_SpotAnimation)->Unit(benchmark::kMicrosecond);

void BM_PixmanSpotAnimation(benchmark::State& state)
{
    std::mt19937 rng(7);
    std::vector<uint32_t> bg(size_t(kRoomW) * kRoomH), view(bg.size()), window(size_t(kRoomW + 20) * (kRoomH + 60));
    for (uint32_t& p : bg)
        p = uint32_t(rng()) | 0xFFu;
    std::vector<uint32_t> pixels(size_t(kSide) * kSide);
    std::vector<uint8_t> alpha(pixels.size());
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            int dx = x - kSide / 2, dy = y - kSide / 2;
            alpha[size_t(y) * kSide + x] = uint8_t(dx * dx + dy * dy < kSide * kSide / 4 ? 255 : 0);
            pixels[size_t(y) * kSide + x] = 0xFF80C0FFu;
        }
    pixman_image_t* b = pixman_image_create_bits(PIXMAN_b8g8r8a8, kRoomW, kRoomH, bg.data(), kRoomW * 4);
    pixman_image_t* v = pixman_image_create_bits(PIXMAN_b8g8r8a8, kRoomW, kRoomH, view.data(), kRoomW * 4);
    pixman_image_t* w
        = pixman_image_create_bits(PIXMAN_b8g8r8a8, kRoomW + 20, kRoomH + 60, window.data(), (kRoomW + 20) * 4);
    pixman_image_t* pic = pixman_image_create_bits(PIXMAN_b8g8r8a8, kSide, kSide, pixels.data(), kSide * 4);
    pixman_image_t* mask = pixman_image_create_bits(PIXMAN_a8, kSide, kSide,
        reinterpret_cast<uint32_t*>(alpha.data()), kSide);
    for (auto _ : state) {
        for (int i = 0; i < kSpots; ++i) {
            Rect r = SpotBox(i);
            pixman_image_composite32(PIXMAN_OP_SRC, b, nullptr, v, r.left, r.top, 0, 0, r.left, r.top, kSide, kSide);
            pixman_image_composite32(PIXMAN_OP_OVER, pic, mask, v, 0, 0, 0, 0, r.left, r.top, kSide, kSide);
            pixman_image_composite32(PIXMAN_OP_SRC, v, nullptr, w, r.left, r.top, 0, 0, r.left + 10, r.top + 10,
                kSide, kSide);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSpots);
    for (pixman_image_t* image : { b, v, w, pic, mask })
        pixman_image_unref(image);
}
BENCHMARK(BM_PixmanSpotAnimation)->Unit(benchmark::kMicrosecond);

}
