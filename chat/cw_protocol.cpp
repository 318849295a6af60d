// Framing, sending, the receive loop and the dispatcher of the world protocol.

#include "chat/cw_protocol.h"

#include "chat/cw_connect.h"
#include "chat/cw_plugins.h"
#include "chat/cw_room.h"
#include "chat/cw_spots.h"
#include "chat/cw_upload.h"
#include "net/nw_transport.h"
#include "platform/be_writer.h"
#include "platform/event/event.h"

#include "platform/memory/memory.h"
#include "platform/verify.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>
#include <new>
#include <vector>
#include <zlib.h>

namespace {

struct CatalogueRec {
    uint32_t code;
    char const* guard; // Logged when the handler throws; null: the exception reaches the loop.
    chat::MessageHandler handler;
};

OSErr cwHandlePing(CwInfoHdl record, chat::PayloadReader&);

// The handlers of the modules the dispatcher is built with: the connection, the room, its spots
// and uploads, and the 'Ping' answered here.
constexpr chat::HandlerRec kProtocolHandlers[] = {
    { PrCode("BUrl"), chat::HandleBUrl }, { PrCode("FAck"), chat::HandleFAck }, { PrCode("FChn"), chat::HandleFChn },
    { PrCode("Grup"), chat::HandleGrup }, { PrCode("Kill"), chat::HandleKill }, { PrCode("LMsg"), chat::HandleLMsg },
    { PrCode("PUrl"), chat::HandlePUrl }, { PrCode("Perm"), chat::HandlePerm }, { PrCode("Ping"), cwHandlePing },
    { PrCode("RmIn"), chat::HandleRmIn }, { PrCode("RmLk"), chat::HandleRmLk }, { PrCode("RmNm"), chat::HandleRmNm },
    { PrCode("Room"), chat::HandleRoom }, { PrCode("Rtng"), chat::HandleRtng }, { PrCode("SNme"), chat::HandleSNme },
    { PrCode("SpSt"), chat::HandleSpSt }, { PrCode("SvCp"), chat::HandleSvCp }, { PrCode("UAre"), chat::HandleUAre },
    // The plugins' data messages and post replies.
    { PrCode("Data"), chat::HandleData }, { PrCode("Post"), chat::HandlePost },
};

// Every code the server sends, sorted by code for the binary search, with the text logged when
// its handler throws. The slots are filled by the modules' tables (InstallHandlers); a message
// whose slot is empty is ignored.
std::array<CatalogueRec, 56> g_catalogue = [] {
    std::array<CatalogueRec, 56> table { {
        { PrCode("ARmI"), nullptr, nullptr },
        { PrCode("AuLs"), nullptr, nullptr },
        { PrCode("BUrl"), nullptr, nullptr },
        { PrCode("Badg"), nullptr, nullptr },
        { PrCode("BnLs"), nullptr, nullptr },
        { PrCode("CmLs"), nullptr, nullptr },
        { PrCode("CrTk"), "Exception processing cross room whisper", nullptr },
        { PrCode("Data"), "Exception processing data passing message", nullptr },
        { PrCode("DlPr"), "Exception processing loose prop delete", nullptr },
        { PrCode("DrIn"), nullptr, nullptr },
        { PrCode("FAck"), nullptr, nullptr },
        { PrCode("FChn"), "Exception processing file change", nullptr },
        { PrCode("FImg"), nullptr, nullptr },
        { PrCode("FNum"), nullptr, nullptr },
        { PrCode("FRGB"), nullptr, nullptr },
        { PrCode("GPrp"), nullptr, nullptr },
        { PrCode("GrLs"), nullptr, nullptr },
        { PrCode("Grup"), nullptr, nullptr },
        { PrCode("Kill"), nullptr, nullptr },
        { PrCode("LMsg"), "Exception processing log message", nullptr },
        { PrCode("LPrp"), "Exception processing loose prop", nullptr },
        { PrCode("LpLs"), "Exception processing loose prop list", nullptr },
        { PrCode("MLPr"), "Exception moving loose prop list", nullptr },
        { PrCode("Mv3D"), nullptr, nullptr },
        { PrCode("Name"), nullptr, nullptr },
        { PrCode("PAvl"), "Exception processing prop update", nullptr },
        { PrCode("PUrl"), nullptr, nullptr },
        { PrCode("Perm"), nullptr, nullptr },
        { PrCode("Ping"), nullptr, nullptr },
        { PrCode("Plst"), "Exception processing prop change", nullptr },
        { PrCode("Post"), nullptr, nullptr },
        { PrCode("PrLs"), nullptr, nullptr },
        { PrCode("REIn"), nullptr, nullptr },
        { PrCode("RPrp"), nullptr, nullptr },
        { PrCode("RlUd"), nullptr, nullptr },
        { PrCode("RmEn"), "Exception processing room entry", nullptr },
        { PrCode("RmIn"), "Exception processing room info", nullptr },
        { PrCode("RmLk"), "Exception processing room lock", nullptr },
        { PrCode("RmLv"), nullptr, nullptr },
        { PrCode("RmNm"), nullptr, nullptr },
        { PrCode("RmOc"), "Exception processing room occupancy", nullptr },
        { PrCode("Rmls"), nullptr, nullptr },
        { PrCode("Room"), nullptr, nullptr },
        { PrCode("Rtng"), "Exception processing site rating", nullptr },
        { PrCode("SNme"), "Exception processing site name", nullptr },
        { PrCode("SdLs"), "Exception processing sound list", nullptr },
        { PrCode("SpSt"), "Exception processing spot state change", nullptr },
        { PrCode("SvCp"), nullptr, nullptr },
        { PrCode("Talk"), "Exception processing talk message", nullptr },
        { PrCode("UAre"), nullptr, nullptr },
        { PrCode("UlUd"), nullptr, nullptr },
        { PrCode("Ulls"), nullptr, nullptr },
        { PrCode("UsCt"), nullptr, nullptr },
        { PrCode("UsMv"), "Exception processing user move", nullptr },
        { PrCode("Voic"), nullptr, nullptr },
        { PrCode("xTlk"), "Exception processing talk message", nullptr },
    } };
    std::sort(table.begin(), table.end(), [](CatalogueRec const& a, CatalogueRec const& b) { return a.code < b.code; });
    // The dispatcher's own modules are there from the start: a message can be dispatched before
    // any window has installed the others.
    for (chat::HandlerRec const& e : kProtocolHandlers) {
        auto it = std::lower_bound(table.begin(), table.end(), e.code,
            [](CatalogueRec const& c, uint32_t code) { return c.code < code; });
        it->handler = e.handler;
    }
    return table;
}();

CatalogueRec* cwFindEntry(uint32_t code)
{
    auto it = std::lower_bound(g_catalogue.begin(), g_catalogue.end(), code,
        [](CatalogueRec const& e, uint32_t c) { return e.code < c; });
    return (it != g_catalogue.end() && it->code == code) ? &*it : nullptr;
}

// 'Ping': the reply is an empty 'Pong'.
OSErr cwHandlePing(CwInfoHdl record, chat::PayloadReader&)
{
    return cwSend(record, PrCode("Pong"), nullptr, 0, 1);
}

// Grows the scratch buffer to at least size bytes (it never shrinks); new bytes are zero.
OSErr cwGrowScratch(CwInfoHdl record, uint32_t size)
{
    if (size == 0)
        size = 1;
    if (!(*record)->scratchBuffer) {
        Handle h = NewHandleClear(Size(size));
        if (!h)
            return memFullErr;
        (*record)->scratchBuffer = h;
        (*record)->scratchSize = size;
        return noErr;
    }
    if ((*record)->scratchSize >= size)
        return noErr;
    Handle h = (*record)->scratchBuffer;
    SetHandleSize(h, Size(size));
    if (OSErr err = MemError(); err != noErr || GetHandleSize(h) < Size(size))
        return err != noErr ? err : OSErr(memFullErr);
    (*record)->scratchSize = size;
    return noErr;
}

// Sets one of the record's re-entry flags for a scope and clears it on every way out, the record
// handle being re-read each time.
class ScopedFlag {
public:
    ScopedFlag(CwInfoHdl record, uint8_t CwInfoRec::*flag)
        : m_record(record)
        , m_flag(flag)
    {
        (*m_record)->*m_flag = 1;
    }
    ~ScopedFlag() { (*m_record)->*m_flag = 0; }
    ScopedFlag(ScopedFlag const&) = delete;
    ScopedFlag& operator=(ScopedFlag const&) = delete;

private:
    CwInfoHdl m_record;
    uint8_t CwInfoRec::*m_flag;
};

// The stream is out of sync: say so, end the connection and forget every waiting byte.
void cwOutOfSync(CwInfoHdl record)
{
    CwLogError((*record)->window, kCwOutOfSyncText, 0);
    chat::CwDropConnection(record);
    (*record)->receivedCount = 0;
}

}

// ---- The bounded reader ----------------------------------------------------------------------

uint8_t const* chat::PayloadReader::Take(uint32_t count)
{
    if (count > m_length - m_pos)
        throw ProtocolError("payload too short");
    uint8_t const* p = m_data + m_pos;
    m_pos += count;
    return p;
}

void chat::PayloadReader::CString(char* out, size_t size)
{
    uint32_t avail = m_length - m_pos;
    uint8_t const* start = m_data + m_pos;
    auto* nul = static_cast<uint8_t const*>(std::memchr(start, 0, avail));
    uint32_t len = nul ? uint32_t(nul - start) : avail;
    size_t keep = size ? std::min<size_t>(len, size - 1) : 0;
    if (size) {
        std::memcpy(out, start, keep);
        out[keep] = 0;
    }
    m_pos += nul ? len + 1 : len;
}

void chat::PayloadReader::CStringField(char* out, size_t size, uint32_t fieldSize)
{
    uint8_t const* start = Take(fieldSize);
    auto* nul = static_cast<uint8_t const*>(std::memchr(start, 0, fieldSize));
    size_t len = nul ? size_t(nul - start) : fieldSize;
    if (size) {
        size_t keep = std::min(len, size - 1);
        std::memcpy(out, start, keep);
        out[keep] = 0;
    }
}

void chat::PayloadReader::PString(uint8_t out[256])
{
    uint8_t n = U8();
    Bytes(out + 1, n);
    out[0] = n;
}

void chat::PayloadReader::Need(uint64_t count, uint64_t size) const
{
    if (size && count > (m_length - m_pos) / size)
        throw ProtocolError("count larger than the payload");
}

// ---- The table ---------------------------------------------------------------------------------

chat::MessageHandler chat::SetMessageHandler(uint32_t code, MessageHandler handler)
{
    CatalogueRec* entry = cwFindEntry(code);
    if (!entry)
        return nullptr;
    MessageHandler previous = entry->handler;
    entry->handler = handler;
    return previous;
}

void chat::InstallHandlers(std::span<HandlerRec const> table)
{
    for (HandlerRec const& e : table) {
        CatalogueRec* entry = cwFindEntry(e.code);
        if (!BRELM_VERIFY(entry, "InstallHandlers: a code the server never sends"))
            continue;
        if (!entry->handler)
            entry->handler = e.handler;
    }
}

char const* chat::GuardText(uint32_t code)
{
    CatalogueRec const* entry = cwFindEntry(code);
    return entry ? entry->guard : nullptr;
}

// ---- Sending -------------------------------------------------------------------------------------

OSErr cwSend(CwInfoHdl record, uint32_t code, void const* payload, uint32_t length, uint8_t allowCompress)
{
    if (!record || !*record || !(*record)->connection)
        return paramErr;
    if (length > kCwMaxMessageSize - 16)
        return paramErr;
    if (length && !payload)
        return paramErr;

    try {
        // The compressed copy, sized by zlib's own bound for the payload; empty when it is sent plain.
        std::vector<uint8_t> packed;
        if (((*record)->serverCaps & 1) && length > kPrCompressThreshold && allowCompress == 1) {
            uLongf packedLength = compressBound(length);
            packed.resize(packedLength);
            if (compress(packed.data(), &packedLength, static_cast<Bytef const*>(payload), length) == Z_OK)
                packed.resize(packedLength);
            else
                packed.clear(); // Sent plain instead.
        }
        uint32_t frameLength = !packed.empty() ? uint32_t(packed.size()) + 16 : length + kPrHeaderSize;
        frameLength = (frameLength + 15) & ~15u;
        std::vector<uint8_t> frame(frameLength);
        platform::BeWriter header(frame.data(), frame.size()); // The padding stays zero.
        header.U32At(0, kPrMagic);
        header.U32At(4, frameLength);
        if (!packed.empty()) {
            header.U32At(8, code | kPrCompressedBit);
            header.U32At(12, length);
            std::memcpy(frame.data() + 16, packed.data(), packed.size());
        } else {
            header.U32At(8, code);
            if (length)
                std::memcpy(frame.data() + 12, payload, length);
        }
        return NwQueData((*record)->connection, frame.data(), frameLength, 0);
    } catch (std::bad_alloc const&) {
        return memFullErr; // Nothing was queued.
    }
}

OSErr CwExSend(WindowRef window, uint32_t code, void const* payload, uint32_t length, uint8_t allowCompress)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return paramErr;
    return cwSend(record, code, payload, length, allowCompress);
}

// ---- Dispatching ---------------------------------------------------------------------------------

OSErr cwProcessMessage(PrHeaderRec header, uint8_t const* body, CwInfoHdl record)
{
    if ((*record)->inDispatch)
        return noErr; // Re-entered from a nested event loop: the message is dropped.
    ScopedFlag dispatching(record, &CwInfoRec::inDispatch);

    uint32_t total = header.length;
    if (total < 16 || total > kCwMaxMessageSize || !body)
        return paramErr; // The receive loop never passes these; direct callers may.
    uint32_t payloadLength;
    if (header.code & kPrCompressedBit) {
        header.code &= ~kPrCompressedBit;
        uint32_t declared = platform::LoadBE32(body);
        if (declared > kCwMaxMessageSize) {
            CwLogError((*record)->window, kCwDecompressText, 0);
            return -1;
        }
        // Room for one byte past the claim, so a stream longer than it says is caught there and
        // inflates no further.
        if (OSErr err = cwGrowScratch(record, declared + 1); err != noErr)
            return err;
        uint32_t produced = 0;
        net::Inflate z = net::InflateBounded(body + 4, total - 16,
            reinterpret_cast<uint8_t*>(*(*record)->scratchBuffer), declared, &produced);
        if (z == net::Inflate::NoMemory)
            return memFullErr;
        if (z != net::Inflate::Complete) {
            CwLogError((*record)->window, kCwDecompressText, 0);
            return -1;
        }
        payloadLength = produced;
    } else {
        payloadLength = total - kPrHeaderSize;
        if (OSErr err = cwGrowScratch(record, payloadLength); err != noErr)
            return err;
        std::memcpy(*(*record)->scratchBuffer, body, payloadLength);
    }

    CatalogueRec const* entry = cwFindEntry(header.code);
    if (!entry || !entry->handler)
        return noErr; // Unknown, or handled by a module not built in: ignored.
    chat::PayloadReader reader(reinterpret_cast<uint8_t const*>(*(*record)->scratchBuffer), payloadLength);
    if (!entry->guard)
        return entry->handler(record, reader);
    try {
        return entry->handler(record, reader);
    } catch (std::exception const&) {
        CwLogError((*record)->window, entry->guard, 0);
        return noErr;
    }
}

// ---- Receiving -----------------------------------------------------------------------------------

namespace {

// Takes what the transport holds, and what the socket holds behind it, into the receive buffer
// until it has kCwReadAheadBytes: a world that floods is read ahead of the messages being worked
// through, so a 'Ping' behind the flood is seen (and answered) without waiting for them.
OSStatus cwReadAhead(CwInfoHdl record, NwCnctRec* connection)
{
    for (;;) {
        uint32_t waiting = NwCheckDataWaiting(connection);
        if (!waiting) {
            if ((*record)->receivedCount >= kCwReadAheadBytes || net::ReceiveNow(connection) == 0)
                return noErr;
            continue;
        }
        uint32_t count = (*record)->receivedCount;
        Handle buffer = (*record)->receiveBuffer;
        uint64_t const need = uint64_t(count) + waiting;
        if (need > uint64_t(GetHandleSize(buffer))) {
            // Doubling keeps a long read-ahead from copying the buffer at every step.
            uint64_t grown = std::max<uint64_t>(need, uint64_t(GetHandleSize(buffer)) * 2);
            grown = std::min<uint64_t>(grown, std::max<uint64_t>(need, kCwReadAheadBytes + kNwReadBufferSize));
            if (uint32_t err = DVFResizeHandle(buffer, int32_t(grown)); err != 0)
                return OSStatus(int16_t(err & 0xFFFF));
        }
        uint32_t got = waiting;
        if (OSErr err = NwGetReceivedData(connection, *buffer + count, &got); err != noErr)
            return err;
        // The buffer was grown for what was waiting; the transport never hands more.
        if (!BRELM_VERIFY(got <= waiting, "the transport handed more bytes than were waiting"))
            return ioErr;
        (*record)->receivedCount = count + got;
        if ((*record)->receivedCount >= kCwReadAheadBytes)
            return noErr;
    }
}

// Answers every 'Ping' among the complete messages read ahead, through its handler, and blanks
// its code so that the dispatch in order skips it. The look-ahead resumes where the last one
// stopped; it stops at a header that does not frame (the dispatch in order reports that).
void cwAnswerPingsAhead(CwInfoHdl record, uint32_t serial)
{
    if ((*record)->pingSerial != serial || (*record)->pingScanned > (*record)->receivedCount) {
        (*record)->pingSerial = serial;
        (*record)->pingScanned = 0;
    }
    uint32_t pos = (*record)->pingScanned;
    uint32_t const count = (*record)->receivedCount;
    while (count - pos >= kPrHeaderSize) {
        auto* base = reinterpret_cast<uint8_t*>(*(*record)->receiveBuffer) + pos;
        PrHeaderRec header { platform::LoadBE32(base), platform::LoadBE32(base + 4), platform::LoadBE32(base + 8) };
        if (header.magic != kPrMagic || header.length < 16 || header.length > kCwMaxMessageSize
            || header.length % 16 != 0 || count - pos < header.length)
            break;
        if ((header.code & ~kPrCompressedBit) == PrCode("Ping")) {
            platform::BeWriter(base + 8, 4).U32At(0, kPrAnsweredCode);
            try {
                (void)cwProcessMessage(header, base + kPrHeaderSize, record); // Ignored: as in order.
            } catch (std::exception const&) {
                CwLogError((*record)->window, kCwExceptionText, 0);
            }
            if ((*record)->connectionSerial != serial)
                return;
        }
        pos += header.length;
    }
    (*record)->pingScanned = pos;
}

}

OSStatus chat::ReceiveMessages(CwInfoHdl record)
{
    if (!(*record)->connection || (*record)->inReceive)
        return noErr; // A nested pass leaves the bytes to the outer one.
    ScopedFlag receiving(record, &CwInfoRec::inReceive);
    uint32_t const serial = (*record)->connectionSerial;

    NwCnctRec* connection = (*record)->connection;
    if (OSStatus err = cwReadAhead(record, connection); err != noErr)
        return err;

    uint32_t count = (*record)->receivedCount;
    if (count <= kPrHeaderSize)
        return noErr;
    cwAnswerPingsAhead(record, serial);
    if ((*record)->connectionSerial != serial) {
        (*record)->receivedCount = 0;
        return noErr;
    }
    uint32_t pos = 0;
    uint32_t handled = 0;
    for (;;) {
        // The header is copied out: a world's bytes decide where it lies, so it is never read in
        // place. A total that is not a multiple of 16 cannot come from a world in step with us.
        auto const* base = reinterpret_cast<uint8_t const*>(*(*record)->receiveBuffer) + pos;
        PrHeaderRec header { platform::LoadBE32(base), platform::LoadBE32(base + 4), platform::LoadBE32(base + 8) };
        if (header.magic != kPrMagic || header.length < 16 || header.length > kCwMaxMessageSize
            || header.length % 16 != 0) {
            cwOutOfSync(record);
            return noErr;
        }
        if (count - pos < header.length)
            break; // Incomplete: the header stays as received until more bytes come.
        OSErr result = noErr;
        if (header.code != kPrAnsweredCode) {
            try {
                result = cwProcessMessage(header, base + kPrHeaderSize, record);
            } catch (std::exception const&) {
                CwLogError((*record)->window, kCwExceptionText, 0);
            } catch (...) {
                CwLogError((*record)->window, kCwExceptionText, 0);
            }
            ++handled;
        }
        if ((*record)->connectionSerial != serial) {
            // A handler ended or replaced the connection: nothing behind this message belongs to
            // the connection that is (or is not) there now.
            (*record)->receivedCount = 0;
            return result;
        }
        if (result == kCwGateClosedErr) {
            (*record)->receivedCount = 0;
            return result;
        }
        pos += header.length;
        if (count - pos <= kPrContinueRemainder || handled >= kCwMaxMessagesPerPass) {
            // What stays may be a whole message already: the next pass takes it without waiting.
            if (count - pos >= kPrHeaderSize)
                platform::WakeSoon();
            break;
        }
    }
    if (pos) {
        auto* buffer = reinterpret_cast<uint8_t*>(*(*record)->receiveBuffer);
        std::memmove(buffer, buffer + pos, count - pos);
        (*record)->receivedCount = count - pos;
        (*record)->pingScanned = (*record)->pingScanned > pos ? (*record)->pingScanned - pos : 0;
    }
    return noErr;
}
