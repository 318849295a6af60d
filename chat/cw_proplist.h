#pragma once
// The chat window's side of the prop list and the prop offer (props/pl_list.h): the calls the
// list makes into the chat window, the props button, and the offer message.
//
// From the server:
//   'GPrp'  u32 user id, u16 count, u16 pad, count prop references (as 'Plst')   8 + 60n
// A count is checked against the payload before anything of it is read; only the props the store
// holds are shown, and nothing is fetched.

#include "chat/cw_protocol.h"
#include "chat/cw_window.h"

#include <span>

namespace chat {

// Gives the prop list and offer windows the chat window's calls (done once at start-up).
void InstallPropListCalls();
// The prop list of the chat window: opened, or the open one brought to the front. Null when it
// cannot be made.
WindowRef OpenPropList(CwInfoHdl record);
// The offer message's handler, for InstallHandlers.
std::span<HandlerRec const> PropListHandlers();
// Closes the window's prop list and offers (the chat window closes).
void ClosePropWindows(CwInfoHdl record);

}

// Paste in a chat window: text on the clipboard goes into the chat entry; otherwise the prop list
// takes it (for its active prop editor). Undo goes to the prop list. paramErr for no chat window.
[[nodiscard]] OSErr CwPaste(WindowRef window);
[[nodiscard]] OSErr CwUndo(WindowRef window);
