// The room editor's Save, its file part: a room of 300 spots of 8 states written as a description
// (and packed as ".rmz") into one file, beside the same text built piece by piece with snprintf
// into one string and written with one write (packed with one compress). Argument 1 packs.

#include "admin/re_editor.h"
#include "chat/cw_roomdesc.h"
#include "platform/memory/memory.h"
#include "support/temp_home.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <zlib.h>

namespace {

constexpr int kSpots = 300;
constexpr int kStates = 8;

struct BenchRoom {
    BenchRoom()
    {
        CwSpotRec** tail = &room.spots;
        for (int s = 0; s < kSpots; ++s) {
            auto* spot = reinterpret_cast<CwSpotRec*>(NewPtrClear(sizeof(CwSpotRec)));
            spot->id = uint16_t(s + 1);
            int16_t h = int16_t(10 + s % 40 * 12);
            int16_t v = int16_t(10 + s / 40 * 40);
            Point const pts[4] = { { v, h }, { v, int16_t(h + 10) }, { int16_t(v + 30), int16_t(h + 10) },
                { int16_t(v + 30), h } };
            std::memcpy(spot->points, pts, sizeof pts);
            spot->pointCount = 4;
            std::snprintf(spot->title, sizeof spot->title, "Spot number %d", s);
            CwStateRec** st = &spot->states;
            for (int k = 0; k < kStates; ++k) {
                auto* state = reinterpret_cast<CwStateRec*>(NewPtrClear(sizeof(CwStateRec)));
                state->id = int16_t(k);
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
    std::string out;
    char buf[1200];
    auto put = [&](int n) { out.append(buf, size_t(n)); };
    put(std::snprintf(buf, sizeof buf, "<roomdesc background=%s>\r", room.backgroundName));
    for (CwSpotRec const* s = room.spots; s; s = s->next) {
        put(std::snprintf(buf, sizeof buf, "\t<spot id=%d poly=%d,%d", s->id, s->points[0].h, s->points[0].v));
        for (int i = 1; i < s->pointCount; ++i)
            put(std::snprintf(buf, sizeof buf, ":%d,%d", s->points[i].h, s->points[i].v));
        put(std::snprintf(buf, sizeof buf, " title=\"%s\">", s->title));
        for (CwStateRec const* st = s->states; st; st = st->next) {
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

}
