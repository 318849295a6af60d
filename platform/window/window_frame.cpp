// The window manager's own frame: a one-pixel border, a title bar with the title centred, a
// close box at its left, zoom and collapse boxes at its right, and a grow box in the content's
// bottom-right corner of resizable windows. Floating windows have a slimmer bar; modal windows a
// thick border without a bar; plain windows and overlays no frame at all.

#include "platform/window/window.h"

#include "platform/qd/qd.h"
#include "platform/text/text.h"
#include "platform/window/wm_internal.h"

namespace platform {

namespace {

enum class FrameStyle { None, Document, Floating, Modal };

// Look and stacking are decided apart: movable modal and movable alert windows get the document
// frame here, although LayerOfClass puts them in the modal layer. A class without a case falls to
// None and has no frame.
FrameStyle StyleOf(WindowRef w)
{
    switch (w->windowClass) {
    case kDocumentWindowClass:
    case kMovableModalWindowClass:
    case kMovableAlertWindowClass:
        return FrameStyle::Document;
    case kFloatingWindowClass:
    case kUtilityWindowClass:
        return FrameStyle::Floating;
    case kModalWindowClass:
    case kAlertWindowClass:
        return FrameStyle::Modal;
    default:
        return FrameStyle::None;
    }
}

// The height counts the dark line under the bar but not the border row above it. A document bar of
// 20 is 19 filled rows and the line.
int16_t BarHeight(FrameStyle s) { return s == FrameStyle::Document ? 20 : s == FrameStyle::Floating ? 14 : 0; }
int16_t Border(FrameStyle s) { return s == FrameStyle::Modal ? 3 : s == FrameStyle::None ? 0 : 1; }

// Grows the content rectangle outward by the border, and upward by the bar as well. A document
// whose content is top 100, left 50, bottom 300, right 250 gets 79, 49, 301, 251.
Rect StructureRect(WindowRef w, FrameStyle s)
{
    Rect c = WmContentRect(w);
    int16_t b = Border(s);
    Rect r { int16_t(c.top - b - BarHeight(s)), int16_t(c.left - b), int16_t(c.bottom + b), int16_t(c.right + b) };
    // A collapsed window ends where its content would begin, so the bar and upper border remain.
    // Without a frame nothing remains, and WmRecalc must cope with the empty rectangle.
    if (w->collapsed)
        r.bottom = c.top;
    return r;
}

// Drawing, hit testing and region answers all take the boxes from here, so what is seen and what
// is clicked stay in step. A document's boxes start 5 rows down, (20 + 2 - 12) / 2. Its zoom box
// starts 19 pixels left of the right edge and its collapse box 37, whether or not the zoom box is
// shown.
Rect BoxRect(Rect const& st, FrameStyle s, int index)
{
    // index 0 close (left), 1 zoom (rightmost), 2 collapse (left of zoom).
    int16_t size = s == FrameStyle::Document ? 12 : 9;
    int16_t top = int16_t(st.top + (BarHeight(s) + 2 - size) / 2);
    int16_t step = int16_t(size + 6);
    int16_t left = index == 0 ? int16_t(st.left + 7) : int16_t(st.right - 7 - size - (index == 2 ? step : 0));
    return Rect { top, left, int16_t(top + size), int16_t(left + size) };
}

// The grow box lies inside the content rectangle, which is why the content region has to give up
// this corner when the window is resizable.
Rect GrowRect(WindowRef w, FrameStyle s)
{
    Rect c = WmContentRect(w);
    int16_t size = s == FrameStyle::Floating ? 11 : 15;
    return Rect { int16_t(c.bottom - size), int16_t(c.right - size), c.bottom, c.right };
}

// The attribute alone is not enough: frameless and modal frames draw no grow box, and a collapsed
// window has no content corner to put it in.
bool Resizable(WindowRef w, FrameStyle s)
{
    return (w->attributes & kWindowResizableAttribute) && s != FrameStyle::None && s != FrameStyle::Modal
        && !w->collapsed;
}

void Paint(Rect const& r, uint16_t red, uint16_t green, uint16_t blue)
{
    RGBColor c { red, green, blue };
    RGBForeColor(&c);
    PaintRect(&r);
}

void Frame(Rect const& r, uint16_t grey)
{
    RGBColor c { grey, grey, grey };
    RGBForeColor(&c);
    FrameRect(&r);
}

// Draws in global coordinates into the current port. When WmDrawFrame is the caller, the port's
// visible region is the structure less the content, so fills that cross the content leave it
// untouched.
void DrawFrame(WindowRef w, FrameStyle s)
{
    Rect st = StructureRect(w, s);
    bool active = w->hilited;
    PenNormal();
    // The whole structure is filled, not a ring: the clipping set by WmDrawFrame is what leaves
    // just the three-pixel border.
    if (s == FrameStyle::Modal) {
        Paint(st, 0x6060, 0x6C6C, 0x8080);
        Frame(st, 0x2020);
        return;
    }
    Frame(st, active ? 0x3030 : 0x8080);
    // For a document, row 0 is the border, rows 1 to 19 are this fill, row 20 is the line below
    // it, and the content starts at row 21.
    Rect bar { int16_t(st.top + 1), int16_t(st.left + 1), int16_t(st.top + 1 + BarHeight(s) - 1), int16_t(st.right - 1) };
    if (active)
        Paint(bar, 0xB4B4, 0xC6C6, 0xDCDC);
    else
        Paint(bar, 0xE4E4, 0xE4E4, 0xE4E4);
    Rect line { int16_t(bar.bottom), bar.left, int16_t(bar.bottom + 1), bar.right };
    Paint(line, 0x8080, 0x8080, 0x8080);

    // Boxes: drawn only while active, as the toolbox does.
    int16_t textLeft = int16_t(bar.left + 4);
    int16_t textRight = int16_t(bar.right - 4);
    if (active && (w->attributes & kWindowCloseBoxAttribute)) {
        Rect b = BoxRect(st, s, 0);
        Paint(b, 0xD0D0, 0x4040, 0x4040);
        Frame(b, 0x3030);
        textLeft = int16_t(b.right + 4);
    }
    if (active && (w->attributes & kWindowFullZoomAttribute)) {
        Rect b = BoxRect(st, s, 1);
        Paint(b, 0x5050, 0xB0B0, 0x5050);
        Frame(b, 0x3030);
        textRight = int16_t(b.left - 4);
    }
    // This must come after the zoom box: the collapse box lies further left, so its limit on the
    // title is the tighter one and has to win.
    if (active && (w->attributes & kWindowCollapseBoxAttribute)) {
        Rect b = BoxRect(st, s, 2);
        Paint(b, 0xE0E0, 0xC0C0, 0x3030);
        Frame(b, 0x3030);
        textRight = int16_t(b.left - 4);
    }

    // The title, centred in the room the boxes leave.
    if (!w->title.empty() && textRight > textLeft) {
        TextFont(0);
        TextFace(s == FrameStyle::Document ? bold : normal);
        TextSize(s == FrameStyle::Document ? 12 : 9);
        int16_t len = int16_t(std::min<size_t>(w->title.size(), 255));
        int16_t width = TextWidth(w->title.data(), 0, len);
        int16_t room = int16_t(textRight - textLeft);
        // With 200 pixels of room and a title 80 wide, the text starts 60 pixels in. A title wider
        // than the room starts at the room's left edge.
        int16_t h = int16_t(width < room ? textLeft + (room - width) / 2 : textLeft);
        RGBColor ink = active ? RGBColor { 0, 0, 0 } : RGBColor { 0x8080, 0x8080, 0x8080 };
        RGBForeColor(&ink);
        // The clip is narrowed to the bar for the title alone. The grow box, drawn later, lies
        // outside the bar and would vanish if the old clip were not put back.
        UniqueRgn saved;
        GetClip(saved);
        ClipRect(&bar);
        MoveTo(h, int16_t(bar.bottom - (s == FrameStyle::Document ? 5 : 3)));
        DrawText(w->title.data(), 0, len);
        SetClip(saved);
        TextFace(normal);
    }

    if (Resizable(w, s)) {
        Rect g = GrowRect(w, s);
        Paint(g, 0xE4E4, 0xE4E4, 0xE4E4);
        RGBColor grip { 0x6060, 0x6060, 0x6060 };
        RGBForeColor(&grip);
        int16_t step = s == FrameStyle::Floating ? 3 : 4;
        // Diagonals across the corner, each longer than the last: offsets 4, 8 and 12 in a
        // 15-pixel box, 3, 6 and 9 in the 11-pixel one.
        for (int16_t k = step; k < g.right - g.left; k = int16_t(k + step)) {
            MoveTo(int16_t(g.right - 1 - k), int16_t(g.bottom - 1));
            LineTo(int16_t(g.right - 1), int16_t(g.bottom - 1 - k));
        }
    }
    RGBColor black { 0, 0, 0 };
    RGBForeColor(&black);
}

}

// The definition used when a window is made without its own. What the result means depends on the
// message: a part code for a hit test, an error code for a region, and 0 for messages it does not
// handle.
intptr_t StandardWindowDef(int16_t varCode, WindowRef w, int16_t message, intptr_t param)
{
    (void)varCode;
    FrameStyle s = StyleOf(w);
    switch (message) {
    case kWindowMsgDraw:
    case kWindowMsgDrawInCurrentPort:
        // A plain draw is done for hidden windows too, since WmRecalc renders the frame into its
        // own store before the window is shown.
        if (w->visible || message == kWindowMsgDraw)
            DrawFrame(w, s);
        return 0;
    case kWindowMsgHitTest: {
        Point pt = WindowParamToPoint(param);
        Rect st = StructureRect(w, s);
        if (!PtInRect(pt, &st))
            return wNoHit;
        // The grow box is tested before the content because it lies within the content rectangle.
        // An inactive window skips this test.
        if (w->hilited && Resizable(w, s)) {
            Rect g = GrowRect(w, s);
            if (PtInRect(pt, &g))
                return wInGrow;
        }
        // The boxes answer under the same condition as they are drawn, while highlighted. On an
        // inactive window a point on a box falls through to the drag answer below.
        if (BarHeight(s) > 0 && w->hilited) {
            Rect close = BoxRect(st, s, 0);
            Rect zoom = BoxRect(st, s, 1);
            Rect collapse = BoxRect(st, s, 2);
            if ((w->attributes & kWindowCloseBoxAttribute) && PtInRect(pt, &close))
                return wInGoAway;
            if ((w->attributes & kWindowFullZoomAttribute) && PtInRect(pt, &zoom))
                return wInZoomOut;
            if ((w->attributes & kWindowCollapseBoxAttribute) && PtInRect(pt, &collapse))
                return wInCollapseBox;
        }
        if (PtInRgn(pt, w->contRgn))
            return wInContent;
        // What is left is bar or border. Frames with a bar can be dragged by either; the others
        // have nothing to drag by and count the border as content.
        return s == FrameStyle::Modal || s == FrameStyle::None ? wInContent : wInDrag;
    }
    case kWindowMsgGetFeatures:
        if (param)
            *reinterpret_cast<UInt32*>(param) = 0;
        return 1;
    case kWindowMsgGetRegion: {
        auto* req = reinterpret_cast<GetWindowRegionRec*>(param);
        Rect st = StructureRect(w, s);
        switch (req->regionCode) {
        case kWindowStructureRgn:
            RectRgn(req->winRgn, &st);
            return noErr;
        case kWindowContentRgn: {
            Rect c = WmContentRect(w);
            RectRgn(req->winRgn, &c);
            // Taking the corner out of the content puts it in the frame's share of the structure.
            // Otherwise WmDrawFrame would clip the grip away, and owners would be asked to redraw
            // the corner.
            if (Resizable(w, s)) {
                Rect g = GrowRect(w, s);
                UniqueRgn grow;
                RectRgn(grow, &g);
                DiffRgn(req->winRgn, grow, req->winRgn);
            }
            return noErr;
        }
        case kWindowTitleBarRgn:
        case kWindowDragRgn: {
            // Reaches down to the first content row: 20 + 1 = 21 rows for a document. Frameless
            // windows get an empty rectangle.
            Rect bar { st.top, st.left, int16_t(st.top + BarHeight(s) + Border(s)), st.right };
            RectRgn(req->winRgn, &bar);
            return noErr;
        }
        case kWindowCloseBoxRgn:
        case kWindowZoomBoxRgn:
        case kWindowCollapseBoxRgn: {
            // The index serves both BoxRect and the attribute table below, so their orders must
            // match. Highlighting is not considered: an inactive window still reports the region
            // of a box it has.
            int index = req->regionCode == kWindowCloseBoxRgn ? 0 : req->regionCode == kWindowZoomBoxRgn ? 1 : 2;
            WindowAttributes const shownBy[] { kWindowCloseBoxAttribute, kWindowFullZoomAttribute, kWindowCollapseBoxAttribute };
            // A box the frame does not show has no region.
            if (BarHeight(s) <= 0 || (w->attributes & shownBy[index]) == 0) {
                SetEmptyRgn(req->winRgn);
                return noErr;
            }
            Rect b = BoxRect(st, s, index);
            RectRgn(req->winRgn, &b);
            return noErr;
        }
        case kWindowGrowRgn: {
            Rect g = GrowRect(w, s);
            RectRgn(req->winRgn, &g);
            return noErr;
        }
        default:
            // The region is emptied as well as the error returned, so the caller's region holds no
            // leftovers from an earlier use.
            SetEmptyRgn(req->winRgn);
            return errWindowRegionCodeInvalid;
        }
    }
    default:
        return 0;
    }
}

}
