// The List Manager: rows of cells, their selection, clicks and scrolling, drawn by a list
// definition procedure.

#include "platform/list/list.h"

#include "platform/event/event.h"
#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "platform/text/text.h"
#include "platform/verify.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace platform {

struct ListStateRec {
    std::vector<std::string> rows;   // One column: the bytes of each row's cell.
    std::vector<uint8_t> selected;
    int16_t top { 0 };               // The first row shown.
};

}

namespace {

constexpr int16_t kScrollBarWidth = 16;
constexpr size_t kMaxCellBytes = 32767;

platform::ListStateRec& lmState(ListHandle list) { return *(**list).state; }

int16_t lmRowCount(ListHandle list) { return int16_t(lmState(list).rows.size()); }

// Rows that fit the view, a partly shown last row included.
int16_t lmRowsShown(ListHandle list)
{
    ListRec const& l = **list;
    int16_t height = int16_t(l.rView.bottom - l.rView.top);
    return l.cellSize.v > 0 ? int16_t((height + l.cellSize.v - 1) / l.cellSize.v) : 0;
}

// Rows that fit the view whole: the unit of paging and of the scroll bar's range.
int16_t lmRowsWhole(ListHandle list)
{
    ListRec const& l = **list;
    return l.cellSize.v > 0 ? int16_t(std::max(1, (l.rView.bottom - l.rView.top) / l.cellSize.v)) : 1;
}

int16_t lmMaxTop(ListHandle list) { return int16_t(std::max(0, lmRowCount(list) - lmRowsWhole(list))); }

void lmSyncBounds(ListHandle list)
{
    ListRec& l = **list;
    platform::ListStateRec& s = lmState(list);
    s.top = std::clamp<int16_t>(s.top, 0, lmMaxTop(list));
    l.dataBounds = Rect { 0, 0, int16_t(s.rows.size()), 1 };
    l.visible = Rect { s.top, 0, int16_t(s.top + lmRowsShown(list)), 1 };
    if (l.vScroll) {
        SetControlMaximum(l.vScroll, lmMaxTop(list));
        SetControlValue(l.vScroll, s.top);
    }
}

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
    if (!l.drawIt || !l.port)
        return;
    Rect r;
    if (!lmCellRect(list, row, &r))
        return;
    std::string const& data = lmState(list).rows[size_t(row)];
    SetHandleSize(l.cells, Size(data.size()));
    if (MemError() != noErr)
        return;
    if (!data.empty())
        std::memcpy(*l.cells, data.data(), data.size());
    platform::PortSaver saver;
    SetPort(l.port);
    platform::UniqueRgn saved;
    GetClip(saved);
    platform::UniqueRgn clip;
    RectRgn(clip, &l.rView);
    SectRgn(clip, saved, clip);
    SetClip(clip);
    ListDefProcPtr def = l.listDefProc ? l.listDefProc : lmPlainDef;
    def(message, selected, &r, Cell { row, 0 }, 0, int16_t(data.size()), list);
    // The definition may have moved the handle's master pointer; nothing of it is kept.
    SetClip(saved);
}

void lmDrawAll(ListHandle list)
{
    ListRec& l = **list;
    if (!l.drawIt || !l.port)
        return;
    platform::ListStateRec& s = lmState(list);
    int16_t last = std::min<int16_t>(int16_t(s.top + lmRowsShown(list)), lmRowCount(list));
    for (int16_t row = s.top; row < last; ++row)
        lmDrawRow(list, row, lDrawMsg, s.selected[size_t(row)] != 0);
    // Below the last row: the view's background.
    Rect rest = l.rView;
    rest.top = int16_t(l.rView.top + (last - s.top) * l.cellSize.v);
    if (rest.top < rest.bottom) {
        platform::PortSaver saver;
        SetPort(l.port);
        EraseRect(&rest);
    }
}

void lmSelect(ListHandle list, int16_t row, bool on)
{
    platform::ListStateRec& s = lmState(list);
    if (row < 0 || row >= lmRowCount(list) || bool(s.selected[size_t(row)]) == on)
        return;
    s.selected[size_t(row)] = on;
    // A selection shows through the highlight message; a cleared one is drawn plain again.
    lmDrawRow(list, row, on ? lHiliteMsg : lDrawMsg, on);
}

void lmSelectOnly(ListHandle list, int16_t row)
{
    for (int16_t r = 0; r < lmRowCount(list); ++r) {
        if (r != row)
            lmSelect(list, r, false);
    }
    lmSelect(list, row, true);
}

void lmSetTop(ListHandle list, int16_t top)
{
    platform::ListStateRec& s = lmState(list);
    top = std::clamp<int16_t>(top, 0, lmMaxTop(list));
    if (top == s.top)
        return;
    s.top = top;
    lmSyncBounds(list);
    lmDrawAll(list);
}

ListHandle g_tracking = nullptr; // The list whose scroll bar is being tracked.

void lmScrollAction(ControlRef control, ControlPartCode part)
{
    if (!g_tracking)
        return;
    int16_t top = lmState(g_tracking).top;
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

bool lmLive(ListHandle list) { return list && lmLiveLists().count(list) != 0; }

// A list a caller hands over: null is refused quietly, a handle that is not a live list is the
// caller's fault.
bool lmValid(ListHandle list, char const* call)
{
    return platform::VerifyLive(list, lmLive(list), call, "list");
}

}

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
    lmLiveLists().insert(list);
    if (cellSize.h <= 0)
        cellSize.h = int16_t(rView->right - rView->left);
    if (cellSize.v <= 0) {
        platform::PortSaver saver;
        SetPort(l.port);
        FontInfo fi;
        GetFontInfo(&fi);
        cellSize.v = int16_t(std::max(1, fi.ascent + fi.descent + fi.leading));
    }
    l.cellSize = cellSize;
    l.lastClick = Cell { -1, -1 };
    l.drawIt = drawIt;
    l.lActive = true;
    l.listDefProc = def ? def->defProc : nullptr;
    if (scrollVert) {
        Rect bar { int16_t(rView->top - 1), rView->right, int16_t(rView->bottom + 1),
            int16_t(rView->right + kScrollBarWidth) };
        l.vScroll = NewControl(window, &bar, reinterpret_cast<ConstStr255Param>("\0"), true, 0, 0, 0, 16,
            reinterpret_cast<SRefCon>(list));
    }
    int16_t rows = dataBounds ? int16_t(std::max(0, dataBounds->bottom - dataBounds->top)) : 0;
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
    if (l.listDefProc)
        l.listDefProc(lCloseMsg, false, &l.rView, Cell { 0, 0 }, 0, 0, list);
    lmLiveLists().erase(list);
    if (l.vScroll)
        DisposeControl(l.vScroll);
    DisposeHandle(l.cells);
    delete l.state;
    DisposeHandle(reinterpret_cast<Handle>(list));
}

int16_t LAddRow(int16_t count, int16_t rowNum, ListHandle list)
{
    if (!lmValid(list, __func__) || count <= 0)
        return 0;
    platform::ListStateRec& s = lmState(list);
    size_t at = std::min<size_t>(size_t(std::max<int16_t>(0, rowNum)), s.rows.size());
    size_t room = size_t(INT16_MAX) - s.rows.size();
    size_t n = std::min<size_t>(size_t(count), room);
    s.rows.insert(s.rows.begin() + ptrdiff_t(at), n, std::string());
    s.selected.insert(s.selected.begin() + ptrdiff_t(at), n, 0);
    lmSyncBounds(list);
    lmDrawAll(list);
    return int16_t(at);
}

void LDelRow(int16_t count, int16_t rowNum, ListHandle list)
{
    if (!lmValid(list, __func__))
        return;
    platform::ListStateRec& s = lmState(list);
    if (count == 0) {
        s.rows.clear();
        s.selected.clear();
    } else if (rowNum >= 0 && size_t(rowNum) < s.rows.size() && count > 0) {
        size_t n = std::min<size_t>(size_t(count), s.rows.size() - size_t(rowNum));
        s.rows.erase(s.rows.begin() + rowNum, s.rows.begin() + rowNum + ptrdiff_t(n));
        s.selected.erase(s.selected.begin() + rowNum, s.selected.begin() + rowNum + ptrdiff_t(n));
    } else {
        return;
    }
    lmSyncBounds(list);
    lmDrawAll(list);
}

void LSetCell(void const* dataPtr, int16_t dataLen, Cell cell, ListHandle list)
{
    if (!lmValid(list, __func__) || cell.v < 0 || cell.v >= lmRowCount(list))
        return;
    size_t n = dataPtr && dataLen > 0 ? std::min<size_t>(size_t(dataLen), kMaxCellBytes) : 0;
    lmState(list).rows[size_t(cell.v)].assign(static_cast<char const*>(dataPtr), n);
    lmDrawRow(list, cell.v, lDrawMsg, lmState(list).selected[size_t(cell.v)] != 0);
}

void LAddToCell(void const* dataPtr, int16_t dataLen, Cell cell, ListHandle list)
{
    if (!lmValid(list, __func__) || cell.v < 0 || cell.v >= lmRowCount(list) || !dataPtr || dataLen <= 0)
        return;
    std::string& row = lmState(list).rows[size_t(cell.v)];
    size_t n = std::min<size_t>(size_t(dataLen), kMaxCellBytes - row.size());
    row.append(static_cast<char const*>(dataPtr), n);
    lmDrawRow(list, cell.v, lDrawMsg, lmState(list).selected[size_t(cell.v)] != 0);
}

void LClrCell(Cell cell, ListHandle list) { LSetCell(nullptr, 0, cell, list); }

void LGetCell(void* dataPtr, int16_t* dataLen, Cell cell, ListHandle list)
{
    if (!dataLen)
        return;
    if (!lmValid(list, __func__) || cell.v < 0 || cell.v >= lmRowCount(list) || !dataPtr) {
        *dataLen = 0;
        return;
    }
    std::string const& row = lmState(list).rows[size_t(cell.v)];
    size_t n = std::min<size_t>(row.size(), size_t(std::max<int16_t>(0, *dataLen)));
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

Boolean LClick(Point pt, EventModifiers modifiers, ListHandle list)
{
    if (!lmValid(list, __func__))
        return false;
    ListRec& l = **list;
    if (l.vScroll) {
        Rect bar;
        GetControlBounds(l.vScroll, &bar);
        if (PtInRect(pt, &bar)) {
            ListHandle saved = g_tracking;
            g_tracking = list;
            ControlPartCode part = TestControl(l.vScroll, pt);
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
        if (!(l.selFlags & lNoNilHilite))
            lmSelectOnly(list, -1);
        return false;
    }
    UInt32 now = TickCount();
    bool doubleClick = l.lastClick.v == row && now - l.clikTime <= GetDblTime();
    bool extend = (modifiers & (shiftKey | cmdKey)) && !(l.selFlags & lOnlyOne);
    if (extend)
        lmSelect(list, row, !lmState(list).selected[size_t(row)]);
    else
        lmSelectOnly(list, row);
    // While held, a plain click's selection follows the mouse, scrolling at the view's edges.
    if (!doubleClick) {
        platform::PortSaver saver;
        SetPort(l.port);
        while (WaitMouseUp()) {
            if (!lmLive(list)) // Disposed while the mouse was held.
                return false;
            if (extend)
                continue;
            Point p;
            GetMouse(&p);
            ListRec& lr = **list;
            if (p.v < lr.rView.top)
                lmSetTop(list, int16_t(lmState(list).top - 1));
            else if (p.v >= lr.rView.bottom)
                lmSetTop(list, int16_t(lmState(list).top + 1));
            int16_t under = std::clamp<int16_t>(rowAt(Point { std::clamp<int16_t>(p.v, lr.rView.top,
                                                             int16_t(lr.rView.bottom - 1)), p.h }),
                0, int16_t(lmRowCount(list) - 1));
            if (under != row) {
                row = under;
                lmSelectOnly(list, row);
            }
        }
    }
    if (!lmValid(list, __func__))
        return false;
    (**list).lastClick = Cell { row, 0 };
    (**list).clikTime = now;
    return doubleClick;
}

Cell LLastClick(ListHandle list) { return lmValid(list, __func__) ? (**list).lastClick : Cell { -1, -1 }; }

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
    if ((**list).vScroll)
        HiliteControl((**list).vScroll, act ? 0 : 255);
}

void LScroll(int16_t, int16_t dRows, ListHandle list)
{
    if (lmValid(list, __func__))
        lmSetTop(list, int16_t(lmState(list).top + dRows));
}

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
    bool fullWidth = l.cellSize.h == l.rView.right - l.rView.left;
    l.rView.right = int16_t(l.rView.left + listWidth);
    l.rView.bottom = int16_t(l.rView.top + listHeight);
    if (fullWidth)
        l.cellSize.h = listWidth;
    if (l.vScroll) {
        MoveControl(l.vScroll, l.rView.right, int16_t(l.rView.top - 1));
        SizeControl(l.vScroll, kScrollBarWidth, int16_t(listHeight + 2));
    }
    lmSyncBounds(list);
}

ListBounds* GetListDataBounds(ListHandle list, ListBounds* bounds)
{
    if (bounds)
        *bounds = lmValid(list, __func__) ? (**list).dataBounds : Rect {};
    return bounds;
}

int16_t LRowCount(ListHandle list) { return lmValid(list, __func__) ? lmRowCount(list) : 0; }
