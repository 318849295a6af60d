// Arbitrary bytes from a world, taken through the transport's read buffer into a chat window's
// receive loop: framing, inflation, the dispatcher and the bounded payload reader. The first byte
// picks the size of the pieces the bytes arrive in. A few handlers read their payloads the way
// the world messages' handlers do (counts, C strings, length-prefixed strings), guarded and not.
// The window has a room with two spots, so that the spot messages ('SpSt', 'RmLk') change states
// and queue actions. Nothing may crash, read out of bounds, hang or grow without bound.

#include "admin/cr_create_room.h"
#include "chat/cw_protocol.h"
#include "chat/cw_roomdesc.h"
#include "chat/cw_spots.h"
#include "chat/cw_window.h"
#include "net/nw_transport.h"
#include "platform/memory/memory.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

OSErr ReadTalk(CwInfoHdl, chat::PayloadReader& p)
{
    (void)p.U32();
    uint8_t text[256];
    p.PString(text);
    return noErr;
}

OSErr ReadLogLine(CwInfoHdl, chat::PayloadReader& p)
{
    char text[256];
    p.CString(text, sizeof text);
    return noErr;
}

// A count of 60-byte records, as the room occupancy message has.
OSErr ReadOccupants(CwInfoHdl, chat::PayloadReader& p)
{
    uint16_t n = p.U16();
    p.Skip(2);
    p.Need(n, 60);
    for (uint16_t i = 0; i < n; ++i) {
        (void)p.U32();
        char name[32];
        p.CStringField(name, sizeof name, 32);
        p.Skip(24);
    }
    return noErr;
}

// No guard: a short payload throws into the receive loop.
OSErr ReadKill(CwInfoHdl, chat::PayloadReader& p)
{
    (void)p.U16();
    char text[256];
    p.CString(text, sizeof text);
    return noErr;
}

int g_listener = -1;
uint16_t g_port = 0;

bool Setup()
{
    if (NwInit() != noErr)
        return false;
    g_listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (g_listener < 0 || bind(g_listener, reinterpret_cast<sockaddr*>(&addr), len) != 0
        || listen(g_listener, 4) != 0 || getsockname(g_listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return false;
    fcntl(g_listener, F_SETFL, fcntl(g_listener, F_GETFL) | O_NONBLOCK);
    g_port = addr.sin_port;
    (void)chat::SetMessageHandler(PrCode("Talk"), ReadTalk);
    (void)chat::SetMessageHandler(PrCode("LMsg"), ReadLogLine);
    (void)chat::SetMessageHandler(PrCode("RmOc"), ReadOccupants);
    (void)chat::SetMessageHandler(PrCode("Kill"), ReadKill);
    CrInstall(); // The free room id and the room settings, with no dialog or editor open.
    return true;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static bool const ready = Setup();
    if (!ready || size == 0)
        return 0;
    size_t const piece = size_t(data[0]) * 64 + 1;
    ++data;
    --size;

    auto record = reinterpret_cast<CwInfoHdl>(NewHandleClear(sizeof(CwInfoRec)));
    (*record)->tag = kCwTag;
    (*record)->receiveBuffer = NewHandle(kCwReceiveBufferSize);
    (*record)->serverCaps = 1;
    (*record)->actionMutex = DVF_CreateSemaphore("action");
    (*record)->room = reinterpret_cast<CwRoomRec**>(NewHandleClear(sizeof(CwRoomRec)));
    (*record)->roomID = 1;
    (void)CwInt_Parse("<roomdesc><spot id=1 closable pasg=3 poly=0,0:10,0:10,10>\r<state id=0></state>\r"
                      "<state id=1 increment trgt=2></state>\r</spot>\r<spot id=2>\r<state id=0></state>\r"
                      "<state id=1 pause=5></state>\r</spot>\r</roomdesc>",
        record); // Ignored: a fixed description that parses.
    if (NwOpenEx("127.0.0.1", g_port, false, chat::CwTakeConnection, chat::CwConnectionGone, NwRefCon(record))
        == noErr) {
        size_t fed = 0;
        while (fed < size && (*record)->connection) {
            uint32_t want = uint32_t(std::min(piece, size - fed));
            uint32_t took = net::TakeReceivedBytes((*record)->connection, data + fed, want);
            fed += took;
            (void)chat::ReceiveMessages(record); // Ignored: any result is allowed.
            if (took == 0 && (*record)->connection && NwCheckDataWaiting((*record)->connection) == 0)
                break; // The transport's buffer is full of bytes that never make a message.
        }
        // What waits is handled at least a message a pass; bounded, so a stuck loop shows as a
        // time-out rather than passing.
        for (size_t pass = 0; pass < size / 16 + 4 && (*record)->connection; ++pass)
            (void)chat::ReceiveMessages(record); // Ignored: as above.
        if ((*record)->connection)
            chat::CwDropConnection(record);
    }
    int fd = accept(g_listener, nullptr, nullptr);
    if (fd >= 0)
        close(fd);
    cwProcessActQue(record);
    cwClearSpots(record);
    DisposeHandle(reinterpret_cast<Handle>((*record)->room));
    DVF_DeleteSemaphore((*record)->actionMutex);
    DisposeHandle((*record)->receiveBuffer);
    if ((*record)->scratchBuffer)
        DisposeHandle((*record)->scratchBuffer);
    DisposeHandle(reinterpret_cast<Handle>(record));
    return 0;
}
