// "cache.idx": reading every format it has had, and writing the current one.

#include "net/ca_cache.h"

#include <cstring>

namespace {

// Turns the bytes of a cache index into records and builds such bytes from records. The parser
// tells the layout and byte order from the first four bytes, then checks one fixed-size record at
// a time and counts those it rejects. The builder writes a header and the current layout in the
// machine's own byte order, so its output parses without swapping.
uint32_t caGetU32(uint8_t const* p, bool swap)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return swap ? __builtin_bswap32(v) : v;
}

void caPutU32(uint8_t* p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}

// A Pascal string of a field of `field` bytes; false when its length byte runs past the field.
bool caPascal(uint8_t const* p, size_t field, std::string* out)
{
    // The length byte takes one byte of the field itself: in a 33-byte field a length of 32 passes
    // and 33 fails.
    if (size_t(p[0]) + 1 > field)
        return false;
    out->assign(reinterpret_cast<char const*>(p + 1), p[0]);
    return true;
}

// The URL field: the URL, then (optionally) the key, each terminated. False without the URL's
// terminator or with an empty URL; a key without its terminator is ignored.
bool caUrlField(uint8_t const* p, std::string* url, std::string* key)
{
    auto const* text = reinterpret_cast<char const*>(p);
    size_t urlLen = strnlen(text, kCaUrlField);
    if (urlLen == 0 || urlLen == kCaUrlField)
        return false;
    url->assign(text, urlLen);
    key->clear();
    // Zero when the URL's terminator is the field's last byte, which leaves no room for a key.
    size_t rest = kCaUrlField - urlLen - 1;
    if (rest > 0) {
        size_t keyLen = strnlen(text + urlLen + 1, rest);
        if (keyLen > 0 && keyLen < rest)
            key->assign(text + urlLen + 1, keyLen);
    }
    return true;
}

}

namespace net {

std::vector<CaIndexRec> CaParseIndex(uint8_t const* data, size_t size, size_t* skipped)
{
    std::vector<CaIndexRec> out;
    size_t bad = 0;
    if (size >= 8) {
        uint32_t magic;
        std::memcpy(&magic, data, 4);
        bool swap = magic == __builtin_bswap32(kCaIndexMagic);
        bool current = swap || magic == kCaIndexMagic;
        size_t recordSize = current ? kCaRecordSize : kCaOldRecordSize;
        size_t mimeField = current ? 64 : 0;
        // A file without the magic has no header, so its records start at 0. An incomplete record
        // at the end is dropped and not counted as skipped.
        for (size_t at = current ? 8 : 0; at + recordSize <= size; at += recordSize) {
            uint8_t const* r = data + at;
            CaIndexRec rec;
            // The numbers, name and URL follow the MIME field; without that field they start the
            // record, and mimeType stays empty.
            uint8_t const* nums = r + mimeField;
            bool ok = !current || caPascal(r, 64, &rec.mimeType);
            rec.lastUse = caGetU32(nums, swap);
            rec.modTime = caGetU32(nums + 4, swap);
            rec.size = caGetU32(nums + 8, swap);
            ok = ok && caPascal(nums + 12, 33, &rec.fileName) && CaIsCacheFileName(rec.fileName);
            ok = ok && caUrlField(nums + 45, &rec.url, &rec.key);
            if (ok)
                out.push_back(std::move(rec));
            else
                ++bad;
        }
    }
    if (skipped)
        *skipped = bad;
    return out;
}

std::vector<uint8_t> CaBuildIndex(std::vector<CaIndexRec> const& records)
{
    // The zero fill supplies the terminators and padding that the copies below leave out.
    std::vector<uint8_t> out(8 + kCaRecordSize * records.size(), 0);
    caPutU32(out.data(), kCaIndexMagic);
    uint8_t* r = out.data() + 8;
    for (auto const& rec : records) {
        size_t mime = std::min<size_t>(rec.mimeType.size(), 63);
        r[0] = uint8_t(mime);
        std::memcpy(r + 1, rec.mimeType.data(), mime);
        caPutU32(r + 64, rec.lastUse);
        caPutU32(r + 68, rec.modTime);
        caPutU32(r + 72, 0);
        size_t name = std::min<size_t>(rec.fileName.size(), 32);
        r[76] = uint8_t(name);
        std::memcpy(r + 77, rec.fileName.data(), name);
        size_t url = std::min(rec.url.size(), kCaUrlField - 1);
        std::memcpy(r + 109, rec.url.data(), url);
        // The key goes in whole or not at all, with room for both terminators. A key equal to the
        // URL is left out and reads back as empty.
        if (!rec.key.empty() && rec.key != rec.url && url + 1 + rec.key.size() + 1 <= kCaUrlField)
            std::memcpy(r + 109 + url + 1, rec.key.data(), rec.key.size());
        r += kCaRecordSize;
    }
    return out;
}

}
