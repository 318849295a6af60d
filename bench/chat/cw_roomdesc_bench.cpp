// Reading a room description of about 200 KB (many spots, each with a script and several states)
// into room records, freeing them again, beside libxml2 parsing the same room written as
// well-formed XML (values quoted, no bare flags) into a tree and freeing it. Both report bytes per
// second of their own input; the ratio is the figure to watch.

#include "chat/cw_roomdesc.h"
#include "chat/cw_window.h"
#include "platform/memory/memory.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <random>
#include <string>

namespace {

// The same room in both forms; xml quotes every value and gives flags a value.
std::string RoomText(bool xml)
{
    std::mt19937 rng(112);
    auto flag = [&](char const* name) { return xml ? std::string(" ") + name + "=\"1\"" : std::string(" ") + name; };
    auto q = [&](std::string const& v) { return xml ? "\"" + v + "\"" : v; };
    std::string out = "<roomdesc background=" + q("rooms/hall.png") + " width=" + q("800") + " height=" + q("600") + ">\r";
    for (int spot = 1; out.size() < 200000; ++spot) {
        int h = int(rng() % 700), v = int(rng() % 500);
        std::string poly = std::to_string(h) + "," + std::to_string(v) + ":" + std::to_string(h + 60) + ","
            + std::to_string(v) + ":" + std::to_string(h + 60) + "," + std::to_string(v + 40) + ":" + std::to_string(h)
            + "," + std::to_string(v + 40);
        out += "\t<spot id=" + q(std::to_string(spot)) + " poly=" + q(poly) + " pasg=" + q(std::to_string(spot % 40 + 1))
            + " title=\"Door " + std::to_string(spot) + "\"" + flag("toggle") + flag("closable") + ">";
        if (spot % 3 == 0)
            out += "\r\t\t<script lang=" + q("python") + ">\nif cyborg.clicked():\n    say('door " + std::to_string(spot)
                + "')\n\r\t\t</script>";
        for (int state = 0; state < 3; ++state) {
            out += "\r\t\t<state id=" + q(std::to_string(state)) + " trgt=" + q(std::to_string(spot)) + flag("toggle")
                + " pause=" + q("30") + ">\r";
            out += "\t\t\t<img src=" + q("spots/s" + std::to_string(spot) + "_" + std::to_string(state) + ".png")
                + " desc=" + q("door") + " xoffst=" + q("2") + "></img>\r";
            if (state == 1)
                out += "\t\t\t<sound src=" + q("creak.wav") + "></sound>\r";
            if (state == 2)
                out += "\t\t\t<roomlight val=" + q("60") + "></roomlight>\r";
            out += "\t\t</state>";
        }
        out += "\r\t</spot>\r";
    }
    return out + "</roomdesc>\r";
}

void BM_ParseRoom(benchmark::State& state)
{
    std::string const text = RoomText(false);
    auto record = reinterpret_cast<CwInfoHdl>(NewHandleClear(sizeof(CwInfoRec)));
    (*record)->tag = kCwTag;
    (*record)->room = reinterpret_cast<CwRoomRec**>(NewHandleClear(sizeof(CwRoomRec)));
    int spots = 0;
    for (auto _ : state) {
        if (CwInt_Parse(text.c_str(), record) != noErr) {
            state.SkipWithError("the room did not parse");
            break;
        }
        spots = 0;
        for (CwSpotRec const* s = (*(*record)->room)->spots; s; s = s->next)
            ++spots;
        cwClearSpots(record);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.counters["spots"] = spots;
    DisposeHandle(reinterpret_cast<Handle>((*record)->room));
    DisposeHandle(reinterpret_cast<Handle>(record));
}
BENCHMARK(BM_ParseRoom)->Unit(benchmark::kMicrosecond);

void BM_Libxml2Parse(benchmark::State& state)
{
    std::string const text = RoomText(true);
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(text.data(), int(text.size()), "room.xml", nullptr, XML_PARSE_NONET);
        if (!doc) {
            state.SkipWithError("libxml2 refused the room");
            break;
        }
        benchmark::DoNotOptimize(xmlDocGetRootElement(doc));
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Libxml2Parse)->Unit(benchmark::kMicrosecond);

}
