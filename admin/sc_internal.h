#pragma once
// What the console's window and its lists share inside admin/.

#include "admin/sc_console.h"

#include <vector>

// The up state draws the check mark.
constexpr uint8_t kScBoxChecked = 0;
constexpr uint8_t kScBoxClear = 1;

// The fields of a pane, in Tab order.
std::vector<int> ScPaneFields(uint8_t pane);
// The pane of a check box and of a control (-1: every pane).
int ScBoxPane(int box);
int ScControlPane(int16_t ref);
// Redraws (nothing before the console is ready).
void ScRedrawPane(ScInfoRec* info);
void ScRedrawField(ScInfoRec* info, int field);
void ScSetField(ScInfoRec* info, int field, char const* text);
// Moves the focus (kScNoField: none), selecting the new field's text.
void ScSetFocus(ScInfoRec* info, int16_t field);
// Edits the password's hidden text at the field's selection: inserts text (printable characters
// only, up to the limit), or with null text deletes the selection or the character before the caret.
void ScMaskedEdit(ScInfoRec* info, char const* text, size_t length);
// The sound list's rows from the copy.
void ScFillSoundRows(ScInfoRec* info);
// The rating pop-ups' values from the copy.
void ScShowRatings(ScInfoRec* info);
