#pragma once
// Talk from the server: the wire handlers of 'Talk', 'xTlk' and 'CrTk', and the line's way into
// the log, the balloons and speech. The client's own talk and the entry line are declared with
// the users (chat/cw_users.h).
//
// 'Talk' and 'xTlk' (big-endian):
//   offset size field
//   0      4    u32 speaker's user id
//   4      1    text length n
//   5      n    text, Mac Roman (cut where the payload ends)
//
// 'CrTk' (a whisper from another room):
//   offset size field
//   0      4    u32 speaker's user id
//   4      4    u32 colour 0x00RRGGBB of the sender
//   8      33   sender's name, C string
//   41     1    text length n
//   42     n    text, as above

#include "chat/cw_protocol.h"
#include "chat/cw_window.h"

#include <cstdint>
#include <span>

// Incoming talk (whisper: 'xTlk' and 'CrTk'); senderName (C string) and colour may be null.
// 0, a script's or plugin's swallowing result, or the memory error.
[[nodiscard]] OSErr cwUserTalk(CwInfoHdl record, uint32_t speaker, uint8_t const* text, uint8_t whisper,
    char const* senderName, RGBColor const* colour);
OSErr CwExtUserTalk(WindowRef window, uint32_t speaker, uint8_t const* text, uint8_t whisper,
    char const* senderName, RGBColor const* colour);

namespace chat {

// The talk messages' handlers ('Talk', 'xTlk', 'CrTk'), for InstallHandlers.
std::span<HandlerRec const> TalkHandlers();

}
