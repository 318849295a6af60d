#pragma once
// What the chat-message fuzz targets share: a chat window record without a window (nothing is
// drawn on screen) over a room offscreen, and the feeding of an input as messages through the real
// dispatcher. Input: messages of one byte that picks the code, two bytes of length (big-endian,
// cut to what is left) and that many payload bytes, each dispatched to the chat window record as
// the receive loop would (the payload padded with zeros to a whole frame). Messages without a
// guard text throw to the main loop as they do in the program; they are caught here as the main
// loop catches them.

#include "chat/cw_protocol.h"
#include "chat/cw_room.h"
#include "chat/cw_window.h"
#include "platform/memory/memory.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzsupport {

inline CwInfoHdl NewChatRecord(GWorldPtr view)
{
    auto record = reinterpret_cast<CwInfoHdl>(NewHandleClear(sizeof(CwInfoRec)));
    auto room = reinterpret_cast<CwRoomRec**>(NewHandleClear(sizeof(CwRoomRec)));
    (*room)->view = view;
    (*record)->tag = kCwTag;
    (*record)->room = room;
    (*record)->roomWidth = 512;
    (*record)->roomHeight = 384;
    (*record)->ownID = 1;
    return record;
}

// Frees what NewChatRecord made and the dispatcher's scratch buffer (the caller frees the rest).
inline void DisposeChatRecord(CwInfoHdl record)
{
    if ((*record)->scratchBuffer)
        DisposeHandle((*record)->scratchBuffer);
    DisposeHandle(reinterpret_cast<Handle>((*record)->room));
    DisposeHandle(reinterpret_cast<Handle>(record));
}

// pick(byte) returns the message's code (and may set up the record for it); after() runs after
// each message.
template<typename Pick, typename After>
void FeedMessages(uint8_t const* data, size_t size, CwInfoHdl record, Pick pick, After after)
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
        after();
    }
}

template<typename Pick>
void FeedMessages(uint8_t const* data, size_t size, CwInfoHdl record, Pick pick)
{
    FeedMessages(data, size, record, pick, [] {});
}

// The code of each message picked from a list by its first byte.
template<size_t N, typename After>
void DispatchInput(uint8_t const* data, size_t size, CwInfoHdl record, uint32_t const (&codes)[N], After after)
{
    FeedMessages(data, size, record, [&codes](uint8_t pick) { return codes[pick % N]; }, after);
}

}
