// Controls: records, the per-window lists, values, the 'CNTL' resource, hit testing and tracking.

#include "platform/control/control.h"
#include "platform/control/control_internal.h"
#include "platform/be_reader.h"
#include "platform/event/event.h"
#include "platform/memory/memory.h"
#include "platform/pstring.h"
#include "platform/qd/cicon.h"
#include "platform/qd/qd.h"
#include "platform/resource/resource.h"
#include "platform/verify.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

namespace {

// The record and its master pointer in one block, so a ControlRef is a true double indirection.
struct ControlBox {
    // Must stay the first member: a ControlRef is the address of master, and DisposeControl casts
    // it back to the whole ControlBox to free it.
    ControlRecord* master;
    ControlRecord rec;
};

// Each window's controls in the order they were created, which is also the order of drawing. Being
// in one of these lists is what makes a ControlRef live. A window whose last control is disposed
// of loses its entry.
std::map<WindowRef, std::vector<ControlRef>>& ctlLists()
{
    static std::map<WindowRef, std::vector<ControlRef>> lists;
    return lists;
}

}

// Searches the lists of all windows for the pointer and only compares it, never following it, so a
// stale or null reference can be asked about.
bool platform::ControlLive(ControlRef control, char const* call)
{
    bool live = false;
    for (auto const& [window, list] : ctlLists())
        if (control && std::find(list.begin(), list.end(), control) != list.end()) {
            live = true;
            break;
        }
    return platform::VerifyLive(control, live, call, "control");
}

namespace {

void ctlRedraw(ControlRef c)
{
    if ((**c).contrlVis)
        Draw1Control(c);
}

// The upper bound is raised to the minimum when the range is reversed, because std::clamp requires
// low <= high: with min 1 and max 0, each value becomes 1. The 64-bit argument lets the thumb's
// arithmetic arrive before it is narrowed.
int32_t ctlClamp(ControlRef c, int64_t v)
{
    ControlRecord& r = **c;
    return int32_t(std::clamp<int64_t>(v, r.contrlMin, std::max(r.contrlMin, r.contrlMax)));
}

// The record holds 32-bit values while the classic getters return 16 bits: 40000 comes back as
// 32767 instead of wrapping to -25536.
int16_t ctlShort(int32_t v)
{
    return int16_t(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
}

}

// Exact codes are tested first, then the ranges and variants, and last the old codes with the
// useWFont bit masked off. Whatever matches nothing is a push button, so an unknown procID is
// tracked as one.
platform::ControlKind platform::KindOfControl(int16_t procID)
{
    switch (procID) {
    case kControlCheckBoxProc:
    case kControlCheckBoxAutoToggleProc:
        return ControlKind::CheckBox;
    case kControlRadioButtonProc:
    case kControlRadioButtonAutoToggleProc:
        return ControlKind::Radio;
    case kControlPushButtonProc:
        return ControlKind::Push;
    default:
        break;
    }
    if (procID >= kControlScrollBarProc && procID <= kControlScrollBarLiveProc)
        return ControlKind::ScrollBar;
    if (procID >= kControlSliderProc && procID <= kControlSliderProc + 15)
        return ControlKind::Slider;
    if (procID >= kControlIconProc && procID <= kControlIconRefNoTrackProc)
        return ControlKind::Icon;
    if ((procID & ~kControlPopupFixedWidthVariant) == kControlPopupButtonProc
        || (procID >= popupMenuProc && procID <= popupMenuProc + 15))
        return ControlKind::PopUp;
    switch (procID & ~useWFont) {
    case checkBoxProc: return ControlKind::CheckBox;
    case radioButProc: return ControlKind::Radio;
    case scrollBarProc: return ControlKind::ScrollBar;
    default: return ControlKind::Push;
    }
}

bool platform::IsNoTrackIcon(int16_t procID)
{
    return procID == kControlIconNoTrackProc || procID == kControlIconSuiteNoTrackProc || procID == kControlIconRefNoTrackProc;
}

ControlRef NewControl(WindowRef window, Rect const* bounds, ConstStr255Param title, Boolean visible, int16_t value,
    int16_t min, int16_t max, int16_t procID, SRefCon refCon)
{
    if (!window || !bounds || !BRELM_VERIFY(IsValidWindowPtr(window), "NewControl: not a live window"))
        return nullptr;
    auto* box = new (std::nothrow) ControlBox {};
    if (!box)
        return nullptr;
    box->master = &box->rec;
    ControlRecord& r = box->rec;
    r.contrlOwner = window;
    r.contrlRect = *bounds;
    r.contrlVis = visible ? 255 : 0;
    bool const icon = platform::KindOfControl(procID) == platform::ControlKind::Icon;
    // For an icon, value is the id of the picture and not a setting. Making minimum and maximum
    // equal to it keeps ctlClamp from changing it: value 128 gives the range 128 to 128.
    r.contrlMin = icon ? value : min;
    r.contrlMax = icon ? value : std::max(min, max);
    if (icon) {
        CIconHandle ci = nullptr;
        (void)platform::LoadCIcon(value, &ci); // Without it the control draws nothing.
        r.contrlData = reinterpret_cast<Handle>(ci);
    }
    if (platform::KindOfControl(procID) == platform::ControlKind::PopUp) {
        // For a pop-up, min carries the menu id and max the width of the title. A menu that is
        // already installed is borrowed; one that GetMenu had to load is marked as owned, so
        // DisposeControl frees just that one.
        r.popupMenu = GetMenuHandle(min);
        if (!r.popupMenu) {
            r.popupMenu = GetMenu(min);
            r.ownsPopupMenu = r.popupMenu != nullptr;
        }
        r.popupTitleWidth = std::max<int16_t>(0, max);
        r.contrlMin = 1;
        r.contrlMax = std::max(1, r.popupMenu ? int32_t(CountMenuItems(r.popupMenu)) : 1);
        value = 1;
    }
    r.procID = procID;
    r.contrlRfCon = refCon;
    r.contrlTitle = platform::FromPascal(title);
    ControlRef c = &box->master;
    r.contrlValue = ctlClamp(c, value);
    // Listed before the first drawing, since a control outside the lists counts as dead to
    // ControlLive.
    ctlLists()[window].push_back(c);
    ctlRedraw(c);
    return c;
}

// 'CNTL' resource, big-endian:
//   offset size field
//   0      8    bounds: top, left, bottom, right
//   8      2    value
//   10     1    visible, then a pad byte
//   12     2    maximum
//   14     2    minimum
//   16     2    definition id
//   18     4    reference constant
//   22     1+n  title, a Pascal string
ControlRef GetNewControl(int16_t controlID, WindowRef window)
{
    Handle h = GetResource(FourCC("CNTL"), controlID);
    if (!h || !*h)
        return nullptr;
    platform::BeReader in(reinterpret_cast<uint8_t const*>(*h), size_t(GetHandleSize(h)));
    Rect bounds = in.ReadRect();
    int16_t value = in.I16();
    bool visible = in.U8() != 0;
    in.Skip(1);
    int16_t max = in.I16();
    int16_t min = in.I16();
    int16_t procID = in.I16();
    int32_t refCon = in.I32();
    Str255 title;
    in.PString(title);
    // One test after the last field is enough, as a failed read makes the later ones fail too. The
    // shortest resource that passes has 23 bytes: 22 of fixed fields and the length byte of an
    // empty title.
    if (!in.ok())
        return nullptr;
    return NewControl(window, &bounds, title, visible, value, min, max, procID, refCon);
}

// Takes the control off its window's list first, so the reference is already dead to ControlLive
// when its icon, its owned menu and then the record itself are freed. The screen is not erased
// here.
void DisposeControl(ControlRef control)
{
    if (!platform::ControlLive(control, __func__))
        return;
    auto& lists = ctlLists();
    auto it = lists.find((**control).contrlOwner);
    if (it != lists.end()) {
        std::erase(it->second, control);
        if (it->second.empty())
            lists.erase(it);
    }
    if (platform::KindOfControl((**control).procID) == platform::ControlKind::Icon)
        DisposeCIcon(reinterpret_cast<CIconHandle>((**control).contrlData));
    if ((**control).ownsPopupMenu)
        DisposeMenu((**control).popupMenu);
    delete reinterpret_cast<ControlBox*>(control);
}

void KillControls(WindowRef window)
{
    for (ControlRef c : platform::WindowControls(window))
        DisposeControl(c);
}

// Returns a copy, so that callers can dispose of controls while they walk it, as KillControls
// does. find is used because operator[] would leave an empty entry for a window that has no
// controls.
std::vector<ControlRef> platform::WindowControls(WindowRef window)
{
    auto& lists = ctlLists();
    auto it = lists.find(window);
    return it == lists.end() ? std::vector<ControlRef> {} : it->second;
}

void DrawControls(WindowRef window)
{
    for (ControlRef c : platform::WindowControls(window))
        ctlRedraw(c);
}

void UpdateControls(WindowRef window, RgnHandle updateRgn)
{
    for (ControlRef c : platform::WindowControls(window))
        if (!updateRgn || RectInRgn(&(**c).contrlRect, updateRgn))
            ctlRedraw(c);
}

void ShowControl(ControlRef control)
{
    if (!platform::ControlLive(control, __func__) || (**control).contrlVis)
        return;
    (**control).contrlVis = 255;
    Draw1Control(control);
}

void HideControl(ControlRef control)
{
    if (!platform::ControlLive(control, __func__) || !(**control).contrlVis)
        return;
    (**control).contrlVis = 0;
    platform::EraseControlArea(control);
}

Boolean IsControlVisible(ControlRef control) { return platform::ControlLive(control, __func__) && (**control).contrlVis; }

// Compares after narrowing to the byte the record holds. An unchanged state returns before
// drawing, which lets TrackControl call this on each pass of its loop without redrawing the
// control each time.
void HiliteControl(ControlRef control, ControlPartCode hiliteState)
{
    if (!platform::ControlLive(control, __func__) || (**control).contrlHilite == uint8_t(hiliteState))
        return;
    (**control).contrlHilite = uint8_t(hiliteState);
    ctlRedraw(control);
}

Boolean IsControlActive(ControlRef control) { return platform::ControlLive(control, __func__) && (**control).contrlHilite != kControlInactivePart; }
OSErr ActivateControl(ControlRef control)
{
    HiliteControl(control, 0);
    return noErr;
}
OSErr DeactivateControl(ControlRef control)
{
    HiliteControl(control, kControlInactivePart);
    return noErr;
}

// The old place is erased while contrlRect still describes it; after OffsetRect that position is
// lost. A hidden control just gets its new rectangle.
void MoveControl(ControlRef control, int16_t h, int16_t v)
{
    if (!platform::ControlLive(control, __func__))
        return;
    Rect& r = (**control).contrlRect;
    if (r.left == h && r.top == v)
        return;
    if ((**control).contrlVis)
        platform::EraseControlArea(control);
    OffsetRect(&r, int16_t(h - r.left), int16_t(v - r.top));
    ctlRedraw(control);
}

void SizeControl(ControlRef control, int16_t w, int16_t h)
{
    if (!platform::ControlLive(control, __func__))
        return;
    if ((**control).contrlVis)
        platform::EraseControlArea(control);
    Rect& r = (**control).contrlRect;
    r.right = int16_t(r.left + w);
    r.bottom = int16_t(r.top + h);
    ctlRedraw(control);
}

Rect* GetControlBounds(ControlRef control, Rect* bounds)
{
    if (platform::ControlLive(control, __func__) && bounds)
        *bounds = (**control).contrlRect;
    return bounds;
}

void SetControlBounds(ControlRef control, Rect const* bounds)
{
    if (!platform::ControlLive(control, __func__) || !bounds)
        return;
    MoveControl(control, bounds->left, bounds->top);
    SizeControl(control, int16_t(bounds->right - bounds->left), int16_t(bounds->bottom - bounds->top));
}

void SetControlValue(ControlRef control, int16_t value)
{
    if (platform::ControlLive(control, __func__)) // The caller's name in a fault's message.
        SetControl32BitValue(control, value);
}

// The value is clamped before the comparison, so asking for 500 in a control that already stands
// at its maximum of 100 draws nothing. The action is not called from here; the tracking code does
// that itself.
void SetControl32BitValue(ControlRef control, int32_t value)
{
    if (!platform::ControlLive(control, __func__))
        return;
    int32_t v = ctlClamp(control, value);
    if (v == (**control).contrlValue)
        return;
    (**control).contrlValue = v;
    ctlRedraw(control);
}

int16_t GetControlValue(ControlRef control) { return platform::ControlLive(control, __func__) ? ctlShort((**control).contrlValue) : 0; }

void SetControlMinimum(ControlRef control, int16_t min)
{
    if (platform::ControlLive(control, __func__)) // The caller's name in a fault's message.
        SetControl32BitMinimum(control, min);
}

// A minimum above the maximum pushes the maximum up with it, and the value is clamped last,
// against the new range: with range 0 to 5 and value 3, a minimum of 10 gives 10 for all three.
void SetControl32BitMinimum(ControlRef control, int32_t min)
{
    if (!platform::ControlLive(control, __func__))
        return;
    (**control).contrlMin = min;
    (**control).contrlMax = std::max(min, (**control).contrlMax);
    (**control).contrlValue = ctlClamp(control, (**control).contrlValue);
    ctlRedraw(control);
}

int16_t GetControlMinimum(ControlRef control) { return platform::ControlLive(control, __func__) ? ctlShort((**control).contrlMin) : 0; }

void SetControlMaximum(ControlRef control, int16_t max)
{
    if (platform::ControlLive(control, __func__)) // The caller's name in a fault's message.
        SetControl32BitMaximum(control, max);
}

// The minimum does not give way here: with a minimum of 10, asking for a maximum of 5 stores 10,
// and the value follows to 10.
void SetControl32BitMaximum(ControlRef control, int32_t max)
{
    if (!platform::ControlLive(control, __func__))
        return;
    (**control).contrlMax = std::max((**control).contrlMin, max);
    (**control).contrlValue = ctlClamp(control, (**control).contrlValue);
    ctlRedraw(control);
}

int16_t GetControlMaximum(ControlRef control) { return platform::ControlLive(control, __func__) ? ctlShort((**control).contrlMax) : 0; }
int32_t GetControl32BitValue(ControlRef control) { return platform::ControlLive(control, __func__) ? (**control).contrlValue : 0; }
int32_t GetControl32BitMaximum(ControlRef control) { return platform::ControlLive(control, __func__) ? (**control).contrlMax : 0; }
int32_t GetControl32BitMinimum(ControlRef control) { return platform::ControlLive(control, __func__) ? (**control).contrlMin : 0; }

void SetControlReference(ControlRef control, SRefCon data)
{
    if (platform::ControlLive(control, __func__))
        (**control).contrlRfCon = data;
}
SRefCon GetControlReference(ControlRef control) { return platform::ControlLive(control, __func__) ? (**control).contrlRfCon : 0; }
void SetControlAction(ControlRef control, ControlActionUPP action)
{
    if (platform::ControlLive(control, __func__))
        (**control).contrlAction = action;
}
WindowRef GetControlOwner(ControlRef control) { return platform::ControlLive(control, __func__) ? (**control).contrlOwner : nullptr; }

// pt is in the owner window's local coordinates, like contrlRect. A dead, hidden or inactive
// control gives no part, and FindControl and TrackControl rely on that instead of testing for it.
ControlPartCode TestControl(ControlRef control, Point pt)
{
    if (!platform::ControlLive(control, __func__) || !(**control).contrlVis || (**control).contrlHilite == kControlInactivePart)
        return kControlNoPart;
    ControlRecord& r = **control;
    if (!PtInRect(pt, &r.contrlRect))
        return kControlNoPart;
    switch (platform::KindOfControl(r.procID)) {
    case platform::ControlKind::Push: return kControlButtonPart;
    case platform::ControlKind::CheckBox: return kControlCheckBoxPart;
    case platform::ControlKind::Radio: return kControlRadioButtonPart;
    case platform::ControlKind::Icon: return kControlIconPart;
    case platform::ControlKind::PopUp: return kControlMenuPart;
    // The whole rectangle of a slider counts as the indicator, because a click beside the thumb
    // makes the thumb jump there. A slider with no range cannot be taken.
    case platform::ControlKind::Slider: return r.contrlMax > r.contrlMin ? kControlIndicatorPart : kControlNoPart;
    case platform::ControlKind::ScrollBar: {
        platform::ScrollBarLayout l = platform::LayOutScrollBar(control);
        // The arrows are tested before the range, so they answer even in a bar with nothing to
        // scroll, while its thumb and page areas do not. What is left after arrows and thumb is a
        // page area, chosen by the side of the thumb pt lies on.
        if (PtInRect(pt, &l.up)) return kControlUpButtonPart;
        if (PtInRect(pt, &l.down)) return kControlDownButtonPart;
        if (r.contrlMax <= r.contrlMin) return kControlNoPart;
        if (PtInRect(pt, &l.thumb)) return kControlIndicatorPart;
        bool before = l.vertical ? pt.v < l.thumb.top : pt.h < l.thumb.left;
        return before ? kControlPageUpPart : kControlPageDownPart;
    }
    }
    return kControlNoPart;
}

// Walks from the newest control to the oldest: drawing goes the other way, so where two overlap
// the one drawn last is hit. A miss sets *control to null.
ControlPartCode FindControl(Point pt, WindowRef window, ControlRef* control)
{
    std::vector<ControlRef> list = platform::WindowControls(window);
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (ControlPartCode part = TestControl(*it, pt)) {
            if (control)
                *control = *it;
            return part;
        }
    }
    if (control)
        *control = nullptr;
    return kControlNoPart;
}

namespace {

// GetMouse answers in the local coordinates of the current port, so the owner's port has to be
// current to get a point comparable with contrlRect.
Point ctlMouse(ControlRef control)
{
    platform::PortSaver saver;
    SetPortWindowPort((**control).contrlOwner);
    Point pt;
    GetMouse(&pt);
    return pt;
}

// The thumb: the value follows the mouse along the track.
ControlPartCode ctlTrackThumb(ControlRef control, Point start, ControlActionUPP action)
{
    platform::ScrollBarLayout l = platform::LayOutScrollBar(control);
    int32_t startValue = (**control).contrlValue;
    bool live = (**control).procID == kControlScrollBarLiveProc;
    // The pixels the thumb can travel: the track's length less the thumb's own. The layout is
    // taken once, so movement is measured from where the thumb stood at the press.
    int32_t span = l.vertical ? (l.track.bottom - l.track.top) - (l.thumb.bottom - l.thumb.top)
                              : (l.track.right - l.track.left) - (l.thumb.right - l.thumb.left);
    // Works from the starting value and the total movement, so rounding does not build up. With a
    // span of 80, a range of 0 to 200 and a start at 50, moving 40 pixels gives 50 + 40 * 200 / 80
    // = 150. The product is 64-bit because a wide range times the distance can exceed 32 bits.
    auto valueAt = [&](Point pt) {
        int64_t delta = l.vertical ? pt.v - start.v : pt.h - start.h;
        int64_t range = int64_t((**control).contrlMax) - (**control).contrlMin;
        return span > 0 ? startValue + delta * range / span : int64_t(startValue);
    };
    HiliteControl(control, kControlIndicatorPart);
    Point pt = start;
    while (StillDown()) {
        pt = ctlMouse(control);
        if (live) {
            int32_t before = (**control).contrlValue;
            SetControl32BitValue(control, ctlClamp(control, valueAt(pt)));
            if (action && (**control).contrlValue != before)
                action(control, kControlIndicatorPart);
        }
    }
    // The mouse-up carries the point of release in global coordinates; if none is waiting, the
    // last polled point stands.
    EventRecord ev;
    if (GetNextEvent(mUpMask, &ev)) {
        platform::PortSaver saver;
        SetPortWindowPort((**control).contrlOwner);
        pt = ev.where;
        GlobalToLocal(&pt);
    }
    SetControl32BitValue(control, ctlClamp(control, valueAt(pt)));
    HiliteControl(control, 0);
    return kControlIndicatorPart;
}

// A slider: the thumb's centre follows the mouse (keeping where on the thumb it was taken, or
// jumping under the mouse when the click was beside it); the value changes live and the action
// is told of each change.
ControlPartCode ctlTrackSlider(ControlRef control, Point start, ControlActionUPP action)
{
    platform::SliderLayout l = platform::LayOutSlider(control);
    Point grab { 0, 0 }; // From the thumb's centre to where it was taken.
    if (PtInRect(start, &l.thumb)) {
        // A thumb from 10 to 30 has its centre at 20; taken at 26 the offset is 6, so a mouse at
        // 50 asks for a centre at 44 and the thumb does not jump at the press.
        grab.v = int16_t(start.v - (l.thumb.top + l.thumb.bottom) / 2);
        grab.h = int16_t(start.h - (l.thumb.left + l.thumb.right) / 2);
    }
    auto follow = [&](Point pt) {
        int32_t before = (**control).contrlValue;
        SetControl32BitValue(control, platform::SliderValueAt(control, Point { int16_t(pt.v - grab.v), int16_t(pt.h - grab.h) }));
        if (action && (**control).contrlValue != before)
            action(control, kControlIndicatorPart);
    };
    HiliteControl(control, kControlIndicatorPart);
    // Makes a click beside the thumb take effect at once, even if the button is up before the loop
    // runs.
    follow(start);
    while (StillDown()) {
        follow(ctlMouse(control));
        if (platform::QuitSignalled())
            break;
    }
    EventRecord ev;
    if (GetNextEvent(mUpMask, &ev)) {
        platform::PortSaver saver;
        SetPortWindowPort((**control).contrlOwner);
        Point pt = ev.where;
        GlobalToLocal(&pt);
        follow(pt);
    }
    HiliteControl(control, 0);
    return kControlIndicatorPart;
}

ControlPartCode ctlTrackPopUp(ControlRef control)
{
    ControlRecord& r = **control;
    if (!r.popupMenu)
        return kControlNoPart;
    // The menu opens to the right of the title, so the title's width is added to the left edge.
    // PopUpMenuSelect takes global coordinates, hence the conversion in the owner's port.
    Point topLeft { r.contrlRect.top, int16_t(r.contrlRect.left + r.popupTitleWidth) };
    {
        platform::PortSaver saver;
        SetPortWindowPort(r.contrlOwner);
        LocalToGlobal(&topLeft);
    }
    HiliteControl(control, kControlMenuPart);
    int32_t choice = PopUpMenuSelect(r.popupMenu, topLeft.v, topLeft.h, (**control).contrlValue);
    HiliteControl(control, 0);
    if (!choice)
        return kControlNoPart;
    // PopUpMenuSelect packs the menu id in the high word and the item in the low one: 0x00800003
    // is item 3 of menu 128. Zero meant that nothing was chosen, and the value was left alone.
    SetControl32BitValue(control, int32_t(choice & 0xFFFF));
    return kControlMenuPart;
}

}

MenuRef GetControlPopupMenuHandle(ControlRef control) { return platform::ControlLive(control, __func__) ? (**control).popupMenu : nullptr; }

// Runs the whole press and returns the part only if the release counts. Sliders, thumbs and
// pop-ups go to their own functions; push buttons, boxes, tracked icons, arrows and page areas
// share the loop below.
ControlPartCode TrackControl(ControlRef control, Point pt, ControlActionUPP action)
{
    ControlPartCode part = TestControl(control, pt);
    if (!part)
        return kControlNoPart;
    // An action of -1 stands for the one stored by SetControlAction, which may be null; a null
    // action is simply not called.
    if (action == reinterpret_cast<ControlActionUPP>(intptr_t(-1)))
        action = (**control).contrlAction;
    // Sliders must be picked out first, as TestControl reports their hits as kControlIndicatorPart
    // too and they would end up in the scroll bar's code.
    if (platform::KindOfControl((**control).procID) == platform::ControlKind::Slider)
        return ctlTrackSlider(control, pt, action);
    if (part == kControlIndicatorPart)
        return ctlTrackThumb(control, pt, action);
    if (part == kControlMenuPart)
        return ctlTrackPopUp(control);
    if (platform::IsNoTrackIcon((**control).procID))
        return part;
    bool repeats = part >= kControlUpButtonPart && part <= kControlPageDownPart;
    HiliteControl(control, part);
    if (repeats && action)
        action(control, part);
    uint32_t pressed = TickCount();
    uint32_t lastRepeat = pressed;
    Point last = pt;
    while (StillDown()) {
        last = ctlMouse(control);
        // Buttons and the like count as inside anywhere in the rectangle. An arrow or page area
        // must still be the same part under the mouse, so paging pauses once the thumb has moved
        // under it.
        bool inside = TestControl(control, last) == part || ((**control).contrlHilite == part && PtInRect(last, &(**control).contrlRect) && !repeats);
        HiliteControl(control, inside ? part : 0);
        uint32_t now = TickCount();
        // The first call came at the press; repeats start 15 ticks after it, about a quarter of a
        // second, and come at least 2 ticks apart. Pressed at tick 100, the next calls are at 115
        // and 117 at the earliest. The unsigned differences hold even when the tick count wraps.
        if (repeats && inside && action && now - pressed >= 15 && now - lastRepeat >= 2) {
            action(control, part);
            lastRepeat = now;
        }
    }
    // The release point decides: the mouse-up's own position when it is waiting.
    EventRecord ev;
    if (GetNextEvent(mUpMask, &ev)) {
        platform::PortSaver saver;
        SetPortWindowPort((**control).contrlOwner);
        last = ev.where;
        GlobalToLocal(&last);
    }
    bool releasedInside = (**control).contrlHilite != kControlInactivePart && PtInRect(last, &(**control).contrlRect)
        && (repeats ? TestControl(control, last) == part : true);
    HiliteControl(control, 0);
    if (!releasedInside)
        return kControlNoPart;
    // Reached only after a release inside, so a press that slid off does not toggle. A box goes to
    // 0 from a non-zero value and otherwise to 1; a radio button is set to 1, and the others of
    // its group are not touched here.
    int16_t procID = (**control).procID;
    if (procID == kControlCheckBoxAutoToggleProc)
        SetControl32BitValue(control, (**control).contrlValue ? 0 : 1);
    else if (procID == kControlRadioButtonAutoToggleProc)
        SetControlValue(control, 1);
    return part;
}

// Searches visible windows front to back and each one's controls in order of creation; the first
// visible, active push button whose title matches exactly wins. On false neither output is
// written.
bool platform::FindButtonByTitle(char const* title, Point* globalCenter, ControlRef* control)
{
    for (WindowRef w = FrontWindow(); w; w = GetNextWindow(w)) {
        if (!IsWindowVisible(w))
            continue;
        for (ControlRef c : WindowControls(w)) {
            ControlRecord& r = **c;
            if (!r.contrlVis || r.contrlHilite == kControlInactivePart || KindOfControl(r.procID) != ControlKind::Push
                || r.contrlTitle != title)
                continue;
            if (globalCenter) {
                Point pt { int16_t((r.contrlRect.top + r.contrlRect.bottom) / 2), int16_t((r.contrlRect.left + r.contrlRect.right) / 2) };
                PortSaver saver;
                SetPortWindowPort(w);
                LocalToGlobal(&pt);
                *globalCenter = pt;
            }
            if (control)
                *control = c;
            return true;
        }
    }
    return false;
}
