/*
 * Turns messages into bytes and back, moves them over a socket as length-prefixed frames, and
 * converts text between Mac Roman and UTF-8. Going out, Send has Encode build the payload, puts
 * its length in front and hands the whole frame to WriteAll. Coming in, ReceivePayload reads the
 * length, then the body, and leaves parsing to Decode, or to DecodeHostMessage when the shape and
 * leading number must be checked too. Nothing is kept between calls, so the position in the
 * socket's stream is the one state that successive calls share.
 */
#include "plugins/python/py_protocol.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pyproto {

// The index is the handler's number on the wire, so the order must match enum Handler: "spotHit"
// at index 5 is kSpotHit and bit 5 (32) of the handler bits.
char const* const kHandlerNames[kHandlerCount] = {
    "signOn", "enter", "leave", "inChat", "outChat", "spotHit", "spotHitEx", "stateChange", "keyDown", "mouseDown",
    "mouseUp", "render",
};

namespace {

void PutU32(std::vector<uint8_t>& b, uint32_t v)
{
    uint8_t bytes[4];
    std::memcpy(bytes, &v, 4);
    b.insert(b.end(), bytes, bytes + 4);
}

// A cursor over borrowed bytes, which must outlive it. m_at never passes m_size, so m_size - m_at
// cannot wrap, and a failed read leaves the cursor and the output as they were.
class Reader {
public:
    Reader(uint8_t const* data, size_t size) : m_data(data), m_size(size) { }
    bool U8(uint8_t* v)
    {
        if (m_size - m_at < 1)
            return false;
        *v = m_data[m_at++];
        return true;
    }
    bool U32(uint32_t* v)
    {
        if (m_size - m_at < 4)
            return false;
        std::memcpy(v, m_data + m_at, 4);
        m_at += 4;
        return true;
    }
    bool Bytes(size_t n, std::string* out)
    {
        // Tested before anything is allocated: a claimed length of 4294967295 in a 20-byte payload
        // fails here instead of reading past the end.
        if (m_size - m_at < n)
            return false;
        out->assign(reinterpret_cast<char const*>(m_data + m_at), n);
        m_at += n;
        return true;
    }
    bool AtEnd() const { return m_at == m_size; }

private:
    uint8_t const* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// Returns false in every case so callers can write return Fail(...). A null why is accepted; the
// script host decodes that way.
bool Fail(std::string* why, char const* text)
{
    if (why)
        *why = text;
    return false;
}

// The least and most integers and strings each host message carries.
struct ShapeRec {
    uint8_t type;
    uint8_t minInts, maxInts, minStrings, maxStrings;
};
constexpr ShapeRec kHostShapes[] = {
    { kReady, 1, 1, 1, 1 },
    { kPrepared, 2, 2, 1, 1 },
    { kQuery, 1, kMaxQueryInts, 0, 1 },
    { kAction, 1, kMaxActionInts, 0, 2 },
    { kLog, 1, 1, 1, 1 },
    { kDone, 2, 2, 1, 1 },
};

bool WriteAll(int fd, uint8_t const* p, size_t n)
{
    while (n) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process. send may take just part of the bytes, hence the loop.
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Reads exactly n bytes, waiting at most until deadlineMs passes (< 0: for ever). 0, 1 timed
// out, -1 closed or broken.
int ReadAll(int fd, uint8_t* p, size_t n, int timeoutMs)
{
    while (n) {
        // A negative timeout skips poll altogether. The script host depends on this, because its
        // system-call filter does not allow poll.
        if (timeoutMs >= 0) {
            pollfd pfd { fd, POLLIN, 0 };
            int r = ::poll(&pfd, 1, timeoutMs);
            if (r < 0 && errno == EINTR)
                continue;
            if (r == 0)
                return 1;
            if (r < 0)
                return -1;
        }
        ssize_t got = ::read(fd, p, n);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero from read is the end of the stream, which here always comes before the n bytes are
        // complete.
        if (got <= 0)
            return -1;
        p += got;
        n -= size_t(got);
    }
    return 0;
}

// Mac Roman's upper half as Unicode.
constexpr uint16_t kUpper[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7,
    0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4, 0x00F6, 0x00F5,
    0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9,
    0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248,
    0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D,
    0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7,
    0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD,
    0x02DB, 0x02C7,
};

// Three bytes are enough because the largest code in kUpper is 0xFB02. Example: 0x20AC becomes E2
// 82 AC.
void PutUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | c >> 12);
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

}

// Both counts are written as single bytes, and Decode refuses more than kMaxInts or kMaxStrings,
// so m must stay within those limits.
std::vector<uint8_t> Encode(MessageRec const& m)
{
    // The 3 is the type byte and the two counts. A kLog with one integer and "hi" takes 3 + 4 + 4
    // + 2 = 13 bytes.
    size_t size = 3 + 4 * m.ints.size();
    for (std::string const& s : m.strings)
        size += 4 + s.size();
    std::vector<uint8_t> b;
    b.reserve(size);
    b.push_back(m.type);
    b.push_back(uint8_t(m.ints.size()));
    for (int32_t v : m.ints)
        PutU32(b, uint32_t(v));
    b.push_back(uint8_t(m.strings.size()));
    for (std::string const& s : m.strings) {
        PutU32(b, uint32_t(s.size()));
        // As bytes, so the copy is one block move rather than a conversion a character at a time.
        auto const* bytes = reinterpret_cast<uint8_t const*>(s.data());
        b.insert(b.end(), bytes, bytes + s.size());
    }
    return b;
}

// Checks structure alone and accepts any type byte. On failure out may hold the part read so far,
// so use it only after true.
bool Decode(uint8_t const* data, size_t size, MessageRec* out, std::string* why)
{
    *out = MessageRec {};
    if (size > kMaxMessage)
        return Fail(why, "message too long");
    Reader in(data, size);
    uint8_t count = 0;
    if (!in.U8(&out->type) || !in.U8(&count))
        return Fail(why, "message too short");
    if (count > kMaxInts)
        return Fail(why, "too many numbers");
    for (uint8_t i = 0; i < count; ++i) {
        uint32_t v = 0;
        if (!in.U32(&v))
            return Fail(why, "numbers cut short");
        out->ints.push_back(int32_t(v));
    }
    if (!in.U8(&count))
        return Fail(why, "message too short");
    if (count > kMaxStrings)
        return Fail(why, "too many strings");
    for (uint8_t i = 0; i < count; ++i) {
        uint32_t n = 0;
        std::string s;
        if (!in.U32(&n) || !in.Bytes(n, &s))
            return Fail(why, "string cut short");
        out->strings.push_back(std::move(s));
    }
    if (!in.AtEnd())
        return Fail(why, "bytes after the message");
    return true;
}

bool DecodeHostMessage(uint8_t const* data, size_t size, MessageRec* out, std::string* why)
{
    if (!Decode(data, size, out, why))
        return false;
    for (ShapeRec const& s : kHostShapes) {
        if (s.type != out->type)
            continue;
        // Must come before the checks below: they read ints[0], which exists because the shapes of
        // those types demand at least one integer.
        if (out->ints.size() < s.minInts || out->ints.size() > s.maxInts || out->strings.size() < s.minStrings
            || out->strings.size() > s.maxStrings)
            return Fail(why, "message of the wrong shape");
        if (out->type == kQuery && (out->ints[0] < kMyId || out->ints[0] >= kQueryEnd))
            return Fail(why, "unknown query");
        if (out->type == kAction && (out->ints[0] < kSay || out->ints[0] >= kActionEnd))
            return Fail(why, "unknown action");
        if (out->type == kDone && (out->ints[0] < 0 || out->ints[0] > 3))
            return Fail(why, "unknown kind of value");
        return true;
    }
    return Fail(why, "unknown message");
}

bool Send(int fd, MessageRec const& m)
{
    std::vector<uint8_t> payload = Encode(m);
    // Refused before the first byte goes out, so the stream stays usable for the next message.
    if (payload.size() > kMaxMessage)
        return false;
    std::vector<uint8_t> frame;
    PutU32(frame, uint32_t(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return WriteAll(fd, frame.data(), frame.size());
}

int ReceivePayload(int fd, std::vector<uint8_t>* out, int timeoutMs)
{
    uint8_t head[4];
    if (int r = ReadAll(fd, head, 4, timeoutMs); r != 0)
        return r;
    uint32_t n = 0;
    std::memcpy(&n, head, 4);
    // Checked before the resize, so a bogus length cannot demand gigabytes. The body is left
    // unread, so the stream no longer stands at the start of a frame.
    if (n > kMaxMessage)
        return -2;
    out->resize(n);
    // The rest of a message that has begun follows at once; a host that stops half way is broken.
    int r = ReadAll(fd, out->data(), n, timeoutMs < 0 ? -1 : 2000);
    // A timeout in the body also becomes -1: the length is already consumed, so a later call could
    // not pick the message up again.
    return r == 0 ? 0 : -1;
}

std::string MacRomanToUtf8(std::string_view text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x80)
            out += char(c);
        else
            PutUtf8(out, kUpper[c - 0x80]);
    }
    return out;
}

// Decodes one character at a time and looks it up backwards in kUpper. Example: C3 A9 gives 3 << 6
// | 0x29 = 0xE9, found at index 14, so the byte is 0x8E.
std::string Utf8ToMacRoman(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = uint8_t(text[i]);
        uint32_t cp = 0;
        size_t len = 1;
        if (c < 0x80)
            cp = c;
        else if ((c & 0xE0) == 0xC0)
            cp = c & 0x1F, len = 2;
        else if ((c & 0xF0) == 0xE0)
            cp = c & 0x0F, len = 3;
        else if ((c & 0xF8) == 0xF0)
            cp = c & 0x07, len = 4;
        else
            cp = 0xFFFD;
        // A sequence cut off by the end of the text becomes one '?' and ends the conversion.
        if (i + len > text.size()) {
            out += '?';
            break;
        }
        for (size_t k = 1; k < len; ++k)
            cp = cp << 6 | (uint8_t(text[i + k]) & 0x3F);
        i += len;
        if (cp < 0x80) {
            out += char(cp);
            continue;
        }
        // Stays '?' when the table has no match, which is also how the 0xFFFD given to a bad lead
        // byte comes out.
        char mapped = '?';
        for (int k = 0; k < 128; ++k)
            if (kUpper[k] == cp)
                mapped = char(0x80 + k);
        out += mapped;
    }
    return out;
}

}
