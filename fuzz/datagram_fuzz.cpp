// Arbitrary datagrams from a channel's peer: the record loop and the reassembly of fragments
// (records past the end, unknown kinds, fragments outside their message, huge or changing
// totals, duplicates). Each input is a run of datagrams, each one a big-endian u16 length and its
// bytes, taken by one channel in turn. Nothing may crash, read out of bounds or grow without bound.

#include "net/nw_transport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void Touch(NwCnctRec*, void* message, uint32_t length, NwRefCon)
{
    volatile uint8_t sum = 0;
    auto const* p = static_cast<uint8_t const*>(message);
    for (uint32_t i = 0; i < length; ++i)
        sum = uint8_t(sum + p[i]);
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static NwCnctRec* listener = [] {
        NwCnctRec* l = nullptr;
        if (NwUDPListen("127.0.0.1", 0, &l, nullptr, 0) != 0)
            std::abort();
        return l;
    }();
    NwCnctRec* channel = nullptr;
    if (NwOpenUDPChan(0x7F000001, 9, listener, &channel, Touch, 0) != 0)
        return 0;
    size_t at = 0;
    while (at + 2 <= size) {
        size_t length = size_t(data[at]) << 8 | data[at + 1];
        at += 2;
        if (length > size - at)
            length = size - at;
        (void)net::TakeChannelDatagram(channel, data + at, uint32_t(length)); // Ignored: any outcome is allowed.
        at += length;
    }
    if (net::UdpPartialCount(channel) > kNwUdpMaxPartials)
        std::abort();
    NwClose(channel);
    return 0;
}
