#pragma once
// The server console: one window per chat window in which an operator edits copies of the world's
// lists (directory entry, groups with their permissions and commands, user accounts, bans, sounds,
// ratings) and sends back what changed. Six panes, chosen by a list on the left:
//   0 General     fields 0, 2, 3, 4 (directory name, address, picture, text), boxes 0-2
//   1 Groups      fields 5, 6 (name, rank); group, command and permission lists
//   2 Users       fields 7, 8, 9 (name, password, group name); user list
//   3 Moderation  boxes 3-8 (the selected ban's restrictions); ban list
//   4 Sounds      fields 10, 11 (name, file); sound list
//   5 Ratings     box 9 (not rated) and four rating pop-ups
// The window goes with its chat window and with its connection: a console never sends one
// world's lists to another.

#include "admin/sc_records.h"
#include "chat/pw_prompt.h"
#include "chat/cw_window.h"
#include "platform/event/event.h"
#include "platform/files/files.h"
#include "platform/list/list.h"
#include "platform/window/window.h"
#include "shell/grp_button.h"

#include <cstdint>
#include <vector>

constexpr int16_t kScWindowID = 2400;
constexpr int kScFieldCount = 12;
constexpr int kScBoxCount = 10;
constexpr int kScControlCount = 16; // 12 buttons, then the four rating pop-ups.
constexpr int16_t kScNoField = -1;
constexpr int16_t kScPasswordField = 8;
constexpr size_t kScPasswordMax = 32;
constexpr char const* kScListText = "processing server list";

enum ScPane : uint8_t { kScGeneral = 0, kScGroups, kScUsers, kScModeration, kScSounds, kScRatings, kScPaneCount };

enum ScList : uint8_t { kScListPanes = 0, kScListBans, kScListGroups, kScListCmds, kScListPerms, kScListUsers, kScListSounds, kScListCount };

enum ScControl : int16_t {
    kScSave = 0,
    kScClose,
    kScChoosePicture,
    kScUploadPicture,
    kScAddGroup,
    kScDeleteGroup,
    kScAddUser,
    kScDeleteUser,
    kScAddSound,
    kScDeleteSound,
    kScChooseSound,
    kScUploadSound,
    kScRating67,   // The pop-ups of menus 67 to 70.
};

struct ScFieldRec {
    chat::TextFieldRec field;
    uint8_t masked;
    char hidden[kScPasswordMax + 1];  // The masked field's real text.
    uint8_t hiddenEdited;             // A key changed the hidden text since the user was selected.
};

struct ScInfoRec {
    WindowRef window;
    WindowRef chatWindow;
    Rect content;
    Rect paneArea;
    uint8_t pane;
    FSSpec pictureFile;
    uint8_t pictureChosen;
    int16_t currentField;
    ScFieldRec fields[kScFieldCount];
    GrpButtonCls* boxes[kScBoxCount];
    ListHandle lists[kScListCount];
    ControlRef controls[kScControlCount];
    uint8_t ready;

    uint8_t dirDirty;
    ScDirInfoRec dir;            // worldURL holds the address as shown; pictureURL the file name.
    char receivedPicture[512];   // The picture URL as the world sent it.
    char receivedWorld[512];     // The world URL as the world sent it.
    uint8_t addressChanged;
    uint8_t pictureChanged;

    uint8_t bansDirty;
    int32_t selectedBan;         // -1 none.
    std::vector<ScBanEntryRec> bans;

    uint8_t groupsDirty;
    uint8_t mayAddDelete;
    std::vector<ScMaskEntryRec> commands;
    std::vector<ScMaskEntryRec> permissions;
    int16_t selectedGroup;
    std::vector<ScGroupEntryRec> groups;

    uint8_t usersDirty;
    int16_t selectedUser;
    std::vector<ScUserEntryRec> users;

    uint8_t soundsDirty;
    int16_t selectedSound;
    std::vector<CwSndRec> sounds;
    FSSpec soundFile;
    uint8_t soundChosen;

    uint8_t ratingsDirty;
    PrCl_RatingRec rating;       // As the world gave it; what the pop-ups cannot show stays.
    uint8_t ratingChosen[4];     // The operator chose an item of pop-up k (menus 67 to 70).
};

// Opens the console for the chat window with the first count entries of its sound table (the
// world's own sounds); null when the window or its parts cannot be made.
WindowRef ScOpen(WindowRef chatWindow, uint32_t count, CwSndRec const* table);
void ScClose(WindowRef window);
// The console's record; null for any other window.
ScInfoRec* ScGetInfo(WindowRef window);

// The chat window's side: opens its console (or brings it forward), forgets a closed one.
void CwSrvrConsol(WindowRef chatWindow);
void CwCloseSrvrConsol(WindowRef chatWindow);

// The list replies (the dispatcher calls them while the chat window has a console). A reply the
// payload cannot hold logs kScListText with paramErr and keeps the old copy.
void ScDirInfo(ScInfoRec* info, chat::PayloadReader& payload);
void ScBanList(ScInfoRec* info, chat::PayloadReader& payload);
void ScCmndList(ScInfoRec* info, chat::PayloadReader& payload);
void ScPermList(ScInfoRec* info, chat::PayloadReader& payload);
void ScGrpList(ScInfoRec* info, chat::PayloadReader& payload);
void ScAuthList(ScInfoRec* info, chat::PayloadReader& payload);
// Puts the six replies into the dispatcher's empty slots and lets chat windows close their
// consoles (start-up, beside CrInstall).
void ScInstall();

// Selection and text (row -1: none).
void scSelectModeration(ScInfoRec* info, int32_t row);
void scSelectGroup(ScInfoRec* info, int16_t row);
void scSelectAuth(ScInfoRec* info, int16_t row);
void scSelectSound(ScInfoRec* info, int16_t row);
void scProcessText(ScInfoRec* info);
// Shows pane (applying the current field first).
void scShowPane(ScInfoRec* info, uint8_t pane);
// Carries out a control's command as a click on it would (reference 0 to 15).
void scControlHit(ScInfoRec* info, int16_t ref);
// A click on a check box (as the tracker's toggle leaves it flipped).
void scToggleBox(ScInfoRec* info, int box);
// A click on row of the command (kScListCmds) or permission (kScListPerms) list.
void scToggleMaskRow(ScInfoRec* info, int list, int16_t row);
// The pop-up of menu 67 + k chose item (1-based).
void scChooseRating(ScInfoRec* info, int k, int16_t item);

// Window handlers.
OSStatus scEvMouseDown(WindowRef window, int16_t part, EventRecord* event, Boolean* handled);
OSStatus scEvKeyDown(WindowRef window, int16_t part, EventRecord* event, Boolean* handled);
void scMoveWindow(WindowRef window, int16_t h, int16_t v);
void scDrawWindow(WindowRef window);
Boolean scMenuHandler(WindowRef window, uint16_t command);
