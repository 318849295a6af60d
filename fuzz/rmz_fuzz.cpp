// Arbitrary files taken as room description files: a compressed one (magic "rmz ") is inflated
// to its declared length, any other is its own text; whatever comes out is read into a room.
// Nothing may crash, read out of bounds or allocate beyond what the file can hold.

#include "chat/cw_object.h"
#include "chat/cw_roomdesc.h"
#include "chat/cw_window.h"
#include "platform/memory/memory.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    Handle text = nullptr;
    if (CwRoomDescText(data, size, &text) != noErr)
        return 0;
    auto record = reinterpret_cast<CwInfoHdl>(NewHandleClear(sizeof(CwInfoRec)));
    (*record)->tag = kCwTag;
    (*record)->room = reinterpret_cast<CwRoomRec**>(NewHandleClear(sizeof(CwRoomRec)));
    (void)CwInt_Parse(*text, record); // Ignored: any result is allowed.
    cwClearSpots(record);
    chat::FreeRoomObjects((*record)->room);
    DisposeHandle(reinterpret_cast<Handle>((*record)->room));
    DisposeHandle(reinterpret_cast<Handle>(record));
    DisposeHandle(text);
    return 0;
}
