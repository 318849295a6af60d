// Sound lists from a world: arbitrary 'SdLs' payloads dispatched to a real chat window (headless
// screen, window tracker, resources) whose sounds window is open, so every accepted list also
// refills the window's rows. Input: messages of two bytes of length and that many payload bytes;
// a length whose top bit is set closes the sounds window and opens it again before the message.
// Nothing may crash, read out of bounds or leak, and the window's rows always match the table.

#include "chat/cw_protocol.h"
#include "chat/cw_sounds.h"
#include "chat/cw_window.h"
#include "chat/sd_window.h"
#include "fuzz/fuzz_home.h"
#include "platform/backend/backend.h"
#include "platform/list/list.h"
#include "resources/app_resources.h"
#include "shell/ma_prefs.h"
#include "shell/win_tracking.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

CwInfoHdl g_record = nullptr;

bool Setup()
{
    (void)fuzzsupport::MakeFuzzHome("brelm-fuzz-sounds"); // The home stays for the run.
    if (platform::InitPlatform(platform::BackendKind::Headless, { { 1024, 768 } }) != noErr)
        return false;
    if (platform::LoadAppResources() != noErr)
        return false;
    gWinTracking = new WinTrackingCls();
    maPrefs = new PrefsCls();
    if (CwOpen() != noErr || !gCwFirstWin)
        return false;
    g_record = reinterpret_cast<CwInfoHdl>(gCwFirstWin);
    chat::OpenSoundsWindow(g_record);
    return (*g_record)->soundsWindow != nullptr;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static bool const ready = Setup();
    if (!ready)
        return 0;
    size_t at = 0;
    while (at + 2 <= size) {
        bool reopen = data[at] & 0x80;
        size_t length = std::min<size_t>(size_t(data[at] & 0x7F) << 8 | data[at + 1], size - at - 2);
        at += 2;
        if (reopen) {
            chat::CloseSoundsWindow(g_record);
            chat::OpenSoundsWindow(g_record);
        }
        // The body as the frame carries it: the payload, then zeros up to a multiple of 16.
        std::vector<uint8_t> body(data + at, data + at + length);
        body.resize((12 + body.size() + 15) / 16 * 16 - 12);
        at += length;
        PrHeaderRec header { kPrMagic, uint32_t(12 + body.size()), PrCode("SdLs") };
        (void)cwProcessMessage(header, body.data(), g_record); // Ignored: any result is allowed.
        // The window shows exactly the table, whatever came.
        if (WindowRef sounds = (*g_record)->soundsWindow) {
            uint32_t rows = uint32_t(LRowCount((*SdGetInfo(sounds))->list));
            if (rows != std::min<uint32_t>((*g_record)->soundCount, INT16_MAX))
                __builtin_trap();
        }
    }
    return 0;
}
