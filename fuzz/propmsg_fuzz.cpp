// The prop messages from a world: worn lists, offers of newer versions, requests for a prop and
// the room's loose props placed, listed, moved and removed, each a payload of arbitrary bytes
// dispatched to the real handlers of a chat window record (no window: nothing is drawn) with a
// user in the room and the real prop store. Input: messages of one byte picking the code, two
// bytes of length and that many payload bytes. Nothing may crash, read out of bounds or leak.

#include "chat/cw_proplist.h"
#include "chat/cw_props.h"
#include "chat/cw_protocol.h"
#include "chat/cw_talk.h"
#include "chat/cw_users.h"
#include "fuzz/fuzz_messages.h"
#include "fuzz_home.h"
#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "props/pm_store.h"
#include "resources/app_resources.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

uint32_t const kCodes[] = { PrCode("Plst"), PrCode("PAvl"), PrCode("RPrp"), PrCode("LPrp"), PrCode("LpLs"),
    PrCode("MLPr"), PrCode("DlPr"), PrCode("GPrp") };

GWorldPtr g_view = nullptr;

bool Setup()
{
    (void)fuzzsupport::MakeFuzzHome("brelm-fuzz-propmsg");
    if (platform::LoadAppResources() != noErr)
        return false;
    Rect bounds = { 0, 0, 384, 512 };
    if (NewGWorld(&g_view, 32, &bounds, nullptr, nullptr, 0) != noErr)
        return false;
    // The download cache stays closed: other users' props are asked for and refused at once, and
    // the built-in props come from the resources.
    (void)PmInit(); // Ignored: always noErr.
    chat::InstallHandlers(chat::UserHandlers());
    chat::InstallHandlers(chat::TalkHandlers());
    chat::InstallHandlers(chat::PropHandlers());
    chat::InstallHandlers(chat::PropListHandlers()); // Offers: read, then no window to show them in.
    chat::InstallPropListCalls();
    gPmPropReceived = CwPrp_Received;
    return true;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static bool const ready = Setup();
    if (!ready)
        return 0;
    CwInfoHdl record = fuzzsupport::NewChatRecord(g_view);
    // Not a real server: nothing is ever fetched.
    std::strcpy((*record)->propBaseURL, "http://127.0.0.1:9/props/");
    uint8_t const name[] = { 2, 'M', 'e' };
    (void)cwAddUser(record, 1, Point { 200, 200 }, name, 0, 0xFFFFFF, 0, 0); // Ignored: no voice here.
    fuzzsupport::DispatchInput(data, size, record, kCodes, [&] { chat::RenderPendingUsers(record); });
    cwPrp_ClearLsProps(record);
    chat::ClearUsers(record);
    fuzzsupport::DisposeChatRecord(record);
    return 0;
}
