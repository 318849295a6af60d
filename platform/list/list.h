#pragma once
// The List Manager: a grid of cells (rows here, one column in practice) shown in a rectangle of a
// window, drawn row by row by a list definition procedure, with a selection, double clicks and a
// vertical scroll bar.
//
// The definition procedure draws each cell into the list's port: message lDrawMsg to draw a cell
// (selected tells whether it is selected), lHiliteMsg to show its selection changed. The cell's
// bytes are handed as an offset and a length into the list's cells handle, which holds exactly
// those bytes during the call.

#include "platform/control/control.h"
#include "platform/event/event.h"
#include "platform/mac_errors.h"
#include "platform/mac_types.h"
#include "platform/qd/qd_types.h"
#include "platform/window/window.h"

#include <cstdint>
#include <string_view>

struct ListRec;
using ListPtr = ListRec*;
using ListHandle = ListRec**;
using Cell = Point;          // v: the row, h: the column.
using ListBounds = Rect;     // Rows top..bottom, columns left..right.

enum : int16_t {
    lInitMsg = 0,
    lDrawMsg = 1,
    lHiliteMsg = 2,
    lCloseMsg = 3,
};

// Selection flags.
enum : int8_t {
    lOnlyOne = -128, // One cell at most is selected.
    lNoExtend = 32,
    lUseSense = 4,
    lNoRect = 8,
    lExtendDrag = 64,
    lNoDisjoint = 16,
    lNoNilHilite = 2,
};

using ListDefProcPtr = void (*)(int16_t message, Boolean selected, Rect* cellRect, Cell cell, int16_t dataOffset,
    int16_t dataLen, ListHandle list);

enum : UInt32 { kListDefProcPtr = 1 };
struct ListDefSpec {
    UInt32 defType; // kListDefProcPtr.
    ListDefProcPtr defProc;
};

namespace platform {
struct ListStateRec; // The cells and the selection.
}

struct ListRec {
    Rect rView;                 // Where the cells show (local to port); the scroll bar is outside.
    GrafPtr port;
    Point indent;               // Where a definition places its text within a cell.
    Point cellSize;
    Rect visible;               // Rows and columns shown (bottom and right one past).
    ControlRef vScroll;         // Null without a vertical scroll bar.
    ControlRef hScroll;         // Always null here.
    int8_t selFlags;
    Boolean lActive;
    Boolean drawIt;             // Drawing is on (LSetDrawingMode).
    Cell lastClick;             // The cell of the last click; (-1, -1) before any.
    UInt32 clikTime;            // Ticks of the last click.
    ListDefProcPtr listDefProc;
    SRefCon refCon;
    SRefCon userHandle;
    ListBounds dataBounds;
    Handle cells;               // The bytes of the cell being drawn, during a definition call.
    platform::ListStateRec* state;
};

// A list in window over rView (local), rows and columns from dataBounds, cells of cellSize (a zero
// width takes the view's width, a zero height the port font's line height), drawn by def (null:
// the platform's plain text rows). A vertical scroll bar 15 pixels wide goes along rView's right
// edge, outside it, when scrollVert is set. noErr, paramErr, memFullErr.
OSStatus CreateCustomList(Rect const* rView, ListBounds const* dataBounds, Point cellSize, ListDefSpec const* def,
    WindowRef window, Boolean drawIt, Boolean hasGrow, Boolean scrollHoriz, Boolean scrollVert, ListHandle* outList);
void LDispose(ListHandle list);

// Rows. LAddRow inserts count empty rows before row (past the end: at the end) and returns the
// first new row; LDelRow removes count rows from row (count 0: every row).
int16_t LAddRow(int16_t count, int16_t rowNum, ListHandle list);
void LDelRow(int16_t count, int16_t rowNum, ListHandle list);
// Cell data (at most 32,767 bytes a cell). LGetCell copies at most *dataLen bytes and sets it to
// the number copied.
void LSetCell(void const* dataPtr, int16_t dataLen, Cell cell, ListHandle list);
void LGetCell(void* dataPtr, int16_t* dataLen, Cell cell, ListHandle list);
// Selection. LGetSelect with next finds the first selected cell at or after *cell.
void LSetSelect(Boolean setIt, Cell cell, ListHandle list);
Boolean LGetSelect(Boolean next, Cell* cell, ListHandle list);
// A click at pt (local) with the event's modifiers: selects (Shift or Command extend unless
// lOnlyOne), follows the mouse while held (pumping events), scrolls when the scroll bar is hit.
// True for a double click: a second click in the same cell within the double-click time.
Boolean LClick(Point pt, EventModifiers modifiers, ListHandle list);
Cell LLastClick(ListHandle list);
// Drawing.
void LSetDrawingMode(Boolean drawIt, ListHandle list);
void LDraw(Cell cell, ListHandle list);
void LUpdate(RgnHandle updateRgn, ListHandle list); // Every visible cell (and the scroll bar).
void LActivate(Boolean act, ListHandle list);
// Scrolling by rows (columns are ignored: one column fits the view).
void LScroll(int16_t dCols, int16_t dRows, ListHandle list);
void LAutoScroll(ListHandle list); // Brings the first selected cell into view.
// The cell's rectangle (local), empty when it is not shown; true when it is.
Boolean LRect(Rect* cellRect, Cell cell, ListHandle list);
void LSize(int16_t listWidth, int16_t listHeight, ListHandle list);
// The data's bounds and the number of rows.
int16_t LRowCount(ListHandle list);

namespace platform {

// The first row (front to back among window's lists, top to bottom) whose cell in the first
// column holds exactly the bytes of macText: scrolled into view when it is not shown, and the
// global centre of its cell in *globalCenter. False when no list of window has such a row (the
// headless script's click-item).
bool FindListCellByText(WindowRef window, std::string_view macText, Point* globalCenter);

}
