#pragma once
// The users of the room and their talk. The server's room messages fill a list of CwUserRec in
// order of arrival; each user carries its avatar (a 160 x 160 cell composed from its face), its
// screen region (avatar and name tag, for hit testing and dirtying), its speech channel and its
// chat balloons. Talk from the server becomes log lines, balloons and speech; the client's own
// talk, whispers, moves and attributes go out from here.
//
// User record on the wire (60 bytes, big-endian; 'RmOc', 'RmEn', 'Name'):
//   offset size field
//   0      4    u32 user id
//   4      2    i16 horizontal position
//   6      2    i16 vertical position
//   8      36   name, C string (kept to 33 characters)
//   44     4    u32 flags (bit 0: badge)
//   48     2    u16 voice: 1..21, an entry of the speech voice table; 0 none
//   50     2    not read
//   52     4    u32 face colour 0x00RRGGBB
//   56     2    u16 face number
//   58     2    not read
//
// 'RmOc': u16 count, 2 bytes not read, then the records (never more than the payload holds).
// 'xTlk' from the client: u16 count n, u16 0, n u32 ids, the text with its length byte, 4 zero bytes.
// 'Mv3D' from the client: 48 bytes, floats little-endian at 0, 4, 8 (position) and 24, 28, 32
// (angles), the rest zero; from the server: u32 id, u32 unused, then that record.

#include "chat/cw_protocol.h"
#include "chat/cw_window.h"
#include "platform/speech/speech.h"

#include <cstdint>

class ImageObject;

constexpr uint32_t kCwUserWireSize = 60;
// The most users a room holds: a world that announces more has the rest refused (logged once).
constexpr uint16_t kCwMaxRoomUsers = 4096;
constexpr char const* kCwRoomFullText = "More users than a room can hold: the rest are not shown";
constexpr int kCwMaxUserName = 33;
constexpr int kCwMaxWhisperTargets = 1024;
constexpr uint32_t kCwUserBadge = 0x1;
constexpr uint32_t kCwUserWhisperTarget = 0x1;
constexpr int16_t kCwCellSize = 160;
constexpr int16_t kCwCellOriginH = 80;   // The user's position in the avatar cell.
constexpr int16_t kCwCellOriginV = 107;

// The texts of this module, as users see them.
constexpr char const* kCwStopWhisperText = "Click here to stop whispering";

struct CwUserRec {
    CwUserRec* next;
    CwUserRec* previous;
    uint32_t id;
    uint32_t flags;
    uint32_t marks;
    Point position;
    float pos3D[3];
    float angles3D[3];
    float sentPos3D[3];
    float sentAngles3D[3];
    uint8_t name[34];              // Length-prefixed, at most 33 characters.
    uint16_t face;
    RGBColor faceColor;
    ImageObject* facePicture;
    uint8_t reRender;
    int16_t anchors[3][2];         // (h, v) offsets of talk and shout, thought, sign balloons.
    RgnHandle region;
    SpeechChannel speech;
    cwChatRec* balloonsHead;
    cwChatRec* balloonsTail;
    Handle wornProps;
    PixMapHandle compositeImage;
    PixMapHandle compositeMask;
    PixMapHandle shownImage;
    PixMapHandle shownMask;
    uint16_t frameIndex;
    uint16_t frameCount;
    PixMapHandle frameImages[15];
    PixMapHandle frameMasks[15];
    uint32_t glTexture;
    char faceURL[257];             // The picture last asked for: an older one arriving late is dropped.
};

// ---- Handlers --------------------------------------------------------------------------------

// Adds a user at the tail of the room's list (an id already present is replaced, so no second
// avatar). The avatar is composed later (RenderPendingUsers), and only while it is in the room's
// view. A new user past kCwMaxRoomUsers is refused (the first refusal of a room is logged).
// 0, the memory error, or the speech channel's error (the user stays, without a voice).
[[nodiscard]] OSErr cwAddUser(CwInfoHdl record, uint32_t id, Point position, uint8_t const* name, uint16_t voice,
    uint32_t colour, uint16_t face, uint32_t flags);
void cwRmveUser(CwInfoHdl record, uint32_t id);
// Frees a user with everything it holds and unlinks it; its region and shown balloons are dirtied.
void cwDeleteUser(CwInfoHdl record, CwUserRec* user);
void cwMoveUser(CwInfoHdl record, uint32_t id, Point position);
void cwChangeUsername(CwInfoHdl record, uint32_t id, uint8_t const* name);
void cwSetFace(CwInfoHdl record, uint32_t id, uint16_t face);
void cwSetRGBFaceColor(CwInfoHdl record, uint32_t id, uint32_t colour);
void cwSetBadge(CwInfoHdl record, uint32_t id, bool on);
void cwChangeUserVoice(CwInfoHdl record, uint32_t id, uint16_t voice);

// ---- Operations -------------------------------------------------------------------------------

// Plays a sound of the sounds table by name; fnfErr when the table has none of that name.
[[nodiscard]] OSErr CwPlaySound(WindowRef window, char const* name);
void CwSetWhisper(WindowRef window, uint32_t id, bool add);
void cwClearWhisper(CwInfoHdl record);
// text is length-prefixed. 0 or the send's error.
OSErr CwSendChat(WindowRef window, uint8_t const* text, bool allowWhisper);
OSErr cwSendChat(CwInfoHdl record, uint8_t const* text);
OSErr cwSendWhisper(CwInfoHdl record, uint8_t const* text);
OSErr CwExSendWhisper(WindowRef window, uint16_t count, uint32_t const* ids, uint8_t const* text);
OSErr cwSendMoveRequest(CwInfoHdl record, Point position);
OSErr CwExtSendMoveRequest(WindowRef window, Point position);
OSErr cwSend3DMoveRequest(CwInfoHdl record, CwUserRec* ownUser);
OSErr CwChangeFace(WindowRef window, uint16_t face);
OSErr CwChangeFaceColor(WindowRef window, RGBColor colour);
OSErr CwChangeVoice(WindowRef window, uint16_t voice);
OSErr CwToggleBadge(WindowRef window);

// Dirties the screen region of the user with that id; nothing when there is none.
void CwDirtyUserRegion(WindowRef window, uint32_t id);

// ---- Avatars ----------------------------------------------------------------------------------

// Marks a new user for composing (its worn list is made by EnsureWornList when first needed); 0.
// The cell maps are made by cwPrp_RenderAll for a user inside the room and freed for
// one outside it.
[[nodiscard]] OSErr cwPrp_CreatePropLst(CwInfoHdl record, CwUserRec* user);
// Composes the avatar again (the face, as nobody wears props yet) and the name tag's region.
void cwPrp_RenderAll(CwInfoHdl record, CwUserRec* user);
// Draws the face into the composite; -1 without a face picture and without a built-in face.
OSErr cwPrp_RenderFace(CwInfoHdl record, CwUserRec* user);
int cwPrp_UpdateCurrAV(CwInfoHdl record, CwUserRec* user);
// Uploads the shown avatar as the user's card texture in the window's 3-D view: noErr, or why not.
int cwPrp_texture(CwInfoHdl record, CwUserRec* user);
void cwPrp_DisposePropLst(CwInfoHdl record, CwUserRec* user);
// The avatar layer, into the current port (the view offscreen), clipped by the dirty region.
void cwDrawAvatars(WindowRef window, bool drawNames);
void cwDrawName(WindowRef window, CwUserRec* user);

namespace chat {

// The handlers of the room's user messages, for InstallHandlers.
std::span<HandlerRec const> UserHandlers();
// A colour as the wire has it (0x00RRGGBB), in the toolbox's 16-bit channels.
RGBColor WireColour(uint32_t colour);
// The user of the room with that id, or null.
CwUserRec* FindUser(CwInfoHdl record, uint32_t id);
// Every user and free balloon goes (room change, end of the connection); the counts follow.
void ClearUsers(CwInfoHdl record);
// A face picture arrived for url: the user (still in the room, and still wanting that picture)
// takes it and is composed again; false (the caller keeps the picture) otherwise.
bool SetFacePicture(CwInfoHdl record, uint32_t userID, char const* url, ImageObject* picture);
// The user's worn list, made empty on first use (a user wearing nothing has none); false only
// when memory is short or there is no user.
bool EnsureWornList(CwUserRec* user);
// Heartbeat: composes the avatars whose re-render flag is set.
void RenderPendingUsers(CwInfoHdl record);
// The name tag's rectangle of a user at position with name (length-prefixed), measured in the
// tag's font: from one pixel left of the text to two right of it, from v - 5 to v + ascent + descent.
Rect NameTagRect(CwInfoHdl record, Point position, uint8_t const* name);
// The users tested from the last arrived to the first; null when the point is on none.
CwUserRec* UserAt(CwInfoHdl record, Point where);

// The application's speech channel, as the application sets it (a pointer to its global, so a
// new channel is seen at once); null: none.
void SetAppSpeechChannel(SpeechChannel const* channel);
SpeechChannel AppSpeechChannel();
// Whether speech is available at all (the start-up capability); the application sets it.
void SetSpeechAvailable(bool available);
// What is spoken passes through here: channel and text as SpeakText takes them. A hook (tests)
// sees every line and may stand for the engine (return true: handled, nothing else is spoken).
using SpeakHook = bool (*)(SpeechChannel channel, uint8_t const* text, int32_t length);
void SetSpeakHook(SpeakHook hook);
// Whether the channel still has something to be heard (its status); a hook may answer for it.
using SpeakingHook = int (*)(SpeechChannel channel); // -1: no answer.
void SetSpeakingHook(SpeakingHook hook);
bool ChannelSpeaking(SpeechChannel channel);

// The entry line and the users: Return with the text (Mac Roman, any length) sends it as talk or
// as a whisper in whisper mode (cut to 255 bytes) and records it in the history; an empty text
// does nothing. True when something was sent.
bool SendEntryLine(CwInfoHdl record, uint8_t const* text, size_t length);
// The history browsing: up (back) or down (forward); the line to show into out (length-prefixed),
// false when there is none to show.
bool BrowseHistory(CwInfoHdl record, bool up, uint8_t out[256]);
// A key with the entry active: Return (and Enter) send the line, up and down browse the history.
// False for any other key (it goes to the entry).
bool EntryKey(CwInfoHdl record, uint8_t key, bool repeated);
// An arrow key with the entry inactive walks the own avatar step pixels; false for other keys.
bool EntryInactiveArrow(CwInfoHdl record, uint8_t key, int16_t step);
// The own avatar walks: moved locally and 'UsMv' sent; nothing when the own user is not in the room.
void WalkOwnAvatar(CwInfoHdl record, int16_t dh, int16_t dv);

}
