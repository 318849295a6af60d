#pragma once
// The status line of a chat window: three lines below the room view, right of the entry line. Line
// 1 shows the world's site name, line 2 the room's name, line 3 a passing status text (connecting,
// downloads, uploads, start-up steps, whisper mode) or, when there is none and the window is
// connected, the numbers of users in the room and in the world. Also the byte-size texts of
// download and upload progress.
//
// The chat window keeps a CwStatusRec (in its own record) and attaches it to its window, so that
// CwSetStatus finds it from the window alone. The site name, room name and user counts are not
// copied into it: it points at the fields of the chat window's record that hold them, so that
// there is one place to change them. The window sets the connected flag as it changes and calls
// cwDrawStatus to show them. Texts are Mac Roman.
//
// Geometry, with the status rect (T, L, B, R) and the font's ascent a, descent d, leading g and
// line height h = a + d + g: baselines at T + a + g, one h lower, two h lower; labels at L + 35;
// a name at L + (its label's width) + 40; the status text centred at L + (R - L) / 2 - width / 2;
// line 3's counts: label 3, " %d ", label 4, " %d" (" ??" while the world count is 0), each where
// the previous one ended.

#include "platform/mac_types.h"
#include "platform/window/window.h"

#include <cstdint>
#include <string>

constexpr int16_t kCwStatusLabelsID = 1410; // 'STR#': site, room, room users, world users.
constexpr size_t kCwSizeStrLen = 32;        // Room for any cwSizeStr text.

struct CwStatusRec {
    WindowRef window;       // The chat window the line is drawn in.
    WindowRef logWindow;    // Its log window, where logged status texts go (null: none).
    Rect statusRect;
    Str255 statusText;      // Empty: none.
    char const* siteName;         // C strings held by the chat window (null: empty).
    char const* roomName;
    uint16_t const* roomUsers;    // Held by the chat window (null: 0).
    uint16_t const* worldUsers;   // 0 or null: not known yet.
    bool connected;
};

// Makes the record findable from its window (CwSetStatus) and by the headless run's wait-status.
// A second attach of the same window replaces the record.
void CwStatusAttach(CwStatusRec* status);
void CwStatusDetach(CwStatusRec* status);
CwStatusRec* CwStatusFind(WindowRef window);

// Sets the status text (text null or empty clears it) and redraws line 3. A text equal to the
// stored one is neither stored nor logged again; a new non-empty one is logged as a system line
// when log is set. Nothing happens for a window without an attached status record.
void CwSetStatus(WindowRef window, ConstStr255Param text, Boolean log);
// Draws the whole status area. gl 0 draws into the window; gl 1 (the overlay of a 3-D frame) is
// drawn by the 3-D view.
void cwDrawStatus(CwStatusRec* status, int16_t gl);
// The size as text: below 1024 "%d" bytes; below 1,048,576 "%d.%dK" (whole kilobytes and the
// first decimal, truncated); above "%d.%dM" in megabytes of 1,048,576 bytes. out holds
// kCwSizeStrLen bytes. Returns out.
char* cwSizeStr(char* out, uint64_t bytes);

namespace chat {

// The text line 3 shows now (the status text, or the counts line while connected, or nothing).
std::string StatusLine3Text(CwStatusRec const* status);
// Whether any attached status line shows macRomanText on one of its lines (wait-status).
bool AnyStatusShows(std::string const& macRomanText);

}
