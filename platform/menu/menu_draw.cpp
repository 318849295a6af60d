// The look of the menu bar and of dropped-down menus: a light bar in DejaVu Sans, the open title
// highlighted, lists with greyed disabled items, check marks and "Ctrl-Q" hints.

#include "platform/menu/menu_internal.h"
#include "platform/qd/qd.h"
#include "platform/text/text.h"
#include "platform/window/window.h"

#include <algorithm>

namespace {

// Paints the bar into its own port and each open list into an overlay window, taking the
// rectangles from the shared layout functions. ShowOpenMenus compares the lists wanted with those
// it last drew, and creates, repaints or disposes windows only where they differ; HideOpenMenus
// disposes them all. The small helpers set the foreground colour themselves, so callers need not
// restore it between steps.
constexpr RGBColor kBarColor { 0xEEEE, 0xEEEE, 0xEEEE };
constexpr RGBColor kBarLineColor { 0xA0A0, 0xA0A0, 0xA0A0 };
constexpr RGBColor kListColor { 0xFAFA, 0xFAFA, 0xFAFA };
constexpr RGBColor kListFrameColor { 0x8080, 0x8080, 0x8080 };
constexpr RGBColor kHiliteColor { 0x3030, 0x6868, 0xC8C8 };
constexpr RGBColor kTextColor { 0x0000, 0x0000, 0x0000 };
constexpr RGBColor kHiliteTextColor { 0xFFFF, 0xFFFF, 0xFFFF };
constexpr RGBColor kDisabledTextColor { 0x9999, 0x9999, 0x9999 };

void menuFill(Rect const& r, RGBColor const& c)
{
    RGBForeColor(&c);
    PaintRect(&r);
}

// Draws at most 255 bytes of the text; the rest is cut off.
void menuText(std::string const& s, int16_t h, int16_t baseline, RGBColor const& c)
{
    RGBForeColor(&c);
    MoveTo(h, baseline);
    DrawText(s.data(), 0, int16_t(std::min<size_t>(s.size(), 255)));
}

void menuCheck(int16_t h, int16_t midV, RGBColor const& c)
{
    RGBForeColor(&c);
    PenSize(2, 2);
    MoveTo(h, midV);
    LineTo(int16_t(h + 3), int16_t(midV + 3));
    LineTo(int16_t(h + 9), int16_t(midV - 4));
    // Back to a one-pixel pen, which the separator lines and arrows drawn after this rely on.
    PenNormal();
}

void menuArrow(int16_t right, int16_t midV, RGBColor const& c)
{
    RGBForeColor(&c);
    // Five vertical strokes of 9, 7, 5, 3 and 1 pixels form a triangle pointing right. With right
    // at 200 they stand at 186 to 190.
    for (int16_t i = 0; i < 5; ++i) {
        MoveTo(int16_t(right - 14 + i), int16_t(midV - 4 + i));
        LineTo(int16_t(right - 14 + i), int16_t(midV + 4 - i));
    }
}

// Draws a list whose port has the list's top-left at local (0, 0).
void menuDrawList(platform::OpenMenuRec const& open)
{
    MenuRef menu = open.menu;
    Rect list = open.rect;
    // The rectangle comes in global coordinates but the window's port starts at (0, 0), so it is
    // moved there before rows are laid out in it.
    OffsetRect(&list, int16_t(-list.left), int16_t(-list.top));
    menuFill(list, kListColor);
    RGBForeColor(&kListFrameColor);
    FrameRect(&list);
    TextFont(systemFont);
    TextSize(13);
    FontInfo fi;
    GetFontInfo(&fi);
    for (int16_t i = 1; i <= int16_t(menu->items.size()); ++i) {
        MenuItemRec const& item = menu->items[size_t(i) - 1];
        Rect r = platform::MenuListItemRect(menu, list, i);
        // Keeps the highlight off the frame's left and right lines.
        InsetRect(&r, 1, 0);
        int16_t midV = int16_t((r.top + r.bottom) / 2);
        if (platform::MenuItemIsSeparator(item)) {
            RGBForeColor(&kBarLineColor);
            MoveTo(int16_t(r.left + 6), midV);
            LineTo(int16_t(r.right - 7), midV);
            continue;
        }
        bool enabled = menu->enabled && item.enabled;
        // A disabled item is not highlighted even when the mouse is over it.
        bool hilited = enabled && i == open.hilite;
        if (hilited)
            menuFill(r, kHiliteColor);
        RGBColor const& color = hilited ? kHiliteTextColor : enabled ? kTextColor : kDisabledTextColor;
        // Centres the text on the row's middle: with ascent 12 and descent 3 the baseline lies 4
        // pixels below it.
        int16_t baseline = int16_t(midV + (fi.ascent - fi.descent) / 2);
        // The check mark's code is a control character, so it is drawn as strokes; marks from 0x20
        // up are drawn as text.
        if (item.mark == checkMark)
            menuCheck(int16_t(r.left + 6), midV, color);
        else if (item.mark >= 0x20)
            menuText(std::string(1, char(item.mark)), int16_t(r.left + 7), baseline, color);
        TextFace(item.style);
        menuText(item.text, int16_t(r.left + 22), baseline, color);
        // The hint is measured and drawn plain, as MenuListRect assumed when it sized the list.
        TextFace(normal);
        if (item.cmdKey == hMenuCmd) {
            menuArrow(r.right, midV, color);
        } else if (std::string hint = platform::MenuKeyHint(item.cmdKey); !hint.empty()) {
            int16_t w = TextWidth(hint.data(), 0, int16_t(hint.size()));
            menuText(hint, int16_t(r.right - 12 - w), baseline, color);
        }
    }
    RGBForeColor(&kTextColor);
}

// One open list: its window, null when creation failed, and what was last drawn in it.
struct MenuOverlay {
    WindowRef window { nullptr };
    platform::OpenMenuRec shown {};
};

std::vector<MenuOverlay>& menuOverlays()
{
    static std::vector<MenuOverlay> overlays;
    return overlays;
}

}

void platform::DrawMenuBarNow()
{
    GrafPtr port = GetMenuBarPort();
    if (!port)
        return;
    PortSaver saver;
    SetPort(port);
    Rect bar = port->portRect;
    menuFill(bar, kBarColor);
    RGBForeColor(&kBarLineColor);
    MoveTo(bar.left, int16_t(bar.bottom - 1));
    LineTo(int16_t(bar.right - 1), int16_t(bar.bottom - 1));
    TextFont(systemFont);
    TextSize(13);
    FontInfo fi;
    GetFontInfo(&fi);
    MenuBarState& state = MenuBar();
    for (MenuTitleLayout const& t : LayOutMenuTitles()) {
        Rect r = t.rect;
        // Leaves the line along the bar's bottom edge uncovered by a highlight.
        r.bottom = int16_t(r.bottom - 1);
        bool hilited = state.hilited == t.menu->menuID;
        if (hilited)
            menuFill(r, kHiliteColor);
        TextFace(t.menu->menuID == kApplicationMenuID ? bold : normal);
        int16_t baseline = int16_t((r.top + r.bottom) / 2 + (fi.ascent - fi.descent) / 2);
        RGBColor const& color = hilited ? kHiliteTextColor : t.menu->enabled ? kTextColor : kDisabledTextColor;
        menuText(t.menu->title, int16_t(r.left + 10), baseline, color);
    }
    TextFace(normal);
    RGBForeColor(&kTextColor);
}

void platform::ShowOpenMenus(std::vector<OpenMenuRec> const& open)
{
    auto& overlays = menuOverlays();
    // Surplus lists are closed from the end, so the remaining overlays keep the same index as
    // their menus.
    while (overlays.size() > open.size()) {
        DisposeWindow(overlays.back().window);
        overlays.pop_back();
    }
    for (size_t i = 0; i < open.size(); ++i) {
        OpenMenuRec const& want = open[i];
        // An unchanged list is left alone, which avoids repainting on each mouse move. The items
        // are not compared, only the menu's address, the rectangle and the highlight.
        if (i < overlays.size() && overlays[i].shown.menu == want.menu && overlays[i].shown.rect == want.rect
            && overlays[i].shown.hilite == want.hilite)
            continue;
        // A new rectangle needs a new window; a change of highlight or menu in the same place
        // repaints the existing one.
        if (i < overlays.size() && !(overlays[i].shown.rect == want.rect)) {
            DisposeWindow(overlays[i].window);
            overlays[i].window = nullptr;
        }
        if (i >= overlays.size())
            overlays.push_back({});
        // Taken after push_back, which may move the vector's elements.
        MenuOverlay& o = overlays[i];
        if (!o.window) {
            if (CreateNewWindow(kOverlayWindowClass, kWindowNoAttributes, &want.rect, &o.window) != noErr)
                o.window = nullptr;
            if (o.window)
                ShowWindow(o.window);
        }
        // Recorded even without a window, so a failed creation is not tried again until the wanted
        // list changes.
        o.shown = want;
        if (!o.window)
            continue;
        PortSaver saver;
        SetPortWindowPort(o.window);
        menuDrawList(want);
    }
}

void platform::HideOpenMenus()
{
    auto& overlays = menuOverlays();
    for (MenuOverlay& o : overlays)
        if (o.window)
            DisposeWindow(o.window);
    overlays.clear();
}
