#pragma once
// The chat window's sounds table and its sounds window. The table holds the world's sounds, as
// the last 'SdLs' listed them, followed by the user's own sound files (gSounds); the table made at
// log-on holds only the own ones. Each 'SdLs' replaces the table whole, prefetches every world
// sound through the download cache and refreshes an open sounds window's rows.
//
// 'SdLs' payload (big-endian; the same layout goes to the world from the server console):
//   offset size           field
//   0      4              u32 count
//   4      4              u32 entry size (66 from us; at least 66 from a world)
//   8      count x size   entries: name, 33 bytes (C string); file name, 33 bytes (C string),
//                         relative to the media base URL, at offset 33 of the entry
// A reader steps from entry to entry by the received entry size. An entry size under 66, or a
// count whose entries the payload does not hold, is refused: "Processing sound list" is logged
// with paramErr and the old table stays.

#include "chat/cw_protocol.h"

#include <cstdint>

constexpr uint32_t kSdEntrySize = 66;
constexpr SRefCon kCwSoundsButtonRef = 1402; // The chat window's icon button that opens the window.
constexpr uint32_t kSdNameField = 33;
constexpr char const* kSdListText = "Processing sound list";

namespace chat {

// Replaces the table: the count world entries, then every own sound. memFullErr when the table
// cannot be made (the window is then left without sounds).
[[nodiscard]] OSErr ReplaceSoundTable(CwInfoHdl record, CwSndRec const* world, uint32_t count);
void FreeSoundTable(CwInfoHdl record);
// 'SdLs'.
OSErr HandleSdLs(CwInfoHdl record, PayloadReader& payload);
// The sounds module's handlers, for InstallHandlers.
std::span<HandlerRec const> SoundHandlers();

// The chat window's sounds button: opens its sounds window, or brings the open one to the front.
void OpenSoundsWindow(CwInfoHdl record);
// Closes the chat window's sounds window when open.
void CloseSoundsWindow(CwInfoHdl record);

}

// The sounds window tells its chat window that it is gone.
void CwKillSoundList(WindowRef window);
