#pragma once
// Inside the Dialog Manager: what its files share.

#include "platform/control/control_internal.h"
#include "platform/dialog/dialog.h"

#include <string>
#include <vector>

namespace platform {

// Reads a 'DITL' (layout in dialog.cpp). False when it is short or its count is out of range.
[[nodiscard]] bool ParseDITL(uint8_t const* data, size_t size, std::vector<DialogItemRec>* out);
DialogRef MakeDialog(Rect const& bounds, ConstStr255Param title, bool visible, int16_t procID, WindowRef behind,
    bool goAway, SRefCon refCon, std::vector<DialogItemRec> items);
std::string SubstituteParams(std::string const& s);
bool HandleDialogEvent(DialogRef d, EventRecord const& ev, DialogItemIndex* itemHit);
std::vector<DialogRef> AllDialogs();
// Runs d's modal loop once until an item is hit.
DialogItemIndex RunModal(DialogRef d, ModalFilterUPP filter);

}
