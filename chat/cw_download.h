#pragma once
// What travels with a chat window's download requests (room loading, face pictures, live spot
// pictures, the room editor's background), and the download progress shown on its status line.

#include "platform/mac_types.h"

#include <cstdint>

// Zero-filled, made by the requester and freed by its completion when the transfer has ended.
struct CwDnldReqRec {
    uint16_t spotID;      // Spot pictures only.
    uint16_t stateID;     // Spot pictures only.
    uint16_t roomID;      // The window's current room when the request was made.
    char worldURL[256];   // The window's world URL when the request was made.
    char url[512];        // The URL requested (backgrounds).
    uint8_t retried;      // Set on the second request after a background of no known format.
    uint8_t served;       // Set by the completion once it has used a file.
    Handle window;        // The chat window's record (checked against the open windows before use).
    uint32_t userID;      // Face pictures only.
};

// The download cache's progress procedure for requests carrying a CwDnldReqRec (the refcon):
// "Downloading: %s of %s" (received, then total, as cwSizeStr gives them) on the status line of
// the request's chat window, not logged. A request whose window has closed shows nothing.
void cwDnldStatus(uintptr_t request, uint32_t received, uint32_t total);
