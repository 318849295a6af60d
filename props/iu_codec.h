#pragma once
// The prop picture codec and the image utilities of the prop tools.
//
// Coded data (byte 0 is the method):
//   0  raw: the pixel bytes follow as they are
//   1  coded: below 16 bits a run-length code, at 16 and 32 bits a stream of colour-delta tokens
//
// Run-length framing (depth below 16, method 1):
//   offset size field
//   0      1    method 1
//   1      4    length of the pixel data, little-endian (the decoder skips it)
//   5      1    marker; 0 means the pixel data follows raw
//   6      n    escape-coded data: a byte other than the marker is itself; marker, count (1-255),
//               value is count copies of value
//   end    1    one further byte without meaning
//
// Token stream (depth 16 or 32, method 1), from offset 1, one token per run of equal pixels:
//   flag F: bit 7 delta (else literal), bit 6 one shared delta, bits 5-3 red, green, blue
//   changed, bits 1-0 repeat count after the payload (0 none, 1 one byte, 2-3 big-endian u16);
//   payload: a literal is 2 bytes (16-bit pixel, low byte first) or 3 (red, green, blue); a
//   delta is 1 to 3 bytes whose first high nibble is the width of the delta in bits.
// The pixel of a token is written count + 1 times.
//
// Pixels as the codec reads them: 32-bit pixels are the bytes A, R, G, B taken as one big-endian
// value (alpha on top), 16-bit pixels are little-endian. Decoded 32-bit pixels have alpha 0.

#include "platform/mac_errors.h"
#include "platform/mac_types.h"
#include "platform/qd/qd_types.h"

#include <cstdint>

// Codes the pixels of source into a new handle returned through out (made and disposed when out
// is null). pixelCount 0 codes rowBytes x rows bytes from the base address, otherwise
// pixelCount x (depth / 8) bytes. depth 0 takes the map's pixel and component sizes; another
// depth d takes components of d / 3 bits. Coding never fails on content: when it would not make
// the data smaller the result is method 0 and the raw bytes. Results: noErr or the memory error
// (no handle then).
[[nodiscard]] OSErr IuCompressImage(PixMapHandle source, uint32_t pixelCount, Handle* out, uint16_t depth);

// Decodes length coded bytes into the existing pixels of destination (at most rowBytes x rows
// bytes are written; what the data does not reach is left as it was). Depth as above. Results:
// noErr; paramErr when a run would pass the end of the destination or run-length data is too
// short to hold its marker. Truncated token data stops where it ends.
[[nodiscard]] OSErr IuDeCompressImage(uint8_t const* data, uint32_t length, PixMapHandle destination, uint16_t depth);

// The run-length coder. iuRLEEncode writes the marker and the coded bytes of *length source
// bytes into dest (capacity bytes, at least *length + 1), falling back to a 0 marker and the raw
// bytes; *length becomes the bytes written. iuRLEDecode reads *length bytes (marker first) into
// dest (destSize bytes); *length becomes the bytes written. paramErr when a run would pass the
// end of dest.
void iuRLEEncode(uint8_t const* source, uint8_t* dest, uint32_t capacity, uint32_t* length);
[[nodiscard]] OSErr iuRLEDecode(uint8_t const* source, uint8_t* dest, uint32_t* length, uint32_t destSize);

// Sets each byte of mask (8 bits, at least the source's size; only the common part is written) to
// the alpha byte of the 32-bit source pixel at the same row and column, or to its complement with
// invert. True when any mask byte is non-zero. The rectangle is not used.
bool IuMaskFromAlpha(PixMapHandle source, PixMapHandle mask, Rect unused, bool invert);
// Every non-zero byte of an 8-bit map within its bounds becomes 255.
void IuMonoMask(PixMapHandle mask);
// Whether any pixel within the bounds has a non-zero first byte (the alpha byte at 32 bits).
bool IuHasAlphaChannel(PixMapHandle pm);
// The bounding box, in the map's coordinates, of the pixels whose first byte is non-zero (bottom
// and right one past the last); (32000, 32000, 0, 0) offset by the map's top-left when none is.
void IuVisibleRect(PixMapHandle pm, Rect* visible);
// Fills the whole 32-bit destination from the area of the 32-bit source by a weighted mean over
// 5 x 5 neighbours (a straight copy where the source position is whole).
void IuBiCubeResize(PixMapHandle source, Rect area, PixMapHandle destination);
