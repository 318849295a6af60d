#pragma once
// Big-endian fields written at fixed offsets of a caller's buffer: the wire records that have a
// layout of their own are built field by field, never by copying a struct.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform {

class BeWriter {
public:
    // The buffer starts zeroed, so padding and the tails of strings are 0.
    BeWriter(uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
        std::memset(m_data, 0, m_size);
    }
    // A field past the end is a fault of the caller's layout; it is not written.
    bool U16At(size_t offset, uint16_t v)
    {
        if (offset + 2 > m_size)
            return false;
        m_data[offset] = uint8_t(v >> 8);
        m_data[offset + 1] = uint8_t(v);
        return true;
    }
    bool U32At(size_t offset, uint32_t v)
    {
        if (offset + 4 > m_size)
            return false;
        for (int i = 0; i < 4; ++i)
            m_data[offset + size_t(i)] = uint8_t(v >> (24 - 8 * i));
        return true;
    }
    // A C string into a field of fieldSize bytes: at most fieldSize - 1 characters (and at most
    // maxChars), then zeros to the field's end.
    bool CStringAt(size_t offset, size_t fieldSize, char const* text, size_t maxChars = SIZE_MAX)
    {
        if (fieldSize == 0 || offset + fieldSize > m_size)
            return false;
        size_t n = text ? std::min({ std::strlen(text), fieldSize - 1, maxChars }) : 0;
        std::memset(m_data + offset, 0, fieldSize);
        if (n)
            std::memcpy(m_data + offset, text, n);
        return true;
    }

private:
    uint8_t* m_data;
    size_t m_size;
};

}
