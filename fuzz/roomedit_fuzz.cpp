// The world's messages to a headless chat window whose room editor is open on a room of two spots:
// 'REIn' (the room's settings) with arbitrary payloads, and 'FChn' for the room's description, which
// takes the spots away under the editor. Between messages the editor runs commands the input picks
// (new, duplicate and delete spot, new and delete state, typed text into a field) so that settings
// and spot changes meet whatever the editor holds. Input: messages of one byte (its low bit picks
// the code, its other bits the command), two bytes of length and that many payload bytes. Nothing
// may crash, read out of bounds or leak; the editor's selection must always be a spot of the room.

#include "admin/re_editor.h"
#include "chat/cw_protocol.h"
#include "chat/cw_roomdesc.h"
#include "chat/cw_window.h"
#include "fuzz/fuzz_home.h"
#include "fuzz/fuzz_messages.h"
#include "platform/backend/backend.h"
#include "resources/app_resources.h"
#include "shell/ma_prefs.h"
#include "shell/win_tracking.h"

#include <cstdlib>
#include <string>

namespace {

char const* const kRoom = "<roomdesc background=bg.png>\r"
                          "<spot id=1 poly=10,10:60,10:60,50>\r<state id=0>\r</state>\r<state id=1>\r</state>\r</spot>\r"
                          "<spot id=2>\r<state id=0>\r</state>\r</spot>\r</roomdesc>\r";

WindowRef g_chat = nullptr;

bool Setup()
{
    (void)fuzzsupport::MakeFuzzHome("brelm-fuzz-roomedit");
    if (platform::InitPlatform(platform::BackendKind::Headless, { { 1024, 768 } }) != noErr)
        return false;
    if (platform::LoadAppResources() != noErr)
        return false;
    gWinTracking = new WinTrackingCls();
    maPrefs = new PrefsCls();
    CrInstall();
    if (CwOpen() != noErr || !gCwFirstWin)
        return false;
    g_chat = (*reinterpret_cast<CwInfoHdl>(gCwFirstWin))->window;
    return true;
}

void Check(bool ok)
{
    if (!ok)
        abort();
}

void CheckSelection(CwInfoHdl record)
{
    ReInfoRec* info = ReGetInfo((*record)->roomEditorWindow);
    if (!info || !info->selectedSpot)
        return;
    bool found = false;
    for (CwSpotRec* s = (*(*record)->room)->spots; s; s = s->next)
        found = found || s == info->selectedSpot;
    Check(found);
}

void Command(CwInfoHdl record, uint8_t pick)
{
    ReInfoRec* info = ReGetInfo((*record)->roomEditorWindow);
    if (!info)
        return;
    static constexpr int16_t kCommands[] = { kReNewSpot, kReDuplicateSpot, kReDeleteSpot, kReNewState, kReDeleteState };
    uint8_t c = uint8_t(pick >> 1);
    if (c < 5) {
        reControlHit(info, kCommands[c]);
    } else {
        // Typed text (the pick as a number) into a field, applied as Tab does.
        int16_t field = int16_t(c % kReFieldCount);
        if (info->fields[field].flags & chat::kFieldEditable) {
            reSetFocus(info, field);
            admin::ReSetField(info, field, std::to_string(int(pick) - 60).c_str());
            (void)reProcessText(info); // Ignored: any result is allowed.
        }
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static bool const ready = Setup();
    if (!ready)
        return 0;
    CwInfoHdl record = chat::RecordOf(g_chat);
    std::snprintf((*record)->roomDescName, sizeof (*record)->roomDescName, "%s", "rm1.rmd");
    if (CwImportRoomDesc(g_chat, kRoom, nullptr) != noErr)
        return 0;
    CwEditRoom(g_chat);
    Check((*record)->roomEditorWindow != nullptr);
    fuzzsupport::FeedMessages(data, size, record,
        [record](uint8_t pick) {
            Command(record, pick);
            return pick & 1 ? PrCode("FChn") : PrCode("REIn");
        },
        [record] { CheckSelection(record); });
    if (WindowRef editor = (*record)->roomEditorWindow)
        ReClose(editor);
    cwClearSpots(record);
    return 0;
}
