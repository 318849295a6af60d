// Prop records: byte order, checks, and the conversions between a record and a pair of pixel maps.

#include "props/pm_record.h"

#include "platform/memory/memory.h"
#include "props/iu_codec.h"
#include "shell/dvf_offscreen.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

// The most a deflated record may claim to inflate to: far above any real prop (a raw 160 x 160
// picture with a wide mask is about 130 KB), low enough that a hostile size is never allocated.
constexpr uint32_t kPmMaxUnpacked = 4u << 20;

// The memcpy lets p sit at any offset, aligned or not. With host false the bytes are taken as
// big-endian and swapped, which assumes a little-endian host, as the rest of the byte-order code
// here does.
uint16_t get16(uint8_t const* p, bool host)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return host ? v : __builtin_bswap16(v);
}

uint32_t get32(uint8_t const* p, bool host)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return host ? v : __builtin_bswap32(v);
}

// The put functions always store host order. A big-endian record comes about only when swapFields
// and swap16 turn a finished host-order one around.
void put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
// Reading as host order and storing the reversed value makes the swap its own inverse, so one
// function serves both directions.
void swap16(uint8_t* p) { put16(p, __builtin_bswap16(get16(p, true))); }
void swap32(uint8_t* p) { put32(p, __builtin_bswap32(get32(p, true))); }

// The pointer holds only while the handle's block is neither resized nor disposed of.
uint8_t* bytesOf(Handle h) { return reinterpret_cast<uint8_t*>(*h); }

// Swaps every field of a record that is kept in byte order (format 0 and 1 alike up to 112).
void swapFields(uint8_t* p, uint16_t format)
{
    // Six words: the five of the identifier, then the version. The format at offset 0 is left to
    // the callers, because it must be in host order at the moment they read it to choose the
    // layout.
    for (size_t off = 4; off < 28; off += 4)
        swap32(p + off);
    // Ten 16-bit fields: h, v, height, width and the three anchor pairs.
    for (size_t off = 28; off < 48; off += 2)
        swap16(p + off);
    swap32(p + 64);
    swap32(p + 96);
    swap32(p + 112);
    if (format == 0) {
        swap32(p + 116);
        swap32(p + 120);
    } else {
        for (size_t off = 120; off < 136; off += 4)
            swap32(p + off);
    }
}

int32_t rowBytesOf(PixMapHandle pm) { return GetPixRowBytes(pm); }
int16_t widthOf(PixMapHandle pm) { return int16_t((*pm)->bounds.right - (*pm)->bounds.left); }
int16_t heightOf(PixMapHandle pm) { return int16_t((*pm)->bounds.bottom - (*pm)->bounds.top); }
// Rows are stepped by the map's own row bytes, which may exceed width times pixel size, so pixel
// rows can't be assumed to follow each other without gaps.
uint8_t* rowOf(PixMapHandle pm, int row) { return reinterpret_cast<uint8_t*>((*pm)->baseAddr) + size_t(row) * size_t(rowBytesOf(pm)); }

// The opacity that a mask index stands for: 255 minus the red level the grey table gives it
// (index 0 is white, 255 black). Without the table the indexes are taken as a plain ramp.
void opacityTable(uint8_t out[256])
{
    // The ramp is filled in first, so indexes beyond the end of a short colour table still get a
    // value.
    for (int i = 0; i < 256; ++i)
        out[i] = uint8_t(i);
    if (gGryClrTbl && *gGryClrTbl) {
        // ctSize holds the number of entries less one, hence the + 1; the cap keeps a larger table
        // from running past out.
        int const n = std::min(int((*gGryClrTbl)->ctSize) + 1, 256);
        // Colour components are 16 bits wide and the shift keeps the high byte: red 0xFFFF gives
        // 255 - 255 = 0, fully clear, and red 0 gives 255, fully opaque.
        for (int i = 0; i < n; ++i)
            out[i] = uint8_t(255 - ((*gGryClrTbl)->ctTable[i].rgb.red >> 8));
    }
}

}

void PmIDToHost(PmPropID* id)
{
    id->created = __builtin_bswap32(id->created);
    for (uint32_t& w : id->creator)
        w = __builtin_bswap32(w);
}

void PmHostToID(PmPropID* id) { PmIDToHost(id); }

// Expects host order and checks only the length, not the values: any format other than 0 is read
// with the format 1 layout. PmCheckRecord is what vouches for sizes and ranges. After false, out
// is zero except perhaps its format.
bool PmReadHeader(Handle record, PmPropRec* out)
{
    *out = {};
    if (!record || !*record)
        return false;
    size_t const size = size_t(GetHandleSize(record));
    uint8_t const* p = bytesOf(record);
    if (size < 2)
        return false;
    out->format = get16(p, true);
    if (size < (out->format == 0 ? kPmHeaderSize0 : kPmHeaderSize))
        return false;
    std::memcpy(&out->id, p + 4, sizeof out->id);
    out->version = get32(p + 24, true);
    out->h = int16_t(get16(p + 28, true));
    out->v = int16_t(get16(p + 30, true));
    out->height = int16_t(get16(p + 32, true));
    out->width = int16_t(get16(p + 34, true));
    for (int i = 0; i < 3; ++i) {
        out->anchors[i].h = int16_t(get16(p + 36 + 4 * i, true));
        out->anchors[i].v = int16_t(get16(p + 38 + 4 * i, true));
    }
    out->creatorHash = get32(p + 64, true);
    out->ownerHash = get32(p + 96, true);
    out->flags = get32(p + 112, true);
    if (out->format == 0) {
        out->imageBytes = get32(p + 116, true);
        // Format 0 stores no mask length, so the mask is whatever follows the image. The min keeps
        // the subtraction from wrapping: with 76 bytes after the header, an image of 60 leaves a
        // mask of 16, and a claimed image of 500 leaves 0.
        out->maskBytes = uint32_t(size - kPmHeaderSize0 - std::min<size_t>(out->imageBytes, size - kPmHeaderSize0));
    } else {
        out->imageBytes = get32(p + 120, true);
        out->maskBytes = get32(p + 124, true);
        out->unpackedSize = get32(p + 128, true);
        out->packedSize = get32(p + 132, true);
    }
    return true;
}

// Neither the handle nor its size is tested here, so the caller must have allocated the full
// header already.
void PmWriteHeader(Handle record, PmPropRec const& in)
{
    uint8_t* p = bytesOf(record);
    put16(p, in.format);
    std::memcpy(p + 4, &in.id, sizeof in.id);
    put32(p + 24, in.version);
    put16(p + 28, uint16_t(in.h));
    put16(p + 30, uint16_t(in.v));
    put16(p + 32, uint16_t(in.height));
    put16(p + 34, uint16_t(in.width));
    for (int i = 0; i < 3; ++i) {
        put16(p + 36 + 4 * i, uint16_t(in.anchors[i].h));
        put16(p + 38 + 4 * i, uint16_t(in.anchors[i].v));
    }
    put32(p + 64, in.creatorHash);
    put32(p + 96, in.ownerHash);
    put32(p + 112, in.flags);
    // The mask length of format 0 has no field of its own; PmReadHeader works it out again from
    // the record's size.
    if (in.format == 0) {
        put32(p + 116, in.imageBytes);
    } else {
        put32(p + 120, in.imageBytes);
        put32(p + 124, in.maskBytes);
        put32(p + 128, in.unpackedSize);
        put32(p + 132, in.packedSize);
    }
}

// The tests run in an order that keeps each read inside the record: two bytes for the format, then
// the full header, then the fields. The decoding in PmPropToPixmap relies on these limits instead
// of testing lengths again.
OSErr PmCheckRecord(uint8_t const* p, size_t size, bool host)
{
    if (!p || size < 2)
        return paramErr;
    uint16_t const format = get16(p, host);
    if (format > 1)
        return paramErr;
    size_t const header = format == 0 ? kPmHeaderSize0 : kPmHeaderSize;
    if (size < header)
        return paramErr;
    uint32_t const flags = get32(p + 112, host);
    if (flags >= kPmFlagLimit)
        return paramErr;
    // The sides are read as signed, so 0xFFFF becomes -1 and fails the lower limit.
    int32_t const height = int16_t(get16(p + 32, host));
    int32_t const width = int16_t(get16(p + 34, host));
    if (height < 1 || height > kPmMaxSide || width < 1 || width > kPmMaxSide)
        return paramErr;
    // This can't wrap, since size is at least header by now. The sums and products below are
    // 64-bit for the same reason: in 32 bits, an image of 0xFFFFFFFF bytes plus a mask of 2 would
    // come out as 1 and pass.
    uint64_t const data = size - header;
    uint64_t const rawImage = uint64_t(width) * uint64_t(height) * 4;
    if (format == 0) {
        if (flags & kPmFlagPacked)
            return paramErr; // Its unpacked size would lie inside the data.
        uint64_t const image = get32(p + 116, host);
        if (image > data)
            return paramErr;
        uint64_t const rowBits = (uint64_t(width) + 3) & ~uint64_t(3);
        // The last row needs only its own bits, without the padding. A width of 45 gives rows of
        // 48 bits, so 3 rows need 2 x 48 + 45 = 141 bits, rounded up to 18 bytes.
        uint64_t const maskNeeded = ((uint64_t(height) - 1) * rowBits + uint64_t(width) + 7) / 8;
        if (data - image < maskNeeded)
            return paramErr;
        // Raw rows are copied straight out by width and height, so they must all be present. Coded
        // data has no length that follows from the sides; the codec gets its byte count instead.
        if (!(flags & kPmFlagCoded) && image < rawImage)
            return paramErr;
        return noErr;
    }
    uint64_t const image = get32(p + 120, host);
    uint64_t const mask = get32(p + 124, host);
    // In a packed record the image and mask lengths describe the inflated data, so they are held
    // against the unpacked size, and only the packed size against the record itself.
    if (flags & kPmFlagPacked) {
        uint64_t const unpacked = get32(p + 128, host);
        uint64_t const packed = get32(p + 132, host);
        if (packed > data || image + mask > unpacked || unpacked > kPmMaxUnpacked)
            return paramErr;
    } else if (image + mask > data) {
        return paramErr;
    }
    if (mask < uint64_t(width) * uint64_t(height))
        return paramErr;
    if (!(flags & kPmFlagCoded) && image < rawImage)
        return paramErr;
    return noErr;
}

// Converting a record twice is refused: on the second call a height of 1 to 160 reads as at least
// 256, and a format of 1 as 256.
OSErr PmPropToHost(Handle record)
{
    if (!record || !*record)
        return paramErr;
    uint8_t* p = bytesOf(record);
    if (OSErr err = PmCheckRecord(p, size_t(GetHandleSize(record)), false); err != noErr)
        return err;
    // The format goes first, so that it can be read in host order and select the fields to swap.
    swap16(p);
    uint16_t const format = get16(p, true);
    swapFields(p, format);
    if (format == 0) {
        // The shift needs host order, so it follows the swap. Working in unsigned 16 bits gives
        // the right result for negative positions: -14 is 65522, and adding 14 wraps to 0.
        put16(p + 28, uint16_t(get16(p + 28, true) + kPmFormat0Shift));
        put16(p + 30, uint16_t(get16(p + 30, true) + kPmFormat0Shift));
    }
    return noErr;
}

// Undoes PmPropToHost in reverse order: the shift while h and v are still in host order, then the
// fields, and the format last. A record too short for its header is left alone without notice.
// PmNewProp and PmSaveProp run this on the caller's own handle, which is big-endian afterwards.
void PmHostToProp(Handle record)
{
    if (!record || !*record)
        return;
    uint8_t* p = bytesOf(record);
    size_t const size = size_t(GetHandleSize(record));
    if (size < 2)
        return;
    uint16_t const format = get16(p, true);
    if (size < (format == 0 ? kPmHeaderSize0 : kPmHeaderSize))
        return;
    if (format == 0) {
        put16(p + 28, uint16_t(get16(p + 28, true) - kPmFormat0Shift));
        put16(p + 30, uint16_t(get16(p + 30, true) - kPmFormat0Shift));
    }
    swapFields(p, format);
    swap16(p);
}

// The steps are: find the box, cut out the picture, turn mask indexes into opacities, code the
// image, append the mask, deflate both together, then put a header in front.
OSErr PmPixmapToProp(PixMapHandle image, PixMapHandle mask, Handle* out, bool pack)
{
    if (!out)
        return paramErr;
    *out = nullptr;
    if (!image || !*image || !mask || !*mask || (*image)->pixelSize != 32 || (*mask)->pixelSize != 8)
        return paramErr;
    // The scan covers only the area both maps have, so it never reads a mask row or column that
    // isn't there.
    int const mapW = std::min(widthOf(image), widthOf(mask));
    int const mapH = std::min(heightOf(image), heightOf(mask));

    // The picture's box in map coordinates (0 at the map's top-left).
    int top = 0, left = 0, bottom = heightOf(image), right = widthOf(image);
    if (pack) {
        // Start values for the search: top -1 means nothing found yet, and left starts high so
        // that the first hit lowers it.
        top = -1, left = 160, bottom = 0, right = 0;
        for (int r = 0; r < mapH; ++r) {
            uint8_t const* row = rowOf(mask, r);
            for (int c = 0; c < mapW; ++c) {
                if (!row[c])
                    continue;
                if (top == -1)
                    top = r;
                bottom = std::max(bottom, r);
                right = std::max(right, c);
                left = std::min(left, c);
            }
        }
        if (top == -1)
            return paramErr;
        // The scan leaves the last row and column that were hit, while the box needs the ones
        // after them: hits in columns 10 to 49 give left 10 and right 50, a width of 40.
        if (bottom < 160)
            ++bottom;
        if (right < 160)
            ++right;
    }
    int const width = right - left;
    int const height = bottom - top;
    // Without pack the box comes from the image alone, so a mask smaller than the image is turned
    // away here, before its rows are read.
    if (width < 1 || height < 1 || width > kPmMaxSide || height > kPmMaxSide || bottom > mapH || right > mapW)
        return paramErr;

    try {
        // The picture inside the box, as a map of its own (the codec reads a whole map).
        Rect box { 0, 0, int16_t(height), int16_t(width) };
        PixMapHandle pic = nullptr;
        if (OSErr err = DVF_CreatePixMap(&pic, &box, nullptr, 32); err != noErr)
            return err;
        for (int r = 0; r < height; ++r)
            std::memcpy(rowOf(pic, r), rowOf(image, top + r) + size_t(left) * 4, size_t(width) * 4);

        uint8_t opacity[256];
        opacityTable(opacity);
        // The opacities are packed at a stride of width, but the buffer may be longer, as it
        // counts the mask map's full row bytes. A 50 x 40 box in a map with 160 bytes a row uses
        // 2000 of 6400 bytes; the rest stay zero and are counted in the mask length.
        size_t const maskBytes = size_t(height) * size_t(rowBytesOf(mask));
        std::vector<uint8_t> maskData(std::max(maskBytes, size_t(width) * size_t(height)));
        for (int r = 0; r < height; ++r) {
            uint8_t const* src = rowOf(mask, top + r) + left;
            for (int c = 0; c < width; ++c)
                maskData[size_t(r) * size_t(width) + size_t(c)] = opacity[src[c]];
        }

        uint32_t flags = 0;
        std::vector<uint8_t> data;
        Handle coded = nullptr;
        // A codec failure isn't an error: the picture is stored as raw rows instead, and the
        // missing flag tells the reader so.
        if (pack && IuCompressImage(pic, 0, &coded, 0) == noErr && coded) {
            uint8_t const* c = bytesOf(coded);
            data.assign(c, c + GetHandleSize(coded));
            DisposeHandle(coded);
            flags |= kPmFlagCoded;
        } else {
            for (int r = 0; r < height; ++r)
                data.insert(data.end(), rowOf(pic, r), rowOf(pic, r) + size_t(width) * 4);
        }
        DVF_DisposePixMap(pic);
        // Taken before the mask is appended, since this length is also the offset at which
        // PmPropToPixmap finds the mask.
        uint32_t const imageBytes = uint32_t(data.size());
        data.insert(data.end(), maskData.begin(), maskData.end());

        uint32_t unpacked = 0, packed = 0;
        if (pack) {
            uLongf length = compressBound(uLong(data.size()));
            std::vector<uint8_t> z(length);
            // compress replaces length with the size really used, and the buffer is trimmed to it.
            // If it fails, data stays as it was and the record is simply written without the
            // packed flag.
            if (compress(z.data(), &length, data.data(), uLong(data.size())) == Z_OK) {
                flags |= kPmFlagPacked;
                unpacked = uint32_t(data.size());
                packed = uint32_t(length);
                z.resize(length);
                data.swap(z);
            }
        }

        // Cleared memory matters: PmWriteHeader skips the reserved bytes, which would otherwise
        // carry stray memory into files and messages.
        Handle h = NewHandleClear(Size(kPmHeaderSize + data.size()));
        if (!h)
            return memFullErr;
        // The identifier stays zero, which PmIsBuiltInID takes for a built-in prop, until a caller
        // stores a real one, as PmNewProp does when force is set.
        PmPropRec rec {};
        rec.format = 1;
        // The box counts from the map's corner, so the bounds' origin is added back: bounds.left
        // 20 and left 10 give h 30.
        rec.h = int16_t((*image)->bounds.left + left);
        rec.v = int16_t((*image)->bounds.top + top);
        rec.height = int16_t(height);
        rec.width = int16_t(width);
        rec.flags = flags;
        rec.imageBytes = imageBytes;
        rec.maskBytes = uint32_t(maskData.size());
        rec.unpackedSize = unpacked;
        rec.packedSize = packed;
        PmWriteHeader(h, rec);
        if (!data.empty())
            std::memcpy(bytesOf(h) + kPmHeaderSize, data.data(), data.size());
        *out = h;
        return noErr;
    } catch (std::bad_alloc const&) {
        return memFullErr;
    }
}

OSErr PmPropToPixmap(Handle record, PixMapHandle image, PixMapHandle mask)
{
    if (!record || !*record || !image || !*image || !mask || !*mask || (*image)->pixelSize != 32
        || (*mask)->pixelSize != 8)
        return paramErr;
    size_t const size = size_t(GetHandleSize(record));
    // Checked again in host order, because the record may have been built or changed in memory
    // since it was converted.
    if (OSErr err = PmCheckRecord(bytesOf(record), size, true); err != noErr)
        return err;
    PmPropRec rec;
    if (!PmReadHeader(record, &rec))
        return paramErr;
    try {
        size_t const header = rec.format == 0 ? kPmHeaderSize0 : kPmHeaderSize;
        // Declared outside the branch because data may point into it until the end of the
        // function.
        std::vector<uint8_t> inflated;
        uint8_t const* data = bytesOf(record) + header;
        if (rec.flags & kPmFlagPacked) {
            inflated.resize(std::max<uint32_t>(rec.unpackedSize, 1));
            uLongf length = rec.unpackedSize;
            // length goes in as the room available and comes out as the bytes produced. A stream
            // that yields less than it claimed still passes if it covers image and mask. Neither
            // map has been written at this point.
            if (uncompress(inflated.data(), &length, data, rec.packedSize) != Z_OK
                || uint64_t(length) < uint64_t(rec.imageBytes) + rec.maskBytes)
                return -1;
            data = inflated.data();
        }

        int const w = rec.width, h = rec.height;
        if (rec.flags & kPmFlagCoded) {
            if (OSErr err = IuDeCompressImage(data, rec.imageBytes, image, 0); err != noErr)
                return err;
        } else {
            int const rows = std::min(h, int(heightOf(image)));
            // Only the copy is cropped; the source still advances by the prop's full width. A prop
            // 100 wide in a map 80 wide copies 320 bytes out of each 400.
            size_t const rowCopy = size_t(std::min(w, int(widthOf(image)))) * 4;
            for (int r = 0; r < rows; ++r)
                std::memcpy(rowOf(image, r), data + size_t(r) * size_t(w) * 4, rowCopy);
        }

        uint8_t const* maskData = data + rec.imageBytes;
        int const rows = std::min(h, int(heightOf(mask)));
        int const cols = std::min(w, int(widthOf(mask)));
        if (rec.format == 0) {
            // One bit per pixel can't express partial opacity, so a flag gives a single level to
            // all the set pixels.
            uint8_t const opaque = (rec.flags & kPmFlagTranslucent) ? kPmTranslucentLevel : 255;
            size_t const rowBits = (size_t(w) + 3) & ~size_t(3);
            for (int r = 0; r < rows; ++r) {
                uint8_t* dst = rowOf(mask, r);
                for (int c = 0; c < cols; ++c) {
                    // With a width of 45, rows are 48 bits: row 2, column 5 is bit 101, found in
                    // byte 12 under the mask 0x80 >> 5 = 0x04.
                    size_t const bit = size_t(r) * rowBits + size_t(c);
                    dst[c] = (maskData[bit >> 3] & (0x80 >> (bit & 7))) ? opaque : 0;
                }
            }
        } else {
            // The map receives opacities as stored, not grey table indexes, whereas PmPixmapToProp
            // takes its mask as indexes and converts them.
            for (int r = 0; r < rows; ++r)
                std::memcpy(rowOf(mask, r), maskData + size_t(r) * size_t(w), size_t(cols));
        }
        return noErr;
    } catch (...) {
        // Running out of memory while making room for the inflated data also ends here, and is
        // reported as paramErr.
        return paramErr;
    }
}
