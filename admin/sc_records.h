#pragma once
// The server console's wire records: the world's directory entry, its bans, the commands and
// permissions groups can be given, the groups, the user accounts, the sound list and the ratings.
// Each is a pure decoder (server to client) or encoder (client to server); all numbers are
// big-endian and every record the client builds is zero-filled.
//
// Directory entry, "DrIn", both directions, 2116 bytes:
// | offset | size | field |
// |---|---|---|
// | 0 | 65 | directory name, C string |
// | 65 | 512 | world URL, C string: "brelm://" and the world's address |
// | 577 | 512 | picture URL, C string |
// | 1089 | 1024 | text, C string |
// | 2113 | 1 | flag 1 |
// | 2114 | 1 | flag 2 |
// | 2115 | 1 | flag 3 |
//
// Commands "CmLs" and permissions "PrLs", server to client, 4 + 40 x count bytes:
// | 0 | 2 | count, u16 |
// | 2 | 2 | padding |
// | 4 + 40i | 36 | name, C string |
// | 40 + 40i | 4 | its bit, u32 |
//
// Bans "BnLs", both directions, 4 + 72 x count bytes:
// | 0 | 4 | count, u32 |
// | 4 + 72i | 36 | name, C string |
// | 40 + 72i | 32 | eight u32 the client keeps and sends back |
// | 72 + 72i | 4 | restriction mask, u32 |
//
// Groups "GrLs", server to client: u16 may-add-delete at 0, u16 count at 2; client to server:
// u16 count at 0, 2 bytes of padding. Then, in both, 44-byte entries from offset 4:
// | 4 + 44i | 34 | name, C string |
// | 38 + 44i | 2 | rank, u16 |
// | 40 + 44i | 4 | permission mask, u32 |
// | 44 + 44i | 4 | command mask, u32 |
//
// User accounts "AuLs", 2 + 70 x count bytes, u16 count at 0, then 70-byte entries:
// | 2 + 70i | 33 | name, C string |
// | 35 + 70i | 33 | password, C string |
// server: | 68 + 70i | 2 | group, u16 (1-based position in the group list, 0 none) |
//         | 70 + 70i | 2 | a further u16, kept and never sent |
// client: | 68 + 70i | 1 | password changed, u8 |
//         | 69 + 70i | 1 | padding |
//         | 70 + 70i | 2 | group, u16 |
//
// Sounds "SdLs", client to server: u32 count, u32 entry size 66, then per sound its name and its
// file name (33-byte C strings).
//
// Ratings "Rtng", client to server, 10 bytes: u8 rated, padding, then four i16.
//
// A decoder checks its count against the payload (in 64-bit arithmetic) before it copies
// anything: a count the payload cannot hold refuses the whole reply with paramErr, and nothing
// is changed. Strings are copied within their fields and always terminated.

#include "chat/cw_protocol.h"
#include "chat/cw_window.h"
#include "platform/mac_errors.h"

#include <cstdint>
#include <vector>

constexpr uint32_t kScDirInfoSize = 2116;
constexpr uint32_t kScMaskEntrySize = 40;
constexpr uint32_t kScBanEntrySize = 72;
constexpr uint32_t kScGroupEntrySize = 44;
constexpr uint32_t kScUserEntrySize = 70;
constexpr uint32_t kScSoundEntrySize = 66;
constexpr uint32_t kScRatingSize = 10;

struct ScDirInfoRec {
    char name[65];
    char worldURL[512];
    char pictureURL[512];
    char text[1024];
    uint8_t flags[3];
};

struct ScMaskEntryRec {
    char name[36];
    uint32_t bit;
};

// values[0..7] are the world's own numbers, values[8] the restriction mask.
struct ScBanEntryRec {
    char name[36];
    uint32_t values[9];
};

struct ScGroupEntryRec {
    char name[34];
    uint16_t rank;
    uint32_t permMask;
    uint32_t cmdMask;
};

struct ScUserEntryRec {
    char name[33];
    char password[33];
    uint8_t changed;
    uint16_t group;
    uint16_t further;
};

struct ScGroupListRec {
    uint16_t mayAddDelete;
    std::vector<ScGroupEntryRec> groups;
};

// Decoders: noErr, or paramErr (nothing written) when the payload is short or its count does not
// fit it.
[[nodiscard]] OSErr ScDecodeDirInfo(chat::PayloadReader& in, ScDirInfoRec* out);
[[nodiscard]] OSErr ScDecodeBanList(chat::PayloadReader& in, std::vector<ScBanEntryRec>* out);
[[nodiscard]] OSErr ScDecodeMaskList(chat::PayloadReader& in, std::vector<ScMaskEntryRec>* out);
[[nodiscard]] OSErr ScDecodeGroupList(chat::PayloadReader& in, ScGroupListRec* out);
[[nodiscard]] OSErr ScDecodeAuthList(chat::PayloadReader& in, std::vector<ScUserEntryRec>* out);

// Encoders: the whole client record. Lists longer than their count field can say are cut to it.
std::vector<uint8_t> ScEncodeDirInfo(ScDirInfoRec const& dir);
std::vector<uint8_t> ScEncodeBanList(std::vector<ScBanEntryRec> const& bans);
std::vector<uint8_t> ScEncodeGroupList(std::vector<ScGroupEntryRec> const& groups);
std::vector<uint8_t> ScEncodeAuthList(std::vector<ScUserEntryRec> const& users);
std::vector<uint8_t> ScEncodeSoundList(CwSndRec const* sounds, uint32_t count);
std::vector<uint8_t> ScEncodeRatings(PrCl_RatingRec const& ratings);
