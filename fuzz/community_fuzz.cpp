// Arbitrary bytes from a community server, in arbitrary pieces, through the community client's
// receive loop: framing, the acceptance's token and tagged values, the refusal's text. The first
// byte picks the size of the pieces. Nothing may crash, read out of bounds or grow without bound.

#include "net/dv_community.h"
#include "platform/event/event.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size == 0)
        return 0;
    size_t piece = size_t(data[0] % 64) + 1;
    // A fixed calendar, so that a run depends on its input alone.
    static bool const clockSet = (platform::SetTestClock({ .unixSeconds = [] { return int64_t(1000); } }), true);
    (void)clockSet;
    dvCommunity community;
    for (size_t at = 1; at < size; at += piece) {
        size_t n = std::min(piece, size - at);
        community.Receive(data + at, uint32_t(n));
        community.ParseReceived();
    }
    // What is left is handled by further passes, as later idle calls would.
    for (int i = 0; i < 64; ++i)
        community.ParseReceived();
    char url[64];
    (void)community.GetAvatarUrl(url, sizeof url);
    (void)community.GetIdHash();
    return 0;
}
