// The script editor window: opening, layout, drawing, keys, mouse, scrolling, commands, closing.

#include "plugins/se_editor.h"

#include "platform/control/control.h"
#include "platform/cursor/cursor.h"
#include "platform/dialog/dialog.h"
#include "platform/event/event.h"
#include "platform/memory/memory.h"
#include "platform/menu/menu.h"
#include "platform/qd/qd.h"
#include "platform/region/region.h"
#include "platform/resource/resource.h"
#include "platform/text/text.h"
#include "platform/textedit/textedit.h"
#include "shell/cm_colors.h"
#include "shell/dvf_framework.h"
#include "shell/ma_menus.h"
#include "shell/ma_prefs.h"
#include "shell/win_tracking.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

// Runs the script editor windows on top of the window tracker. seOpen makes a tracked window and
// hangs the editor's record on its reference constant; the tracker's handlers come back to that
// record through seRecordOf. Input changes the SeText, then seShowCaret or seScrollTo settles the
// view and the seDraw functions paint the rows in view. Text leaves through the opener's save
// procedure, and seCloseNow calls its close procedure before the record is freed. This count of
// open editors gives a new one its index, and the editor with index 0 writes its size and place to
// the preferences.
uint16_t seNumWindows = 0;

namespace {

constexpr int16_t kSeWindowID = 2700;
constexpr int16_t kSeVScrollID = 2700;
constexpr int16_t kSeHScrollID = 2701;
constexpr int16_t kSeSaveID = 2702;
constexpr int16_t kSeStringsID = 2703;
constexpr int16_t kSeAskAlertID = 2704;
// The strip above the text that holds the save button and the name field.
constexpr int16_t kSeHeader = 32;
constexpr int16_t kSeGutter = 40;     // The text starts this far right of the text area's left edge.
constexpr int16_t kSeNumbers = 35;    // The grey number column.
// The width of both scroll bars and of the corner between them. The controls are made one pixel
// larger, so their edges overlap the neighbouring frame.
constexpr int16_t kSeBar = 16;
// The smallest size seOpen gives a window; a user may afterwards drag it down to kSeGrowMin.
constexpr int16_t kSeMinWidth = 150;
constexpr int16_t kSeMinHeight = 260;
// The least window width, and in seResize also the least text height before that is cut to whole
// lines.
constexpr int16_t kSeGrowMin = 100;
constexpr int16_t kSeCascade = 40;
constexpr size_t kSeNameMax = 32;
constexpr Rect kSeNameFrame { 8, 160, 24, 260 };

constexpr RGBColor kBlack { 0, 0, 0 };
constexpr RGBColor kWhite { 0xFFFF, 0xFFFF, 0xFFFF };
constexpr RGBColor kGutterGrey { 0xECEC, 0xECEC, 0xECEC };
// The selection's colour (the port's highlight colour).
constexpr RGBColor kHighlight { 0xB4B4, 0xD5D5, 0xFEFE };

// Measures with the editor's font through the text engine (32-bit counts, so a long line is
// measured whole).
int32_t seMeasure(void* context, char const* text, int32_t count)
{
    // The context is the record's style, so the style must live as long as the text that measures
    // with it.
    return platform::StyleTextWidth(*static_cast<platform::TextStyleRec const*>(context), text, count);
}

// Keeps the port's clip region across drawing that narrows it.
class SeClipSaver {
public:
    SeClipSaver()
        : m_saved(NewRgn())
    {
        // Without a region nothing is saved, and the destructor then leaves the clip as the
        // drawing set it.
        if (m_saved)
            GetClip(m_saved);
    }
    ~SeClipSaver()
    {
        if (m_saved) {
            SetClip(m_saved);
            DisposeRgn(m_saved);
        }
    }
    // A copy would restore and dispose the same region twice.
    SeClipSaver(SeClipSaver const&) = delete;
    SeClipSaver& operator=(SeClipSaver const&) = delete;

private:
    RgnHandle m_saved;
};

// Lies in a cleared handle, so what seOpen does not set starts as zero or null. No constructor or
// destructor runs on a handle's bytes, so objects that need them are held by pointer and freed in
// seDispose.
struct SeInfoRec {
    WindowRef window;
    uint8_t active;
    // The number of editors open when this one opened. It is not renumbered: with editors 0 and 1
    // open, closing 0 leaves the other at 1, and it still does not write the preferences.
    uint16_t windowIndex;
    // Set at the end of seOpen. Until then activation, resizing and moving are ignored, so the
    // sizing and placing done while opening is not saved as the user's choice.
    uint8_t opened;
    // The opener's procedures, called with its refcon. An answer of 0 from save means the text was
    // taken.
    SeSaveProcPtr save;
    SeCloseProcPtr close;
    uintptr_t refcon;
    int16_t headerHeight;
    int16_t fontNum;
    int16_t fontSize;
    Rect textRect;
    ControlRef saveButton;
    ControlRef vScroll;
    ControlRef hScroll;
    // Both values are kept from 0 to their maxima by seUpdateScrollBars and seScrollTo. Drawing
    // and hit testing read them here, not from the controls.
    int32_t hValue; // Pixels scrolled to the left.
    int32_t vValue; // Lines scrolled up.
    int32_t hMax;
    int32_t vMax;
    // Owned by the record, like the style below.
    plugins::SeText* text;
    platform::TextStyleRec* style;
    Rect nameFrame;
    // The name field has the keys: typing goes there and the text's caret is not drawn.
    uint8_t nameActive;
    TEHandle name;
    // Whether the caret is wanted, not whether it can be seen: it stays set while the caret's line
    // is scrolled out, so a later redraw brings it back.
    uint8_t caretShown;
    int16_t lineHeight;
    int16_t ascent;
    // The pixels one horizontal scroll step moves.
    int16_t widestChar;
};
using SeInfoHdl = SeInfoRec**;

// The gate for the handlers and the public functions. It answers null for a window that is gone,
// untracked or not an editor. Code that has called an opener's procedure asks again here, since
// the editor may have been closed meanwhile.
SeInfoHdl seRecordOf(WindowRef window)
{
    if (!window || !IsValidWindowPtr(window) || !gWinTracking || !gWinTracking->GetWindowFuncs(window))
        return nullptr;
    auto record = reinterpret_cast<SeInfoHdl>(GetWRefCon(window));
    // Another kind of window may keep anything in its reference constant, so the handle's validity
    // and exact size are checked before it is read, and the record must name this same window.
    if (!record || !platform::IsValidHandle(reinterpret_cast<Handle>(record))
        || GetHandleSize(reinterpret_cast<Handle>(record)) != Size(sizeof(SeInfoRec)) || (*record)->window != window)
        return nullptr;
    return record;
}

int16_t seTextLeft(SeInfoRec const& r)
{
    return int16_t(r.textRect.left + kSeGutter);
}

// Whole lines only; a line cut off at the bottom is not counted, so the drawing code goes one row
// further.
int32_t seVisibleLines(SeInfoRec const& r)
{
    return r.lineHeight > 0 ? std::max(0, (r.textRect.bottom - r.textRect.top) / r.lineHeight) : 0;
}

void seSetEditorFont(SeInfoRec const& r)
{
    TextFont(r.fontNum);
    TextSize(r.fontSize);
    TextFace(0);
    TextMode(srcOr);
}

// The scroll maxima from the text; the values clamped into them and shown on the bars.
void seUpdateScrollBars(SeInfoHdl record)
{
    SeInfoRec& r = **record;
    int32_t const width = r.textRect.right - r.textRect.left;
    // The gutter scrolls with no text in it, so it takes from the width: a widest line of 500
    // pixels in a 400 pixel area gives 500 + 40 - 400 = 140. Text that fits gives 0.
    r.hMax = std::max(0, r.text->WidestLine() + kSeGutter - width);
    r.vMax = std::max(0, r.text->LineCount() - seVisibleLines(r));
    r.hValue = std::clamp(r.hValue, 0, r.hMax);
    r.vValue = std::clamp(r.vValue, 0, r.vMax);
    if (r.vScroll) {
        // The maximum goes first, because a control holds its value within its range and would cut
        // a larger new value to the old maximum.
        SetControl32BitMaximum(r.vScroll, r.vMax);
        SetControl32BitValue(r.vScroll, r.vValue);
    }
    if (r.hScroll) {
        SetControl32BitMaximum(r.hScroll, r.hMax);
        SetControl32BitValue(r.hScroll, r.hValue);
    }
}

// Draws one line's row: its number, its characters, the selection.
void seDrawLine(SeInfoHdl record, int32_t line)
{
    // Draws in the current port, so the caller must have set it to the editor's window.
    SeInfoRec& r = **record;
    int32_t const row = line - r.vValue;
    // One row past the whole lines is let through: it is the partly visible row at the bottom.
    if (row < 0 || row >= seVisibleLines(r) + 1)
        return;
    int16_t const top = int16_t(r.textRect.top + row * r.lineHeight);
    int16_t const bottom = int16_t(std::min<int32_t>(top + r.lineHeight, r.textRect.bottom));
    if (top >= r.textRect.bottom)
        return;
    SeClipSaver clipSaver;
    seSetEditorFont(r);
    Rect clip = r.textRect;
    ClipRect(&clip);
    // The number column.
    Rect numbers { top, r.textRect.left, bottom, int16_t(r.textRect.left + kSeNumbers) };
    RGBBackColor(&kGutterGrey);
    EraseRect(&numbers);
    RGBForeColor(&CMFrameLightClr);
    MoveTo(int16_t(r.textRect.left + kSeNumbers), top);
    LineTo(int16_t(r.textRect.left + kSeNumbers), int16_t(bottom - 1));
    Rect body { top, int16_t(r.textRect.left + kSeNumbers + 1), bottom, r.textRect.right };
    RGBBackColor(&kWhite);
    EraseRect(&body);
    // A row below the last line has been erased by now and stays blank, which clears what a
    // deleted line left behind.
    if (line >= r.text->LineCount())
        return;
    RGBForeColor(&kBlack);
    char number[16];
    int const n = std::snprintf(number, sizeof number, "%d", int(line + 1));
    int16_t const baseline = int16_t(top + r.ascent);
    // Right-aligned, so the digits end one pixel before the dividing line.
    MoveTo(int16_t(r.textRect.left + kSeNumbers - 1 - TextWidth(number, 0, int16_t(n))), baseline);
    DrawText(number, 0, int16_t(n));
    // The text, right of the gutter.
    Rect textClip { top, seTextLeft(r), bottom, r.textRect.right };
    // Narrowed again, or text scrolled to the left would run over the number column.
    ClipRect(&textClip);
    int32_t const x0 = seTextLeft(r) - r.hValue;
    if (r.text->HasSelection()) {
        plugins::SePosRec const first = r.text->SelectionFirst();
        plugins::SePosRec const last = r.text->SelectionLast();
        if (line >= first.line && line <= last.line) {
            // A selection covers its first line from its start column, its last line up to its end
            // column, and lines between in full. The huge right edge stands for the end of the
            // row; it is clamped below because port coordinates are 16-bit.
            int32_t const from = line == first.line ? r.text->ColumnX(line, first.column) : 0;
            int32_t const to = line == last.line ? r.text->ColumnX(line, last.column) : 1 << 20;
            Rect sel { top, int16_t(std::clamp<int32_t>(x0 + from, -32000, 32000)), bottom,
                int16_t(std::clamp<int32_t>(x0 + to, -32000, 32000)) };
            // Painted before the characters, which are then drawn over it.
            RGBForeColor(&kHighlight);
            PaintRect(&sel);
            RGBForeColor(&kBlack);
        }
    }
    std::string_view const text = r.text->Line(line);
    // Only the characters that can show are drawn; a wide line costs no more than its view.
    int32_t skip = 0;
    // Starts one character before the one at the left edge, so a character cut by the edge is
    // still drawn in part.
    if (r.hValue > 0)
        skip = std::max(0, r.text->ColumnAt(line, r.hValue) - 1);
    int32_t const count = std::min<int32_t>(int32_t(text.size()) - skip, 2048);
    if (count > 0) {
        MoveTo(int16_t(std::clamp<int32_t>(x0 + r.text->ColumnX(line, skip), -32000, 32000)), baseline);
        platform::DrawTextInPort(GetWindowPort(r.window), text.data() + skip, count);
    }
}

// Draws or removes the caret line. The wish is recorded before the tests that may return early, so
// seDrawRange knows whether to draw the caret again after painting rows. A caret is not drawn
// during a selection, while the name field has the keys, or outside the view.
void seDrawCaret(SeInfoHdl record, bool show)
{
    SeInfoRec& r = **record;
    (*record)->caretShown = show ? 1 : 0;
    if (r.text->HasSelection() || r.nameActive)
        return;
    int32_t const row = r.text->CurrentLine() - r.vValue;
    if (row < 0 || row >= seVisibleLines(r))
        return;
    int32_t const x = seTextLeft(r) - r.hValue + r.text->ColumnX(r.text->CurrentLine(), r.text->CaretColumn());
    if (x < seTextLeft(r) || x >= r.textRect.right)
        return;
    platform::PortSaver saver;
    SetPortWindowPort(r.window);
    SeClipSaver clipSaver;
    Rect clip = r.textRect;
    ClipRect(&clip);
    RGBForeColor(show ? &kBlack : &kWhite);
    int16_t const top = int16_t(r.textRect.top + row * r.lineHeight);
    MoveTo(int16_t(x), top);
    LineTo(int16_t(x), int16_t(top + r.lineHeight - 1));
    RGBForeColor(&kBlack);
    // The white line also wiped parts of characters beneath it, so the whole row is drawn again.
    // The flag is already cleared, and seDrawLine does not draw a caret itself.
    if (!show)
        seDrawLine(record, r.text->CurrentLine());
}

// Paints lines from through to, both included and cut to the view. Rows are erased as they are
// painted, which takes the caret with them, so it is drawn again at the end if it is wanted.
void seDrawRange(SeInfoHdl record, int32_t from, int32_t to)
{
    platform::PortSaver saver;
    SetPortWindowPort((*record)->window);
    seSetEditorFont(**record);
    for (int32_t line = std::max(from, (*record)->vValue); line <= std::min(to, (*record)->vValue + seVisibleLines(**record));
         ++line)
        seDrawLine(record, line);
    if ((*record)->caretShown)
        seDrawCaret(record, true);
}

void seDrawText(SeInfoHdl record)
{
    seDrawRange(record, (*record)->vValue, (*record)->vValue + seVisibleLines(**record));
}

// Paints everything in the window, for updates, activation and changes of the name field.
void seDrawWindow(SeInfoHdl record)
{
    SeInfoRec& r = **record;
    WindowRef window = r.window;
    platform::PortSaver saver;
    SetPortWindowPort(window);
    Rect port;
    GetWindowPortBounds(window, &port);
    ClipRect(&port);
    RGBBackColor(&CMVBackClr);
    Rect header { port.top, port.left, int16_t(port.top + r.headerHeight), port.right };
    EraseRect(&header);
    Rect corner { int16_t(port.bottom - kSeBar), int16_t(port.right - kSeBar), port.bottom, port.right };
    EraseRect(&corner);
    // After the header is erased, because the save button lies in it.
    DrawControls(window);
    // The name field, its frame raised while it has the keys.
    Rect field = r.nameFrame;
    RGBBackColor(r.nameActive ? &CMTextBackClr : &kWhite);
    EraseRect(&field);
    DVF_Frame3d(&field, r.nameActive ? 1 : -1);
    if (r.name) {
        RGBForeColor(r.nameActive ? &kWhite : &kBlack);
        TEUpdate(&field, r.name);
    }
    Str255 label;
    GetIndString(label, kSeStringsID, 1);
    TextFont(applFont);
    TextSize(10);
    // The label ends three pixels left of the name field. It is drawn in black and then in white
    // one pixel down and right, which leaves the black as an edge.
    int16_t const lx = int16_t(r.nameFrame.left - 3 - StringWidth(label));
    RGBForeColor(&kBlack);
    MoveTo(lx, int16_t(r.nameFrame.bottom - 5));
    DrawString(label);
    RGBForeColor(&kWhite);
    MoveTo(int16_t(lx + 1), int16_t(r.nameFrame.bottom - 4));
    DrawString(label);
    RGBForeColor(&kBlack);
    RGBBackColor(&kWhite);
    seDrawText(record);
}

void seInvalidate(SeInfoHdl record)
{
    Rect port;
    GetWindowPortBounds((*record)->window, &port);
    InvalWindowRect((*record)->window, &port);
}

// Moves the view by lines and pixels (each clamped); redraws the text when it moved.
bool seScrollTo(SeInfoHdl record, int32_t hValue, int32_t vValue)
{
    SeInfoRec& r = **record;
    hValue = std::clamp(hValue, 0, r.hMax);
    vValue = std::clamp(vValue, 0, r.vMax);
    // Tells callers that nothing moved and spares a redraw, for instance when a held arrow has
    // reached the end.
    if (hValue == r.hValue && vValue == r.vValue)
        return false;
    r.hValue = hValue;
    r.vValue = vValue;
    seUpdateScrollBars(record);
    seDrawText(record);
    return true;
}

// Positive steps move the view to the left and positive lines move it up, towards the start of the
// text. One step is the widest character's width.
bool seScrollText(SeInfoHdl record, int32_t steps, int32_t lines)
{
    return seScrollTo(record, (*record)->hValue - steps * (*record)->widestChar, (*record)->vValue - lines);
}

// Brings the caret's line and column into view.
void seShowCaret(SeInfoHdl record)
{
    SeInfoRec& r = **record;
    // The text may just have changed, so the maxima are brought up to date before the new position
    // is worked out.
    seUpdateScrollBars(record);
    int32_t v = r.vValue;
    int32_t const line = r.text->CurrentLine();
    if (line < v)
        v = line;
    else if (line >= v + seVisibleLines(r))
        v = line - seVisibleLines(r) + 1;
    int32_t h = r.hValue;
    int32_t const x = r.text->ColumnX(line, r.text->CaretColumn());
    int32_t const width = r.textRect.right - r.textRect.left;
    if (x - h + kSeGutter > width)
        h = x + kSeGutter - width;
    else if (x < h)
        h = x;
    if (h > r.hMax) {
        r.hMax = h;
        if (r.hScroll)
            SetControl32BitMaximum(r.hScroll, r.hMax);
    }
    seScrollTo(record, h, v);
}

// Works out the text area and places the scroll bars from the window's present size, so it must
// run after each SizeWindow and before the text is drawn.
void seLayOut(SeInfoHdl record)
{
    SeInfoRec& r = **record;
    Rect port;
    GetWindowPortBounds(r.window, &port);
    r.textRect = Rect { int16_t(port.top + r.headerHeight), port.left, int16_t(port.bottom - kSeBar),
        int16_t(port.right - kSeBar) };
    if (r.vScroll) {
        MoveControl(r.vScroll, int16_t(port.right - kSeBar), int16_t(r.textRect.top - 1));
        SizeControl(r.vScroll, kSeBar + 1, int16_t(r.textRect.bottom - r.textRect.top + 2));
    }
    if (r.hScroll) {
        MoveControl(r.hScroll, int16_t(port.left - 1), int16_t(port.bottom - kSeBar));
        SizeControl(r.hScroll, int16_t(r.textRect.right - port.left + 2), kSeBar + 1);
    }
    seUpdateScrollBars(record);
}

// Cut, Copy and Paste are shared menu commands, so they are switched on and off as an editor gains
// and loses the front.
void seEnableCommands(bool enable)
{
    for (uint16_t command : { kCmdCut, kCmdCopy, kCmdPaste }) {
        if (enable)
            EnableMenuCommand(nullptr, command);
        else
            DisableMenuCommand(nullptr, command);
    }
}

void seSetNameActive(SeInfoHdl record, bool active)
{
    if (bool((*record)->nameActive) == active || !(*record)->name)
        return;
    (*record)->nameActive = active ? 1 : 0;
    if (active)
        TEActivate((*record)->name);
    else
        TEDeactivate((*record)->name);
    // The whole window, because the field's colours and frame change and the text rows must lose
    // or regain their caret.
    seDrawWindow(record);
}

// Save: the name field's first 32 characters (zero-padded) and the text go to the opener.
uint32_t seSave(SeInfoHdl record)
{
    // One byte more than is copied and all zero, so a name of the full 32 characters still ends in
    // a zero.
    char name[kSeNameMax + 1] = {};
    if (TEHandle te = (*record)->name) {
        CharsHandle chars = TEGetText(te);
        size_t const length = std::min<size_t>(size_t((*te)->teLength), kSeNameMax);
        if (chars && length)
            std::memcpy(name, *chars, length);
    }
    std::string text = (*record)->text->Text();
    if (!(*record)->save)
        return 0;
    // The text is a local copy: the pointer is good only during the call, and the opener must copy
    // what it wants to keep.
    uint32_t const result = (*record)->save(text.data(), name, (*record)->refcon);
    // The opener may have closed the editor from its callback.
    if (result == 0 && seRecordOf((*record)->window) == record)
        (*record)->text->SetModified(false);
    return result;
}

// The text goes before the style it measures with, and the handle last, since the pointers are
// read from it.
void seDispose(SeInfoHdl record)
{
    delete (*record)->text;
    delete (*record)->style;
    if ((*record)->name)
        TEDispose((*record)->name);
    DisposeHandle(reinterpret_cast<Handle>(record));
}

// Closes without asking. The close procedure is called first, while the window and record are
// still whole, so the opener can read from them.
void seCloseNow(WindowRef window)
{
    SeInfoHdl record = seRecordOf(window);
    if (!record)
        return;
    if ((*record)->close)
        (*record)->close(window, (*record)->refcon);
    record = seRecordOf(window); // The callback may not close it twice.
    if (!record)
        return;
    if ((*record)->active)
        seEnableCommands(false);
    gWinTracking->CloseWindow(window);
    // Cleared before the record is freed, so a handler reached while the window is being disposed
    // finds no editor instead of a dead handle.
    SetWRefCon(window, 0);
    seDispose(record);
    DisposeWindow(window);
    // The count is unsigned: taking one from 0 would give 65535.
    if (seNumWindows > 0)
        --seNumWindows;
}

// The close box: unsaved changes are offered for saving first; the editor closes only once they
// are saved or dropped. Answers whether it closed.
bool seCloseAsking(WindowRef window)
{
    SeInfoHdl record = seRecordOf(window);
    if (!record)
        return false;
    if ((*record)->text->Modified()) {
        Str255 title;
        GetWTitle(window, title);
        Str255 question;
        int const n = std::snprintf(reinterpret_cast<char*>(question + 1), 255, "Save changes to %.*s?", int(title[0]),
            reinterpret_cast<char const*>(title + 1));
        // snprintf answers the length it wanted, not what fitted: a 255-byte title wants 272,
        // while the buffer holds 254 characters and the ending zero. An encoding failure is
        // negative and becomes an empty question.
        question[0] = uint8_t(std::clamp(n, 0, 254));
        ParamText(question, nullptr, nullptr, nullptr);
        switch (CautionAlert(kSeAskAlertID, nullptr)) {
        case 1:
            // A refused save keeps the editor open with its text. If the save procedure closed the
            // editor itself, seCloseNow below finds no record and does nothing.
            if (seSave(record) != 0)
                return false;
            break;
        case 2:
            break;
        default:
            return false;
        }
    }
    seCloseNow(window);
    return true;
}

// ---- Handlers --------------------------------------------------------------------------------

void seEvNull(WindowRef window, int16_t, Point where)
{
    SeInfoHdl record = seRecordOf(window);
    if (!record || !(*record)->active)
        return;
    platform::PortSaver saver;
    SetPortWindowPort(window);
    Point local = where;
    GlobalToLocal(&local);
    Rect text = (*record)->textRect;
    // Chosen at each idle call, because the mouse can cross from text to controls without any
    // other event.
    platform::SetTextCursor(PtInRect(local, &text) || PtInRect(local, &(*record)->nameFrame));
    if ((*record)->nameActive && (*record)->name)
        TEIdle((*record)->name);
}

// A scroll action is given only the control, so seEvMouseDown leaves the record here for the
// length of TrackControl and clears it afterwards.
SeInfoHdl g_tracking = nullptr; // The editor whose scroll bar is being tracked.

void seVScrollAction(ControlRef, ControlPartCode part)
{
    if (!g_tracking)
        return;
    // A page keeps five lines of the old view in sight: 20 visible lines scroll by 15. A very low
    // window still moves by one line.
    int32_t const page = std::max(1, seVisibleLines(**g_tracking) - 5);
    switch (part) {
    case kControlUpButtonPart: seScrollText(g_tracking, 0, 1); break;
    case kControlDownButtonPart: seScrollText(g_tracking, 0, -1); break;
    case kControlPageUpPart: seScrollText(g_tracking, 0, page); break;
    case kControlPageDownPart: seScrollText(g_tracking, 0, -page); break;
    default: break;
    }
}

void seHScrollAction(ControlRef, ControlPartCode part)
{
    if (!g_tracking)
        return;
    switch (part) {
    case kControlUpButtonPart: seScrollText(g_tracking, 1, 0); break;
    case kControlDownButtonPart: seScrollText(g_tracking, -1, 0); break;
    case kControlPageUpPart: seScrollText(g_tracking, 10, 0); break;
    case kControlPageDownPart: seScrollText(g_tracking, -10, 0); break;
    default: break;
    }
}

plugins::SePosRec sePosAt(SeInfoHdl record, Point local)
{
    SeInfoRec& r = **record;
    int32_t const line = std::clamp<int32_t>(r.vValue + (local.v - r.textRect.top) / std::max<int16_t>(1, r.lineHeight), 0,
        r.text->LineCount() - 1);
    return { line, r.text->ColumnAt(line, local.h - seTextLeft(r) + r.hValue) };
}

// A click in the text: the caret there, and while the button stays down the selection follows
// the mouse, scrolling when it leaves the text area.
void seClickText(SeInfoHdl record, Point local, EventRecord const* event)
{
    seSetNameActive(record, false);
    if (event->modifiers & controlKey)
        return;
    SeInfoRec& r = **record;
    plugins::SeText& text = *r.text;
    // Hidden for the whole drag, so the redraws below do not keep painting it.
    seDrawCaret(record, false);
    plugins::SePosRec const at = sePosAt(record, local);
    // A shift click extends: from the selection's fixed end if there is one, otherwise from the
    // old caret. It is read before SetCaret moves that caret.
    plugins::SePosRec const anchor = (event->modifiers & shiftKey) ? (text.HasSelection() ? text.Anchor() : plugins::SePosRec {
                                                                          text.CurrentLine(), text.CaretColumn() })
                                                                   : at;
    text.SetCaret(at.line, at.column);
    text.SetSelection(anchor, at);
    seDrawText(record);
    // The button is read before the mouse and tested at the end of the pass, so the place where it
    // was released still counts.
    for (;;) {
        bool const down = StillDown();
        Point mouse;
        GetMouse(&mouse);
        Rect const area = (*record)->textRect;
        if (mouse.v < area.top)
            seScrollText(record, 0, 1);
        else if (mouse.v >= area.bottom)
            seScrollText(record, 0, -1);
        if (mouse.h >= area.right)
            seScrollText(record, -1, 0);
        else if (mouse.h < seTextLeft(**record))
            seScrollText(record, 1, 0);
        // Held to the text area's rows, so a mouse above or below it selects to the first or last
        // row in view, and each scroll above extends the selection by a line.
        Point inside { int16_t(std::clamp<int16_t>(mouse.v, area.top, int16_t(area.bottom - 1))), mouse.h };
        plugins::SePosRec const now = sePosAt(record, inside);
        // A mouse at rest would otherwise repaint the text on each pass.
        if (!(now == text.End())) {
            text.SetCaret(now.line, now.column);
            text.SetSelection(anchor, now);
            seDrawText(record);
        }
        if (!down || platform::QuitSignalled())
            break;
    }
    seDrawCaret(record, true);
}

void seResize(WindowRef window, int16_t width, int16_t height, Boolean save);
void seMove(WindowRef window, int16_t h, int16_t v);

// Sorts a click by window part, then by control, name field and text. The closing and saving
// branches return at once, since the record may be gone after them.
OSStatus seEvMouseDown(WindowRef window, int16_t part, EventRecord* event, Boolean* handled)
{
    SeInfoHdl record = seRecordOf(window);
    if (!record || !event)
        return noErr;
    if (handled)
        *handled = true;
    switch (part) {
    case inDrag: {
        DragWindow(window, event->where, nullptr);
        Rect content;
        // The place is asked for after the drag, as DragWindow does not report where the window
        // ended.
        if (GetWindowBounds(window, kWindowContentRgn, &content) == noErr)
            seMove(window, content.left, content.top);
        return noErr;
    }
    case inGoAway:
        if (TrackGoAway(window, event->where))
            (void)seCloseAsking(window); // Ignored: Cancel keeps it open.
        return noErr;
    case inGrow: {
        Rect limits { kSeGrowMin, kSeGrowMin, 32767, 32767 };
        // GrowWindow answers 0 for no change, otherwise the height in the high half and the width
        // in the low: 0x01900258 is 400 high and 600 wide.
        if (int32_t size = GrowWindow(window, event->where, &limits); size != 0)
            seResize(window, int16_t(size & 0xFFFF), int16_t(size >> 16), true);
        return noErr;
    }
    case inContent:
        break;
    default:
        return noErr;
    }
    platform::PortSaver saver;
    SetPortWindowPort(window);
    Point local = event->where;
    GlobalToLocal(&local);
    ControlRef hit = nullptr;
    ControlPartCode const controlPart = FindControl(local, window, &hit);
    if (hit && (hit == (*record)->vScroll || hit == (*record)->hScroll)) {
        bool const vertical = hit == (*record)->vScroll;
        // The thumb gets no action procedure: the text stays still while it is dragged and jumps
        // once it is let go.
        g_tracking = record;
        (void)TrackControl(hit, local, controlPart == kControlIndicatorPart ? nullptr
                                     : vertical                            ? seVScrollAction
                                                                           : seHScrollAction);
        g_tracking = nullptr;
        if (controlPart == kControlIndicatorPart) {
            // The record still holds the old value here, so seScrollTo sees the difference and
            // redraws.
            int32_t const value = GetControl32BitValue(hit);
            seScrollTo(record, vertical ? (*record)->hValue : value, vertical ? value : (*record)->vValue);
        }
        return noErr;
    }
    if (hit && hit == (*record)->saveButton) {
        if (TrackControl(hit, local, nullptr) != kControlNoPart)
            (void)seSave(record); // Ignored: the opener reports its own failures.
        return noErr;
    }
    if (PtInRect(local, &(*record)->nameFrame)) {
        // Before TEClick, so the field is active when the click sets its caret.
        seSetNameActive(record, true);
        if ((*record)->name)
            TEClick(local, (event->modifiers & shiftKey) != 0, (*record)->name);
        return noErr;
    }
    if (PtInRect(local, &(*record)->textRect))
        seClickText(record, local, event);
    return noErr;
}

OSStatus seEvUpdate(WindowRef window, int16_t, EventRecord*, Boolean* handled)
{
    if (SeInfoHdl record = seRecordOf(window)) {
        seDrawWindow(record);
        if (handled)
            *handled = true;
    }
    return noErr;
}

OSStatus seEvActivate(WindowRef window, int16_t, EventRecord*, Boolean* handled)
{
    SeInfoHdl record = seRecordOf(window);
    if (!record || !(*record)->opened)
        return noErr;
    (*record)->active = 1;
    for (ControlRef c : { (*record)->saveButton, (*record)->vScroll, (*record)->hScroll })
        if (c)
            (void)ActivateControl(c); // Ignored: a control of this window.
    seEnableCommands(true);
    platform::SetTextCursor(false);
    seDrawWindow(record);
    if (handled)
        *handled = true;
    return noErr;
}

OSStatus seEvDeActivate(WindowRef window, int16_t, EventRecord*, Boolean* handled)
{
    SeInfoHdl record = seRecordOf(window);
    if (!record || !(*record)->opened)
        return noErr;
    (*record)->active = 0;
    seEnableCommands(false);
    for (ControlRef c : { (*record)->saveButton, (*record)->vScroll, (*record)->hScroll })
        if (c)
            (void)DeactivateControl(c); // Ignored: likewise.
    if (handled)
        *handled = true;
    return noErr;
}

// Serves first presses and repeats alike. A key goes to the name field or to the text; for the
// text the caret is hidden at its old place, the key applied, the caret brought into view and as
// little as possible redrawn.
OSStatus seEvKeyDown(WindowRef window, int16_t, EventRecord* event, Boolean* handled)
{
    SeInfoHdl record = seRecordOf(window);
    if (!record || !event)
        return noErr;
    if (handled)
        *handled = true;
    uint8_t const code = uint8_t(event->message & charCodeMask);
    platform::PortSaver saver;
    SetPortWindowPort(window);
    if ((*record)->nameActive) {
        // Codes 13 and 3 are swallowed, which keeps the name on one line.
        if ((*record)->name && code != 13 && code != 3) {
            TEKey(char(code), (*record)->name);
            seDrawWindow(record);
        }
        return noErr;
    }
    plugins::SeText& text = *(*record)->text;
    seDrawCaret(record, false);
    int32_t const before = text.CurrentLine();
    bool const hadSelection = text.HasSelection();
    uint32_t const what = text.Key(code);
    if ((what & plugins::SeText::kKeyMoved) && text.CurrentLine() < before && text.CurrentLine() < (*record)->vValue)
        seScrollText(record, 0, 1);
    // Moving to a line out of view scrolls one line and drops the selection.
    if ((what & plugins::SeText::kKeyMoved) && (code == 30 || code == 31)
        && (text.CurrentLine() < (*record)->vValue || text.CurrentLine() >= (*record)->vValue + seVisibleLines(**record)))
        text.SetSelection({}, {});
    seShowCaret(record);
    if (what & plugins::SeText::kKeyLines)
        seDrawText(record);
    else if (hadSelection != text.HasSelection())
        seDrawText(record);
    else if (what & (plugins::SeText::kKeyLine | plugins::SeText::kKeyMoved))
        seDrawRange(record, std::min(before, text.CurrentLine()), std::max(before, text.CurrentLine()));
    seDrawCaret(record, true);
    return noErr;
}

// Sets the window's size, rounded so that the text area holds whole lines, and lays it out again.
// Later editors share the preference with the first but do not write it.
void seResize(WindowRef window, int16_t width, int16_t height, Boolean save)
{
    SeInfoHdl record = seRecordOf(window);
    if (!record || !(*record)->opened)
        return;
    width = std::max(width, kSeGrowMin);
    int32_t textHeight = std::max<int32_t>(kSeGrowMin, height - (*record)->headerHeight - kSeBar);
    // A height of 400 leaves 400 - 32 - 16 = 352 for text; with rows of 12 that becomes 348, and
    // the window 396 high.
    textHeight -= textHeight % std::max<int16_t>(1, (*record)->lineHeight);
    height = int16_t(textHeight + (*record)->headerHeight + kSeBar);
    SizeWindow(window, width, height, true);
    seLayOut(record);
    if (save && (*record)->windowIndex == 0 && maPrefs) {
        maPrefs->settings.scriptEditorSize = Point { height, width };
        (void)maPrefs->Save(); // Ignored: kept in memory and saved with the next change.
    }
    seInvalidate(record);
}

void seMove(WindowRef window, int16_t h, int16_t v)
{
    SeInfoHdl record = seRecordOf(window);
    if (!record || !(*record)->opened || (*record)->windowIndex != 0 || !maPrefs)
        return;
    maPrefs->settings.scriptEditorPos = Point { v, h };
    (void)maPrefs->Save(); // Ignored: likewise.
}

Boolean seMenuHandler(WindowRef window, uint16_t command)
{
    SeInfoHdl record = seRecordOf(window);
    if (!record)
        return false;
    plugins::SeText& text = *(*record)->text;
    switch (command) {
    case kCmdCut:
    case kCmdCopy: {
        // Without a selection the scrap is left as it was.
        std::string const selected = text.SelectedText();
        if (selected.empty())
            return false;
        ScrapRef scrap = nullptr;
        // The scrap is fetched after the clearing, because clearing makes an earlier reference
        // stale.
        if (ClearCurrentScrap() == noErr && GetCurrentScrap(&scrap) == noErr)
            (void)PutScrapFlavor(scrap, FourCC("TEXT"), 0, int32_t(selected.size()), selected.data()); // Ignored: nothing to undo.
        if (command == kCmdCut) {
            text.DeleteSelection();
            seShowCaret(record);
            seDrawText(record);
        }
        return false;
    }
    case kCmdPaste: {
        ScrapRef scrap = nullptr;
        int32_t size = 0;
        if (GetCurrentScrap(&scrap) != noErr || GetScrapFlavorSize(scrap, FourCC("TEXT"), &size) != noErr || size <= 0)
            return false; // The application pastes into the chat window instead.
        std::string clip(size_t(size), '\0');
        if (GetScrapFlavorData(scrap, FourCC("TEXT"), &size, clip.data()) != noErr)
            return false;
        // The read sets size to what it delivered, which may be less than was asked for.
        clip.resize(size_t(std::max(size, 0)));
        seDrawCaret(record, false);
        text.Paste(clip);
        seShowCaret(record);
        seDrawText(record);
        seDrawCaret(record, true);
        return true;
    }
    case 8:
        (void)seSave(record); // Ignored: likewise.
        return false;
    default:
        return false;
    }
}

OSStatus seScrollWheel(WindowRef window, Point, int16_t axis, int32_t delta, Boolean* handled)
{
    SeInfoHdl record = seRecordOf(window);
    if (!record || axis != kEventMouseWheelAxisY)
        return noErr;
    if (handled)
        *handled = true;
    // A positive delta moves towards the start of the text.
    seScrollText(record, 0, delta);
    return noErr;
}

// Opens an editor and answers its window, or null when there is no tracker, window or memory for
// the record. The third argument is not used. The name becomes the title, and showName also puts
// it in the name field.
WindowRef seOpen(WindowRef opener, char const* name, char const*, char const* text, SeSaveProcPtr save, SeCloseProcPtr close,
                 uintptr_t refcon, uint8_t showName)
{
    if (!gWinTracking)
        return nullptr;
    WinFuncRec funcs {};
    funcs.kind = kWinKindDocument;
    funcs.evNull = seEvNull;
    funcs.evMouseDown = seEvMouseDown;
    funcs.evUpdate = seEvUpdate;
    funcs.evActivate = seEvActivate;
    funcs.evDeActivate = seEvDeActivate;
    funcs.evKeyDown = seEvKeyDown;
    funcs.evAutoKey = seEvKeyDown;
    funcs.resize = seResize;
    funcs.move = seMove;
    funcs.menuHandler = seMenuHandler;
    funcs.scrollWheel = seScrollWheel;
    WindowRef window = gWinTracking->CreateTrackWindow(kSeWindowID, &funcs);
    if (!window)
        return nullptr;
    auto record = reinterpret_cast<SeInfoHdl>(NewHandleClear(sizeof(SeInfoRec)));
    if (!record) {
        gWinTracking->CloseWindow(window);
        DisposeWindow(window);
        return nullptr;
    }
    SeInfoRec& r = **record;
    r.window = window;
    // Taken before the count is raised, so the first editor gets 0.
    r.windowIndex = seNumWindows;
    r.save = save;
    r.close = close;
    r.refcon = refcon;
    r.headerHeight = kSeHeader;
    r.fontSize = 10;
    GetFNum(reinterpret_cast<ConstStr255Param>("\x06" "Monaco"), &r.fontNum);
    // After the window field is set, since seRecordOf compares it with the window it was asked
    // about.
    SetWRefCon(window, SRefCon(record));
    ++seNumWindows;

    // A Pascal string's length is one byte, so a longer title is cut to 255.
    std::string const title = name ? std::string(name).substr(0, 255) : std::string();
    Str255 ptitle;
    ptitle[0] = uint8_t(title.size());
    std::memcpy(ptitle + 1, title.data(), title.size());
    gWinTracking->SetWindowTitle(window, ptitle);

    platform::PortSaver saver;
    SetPortWindowPort(window);
    // The font must be in the port first: both the metrics and the style copied from the port
    // below depend on it.
    seSetEditorFont(r);
    FontInfo info {};
    GetFontInfo(&info);
    // At least 1, because rows and visible lines are worked out by dividing by it.
    r.lineHeight = int16_t(std::max(1, info.ascent + info.descent + info.leading));
    r.ascent = info.ascent;
    r.widestChar = std::max<int16_t>(1, info.widMax);
    (*record)->style = new platform::TextStyleRec(platform::PortTextStyle(GetWindowPort(window)));
    (*record)->text = new plugins::SeText(seMeasure, (*record)->style);
    (*record)->text->SetText(text ? text : "");

    // Sized as the preferences say, no smaller than the smallest useful editor; placed at the saved
    // place, down and right of it for the editors already open (a place that would put the title
    // bar under the menu bar, or none saved, opens beside the opener instead).
    Point size = maPrefs ? maPrefs->settings.scriptEditorSize : Point { kSeMinHeight, kSeMinWidth };
    size.h = std::max(size.h, kSeMinWidth);
    size.v = std::max(size.v, kSeMinHeight);
    if (maPrefs)
        maPrefs->settings.scriptEditorSize = size;
    SizeWindow(window, size.h, size.v, true);
    Point place = shell::PfSavedPlace(&PfGenSettingRec::scriptEditorPos);
    if (place.h != 0 || place.v != 0) {
        // With a saved place of 100, 80 the third editor, index 2, opens 80 further each way, at
        // 180, 160. The limit keeps many editors within 16-bit coordinates.
        int32_t const cascade = int32_t(r.windowIndex) * kSeCascade;
        place = Point { int16_t(std::min<int32_t>(place.v + cascade, 32000)), int16_t(std::min<int32_t>(place.h + cascade, 32000)) };
    }
    MsPlaceWindow(window, place, MsOpenPlace::BesideAnchor, opener);

    (*record)->saveButton = GetNewControl(kSeSaveID, window);
    if ((*record)->saveButton)
        MoveControl((*record)->saveButton, 10, 8);
    (*record)->vScroll = GetNewControl(kSeVScrollID, window);
    (*record)->hScroll = GetNewControl(kSeHScrollID, window);
    (*record)->nameFrame = kSeNameFrame;
    Rect inner = kSeNameFrame;
    InsetRect(&inner, 1, 1);
    // Set before TENew, which takes the port's font for the field.
    TextFont(applFont);
    TextSize(10);
    (*record)->name = TENew(&inner, &inner);
    if ((*record)->name) {
        TEAutoView(true, (*record)->name);
        if (showName && name)
            TESetText(name, int32_t(strnlen(name, 255)), (*record)->name);
    }
    // Needs the controls and the text, and comes before showing so the bars appear in place.
    seLayOut(record);
    ShowWindow(window);
    (*record)->opened = 1;
    seDrawWindow(record);
    return window;
}

// The program's way into the editor: one call opens, the other closes without asking about
// changes.
CwScriptEditorRec const kEditorCalls { seOpen, seCloseNow };

}

namespace plugins {

void SeInstall(bool install)
{
    CwSetScriptEditor(install ? &kEditorCalls : nullptr);
}

// Asks about each changed editor in turn. The first Cancel or refused save answers false and stops
// the quit, but editors dealt with before it are already closed. Unchanged editors are left open.
bool SeConfirmQuit()
{
    if (!gWinTracking)
        return true;
    // Gathered first, because closing a window changes the tracker's list while it would be
    // walked.
    std::vector<WindowRef> editors;
    for (uint16_t i = 0; i < gWinTracking->Count(); ++i)
        if (SeInfoHdl record = seRecordOf(gWinTracking->EntryWindow(i)); record && (*record)->text->Modified())
            editors.push_back((*record)->window);
    // Checked again, since an opener's procedure may have closed another editor on the way.
    for (WindowRef w : editors)
        if (seRecordOf(w) && !seCloseAsking(w))
            return false;
    return true;
}

// The text still belongs to the editor and is freed when it closes, so the pointer must not be
// kept. Null for a window that is not an editor.
SeText* SeTextOf(WindowRef window)
{
    SeInfoHdl record = seRecordOf(window);
    return record ? (*record)->text : nullptr;
}

// The first line in view, from 0; also 0 for a window that is not an editor. SeHScroll below
// answers in pixels.
int32_t SeVScroll(WindowRef window)
{
    SeInfoHdl record = seRecordOf(window);
    return record ? (*record)->vValue : 0;
}

int32_t SeHScroll(WindowRef window)
{
    SeInfoHdl record = seRecordOf(window);
    return record ? (*record)->hValue : 0;
}

int32_t SeVisibleLines(WindowRef window)
{
    SeInfoHdl record = seRecordOf(window);
    return record ? seVisibleLines(**record) : 0;
}

// The whole field, where seSave passes on only its first 32 characters. The length comes from the
// edit record, as the characters carry no ending zero to go by.
std::string SeNameText(WindowRef window)
{
    SeInfoHdl record = seRecordOf(window);
    if (!record || !(*record)->name)
        return {};
    TEHandle te = (*record)->name;
    CharsHandle chars = TEGetText(te);
    return chars ? std::string(*chars, size_t((*te)->teLength)) : std::string();
}

}
