// Menu records and their items: making menus, the toolbox metacharacters, and the 'MENU' resource.

#include "platform/menu/menu.h"
#include "platform/be_reader.h"
#include "platform/menu/menu_internal.h"
#include "platform/text/text.h"
#include "platform/memory/memory.h"
#include "platform/pstring.h"
#include "platform/qd/qd_types.h"
#include "platform/resource/resource.h"
#include "platform/verify.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <unordered_set>
#include <memory>

namespace {

// Every menu NewMenu or GetMenu made and DisposeMenu has not freed.
std::unordered_set<MenuRef>& menuMade()
{
    // Holds addresses for comparison, so a stale pointer can be looked up without being read. The
    // platform's application and Help menus are not in it, which is why menuLive tests them
    // separately.
    static std::unordered_set<MenuRef> menus;
    return menus;
}

// A menu a caller hands over: null is refused quietly, a pointer that is not a live menu (made
// here, or the platform's own) is the caller's fault and is never read.
bool menuLive(MenuRef menu, char const* call)
{
    auto& state = platform::MenuBar();
    bool const live = menu
        && (menuMade().count(menu) != 0 || menu == state.appMenu.get() || menu == state.helpMenu.get());
    return platform::VerifyLive(menu, live, call, "menu");
}

}

bool platform::MenuLive(MenuRef menu, char const* call)
{
    return menuLive(menu, call);
}

namespace {

// Turns a 1-based item number into a pointer, or null when the menu is not live or the number is
// out of range. The pointer holds until items are inserted or deleted, since the vector may move
// them.
MenuItemRec* menuItem(MenuRef menu, int item, char const* call)
{
    if (!menuLive(menu, call) || item < 1 || size_t(item) > menu->items.size())
        return nullptr;
    return &menu->items[size_t(item) - 1];
}

// Unknown letters add no style. The caller combines the results, so "<B<I" gives bold italic.
Style menuStyleFor(char c)
{
    switch (c) {
    case 'B': return bold;
    case 'I': return italic;
    case 'U': return underline;
    case 'O': return outline;
    case 'S': return shadow;
    default: return 0;
    }
}

// One item from its metacharacter form. A divider ("-" or "(-") is a disabled item named "-".
MenuItemRec menuParseItem(std::string_view s)
{
    MenuItemRec item;
    // A metacharacter takes the next byte as its argument whatever that byte is, and is dropped
    // when it stands last. "(Save/S" gives a disabled item "Save" with key S.
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        bool hasArg = i + 1 < s.size();
        switch (c) {
        case '^':
            if (hasArg)
                item.icon = uint8_t(s[++i]);
            break;
        case '!':
            if (hasArg)
                item.mark = uint8_t(s[++i]);
            break;
        case '<':
            if (hasArg)
                item.style |= menuStyleFor(s[++i]);
            break;
        case '/':
            if (hasArg)
                item.cmdKey = uint8_t(std::toupper(uint8_t(s[++i])));
            break;
        case '(':
            item.enabled = false;
            break;
        default:
            item.text.push_back(c);
        }
    }
    // For a submenu item the mark byte carries the submenu's id, so 5 as the mark means submenu 5
    // and no mark is shown. Doing this after the loop lets "/" and "!" come in either order.
    if (item.cmdKey == hMenuCmd) {
        item.submenuID = item.mark;
        item.mark = 0;
    }
    if (item.text == "-")
        item.enabled = false;
    return item;
}

// Splits data at ";" and carriage returns into items; an empty string adds nothing.
std::vector<MenuItemRec> menuParseItems(ConstStr255Param data)
{
    std::vector<MenuItemRec> out;
    std::string s = platform::FromPascal(data);
    // Without this, the loop would make one item with no text.
    if (s.empty())
        return out;
    size_t start = 0;
    // Runs one step past the last byte so that the end closes the final item. "Cut;Copy" is cut at
    // 3 and at 8; "A;;B" gives three items, the middle one without text.
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == ';' || s[i] == '\r') {
            out.push_back(menuParseItem(std::string_view(s).substr(start, i - start)));
            start = i + 1;
        }
    }
    return out;
}

// The common path for adding items: it takes the list by value, moves the items into the menu and
// then reports the change so that a visible bar is repainted.
void menuInsertItems(MenuRef menu, std::vector<MenuItemRec> items, int afterItem)
{
    if (!menuLive(menu, __func__))
        return;
    // 0 inserts at the front, and a number past the end appends: with 3 items, 99 becomes 3.
    size_t at = size_t(std::clamp<int>(afterItem, 0, int(menu->items.size())));
    menu->items.insert(menu->items.begin() + long(at), std::make_move_iterator(items.begin()),
        std::make_move_iterator(items.end()));
    platform::MenuChanged(menu);
}

}

MenuRef NewMenu(MenuID menuID, ConstStr255Param title)
{
    auto* menu = new MenuRec;
    menu->menuID = menuID;
    menu->title = platform::FromPascal(title);
    // Registering the menu is what makes the other calls accept it. It stays out of the bar until
    // InsertMenu.
    menuMade().insert(menu);
    return menu;
}

// 'MENU' resource, big-endian:
//   offset size field
//   0      2    menu id
//   2      2    width (ignored: we measure)
//   4      2    height (ignored)
//   6      2    definition procedure id (ignored)
//   8      2    filler
//   10     4    enable flags: bit 0 the menu, bit n item n (items past 31 are enabled)
//   14     1+n  title, a Pascal string
//   then per item: text (Pascal string, non-empty), icon (1), key (1), mark (1), style (1);
//   a zero length byte ends the items.
MenuRef GetMenu(int16_t resourceID)
{
    Handle h = GetResource(FourCC("MENU"), resourceID);
    if (!h || !*h)
        return nullptr;
    platform::BeReader in(reinterpret_cast<uint8_t const*>(*h), size_t(GetHandleSize(h)));
    MenuID id = MenuID(in.U16());
    in.Skip(8); // Width, height, definition procedure, filler.
    uint32_t flags = in.U32();
    uint8_t title[256];
    in.PString(title);
    if (!in.ok())
        return nullptr;
    // Owned here until the whole resource has been read, so a malformed item further on frees the
    // partial menu on return.
    auto menu = std::make_unique<MenuRec>();
    menu->menuID = id;
    menu->title.assign(reinterpret_cast<char const*>(title + 1), title[0]);
    menu->enabled = (flags & 1) != 0;
    // The items end at a zero length byte or at the end of the data, whichever comes first.
    while (in.remaining() > 0) {
        size_t len = in.U8();
        if (len == 0)
            break;
        uint8_t const* text = in.Take(len);
        MenuItemRec item;
        item.icon = in.U8();
        // Upper case, because MenuKey raises the typed character before comparing. The submenu
        // code 0x1B is not a letter and stays as it is.
        item.cmdKey = uint8_t(std::toupper(in.U8()));
        item.mark = in.U8();
        item.style = in.U8();
        // Checked before the text is copied, since the pointer from Take is of use only if the
        // read succeeded.
        if (!in.ok())
            return nullptr;
        // The text is taken literally: metacharacters have no meaning here, since icon, key, mark
        // and style have bytes of their own.
        item.text.assign(reinterpret_cast<char const*>(text), len);
        if (item.cmdKey == hMenuCmd) {
            item.submenuID = item.mark;
            item.mark = 0;
        }
        size_t n = menu->items.size() + 1;
        // Flags of 0x0B set bits 0, 1 and 3: the menu and items 1 and 3 are enabled, item 2 is
        // not. Testing n > 31 first also avoids a shift as wide as the flags, which would be
        // undefined.
        item.enabled = n > 31 || (flags & (1u << n)) != 0;
        menu->items.push_back(std::move(item));
    }
    // Inserted before release, so that the record is still freed if the insertion throws.
    menuMade().insert(menu.get());
    return menu.release();
}

void DisposeMenu(MenuRef menu)
{
    // The platform's own menus (application, Help) live as long as the bar.
    auto& state = platform::MenuBar();
    if (!menuLive(menu, __func__) || menu == state.appMenu.get() || menu == state.helpMenu.get())
        return;
    // The order matters: once off the register, the pointer is refused by later calls, and
    // MenuDisposed takes it out of the lists before it repaints. The record is freed last, when
    // the bar no longer refers to it.
    menuMade().erase(menu);
    platform::MenuDisposed(menu);
    delete menu;
}

MenuID GetMenuID(MenuRef menu) { return menuLive(menu, __func__) ? menu->menuID : 0; }

void GetMenuTitle(MenuRef menu, Str255 title) { platform::ToPascal(menuLive(menu, __func__) ? menu->title : std::string(), title); }

void AppendMenu(MenuRef menu, ConstStr255Param data)
{
    // Checked here as well as in menuInsertItems because the item count is read to form the
    // argument.
    if (menuLive(menu, __func__))
        menuInsertItems(menu, menuParseItems(data), int(menu->items.size()));
}

void InsertMenuItem(MenuRef menu, ConstStr255Param data, int16_t afterItem)
{
    menuInsertItems(menu, menuParseItems(data), afterItem);
}

OSStatus AppendMenuItemText(MenuRef menu, ConstStr255Param text)
{
    if (!menuLive(menu, __func__))
        return paramErr;
    return InsertMenuItemText(menu, text, MenuItemIndex(menu->items.size()));
}

// Builds the item directly instead of parsing the text, so it adds exactly one item even when the
// text is empty or holds separators.
OSStatus InsertMenuItemText(MenuRef menu, ConstStr255Param text, MenuItemIndex afterItem)
{
    if (!menuLive(menu, __func__))
        return paramErr;
    MenuItemRec item;
    item.text = platform::FromPascal(text);
    menuInsertItems(menu, { std::move(item) }, afterItem);
    return noErr;
}

// Desk accessories: there are none. Fonts: the families the text layer draws, in menu order.
void AppendResMenu(MenuRef menu, ResType type)
{
    if (!menuLive(menu, __func__) || type != FourCC("FONT"))
        return;
    std::vector<MenuItemRec> items;
    for (platform::FontFamilyRec const& family : platform::FontFamilies()) {
        MenuItemRec item;
        item.text = family.name;
        items.push_back(std::move(item));
    }
    // The new families go after whatever the menu already holds.
    menuInsertItems(menu, std::move(items), int16_t(menu->items.size()));
}

OSStatus GetFontFamilyFromMenuSelection(MenuRef menu, MenuItemIndex item, FMFontFamily* outFamily, FMFontStyle* outStyle)
{
    if (!menuLive(menu, __func__) || item < 1 || item > menu->items.size() || !outFamily)
        return paramErr;
    // The family is found by the item's exact text, so an item whose text was changed no longer
    // matches. The style result is optional, but the family pointer is required.
    std::string const& name = menu->items[item - 1].text;
    for (platform::FontFamilyRec const& family : platform::FontFamilies()) {
        if (name == family.name) {
            *outFamily = family.number;
            if (outStyle)
                *outStyle = 0;
            return noErr;
        }
    }
    return kFMInvalidFontFamilyErr;
}

void DeleteMenuItem(MenuRef menu, int16_t item)
{
    if (!menuItem(menu, item, __func__))
        return;
    // Items after the deleted one move up, so their numbers drop by one.
    menu->items.erase(menu->items.begin() + (item - 1));
    platform::MenuChanged(menu);
}

int16_t CountMenuItems(MenuRef menu) { return menuLive(menu, __func__) ? int16_t(menu->items.size()) : 0; }

void GetMenuItemText(MenuRef menu, int16_t item, Str255 text)
{
    MenuItemRec* it = menuItem(menu, item, __func__);
    platform::ToPascal(it ? it->text : std::string(), text);
}

void SetMenuItemText(MenuRef menu, int16_t item, ConstStr255Param text)
{
    if (MenuItemRec* it = menuItem(menu, item, __func__)) {
        // Only the text changes; mark, key, style and enabled state stay.
        it->text = platform::FromPascal(text);
        platform::MenuChanged(menu);
    }
}

// The menu's flag and the items' flags are separate, so disabling a menu and enabling it again
// leaves its items as they were. An item out of range returns without a repaint.
static void menuSetEnabled(MenuRef menu, MenuItemIndex item, bool enabled)
{
    if (!menuLive(menu, __func__))
        return;
    if (item == 0)
        menu->enabled = enabled;
    else if (MenuItemRec* it = menuItem(menu, item, __func__))
        it->enabled = enabled;
    else
        return;
    platform::MenuChanged(menu);
}

void EnableMenuItem(MenuRef menu, MenuItemIndex item) { menuSetEnabled(menu, item, true); }
void DisableMenuItem(MenuRef menu, MenuItemIndex item) { menuSetEnabled(menu, item, false); }

Boolean IsMenuItemEnabled(MenuRef menu, MenuItemIndex item)
{
    if (!menuLive(menu, __func__))
        return false;
    if (item == 0)
        return menu->enabled;
    MenuItemRec* it = menuItem(menu, item, __func__);
    // An item counts as enabled only when its menu is enabled too.
    return it && menu->enabled && it->enabled;
}

void CheckMenuItem(MenuRef menu, int16_t item, Boolean checked) { SetItemMark(menu, item, checked ? checkMark : noMark); }

void SetItemMark(MenuRef menu, int16_t item, CharParameter mark)
{
    if (MenuItemRec* it = menuItem(menu, item, __func__)) {
        // As in the 'MENU' resource, the mark of a submenu item is its submenu's id, limited here
        // to one byte (0 to 255). CheckMenuItem comes through here too, so on such an item it
        // changes the submenu id, not a check mark.
        if (it->cmdKey == hMenuCmd)
            it->submenuID = int16_t(uint8_t(mark));
        else
            it->mark = uint8_t(mark);
        platform::MenuChanged(menu);
    }
}

void GetItemMark(MenuRef menu, int16_t item, CharParameter* mark)
{
    MenuItemRec* it = menuItem(menu, item, __func__);
    // Mirrors SetItemMark: a submenu item reports its submenu id, and a missing item reports 0.
    if (mark)
        *mark = !it ? 0 : it->cmdKey == hMenuCmd ? CharParameter(it->submenuID) : CharParameter(it->mark);
}

void GetItemCmd(MenuRef menu, int16_t item, CharParameter* cmd)
{
    MenuItemRec* it = menuItem(menu, item, __func__);
    if (cmd)
        *cmd = it ? CharParameter(it->cmdKey) : 0;
}

void GetItemStyle(MenuRef menu, int16_t item, Style* style)
{
    MenuItemRec* it = menuItem(menu, item, __func__);
    if (style)
        *style = it ? it->style : Style(0);
}

OSErr SetMenuItemHierarchicalID(MenuRef menu, MenuItemIndex item, MenuID submenu)
{
    MenuItemRec* it = menuItem(menu, item, __func__);
    if (!it)
        return paramErr;
    // A submenu takes the place of a command key, since both use this byte. Passing 0 turns the
    // item back into a plain one without a key. Unlike SetItemMark, this accepts the full 16-bit
    // id.
    it->cmdKey = submenu ? hMenuCmd : 0;
    it->submenuID = submenu;
    platform::MenuChanged(menu);
    return noErr;
}

OSErr GetMenuItemHierarchicalID(MenuRef menu, MenuItemIndex item, MenuID* submenu)
{
    MenuItemRec* it = menuItem(menu, item, __func__);
    if (!it)
        return paramErr;
    if (submenu)
        *submenu = it->cmdKey == hMenuCmd ? it->submenuID : 0;
    return noErr;
}

OSStatus SetMenuItemCommandID(MenuRef menu, MenuItemIndex item, MenuCommand command)
{
    MenuItemRec* it = menuItem(menu, item, __func__);
    if (!it)
        return paramErr;
    // No repaint follows, because the command id is not drawn.
    it->command = command;
    return noErr;
}

// Counts index down at each match and leaves the remainder for the next menu, which is why it is a
// reference. Looking for the third match when the first menu has two leaves 1, so the next menu's
// first match is the answer. The index must be at least 1 on entry.
static bool menuFindCommand(MenuRef menu, MenuCommand command, uint32_t& index, MenuRef* outMenu, MenuItemIndex* outIndex)
{
    for (size_t i = 0; i < menu->items.size(); ++i) {
        if (menu->items[i].command == command && --index == 0) {
            if (outMenu)
                *outMenu = menu;
            if (outIndex)
                *outIndex = MenuItemIndex(i + 1);
            return true;
        }
    }
    return false;
}

OSStatus GetIndMenuItemWithCommandID(MenuRef menu, MenuCommand command, uint32_t index, MenuRef* outMenu,
    MenuItemIndex* outIndex)
{
    // 0 is treated as 1; otherwise the countdown would wrap around to a huge number and find
    // nothing.
    if (index == 0)
        index = 1;
    if (menu) {
        if (menuFindCommand(menu, command, index, outMenu, outIndex))
            return noErr;
    } else {
        for (MenuRef m : platform::AllListedMenus())
            if (menuFindCommand(m, command, index, outMenu, outIndex))
                return noErr;
    }
    return menuItemNotFoundErr;
}

// Changes the first item that carries the command, not later ones, and does nothing when there is
// none.
static void menuEnableCommand(MenuRef menu, MenuCommand command, bool enable)
{
    MenuRef found = nullptr;
    MenuItemIndex item = 0;
    if (GetIndMenuItemWithCommandID(menu, command, 1, &found, &item) == noErr)
        menuSetEnabled(found, item, enable);
}

void EnableMenuCommand(MenuRef menu, MenuCommand command) { menuEnableCommand(menu, command, true); }
void DisableMenuCommand(MenuRef menu, MenuCommand command) { menuEnableCommand(menu, command, false); }

std::string platform::MenuKeyHint(uint8_t cmdKey)
{
    // No hint for items without a key or with a submenu; MenuListRect then reserves no width for
    // one, and menuDrawList draws an arrow for the submenu.
    if (cmdKey == 0 || cmdKey == hMenuCmd)
        return {};
    return std::string("Ctrl-") + char(std::toupper(cmdKey));
}
