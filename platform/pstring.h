#pragma once
// Pascal strings (a length byte, then the bytes) to and from std::string. The toolbox calls take
// and give Pascal strings; our own code keeps text in std::string.

#include "platform/mac_types.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace platform {

// The bytes of p (empty for null).
inline std::string FromPascal(ConstStr255Param p)
{
    return p ? std::string(reinterpret_cast<char const*>(p + 1), p[0]) : std::string();
}

// text into out, a Pascal string of capacity bytes with its length byte (Str255: 256): cut at
// capacity - 1 bytes.
inline void ToPascal(std::string_view text, unsigned char* out, size_t capacity = sizeof(Str255))
{
    size_t n = std::min(text.size(), capacity - 1);
    out[0] = uint8_t(n);
    std::memcpy(out + 1, text.data(), n);
}

}
