#pragma once
// The one reader of big-endian bytes from outside (resources, payloads): it never reads past the
// block it was given. A read that does not fit fails the reader: it returns zero (or null, or an
// empty string) and every later read fails too, so a parser reads its fields in order and checks
// ok() where the result matters; a protocol reader turns a failed Take into its own exception.

#include "platform/mac_types.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform {

constexpr uint16_t LoadBE16(uint8_t const* p) { return uint16_t((p[0] << 8) | p[1]); }
// Appends to a payload being built (a container of bytes with push_back).
template<typename Bytes>
void AppendBE16(Bytes& out, uint16_t v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
template<typename Bytes>
void AppendBE32(Bytes& out, uint32_t v)
{
    AppendBE16(out, uint16_t(v >> 16));
    AppendBE16(out, uint16_t(v));
}
constexpr uint32_t LoadBE32(uint8_t const* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

class BeReader {
public:
    BeReader(uint8_t const* data, size_t size)
        : m_data(data)
        , m_size(data ? size : 0)
    {
    }

    bool ok() const { return !m_failed; }
    size_t offset() const { return m_pos; }
    size_t remaining() const { return m_failed ? 0 : m_size - m_pos; }

    // count bytes in place, or null (and the reader failed) when fewer remain.
    uint8_t const* Take(size_t count)
    {
        if (m_failed || count > m_size - m_pos) {
            m_failed = true;
            return nullptr;
        }
        uint8_t const* p = m_data + m_pos;
        m_pos += count;
        return p;
    }
    void Skip(size_t count) { (void)Take(count); }
    uint8_t U8()
    {
        uint8_t const* p = Take(1);
        return p ? p[0] : 0;
    }
    uint16_t U16()
    {
        uint8_t const* p = Take(2);
        return p ? LoadBE16(p) : 0;
    }
    int16_t I16() { return int16_t(U16()); }
    uint32_t U32()
    {
        uint8_t const* p = Take(4);
        return p ? LoadBE32(p) : 0;
    }
    int32_t I32() { return int32_t(U32()); }
    // top, left, bottom, right.
    Rect ReadRect()
    {
        Rect r;
        r.top = I16();
        r.left = I16();
        r.bottom = I16();
        r.right = I16();
        return r;
    }
    // A Pascal string (length byte, then the bytes) into out; out is empty when it does not fit.
    void PString(uint8_t out[256])
    {
        uint8_t n = U8();
        uint8_t const* p = Take(n);
        out[0] = p ? n : 0;
        if (p)
            std::memcpy(out + 1, p, n);
    }
    // Checks that count records of size bytes each remain, without taking them.
    bool Need(uint64_t count, uint64_t size)
    {
        if (!m_failed && size && count > (m_size - m_pos) / size)
            m_failed = true;
        return !m_failed;
    }

private:
    uint8_t const* m_data;
    size_t m_size;
    size_t m_pos { 0 };
    bool m_failed { false };
};

}
