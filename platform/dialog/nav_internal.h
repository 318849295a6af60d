#pragma once
// What the two file choosers share: their items and the folder listing.

#include "platform/dialog/dialog_internal.h"

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

DialogItemRec NavItem(DialogItemType type, Rect r, std::string text, bool enabled = true);
// The folder's visible items (no dot files), folders first, each group in name order; names that
// have no Mac Roman form are left out. With a filter, only the items it accepts.
std::vector<NavFileItemRec> NavListFolder(std::filesystem::path const& folder, NavFilterUPP filter, void* user);
// The listing as the chooser shows it: one name a line (folders end in "/"), at most `lines`.
std::string NavListingText(std::vector<NavFileItemRec> const& items, size_t lines);
// The text of the name field; Select the whole of it again (a refused name).
std::string NavFieldText(DialogRef d, DialogItemIndex field);
void NavRefuseField(DialogRef d, DialogItemIndex field);
// Fills the reply for a chosen path and the name it was typed as.
void NavSetChosen(NavReplyRecord* reply, std::filesystem::path const& path, std::string const& name, bool replacing);
// A name that is a plain file name: not empty, not "." or "..", no "/" and no NUL.
bool NavNameIsValid(std::string const& name);

}
