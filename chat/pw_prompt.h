#pragma once
// The password prompt: a small modal window asking for a password, and a name when the caller
// wants one, with its own event loop. The chat window uses it when a world asks who the user is,
// the preferences window for the content settings password.
//
// While the prompt runs, every event still goes through the window tracker (null, update and
// activate events reach every window, so connections keep running), but clicks and keys meant for
// other windows are dropped: the prompt is modal to the user. Apple events (a quit among them)
// wait in their queue until it ends.
//
// The text fields here serve the preferences window as well: a frame, a TextEdit record inside
// it, and the rules of what may be typed.

#include "platform/control/control.h"
#include "platform/event/event.h"
#include "platform/mac_errors.h"
#include "platform/mac_types.h"
#include "platform/textedit/textedit.h"
#include "platform/window/window.h"
#include "shell/win_tracking.h"

#include <cstdint>
#include <functional>

constexpr int16_t kPwWindowID = 2900;     // 'WIND', with 'STR#' 2900 (the field labels).
constexpr int16_t kPwOKButtonID = 2900;   // 'CNTL'
constexpr int16_t kPwCancelButtonID = 2901;

// Runs the prompt placed by position (its window's top-left goes to position.v - 80,
// position.h - 170) and returns 0 when the user confirmed (OK, Return or the close box), -128
// when cancelled (Cancel, Escape, or a quit signal), or the error that kept it from opening (not
// confirmed either). name may be null: no name field. On success name gets at most nameMax - 1
// characters and password at most passwordMax - 1, both terminated; the fields refuse typing past
// that.
OSErr PwOpen(Point position, char const* prompt, char* name, int16_t nameMax, char* password, int16_t passwordMax);

namespace chat {

// The loop of a modal dialog (the prompt, the community login): every event goes through the
// window tracker, clicks meant for other windows or the menu bar and keys while another window is
// in front are dropped, and a deactivation that no activation followed brings the dialog back to
// the front (*activation is what the dialog's activate handler keeps: 0 or 2 with another window in
// front brings it back and sets 1). It sleeps until input, a watched
// connection, a wake or a module's deadline (the caret's blink among them), up to idleTicks.
// The loop ends when done() holds, after quit() at a quit signal, or when pressed(button) answers
// true for a button the desktop pressed.
struct ModalDialogLoopRec {
    WindowRef window;
    UInt32 idleTicks;
    std::function<bool()> done;
    std::function<void()> quit;
    std::function<bool(ControlRef)> pressed;
    std::function<uint8_t*()> activation;
};
void RunModalDialogLoop(ModalDialogLoopRec const& loop);
// A modal dialog's activation state through its activate and deactivate events: 3 active, then 2
// and 0 on the way down (0: the loop brings it back to the front).
void ModalDialogActivated(uint8_t* state);
void ModalDialogDeactivated(uint8_t* state);

// What a field accepts.
enum : uint8_t {
    kFieldEditable = 1,
    kFieldMasked = 2,     // Shown as bullets; never copied out.
    kFieldDigitsOnly = 4, // Digits, backspace and the arrows only.
};

struct TextFieldRec {
    Rect frame;           // The field's outline (the 3-D frame is drawn around it).
    Rect text;            // The frame inset by 1: TextEdit's rectangle.
    uint8_t flags;
    int16_t maxLength;    // Characters the field holds at most.
    TEHandle te;
};

// Makes a field in the current port, which must be its window's (font and size as they are).
// False when no memory.
[[nodiscard]] bool NewTextField(TextFieldRec* field, Rect const& frame, uint8_t flags, int16_t maxLength);
void DisposeTextField(TextFieldRec* field);
void SetTextFieldText(TextFieldRec* field, char const* text);
// The field's text, at most size - 1 bytes, terminated.
void GetTextFieldText(TextFieldRec const* field, char* out, size_t size);
// Erases, frames (raised when active) and draws the field in the entry-field colours.
void DrawTextField(TextFieldRec const* field, bool active);
void ActivateTextField(TextFieldRec* field, bool active);
// A typed character (not Return, Escape or Tab, which the window decides): what the field's rules
// let through goes to TextEdit. Keys with Command or Control never type.
void TextFieldKey(TextFieldRec* field, EventRecord const& event);

// The editing commands on a field: 17 cut, 18 copy (both through the desktop clipboard), 19 paste
// (one line of the clipboard, only what the field's rules let through, cut to the room the field
// has left). False for any other command.
bool TextFieldEditCommand(TextFieldRec* field, uint16_t command);

// A window of the program from 'WIND' resID with the handlers of funcs (key-downs also taking
// auto-keys), placed at where (global top-left), with a cleared record of recordSize bytes (a
// handle) in its reference constant and its port current in the application font, size 10.
// Null with *err set when the resource is missing (resNotFound) or no memory is left for the
// record (the memory error; the window is closed again). A floating kind stays floating; any other
// becomes a document window.
WindowRef OpenRecordWindow(int16_t resID, WinFuncRec funcs, Size recordSize, Point where, OSErr* err);

// The record handle in the reference constant of a window opened by OpenRecordWindow, when window
// is the one open (only): null for any other window or a record that is gone.
Handle RecordOfWindow(WindowRef window, WindowRef only);
// The field after current that is editable, cycling over count fields (current when none is).
int16_t NextEditableField(TextFieldRec const* fields, int count, int16_t current);
// Drags the window and keeps its new top-left (global, content) in *saved (when not null), saving
// the preferences (a failed save keeps it in memory for the next one).
void DragAndKeepPosition(WindowRef window, Point where, Point* saved);

// The frame's share of a click in a record window: the drag region drags it (keeping its place in
// *saved, as DragAndKeepPosition), the close box closes it through close. True for a click in the
// content, with *local its point in the window.
bool RecordWindowClick(WindowRef window, int16_t part, EventRecord const& event, Point* saved,
    void (*close)(WindowRef window), Point* local);

// Makes the window's port current (callers keep their own port saver) and erases it in the
// window grey, which stays the back colour.
void EraseWindowGrey(WindowRef window);

// Draws text with its top-left baseline at (h, v) embossed: first in the light frame colour one
// pixel down and right, then in black.
void DrawEmbossed(char const* text, size_t length, int16_t h, int16_t v);

}
