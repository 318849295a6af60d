#pragma once
// The pieces of the chat window's mouse and keyboard handling that act on the window itself: the
// window's drag (its position saved in the preferences), the close box, the icon buttons, the
// entry line's activation and its keys (Tab, Escape), editing the spot the room editor has
// selected, and showing or hiding the window's floating windows with its activation.

#include "chat/cw_window.h"

namespace chat {

// The record of an open chat window, found in the list of open chat windows (null for any other
// window: its reference constant is never read).
CwInfoHdl OpenRecordOf(WindowRef window);

// Drags the window from start (global) and stores its new top-left as the chat window position in
// the preferences, which are saved.
void DragChatWindow(WindowRef window, Point start);
// The close box, tracked from start: once confirmed the connection is closed and the world state
// cleared; the window itself closes only while another chat window is open.
void ChatCloseBox(WindowRef window, Point start);
// An icon button under local (window coordinates): tracked until the button is released, and
// true when the click was on one.
bool ClickIconButton(CwInfoHdl record, Point local);

// The entry line becomes active or inactive (its frame and colours redrawn).
void SetEntryActive(CwInfoHdl record, bool active);
// Empties the entry line.
void ClearEntry(CwInfoHdl record);

// A click while the room editor is open, at local (window coordinates): within 2 pixels of a
// point of the edited spot's outline that point follows the mouse, else inside the spot's region
// the whole spot does, until the button is released; the view is redrawn as it moves and the
// spot's region is rebuilt from its polygon at the end.
void EditSpotDrag(CwInfoHdl record, Point local);

// The window's floating windows (room list, face picker, prop list, user list, sounds) shown or
// hidden.
void ShowChildWindows(CwInfoHdl record, bool show);

}
