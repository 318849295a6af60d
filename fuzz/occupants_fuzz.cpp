// The room's people from a world: arrivals, departures, moves, renames, faces, colours, badges,
// voices, counts and talk, each a payload of arbitrary bytes dispatched to the real handlers of a
// chat window record (no window: nothing is drawn). Input: messages of one byte picking the code,
// two bytes of length and that many payload bytes. Messages without a guard text throw to the main
// loop as they do in the program; the harness catches them there. Nothing may crash, read out of bounds or leak.

#include "chat/cw_balloons.h"
#include "fuzz/fuzz_messages.h"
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
    CwInfoHdl record = fuzzsupport::NewChatRecord(g_view);
    fuzzsupport::DispatchInput(data, size, record, kCodes, [] {});
    chat::ClearUsers(record);
    std::free((*record)->whisperTargets);
    fuzzsupport::DisposeChatRecord(record);
    return 0;
}
