// The look of controls: rounded push buttons (the default one ringed), boxes and circles with
// their titles, scroll bars with arrows and a thumb, and colour icons; inactive controls are drawn
// grey.

#include "platform/control/control_internal.h"
#include "platform/qd/cicon.h"
#include "platform/qd/qd.h"
#include "platform/text/text.h"

#include <algorithm>

namespace {

// Draw1Control is the way in: it sets the owner's port, saves that port's drawing state, draws by
// the control's kind and puts the state back. The ctl helpers draw in whatever port is current and
// leave the fore colour and pen changed, so they rely on that saving. Scroll bar and slider
// geometry is worked out afresh from the control's record at each call, and nothing is cached
// here. SliderValueAt reverses LayOutSlider's arithmetic, so a change to one must be matched in
// the other.
constexpr RGBColor kBlack { 0, 0, 0 };
constexpr RGBColor kWhite { 0xFFFF, 0xFFFF, 0xFFFF };
constexpr RGBColor kFace { 0xF0F0, 0xF0F0, 0xF0F0 };
constexpr RGBColor kPressed { 0x9090, 0xA8A8, 0xD0D0 };
constexpr RGBColor kEdge { 0x5050, 0x5050, 0x5050 };
constexpr RGBColor kDim { 0xA0A0, 0xA0A0, 0xA0A0 };
constexpr RGBColor kTrack { 0xDCDC, 0xDCDC, 0xDCDC };
constexpr RGBColor kThumb { 0x9C9C, 0x9C9C, 0x9C9C };

void ctlFill(Rect const& r, RGBColor const& c)
{
    RGBForeColor(&c);
    PaintRect(&r);
}

// Draws at most 255 bytes of the title, its baseline placed so that the text is centred on midV.
// The argument right counts only when centred: with h 10, right 110 and a 40-pixel title, the text
// starts at 10 + (110 - 10 - 40) / 2 = 40. Nothing is clipped here, so a title that is too long
// runs past the edges.
void ctlTitle(ControlRecord const& r, int16_t h, int16_t midV, RGBColor const& color, bool centred, int16_t right)
{
    FontInfo fi;
    GetFontInfo(&fi);
    std::string const& t = r.contrlTitle;
    int16_t n = int16_t(std::min<size_t>(t.size(), 255));
    int16_t w = TextWidth(t.data(), 0, n);
    if (centred)
        h = int16_t(h + (right - h - w) / 2);
    RGBForeColor(&color);
    MoveTo(h, int16_t(midV + (fi.ascent - fi.descent) / 2));
    DrawText(t.data(), 0, n);
}

void ctlArrow(Rect const& box, bool vertical, bool towardsMin, RGBColor const& color)
{
    RGBForeColor(&color);
    int16_t cx = int16_t((box.left + box.right) / 2), cy = int16_t((box.top + box.bottom) / 2);
    for (int16_t i = 0; i < 4; ++i) {
        // The tip is the line at i = 0. Towards the minimum, d runs from -2 to 1, so the tip is at
        // the top or left; otherwise it runs from 1 down to -2 and the tip is at the bottom or
        // right.
        int16_t d = towardsMin ? int16_t(i - 2) : int16_t(1 - i);
        if (vertical) {
            MoveTo(int16_t(cx - i), int16_t(cy + d));
            LineTo(int16_t(cx + i), int16_t(cy + d));
        } else {
            MoveTo(int16_t(cx + d), int16_t(cy - i));
            LineTo(int16_t(cx + d), int16_t(cy + i));
        }
    }
}

void ctlDrawScrollBar(ControlRef control)
{
    ControlRecord& r = **control;
    platform::ScrollBarLayout l = platform::LayOutScrollBar(control);
    bool active = r.contrlHilite != kControlInactivePart;
    ctlFill(r.contrlRect, kTrack);
    RGBForeColor(&kEdge);
    FrameRect(&r.contrlRect);
    for (bool up : { true, false }) {
        Rect box = up ? l.up : l.down;
        bool pressed = r.contrlHilite == (up ? kControlUpButtonPart : kControlDownButtonPart);
        // Inset by the frame's one pixel, so the face and its edge do not overlap.
        Rect inner = box;
        InsetRect(&inner, 1, 1);
        ctlFill(inner, pressed ? kPressed : kFace);
        RGBForeColor(&kEdge);
        FrameRect(&box);
        ctlArrow(box, l.vertical, up, active ? kBlack : kDim);
    }
    // An inactive bar shows its track without a thumb, as does one whose range is empty, since the
    // layout then leaves the thumb rectangle empty.
    if (active && !EmptyRect(&l.thumb)) {
        ctlFill(l.thumb, r.contrlHilite == kControlIndicatorPart ? kPressed : kThumb);
        RGBForeColor(&kEdge);
        FrameRect(&l.thumb);
    }
}

// A groove along the middle and the thumb, a raised bar across it.
void ctlDrawSlider(ControlRef control)
{
    ControlRecord& r = **control;
    platform::SliderLayout l = platform::LayOutSlider(control);
    bool active = r.contrlHilite != kControlInactivePart;
    EraseRect(&r.contrlRect);
    Rect groove = l.track;
    if (l.vertical) {
        int16_t mid = int16_t((groove.left + groove.right) / 2);
        // The groove is cut by half a thumb at each end, so it spans just the stretch the thumb's
        // centre can reach, and it is four pixels thick.
        groove = { int16_t(groove.top + l.thumbLength / 2), int16_t(mid - 2), int16_t(groove.bottom - l.thumbLength / 2), int16_t(mid + 2) };
    } else {
        int16_t mid = int16_t((groove.top + groove.bottom) / 2);
        groove = { int16_t(mid - 2), int16_t(groove.left + l.thumbLength / 2), int16_t(mid + 2), int16_t(groove.right - l.thumbLength / 2) };
    }
    ctlFill(groove, kTrack);
    RGBForeColor(active ? &kEdge : &kDim);
    FrameRect(&groove);
    if (EmptyRect(&l.thumb))
        return;
    ctlFill(l.thumb, r.contrlHilite == kControlIndicatorPart ? kPressed : active ? kFace : kTrack);
    RGBForeColor(active ? &kEdge : &kDim);
    FrameRect(&l.thumb);
    RGBForeColor(active ? &kThumb : &kDim);
    if (l.vertical) {
        int16_t mid = int16_t((l.thumb.top + l.thumb.bottom) / 2);
        MoveTo(int16_t(l.thumb.left + 3), mid);
        // The line includes its end pixel, so right - 4 leaves three pixels free on the right,
        // matching left + 3.
        LineTo(int16_t(l.thumb.right - 4), mid);
    } else {
        int16_t mid = int16_t((l.thumb.left + l.thumb.right) / 2);
        MoveTo(mid, int16_t(l.thumb.top + 3));
        LineTo(mid, int16_t(l.thumb.bottom - 4));
    }
}

}

// Starts from a zeroed layout, so the early return below leaves the thumb empty while track,
// length and travel are already set. A square control counts as horizontal here, unlike in
// LayOutScrollBar.
platform::SliderLayout platform::LayOutSlider(ControlRef control)
{
    ControlRecord& r = **control;
    Rect b = r.contrlRect;
    SliderLayout l {};
    l.vertical = (b.bottom - b.top) > (b.right - b.left);
    l.track = b;
    int32_t len = l.vertical ? b.bottom - b.top : b.right - b.left;
    // An odd length gets an odd thumb, so the travel is even and the track's middle pixel puts
    // the value exactly half-way.
    l.thumbLength = std::min<int32_t>(len, 10 + (len & 1));
    l.travel = std::max<int32_t>(0, len - l.thumbLength);
    // Widened to 64 bits because the span between two 32-bit limits, and its product with the
    // travel, can exceed 32 bits.
    int64_t range = int64_t(r.contrlMax) - r.contrlMin;
    if (range <= 0 || l.thumbLength <= 0)
        return l;
    int64_t fromMin = (int64_t(r.contrlValue) - r.contrlMin) * l.travel;
    // With a range of 0 to 100, value 50 and travel 90, this is (4500 + 50) / 100 = 45 pixels from
    // the minimum's end.
    int32_t at = int32_t((fromMin + range / 2) / range); // Rounded to the nearest pixel.
    if (l.vertical) {
        int16_t top = int16_t(b.top + l.travel - at); // The maximum at the top.
        l.thumb = { top, b.left, int16_t(top + l.thumbLength), b.right };
    } else {
        int16_t left = int16_t(b.left + at);
        l.thumb = { b.top, left, b.bottom, int16_t(left + l.thumbLength) };
    }
    return l;
}

// Works from the current bounds and range, without changing the control. When the range is empty
// or the thumb cannot move, there is no position to convert and the present value comes back.
int32_t platform::SliderValueAt(ControlRef control, Point pt)
{
    ControlRecord& r = **control;
    SliderLayout l = LayOutSlider(control);
    int64_t range = int64_t(r.contrlMax) - r.contrlMin;
    if (range <= 0 || l.travel <= 0)
        return r.contrlValue;
    // Where the thumb's leading edge would be with its centre at pt, from the minimum's end.
    // The centre is (top + bottom) / 2 of the thumb's rectangle, as the layout draws it.
    int64_t offset = l.vertical ? int64_t(l.track.bottom) - pt.v - (l.thumbLength - l.thumbLength / 2)
                                : int64_t(pt.h) - l.track.left - l.thumbLength / 2;
    // Points beyond either end give exactly the minimum or the maximum.
    offset = std::clamp<int64_t>(offset, 0, l.travel);
    // Rounded to the nearest value: offset 45 of travel 90 over 0 to 100 gives (4500 + 45) / 90 =
    // 50. When the range is larger than the travel, some values cannot be reached with the mouse.
    return int32_t(r.contrlMin + (offset * range + l.travel / 2) / l.travel);
}

// Places square arrows at both ends, the track between them and a thumb as long as an arrow. A
// square control is laid out as vertical.
platform::ScrollBarLayout platform::LayOutScrollBar(ControlRef control)
{
    ControlRecord& r = **control;
    Rect b = r.contrlRect;
    ScrollBarLayout l {};
    l.vertical = (b.bottom - b.top) >= (b.right - b.left);
    int16_t len = l.vertical ? int16_t(b.bottom - b.top) : int16_t(b.right - b.left);
    // Capped at half the length so the arrows of a short bar never overlap. A bar 16 wide and 20
    // long gets two arrows of 10, no track and so no thumb.
    int16_t arrow = std::min<int16_t>(l.vertical ? int16_t(b.right - b.left) : int16_t(b.bottom - b.top), int16_t(len / 2));
    if (l.vertical) {
        l.up = { b.top, b.left, int16_t(b.top + arrow), b.right };
        l.down = { int16_t(b.bottom - arrow), b.left, b.bottom, b.right };
        l.track = { l.up.bottom, b.left, l.down.top, b.right };
    } else {
        l.up = { b.top, b.left, b.bottom, int16_t(b.left + arrow) };
        l.down = { b.top, int16_t(b.right - arrow), b.bottom, b.right };
        l.track = { b.top, l.up.right, b.bottom, l.down.left };
    }
    int32_t trackLen = l.vertical ? l.track.bottom - l.track.top : l.track.right - l.track.left;
    int32_t thumbLen = std::min<int32_t>(arrow, trackLen);
    int32_t range = r.contrlMax - r.contrlMin;
    if (range <= 0 || thumbLen <= 0)
        return l;
    // Rounded down, unlike the slider. For a bar 16 wide and 200 long the track is 168 and the
    // thumb 16; value 25 of 0 to 100 gives 25 * 152 / 100 = 38 pixels into the track.
    int32_t at = int32_t((int64_t(r.contrlValue) - r.contrlMin) * (trackLen - thumbLen) / range);
    if (l.vertical)
        l.thumb = { int16_t(l.track.top + at), b.left, int16_t(l.track.top + at + thumbLen), b.right };
    else
        l.thumb = { b.top, int16_t(l.track.left + at), b.bottom, int16_t(l.track.left + at + thumbLen) };
    return l;
}

void platform::EraseControlArea(ControlRef control)
{
    WindowRef w = (**control).contrlOwner;
    if (!w)
        return;
    PortSaver saver;
    SetPortWindowPort(w);
    Rect r = (**control).contrlRect;
    // The default ring is drawn three pixels outside the bounds, so the erased area must reach
    // beyond them or parts of the ring would stay behind.
    if ((**control).isDefault)
        InsetRect(&r, -4, -4);
    EraseRect(&r);
}

void Draw1Control(ControlRef control)
{
    // The liveness test must come first, because the other two read the record.
    if (!platform::ControlLive(control, __func__) || !(**control).contrlVis || !(**control).contrlOwner)
        return;
    ControlRecord& r = **control;
    platform::PortSaver saver;
    SetPortWindowPort(r.contrlOwner);
    GrafPtr port = nullptr;
    // Fetched after the port is switched, so the state saved below belongs to the owner's port.
    // From here on, each path must reach the restoring calls at the end: a return from inside the
    // switch would skip them.
    GetPort(&port);
    RGBColor savedFore;
    GetForeColor(&savedFore);
    PenState pen;
    GetPenState(&pen);
    int16_t savedFont = port->txFont, savedSize = port->txSize;
    Style savedFace = port->txFace;
    // Only ids below 368 can ask for the window's own font through useWFont. From 368 up that bit
    // is ignored and the system font is used.
    if (!(r.procID & useWFont) || r.procID >= kControlPushButtonProc) {
        TextFont(systemFont);
        TextSize(12);
        TextFace(normal);
    }
    PenNormal();
    bool active = r.contrlHilite != kControlInactivePart;
    RGBColor const& text = active ? kBlack : kDim;
    Rect b = r.contrlRect;
    int16_t midV = int16_t((b.top + b.bottom) / 2);
    switch (platform::KindOfControl(r.procID)) {
    case platform::ControlKind::Push: {
        if (r.isDefault) {
            Rect ring = b;
            // Three pixels out with a two-pixel pen leaves a gap of one pixel between the ring and
            // the button.
            InsetRect(&ring, -3, -3);
            RGBForeColor(active ? &kBlack : &kDim);
            PenSize(2, 2);
            FrameRoundRect(&ring, 14, 14);
            PenNormal();
        }
        RGBForeColor(r.contrlHilite == kControlButtonPart ? &kPressed : &kFace);
        PaintRoundRect(&b, 10, 10);
        RGBForeColor(active ? &kEdge : &kDim);
        FrameRoundRect(&b, 10, 10);
        ctlTitle(r, b.left, midV, text, true, b.right);
        break;
    }
    case platform::ControlKind::CheckBox:
    case platform::ControlKind::Radio: {
        bool radio = platform::KindOfControl(r.procID) == platform::ControlKind::Radio;
        EraseRect(&b);
        Rect box { int16_t(midV - 6), int16_t(b.left + 1), int16_t(midV + 6), int16_t(b.left + 13) };
        // Serves radio buttons too, since both kinds share part code 11.
        bool pressed = r.contrlHilite == kControlCheckBoxPart;
        RGBForeColor(pressed ? &kPressed : &kWhite);
        radio ? PaintOval(&box) : PaintRect(&box);
        RGBForeColor(active ? &kEdge : &kDim);
        radio ? FrameOval(&box) : FrameRect(&box);
        if (r.contrlValue) {
            RGBForeColor(&text);
            // Tested before the value, so a radio button shows its dot for any nonzero value, 2
            // included.
            if (radio) {
                Rect dot = box;
                InsetRect(&dot, 3, 3);
                PaintOval(&dot);
            } else if (r.contrlValue == 2) { // Mixed.
                MoveTo(int16_t(box.left + 3), midV);
                LineTo(int16_t(box.right - 4), midV);
            } else {
                PenSize(2, 2);
                MoveTo(int16_t(box.left + 2), int16_t(midV - 1));
                LineTo(int16_t(box.left + 5), int16_t(midV + 2));
                LineTo(int16_t(box.right - 3), int16_t(box.top + 2));
                PenNormal();
            }
        }
        ctlTitle(r, int16_t(b.left + 18), midV, text, false, b.right);
        break;
    }
    case platform::ControlKind::ScrollBar:
        ctlDrawScrollBar(control);
        break;
    case platform::ControlKind::Slider:
        ctlDrawSlider(control);
        break;
    case platform::ControlKind::PopUp: {
        // The title (in the width kept for it), then a rounded box with the chosen item's text and
        // a downward arrow.
        EraseRect(&b);
        Rect box = b;
        // Held at the right edge, so a title width larger than the control gives an empty box, not
        // an inverted one.
        box.left = int16_t(std::min<int32_t>(b.right, b.left + r.popupTitleWidth));
        if (r.popupTitleWidth > 0)
            ctlTitle(r, b.left, midV, text, false, box.left);
        RGBForeColor(r.contrlHilite == kControlMenuPart ? &kPressed : &kFace);
        PaintRoundRect(&box, 8, 8);
        RGBForeColor(active ? &kEdge : &kDim);
        FrameRoundRect(&box, 8, 8);
        Str255 item;
        // An empty Pascal string, so nothing is drawn for the item when there is no menu.
        item[0] = 0;
        if (r.popupMenu)
            GetMenuItemText(r.popupMenu, r.contrlValue, item);
        FontInfo fi;
        GetFontInfo(&fi);
        Rect clip = box;
        InsetRect(&clip, 6, 1);
        // Keeps long item text off the arrow, which starts 16 pixels from the box's right edge;
        // the text stops at 18.
        clip.right = int16_t(clip.right - 12);
        platform::UniqueRgn oldClip;
        GetClip(oldClip.get());
        platform::UniqueRgn inside;
        RectRgn(inside.get(), &clip);
        // Intersected with the clip already in force, so drawing during an update cannot spill
        // outside the area being updated.
        SectRgn(inside.get(), oldClip.get(), inside.get());
        SetClip(inside.get());
        RGBForeColor(&text);
        MoveTo(clip.left, int16_t(midV + (fi.ascent - fi.descent) / 2));
        DrawText(item + 1, 0, item[0]);
        // Put back before the arrow is drawn, because the arrow lies outside the text's clip.
        SetClip(oldClip.get());
        Rect arrow { int16_t(midV - 3), int16_t(box.right - 16), int16_t(midV + 3), int16_t(box.right - 6) };
        ctlArrow(arrow, true, false, text);
        break;
    }
    case platform::ControlKind::Icon: {
        // Erased first (in the port's back colour) so the icon's transparent parts do not keep
        // a previous look.
        EraseRect(&b);
        // Inactive wins over pressed.
        IconTransformType t = !active ? kTransformDisabled : r.contrlHilite == kControlIconPart ? kTransformSelected : kTransformNone;
        if (r.contrlData)
            (void)PlotCIconHandle(&b, kAlignNone, t, reinterpret_cast<CIconHandle>(r.contrlData)); // Nothing to report.
        break;
    }
    }
    TextFont(savedFont);
    TextSize(savedSize);
    TextFace(savedFace);
    SetPenState(&pen);
    RGBForeColor(&savedFore);
}
