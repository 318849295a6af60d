#pragma once
// The prop list: a floating window showing every prop of the local store as a grid of thumbnails,
// with the selected prop at full size beside it. A double click wears or takes off a prop (or,
// for the room editor, adds it to or removes it from the edited state); Delete removes the
// selected prop from the store; Take Off All undresses the own avatar. And the prop offer: a
// floating window showing the props another user offers, which Accept stores.
//
// The windows belong to a chat window or the room editor, which stand above this folder: what
// they do for the list comes through a table of calls (PlOwnerCallsRec) they install at start-up.
// Unset, a call does nothing (a double click wears nothing, the offer stores nothing).
//
// Geometry (pixels, local to the window):
//   cells 57 x 57 from the grid's top-left; a thumbnail fills (2, 2)-(55, 55) of its cell
//   preview 160 x 160: top 148, right = width - 8
//   grid (0, 0, height, ((preview left - 19) / 57) x 57); its scroll bar 11 wide at its right
//   width = 187 + a multiple of 57, at least 263; height a multiple of 57, at least 338
// Main thread only.

#include "platform/control/control.h"
#include "platform/event/event.h"
#include "platform/mac_errors.h"
#include "platform/mac_types.h"
#include "platform/qd/qd_types.h"
#include "platform/window/window.h"
#include "props/pm_propid.h"
#include "props/pm_record.h"

#include <cstdint>

namespace props {

constexpr int16_t kPlWindowID = 1700;
constexpr int16_t kPlNewButton = 1700;
constexpr int16_t kPlEditButton = 1701;
constexpr int16_t kPlDeleteButton = 1702;
constexpr int16_t kPlTakeOffButton = 1703;
constexpr int16_t kPlScrollBar = 1705;
constexpr int16_t kPlCell = 57;
constexpr int16_t kPlPreviewSize = 160;
constexpr int16_t kPlMinWidth = 263;
constexpr int16_t kPlMinHeight = 338;
constexpr int16_t kPlGrowMinWidth = 256;
constexpr int16_t kPlGrowMinHeight = 337;
constexpr int16_t kPaWindowID = 1200;
constexpr int16_t kPaAcceptButton = 1201;
constexpr int16_t kPaDeclineButton = 1202;

// A held prop as its owner keeps it decoded (borrowed: valid until the store changes).
struct PlPictureRec {
    PmPropRec header;
    PixMapHandle image;  // 32-bit, (0, 0, height, width).
    PixMapHandle mask;   // 8-bit opacity.
};

// What the owner of a list or an offer does for it. Each may be null.
struct PlOwnerCallsRec {
    // A double click on local prop index: wear or take off (chat), add or remove (room editor).
    OSErr (*toggle)(WindowRef owner, int index);
    // Take Off All.
    void (*naked)(WindowRef owner);
    // The list closed: the owner forgets it.
    void (*closed)(WindowRef owner);
    // The held prop with this identifier, decoded, without fetching anything; false when none.
    bool (*picture)(PmPropID const& id, PlPictureRec* out);
    // Accept of an offer: stores one offered prop (owner-bound rules included); its result.
    OSErr (*store)(WindowRef owner, PmPropID const& id);
    // The prop list open for this owner, or null (the offer refreshes it after Accept).
    WindowRef (*listOf)(WindowRef owner);
};
// The chat window's calls, and the room editor's (a list opened with fromEditor set).
void PlSetChatCalls(PlOwnerCallsRec const& calls);
void PlSetEditorCalls(PlOwnerCallsRec const& calls);
PlOwnerCallsRec const& PlChatCalls();

struct PlEditorNodeRec {
    PlEditorNodeRec* next;
    PlEditorNodeRec* previous;
    WindowRef editor;
};

// The prop list's record, a handle in its window's reference constant.
struct PlInfoRec {
    WindowRef window;
    WindowRef owner;
    uint8_t fromEditor;
    PlEditorNodeRec* editors;
    WindowRef activeEditor;
    uint8_t shown;
    GWorldPtr preview;
    GDHandle previewDevice;
    int16_t columns, rows;
    int16_t scrollValue;
    Rect grid;
    Rect previewRect;
    uint32_t selected;
    PmPropID selectedID;   // The selected prop's identifier, so the selection follows it when the
                           // store gains or loses props before it.
    uint32_t lastClick;
    ControlRef buttons[4]; // New, Edit, Delete, Take Off All (none from the room editor).
    ControlRef scrollBar;
};
using PlInfoHdl = PlInfoRec**;

// The list's layout for a port of the given size and number of props.
struct PlLayoutRec {
    Rect previewRect;
    Rect grid;
    int16_t columns, rows;
    int16_t totalRows;  // Rows the props need (rounded up).
    int16_t scrollMax;  // totalRows - rows, never below 0.
};
PlLayoutRec PlLayout(int16_t width, int16_t height, int count);
// The size a grow or resize to (width, height) gives the window.
Point PlFitSize(int16_t width, int16_t height); // {v: height, h: width}

// Opens the prop list of owner (null when it cannot be made); fromEditor: the room editor's.
WindowRef PlOpen(WindowRef owner, bool fromEditor);
// Tells the owner, closes the editors started from it, frees window, offscreen and record.
void PlClose(WindowRef window);
// The store changed: layout and scroll range again, the grid drawn again. The selected prop stays
// selected where it now stands; when it is gone the selection keeps its index, or 0 past the end.
void PlUpdateList(WindowRef window);
// Selects the stored prop with this identifier, scrolled into view (an accepted offer shows what
// came). False, and nothing changes, when the store has no such prop.
bool PlSelectProp(WindowRef window, PmPropID const& id);
void PlPaste(WindowRef window);
void PlUndo(WindowRef window);
void PlEditActive(WindowRef window, WindowRef editor);
// An editor opened from the list: it is closed with the list and gets its Undo and Paste.
void PlEditOpened(WindowRef window, WindowRef editor);
void PlEditClose(WindowRef window, WindowRef editor);
// The list's record, or null when window is no prop list.
PlInfoHdl PlRecordOf(WindowRef window);
// Local prop index under a point of the grid (local coordinates); -1 outside it.
int PlIndexAt(PlInfoHdl record, Point local);
// Scrolls by delta rows (kept within the range), redrawing what comes into view.
void PlScrollBy(PlInfoHdl record, int delta);

// The offer window's record.
struct PaInfoRec {
    WindowRef window;
    WindowRef chatWindow;
    WindowRef listWindow;  // The chat window's list at the time of the offer (found anew on Accept).
    Rect previewRect;
    ControlRef accept, decline;
    GWorldPtr preview;
    GDHandle previewDevice;
    uint16_t count;
    PmPropID* ids;         // The offered props, bottom first (malloc'd).
    uint8_t shown;
};
using PaInfoHdl = PaInfoRec**;

// Opens an offer of count props (bottom first) from chatWindow; null when it cannot be made.
WindowRef PaOpen(WindowRef chatWindow, WindowRef listWindow, uint16_t count, PmPropID const* ids);
void PaClose(WindowRef window);
PaInfoHdl PaRecordOf(WindowRef window);
// Accept: stores each offered prop the store can give and does not hold yet, refreshes the chat
// window's list with the accepted prop selected (of several, the last stored, which stands first)
// and closes the offer. The number stored.
int PaAccept(WindowRef window);
// Closes every offer of this chat window.
void PaCloseAll(WindowRef chatWindow);

}
