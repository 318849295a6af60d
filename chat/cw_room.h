#pragma once
// Room change and room loading: the server's room messages ('Room' names the description, 'RmIn'
// gives the room's id, size, name and flags, 'RmNm' a room's name), the tear-down of the old room,
// the layout of the window for the room's size, the download of the description through the cache
// and, when it arrives, of everything the room shows (background, spot pictures, sounds), the room
// history (back and forward) and the chat window's fonts.
//
// 'RmIn' payload (big-endian, at most 74 bytes read; a shorter one reads as zero-filled):
//   offset size field
//   0      2    room id
//   2      2    width (each side is kept within 1..kCwMaxRoomSide)
//   4      2    height
//   6      66   room name, C string (at most 65 characters)
//   72     2    room flags (0x2: a 3-D room)
//
// Every download of room loading carries a CwDnldReqRec as its cache reference constant; a
// completion whose window has closed, or whose window has moved to another room or world, touches
// nothing of the window, and the record is freed once the transfer has ended.

#include "chat/cw_download.h"
#include "chat/cw_protocol.h"
#include "chat/cw_window.h"
#include "net/ca_entry.h"

#include <cstdint>

class ImageObject;
struct CwStateRec;
#include <string>

constexpr uint32_t kCwRoomInfoSize = 74;
constexpr uint32_t kCwRoomListEntrySize = 70;
constexpr int16_t kCwMaxRoomSide = 4095;
constexpr int16_t kCwMinWindowHeight = 196;
constexpr uint16_t kCwRoom3D = 0x2;
constexpr uint8_t kCwRoomDescLoaded = 0x1;

// The texts of room loading, as users see them.
constexpr char const* kCwCheckingRoomText = "Checking room description...";
constexpr char const* kCwRenderingRoomText = "Rendering room graphic...";
constexpr char const* kCwUnknownBackgroundText = "Unknown format for room background";

// The room change: history, tear-down of the old room, status text, and the request of the
// description (descName: a name under the world's base URL, or an absolute http(s) URL). 0, or
// the cache's error (logged as "Checking room description"); paramErr for a name whose URL would
// not fit (logged, nothing fetched).
[[nodiscard]] OSErr cwChangeRoom(char const* descName, WindowRef window);
// Lays the window out for the current room's size: both room offscreens at the room's size, the
// window's size, the view, status and entry rects and the icon buttons.
void cwAdjustRoom(WindowRef window);
// Empties the room without a new description (after an upload): spots and their pictures go, the
// background turns black and the whole room is redrawn. The users and loose props stay.
void cwResetRoom(WindowRef window);
// Fetches the room's background file name into the room (cwNewBkGrnd draws it): the one request
// of room loading and of the room editor's background field. noErr also when the room names none;
// paramErr for a name whose URL would not fit; memFullErr.
namespace chat {
[[nodiscard]] OSErr RequestRoomBackground(CwInfoHdl record);
}
// Re-lays a chat window (every chat window) out after the font preferences changed.
void cwWindowChangeFonts(WindowRef window);
void CwChangeFonts();
// The room history commands: ask the server for the room before (after) the current one; the
// request's result, or 0 when there is nowhere to go.
[[nodiscard]] OSErr CwBackRoom(WindowRef window);
[[nodiscard]] OSErr CwForwardRoom(WindowRef window);

// The cache's completions of room loading (see CaOpen); each returns 0.
// Frees the records of room downloads that the cache will never complete, once it has stopped or
// ended them all (at shutdown, after the cache is terminated).
void CwFreeRoomRequests();

uint32_t cwHndlRoomDesc(CaRef ref, uintptr_t request, Boolean done, Boolean replaced, int32_t error,
    char const* message);
uint32_t cwNewBkGrnd(CaRef ref, uintptr_t request, Boolean done, Boolean replaced, int32_t error,
    char const* message);
// Face pictures ('FImg'): the completion of chat::RequestFacePicture.
uint32_t cwHndlFaceImage(CaRef ref, uintptr_t request, Boolean done, Boolean replaced, int32_t error,
    char const* message);
uint32_t cwNewSpotGrp(CaRef ref, uintptr_t request, Boolean done, Boolean replaced, int32_t error,
    char const* message);
// A 3-D room's ground-plain file: the room's terrain.
uint32_t cwNewGrndPlain(CaRef ref, uintptr_t request, Boolean done, Boolean replaced, int32_t error,
    char const* message);

namespace chat {

// The record of the chat window a download request names, or null when that window has closed.
CwInfoHdl RequestWindow(CwDnldReqRec const* request);

// The URL of a file named by the world: an "http://" or "https://" name as it stands, any other
// appended to the base URL. Empty when the result would be longer than limit characters (such a
// URL is refused, never cut).
std::string ResolveWorldFile(char const* baseURL, char const* name, size_t limit = 255);

// Plays a world file through the download cache (sound class) when the cache has it at hand:
// 0 when it played or is still to come (a new URL starts its download and plays nothing now),
// else the cache's or the player's error. interrupt cuts a sound already playing.
[[nodiscard]] OSErr PlayCachedSound(char const* url, bool interrupt);

// Whether a description under this URL may come from the cache as it stands (".rmd" or ".rmz",
// any letter case); any other is fetched anew every time.
bool CacheableRoomDesc(char const* url);

// Records a room in the history as a room change does (unless navigating).
void RecordRoomHistory(CwInfoHdl record, uint16_t roomID);

// Asks for the window's current description again in full (the world says it changed): spots
// and the background-drawn flag are cleared first. 0 or the cache's error.
[[nodiscard]] OSErr ReloadRoomDesc(CwInfoHdl record);

// The room messages (the dispatcher's table points at them).
OSErr HandleRoom(CwInfoHdl record, PayloadReader& payload);
OSErr HandleRmIn(CwInfoHdl record, PayloadReader& payload);
OSErr HandleRmNm(CwInfoHdl record, PayloadReader& payload);
// What a click at a point of the room (room coordinates) acts on, tested in the order the click
// takes them: the user on top (the last arrived), passing over the own avatar while it wears
// nothing (a click there goes to what lies beneath it); the top loose prop; the first spot in list
// order; else the floor. The cursor shows the same answer.
enum class RoomHitKind : uint8_t { Floor, User, OwnAvatar, LooseProp, Spot };
struct RoomHitRec {
    RoomHitKind kind = RoomHitKind::Floor;
    CwUserRec* user = nullptr;     // User and OwnAvatar.
    CwLsPropRec* prop = nullptr;   // LooseProp, with its index in arrival order.
    uint16_t propIndex = 0;
    CwSpotRec* spot = nullptr;     // Spot.
};
RoomHitRec HitRoom(CwInfoHdl record, Point where);
// A click at a point of the room (room coordinates) acts on what HitRoom finds there: another
// user is whispered to (shift adds), the own avatar's top prop or a loose prop is dragged, a spot
// is clicked (CwSpotHit, walking), and on the empty floor the own avatar walks there.
void ClickRoom(CwInfoHdl record, Point where, bool shift);
// Asks the cache for a user's face picture (marked stale first, so a changed picture is fetched
// again); on arrival it goes to the user through SetFacePicture. 0 or the cache's error.
[[nodiscard]] OSErr RequestFacePicture(CwInfoHdl record, uint32_t userID, char const* url);
// The own avatar walks to a point of the room: 'UsMv' (i16 horizontal, i16 vertical) goes to the
// world.
void WalkTo(CwInfoHdl record, Point where);
// Requests a state's picture from url with the spot-picture completion (force: in full) and the
// download progress. 0, or the cache's error (the request record is freed then), memFullErr.
[[nodiscard]] OSErr RequestSpotPicture(CwInfoHdl record, CwSpotRec* spot, CwStateRec* state, char const* url,
    bool force);
// Deletes a spot picture that no state of the room shows any more (states share pictures).
void DropUnusedPicture(CwRoomRec* room, ImageObject* picture);
// Room loading, for a state with a picture name: true when the state fetches the picture (the
// first of the room to name it), which marks every other state of that name as sharing it;
// false for a state without a name or one already sharing.
bool ClaimPicture(CwRoomRec* room, CwStateRec* state);
// A spot picture arrived for state: it and the states sharing its name show picture (the room
// owns it now); pictures they showed before are deleted once no state shows them.
void SetStatePicture(CwRoomRec* room, CwStateRec* state, ImageObject* picture);
// 'LMsg': a C string logged as a server line.
OSErr HandleLMsg(CwInfoHdl record, PayloadReader& payload);

}
