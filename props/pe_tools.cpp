// What a click in the prop editor does: the painting tools on the canvas, the flag switches, the
// colour swatches, the sliders and buttons, the window's boxes; loading a stored or imported prop
// and saving the canvas into the store.

#include "props/pe_editor.h"

#include "platform/cursor/cursor.h"
#include "platform/dialog/dialog.h"
#include "platform/memory/memory.h"
#include "platform/text/text.h"
#include "props/iu_codec.h"
#include "props/pi_import.h"
#include "props/pl_list.h"
#include "props/pm_record.h"
#include "props/pm_store.h"
#include "shell/dvf_offscreen.h"
#include "shell/grp_button.h"
#include "shell/ma_prefs.h"

#include <algorithm>
#include <cstring>

namespace props {

namespace {

// The index in this table is the tool number. peContent looks the clicked control's reference up
// here and hands the index to PeSetTool, so the order has to match the tool constants.
constexpr int16_t kToolRefs[kPeToolCount] = { 1910, 1918, 1911, 1912, 1913, 1922, 1920, 1921, 1914, 1916 };
// Entry k is the flag that switch k stands for. peContent and peAdjustSwitches both index it
// alongside switches[], so the two orders must stay the same.
constexpr uint32_t kSwitchFlags[4] = { kPmFlagHead, kPmFlagTranslucent, kPmFlagAnimated, kPmFlagOwnerBound };
// The range peMoveAnchor holds a balloon anchor to, in prop pixels.
constexpr int16_t kAnchorMinH = -87, kAnchorMaxH = 50, kAnchorMinV = -87, kAnchorMaxV = 62;

BitMap const* bitsOf(GWorldPtr world)
{
    return GetPortBitMapForCopyBits(world);
}

// The result points into the handle's block, so callers take it afresh for each copy and don't
// keep it.
BitMap const* bitsOf(PixMapHandle pm)
{
    return reinterpret_cast<BitMap const*>(*pm);
}

// The colour that paints mask byte level into an 8-bit world (its own table's entry).
RGBColor maskColour(GWorldPtr mask, uint8_t level)
{
    // ctSize is the number of entries less one, so the last valid index equals it and >= is the
    // right test.
    CTabHandle table = (**GetGWorldPixMap(mask)).pmTable;
    if (table && (**table).ctSize >= level)
        return (**table).ctTable[level].rgb;
    // Without a usable table the level is taken as a ramp from white to black: level 0 gives 65535
    // per component, level 255 gives 0. The factor 257 spreads a byte over 16 bits.
    uint16_t const grey = uint16_t((255 - level) * 257);
    return RGBColor { grey, grey, grey };
}

// Draws the same shape into the image (fore colour) and the mask (its level).
template<typename Draw>
void paintBoth(PeInfoHdl record, bool erase, Draw&& draw)
{
    // The callable runs twice, once for each world, so it should do nothing but draw; any state it
    // changed would make image and mask differ. Pen and colour belong to the port, which is why
    // they are set again after the switch to the mask.
    PeInfoRec const& r = **record;
    platform::GWorldSaver saver;
    SetGWorld(r.image, nullptr);
    PenNormal();
    PenSize(int16_t(r.penSize), int16_t(r.penSize));
    RGBForeColor(&r.foreColor);
    draw();
    SetGWorld(r.mask, nullptr);
    PenNormal();
    PenSize(int16_t(r.penSize), int16_t(r.penSize));
    RGBColor const level = maskColour(r.mask, peMaskLevel(r, erase));
    RGBForeColor(&level);
    draw();
    // This puts back the mask world alone. The image world keeps the fore colour, so code that
    // paints there later sets its own colour first.
    ForeColor(blackColor);
    PenNormal();
}

// The point moved up and left by half the pen, so that the pen is centred on it.
Point centred(PeInfoRec const& r, Point p)
{
    // QuickDraw's pen hangs down and to the right of its point. With a pen of 5 the half is 2, so
    // a point at 20 starts at 18 and covers 18 to 22. A pen of 1 isn't moved.
    int16_t const half = r.penSize > 1 ? int16_t(r.penSize / 2) : 0;
    return Point { int16_t(p.v - half), int16_t(p.h - half) };
}

Point mouseLocal(WindowRef window)
{
    platform::PortSaver saver;
    // GetMouse answers in the coordinates of the current port, so the window's port must be set
    // before it is called.
    SetPortWindowPort(window);
    Point p;
    GetMouse(&p);
    return p;
}

Rect normalised(Point a, Point b)
{
    // The order is top, left, bottom, right, so a drag in any direction gives a proper rectangle.
    // Right and bottom are exclusive: two equal points give an empty one.
    return Rect { std::min(a.v, b.v), std::min(a.h, b.h), std::max(a.v, b.v), std::max(a.h, b.h) };
}

// A region in prop coordinates as the canvas shows it (window coordinates).
void propToScreen(PeInfoRec const& r, RgnHandle prop, RgnHandle out)
{
    // The output is emptied first, so it must not be the same region as the input. Each rectangle
    // of the input is then scaled by itself and joined on.
    SetEmptyRgn(out);
    platform::UniqueRgn piece;
    platform::ForEachRect(prop, [&](Rect const& p) {
        // Distance from the visible origin times zoom, plus the canvas origin. With canvas.left
        // 100, visible.left 10 and zoom 3, prop column 12 lands at 100 + 2 * 3 = 106.
        Rect s { int16_t(r.canvas.top + (p.top - r.visible.top) * r.zoom), int16_t(r.canvas.left + (p.left - r.visible.left) * r.zoom),
            int16_t(r.canvas.top + (p.bottom - r.visible.top) * r.zoom), int16_t(r.canvas.left + (p.right - r.visible.left) * r.zoom) };
        RectRgn(piece.get(), &s);
        UnionRgn(out, piece.get(), out);
    });
}

// Rubber band in the window while the button is down; the last local point.
template<typename Band>
Point rubberBand(PeInfoHdl record, Band&& band)
{
    // The band is drawn straight into the window and never into the prop's worlds. The caller
    // paints the real shape from the returned point once the button is up.
    WindowRef window = (*record)->window;
    Point now = mouseLocal(window);
    auto step = [&] {
        now = mouseLocal(window);
        // Redrawing the prop wipes the band of the step before.
        peDrawProp(record);
        platform::PortSaver saver;
        SetPortWindowPort(window);
        platform::UniqueRgn clip, old;
        // Clipping to the canvas keeps a band dragged outside it from drawing over the palette;
        // the old clip is put back after the callback.
        RectRgn(clip.get(), &(*record)->canvas);
        GetClip(old.get());
        SetClip(clip.get());
        band(now);
        SetClip(old.get());
        PenNormal();
        ForeColor(blackColor);
    };
    // One step runs before the wait, so a band shows even for a click without movement.
    step();
    while (WaitMouseUp())
        step();
    // The mouse is read once more after the release, since it may have moved after the last step
    // drawn.
    now = mouseLocal(window);
    return now;
}

// A click outside the selection pulls out a new rectangle. A click inside it drags the selected
// pixels, which are first lifted off the canvas if they don't float yet.
void peSelectTool(PeInfoHdl record, Point local, uint16_t modifiers)
{
    PeInfoRec& r = **record;
    bool const shift = (modifiers & shiftKey) != 0;
    if (!pePtInSelect(r, local)) {
        // Pixels still floating from an earlier drag go back to the canvas before the selection
        // changes under them.
        peMergeSelect(record);
        Point const start = local;
        Point const end = rubberBand(record, [&](Point now) {
            // With shift the new rectangle is added to the selection, so the existing one stays
            // visible during the drag.
            if (shift)
                peDrawSelect(record);
            Rect band = normalised(start, now);
            PenSize(1, 1);
            ForeColor(blackColor);
            FrameRect(&band);
        });
        // Both corners are mapped to prop pixels after the drag. The rectangle is then cut to the
        // prop's square, because PeMapPoint can return points outside it.
        Point a = PeMapPoint(**record, start), b = PeMapPoint(**record, end);
        Rect rect = normalised(a, b);
        Rect const all { 0, 0, kPeSize, kPeSize };
        SectRect(&rect, &all, &rect);
        // A drag that spans no whole prop pixel in one direction is empty, so a plain click
        // outside the selection drops it, with or without shift.
        if (EmptyRect(&rect)) {
            peDropSelect(record);
        } else {
            platform::UniqueRgn add;
            RectRgn(add.get(), &rect);
            if (!(*record)->selection)
                (*record)->selection = NewRgn();
            if (shift)
                UnionRgn((*record)->selection, add.get(), (*record)->selection);
            else
                CopyRgn(add.get(), (*record)->selection);
        }
        peDrawWindow(record);
        return;
    }
    // Lifting happens on the first drag only. Later drags find floatImage set and go straight to
    // moving it.
    if (!r.floatImage) {
        // Lift: the selection shrinks to the pixels that show, which float from now on; the
        // area they came from is cleared.
        peUpdateUndo(record);
        Rect box = (**r.selection).rgnBBox;
        PixMapHandle shape = nullptr;
        if (DVF_CreatePixMap(&shape, &box, gGryClrTbl, 8) != noErr)
            return;
        PeCopyPort port(r);
        // A scratch copy of the mask is turned into a region, so the mask itself stays as it is.
        CopyBits(bitsOf(r.mask), bitsOf(shape), &box, &box, srcCopy, nullptr);
        IuMonoMask(shape);
        platform::UniqueRgn opaque;
        (void)BitMapToRegion(opaque.get(), bitsOf(shape)); // An empty shape lifts nothing.
        DVF_DisposePixMap(shape);
        SectRgn(r.selection, opaque.get(), r.selection);
        // Nothing opaque lay under the selection, so there is nothing to drag and the selection
        // goes.
        if (EmptyRgn(r.selection)) {
            peDropSelect(record);
            peDrawWindow(record);
            return;
        }
        // The box is taken again because the selection may have shrunk; the floating maps are made
        // just large enough for what is left.
        box = (**r.selection).rgnBBox;
        PixMapHandle image = nullptr, mask = nullptr;
        if (DVF_CreatePixMap(&image, &box, nullptr, 32) != noErr)
            return;
        // Both maps must exist before anything on the canvas is cleared. If the second can't be
        // made, the first is released and the pixels stay where they are.
        if (DVF_CreatePixMap(&mask, &box, gGryClrTbl, 8) != noErr) {
            DVF_DisposePixMap(image);
            return;
        }
        // The maps' bounds are in prop coordinates, so the same box serves as source and
        // destination. The selection as mask region keeps unselected pixels in the box out of the
        // float.
        CopyBits(bitsOf(r.mask), bitsOf(mask), &box, &box, srcCopy, r.selection);
        CopyBits(bitsOf(r.image), bitsOf(image), &box, &box, srcCopy, r.selection);
        // From here the record owns both maps.
        r.floatImage = image;
        r.floatMask = mask;
        platform::GWorldSaver saver;
        // The source area becomes black in the image and level 0 in the mask, which makes it
        // transparent.
        SetGWorld(r.image, nullptr);
        ForeColor(blackColor);
        PaintRgn(r.selection);
        SetGWorld(r.mask, nullptr);
        RGBColor const clear = maskColour(r.mask, 0);
        RGBForeColor(&clear);
        PaintRgn(r.selection);
        ForeColor(blackColor);
    }
    // Movement is measured in whole prop pixels from the last point that caused a move. At high
    // zoom, small mouse steps therefore add up until they reach the next pixel and are not lost.
    Point last = PeMapPoint(**record, local);
    auto move = [&] {
        Point p = PeMapPoint(**record, mouseLocal((*record)->window));
        int16_t const dh = int16_t(p.h - last.h), dv = int16_t(p.v - last.v);
        if (!dh && !dv)
            return;
        last = p;
        PeInfoRec& rec = **record;
        // The selection outline and the bounds of both floating maps shift by the same amount. The
        // bounds are the float's position, so moving one without the others would tear them apart.
        OffsetRgn(rec.selection, dh, dv);
        for (PixMapHandle pm : { rec.floatImage, rec.floatMask })
            OffsetRect(&(**pm).bounds, dh, dv);
        peDrawProp(record);
        peDrawSelect(record);
    };
    move();
    while (WaitMouseUp())
        move();
    // A last move after the release picks up the final position.
    move();
    peDrawWindow(record);
}

void pePencil(PeInfoHdl record, Point local, bool erase)
{
    // The first point is painted at once, so a single click leaves a dot. After that each new
    // position is joined to the last by a line, which leaves no gaps when the mouse moves fast.
    Point last = PeMapPoint(**record, local);
    pePaintPoint(last, record, erase);
    peDrawProp(record);
    auto step = [&] {
        Point p = PeMapPoint(**record, mouseLocal((*record)->window));
        // The mouse is still over the same prop pixel, so there is nothing new to paint or redraw.
        if (p.h == last.h && p.v == last.v)
            return;
        pePaintLine(last, p, record, erase);
        last = p;
        peDrawProp(record);
    };
    while (WaitMouseUp())
        step();
    step();
    peDrawWindow(record);
}

void peDropper(PeInfoHdl record, Point local)
{
    auto pick = [&](Point at) {
        // Outside the canvas the colour picked last is kept.
        if (!PtInRect(at, &(*record)->canvas))
            return;
        Point p = PeMapPoint(**record, at);
        platform::GWorldSaver saver;
        // GetCPixel reads from the current port, so the image world is made current and the colour
        // comes from the prop itself, not from its zoomed picture in the window.
        SetGWorld((*record)->image, nullptr);
        GetCPixel(p.h, p.v, &(*record)->foreColor);
    };
    pick(local);
    while (WaitMouseUp())
        pick(mouseLocal((*record)->window));
    peDrawWindow(record);
}

void peBalloon(PeInfoHdl record, Point local)
{
    PeInfoRec& r = **record;
    int which = -1;
    // The loop runs on after a hit, so where balloons overlap the highest index wins. That is also
    // the one peSetupBalloons paints last, and so the one on top.
    for (int i = 0; i < 3; ++i)
        if (r.balloonRgn[i] && PtInRgn(local, r.balloonRgn[i]))
            which = i;
    if (which < 0)
        return;
    if (CursHandle c = GetCursor(1905))
        SetCursor(*c);
    platform::PortSaver saver;
    SetPortWindowPort(r.window);
    Rect const limit = r.canvas;
    int32_t const moved = DragGrayRgn(r.balloonRgn[which], local, &limit, &limit, 0, nullptr);
    // DragGrayRgn returns this value when the button is released outside the slop rectangle, here
    // the canvas. The anchor then stays where it was.
    if (moved == int32_t(0x80008000u))
        return;
    // The low half of the result is the horizontal move and the high half the vertical: 0x0005000A
    // means 10 across and 5 down.
    peMoveAnchor(record, which, int16_t(moved & 0xFFFF), int16_t(moved >> 16));
    // Sample and hit regions are built from the anchors, so they are rebuilt before the window is
    // drawn.
    peSetupBalloons(record);
    peDrawWindow(record);
}

void peShape(PeInfoHdl record, Point local)
{
    uint8_t const tool = (*record)->tool;
    // The preview is drawn in window pixels, so the pen grows with the zoom: a pen of 3 at zoom 4
    // previews 12 pixels wide.
    int16_t const pen = int16_t((*record)->penSize * (*record)->zoom);
    Point const start = local;
    Point const end = rubberBand(record, [&](Point now) {
        PenSize(pen, pen);
        ForeColor(blackColor);
        Rect band = normalised(start, now);
        if (tool == kPeRectangle)
            FrameRect(&band);
        else if (tool == kPeOval)
            FrameOval(&band);
        else {
            // The preview line is shifted by half the pen, as centred does for the painted one.
            // Rectangles and ovals need no shift, because their frames lie inside the rectangle.
            int16_t const half = pen >= 2 ? int16_t(pen / 2) : 0;
            MoveTo(int16_t(start.h - half), int16_t(start.v - half));
            LineTo(int16_t(now.h - half), int16_t(now.v - half));
        }
    });
    // The worlds are painted once, after the release, from the mapped end points. The undo copy
    // was already taken by peCanvasClick.
    Point const a = PeMapPoint(**record, start), b = PeMapPoint(**record, end);
    if (tool == kPeLine) {
        pePaintPoint(a, record, false);
        pePaintLine(a, b, record, false);
    } else if (tool == kPeRectangle) {
        pePaintRect(normalised(a, b), record, false);
    } else {
        pePaintOval(normalised(a, b), record, false);
    }
    peDrawWindow(record);
}

void peImportDone(Handle record, uintptr_t refcon, int flag)
{
    // The editor may have been closed while the import window was open, so it is looked up again.
    // If it is gone the record is disposed here; otherwise peImportProp takes the record over and
    // disposes it on success and failure alike.
    WindowRef editor = reinterpret_cast<WindowRef>(refcon);
    if (!PeRecordOf(editor)) {
        DisposeHandle(record);
        return;
    }
    (void)peImportProp(record, editor, flag != 0); // Ignored: the import window logs its own failures.
}

void peImportClose(uintptr_t refcon)
{
    WindowRef editor = reinterpret_cast<WindowRef>(refcon);
    // Undoes what peContent set when it opened the import window: the stored window is forgotten
    // and the button can be clicked again. An editor closed in the meantime is passed over.
    if (PeInfoHdl record = PeRecordOf(editor)) {
        (*record)->importWindow = nullptr;
        if (ControlRef b = (*record)->buttons[2])
            HiliteControl(b, kControlNoPart);
    }
}

// Tries the switches, the swatches, the controls and last the canvas. False means the click hit
// none of them, and peEvMouseDown then drags the window by its background.
bool peContent(PeInfoHdl record, Point local, EventRecord* event)
{
    PeInfoRec& r = **record;
    WindowRef window = r.window;
    for (int k = 0; k < 4; ++k) {
        GrpButtonCls* sw = r.switches[k];
        if (!sw || !sw->InButton(local, false))
            continue;
        platform::PortSaver saver;
        SetPortWindowPort(window);
        if (!sw->Track())
            return true;
        // A switch in state 0 is on, the same convention peAdjustSwitches uses when it sets the
        // state from the flags.
        if (sw->state == 0)
            (*record)->flags |= kSwitchFlags[k];
        else
            (*record)->flags &= ~kSwitchFlags[k];
        // This flag also decides the level of pixels already painted, so the mask is rewritten at
        // once and the canvas redrawn.
        if (kSwitchFlags[k] == kPmFlagTranslucent) {
            peAdjustMask(record);
            peDrawProp(record);
        }
        sw->Draw();
        return true;
    }
    for (int which = 0; which < 2; ++which) {
        Rect const swatch = which == 0 ? r.foreSwatch : r.backSwatch;
        if (!PtInRect(local, &swatch))
            continue;
        RGBColor& colour = which == 0 ? (*record)->foreColor : (*record)->backColor;
        // The picker works on a copy, so the current colour survives a cancel.
        RGBColor chosen = colour;
        unsigned char const prompt[1] = { 0 };
        if (GetColor(Point { -1, -1 }, prompt, &colour, &chosen)) {
            colour = chosen;
            peDrawWindow(record);
        }
        return true;
    }
    if (!PtInRect(local, &r.canvas)) {
        ControlRef control = nullptr;
        ControlPartCode part = FindControl(local, window, &control);
        if (!control)
            return false;
        int16_t const ref = int16_t(GetControlReference(control));
        // The arrows and page areas use the control's own action procedure, asked for by -1, while
        // a drag of the thumb runs without one. The canvas is drawn again after the release.
        if (ref == kPeVertScroll || ref == kPeHorzScroll) {
            (void)TrackControl(control, local, part == kControlIndicatorPart ? nullptr : reinterpret_cast<ControlActionUPP>(-1));
            peDrawProp(record);
            peDrawSelect(record);
            return true;
        }
        // The slider's value is read after tracking and clamped before it is stored: opacity to 0
        // to 255, which fits a mask byte, and the pen to 1 to 30, so that it can't vanish.
        if (ref == kPeOpacitySlider || ref == kPePenSlider) {
            (void)TrackControl(control, local, nullptr);
            if (ref == kPeOpacitySlider)
                (*record)->opacity = uint16_t(std::clamp<int16_t>(GetControlValue(control), 0, 255));
            else
                (*record)->penSize = uint16_t(std::clamp<int16_t>(GetControlValue(control), 1, 30));
            return true;
        }
        // A button released outside itself does nothing.
        if (TrackControl(control, local, nullptr) == kControlNoPart)
            return true;
        switch (ref) {
        case kPeSaveButton:
            (void)peSaveProp(record); // Logged; the editor stays open.
            return true;
        case kPeCloseButton:
            // The record isn't used after this call, since it belongs to the window being closed.
            PeClose(window);
            return true;
        case kPeImportButton: {
            WindowRef import = PiOpen((*record)->listWindow, peImportDone, peImportClose, uintptr_t(window));
            // The record is looked up again after the import window has opened, and the button is
            // disabled until peImportClose runs. That keeps an editor to one import window at a
            // time.
            if (PeInfoHdl again = PeRecordOf(window); again && import) {
                (*again)->importWindow = import;
                HiliteControl(control, kControlInactivePart);
            }
            return true;
        }
        case kPeClearButton:
            // The float is merged before the undo copy is taken, so undoing the clear brings back
            // those pixels too.
            peMergeSelect(record);
            peDropSelect(record);
            peUpdateUndo(record);
            peErase(record);
            peDrawWindow(record);
            return true;
        default:
            // Controls not handled above may be tool buttons; the position of the reference in the
            // table is the tool to select.
            for (int t = 0; t < kPeToolCount; ++t)
                if (ref == kToolRefs[t]) {
                    PeSetTool(record, uint8_t(t));
                    return true;
                }
            return true;
        }
    }
    peCanvasClick(record, local, event ? event->modifiers : 0);
    return true;
}

}

// Turns a window point into a prop pixel. The result isn't cut to the prop, so a point outside the
// canvas can fall outside 0 to kPeSize; callers that need a limit, such as peBucket and the
// selection tool, apply it themselves.
Point PeMapPoint(PeInfoRec const& r, Point local)
{
    // A zoom below 1 would make the source rectangle of MapPt empty.
    int16_t const zoom = std::max<int16_t>(1, r.zoom);
    int16_t const hScroll = r.hScroll ? GetControlValue(r.hScroll) : 0;
    int16_t const vScroll = r.vScroll ? GetControlValue(r.vScroll) : 0;
    // The scroll values count prop pixels, so they are scaled by the zoom before they are added.
    // With canvas.left 100, hScroll 10 and zoom 4, a click at 130 gives 130 - 100 + 40 - 2 = 68,
    // which maps to column 17.
    Point p { int16_t(local.v - r.canvas.top + vScroll * zoom - zoom / 2), int16_t(local.h - r.canvas.left + hScroll * zoom - zoom / 2) };
    Rect const from { 0, 0, int16_t(kPeSize * zoom), int16_t(kPeSize * zoom) };
    Rect const to { 0, 0, kPeSize, kPeSize };
    MapPt(&p, &from, &to);
    return p;
}

uint8_t peMaskLevel(PeInfoRec const& r, bool erase)
{
    // The order matters: erasing beats everything, and a translucent prop uses its one fixed level
    // whatever the opacity slider says.
    if (erase)
        return 0;
    if (r.flags & kPmFlagTranslucent)
        return kPmTranslucentLevel;
    return uint8_t(std::min<uint16_t>(r.opacity, 255));
}

void pePaintPoint(Point p, PeInfoHdl record, bool erase)
{
    // A line from a point to itself paints one dot the size of the pen.
    pePaintLine(p, p, record, erase);
}

void pePaintLine(Point from, Point to, PeInfoHdl record, bool erase)
{
    Point const a = centred(**record, from), b = centred(**record, to);
    paintBoth(record, erase, [&] {
        MoveTo(a.h, a.v);
        LineTo(b.h, b.v);
    });
}

void pePaintRect(Rect r, PeInfoHdl record, bool erase)
{
    // The frame is drawn inside the rectangle, so unlike a line it isn't shifted by half the pen.
    paintBoth(record, erase, [&] { FrameRect(&r); });
}

void pePaintOval(Rect r, PeInfoHdl record, bool erase)
{
    paintBoth(record, erase, [&] { FrameOval(&r); });
}

// SeedCFill marks the connected area of the clicked colour in a 1-bit map. That map then controls
// which pixels of the image and the mask change. Nothing is drawn in the window; peCanvasClick
// does that afterwards.
void peBucket(Point p, PeInfoHdl record, bool erase)
{
    PeInfoRec const& r = **record;
    Rect const all { 0, 0, kPeSize, kPeSize };
    // The seed has to lie inside the prop, and PeMapPoint doesn't promise that.
    if (!PtInRect(p, &all))
        return;
    PixMapHandle area = nullptr;
    Rect bounds = all;
    if (DVF_CreatePixMap(&area, &bounds, nullptr, 1) != noErr)
        return;
    SeedCFill(bitsOf(r.image), bitsOf(area), &all, &all, p.h, p.v, nullptr, 0);
    // The area takes the mask level of the pencil and, unless erasing, the fore colour.
    uint8_t const level = peMaskLevel(r, erase);
    {
        platform::GWorldSaver saver;
        SetGWorld(r.fillImage, nullptr);
        RGBForeColor(&r.foreColor);
        PaintRect(&all);
        SetGWorld(r.fillMask, nullptr);
        RGBColor const colour = maskColour(r.fillMask, level);
        RGBForeColor(&colour);
        PaintRect(&all);
        ForeColor(blackColor);
    }
    PeCopyPort port(r);
    // Erasing leaves the image's colours alone and sets just the mask to 0 over the area.
    if (!erase)
        CopyMask(bitsOf(r.fillImage), bitsOf(area), bitsOf(r.image), &all, &all, &all);
    PixMapHandle maskMap = GetGWorldPixMap(r.mask);
    uint8_t* maskBase = reinterpret_cast<uint8_t*>((**maskMap).baseAddr);
    // The top two bits of a pixel map's rowBytes are flags, not length, so they are masked off
    // before the value is used as a row stride.
    int32_t const maskRow = (**maskMap).rowBytes & 0x3FFF;
    uint8_t const* areaBase = reinterpret_cast<uint8_t const*>((**area).baseAddr);
    int32_t const areaRow = (**area).rowBytes & 0x3FFF;
    // The area holds eight pixels to a byte, leftmost in the highest bit: x = 10 is byte 1, bit
    // 0x80 >> 2 = 0x20. The mask has one byte per pixel and takes the level directly.
    for (int32_t y = 0; y < kPeSize; ++y)
        for (int32_t x = 0; x < kPeSize; ++x)
            if (areaBase[int64_t(y) * areaRow + (x >> 3)] & (0x80 >> (x & 7)))
                maskBase[int64_t(y) * maskRow + x] = level;
    DVF_DisposePixMap(area);
}

void peZoom(PeInfoHdl record, Point p, bool out)
{
    PeInfoRec& r = **record;
    Rect& v = r.visible;
    if (out) {
        v.right = int16_t(v.right + (v.right - v.left));
        v.bottom = int16_t(v.bottom + (v.bottom - v.top));
        r.zoom = std::max<int16_t>(kPeMinZoom, int16_t(r.zoom - 1));
    } else if (r.zoom < kPeMaxZoom) {
        v.right = int16_t(v.right - (v.right - v.left) / 2);
        v.bottom = int16_t(v.bottom - (v.bottom - v.top) / 2);
        r.zoom = int16_t(r.zoom + 1);
    }
    int16_t const cw = int16_t(r.canvas.right - r.canvas.left), ch = int16_t(r.canvas.bottom - r.canvas.top);
    // extent / zoom is how many prop pixels fit in the canvas, and the bar's maximum is what
    // remains. A canvas 176 wide at zoom 4 shows 44 pixels; a click on column 60 asks for 60 - 22
    // = 38, which centres it unless the clamp holds it at an end.
    auto setBar = [&](ControlRef bar, int16_t extent, int16_t at) {
        if (!bar)
            return;
        int16_t const max = int16_t(std::max(0, kPeSize - extent / r.zoom));
        SetControlMaximum(bar, max);
        // When the whole prop fits there is nothing to scroll, and the bar goes to 0.
        if (max > 0)
            SetControlValue(bar, int16_t(std::clamp(at - extent / r.zoom / 2, 0, int(max))));
        else
            SetControlValue(bar, 0);
    };
    setBar(r.hScroll, cw, p.h);
    setBar(r.vScroll, ch, p.v);
    // The balloons' hit regions are in window coordinates and were made for the old zoom.
    if (r.tool == kPeBalloons)
        peSetupBalloons(record);
    platform::PortSaver saver;
    SetPortWindowPort(r.window);
    InvalWindowRect(r.window, &r.canvas);
    peDrawWindow(record);
}

void peMoveAnchor(PeInfoHdl record, int which, int16_t dh, int16_t dv)
{
    // There are three anchors; any other index is ignored.
    if (which < 0 || which > 2)
        return;
    Point& a = (*record)->anchors[which];
    // The offset is halved, with the fraction cut towards zero, so a move of 1 changes nothing. An
    // anchor at h 45 moved by 20 would reach 55 and is held at 50.
    a.h = int16_t(std::clamp<int>(a.h + dh / 2, kAnchorMinH, kAnchorMaxH));
    a.v = int16_t(std::clamp<int>(a.v + dv / 2, kAnchorMinV, kAnchorMaxV));
}

// Draws the three sample balloons into a separate image and mask, so the prop itself isn't
// touched, and records for each the window region in which peBalloon can grab it. It must run
// again whenever the anchors or the zoom change.
void peSetupBalloons(PeInfoHdl record)
{
    PeInfoRec& r = **record;
    platform::GWorldSaver saver;
    Rect const all { 0, 0, kPeSize, kPeSize };
    SetGWorld(r.sampleImage, nullptr);
    ForeColor(blackColor);
    PaintRect(&all);
    SetGWorld(r.sampleMask, nullptr);
    RGBColor const clear = maskColour(r.sampleMask, 0);
    RGBForeColor(&clear);
    PaintRect(&all);
    // The font is set in the sample mask's port, which is current here, because GetFontInfo and
    // StringWidth below measure with the current port's font.
    TextFont(applFont);
    TextSize(10);
    FontInfo fi;
    GetFontInfo(&fi);
    int16_t const lineHeight = int16_t(fi.ascent + fi.descent + fi.leading);
    // A Pascal string: the first byte is its length, 6. Its width sizes the three boxes.
    unsigned char const speech[] = "\x06Speech";
    int16_t const width = StringWidth(speech);
    RGBColor const opaque = maskColour(r.sampleMask, 255);
    for (int i = 0; i < 3; ++i) {
        Point const a = r.anchors[i];
        // For an anchor at 0, 0 and a line height of 12 the box runs from 58 to 86 vertically and
        // starts at column 100; its right edge follows from the text width.
        Rect box { int16_t(a.v + 70 - lineHeight), int16_t(a.h + 100), int16_t(a.v + 86), int16_t(a.h + 100 + width) };
        platform::UniqueRgn shape;
        // Between OpenRgn and CloseRgn the framing calls are collected into the region and draw
        // nothing.
        OpenRgn();
        // The third balloon has square corners, the other two rounded ones.
        if (i == 2)
            FrameRect(&box);
        else
            FrameRoundRect(&box, 32, 32);
        CloseRgn(shape.get());
        if (i == 0) {
            // The tail: a triangle from the box's lower left towards (h + 90, v + 96).
            Point const tri[3] = { { int16_t(box.bottom - 6), int16_t(box.left + 4) }, { int16_t(box.bottom - 2), int16_t(box.left + 14) },
                { int16_t(a.v + 96), int16_t(a.h + 90) } };
            platform::UniqueRgn tail;
            platform::PolygonToRgn(tri, 3, tail.get());
            UnionRgn(shape.get(), tail.get(), shape.get());
        } else if (i == 1) {
            // Three ovals of decreasing size trailing down and left.
            for (int k = 0; k < 3; ++k) {
                // The sizes come out as 7, 5 and 3, with tops 1, 6 and 11 below the box and each
                // one 6 further left.
                int16_t const size = int16_t(7 - 2 * k);
                Rect o { int16_t(box.bottom + 1 + 5 * k), int16_t(box.left - 4 - 6 * k), 0, 0 };
                o.bottom = int16_t(o.top + size);
                o.right = int16_t(o.left + size);
                platform::UniqueRgn dot;
                OpenRgn();
                FrameOval(&o);
                CloseRgn(dot.get());
                UnionRgn(shape.get(), dot.get(), shape.get());
            }
        }
        // The shape is made opaque in the mask, then filled white with a black outline in the
        // image.
        SetGWorld(r.sampleMask, nullptr);
        RGBForeColor(&opaque);
        PaintRgn(shape.get());
        SetGWorld(r.sampleImage, nullptr);
        ForeColor(whiteColor);
        PaintRgn(shape.get());
        ForeColor(blackColor);
        FrameRgn(shape.get());
        // The hit region is where the canvas shows the sample, at the zoom and scroll it is
        // drawn at.
        if (!r.balloonRgn[i])
            r.balloonRgn[i] = NewRgn();
        // The shape is cut to the prop's square after painting, so parts that the canvas can't
        // show can't be grabbed either.
        platform::UniqueRgn inside;
        RectRgn(inside.get(), &all);
        SectRgn(shape.get(), inside.get(), shape.get());
        propToScreen(r, shape.get(), r.balloonRgn[i]);
    }
    ForeColor(blackColor);
}

// Sets painted pixels to one level and leaves transparent ones at 0. Differences in opacity are
// lost for good: a pixel painted at 80 comes out at 255 after the translucent switch has gone on
// and off again.
void peAdjustMask(PeInfoHdl record)
{
    PixMapHandle pm = GetGWorldPixMap((*record)->mask);
    uint8_t* base = reinterpret_cast<uint8_t*>((**pm).baseAddr);
    int32_t const rowBytes = (**pm).rowBytes & 0x3FFF;
    uint8_t const level = ((*record)->flags & kPmFlagTranslucent) ? kPmTranslucentLevel : 255;
    for (int32_t y = 0; y < kPeSize; ++y)
        for (int32_t x = 0; x < kPeSize; ++x)
            if (uint8_t& b = base[int64_t(y) * rowBytes + x]; b != 0)
                b = level;
}

void peAdjustSwitches(PeInfoHdl record)
{
    platform::PortSaver saver;
    SetPortWindowPort((*record)->window);
    for (int k = 0; k < 4; ++k)
        if (GrpButtonCls* sw = (*record)->switches[k]) {
            // State 0 shows the switch as on. peContent reads it the same way.
            sw->state = ((*record)->flags & kSwitchFlags[k]) ? 0 : 1;
            sw->Draw();
        }
}

void PeSetTool(PeInfoHdl record, uint8_t tool)
{
    if (tool >= kPeToolCount)
        return;
    // Floating pixels are put back before the tool changes, since no other tool moves them.
    peMergeSelect(record);
    peDropSelect(record);
    (*record)->tool = tool;
    // The samples must be built for the current anchors before the window is drawn with this tool.
    if (tool == kPeBalloons)
        peSetupBalloons(record);
    peDrawWindow(record);
}

void peCanvasClick(PeInfoHdl record, Point local, uint16_t modifiers)
{
    // Option reverses some tools: the pencil and the bucket erase, and the zoom tool zooms out.
    bool const option = (modifiers & optionKey) != 0;
    uint8_t const tool = (*record)->tool;
    // Only tools that change pixels take the undo copy; the selection tool takes it when it lifts.
    switch (tool) {
    case kPePencil:
    case kPeEraser:
    case kPeBucket:
    case kPeRectangle:
    case kPeOval:
    case kPeLine:
        peUpdateUndo(record);
        break;
    default:
        break;
    }
    switch (tool) {
    case kPePencil:
        pePencil(record, local, option);
        break;
    case kPeEraser: {
        // The eraser borrows the pencil with a pen of about 16 window pixels, whatever the zoom: 4
        // prop pixels at zoom 4, and at least 1. The user's pen size is put back afterwards.
        uint16_t const pen = (*record)->penSize;
        (*record)->penSize = uint16_t(std::max(1, 16 / std::max<int16_t>(1, (*record)->zoom)));
        pePencil(record, local, true);
        (*record)->penSize = pen;
        break;
    }
    case kPeBucket:
        // peBucket changes just the worlds, so the window is drawn here.
        peBucket(PeMapPoint(**record, local), record, option);
        peDrawWindow(record);
        break;
    case kPeDropper:
        peDropper(record, local);
        break;
    case kPeBalloons:
        peBalloon(record, local);
        break;
    case kPeRectangle:
    case kPeOval:
    case kPeLine:
        peShape(record, local);
        break;
    case kPeZoom:
        peZoom(record, PeMapPoint(**record, local), option);
        break;
    case kPeSelect:
        peSelectTool(record, local, modifiers);
        break;
    default:
        break;
    }
}

OSStatus peEvMouseDown(WindowRef window, int16_t part, EventRecord* event, Boolean* handled)
{
    // Returns without touching handled when the window has no editor record or there is no event.
    PeInfoHdl record = PeRecordOf(window);
    if (!record || !event)
        return noErr;
    // Editors float, so going from one to another activates nothing: the editor clicked is the
    // one the list's Paste and Undo reach from now on.
    PlEditActive((*record)->listWindow, window);
    // Remembers the top left corner of the content after a drag. Without preferences, or if the
    // bounds can't be read, nothing is stored.
    auto savePlace = [&] {
        Rect content;
        if (maPrefs && GetWindowBounds(window, kWindowContentRgn, &content) == noErr) {
            maPrefs->settings.propEditorPos = Point { content.top, content.left };
            (void)maPrefs->Save(); // Ignored: kept in memory and saved with the next change.
        }
    };
    switch (part) {
    case inContent: {
        Point local = event->where;
        {
            // GlobalToLocal converts for the current port, so the editor's port is set for the
            // call.
            platform::PortSaver saver;
            SetPortWindowPort(window);
            GlobalToLocal(&local);
        }
        // The click hit nothing in the window, so its background works as a drag bar.
        if (!peContent(record, local, event)) {
            DragWindow(window, event->where, nullptr);
            savePlace();
        }
        break;
    }
    case inDrag:
        DragWindow(window, event->where, nullptr);
        savePlace();
        break;
    case inGrow: {
        Rect limits { kPeGrowMinHeight, kPeGrowMinWidth, 32767, 32767 };
        // GrowWindow returns 0 when the size didn't change. Otherwise the low half is the width
        // and the high half the height.
        if (int32_t size = GrowWindow(window, event->where, &limits); size != 0) {
            int16_t width = int16_t(size & 0xFFFF), height = int16_t(size >> 16);
            // The canvas is kept square: the larger of its two sides wins.
            int16_t const side = std::max<int16_t>(int16_t(width - 186), height);
            width = int16_t(side + 186);
            height = side;
            SizeWindow(window, width, height, true);
            peResizeLcl(record, width, height, true);
        }
        break;
    }
    case inGoAway:
        if (TrackGoAway(window, event->where))
            PeClose(window);
        break;
    case inZoomIn:
    case inZoomOut:
        if (TrackBox(window, event->where, part)) {
            // The ideal size shows the whole prop at the current zoom, with the palette beside it.
            Point ideal { int16_t((*record)->zoom * kPeSize), int16_t((*record)->zoom * kPeSize + kPePaletteWidth) };
            bool const standard = IsWindowInStandardState(window, &ideal, nullptr);
            (void)ZoomWindowIdeal(window, standard ? inZoomIn : inZoomOut, &ideal); // Ignored: a valid part.
            Rect port;
            // The size is read back from the window, because zooming may settle on something other
            // than the ideal.
            GetWindowPortBounds(window, &port);
            peResizeLcl(record, int16_t(port.right - port.left), int16_t(port.bottom - port.top), false);
        }
        break;
    default:
        // Other parts leave handled as it was, so the caller can still deal with the click.
        return noErr;
    }
    if (handled)
        *handled = true;
    return noErr;
}

OSErr peSaveProp(PeInfoHdl record)
{
    // Floating pixels have to be back in the worlds first, or the saved prop would lack them.
    peMergeSelect(record);
    peDropSelect(record);
    peDrawWindow(record);
    PeInfoRec const& r = **record;
    Handle prop = nullptr;
    if (OSErr err = PmPixmapToProp(GetGWorldPixMap(r.image), GetGWorldPixMap(r.mask), &prop, true); err != noErr) {
        peLog("saving prop", err); // An empty canvas has nothing to save.
        return err;
    }
    PmPropRec header {};
    // The new record's header is read back, completed with the editor's flags, anchors and time,
    // and written again before the record goes to the store.
    if (!PmReadHeader(prop, &header)) {
        DisposeHandle(prop);
        peLog("saving prop", paramErr);
        return paramErr;
    }
    // Only the user's flags pass from the editor: the coding flags are the new record's own.
    header.flags |= r.flags & kPeUserFlags;
    // An owner-bound prop also carries the editor's community hash as its creator.
    if (header.flags & kPmFlagOwnerBound)
        header.creatorHash = r.communityHash;
    header.version = PmDateTime();
    for (int i = 0; i < 3; ++i)
        header.anchors[i] = r.anchors[i];
    PmWriteHeader(prop, header);
    // An edited prop is stored under a new identifier (peers cache props by identifier), in
    // its own place in the list.
    OSErr err = r.editing ? PmSaveProp(int(r.editIndex), prop) : PmNewProp(prop, true);
    // The handle stays this function's own, so it is released whether or not storing it worked.
    DisposeHandle(prop);
    if (err != noErr) {
        peLog("saving prop", err);
        return err;
    }
    // The list is refreshed after a successful save only.
    PlUpdateList(r.listWindow);
    return noErr;
}

// Takes over the record and disposes it on success and failure alike, so callers must not use it
// afterwards. The prop is either merged into the canvas or, with asSelection, left floating as a
// selection that can be dragged.
OSErr peImportProp(Handle record, WindowRef editor, bool asSelection)
{
    PeInfoHdl rec = PeRecordOf(editor);
    if (!rec || !record) {
        DisposeHandle(record);
        return paramErr;
    }
    peMergeSelect(rec);
    peDropSelect(rec);
    PmPropRec header {};
    // A prop without width or height has no pixels to place and is refused.
    if (!PmReadHeader(record, &header) || header.width < 1 || header.height < 1) {
        DisposeHandle(record);
        return paramErr;
    }
    // The prop goes to the offset in its header: v 10, h 20, height 40 and width 30 give rows 10
    // to 50 and columns 20 to 50.
    Rect target { header.v, header.h, int16_t(header.v + header.height), int16_t(header.h + header.width) };
    PixMapHandle image = nullptr, mask = nullptr;
    OSErr err = DVF_CreatePixMap(&image, &target, nullptr, 32);
    // Each step runs only if the one before succeeded, so a single check below cleans up whatever
    // was created.
    if (err == noErr)
        err = DVF_CreatePixMap(&mask, &target, gGryClrTbl, 8);
    if (err == noErr)
        err = PmPropToPixmap(record, image, mask);
    // Pixels and header have been copied out by now, so the record is no longer needed.
    DisposeHandle(record);
    if (err != noErr) {
        if (image)
            DVF_DisposePixMap(image);
        if (mask)
            DVF_DisposePixMap(mask);
        return err;
    }
    // The undo copy is taken after decoding has succeeded, so a broken record doesn't replace the
    // existing one.
    peUpdateUndo(rec);
    PeInfoRec& r = **rec;
    PeCopyPort port(r);
    Rect const all { 0, 0, kPeSize, kPeSize };
    Rect place = target;
    // The part of the prop that lies on the canvas; the merging branch copies no more than this.
    SectRect(&place, &all, &place);
    PixMapHandle shape = nullptr;
    if (DVF_CreatePixMap(&shape, &target, gGryClrTbl, 8) == noErr) {
        CopyBits(bitsOf(mask), bitsOf(shape), &target, &target, srcCopy, nullptr);
        IuMonoMask(shape);
    }
    if (asSelection && shape) {
        RgnHandle selection = NewRgn();
        (void)BitMapToRegion(selection, bitsOf(shape)); // An empty prop gives no selection.
        if (EmptyRgn(selection)) {
            DisposeRgn(selection);
            DVF_DisposePixMap(image);
            DVF_DisposePixMap(mask);
        } else {
            // The record takes ownership of the region and both maps. The local map pointers are
            // cleared so that the clean-up below doesn't dispose them.
            r.selection = selection;
            r.floatImage = image;
            r.floatMask = mask;
            // The selection tool becomes active, so that the next drag moves the imported piece.
            r.tool = kPeSelect;
            image = mask = nullptr;
        }
    } else if (shape && !EmptyRect(&place)) {
        // srcOr combines the new mask with what is there instead of replacing it, so existing
        // pixels around the prop stay opaque. The image is copied only where the prop's shape is
        // set.
        CopyBits(bitsOf(mask), bitsOf(r.mask), &place, &place, srcOr, nullptr);
        CopyMask(bitsOf(image), bitsOf(shape), bitsOf(r.image), &place, &place, &place);
    }
    if (shape)
        DVF_DisposePixMap(shape);
    if (image)
        DVF_DisposePixMap(image);
    if (mask)
        DVF_DisposePixMap(mask);
    // The coding flags of the record are its own; only the user's pass to the editor.
    (*rec)->flags |= header.flags & kPeUserFlags;
    // The flags may have changed, so the switches are brought into line with them.
    peAdjustSwitches(rec);
    peDrawWindow(rec);
    return noErr;
}

WindowRef PeEdit(WindowRef list, uint32_t index, bool flag)
{
    Handle prop = nullptr;
    // The prop is fetched, converted and checked before a window is opened, so a bad entry doesn't
    // flash up an empty editor.
    OSErr err = PmGetIdxProp(int(index), &prop);
    if (err == noErr)
        err = PmPropToHost(prop);
    PmPropRec header {};
    if (err == noErr && !PmReadHeader(prop, &header))
        err = paramErr;
    if (err != noErr) {
        DisposeHandle(prop);
        peLog("opening prop edit window", err);
        return nullptr;
    }
    WindowRef window = PeOpen(list, flag);
    if (!window) {
        DisposeHandle(prop);
        return nullptr;
    }
    // With editing and editIndex set, peSaveProp replaces this entry in the list instead of adding
    // a new one.
    PeInfoHdl record = PeRecordOf(window);
    (*record)->editing = 1;
    (*record)->editIndex = index;
    // peImportProp doesn't pass on the anchors, so they are copied from the header here.
    for (int i = 0; i < 3; ++i)
        (*record)->anchors[i] = header.anchors[i];
    // The record belongs to peImportProp from here on, even if it fails, so the error path closes
    // the window and leaves the handle alone.
    if (err = peImportProp(prop, window, false); err != noErr) {
        peLog("opening prop edit window", err);
        PeClose(window);
        return nullptr;
    }
    // An edit starts with nothing to undo.
    peUpdateUndo(record);
    return window;
}

}
