// The log window: opening and closing, its handlers, drawing, scrolling, selection and copy.

#include "shell/lg_internal.h"

#include "platform/cursor/cursor.h"
#include "platform/memory/memory.h"
#include "platform/menu/menu.h"
#include "platform/qd/qd.h"
#include "platform/text/text.h"
#include "platform/textedit/textedit.h"
#include "shell/dvf_offscreen.h"
#include "shell/ma_prefs.h"
#include "shell/win_tracking.h"

#include <algorithm>
#include <cstring>

namespace {

// Shows a scrolling transcript whose text lives in one handle, with display lines as positions
// into it, wrapped to the window's width. The scroll bar's value is the index of the first drawn
// line, so drawing, hit testing and selection all depend on it. LgOpen builds the record and
// registers the handlers with the window tracker; they find the record again through LgGetInfo.
// Text drawing goes through lgDrawRange, which holds the shared log mutex while it reads. The
// ready flag is set last, and drawing waits for it.
constexpr RGBColor kLgWhite { 0xFFFF, 0xFFFF, 0xFFFF };
constexpr int16_t kLgScrollBarWidth = 16;
constexpr int16_t kLgTextInset = 2;     // Where the text starts, from the left edge.
// Covers the scroll bar (16) and the text inset (2) with 2 pixels to spare: a port 300 wide wraps
// at 280.
constexpr int16_t kLgWrapMargin = 20;   // The wrap width is the port width less this.

OSStatus lgEvMouseDown(WindowRef window, int16_t part, EventRecord* event, Boolean* handled);
OSStatus lgEvUpdate(WindowRef window, int16_t part, EventRecord* event, Boolean* handled);
namespace {

void lgSetArrow()
{
    Cursor arrow;
    SetCursor(GetQDGlobalsArrow(&arrow));
}

}

OSStatus lgEvActivate(WindowRef window, int16_t part, EventRecord* event, Boolean* handled);
OSStatus lgEvDeActivate(WindowRef window, int16_t part, EventRecord* event, Boolean* handled);
void lgEvNull(WindowRef window, int16_t unused, Point where);
void lgResize(WindowRef window, int16_t width, int16_t height, Boolean save);
void lgMove(WindowRef window, int16_t h, int16_t v);
Boolean lgMenuHandler(WindowRef window, uint16_t command);
OSStatus lgScrollWheel(WindowRef window, Point local, int16_t axis, int32_t delta, Boolean* handled);

int16_t lgPortWidth(LgInfoRec const* rec)
{
    Rect r;
    GetWindowPortBounds(rec->window, &r);
    return int16_t(r.right - r.left);
}

// Places the scroll bar at the right edge and sets the text area beside it.
void lgPlaceControls(LgInfoRec* rec)
{
    Rect r;
    GetWindowPortBounds(rec->window, &r);
    if (rec->scrollBar) {
        // The bar overlaps the port's edge by a pixel at the top and right. In a port 300 wide and
        // 200 high it runs from 285 to 301 across and from -1 to 186 down, leaving the bottom
        // corner free.
        MoveControl(rec->scrollBar, int16_t(r.right - 15), int16_t(r.top - 1));
        SizeControl(rec->scrollBar, kLgScrollBarWidth, int16_t(std::max(0, r.bottom - r.top - 13)));
    }
    rec->textArea = r;
    // A port narrower than the bar gives an empty text area rather than one whose right edge lies
    // left of its left edge.
    rec->textArea.right = int16_t(std::max<int>(r.left, r.right - kLgScrollBarWidth));
}

void lgAdjustMenus(bool active)
{
    // Cut and paste mean nothing in a log; copy works while it is active.
    DisableMenuCommand(nullptr, kLgCmdCut);
    DisableMenuCommand(nullptr, kLgCmdPaste);
    if (active)
        EnableMenuCommand(nullptr, kLgCmdCopy);
    else
        DisableMenuCommand(nullptr, kLgCmdCopy);
}

bool lgHaveSelection(LgInfoRec const* rec)
{
    // Equal ends are only an insertion point, which is neither highlighted nor copied.
    return rec->selStartLine != rec->selEndLine || rec->selStartChar != rec->selEndChar;
}

// The selection with its start before its end.
void lgOrderedSelection(LgInfoRec const* rec, uint32_t* l0, int16_t* c0, uint32_t* l1, int16_t* c1)
{
    *l0 = rec->selStartLine;
    *c0 = rec->selStartChar;
    *l1 = rec->selEndLine;
    *c1 = rec->selEndChar;
    // The record keeps the click as the start and the moving end as the end, so dragging upwards
    // leaves them reversed. Line and character must be swapped together.
    if (*l1 < *l0 || (*l1 == *l0 && *c1 < *c0)) {
        std::swap(*l0, *l1);
        std::swap(*c0, *c1);
    }
}

void lgClearSelection(LgInfoRec* rec)
{
    rec->selStartLine = rec->selEndLine = 0;
    rec->selStartChar = rec->selEndChar = 0;
}

// The top of the first drawn line: the drawn lines sit at the bottom of the text area.
int32_t lgLinesTop(LgInfoRec const* rec)
{
    return rec->textArea.bottom - shell::lgLinesThatFit(rec) * shell::lgLineHeight(rec);
}

// Inverts the selected part of every drawn line, within the current clip.
void lgHiliteSelection(LgInfoRec* rec)
{
    // Inverting the same pixels twice restores them, so this must run once after each erase and
    // not on top of an existing highlight.
    if (!lgHaveSelection(rec))
        return;
    uint32_t l0, l1;
    int16_t c0, c1;
    lgOrderedSelection(rec, &l0, &c0, &l1, &c1);
    int16_t lh = shell::lgLineHeight(rec);
    int32_t fit = shell::lgLinesThatFit(rec);
    int32_t value = shell::lgScrollValue(rec);
    int32_t top = lgLinesTop(rec);
    for (int32_t i = 0; i < fit; ++i) {
        uint32_t index = uint32_t(value + i);
        if (index >= rec->lines.size())
            break;
        if (index < l0 || index > l1)
            continue;
        std::string_view text = shell::lgLineText(rec, rec->lines[index]);
        // Both ends are cut to the line's length, so that TextWidth never measures past this
        // line's own text.
        int16_t from = index == l0 ? std::min<int16_t>(c0, int16_t(text.size())) : 0;
        int16_t to = index == l1 ? std::min<int16_t>(c1, int16_t(text.size())) : int16_t(text.size());
        int16_t left = int16_t(kLgTextInset + TextWidth(text.data(), 0, from));
        int16_t right = int16_t(kLgTextInset + TextWidth(text.data(), 0, to));
        // A line selected through its end is highlighted to the edge of the text area.
        if (index != l1)
            right = rec->textArea.right;
        if (right <= left)
            continue;
        Rect r { int16_t(top + i * lh), left, int16_t(top + (i + 1) * lh), right };
        InvertRect(&r);
    }
}

// The display line and character under a local point; the line is clamped to the text.
void lgPointToChar(LgInfoRec const* rec, Point pt, uint32_t* line, int16_t* ch)
{
    *line = 0;
    *ch = 0;
    if (rec->lines.empty())
        return;
    int16_t lh = shell::lgLineHeight(rec);
    int32_t row = lh > 0 ? (pt.v - lgLinesTop(rec)) / lh : 0;
    // A point above the drawn lines means the first visible line, not one scrolled out of view
    // above it.
    if (pt.v < lgLinesTop(rec))
        row = 0;
    // The sum is made in 64 bits and clamped afterwards, so a point far below the text lands on
    // the last line instead of overflowing.
    int64_t index = int64_t(shell::lgScrollValue(rec)) + row;
    index = std::clamp<int64_t>(index, 0, int64_t(rec->lines.size()) - 1);
    *line = uint32_t(index);
    std::string_view text = shell::lgLineText(rec, rec->lines[*line]);
    Boolean leading = false;
    // Fixed holds whole pixels in its upper 16 bits, hence the shift below. A click left of the
    // inset counts as pixel 0, and the two (1, 1) points mean no scaling.
    Fixed remaining = 0;
    *ch = PixelToChar(const_cast<char*>(text.data()), int32_t(text.size()), 0,
        Fixed(std::max(0, pt.h - kLgTextInset)) << 16, &leading, &remaining, smOnlyStyleRun, Point { 1, 1 },
        Point { 1, 1 });
}

void lgCopy(LgInfoRec* rec)
{
    // Leaving before the scrap is cleared keeps what was copied earlier when nothing is selected.
    if (!lgHaveSelection(rec))
        return;
    std::string text = shell::LgSelectionText(rec);
    (void)ClearCurrentScrap(); // Ignored: the process scrap always clears.
    ScrapRef scrap = nullptr;
    if (GetCurrentScrap(&scrap) == noErr)
        (void)PutScrapFlavor(scrap, FourCC("TEXT"), 0, int32_t(text.size()), text.data()); // Ignored: in memory.
}

// Follows the mouse from a click in the text, extending the selection and scrolling the text a
// line at a time while the mouse is above or below it.
void lgTrackSelection(LgInfoRec* rec, Point local)
{
    uint32_t line;
    int16_t ch;
    lgPointToChar(rec, local, &line, &ch);
    // Both ends start at the click, so a click without a drag removes the old selection; the
    // redraw then erases its highlight.
    rec->selStartLine = rec->selEndLine = line;
    rec->selStartChar = rec->selEndChar = ch;
    shell::lgDrawWindow(rec);
    // One more step after the release, so the selection ends where the button went up.
    for (bool down = true; down;) {
        down = StillDown();
        Point pt;
        // GetMouse answers in the coordinates of the current port, so the port is set again on
        // each pass.
        SetPortWindowPort(rec->window);
        GetMouse(&pt);
        int32_t value = shell::lgScrollValue(rec);
        int32_t step = pt.v < rec->textArea.top ? -1 : pt.v >= rec->textArea.bottom ? 1 : 0;
        if (down && step != 0) {
            int32_t next = std::clamp(value + step, 0, shell::lgScrollMax(rec));
            if (next != value) {
                // The bar changes before the text is scrolled, because the uncovered lines are
                // drawn from the bar's value.
                SetControl32BitValue(rec->scrollBar, next);
                shell::lgScrollText(rec, value, next);
            }
        }
        // The point is converted after any scroll, so the end of the selection follows the text
        // now shown even if the mouse is held still.
        lgPointToChar(rec, pt, &line, &ch);
        // Each redraw erases the whole text area, so it is done only when the end has really
        // moved.
        if (line != rec->selEndLine || ch != rec->selEndChar) {
            rec->selEndLine = line;
            rec->selEndChar = ch;
            shell::lgDrawWindow(rec);
        }
    }
}

void lgVertScrlAction(ControlRef control, ControlPartCode part)
{
    // TrackControl passes only the control and the part, so the record is found through the window
    // that owns the control.
    LgInfoRec* rec = LgGetInfo(GetControlOwner(control));
    if (!rec)
        return;
    int32_t fit = shell::lgLinesThatFit(rec);
    int32_t step = 0;
    switch (part) {
    case kControlUpButtonPart:
        step = -1;
        break;
    case kControlDownButtonPart:
        step = 1;
        break;
    case kControlPageUpPart:
        // A page keeps one line in common with the last view: with 16 lines showing it moves by
        // 15.
        step = -(fit - 1);
        break;
    case kControlPageDownPart:
        step = fit - 1;
        break;
    default:
        return;
    }
    int32_t old = GetControl32BitValue(control);
    int32_t next = std::clamp(old + step, 0, shell::lgScrollMax(rec));
    if (next == old)
        return;
    SetControl32BitValue(control, next);
    rec->lastScrollValue = int16_t(next);
    shell::lgScrollText(rec, old, next);
}

void lgResizeLcl(LgInfoRec* rec, int16_t width, int16_t height, bool save)
{
    WindowRef window = rec->window;
    platform::PortSaver saver;
    SetPortWindowPort(window);
    Rect r;
    GetWindowPortBounds(window, &r);
    RGBBackColor(&kLgWhite);
    EraseRect(&r);
    // The old area is invalidated here and the new one after sizing, so both growing and shrinking
    // lead to a full redraw.
    InvalWindowRect(window, &r);
    int16_t lh = shell::lgLineHeight(rec);
    if (lh > 0 && height >= lh)
        height = int16_t(height - height % lh);
    SizeWindow(window, width, height, true);
    // What is saved is the height after rounding. Point takes the vertical value first.
    if (save)
        shell::lgSaveSize(Point { height, width });
    // The text area must be renewed before the scroll maximum is worked out, since the maximum
    // depends on its height.
    lgPlaceControls(rec);
    GetWindowPortBounds(window, &r);
    InvalWindowRect(window, &r);
    // Taken before the new wrapping changes the maximum, so a view that followed the end of the
    // log can be put back at the end.
    bool atEnd = shell::lgScrollValue(rec) >= shell::lgScrollMax(rec);
    shell::lgCalcLineBreaks(rec);
    lgClearSelection(rec); // The display lines changed under it.
    shell::lgUpdateScrollMax(rec);
    if (atEnd && rec->scrollBar)
        SetControl32BitValue(rec->scrollBar, shell::lgScrollMax(rec));
}

OSStatus lgEvMouseDown(WindowRef window, int16_t part, EventRecord* event, Boolean* handled)
{
    LgInfoRec* rec = LgGetInfo(window);
    if (!rec || !event)
        return noErr;
    *handled = true;
    switch (part) {
    case inDrag: {
        DragWindow(window, event->where, nullptr);
        Rect content;
        // The position is read back from the window after the drag, and the content's corner is
        // saved because that is what MoveWindow takes when the window is placed again.
        if (GetWindowBounds(window, kWindowContentRgn, &content) == noErr)
            lgMove(window, content.left, content.top);
        break;
    }
    case inGrow: {
        Rect limits { kLgMinSide, kLgMinSide, kLgMaxSide, kLgMaxSide };
        int32_t size = GrowWindow(window, event->where, &limits);
        // The height is in the upper word and the width in the lower, and 0 means no change:
        // 0x00C8012C is 200 high and 300 wide.
        if (size != 0)
            lgResizeLcl(rec, int16_t(size & 0xFFFF), int16_t(size >> 16), true);
        break;
    }
    case inGoAway:
        // LgClose frees the record, so nothing after this may use rec.
        if (TrackGoAway(window, event->where))
            LgClose(window);
        break;
    case inZoomIn:
    case inZoomOut: {
        if (!TrackBox(window, event->where, part))
            break;
        // The ideal size: the saved width and a height of 1,000, from where the window is.
        Rect content;
        if (GetWindowBounds(window, kWindowContentRgn, &content) != noErr)
            break;
        int16_t width = std::max<int16_t>(kLgMinSide, shell::lgPrefs().size.h);
        Rect ideal { content.top, content.left, int16_t(std::min(32767, content.top + kLgZoomHeight)),
            int16_t(std::min(32767, content.left + width)) };
        // ZoomWindow takes the zoomed-out rectangle from the standard state, so this has to be set
        // first. The limits above keep the edges within 16 bits.
        SetWindowStandardState(window, &ideal);
        ZoomWindow(window, part, false);
        Rect r;
        GetWindowPortBounds(window, &r);
        // The zoomed size is not saved, so the user's own size remains the one for later windows.
        lgResizeLcl(rec, int16_t(r.right - r.left), int16_t(r.bottom - r.top), false);
        break;
    }
    case inContent: {
        platform::PortSaver saver;
        SetPortWindowPort(window);
        Point local = event->where;
        // FindControl and the text area both work in local coordinates, while the event carries a
        // global point.
        GlobalToLocal(&local);
        ControlRef control = nullptr;
        ControlPartCode cpart = FindControl(local, window, &control);
        if (control && control == rec->scrollBar && cpart != kControlNoPart) {
            int32_t old = GetControl32BitValue(control);
            rec->lastScrollValue = int16_t(old);
            // Dragging the indicator moves the text once, after release, by the whole difference.
            // The other parts scroll step by step in the action while the button is held.
            if (cpart == kControlIndicatorPart) {
                (void)TrackControl(control, local, nullptr); // Ignored: the value tells.
                shell::lgScrollText(rec, old, GetControl32BitValue(control));
            } else {
                (void)TrackControl(control, local, lgVertScrlAction); // Ignored: the action scrolled.
            }
            break;
        }
        // A Control-click leaves the selection alone but still counts as handled.
        if (event->modifiers & controlKey)
            break;
        if (PtInRect(local, &rec->textArea))
            lgTrackSelection(rec, local);
        break;
    }
    default:
        *handled = false;
        break;
    }
    return noErr;
}

OSStatus lgEvUpdate(WindowRef window, int16_t, EventRecord*, Boolean* handled)
{
    LgInfoRec* rec = LgGetInfo(window);
    if (!rec)
        return noErr;
    DrawControls(window);
    shell::lgDrawWindow(rec);
    *handled = true;
    return noErr;
}

OSStatus lgEvActivate(WindowRef window, int16_t, EventRecord*, Boolean* handled)
{
    LgInfoRec* rec = LgGetInfo(window);
    // While LgOpen is still at work the scroll bar may not exist, and the highlighting below needs
    // it.
    if (!rec || !rec->ready)
        return noErr;
    rec->active = 1;
    lgAdjustMenus(true);
    HiliteControl(rec->scrollBar, kControlNoPart);
    rec->cursor = 0; // The arrow.
    lgSetArrow();
    *handled = true;
    return noErr;
}

OSStatus lgEvDeActivate(WindowRef window, int16_t, EventRecord*, Boolean* handled)
{
    LgInfoRec* rec = LgGetInfo(window);
    if (!rec || !rec->ready)
        return noErr;
    rec->active = 0;
    rec->cursor = 0;
    lgSetArrow();
    lgAdjustMenus(false);
    HiliteControl(rec->scrollBar, kControlInactivePart);
    *handled = true;
    return noErr;
}

void lgEvNull(WindowRef window, int16_t, Point)
{
    LgInfoRec* rec = LgGetInfo(window);
    if (!rec || !rec->ready || !rec->active)
        return;
    platform::PortSaver saver;
    SetPortWindowPort(window);
    Point pt;
    GetMouse(&pt);
    uint8_t over = PtInRect(pt, &rec->textArea) ? 1 : 0;
    // The cursor is set only when the mouse crosses the edge of the text, not at every idle call.
    if (over != rec->cursor) {
        rec->cursor = over;
        if (over)
            SetCursor(*GetCursor(iBeamCursor));
        else
            lgSetArrow();
    }
}

void lgResize(WindowRef window, int16_t width, int16_t height, Boolean save)
{
    if (LgInfoRec* rec = LgGetInfo(window); rec && rec->ready)
        lgResizeLcl(rec, width, height, save);
}

void lgMove(WindowRef window, int16_t h, int16_t v)
{
    if (LgGetInfo(window))
        shell::lgSavePos(Point { v, h });
}

Boolean lgMenuHandler(WindowRef window, uint16_t command)
{
    LgInfoRec* rec = LgGetInfo(window);
    if (!rec)
        return false;
    switch (command) {
    case kLgCmdCopy:
        // Only Copy: Save Log goes on to the application, which reports a save that failed.
        lgCopy(rec);
        return true;
    default:
        return false;
    }
}

OSStatus lgScrollWheel(WindowRef window, Point, int16_t axis, int32_t delta, Boolean* handled)
{
    LgInfoRec* rec = LgGetInfo(window);
    // Returning this error leaves handled untouched, so a horizontal wheel movement is not claimed
    // by the log.
    if (!rec || !rec->ready || !rec->scrollBar || axis != kEventMouseWheelAxisY)
        return eventNotHandledErr;
    int32_t old = GetControl32BitValue(rec->scrollBar);
    // A positive delta goes back towards the start: from 10 a delta of 3 gives 7, and from 2 a
    // delta of 5 stops at 0. The wider type keeps extreme deltas from overflowing.
    int64_t wanted = int64_t(old) - delta;
    int32_t next = int32_t(std::clamp<int64_t>(wanted, 0, shell::lgScrollMax(rec)));
    if (next != old) {
        SetControl32BitValue(rec->scrollBar, next);
        shell::lgScrollText(rec, old, next);
    }
    *handled = true;
    return noErr;
}

// Frees what LgOpen made, in any state of completion.
void lgDispose(LgInfoRec* rec, WindowRef window)
{
    if (gWinTracking)
        gWinTracking->CloseWindow(window);
    if (rec) {
        auto& logs = shell::lgOpenLogs();
        // Once it is off the list, LgGetInfo no longer returns the record, so a handler called
        // during the rest of the disposal finds nothing to use.
        logs.erase(std::remove(logs.begin(), logs.end(), rec), logs.end());
        shell::lgCloseTranscript(rec);
        if (rec->scrollBar)
            DisposeControl(rec->scrollBar);
        if (rec->text)
            DisposeHandle(rec->text);
        delete rec;
    }
    KillControls(window);
    DisposeWindow(window);
}

}

namespace shell {

std::vector<LgInfoRec*>& lgOpenLogs()
{
    static std::vector<LgInfoRec*> logs;
    return logs;
}

LgPrefsRec lgPrefs()
{
    // A place never saved is (0, 0): the window opens where MsPlaceWindow puts it.
    if (!maPrefs)
        return { Point { 0, 0 }, Point { 200, 300 }, applFont, 10, false };
    PfGenSettingRec const& s = maPrefs->settings;
    return { PfSavedPlace(&PfGenSettingRec::logWinPos), s.logWinSize, int16_t(s.logFont), int16_t(s.logTextSize),
        s.logWinFloats != 0 };
}

void lgSavePos(Point pos)
{
    if (!maPrefs)
        return;
    maPrefs->settings.logWinPos = pos;
    (void)maPrefs->Save(); // Ignored: the preferences report their own failures.
}

void lgSaveSize(Point size)
{
    if (!maPrefs)
        return;
    maPrefs->settings.logWinSize = size;
    (void)maPrefs->Save(); // Ignored: the preferences report their own failures.
}

void lgTakeMetrics(LgInfoRec* rec)
{
    // The metrics and widths come from the current port, so its font and size must be set first,
    // and this must run again after either changes.
    GetFontInfo(&rec->fontInfo);
    for (int c = 0; c < 256; ++c)
        rec->charWidths[c] = CharWidth(int16_t(c));
    // A carriage return is never part of a display line; a tab or other control draws nothing.
}

int16_t lgLineHeight(LgInfoRec const* rec)
{
    return int16_t(rec->fontInfo.ascent + rec->fontInfo.descent + rec->fontInfo.leading);
}

int32_t lgLinesThatFit(LgInfoRec const* rec)
{
    int16_t lh = lgLineHeight(rec);
    if (lh <= 0)
        return 0;
    int32_t fit = (rec->textArea.bottom - rec->textArea.top) / lh;
    // The limit to the number of lines is what makes a short log sit at the bottom of its area,
    // through lgLinesTop.
    return std::clamp<int32_t>(fit, 0, int32_t(rec->lines.size()));
}

int32_t lgScrollValue(LgInfoRec const* rec)
{
    return rec->scrollBar ? GetControl32BitValue(rec->scrollBar) : 0;
}

int32_t lgScrollMax(LgInfoRec const* rec)
{
    return rec->scrollBar ? GetControl32BitMaximum(rec->scrollBar) : 0;
}

void lgUpdateScrollMax(LgInfoRec* rec)
{
    if (!rec->scrollBar)
        return;
    int16_t lh = lgLineHeight(rec);
    int32_t capacity = lh > 0 ? (rec->textArea.bottom - rec->textArea.top) / lh : 0;
    SetControl32BitMaximum(rec->scrollBar, std::max<int32_t>(0, int32_t(rec->lines.size()) - capacity));
}

void lgCalcLineBreaks(LgInfoRec* rec)
{
    if (!rec->text)
        return;
    LgWrap(*rec->text, rec->textLength, int32_t(lgPortWidth(rec)) - kLgWrapMargin, rec->charWidths, &rec->lines);
    rec->haveLines = true;
}

void lgDrawRange(LgInfoRec* rec, Rect const& band)
{
    if (!rec->ready || rec->textLength == 0 || !lgEnsureSemaphore())
        return;
    if (!DVF_TrySemaphore(gLgSemaphore))
        return; // Another thread appends: its own drawing will show the text.
    {
        platform::PortSaver saver;
        SetPortWindowPort(rec->window);
        // Wrapping can be left until the text is next drawn; it is then done here, with the mutex
        // held.
        if (!rec->haveLines)
            lgCalcLineBreaks(rec);
        Rect clip;
        if (SectRect(&band, &rec->textArea, &clip)) {
            platform::UniqueRgn savedClip(NewRgn());
            // The clip and both colours are put back at the end, so the port keeps the settings it
            // had before the drawing.
            GetClip(savedClip.get());
            RGBColor fore, back;
            GetForeColor(&fore);
            GetBackColor(&back);
            ClipRect(&clip);
            RGBBackColor(&kLgWhite);
            EraseRect(&clip);

            int16_t lh = lgLineHeight(rec);
            int32_t fit = lgLinesThatFit(rec);
            int32_t value = lgScrollValue(rec);
            int32_t top = lgLinesTop(rec);
            char const* text = *rec->text;
            for (int32_t i = 0; i < fit; ++i) {
                size_t index = size_t(value + i);
                if (index >= rec->lines.size())
                    break;
                int32_t lineTop = top + i * lh;
                // A line that only crosses the clip is drawn whole and cut by it; lines entirely
                // outside are skipped.
                if (lineTop >= clip.bottom || lineTop + lh <= clip.top)
                    continue;
                LgLineRec const& line = rec->lines[index];
                // A colour number past the known classes takes the entry at kLgClassCount instead
                // of reading beyond it.
                RGBForeColor(&gLgTextColors[std::min<int>(line.colour, kLgClassCount)]);
                MoveTo(kLgTextInset, int16_t(lineTop + lh - rec->fontInfo.descent));
                DrawText(text, int16_t(line.pos), int16_t(line.length));
            }
            // The clip is still the erased band, so only fresh pixels are inverted. Without it,
            // highlighted text outside the band would lose its highlight.
            lgHiliteSelection(rec);
            RGBForeColor(&fore);
            RGBBackColor(&back);
            SetClip(savedClip.get());
        }
    }
    // The block above has ended, so the port is already restored when another thread can take the
    // mutex.
    DVF_ReleaseSemaphore(gLgSemaphore);
}

void lgDrawWindow(LgInfoRec* rec)
{
    lgDrawRange(rec, rec->textArea);
}

void lgScrollPixels(LgInfoRec* rec, Rect const& rect, int16_t dv)
{
    if (dv == 0)
        return;
    platform::PortSaver saver;
    SetPortWindowPort(rec->window);
    // The band scrolled into view is drawn by the caller.
    ScrollRect(&rect, 0, dv, nullptr);
}

void lgScrollText(LgInfoRec* rec, int32_t oldValue, int32_t newValue)
{
    int32_t change = newValue - oldValue;
    if (change == 0 || !rec->ready)
        return;
    int16_t lh = lgLineHeight(rec);
    int32_t fit = lgLinesThatFit(rec);
    // When the view moves by a full page or more, none of the old pixels stay in sight, so
    // everything is drawn anew.
    if (std::abs(change) >= fit || lh <= 0) {
        lgDrawWindow(rec);
        return;
    }
    Rect area = rec->textArea;
    // Only the drawn lines move; the strip above them, less than a line high when the area is
    // full, stays out of it.
    area.top = int16_t(std::max<int32_t>(area.top, lgLinesTop(rec)));
    // Going forward moves the pixels up, hence the minus: 3 lines of 12 give -36, and the band to
    // draw is the bottom 36 rows. Going back uncovers the top instead.
    lgScrollPixels(rec, area, int16_t(-change * lh));
    Rect band = area;
    if (change > 0)
        band.top = int16_t(area.bottom - change * lh);
    else
        band.bottom = int16_t(area.top - change * lh);
    lgDrawRange(rec, band);
}

std::string LgSelectionText(LgInfoRec const* rec)
{
    std::string out;
    if (!lgHaveSelection(rec) || rec->lines.empty())
        return out;
    uint32_t l0, l1;
    int16_t c0, c1;
    lgOrderedSelection(rec, &l0, &c0, &l1, &c1);
    // The end is cut to the last existing line, so that the loop never reads past the list.
    l1 = std::min<uint32_t>(l1, uint32_t(rec->lines.size() - 1));
    for (uint32_t i = l0; i <= l1; ++i) {
        std::string_view text = lgLineText(rec, rec->lines[i]);
        size_t from = i == l0 ? std::min<size_t>(size_t(std::max<int16_t>(c0, 0)), text.size()) : 0;
        size_t to = i == l1 ? std::min<size_t>(size_t(std::max<int16_t>(c1, 0)), text.size()) : text.size();
        if (to > from)
            out.append(text.substr(from, to - from));
        // A return follows each display line before the last, including those broken only by
        // wrapping. The last gets one only when it is selected through its end.
        if (i != l1 || to == text.size())
            out += char(kLgCR);
    }
    return out;
}

}

LgInfoRec* LgGetInfo(WindowRef window)
{
    if (!window || !IsValidWindowPtr(window))
        return nullptr;
    // The value is only a candidate: it is compared with the open records before being followed,
    // so a window of another kind gives null.
    auto* rec = reinterpret_cast<LgInfoRec*>(GetWRefCon(window));
    for (LgInfoRec* open : shell::lgOpenLogs()) {
        if (open == rec && rec->window == window)
            return rec;
    }
    return nullptr;
}

WindowRef LgOpen(WindowRef chatWindow, LgKillProc killProc)
{
    if (!shell::lgEnsureSemaphore() || !gWinTracking)
        return nullptr;
    shell::LgPrefsRec prefs = shell::lgPrefs();
    WinFuncRec funcs {};
    funcs.kind = prefs.floats ? kWinKindFloating : kWinKindDocument;
    funcs.evNull = lgEvNull;
    funcs.evMouseDown = lgEvMouseDown;
    funcs.evUpdate = lgEvUpdate;
    funcs.evActivate = lgEvActivate;
    funcs.evDeActivate = lgEvDeActivate;
    funcs.resize = lgResize;
    funcs.move = lgMove;
    funcs.menuHandler = lgMenuHandler;
    funcs.scrollWheel = lgScrollWheel;
    // The kind given in funcs and the window resource depend on the same setting and have to
    // agree.
    WindowRef window = gWinTracking->CreateTrackWindow(prefs.floats ? kLgFloatWindID : kLgWindID, &funcs);
    if (!window)
        return nullptr;
    (void)SetWindowContentColor(window, &kLgWhite); // Ignored: the window was just made.
    platform::PortSaver saver;
    SetPortWindowPort(window);
    RGBBackColor(&kLgWhite);

    auto* rec = new (std::nothrow) LgInfoRec {};
    if (!rec) {
        lgDispose(nullptr, window);
        return nullptr;
    }
    rec->window = window;
    rec->owner = chatWindow;
    rec->killProc = killProc;
    // From here on the handlers can find the record, though it is not ready and has no text or
    // scroll bar yet.
    SetWRefCon(window, reinterpret_cast<SRefCon>(rec));
    shell::lgOpenLogs().push_back(rec);
    TextFont(prefs.font);
    TextSize(prefs.textSize);
    TextMode(srcOr);
    shell::lgTakeMetrics(rec);

    rec->text = NewHandle(kLgTextSize);
    if (!rec->text) {
        lgDispose(rec, window);
        return nullptr;
    }
    // The size is set before the window is placed, because MsPlaceWindow looks for a spot that
    // suits the window's actual size.
    SizeWindow(window, std::max<int16_t>(prefs.size.h, kLgMinSide), std::max<int16_t>(prefs.size.v, kLgMinSide), true);
    MsPlaceWindow(window, prefs.pos, MsOpenPlace::BelowAnchor, chatWindow); // The transcript under its room.

    rec->scrollBar = GetNewControl(kLgScrollBarID, window);
    if (!rec->scrollBar) {
        lgDispose(rec, window);
        return nullptr;
    }
    SetControlMinimum(rec->scrollBar, 0);
    SetControlMaximum(rec->scrollBar, 0);
    SetControlValue(rec->scrollBar, 0);
    SetControlReference(rec->scrollBar, 0);
    // This sets the text area, which the scroll maximum below is worked out from.
    lgPlaceControls(rec);
    ShowControl(rec->scrollBar);

    shell::lgCalcLineBreaks(rec);
    shell::lgUpdateScrollMax(rec);
    ShowWindow(window);
    rec->ready = 1;
    return window;
}

void LgClose(WindowRef window)
{
    LgInfoRec* rec = LgGetInfo(window);
    if (!rec)
        return;
    // The owner is told while the window and the record still exist. The procedure must not call
    // LgClose for this window: the record is still listed, so it would be called again.
    if (rec->killProc)
        rec->killProc(rec->owner, window);
    lgDispose(rec, window);
}

void LgChangeFonts(WindowRef window)
{
    LgInfoRec* rec = LgGetInfo(window);
    if (!rec)
        return;
    shell::LgPrefsRec prefs = shell::lgPrefs();
    platform::PortSaver saver;
    SetPortWindowPort(window);
    TextFont(prefs.font);
    TextSize(prefs.textSize);
    shell::lgTakeMetrics(rec);
    Rect r;
    GetWindowPortBounds(window, &r);
    // The size stays the same, but the resize code rounds the height to the new line height, wraps
    // again and drops the selection. The result is not saved.
    lgResizeLcl(rec, int16_t(r.right - r.left), int16_t(r.bottom - r.top), false);
    shell::lgDrawWindow(rec);
}
