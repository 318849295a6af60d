#pragma once
// The interface colours shared by every window of the program (16 bits a channel). The text
// background of an active entry field is the view background lightened by 0x1616 a channel.

#include "platform/mac_types.h"

constexpr RGBColor CMVBackClr = { 0x5A5A, 0x5A5A, 0x5A5A };       // Room view, frames, most windows.
constexpr RGBColor CMTextBackClr = { uint16_t(CMVBackClr.red + 0x1616), uint16_t(CMVBackClr.green + 0x1616),
    uint16_t(CMVBackClr.blue + 0x1616) };                          // The active entry field.
constexpr RGBColor CMTextGrnClr = { 0x0000, 0xFFFF, 0x0000 };     // Lists and status lines.
constexpr RGBColor CMFrameLightClr = { 0x7B7B, 0x7B7B, 0x7B7B };  // Light bevel edges, embossed labels.
constexpr RGBColor CMFrameDarkClr = { 0x1818, 0x1818, 0x1818 };   // Dark bevel edges.

static_assert(CMTextBackClr.red == 0x7070);
