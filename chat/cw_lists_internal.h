#pragma once
// What the room list and the user list windows share (cw_lists.cpp).

#include "chat/cw_lists.h"
#include "shell/win_tracking.h"

#include <new>

namespace chat {

// Makes the window from its 'WIND' resource with the handlers, puts rec in its reference
// constant, places it at pos and sizes it to size raised to minimum, makes the list (one column,
// drawn by def, green on black, a vertical scroll bar) and the "Go" button ('CNTL' windID), and
// shows it. False when the window or the list cannot be made; nothing of the window then stays.
bool LsOpen(LsWindowRec* rec, WindowRef chatWindow, int16_t windID, WinFuncRec const* funcs, Point pos, Point size,
    Point minimum, ListDefProcPtr def, int8_t selFlags);
// Unregisters and disposes of the window with its list and button (the record stays).
void LsDispose(LsWindowRec* rec);

// The window's port, font and list colours (green on black), for drawing and list calls.
void LsPreparePort(LsWindowRec const* rec);
// Text from (h, baseline) within width pixels: condensed and shortened to end in "…" when too
// wide.
void LsDrawFitted(char const* text, int16_t h, int16_t baseline, int16_t width);
// Exchanges the port's colours for a selected cell; the saved ones are given back afterwards.
void LsColours(int16_t message, Boolean selected, RGBColor* savedFore, RGBColor* savedBack);

// Pointer cells: the entry a row holds (null for an empty row), and the entry a definition call
// is drawing.
void* LsCellPointer(ListHandle list, int16_t row);
void* LsDefPointer(ListHandle list, int16_t dataOffset, int16_t dataLen);
void LsSetCellPointer(ListHandle list, int16_t row, void const* entry);

// Resizes to whole rows, saving the size into *savedSize (and the preferences) when save is set.
void LsResize(LsWindowRec* rec, int16_t width, int16_t height, bool save, Point* savedSize);
void LsZoom(LsWindowRec* rec, WindowPartCode part, int16_t savedWidth);

enum class LsClick { None, List, Double, Go, Close };
// A mouse down: drags (saving *savedPos), grows (saving *savedSize), zooms, tracks the close box
// and the button, clicks in the list; says what the window has to do.
LsClick LsMouseDown(LsWindowRec* rec, int16_t part, EventRecord* event, Point* savedPos, Point* savedSize);
void LsUpdate(LsWindowRec* rec);
void LsActivate(LsWindowRec* rec, bool active);
void LsWheel(LsWindowRec* rec, int16_t axis, int32_t delta);

// LsOpen with the handlers both windows share (clicks go to rec->goTo and rec->listClicked), at
// the saved position and size of the record's kind (rec->tag set).
bool LsOpenSaved(LsWindowRec* rec, WindowRef chatWindow, int16_t windID, Point minimum, ListDefProcPtr def,
    int8_t selFlags);
void LsRedrawRows(LsWindowRec* rec);

// Opens a list window of record type Rec (its tag and click procedures given) and asks the world
// for its list with request; null when it cannot be made (nothing stays behind).
template<typename Rec>
WindowRef LsOpenList(WindowRef chatWindow, uint32_t tag, int16_t windID, Point minimum, ListDefProcPtr def,
    int8_t selFlags, void (*goTo)(LsWindowRec*, int16_t), void (*listClicked)(LsWindowRec*),
    OSErr (*request)(WindowRef))
{
    auto* rec = new (std::nothrow) Rec {};
    if (!rec)
        return nullptr;
    rec->tag = tag;
    rec->goTo = goTo;
    rec->listClicked = listClicked;
    if (!LsOpenSaved(rec, chatWindow, windID, minimum, def, selFlags)) {
        delete rec;
        return nullptr;
    }
    (void)request(chatWindow); // Ignored: without a connection no list comes.
    rec->setUp = 1;
    return rec->window;
}

// Tells the world with kill, disposes of the window and frees the record (null: nothing).
template<typename Rec>
void LsCloseList(Rec* rec, OSErr (*kill)(WindowRef))
{
    if (!rec)
        return;
    (void)kill(rec->chatWindow); // Ignored: a world that is gone needs no word.
    LsDispose(rec);
    delete rec;
}

// count entries of entrySize bytes, cut to the whole entries the rest of the payload holds (the
// cut is logged in the chat window).
uint32_t LsBoundedCount(CwInfoHdl record, PayloadReader& in, uint64_t count, uint32_t entrySize);

}
