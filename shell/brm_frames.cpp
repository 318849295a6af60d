// The program's own window frames: regions, drawing, hit tests and the widgets' hover look.

#include "shell/brm_frames.h"

#include "platform/event/event.h"
#include "platform/files/files.h"
#include "platform/memory/memory.h"
#include "platform/qd/cicon.h"
#include "platform/qd/qd.h"
#include "platform/region/region.h"
#include "platform/text/text.h"
#include "shell/cm_colors.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Frame geometry: the title bar's height above the content, the outer border's width, the
// rounding of the corners and the part of the top that gets the light edge.
constexpr int16_t kBrmFloatBar = 15;
constexpr int16_t kBrmDocBar = 23;
constexpr int16_t kBrmBorder = 3;
constexpr int16_t kBrmDocBottom = 5;
constexpr int16_t kBrmCorner = 16;
constexpr int16_t kBrmLightRows = 9;
constexpr int16_t kBrmFloatGrow = 10;
constexpr int16_t kBrmDocGrow = 15;

enum BrmWidget { kBrmClose = 0, kBrmZoom = 1, kBrmCollapse = 2, kBrmWidgetCount = 3 };

// The widget pictures, loaded once at the first call of either definition; a picture that did
// not load stays null and its widget is drawn as a plain circle.
struct BrmImageRec {
    PixMapHandle pixels;
    PixMapHandle mask;
};
enum BrmImage { kImgRed, kImgCls, kImgYlw, kImgMin, kImgGrn, kImgMax, kImgGry, kImgDis, kImgCount };
char const* const kBrmImageNames[kImgCount] = { "widgred", "widgcls", "widgylw", "widgmin", "widggrn", "widgmax",
    "widggry", "widgdis" };
BrmImageRec g_images[kImgCount] {};
bool g_imagesLoaded = false;

// The hover look belongs to one window at a time.
WindowRef g_hoverWindow = nullptr;
bool g_hovered[kBrmWidgetCount] {};

struct BrmGeomRec {
    bool floating;
    bool border;
    bool resizable;
    bool collapsed;
    Rect content;   // C: the content rectangle, global.
    Rect structure; // The structure's bounds.
};

void brmLoadImages()
{
    if (g_imagesLoaded)
        return;
    g_imagesLoaded = true;
    for (int i = 0; i < kImgCount; ++i) {
        if (OSErr err = brmLoadWidg(kBrmImageNames[i], &g_images[i].pixels, &g_images[i].mask); err != noErr)
            std::fprintf(stderr, "brmLoadWidg(%s): error %d\n", kBrmImageNames[i], int(err));
    }
}

BrmGeomRec brmGeometry(WindowRef w, bool border)
{
    BrmGeomRec g {};
    WindowClass cls = kDocumentWindowClass;
    (void)GetWindowClass(w, &cls); // Ignored: a live window has a class.
    WindowAttributes attrs = 0;
    (void)GetWindowAttributes(w, &attrs); // Ignored: as above.
    g.floating = cls == kFloatingWindowClass;
    g.border = border;
    g.collapsed = IsWindowCollapsed(w);
    g.resizable = (attrs & kWindowResizableAttribute) && !g.collapsed;
    (void)GetWindowBounds(w, kWindowGlobalPortRgn, &g.content); // Ignored: never fails for a live window.
    Rect r = g.content;
    if (g.floating) {
        if (border)
            InsetRect(&r, -kBrmBorder, -kBrmBorder);
        r.top = int16_t(r.top - kBrmFloatBar);
    } else if (border) {
        InsetRect(&r, -kBrmBorder, -kBrmBorder);
        r.top = int16_t(r.top - kBrmDocBar);
        r.bottom = int16_t(r.bottom + kBrmDocBottom);
    } else {
        r.top = int16_t(r.top - kBrmDocBar);
    }
    if (g.collapsed) {
        // Only the title bar (and the border around it) stays.
        r.bottom = int16_t(g.content.top + (border ? kBrmBorder : 0));
    }
    g.structure = r;
    return g;
}

Rect brmTitleBar(BrmGeomRec const& g)
{
    int16_t height = g.floating ? kBrmFloatBar : kBrmDocBar;
    return Rect { g.structure.top, g.structure.left, int16_t(g.structure.top + height), g.structure.right };
}

Rect brmWidgetBox(BrmGeomRec const& g, int widget)
{
    Rect const& b = g.structure;
    if (g.floating) {
        // One row of boxes the size of their pictures, inside the title bar: boxes of different
        // heights would centre their pictures at different heights, and a box reaching below the
        // bar would be erased over the content's top.
        static constexpr int16_t left[] = { 7, 43, 25 };
        return Rect { int16_t(b.top + 3), int16_t(b.left + left[widget]), int16_t(b.top + 14),
            int16_t(b.left + left[widget] + 11) };
    }
    static constexpr int16_t left[] = { 10, 52, 31 };
    return Rect { int16_t(b.top + 5), int16_t(b.left + left[widget]), int16_t(b.top + 25),
        int16_t(b.left + left[widget] + 14) };
}

Rect brmGrowBox(BrmGeomRec const& g)
{
    int16_t side = g.floating ? kBrmFloatGrow : kBrmDocGrow;
    Rect const& c = g.content;
    return Rect { int16_t(c.bottom - side), int16_t(c.right - side), c.bottom, c.right };
}

// r with its top corners rounded (all four when allCorners): the rounded rectangle, joined with
// the plain rectangle from kBrmCorner below the top down to the bottom.
void brmRoundedRgn(WindowRef w, Rect const& r, bool allCorners, RgnHandle out)
{
    {
        // Region recording needs a port; the window's own will do and nothing is drawn.
        platform::PortSaver saver;
        SetPortWindowPort(w);
        OpenRgn();
        FrameRoundRect(&r, kBrmCorner, kBrmCorner);
        CloseRgn(out);
    }
    if (allCorners)
        return;
    Rect lower = r;
    lower.top = int16_t(std::min<int>(r.bottom, r.top + kBrmCorner));
    if (EmptyRect(&lower))
        return;
    platform::UniqueRgn plain;
    RectRgn(plain, &lower);
    UnionRgn(out, plain, out);
}

void brmStructureRgn(WindowRef w, BrmGeomRec const& g, RgnHandle out)
{
    brmRoundedRgn(w, g.structure, !g.floating && g.border && !g.collapsed, out);
}

void brmContentRgn(BrmGeomRec const& g, RgnHandle out)
{
    if (g.collapsed) {
        SetEmptyRgn(out);
        return;
    }
    RectRgn(out, &g.content);
    if (g.resizable) {
        Rect grow = brmGrowBox(g);
        platform::UniqueRgn box;
        RectRgn(box, &grow);
        DiffRgn(out, box, out);
    }
}

bool brmWidgetApplies(WindowRef w, int widget)
{
    WindowAttributes attrs = 0;
    (void)GetWindowAttributes(w, &attrs); // Ignored: a live window has attributes.
    switch (widget) {
    case kBrmClose: return (attrs & kWindowCloseBoxAttribute) != 0;
    case kBrmZoom: return (attrs & kWindowFullZoomAttribute) != 0;
    default: return (attrs & kWindowCollapseBoxAttribute) != 0;
    }
}

// Copies a picture through its mask, centred in box, in black on white so nothing is tinted.
void brmPlot(BrmImage image, Rect const& box)
{
    GrafPtr port = nullptr;
    GetPort(&port);
    BrmImageRec const& img = g_images[image];
    if (!img.pixels || !img.mask) {
        Rect circle { 0, 0, 11, 11 };
        OffsetRect(&circle, int16_t(box.left + (box.right - box.left - 11) / 2),
            int16_t(box.top + (box.bottom - box.top - 11) / 2));
        RGBForeColor(&CMFrameDarkClr);
        PaintOval(&circle);
        return;
    }
    Rect src = (*img.pixels)->bounds;
    int16_t width = int16_t(src.right - src.left), height = int16_t(src.bottom - src.top);
    Rect dst { 0, 0, height, width };
    OffsetRect(&dst, int16_t(box.left + (box.right - box.left - width) / 2),
        int16_t(box.top + (box.bottom - box.top - height) / 2));
    RGBColor black { 0, 0, 0 }, white { 0xFFFF, 0xFFFF, 0xFFFF };
    RGBForeColor(&black);
    RGBBackColor(&white);
    CopyDeepMask(reinterpret_cast<BitMap const*>(*img.pixels), reinterpret_cast<BitMap const*>(*img.mask),
        reinterpret_cast<BitMap const*>(*port->portPixMap), &src, &src, &dst, srcCopy, nullptr);
}

void brmDrawWidget(WindowRef w, BrmGeomRec const& g, int widget, bool hovered)
{
    static constexpr BrmImage colour[] = { kImgRed, kImgGrn, kImgYlw };
    static constexpr BrmImage symbol[] = { kImgCls, kImgMax, kImgMin };
    Rect box = brmWidgetBox(g, widget);
    RGBBackColor(&CMVBackClr);
    EraseRect(&box);
    bool applies = brmWidgetApplies(w, widget);
    bool active = IsWindowHilited(w);
    if (g.floating) {
        if (applies && active)
            brmPlot(hovered ? colour[widget] : kImgGry, box);
        else
            brmPlot(kImgDis, box);
    } else if (applies && (active || hovered)) {
        brmPlot(colour[widget], box);
        if (hovered)
            brmPlot(symbol[widget], box);
    } else {
        brmPlot(kImgDis, box);
    }
    RGBColor black { 0, 0, 0 };
    RGBForeColor(&black);
    RGBBackColor(&CMVBackClr);
}

void brmDrawTitle(WindowRef w, BrmGeomRec const& g)
{
    Str255 title;
    GetWTitle(w, title);
    if (title[0] == 0)
        return;
    Rect bar = brmTitleBar(g);
    TextFont(0);
    TextSize(g.floating ? 11 : 14);
    TextFace(g.floating ? normal : bold);
    TextMode(srcOr);
    // The title keeps clear of the widgets, which are drawn after it: centred in the bar where
    // that leaves it clear, else moved right of them, and cut short with an ellipsis when the
    // space between them and the bar's right end is narrower still.
    int16_t clearLeft = bar.left;
    for (int widget : { kBrmClose, kBrmZoom, kBrmCollapse })
        clearLeft = std::max(clearLeft, int16_t(brmWidgetBox(g, widget).right + 4));
    int16_t const clearRight = int16_t(bar.right - 6);
    if (clearRight <= clearLeft) {
        TextFace(normal);
        return;
    }
    uint8_t length = title[0];
    int16_t width = TextWidth(title + 1, 0, length);
    if (width > clearRight - clearLeft) {
        constexpr uint8_t kEllipsis = 0xC9; // Mac Roman.
        while (length > 0 && TextWidth(title + 1, 0, length) + CharWidth(int16_t(kEllipsis)) > clearRight - clearLeft)
            --length;
        title[++length] = kEllipsis;
        width = TextWidth(title + 1, 0, length);
        if (width > clearRight - clearLeft) {
            TextFace(normal);
            return; // Not even the ellipsis fits.
        }
    }
    title[0] = length;
    int16_t h = int16_t(bar.left + (bar.right - bar.left - width) / 2);
    h = std::min<int16_t>(std::max(h, clearLeft), int16_t(clearRight - width));
    int16_t v = int16_t(bar.bottom - (g.floating ? 5 : 8));
    if (IsWindowHilited(w)) {
        RGBForeColor(&CMFrameLightClr);
        MoveTo(h, int16_t(v + 1));
        DrawText(title + 1, 0, title[0]);
        RGBColor black { 0, 0, 0 };
        RGBForeColor(&black);
    } else {
        RGBForeColor(&CMFrameDarkClr);
    }
    MoveTo(h, v);
    DrawText(title + 1, 0, title[0]);
    TextFace(normal);
}

void brmGreyLine(uint16_t grey, int16_t h1, int16_t v1, int16_t h2, int16_t v2)
{
    RGBColor c { grey, grey, grey };
    RGBForeColor(&c);
    MoveTo(h1, v1);
    LineTo(h2, v2);
}

void brmDrawGrowBox(BrmGeomRec const& g)
{
    Rect box = brmGrowBox(g);
    int16_t step = g.floating ? 3 : 4;
    int16_t right = int16_t(box.right - 1), bottom = int16_t(box.bottom - 1);
    if (!g.border) {
        RGBColor white { 0xFFFF, 0xFFFF, 0xFFFF };
        RGBBackColor(&white);
        EraseRect(&box);
        brmGreyLine(0xD9D9, box.left, bottom, box.left, box.top);
        brmGreyLine(0xD9D9, box.left, box.top, right, box.top);
    }
    // Three diagonal grip lines from the bottom edge up to the right edge, nearest the corner last.
    for (int k = 3; k >= 1; --k) {
        int16_t d = int16_t(k * step);
        if (g.border) {
            brmGreyLine(0x0000, int16_t(right - d), bottom, right, int16_t(bottom - d));
            brmGreyLine(0x7B7B, int16_t(right - d + 1), bottom, right, int16_t(bottom - d + 1));
        } else {
            static constexpr uint16_t greys[] = { 0xD9D9, 0x8787, 0xE9E9 };
            for (int16_t i = 0; i < 3; ++i)
                brmGreyLine(greys[i], int16_t(right - d + i), bottom, right, int16_t(bottom - d + i));
        }
    }
    RGBBackColor(&CMVBackClr);
}

void brmWindowDraw(WindowRef w, BrmGeomRec const& g)
{
    if (g_hoverWindow == w) {
        g_hoverWindow = nullptr;
        std::fill(std::begin(g_hovered), std::end(g_hovered), false);
    }
    PenNormal();
    platform::UniqueRgn structure;
    brmStructureRgn(w, g, structure);
    RGBBackColor(&CMVBackClr);
    EraseRgn(structure);

    platform::UniqueRgn outline;
    if (!g.floating) {
        // The dark lower edge: the outline three times, each a pixel higher and lighter.
        CopyRgn(structure, outline);
        uint16_t grey = CMFrameDarkClr.red;
        uint16_t const step = uint16_t((CMVBackClr.red - CMFrameDarkClr.red) / 3);
        for (int i = 0; i < 3; ++i, grey = uint16_t(grey + step)) {
            RGBColor c { grey, grey, grey };
            RGBForeColor(&c);
            FrameRgn(outline);
            OffsetRgn(outline, 0, -1);
        }
    }
    {
        // The light top edge, kept to the top rows: three times, each a pixel lower and darker.
        platform::UniqueRgn savedClip;
        GetClip(savedClip);
        Rect top { g.structure.top, g.structure.left, int16_t(g.structure.top + kBrmLightRows), g.structure.right };
        ClipRect(&top);
        CopyRgn(structure, outline);
        uint16_t grey = CMFrameLightClr.red;
        uint16_t const step = uint16_t((CMFrameLightClr.red - CMVBackClr.red) / 3);
        for (int i = 0; i < 3; ++i, grey = uint16_t(grey - step)) {
            RGBColor c { grey, grey, grey };
            RGBForeColor(&c);
            FrameRgn(outline);
            OffsetRgn(outline, 0, 1);
        }
        SetClip(savedClip);
    }
    brmDrawTitle(w, g);
    if (g.resizable)
        brmDrawGrowBox(g);
    for (int widget : { kBrmClose, kBrmZoom, kBrmCollapse })
        brmDrawWidget(w, g, widget, false);
    RGBColor black { 0, 0, 0 };
    RGBForeColor(&black);
}

// Makes w the window of the hover look (taking it back from another window first) and draws
// the widgets whose state changes.
void brmSetHover(WindowRef w, BrmGeomRec const& g, int widget, bool hovered)
{
    if (g_hoverWindow != w) {
        if (!hovered)
            return; // Nothing of w shows hovered.
        // The other window's widgets are drawn plain first (its draw clears the look).
        WindowRef old = g_hoverWindow;
        if (old && IsValidWindowPtr(old))
            platform::RedrawWindowFrame(old, kBrmDrawUnhovered);
        g_hoverWindow = w;
        std::fill(std::begin(g_hovered), std::end(g_hovered), false);
    }
    if (g_hovered[widget] == hovered)
        return;
    g_hovered[widget] = hovered;
    brmDrawWidget(w, g, widget, hovered);
    if (!std::any_of(std::begin(g_hovered), std::end(g_hovered), [](bool b) { return b; }))
        g_hoverWindow = nullptr;
}

void brmWindowDrawMessage(WindowRef w, BrmGeomRec const& g, intptr_t param)
{
    if (!IsWindowVisible(w) && param == 0)
        return;
    switch (param) {
    case 0:
        brmWindowDraw(w, g);
        return;
    case wInGoAway:
    case wInZoomIn:
    case wInZoomOut:
    case wInCollapseBox: {
        int widget = param == wInGoAway ? kBrmClose : param == wInCollapseBox ? kBrmCollapse : kBrmZoom;
        bool now = g_hoverWindow == w && g_hovered[widget];
        brmSetHover(w, g, widget, !now);
        return;
    }
    case kBrmDrawHovered:
    case kBrmDrawUnhovered:
        for (int widget : { kBrmClose, kBrmZoom, kBrmCollapse })
            brmSetHover(w, g, widget, param == kBrmDrawHovered);
        return;
    default:
        return;
    }
}

int16_t brmWindowHitTest(WindowRef w, BrmGeomRec const& g, Point pt)
{
    platform::UniqueRgn structure;
    brmStructureRgn(w, g, structure);
    bool inside = PtInRgn(pt, structure);
    bool active = IsWindowHilited(w);
    if (inside && active && g.resizable) {
        Rect grow = brmGrowBox(g);
        if (PtInRect(pt, &grow))
            return wInGrow;
    }
    Rect close = brmWidgetBox(g, kBrmClose);
    Rect zoom = brmWidgetBox(g, kBrmZoom);
    Rect collapse = brmWidgetBox(g, kBrmCollapse);
    Rect strip { close.top, close.left, close.bottom, zoom.right };
    bool hover = inside && PtInRect(pt, &strip);
    if (hover || g_hoverWindow == w)
        platform::RedrawWindowFrame(w, hover ? kBrmDrawHovered : kBrmDrawUnhovered);
    if (!inside)
        return wNoHit;
    // A widget that does not apply is drawn disabled and does nothing: its place is frame.
    if (PtInRect(pt, &close) && brmWidgetApplies(w, kBrmClose))
        return wInGoAway;
    if (PtInRect(pt, &zoom) && brmWidgetApplies(w, kBrmZoom))
        return wInZoomOut;
    if (PtInRect(pt, &collapse) && brmWidgetApplies(w, kBrmCollapse) && active)
        return wInCollapseBox;
    platform::UniqueRgn content;
    brmContentRgn(g, content);
    if (PtInRgn(pt, content))
        return wInContent;
    return wInDrag;
}

OSStatus brmWindowGetRegion(WindowRef w, BrmGeomRec const& g, GetWindowRegionRec* req)
{
    if (!req || !req->winRgn)
        return paramErr;
    RgnHandle out = req->winRgn;
    auto box = [&](Rect const& r) {
        RectRgn(out, &r);
        return noErr;
    };
    switch (req->regionCode) {
    case kWindowTitleBarRgn:
    case kWindowTitleTextRgn:
    case kWindowUpdateRgn:
        SetEmptyRgn(out);
        return noErr;
    case kWindowCloseBoxRgn:
    case kWindowZoomBoxRgn:
    case kWindowCollapseBoxRgn: {
        int widget = req->regionCode == kWindowCloseBoxRgn ? kBrmClose : req->regionCode == kWindowZoomBoxRgn ? kBrmZoom : kBrmCollapse;
        // A widget drawn disabled does nothing: it is frame, not a box.
        if (!brmWidgetApplies(w, widget)) {
            SetEmptyRgn(out);
            return noErr;
        }
        return box(brmWidgetBox(g, widget));
    }
    case kWindowGrowRgn: return box(brmGrowBox(g));
    case kWindowStructureRgn:
        brmStructureRgn(w, g, out);
        return noErr;
    case kWindowContentRgn:
        brmContentRgn(g, out);
        return noErr;
    case kWindowDragRgn: {
        platform::UniqueRgn content;
        brmStructureRgn(w, g, out);
        brmContentRgn(g, content);
        DiffRgn(out, content, out);
        return noErr;
    }
    default:
        return errWindowRegionCodeInvalid;
    }
}

intptr_t brmDefProc(bool border, WindowRef w, int16_t message, intptr_t param)
{
    brmLoadImages();
    if (!IsValidWindowPtr(w))
        return 0;
    switch (message) {
    case kWindowMsgDraw:
    case kWindowMsgDrawInCurrentPort:
        brmWindowDrawMessage(w, brmGeometry(w, border), message == kWindowMsgDraw ? param : 0);
        return 0;
    case kWindowMsgHitTest:
        return brmWindowHitTest(w, brmGeometry(w, border), WindowParamToPoint(param));
    case kWindowMsgDrawGrowOutline:
        if (param) {
            PenNormal();
            FrameRect(reinterpret_cast<Rect const*>(param));
        }
        return 0;
    case kWindowMsgGetFeatures:
        if (param)
            *reinterpret_cast<UInt32*>(param) = kBrmWindowFeatures;
        return intptr_t(kBrmWindowFeatures);
    case kWindowMsgGetRegion:
        return brmWindowGetRegion(w, brmGeometry(w, border), reinterpret_cast<GetWindowRegionRec*>(param));
    case kWindowMsgCleanUp:
        // The hover look must not outlive its window.
        if (g_hoverWindow == w)
            g_hoverWindow = nullptr;
        return 0;
    default:
        // Initialize, drag hilite, modified, state changed, the grow image region and every
        // other message: nothing to do.
        return 0;
    }
}

}

intptr_t brmWindowDef(int16_t, WindowRef window, int16_t message, intptr_t parameter)
{
    return brmDefProc(true, window, message, parameter);
}

intptr_t brmDocEditWindowDef(int16_t, WindowRef window, int16_t message, intptr_t parameter)
{
    return brmDefProc(false, window, message, parameter);
}

WindowRef brmHoverWindow() { return g_hoverWindow; }

void brmForgetWidgets()
{
    for (BrmImageRec& img : g_images) {
        // The pixel maps came from the icon decoder, which frees them with their pixels.
        if (img.pixels || img.mask) {
            auto icon = reinterpret_cast<CIconHandle>(NewHandleClear(sizeof(CIcon)));
            if (icon) {
                (**icon).iconPMap = img.pixels;
                (**icon).iconMask = img.mask;
                DisposeCIcon(icon);
            }
        }
        img = BrmImageRec {};
    }
    g_imagesLoaded = false;
}

OSErr brmLoadWidg(char const* name, PixMapHandle* pixMap, PixMapHandle* mask)
{
    if (!pixMap || !mask || !name)
        return paramErr;
    *pixMap = *mask = nullptr;
    std::string path;
    if (OSErr err = platform::GetBundleResourcePath((std::string(name) + ".png").c_str(), &path); err != noErr)
        return err;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return fnfErr;
    std::vector<uint8_t> bytes;
    uint8_t chunk[4096];
    size_t n;
    // Widget pictures are tiny; a file past a megabyte is not one.
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && bytes.size() < (1u << 20))
        bytes.insert(bytes.end(), chunk, chunk + n);
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed)
        return ioErr;
    CIconHandle icon = nullptr;
    if (OSErr err = platform::DecodeCIcon(bytes.data(), bytes.size(), &icon); err != noErr)
        return err;
    // The pixel maps change hands: the icon record is emptied and freed without them.
    *pixMap = (**icon).iconPMap;
    *mask = (**icon).iconMask;
    (**icon).iconPMap = (**icon).iconMask = nullptr;
    DisposeCIcon(icon);
    return noErr;
}

Boolean brmTrackCloseBox(WindowRef window, Point start)
{
    (void)start;
    if (!IsValidWindowPtr(window))
        return false;
    bool inside = false;
    auto follow = [&] {
        Point p;
        GetMouse(&p);
        platform::PortSaver saver;
        SetPortWindowPort(window);
        LocalToGlobal(&p);
        inside = brmWindowHitTest(window, brmGeometry(window, window->defProc != brmDocEditWindowDef), p) == wInGoAway;
    };
    follow();
    while (WaitMouseUp() && IsValidWindowPtr(window))
        follow();
    if (IsValidWindowPtr(window))
        follow();
    return inside;
}
