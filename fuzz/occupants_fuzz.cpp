// The room's people from a world: arrivals, departures, moves, renames, faces, face pictures,
// colours, badges, voices, counts and talk, each a payload of arbitrary bytes dispatched to the
// real handlers of a headless chat window with its room (open for the whole run; every input
// starts from an empty room). After every message the balloons are cleaned up and placed and the
// dirty part of the room is composed and shown, as the heartbeat does, with the balloon clock
// moved on, so that placing, wrapping and drawing of balloons and avatars run on what came. Input:
// messages of one byte picking the code, two bytes of length and that many payload bytes.
// Messages without a guard text throw to the main loop as they do in the program; the harness
// catches them there. The download cache is never started: a face picture's URL is checked and
// its fetch refused, nothing reaches the network. Nothing may crash, read out of bounds or leak.

#include "chat/cw_balloons.h"
#include "platform/event/event.h"
#include "chat/cw_protocol.h"
#include "chat/cw_render.h"
#include "chat/cw_users.h"
#include "chat/cw_window.h"
#include "fuzz/fuzz_home.h"
#include "fuzz/fuzz_messages.h"
#include "platform/backend/backend.h"
#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "resources/app_resources.h"
#include "shell/ma_prefs.h"
#include "shell/win_tracking.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

uint32_t const kCodes[] = { PrCode("RmOc"), PrCode("RmEn"), PrCode("RmLv"), PrCode("UsMv"), PrCode("Mv3D"),
    PrCode("Name"), PrCode("FNum"), PrCode("FRGB"), PrCode("Badg"), PrCode("Voic"), PrCode("UsCt"),
    PrCode("Talk"), PrCode("xTlk"), PrCode("CrTk"), PrCode("FImg") };

WindowRef g_chat = nullptr;
uint32_t g_ticks = 0;

bool Setup()
{
    (void)fuzzsupport::MakeFuzzHome("brelm-fuzz-occupants");
    if (platform::InitPlatform(platform::BackendKind::Headless, { { 1024, 768 } }) != noErr)
        return false;
    if (platform::LoadAppResources() != noErr)
        return false;
    gWinTracking = new WinTrackingCls();
    maPrefs = new PrefsCls();
    maPrefs->settings.smallTextSize = 10;
    maPrefs->settings.balloonTextSize = 10;
    maPrefs->settings.roomFont = 1;
    maPrefs->settings.showNameTags = 1;
    if (CwOpen() != noErr || !gCwFirstWin)
        return false;
    g_chat = (*reinterpret_cast<CwInfoHdl>(gCwFirstWin))->window;
    CwInfoHdl record = chat::RecordOf(g_chat);
    (*record)->ownID = 1;
    std::snprintf((*record)->mediaBaseURL, sizeof (*record)->mediaBaseURL, "http://127.0.0.1:9/media/");
    platform::SetTestClock({ .ticks = [] { return UInt32(g_ticks); } });
    return true;
}

// One pass of what the heartbeat does for the room after a message.
void Pass(CwInfoHdl record)
{
    g_ticks += 45; // Four passes show a short line; a long one stays for many.
    chat::RenderPendingUsers(record);
    cwBalloonIdle(g_chat);
    if ((*record)->dirtyRgn)
        (void)cwRenderRoom(g_chat); // Ignored: only scripts give it a meaning.
    chat::DrawDirty(record);
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static bool const ready = Setup();
    if (!ready)
        return 0;
    CwInfoHdl record = chat::RecordOf(g_chat);
    fuzzsupport::DispatchInput(data, size, record, kCodes, [record] { Pass(record); });
    chat::ClearUsers(record);
    cwKillBlns(g_chat);
    if ((*record)->whisperMode)
        cwClearWhisper(record);
    (*record)->roomUsers = 0;
    chat::DrawDirty(record);
    return 0;
}
