// Arbitrary mark-up read as a room description into a room, then written out again. What the
// writer writes must read back to the same records, allowing only for what it leaves out (the
// 3-D part, embedded objects, a prop list with no props, a spot's missing polygon, the leading
// blanks of a script). Nothing may crash, read out of bounds, hang or grow without bound.

#include "chat/cw_object.h"
#include "chat/cw_roomdesc.h"
#include "chat/cw_window.h"
#include "platform/memory/memory.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Script(char const* text)
{
    if (!text)
        return "<none>";
    while (*text == ' ' || *text == '\r' || *text == '\n' || *text == '\t')
        ++text;
    return text;
}

// The records the writer writes, as text.
std::string Written(CwRoomRec const& room)
{
    std::string out = std::string("bg=") + room.backgroundName + "\n";
    for (CwSpotRec const* s = room.spots; s; s = s->next) {
        out += "spot " + std::to_string(s->id) + " " + std::to_string(s->flags) + " " + s->title + " "
            + s->linkURL + " " + std::to_string(s->destRoom) + " " + std::to_string(s->target) + " "
            + std::to_string(s->highestState) + "\n";
        if (s->pointCount)
            for (int i = 0; i < s->pointCount; ++i)
                out += std::to_string(s->points[i].h) + "," + std::to_string(s->points[i].v) + ":";
        else
            out += "0,0:";
        out += "\nscript " + std::string(s->scriptLang) + "|" + s->scriptTitle + "|" + Script(s->scriptText) + "\n";
        for (CwStateRec const* st = s->states; st; st = st->next) {
            uint32_t flags = st->flags;
            if (!st->propCount)
                flags &= ~kCwStateSetProps;
            out += "state " + std::to_string(st->id) + " " + std::to_string(flags) + " " + std::to_string(st->target)
                + " " + std::to_string(st->pause) + " " + std::to_string(flags & kCwStateSetValue ? st->value : 0) + " "
                + std::to_string(flags & kCwStateRoomLight ? st->roomLight : 0) + " " + st->soundURL + "\n";
            if (st->pictureURL[0])
                out += std::string("img ") + st->pictureURL + "|" + st->pictureDesc + "|" + std::to_string(st->xOffset)
                    + "|" + std::to_string(st->yOffset) + "\n";
            for (int i = 0; i < st->propCount; ++i)
                for (uint32_t w : { st->props[i].creator[0], st->props[i].creator[1], st->props[i].creator[2],
                         st->props[i].creator[3], st->props[i].created })
                    out += std::to_string(w) + ",";
            out += "\n";
        }
    }
    return out;
}

CwInfoHdl NewRecord()
{
    auto record = reinterpret_cast<CwInfoHdl>(NewHandleClear(sizeof(CwInfoRec)));
    (*record)->tag = kCwTag;
    (*record)->room = reinterpret_cast<CwRoomRec**>(NewHandleClear(sizeof(CwRoomRec)));
    return record;
}

void FreeRecord(CwInfoHdl record)
{
    cwClearSpots(record);
    chat::FreeRoomObjects((*record)->room);
    DisposeHandle(reinterpret_cast<Handle>((*record)->room));
    DisposeHandle(reinterpret_cast<Handle>(record));
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string text(reinterpret_cast<char const*>(data), size);
    CwInfoHdl first = NewRecord();
    if (CwInt_Parse(text.c_str(), first) == noErr) {
        std::string written;
        OSErr err = chat::WriteRoomDesc(**(*first)->room, nullptr, [&](std::string_view piece) -> OSErr {
            written += piece;
            return noErr;
        });
        if (err == noErr) {
            CwInfoHdl second = NewRecord();
            if (CwInt_Parse(written.c_str(), second) != noErr || Written(**(*first)->room) != Written(**(*second)->room))
                std::abort();
            FreeRecord(second);
        }
    }
    FreeRecord(first);
    return 0;
}
