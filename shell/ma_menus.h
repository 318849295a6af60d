#pragma once
// The menu command map and the application's commands. Menu items are addressed by command
// number, not by position: every menu of the bar is bound at start-up to the command table of its
// 'MNDF' resource, and from then on items are enabled, disabled, renamed and dispatched by
// command. A menu choice or Command-key press reaches menuBar, which handles a few menus itself
// (bookmarks, the two voice menus, the application menu, the Help menu), turns every other choice
// into a command, offers it first to the front window's menu handler and carries it out itself
// only when the window does not take it.
//
// 'MNDF' resource (same number as its 'MENU'), kind 0, big-endian:
//   offset  size     field
//   0       2        kind (0)
//   2       2        count
//   4       2*count  command of item 1..count (0: none)
// A table shorter than its count says is refused; the other kinds (1 to 3, which insert items
// into menus bound before) are refused as well: the program's resource file holds none.
//
// The map keeps its own blocks; the MenuRefs stay their makers' (start-up disposes of them after
// the map is gone).

#include "platform/mac_types.h"
#include "platform/menu/menu.h"

#include <cstdint>

struct StatusRec;

constexpr ResType kMaMenuDefType = FourCC("MNDF");
constexpr uint16_t kMaMenuDefKind = 0;
constexpr uint16_t kMaMaxMenuDefItems = 1024;   // More items than any menu can show.

// The commands of the program (item commands of the 'MNDF' tables).
enum : uint16_t {
    kCmdAbout = 1,
    kCmdDeskAccessory = 2,      // An item beyond the first bound menu's table.
    kCmdNewChat = 3,
    kCmdQuit = 15,
    kCmdUndo = 16,
    kCmdCut = 17,
    kCmdCopy = 18,
    kCmdPaste = 19,
    kCmdPreferences = 30,
    kCmdOpenConnection = 32,
    kCmdCloseWindow = 36,
    kCmdZoomWindow = 37,
    kCmdMinimizeWindow = 38,
    kCmdBringAllToFront = 39,
    kCmdTellAFriend = 41,
    kCmdLogWindow = 42,
    kCmdSpeech = 43,
    kCmdRoomList = 44,
    kCmdSaveLog = 45,
    kCmdAuthenticate = 46,
    kCmdServerConsole = 47,
    kCmdCreateRoom = 48,
    kCmdEditRoom = 49,
    kCmdBadge = 50,
    kCmdSaveBookmark = 54,
    kCmdUserList = 55,
    kCmdEditScript = 56,
    kCmdBackRoom = 62,
    kCmdForwardRoom = 63,
    kCmdCommunityProfile = 64,
};

// Menus that menuBar handles before the command table.
constexpr uint16_t kMaAppMenuQuitItem = kApplicationMenuQuitItem;
constexpr uint16_t kMaAppMenuPrefsItem = kApplicationMenuPrefsItem;

class MenusCls {
public:
    MenusCls();     // Empty: no block until the first menu is bound.
    ~MenusCls();    // Frees the map's blocks; the menus stay.
    MenusCls(MenusCls const&) = delete;
    MenusCls& operator=(MenusCls const&) = delete;

    // Binds menu (listed as menuID) to 'MNDF' resID. The Resource Manager's error when the table
    // is missing, paramErr when it is malformed or of another kind (nothing is bound), the memory
    // error when a block cannot grow. Each item also gets its command as the platform's command
    // id, so EnableMenuCommand(nullptr, command) reaches the same item.
    [[nodiscard]] OSErr AddMenu(int16_t resID, MenuRef menu, uint16_t menuID);
    // The first bound menu (in binding order, from the first whose title is menuTitle when one is
    // given) whose table holds command: its 0-based place in the map and the 1-based item.
    bool FindCmnd(uint16_t command, ConstStr255Param menuTitle, uint16_t* menuIndex, uint16_t* item) const;
    void EnableCmnd(uint16_t command, bool enable);     // Unknown commands: nothing.
    void EnableMenu(uint16_t menuID, bool enable);      // The whole menu; unknown menus: nothing.
    // The command of a MenuSelect or MenuKey result (menu ID above, item below): an item beyond
    // the table gives kCmdDeskAccessory in the first bound menu and 0 elsewhere; an unbound menu 0.
    uint16_t GetCommand(uint32_t menuResult) const;
    uint16_t NumItems(uint16_t menuID) const;           // The table's item count; 0 when unbound.
    // The item's new text is taken literally (no menu metacharacters).
    void SetCommandName(uint16_t command, ConstStr255Param name);
    void DelMenuCmnd(uint16_t command);                 // The item goes, and its table entry.
    uint16_t Count() const;                             // Bound menus.

private:
    Handle MenuBlock(uint16_t index) const;
    int FindMenu(uint16_t menuID) const;                // Map index, or -1.

    Handle m_map { nullptr }; // u16 count, then a Handle per bound menu (binding order).
};

extern MenusCls* maMenuCls;

// The dispatcher: carries out a MenuSelect or MenuKey result (see above) and unhighlights the
// menu title. Errors of the actions are reported with MaDisplayError(0, 1, error).
void menuBar(uint32_t menuResult, StatusRec* status);

// The menus of start-up: binds every 'MENU' of the bar (128 and up, given in resource index order
// by the caller through MaBindMenu), then disables every command item, since commands are
// enabled by their owners; enables the commands whose owner is start-up itself.
// MaBindMenu logs a table that cannot be bound and leaves that menu unbound; later menus still bind.
void MaBindMenu(int16_t resID, MenuRef menu);
void MaEnableStartupCommands();
// Speech exists: command 43 turns it on and off.
void MaEnableSpeechCommand();

// Command 43: speech on or off, saved in the preferences. Turning it on makes a channel with the
// speech voice the preferences name (as start-up does); when that fails speech stays off and the
// error is returned.
[[nodiscard]] OSErr MaToggleSpeech();
