// The List Manager: rows of cells, their selection, clicks and scrolling, drawn by a list
// definition procedure.

#include "platform/list/list.h"

#include "platform/event/event.h"
#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "platform/text/text.h"
#include "platform/verify.h"
#include "platform/window/window.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

namespace platform {

// A cell's bytes: short ones in place, longer ones in a block of their own. Plain data, so that
// inserting or deleting a row in a long list moves the others as one block.
struct CellRec {
    // Bytes in use, wherever they are kept; 0 for an empty cell.
    uint32_t size;
    char* heap;                      // Null while the bytes fit in place.
    char small[16];

    char const* data() const { return heap ? heap : small; }
    // Replaces the contents: 16 bytes still fit in place, 17 go to a block. The old block is freed
    // first, so bytes must not point into this cell.
    void assign(char const* bytes, size_t n)
    {
        release();
        if (n > sizeof small) {
            heap = static_cast<char*>(std::malloc(n));
            if (!heap)
                return; // Out of memory: the cell stays empty.
        }
        if (n)
            std::memcpy(heap ? heap : small, bytes, n);
        size = uint32_t(n);
    }
    // Leaves an empty cell that can be assigned or released again. There is no destructor to do
    // this, so whoever drops a cell from the rows must call it first or the block leaks.
    void release()
    {
        std::free(heap);
        heap = nullptr;
        size = 0;
    }
};
// Giving CellRec a destructor or a copy constructor would stop the build here, because the vector
// could then no longer move rows as plain bytes.
static_assert(std::is_trivially_copyable_v<CellRec>);

// What a list holds beyond its ListRec. rows and selected run in parallel, one element per row, so
// every insertion or deletion must be made in both. Copying is forbidden because two copies would
// free the same cell blocks.
struct ListStateRec {
    ListStateRec() = default;
    ListStateRec(ListStateRec const&) = delete;
    ListStateRec& operator=(ListStateRec const&) = delete;
    ~ListStateRec()
    {
        for (CellRec& c : rows)
            c.release();
    }
    std::vector<CellRec> rows;       // One column: each row's cell.
    std::vector<uint8_t> selected;
    int16_t top { 0 };               // The first row shown.
    int16_t anchor { -1 };           // Where a Shift-click's range starts: the last plain click.
};

}

namespace {

constexpr int16_t kScrollBarWidth = 16;
// The largest length an int16_t holds, as lengths go to the definition and out of LGetCell in that
// type.
constexpr size_t kMaxCellBytes = 32767;

// The state is allocated apart from the list's handle, so the reference stays good if the handle's
// block moves, until LDispose deletes the state.
platform::ListStateRec& lmState(ListHandle list) { return *(**list).state; }

// The count fits the type because LAddRow stops at 32767 rows.
int16_t lmRowCount(ListHandle list) { return int16_t(lmState(list).rows.size()); }

// Rows that fit the view, a partly shown last row included.
int16_t lmRowsShown(ListHandle list)
{
    ListRec const& l = **list;
    int16_t height = int16_t(l.rView.bottom - l.rView.top);
    // Rounds up: a view 100 high with cells 16 high shows (100 + 15) / 16 = 7 rows, the seventh
    // cut off, while lmRowsWhole gives 6.
    return l.cellSize.v > 0 ? int16_t((height + l.cellSize.v - 1) / l.cellSize.v) : 0;
}

// Rows that fit the view whole: the unit of paging and of the scroll bar's range.
int16_t lmRowsWhole(ListHandle list)
{
    ListRec const& l = **list;
    return l.cellSize.v > 0 ? int16_t(std::max(1, (l.rView.bottom - l.rView.top) / l.cellSize.v)) : 1;
}

// The largest top that still fills the view with whole rows: 20 rows with 6 whole ones in view
// give 14, which shows rows 14 to 19. It is 0 when all rows fit.
int16_t lmMaxTop(ListHandle list) { return int16_t(std::max(0, lmRowCount(list) - lmRowsWhole(list))); }

// Brings top, the bounds in the ListRec and the scroll bar back into agreement; needed after any
// change to the row count, the view's size or top. It draws no rows. As it may move top, callers
// that add or delete rows compare top before and after to choose what to redraw.
void lmSyncBounds(ListHandle list)
{
    ListRec& l = **list;
    platform::ListStateRec& s = lmState(list);
    // Deleting rows can leave top too far down: with 6 whole rows in view and top at 14, going
    // from 20 rows to 10 pulls top back to 4.
    s.top = std::clamp<int16_t>(s.top, 0, lmMaxTop(list));
    l.dataBounds = Rect { 0, 0, int16_t(s.rows.size()), 1 };
    l.visible = Rect { s.top, 0, int16_t(s.top + lmRowsShown(list)), 1 };
    if (l.vScroll) {
        // One redraw of the bar for both numbers, and none while drawing is off (the update that
        // follows draws it).
        ControlRecord& bar = **l.vScroll;
        int32_t max = std::max<int32_t>(bar.contrlMin, lmMaxTop(list));
        int32_t value = std::clamp<int32_t>(s.top, bar.contrlMin, max);
        // The thumb is of fixed size: at the top of the track it stands still whatever the
        // maximum, so rows added below the shown ones need no redraw of the bar.
        bool looksSame = bar.contrlValue == value
            && (bar.contrlMax > bar.contrlMin) == (max > bar.contrlMin)
            && (value == bar.contrlMin || bar.contrlMax == max);
        bar.contrlMax = max;
        bar.contrlValue = value;
        if (!looksSame && l.drawIt && bar.contrlVis)
            Draw1Control(l.vScroll);
    }
}

// Gives the row's rectangle in the port's coordinates and answers whether the row is shown. With
// the view's top at 10, cells 16 high and top 14, row 16 spans 42 to 58. A partly shown last row
// gets its full height, reaching past the view, so drawing relies on the clip.
bool lmCellRect(ListHandle list, int16_t row, Rect* r)
{
    ListRec const& l = **list;
    int16_t top = lmState(list).top;
    *r = Rect { int16_t(l.rView.top + (row - top) * l.cellSize.v), l.rView.left,
        int16_t(l.rView.top + (row - top + 1) * l.cellSize.v), int16_t(l.rView.left + l.cellSize.h) };
    return row >= top && row < top + lmRowsShown(list) && row < lmRowCount(list);
}

// The platform's own rows when a list has no definition: the text at the indent, inverted
// when selected.
void lmPlainDef(int16_t message, Boolean selected, Rect* cellRect, Cell, int16_t dataOffset, int16_t dataLen,
    ListHandle list)
{
    if (message != lDrawMsg && message != lHiliteMsg)
        return;
    // Erasing first makes the drawing repeatable: inverting a row that is already inverted would
    // make it look unselected.
    EraseRect(cellRect);
    if (dataLen > 0) {
        FontInfo fi;
        GetFontInfo(&fi);
        MoveTo(int16_t(cellRect->left + (**list).indent.h), int16_t(cellRect->top + (**list).indent.v + fi.ascent));
        DrawText(*(**list).cells, dataOffset, std::min<int16_t>(dataLen, 255));
    }
    if (selected)
        InvertRect(cellRect);
}

// Calls the definition for one row in the list's port, clipped to the view.
void lmDrawRow(ListHandle list, int16_t row, int16_t message, bool selected)
{
    ListRec& l = **list;
    // With drawing off the caller's change to the data or the selection still stands; only the
    // picture waits for a later draw.
    if (!l.drawIt || !l.port)
        return;
    Rect r;
    if (!lmCellRect(list, row, &r))
        return;
    platform::CellRec const& data = lmState(list).rows[size_t(row)];
    // The definition gets its data as an offset and a length into the cells handle, so the row's
    // bytes are copied there for each call, always at offset 0.
    SetHandleSize(l.cells, Size(data.size));
    if (MemError() != noErr)
        return;
    if (data.size)
        std::memcpy(*l.cells, data.data(), data.size);
    platform::PortSaver saver;
    SetPort(l.port);
    platform::UniqueRgn saved;
    GetClip(saved);
    platform::UniqueRgn clip;
    RectRgn(clip, &l.rView);
    // The view is intersected with the clip already set, so a caller that narrowed the clip keeps
    // its limit.
    SectRgn(clip, saved, clip);
    SetClip(clip);
    ListDefProcPtr def = l.listDefProc ? l.listDefProc : lmPlainDef;
    def(message, selected, &r, Cell { row, 0 }, 0, int16_t(data.size), list);
    // The definition may have moved the handle's master pointer; nothing of it is kept.
    SetClip(saved);
}

// Draws the shown rows from first on, and the view's background below the last row. Rows above
// first are left as they are: a change below the shown rows draws nothing.
void lmDrawFrom(ListHandle list, int16_t first)
{
    ListRec& l = **list;
    if (!l.drawIt || !l.port)
        return;
    platform::ListStateRec& s = lmState(list);
    int16_t end = int16_t(s.top + lmRowsShown(list));
    // The change lies wholly below the shown rows, so there is nothing to draw.
    if (first >= end)
        return;
    int16_t last = std::min<int16_t>(end, lmRowCount(list));
    // Starting no higher than top also covers a change above the view, which shifts every shown
    // row. When the last rows were deleted, first equals last: the loop draws nothing and only the
    // background below is erased.
    for (int16_t row = std::max(first, s.top); row < last; ++row)
        lmDrawRow(list, row, lDrawMsg, s.selected[size_t(row)] != 0);
    // Below the last row: the view's background.
    Rect rest = l.rView;
    // With the view's top at 10 and three rows 16 high from top 0, the background starts at 10 +
    // 48 = 58.
    rest.top = int16_t(l.rView.top + (last - s.top) * l.cellSize.v);
    if (rest.top < rest.bottom) {
        platform::PortSaver saver;
        SetPort(l.port);
        EraseRect(&rest);
    }
}

void lmDrawAll(ListHandle list) { lmDrawFrom(list, 0); }

// Ignores a row outside the list, and a row already in the wanted state is not drawn again, which
// spares needless flicker when a whole range is set.
void lmSelect(ListHandle list, int16_t row, bool on)
{
    platform::ListStateRec& s = lmState(list);
    if (row < 0 || row >= lmRowCount(list) || bool(s.selected[size_t(row)]) == on)
        return;
    s.selected[size_t(row)] = on;
    // A selection shows through the highlight message; a cleared one is drawn plain again.
    lmDrawRow(list, row, on ? lHiliteMsg : lDrawMsg, on);
}

// Clears the other rows before selecting this one. Row -1 matches no row and so clears the whole
// selection.
void lmSelectOnly(ListHandle list, int16_t row)
{
    for (int16_t r = 0; r < lmRowCount(list); ++r) {
        if (r != row)
            lmSelect(list, r, false);
    }
    lmSelect(list, row, true);
}

// The one way by which clicks, the scroll bar and the scrolling calls move the list. The clamp
// lets callers pass a top beyond either end, and a top that does not change draws nothing.
void lmSetTop(ListHandle list, int16_t top)
{
    platform::ListStateRec& s = lmState(list);
    top = std::clamp<int16_t>(top, 0, lmMaxTop(list));
    if (top == s.top)
        return;
    int16_t moved = int16_t(top - s.top);
    s.top = top;
    lmSyncBounds(list);
    ListRec& l = **list;
    // Once a whole view's worth has moved there is nothing worth keeping, so all rows are drawn. A
    // cell height of 0 also ends here, since lmRowsWhole is then 1, and the divisions below are
    // not reached.
    if (!l.drawIt || !l.port || std::abs(moved) >= lmRowsWhole(list)) {
        lmDrawAll(list);
        return;
    }
    // A short scroll moves the rows still shown and draws only the ones it uncovers.
    platform::PortSaver saver;
    SetPort(l.port);
    platform::UniqueRgn uncovered;
    Rect view = l.rView;
    // The picture moves against top: going down 2 rows of 16 shifts the pixels by -32.
    ScrollRect(&view, 0, int16_t(-moved * l.cellSize.v), uncovered);
    Rect b;
    GetRegionBounds(uncovered, &b);
    if (b.bottom <= b.top)
        return;
    // Turns the uncovered strip back into rows. With a view from 10 to 106, cells 16 high and top
    // grown by 2, the strip is 74 to 106: first is top + 4 and last is top + 95 / 16 = top + 5.
    // Rounding down takes in a row that was cut off by the view's edge before the scroll.
    int16_t first = int16_t(s.top + (std::max(b.top, view.top) - view.top) / l.cellSize.v);
    // The bottom edge is exclusive; without the - 1 a strip ending on a row boundary would name
    // one row too many.
    int16_t last = int16_t(s.top + (std::min(b.bottom, view.bottom) - 1 - view.top) / l.cellSize.v);
    for (int16_t row = first; row <= last && row < lmRowCount(list); ++row)
        lmDrawRow(list, row, lDrawMsg, s.selected[size_t(row)] != 0);
}

ListHandle g_tracking = nullptr; // The list whose scroll bar is being tracked.

// Called repeatedly by TrackControl while the mouse is held on an arrow or in the track. The
// callback receives only the control, so the list comes from g_tracking, which LClick sets around
// the tracking.
void lmScrollAction(ControlRef control, ControlPartCode part)
{
    if (!g_tracking)
        return;
    int16_t top = lmState(g_tracking).top;
    // A page keeps one row of the old view as context: 6 whole rows move by 5. A view of one row
    // still moves by 1.
    int16_t page = int16_t(std::max(1, lmRowsWhole(g_tracking) - 1));
    switch (part) {
    case inUpButton: top = int16_t(top - 1); break;
    case inDownButton: top = int16_t(top + 1); break;
    case inPageUp: top = int16_t(top - page); break;
    case inPageDown: top = int16_t(top + page); break;
    case inThumb: top = GetControlValue(control); break;
    default: return;
    }
    lmSetTop(g_tracking, top);
}

// Every list made and not yet disposed: a handle that is not among them is never read.
std::unordered_set<ListHandle>& lmLiveLists()
{
    static std::unordered_set<ListHandle> lists;
    return lists;
}

// Looks up the handle's value without following it, so a disposed handle can be asked about.
bool lmLive(ListHandle list) { return list && lmLiveLists().count(list) != 0; }

// A list a caller hands over: null is refused quietly, a handle that is not a live list is the
// caller's fault.
bool lmValid(ListHandle list, char const* call)
{
    return platform::VerifyLive(list, lmLive(list), call, "list");
}

}

// Builds the list, its state, its cell handle and, if asked, its scroll bar. *outList stays null
// unless all the checks and allocations the function tests succeed. Only the vertical extent of
// dataBounds counts, as there is one column.
OSStatus CreateCustomList(Rect const* rView, ListBounds const* dataBounds, Point cellSize, ListDefSpec const* def,
    WindowRef window, Boolean drawIt, Boolean, Boolean, Boolean scrollVert, ListHandle* outList)
{
    if (!outList)
        return paramErr;
    *outList = nullptr;
    if (!rView || !window || (def && def->defType != kListDefProcPtr))
        return paramErr;
    if (!BRELM_VERIFY(IsValidWindowPtr(window), "CreateCustomList: not a live window"))
        return paramErr;
    auto list = reinterpret_cast<ListHandle>(NewHandleClear(sizeof(ListRec)));
    if (!list)
        return memFullErr;
    ListRec& l = **list;
    l.rView = *rView;
    l.port = reinterpret_cast<GrafPtr>(GetWindowPort(window));
    l.cells = NewHandle(0);
    l.state = new platform::ListStateRec;
    if (!l.cells) {
        delete l.state;
        DisposeHandle(reinterpret_cast<Handle>(list));
        return memFullErr;
    }
    // Registered before the definition gets lInitMsg, since the list calls it may make refuse a
    // handle that is not in the set.
    lmLiveLists().insert(list);
    if (cellSize.h <= 0)
        cellSize.h = int16_t(rView->right - rView->left);
    // Without a height a row is one line of the window port's font. At least 1, because clicks and
    // scrolling divide by it.
    if (cellSize.v <= 0) {
        platform::PortSaver saver;
        SetPort(l.port);
        FontInfo fi;
        GetFontInfo(&fi);
        cellSize.v = int16_t(std::max(1, fi.ascent + fi.descent + fi.leading));
    }
    l.cellSize = cellSize;
    // Row -1 equals no clicked row, so the first click cannot count as the second of a double
    // click.
    l.lastClick = Cell { -1, -1 };
    l.drawIt = drawIt;
    l.lActive = true;
    l.listDefProc = def ? def->defProc : nullptr;
    if (scrollVert) {
        // One pixel taller than the view at each end: a view from 10 to 106 gets a bar from 9 to
        // 107. LSize keeps the same overlap.
        Rect bar { int16_t(rView->top - 1), rView->right, int16_t(rView->bottom + 1),
            int16_t(rView->right + kScrollBarWidth) };
        // Value and range start at 0; lmSyncBounds below sets the real range from the rows.
        l.vScroll = NewControl(window, &bar, reinterpret_cast<ConstStr255Param>("\0"), true, 0, 0, 0, 16,
            reinterpret_cast<SRefCon>(list));
    }
    int16_t rows = dataBounds ? int16_t(std::max(0, dataBounds->bottom - dataBounds->top)) : 0;
    // The new cells are zeroed by resize, so each is empty with a null heap pointer, as release
    // expects.
    l.state->rows.resize(size_t(rows));
    l.state->selected.resize(size_t(rows));
    lmSyncBounds(list);
    if (l.listDefProc)
        l.listDefProc(lInitMsg, false, &l.rView, Cell { 0, 0 }, 0, 0, list);
    *outList = list;
    return noErr;
}

void LDispose(ListHandle list)
{
    if (!lmValid(list, __func__))
        return;
    ListRec& l = **list;
    // The close message goes out while the list is still registered and whole, so the definition
    // can still use it.
    if (l.listDefProc)
        l.listDefProc(lCloseMsg, false, &l.rView, Cell { 0, 0 }, 0, 0, list);
    // Out of the set before anything is freed, so a call that arrives during the teardown is
    // refused instead of reading freed memory.
    lmLiveLists().erase(list);
    if (l.vScroll)
        DisposeControl(l.vScroll);
    DisposeHandle(l.cells);
    delete l.state;
    DisposeHandle(reinterpret_cast<Handle>(list));
}

// Inserts empty, unselected rows and returns the index of the first. A rowNum past the end
// appends, a negative one inserts at the front; a refused call returns 0.
int16_t LAddRow(int16_t count, int16_t rowNum, ListHandle list)
{
    if (!lmValid(list, __func__) || count <= 0)
        return 0;
    platform::ListStateRec& s = lmState(list);
    size_t at = std::min<size_t>(size_t(std::max<int16_t>(0, rowNum)), s.rows.size());
    // Keeps row numbers within int16_t: a list of 32760 rows asked for 10 more gets 7.
    size_t room = size_t(INT16_MAX) - s.rows.size();
    size_t n = std::min<size_t>(size_t(count), room);
    s.rows.insert(s.rows.begin() + ptrdiff_t(at), n, platform::CellRec {});
    s.selected.insert(s.selected.begin() + ptrdiff_t(at), n, 0);
    int16_t top = s.top;
    lmSyncBounds(list);
    lmDrawFrom(list, top == s.top ? int16_t(at) : int16_t(0));
    return int16_t(at);
}

// A count of 0 deletes all rows, whatever rowNum is. A count that runs past the end is cut to the
// rows there are; a negative count or a rowNum outside the list changes nothing.
void LDelRow(int16_t count, int16_t rowNum, ListHandle list)
{
    if (!lmValid(list, __func__))
        return;
    platform::ListStateRec& s = lmState(list);
    int16_t from = 0;
    if (count == 0) {
        for (platform::CellRec& c : s.rows)
            c.release();
        s.rows.clear();
        s.selected.clear();
    } else if (rowNum >= 0 && size_t(rowNum) < s.rows.size() && count > 0) {
        size_t n = std::min<size_t>(size_t(count), s.rows.size() - size_t(rowNum));
        // Erasing from the vector frees no cell blocks, so they are released first.
        for (size_t i = 0; i < n; ++i)
            s.rows[size_t(rowNum) + i].release();
        s.rows.erase(s.rows.begin() + rowNum, s.rows.begin() + rowNum + ptrdiff_t(n));
        s.selected.erase(s.selected.begin() + rowNum, s.selected.begin() + rowNum + ptrdiff_t(n));
        from = rowNum;
    } else {
        return;
    }
    int16_t top = s.top;
    lmSyncBounds(list);
    // Rows above the deleted ones keep their place unless top was pulled back, in which case the
    // whole view has shifted.
    lmDrawFrom(list, top == s.top ? from : int16_t(0));
}

void LSetCell(void const* dataPtr, int16_t dataLen, Cell cell, ListHandle list)
{
    if (!lmValid(list, __func__) || cell.v < 0 || cell.v >= lmRowCount(list))
        return;
    // Null data or a length of 0 or less empties the cell.
    size_t n = dataPtr && dataLen > 0 ? std::min<size_t>(size_t(dataLen), kMaxCellBytes) : 0;
    lmState(list).rows[size_t(cell.v)].assign(static_cast<char const*>(dataPtr), n);
    lmDrawRow(list, cell.v, lDrawMsg, lmState(list).selected[size_t(cell.v)] != 0);
}

// *dataLen is the buffer's size on entry and the number of bytes copied on return. A longer cell
// is cut to fit without notice; a row outside the list gives 0.
void LGetCell(void* dataPtr, int16_t* dataLen, Cell cell, ListHandle list)
{
    if (!dataLen)
        return;
    if (!lmValid(list, __func__) || cell.v < 0 || cell.v >= lmRowCount(list) || !dataPtr) {
        *dataLen = 0;
        return;
    }
    platform::CellRec const& row = lmState(list).rows[size_t(cell.v)];
    size_t n = std::min<size_t>(row.size, size_t(std::max<int16_t>(0, *dataLen)));
    if (n)
        std::memcpy(dataPtr, row.data(), n);
    *dataLen = int16_t(n);
}

void LSetSelect(Boolean setIt, Cell cell, ListHandle list)
{
    if (!lmValid(list, __func__))
        return;
    if (setIt && ((**list).selFlags & lOnlyOne))
        lmSelectOnly(list, cell.v);
    else
        lmSelect(list, cell.v, setIt);
}

// Without next, tells whether the given cell is selected. With next, searches from that row on,
// the row itself included, and puts the find in *cell; to go on, a caller must first step cell->v
// past it. When nothing is found *cell is left alone.
Boolean LGetSelect(Boolean next, Cell* cell, ListHandle list)
{
    if (!lmValid(list, __func__) || !cell)
        return false;
    platform::ListStateRec const& s = lmState(list);
    if (!next)
        return cell->v >= 0 && size_t(cell->v) < s.selected.size() && s.selected[size_t(cell->v)];
    for (size_t r = size_t(std::max<int16_t>(0, cell->v)); r < s.selected.size(); ++r) {
        if (s.selected[r]) {
            *cell = Cell { int16_t(r), 0 };
            return true;
        }
    }
    return false;
}

// Handles the whole press, returning only after the mouse is up unless it was a double click, and
// answers true for a double click. Clicks in the scroll bar, outside the view or below the last
// row return false and leave the last click as it was.
Boolean LClick(Point pt, EventModifiers modifiers, ListHandle list)
{
    if (!lmValid(list, __func__))
        return false;
    ListRec& l = **list;
    if (l.vScroll) {
        Rect bar;
        GetControlBounds(l.vScroll, &bar);
        if (PtInRect(pt, &bar)) {
            // Put back afterwards, so that tracking begun inside another tracking does not lose
            // the outer list.
            ListHandle saved = g_tracking;
            g_tracking = list;
            ControlPartCode part = TestControl(l.vScroll, pt);
            // The thumb is tracked without an action: the list jumps once, on release, if the
            // mouse is let go in the thumb.
            if (part == inThumb) {
                if (TrackControl(l.vScroll, pt, nullptr) == inThumb)
                    lmSetTop(list, GetControlValue(l.vScroll));
            } else if (part != kControlNoPart) {
                (void)TrackControl(l.vScroll, pt, lmScrollAction); // Ignored: the action scrolled.
            }
            g_tracking = saved;
            return false;
        }
    }
    if (!PtInRect(pt, &l.rView) || l.cellSize.v <= 0)
        return false;
    auto rowAt = [&](Point p) { return int16_t(lmState(list).top + (p.v - l.rView.top) / l.cellSize.v); };
    int16_t row = rowAt(pt);
    if (row >= lmRowCount(list)) {
        // Row -1 clears the selection; lNoNilHilite keeps it.
        if (!(l.selFlags & lNoNilHilite))
            lmSelectOnly(list, -1);
        return false;
    }
    // Taken at the press, before any dragging, so the double-click time runs from press to press.
    UInt32 now = TickCount();
    bool doubleClick = l.lastClick.v == row && now - l.clikTime <= GetDblTime();
    // Any-number lists: Shift selects the range from the anchor to the row, Command (the Ctrl key
    // here) toggles the row alone; a plain click selects the row only.
    bool many = !(l.selFlags & lOnlyOne);
    bool range = many && (modifiers & shiftKey);
    bool toggle = many && !range && (modifiers & cmdKey);
    bool extend = range || toggle;
    platform::ListStateRec& st = lmState(list);
    if (range) {
        // Without a usable anchor, as before the first click or after rows were deleted, the range
        // is the clicked row alone.
        int16_t anchor = st.anchor >= 0 && st.anchor < lmRowCount(list) ? st.anchor : row;
        int16_t lo = std::min(anchor, row);
        int16_t hi = std::max(anchor, row);
        for (int16_t r = 0; r < lmRowCount(list); ++r)
            lmSelect(list, r, r >= lo && r <= hi);
        // The anchor stays, so further Shift-clicks turn about it: with anchor 3, row 7 selects 3
        // to 7 and then row 1 selects 1 to 3.
        st.anchor = anchor;
    } else if (toggle) {
        lmSelect(list, row, !st.selected[size_t(row)]);
        st.anchor = row;
    } else {
        lmSelectOnly(list, row);
        st.anchor = row;
    }
    // While held, a plain click's selection follows the mouse, scrolling at the view's edges.
    if (!doubleClick) {
        platform::PortSaver saver;
        SetPort(l.port);
        while (WaitMouseUp()) {
            if (!lmLive(list)) // Disposed while the mouse was held.
                return false;
            // After a Shift or Command click only the release is awaited; following the mouse
            // would replace the selection just made.
            if (extend)
                continue;
            Point p;
            GetMouse(&p);
            ListRec& lr = **list;
            if (p.v < lr.rView.top)
                lmSetTop(list, int16_t(lmState(list).top - 1));
            else if (p.v >= lr.rView.bottom)
                lmSetTop(list, int16_t(lmState(list).top + 1));
            // The mouse is first pulled into the view, so a point far below it means the last
            // shown row, and then the row is held to those that exist.
            int16_t under = std::clamp<int16_t>(rowAt(Point { std::clamp<int16_t>(p.v, lr.rView.top,
                                                             int16_t(lr.rView.bottom - 1)), p.h }),
                0, int16_t(lmRowCount(list) - 1));
            if (under != row) {
                row = under;
                lmSelectOnly(list, row);
                lmState(list).anchor = row;
            }
        }
    }
    // The WaitMouseUp call that ends the loop skips the check inside it, so the list is checked
    // again before it is written to. After a drag the row stored is the one the mouse ended on.
    if (!lmValid(list, __func__))
        return false;
    (**list).lastClick = Cell { row, 0 };
    (**list).clikTime = now;
    return doubleClick;
}

Cell LLastClick(ListHandle list) { return lmValid(list, __func__) ? (**list).lastClick : Cell { -1, -1 }; }

// Changes the flag only; rows altered while drawing was off appear with the next draw or update.
void LSetDrawingMode(Boolean drawIt, ListHandle list)
{
    if (lmValid(list, __func__))
        (**list).drawIt = drawIt;
}

void LDraw(Cell cell, ListHandle list)
{
    if (lmValid(list, __func__) && cell.v >= 0 && cell.v < lmRowCount(list))
        lmDrawRow(list, cell.v, lDrawMsg, lmState(list).selected[size_t(cell.v)] != 0);
}

// Draws all shown rows whatever the region; the port's clip, which lmDrawRow keeps, limits what
// reaches the screen.
void LUpdate(RgnHandle, ListHandle list)
{
    if (!lmValid(list, __func__))
        return;
    lmDrawAll(list);
    if ((**list).vScroll)
        Draw1Control((**list).vScroll);
}

void LActivate(Boolean act, ListHandle list)
{
    if (!lmValid(list, __func__))
        return;
    (**list).lActive = act;
    // Highlight 255 is the Control Manager's inactive state. The rows are not redrawn.
    if ((**list).vScroll)
        HiliteControl((**list).vScroll, act ? 0 : 255);
}

void LScroll(int16_t, int16_t dRows, ListHandle list)
{
    if (lmValid(list, __func__))
        lmSetTop(list, int16_t(lmState(list).top + dRows));
}

// Scrolls just far enough to show the first selected row whole, and does nothing without a
// selection. With 6 whole rows in view, row 20 below it sets top to 15, which shows 15 to 20; a
// row cut off at the bottom counts as not shown.
void LAutoScroll(ListHandle list)
{
    Cell first { 0, 0 };
    if (!LGetSelect(true, &first, list))
        return;
    platform::ListStateRec const& s = lmState(list);
    if (first.v < s.top)
        lmSetTop(list, first.v);
    else if (first.v >= s.top + lmRowsWhole(list))
        lmSetTop(list, int16_t(first.v - lmRowsWhole(list) + 1));
}

// Answers false and leaves an empty rectangle when the row is not shown, so a caller can use it to
// test visibility.
Boolean LRect(Rect* cellRect, Cell cell, ListHandle list)
{
    if (!cellRect)
        return false;
    *cellRect = Rect {};
    if (!lmValid(list, __func__))
        return false;
    Rect r;
    if (!lmCellRect(list, cell.v, &r))
        return false;
    *cellRect = r;
    return true;
}

void LSize(int16_t listWidth, int16_t listHeight, ListHandle list)
{
    if (!lmValid(list, __func__))
        return;
    ListRec& l = **list;
    // Tested before the view changes: cells as wide as the old view follow the new width, others
    // keep their own.
    bool fullWidth = l.cellSize.h == l.rView.right - l.rView.left;
    l.rView.right = int16_t(l.rView.left + listWidth);
    l.rView.bottom = int16_t(l.rView.top + listHeight);
    if (fullWidth)
        l.cellSize.h = listWidth;
    if (l.vScroll) {
        MoveControl(l.vScroll, l.rView.right, int16_t(l.rView.top - 1));
        SizeControl(l.vScroll, kScrollBarWidth, int16_t(listHeight + 2));
    }
    // Updates the bounds and the bar; the rows are left for the caller to redraw.
    lmSyncBounds(list);
}

int16_t LRowCount(ListHandle list) { return lmValid(list, __func__) ? lmRowCount(list) : 0; }

// Finds the first cell in the window whose bytes equal macText, scrolls it into view if need be
// and gives its centre in global coordinates.
bool platform::FindListCellByText(WindowRef window, std::string_view macText, Point* globalCenter)
{
    if (!window)
        return false;
    std::vector<ListHandle> lists;
    for (ListHandle list : lmLiveLists()) {
        if (GetWindowFromPort(reinterpret_cast<CGrafPtr>((**list).port)) == window)
            lists.push_back(list);
    }
    // The set has no order: the list made last (the front one of overlapping lists) first.
    std::sort(lists.begin(), lists.end(), [](ListHandle a, ListHandle b) { return a > b; });
    // One byte longer than the text, so that a cell which merely starts with it differs in length:
    // for "Open" the buffer holds 5, and "Open Recent" comes back as 5 bytes, not 4.
    std::vector<char> data(std::max<size_t>(macText.size() + 1, 1));
    for (ListHandle list : lists) {
        ListRec const& l = **list;
        for (int16_t row = l.dataBounds.top; row < l.dataBounds.bottom; ++row) {
            // Set anew for each row, because LGetCell overwrites it with the count copied.
            auto length = int16_t(data.size());
            LGetCell(data.data(), &length, Cell { row, l.dataBounds.left }, list);
            if (size_t(length) != macText.size() || std::memcmp(data.data(), macText.data(), macText.size()) != 0)
                continue;
            Rect r;
            if (!LRect(&r, Cell { row, l.dataBounds.left }, list)) {
                // LScroll takes a distance, so this asks for the row to be first in view; near the
                // end of the list it lands lower, as top stops at its maximum.
                LScroll(0, int16_t(row - (**list).visible.top), list);
                if (!LRect(&r, Cell { row, l.dataBounds.left }, list))
                    continue;
            }
            Point at { int16_t((r.top + r.bottom) / 2), int16_t((r.left + r.right) / 2) };
            PortSaver saver;
            // LocalToGlobal converts from the current port, so the list's own port must be set
            // first.
            SetPort((**list).port);
            LocalToGlobal(&at);
            *globalCenter = at;
            return true;
        }
    }
    return false;
}
