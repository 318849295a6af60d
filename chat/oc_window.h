#pragma once
// The open-connection window: the bookmarks in a list, a name and an address field, and the
// buttons Connect, Cancel, Add, Change and Delete. Connect hands the address to the active chat
// window (a new one when none is open) and closes the window; Add, Change and Delete edit the
// bookmarks and save them. Every address goes through the address check first: what cannot be a
// world address is said in the error alert and the window stays, with the address field current
// and selected. A connection that fails keeps the window too.
//
// One window at a time: opening it again brings the open one to the front.

#include "platform/mac_errors.h"
#include "platform/mac_types.h"
#include "platform/window/window.h"

#include <cstdint>
#include <string>

constexpr int16_t kOcWindowID = 600;       // 'WIND', with 'STR#' 600 (labels and messages).
constexpr int16_t kOcConnectID = 600;      // 'CNTL' 600 to 604: connect, cancel, add, change, delete.
constexpr int16_t kOcNameMax = 128;        // Characters the name field holds.
constexpr int16_t kOcURLMax = 255;         // Characters the address field holds.

// Opens the window, or brings the open one to the front. 0 when it opened (or its resources are
// missing), the memory error when its record could not be made.
OSErr OcOpenConnection();
// Closes it; nothing is saved that was not saved already.
void OcClose(WindowRef window);

namespace chat {

// The open window, or null.
WindowRef OcWindow();
// The current field (0 name, 1 address), -1 without the window.
int OcCurrentField(WindowRef window);
// A field's text.
std::string OcFieldText(WindowRef window, int field);
// The selected row of the bookmark list, -1 for none.
int OcSelectedRow(WindowRef window);

}
