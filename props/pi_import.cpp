// Prop import: pictures into props, and the asset file reader and converter.

#include "props/pi_import.h"

#include "platform/files/file_write.h"
#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "props/image_object.h"
#include "props/pm_record.h"
#include "props/pm_store.h"
#include "shell/dvf_offscreen.h"
#include "shell/ma_prefs.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace props {

namespace {

// Sizes in bytes of the records as they lie in the file. Fields are read at fixed offsets with
// LE32 and LE16, so struct padding and host byte order play no part.
constexpr uint32_t kAsHeaderSize = 16;
constexpr uint32_t kAsMapHeaderSize = 20;
constexpr uint32_t kAsTypeSize = 12;
constexpr uint32_t kAsRefSize = 32;
constexpr uint32_t kAsPropHeaderSize = 12;
constexpr uint32_t kAsFaveID = 128;
constexpr int16_t kAsCTableID = 1800;
constexpr size_t kPmImporterOffset = 48;

// Packs four letters with the first in the high byte: "Fave" gives 0x46617665, which LE32 reads
// from the file bytes 65 76 61 46. A literal of another length does not compile.
constexpr uint32_t Code(char const (&c)[5])
{
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 | uint8_t(c[3]);
}

uint32_t LE32(uint8_t const* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int16_t LE16(uint8_t const* p)
{
    return int16_t(uint16_t(p[0] | p[1] << 8));
}

// Whether [offset, offset + length) lies within size, in 64-bit arithmetic.
bool Within(uint64_t offset, uint64_t length, uint64_t size)
{
    // The offset is tested first, so the subtraction cannot wrap. With size 100, offset 90 takes a
    // length of 10 but not 11.
    return offset <= size && length <= size - offset;
}

struct AsEntryRec {
    uint64_t position;
    uint64_t length;
    bool readable;                       // Its data lies within the file.
    std::unique_ptr<AsPropRec> loaded;
};

}

// Owns the file's bytes for as long as the asset is open, because props are read from them on
// demand. An entry's index is the favourite number n of the public calls.
struct AsAssetRec {
    std::vector<uint8_t> file;
    std::vector<AsEntryRec> entries;
};

namespace {

// The type entry with this code: its reference count and first index; false when absent or
// damaged (a count or index below 0, or references past the list).
bool asFindType(std::vector<uint8_t> const& file, uint64_t map, uint64_t mapLength, uint32_t code, int32_t* count,
    int32_t* first)
{
    uint8_t const* m = file.data() + map;
    int32_t const types = int32_t(LE32(m));
    uint64_t const typeList = LE32(m + 12);
    uint64_t const refList = LE32(m + 16);
    // A negative count must be turned away before the cast, which would make it a huge unsigned
    // number.
    if (types < 0 || !Within(typeList, uint64_t(types) * kAsTypeSize, mapLength))
        return false;
    for (int32_t i = 0; i < types; ++i) {
        uint8_t const* t = m + typeList + uint64_t(i) * kAsTypeSize;
        if (LE32(t) != code)
            continue;
        *count = int32_t(LE32(t + 4));
        *first = int32_t(LE32(t + 8));
        if (*count < 0 || *first < 0)
            return false;
        // Covers the whole run of references, so asRef needs no test for indexes from first to
        // first + count - 1. With refList 100, first 2 and count 3, bytes 164 up to 260 of the map
        // must exist.
        return Within(refList + uint64_t(*first) * kAsRefSize, uint64_t(*count) * kAsRefSize, mapLength);
    }
    return false;
}

uint8_t const* asRef(std::vector<uint8_t> const& file, uint64_t map, int32_t index)
{
    return file.data() + map + LE32(file.data() + map + 16) + uint64_t(index) * kAsRefSize;
}

}

OSErr AsOpenBytes(std::vector<uint8_t> bytes, AsAsset* out)
{
    *out = nullptr;
    // Held by a unique_ptr so that each early return frees it; *out stays null until the release
    // at the end.
    auto asset = std::make_unique<AsAssetRec>();
    asset->file = std::move(bytes);
    std::vector<uint8_t> const& file = asset->file;
    uint64_t const size = file.size();
    if (size < kAsHeaderSize)
        return memFullErr;
    uint64_t const base = LE32(file.data());
    uint64_t const map = LE32(file.data() + 8);
    uint64_t const mapLength = LE32(file.data() + 12);
    if (!Within(map, mapLength, size))
        return memFullErr;
    if (mapLength < kAsMapHeaderSize)
        return -1;
    uint8_t const* m = file.data() + map;
    if (int32_t(LE32(m)) < 0 || int32_t(LE32(m + 4)) < 0 || int32_t(LE32(m + 8)) < 0)
        return -1;

    int32_t faveCount = 0, faveFirst = 0;
    if (!asFindType(file, map, mapLength, Code("Fave"), &faveCount, &faveFirst))
        return fnfErr;
    uint8_t const* fave = nullptr;
    for (int32_t i = 0; i < faveCount && !fave; ++i)
        if (uint8_t const* r = asRef(file, map, faveFirst + i); LE32(r) == kAsFaveID)
            fave = r;
    if (!fave)
        return fnfErr;
    uint64_t const favePos = LE32(fave + 8);
    uint64_t const faveLength = LE32(fave + 12);
    if (!Within(favePos, faveLength, size))
        return -1;

    int32_t propCount = 0, propFirst = 0;
    if (!asFindType(file, map, mapLength, Code("Prop"), &propCount, &propFirst))
        return fnfErr;
    // Only whole pairs count: 20 bytes give two and the last four are ignored. A prop listed twice
    // gets two entries.
    for (uint64_t pair = 0; pair + 8 <= faveLength; pair += 8) {
        uint32_t const id = LE32(file.data() + favePos + pair);
        uint32_t const check = LE32(file.data() + favePos + pair + 4);
        for (int32_t i = 0; i < propCount; ++i) {
            uint8_t const* r = asRef(file, map, propFirst + i);
            // A check value of 0 in the favourite matches on id alone. The first match wins; a
            // favourite with no match adds no entry, so later ones move up a number.
            if (LE32(r) != id || (check != 0 && LE32(r + 28) != check))
                continue;
            AsEntryRec e {};
            e.position = base + LE32(r + 8);
            e.length = LE32(r + 12);
            // The minimum of 12 bytes lets AsGetProp read the prop's header with no further test.
            e.readable = e.length >= kAsPropHeaderSize && Within(e.position, e.length, size);
            asset->entries.push_back(std::move(e));
            break;
        }
    }
    *out = asset.release();
    return noErr;
}

OSErr AsOpen(std::string const& path, AsAsset* out)
{
    *out = nullptr;
    std::vector<uint8_t> bytes;
    if (OSErr err = platform::ReadFileBounded(path, kAsMaxFileBytes, &bytes); err != noErr)
        return err;
    return AsOpenBytes(std::move(bytes), out);
}

int AsNumProps(AsAsset asset)
{
    return asset ? int(asset->entries.size()) : 0;
}

// The result belongs to the asset and is valid until AsReleaseProp for the same n, or AsClose.
AsPropRec const* AsGetProp(AsAsset asset, int n)
{
    if (!asset || n < 0 || size_t(n) >= asset->entries.size())
        return nullptr;
    AsEntryRec& e = asset->entries[size_t(n)];
    if (!e.readable)
        return nullptr;
    if (!e.loaded) {
        uint8_t const* p = asset->file.data() + e.position;
        auto prop = std::make_unique<AsPropRec>();
        prop->width = LE16(p);
        prop->height = LE16(p + 2);
        prop->h = LE16(p + 4);
        prop->v = LE16(p + 6);
        prop->unused = LE16(p + 8);
        prop->flags = LE16(p + 10);
        prop->pixels.assign(p + kAsPropHeaderSize, p + e.length);
        e.loaded = std::move(prop);
    }
    return e.loaded.get();
}

void AsReleaseProp(AsAsset asset, int n)
{
    if (asset && n >= 0 && size_t(n) < asset->entries.size())
        asset->entries[size_t(n)].loaded.reset();
}

void AsClose(AsAsset asset)
{
    delete asset;
}

void piConvertProp(uint8_t* image, uint8_t* mask, AsPropRec const& prop)
{
    // The image is not cleared, so a pixel that the data skips keeps what the caller had there.
    std::memset(mask, 0, size_t(kAsPropSize) * kAsPropSize);
    uint8_t const opaque = (prop.flags & 4) ? kPmTranslucentLevel : 255;
    std::vector<uint8_t> const& in = prop.pixels;
    size_t at = 0;
    for (int y = 0; y < prop.height && at < in.size(); ++y) {
        int x = 0;
        // Each byte read moves on through the data, so a row of zero counts ends with the data.
        while (x < prop.width && at < in.size()) {
            uint8_t const b = in[at++];
            // The high nibble skips pixels, leaving their mask 0. At x = 0 the bytes 23 0A 0B 0C
            // set pixels 2, 3 and 4. A gap above 15 takes several bytes: F0 then 50 skips 20.
            x += b >> 4;
            for (int k = 0; k < (b & 15) && at < in.size(); ++k, ++x) {
                uint8_t const pixel = in[at++];
                // Pixels outside the cell are dropped but their bytes are still read, which keeps
                // later rows in step with the data.
                if (x < kAsPropSize && y < kAsPropSize) {
                    image[y * kAsPropSize + x] = pixel;
                    mask[y * kAsPropSize + x] = opaque;
                }
            }
        }
    }
}

OSErr piConvertToBrelm(AsAsset asset, int n, Handle* out)
{
    *out = nullptr;
    AsPropRec const* prop = AsGetProp(asset, n);
    if (!prop)
        return -1;
    // An offset above 87 becomes 44, not 87, and one below -44 is raised to -44. So 100 ends as 88
    // and -60 as 0 once 44 is added for the header.
    int16_t const h = std::clamp<int16_t>(prop->h > 87 ? kAsPropSize : prop->h, -kAsPropSize, 87);
    int16_t const v = std::clamp<int16_t>(prop->v > 87 ? kAsPropSize : prop->v, -kAsPropSize, 87);
    std::vector<uint8_t> indices(size_t(kAsPropSize) * kAsPropSize, 0);
    std::vector<uint8_t> opacity(indices.size(), 0);
    piConvertProp(indices.data(), opacity.data(), *prop);

    Rect cell { 0, 0, kAsPropSize, kAsPropSize };
    PixMapHandle image = nullptr, mask = nullptr;
    OSErr err = DVF_CreatePixMap(&image, &cell, nullptr, 32);
    if (err == noErr)
        err = DVF_CreatePixMap(&mask, &cell, gGryClrTbl, 8);
    if (err == noErr) {
        CTabHandle colours = GetCTable(kAsCTableID);
        uint8_t* pixels = reinterpret_cast<uint8_t*>(GetPixBaseAddr(image));
        uint8_t* bytes = reinterpret_cast<uint8_t*>(GetPixBaseAddr(mask));
        // The top two bits of rowBytes are flags, masked off here to get the stride, which may be
        // more than 44 pixels need.
        int const imageRow = (*image)->rowBytes & 0x3FFF, maskRow = (*mask)->rowBytes & 0x3FFF;
        for (int y = 0; y < kAsPropSize; ++y) {
            for (int x = 0; x < kAsPropSize; ++x) {
                uint8_t const index = indices[size_t(y * kAsPropSize + x)];
                RGBColor c { 0, 0, 0 };
                // ctSize is the number of entries less one, hence <=. An index past the table, or
                // a missing table, gives black.
                if (colours && index <= (*colours)->ctSize)
                    c = (*colours)->ctTable[index].rgb;
                uint8_t* p = pixels + y * imageRow + x * 4;
                p[0] = 0;
                p[1] = uint8_t(c.red >> 8);
                p[2] = uint8_t(c.green >> 8);
                p[3] = uint8_t(c.blue >> 8);
                bytes[y * maskRow + x] = opacity[size_t(y * kAsPropSize + x)];
            }
        }
        if (colours)
            DisposeCTable(colours);
        err = PmPixmapToProp(image, mask, out, false);
    }
    if (image)
        DVF_DisposePixMap(image);
    if (mask)
        DVF_DisposePixMap(mask);
    if (err == noErr) {
        PmPropRec header {};
        (void)PmReadHeader(*out, &header); // A record just made always has its header.
        // The pixel maps are 44 x 44 whatever size the asset prop gave, and the header must agree
        // with them.
        header.width = header.height = kAsPropSize;
        header.h = int16_t(h + kAsPropSize);
        header.v = int16_t(v + kAsPropSize);
        header.version = PmDateTime();
        header.flags = ((prop->flags & 2) ? kPmFlagHead : 0u) | ((prop->flags & 4) ? kPmFlagTranslucent : 0u)
            | ((prop->flags & 16) ? kPmFlagAnimated : 0u);
        PmWriteHeader(*out, header);
        if (maPrefs)
            std::memcpy(**out + kPmImporterOffset, maPrefs->settings.installID, 16);
    }
    // Reached on success and failure alike, so converting leaves no loaded copy behind. prop must
    // not be used after this.
    AsReleaseProp(asset, n);
    return err;
}

Rect PiPictureRect(int16_t width, int16_t height)
{
    int w = std::max<int>(1, width), h = std::max<int>(1, height);
    // Only shrinks: 320 x 100 has factor 2 and becomes 160 x 50 at left 0, top 55. A 20 x 10
    // picture keeps its size at left 70, top 75.
    if (w > kPiCellSize || h > kPiCellSize) {
        float const factor = float(std::max(w, h)) / float(kPiCellSize);
        // A picture of extreme shape keeps at least one pixel on its short side.
        w = std::max(1, int(float(w) / factor));
        h = std::max(1, int(float(h) / factor));
    }
    int16_t const left = int16_t(kPiCellSize / 2 - w / 2), top = int16_t(kPiCellSize / 2 - h / 2);
    return Rect { top, left, int16_t(top + h), int16_t(left + w) };
}

OSErr PiImportPicture(Handle data, Handle* out, char const** text)
{
    *out = nullptr;
    *text = nullptr;
    std::unique_ptr<ImageObject> picture;
    try {
        picture.reset(ImageObjectFromHandle(data));
    } catch (ImBadGif const&) {
        picture.reset();
    }
    if (!picture || !picture->GetPixMap()) {
        *text = "Could not load file";
        return paramErr;
    }
    Rect const bounds = picture->Bounds();
    Rect const place = PiPictureRect(int16_t(bounds.right - bounds.left), int16_t(bounds.bottom - bounds.top));
    // The drawing buffers are only as large as the scaled picture, with their corner at 0, 0; its
    // position in the cell goes into the header further down.
    Rect size { 0, 0, int16_t(place.bottom - place.top), int16_t(place.right - place.left) };
    GWorldPtr image = nullptr, mask = nullptr;
    GDHandle imageDevice = nullptr, maskDevice = nullptr;
    OSErr err = OSErr(DVF_CreateOffScreen(&size, 32, nullptr, &image, &imageDevice));
    if (err == noErr)
        err = OSErr(DVF_CreateOffScreen(&size, 8, gGryClrTbl, &mask, &maskDevice));
    if (err != noErr) {
        *text = "Importing image";
    } else {
        platform::GWorldSaver saver;
        RGBColor const black { 0, 0, 0 }, white { 0xFFFF, 0xFFFF, 0xFFFF };
        SetGWorld(image, nullptr);
        // CopyBits tints what it copies with the port's colours, and black on white leaves the
        // pixels as they are. The mask has its own port, so the colours are set again there.
        RGBForeColor(&black);
        RGBBackColor(&white);
        Rect source = (*picture->GetPixMap())->bounds;
        CopyBits(reinterpret_cast<BitMap const*>(*picture->GetPixMap()), GetPortBitMapForCopyBits(image), &source,
            &size, srcCopy, nullptr);
        SetGWorld(mask, nullptr);
        RGBForeColor(&black);
        RGBBackColor(&white);
        if (PixMapHandle m = picture->GetMaskMap()) {
            Rect maskSource = (*m)->bounds;
            CopyBits(reinterpret_cast<BitMap const*>(*m), GetPortBitMapForCopyBits(mask), &maskSource, &size, srcCopy,
                nullptr);
        } else {
            PixMapHandle pm = GetGWorldPixMap(mask);
            uint8_t* bytes = reinterpret_cast<uint8_t*>(GetPixBaseAddr(pm));
            int const row = (*pm)->rowBytes & 0x3FFF;
            // Without a mask the picture is opaque, 255 in each byte. Rows are filled one at a
            // time because the stride may be wider than the picture.
            for (int y = 0; y < size.bottom; ++y)
                std::memset(bytes + y * row, 255, size_t(size.right));
        }
        err = PmPixmapToProp(GetGWorldPixMap(image), GetGWorldPixMap(mask), out, false);
        if (err != noErr)
            *text = "converting image to prop";
    }
    if (image)
        DVF_DisposeOffScreen(image, imageDevice);
    if (mask)
        DVF_DisposeOffScreen(mask, maskDevice);
    if (err == noErr) {
        PmPropRec header {};
        (void)PmReadHeader(*out, &header); // A record just made always has its header.
        header.h = place.left;
        header.v = place.top;
        header.version = PmDateTime();
        PmWriteHeader(*out, header);
        if (maPrefs)
            std::memcpy(**out + kPmImporterOffset, maPrefs->settings.installID, 16);
    }
    return err;
}

}
