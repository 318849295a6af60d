// Composing a full room's avatars: 30 users, each with a built-in face and 9 worn props (packed
// records of 12 x 40 up to 90 x 80 pixels in the prop store, 90 different ones, one of each
// user's a head prop that hides the face), composed again
// one after the other, regions and name tags included. Beside it the limit: pixman compositing
// the same layers from decoded pictures (x8r8g8b8 over a8r8g8b8 through a8, the a8 masks added,
// the composite copied to the shown maps). The figure is the ratio of the two (goal: at most 3).

#include "chat/chat_window_bench.h"
#include "chat/cw_props.h"
#include "chat/cw_users.h"
#include "platform/memory/memory.h"
#include "props/pm_store.h"
#include "shell/dvf_offscreen.h"

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int kUsers = 30;
constexpr int kWorn = 9;
constexpr int kDistinct = 90;

// Fills a room for both benchmarks: the window opens first, then the prop store, then each user is
// added and dressed. A prop is made when its number first comes up and only referred to
// afterwards. ok() stays false when the window or the store could not be set up.
class AvatarRoom {
public:
    AvatarRoom()
    {
        m_record = m_window.record();
        if (!m_record || PmInit() != noErr)
            return;
        // The fixed seed gives the same sizes, colours and offsets in every run, so figures can be
        // compared between runs.
        std::mt19937 rng(22);
        uint8_t name[] = { 5, 'G', 'u', 'e', 's', 't' };
        for (int u = 0; u < kUsers; ++u) {
            // Three rows of ten: user 0 stands at v 120, h 40 and user 29 at v 340, h 670, inside
            // the 750 x 384 room.
            Point at = { int16_t(120 + (u / 10) * 110), int16_t(40 + (u % 10) * 70) };
            (void)cwAddUser(m_record, uint32_t(100 + u), at, name, 0, 0x80C0FF, uint16_t(u % 4), 0); // Ignored: no voice.
            std::vector<CwPropRefRec> refs;
            for (int i = 0; i < kWorn; ++i) {
                CwPropRefRec ref {};
                // Numbers run from 1000 to 1089 and then repeat: user 0 wears 1000 to 1008, user 9
                // wears 1081 to 1089 and user 10 starts at 1000 again. A number not yet below
                // m_next is made; from user 10 on, with all 90 made, only the identifier is built.
                uint32_t created = uint32_t(1000 + (u * kWorn + i) % kDistinct);
                ref.id = created < m_next ? Id(created) : MakeProp(rng, created);
                refs.push_back(ref);
            }
            (void)cwPrp_ChangeProp(m_record, uint32_t(100 + u), uint16_t(refs.size()), refs.data()); // Ignored: all held.
        }
        m_ok = true;
    }
    // Runs before m_window is destroyed, so the prop store closes while the window and the
    // platform still exist.
    ~AvatarRoom() { PmTerminate(); }

    bool ok() const { return m_ok; }
    CwInfoHdl record() const { return m_record; }

private:
    // Must fill the creator as MakeProp does, or a reference to a prop made earlier would not
    // match the stored one.
    static PmPropID Id(uint32_t created)
    {
        PmPropID id;
        std::memset(id.creator, 0x22, sizeof id.creator);
        id.created = created;
        return id;
    }

    // A packed prop of random size with a soft oval mask, stored; its identifier.
    PmPropID MakeProp(std::mt19937& rng, uint32_t created)
    {
        int16_t w = int16_t(12 + rng() % 79), h = int16_t(40 + rng() % 41);
        Rect size = { 0, 0, h, w };
        PixMapHandle image = nullptr, mask = nullptr;
        (void)DVF_CreatePixMap(&image, &size, nullptr, 32); // Ignored: checked below.
        (void)DVF_CreatePixMap(&mask, &size, gGryClrTbl, 8); // Ignored: as above.
        PmPropID id {};
        if (!image || !mask)
            return id;
        uint32_t colour = uint32_t(rng());
        for (int y = 0; y < h; ++y) {
            uint8_t* px = reinterpret_cast<uint8_t*>(GetPixBaseAddr(image)) + size_t(y) * size_t(GetPixRowBytes(image));
            uint8_t* m = reinterpret_cast<uint8_t*>(GetPixBaseAddr(mask)) + size_t(y) * size_t(GetPixRowBytes(mask));
            for (int x = 0; x < w; ++x) {
                px[4 * x] = 0xFF;
                // Red changes with the row and green with the column, so neighbouring pixels
                // differ and the props hold no flat areas.
                px[4 * x + 1] = uint8_t(colour >> 16) ^ uint8_t(y * 3);
                px[4 * x + 2] = uint8_t(colour >> 8) ^ uint8_t(x * 5);
                px[4 * x + 3] = uint8_t(colour);
                double dx = (x - w / 2.0) / (w / 2.0), dy = (y - h / 2.0) / (h / 2.0);
                // d is 0 at the centre, 1 on the edge of the oval and 2 in the corner. Below 0.8
                // the mask is solid, then it fades: d = 0.9 gives 255 * 0.1 / 0.2, cut to 127.
                double d = dx * dx + dy * dy;
                m[x] = d < 0.8 ? 255 : d < 1.0 ? uint8_t(255 * (1.0 - d) / 0.2) : 0;
            }
        }
        Handle record = nullptr;
        if (PmPixmapToProp(image, mask, &record, true) == noErr) {
            PmPropRec header;
            (void)PmReadHeader(record, &header); // Ignored: a record just made.
            // The header is a local copy: the identifier, offsets and flag reach the record only
            // through PmWriteHeader, which must come before the record is stored.
            std::memset(header.id.creator, 0x22, sizeof header.id.creator);
            header.id.created = created;
            // Keeps the prop inside the 160 x 160 cell: a width of 90 allows offsets 0 to 69, so
            // its right edge lies at 159 at most.
            header.h = int16_t(rng() % (160 - w));
            header.v = int16_t(rng() % (160 - h));
            // Each user's nine numbers are consecutive, so exactly one divides by 9: 1008 for user
            // 0, 1017 for user 1.
            if (created % kWorn == 0)
                header.flags |= kPmFlagHead;
            PmWriteHeader(record, header);
            if (PmNewProp(record, false) == noErr)
                id = header.id;
            m_next = created + 1;
            DisposeHandle(record);
        }
        DVF_DisposePixMap(image);
        DVF_DisposePixMap(mask);
        return id;
    }

    BenchChatWindow m_window { 750, 384 };
    CwInfoHdl m_record = nullptr;
    bool m_ok = false;
    uint32_t m_next = 0;
};

// The image uses the pixmap's own memory without copying, so the pixmap must outlive it, and the
// unref does not free the pixels.
pixman_image_t* Wrap(PixMapHandle pm, pixman_format_code_t format)
{
    Rect b = (*pm)->bounds;
    return pixman_image_create_bits(format, b.right - b.left, b.bottom - b.top,
        reinterpret_cast<uint32_t*>(GetPixBaseAddr(pm)), GetPixRowBytes(pm));
}

// The same layers by pixman alone: for each user, the decoded props of its list over a cleared
// cell, masks added, then the copy to the shown maps. Nanoseconds per room.
double PixmanRoomNs(CwInfoHdl record, int rounds)
{
    struct Layer {
        pixman_image_t* image;
        pixman_image_t* mask;
        int16_t h, v, width, height;
    };
    std::vector<std::vector<Layer>> users;
    std::vector<pixman_image_t*> owned;
    for (CwUserRec* u = (*record)->usersHead; u; u = u->next) {
        std::vector<Layer> layers;
        for (uint16_t i = 0; i < chat::WornCount(u); ++i) {
            chat::DecodedPropRec const* p = chat::HeldProp(chat::WornIDs(u)[i]);
            if (!p)
                continue;
            // The bytes in memory are unused, red, green, blue, which is b8g8r8x8 on a
            // little-endian machine. With no alpha in the picture, the mask alone decides the
            // coverage.
            Layer l { Wrap(p->image, PIXMAN_b8g8r8x8), Wrap(p->mask, PIXMAN_a8), p->header.h, p->header.v,
                p->header.width, p->header.height };
            owned.push_back(l.image);
            owned.push_back(l.mask);
            layers.push_back(l);
        }
        users.push_back(layers);
    }
    int const stride = 160 * 4;
    std::vector<uint32_t> comp(160 * 160), shown(160 * 160);
    std::vector<uint8_t> compMask(160 * 160), shownMask(160 * 160);
    pixman_image_t* c = pixman_image_create_bits(PIXMAN_b8g8r8a8, 160, 160, comp.data(), stride);
    pixman_image_t* s = pixman_image_create_bits(PIXMAN_b8g8r8a8, 160, 160, shown.data(), stride);
    pixman_image_t* cm = pixman_image_create_bits(PIXMAN_a8, 160, 160, reinterpret_cast<uint32_t*>(compMask.data()), 160);
    pixman_image_t* sm = pixman_image_create_bits(PIXMAN_a8, 160, 160, reinterpret_cast<uint32_t*>(shownMask.data()), 160);
    // The clock starts after the wrapping and the buffers, so only clearing, compositing and
    // copying count.
    auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r)
        for (auto const& layers : users) {
            std::memset(comp.data(), 0, comp.size() * 4);
            std::memset(compMask.data(), 0, compMask.size());
            for (Layer const& l : layers) {
                pixman_image_composite32(PIXMAN_OP_OVER, l.image, l.mask, c, 0, 0, 0, 0, l.h, l.v, l.width, l.height);
                // ADD stops at 255, so overlapping masks of 200 and 100 give 255 and do not wrap
                // round.
                pixman_image_composite32(PIXMAN_OP_ADD, l.mask, nullptr, cm, 0, 0, 0, 0, l.h, l.v, l.width, l.height);
            }
            pixman_image_composite32(PIXMAN_OP_SRC, c, nullptr, s, 0, 0, 0, 0, 0, 0, 160, 160);
            pixman_image_composite32(PIXMAN_OP_SRC, cm, nullptr, sm, 0, 0, 0, 0, 0, 0, 160, 160);
        }
    double ns = double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
    for (pixman_image_t* i : owned)
        pixman_image_unref(i);
    for (pixman_image_t* i : { c, s, cm, sm })
        pixman_image_unref(i);
    return ns / rounds;
}

void BM_ComposeRoomAvatars(benchmark::State& state)
{
    AvatarRoom room;
    if (!room.ok()) {
        state.SkipWithError("set-up failed");
        return;
    }
    CwInfoHdl record = room.record();
    for (auto _ : state)
        for (CwUserRec* u = (*record)->usersHead; u; u = u->next)
            cwPrp_RenderAll(record, u);
    // Timed by hand as well, since the ratio needs the nanoseconds per room as a value, beside a
    // limit taken over the same users and the same 20 rounds.
    auto start = std::chrono::steady_clock::now();
    int const rounds = 20;
    for (int r = 0; r < rounds; ++r)
        for (CwUserRec* u = (*record)->usersHead; u; u = u->next)
            cwPrp_RenderAll(record, u);
    double ours = double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count()) / rounds;
    double limit = PixmanRoomNs(record, rounds);
    state.counters["x_pixman"] = ours / limit;
    state.counters["room_us"] = ours / 1000;
    state.counters["pixman_us"] = limit / 1000;
    state.SetItemsProcessed(int64_t(state.iterations()) * kUsers);
}
BENCHMARK(BM_ComposeRoomAvatars)->Unit(benchmark::kMicrosecond);

void BM_PixmanRoomAvatars(benchmark::State& state)
{
    AvatarRoom room;
    if (!room.ok()) {
        state.SkipWithError("set-up failed");
        return;
    }
    // The time reported here also includes wrapping the props and allocating the buffers, which
    // the value returned by PixmanRoomNs leaves out.
    for (auto _ : state)
        benchmark::DoNotOptimize(PixmanRoomNs(room.record(), 1));
    state.SetItemsProcessed(int64_t(state.iterations()) * kUsers);
}
BENCHMARK(BM_PixmanRoomAvatars)->Unit(benchmark::kMicrosecond);

}
