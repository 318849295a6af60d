#pragma once
// What the operators' windows (the server console and the room editor) draw alike: green on
// black lists in bevelled frames, labels from their string lists, and engraved box labels.

#include "platform/list/list.h"
#include "platform/qd/qd.h"
#include "platform/window/window.h"

#include <cstdint>
#include <string>

namespace admin {

// Sets the port's colours for a list's rows (green on black) or for the window around it.
void PanelListColors(bool list);
// A one-column list over view (local) with rows of the port's font height, one row selected at
// a time; check gives rows with check boxes. Null when it cannot be made.
ListHandle PanelNewList(WindowRef window, Rect const& view, bool check);
// String index of the string list id, as text.
std::string PanelIndString(int16_t id, int16_t index);
// The list's bevelled frame (its scroll bar inside it) and its rows.
void PanelDrawList(ListHandle list);
// A box's label with its baseline at (h, v): light, and engraved black when the box is checked
// and white when it is clear while the box is enabled.
void PanelDrawBoxLabel(std::string const& label, int16_t h, int16_t v, bool enabled, bool checked);

}
