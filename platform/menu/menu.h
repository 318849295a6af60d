#pragma once
// The Menu Manager: menu records, the menu bar at the top of the screen, tracking a choice with the
// mouse and Command-key equivalents (Command is Ctrl on Linux).
//
// A MenuRef is owned by whoever made it (NewMenu, GetMenu) until DisposeMenu. InsertMenu only lists
// it in the bar (or among the submenus); DeleteMenu unlists it without disposing it.
//
// Item texts are Mac Roman bytes. AppendMenu and InsertMenuItem read the toolbox's metacharacters
// (";" separates items, "^" icon, "!" mark, "<" style, "/" command key, "(" disabled); the *Text calls
// (AppendMenuItemText, InsertMenuItemText, SetMenuItemText) take their text literally, so a window
// title from a server that holds ";" or "(" stays one item with exactly that text.
//
// The bar always holds two menus of the platform: the application menu (kApplicationMenuID,
// titled with the application's name: item 1 "Preferences…", item 3 "Quit NAME", Ctrl-Q) first,
// and the Help menu last. Menus inserted at the end go before the Help menu.

#include "platform/mac_types.h"
#include "platform/mac_errors.h"

#include <string>
#include <vector>

using MenuID = int16_t;
using MenuItemIndex = uint16_t;
using MenuCommand = uint32_t;
using CharParameter = int16_t;
using OptionBits = uint32_t;

struct MenuItemRec {
    std::string text;        // Mac Roman, as shown.
    bool enabled { true };
    uint8_t mark { 0 };      // 0 none; checkMark, or any Mac Roman character.
    uint8_t cmdKey { 0 };    // Command-key character (upper case), or hMenuCmd for a submenu item.
    int16_t submenuID { 0 }; // The submenu of a hierarchical item.
    Style style { 0 };
    uint8_t icon { 0 };
    MenuCommand command { 0 }; // The platform's command id ('pref', 'quit'), 0 for none.
};

struct MenuRec {
    MenuID menuID { 0 };
    std::string title;
    bool enabled { true }; // The whole menu (item 0).
    std::vector<MenuItemRec> items;
};
using MenuRef = MenuRec*;
using MenuHandle = MenuRec*;

enum : uint8_t {
    noMark = 0,
    checkMark = 0x12,
    diamondMark = 0x13,
    hMenuCmd = 0x1B, // The command-key byte of an item that opens a submenu.
};

constexpr MenuID kApplicationMenuID = MenuID(45323); // 0xB10B, as a signed id.
// The application menu: Preferences (item 1), a separator, Quit (item 3).
constexpr uint16_t kApplicationMenuPrefsItem = 1;
constexpr uint16_t kApplicationMenuQuitItem = 3;
constexpr MenuID kHelpMenuID = MenuID(-16490);
constexpr int16_t kMenuBarHeight = 22;

enum : OSStatus {
    menuItemNotFoundErr = -5620,
};

constexpr MenuCommand kHICommandPreferences = FourCC("pref");
constexpr MenuCommand kHICommandQuit = FourCC("quit");

// Records.
MenuRef NewMenu(MenuID menuID, ConstStr255Param title);
// A menu from 'MENU' resource resourceID (toolbox layout, see menu_items.cpp); null when it is
// missing or malformed. The caller owns the result.
MenuRef GetMenu(int16_t resourceID);
void DisposeMenu(MenuRef menu);
MenuID GetMenuID(MenuRef menu);
void GetMenuTitle(MenuRef menu, Str255 title);

// Items (1-based; an item out of range is ignored, or reads as empty/disabled).
void AppendMenu(MenuRef menu, ConstStr255Param data);
void InsertMenuItem(MenuRef menu, ConstStr255Param data, int16_t afterItem);
OSStatus AppendMenuItemText(MenuRef menu, ConstStr255Param text);
OSStatus InsertMenuItemText(MenuRef menu, ConstStr255Param text, MenuItemIndex afterItem);
// 'FONT' appends the font families the program draws with (platform::FontFamilies, by name);
// 'DRVR' (desk accessories) appends nothing: there are none.
void AppendResMenu(MenuRef menu, ResType type);
// The font family of a font menu's item (style 0); kFMInvalidFontFamilyErr when the item names
// no family, paramErr for an item out of range.
using FMFontFamily = int16_t;
using FMFontStyle = int16_t;
enum : OSStatus { kFMInvalidFontFamilyErr = -985 };
OSStatus GetFontFamilyFromMenuSelection(MenuRef menu, MenuItemIndex item, FMFontFamily* outFamily, FMFontStyle* outStyle);
void DeleteMenuItem(MenuRef menu, int16_t item);
int16_t CountMenuItems(MenuRef menu);
inline int16_t CountMItems(MenuRef menu) { return CountMenuItems(menu); }
void GetMenuItemText(MenuRef menu, int16_t item, Str255 text);
void SetMenuItemText(MenuRef menu, int16_t item, ConstStr255Param text);
void EnableMenuItem(MenuRef menu, MenuItemIndex item);  // Item 0: the whole menu.
void DisableMenuItem(MenuRef menu, MenuItemIndex item); // Item 0: the whole menu.
inline void EnableItem(MenuRef menu, int16_t item) { EnableMenuItem(menu, MenuItemIndex(item)); }
inline void DisableItem(MenuRef menu, int16_t item) { DisableMenuItem(menu, MenuItemIndex(item)); }
Boolean IsMenuItemEnabled(MenuRef menu, MenuItemIndex item);
void CheckMenuItem(MenuRef menu, int16_t item, Boolean checked);
inline void CheckItem(MenuRef menu, int16_t item, Boolean checked) { CheckMenuItem(menu, item, checked); }
void SetItemMark(MenuRef menu, int16_t item, CharParameter mark);
void GetItemMark(MenuRef menu, int16_t item, CharParameter* mark);
void GetItemCmd(MenuRef menu, int16_t item, CharParameter* cmd);
void GetItemStyle(MenuRef menu, int16_t item, Style* style);
OSErr SetMenuItemHierarchicalID(MenuRef menu, MenuItemIndex item, MenuID submenu);
OSErr GetMenuItemHierarchicalID(MenuRef menu, MenuItemIndex item, MenuID* submenu);

// Command ids of items (the platform's 'pref' and 'quit').
OSStatus SetMenuItemCommandID(MenuRef menu, MenuItemIndex item, MenuCommand command);
// The index-th (1-based) item carrying command, searched in menu (null: every menu of the bar and
// its submenus). Returns menuItemNotFoundErr when none does.
OSStatus GetIndMenuItemWithCommandID(MenuRef menu, MenuCommand command, uint32_t index, MenuRef* outMenu,
    MenuItemIndex* outIndex);
void EnableMenuCommand(MenuRef menu, MenuCommand command);
void DisableMenuCommand(MenuRef menu, MenuCommand command);

// The bar.
// beforeID 0 appends (before the Help menu), hierMenu (-1) lists a submenu, any other id inserts
// before that menu (appending when it is not in the bar). A menu already listed is not listed twice.
constexpr int16_t hierMenu = -1;
void InsertMenu(MenuRef menu, MenuID beforeID);
void DeleteMenu(MenuID menuID);
MenuRef GetMenuHandle(MenuID menuID); // In the bar or among the submenus; null when not listed.
inline MenuRef GetMenuRef(MenuID menuID) { return GetMenuHandle(menuID); }
void DrawMenuBar();
void InvalMenuBar();
void HiliteMenu(MenuID menuID); // 0 unhighlights.
// The platform's Help menu and the number of items it had before the program added its own.
OSStatus HMGetHelpMenu(MenuRef* outHelpMenu, MenuItemIndex* outFirstCustomItemIndex);

// Choosing. Both return (menuID << 16) | item, or 0 when nothing was chosen; the chosen menu's
// title stays highlighted until HiliteMenu(0).
// MenuSelect follows the mouse from startPt (global) while the button is held, pumping events so
// that injected input and the headless script drive it, and redrawing the bar and the open menu.
int32_t MenuSelect(Point startPt);
// The enabled item whose Command-key equivalent is ch (either case), in an enabled menu.
int32_t MenuKey(CharParameter ch);
// A menu popped up at (left, top) global, placed so that item popUpItem (when it is one) lies at
// top; the mouse chooses as in MenuSelect. A click that releases where it pressed leaves the menu
// open until the next click (on an item: chosen; elsewhere: nothing) or Escape. Returns
// (menuID << 16) | item, or 0.
int32_t PopUpMenuSelect(MenuRef menu, int16_t top, int16_t left, int16_t popUpItem);

namespace platform {

// The bar strip in global coordinates ({0, 0, kMenuBarHeight, screen width}).
Rect MenuBarRect();
// Where a title and an item of a bar menu are drawn (global); false when not shown.
bool GetMenuTitleRect(MenuID menuID, Rect* out);
bool GetMenuItemRect(MenuID menuID, int16_t item, Rect* out);
// Forgets every menu of the bar and makes a fresh application and Help menu (tests).
void ResetMenuBar();
// The text shown for a Command-key hint: "Ctrl-Q".
std::string MenuKeyHint(uint8_t cmdKey);

}
