// The save-file chooser: a modal dialog of ours over a Linux folder.
//
// FIXME: the chooser does not move between folders yet; it saves into the folder it was given
// (or the home folder).

#include "platform/dialog/nav_internal.h"
#include "platform/text/text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// Runs the save-file dialog over one fixed folder and reports where to save, without creating the
// file. The dialog is filled once with the suggested name, the folder and its listing; then each
// Save hit reads the name field and either refuses the name or fills the reply and leaves. The
// numbers are 1-based positions in the order NavPutFile pushes its items.
enum : DialogItemIndex {
    kNavSave = 1,
    kNavCancel,
    kNavPrompt,
    kNavName,
    kNavFolder,
    kNavListing,
};

using platform::NavItem;

}

OSErr NavPutFile(ConstStr255Param defaultName, OSType, NavReplyRecord* reply, char const* folder)
{
    // The reply is cleared first, so after a cancel validRecord is false.
    if (!reply)
        return paramErr;
    *reply = {};
    std::filesystem::path dir = folder ? folder : (std::getenv("HOME") ? std::getenv("HOME") : ".");
    // A Pascal string: byte 0 is the length, so 5 followed by "Notes" takes five bytes from index
    // 1.
    std::string name = defaultName ? std::string(reinterpret_cast<char const*>(defaultName + 1), defaultName[0]) : std::string();
    std::vector<DialogItemRec> items;
    items.push_back(NavItem(kButtonDialogItem, { 262, 330, 282, 410 }, "Save"));
    items.push_back(NavItem(kButtonDialogItem, { 262, 240, 282, 320 }, "Cancel"));
    items.push_back(NavItem(kStaticTextDialogItem, { 15, 12, 33, 80 }, "Save As:", false));
    items.push_back(NavItem(kEditTextDialogItem, { 16, 88, 32, 405 }, name, false));
    items.push_back(NavItem(kStaticTextDialogItem, { 44, 12, 62, 410 }, platform::Utf8ToMacRoman(dir.string()), false));
    items.push_back(NavItem(kStaticTextDialogItem, { 68, 12, 250, 410 }, platform::NavListingText(platform::NavListFolder(dir, nullptr, nullptr), 11), false));
    Rect bounds { 120, 110, 414, 530 };
    DialogRef d = platform::MakeDialog(bounds, reinterpret_cast<ConstStr255Param>("\x04Save"), true, movableDBoxProc,
        kFirstWindowOfClass, false, 0, std::move(items));
    if (!d)
        return memFullErr;
    // ParamText's substitution applies to texts of dialogs as they are made, so a name or folder
    // holding "^0" is written again here in its own form.
    d->items[kNavName - 1].text = name;
    d->items[kNavFolder - 1].text = platform::Utf8ToMacRoman(dir.string());
    if (TEHandle te = d->items[kNavName - 1].te) {
        TESetText(name.data(), int32_t(name.size()), te);
        TESetSelect(0, int32_t(name.size()), te);
    }
    // Besides Escape, a quit signal makes RunModal return this item, so the loop cannot hold up
    // quitting.
    d->cancelItem = kNavCancel;
    SelectWindow(d->window);
    DrawDialog(d);
    OSErr result = userCanceledErr;
    for (;;) {
        DialogItemIndex hit = platform::RunModal(d, nullptr);
        if (hit == kNavCancel)
            break;
        if (hit != kNavSave)
            continue;
        std::string typed = platform::NavFieldText(d, kNavName);
        if (!platform::NavNameIsValid(typed)) {
            platform::NavRefuseField(d, kNavName);
            // The dialog stays up with the refused name selected, ready to be typed over.
            continue;
        }
        std::filesystem::path path = dir / platform::MacRomanToUtf8(typed);
        std::error_code ec;
        // With ec given, a failed lookup counts as not existing instead of throwing.
        platform::NavSetChosen(reply, path, typed, std::filesystem::exists(path, ec));
        result = noErr;
        break;
    }
    // Both ways out of the loop come through here, and the reply holds its own copies of the
    // strings.
    DisposeDialog(d);
    return result;
}
