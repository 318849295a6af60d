// The prop list window: layout, drawing of the thumbnails, clicks, scrolling.

#include "props/pl_list.h"

#include "props/pe_editor.h"
#include "props/prop_grid.h"

#include "platform/control/control.h"
#include "platform/event/event.h"
#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "platform/region/region.h"
#include "platform/text/text.h"
#include "props/pm_store.h"
#include "shell/cm_colors.h"
#include "shell/dvf_framework.h"
#include "shell/dvf_offscreen.h"
#include "shell/ma_prefs.h"
#include "shell/win_tracking.h"

#include <algorithm>

namespace props {
namespace {

// Both tables start with null entries, so code here tests an entry before calling it. Installing a
// table replaces it whole, and lists that are already open use the new one from their next call.
PlOwnerCallsRec g_chatCalls {};
PlOwnerCallsRec g_editorCalls {};

constexpr RGBColor kBlack { 0, 0, 0 };
constexpr RGBColor kWhite { 0xFFFF, 0xFFFF, 0xFFFF };
constexpr int16_t kButtonRight = 110; // Buttons stand this far left of the port's right edge.

// The flag is set once in PlOpen, so a list keeps to the same table until it closes.
PlOwnerCallsRec const& plCalls(PlInfoHdl record)
{
    return (*record)->fromEditor ? g_editorCalls : g_chatCalls;
}

void plSavePrefs()
{
    if (maPrefs)
        (void)maPrefs->Save(); // Ignored: kept in memory and saved with the next change.
}

int plCount()
{
    return PmNumFaves();
}

// Local index of the stored prop with this identifier, or -1.
int plIndexOf(PmPropID const& id)
{
    uint16_t count = 0;
    PmIndexRec const* entries = PmLocalIndex(&count);
    for (uint16_t i = 0; i < count; ++i)
        if (entries[i].id == id)
            return i;
    return -1;
}

// Index and identifier are stored together so that PlUpdateList can find the prop again after the
// store changes. A negative index is stored as 0, and an index outside the store leaves an empty
// identifier, as with a store of no props. Nothing is drawn or enabled here; callers do that
// afterwards.
void plSelect(PlInfoHdl record, int index)
{
    uint16_t count = 0;
    PmIndexRec const* entries = PmLocalIndex(&count);
    (*record)->selected = uint32_t(std::max(0, index));
    (*record)->selectedID = index >= 0 && index < count ? entries[index].id : PmPropID {};
}

// Decodes local prop index into picture; false when it cannot be read or decoded. The owner's
// decoded copy is used when it has one (kept until the store changes); otherwise the record is
// decoded here into maps the caller frees (*owned set).
bool plPicture(PlInfoHdl record, int index, PlPictureRec* picture, bool* owned)
{
    *owned = false;
    uint16_t count = 0;
    PmIndexRec const* entries = PmLocalIndex(&count);
    if (index < 0 || index >= count)
        return false;
    // Copied out of the index, so nothing below depends on the entries pointer staying valid.
    PmPropID const id = entries[index].id;
    // On this path *owned stays false: the maps belong to the owner and the caller must not
    // dispose of them.
    if (PlOwnerCallsRec const& calls = plCalls(record); calls.picture && calls.picture(id, picture))
        return true;
    Handle prop = nullptr;
    if (PmGetIdxProp(index, &prop) != noErr || !prop)
        return false;
    bool ok = PmPropToHost(prop) == noErr && PmReadHeader(prop, &picture->header);
    // Cleared before anything is created, so the cleanup below can tell which maps exist when
    // creation or decoding stops halfway.
    picture->image = picture->mask = nullptr;
    if (ok) {
        // Rect fields run top, left, bottom, right, so height comes before width.
        Rect size { 0, 0, picture->header.height, picture->header.width };
        ok = DVF_CreatePixMap(&picture->image, &size, nullptr, 32) == noErr
            && DVF_CreatePixMap(&picture->mask, &size, gGryClrTbl, 8) == noErr
            && PmPropToPixmap(prop, picture->image, picture->mask) == noErr;
    }
    // The prop handle is freed on success and failure alike; after decoding, only the two maps are
    // needed.
    DisposeHandle(prop);
    if (!ok) {
        if (picture->image)
            DVF_DisposePixMap(picture->image);
        if (picture->mask)
            DVF_DisposePixMap(picture->mask);
        return false;
    }
    *owned = true;
    return true;
}

// The prop composed through its mask at its own place in the erased 160 x 160 offscreen.
bool plCompose(PlInfoHdl record, int index)
{
    // The list has a single offscreen, and each call overwrites what the one before composed. A
    // caller must copy the result to the window before it composes another prop.
    GWorldPtr world = (*record)->preview;
    Rect cell { 0, 0, kPlPreviewSize, kPlPreviewSize };
    platform::GWorldSaver saver;
    SetGWorld(world, nullptr);
    RGBBackColor(&CMVBackClr);
    EraseRect(&cell);
    // CopyDeepMask tints its result with the port's colours, so white and black are put back after
    // the erase; otherwise the background colour would bleed into the prop.
    RGBBackColor(&kWhite);
    RGBForeColor(&kBlack);
    PlPictureRec picture {};
    bool owned = false;
    if (!plPicture(record, index, &picture, &owned))
        return false;
    Rect source { 0, 0, picture.header.height, picture.header.width };
    // The header's v and h place the prop inside the 160 x 160 square. With v 20, h 30, height 40
    // and width 50 the rectangle is (20, 30, 60, 80).
    Rect place { picture.header.v, picture.header.h, int16_t(picture.header.v + picture.header.height),
        int16_t(picture.header.h + picture.header.width) };
    CopyDeepMask(reinterpret_cast<BitMap const*>(*picture.image), reinterpret_cast<BitMap const*>(*picture.mask),
        GetPortBitMapForCopyBits(world), &source, &source, &place, srcCopy, nullptr);
    // Maps lent by the owner are left alone; disposing of them would destroy its decoded copy.
    if (owned) {
        DVF_DisposePixMap(picture.image);
        DVF_DisposePixMap(picture.mask);
    }
    return true;
}

// A null control is accepted because GetNewControl can fail, which leaves an empty place in the
// button array.
void plEnableButton(ControlRef control, bool enable)
{
    if (control)
        HiliteControl(control, enable ? kControlNoPart : kControlInactivePart);
}

// Edit needs a prop that can be edited; Delete a prop with a file.
void plEnableButtons(PlInfoHdl record)
{
    // The states are worked out from the current index, so this has to run after a change of
    // selection or of the store. Take Off All is not touched, as it does not depend on the
    // selection.
    int const selected = int((*record)->selected);
    plEnableButton((*record)->buttons[0], true);
    plEnableButton((*record)->buttons[1], selected < plCount() && PmIsIdxEditable(selected) && PmIsIdxMemPrp(selected));
    plEnableButton((*record)->buttons[2], PmIsIdxMemPrp(selected));
}

// Lays the window out for its port's size: preview, grid, buttons and scroll range.
void plLayOut(PlInfoHdl record)
{
    WindowRef window = (*record)->window;
    Rect port;
    GetWindowPortBounds(window, &port);
    PlLayoutRec layout = PlLayout(int16_t(port.right - port.left), int16_t(port.bottom - port.top), plCount());
    PlInfoRec& r = **record;
    r.previewRect = layout.previewRect;
    r.grid = layout.grid;
    r.columns = layout.columns;
    r.rows = layout.rows;
    int16_t const left = int16_t(port.right - kButtonRight);
    // Indexed like the button array: New at 10, Edit at 31, Delete below the preview (148 + 160 +
    // 10 = 318) and Take Off All at 52, under Edit.
    int16_t const tops[4] = { 10, 31, int16_t(layout.previewRect.bottom + 10), 52 };
    for (int i = 0; i < 4; ++i)
        if (r.buttons[i])
            MoveControl(r.buttons[i], left, tops[i]);
    if (ControlRef bar = r.scrollBar) {
        SetControlMinimum(bar, 0);
        SetControlMaximum(bar, layout.scrollMax);
        // A store that shrank or a window that grew can leave the old position past the end. With
        // a value of 5 and a new maximum of 3, the list moves to 3, so the grid and the bar agree.
        if (r.scrollValue > layout.scrollMax)
            r.scrollValue = layout.scrollMax;
        SetControlValue(bar, r.scrollValue);
        // The bar starts where the grid ends and reaches one pixel beyond the port at top and
        // bottom.
        Rect bounds { -1, layout.grid.right, int16_t(port.bottom + 1), int16_t(layout.grid.right + 11) };
        SetControlBounds(bar, &bounds);
    }
}

// Works in rows relative to the scroll position. With 2 columns and a scroll value of 1, index 5
// is in row 5 / 2 - 1 = 1 and column 1, giving (57, 57, 114, 114). It divides by the column count,
// which must be at least 1; the minimum width of 263 gives exactly 1.
Rect plCellRect(PlInfoHdl record, int index)
{
    PlInfoRec const& r = **record;
    int const row = index / r.columns - r.scrollValue;
    int const column = index % r.columns;
    return Rect { int16_t(r.grid.top + row * kPlCell), int16_t(r.grid.left + column * kPlCell),
        int16_t(r.grid.top + (row + 1) * kPlCell), int16_t(r.grid.left + (column + 1) * kPlCell) };
}

// Draws the grid's cells that meet area (the whole grid when null), and the preview.
void plDrawProps(PlInfoHdl record, Rect const* area)
{
    WindowRef window = (*record)->window;
    platform::PortSaver saver;
    SetPortWindowPort(window);
    Rect preview = (*record)->previewRect;
    DVF_Frame3d(&preview, 3);
    Rect grid = (*record)->grid;
    Rect bounds = grid;
    // When area misses the grid, bounds comes back empty and the loop skips its cells, but the
    // preview may still be drawn below.
    if (area)
        SectRect(area, &grid, &bounds);
    int const count = plCount();
    int const columns = std::max<int>(1, (*record)->columns);
    int const first = (*record)->scrollValue * columns;
    // With 3 columns, 5 whole rows, a scroll value of 2 and 20 props, first is 6 and last is
    // min(20, 24) = 20. The loop runs on to 23, so places after the last prop are erased too.
    int const last = std::min(count, first + (*record)->rows * columns + columns); // A part row shows too.
    RGBBackColor(&CMVBackClr);
    bool previewShown = false;
    for (int index = first; index < first + ((*record)->rows + 1) * columns; ++index) {
        Rect cell = plCellRect(record, index);
        Rect meet;
        // Cells outside the area are skipped before composing, which saves reading and decoding
        // their props.
        if (!SectRect(&cell, &bounds, &meet))
            continue;
        Rect thumb { int16_t(cell.top + 2), int16_t(cell.left + 2), int16_t(cell.top + 55), int16_t(cell.left + 55) };
        // A prop that cannot be read leaves its cell blank; the others are still drawn.
        if (index >= last || !plCompose(record, index)) {
            EraseRect(&cell);
            continue;
        }
        DVF_DisplayOffscreen((*record)->preview, &thumb, nullptr, nullptr, nullptr);
        // The offscreen holds this prop at full size right now, so the preview is copied from it
        // here, without composing the prop a second time.
        bool const selected = uint32_t(index) == (*record)->selected;
        if (selected) {
            DVF_DisplayOffscreen((*record)->preview, &preview, nullptr, nullptr, nullptr);
            previewShown = true;
        }
        DVF_Frame3d(&thumb, selected ? 2 : -2);
    }
    // The selected prop scrolled out of view still shows in the preview.
    if (!previewShown && int((*record)->selected) < count && (!area || SectRect(area, &preview, &bounds))) {
        // Composed separately because the loop did not meet the selected cell. If the prop cannot
        // be read, the preview is erased so that it does not go on showing an earlier one.
        if (plCompose(record, int((*record)->selected)))
            DVF_DisplayOffscreen((*record)->preview, &preview, nullptr, nullptr, nullptr);
        else
            EraseRect(&preview);
    } else if (!previewShown && int((*record)->selected) >= count) {
        // Reached when the selection points past the props, as with an empty store, where selected
        // is 0 and count is 0.
        EraseRect(&preview);
    }
    // The port keeps its background colour between calls, so later erasing would otherwise use the
    // grid's.
    RGBBackColor(&kWhite);
    gWinTracking->RestoreBackground(window);
}

// The whole grid is erased first because plDrawProps does not erase the 2-pixel edge around a
// thumbnail it draws. Use this when props may have changed places.
void plRedraw(PlInfoHdl record)
{
    platform::PortSaver saver;
    SetPortWindowPort((*record)->window);
    Rect grid = (*record)->grid;
    RGBBackColor(&CMVBackClr);
    EraseRect(&grid);
    gWinTracking->RestoreBackground((*record)->window);
    plDrawProps(record, nullptr);
}

void plSetScroll(PlInfoHdl record, int value)
{
    WindowRef const window = (*record)->window;
    Rect area;
    // The wanted row goes in by address, and the record keeps whatever value the call leaves
    // there. Afterwards area holds the part that plDrawProps has to fill.
    if (!ScrollGridRows(window, (*record)->scrollBar, (*record)->scrollValue, &value, (*record)->grid, kPlCell, &area))
        return;
    (*record)->scrollValue = int16_t(value);
    platform::PortSaver saver;
    SetPortWindowPort(window);
    plDrawProps(record, &area);
}

// The Control Manager calls this repeatedly while the mouse is held in the bar. It is given just
// the control, so the record is found through the control's window.
void plVertScrlAction(ControlRef control, ControlPartCode part)
{
    PlInfoHdl record = PlRecordOf(GetControlOwner(control));
    if (!record)
        return;
    int step = 0;
    switch (part) {
    case kControlUpButtonPart:
    case kControlPageUpPart:
        step = -1;
        break;
    // Page areas scroll by a single row, the same as the arrows.
    case kControlDownButtonPart:
    case kControlPageDownPart:
        step = 1;
        break;
    case kControlIndicatorPart:
        // The thumb set the value: the grid follows it.
        plSetScroll(record, GetControlValue(control));
        return;
    default:
        return;
    }
    plSetScroll(record, (*record)->scrollValue + step);
}

// Frees the editor nodes, not the editor windows, and leaves the list's own window to the caller.
// It also works on a half-built record, as PlOpen uses it when the offscreen cannot be made.
void plDispose(PlInfoHdl record)
{
    PlInfoRec& r = **record;
    while (r.editors) {
        PlEditorNodeRec* next = r.editors->next;
        delete r.editors;
        r.editors = next;
    }
    if (r.preview)
        DVF_DisposeOffScreen(r.preview, r.previewDevice);
    DisposeHandle(reinterpret_cast<Handle>(record));
}

// Resizes to the fitted size and lays out again; save keeps the size in the preferences.
void plResize(WindowRef window, int16_t width, int16_t height, Boolean save)
{
    PlInfoHdl record = PlRecordOf(window);
    if (!record)
        return;
    Point fit = PlFitSize(width, height);
    Rect port;
    GetWindowPortBounds(window, &port);
    if (fit.h != port.right - port.left || fit.v != port.bottom - port.top)
        SizeWindow(window, fit.h, fit.v, true);
    // The fitted size is what gets stored, not the size asked for.
    if (save && maPrefs) {
        maPrefs->settings.propListSize = fit;
        plSavePrefs();
    }
    (*record)->scrollValue = 0;
    // The scroll value is back at 0 by now: a different column count puts other props in each row,
    // so the old row number would mean nothing. The layout then passes the 0 on to the bar.
    plLayOut(record);
    GetWindowPortBounds(window, &port);
    InvalWindowRect(window, &port);
}

void plZoom(PlInfoHdl record, WindowPartCode part)
{
    WindowRef window = (*record)->window;
    Rect content;
    if (GetWindowBounds(window, kWindowContentRgn, &content) != noErr)
        return;
    int16_t const width = maPrefs ? maPrefs->settings.propListSize.h : kPlMinWidth;
    int const columns = std::max<int>(1, (*record)->columns);
    // Tall enough for every prop at the present number of columns: 40 props in 3 columns need 42 /
    // 3 = 14 rows, or 798 pixels. The sum is limited to 32767 below, since window coordinates are
    // 16 bits.
    int const height = std::max<int>(kPlGrowMinHeight, (plCount() + columns - 1) / columns * kPlCell);
    Rect ideal { content.top, content.left, int16_t(std::min(32767, content.top + height)),
        int16_t(std::min(32767, content.left + std::max(width, kPlMinWidth))) };
    // Must come before ZoomWindow, which takes the size for zooming out from this state.
    SetWindowStandardState(window, &ideal);
    ZoomWindow(window, part, false);
    (*record)->scrollValue = 0;
    plLayOut(record);
    Rect port;
    GetWindowPortBounds(window, &port);
    InvalWindowRect(window, &port);
}

void plClick(PlInfoHdl record, Point local, UInt32 when)
{
    int const index = PlIndexAt(record, local);
    if (index < 0 || index >= plCount())
        return; // An empty cell: nothing.
    // A double click is a click on the prop already selected, within the system's double-click
    // time of the last one. The unsigned difference stays right when the tick counter wraps. The
    // time is stored again, so a third quick click toggles once more.
    if (uint32_t(index) == (*record)->selected && when - (*record)->lastClick <= GetDblTime()) {
        (*record)->lastClick = when;
        if (PlOwnerCallsRec const& calls = plCalls(record); calls.toggle)
            (void)calls.toggle((*record)->owner, index); // Ignored: a prop that cannot be read stays as it was.
        return;
    }
    plSelect(record, index);
    (*record)->lastClick = when;
    plEnableButtons(record);
    // The whole grid is drawn because the old selection's frame, the new one's and the preview all
    // change.
    plDrawProps(record, nullptr);
}

void plDeleteSelected(PlInfoHdl record)
{
    (void)PmDelete(int((*record)->selected)); // Ignored: a built-in prop is never offered for it.
    // The prop that followed takes over the deleted one's index. With 5 props, deleting index 2
    // selects the former index 3, while deleting index 4 falls back to 0. plSelect is needed even
    // when the index is unchanged, because the identifier is a different one.
    plSelect(record, int((*record)->selected) < plCount() ? int((*record)->selected) : 0);
    plLayOut(record);
    plEnableButtons(record);
    plRedraw(record);
}

// The address of this function also marks a window as a prop list: PlRecordOf compares against it.
// Another window kind must not install it.
OSStatus plEvMouseDown(WindowRef window, int16_t part, EventRecord* event, Boolean* handled)
{
    PlInfoHdl record = PlRecordOf(window);
    if (!record || !event)
        return noErr;
    if (handled)
        *handled = true;
    switch (part) {
    case inDrag: {
        DragWindow(window, event->where, nullptr);
        Rect content;
        if (maPrefs && GetWindowBounds(window, kWindowContentRgn, &content) == noErr) {
            maPrefs->settings.propListPos = Point { content.top, content.left };
            plSavePrefs();
        }
        return noErr;
    }
    case inGoAway:
        // PlClose frees both the window and the record, so neither may be touched after it.
        if (TrackGoAway(window, event->where))
            PlClose(window);
        return noErr;
    case inGrow: {
        // The top and left of this rectangle are the smallest height and width while dragging.
        // PlFitSize then rounds the result and applies the real minimum.
        Rect limits { kPlGrowMinHeight, kPlGrowMinWidth, 32767, 32767 };
        // GrowWindow packs the height in the high half and the width in the low half, and returns
        // 0 for no change. For example, 0x018F0166 is height 399 and width 358.
        if (int32_t size = GrowWindow(window, event->where, &limits); size != 0)
            plResize(window, int16_t(size & 0xFFFF), int16_t(size >> 16), true);
        return noErr;
    }
    case inZoomIn:
    case inZoomOut:
        if (TrackBox(window, event->where, part))
            plZoom(record, part);
        return noErr;
    case inContent:
        break;
    default:
        return noErr;
    }
    Point local = event->where;
    {
        // GlobalToLocal converts for the current port, so the window's port has to be set first.
        // The block limits the port change to this conversion.
        platform::PortSaver saver;
        SetPortWindowPort(window);
        GlobalToLocal(&local);
    }
    ControlRef hit = nullptr;
    ControlPartCode controlPart = FindControl(local, window, &hit);
    if (hit && hit == (*record)->scrollBar) {
        (void)TrackControl(hit, local, controlPart == kControlIndicatorPart ? nullptr : plVertScrlAction);
        // The thumb is tracked without an action, so the grid moves once, to where the thumb was
        // released. Arrows and page areas have already scrolled during tracking.
        if (controlPart == kControlIndicatorPart)
            plSetScroll(record, GetControlValue(hit));
        return noErr;
    }
    if (hit) {
        // The mouse was released outside the button, which cancels the click.
        if (TrackControl(hit, local, nullptr) == kControlNoPart)
            return noErr;
        switch (GetControlReference(hit)) {
        case kPlDeleteButton:
            plDeleteSelected(record);
            break;
        case kPlTakeOffButton:
            if (PlOwnerCallsRec const& calls = plCalls(record); calls.naked)
                calls.naked((*record)->owner);
            break;
        // The second argument is true only when this list has no editor open yet; Edit passes the
        // same test.
        case kPlNewButton:
            (void)PeOpen(window, (*record)->editors == nullptr); // A failure is logged.
            break;
        case kPlEditButton:
            (void)PeEdit(window, (*record)->selected, (*record)->editors == nullptr); // A failure is logged.
            break;
        default:
            break;
        }
        return noErr;
    }
    plClick(record, local, event->when);
    return noErr;
}

OSStatus plEvUpdate(WindowRef window, int16_t, EventRecord*, Boolean* handled)
{
    PlInfoHdl record = PlRecordOf(window);
    if (!record)
        return noErr;
    gWinTracking->RestoreBackground(window);
    platform::PortSaver saver;
    SetPortWindowPort(window);
    // GetPortVisibleRegion fills a region the caller provides, so one is made for the call and
    // disposed of once the controls are drawn.
    RgnHandle visible = NewRgn();
    GetPortVisibleRegion(GetWindowPort(window), visible);
    UpdateControls(window, visible);
    DisposeRgn(visible);
    plDrawProps(record, nullptr);
    if (handled)
        *handled = true;
    return noErr;
}

// Fills the activate and deactivate entries of the window's table, as neither event changes
// anything in the list.
OSStatus plNothing(WindowRef, int16_t, EventRecord*, Boolean*)
{
    return noErr;
}

void plMove(WindowRef window, int16_t, int16_t)
{
    // The position is read from the window instead of the arguments, so it is stored in the same
    // form as after a drag: the content's top-left corner.
    Rect content;
    if (!PlRecordOf(window) || !maPrefs || GetWindowBounds(window, kWindowContentRgn, &content) != noErr)
        return;
    maPrefs->settings.propListPos = Point { content.top, content.left };
    plSavePrefs();
}

OSStatus plScrollWheel(WindowRef window, Point, int16_t axis, int32_t delta, Boolean* handled)
{
    PlInfoHdl record = PlRecordOf(window);
    if (!record || axis != kEventMouseWheelAxisY)
        return noErr;
    if (handled)
        *handled = true;
    // The sign is turned round because a positive delta means scrolling up, towards lower rows: at
    // row 4, a delta of 1 leads to row 3.
    PlScrollBy(record, int(std::clamp<int32_t>(-delta, -32767, 32767)));
    return noErr;
}

}

PlOwnerCallsRec const& PlChatCalls()
{
    return g_chatCalls;
}

void PlSetChatCalls(PlOwnerCallsRec const& calls)
{
    g_chatCalls = calls;
}

void PlSetEditorCalls(PlOwnerCallsRec const& calls)
{
    g_editorCalls = calls;
}

// Pure arithmetic, used for each layout. A width of 358 puts the preview at 190 to 350 and gives a
// grid 171 wide with 3 columns; a height of 399 gives 7 whole rows. Thirty props then need 10
// rows, so scrollMax is 3.
PlLayoutRec PlLayout(int16_t width, int16_t height, int count)
{
    PlLayoutRec l {};
    l.previewRect.right = int16_t(width - 8);
    l.previewRect.left = int16_t(l.previewRect.right - kPlPreviewSize);
    l.previewRect.top = 148;
    l.previewRect.bottom = int16_t(148 + kPlPreviewSize);
    l.grid = Rect { 0, 0, height, int16_t(std::max(0, (l.previewRect.left - 19) / kPlCell * kPlCell)) };
    l.columns = int16_t(l.grid.right / kPlCell);
    l.rows = int16_t(height / kPlCell);
    // Guards the division when the port is too narrow for a single column.
    int const columns = std::max<int>(1, l.columns);
    l.totalRows = int16_t((std::max(0, count) + columns - 1) / columns);
    l.scrollMax = int16_t(std::max(0, l.totalRows - l.rows));
    return l;
}

Point PlFitSize(int16_t width, int16_t height)
{
    // The 187 is what PlLayout takes beside the grid: 8 + 160 + 19. A width of 400 leaves 213,
    // which holds 3 cells, and gives 358. A width of 300 gives 244, which is raised to 263.
    int w = std::max<int>(0, width - 187) / kPlCell * kPlCell + 187;
    int h = height / kPlCell * kPlCell;
    // The minimum height of 338 is not a multiple of the cell, so a window at that height shows 5
    // whole rows and part of a sixth.
    return Point { int16_t(std::max<int>(h, kPlMinHeight)), int16_t(std::max<int>(w, kPlMinWidth)) };
}

PlInfoHdl PlRecordOf(WindowRef window)
{
    Handle funcs = window && gWinTracking ? gWinTracking->GetWindowFuncs(window) : nullptr;
    // Other kinds of window may keep something else in their reference constant, so the window's
    // kind is checked before that value is read as a record. The functions that take a window rely
    // on this test.
    if (!funcs || reinterpret_cast<WinFuncRec*>(*funcs)->evMouseDown != plEvMouseDown)
        return nullptr;
    auto record = reinterpret_cast<PlInfoHdl>(GetWRefCon(window));
    return record && (*record)->window == window ? record : nullptr;
}

// The result can lie past the last prop, so callers compare it with the count. With 3 columns and
// a scroll value of 2, the point h 120, v 60 is in column 2 of the second visible row: (2 + 1) * 3
// + 2 = 11.
int PlIndexAt(PlInfoHdl record, Point local)
{
    PlInfoRec const& r = **record;
    if (!PtInRect(local, &r.grid) || r.columns <= 0)
        return -1;
    int const column = (local.h - r.grid.left) / kPlCell;
    if (column >= r.columns)
        return -1;
    return (r.scrollValue + (local.v - r.grid.top) / kPlCell) * r.columns + column;
}

void PlScrollBy(PlInfoHdl record, int delta)
{
    plSetScroll(record, (*record)->scrollValue + delta);
}

WindowRef PlOpen(WindowRef owner, bool fromEditor)
{
    if (!gWinTracking)
        return nullptr;
    WinFuncRec funcs {};
    funcs.kind = kWinKindFloating;
    funcs.evMouseDown = plEvMouseDown;
    funcs.evUpdate = plEvUpdate;
    funcs.evActivate = plNothing;
    funcs.evDeActivate = plNothing;
    funcs.resize = plResize;
    funcs.move = plMove;
    funcs.scrollWheel = plScrollWheel;
    WindowRef window = gWinTracking->CreateTrackWindow(kPlWindowID, &funcs);
    if (!window)
        return nullptr;
    // The cleared handle matters: the editor list, controls, scroll value and last click time all
    // start at null or 0 without being set here.
    auto record = reinterpret_cast<PlInfoHdl>(NewHandleClear(sizeof(PlInfoRec)));
    if (!record) {
        gWinTracking->CloseWindow(window);
        DisposeWindow(window);
        return nullptr;
    }
    (*record)->window = window;
    (*record)->owner = owner;
    (*record)->fromEditor = fromEditor ? 1 : 0;
    // PlRecordOf finds the record through this value, so event handlers and the scroll action
    // ignore the window until it is set.
    SetWRefCon(window, SRefCon(record));
    platform::PortSaver saver;
    SetPortWindowPort(window);
    TextFont(applFont);
    TextSize(10);

    Point size = maPrefs ? maPrefs->settings.propListSize : Point { kPlMinHeight, kPlMinWidth };
    // Raised to the minimum and written back, so that plZoom and the next opening start from a
    // usable width and height.
    size.h = std::max(size.h, kPlMinWidth);
    size.v = std::max(size.v, kPlMinHeight);
    if (maPrefs)
        maPrefs->settings.propListSize = size;
    SizeWindow(window, size.h, size.v, true);
    MsPlaceWindow(window, shell::PfSavedPlace(&PfGenSettingRec::propListPos), MsOpenPlace::BesideAnchor, owner);

    Rect cell { 0, 0, kPlPreviewSize, kPlPreviewSize };
    if (DVF_CreateOffScreen(&cell, 32, nullptr, &(*record)->preview, &(*record)->previewDevice) != 0) {
        gWinTracking->CloseWindow(window);
        // Cleared before the record is freed, so the window never refers to a disposed handle.
        SetWRefCon(window, 0);
        plDispose(record);
        DisposeWindow(window);
        return nullptr;
    }
    // Control identifiers follow the array index from kPlNewButton up. A list of the room editor
    // gets no fourth button, and that place stays null.
    for (int i = 0; i < 4; ++i)
        if (i < 3 || !fromEditor)
            (*record)->buttons[i] = GetNewControl(int16_t(kPlNewButton + i), window);
    ControlRef bar = GetNewControl(kPlScrollBar, window);
    (*record)->scrollBar = bar;
    if (bar) {
        SetControlReference(bar, kPlScrollBar);
        SetControlAction(bar, plVertScrlAction);
    }
    // The order counts: the layout places controls that must exist by now, the buttons depend on
    // the selection, and the window is shown only when all of this is ready.
    plSelect(record, 0);
    plLayOut(record);
    plEnableButtons(record);
    (*record)->shown = 1;
    ShowWindow(window);
    DrawControls(window);
    plDrawProps(record, nullptr);
    return window;
}

void PlClose(WindowRef window)
{
    PlInfoHdl record = PlRecordOf(window);
    if (!record)
        return;
    // The owner is told first, while the window and the record still exist.
    if (PlOwnerCallsRec const& calls = plCalls(record); calls.closed)
        calls.closed((*record)->owner);
    // The editors started from this list close with it (each tells the list as it goes).
    while ((*record)->editors)
        PeClose((*record)->editors->editor);
    // The editor list is empty here, as the loop above ends only once each closed editor has been
    // unlinked through PlEditClose. The reference constant is cleared before the record goes, as
    // in PlOpen.
    gWinTracking->CloseWindow(window);
    SetWRefCon(window, 0);
    plDispose(record);
    DisposeWindow(window);
}

void PlUpdateList(WindowRef window)
{
    PlInfoHdl record = PlRecordOf(window);
    if (!record)
        return;
    // New props come first and deleted ones close up: the index alone would pass the selection to
    // a neighbour, which Edit and Delete would then act on.
    int index = plIndexOf((*record)->selectedID);
    if (index < 0)
        index = int((*record)->selected) < plCount() ? int((*record)->selected) : 0;
    plSelect(record, index);
    plLayOut(record);
    plEnableButtons(record);
    plRedraw(record);
}

bool PlSelectProp(WindowRef window, PmPropID const& id)
{
    PlInfoHdl record = PlRecordOf(window);
    int const index = record ? plIndexOf(id) : -1;
    if (index < 0)
        return false;
    // Selection and layout come first because the row worked out below needs the current column
    // count, and the bar its new maximum.
    plSelect(record, index);
    plLayOut(record);
    PlInfoRec& r = **record;
    int const row = index / std::max<int>(1, r.columns);
    if (row < r.scrollValue || row >= r.scrollValue + std::max<int>(1, r.rows)) {
        // The row goes to the top of the grid unless that would scroll past the end. With 3
        // columns, 5 rows and 30 props, index 25 is in row 8, but the maximum is 5, so rows 5 to 9
        // are shown.
        r.scrollValue = int16_t(std::min<int>(row, r.scrollBar ? GetControlMaximum(r.scrollBar) : row));
        if (r.scrollBar)
            SetControlValue(r.scrollBar, r.scrollValue);
    }
    plEnableButtons(record);
    plRedraw(record);
    return true;
}

void PlPaste(WindowRef window)
{
    // Without an active editor this does nothing, even if editors are open.
    if (PlInfoHdl record = PlRecordOf(window); record && (*record)->activeEditor)
        PePaste((*record)->activeEditor);
}

void PlUndo(WindowRef window)
{
    if (PlInfoHdl record = PlRecordOf(window); record && (*record)->activeEditor)
        PeUndo((*record)->activeEditor);
}

void PlEditOpened(WindowRef window, WindowRef editor)
{
    PlInfoHdl record = PlRecordOf(window);
    if (!record)
        return;
    // New nodes go in at the head of the list, which owns them until PlEditClose or plDispose
    // deletes them.
    auto* node = new PlEditorNodeRec { (*record)->editors, nullptr, editor };
    if (node->next)
        node->next->previous = node;
    (*record)->editors = node;
    (*record)->activeEditor = editor;
}

void PlEditActive(WindowRef window, WindowRef editor)
{
    if (PlInfoHdl record = PlRecordOf(window))
        (*record)->activeEditor = editor;
}

void PlEditClose(WindowRef window, WindowRef editor)
{
    PlInfoHdl record = PlRecordOf(window);
    if (!record)
        return;
    // No other open editor takes its place; Undo and Paste do nothing until PlEditActive or
    // PlEditOpened names one.
    if ((*record)->activeEditor == editor)
        (*record)->activeEditor = nullptr;
    for (PlEditorNodeRec* node = (*record)->editors; node; node = node->next) {
        if (node->editor != editor)
            continue;
        if (node->previous)
            node->previous->next = node->next;
        else
            (*record)->editors = node->next;
        if (node->next)
            node->next->previous = node->previous;
        // Deleted only after both neighbours, or the list head, have been linked past it. The loop
        // must stop here because its step would read the freed node.
        delete node;
        break;
    }
    plRedraw(record); // The editor may have changed the store.
}

}
