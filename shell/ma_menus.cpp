// The menu command map: menus bound to their 'MNDF' command tables, and items found, enabled,
// renamed and deleted by command.
#include "shell/ma_menus.h"

#include "platform/be_reader.h"
#include "platform/memory/memory.h"
#include "platform/resource/resource.h"
#include "platform/verify.h"

#include <cstdio>
#include <cstring>

MenusCls* maMenuCls = nullptr;

namespace {

// The map block: a u16 count, then (from offset 8) one Handle per bound menu. A menu's block:
// this header, then itemCount u16 commands.
constexpr Size kMapHeaderSize = 8;

uint16_t& maMapCount(Handle map)
{
    return *reinterpret_cast<uint16_t*>(*map);
}

Handle* maMapMenus(Handle map)
{
    return reinterpret_cast<Handle*>(*map + kMapHeaderSize);
}

struct MenuBlockRec {
    uint16_t menuID;
    MenuRef menu;
    uint16_t itemCount;
};
constexpr Size kMenuBlockHeaderSize = Size(sizeof(MenuBlockRec));

MenuBlockRec* maBlock(Handle h)
{
    return reinterpret_cast<MenuBlockRec*>(*h);
}

uint16_t* maCommands(Handle h)
{
    return reinterpret_cast<uint16_t*>(*h + kMenuBlockHeaderSize);
}

bool maSameTitle(MenuRef menu, ConstStr255Param title)
{
    Str255 have;
    GetMenuTitle(menu, have);
    return have[0] == title[0] && std::memcmp(have + 1, title + 1, title[0]) == 0;
}

}

MenusCls::MenusCls() = default;

MenusCls::~MenusCls()
{
    if (!m_map)
        return;
    uint16_t count = Count();
    for (uint16_t i = 0; i < count; ++i)
        DisposeHandle(MenuBlock(i));
    DisposeHandle(m_map);
}

uint16_t MenusCls::Count() const
{
    return m_map ? maMapCount(m_map) : uint16_t(0);
}

Handle MenusCls::MenuBlock(uint16_t index) const
{
    // Every caller found index among the menus: one past them would read beyond the map.
    if (!BRELM_VERIFY(index < Count(), "MenuBlock: past the menus of the map"))
        return nullptr;
    return maMapMenus(m_map)[index];
}

int MenusCls::FindMenu(uint16_t menuID) const
{
    uint16_t count = Count();
    for (uint16_t i = 0; i < count; ++i) {
        if (maBlock(MenuBlock(i))->menuID == menuID)
            return i;
    }
    return -1;
}

OSErr MenusCls::AddMenu(int16_t resID, MenuRef menu, uint16_t menuID)
{
    if (!menu)
        return paramErr;
    Handle res = GetResource(kMaMenuDefType, resID);
    if (!res)
        return ResError() != noErr ? ResError() : OSErr(resNotFound);
    // The table is read from a copy: the count is checked against the bytes really there.
    Size size = GetHandleSize(res);
    platform::BeReader in(reinterpret_cast<uint8_t const*>(*res), size_t(size));
    uint16_t kind = in.U16();
    uint16_t count = in.U16();
    if (!in.ok() || kind != kMaMenuDefKind || count > kMaMaxMenuDefItems || !in.Need(count, 2)) {
        ReleaseResource(res);
        return paramErr;
    }
    Handle block = NewHandleClear(kMenuBlockHeaderSize + 2 * Size(count));
    if (!block) {
        ReleaseResource(res);
        return MemError();
    }
    maBlock(block)->menuID = menuID;
    maBlock(block)->menu = menu;
    maBlock(block)->itemCount = count;
    // Read again from *res: the allocation above may have moved it.
    platform::BeReader table(reinterpret_cast<uint8_t const*>(*res) + 4, size_t(size) - 4);
    for (uint16_t i = 0; i < count; ++i)
        maCommands(block)[i] = table.U16();
    ReleaseResource(res);

    uint16_t bound = Count();
    Size newSize = kMapHeaderSize + Size(sizeof(Handle)) * (bound + 1);
    if (!m_map) {
        m_map = NewHandleClear(newSize);
        if (!m_map) {
            DisposeHandle(block);
            return MemError();
        }
    } else {
        SetHandleSize(m_map, newSize);
        if (OSErr err = MemError(); err != noErr) {
            DisposeHandle(block);
            return err;
        }
    }
    maMapMenus(m_map)[bound] = block;
    maMapCount(m_map) = uint16_t(bound + 1);

    // The platform's own command ids follow the table, so a module that enables an item through
    // EnableMenuCommand reaches the item this map knows.
    int16_t items = CountMenuItems(menu);
    for (uint16_t i = 0; i < count && i < items; ++i) {
        if (uint16_t command = maCommands(block)[i])
            (void)SetMenuItemCommandID(menu, MenuItemIndex(i + 1), command); // Ignored: the item exists.
    }
    return noErr;
}

bool MenusCls::FindCmnd(uint16_t command, ConstStr255Param menuTitle, uint16_t* menuIndex, uint16_t* item) const
{
    if (command == 0)
        return false;
    uint16_t count = Count();
    uint16_t first = 0;
    if (menuTitle) {
        while (first < count && !maSameTitle(maBlock(MenuBlock(first))->menu, menuTitle))
            ++first;
    }
    for (uint16_t i = first; i < count; ++i) {
        Handle block = MenuBlock(i);
        uint16_t items = maBlock(block)->itemCount;
        for (uint16_t k = 0; k < items; ++k) {
            if (maCommands(block)[k] == command) {
                if (menuIndex)
                    *menuIndex = i;
                if (item)
                    *item = uint16_t(k + 1);
                return true;
            }
        }
    }
    return false;
}

void MenusCls::EnableCmnd(uint16_t command, bool enable)
{
    uint16_t index = 0;
    uint16_t item = 0;
    if (!FindCmnd(command, nullptr, &index, &item))
        return;
    MenuRef menu = maBlock(MenuBlock(index))->menu;
    if (enable)
        EnableMenuItem(menu, item);
    else
        DisableMenuItem(menu, item);
}

void MenusCls::EnableMenu(uint16_t menuID, bool enable)
{
    int index = FindMenu(menuID);
    if (index < 0)
        return;
    MenuRef menu = maBlock(MenuBlock(uint16_t(index)))->menu;
    if (enable)
        EnableMenuItem(menu, 0);
    else
        DisableMenuItem(menu, 0);
    InvalMenuBar();
}

uint16_t MenusCls::GetCommand(uint32_t menuResult) const
{
    uint16_t menuID = uint16_t(menuResult >> 16);
    uint16_t item = uint16_t(menuResult & 0xFFFF);
    int index = FindMenu(menuID);
    if (index < 0 || item == 0)
        return 0;
    Handle block = MenuBlock(uint16_t(index));
    if (item <= maBlock(block)->itemCount)
        return maCommands(block)[item - 1];
    // Beyond the table of the first menu (the application's, with what the system appends).
    return index == 0 ? uint16_t(kCmdDeskAccessory) : uint16_t(0);
}

uint16_t MenusCls::NumItems(uint16_t menuID) const
{
    int index = FindMenu(menuID);
    return index < 0 ? uint16_t(0) : maBlock(MenuBlock(uint16_t(index)))->itemCount;
}

void MenusCls::SetCommandName(uint16_t command, ConstStr255Param name)
{
    uint16_t index = 0;
    uint16_t item = 0;
    if (name && FindCmnd(command, nullptr, &index, &item))
        SetMenuItemText(maBlock(MenuBlock(index))->menu, int16_t(item), name);
}

void MenusCls::DelMenuCmnd(uint16_t command)
{
    uint16_t index = 0;
    uint16_t item = 0;
    if (!FindCmnd(command, nullptr, &index, &item))
        return;
    Handle block = MenuBlock(index);
    DeleteMenuItem(maBlock(block)->menu, int16_t(item));
    // The later items move up one place, and so do their commands.
    uint16_t items = maBlock(block)->itemCount;
    uint16_t* commands = maCommands(block);
    std::memmove(commands + item - 1, commands + item, sizeof(uint16_t) * size_t(items - item));
    maBlock(block)->itemCount = uint16_t(items - 1);
}
