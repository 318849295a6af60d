// The world's room list, user list and sound list messages ('Rmls', 'RlUd', 'Ulls', 'UlUd', 'SdLs'),
// each a payload of arbitrary bytes dispatched to a headless chat window with both list windows and
// the sounds window open (for the whole run; every input starts from empty lists). Input:
// messages of one byte (its low bits pick the code; for 'Rmls' bits 4 and 5 mark which windows
// wait for it), two bytes of length and that many payload bytes. Messages without a guard text
// throw to the main loop as they do in the program; the harness catches them there. Nothing may
// crash, read out of bounds or leak, and the user list's rows must stay in name order.

#include "chat/cw_lists.h"
#include "chat/cw_lists_internal.h"
#include "chat/cw_protocol.h"
#include "chat/cw_requests.h"
#include "chat/cw_sounds.h"
#include "chat/cw_window.h"
#include "fuzz/fuzz_home.h"
#include "fuzz/fuzz_messages.h"
#include "platform/backend/backend.h"
#include "platform/qd/qd.h"
#include "resources/app_resources.h"
#include "shell/ma_prefs.h"
#include "shell/win_tracking.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

uint32_t const kCodes[] = { PrCode("Rmls"), PrCode("RlUd"), PrCode("Ulls"), PrCode("UlUd"), PrCode("SdLs") };

WindowRef g_chat = nullptr;

bool Setup()
{
    (void)fuzzsupport::MakeFuzzHome("brelm-fuzz-lists");
    if (platform::InitPlatform(platform::BackendKind::Headless, { { 1024, 768 } }) != noErr)
        return false;
    if (platform::LoadAppResources() != noErr)
        return false;
    gWinTracking = new WinTrackingCls();
    maPrefs = new PrefsCls();
    maPrefs->settings.smallTextSize = 10;
    maPrefs->settings.roomListSize = Point { 300, 200 };
    maPrefs->settings.userListSize = Point { 200, 300 };
    if (CwOpen() != noErr || !gCwFirstWin)
        return false;
    g_chat = (*reinterpret_cast<CwInfoHdl>(gCwFirstWin))->window;
    // The windows stay open for the whole run (opening them is what costs); each input starts
    // from empty lists.
    CwOpenRmList(g_chat);
    CwOpenUserList(g_chat);
    chat::OpenSoundsWindow(chat::RecordOf(g_chat));
    return (*chat::RecordOf(g_chat))->soundsWindow != nullptr;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static bool const ready = Setup();
    if (!ready)
        return 0;
    CwInfoHdl record = chat::RecordOf(g_chat);
    uint8_t const empty[4] = { 0, 0, 0, 0 };
    (*record)->listRequests = kCwRoomListRequested | kCwUserListRequested;
    for (uint32_t code : { PrCode("Rmls"), PrCode("Ulls") })
        (void)cwProcessMessage(PrHeaderRec { kPrMagic, 16, code }, empty, record); // Ignored: cannot fail.
    fuzzsupport::FeedMessages(data, size, record, [record](uint8_t pick) {
        uint32_t code = kCodes[pick % std::size(kCodes)];
        if (code == PrCode("Rmls"))
            (*record)->listRequests = uint16_t((pick >> 4) & 3);
        return code;
    });
    UlInfoRec* users = chat::UserListOf((*record)->userListWindow);
    if (!users || !chat::RoomListOf((*record)->roomListWindow))
        abort();
    if (size_t(LRowCount(users->list)) != users->users.size())
        abort();
    for (int16_t r = 1; r < LRowCount(users->list); ++r) {
        auto* a = static_cast<UlUserEntryRec*>(chat::LsCellPointer(users->list, int16_t(r - 1)));
        auto* b = static_cast<UlUserEntryRec*>(chat::LsCellPointer(users->list, r));
        if (!a || !b || std::strcmp(a->name, b->name) > 0)
            abort();
    }
    return 0;
}
