// The menu bar: which menus it lists, where their titles and items lie, and Command keys.

#include "platform/menu/menu.h"
#include "platform/identity/identity.h"
#include "platform/menu/menu_internal.h"
#include "platform/qd/qd.h"
#include "platform/text/text.h"
#include "platform/window/window.h"

#include <algorithm>
#include <cctype>

namespace {

using platform::MenuBar;

// Keeps the lists of bar menus and submenus in one shared state, and works out title and item
// rectangles from it on each call instead of storing them, so drawing and hit testing agree.
// Layout runs from the bar's rectangle to the titles, then to a list hanging under a title, then
// to the rows in that list. Changes to the bar repaint it at once, but not before DrawMenuBar has
// been called. Command keys are looked up through the same lists, following submenu ids down from
// the bar.
void menuSetTitle(MenuRec& menu, char const* title) { menu.title = title; }

MenuItemRec menuMakeItem(char const* text, bool enabled, uint8_t cmdKey = 0, MenuCommand command = 0)
{
    MenuItemRec item;
    item.text = text;
    item.enabled = enabled;
    item.cmdKey = cmdKey;
    item.command = command;
    return item;
}

// The application menu: item 1 Preferences and item 3 Quit, titled with the application's name.
std::unique_ptr<MenuRec> menuMakeApplicationMenu()
{
    auto menu = std::make_unique<MenuRec>();
    menu->menuID = kApplicationMenuID;
    std::string const& name = platform::ApplicationName();
    menuSetTitle(*menu, name.c_str());
    menu->items.push_back(menuMakeItem("Preferences\xC9", false, ',', kHICommandPreferences));
    menu->items.push_back(menuMakeItem("-", false));
    menu->items.push_back(menuMakeItem(("Quit " + name).c_str(), true, 'Q', kHICommandQuit));
    return menu;
}

// Help starts without items, and LayOutMenuTitles leaves it out until the program adds one.
std::unique_ptr<MenuRec> menuMakeHelpMenu()
{
    auto menu = std::make_unique<MenuRec>();
    menu->menuID = kHelpMenuID;
    menuSetTitle(*menu, "Help");
    return menu;
}

bool menuListed(std::vector<MenuRef> const& list, MenuRef menu)
{
    return std::find(list.begin(), list.end(), menu) != list.end();
}

void menuInvalidate()
{
    if (MenuBar().drawn)
        platform::DrawMenuBarNow();
}

// Searches depth first, so an item in a submenu wins over a later item of its parent. Submenus are
// found by id and could lead back to a menu above them; the depth limit ends such a loop after
// nine levels (0 to 8).
int32_t menuKeyIn(MenuRef menu, uint8_t key, int depth)
{
    if (!menu || !menu->enabled || depth > 8)
        return 0;
    for (size_t i = 0; i < menu->items.size(); ++i) {
        MenuItemRec const& item = menu->items[i];
        if (item.cmdKey == hMenuCmd) {
            if (int32_t r = menuKeyIn(GetMenuHandle(item.submenuID), key, depth + 1))
                return r;
        } else if (item.enabled && item.cmdKey == key) {
            // Item 3 of menu 129 gives 0x00810003. The item number is at least 1, so a match is
            // nonzero even for menu id 0, which is what lets callers test the result as a
            // condition. Negative ids give negative results.
            return (int32_t(uint16_t(menu->menuID)) << 16) | int32_t(i + 1);
        }
    }
    return 0;
}

// Must match the font, size and face that DrawMenuBarNow sets, or titles would not fit the
// rectangles measured for them.
platform::TextStyleRec menuTitleStyle(MenuRef menu)
{
    return { systemFont, 13, int16_t(menu->menuID == kApplicationMenuID ? bold : normal) };
}

}

platform::MenuBarState& platform::MenuBar()
{
    static MenuBarState state;
    // The platform's two menus are made on the first call, so no separate start-up call is needed.
    if (!state.appMenu) {
        state.appMenu = menuMakeApplicationMenu();
        state.helpMenu = menuMakeHelpMenu();
        state.bar = { state.appMenu.get(), state.helpMenu.get() };
    } else if (std::string const& name = platform::ApplicationName(); state.appMenu->title != name) {
        // The application named itself after the bar was made.
        MenuRec fresh = *menuMakeApplicationMenu();
        // The record is updated in place because the bar holds its address, and so that the items
        // keep their enabled flags. Taking the last item relies on Quit being at the end of the
        // menu.
        state.appMenu->title = fresh.title;
        state.appMenu->items.back().text = fresh.items.back().text;
        state.drawn = false;
    }
    return state;
}

void platform::ResetMenuBar()
{
    // Open lists hold pointers to menus, so they go before the old application and Help menus are
    // freed. Pointers to those two obtained earlier are dead after this call; menus made by the
    // program are unlisted but not freed.
    HideOpenMenus();
    MenuBarState& state = MenuBar();
    state.bar.clear();
    state.submenus.clear();
    state.appMenu = menuMakeApplicationMenu();
    state.helpMenu = menuMakeHelpMenu();
    state.bar = { state.appMenu.get(), state.helpMenu.get() };
    state.helpSystemItems = 0;
    state.hilited = 0;
    state.drawn = false;
}

void platform::MenuChanged(MenuRef menu)
{
    MenuBarState& state = MenuBar();
    if (menuListed(state.bar, menu))
        menuInvalidate();
}

void platform::MenuDisposed(MenuRef menu)
{
    MenuBarState& state = MenuBar();
    // Read before the erase, since afterwards the menu can no longer be found in the bar.
    bool shown = menuListed(state.bar, menu);
    std::erase(state.bar, menu);
    std::erase(state.submenus, menu);
    if (shown)
        menuInvalidate();
}

// Returns a copy, so the caller can change the lists while walking it. Bar menus come first and
// therefore win when a submenu has the same id.
std::vector<MenuRef> platform::AllListedMenus()
{
    MenuBarState& state = MenuBar();
    std::vector<MenuRef> all = state.bar;
    all.insert(all.end(), state.submenus.begin(), state.submenus.end());
    return all;
}

void InsertMenu(MenuRef menu, MenuID beforeID)
{
    if (!platform::MenuLive(menu, __func__))
        return;
    auto& state = platform::MenuBar();
    if (beforeID == hierMenu) {
        if (!menuListed(state.submenus, menu) && !menuListed(state.bar, menu))
            state.submenus.push_back(menu);
        return;
    }
    if (menuListed(state.bar, menu))
        return;
    // Moving a submenu into the bar takes it off the other list, so a menu is in at most one of
    // the two.
    std::erase(state.submenus, menu);
    // Ours stay at the ends: the application menu first, Help last.
    auto end = state.bar.end() - 1;
    // The end iterator points at Help, so inserting there puts the menu just before it.
    auto at = end;
    if (beforeID != 0) {
        // The search skips both platform menus, so naming either id appends. With File and Edit in
        // the bar, inserting before Edit's id gives application, File, new menu, Edit, Help.
        auto it = std::find_if(state.bar.begin() + 1, end, [&](MenuRef m) { return m->menuID == beforeID; });
        if (it != end)
            at = it;
    }
    state.bar.insert(at, menu);
    menuInvalidate();
}

void DeleteMenu(MenuID menuID)
{
    auto& state = platform::MenuBar();
    // Platform menus are excluded by address, not id, so a program menu that shares an id with one
    // of them can still be removed. The submenu list needs no such test because InsertMenu does
    // not put a menu there that is already in the bar.
    auto mine = [&](MenuRef m) { return m->menuID == menuID && m != state.appMenu.get() && m != state.helpMenu.get(); };
    size_t before = state.bar.size();
    std::erase_if(state.bar, mine);
    std::erase_if(state.submenus, [&](MenuRef m) { return m->menuID == menuID; });
    if (state.hilited == menuID)
        state.hilited = 0;
    if (state.bar.size() != before)
        menuInvalidate();
}

MenuRef GetMenuHandle(MenuID menuID)
{
    for (MenuRef m : platform::AllListedMenus())
        if (m->menuID == menuID)
            return m;
    return nullptr;
}

void DrawMenuBar()
{
    // Set before painting; from here on menuInvalidate repaints the bar on changes.
    platform::MenuBar().drawn = true;
    platform::DrawMenuBarNow();
}

void InvalMenuBar() { DrawMenuBar(); }

void HiliteMenu(MenuID menuID)
{
    auto& state = platform::MenuBar();
    if (state.hilited == menuID)
        return;
    state.hilited = menuID;
    menuInvalidate();
}

OSStatus HMGetHelpMenu(MenuRef* outHelpMenu, MenuItemIndex* outFirstCustomItemIndex)
{
    auto& state = platform::MenuBar();
    if (outHelpMenu)
        *outHelpMenu = state.helpMenu.get();
    // Help items are numbered from 1, so with no system items the program's first one is item 1.
    if (outFirstCustomItemIndex)
        *outFirstCustomItemIndex = MenuItemIndex(state.helpSystemItems + 1);
    return noErr;
}

int32_t MenuKey(CharParameter ch)
{
    // The cast to an unsigned byte keeps toupper in its valid range for Mac Roman characters above
    // 0x7F.
    uint8_t key = uint8_t(std::toupper(uint8_t(ch)));
    // Items without a key store 0, so looking up 0 would match the first enabled one of them.
    if (key == 0 || key == hMenuCmd)
        return 0;
    for (MenuRef m : platform::MenuBar().bar) {
        if (int32_t r = menuKeyIn(m, key, 0)) {
            // The highlighted title is the bar menu that led to the item, while the result carries
            // the id of the submenu when the item lies in one.
            HiliteMenu(m->menuID);
            return r;
        }
    }
    return 0;
}

Rect platform::MenuBarRect()
{
    // The window manager places the bar (off the screens, when it shows as the windows' strip).
    if (GrafPtr port = GetMenuBarPort())
        return port->portRect;
    Rect r { 0, 0, kMenuBarHeight, 640 };
    if (GDHandle gd = GetMainDevice())
        r.right = (**gd).gdRect.right;
    r.left = 0;
    return r;
}

std::vector<platform::MenuTitleLayout> platform::LayOutMenuTitles()
{
    std::vector<MenuTitleLayout> out;
    Rect bar = MenuBarRect();
    int16_t h = int16_t(bar.left + 8);
    for (MenuRef m : MenuBar().bar) {
        if (m == MenuBar().helpMenu.get() && m->items.empty())
            continue;
        TextStyleRec style = menuTitleStyle(m);
        // The 20 extra pixels are 10 on either side of the text. Titles 40 and 30 pixels wide in a
        // bar starting at 0 take 8 to 68 and 68 to 118.
        int16_t w = int16_t(StyleTextWidth(style, m->title.data(), int32_t(m->title.size())) + 20);
        out.push_back({ m, Rect { bar.top, h, bar.bottom, int16_t(h + w) } });
        h = int16_t(h + w);
    }
    return out;
}

bool platform::MenuItemIsSeparator(MenuItemRec const& item) { return item.text == "-"; }

Rect platform::MenuListRect(MenuRef menu, int16_t left, int16_t top)
{
    TextStyleRec style { systemFont, 13, 0 };
    int32_t textW = 0, hintW = 0;
    int16_t height = 0;
    for (MenuItemRec const& item : menu->items) {
        if (MenuItemIsSeparator(item)) {
            height = int16_t(height + kMenuSeparatorHeight);
            continue;
        }
        TextStyleRec s = style;
        s.face = item.style;
        textW = std::max(textW, StyleTextWidth(s, item.text.data(), int32_t(item.text.size())));
        std::string hint = MenuKeyHint(item.cmdKey);
        hintW = std::max(hintW, StyleTextWidth(style, hint.data(), int32_t(hint.size())));
        height = int16_t(height + kMenuItemHeight);
    }
    // 22 pixels on the left hold the mark, 24 separate text from hint and 20 pad the right. Text
    // of 80 with a hint of 40 gives 22 + 80 + 64 + 20 = 186; the hint gap is dropped when no item
    // has a hint.
    int32_t width = 22 + textW + (hintW ? 24 + hintW : 0) + 20;
    width = std::max<int32_t>(width, 120);
    // The 8 extra pixels are 4 above the first row and 4 below the last; MenuListItemRect starts
    // at top + 4 to match. Two items and a separator need 20 + 20 + 9 + 8 = 57.
    Rect r { top, left, int16_t(top + height + 8), int16_t(left + width) };
    // Keep the list on the main screen.
    Rect screen = MenuBarRect();
    // Both differences are shifts to the left, and the smaller move wins. On a bar from 0 to 640,
    // a list from 600 to 786 moves by 146 to end at 640, while one from 100 to 900 moves by just
    // 100, keeping its left edge visible.
    if (r.right > screen.right)
        OffsetRect(&r, int16_t(std::max<int32_t>(screen.right - r.right, screen.left - r.left)), 0);
    return r;
}

// Adds up row heights from the top because separators are shorter than items. An item number out
// of range gives an empty rectangle.
Rect platform::MenuListItemRect(MenuRef menu, Rect const& list, int16_t item)
{
    int16_t v = int16_t(list.top + 4);
    for (int16_t i = 1; i <= int16_t(menu->items.size()); ++i) {
        int16_t h = MenuItemIsSeparator(menu->items[size_t(i) - 1]) ? kMenuSeparatorHeight : kMenuItemHeight;
        if (i == item)
            return Rect { v, list.left, int16_t(v + h), list.right };
        v = int16_t(v + h);
    }
    return Rect {};
}

// Returns 0 outside the list and in its top and bottom padding. Separators and disabled items are
// returned like others, so the caller has to test whether the item can be chosen.
int16_t platform::MenuListItemAt(MenuRef menu, Rect const& list, Point pt)
{
    if (!PtInRect(pt, &list))
        return 0;
    for (int16_t i = 1; i <= int16_t(menu->items.size()); ++i) {
        Rect r = MenuListItemRect(menu, list, i);
        if (PtInRect(pt, &r))
            return i;
    }
    return 0;
}

bool platform::GetMenuTitleRect(MenuID menuID, Rect* out)
{
    for (MenuTitleLayout const& t : LayOutMenuTitles()) {
        if (t.menu->menuID == menuID) {
            if (out)
                *out = t.rect;
            return true;
        }
    }
    return false;
}

bool platform::GetMenuItemRect(MenuID menuID, int16_t item, Rect* out)
{
    for (MenuTitleLayout const& t : LayOutMenuTitles()) {
        if (t.menu->menuID != menuID)
            continue;
        if (item < 1 || item > int16_t(t.menu->items.size()))
            return false;
        // Hangs the list from the title's bottom left corner; MenuListRect may still shift it left
        // to fit.
        Rect list = MenuListRect(t.menu, t.rect.left, t.rect.bottom);
        if (out)
            *out = MenuListItemRect(t.menu, list, item);
        return true;
    }
    return false;
}
