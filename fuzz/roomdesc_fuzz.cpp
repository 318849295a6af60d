// Arbitrary mark-up read as a room description into a room, written out, read again and written
// once more: the two writings must be the same, byte for byte, so whatever the writer writes
// reads back as it was (script texts with their leading blanks included). Nothing may crash,
// read out of bounds, hang or grow without bound.

#include "chat/cw_object.h"
#include "chat/cw_roomdesc.h"
#include "chat/cw_window.h"
#include "platform/memory/memory.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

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

// The room as the writer writes it; false when the writer refuses it.
bool Write(CwInfoHdl record, std::string* out)
{
    return chat::WriteRoomDesc(**(*record)->room, nullptr, [&](std::string_view piece) -> OSErr {
        *out += piece;
        return noErr;
    }) == noErr;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string text(reinterpret_cast<char const*>(data), size);
    CwInfoHdl first = NewRecord();
    std::string written;
    if (CwInt_Parse(text.c_str(), first) == noErr && Write(first, &written)) {
        CwInfoHdl second = NewRecord();
        std::string again;
        if (CwInt_Parse(written.c_str(), second) != noErr || !Write(second, &again) || again != written)
            std::abort();
        FreeRecord(second);
    }
    FreeRecord(first);
    return 0;
}
