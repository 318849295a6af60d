#pragma once
// Spots at work: clicking a spot, changing a spot's state locally or through the world, locking,
// the chained actions a state queues and the queue that runs them once per connected heartbeat
// pass, the world's spot messages, the room editor's helpers and the accessors plugins use.
//
// A spot is locked when it is closable (spot flag 0x20) and its current state is not 0.
//
// Messages (big-endian):
//   'SpSt' client, 6 bytes: u8 0, u8 0, i16 state, i16 spot id
//   'SpSt' server, 6 bytes: u8 toggle, u8 (not read), i16 state, i16 spot id
//   'RmLk' client, 8 bytes: u8 lock, u8 0, u16 current room id, u16 spot id,
//                           u16 that spot's destination room (0 when there is no such spot)
//   'RmLk' server, 3 bytes: u16 room id, u8 locked (non-zero)
// A server message shorter than its layout is a protocol error (the guard text is logged); a spot
// or room the window does not know is ignored.
//
// The action queue holds at most kCwActionSlots actions in a block made on first use and freed
// by each run; the count and the block are kept under the window's action mutex. Actions queued
// while a run is under way (by the states it enters, or put back) run on the next pass, so a
// state's pause holds back the chained actions it queued behind its timer and a chain advances
// one link a pass.

#include "chat/cw_protocol.h"
#include "chat/cw_window.h"

#include <cstdint>

struct CwSpotRec;
struct CwStateRec;

enum CwAction : uint8_t {
    kCwActInvrtToggle = 0,
    kCwActIncrement = 1,
    kCwActDecrement = 2,
    kCwActLock = 3,
    kCwActSetState = 4,
    kCwActTimer = 5,
};

// One slot of the action queue.
struct CwSpotActionRec {
    uint8_t kind;        // CwAction
    int16_t sourceSpot;  // The spot whose state queued the action.
    int16_t targetSpot;  // The spot acted on (kinds 0 to 4).
    uint8_t global;      // Ask the world ('SpSt', 'RmLk') instead of changing locally.
    uint32_t extra;      // Set state: the state (low 16 bits, signed); timer: the tick it ends at.
};

// A click on a spot at where (window coordinates). walk: the own avatar may walk there. The
// result of the last request made (0 when none was).
[[nodiscard]] OSErr CwSpotHit(WindowRef window, int16_t spot, Point where, Boolean walk);

// request 1 asks the world ('SpSt'; nothing changes here until its answer); request 0 enters the
// state locally (clamped to 0..the spot's highest state).
void CwSetSpotState(CwInfoHdl record, int16_t spot, int16_t state, Boolean request);
// The next state, when the current one is below the highest.
void CwIncrementSpot(CwInfoHdl record, int16_t spot, Boolean request);
// The previous state, when the current one is 1 or more.
void CwDecrementSpot(CwInfoHdl record, int16_t spot, Boolean request);
// The highest state when on, else 0.
void CwToggleSpot(CwInfoHdl record, int16_t spot, Boolean on, Boolean request);
// 0 when the current state is not 0, else the highest.
void CwInvrtToggleSpot(CwInfoHdl record, int16_t spot, Boolean request);
// CwSetSpotState for a window; paramErr for a window that is no chat window.
OSErr CwExtSetSpotState(WindowRef window, int16_t spot, int16_t state, Boolean request);

// 'RmLk' asking to lock the current room when it is not locked, and to unlock it when it is,
// naming the current room, the spot and the spot's destination room. cwSend's result.
[[nodiscard]] OSErr CwReqRoomLock(CwInfoHdl record, int16_t spot);
// For a closable spot: 'RmLk' asking for lock (1) or unlock (0) when the spot's lock state
// differs from it; paramErr for an unknown or not closable spot; else 0.
[[nodiscard]] OSErr CwLockSpot(WindowRef window, int16_t spot, Boolean lock);

// Queues an action; a full queue logs "action queue full" and drops it, a failed block "adding
// action to que" with the memory error.
void cwAddAction(CwInfoHdl record, uint8_t kind, int16_t sourceSpot, int16_t targetSpot, uint8_t global,
    uint32_t extra);
// Runs the queue once (nothing while the room editor is open).
void cwProcessActQue(CwInfoHdl record);

// Start and end of a state's embedded object: the browser-plugin host is asked for an instance
// (chat/cw_plugins.h); when none results, "Plugin failed" is logged with paramErr.
void cwStartNP(CwInfoHdl record, CwSpotRec* spot, CwStateRec* state);
void cwStopNP(CwInfoHdl record, CwSpotRec* spot, CwStateRec* state);

// The room editor's operations on the edited spot (null: none).
void cwSetEditSpot(WindowRef window, CwSpotRec* spot);
void cwRefreshEditSpot(WindowRef window, CwSpotRec* spot);

// Accessors by spot id (a window that is no chat window has no spots).
int16_t CwGetSpotCount(WindowRef window);
int16_t CwGetIdxSpot(WindowRef window, int16_t index);     // -1 when none.
int16_t CwGetSpotState(WindowRef window, int16_t spot);    // 0 when no such spot.
OSErr CwGetSpotTitle(WindowRef window, int16_t spot, char* out);     // out: 256 bytes.
OSErr CwGetSpotDestRoom(WindowRef window, int16_t spot, int16_t* out);
OSErr CwGetSpotBoundRect(WindowRef window, int16_t spot, Rect* out);
Boolean CwSpotLocked(WindowRef window, int16_t spot);
// Whether the own avatar's position lies inside the spot's region (false when either is missing).
Boolean CwUserInSpot(WindowRef window, int16_t spot);

namespace chat {

constexpr uint8_t kSpotStateSize = 6;
constexpr uint8_t kRoomLockSize = 3;

// The spot of the room with this id, or null.
CwSpotRec* FindSpot(CwInfoHdl record, int16_t spot);
// The state of the spot with this id, or null.
CwStateRec* FindState(CwSpotRec* spot, int16_t state);
bool SpotLocked(CwSpotRec const* spot);

// The bounding box of the spot's points (room coordinates); empty without points.
Rect SpotBounds(CwSpotRec const* spot);
// The running embedded objects: idle time for each current state's instance (with the mouse's
// room position), an update for each, the mouse-up for every state's instance, and the key
// offered to them (within a spot, until one takes it); true when the last answer took the key.
void NpIdle(CwInfoHdl record);
void NpUpdate(CwInfoHdl record);
void NpMouseUp(CwInfoHdl record, EventRecord const* event);
bool NpKeyDown(CwInfoHdl record, EventRecord const* event);

// Room loading: what entering the current state of each spot starts (the embedded object, the
// own user's props, the pause and the chained actions), queued through cwAddAction.
void QueueCurrentStates(CwInfoHdl record);
// Empties the queue and frees its block (room change, description reload, end of connection,
// window close).
void DiscardActions(CwInfoHdl record);

OSErr HandleSpSt(CwInfoHdl record, PayloadReader& payload);
OSErr HandleRmLk(CwInfoHdl record, PayloadReader& payload);

}
