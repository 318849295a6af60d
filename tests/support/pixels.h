#pragma once
// Reading and writing single pixels of ports and pixel maps in tests, as 0xAARRGGBB words (the
// pixel's bytes A, R, G, B in memory order), whatever the machine's byte order.

#include "platform/qd/qd.h"

#include <cstdint>

namespace testsupport {

// The pixel at local (h, v) of a 32-bit pixel map or port, as 0xAARRGGBB.
uint32_t PixMapPixel(PixMapHandle pm, int16_t h, int16_t v);
uint32_t PortPixel(GrafPtr port, int16_t h, int16_t v);
void SetPixMapPixel(PixMapHandle pm, int16_t h, int16_t v, uint32_t argb);
void SetPortPixel(GrafPtr port, int16_t h, int16_t v, uint32_t argb);
// Every pixel of a 32-bit pixel map set to argb.
void FillPixMap(PixMapHandle pm, uint32_t argb);

// The value of an 8-bit or 1-bit pixel at local (h, v).
uint8_t PixMapIndex(PixMapHandle pm, int16_t h, int16_t v);
void SetPixMapIndex(PixMapHandle pm, int16_t h, int16_t v, uint8_t value);

}
