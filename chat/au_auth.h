#pragma once
// The authentication dialog ('DLOG' 800): asks for a user name (item 3) and a password (item 4,
// shown as bullets) and sends them to the active chat window's world ('auth'). The password is
// held only as long as the sending takes: it is never logged or written anywhere.

#include "platform/mac_types.h"

constexpr int16_t kAuDialogID = 800;

// Runs the dialog modally: OK sends the name and password (CwSendAuthReq) and returns its result;
// Cancel, or a dialog that cannot be made, returns 0 and sends nothing.
OSErr AuOpen();
