// Modal loops: ModalDialog, the alerts, and what the headless script asks of them.

#include "platform/dialog/dialog_internal.h"
#include "platform/control/control_internal.h"
#include "platform/be_reader.h"
#include "platform/cursor/cursor.h"
#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "platform/resource/resource.h"

#include <algorithm>

namespace {

std::vector<DialogRef>& dlgModalStack()
{
    static std::vector<DialogRef> stack;
    return stack;
}

// Windows of the program that run a modal loop of their own (not dialogs), innermost last.
struct ModalWindowRec {
    WindowRef window;
    ControlRef pressed; // A button the script pressed, not yet taken by the loop.
    uint64_t serial;    // Which loop: a later window may reuse a disposed one's address.
};
uint64_t g_modalWindowSerial = 0;
std::vector<ModalWindowRec>& dlgModalWindows()
{
    static std::vector<ModalWindowRec> windows;
    return windows;
}

// Keeps d on the stack of running modal loops while it is in scope.
class ModalScope {
public:
    explicit ModalScope(DialogRef d)
        : m_dialog(d)
    {
        dlgModalStack().push_back(d);
    }
    ~ModalScope() { std::erase(dlgModalStack(), m_dialog); }
    ModalScope(ModalScope const&) = delete;
    ModalScope& operator=(ModalScope const&) = delete;

private:
    DialogRef m_dialog;
};

// The I-beam over a visible edit-text item of d, the arrow elsewhere. The mouse position is the
// one the event carries (GetMouse would run the wait hook, and with it the script, a second time
// in the pass).
void dlgTrackCursor(DialogRef d, Point globalMouse)
{
    if (d->fixedCursor)
        return;
    platform::PortSaver saver;
    SetPortWindowPort(d->window);
    Point mouse = globalMouse;
    GlobalToLocal(&mouse);
    bool overText = false;
    for (DialogItemRec const& item : d->items)
        if (item.type == kEditTextDialogItem && !item.hidden && PtInRect(mouse, &item.rect))
            overText = true;
    platform::SetTextCursor(overText);
}

DialogRef dlgModalTarget()
{
    if (DialogRef d = GetDialogFromWindow(FrontWindow()))
        return d;
    std::vector<DialogRef> all = platform::AllDialogs();
    return all.empty() ? nullptr : all.back();
}

// Places an alert's window on the main screen below the menu bar, centred when its own
// rectangle would fall off the screen.
Rect dlgPlaceAlert(Rect bounds)
{
    Rect screen { 0, 0, 480, 640 };
    if (GDHandle gd = GetMainDevice())
        screen = (**gd).gdRect;
    screen.top = int16_t(screen.top + GetMBarHeight());
    Rect inside;
    if (SectRect(&bounds, &screen, &inside) && EqualRect(&inside, &bounds))
        return bounds;
    int16_t w = int16_t(bounds.right - bounds.left), h = int16_t(bounds.bottom - bounds.top);
    int16_t left = int16_t(screen.left + std::max(0, (screen.right - screen.left - w) / 2));
    int16_t top = int16_t(screen.top + std::max(0, (screen.bottom - screen.top - h) / 3));
    return Rect { top, left, int16_t(top + h), int16_t(left + w) };
}

// 'ALRT' resource, big-endian:
//   offset size field
//   0      8    bounds (global content rectangle)
//   8      2    'DITL' id
//   10     2    stages (sounds and boxes of repeated alerts; ignored)
DialogItemIndex dlgAlert(int16_t alertID, ModalFilterUPP filter, int16_t icon)
{
    Handle h = GetResource(FourCC("ALRT"), alertID);
    if (!h || !*h)
        return -1;
    platform::BeReader in(reinterpret_cast<uint8_t const*>(*h), size_t(GetHandleSize(h)));
    Rect bounds = in.ReadRect();
    int16_t itemsID = in.I16();
    if (!in.ok())
        return -1;
    bounds = dlgPlaceAlert(bounds);
    Handle ditl = GetResource(FourCC("DITL"), itemsID);
    std::vector<DialogItemRec> items;
    if (!ditl || !*ditl || !platform::ParseDITL(reinterpret_cast<uint8_t const*>(*ditl), size_t(GetHandleSize(ditl)), &items))
        return -1;
    DialogRef d = platform::MakeDialog(bounds, reinterpret_cast<ConstStr255Param>(""), false, movableDBoxProc,
        kFirstWindowOfClass, false, 0, std::move(items));
    if (!d)
        return -1;
    d->alertIcon = icon;
    for (size_t i = 0; i < d->items.size(); ++i)
        if (d->items[i].type == kButtonDialogItem && d->items[i].text == "Cancel")
            d->cancelItem = DialogItemIndex(i + 1);
    ShowWindow(d->window);
    SelectWindow(d->window);
    DrawDialog(d);
    DialogItemIndex hit = platform::RunModal(d, filter);
    DisposeDialog(d);
    return hit;
}

}

DialogItemIndex platform::RunModal(DialogRef d, ModalFilterUPP filter)
{
    ModalScope scope(d);
    if (!IsWindowVisible(d->window))
        ShowWindow(d->window);
    for (;;) {
        if (d->pendingHit)
            return std::exchange(d->pendingHit, 0);
        if (platform::QuitSignalled())
            return d->cancelItem ? d->cancelItem : d->defaultItem ? d->defaultItem : DialogItemIndex(1);
        EventRecord ev {};
        (void)WaitNextEvent(everyEvent, &ev, 1, nullptr); // Ignored: a null event is handled below.
        dlgTrackCursor(d, ev.where);
        if (d->pendingHit)
            return std::exchange(d->pendingHit, 0);
        DialogItemIndex hit = 0;
        if (filter) {
            PortSaver saver;
            SetPortWindowPort(d->window);
            if (filter(d, &ev, &hit))
                return hit;
        }
        if (ev.what == updateEvt && reinterpret_cast<WindowRef>(uintptr_t(ev.message)) != d->window) {
            auto* w = reinterpret_cast<WindowRef>(uintptr_t(ev.message));
            // Other windows are only validated while the dialog is up.
            if (IsValidWindowPtr(w)) {
                BeginUpdate(w);
                EndUpdate(w);
            }
            continue;
        }
        if (HandleDialogEvent(d, ev, &hit))
            return hit;
    }
}

void ModalDialog(ModalFilterUPP filter, DialogItemIndex* itemHit)
{
    DialogRef d = dlgModalTarget();
    DialogItemIndex hit = d ? platform::RunModal(d, filter) : DialogItemIndex(0);
    if (itemHit)
        *itemHit = hit;
}

DialogItemIndex Alert(int16_t alertID, ModalFilterUPP filter) { return dlgAlert(alertID, filter, -1); }
DialogItemIndex StopAlert(int16_t alertID, ModalFilterUPP filter) { return dlgAlert(alertID, filter, kStopIcon); }
DialogItemIndex NoteAlert(int16_t alertID, ModalFilterUPP filter) { return dlgAlert(alertID, filter, kNoteIcon); }
DialogItemIndex CautionAlert(int16_t alertID, ModalFilterUPP filter) { return dlgAlert(alertID, filter, kCautionIcon); }

DialogRef platform::FrontModalDialog()
{
    auto& stack = dlgModalStack();
    if (!stack.empty())
        return stack.back();
    WindowRef w = FrontWindow();
    if (w && GetWindowLayer(w) == WindowLayer::Modal)
        return GetDialogFromWindow(w);
    return nullptr;
}

platform::ModalWindowScope::ModalWindowScope(WindowRef window)
    : m_window(window)
{
    dlgModalWindows().push_back({ window, nullptr, ++g_modalWindowSerial });
}

platform::ModalWindowScope::~ModalWindowScope()
{
    std::erase_if(dlgModalWindows(), [&](ModalWindowRec const& r) { return r.window == m_window; });
}

WindowRef platform::FrontModalWindow()
{
    if (DialogRef d = FrontModalDialog())
        return d->window;
    auto& windows = dlgModalWindows();
    return windows.empty() ? nullptr : windows.back().window;
}

uint64_t platform::FrontModalWindowSerial()
{
    if (FrontModalDialog())
        return 0;
    auto& windows = dlgModalWindows();
    return windows.empty() ? 0 : windows.back().serial;
}

ControlRef platform::TakeModalButtonPress(WindowRef window)
{
    for (ModalWindowRec& r : dlgModalWindows())
        if (r.window == window)
            return std::exchange(r.pressed, nullptr);
    return nullptr;
}

bool platform::PressModalWindowButton(char const* title)
{
    auto& windows = dlgModalWindows();
    if (windows.empty() || FrontModalDialog())
        return false;
    ModalWindowRec& top = windows.back();
    for (ControlRef c : WindowControls(top.window)) {
        ControlRecord const& r = **c;
        if (r.contrlVis && r.contrlHilite != kControlInactivePart && KindOfControl(r.procID) == ControlKind::Push
            && r.contrlTitle == title) {
            top.pressed = c;
            return true;
        }
    }
    return false;
}

std::string platform::FrontModalTitle()
{
    DialogRef d = FrontModalDialog();
    if (!d) {
        auto& windows = dlgModalWindows();
        return windows.empty() ? std::string() : windows.back().window->title;
    }
    if (!d->window->title.empty())
        return d->window->title;
    for (DialogItemRec const& it : d->items)
        if (it.type == kStaticTextDialogItem && !it.text.empty())
            return it.text;
    return {};
}
