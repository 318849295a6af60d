#pragma once
// The create-room dialog, the room record the server takes for creating and updating rooms, and
// the server's answer to the room editor's request for a room's settings.
//
// The room record (592 bytes, big-endian, zero-filled):
// | offset | size | field |
// |---|---|---|
// | 0 | 2 | room id, u16 |
// | 2 | 2 | padding |
// | 4 | 4 | room flags, u32 |
// | 8 | 65 | room name, C string, at most 64 characters |
// | 73 | 512 | room description file name, C string |
// | 585 | 1 | padding |
// | 586 | 2 | width, u16 |
// | 588 | 2 | height, u16 |
// | 590 | 2 | third room number, u16 |
//
// The room's settings as the server sends them ("REIn", at least 1616 bytes, big-endian):
// | offset | size | field |
// |---|---|---|
// | 0 | 2 | room id, u16 |
// | 4 | 4 | room flags, u32 |
// | 8 | 577 | room name, C string ending inside the field |
// | 585 | 1025 | room description file name, C string ending inside the field |
// | 1610 | 2 | width, u16 |
// | 1612 | 2 | height, u16 |
// | 1614 | 2 | third room number, u16 |

#include "platform/dialog/dialog.h"
#include "platform/event/event.h"
#include "platform/mac_errors.h"
#include "platform/window/window.h"

#include <cstdint>

constexpr uint32_t kPrCreateRmSize = 592;
constexpr uint32_t kPrEditInfoSize = 1616;
constexpr int16_t kCrDialogID = 2200;
constexpr uint16_t kCrPermCreateRoom = 0x200;

enum : uint32_t {
    kPrRmNameOffset = 8,
    kPrRmNameField = 65,
    kPrRmFileOffset = 73,
    kPrRmFileField = 512,
    kPrRmWidthOffset = 586,
    kPrRmHeightOffset = 588,
    kPrRmThirdOffset = 590,
};

struct PrSv_EditInfoRec {
    uint16_t roomID;
    uint32_t roomFlags;
    char roomName[577];
    char fileName[1025];
    uint16_t width;
    uint16_t height;
    uint16_t third;
};

// The create-room dialog that "ARmI" answers fill: the newest one open; null when none is.
extern DialogRef gCrDlog;

// Opens the create-room dialog for the active chat window and asks its server for a free room
// id. noErr; paramErr without an active chat window; the resource error when dialog 2200 cannot
// be made; the tracker's error (the dialog is then disposed); else the result of sending "ARmI".
[[nodiscard]] OSErr CrOpen();
// The free room id: item 4 gets "%u", item 5 "rm%u.rmd". Nothing without an open dialog.
void CrAvailRmID(uint16_t id);
// The dialog's handlers.
OSStatus crEvMouseDown(DialogRef dialog, int16_t part, EventRecord* event, Boolean* handled);
void crItemHit(DialogRef dialog, uint16_t item);
void crEvNull(DialogRef dialog, int16_t unused, Point where);
// Closes every create-room dialog (shutdown).
void CrCloseAll();

// The room editor's fields, as the record is built from them.
struct ReSrvrFieldsRec {
    char name[256];
    char file[512];       // Replaced by "rm<id>.rmd" when shorter than 4 characters.
    char roomID[256];
    char width[256];
    char height[256];
    char third[256];
    bool checked[11];     // The editor's boxes for the bits 0x1 to 0x400: an unchecked box sets its bit.
};
// Builds the room record (kPrCreateRmSize bytes) from the editor's fields; *fileReplaced says
// whether the file field was replaced (the editor then shows the new text).
void reBuildSrvrInfo(ReSrvrFieldsRec* fields, uint8_t* out, bool* fileReplaced = nullptr);

// Reads a payload of "REIn": false (nothing changed) when it is shorter than kPrEditInfoSize.
[[nodiscard]] bool ReDecodeEditInfo(uint8_t const* data, uint32_t length, PrSv_EditInfoRec* out);

// A number as typed: leading blanks, a sign and digits, saturated to 32 bits (no digits: 0).
int32_t CrReadNumber(char const* text);

// Gives the chat window's dispatcher the handlers of "ARmI" and "REIn" (start-up).
void CrInstall();
