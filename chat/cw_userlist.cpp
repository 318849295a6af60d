// The user list window: the world's users sorted by name (byte-wise), each with its room's name;
// selected users are the whisper targets, a double click or "Go to User" asks for the user's room.

#include "chat/cw_lists.h"
#include "chat/cw_lists_internal.h"

#include "chat/cw_requests.h"
#include "chat/cw_users.h"
#include "platform/qd/qd.h"
#include "platform/text/text.h"
#include "shell/ma_prefs.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr Point kUlMinimum = { 100, 150 };
constexpr int16_t kUlMiddleGap = 2; // The name stops this far left of the cell's middle.

void ulReadEntry(chat::PayloadReader& in, UlUserEntryRec* e)
{
    e->id = in.U32();
    in.CStringField(e->name, sizeof e->name, 34);
    e->room = in.U16();
}

UlUserEntryRec* ulRow(UlInfoRec* rec, int16_t row)
{
    return static_cast<UlUserEntryRec*>(chat::LsCellPointer(rec->list, row));
}

// The first row whose name sorts after name (strict: after equal names), or the first at or after
// it; the rows are kept in name order.
int16_t ulBound(UlInfoRec* rec, char const* name, bool after)
{
    int16_t lo = 0;
    int16_t hi = LRowCount(rec->list);
    while (lo < hi) {
        int16_t mid = int16_t(lo + (hi - lo) / 2);
        UlUserEntryRec const* e = ulRow(rec, mid);
        int c = e ? std::strcmp(e->name, name) : 1;
        if (after ? c <= 0 : c < 0)
            lo = int16_t(mid + 1);
        else
            hi = mid;
    }
    return lo;
}

// The row that holds entry, or -1.
int16_t ulRowOf(UlInfoRec* rec, UlUserEntryRec const* entry)
{
    int16_t count = LRowCount(rec->list);
    for (int16_t row = ulBound(rec, entry->name, false); row < count; ++row) {
        UlUserEntryRec const* e = ulRow(rec, row);
        if (e == entry)
            return row;
        if (!e || std::strcmp(e->name, entry->name) != 0)
            break;
    }
    return -1;
}

// A new row for entry before the first row whose name sorts after its name.
bool ulInsertRow(UlInfoRec* rec, UlUserEntryRec const* entry)
{
    if (LRowCount(rec->list) >= INT16_MAX)
        return false;
    int16_t at = ulBound(rec, entry->name, true);
    at = LAddRow(1, at, rec->list);
    chat::LsSetCellPointer(rec->list, at, entry);
    return true;
}

// Asks for the room of the user in row unless the user is in the current room, and clears the
// whisper targets.
void ulGoTo(LsWindowRec* rec, int16_t row)
{
    auto const* entry = static_cast<UlUserEntryRec const*>(chat::LsCellPointer(rec->list, row));
    if (!entry || entry->room == uint16_t(CwCurrRoom(rec->chatWindow)))
        return;
    (void)CwRequestRoom(rec->chatWindow, entry->room); // Ignored: without a connection nothing goes.
    CwSetWhisper(rec->chatWindow, 0, false);
}

// The selected users become the whisper targets; none selected: no targets.
void ulSetWhispers(LsWindowRec* rec)
{
    Cell cell { 0, 0 };
    bool first = true;
    while (LGetSelect(true, &cell, rec->list)) {
        if (auto const* e = static_cast<UlUserEntryRec const*>(chat::LsCellPointer(rec->list, cell.v))) {
            CwSetWhisper(rec->chatWindow, e->id, !first);
            first = false;
        }
        ++cell.v;
    }
    if (first)
        CwSetWhisper(rec->chatWindow, 0, false);
}

}

void ulListDefProc(int16_t message, Boolean selected, Rect* cellRect, Cell, int16_t dataOffset, int16_t dataLen,
    ListHandle list)
{
    if (!cellRect || !list || !*list || (message != lDrawMsg && message != lHiliteMsg))
        return;
    RGBColor fore, back;
    chat::LsColours(message, selected, &fore, &back);
    EraseRect(cellRect);
    auto const* entry = static_cast<UlUserEntryRec const*>(chat::LsDefPointer(list, dataOffset, dataLen));
    auto const* rec = reinterpret_cast<UlInfoRec const*>((**list).refCon);
    if (entry && rec) {
        FontInfo fi;
        GetFontInfo(&fi);
        Point indent = (**list).indent;
        int16_t baseline = int16_t(cellRect->top + indent.v + fi.ascent);
        int16_t left = int16_t(cellRect->left + indent.h);
        int16_t middle = int16_t(cellRect->left + (cellRect->right - cellRect->left) / 2);
        chat::LsDrawFitted(entry->name, left, baseline, int16_t(middle - kUlMiddleGap - left));
        if (auto it = rec->roomNames.find(entry->room); it != rec->roomNames.end())
            chat::LsDrawFitted(it->second.c_str(), middle, baseline, int16_t(cellRect->right - middle));
    }
    RGBForeColor(&fore);
    RGBBackColor(&back);
}

WindowRef UlOpen(WindowRef chatWindow)
{
    return chat::LsOpenList<UlInfoRec>(chatWindow, kUlTag, kUlWindowID, kUlMinimum, ulListDefProc, 0, ulGoTo,
        ulSetWhispers, CwRequestUserList);
}

void UlClose(WindowRef window)
{
    chat::LsCloseList(chat::UserListOf(window), CwKillUserList);
}

OSErr UlRoomList(WindowRef window, chat::PayloadReader& in)
{
    UlInfoRec* rec = chat::UserListOf(window);
    CwInfoHdl owner = rec ? chat::RecordOf(rec->chatWindow) : nullptr;
    if (!owner)
        return paramErr;
    uint32_t count = chat::LsBoundedCount(owner, in, in.U16(), kRlEntrySize);
    // The names of a new list replace the earlier ones; rows find theirs by room id.
    std::map<uint16_t, std::string> names;
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t id = in.U16();
        in.Skip(3);
        char name[65];
        in.CStringField(name, sizeof name, 65);
        names[id] = name;
    }
    rec->roomNames = std::move(names);
    chat::LsRedrawRows(rec);
    return noErr;
}

OSErr UlUserList(WindowRef window, chat::PayloadReader& in)
{
    UlInfoRec* rec = chat::UserListOf(window);
    CwInfoHdl owner = rec ? chat::RecordOf(rec->chatWindow) : nullptr;
    if (!owner)
        return paramErr;
    uint32_t count = chat::LsBoundedCount(owner, in, in.U32(), kUlEntrySize);
    platform::PortSaver saver;
    chat::LsPreparePort(rec);
    // A new list replaces the rows and entries of the one before.
    LSetDrawingMode(false, rec->list);
    LDelRow(0, 0, rec->list);
    rec->users.clear();
    rec->users.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        std::unique_ptr<UlUserEntryRec> e(new (std::nothrow) UlUserEntryRec {});
        if (!e)
            break;
        ulReadEntry(in, e.get());
        if (rec->users.size() >= size_t(INT16_MAX) && !rec->users.count(e->id))
            continue; // No more rows fit the list.
        rec->users[e->id] = std::move(e); // A user listed twice keeps the last entry.
    }
    std::vector<UlUserEntryRec*> sorted;
    sorted.reserve(rec->users.size());
    for (auto& [id, e] : rec->users)
        sorted.push_back(e.get());
    std::sort(sorted.begin(), sorted.end(), [](UlUserEntryRec const* a, UlUserEntryRec const* b) {
        int c = std::strcmp(a->name, b->name);
        return c != 0 ? c < 0 : a->id < b->id;
    });
    if (!sorted.empty())
        (void)LAddRow(int16_t(sorted.size()), 0, rec->list); // Ignored: the rows are added at the top.
    for (size_t i = 0; i < sorted.size(); ++i)
        chat::LsSetCellPointer(rec->list, int16_t(i), sorted[i]);
    LSetDrawingMode(true, rec->list);
    chat::LsRedrawRows(rec);
    return noErr;
}

OSErr UlUserListUpdate(WindowRef window, chat::PayloadReader& in)
{
    UlInfoRec* rec = chat::UserListOf(window);
    if (!rec)
        return paramErr;
    UlUserEntryRec update {};
    ulReadEntry(in, &update);
    platform::PortSaver saver;
    chat::LsPreparePort(rec);
    auto found = rec->users.find(update.id);
    if (found == rec->users.end()) {
        if (update.room == 0)
            return noErr;
        std::unique_ptr<UlUserEntryRec> e(new (std::nothrow) UlUserEntryRec(update));
        if (!e || !ulInsertRow(rec, e.get()))
            return noErr;
        rec->users.emplace(update.id, std::move(e));
        return noErr;
    }
    UlUserEntryRec* entry = found->second.get();
    int16_t row = ulRowOf(rec, entry);
    if (update.room == 0) {
        // The user left the world: the row goes, then its entry.
        if (row >= 0)
            LDelRow(1, row, rec->list);
        rec->users.erase(found);
        return noErr;
    }
    if (std::strcmp(entry->name, update.name) == 0 && row >= 0) {
        entry->room = update.room;
        LDraw(Cell { row, 0 }, rec->list);
        return noErr;
    }
    // A new name: the row moves to the new name's place, keeping its selection.
    bool wasSelected = false;
    if (row >= 0) {
        Cell cell { row, 0 };
        wasSelected = LGetSelect(false, &cell, rec->list);
        LDelRow(1, row, rec->list);
    }
    *entry = update;
    if (!ulInsertRow(rec, entry)) {
        rec->users.erase(found);
        return noErr;
    }
    if (wasSelected)
        LSetSelect(true, Cell { ulRowOf(rec, entry), 0 }, rec->list);
    return noErr;
}
