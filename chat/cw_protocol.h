#pragma once
// The world protocol's framing: every message in both directions is a 12-byte header, a payload
// and zero padding up to a multiple of 16 bytes, carried over the window's (enciphered) transport
// connection. cwSend frames and queues one client message; the receive loop (heartbeat step 10)
// cuts the incoming stream into messages; cwProcessMessage decompresses one and hands its payload
// to the handler for its four-character code.
//
// PrHeaderRec (all big-endian on the wire):
//   offset size field
//   0      4    magic "DvCh"
//   4      4    total length: header, payload and padding; a multiple of 16
//   8      4    code: four ASCII characters; bit 31 set = compressed payload
//   12     ...  plain: the payload, then zeros up to the total length
//   12     4    compressed: the uncompressed length
//   16     ...  compressed: a zlib stream, then zeros
//
// Nothing read from the server is trusted: a declared total under 16, over kCwMaxMessageSize or
// not a multiple of 16, or an uncompressed length over the same bound, is treated as a stream out of sync; handlers
// read their payload only through a PayloadReader bounded by the bytes the message holds.

#include "chat/cw_window.h"
#include "platform/be_reader.h"
#include "shell/dvf_errors.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

constexpr uint32_t kPrMagic = 0x44764368;            // 'DvCh'
constexpr uint32_t kPrHeaderSize = 12;
constexpr uint32_t kPrCompressedBit = 0x80000000u;
constexpr uint32_t kPrCompressThreshold = 1500;      // Longer payloads may be compressed.
constexpr uint32_t kPrContinueRemainder = 144;       // Go on past a message only with more behind.
constexpr uint32_t kCwMaxMessageSize = 8u << 20;     // Bound of a total and an uncompressed length.
constexpr OSErr kCwGateClosedErr = -3260;            // A content-settings gate closed the connection.
// The receive loop reads this far ahead of the messages it works through (a message of the
// largest size still completes), and works through at most kCwMaxMessagesPerPass a pass, so a
// flood neither stops the main loop nor delays the answer to a 'Ping' behind it.
constexpr uint32_t kCwReadAheadBytes = kCwMaxMessageSize;
constexpr uint32_t kCwMaxMessagesPerPass = 1000;
// The code a 'Ping' answered ahead of its turn is left with in the receive buffer (no message
// has it: four NUL characters), so that the dispatch in order passes over it.
constexpr uint32_t kPrAnsweredCode = 0;

constexpr uint32_t PrCode(char const (&c)[5])
{
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8)
        | uint32_t(uint8_t(c[3]));
}

struct PrHeaderRec {
    uint32_t magic;
    uint32_t length;
    uint32_t code;
};
static_assert(sizeof(PrHeaderRec) == kPrHeaderSize);

// Frames and queues one message on the window's connection (NwQueData). Compresses when the
// server's capability bit 0 is set, the payload is longer than 1500 bytes and allowCompress is 1;
// a failed compression sends it plain. Returns the transport's result, paramErr (-50) without a
// connection, the memory error when the frame buffer cannot be made (nothing is sent).
[[nodiscard]] OSErr cwSend(CwInfoHdl record, uint32_t code, void const* payload, uint32_t length,
    uint8_t allowCompress);
[[nodiscard]] OSErr CwExSend(WindowRef window, uint32_t code, void const* payload, uint32_t length,
    uint8_t allowCompress);

// Dispatches one complete message: its header words in host order, and body, the header.length
// - 12 bytes that follow the header. 0 normally, -1 when decompression failed, the memory error
// when the scratch buffer could not grow, kCwGateClosedErr, or a handler's own result. A message
// arriving while a dispatch for the window is under way is dropped (0).
[[nodiscard]] OSErr cwProcessMessage(PrHeaderRec header, uint8_t const* body, CwInfoHdl record);

namespace chat {

// Thrown by the bounded reader; the per-message catch turns it into the guard's log line.
class ProtocolError : public dv_exception {
public:
    explicit ProtocolError(char const* what)
        : dv_exception(what, 0)
    {
    }
};

// Reads a payload front to back. Every read is checked against the payload's end; one that
// would pass it throws ProtocolError. Numbers are big-endian unless named otherwise.
class PayloadReader {
public:
    PayloadReader(uint8_t const* data, uint32_t length)
        : m_data(data)
        , m_length(length)
    {
    }
    uint32_t Length() const { return m_length; }
    uint32_t Offset() const { return m_pos; }
    uint32_t Remaining() const { return m_length - m_pos; }
    uint8_t const* Data() const { return m_data; }

    uint8_t U8() { return *Take(1); }
    uint16_t U16() { return platform::LoadBE16(Take(2)); }
    int16_t I16() { return int16_t(U16()); }
    uint32_t U32() { return platform::LoadBE32(Take(4)); }
    void Skip(uint32_t count) { (void)Take(count); }
    // count bytes as they stand.
    void Bytes(void* out, uint32_t count) { std::memcpy(out, Take(count), count); }
    // A C string into out (size bytes, always terminated): cut at size - 1 characters, and at the
    // payload's end when the string has no terminator there. Consumes through the terminator.
    void CString(char* out, size_t size);
    // A C string in a fixed field of fieldSize bytes (consumed whole), into out as above.
    void CStringField(char* out, size_t size, uint32_t fieldSize);
    // A length-prefixed string: its length byte must fit the payload (else ProtocolError).
    void PString(uint8_t out[256]);
    // Checks that count records of size bytes each are there (without consuming them).
    void Need(uint64_t count, uint64_t size) const;

private:
    uint8_t const* Take(uint32_t count);

    uint8_t const* m_data;
    uint32_t m_length;
    uint32_t m_pos { 0 };
};

// A message handler: the window's record and its payload (plain: the bytes after the header with
// their padding; compressed: the inflated bytes). Its result becomes cwProcessMessage's.
using MessageHandler = OSErr (*)(CwInfoHdl record, PayloadReader& payload);

// One handler a module offers for a code of the catalogue.
struct HandlerRec {
    uint32_t code;
    MessageHandler handler;
};

// The dispatcher's table. Each code of the catalogue has a slot with its guard text (null when
// the code has none); a message whose slot is empty is ignored. Each module offers its handlers
// as a table of HandlerRec; InstallHandlers puts a table in with one call, filling only empty
// slots, so a handler swapped in by a test or a benchmark stays. Every code of a table must be
// in the catalogue.
void InstallHandlers(std::span<HandlerRec const> table);
// Replaces the handler of one code, returning the previous one (tests and benchmarks swap them);
// null for a code outside the catalogue, which is left as it is.
MessageHandler SetMessageHandler(uint32_t code, MessageHandler handler);
// The guard text of a code (null when none).
char const* GuardText(uint32_t code);

// Heartbeat step 10: takes what the transport has for the window (reading the socket ahead, up
// to kCwReadAheadBytes), answers any 'Ping' among the complete messages at once, and dispatches
// the others in order, at most kCwMaxMessagesPerPass a pass. Returns the error that ended the
// pass (0 normally).
[[nodiscard]] OSStatus ReceiveMessages(CwInfoHdl record);


}

// The error texts of this module; kept exactly as users see them.
constexpr char const* kCwOutOfSyncText = "Data stream out of sync, terminating conection";
constexpr char const* kCwExceptionText = "Exception processing server message";
constexpr char const* kCwDecompressText = "failed to decompress message";
