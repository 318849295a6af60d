#pragma once
// The program's list definitions: plain text rows, and check-box rows.

#include "platform/list/list.h"

// Text rows: the cell's text (at most 255 bytes) at the list's indent, condensed when wider than
// the cell; a selected cell is drawn with the fore and back colours exchanged.
void defListDefProc(int16_t message, Boolean selected, Rect* cellRect, Cell cell, int16_t dataOffset, int16_t dataLen,
    ListHandle list);

// Check-box rows: a cell holds a flag byte (non-zero: checked) and a C string, 65 bytes at most;
// the check mark (or three spaces) at the cell's left edge, the text 16 pixels to its right.
void chkLstProc(int16_t message, Boolean selected, Rect* cellRect, Cell cell, int16_t dataOffset, int16_t dataLen,
    ListHandle list);

constexpr int16_t kChkLstCellMax = 65;
constexpr int16_t kChkLstTextInset = 16;
