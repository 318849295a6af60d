// Dialogs: the 'DLOG' and 'DITL' resources, items, drawing, and the handling of one event.

#include "platform/dialog/dialog.h"
#include "platform/dialog/dialog_internal.h"
#include "platform/verify.h"
#include "platform/be_reader.h"
#include "platform/memory/memory.h"
#include "platform/pstring.h"
#include "platform/qd/qd.h"
#include "platform/resource/resource.h"
#include "platform/text/text.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

namespace {

std::string& dlgParam(int i)
{
    static std::string params[4];
    return params[i];
}

// Which dialog item a text item's handle stands for.
std::map<Handle, std::pair<DialogRef, DialogItemIndex>>& dlgTextHandles()
{
    static std::map<Handle, std::pair<DialogRef, DialogItemIndex>> handles;
    return handles;
}

std::vector<DialogRef>& dlgAll()
{
    static std::vector<DialogRef> all;
    return all;
}

// A dialog a caller hands over: null is refused quietly, a pointer that is not a live dialog is
// the caller's fault and is never read.
bool dlgLive(DialogRef d, char const* call)
{
    auto& all = dlgAll();
    return platform::VerifyLive(d, d && std::find(all.begin(), all.end(), d) != all.end(), call, "dialog");
}

DialogItemRec* dlgItem(DialogRef d, DialogItemIndex item, char const* call)
{
    if (!dlgLive(d, call) || item < 1 || size_t(item) > d->items.size())
        return nullptr;
    return &d->items[size_t(item) - 1];
}

int16_t dlgProcFor(DialogItemType type)
{
    switch (type) {
    case kCheckBoxDialogItem: return checkBoxProc;
    case kRadioButtonDialogItem: return radioButProc;
    default: return pushButProc;
    }
}

void dlgSetCurrentEdit(DialogRef d, DialogItemIndex item)
{
    if (d->editField == item)
        return;
    if (DialogItemRec* old = dlgItem(d, d->editField, __func__); old && old->te)
        TEDeactivate(old->te);
    d->editField = item;
    if (DialogItemRec* now = dlgItem(d, item, __func__); now && now->te) {
        platform::PortSaver saver;
        SetPortWindowPort(d->window);
        TEActivate(now->te);
    }
}

DialogItemIndex dlgNextEdit(DialogRef d, DialogItemIndex from)
{
    size_t n = d->items.size();
    for (size_t k = 1; k <= n; ++k) {
        size_t i = (size_t(std::max<int>(from, 0)) + k - 1) % n;
        if (d->items[i].type == kEditTextDialogItem && !d->items[i].hidden)
            return DialogItemIndex(i + 1);
    }
    return 0;
}

bool dlgItemUsable(DialogRef d, DialogItemIndex item)
{
    DialogItemRec* it = dlgItem(d, item, __func__);
    return it && it->enabled && !it->hidden && (!it->control || IsControlActive(it->control));
}

// Shows a button pressed for a moment, as a key press on it does.
void dlgFlash(DialogRef d, DialogItemIndex item)
{
    DialogItemRec* it = dlgItem(d, item, __func__);
    if (!it || !it->control)
        return;
    HiliteControl(it->control, kControlButtonPart);
    HiliteControl(it->control, 0);
}

void dlgDrawAlertIcon(DialogRef d)
{
    if (d->alertIcon < 0)
        return;
    Rect r { 20, 14, 52, 46 };
    RGBColor fill = d->alertIcon == kStopIcon ? RGBColor { 0xC8C8, 0x2020, 0x2020 }
        : d->alertIcon == kCautionIcon       ? RGBColor { 0xF0F0, 0xC0C0, 0x2020 }
                                             : RGBColor { 0x3030, 0x6868, 0xC8C8 };
    RGBForeColor(&fill);
    if (d->alertIcon == kCautionIcon) {
        PolyHandle tri = OpenPoly();
        MoveTo(int16_t((r.left + r.right) / 2), r.top);
        LineTo(r.right, r.bottom);
        LineTo(r.left, r.bottom);
        LineTo(int16_t((r.left + r.right) / 2), r.top);
        ClosePoly();
        PaintPoly(tri);
        KillPoly(tri);
    } else {
        PaintOval(&r);
    }
    RGBColor white { 0xFFFF, 0xFFFF, 0xFFFF };
    RGBForeColor(&white);
    TextFont(systemFont);
    TextSize(20);
    TextFace(bold);
    char const* mark = d->alertIcon == kNoteIcon ? "i" : "!";
    MoveTo(int16_t((r.left + r.right) / 2 - CharWidth(mark[0]) / 2), int16_t(r.bottom - 7));
    DrawText(mark, 0, 1);
    TextFace(normal);
    TextSize(12);
    RGBColor black { 0, 0, 0 };
    RGBForeColor(&black);
}

}

std::string platform::SubstituteParams(std::string const& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '^' && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3') {
            out += dlgParam(s[i + 1] - '0');
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

void ParamText(ConstStr255Param p0, ConstStr255Param p1, ConstStr255Param p2, ConstStr255Param p3)
{
    ConstStr255Param p[4] = { p0, p1, p2, p3 };
    for (int i = 0; i < 4; ++i)
        dlgParam(i) = platform::FromPascal(p[i]);
}

// 'DITL' resource, big-endian: i16 count − 1, then per item:
//   offset size field
//   0      4    placeholder (ignored)
//   4      8    display rectangle: top, left, bottom, right
//   12     1    type, with itemDisable (128) for items that are not hit
//   13     1+n  data: text for buttons, boxes and text items; a 2-byte resource id for control,
//               icon and picture items; nothing for user items; padded to an even length.
bool platform::ParseDITL(uint8_t const* p, size_t size, std::vector<DialogItemRec>* out)
{
    if (!p)
        return false;
    BeReader in(p, size);
    int32_t count = in.I16() + 1;
    if (!in.ok() || count < 0 || count > 1000)
        return false;
    for (int32_t i = 0; i < count; ++i) {
        DialogItemRec item {};
        in.Skip(4); // The item's handle or procedure, unused in the resource.
        item.rect = in.ReadRect();
        uint8_t type = in.U8();
        size_t len = in.U8();
        uint8_t const* data = in.Take(len);
        if (!in.ok())
            return false;
        item.enabled = !(type & itemDisable);
        item.type = DialogItemType(type & 0x7F);
        if ((item.type == kResourceControlDialogItem || item.type == kIconDialogItem || item.type == kPictureDialogItem) && len >= 2)
            item.resID = int16_t(LoadBE16(data));
        else
            item.text.assign(reinterpret_cast<char const*>(data), len);
        if (len & 1 && in.remaining() > 0)
            in.Skip(1); // Data is padded to an even length; the last item's pad may be missing.
        out->push_back(std::move(item));
    }
    return true;
}

DialogRef platform::MakeDialog(Rect const& bounds, ConstStr255Param title, bool visible, int16_t procID, WindowRef behind,
    bool goAway, SRefCon refCon, std::vector<DialogItemRec> items)
{
    WindowRef w = NewCWindow(nullptr, &bounds, title, false, procID, behind, goAway, refCon);
    if (!w)
        return nullptr;
    auto* d = new DialogRecord {};
    d->window = w;
    d->defaultItem = ok;
    d->alertIcon = -1;
    w->dialogData = d;
    SetWindowKind(w, dialogKind);
    dlgAll().push_back(d);
    PortSaver saver;
    SetPortWindowPort(w);
    TextFont(systemFont);
    TextSize(12);
    d->items = std::move(items);
    for (size_t i = 0; i < d->items.size(); ++i) {
        DialogItemRec& it = d->items[i];
        DialogItemIndex index = DialogItemIndex(i + 1);
        switch (it.type) {
        case kButtonDialogItem:
        case kCheckBoxDialogItem:
        case kRadioButtonDialogItem: {
            Str255 t;
            platform::ToPascal(it.text, t);
            it.control = NewControl(w, &it.rect, t, true, 0, 0, 1, dlgProcFor(it.type), 0);
            break;
        }
        case kResourceControlDialogItem:
            it.control = GetNewControl(it.resID, w);
            if (it.control)
                SetControlBounds(it.control, &it.rect);
            break;
        case kStaticTextDialogItem:
        case kEditTextDialogItem:
            it.text = SubstituteParams(it.text);
            it.textHandle = NewHandle(0);
            if (it.textHandle)
                dlgTextHandles()[it.textHandle] = { d, index };
            if (it.type == kEditTextDialogItem) {
                it.te = TENew(&it.rect, &it.rect);
                if (it.te) {
                    TEAutoView(true, it.te);
                    TESetText(it.text.data(), int32_t(it.text.size()), it.te);
                }
            }
            break;
        default:
            break;
        }
    }
    if (DialogItemRec* def = dlgItem(d, d->defaultItem, __func__); def && def->control && def->type == kButtonDialogItem)
        (**def->control).isDefault = true;
    if (DialogItemIndex first = dlgNextEdit(d, 0)) {
        dlgSetCurrentEdit(d, first);
        SelectDialogItemText(d, first, 0, 32767);
    }
    if (visible)
        ShowWindow(w);
    return d;
}

// 'DLOG' resource, big-endian:
//   offset size field
//   0      8    bounds (global content rectangle)
//   8      2    window definition id
//   10     1    visible, then a pad byte
//   12     1    close box, then a pad byte
//   14     4    reference constant
//   18     2    'DITL' id
//   20     1+n  title, a Pascal string
DialogRef GetNewDialog(int16_t dialogID, void*, WindowRef behind)
{
    Handle h = GetResource(FourCC("DLOG"), dialogID);
    if (!h || !*h)
        return nullptr;
    platform::BeReader in(reinterpret_cast<uint8_t const*>(*h), size_t(GetHandleSize(h)));
    Rect bounds = in.ReadRect();
    int16_t procID = in.I16();
    bool visible = in.U8() != 0;
    in.Skip(1);
    bool goAway = in.U8() != 0;
    in.Skip(1);
    int32_t refCon = in.I32();
    int16_t itemsID = in.I16();
    Str255 title;
    in.PString(title);
    if (!in.ok())
        return nullptr;
    Handle ditl = GetResource(FourCC("DITL"), itemsID);
    if (!ditl || !*ditl)
        return nullptr;
    std::vector<DialogItemRec> items;
    if (!platform::ParseDITL(reinterpret_cast<uint8_t const*>(*ditl), size_t(GetHandleSize(ditl)), &items))
        return nullptr;
    return platform::MakeDialog(bounds, title, visible, procID, behind, goAway, refCon, std::move(items));
}

DialogRef NewDialog(void*, Rect const* bounds, ConstStr255Param title, Boolean visible, int16_t procID, WindowRef behind,
    Boolean goAwayFlag, SRefCon refCon, Handle items)
{
    std::vector<DialogItemRec> list;
    if (!bounds || !items || !*items
        || !platform::ParseDITL(reinterpret_cast<uint8_t const*>(*items), size_t(GetHandleSize(items)), &list))
        return nullptr;
    return platform::MakeDialog(*bounds, title, visible, procID, behind, goAwayFlag, refCon, std::move(list));
}

void DisposeDialog(DialogRef d)
{
    if (!dlgLive(d, __func__))
        return;
    for (DialogItemRec& it : d->items) {
        if (it.te)
            TEDispose(it.te);
        if (it.textHandle) {
            dlgTextHandles().erase(it.textHandle);
            DisposeHandle(it.textHandle);
        }
    }
    KillControls(d->window);
    std::erase(dlgAll(), d);
    d->window->dialogData = nullptr;
    DisposeWindow(d->window);
    delete d;
}

WindowRef GetDialogWindow(DialogRef d) { return dlgLive(d, __func__) ? d->window : nullptr; }

DialogRef GetDialogFromWindow(WindowRef w)
{
    if (!w || !IsValidWindowPtr(w))
        return nullptr;
    auto* d = static_cast<DialogRef>(w->dialogData);
    auto& all = dlgAll();
    return std::find(all.begin(), all.end(), d) != all.end() ? d : nullptr;
}

std::vector<DialogRef> platform::AllDialogs() { return dlgAll(); }

void DrawDialog(DialogRef d) { UpdateDialog(d, nullptr); }

void UpdateDialog(DialogRef d, RgnHandle updateRgn)
{
    if (!dlgLive(d, __func__))
        return;
    platform::PortSaver saver;
    SetPortWindowPort(d->window);
    Rect port;
    GetWindowPortBounds(d->window, &port);
    if (!updateRgn)
        EraseRect(&port);
    dlgDrawAlertIcon(d);
    TextFont(systemFont);
    TextSize(12);
    for (size_t i = 0; i < d->items.size(); ++i) {
        DialogItemRec& it = d->items[i];
        if (it.hidden || (updateRgn && !RectInRgn(&it.rect, updateRgn)))
            continue;
        switch (it.type) {
        case kStaticTextDialogItem:
            TETextBox(it.text.data(), int32_t(it.text.size()), &it.rect, teJustLeft);
            break;
        case kEditTextDialogItem: {
            Rect frame = it.rect;
            InsetRect(&frame, -3, -3);
            RGBColor edge { 0x7070, 0x7070, 0x7070 };
            RGBForeColor(&edge);
            FrameRect(&frame);
            ForeColor(blackColor);
            if (it.te)
                TEUpdate(&it.rect, it.te);
            break;
        }
        case kIconDialogItem:
        case kPictureDialogItem: {
            // FIXME: icons and pictures of items are drawn as frames until the picture calls exist.
            RGBColor edge { 0xA0A0, 0xA0A0, 0xA0A0 };
            RGBForeColor(&edge);
            FrameRect(&it.rect);
            ForeColor(blackColor);
            break;
        }
        case kUserDialogItem:
            if (it.userProc)
                it.userProc(d, DialogItemIndex(i + 1));
            break;
        default:
            if (it.control)
                Draw1Control(it.control);
        }
    }
}

void GetDialogItem(DialogRef d, DialogItemIndex item, DialogItemType* itemType, Handle* itemHandle, Rect* box)
{
    DialogItemRec* it = dlgItem(d, item, __func__);
    if (itemType)
        *itemType = it ? DialogItemType(it->type | (it->enabled ? 0 : itemDisable)) : 0;
    if (itemHandle) {
        *itemHandle = nullptr;
        if (it && it->control)
            *itemHandle = reinterpret_cast<Handle>(it->control);
        else if (it && it->textHandle)
            *itemHandle = it->textHandle;
        else if (it && it->type == kUserDialogItem)
            *itemHandle = reinterpret_cast<Handle>(it->userProc);
    }
    if (box)
        *box = it ? it->rect : Rect {};
}

OSErr GetDialogItemAsControl(DialogRef d, DialogItemIndex item, ControlRef* control)
{
    DialogItemRec* it = dlgItem(d, item, __func__);
    if (!it || !it->control || !control)
        return paramErr;
    *control = it->control;
    return noErr;
}

void GetDialogItemText(Handle itemHandle, Str255 text)
{
    auto& map = dlgTextHandles();
    auto found = map.find(itemHandle);
    if (found == map.end()) {
        // A plain handle of text, as the toolbox also accepts.
        std::string s = itemHandle && *itemHandle ? std::string(*itemHandle, size_t(GetHandleSize(itemHandle))) : std::string();
        platform::ToPascal(s, text);
        return;
    }
    DialogItemRec* it = dlgItem(found->second.first, found->second.second, __func__);
    if (it && it->te)
        platform::ToPascal(std::string(*TEGetText(it->te), size_t((**it->te).teLength)), text);
    else
        platform::ToPascal(it ? it->text : std::string(), text);
}

void SetDialogItemText(Handle itemHandle, ConstStr255Param text)
{
    auto& map = dlgTextHandles();
    auto found = map.find(itemHandle);
    if (found == map.end())
        return;
    DialogRef d = found->second.first;
    DialogItemRec* it = dlgItem(d, found->second.second, __func__);
    if (!it)
        return;
    it->text = platform::FromPascal(text);
    platform::PortSaver saver;
    SetPortWindowPort(d->window);
    if (it->te) {
        TESetText(it->text.data(), int32_t(it->text.size()), it->te);
        TEUpdate(&it->rect, it->te);
    } else if (!it->hidden) {
        EraseRect(&it->rect);
        TextFont(systemFont);
        TextSize(12);
        TETextBox(it->text.data(), int32_t(it->text.size()), &it->rect, teJustLeft);
    }
}

void SelectDialogItemText(DialogRef d, DialogItemIndex item, int16_t start, int16_t end)
{
    DialogItemRec* it = dlgItem(d, item, __func__);
    if (!it || !it->te)
        return;
    dlgSetCurrentEdit(d, item);
    platform::PortSaver saver;
    SetPortWindowPort(d->window);
    TESetSelect(start, end, it->te);
}

DialogItemIndex CountDITL(DialogRef d) { return dlgLive(d, __func__) ? DialogItemIndex(d->items.size()) : 0; }
DialogItemIndex GetDialogKeyboardFocusItem(DialogRef d) { return dlgLive(d, __func__) ? d->editField : 0; }

OSErr SetDialogDefaultItem(DialogRef d, DialogItemIndex item)
{
    if (!dlgLive(d, __func__))
        return paramErr;
    if (DialogItemRec* old = dlgItem(d, d->defaultItem, __func__); old && old->control) {
        (**old->control).isDefault = false;
        platform::EraseControlArea(old->control);
        Draw1Control(old->control);
    }
    d->defaultItem = item;
    if (DialogItemRec* now = dlgItem(d, item, __func__); now && now->control && now->type == kButtonDialogItem) {
        (**now->control).isDefault = true;
        Draw1Control(now->control);
    }
    return noErr;
}

OSErr SetDialogCancelItem(DialogRef d, DialogItemIndex item)
{
    if (!dlgLive(d, __func__))
        return paramErr;
    d->cancelItem = item;
    return noErr;
}

OSErr SetDialogTracksCursor(DialogRef d, Boolean tracks)
{
    if (!dlgLive(d, __func__))
        return paramErr;
    d->fixedCursor = !tracks;
    return noErr;
}

// The standard handling of one event for dialog d: keys go to the default and cancel buttons
// and to the current edit field, clicks to the items. True with *itemHit for an enabled item.
bool platform::HandleDialogEvent(DialogRef d, EventRecord const& ev, DialogItemIndex* itemHit)
{
    PortSaver saver;
    SetPortWindowPort(d->window);
    DialogItemRec* edit = dlgItem(d, d->editField, __func__);
    switch (ev.what) {
    case keyDown:
    case autoKey: {
        uint8_t ch = uint8_t(ev.message & charCodeMask);
        bool cmd = ev.modifiers & cmdKey;
        DialogItemIndex press = 0;
        if ((ch == '\r' || ch == 3) && !cmd)
            press = d->defaultItem;
        else if (ch == 0x1B || (cmd && ch == '.'))
            press = d->cancelItem;
        if (press) {
            if (!dlgItemUsable(d, press))
                return false;
            dlgFlash(d, press);
            *itemHit = press;
            return true;
        }
        if (ch == '\t') {
            if (DialogItemIndex next = dlgNextEdit(d, d->editField))
                SelectDialogItemText(d, next, 0, 32767);
            return false;
        }
        if (!edit || !edit->te)
            return false;
        if (cmd) {
            switch (ch | 0x20) {
            case 'x': TECut(edit->te); (void)TEToScrap(); break; // Ignored: a failed scrap copy loses nothing.
            case 'c': TECopy(edit->te); (void)TEToScrap(); break; // Ignored: as above.
            case 'v': if (TEFromScrap() == noErr) TEPaste(edit->te); break;
            case 'a': TESetSelect(0, 32767, edit->te); break;
            default: return false;
            }
        } else {
            TEKey(CharParameter(ch), edit->te);
        }
        if (edit->enabled) {
            *itemHit = d->editField;
            return true;
        }
        return false;
    }
    case mouseDown: {
        WindowRef w = nullptr;
        WindowPartCode part = FindWindow(ev.where, &w);
        if (w != d->window)
            return false;
        if (part == inDrag) {
            DragWindow(w, ev.where, nullptr);
            return false;
        }
        if (part != inContent)
            return false;
        Point pt = ev.where;
        GlobalToLocal(&pt);
        for (size_t i = 0; i < d->items.size(); ++i) {
            DialogItemRec& it = d->items[i];
            DialogItemIndex index = DialogItemIndex(i + 1);
            if (it.hidden || !PtInRect(pt, &it.rect))
                continue;
            if (it.control) {
                if (!TrackControl(it.control, pt, nullptr))
                    return false;
            } else if (it.te) {
                dlgSetCurrentEdit(d, index);
                TEClick(pt, (ev.modifiers & shiftKey) != 0, it.te);
            }
            if (!it.enabled)
                return false;
            *itemHit = index;
            return true;
        }
        return false;
    }
    case updateEvt:
        if (reinterpret_cast<WindowRef>(uintptr_t(ev.message)) == d->window) {
            BeginUpdate(d->window);
            DrawDialog(d);
            EndUpdate(d->window);
        }
        return false;
    case activateEvt:
        if (reinterpret_cast<WindowRef>(uintptr_t(ev.message)) == d->window && edit && edit->te) {
            if (ev.modifiers & activeFlag)
                TEActivate(edit->te);
            else
                TEDeactivate(edit->te);
        }
        return false;
    case nullEvent:
        if (edit && edit->te)
            TEIdle(edit->te);
        return false;
    default:
        return false;
    }
}

namespace {

WindowRef dlgEventWindow(EventRecord const& ev)
{
    switch (ev.what) {
    case updateEvt:
    case activateEvt:
        return reinterpret_cast<WindowRef>(uintptr_t(ev.message));
    case mouseDown: {
        WindowRef w = nullptr;
        FindWindow(ev.where, &w);
        return w;
    }
    default:
        return FrontWindow();
    }
}

}

Boolean IsDialogEvent(EventRecord const* event)
{
    return event && GetDialogFromWindow(dlgEventWindow(*event)) != nullptr;
}

Boolean DialogSelect(EventRecord const* event, DialogRef* dialog, DialogItemIndex* itemHit)
{
    if (!event)
        return false;
    DialogRef d = GetDialogFromWindow(dlgEventWindow(*event));
    if (!d)
        return false;
    if (dialog)
        *dialog = d;
    DialogItemIndex hit = 0;
    if (d->pendingHit) {
        hit = std::exchange(d->pendingHit, 0);
    } else if (!platform::HandleDialogEvent(d, *event, &hit)) {
        return false;
    }
    if (itemHit)
        *itemHit = hit;
    return true;
}

bool platform::ClickDialogButton(char const* title)
{
    if (PressModalWindowButton(title))
        return true;
    DialogRef d = FrontModalDialog();
    if (!d)
        d = GetDialogFromWindow(FrontWindow());
    if (!d)
        return false;
    for (size_t i = 0; i < d->items.size(); ++i) {
        DialogItemRec& it = d->items[i];
        if (it.control && it.type == kButtonDialogItem && it.text == title && dlgItemUsable(d, DialogItemIndex(i + 1))) {
            dlgFlash(d, DialogItemIndex(i + 1));
            d->pendingHit = DialogItemIndex(i + 1);
            return true;
        }
    }
    return false;
}
