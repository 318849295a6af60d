// The server console's wire records.

#include "admin/sc_records.h"

#include "platform/be_writer.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Whether count entries of size bytes stand in what is left of the payload; 64-bit, so no count
// can wrap the product.
bool scFits(chat::PayloadReader const& in, uint64_t count, uint64_t size)
{
    // Bytes left over after the entries do not count against a payload: three 72-byte bans need
    // 216, and 220 remaining also passes.
    return count * size <= in.Remaining();
}

}

// Fills a local record in wire order and copies it over at the end, so a refusal leaves *out as it
// was. The one size check covers every read below: 65 + 512 + 512 + 1024 + 3 = 2116.
OSErr ScDecodeDirInfo(chat::PayloadReader& in, ScDirInfoRec* out)
{
    if (!out || in.Remaining() < kScDirInfoSize)
        return paramErr;
    ScDirInfoRec dir {};
    in.CStringField(dir.name, sizeof dir.name, 65);
    in.CStringField(dir.worldURL, sizeof dir.worldURL, 512);
    in.CStringField(dir.pictureURL, sizeof dir.pictureURL, 512);
    in.CStringField(dir.text, sizeof dir.text, 1024);
    // Any non-zero byte becomes 1, so the flags can be compared with 0 and 1; the encoder does the
    // same on the way out.
    for (uint8_t& f : dir.flags)
        f = in.U8() ? 1 : 0;
    *out = dir;
    return noErr;
}

OSErr ScDecodeBanList(chat::PayloadReader& in, std::vector<ScBanEntryRec>* out)
{
    if (!out || in.Remaining() < 4)
        return paramErr;
    uint32_t count = in.U32();
    // Must come before the vector is sized: the count is a full u32 from the wire, and 0xFFFFFFFF
    // would otherwise ask for four billion entries.
    if (!scFits(in, count, kScBanEntrySize))
        return paramErr;
    // A count of 0 is valid: it gives an empty list that replaces whatever *out held.
    std::vector<ScBanEntryRec> bans(count);
    for (ScBanEntryRec& b : bans) {
        in.CStringField(b.name, sizeof b.name, 36);
        // Nine numbers after the 36-byte name fill the entry: 36 + 9 x 4 = 72. The last one read
        // is the restriction mask.
        for (uint32_t& v : b.values)
            v = in.U32();
    }
    *out = std::move(bans);
    return noErr;
}

OSErr ScDecodeMaskList(chat::PayloadReader& in, std::vector<ScMaskEntryRec>* out)
{
    if (!out || in.Remaining() < 4)
        return paramErr;
    uint16_t count = in.U16();
    // Steps over the padding so that the first entry is read from offset 4; the check above has
    // already made sure these bytes are there.
    in.Skip(2);
    if (!scFits(in, count, kScMaskEntrySize))
        return paramErr;
    std::vector<ScMaskEntryRec> masks(count);
    for (ScMaskEntryRec& m : masks) {
        in.CStringField(m.name, sizeof m.name, 36);
        m.bit = in.U32();
    }
    *out = std::move(masks);
    return noErr;
}

OSErr ScDecodeGroupList(chat::PayloadReader& in, ScGroupListRec* out)
{
    if (!out || in.Remaining() < 4)
        return paramErr;
    ScGroupListRec list;
    // The reply's header is two u16, may-add-delete first. Reading them in the other order would
    // take the permission for the count.
    list.mayAddDelete = in.U16();
    uint16_t count = in.U16();
    if (!scFits(in, count, kScGroupEntrySize))
        return paramErr;
    list.groups.resize(count);
    for (ScGroupEntryRec& g : list.groups) {
        in.CStringField(g.name, sizeof g.name, 34);
        g.rank = in.U16();
        g.permMask = in.U32();
        g.cmdMask = in.U32();
    }
    *out = std::move(list);
    return noErr;
}

OSErr ScDecodeAuthList(chat::PayloadReader& in, std::vector<ScUserEntryRec>* out)
{
    // Only the count precedes the entries here, with no padding after it, so two bytes are enough
    // for an empty list.
    if (!out || in.Remaining() < 2)
        return paramErr;
    uint16_t count = in.U16();
    if (!scFits(in, count, kScUserEntrySize))
        return paramErr;
    std::vector<ScUserEntryRec> users(count);
    for (ScUserEntryRec& u : users) {
        in.CStringField(u.name, sizeof u.name, 33);
        in.CStringField(u.password, sizeof u.password, 33);
        u.group = in.U16();
        u.further = in.U16();
        // The server's entry has no such byte. It starts at 0 and is sent only by
        // ScEncodeAuthList.
        u.changed = 0;
    }
    *out = std::move(users);
    return noErr;
}

// Writes each field at its fixed offset, the sum of the widths before it: 0, 65, 577, 1089, then
// the flags from 2113. Bytes that no field covers stay zero from the vector.
std::vector<uint8_t> ScEncodeDirInfo(ScDirInfoRec const& dir)
{
    std::vector<uint8_t> out(kScDirInfoSize);
    platform::BeWriter w(out.data(), out.size());
    // strnlen stops at the array's end when the text fills it with no terminator; the string made
    // from it supplies the one that c_str() needs.
    auto bounded = [](char const* field, size_t size) { return std::string(field, strnlen(field, size)); };
    w.CStringAt(0, 65, bounded(dir.name, sizeof dir.name).c_str());
    w.CStringAt(65, 512, bounded(dir.worldURL, sizeof dir.worldURL).c_str());
    w.CStringAt(577, 512, bounded(dir.pictureURL, sizeof dir.pictureURL).c_str());
    w.CStringAt(1089, 1024, bounded(dir.text, sizeof dir.text).c_str());
    for (int i = 0; i < 3; ++i)
        out[2113 + size_t(i)] = dir.flags[i] ? 1 : 0;
    return out;
}

namespace {

// A name field of the client's copy, which need not hold its terminator.
void scPutName(platform::BeWriter& w, size_t offset, size_t field, char const* name, size_t nameSize)
{
    std::string text(name, strnlen(name, nameSize));
    w.CStringAt(offset, field, text.c_str());
}

}

std::vector<uint8_t> ScEncodeBanList(std::vector<ScBanEntryRec> const& bans)
{
    size_t count = bans.size();
    std::vector<uint8_t> out(4 + kScBanEntrySize * count);
    platform::BeWriter w(out.data(), out.size());
    w.U32At(0, uint32_t(count));
    for (size_t i = 0; i < count; ++i) {
        // The second ban starts at 4 + 72 = 76, its numbers at 112 and its restriction mask (k =
        // 8) at 144.
        size_t at = 4 + kScBanEntrySize * i;
        scPutName(w, at, 36, bans[i].name, sizeof bans[i].name);
        for (size_t k = 0; k < 9; ++k)
            w.U32At(at + 36 + 4 * k, bans[i].values[k]);
    }
    return out;
}

std::vector<uint8_t> ScEncodeGroupList(std::vector<ScGroupEntryRec> const& groups)
{
    // Cut before the buffer is sized, so the count written and the entries present agree: 70000
    // groups give 65535 entries, not a count wrapped to 4464.
    size_t count = std::min<size_t>(groups.size(), UINT16_MAX);
    std::vector<uint8_t> out(4 + kScGroupEntrySize * count);
    platform::BeWriter w(out.data(), out.size());
    // Bytes 2 and 3 stay zero as padding, which keeps the entries at offset 4 as in the server's
    // reply.
    w.U16At(0, uint16_t(count));
    for (size_t i = 0; i < count; ++i) {
        size_t at = 4 + kScGroupEntrySize * i;
        scPutName(w, at, 34, groups[i].name, sizeof groups[i].name);
        w.U16At(at + 34, groups[i].rank);
        w.U32At(at + 36, groups[i].permMask);
        w.U32At(at + 40, groups[i].cmdMask);
    }
    return out;
}

std::vector<uint8_t> ScEncodeAuthList(std::vector<ScUserEntryRec> const& users)
{
    size_t count = std::min<size_t>(users.size(), UINT16_MAX);
    std::vector<uint8_t> out(2 + kScUserEntrySize * count);
    platform::BeWriter w(out.data(), out.size());
    w.U16At(0, uint16_t(count));
    for (size_t i = 0; i < count; ++i) {
        // Not the mirror of the decoder's entry: the server has the group at 66 and a further u16
        // at 68, while here 66 is the changed byte, 67 stays zero and the group moves to 68.
        size_t at = 2 + kScUserEntrySize * i;
        scPutName(w, at, 33, users[i].name, sizeof users[i].name);
        scPutName(w, at + 33, 33, users[i].password, sizeof users[i].password);
        out[at + 66] = users[i].changed ? 1 : 0;
        w.U16At(at + 68, users[i].group);
    }
    return out;
}

std::vector<uint8_t> ScEncodeSoundList(CwSndRec const* sounds, uint32_t count)
{
    // No array means no sounds, whatever count says: the result is then the 8-byte header alone,
    // with count 0 and entry size 66.
    if (!sounds)
        count = 0;
    std::vector<uint8_t> out(8 + size_t(kScSoundEntrySize) * count);
    platform::BeWriter w(out.data(), out.size());
    w.U32At(0, count);
    w.U32At(4, kScSoundEntrySize);
    for (uint32_t i = 0; i < count; ++i) {
        size_t at = 8 + size_t(kScSoundEntrySize) * i;
        scPutName(w, at, 33, sounds[i].name, sizeof sounds[i].name);
        scPutName(w, at + 33, 33, sounds[i].fileName, sizeof sounds[i].fileName);
    }
    return out;
}

std::vector<uint8_t> ScEncodeRatings(PrCl_RatingRec const& ratings)
{
    std::vector<uint8_t> out(kScRatingSize);
    platform::BeWriter w(out.data(), out.size());
    out[0] = ratings.rated ? 1 : 0;
    // The ratings go to offsets 2, 4, 6 and 8, byte 1 staying zero. The cast keeps the bits of a
    // negative i16: -1 is sent as 0xFFFF.
    for (size_t i = 0; i < 4; ++i)
        w.U16At(2 + 2 * i, uint16_t(ratings.ratings[i]));
    return out;
}
