// The prop picture codec (a run-length code below 16 bits, colour-delta tokens at 16 and 32 bits)
// and the image utilities of the prop tools.

#include "props/iu_codec.h"

#include "platform/memory/memory.h"
#include "platform/qd/qd.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Packs the rows of a pixel map into a handle and unpacks them again, and derives masks, visible
// areas and scaled copies from such maps. The first packed byte names the method, 0 for raw bytes
// and 1 for coded ones. IuCompressImage uses iuRLEEncode below 16 bits and iuEncodeTokens at 16
// and 32, falling back to raw bytes when coding does not pay. The stream does not record the
// depth, so IuDeCompressImage must be given the one used for packing. The mask and scaling
// routines read maps through iuMap and do nothing when it returns an empty record.
constexpr uint8_t kLiteralFlag = 0x38;
// The largest count two bytes hold. A run of 70000 equal pixels becomes one token for 65536 pixels
// and a second, with zero delta, for the other 4464.
constexpr uint32_t kMaxRepeat = 65535;

struct iuMapRec {
    uint8_t* base;
    int32_t rowBytes;
    int32_t rows;
    int32_t width;
    int16_t pixelSize;
};

// The pixel rows of a map, or an empty record when it has none.
iuMapRec iuMap(PixMapHandle pm)
{
    // A null base is the sign of an unusable map that callers test for.
    iuMapRec m {};
    if (!pm || !*pm || !(*pm)->baseAddr)
        return m;
    m.base = reinterpret_cast<uint8_t*>((*pm)->baseAddr);
    m.rowBytes = GetPixRowBytes(pm);
    m.rows = std::max(0, (*pm)->bounds.bottom - (*pm)->bounds.top);
    m.width = std::max(0, (*pm)->bounds.right - (*pm)->bounds.left);
    m.pixelSize = (*pm)->pixelSize;
    return m;
}

// The smallest width in bits (sign included) that holds a signed value of magnitude v.
int iuWidth(uint32_t v)
{
    // The result is never below 2. For v = 5 the loop stops at b = 3, since 7 >= 5, and gives 4
    // bits.
    int b = 1;
    while (((1u << b) - 1) < v)
        ++b;
    return b + 1;
}

struct iuComponents {
    int32_t r, g, b;
};

// Each component takes c bits, blue lowest. With c = 5, 0x7C1F splits into r 31, g 0, b 31; bits
// above the three components are dropped.
iuComponents iuSplit(uint32_t v, int c)
{
    uint32_t const m = (1u << c) - 1;
    return { int32_t((v >> (2 * c)) & m), int32_t((v >> c) & m), int32_t(v & m) };
}

// The token coder's state: the pending pixel P, how it differs from its predecessor and how often
// it repeats, and the output handle with its written length.
struct iuTokenCoder {
    Handle out;
    // Counts the method byte too, so it starts at 1.
    uint32_t written;
    // Raw size in bytes. It gives the pixel count and is also the length at which coding is given
    // up.
    uint32_t dataLength;
    int bytesPerPixel;
    int c;
    bool abandoned;
    OSErr err;

    uint32_t value;
    iuComponents comp;
    iuComponents delta;
    // 0x80 marks a delta token, 0x40 one delta shared by all named components, and 0x20, 0x10 and
    // 0x08 name r, g and b. Bits 2 and 1 announce a repeat count of two bytes or one.
    uint8_t flag;
    // Meaningful only while flag has 0x40.
    int32_t shared;
    // Further copies after the pixel itself, so 0 means it occurs once.
    uint32_t repeat;
    // The first pixel has no predecessor and must go out as a literal.
    bool first;
};

// Writes the width in the high nibble of the first byte, with the field after it in the smallest
// slot that fits: 4, 8, 12 or 20 bits. Width 3 with field 5 in 3 bits gives the single byte 0x35.
// iuReadPlaced must use the same limits.
void iuPutPlaced(uint8_t* t, int* len, uint8_t high, uint32_t field, int bits)
{
    if (bits <= 4) {
        t[(*len)++] = uint8_t(high << 4 | (field & 0x0F));
    } else if (bits <= 8) {
        t[(*len)++] = uint8_t(high << 4);
        t[(*len)++] = uint8_t(field);
    } else if (bits <= 12) {
        t[(*len)++] = uint8_t(high << 4 | ((field >> 8) & 0x0F));
        t[(*len)++] = uint8_t(field);
    } else {
        t[(*len)++] = uint8_t(high << 4 | ((field >> 16) & 0x0F));
        t[(*len)++] = uint8_t(field >> 8);
        t[(*len)++] = uint8_t(field);
    }
}

// Appends the pending pixel's token; false once coding has been given up (or memory ran out).
bool iuWriteToken(iuTokenCoder& s)
{
    // The longest token takes 6 bytes: the flag, three for the field and two for the repeat count.
    uint8_t t[8];
    // Byte 0 is left for the flag, which is stored last because the choices below still change it.
    int len = 1;
    uint8_t flag = s.flag;
    if ((flag & 0x40) && !s.first) {
        // The value is not cut to n bits, because the decoder extends the sign from the slot size.
        // A shared -2 has width 3 and is written as 0x3E; the decoder reads 0xE as a 4-bit number
        // and gets -2 back.
        int n = iuWidth(uint32_t(std::abs(s.shared)));
        iuPutPlaced(t, &len, uint8_t(n), uint32_t(s.shared), n);
    } else {
        int32_t const d[3] = { s.delta.r, s.delta.g, s.delta.b };
        uint8_t const bits[3] = { 0x20, 0x10, 0x08 };
        int named = 0;
        uint32_t most = 0;
        for (int i = 0; i < 3; ++i) {
            if (flag & bits[i]) {
                ++named;
                most = std::max(most, uint32_t(std::abs(d[i])));
            }
        }
        // All named components use the width of the largest delta, so the decoder needs only one
        // width.
        int k = iuWidth(most);
        // A literal is used when there is no predecessor, when the width does not fit its nibble,
        // when the field would pass 16 bits, or when three deltas are no narrower than the
        // components themselves. With c = 5, three 5-bit deltas need 3 bytes where a 16-bit
        // literal needs 2.
        if (s.first || k > 15 || k * named > 16 || (k >= s.c && named == 3)) {
            flag = kLiteralFlag;
            if (s.bytesPerPixel == 2) {
                t[len++] = uint8_t(s.value);
                t[len++] = uint8_t(s.value >> 8);
            } else {
                // The top byte of a 32-bit pixel is not stored.
                t[len++] = uint8_t(s.value >> 16);
                t[len++] = uint8_t(s.value >> 8);
                t[len++] = uint8_t(s.value);
            }
        } else {
            uint32_t field = 0;
            uint32_t const mask = (1u << k) - 1;
            // The first named component ends up highest. For r +3 and b -1 with c = 5, k is 3 and
            // the field is 011 111, giving the token A8 30 1F.
            for (int i = 0; i < 3; ++i) {
                if (flag & bits[i])
                    field = (field << k) | (uint32_t(d[i]) & mask);
            }
            iuPutPlaced(t, &len, uint8_t(k), field, k * named);
        }
    }
    if (s.repeat > 255) {
        flag |= 2;
        t[len++] = uint8_t(s.repeat >> 8);
        t[len++] = uint8_t(s.repeat);
    } else if (s.repeat > 0) {
        flag |= 1;
        t[len++] = uint8_t(s.repeat);
    }
    t[0] = flag;

    // Coding stops as soon as the stream would reach the raw size, since it would then save next
    // to nothing over raw storage.
    if (s.written + uint32_t(len) >= s.dataLength) {
        s.abandoned = true;
        return false;
    }
    if (Size(s.written + len) > GetHandleSize(s.out)) {
        // The spare 100 bytes avoid a resize for every token; IuCompressImage trims them at the
        // end.
        SetHandleSize(s.out, Size(s.written + len + 100));
        if (OSErr err = MemError(); err != noErr) {
            s.err = err;
            return false;
        }
    }
    // The handle is dereferenced only after the resize, which may have moved its block.
    std::memcpy(reinterpret_cast<uint8_t*>(*s.out) + s.written, t, size_t(len));
    s.written += uint32_t(len);
    return true;
}

uint32_t iuReadPixel(uint8_t const* p, int bytesPerPixel)
{
    // 16-bit pixels are stored low byte first, 32-bit ones high byte first, so the first byte of a
    // 32-bit pixel lands in the top bits.
    if (bytesPerPixel == 2)
        return uint32_t(p[0]) | uint32_t(p[1]) << 8;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Codes the pixels into s.out; on giving up s.abandoned is set and the caller writes raw data.
void iuEncodeTokens(iuTokenCoder& s, uint8_t const* data)
{
    // The caller guarantees at least one whole pixel, as the first is read without a check.
    uint32_t const count = s.dataLength / uint32_t(s.bytesPerPixel);
    s.value = iuReadPixel(data, s.bytesPerPixel);
    s.comp = iuSplit(s.value, s.c);
    s.delta = s.comp;
    s.flag = kLiteralFlag;
    s.repeat = 0;
    s.first = true;
    for (uint32_t i = 1; i < count; ++i) {
        uint32_t x = iuReadPixel(data + size_t(i) * size_t(s.bytesPerPixel), s.bytesPerPixel);
        if (x == s.value && s.repeat < kMaxRepeat) {
            ++s.repeat;
            continue;
        }
        // The pending pixel must be written before its state is replaced, because only now is its
        // repeat count final.
        if (!iuWriteToken(s))
            return;
        iuComponents xc = iuSplit(x, s.c);
        // Deltas are taken against the old components, so this has to come before s.comp is
        // overwritten.
        s.delta = { xc.r - s.comp.r, xc.g - s.comp.g, xc.b - s.comp.b };
        s.comp = xc;
        s.value = x;
        s.repeat = 0;
        s.first = false;
        if (s.delta.r == s.delta.g && s.delta.g == s.delta.b) {
            // Delta, shared and all three components named. This also covers a delta of zero,
            // which arises when a run passes kMaxRepeat.
            s.flag = 0xF8;
            s.shared = s.delta.r;
        } else {
            s.flag = uint8_t(0x80 | (s.delta.r ? 0x20 : 0) | (s.delta.g ? 0x10 : 0) | (s.delta.b ? 0x08 : 0));
            s.shared = s.delta.r ? s.delta.r : s.delta.g ? s.delta.g : s.delta.b;
            // Unchanged components do not spoil sharing, since their flag bits are off. Deltas of
            // +2, 0 and +2 give the flag 0xE8 and a shared value of 2.
            bool same = (!s.delta.r || s.delta.r == s.shared) && (!s.delta.g || s.delta.g == s.shared)
                && (!s.delta.b || s.delta.b == s.shared);
            if (same)
                s.flag |= 0x40;
        }
    }
    (void)iuWriteToken(s); // Ignored: the state says whether it was written.
}

// Replaces the contents of h with method 0 and the raw data.
OSErr iuStoreRaw(Handle h, uint8_t const* data, uint32_t length)
{
    SetHandleSize(h, Size(length) + 1);
    if (OSErr err = MemError(); err != noErr)
        return err;
    reinterpret_cast<uint8_t*>(*h)[0] = 0;
    std::memcpy(reinterpret_cast<uint8_t*>(*h) + 1, data, length);
    return noErr;
}

// Called when an allocation has already failed, so it never returns noErr, even if MemError
// reports nothing.
OSErr iuMemoryError()
{
    OSErr err = MemError();
    return err != noErr ? err : OSErr(memFullErr);
}

// A bounded reader over the coded bytes.
struct iuReader {
    uint8_t const* p;
    uint32_t length;
    uint32_t at;
    // Subtracting instead of adding keeps a large n from overflowing. It relies on at never
    // passing length, which holds because readers advance only after this test.
    bool Has(uint32_t n) const { return n <= length - at; }
};

// Flipping the sign bit and then subtracting it restores negatives: 0xE in 4 bits becomes 6, then
// 6 - 8 = -2.
int32_t iuSignExtend(uint32_t v, int bits)
{
    if (bits <= 0)
        return 0;
    uint32_t sign = 1u << (bits - 1);
    v &= (sign << 1) - 1;
    return int32_t(v ^ sign) - int32_t(sign);
}

// Reads a delta field placed by its size in bits (the byte after the flag is first); false when
// the data ends first.
bool iuReadPlaced(iuReader& in, int bits, uint32_t* field)
{
    uint8_t const* p = in.p + in.at;
    // Zero bits still consume a byte, because the width nibble is always present.
    if (bits <= 4) {
        if (!in.Has(1))
            return false;
        *field = p[0] & 0x0F;
        in.at += 1;
    } else if (bits <= 8) {
        if (!in.Has(2))
            return false;
        *field = p[1];
        // The first of these two bytes carries only the width.
        in.at += 2;
    } else if (bits <= 12) {
        if (!in.Has(2))
            return false;
        *field = uint32_t(p[0] & 0x0F) << 8 | p[1];
        in.at += 2;
    } else {
        if (!in.Has(3))
            return false;
        *field = uint32_t(p[0] & 0x0F) << 16 | uint32_t(p[1]) << 8 | p[2];
        in.at += 3;
    }
    return true;
}

void iuDecodeTokens(iuReader in, uint8_t* dst, size_t dstSize, int bytesPerPixel, int c)
{
    // Deltas add to the previous pixel, so these persist across tokens; they start at zero.
    uint16_t r = 0, g = 0, b = 0;
    uint32_t const m = (1u << c) - 1;
    size_t out = 0;
    while (in.Has(1) && out < dstSize) {
        uint8_t flag = in.p[in.at++];
        if (!(flag & 0x80)) {
            uint32_t v;
            if (bytesPerPixel == 2) {
                if (!in.Has(2))
                    return;
                v = uint32_t(in.p[in.at]) | uint32_t(in.p[in.at + 1]) << 8;
                in.at += 2;
            } else {
                if (!in.Has(3))
                    return;
                v = uint32_t(in.p[in.at]) << 16 | uint32_t(in.p[in.at + 1]) << 8 | in.p[in.at + 2];
                in.at += 3;
            }
            r = uint16_t((v >> (2 * c)) & m);
            g = uint16_t((v >> c) & m);
            b = uint16_t(v & m);
        } else {
            if (!in.Has(1))
                return;
            // Only peeked at: iuReadPlaced reads this byte again for the field bits in its low
            // nibble.
            int width = in.p[in.at] >> 4;
            int32_t d[3] = { 0, 0, 0 };
            uint8_t const bits[3] = { 0x20, 0x10, 0x08 };
            uint32_t field = 0;
            if (flag & 0x40) {
                if (!iuReadPlaced(in, width, &field))
                    return;
                // The sign is extended from the slot size, matching what the encoder leaves in the
                // slot. Fields wider than 12 bits are taken as they stand.
                int32_t shared = width > 12 ? int32_t(field) : iuSignExtend(field, width <= 4 ? 4 : width <= 8 ? 8 : 12);
                for (int i = 0; i < 3; ++i)
                    d[i] = (flag & bits[i]) ? shared : 0;
            } else {
                int named = !!(flag & 0x20) + !!(flag & 0x10) + !!(flag & 0x08);
                if (!iuReadPlaced(in, width * named, &field))
                    return;
                // Peels the deltas off from the top. For A8 30 1F the shift goes from 6 to 3,
                // giving r +3, and then to 0, giving b -1.
                int shift = width * named;
                for (int i = 0; i < 3; ++i) {
                    if (flag & bits[i]) {
                        shift -= width;
                        d[i] = iuSignExtend(field >> shift, width);
                    }
                }
            }
            r = uint16_t(r + d[0]);
            g = uint16_t(g + d[1]);
            b = uint16_t(b + d[2]);
        }
        uint32_t repeat = 0;
        if (flag & 3) {
            // The two-byte count wins if both bits are set.
            if (flag & 2) {
                if (!in.Has(2))
                    return;
                repeat = uint32_t(in.p[in.at]) << 8 | in.p[in.at + 1];
                in.at += 2;
            } else {
                if (!in.Has(1))
                    return;
                repeat = in.p[in.at++];
            }
        }
        uint32_t pixel = uint32_t(r) << (2 * c) | uint32_t(g) << c | b;
        uint8_t bytes[4];
        if (bytesPerPixel == 2) {
            bytes[0] = uint8_t(pixel);
            bytes[1] = uint8_t(pixel >> 8);
        } else {
            bytes[0] = uint8_t(pixel >> 24);
            bytes[1] = uint8_t(pixel >> 16);
            bytes[2] = uint8_t(pixel >> 8);
            bytes[3] = uint8_t(pixel);
        }
        // Writes the pixel and its repeats, cutting a run that would pass the end at the last
        // whole pixel.
        for (uint32_t n = 0; n <= repeat && out + size_t(bytesPerPixel) <= dstSize; ++n) {
            std::memcpy(dst + out, bytes, size_t(bytesPerPixel));
            out += size_t(bytesPerPixel);
        }
        if (out + size_t(bytesPerPixel) > dstSize)
            return;
    }
}

}

// On entry *length is the source size, on return the coded size including the marker. The source 5
// 5 5 5 9 becomes 1, 1 4 5, 9: the marker, one triple of marker, count and value, and a plain
// byte.
void iuRLEEncode(uint8_t const* source, uint8_t* dest, uint32_t capacity, uint32_t* length)
{
    uint32_t const n = *length;
    uint16_t counts[256] = {};
    for (uint32_t i = 0; i < n; ++i)
        ++counts[source[i]]; // Wraps at 65536, as the coder always counted.
    // The search starts at 1 because a leading 0 means raw data. It takes the lowest value that
    // does not occur, or else the one counted least, to keep escaped bytes few.
    uint8_t marker = 1;
    for (int v = 1; v < 256; ++v) {
        if (counts[v] == 0) {
            marker = uint8_t(v);
            break;
        }
        if (counts[v] < counts[marker])
            marker = uint8_t(v);
    }
    uint32_t out = 0;
    bool fits = capacity >= 1;
    if (fits)
        dest[out++] = marker;
    for (uint32_t i = 0; fits && i < n;) {
        uint8_t value = source[i];
        uint32_t run = 1;
        while (i + run < n && source[i + run] == value)
            ++run;
        i += run;
        // Up to three equal bytes cost no more plain than as a triple. The marker value itself
        // must use a triple even when single, or the decoder would take it for the start of one.
        if (run <= 3 && value != marker) {
            for (uint32_t k = 0; k < run && fits; ++k) {
                if (out >= capacity)
                    fits = false;
                else
                    dest[out++] = value;
            }
            continue;
        }
        while (run > 0 && fits) {
            // The count is one byte, so a run of 600 becomes 255, 255 and 90.
            uint32_t take = std::min<uint32_t>(run, 255);
            if (out + 3 > capacity) {
                fits = false;
                break;
            }
            dest[out++] = marker;
            dest[out++] = uint8_t(take);
            dest[out++] = value;
            run -= take;
        }
    }
    if (!fits) {
        // The caller gives room for the marker and every byte raw.
        dest[0] = 0;
        // Starts again from the source, overwriting whatever had been coded so far.
        std::memcpy(dest + 1, source, std::min(n, capacity ? capacity - 1 : 0));
        out = n + 1;
    }
    *length = out;
}

// On entry *length is the coded size including the marker, on return the bytes written, which is
// also set on an error.
OSErr iuRLEDecode(uint8_t const* source, uint8_t* dest, uint32_t* length, uint32_t destSize)
{
    uint32_t const n = *length;
    *length = 0;
    if (n == 0)
        return noErr;
    uint8_t const marker = source[0];
    if (marker == 0) {
        uint32_t take = std::min(n - 1, destSize);
        std::memcpy(dest, source + 1, take);
        *length = take;
        return noErr;
    }
    uint32_t in = 1, out = 0;
    while (in < n && out < destSize) {
        uint8_t byte = source[in];
        if (byte != marker) {
            dest[out++] = byte;
            ++in;
            continue;
        }
        // A triple cut off by the end of the data ends decoding without an error.
        if (n - in < 3)
            break;
        uint32_t count = source[in + 1];
        // A run longer than the remaining room is an error, whereas plain bytes simply stop at the
        // end.
        if (count > destSize - out) {
            *length = out;
            return paramErr;
        }
        std::memset(dest + out, source[in + 2], count);
        out += count;
        in += 3;
    }
    *length = out;
    return noErr;
}

OSErr IuCompressImage(PixMapHandle source, uint32_t pixelCount, Handle* out, uint16_t depth)
{
    // Cleared first, so every error return leaves the caller with a null handle.
    if (out)
        *out = nullptr;
    if (!source || !*source)
        return paramErr;
    iuMapRec map = iuMap(source);
    int c;
    // Depth 0 takes both sizes from the map. An explicit depth derives the component size instead:
    // 16 gives 5 and 32 gives 10.
    if (depth == 0) {
        depth = uint16_t(std::max<int16_t>(0, (*source)->pixelSize));
        c = (*source)->cmpSize;
    } else {
        c = depth / 3;
    }
    // Without a count the whole map is taken, row padding included. The product is formed in 64
    // bits so that it cannot wrap before the limits below.
    uint64_t wanted = pixelCount ? uint64_t(pixelCount) * (depth / 8) : uint64_t(map.rowBytes) * uint64_t(map.rows);
    // Never past the map's own pixels, whatever count the caller gives.
    wanted = map.base ? std::min<uint64_t>(wanted, uint64_t(map.rowBytes) * uint64_t(map.rows)) : 0;
    // Leaves room for the few header bytes added to the length further on.
    if (wanted > 0x7FFFFFF0u)
        return paramErr;
    uint32_t const length = uint32_t(wanted);
    uint8_t const* data = map.base;

    Handle h = nullptr;
    if (depth < 16) {
        // One method byte, four length bytes, and length + 1 for the marker with every byte raw,
        // which is the coder's worst case.
        h = NewHandleClear(Size(length) + 6);
        if (!h)
            return iuMemoryError();
        uint8_t* p = reinterpret_cast<uint8_t*>(*h);
        p[0] = 1;
        // The raw length goes low byte first: 300 is stored as 2C 01 00 00. IuDeCompressImage
        // skips this word.
        p[1] = uint8_t(length);
        p[2] = uint8_t(length >> 8);
        p[3] = uint8_t(length >> 16);
        p[4] = uint8_t(length >> 24);
        uint32_t coded = length;
        iuRLEEncode(data, p + 5, length + 1, &coded);
        SetHandleSize(h, Size(coded) + 6);
        if (OSErr err = MemError(); err != noErr) {
            DisposeHandle(h);
            return err;
        }
    } else {
        int const bytesPerPixel = depth / 8;
        // Other depths and partial pixels are stored raw. Keeping c at 10 or below lets three
        // components fit in 32 bits.
        bool coded = (depth == 16 || depth == 32) && length >= uint32_t(bytesPerPixel)
            && length % uint32_t(bytesPerPixel) == 0 && c > 0 && c <= 10;
        // The token stream starts at a third of the raw size; never under one byte for the method.
        h = NewHandleClear(Size(std::max<uint32_t>(length / 3, 1)));
        if (!h)
            return iuMemoryError();
        reinterpret_cast<uint8_t*>(*h)[0] = 1;
        iuTokenCoder s {};
        s.out = h;
        // Tokens follow the method byte, which iuStoreRaw replaces with 0 if coding is given up.
        s.written = 1;
        s.dataLength = length;
        s.bytesPerPixel = bytesPerPixel;
        s.c = c;
        s.err = noErr;
        if (coded)
            iuEncodeTokens(s, data);
        if (s.err != noErr) {
            DisposeHandle(h);
            return s.err;
        }
        if (!coded || s.abandoned) {
            if (OSErr err = iuStoreRaw(h, data, length); err != noErr) {
                DisposeHandle(h);
                return err;
            }
        } else {
            SetHandleSize(h, Size(s.written));
        }
    }
    if (out)
        *out = h;
    else
        DisposeHandle(h);
    return noErr;
}

OSErr IuDeCompressImage(uint8_t const* data, uint32_t length, PixMapHandle destination, uint16_t depth)
{
    iuMapRec map = iuMap(destination);
    // Missing data or a map without pixels counts as success and changes nothing.
    if (!data || length == 0 || !map.base)
        return noErr;

    int c;
    if (depth == 0) {
        depth = uint16_t(std::max<int16_t>(0, (*destination)->pixelSize));
        c = (*destination)->cmpSize;
    } else {
        c = depth / 3;
    }
    size_t const dstSize = size_t(map.rowBytes) * size_t(map.rows);
    uint8_t const method = data[0];
    if (method == 0) {
        // Copies the shorter of the data and the map; any rows beyond that keep their old
        // contents.
        std::memcpy(map.base, data + 1, std::min<size_t>(length - 1, dstSize));
        return noErr;
    }
    // An unknown method leaves the destination untouched and still returns noErr.
    if (method != 1)
        return noErr;
    if (depth < 16) {
        // The method, the length word and at least the marker.
        if (length < 6)
            return paramErr;
        uint32_t n = length - 5;
        return iuRLEDecode(data + 5, map.base, &n, uint32_t(std::min<size_t>(dstSize, 0xFFFFFFFFu)));
    }
    if ((depth != 16 && depth != 32) || c <= 0 || c > 10)
        return noErr;
    // Reading starts at 1, past the method byte.
    iuDecodeTokens(iuReader { data, length, 1 }, map.base, dstSize, depth / 8, c);
    return noErr;
}

// Covers the area both maps share from their top-left corners; the rectangle argument is ignored.
// The result tells whether any mask byte came out non-zero, after inversion if that was asked for.
bool IuMaskFromAlpha(PixMapHandle source, PixMapHandle mask, Rect, bool invert)
{
    iuMapRec s = iuMap(source), m = iuMap(mask);
    if (!s.base || !m.base || s.pixelSize != 32 || m.pixelSize != 8)
        return false;
    int32_t const rows = std::min(s.rows, m.rows);
    // The row lengths limit the columns as well, so a width larger than the row holds cannot run
    // into the next row.
    int32_t const cols = std::min({ s.width, m.width, s.rowBytes / 4, m.rowBytes });
    uint8_t const flip = invert ? 0xFF : 0;
    uint8_t any = 0;
    for (int32_t y = 0; y < rows; ++y) {
        uint8_t const* sp = s.base + size_t(y) * size_t(s.rowBytes);
        uint8_t* mp = m.base + size_t(y) * size_t(m.rowBytes);
        for (int32_t x = 0; x < cols; ++x) {
            // The first byte of a 32-bit pixel is its alpha. XOR with 0xFF gives 255 - v, so 64
            // becomes 191.
            uint8_t v = uint8_t(sp[size_t(x) * 4] ^ flip);
            mp[x] = v;
            any |= v;
        }
    }
    return any != 0;
}

void IuMonoMask(PixMapHandle mask)
{
    iuMapRec m = iuMap(mask);
    if (!m.base || m.pixelSize != 8)
        return;
    // Any non-zero opacity becomes 255, so even faint edges turn fully opaque.
    int32_t const cols = std::min(m.width, m.rowBytes);
    for (int32_t y = 0; y < m.rows; ++y) {
        uint8_t* p = m.base + size_t(y) * size_t(m.rowBytes);
        for (int32_t x = 0; x < cols; ++x)
            p[x] = p[x] ? 255 : 0;
    }
}

namespace {

// Calls f(row, column) for every pixel within the bounds whose first byte is non-zero.
template<typename F>
void iuForVisible(iuMapRec const& m, F f)
{
    // Shallower maps would make step zero and the division below impossible.
    if (!m.base || m.pixelSize < 8)
        return;
    int32_t const step = m.pixelSize / 8;
    int32_t const cols = std::min(m.width, m.rowBytes / step);
    for (int32_t y = 0; y < m.rows; ++y) {
        uint8_t const* p = m.base + size_t(y) * size_t(m.rowBytes);
        for (int32_t x = 0; x < cols; ++x) {
            if (p[size_t(x) * size_t(step)])
                f(y, x);
        }
    }
}

}

bool IuHasAlphaChannel(PixMapHandle pm)
{
    bool any = false;
    iuForVisible(iuMap(pm), [&](int32_t, int32_t) { any = true; });
    return any;
}

void IuVisibleRect(PixMapHandle pm, Rect* visible)
{
    // The start values lie at opposite extremes so that the first visible pixel replaces them.
    // With none, top and left stay beyond bottom and right, which reads as an empty rectangle.
    int32_t top = 32000, left = 32000, bottom = 0, right = 0;
    iuForVisible(iuMap(pm), [&](int32_t y, int32_t x) {
        top = std::min(top, y);
        left = std::min(left, x);
        // Bottom and right are exclusive: a single pixel at row 4, column 7 gives (4, 7, 5, 8)
        // before the offset.
        bottom = std::max(bottom, y + 1);
        right = std::max(right, x + 1);
    });
    // Rows and columns were counted from the map's corner; this shifts them into the coordinates
    // of its bounds.
    int16_t dv = pm && *pm ? (*pm)->bounds.top : 0;
    int16_t dh = pm && *pm ? (*pm)->bounds.left : 0;
    *visible = Rect { int16_t(top + dv), int16_t(left + dh), int16_t(bottom + dv), int16_t(right + dh) };
}

void IuBiCubeResize(PixMapHandle source, Rect area, PixMapHandle destination)
{
    iuMapRec s = iuMap(source), d = iuMap(destination);
    if (!s.base || !d.base || s.pixelSize != 32 || d.pixelSize != 32 || d.rows == 0 || d.width == 0)
        return;
    // The area in the source's pixel rows, cut to what the source holds.
    Rect const b = (*source)->bounds;
    // With bounds starting at 10, an area top of 15 becomes row 5.
    int32_t top = std::max<int32_t>(area.top, b.top) - b.top;
    int32_t left = std::max<int32_t>(area.left, b.left) - b.left;
    int32_t bottom = std::min<int32_t>(area.bottom, b.bottom) - b.top;
    int32_t right = std::min<int32_t>(std::min<int32_t>(area.right, b.right) - b.left, s.rowBytes / 4);
    int32_t const srcH = bottom - top, srcW = right - left;
    if (srcH <= 0 || srcW <= 0)
        return;
    auto pixel = [&](int32_t y, int32_t x) {
        return s.base + size_t(top + y) * size_t(s.rowBytes) + size_t(left + x) * 4;
    };
    // Source pixels per destination pixel: 100 columns drawn into 50 give 2.
    float const sx = float(srcW) / float(d.width);
    float const sy = float(srcH) / float(d.rows);
    double weights[5][5];
    // A weight is 4 minus the distance from the centre: 4 in the middle, 3 beside it, about 1.17
    // at the corners. All are positive, so total is zero only when no neighbour was counted.
    for (int i = -2; i <= 2; ++i)
        for (int j = -2; j <= 2; ++j)
            weights[i + 2][j + 2] = std::fabs(4.0 - std::sqrt(double(i * i + j * j)));
    for (int32_t y = 0; y < d.rows; ++y) {
        uint8_t* row = d.base + size_t(y) * size_t(d.rowBytes);
        float const fy = float(y) * sy;
        for (int32_t x = 0; x < d.width && x < d.rowBytes / 4; ++x) {
            float const fx = float(x) * sx;
            uint8_t* out = row + size_t(x) * 4;
            // A position that falls exactly on a source pixel is copied unfiltered. Halving a
            // picture lands on whole positions throughout, so it simply keeps every second pixel.
            if ((sx == 1.0f && sy == 1.0f) || (fy == std::trunc(fy) && fx == std::trunc(fx))) {
                std::memcpy(out, pixel(std::min(int32_t(fy), srcH - 1), std::min(int32_t(fx), srcW - 1)), 4);
                continue;
            }
            double sum[4] = {}, total = 0;
            for (int i = -2; i <= 2; ++i) {
                float const py = fy + float(i);
                // Neighbours outside the area are left out, as is a position of exactly 0.
                if (!(py > 0 && py < float(srcH)))
                    continue;
                for (int j = -2; j <= 2; ++j) {
                    float const px = fx + float(j);
                    if (!(px > 0 && px < float(srcW)))
                        continue;
                    double w = weights[i + 2][j + 2];
                    uint8_t const* p = pixel(int32_t(py), int32_t(px));
                    for (int k = 0; k < 4; ++k)
                        sum[k] += p[k] * w;
                    // Dividing by the weights actually used keeps edges, which have fewer
                    // neighbours, from turning darker.
                    total += w;
                }
            }
            if (total <= 0) {
                // No neighbour lies inside (a source one pixel high or wide): the nearest pixel.
                std::memcpy(out, pixel(std::min(int32_t(fy), srcH - 1), std::min(int32_t(fx), srcW - 1)), 4);
                continue;
            }
            // The small bias keeps a flat area at its value despite the weights' rounding.
            for (int k = 0; k < 4; ++k)
                out[k] = uint8_t(std::min(255.0, std::trunc(sum[k] / total + 1e-7)));
        }
    }
}
