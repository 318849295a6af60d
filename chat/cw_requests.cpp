// The client's thin requests.

#include "chat/cw_requests.h"

#include "chat/cw_protocol.h"
#include "chat/cw_window.h"

#include <cstring>

namespace {

// Turns calls on a chat window into coded messages for its world, without waiting for an answer.
// Most calls pass through cwRequest, which finds the window's record and hands code and payload to
// cwSend; a window without a record gives paramErr before anything is sent. The two list windows
// also share state in that record: a request sets a bit in listRequests, and closing the list
// clears the window's field. The avatar call already holds the record and skips the lookup.
OSErr cwRequest(WindowRef window, uint32_t code, void const* payload = nullptr, uint32_t length = 0)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return paramErr;
    return cwSend(record, code, payload, length, 1);
}

// A list request: the bit tells the dispatcher which window the answer is for.
OSErr cwRequestList(WindowRef window, uint32_t code, uint16_t bit)
{
    OSErr err = cwRequest(window, code);
    // Marked only once the send succeeded, so a failed request leaves no list waiting. The or
    // keeps the other list's bit: with 1 already set, a user list request gives 3.
    if (err == noErr)
        (*chat::RecordOf(window))->listRequests |= bit;
    return err;
}

// A list window closed: the world stops sending it updates and the window is forgotten.
OSErr cwStopList(WindowRef window, uint32_t code, WindowRef CwInfoRec::*field)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return paramErr;
    // The result is only passed back: the field is cleared even when the send fails, since the
    // list window is closing either way.
    OSErr err = cwSend(record, code, nullptr, 0, 1);
    (*record)->*field = nullptr;
    // Comes after the field is cleared, so the menus are adjusted to a record without the list
    // window.
    cwAdjustMenus(record);
    return err;
}

}

OSErr CwRequestRoom(WindowRef window, uint16_t room)
{
    // High byte first, whatever the machine's own order: room 300 becomes 1, 44.
    uint8_t payload[2] = { uint8_t(room >> 8), uint8_t(room) };
    return cwRequest(window, PrCode("RmRq"), payload, sizeof payload);
}

OSErr CwSendRmMsg(WindowRef window, ConstStr255Param text)
{
    if (!text)
        return paramErr;
    // The length byte travels with the text, hence the extra one: "Hello" sends 6 bytes, an empty
    // string 1, the longest 256.
    return cwRequest(window, PrCode("RmMs"), text, uint32_t(text[0]) + 1);
}

OSErr CwRequestRoomList(WindowRef window) { return cwRequestList(window, PrCode("Rmls"), kCwRoomListRequested); }
OSErr CwKillRoomList(WindowRef window) { return cwStopList(window, PrCode("RlSt"), &CwInfoRec::roomListWindow); }
OSErr CwRequestUserList(WindowRef window) { return cwRequestList(window, PrCode("Ulls"), kCwUserListRequested); }
OSErr CwKillUserList(WindowRef window) { return cwStopList(window, PrCode("UlSt"), &CwInfoRec::userListWindow); }
OSErr CwReqRoomEditInfo(WindowRef window) { return cwRequest(window, PrCode("REIn")); }
OSErr CwReqAvailRoomID(WindowRef window) { return cwRequest(window, PrCode("ARmI")); }

OSErr CwReqRoomCreate(WindowRef window, void const* record)
{
    // No length is passed in, so the record must hold all kCwCreateRoomSize bytes.
    return record ? cwRequest(window, PrCode("CrRm"), record, kCwCreateRoomSize) : OSErr(paramErr);
}

OSErr CwSendDirInfo(WindowRef window, void const* record)
{
    return record ? cwRequest(window, PrCode("DrIn"), record, kCwDirInfoSize) : OSErr(paramErr);
}

// The length is the caller's and goes on unchanged; record must have at least that many readable
// bytes.
OSErr CwSendRatings(WindowRef window, void const* record, uint32_t length) { return cwRequest(window, PrCode("Rtng"), record, length); }
OSErr CwSendSoundList(WindowRef window, void const* record, uint32_t length) { return cwRequest(window, PrCode("SdLs"), record, length); }
OSErr CwSendAuthList(WindowRef window, void const* record, uint32_t length) { return cwRequest(window, PrCode("AuLs"), record, length); }
OSErr CwSendGroupList(WindowRef window, void const* record, uint32_t length) { return cwRequest(window, PrCode("GrLs"), record, length); }
OSErr CwSendBanList(WindowRef window, void const* record, uint32_t length) { return cwRequest(window, PrCode("BnLs"), record, length); }
OSErr CwSendAuthListReq(WindowRef window) { return cwRequest(window, PrCode("REAu")); }
OSErr CwSendGrpListReq(WindowRef window) { return cwRequest(window, PrCode("REGl")); }
OSErr CwSendPermListReq(WindowRef window) { return cwRequest(window, PrCode("REPm")); }
OSErr CwSendCmndListReq(WindowRef window) { return cwRequest(window, PrCode("RECm")); }
OSErr CwSendBanListReq(WindowRef window) { return cwRequest(window, PrCode("REBl")); }
OSErr CwSendDirInfoReq(WindowRef window) { return cwRequest(window, PrCode("REDI")); }

OSErr cwSendAvatarUrl(CwInfoHdl record, char const* url)
{
    if (!record)
        return paramErr;
    if (!url || !url[0])
        return noErr;
    return cwSend(record, PrCode("FImg"), url, uint32_t(std::strlen(url)) + 1, 1);
}

OSErr CwChangeName(WindowRef window, char const* name)
{
    if (!name)
        return paramErr;
    // An empty name is still sent, as a single zero byte, unlike an empty avatar URL.
    return cwRequest(window, PrCode("Name"), name, uint32_t(std::strlen(name) + 1));
}
