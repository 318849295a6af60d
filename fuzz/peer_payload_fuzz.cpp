// Arbitrary "Data" and "Post" payloads from a world through the real dispatcher and their
// handlers. The plugin calls read every byte they are told of (and a post reply's zero guard),
// so a length taken on trust shows as a read out of bounds.

#include "chat/cw_plugins.h"
#include "fuzz/fuzz_messages.h"
#include "platform/qd/qd.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

volatile uint8_t g_sink;

int32_t ReadData(WindowRef, char const* type, uint32_t, uint32_t length, void* data)
{
    if (strnlen(type, 17) > 16)
        std::abort();
    auto const* p = static_cast<uint8_t const*>(data);
    for (uint32_t i = 0; i < length; ++i)
        g_sink = uint8_t(g_sink + p[i]);
    return 0;
}

int32_t ReadReply(uint32_t, uint16_t, void* data)
{
    auto const* p = static_cast<uint8_t const*>(data);
    for (uint32_t i = 0; i < kCwPostReplyPad; ++i)
        g_sink = uint8_t(g_sink + p[i]);
    return 0;
}

CwPluginCallsRec const kCalls { .dataMsg = ReadData, .postRes = ReadReply };

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    CwSetPluginCalls(&kCalls);
    CwInfoHdl record = fuzzsupport::NewChatRecord(nullptr);
    static constexpr uint32_t kCodes[] = { PrCode("Data"), PrCode("Post") };
    fuzzsupport::DispatchInput(data, size, record, kCodes, [] {});
    fuzzsupport::DisposeChatRecord(record);
    CwSetPluginCalls(nullptr);
    return 0;
}
