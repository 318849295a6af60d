#pragma once
// The prop record: the picture of a prop with its header, the same bytes in a prop file, a 'prop'
// resource, a download and a prop message. Big-endian everywhere outside memory; host order in
// memory after PmPropToHost. Records come from other users, so every length in the header is
// checked against the record before anything is swapped, copied or decoded.
//
// Format 1 (the only one written):
//   offset size field
//   0      2    u16 format: 1 (0 the older layout below; above 1 refused)
//   2      2    reserved, never swapped
//   4      20   PmPropID
//   24     4    u32 version: date-time of the last edit or import
//   28     2    i16 h: left of the picture in the 160 x 160 avatar cell
//   30     2    i16 v: top
//   32     2    i16 height (1 to 160)
//   34     2    i16 width (1 to 160)
//   36     12   3 x (i16 h, i16 v) balloon anchors of a head prop
//   48     16   importer's install identifier, never swapped
//   64     4    u32 creator's community identity hash
//   68     28   reserved, never swapped
//   96     4    u32 owner's community identity hash (0: no owner yet)
//   100    12   reserved, never swapped
//   112    4    u32 flags (below); 64 or more refused
//   116    4    reserved, never swapped
//   120    4    u32 image bytes
//   124    4    u32 mask bytes
//   128    4    u32 unpacked size (flag 32)
//   132    4    u32 packed size (flag 32)
//   136    ...  data: image bytes of image (codec data with flag 8, else raw 32-bit rows of
//               width x 4 bytes), then mask bytes of mask (height rows of width opacity bytes,
//               zero padding after); with flag 32 the data is one zlib stream of packed size
//               bytes inflating to unpacked size bytes
//
// Format 0 (older, read only): the same up to 115; 116 u32 image bytes; 120 u32 unused (swapped);
// data from 124: the image, then a 1-bit mask whose row r starts at bit r x R (R the width rounded
// up to a multiple of 4, high bit first; set = opaque). In memory its h and v are 14 more than in
// the file.

#include "platform/mac_errors.h"
#include "platform/mac_types.h"
#include "platform/qd/qd_types.h"
#include "props/pm_propid.h"

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    kPmFlagTranslucent = 1,
    kPmFlagHead = 2,
    kPmFlagOwnerBound = 4,
    kPmFlagCoded = 8,
    kPmFlagAnimated = 16,
    kPmFlagPacked = 32,
    kPmFlagLimit = 64,
};

constexpr size_t kPmHeaderSize = 136;
constexpr size_t kPmHeaderSize0 = 124;
constexpr int16_t kPmMaxSide = 160;
constexpr uint8_t kPmTranslucentLevel = 116;
constexpr int16_t kPmFormat0Shift = 14;

// The header of a record, read field by field (host order).
struct PmPropRec {
    uint16_t format;
    PmPropID id;
    uint32_t version;
    int16_t h, v;
    int16_t height, width;
    Point anchors[3];
    uint32_t creatorHash; // 64
    uint32_t ownerHash;   // 96
    uint32_t flags;
    uint32_t imageBytes;
    uint32_t maskBytes;
    uint32_t unpackedSize; // Format 1 only.
    uint32_t packedSize;   // Format 1 only.
};

// Reads the header of a record in host order; false when it is shorter than its header.
bool PmReadHeader(Handle record, PmPropRec* out);
// Writes the fields of `in` into the header of a host-order record (which must hold a full header
// of in.format); the reserved bytes are left as they are.
void PmWriteHeader(Handle record, PmPropRec const& in);

// Checks a record's header against its size; host tells the byte order the record is in. paramErr
// for a record shorter than its header, a format above 1, flags of 64 or more, a width or height
// outside 1 to 160, flag 32 on format 0, data past the end of the record, image + mask bytes over
// the unpacked size, a mask shorter than its rows or raw image bytes under width x height x 4.
[[nodiscard]] OSErr PmCheckRecord(uint8_t const* bytes, size_t size, bool host);

// Byte order of a record in place. PmPropToHost checks the big-endian record first and leaves it
// untouched on paramErr. PmHostToProp turns a host-order record back (format 0 moves h and v back).
[[nodiscard]] OSErr PmPropToHost(Handle record);
void PmHostToProp(Handle record);

// A new format-1 record in host order (*out, the caller's) from a 32-bit image and an 8-bit mask
// of the same bounds. Without pack the picture is the image's bounds; with pack it is the box of
// the mask's non-zero bytes, the image is coded (flag 8) and the data deflated (flag 32).
// Identifier, version and the other fields are zero. paramErr for an empty mask box, maps of
// other depths or a picture outside 1 to 160 pixels a side; memFullErr when memory runs out.
[[nodiscard]] OSErr PmPixmapToProp(PixMapHandle image, PixMapHandle mask, Handle* out, bool pack);

// Decodes a host-order record into caller-made maps (32-bit image, 8-bit mask, at least the prop's
// size; what is beyond a map is not written). paramErr for a bad record, -1 for damaged deflated
// data, the codec's result for damaged coded data.
[[nodiscard]] OSErr PmPropToPixmap(Handle record, PixMapHandle image, PixMapHandle mask);
