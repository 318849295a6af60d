// The open-file chooser: a modal dialog of ours over the Linux folders.

#include "platform/dialog/nav_internal.h"
#include "platform/qd/qd.h"
#include "platform/text/text.h"
#include "platform/textedit/textedit.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

// Runs the open-file dialog until a file is chosen or the user cancels. Each pass takes one hit
// from RunModal: a listing click fills the name field, and Open looks the typed name up in
// NavState's items. A folder goes back through navShowFolder, which replaces the state's folder
// and items together with the texts on show; a file fills the reply. These numbers are 1-based
// positions, so NavGetFile must push its items in this order.
enum : DialogItemIndex {
    kNavOpen = 1,
    kNavCancel,
    kNavPrompt,
    kNavName,
    kNavFolder,
    kNavListing,
};

constexpr size_t kNavListLines = 11;

using platform::NavItem;

struct NavState {
    DialogRef dialog;
    std::filesystem::path folder;
    std::vector<NavFileItemRec> items;
    NavFilterUPP filter;
    void* user;
};

void navSetField(DialogRef d, std::string const& text)
{
    // The item's text and its edit record are separate copies, so both are set. The whole name is
    // left selected, and typing replaces it.
    d->items[kNavName - 1].text = text;
    if (TEHandle te = d->items[kNavName - 1].te) {
        TESetText(text.data(), int32_t(text.size()), te);
        TESetSelect(0, int32_t(text.size()), te);
    }
}

void navShowFolder(NavState* s, std::filesystem::path folder)
{
    s->folder = std::move(folder);
    // This frees the old items, so a pointer from navFind is dead after the call.
    s->items = platform::NavListFolder(s->folder, s->filter, s->user);
    DialogRef d = s->dialog;
    d->items[kNavFolder - 1].text = platform::Utf8ToMacRoman(s->folder.string());
    d->items[kNavListing - 1].text = platform::NavListingText(s->items, kNavListLines);
    navSetField(d, "");
    Rect all;
    GetWindowPortBounds(d->window, &all);
    InvalWindowRect(d->window, &all);
    DrawDialog(d);
}

// The listed item of that name, or null.
NavFileItemRec const* navFind(NavState const* s, std::string const& name)
{
    for (auto const& item : s->items)
        if (item.name == name)
            return &item;
    return nullptr;
}

// The listing line under the mouse, or -1.
int navLineAt(DialogRef d)
{
    platform::PortSaver saver;
    // GetMouse and GetFontInfo both answer for the current port, so it must be the dialog's before
    // either is called.
    SetPortWindowPort(d->window);
    Point mouse;
    GetMouse(&mouse);
    Rect const& r = d->items[kNavListing - 1].rect;
    if (!PtInRect(mouse, &r))
        return -1;
    FontInfo fi;
    GetFontInfo(&fi);
    int const lineHeight = fi.ascent + fi.descent + fi.leading;
    // With a line height of 16 and the top at 68, a click at v 101 gives 33 / 16 = 2, the third
    // name.
    return lineHeight > 0 ? (mouse.v - r.top) / lineHeight : -1;
}

}

OSErr NavGetFile(NavFilterUPP filter, void* callBackUD, NavReplyRecord* reply, char const* folder)
{
    if (!reply)
        return paramErr;
    *reply = {};
    char const* home = std::getenv("HOME");
    std::filesystem::path start = folder ? folder : (home ? home : ".");
    std::vector<DialogItemRec> items;
    items.push_back(NavItem(kButtonDialogItem, { 262, 330, 282, 410 }, "Open"));
    items.push_back(NavItem(kButtonDialogItem, { 262, 240, 282, 320 }, "Cancel"));
    items.push_back(NavItem(kStaticTextDialogItem, { 15, 12, 33, 80 }, "Name:", false));
    items.push_back(NavItem(kEditTextDialogItem, { 16, 88, 32, 405 }, "", false));
    items.push_back(NavItem(kStaticTextDialogItem, { 44, 12, 62, 410 }, "", false));
    // The listing is the one enabled text item, so that a click on it ends RunModal with its
    // number.
    items.push_back(NavItem(kStaticTextDialogItem, { 68, 12, 250, 410 }, "", true));
    Rect bounds { 120, 110, 414, 530 };
    DialogRef d = platform::MakeDialog(bounds, reinterpret_cast<ConstStr255Param>("\x04Open"), true, movableDBoxProc,
        kFirstWindowOfClass, false, 0, std::move(items));
    if (!d)
        return memFullErr;
    // RunModal also returns this item when the program is told to quit, which ends the loop below.
    d->cancelItem = kNavCancel;
    NavState state { d, {}, {}, filter, callBackUD };
    SelectWindow(d->window);
    navShowFolder(&state, start);
    OSErr result = userCanceledErr;
    for (;;) {
        DialogItemIndex hit = platform::RunModal(d, nullptr);
        if (hit == kNavCancel)
            break;
        if (hit == kNavListing) {
            int line = navLineAt(d);
            if (line >= 0 && size_t(line) < state.items.size() && size_t(line) < kNavListLines)
                navSetField(d, state.items[size_t(line)].name);
            continue;
        }
        if (hit != kNavOpen)
            continue;
        std::string typed = platform::NavFieldText(d, kNavName);
        // Tested before NavNameIsValid, which refuses "..". At the root, parent_path gives the
        // root again.
        if (typed == "..") {
            navShowFolder(&state, state.folder.parent_path());
            continue;
        }
        // The search covers the whole list, so a name beyond the lines shown can still be typed.
        // Case must match.
        NavFileItemRec const* item = platform::NavNameIsValid(typed) ? navFind(&state, typed) : nullptr;
        if (!item) {
            platform::NavRefuseField(d, kNavName);
            continue;
        }
        std::filesystem::path path = state.folder / platform::MacRomanToUtf8(typed);
        if (item->isFolder) {
            navShowFolder(&state, path);
            continue;
        }
        // The file was in the listing, so it is reported as existing.
        platform::NavSetChosen(reply, path, typed, true);
        result = noErr;
        break;
    }
    DisposeDialog(d);
    return result;
}
