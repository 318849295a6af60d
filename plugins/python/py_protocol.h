#pragma once
// The messages between the Python scripting plugin and its script host. Every message is a
// 32-bit length in host order (both ends run on the same machine), then that many bytes: a type
// byte, a count of 32-bit integers and the integers, a count of strings and each string (a
// 32-bit length and its UTF-8 bytes). The plugin trusts nothing the host sends: a host runs
// code from the worlds, so every message is checked against its type's shape before use.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pyproto {

constexpr uint32_t kMaxMessage = 1u << 20;
constexpr uint8_t kMaxInts = 64;
constexpr uint8_t kMaxStrings = 8;

enum : uint8_t {
    // Plugin to host.
    kPrep = 1,   // ints {script id}; strings {name, text}
    kDelete = 2, // ints {script id}
    kCall = 3,   // ints {script id, handler, args...}; strings {args...}
    kAnswer = 4, // the answer to a query: ints and strings as the query wants
    // Host to plugin.
    kReady = 16,    // ints {1 when locked down, 0 when it runs nothing}; strings {why}
    kPrepared = 17, // ints {result, handler bits}; strings {traceback or ""}
    kQuery = 18,    // ints {query, args...}; strings {args...}
    kAction = 19,   // ints {action, args...}; strings {args...}
    kLog = 20,      // ints {0 line, 1 error}; strings {text}
    kDone = 21,     // ints {kind of value: 0 none, 1 text, 2 number, 3 truth; number}; strings {text}
};

// The handlers a script may define, by number (bit n of kPrepared's handler bits).
enum Handler : uint8_t {
    kSignOn, kEnter, kLeave, kInChat, kOutChat, kSpotHit, kSpotHitEx, kStateChange, kKeyDown, kMouseDown,
    kMouseUp, kRender, kHandlerCount,
};
extern char const* const kHandlerNames[kHandlerCount];

// Queries, answered during the call.
enum Query : int32_t {
    kMyId = 1, kUserName, kUsers, kUserPos, kRoomName, kRoomId, kSiteName, kSpots, kSpotState, kSpotTitle,
    kInSpot, kIsLocked, kMousePos, kMyRank, kMyGroup, kIsRegistered,
    kNumProps, kTopProp, kHaveProp, kSpotRect, kSpotDest,
    kQueryEnd,
};
// A prop is named by five 32-bit numbers.
constexpr size_t kPropIDInts = 5;
// The most props one set_props may name.
constexpr size_t kMaxSetProps = 9;
// The most integers a query and an action carry (with their own number first).
constexpr uint8_t kMaxQueryInts = 1 + kPropIDInts;
constexpr uint8_t kMaxActionInts = 1 + kPropIDInts * kMaxSetProps;
static_assert(kMaxActionInts <= kMaxInts);
// Actions, run in order after the handler.
enum Action : int32_t {
    kSay = 1, kWhisper, kLocalMsg, kStatus, kLogLine, kLogError, kRoomMsg, kGotoRoom, kSetPos, kHitSpot,
    kSetSpotState, kLockSpot, kFace, kFaceColor,
    kDraw, // ints {kDraw, DrawOp, args...}; strings {text}: replayed on the port, in drawing only
    kDirtyRect,
    kDonProp,    // ints {kDonProp, prop id (5)}
    kDoffProp,
    kSetProps,   // ints {kSetProps, prop ids (5 each)}
    kRemoveProp, // ints {kRemoveProp, prop id (5)}
    kClearProps,
    kDropProp,   // ints {kDropProp, h, v}
    kPutProp,    // ints {kPutProp, prop id (5), h, v}
    kDirtyUser,  // ints {kDirtyUser, user id}
    kPlaySound,  // strings {name}
    kSendData,   // ints {kSendData, flag, recipient ids...}; strings {type, data (raw bytes)}
    kActionEnd,
};
// send_data: a type of 1 to 16 characters, at most this many recipients and data bytes.
constexpr size_t kMaxDataType = 16;
constexpr size_t kMaxDataRecipients = kMaxActionInts - 2;
constexpr size_t kMaxSendData = 64 * 1024;
// What one call's actions may hold together; the plugin keeps them until the handler ends.
constexpr size_t kMaxQueuedActionBytes = 4u << 20;

// Drawing commands of brelm.draw.
enum DrawOp : int32_t {
    kForeColor = 1, kBackColor, kPenSize, kMoveTo, kLineTo, kFrameRect, kFillRect, kFrameOval, kFillOval, kText,
    kFont, kTextSize, kDrawOpEnd,
};
// The most drawing commands one call may leave; the rest are dropped.
constexpr size_t kMaxDrawCommands = 4096;

struct MessageRec {
    uint8_t type = 0;
    std::vector<int32_t> ints;
    std::vector<std::string> strings;
};

// The payload (without the length) of a message.
std::vector<uint8_t> Encode(MessageRec const& m);
// Reads a payload; false (and why) when it is malformed: trailing bytes, counts past the limits,
// strings past the payload, an unknown type, or a shape its type does not have.
bool DecodeHostMessage(uint8_t const* data, size_t size, MessageRec* out, std::string* why);
bool Decode(uint8_t const* data, size_t size, MessageRec* out, std::string* why);

// Blocking whole-message I/O on a socket; false at the end of the stream or on any error.
bool Send(int fd, MessageRec const& m);
// Reads one payload of at most kMaxMessage bytes; timeoutMs < 0 waits for ever. 0: a payload,
// 1: timed out, -1: closed or broken, -2: a length past the limit.
int ReceivePayload(int fd, std::vector<uint8_t>* out, int timeoutMs);

// Mac Roman and UTF-8. A character without a Mac Roman form becomes '?'.
std::string MacRomanToUtf8(std::string_view text);
std::string Utf8ToMacRoman(std::string_view text);

}
