#pragma once
// What the picture decoders share inside the props library.

#include "platform/memory/memory.h"
#include "platform/qd/qd.h"

#include <cstdint>

namespace props {

// Where a decoder writes its 32-bit rows (A, R, G, B), given once the picture's size is known.
struct ImRowsRec {
    uint8_t* base;
    int32_t rowBytes;
};
// Makes or checks the destination of a width x height picture; any result but noErr ends the
// decode with that result.
using ImPrepare = OSErr (*)(void* context, int32_t width, int32_t height, ImRowsRec* rows);

// Decodes the PNG (just its header when prepare is null). noErr; -1 for an error of libpng or a
// picture past the size limits; memFullErr when libpng's records cannot be made; prepare's error.
// *width and *height are set as soon as the header is read.
OSErr ImPngDecode(uint8_t const* data, uint32_t size, ImPrepare prepare, void* context, int32_t* width,
    int32_t* height);
// The same for a JPEG; a fatal error of libjpeg gives -1. Pixels get alpha 255. A picture that
// ends early is decoded as far as it goes (noErr).
OSErr ImJpegDecode(uint8_t const* data, uint32_t size, ImPrepare prepare, void* context, int32_t* width,
    int32_t* height);

// Whether a picture of that size may be decoded: sides 1 to kMaxPixSide, at most kMaxPixArea pixels.
inline bool ImSizeAllowed(int64_t width, int64_t height)
{
    return width > 0 && height > 0 && width <= kMaxPixSide && height <= kMaxPixSide
        && width * height <= kMaxPixArea;
}

inline uint8_t const* ImBytes(Handle h) { return h && *h ? reinterpret_cast<uint8_t const*>(*h) : nullptr; }
inline uint32_t ImSize(Handle h) { return h && *h ? uint32_t(GetHandleSize(h)) : 0; }

// A 32-bit pixel map of (0, 0, height, width), zero-filled; null when it cannot be made.
PixMapHandle ImNewPixels(int32_t width, int32_t height);
// An 8-bit grey mask of the pixels' bounds: from their alpha, or set whole when opaque is true.
PixMapHandle ImNewMask(PixMapHandle pixels, bool opaque);
// ImPrepare making a new pixel map of the picture's size (context: the PixMapHandle slot to set).
OSErr ImPreparePixMap(void* context, int32_t width, int32_t height, ImRowsRec* rows);
// ImPrepare over a pixel map that must be exactly the picture's size (context: the PixMapHandle).
OSErr ImPrepareExact(void* context, int32_t width, int32_t height, ImRowsRec* rows);

}
