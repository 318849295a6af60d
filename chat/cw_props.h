#pragma once
// Props in a chat window: the list each user wears (drawn by the avatar compositing), and the
// loose props lying in the room. This module keeps both, exchanges them with the world and fetches
// the props the client does not hold yet through the prop store; a prop that arrives re-renders
// its wearers and gives loose props their pictures.
//
// Prop identifiers on the wire are five big-endian u32. A prop reference (60 bytes):
//   offset size field
//   0      20   prop id
//   20     4    u32 version (the record's modification date)
//   24     36   file name on the world's prop server, C string (35 characters at most)
//
// From the server:
//   'Plst'  u32 user id, u16 count, u16 pad, count references (bottom first)     8 + 60n
//   'PAvl'  prop id, file name (C string, 35 characters at most)                 20 + len + 1
//   'RPrp'  prop id                                                              20
//   'LPrp'  reference, i16 h, i16 v                                              64
//   'LpLs'  u16 count, u16 pad, count 64-byte entries as 'LPrp'                 4 + 64n
//   'MLPr'  prop id, u16 index, i16 h, i16 v                                     26
//   'DlPr'  prop id, u16 index                                                   22
// To the server:
//   'Plst'  u16 count, u16 0, count x (prop id, u32 version)                     4 + 24n
//   'PDta'  prop id, u32 version, u32 record size, the big-endian record         28 + size
//   'LPrp'  prop id, u32 version, i16 h, i16 v                                   28
//   'MLPr'  prop id, u16 index, i16 h, i16 v, 2 zero bytes                       28
//   'DlPr'  prop id, u16 index, 2 zero bytes                                     24
// A count is checked against the payload before anything of it is read. Versions sent are the
// store's (0 when the prop cannot be read).

#include "chat/cw_protocol.h"
#include "chat/cw_window.h"
#include "props/pm_store.h"

#include <cstdint>
#include <vector>

struct CwUserRec;

constexpr uint32_t kCwPropRefSize = 60;
constexpr uint32_t kCwLoosePropSize = 64;
constexpr uint16_t kCwMaxWornProps = 0xFFFF; // The count field's limit: a don past it is refused.
constexpr int kCwMaxFrames = 15;
constexpr int16_t kCwPropsButton = 1400;     // Control references highlighted while a prop is dragged.
constexpr int16_t kCwSpareButton = 1403;
constexpr OSErr kCwPropChestErr = -54;       // An owner-bound prop that may not be stored.

// A user's worn list, kept in a handle: this header, then count identifiers (host order) in
// wearing order, the top prop last.
struct CwPropLstRec {
    uint16_t count;
    uint8_t head;  // 1 when a worn prop the store could give is a head prop.
    uint8_t pad;
    PmPropID ids[1];
};
constexpr size_t kCwPropLstHeader = 4;

// One loose prop of the room, in a doubly linked list in order of arrival (numbered from 0).
struct CwLsPropRec {
    CwLsPropRec* next;
    CwLsPropRec* previous;
    PmPropID id;
    Rect rect;           // Room coordinates: the prop's size centred on (h, v); empty until known.
    RgnHandle region;    // Its opaque pixels in room coordinates; null until its picture is known.
    PixMapHandle image;  // 32-bit, (0, 0, height, width); null until known.
    PixMapHandle mask;   // 8-bit grey.
    int16_t h, v;
};

// ---- The own user's props (each: dirty, compose, dirty, send 'Plst') -------------------------

// fnfErr when the own user is not in the room; the store's error when the prop cannot be read;
// paramErr when the list is full.
[[nodiscard]] OSErr CwPrp_DonProp(WindowRef window, PmPropID const& id);
// Takes the lowest worn prop with this id off. fnfErr when not in the room.
[[nodiscard]] OSErr CwPrp_RemoveProp(WindowRef window, PmPropID const& id);
void CwPrp_DoffProp(WindowRef window);
void CwPrp_Naked(WindowRef window);
// Local prop index (of the prop store): off when worn, else on top.
[[nodiscard]] OSErr CwPrp_ToggleProp(WindowRef window, int index);
// Replaces the own list; with nobody at all in the room only 'Plst' is sent. fnfErr when users
// are present but not the own user.
[[nodiscard]] OSErr CwPrp_Set(WindowRef window, uint16_t count, PmPropID const* ids);
uint16_t CwPrp_NumProps(WindowRef window);
// The top prop's id; all zeros when none is worn or the own user is not in the room.
void CwPrp_TopProp(WindowRef window, PmPropID* out);
[[nodiscard]] OSErr CwPrp_RebuildAvatar(WindowRef window, uint32_t userID);

// ---- Room and server --------------------------------------------------------------------------

// Sends 'Plst' for the own user. fnfErr when not in the room; the memory error; the send's.
[[nodiscard]] OSErr cwPrp_SendList(CwInfoHdl record);
// A prop reference of a server message, host order.
struct CwPropRefRec {
    PmPropID id;
    uint32_t version;
    char fileName[kPmMaxName + 1];
};
// A user's list from the server: replaces the list, fetches what is missing (refcon: this window)
// and composes. fnfErr when the user is not in the room; else the last prop request's result.
[[nodiscard]] OSErr cwPrp_ChangeProp(CwInfoHdl record, uint32_t userID, uint16_t count, CwPropRefRec const* refs);
// 'RPrp': sends the prop's record as 'PDta'; a failure is logged as "sending prop to server".
void cwPrp_SendProp(CwInfoHdl record, PmPropID const& id);
// 'PAvl': fetches the newer version; failures other than 0 and -3215 are logged.
void cwPrp_UpdateProp(CwInfoHdl record, PmPropID const& id, char const* fileName);
// Loose props (index: position in the room's list, from 0).
[[nodiscard]] OSErr CwPrp_AddLsProp(WindowRef window, PmPropID const& id, char const* fileName, int16_t h, int16_t v);
void CwPrp_MvLsProp(WindowRef window, PmPropID const& id, uint16_t index, int16_t h, int16_t v);
void CwPrp_DlLsProp(WindowRef window, PmPropID const& id, uint16_t index);
// The same for a window's record (the dispatcher's handlers).
[[nodiscard]] OSErr cwPrp_AddLsProp(CwInfoHdl record, PmPropID const& id, char const* fileName, int16_t h, int16_t v);
void cwPrp_MvLsProp(CwInfoHdl record, PmPropID const& id, uint16_t index, int16_t h, int16_t v);
void cwPrp_DlLsProp(CwInfoHdl record, PmPropID const& id, uint16_t index);
void cwPrp_ClearLsProps(CwInfoHdl record);
// The prop store's arrival hook: refcon is a chat window's identifier (see chat::PropRefcon); a
// window closed since the request touches nothing.
void CwPrp_Received(uintptr_t refcon, PmPropID const& id);
[[nodiscard]] OSErr CwPrp_SendLooseProp(WindowRef window, PmPropID const& id, int16_t h, int16_t v);
// The drag feedback while the button is held: the prop follows the mouse, drawn straight to the
// window (the room offscreen is untouched); buttons 1400 and 1403 light up while the mouse is over
// them. On release: *where is the last point in room coordinates and *control the lit button, or
// null. paramErr when the prop cannot be read or decoded (nothing is dragged).
[[nodiscard]] OSErr CwPrp_DragDrop(CwInfoHdl record, PmPropID const& id, Point* where, ControlRef* control);
void CwPrp_ListClose(WindowRef window);
void CwPrp_FaceClose(WindowRef window);

namespace chat {

// The prop messages' handlers, for InstallHandlers. The store's arrival hook (gPmPropReceived) is
// CwPrp_Received, set by the window's opening.
std::span<HandlerRec const> PropHandlers();
// Appends an identifier as the wire has it (five big-endian words).
void PutPropID(std::vector<uint8_t>& out, PmPropID const& id);
// The identifier that fetches carry for this window (never reused within a run).
uintptr_t PropRefcon(CwInfoHdl record);
// The open chat window with that identifier, or null.
CwInfoHdl RecordOfPropRefcon(uintptr_t refcon);

// Worn lists (host order).
uint16_t WornCount(CwUserRec const* user);
PmPropID const* WornIDs(CwUserRec const* user);
bool WornHead(CwUserRec const* user);

// A held prop, decoded: kept by identifier until the store or a fetch changes it.
struct DecodedPropRec {
    PmPropRec header;
    PixMapHandle image;  // 32-bit, (0, 0, height, width).
    PixMapHandle mask;   // 8-bit grey.
    RgnHandle region;    // The opaque pixels, in the picture's own coordinates.
};
// The prop as the store holds it now, decoded, without fetching anything; null when it is not
// held, cannot be read or does not decode.
DecodedPropRec const* HeldProp(PmPropID const& id);
// Drops the decoded copy of one prop (a fetch brought a new version), or of all.
void ForgetHeldProp(PmPropID const& id);
void ForgetHeldProps();

// The users' animation: every half second each user's next frame is shown.
void AdvanceFrames(CwInfoHdl record);
// Loose props into the current port (the view offscreen), clipped by the dirty region.
void DrawLooseProps(CwInfoHdl record);
// The loose prop that takes a click at where (room coordinates): the last in list order whose
// region holds the point; its index in *index. Null when none.
CwLsPropRec* LoosePropAt(CwInfoHdl record, Point where, uint16_t* index);

// Clicks (room coordinates): the own user's top prop, or a loose prop, dragged and dropped.
// option: the modifier at the click (copy rather than move).
void DragWornProp(CwInfoHdl record, bool option);
void DragLooseProp(CwInfoHdl record, CwLsPropRec* prop, uint16_t index, bool option);
// Stores a prop into the local prop store as the props button and saveprop spots do: an
// owner-bound prop without an owner takes the community identity; one with an owner, or any while
// no identity is known, is refused with kCwPropChestErr and "placing prop in propchest" is logged.
[[nodiscard]] OSErr StorePropInChest(CwInfoHdl record, PmPropID const& id);
// A spot with the saveprop flag: every worn prop of the own user is stored.
void StoreWornProps(CwInfoHdl record);
// A state's props: worn (CwPrp_Set), or all taken off when the state has none.
void WearStateProps(CwInfoHdl record, PmPropID const* ids, uint16_t count);

}
