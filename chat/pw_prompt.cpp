// The password prompt and the text fields it shares with the preferences window.

#include "chat/pw_prompt.h"

#include "shell/cm_colors.h"
#include "chat/cw_window.h"
#include "platform/control/control.h"
#include "platform/dialog/dialog.h"
#include "platform/memory/memory.h"
#include "platform/pstring.h"
#include "platform/qd/qd.h"
#include "platform/resource/resource.h"
#include "platform/text/text.h"
#include "shell/dvf_framework.h"
#include "shell/ma_prefs.h"
#include "shell/win_tracking.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace {

// Rect order is top, left, bottom, right, so this field is 14 high and 89 wide. It is the name's
// place when a name is asked for; otherwise the password takes it.
constexpr Rect kPwFirstField { 56, 70, 70, 159 };
constexpr int16_t kPwFieldStep = 32;
// As in every Point, v comes first: 16 down and 10 across.
constexpr Point kPwPromptAt { 16, 10 };
// The longest the prompt's loop sleeps with nothing to do: as the main loop's idle wait (a quarter
// of a second), so that a module keeping no deadline still gets its null events.
constexpr UInt32 kPwIdleWaitTicks = 15;

// Lives in a relocatable block held by the window's refCon. The block comes zeroed from
// OpenRecordWindow, so no constructor runs: all zero has to be a valid starting state for any
// member added here.
struct PwInfoRec {
    WindowRef window;
    char prompt[256];
    ControlRef okButton;
    ControlRef cancelButton;
    int16_t activeField;   // 0 name, 1 password.
    chat::TextFieldRec fields[2];
    bool hasName;
    uint8_t running;
    uint8_t done;
    uint8_t cancelled;
    uint8_t activation;    // 3 active; 2 and 0 on the way down (0: bring it back to the front).
};
using PwInfoHdl = PwInfoRec**;

// The handlers are installed before the refCon is set, so an event may find no record yet. Every
// caller has to cope with null.
PwInfoHdl pwRecord(WindowRef window)
{
    auto h = reinterpret_cast<PwInfoHdl>(GetWRefCon(window));
    return h && platform::IsValidHandle(reinterpret_cast<Handle>(h)) ? h : nullptr;
}

// Only raises flags. The loop in PwOpen sees done and ends, and the window and record are torn
// down there, so a handler may go on using the record after this call.
void pwEnd(PwInfoHdl record, bool cancelled)
{
    (*record)->done = 1;
    (*record)->cancelled = cancelled ? 1 : 0;
}

void pwDrawWindow(WindowRef window)
{
    PwInfoHdl record = pwRecord(window);
    if (!record)
        return;
    platform::PortSaver saver;
    chat::EraseWindowGrey(window);
    PwInfoRec& r = **record;
    chat::DrawEmbossed(r.prompt, std::strlen(r.prompt), kPwPromptAt.h, kPwPromptAt.v);
    // Without a name, field 0 was not made and has an empty frame, so drawing starts at the
    // password.
    int first = r.hasName ? 0 : 1;
    for (int i = first; i < 2; ++i) {
        chat::TextFieldRec const& f = r.fields[i];
        Str255 label;
        // String lists count from 1: string 1 labels the name and string 2 the password.
        GetIndString(label, kPwWindowID, int16_t(i + 1));
        FontInfo fi;
        GetFontInfo(&fi);
        int16_t width = TextWidth(label + 1, 0, label[0]);
        // Centres the text in the frame by its ascent and descent. With a frame from 56 to 70,
        // ascent 9 and descent 2, the baseline is 56 + (14 + 7) / 2 = 66.
        int16_t baseline = int16_t(f.frame.top + (f.frame.bottom - f.frame.top + fi.ascent - fi.descent) / 2);
        // Right-aligned, ending 6 pixels before the frame: a label 40 wide beside a frame at 70
        // starts at 24.
        chat::DrawEmbossed(reinterpret_cast<char const*>(label + 1), label[0], int16_t(f.frame.left - 6 - width), baseline);
        chat::DrawTextField(&f, i == r.activeField);
    }
    RGBBackColor(&CMVBackClr);
    DrawControls(window);
}

// Tab and a click in the other field both come here. The old field is deactivated before the index
// flips between 0 and 1, so just one shows a caret. With the password alone there is nothing to
// switch to.
void pwSwitchField(PwInfoHdl record)
{
    PwInfoRec& r = **record;
    if (!r.hasName)
        return;
    chat::ActivateTextField(&r.fields[r.activeField], false);
    r.activeField = int16_t(1 - r.activeField);
    chat::ActivateTextField(&r.fields[r.activeField], true);
    pwDrawWindow(r.window);
}

void pwEvNull(WindowRef window, int16_t, Point)
{
    if (PwInfoHdl record = pwRecord(window)) {
        platform::PortSaver saver;
        SetPortWindowPort(window);
        // TEIdle blinks the caret and draws in the current port, which is why the port is set
        // first.
        if (TEHandle te = (*record)->fields[(*record)->activeField].te)
            TEIdle(te);
    }
}

// Shared by clicks tracked here and presses reported by the modal loop. Any control other than
// Cancel counts as OK, so a further button would need its own case.
void pwPress(PwInfoHdl record, ControlRef control)
{
    pwEnd(record, control == (*record)->cancelButton);
}

OSStatus pwEvMouseDown(WindowRef window, int16_t part, EventRecord* event, Boolean* handled)
{
    PwInfoHdl record = pwRecord(window);
    if (!record || !event)
        return noErr;
    *handled = true;
    switch (part) {
    case inDrag:
        DragWindow(window, event->where, nullptr);
        return noErr;
    case inGoAway:
        if (TrackGoAway(window, event->where))
            pwEnd(record, false);
        return noErr;
    case inContent:
        break;
    default:
        return noErr;
    }
    platform::PortSaver saver;
    SetPortWindowPort(window);
    Point local = event->where;
    GlobalToLocal(&local);
    ControlRef control = nullptr;
    if (FindControl(local, window, &control) != kControlNoPart && control) {
        // Letting go outside the control gives kControlNoPart, and the press is dropped.
        if (TrackControl(control, local, nullptr) != kControlNoPart)
            pwPress(record, control);
        return noErr;
    }
    PwInfoRec& r = **record;
    for (int i = r.hasName ? 0 : 1; i < 2; ++i) {
        if (!PtInRect(local, &r.fields[i].frame))
            continue;
        // The switch comes before TEClick, so that the click sets the caret in a field that is
        // already active.
        if (i != r.activeField)
            pwSwitchField(record);
        // With Control down the click picks the field but leaves its selection alone. Shift
        // extends the selection.
        if (!(event->modifiers & controlKey))
            TEClick(local, (event->modifiers & shiftKey) != 0, (*record)->fields[i].te);
        break;
    }
    return noErr;
}

OSStatus pwEvUpdate(WindowRef window, int16_t, EventRecord*, Boolean* handled)
{
    pwDrawWindow(window);
    *handled = true;
    return noErr;
}

OSStatus pwEvActivate(WindowRef window, int16_t, EventRecord*, Boolean* handled)
{
    if (PwInfoHdl record = pwRecord(window))
        chat::ModalDialogActivated(&(*record)->activation);
    *handled = true;
    return noErr;
}

OSStatus pwEvDeActivate(WindowRef window, int16_t, EventRecord*, Boolean* handled)
{
    if (PwInfoHdl record = pwRecord(window))
        chat::ModalDialogDeactivated(&(*record)->activation);
    *handled = true;
    return noErr;
}

// Also receives repeated keys, since OpenRecordWindow installs it for evAutoKey too. Return,
// Enter, Escape and Tab are taken here; the rest goes to the active field, with its own filter.
OSStatus pwEvKeyDown(WindowRef window, int16_t, EventRecord* event, Boolean* handled)
{
    PwInfoHdl record = pwRecord(window);
    if (!record || !event)
        return noErr;
    *handled = true;
    // Handled is already true, so a Command or Control combination is swallowed instead of being
    // typed.
    if (event->modifiers & (cmdKey | controlKey))
        return noErr;
    uint8_t ch = uint8_t(event->message & charCodeMask);
    switch (ch) {
    case kReturnCharCode:
    case kEnterCharCode:
        pwEnd(record, false);
        return noErr;
    case kEscapeCharCode:
        pwEnd(record, true);
        return noErr;
    case kTabCharCode:
        pwSwitchField(record);
        return noErr;
    default:
        break;
    }
    platform::PortSaver saver;
    SetPortWindowPort(window);
    chat::TextFieldKey(&(*record)->fields[(*record)->activeField], *event);
    return noErr;
}

// A click meant for another window, or for the menu bar, while the prompt runs.
bool pwElsewhere(EventRecord const& event, WindowRef prompt)
{
    if (event.what != mouseDown)
        return false;
    WindowRef window = nullptr;
    WindowPartCode part = FindWindow(event.where, &window);
    // A click on the desktop belongs to no window, so it counts as elsewhere too.
    return part == inMenuBar || window != prompt;
}

// The fields go first, because the only pointers to their text records are inside the block. It
// also works on a half-built record: a field that was not made has a null te and is skipped.
void pwFree(PwInfoHdl record)
{
    for (chat::TextFieldRec& f : (*record)->fields)
        chat::DisposeTextField(&f);
    DisposeHandle(reinterpret_cast<Handle>(record));
}

}

// A null name asks for the password alone. Both sizes are buffer sizes that include the closing
// zero. Returns noErr after OK and userCanceledErr after a cancel; on a cancel or an error the
// caller's buffers are left untouched.
OSErr PwOpen(Point position, char const* prompt, char* name, int16_t nameMax, char* password, int16_t passwordMax)
{
    if (!gWinTracking || !password || passwordMax < 1 || (name && nameMax < 1))
        return paramErr;
    WinFuncRec funcs {};
    funcs.evNull = pwEvNull;
    funcs.evMouseDown = pwEvMouseDown;
    funcs.evUpdate = pwEvUpdate;
    funcs.evActivate = pwEvActivate;
    funcs.evDeActivate = pwEvDeActivate;
    funcs.evKeyDown = pwEvKeyDown;
    OSErr err = noErr;
    // The given position is moved 80 up and 170 left: v 300, h 400 places the window at v 220, h
    // 230.
    WindowRef window = chat::OpenRecordWindow(kPwWindowID, funcs, sizeof(PwInfoRec),
        Point { int16_t(position.v - 80), int16_t(position.h - 170) }, &err);
    if (!window)
        return err;
    // The port stays set for the prompt's own drawing: the loop below may end windows whose port
    // was current before.
    auto record = reinterpret_cast<PwInfoHdl>(GetWRefCon(window));
    (*record)->window = window;
    if (prompt) {
        // Copies at most 255 characters. The last byte stays zero from the cleared block, so a
        // longer prompt is cut but still terminated.
        std::strncpy((*record)->prompt, prompt, sizeof (*record)->prompt - 1);
    }

    // The buttons and the fields.
    (*record)->okButton = GetNewControl(kPwOKButtonID, window);
    (*record)->cancelButton = GetNewControl(kPwCancelButtonID, window);
    MoveControl((*record)->okButton, 260, 120);
    MoveControl((*record)->cancelButton, 188, 120);
    (*record)->hasName = name != nullptr;
    Rect frame = kPwFirstField;
    if (name) {
        // One less than the buffer, for the closing zero: a nameMax of 32 lets 31 characters be
        // typed.
        if (!chat::NewTextField(&(*record)->fields[0], frame, chat::kFieldEditable, int16_t(nameMax - 1)))
            err = memFullErr;
        // Puts the password field below the name, from 88 to 102, which still clears the buttons
        // at 120.
        OffsetRect(&frame, 0, kPwFieldStep);
    }
    if (!chat::NewTextField(&(*record)->fields[1], frame, chat::kFieldEditable | chat::kFieldMasked, int16_t(passwordMax - 1)))
        err = memFullErr;
    (*record)->activeField = name ? 0 : 1;

    // If a field could not be made, the window is not shown and control falls through to the same
    // cleanup as after a normal run.
    if (err == noErr) {
        chat::ActivateTextField(&(*record)->fields[(*record)->activeField], true);
        ShowWindow(window);
        SelectWindow(window);
        (*record)->running = 1;
        (*record)->activation = 2;

        // The prompt is modal: its loop runs until OK or Cancel.
        chat::RunModalDialogLoop({ window, kPwIdleWaitTicks, [record] { return (*record)->done != 0; },
            [record] { pwEnd(record, true); },
            [record](ControlRef pressed) {
                pwPress(record, pressed);
                // True ends the loop at once, as either button finishes the prompt.
                return true;
            },
            [record] { return &(*record)->activation; } });
        (*record)->running = 0;

        // OK hands the name and password back; Cancel hands back nothing.
        if ((*record)->cancelled) {
            err = userCanceledErr;
        } else {
            if (name)
                chat::GetTextFieldText(&(*record)->fields[0], name, size_t(nameMax));
            chat::GetTextFieldText(&(*record)->fields[1], password, size_t(passwordMax));
        }
    }
    // The texts have been copied out by now, so the record can go. It is freed before
    // DisposeWindow, while the refCon that leads to it still exists.
    gWinTracking->CloseWindow(window);
    pwFree(record);
    DisposeWindow(window);
    return err;
}

// Makes a tracked window with a zeroed record of recordSize bytes in its refCon. On failure it
// returns null with the reason in err, which must not be null, and leaves no window behind. The
// caller owns both window and record and must dispose of both. The funcs are a copy, so the
// changes below do not reach the caller's.
WindowRef chat::OpenRecordWindow(int16_t resID, WinFuncRec funcs, Size recordSize, Point where, OSErr* err)
{
    if (funcs.kind != kWinKindFloating)
        funcs.kind = kWinKindDocument;
    // Held keys repeat through the same handler; whatever the caller put in evAutoKey is
    // overwritten.
    funcs.evAutoKey = funcs.evKeyDown;
    WindowRef window = gWinTracking ? gWinTracking->CreateTrackWindow(resID, &funcs) : nullptr;
    if (!window) {
        *err = resNotFound;
        return nullptr;
    }
    gWinTracking->SaveBackground(window);
    MsSetWindowPos(window, where);
    Handle record = NewHandleClear(recordSize);
    // MemError may report no error even though the handle is null; memFullErr then makes sure the
    // caller does not get noErr with a null window.
    if (!record) {
        *err = MemError() != noErr ? MemError() : OSErr(memFullErr);
        gWinTracking->CloseWindow(window);
        DisposeWindow(window);
        return nullptr;
    }
    SetWRefCon(window, SRefCon(record));
    // The port stays set on return. TENew takes its font and size from the current port, so fields
    // made next get the ones chosen here.
    SetPortWindowPort(window);
    TextFont(applFont);
    TextSize(10);
    *err = noErr;
    return window;
}

// ---- Text fields ---------------------------------------------------------------------------------

bool chat::NewTextField(TextFieldRec* field, Rect const& frame, uint8_t flags, int16_t maxLength)
{
    *field = TextFieldRec {};
    field->frame = frame;
    field->text = frame;
    // Keeps the text one pixel inside the frame: 56, 70, 70, 159 becomes 57, 71, 69, 158.
    InsetRect(&field->text, 1, 1);
    field->flags = flags;
    // A negative limit becomes 0, since SetTextFieldText converts it to an unsigned size and would
    // otherwise see a huge number.
    field->maxLength = std::max<int16_t>(0, maxLength);
    field->te = TENew(&field->text, &field->text);
    // The field is still usable as an argument: with te null, the other field functions skip their
    // text work.
    if (!field->te)
        return false;
    if (flags & kFieldMasked)
        platform::TESetMasked(field->te, true);
    return true;
}

void chat::DisposeTextField(TextFieldRec* field)
{
    if (field->te)
        TEDispose(field->te);
    // Cleared so that disposing of the field a second time does nothing.
    field->te = nullptr;
}

void chat::SetTextFieldText(TextFieldRec* field, char const* text)
{
    if (!field->te)
        return;
    // A null text counts as empty, and a longer one is cut to the field's limit without notice.
    size_t n = std::min<size_t>(text ? std::strlen(text) : 0, size_t(field->maxLength));
    TESetText(text ? text : "", int32_t(n), field->te);
    // Selects everything, so that the next typed character replaces the text.
    TESetSelect(0, teMaxLength, field->te);
}

void chat::GetTextFieldText(TextFieldRec const* field, char* out, size_t size)
{
    if (!out || size == 0)
        return;
    // Clears the whole buffer, so the result is terminated and nothing old remains after a shorter
    // text, even when the field has no text record.
    std::memset(out, 0, size);
    if (!field->te)
        return;
    TERec const& r = **field->te;
    // Keeps one byte for the closing zero: 40 characters into a buffer of 32 give 31.
    size_t n = std::min<size_t>(size_t(r.teLength), size - 1);
    if (n)
        std::memcpy(out, *r.hText, n);
}

void chat::DrawTextField(TextFieldRec const* field, bool active)
{
    cwSetTextColors(active);
    EraseRect(&field->frame);
    DVF_Frame3d(&field->frame, active ? 1 : 0);
    // Set again so that the text gets the field's colours whatever the frame drawing left behind.
    cwSetTextColors(active);
    if (field->te)
        TEUpdate(&field->text, field->te);
    // Back to the window's grey and black, which callers rely on for what they draw next.
    RGBBackColor(&CMVBackClr);
    RGBColor const black { 0, 0, 0 };
    RGBForeColor(&black);
}

void chat::ActivateTextField(TextFieldRec* field, bool active)
{
    if (!field->te)
        return;
    if (active)
        TEActivate(field->te);
    else
        TEDeactivate(field->te);
}

void chat::TextFieldKey(TextFieldRec* field, EventRecord const& event)
{
    if (!field->te || !(field->flags & kFieldEditable) || (event.modifiers & (cmdKey | controlKey)))
        return;
    uint8_t ch = uint8_t(event.message & charCodeMask);
    // The four arrow codes are consecutive, 28 to 31. They lie below 32, so the control character
    // test further down has to exempt them.
    bool moves = ch >= kLeftArrowCharCode && ch <= kDownArrowCharCode;
    bool erases = ch == kBackspaceCharCode || ch == kDeleteCharCode;
    if ((field->flags & kFieldDigitsOnly) && !moves && !erases && !(ch >= '0' && ch <= '9'))
        return;
    if (ch < 32 && !moves && !erases)
        return; // Return, Tab and the other control characters never type into a one-line field.
    TERec const& r = **field->te;
    // A typed character replaces the selection, so only the unselected text counts. With a limit
    // of 31 and 31 characters, a key is dropped with nothing selected but accepted with 4
    // selected, as 27 remain.
    if (!moves && !erases && r.teLength - std::abs(r.selEnd - r.selStart) >= field->maxLength)
        return;
    // TEKey redraws the text itself, so it needs the field's colours during the call.
    cwSetTextColors(true);
    TEKey(ch, field->te);
    RGBBackColor(&CMVBackClr);
}

namespace {

constexpr uint16_t kPwCmdCut = 17;
constexpr uint16_t kPwCmdCopy = 18;
constexpr uint16_t kPwCmdPaste = 19;

void pwPaste(chat::TextFieldRec* field)
{
    // Brings the desktop's clipboard into TextEdit's own scrap. If that fails, the field keeps its
    // text and selection.
    if (TEFromScrap() != noErr)
        return;
    Handle scrap = TEScrapHandle();
    std::string text;
    if (scrap && *scrap)
        text.assign(*scrap, size_t(GetHandleSize(scrap)));
    std::string taken;
    for (char c : text) {
        if (uint8_t(c) < 32)
            break; // One line only.
        // One wrong character refuses the whole paste, but only on the first line: "12a" is
        // refused, while "12", a return and "ab" pastes 12.
        if ((field->flags & chat::kFieldDigitsOnly) && !(c >= '0' && c <= '9'))
            return;
        taken += c;
    }
    TERec const& te = **field->te;
    // The selection is about to be replaced, so its length counts as free: limit 31, 30 characters
    // and 5 selected leave room for 6. A longer paste is cut to fit.
    int32_t room = field->maxLength - (te.teLength - std::abs(te.selEnd - te.selStart));
    if (room <= 0)
        return;
    taken.resize(std::min<size_t>(taken.size(), size_t(room)));
    TEDelete(field->te);
    TEInsert(taken.data(), int32_t(taken.size()), field->te);
}

}

// True means the command was cut, copy or paste and needs no other handling, even if the field
// could not take it. False leaves the command to the caller.
bool chat::TextFieldEditCommand(TextFieldRec* field, uint16_t command)
{
    if (command != kPwCmdCut && command != kPwCmdCopy && command != kPwCmdPaste)
        return false;
    if (!field || !field->te || !(field->flags & kFieldEditable))
        return true;
    cwSetTextColors(true);
    if (command == kPwCmdCut) {
        TECut(field->te);
        (void)TEToScrap(); // Ignored: the desktop keeps what it had.
    } else if (command == kPwCmdCopy) {
        TECopy(field->te);
        (void)TEToScrap(); // Ignored: as above.
    } else {
        pwPaste(field);
    }
    RGBBackColor(&CMVBackClr);
    return true;
}

Handle chat::RecordOfWindow(WindowRef window, WindowRef only)
{
    // The refCon is read only for the one window the caller expects; another window's refCon may
    // hold something else entirely.
    if (!window || window != only)
        return nullptr;
    auto h = reinterpret_cast<Handle>(GetWRefCon(window));
    return h && platform::IsValidHandle(h) ? h : nullptr;
}

// Wraps round and tries current last: with 3 fields and current 2 the order is 0, 1, 2. A current
// of -1 starts at field 0. With a count of 0 the loop is skipped, so there is no division by zero.
int16_t chat::NextEditableField(TextFieldRec const* fields, int count, int16_t current)
{
    int16_t next = current;
    for (int step = 0; step < count; ++step) {
        next = int16_t((next + 1) % count);
        if (fields[next].flags & kFieldEditable)
            return next;
    }
    return current;
}

void chat::DragAndKeepPosition(WindowRef window, Point where, Point* saved)
{
    DragWindow(window, where, nullptr);
    if (!saved)
        return;
    Rect bounds;
    // Read after DragWindow has returned, when the window is in its final place.
    GetWindowBounds(window, kWindowContentRgn, &bounds);
    *saved = Point { bounds.top, bounds.left };
    if (maPrefs)
        (void)maPrefs->Save(); // Ignored: the position is kept in memory and saved again later.
}

// True only for a click in the content, with local then filled in; the caller goes on from there.
// A drag or a close box click is dealt with here and returns false.
bool chat::RecordWindowClick(WindowRef window, int16_t part, EventRecord const& event, Point* saved,
    void (*close)(WindowRef window), Point* local)
{
    if (part == inDrag) {
        DragAndKeepPosition(window, event.where, saved);
        return false;
    }
    if (part == inGoAway) {
        if (TrackGoAway(window, event.where))
            close(window);
        return false;
    }
    if (part != inContent)
        return false;
    *local = event.where;
    // Only the conversion needs the window's port. The old one is back on return, so a caller that
    // draws must set the port itself.
    platform::PortSaver saver;
    SetPortWindowPort(window);
    GlobalToLocal(local);
    return true;
}

// Leaves the port and the background colour changed for the drawing that follows; pwDrawWindow
// holds a PortSaver around it for that reason.
void chat::EraseWindowGrey(WindowRef window)
{
    SetPortWindowPort(window);
    RGBBackColor(&CMVBackClr);
    Rect bounds;
    GetWindowPortBounds(window, &bounds);
    EraseRect(&bounds);
}

void chat::DrawEmbossed(char const* text, size_t length, int16_t h, int16_t v)
{
    // Draws at most 255 characters; the rest is left out.
    int16_t n = int16_t(std::min<size_t>(length, 255));
    RGBForeColor(&CMFrameLightClr);
    MoveTo(int16_t(h + 1), int16_t(v + 1));
    DrawText(text, 0, n);
    RGBColor const black { 0, 0, 0 };
    RGBForeColor(&black);
    // The black copy has to come second, over the light one that lies a pixel down and to the
    // right. Black also stays as the pen colour.
    MoveTo(h, v);
    DrawText(text, 0, n);
}

// Runs until done reports true, a press ends it, or the application is told to quit. The callbacks
// hold all dialog state, so the loop itself neither closes nor frees anything, and any dialog that
// supplies them can use it.
void chat::RunModalDialogLoop(ModalDialogLoopRec const& loop)
{
    WindowRef const window = loop.window;
    platform::ModalWindowScope modal(window);
    while (!loop.done()) {
        if (platform::QuitSignalled()) {
            loop.quit();
            break;
        }
        if (ControlRef pressed = platform::TakeModalButtonPress(window)) {
            // A press may finish the dialog by its return value or by setting done. Both are
            // checked here, so that no further event is waited for.
            if (loop.pressed(pressed) || loop.done())
                break;
        }
        EventRecord event {};
        // Apple events stay queued: a quit waits for the answer.
        (void)WaitNextEvent(EventMask(everyEvent & ~highLevelEventMask), &event, loop.idleTicks, nullptr);
        // Blocked events become null events instead of being skipped, so the idle work and the
        // activation check below still run. Keys are blocked while another window is in front, as
        // they would go there.
        if (pwElsewhere(event, window) || ((event.what == keyDown || event.what == autoKey) && FrontWindow() != window))
            event.what = nullEvent;
        // An exception that escaped would unwind past the caller's cleanup and leave the dialog's
        // window and record behind. It is logged and the loop goes on.
        try {
            Boolean handled = false;
            (void)gWinTracking->ProcessEvent(&event, &handled); // Ignored: handlers act themselves.
        } catch (std::exception const&) {
            CwLogError(CwActive(), "Exception during event processing", 0);
        } catch (...) {
            CwLogError(CwActive(), "Exception during event processing", 0);
        }
        // A deactivation that no activation followed, with another window now in front (a
        // world's message opened one, the desktop focused another), would leave the dialog
        // behind with every key dropped: it comes back to the front at once, as after two.
        uint8_t* const state = loop.activation();
        // State 1 means selected again and waiting for the activate event. It matches neither
        // test, so the window is not selected anew on every pass; the activation then sets 3.
        if (*state == 0 || (*state == 2 && FrontWindow() != window)) {
            SelectWindow(window);
            *state = 1;
        }
    }
}

void chat::ModalDialogActivated(uint8_t* state)
{
    *state = 3;
}

// Steps down from 3 to 2 to 0. State 1 is left alone, so a late deactivation does not undo the
// loop's own request to come to the front.
void chat::ModalDialogDeactivated(uint8_t* state)
{
    if (*state == 3)
        *state = 2;
    else if (*state == 2)
        *state = 0;
}
