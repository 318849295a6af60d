#pragma once
// The basic types of the desktop toolbox that the program's code is written against. Every field
// has a fixed width, whatever the machine's word size.

#include <cstddef>
#include <cstdint>

using OSErr = int16_t;
using OSStatus = int32_t;
using OSType = uint32_t;
using ResType = uint32_t;
using Boolean = uint8_t;
using Byte = uint8_t;
using SInt8 = int8_t;
using UInt8 = uint8_t;
using SInt16 = int16_t;
using UInt16 = uint16_t;
using SInt32 = int32_t;
using UInt32 = uint32_t;
using Size = int32_t;
using Fixed = int32_t;
using Style = uint8_t;
using Ptr = char*;
using Handle = char**;
using StringPtr = unsigned char*;
using ConstStringPtr = unsigned char const*;
using Str255 = unsigned char[256];
using Str63 = unsigned char[64];
using Str31 = unsigned char[32];
using Str15 = unsigned char[16];
using ConstStr255Param = unsigned char const*;

// Builds a four-character code at compile time: FOUR_CC("DvCh") == 'DvCh'.
constexpr OSType FourCC(char const (&s)[5])
{
    return (OSType(uint8_t(s[0])) << 24) | (OSType(uint8_t(s[1])) << 16) | (OSType(uint8_t(s[2])) << 8) | OSType(uint8_t(s[3]));
}

struct Point {
    int16_t v;
    int16_t h;
};

struct Rect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};

struct RGBColor {
    uint16_t red;
    uint16_t green;
    uint16_t blue;
};

inline bool operator==(Point a, Point b) { return a.v == b.v && a.h == b.h; }
inline bool operator==(Rect const& a, Rect const& b)
{
    return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}
inline bool operator==(RGBColor const& a, RGBColor const& b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

constexpr Boolean kTrue = 1;
constexpr Boolean kFalse = 0;
