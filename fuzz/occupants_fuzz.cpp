// The room's people from a world: arrivals, departures, moves, renames, faces, colours, badges,
// voices, counts and talk, each a payload of arbitrary bytes dispatched to the real handlers of a
// chat window record (no window: nothing is drawn). Input: messages of one byte picking the code,
// two bytes of length and that many payload bytes. Messages without a guard text throw to the main
// loop as they do in the program; the harness catches them there. Nothing may crash, read out of bounds or leak.

#include "chat/cw_balloons.h"
#include "chat/cw_protocol.h"
#include "chat/cw_users.h"
#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "resources/app_resources.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

uint32_t const kCodes[] = { PrCode("RmOc"), PrCode("RmEn"), PrCode("RmLv"), PrCode("UsMv"), PrCode("Mv3D"),
    PrCode("Name"), PrCode("FNum"), PrCode("FRGB"), PrCode("Badg"), PrCode("Voic"), PrCode("UsCt"),
    PrCode("Talk"), PrCode("xTlk"), PrCode("CrTk") };

GWorldPtr g_view = nullptr;

bool Setup()
{
    if (platform::LoadAppResources() != noErr)
        return false;
    Rect bounds = { 0, 0, 384, 512 };
    if (NewGWorld(&g_view, 32, &bounds, nullptr, nullptr, 0) != noErr)
        return false;
    chat::RegisterUserHandlers();
    return true;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static bool const ready = Setup();
    if (!ready)
        return 0;
    auto record = reinterpret_cast<CwInfoHdl>(NewHandleClear(sizeof(CwInfoRec)));
    auto room = reinterpret_cast<CwRoomRec**>(NewHandleClear(sizeof(CwRoomRec)));
    (*room)->view = g_view;
    (*record)->tag = kCwTag;
    (*record)->room = room;
    (*record)->roomWidth = 512;
    (*record)->roomHeight = 384;
    (*record)->ownID = 1;
    size_t at = 0;
    while (at + 3 <= size) {
        uint32_t code = kCodes[data[at] % std::size(kCodes)];
        size_t length = std::min<size_t>(size_t(data[at + 1]) << 8 | data[at + 2], size - at - 3);
        at += 3;
        // The body as the frame carries it: the payload, then zeros up to a multiple of 16.
        std::vector<uint8_t> body(data + at, data + at + length);
        body.resize((12 + body.size() + 15) / 16 * 16 - 12);
        at += length;
        PrHeaderRec header { kPrMagic, uint32_t(12 + body.size()), code };
        try {
            (void)cwProcessMessage(header, body.data(), record); // Ignored: any result is allowed.
        } catch (dv_exception const&) {
            // A message without a guard text throws to the main loop, which logs it and goes on.
        }
    }
    chat::ClearUsers(record);
    std::free((*record)->whisperTargets);
    if ((*record)->scratchBuffer)
        DisposeHandle((*record)->scratchBuffer);
    DisposeHandle(reinterpret_cast<Handle>(room));
    DisposeHandle(reinterpret_cast<Handle>(record));
    return 0;
}
