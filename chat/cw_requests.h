#pragma once
// The client's thin requests: each sends one message with no payload or with a record its caller
// built in big-endian order, and returns cwSend's result (0, -50 without a connection or a
// window, or the memory error).
//
//   call                      code  payload
//   CwRequestRoom             RmRq  u16 room id
//   CwSendRmMsg               RmMs  length-prefixed text
//   CwRequestRoomList         Rmls  none; the answer goes to the room list window
//   CwKillRoomList            RlSt  none; the room list window is forgotten
//   CwRequestUserList         Ulls  none; the answer goes to the user list window
//   CwKillUserList            UlSt  none; the user list window is forgotten
//   CwReqRoomEditInfo         REIn  none
//   CwReqRoomCreate           CrRm  592-byte room record
//   CwReqAvailRoomID          ARmI  none
//   CwSendDirInfo             DrIn  2116-byte directory record
//   CwSendRatings             Rtng  the world's ratings
//   CwSendSoundList           SdLs  the world's sound list
//   CwSendAuthList            AuLs  the user list with passwords
//   CwSendGroupList           GrLs  the group list
//   CwSendBanList             BnLs  the ban list
//   CwSendAuthListReq ...     REAu, REGl, REPm, RECm, REBl, REDI: none
//   CwChangeName              Name  the new name, C string with its zero byte
//   cwSendAvatarUrl           FImg  the own picture's URL, C string with its zero byte; nothing
//                                   is sent for an empty URL (0)

#include "platform/mac_types.h"
#include "chat/cw_window.h"
#include "platform/window/window.h"

#include <cstdint>

constexpr uint32_t kCwCreateRoomSize = 592;
constexpr uint32_t kCwDirInfoSize = 2116;

// List-request bits of the window: which list window waits for an answer.
constexpr uint16_t kCwRoomListRequested = 1;
constexpr uint16_t kCwUserListRequested = 2;

[[nodiscard]] OSErr CwRequestRoom(WindowRef window, uint16_t room);
[[nodiscard]] OSErr CwSendRmMsg(WindowRef window, ConstStr255Param text);
[[nodiscard]] OSErr CwRequestRoomList(WindowRef window);
[[nodiscard]] OSErr CwKillRoomList(WindowRef window);
[[nodiscard]] OSErr CwRequestUserList(WindowRef window);
[[nodiscard]] OSErr CwKillUserList(WindowRef window);
[[nodiscard]] OSErr CwReqRoomEditInfo(WindowRef window);
[[nodiscard]] OSErr CwReqRoomCreate(WindowRef window, void const* record);
[[nodiscard]] OSErr CwReqAvailRoomID(WindowRef window);
[[nodiscard]] OSErr CwSendDirInfo(WindowRef window, void const* record);
[[nodiscard]] OSErr CwSendRatings(WindowRef window, void const* record, uint32_t length);
[[nodiscard]] OSErr CwSendSoundList(WindowRef window, void const* record, uint32_t length);
[[nodiscard]] OSErr CwSendAuthList(WindowRef window, void const* record, uint32_t length);
[[nodiscard]] OSErr CwSendGroupList(WindowRef window, void const* record, uint32_t length);
[[nodiscard]] OSErr CwSendBanList(WindowRef window, void const* record, uint32_t length);
[[nodiscard]] OSErr CwSendAuthListReq(WindowRef window);
[[nodiscard]] OSErr CwSendGrpListReq(WindowRef window);
[[nodiscard]] OSErr CwSendPermListReq(WindowRef window);
[[nodiscard]] OSErr CwSendCmndListReq(WindowRef window);
[[nodiscard]] OSErr CwSendBanListReq(WindowRef window);
[[nodiscard]] OSErr CwSendDirInfoReq(WindowRef window);
[[nodiscard]] OSErr cwSendAvatarUrl(CwInfoHdl record, char const* url);
[[nodiscard]] OSErr CwChangeName(WindowRef window, char const* name);
