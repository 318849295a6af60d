#pragma once
// The script editor window: a plain-text editor for scripts with line numbers, a selection, two
// scroll bars, a name field and a Save button. Saving hands the text and the name to the opener's
// callback; the editor writes no file. Any number may be open. Callers below this folder open it
// through SeOpen and SeClose of chat/cw_scripts.h; SeInstall puts this implementation behind them.
// Main thread only.

#include "chat/cw_scripts.h"
#include "plugins/se_text.h"

#include <cstdint>

// Open editors.
extern uint16_t seNumWindows;

namespace plugins {

// Installs (or removes) this editor behind SeOpen and SeClose.
void SeInstall(bool install);

// Before quitting: each editor with unsaved changes asks whether to save them, and closes once
// they are saved or dropped. False when the user cancelled (the program goes on).
bool SeConfirmQuit();

// The editor's text, or null when window is not an open editor.
SeText* SeTextOf(WindowRef window);
// Its scroll values: lines from the top, pixels from the left.
int32_t SeVScroll(WindowRef window);
int32_t SeHScroll(WindowRef window);
// Lines that fit whole in its text area.
int32_t SeVisibleLines(WindowRef window);
// The name field's text.
std::string SeNameText(WindowRef window);

}
