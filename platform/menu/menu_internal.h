#pragma once
// Inside the Menu Manager: the bar's state shared by its files.

#include "platform/menu/menu.h"

#include <memory>
#include <vector>

namespace platform {

// Whether menu is one that NewMenu or GetMenu made and DisposeMenu has not freed, or one of the
// platform's own. Null is refused quietly; any other pointer is the caller's fault (call names
// the call for the message) and is never read.
bool MenuLive(MenuRef menu, char const* call);

// A menu or its items changed: the bar is redrawn when it shows the menu.
void MenuChanged(MenuRef menu);
// A menu is being disposed: it is unlisted first, so nothing keeps a dangling pointer.
void MenuDisposed(MenuRef menu);
// The menus of the bar (in order) and then the submenus.
std::vector<MenuRef> AllListedMenus();

struct MenuBarState {
    std::vector<MenuRef> bar;      // In the order shown: the application menu first, Help last.
    std::vector<MenuRef> submenus; // Listed with hierMenu.
    std::unique_ptr<MenuRec> appMenu;
    std::unique_ptr<MenuRec> helpMenu;
    MenuItemIndex helpSystemItems { 0 };
    MenuID hilited { 0 };
    bool drawn { false }; // DrawMenuBar has been called: the bar is shown from then on.
};
MenuBarState& MenuBar();

// Layout, in global coordinates.
struct MenuTitleLayout {
    MenuRef menu;
    Rect rect;
};
std::vector<MenuTitleLayout> LayOutMenuTitles();
constexpr int16_t kMenuItemHeight = 20;
constexpr int16_t kMenuSeparatorHeight = 9;
// The rectangle of a dropped-down menu whose top-left is at (left, top), and its items' rects.
Rect MenuListRect(MenuRef menu, int16_t left, int16_t top);
Rect MenuListItemRect(MenuRef menu, Rect const& list, int16_t item);
int16_t MenuListItemAt(MenuRef menu, Rect const& list, Point pt);
bool MenuItemIsSeparator(MenuItemRec const& item);

// Drawing (menu_draw.cpp). The bar and open menus are drawn into the screen's top layer.
struct OpenMenuRec {
    MenuRef menu;
    Rect rect;      // Global.
    int16_t hilite; // Item under the mouse, 0 for none.
};
void DrawMenuBarNow();
void ShowOpenMenus(std::vector<OpenMenuRec> const& open);
void HideOpenMenus();

}
