// What the two file choosers share: their items and the folder listing.

#include "platform/dialog/nav_internal.h"
#include "platform/files/files.h"
#include "platform/text/text.h"
#include "platform/textedit/textedit.h"

#include <algorithm>
#include <system_error>

namespace platform {

// Shared steps of the file choosers: building dialog items, turning a folder into a sorted list
// and then into listing text, and reading, checking or reselecting the name field. A typed name
// goes through NavFieldText and NavNameIsValid before a chooser makes a path of it, and
// NavSetChosen comes last. Names stay Mac Roman here, while paths are UTF-8.
DialogItemRec NavItem(DialogItemType type, Rect r, std::string text, bool enabled)
{
    DialogItemRec it {};
    it.type = type;
    it.enabled = enabled;
    it.rect = r;
    it.text = std::move(text);
    return it;
}

std::vector<NavFileItemRec> NavListFolder(std::filesystem::path const& folder, NavFilterUPP filter, void* user)
{
    std::vector<NavFileItemRec> items;
    std::error_code ec;
    // A folder that cannot be opened sets ec and gives an empty list, not an exception.
    for (auto const& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.')
            continue;
        std::string mac = Utf8ToMacRoman(name);
        if (MacRomanToUtf8(mac) != name)
            continue; // No Mac Roman form: it could not be named again.
        NavFileItemRec item { mac, entry.is_directory(ec), 0 };
        if (!item.isFolder) {
            FSSpec spec {};
            FInfo info {};
            // When either call fails the type stays 0, and the filter sees that 0.
            if (PathToSpec(entry.path().string(), &spec) == noErr && FSpGetFInfo(&spec, &info) == noErr)
                item.fileType = info.fdType;
        }
        if (filter && !filter(&item, user))
            continue;
        items.push_back(std::move(item));
    }
    std::sort(items.begin(), items.end(), [](NavFileItemRec const& a, NavFileItemRec const& b) {
        // Names compare by byte, so "Zoo" comes before "apple".
        return a.isFolder != b.isFolder ? a.isFolder : a.name < b.name;
    });
    return items;
}

std::string NavListingText(std::vector<NavFileItemRec> const& items, size_t lines)
{
    std::string out;
    for (size_t i = 0; i < items.size() && i < lines; ++i)
        out += items[i].name + (items[i].isFolder ? "/" : "") + "\r";
    return out;
}

std::string NavFieldText(DialogRef d, DialogItemIndex field)
{
    TEHandle te = d->items[size_t(field) - 1].te;
    // The length comes from the record, since the text handle need not end in NUL.
    return te ? std::string(*TEGetText(te), size_t((**te).teLength)) : std::string();
}

void NavRefuseField(DialogRef d, DialogItemIndex field)
{
    if (TEHandle te = d->items[size_t(field) - 1].te)
        TESetSelect(0, 32767, te);
}

void NavSetChosen(NavReplyRecord* reply, std::filesystem::path const& path, std::string const& name, bool replacing)
{
    reply->validRecord = true;
    reply->replacing = replacing;
    reply->path = path.string();
    reply->name = name;
}

bool NavNameIsValid(std::string const& name)
{
    // A "/" must be refused because joining "/tmp/x" to a folder would replace the folder
    // altogether.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
        && name.find('\0') == std::string::npos;
}

}
