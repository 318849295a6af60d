#pragma once
// The community login dialog: a modal window with a login page (name, password, "Remember login",
// Forgot Password, Join, As Guest) and a join page (name, password twice, e-mail address, Submit,
// Back). It runs the password prompt's loop (clicks and keys meant for other windows are dropped;
// every window still gets its null, update and activate events), idles the transport and the
// community client, and ends when the server accepts the login or the user goes on as a guest.
//
// Passwords live only in the masked fields, the community client and (when remembered) the
// preferences, stored masked: never in a log, on standard error or on the clipboard.

#include "platform/mac_errors.h"
#include "platform/mac_types.h"

#include <cstdint>
#include <string>

constexpr int16_t kCmLoginWindowID = 2950; // 'WIND', 'STR#' (field labels), 'CNTL' 2950-2956.

// Where start-up opens it: the chat window's saved place moved by this (down, right).
constexpr int16_t kCmLoginOffsetV = 266;
constexpr int16_t kCmLoginOffsetH = 229;

constexpr char const* kCmUsernameRequired = "Username is required";
constexpr char const* kCmPasswordRequired = "Password is required";
constexpr char const* kCmNameRequired = "Name is required";
constexpr char const* kCmPasswordsDiffer = "Passwords don't match, try again";
constexpr char const* kCmNotFound = "Name / Password not found";

// Runs the dialog with its window's top-left at position (global; kept on a screen). Returns 0
// when the server accepted a login, -128 when the user went on as a guest (As Guest, Escape, the
// close box, a quit signal), or the error that kept the window from opening. On 0 the login name
// (at most nameMax - 1 characters) and password (at most passwordMax - 1) are copied out into
// their buffers, zero-filled first; on anything else they are left as they were. prompt is kept
// but the dialog draws its own texts.
OSErr CmLoginOpen(Point position, char const* prompt, char* name, int16_t nameMax, char* password, int16_t passwordMax);

// The red status text of the dialog now open (empty when none is open or nothing is shown).
std::string CmLoginStatusText();

// The script's community-login: while the dialog is up it fills the login page and presses Log
// In; otherwise it logs in directly, as before the dialog existed. Registered by start-up.
void CmRegisterScriptLogin();
