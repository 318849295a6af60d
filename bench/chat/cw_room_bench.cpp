// Loading and clearing a room of many picture states: the description read into records, every
// state's picture claimed (the first state naming a picture fetches it, the others share it), a
// picture arriving for each fetching state, found by its spot and state ids as the completion
// finds it, and the room cleared again. Beside it the limit: reading and clearing the same
// description alone. Rooms of 250 and 2,000 states: the ratio stays the same when loading is
// linear in the states, and grows with the room when it is not.

#include "chat/cw_room.h"
#include "chat/cw_roomdesc.h"
#include "chat/cw_window.h"
#include "platform/memory/memory.h"
#include "props/image_object.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Spots of four states each; every other state shows a picture of its own, the rest share one
// picture per spot.
std::string ManyStates(int states)
{
    std::string out = "<roomdesc background=hall.png>\r";
    for (int spot = 1; spot * 4 <= states; ++spot) {
        std::string const id = std::to_string(spot);
        out += "<spot id=" + id + " poly=10,10:60,10:60,50:10,50>";
        for (int state = 0; state < 4; ++state) {
            std::string const picture = state % 2 ? "own" + id + "_" + std::to_string(state) : "shared" + id;
            out += "\r<state id=" + std::to_string(state) + "><img src=spots/" + picture + ".png></img></state>";
        }
        out += "\r</spot>\r";
    }
    return out + "</roomdesc>\r";
}

struct Room {
    Room()
    {
        record = reinterpret_cast<CwInfoHdl>(NewHandleClear(sizeof(CwInfoRec)));
        (*record)->tag = kCwTag;
        (*record)->room = reinterpret_cast<CwRoomRec**>(NewHandleClear(sizeof(CwRoomRec)));
    }
    ~Room()
    {
        cwClearSpots(record);
        DisposeHandle(reinterpret_cast<Handle>((*record)->room));
        DisposeHandle(reinterpret_cast<Handle>(record));
    }
    CwInfoHdl record;
};

void BM_RoomLoadStates(benchmark::State& state)
{
    std::string const text = ManyStates(int(state.range(0)));
    Room room;
    for (auto _ : state) {
        if (CwInt_Parse(text.c_str(), room.record) != noErr) {
            state.SkipWithError("the room did not parse");
            break;
        }
        CwRoomRec* r = *(*room.record)->room;
        for (CwSpotRec* spot = r->spots; spot; spot = spot->next)
            for (CwStateRec* st = spot->states; st; st = st->next)
                if (chat::ClaimPicture(r, st))
                    chat::SetStatePicture(r, chat::IndexedState(r, spot->id, st->id), new ImageObject);
        cwClearSpots(room.record);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RoomLoadStates)->Arg(250)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_RoomParseStates(benchmark::State& state)
{
    std::string const text = ManyStates(int(state.range(0)));
    Room room;
    for (auto _ : state) {
        if (CwInt_Parse(text.c_str(), room.record) != noErr) {
            state.SkipWithError("the room did not parse");
            break;
        }
        cwClearSpots(room.record);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RoomParseStates)->Arg(250)->Arg(2000)->Unit(benchmark::kMicrosecond);

}
