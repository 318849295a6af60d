// The world's replies to the server console ('DrIn', 'BnLs', 'CmLs', 'PrLs', 'GrLs', 'AuLs'), each a
// payload of arbitrary bytes dispatched to a headless chat window whose console is open on the
// pane the input's first byte picks (for the whole run). Input: the pane byte, then messages of
// one byte (its low bits pick the code; its high bit selects an entry first), two bytes of length
// and that many payload bytes. Nothing may crash, read out of bounds or leak, and every list's rows
// must match its copy with any selection inside it.

#include "admin/sc_console.h"
#include "chat/cw_protocol.h"
#include "chat/cw_window.h"
#include "fuzz/fuzz_home.h"
#include "fuzz/fuzz_messages.h"
#include "platform/backend/backend.h"
#include "resources/app_resources.h"
#include "shell/ma_prefs.h"
#include "shell/win_tracking.h"

#include <cstdlib>

namespace {

uint32_t const kCodes[] = { PrCode("DrIn"), PrCode("BnLs"), PrCode("CmLs"), PrCode("PrLs"), PrCode("GrLs"), PrCode("AuLs") };

WindowRef g_chat = nullptr;

bool Setup()
{
    (void)fuzzsupport::MakeFuzzHome("brelm-fuzz-console");
    if (platform::InitPlatform(platform::BackendKind::Headless, { { 1024, 768 } }) != noErr)
        return false;
    if (platform::LoadAppResources() != noErr)
        return false;
    gWinTracking = new WinTrackingCls();
    maPrefs = new PrefsCls();
    ScInstall();
    if (CwOpen() != noErr || !gCwFirstWin)
        return false;
    g_chat = (*reinterpret_cast<CwInfoHdl>(gCwFirstWin))->window;
    CwSrvrConsol(g_chat);
    return (*chat::RecordOf(g_chat))->serverConsoleWindow != nullptr;
}

void Check(bool ok)
{
    if (!ok)
        abort();
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static bool const ready = Setup();
    if (!ready || size < 1)
        return 0;
    CwInfoHdl record = chat::RecordOf(g_chat);
    ScInfoRec* info = ScGetInfo((*record)->serverConsoleWindow);
    Check(info != nullptr);
    scShowPane(info, uint8_t(data[0] % kScPaneCount));
    fuzzsupport::FeedMessages(data + 1, size - 1, record, [info](uint8_t pick) {
        if (pick & 0x80) {
            scSelectGroup(info, 0);
            scSelectAuth(info, 0);
            scSelectModeration(info, 0);
        }
        return kCodes[pick % std::size(kCodes)];
    });
    Check(size_t(LRowCount(info->lists[kScListGroups])) == info->groups.size());
    Check(size_t(LRowCount(info->lists[kScListUsers])) == info->users.size());
    Check(size_t(LRowCount(info->lists[kScListBans])) == info->bans.size());
    Check(size_t(LRowCount(info->lists[kScListCmds])) == info->commands.size());
    Check(info->selectedGroup < int32_t(info->groups.size()));
    Check(info->selectedUser < int32_t(info->users.size()));
    Check(info->selectedBan < int32_t(info->bans.size()));
    // Save re-encodes every copy (nothing is sent without a connection).
    scControlHit(info, kScSave);
    return 0;
}
