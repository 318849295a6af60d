// The room list window: the world's rooms with their numbers of users; a double click or "Go"
// asks for the room.

#include "chat/cw_lists.h"
#include "chat/cw_lists_internal.h"

#include "chat/cw_requests.h"
#include "platform/qd/qd.h"
#include "platform/text/text.h"
#include "shell/ma_prefs.h"

#include <cstdio>
#include <new>

namespace {

// Points are vertical first, so this is 260 high by 150 wide.
constexpr Point kRlMinimum = { 260, 150 };
constexpr int16_t kRlCountInset = 20; // The count is drawn this far left of the cell's right.

// Reads the fields in payload order, so the calls must not be rearranged. The full list and the
// single-room update share this layout.
void rlReadEntry(chat::PayloadReader& in, RlRoomEntryRec* e)
{
    e->id = in.U16();
    e->users = in.U16();
    e->flags = in.U8();
    in.CStringField(e->name, sizeof e->name, 65);
}

// Asks for the room of the row unless the user is there already.
void rlGoTo(LsWindowRec* rec, int16_t row)
{
    auto* entry = static_cast<RlRoomEntryRec*>(chat::LsCellPointer(rec->list, row));
    if (!entry || entry->id == uint16_t(CwCurrRoom(rec->chatWindow)))
        return;
    (void)CwRequestRoom(rec->chatWindow, entry->id); // Ignored: without a connection nothing goes.
}

}

// Draws and highlights both repaint the whole cell; other messages are ignored.
void rlListDefProc(int16_t message, Boolean selected, Rect* cellRect, Cell, int16_t dataOffset, int16_t dataLen,
    ListHandle list)
{
    if (!cellRect || !list || !*list || (message != lDrawMsg && message != lHiliteMsg))
        return;
    RGBColor fore, back;
    // The colours must be set before the erase, which fills with the background colour. The
    // previous pair is kept in fore and back and restored at the end.
    chat::LsColours(message, selected, &fore, &back);
    EraseRect(cellRect);
    if (auto* entry = static_cast<RlRoomEntryRec const*>(chat::LsDefPointer(list, dataOffset, dataLen))) {
        FontInfo fi;
        GetFontInfo(&fi);
        Point indent = (**list).indent;
        int16_t baseline = int16_t(cellRect->top + indent.v + fi.ascent);
        // The room left for the name once the indent and count column are taken off: a cell 150
        // wide with an indent of 4 leaves 126.
        int16_t width = int16_t(cellRect->right - cellRect->left - indent.h - kRlCountInset);
        chat::LsDrawFitted(entry->name, int16_t(cellRect->left + indent.h), baseline, width);
        char count[8];
        // Any non-zero flags value shows a dash in place of the number of users.
        if (entry->flags != 0)
            std::snprintf(count, sizeof count, "-");
        else
            std::snprintf(count, sizeof count, "%d", int(entry->users));
        MoveTo(int16_t(cellRect->right - kRlCountInset), baseline);
        DrawText(count, 0, int16_t(std::strlen(count)));
    }
    RGBForeColor(&fore);
    RGBBackColor(&back);
}

WindowRef RlOpen(WindowRef chatWindow)
{
    return chat::LsOpenList<RlInfoRec>(chatWindow, kRlTag, kRlWindowID, kRlMinimum, rlListDefProc, lOnlyOne, rlGoTo,
        nullptr, CwRequestRoomList);
}

void RlClose(WindowRef window)
{
    chat::LsCloseList(chat::RoomListOf(window), CwKillRoomList);
}

OSErr RlRoomList(WindowRef window, chat::PayloadReader& in)
{
    RlInfoRec* rec = chat::RoomListOf(window);
    CwInfoHdl owner = rec ? chat::RecordOf(rec->chatWindow) : nullptr;
    if (!owner)
        return paramErr;
    uint32_t count = chat::LsBoundedCount(owner, in, in.U16(), kRlEntrySize);
    std::vector<std::unique_ptr<RlRoomEntryRec>> rooms;
    rooms.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        // Each entry has its own allocation because the list cells hold bare pointers to it, which
        // must survive moves of the vector. If memory runs out, the list shows the entries read so
        // far.
        std::unique_ptr<RlRoomEntryRec> e(new (std::nothrow) RlRoomEntryRec {});
        if (!e)
            break;
        rlReadEntry(in, e.get());
        rooms.push_back(std::move(e));
    }
    platform::PortSaver saver;
    chat::LsPreparePort(rec);
    LSetDrawingMode(false, rec->list);
    // A count of 0 deletes every row. This comes before the old entries are freed, since the cells
    // point at them.
    LDelRow(0, 0, rec->list);
    // The rows of the earlier list are gone: its entries go with them.
    rec->rooms = std::move(rooms);
    // Rows are numbered in 16 bits: of 40,000 entries, the first 32,767 stay and the resize frees
    // the rest.
    int16_t n = int16_t(std::min<size_t>(rec->rooms.size(), INT16_MAX));
    rec->rooms.resize(size_t(n));
    if (n > 0)
        (void)LAddRow(n, 0, rec->list); // Ignored: the rows are added at the top.
    for (int16_t i = 0; i < n; ++i)
        chat::LsSetCellPointer(rec->list, i, rec->rooms[size_t(i)].get());
    // Drawing stays off until every new row has its pointer, so no half-filled cell is painted.
    LSetDrawingMode(true, rec->list);
    chat::LsRedrawRows(rec);
    return noErr;
}

OSErr RlRoomListUpdate(WindowRef window, chat::PayloadReader& in)
{
    RlInfoRec* rec = chat::RoomListOf(window);
    if (!rec)
        return paramErr;
    RlRoomEntryRec update {};
    rlReadEntry(in, &update);
    for (size_t i = 0; i < rec->rooms.size(); ++i) {
        RlRoomEntryRec& e = *rec->rooms[i];
        if (e.id != update.id)
            continue;
        // Overwriting in place keeps the cell's pointer valid. The vector index is also the row
        // number, so only that row is redrawn. An id not in the list changes nothing and still
        // returns noErr.
        e = update;
        platform::PortSaver saver;
        chat::LsPreparePort(rec);
        LDraw(Cell { int16_t(i), 0 }, rec->list);
        break;
    }
    return noErr;
}
