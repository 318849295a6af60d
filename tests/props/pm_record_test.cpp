// Prop records: hand-made big-endian records of each kind decoded to known pixels, the fields that
// keep their bytes, the older layout's shift both ways, every refusal of a hostile header, and
// pictures made into records and back.

#include "props/pm_record.h"

#include "platform/memory/memory.h"
#include "shell/dvf_offscreen.h"
#include "support/pixels.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <functional>
#include <vector>

using testsupport::PixMapIndex;
using testsupport::PixMapPixel;
using testsupport::SetPixMapIndex;
using testsupport::SetPixMapPixel;

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, size_t off, uint16_t v)
{
    b[off] = uint8_t(v >> 8);
    b[off + 1] = uint8_t(v);
}

void Put32(Bytes& b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[off + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// The 2 x 2 picture of every golden record: four ARGB pixels and their opacities.
uint32_t const kPixels[4] = { 0x00112233, 0x00445566, 0x00778899, 0x00AABBCC };
uint8_t const kOpacity[4] = { 255, 0, 128, 7 };

Bytes RawImage()
{
    Bytes b;
    for (uint32_t p : kPixels)
        b.insert(b.end(), { uint8_t(p >> 24), uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p) });
    return b;
}

// A format-1 header (big-endian) for a 2 x 2 prop at (h 30, v 40) followed by data; the reserved
// fields carry marks that must survive the byte-order changes.
Bytes Format1(uint32_t flags, Bytes const& data, uint32_t imageBytes, uint32_t maskBytes, uint32_t unpacked = 0,
    uint32_t packed = 0)
{
    Bytes b(136, 0);
    Put16(b, 0, 1);
    b[2] = 0xAB, b[3] = 0xCD;
    for (int i = 0; i < 5; ++i)
        Put32(b, 4 + size_t(i) * 4, 0x01020304u * uint32_t(i + 1));
    Put32(b, 24, 0xB0000001);
    Put16(b, 28, 30);
    Put16(b, 30, 40);
    Put16(b, 32, 2);
    Put16(b, 34, 2);
    for (int i = 0; i < 6; ++i)
        Put16(b, 36 + size_t(i) * 2, uint16_t(100 + i));
    for (int i = 0; i < 16; ++i)
        b[48 + size_t(i)] = uint8_t(0xE0 + i);
    Put32(b, 64, 0x0A0B0C0D);
    b[68] = 0x5A;
    Put32(b, 96, 0x01000002);
    b[100] = 0x6B;
    Put32(b, 112, flags);
    b[116] = 0x7C, b[119] = 0x7D;
    Put32(b, 120, imageBytes);
    Put32(b, 124, maskBytes);
    Put32(b, 128, unpacked);
    Put32(b, 132, packed);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes RawRecord()
{
    Bytes data = RawImage();
    data.insert(data.end(), kOpacity, kOpacity + 4);
    return Format1(0, data, 16, 4);
}

Bytes CodedRecord()
{
    Bytes data { 0 }; // Method 0: the pixels as they are.
    Bytes image = RawImage();
    data.insert(data.end(), image.begin(), image.end());
    data.insert(data.end(), kOpacity, kOpacity + 4);
    data.insert(data.end(), { 0, 0, 0, 0 }); // Mask padding up to mask bytes.
    return Format1(kPmFlagCoded, data, 17, 8);
}

Bytes PackedRecord()
{
    Bytes data = RawImage();
    data.insert(data.end(), kOpacity, kOpacity + 4);
    uLongf length = compressBound(uLong(data.size()));
    Bytes z(length);
    EXPECT_EQ(compress(z.data(), &length, data.data(), uLong(data.size())), Z_OK);
    z.resize(length);
    return Format1(kPmFlagPacked, z, 16, 4, 20, uint32_t(length));
}

// The older layout: header to 116, image bytes at 116, data at 124, a 1-bit mask with rows of 4
// bits (the width rounded up to 4): row 0 "10", row 1 "11" -> bits 1000 1100.
Bytes Format0(uint32_t flags = 0)
{
    Bytes b = Format1(flags, {}, 0, 0);
    b.resize(124);
    Put16(b, 0, 0);
    Put32(b, 116, 16);
    Put32(b, 120, 0x11223344);
    Bytes image = RawImage();
    b.insert(b.end(), image.begin(), image.end());
    b.push_back(0x8C);
    return b;
}

Handle HandleOf(Bytes const& b)
{
    Handle h = NewHandle(Size(b.size()));
    std::memcpy(*h, b.data(), b.size());
    return h;
}

Bytes BytesOf(Handle h)
{
    auto* p = reinterpret_cast<uint8_t*>(*h);
    return Bytes(p, p + GetHandleSize(h));
}

struct Map {
    PixMapHandle pm { nullptr };
    Map(int16_t width, int16_t height, int16_t depth)
    {
        Rect r { 0, 0, height, width };
        EXPECT_EQ(DVF_CreatePixMap(&pm, &r, nullptr, depth), noErr);
    }
    ~Map() { DVF_DisposePixMap(pm); }
    Map(Map const&) = delete;
};

}

// Each kind of record, as another client would send it, decodes to the same picture; the header
// comes to host order with the never-swapped bytes left as they were.
TEST(PmRecord, GoldenRecordsDecodeToKnownPixels)
{
    struct Case {
        char const* name;
        Bytes bytes;
        bool oneBitMask;
    };
    Case const cases[] = {
        { "raw", RawRecord(), false },
        { "coded", CodedRecord(), false },
        { "packed", PackedRecord(), false },
        { "format 0", Format0(), true },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Handle h = HandleOf(c.bytes);
        ASSERT_EQ(PmPropToHost(h), noErr);
        PmPropRec rec;
        ASSERT_TRUE(PmReadHeader(h, &rec));
        EXPECT_EQ(rec.id.creator[0], 0x01020304u);
        EXPECT_EQ(rec.id.created, 0x01020304u * 5);
        EXPECT_EQ(rec.version, 0xB0000001u);
        EXPECT_EQ(rec.h, c.oneBitMask ? 44 : 30);
        EXPECT_EQ(rec.v, c.oneBitMask ? 54 : 40);
        EXPECT_EQ(rec.anchors[2].v, 105);
        EXPECT_EQ(rec.creatorHash, 0x0A0B0C0Du);
        EXPECT_EQ(rec.ownerHash, 0x01000002u);
        Bytes host = BytesOf(h);
        EXPECT_EQ(host[2], 0xAB);
        EXPECT_EQ(host[48], 0xE0);
        EXPECT_EQ(host[68], 0x5A);
        EXPECT_EQ(host[100], 0x6B);
        if (!c.oneBitMask) {
            EXPECT_EQ(host[116], 0x7C);
        }

        Map image(2, 2, 32), mask(2, 2, 8);
        ASSERT_EQ(PmPropToPixmap(h, image.pm, mask.pm), noErr);
        for (int16_t i = 0; i < 4; ++i) {
            int16_t x = i % 2, y = i / 2;
            EXPECT_EQ(PixMapPixel(image.pm, x, y), kPixels[i]) << i;
            uint8_t want = c.oneBitMask ? (i == 1 ? 0 : 255) : kOpacity[i];
            EXPECT_EQ(PixMapIndex(mask.pm, x, y), want) << i;
        }
        PmHostToProp(h);
        EXPECT_EQ(BytesOf(h), c.bytes) << "written back, the bytes are the same";
        DisposeHandle(h);
    }
}

TEST(PmRecord, TranslucentOldRecordMaskIsAtItsLevel)
{
    Handle h = HandleOf(Format0(kPmFlagTranslucent));
    ASSERT_EQ(PmPropToHost(h), noErr);
    Map image(2, 2, 32), mask(2, 2, 8);
    ASSERT_EQ(PmPropToPixmap(h, image.pm, mask.pm), noErr);
    EXPECT_EQ(PixMapIndex(mask.pm, 0, 0), kPmTranslucentLevel);
    EXPECT_EQ(PixMapIndex(mask.pm, 1, 0), 0);
    DisposeHandle(h);
}

// Records come from other users: every header that does not fit its record is refused before a
// byte is swapped.
TEST(PmRecord, HostileHeadersAreRefusedUntouched)
{
    struct Case {
        char const* name;
        std::function<Bytes()> make;
    };
    Case const cases[] = {
        { "shorter than its header", [] { Bytes b = RawRecord(); b.resize(135); return b; } },
        { "format 0 shorter than its header", [] { Bytes b = Format0(); b.resize(123); return b; } },
        { "format 2", [] { Bytes b = RawRecord(); Put16(b, 0, 2); return b; } },
        { "flag 64", [] { Bytes b = RawRecord(); Put32(b, 112, 64); return b; } },
        { "zero width", [] { Bytes b = RawRecord(); Put16(b, 34, 0); return b; } },
        { "negative height", [] { Bytes b = RawRecord(); Put16(b, 32, 0xFFFF); return b; } },
        { "width 161", [] { Bytes b = RawRecord(); Put16(b, 34, 161); return b; } },
        { "data past the end", [] { Bytes b = RawRecord(); Put32(b, 124, 5); return b; } },
        { "huge image bytes", [] { Bytes b = RawRecord(); Put32(b, 120, 0xFFFFFFF0); return b; } },
        { "packed past the end", [] { Bytes b = PackedRecord(); Put32(b, 132, uint32_t(b.size())); return b; } },
        { "image and mask over unpacked", [] { Bytes b = PackedRecord(); Put32(b, 128, 19); return b; } },
        { "unpacked size wrapping", [] { Bytes b = PackedRecord(); Put32(b, 128, 0xFFFFFFFF); return b; } },
        { "mask shorter than its rows", [] { Bytes b = RawRecord(); Put32(b, 124, 3); b.pop_back(); return b; } },
        { "raw image under its pixels", [] { Bytes b = RawRecord(); Put32(b, 120, 12); return b; } },
        { "format 0 mask bits missing", [] { Bytes b = Format0(); b.pop_back(); return b; } },
        { "format 0 packed", [] { Bytes b = Format0(); Put32(b, 112, kPmFlagPacked); return b; } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = c.make();
        Handle h = HandleOf(bytes);
        EXPECT_EQ(PmPropToHost(h), paramErr);
        EXPECT_EQ(BytesOf(h), bytes);
        DisposeHandle(h);
    }
}

TEST(PmRecord, DamagedDeflatedDataAndCodedDataFail)
{
    Map image(2, 2, 32), mask(2, 2, 8);
    Bytes packed = PackedRecord();
    packed[138] ^= 0xFF;
    Handle h = HandleOf(packed);
    ASSERT_EQ(PmPropToHost(h), noErr);
    EXPECT_EQ(PmPropToPixmap(h, image.pm, mask.pm), -1);
    DisposeHandle(h);

    // A stream that inflates to fewer bytes than image and mask claim.
    Bytes shortData(10, 1);
    uLongf length = compressBound(10);
    Bytes z(length);
    ASSERT_EQ(compress(z.data(), &length, shortData.data(), 10), Z_OK);
    z.resize(length);
    h = HandleOf(Format1(kPmFlagPacked, z, 16, 4, 20, uint32_t(length)));
    ASSERT_EQ(PmPropToHost(h), noErr);
    EXPECT_EQ(PmPropToPixmap(h, image.pm, mask.pm), -1);
    DisposeHandle(h);
}

// A picture made into a packed record and decoded again; the box is the mask's, its right edge
// at the cell's edge.
TEST(PmRecord, PictureToRecordAndBack)
{
    Map image(160, 160, 32), mask(160, 160, 8);
    for (int16_t y = 20; y < 30; ++y) {
        for (int16_t x = 150; x < 160; ++x) {
            SetPixMapPixel(image.pm, x, y, 0x00010203u * uint32_t(x - 149) + uint32_t(y));
            SetPixMapIndex(mask.pm, x, y, uint8_t(x + y));
        }
    }
    for (bool pack : { true, false }) {
        SCOPED_TRACE(pack ? "packed" : "plain");
        Handle h = nullptr;
        ASSERT_EQ(PmPixmapToProp(image.pm, mask.pm, &h, pack), noErr);
        PmPropRec rec;
        ASSERT_TRUE(PmReadHeader(h, &rec));
        EXPECT_EQ(rec.format, 1);
        if (pack) {
            EXPECT_EQ(rec.h, 150);
            EXPECT_EQ(rec.v, 20);
            EXPECT_EQ(rec.width, 10) << "right stays at 160";
            EXPECT_EQ(rec.height, 10);
            EXPECT_EQ(rec.flags, uint32_t(kPmFlagCoded | kPmFlagPacked));
            EXPECT_EQ(rec.unpackedSize, rec.imageBytes + rec.maskBytes);
        } else {
            EXPECT_EQ(rec.width, 160);
            EXPECT_EQ(rec.flags, 0u);
        }
        // Through the wire's byte order and back.
        PmHostToProp(h);
        ASSERT_EQ(PmPropToHost(h), noErr);
        Map outImage(rec.width, rec.height, 32), outMask(rec.width, rec.height, 8);
        ASSERT_EQ(PmPropToPixmap(h, outImage.pm, outMask.pm), noErr);
        int16_t const dx = pack ? 150 : 0, dy = pack ? 20 : 0;
        for (int16_t y = 0; y < rec.height; ++y) {
            for (int16_t x = 0; x < rec.width; ++x) {
                uint32_t want = PixMapPixel(image.pm, int16_t(x + dx), int16_t(y + dy));
                ASSERT_EQ(PixMapPixel(outImage.pm, x, y), pack ? (want & 0x00FFFFFF) : want) << x << "," << y;
                ASSERT_EQ(PixMapIndex(outMask.pm, x, y), PixMapIndex(mask.pm, int16_t(x + dx), int16_t(y + dy)));
            }
        }
        DisposeHandle(h);
    }
}

TEST(PmRecord, EmptyMaskDoesNotPack)
{
    Map image(8, 8, 32), mask(8, 8, 8);
    Handle h = reinterpret_cast<Handle>(1);
    EXPECT_EQ(PmPixmapToProp(image.pm, mask.pm, &h, true), paramErr);
    EXPECT_EQ(h, nullptr);
}
