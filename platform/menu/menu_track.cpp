// MenuSelect: following the mouse through the bar, the open menu and its submenus.
//
// Pressing on a title opens its menu; dragging onto an item and releasing chooses it. Releasing
// on the title leaves the menu open ("sticky"): a later click on an item chooses it, a click
// elsewhere or Escape closes it. Every wait goes through the event calls, so injected input and
// the headless script drive the loop.

#include "platform/event/event.h"
#include "platform/menu/menu_internal.h"
#include "platform/qd/qd.h"
#include "platform/window/window.h"

#include <algorithm>
#include <cstdlib>

namespace {

using platform::OpenMenuRec;

struct MenuTracker {
    std::vector<OpenMenuRec> open; // open[0] is the bar menu (or the popped-up one), then submenus.
    bool popUp { false };          // No bar menu takes part.

    bool overBarTitle(Point pt, MenuRef* menu) const
    {
        if (popUp) {
            *menu = nullptr;
            return false;
        }
        Rect bar = platform::MenuBarRect();
        if (!PtInRect(pt, &bar))
            return false;
        for (auto const& t : platform::LayOutMenuTitles()) {
            if (PtInRect(pt, &t.rect)) {
                *menu = t.menu;
                return true;
            }
        }
        *menu = nullptr;
        return true;
    }

    void openBarMenu(MenuRef menu)
    {
        open.clear();
        if (!menu) {
            HiliteMenu(0);
            return;
        }
        Rect title {};
        platform::GetMenuTitleRect(menu->menuID, &title);
        HiliteMenu(menu->menuID);
        if (!menu->items.empty())
            open.push_back({ menu, platform::MenuListRect(menu, title.left, title.bottom), 0 });
    }

    // Moves the highlight to what lies under pt; opens the menu of a title and the submenu of an
    // item.
    void follow(Point pt)
    {
        MenuRef titleMenu = nullptr;
        if (overBarTitle(pt, &titleMenu)) {
            if (titleMenu && (open.empty() || open[0].menu != titleMenu))
                openBarMenu(titleMenu);
            else if (!open.empty())
                open.resize(1), open[0].hilite = 0;
            return;
        }
        for (size_t level = open.size(); level-- > 0;) {
            OpenMenuRec& o = open[level];
            int16_t item = platform::MenuListItemAt(o.menu, o.rect, pt);
            if (!item && !PtInRect(pt, &o.rect))
                continue;
            open.resize(level + 1);
            o.hilite = item;
            MenuItemRec const* it = item ? &o.menu->items[size_t(item) - 1] : nullptr;
            if (it && it->cmdKey == hMenuCmd && it->enabled && o.menu->enabled) {
                if (MenuRef sub = GetMenuHandle(it->submenuID); sub && !sub->items.empty()) {
                    Rect itemRect = platform::MenuListItemRect(o.menu, o.rect, item);
                    open.push_back({ sub, platform::MenuListRect(sub, int16_t(o.rect.right - 2), int16_t(itemRect.top - 4)), 0 });
                }
            }
            return;
        }
        if (!open.empty())
            open.back().hilite = 0;
    }

    bool overAny(Point pt) const
    {
        MenuRef m = nullptr;
        if (overBarTitle(pt, &m))
            return true;
        return std::any_of(open.begin(), open.end(), [&](OpenMenuRec const& o) { return PtInRect(pt, &o.rect); });
    }

    int32_t chosen() const
    {
        if (open.empty())
            return 0;
        OpenMenuRec const& o = open.back();
        if (!o.hilite || !o.menu->enabled)
            return 0;
        MenuItemRec const& item = o.menu->items[size_t(o.hilite) - 1];
        if (!item.enabled || item.cmdKey == hMenuCmd || platform::MenuItemIsSeparator(item))
            return 0;
        for (OpenMenuRec const& parent : open)
            if (!parent.menu->enabled)
                return 0;
        return (int32_t(uint16_t(o.menu->menuID)) << 16) | o.hilite;
    }

    void show() { platform::ShowOpenMenus(open); }

    // Follows the mouse while its button is held; returns where it went up (the mouse-up is
    // taken), with the highlight moved there.
    Point followPress();
    // While a menu stays open after a click: the next click or Escape (false while none came).
    static bool nextClick(EventRecord* ev)
    {
        if (!WaitNextEvent(mDownMask | keyDownMask, ev, 1, nullptr))
            return false;
        return ev->what == mouseDown || (ev->message & charCodeMask) == 0x1B;
    }
};

Point menuGlobalMouse()
{
    Point pt;
    GetMouse(&pt);
    GrafPtr port = nullptr;
    GetPort(&port);
    if (port)
        LocalToGlobal(&pt);
    return pt;
}

Point MenuTracker::followPress()
{
    while (StillDown() && !platform::QuitSignalled()) {
        follow(menuGlobalMouse());
        show();
    }
    EventRecord ev {};
    Point pt = GetNextEvent(mUpMask, &ev) ? ev.where : menuGlobalMouse();
    follow(pt);
    return pt;
}

}

int32_t MenuSelect(Point startPt)
{
    MenuTracker tracker;
    tracker.follow(startPt);
    tracker.show();
    bool pressed = true;
    int32_t result = 0;
    for (;;) {
        if (platform::QuitSignalled())
            break;
        if (pressed) {
            Point pt = tracker.followPress();
            result = tracker.chosen();
            MenuRef titleMenu = nullptr;
            bool onTitle = tracker.overBarTitle(pt, &titleMenu) && titleMenu;
            // A click on a title (or a drag that came back to it) leaves the menu open.
            if (result || !onTitle || tracker.open.empty())
                break;
            pressed = false;
            tracker.show();
            continue;
        }
        EventRecord ev {};
        if (MenuTracker::nextClick(&ev)) {
            if (ev.what == keyDown)
                break;
            if (ev.what == mouseDown) {
                MenuRef titleMenu = nullptr;
                bool onTitle = tracker.overBarTitle(ev.where, &titleMenu);
                // A second click on the open menu's title closes it, as does a click elsewhere.
                if (!tracker.overAny(ev.where) || (onTitle && titleMenu == tracker.open[0].menu))
                    break;
                tracker.follow(ev.where);
                tracker.show();
                startPt = ev.where;
                pressed = true;
            }
            continue;
        }
        tracker.follow(menuGlobalMouse());
        tracker.show();
    }
    platform::HideOpenMenus();
    if (!result)
        HiliteMenu(0);
    return result;
}

int32_t PopUpMenuSelect(MenuRef menu, int16_t top, int16_t left, int16_t popUpItem)
{
    if (!menu || menu->items.empty() || !menu->enabled)
        return 0;
    MenuTracker tracker;
    tracker.popUp = true;
    Rect list = platform::MenuListRect(menu, left, top);
    if (popUpItem >= 1 && size_t(popUpItem) <= menu->items.size()) {
        Rect item = platform::MenuListItemRect(menu, list, popUpItem);
        OffsetRect(&list, 0, int16_t(top - item.top));
    }
    // Below the menu bar, and on the screen as far as it fits.
    Rect screen { 0, 0, 480, 640 };
    if (GDHandle gd = GetMainDevice())
        screen = (**gd).gdRect;
    if (list.bottom > screen.bottom)
        OffsetRect(&list, 0, int16_t(screen.bottom - list.bottom));
    if (list.top < kMenuBarHeight)
        OffsetRect(&list, 0, int16_t(kMenuBarHeight - list.top));
    tracker.open.push_back({ menu, list, 0 });
    Point start = menuGlobalMouse();
    tracker.follow(start);
    tracker.show();
    bool pressed = StillDown();
    if (!pressed) {
        // Released already (a click): the release is taken here and the menu stays open.
        EventRecord up {};
        (void)GetNextEvent(mUpMask, &up); // Ignored: there may be none left.
    }
    int32_t result = 0;
    for (;;) {
        if (platform::QuitSignalled())
            break;
        if (pressed) {
            Point pt = tracker.followPress();
            result = tracker.chosen();
            // A click where it pressed (no drag) leaves the menu open for a second click.
            bool still = std::abs(pt.h - start.h) <= 2 && std::abs(pt.v - start.v) <= 2;
            if (result || !still)
                break;
            pressed = false;
            tracker.open.resize(1);
            tracker.open[0].hilite = 0;
            tracker.show();
            continue;
        }
        EventRecord ev {};
        if (MenuTracker::nextClick(&ev)) {
            if (ev.what == keyDown)
                break;
            if (ev.what == mouseDown) {
                if (!tracker.overAny(ev.where))
                    break;
                tracker.follow(ev.where);
                tracker.show();
                start = Point { int16_t(-100), int16_t(-100) }; // The next release chooses or closes.
                pressed = true;
            }
            continue;
        }
    }
    platform::HideOpenMenus();
    return result;
}
