#pragma once
// The input of the message fuzz targets: messages of one byte that picks the code, two bytes of
// length (big-endian, cut to what is left) and that many payload bytes, each dispatched to the
// chat window record as the receive loop would (the payload padded with zeros to a whole frame).
// Messages without a guard text throw to the main loop as they do in the program; they are caught
// here as the main loop catches them.

#include "chat/cw_protocol.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzsupport {

// pick(byte) returns the message's code (and may set up the record for it).
template<typename Pick>
void FeedMessages(uint8_t const* data, size_t size, CwInfoHdl record, Pick pick)
{
    size_t at = 0;
    while (at + 3 <= size) {
        uint32_t code = pick(data[at]);
        size_t length = std::min<size_t>(size_t(data[at + 1]) << 8 | data[at + 2], size - at - 3);
        at += 3;
        std::vector<uint8_t> body(data + at, data + at + length);
        body.resize((12 + body.size() + 15) / 16 * 16 - 12);
        at += length;
        PrHeaderRec header { kPrMagic, uint32_t(12 + body.size()), code };
        try {
            (void)cwProcessMessage(header, body.data(), record); // Ignored: any result is allowed.
        } catch (dv_exception const&) {
            // A message without a guard text throws to the main loop, which logs it and goes on.
        }
    }
}

}
