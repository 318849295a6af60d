#pragma once
// The room list and the user list: two floating windows of a chat window. The room list shows
// every room of the world with its number of users and goes to a room on a double click or the
// "Go" button; the user list shows every user with the room the user is in, makes the selected
// users the whisper targets and goes to a user's room. Each window asks the world for its list
// when it opens ('Rmls' / 'Ulls'), takes the answer and later single-entry updates ('RlUd' /
// 'UlUd'), and tells the world when it closes ('RlSt' / 'UlSt').
//
// Wire records (big-endian):
//   room entry, 70 bytes ('Rmls' after a u16 count; 'RlUd' alone)
//     0  u16      room id
//     2  u16      number of users
//     4  u8       flags (not 0: the count is not shown)
//     5  char[65] room name, C string of at most 64 characters
//   user entry, 40 bytes ('Ulls' after a u32 count; 'UlUd' alone)
//     0  u32      user id
//     4  char[34] user name, C string of at most 33 characters
//     38 u16      room id; 0 in 'UlUd': the user left the world
//
// Counts are bounded by the payload: a list never reads past its message, and a count that
// claims more entries than the message holds is cut to the whole entries there (logged). Names are
// copied with their bound and always terminated.
//
// Ownership: each window's record is its reference constant, made by RlOpen / UlOpen and freed
// with everything it holds by RlClose / UlClose. List cells hold pointers (8 bytes) to entries
// the record owns; an entry is freed only after its row is gone.

#include "chat/cw_protocol.h"
#include "chat/cw_window.h"
#include "platform/control/control.h"
#include "platform/list/list.h"
#include "platform/window/window.h"

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

constexpr int16_t kRlWindowID = 1600;   // 'WIND' and the "Go" 'CNTL'.
constexpr int16_t kUlWindowID = 2200;
constexpr uint32_t kRlEntrySize = 70;
constexpr uint32_t kUlEntrySize = 40;
constexpr uint32_t kRlTag = 0x526C5374; // 'RlSt'
constexpr uint32_t kUlTag = 0x556C5374; // 'UlSt'

struct RlRoomEntryRec {
    uint16_t id;
    uint16_t users;
    uint8_t flags;
    char name[65];
};

struct UlUserEntryRec {
    uint32_t id;
    char name[34];
    uint16_t room;
};

// The two windows share their frame: window, owner, list, "Go" button, set-up flag.
struct LsWindowRec {
    uint32_t tag;
    WindowRef window;
    WindowRef chatWindow;
    ListHandle list;
    ControlRef go;
    uint8_t setUp;         // Set at the end of opening; drawing and activation wait for it.
    void (*goTo)(LsWindowRec* rec, int16_t row);  // A double click on a row, or the button.
    void (*listClicked)(LsWindowRec* rec);        // Any other click in the list; may be null.
};

struct RlInfoRec : LsWindowRec {
    // The entries of the last 'Rmls', in message order; an earlier list's entries go with it.
    std::vector<std::unique_ptr<RlRoomEntryRec>> rooms;
};

struct UlInfoRec : LsWindowRec {
    std::unordered_map<uint32_t, std::unique_ptr<UlUserEntryRec>> users; // By user id.
    // The names of the last routed 'Rmls', by room id. Rows look their room's name up here when
    // they are drawn, so no row keeps a pointer into a list that a later 'Rmls' replaced.
    std::map<uint16_t, std::string> roomNames;
};

// Opens the window for the chat window, asks the world for its list and returns the window;
// null when the window or its record cannot be made (nothing stays behind).
WindowRef RlOpen(WindowRef chatWindow);
WindowRef UlOpen(WindowRef chatWindow);
// Tells the world ('RlSt' / 'UlSt'), forgets the window in the chat window and frees it all.
void RlClose(WindowRef window);
void UlClose(WindowRef window);

// Server messages for an open window. The payload reader is bounded; a short message throws
// ProtocolError. noErr otherwise.
[[nodiscard]] OSErr RlRoomList(WindowRef window, chat::PayloadReader& payload);
[[nodiscard]] OSErr RlRoomListUpdate(WindowRef window, chat::PayloadReader& payload);
[[nodiscard]] OSErr UlRoomList(WindowRef window, chat::PayloadReader& payload);
[[nodiscard]] OSErr UlUserList(WindowRef window, chat::PayloadReader& payload);
[[nodiscard]] OSErr UlUserListUpdate(WindowRef window, chat::PayloadReader& payload);

// The list definitions.
void rlListDefProc(int16_t message, Boolean selected, Rect* cellRect, Cell cell, int16_t dataOffset, int16_t dataLen,
    ListHandle list);
void ulListDefProc(int16_t message, Boolean selected, Rect* cellRect, Cell cell, int16_t dataOffset, int16_t dataLen,
    ListHandle list);

// The menu commands: open the window when it is not open, then adjust the menus.
void CwOpenRmList(WindowRef chatWindow);
void CwOpenUserList(WindowRef chatWindow);

namespace chat {

// The record of a room list or user list window; null for any other window.
RlInfoRec* RoomListOf(WindowRef window);
UlInfoRec* UserListOf(WindowRef window);

// The list messages' handlers ('Rmls', 'RlUd', 'Ulls', 'UlUd'), for InstallHandlers.
std::span<HandlerRec const> ListHandlers();

// Closes the chat window's room list and user list, connected or not (the chat window closes).
void CloseListWindows(CwInfoHdl record);

}
