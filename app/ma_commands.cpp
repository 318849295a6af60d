// The menu dispatcher and the application's own commands: the menus handled before the command
// table, the front window's turn, then the application's table.
#include "shell/ma_menus.h"
#include "admin/cr_create_room.h"
#include "admin/re_editor.h"
#include "admin/sc_console.h"

#include "chat/au_auth.h"
#include "chat/cw_connect.h"
#include "chat/cw_lists.h"
#include "chat/cw_proplist.h"
#include "chat/cw_room.h"
#include "chat/cw_scripts.h"
#include "chat/cw_window.h"
#include "chat/oc_window.h"
#include "net/dv_community.h"
#include "platform/backend/backend.h"
#include "platform/speech/speech.h"
#include "platform/window/window.h"
#include "plugins/se_editor.h"
#include "app/ma_internal.h"
#include "app/ma_main.h"
#include "app/pf_window.h"
#include "app/ab_about.h"
#include "app/tf_friend.h"
#include "shell/ma_bookmarks.h"
#include "shell/ma_prefs.h"
#include "shell/ma_services.h"
#include "shell/win_tracking.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using maActionProc = OSErr (*)(StatusRec* status);

struct maCommandRec {
    uint16_t command;
    maActionProc action;
};

// The commands whose owner is start-up itself (init and main): a new chat window always, quit,
// and the community profile (which does nothing until the user is logged in to the community).
constexpr uint16_t kMaStartupCommands[] = { kCmdNewChat, kCmdQuit, kCmdCommunityProfile, kCmdPreferences, kCmdAbout, kCmdTellAFriend };

OSErr maQuit(StatusRec* status)
{
    // Script editors with unsaved changes offer them for saving first; Cancel keeps the program.
    if (!plugins::SeConfirmQuit())
        return noErr;
    status->quit = 1;
    return noErr;
}

OSErr maSpeech(StatusRec*)
{
    return MaToggleSpeech();
}

// The preferences window, for the active chat window.
OSErr maPreferences(StatusRec*)
{
    return PfOpen(CwActive());
}

OSErr maNewChat(StatusRec*)
{
    return CwOpen();
}

// The active chat window's log window: brought to the front when open, else opened.
OSErr maLogWindow(StatusRec*)
{
    WindowRef chat = CwActive();
    if (!chat)
        return noErr;
    if (WindowRef log = CwGetLogWindow(chat))
        SelectWindow(log);
    else
        CwOpenLog(chat);
    return noErr;
}

// The active chat window's room list and user list: brought to the front when open, else opened.
OSErr maListWindow(WindowRef CwInfoRec::*field, void (*open)(WindowRef))
{
    WindowRef chat = CwActive();
    CwInfoHdl record = chat::RecordOf(chat);
    if (!record)
        return noErr;
    if (WindowRef list = (*record)->*field)
        SelectWindow(list);
    else
        open(chat);
    return noErr;
}

OSErr maRoomList(StatusRec*)
{
    return maListWindow(&CwInfoRec::roomListWindow, CwOpenRmList);
}

OSErr maUserList(StatusRec*)
{
    return maListWindow(&CwInfoRec::userListWindow, CwOpenUserList);
}

OSErr maSaveLog(StatusRec*)
{
    return CwSaveLog(CwActive());
}

// The active chat window's world becomes a bookmark; the window logs a failure itself.
OSErr maSaveBookmark(StatusRec*)
{
    return CwSaveFavorite(CwActive());
}

// The room history of the active chat window.
OSErr maBackRoom(StatusRec*)
{
    return CwBackRoom(CwActive());
}

OSErr maForwardRoom(StatusRec*)
{
    return CwForwardRoom(CwActive());
}

// The community's edit-profile page, in the browser through the active chat window's URL
// handling; nothing while the user is not logged in to the community or it gave no page.
OSErr maCommunityProfile(StatusRec*)
{
    dvCommunity* community = MaGetCommunity();
    if (!community || !community->IsLoggedIn())
        return noErr;
    char url[kCmMaxTagValue + 1];
    community->GetEditProfileUrl(url, sizeof url);
    if (!url[0])
        return noErr;
    return CwOpenConnection(CwActive(), url);
}

// The about box: opened, or brought to the front.
OSErr maAbout(StatusRec*)
{
    return AbOpen() ? OSErr(noErr) : OSErr(memFullErr);
}

// The tell-a-friend form; a failure to post is the command's error.
OSErr maTellAFriend(StatusRec*)
{
    return TfOpen();
}

// The open-connection window: a typed or bookmarked address for the active chat window.
OSErr maOpenConnection(StatusRec*)
{
    return OcOpenConnection();
}

// The name and password for the active chat window's world (enabled while it is connected).
// The window commands for windows that leave them to the application: each acts as the box of
// the front window's frame would (so the window's own close, zoom and collapse code runs), and
// Minimize asks the desktop to iconify the window where each window is a desktop window.
OSErr maCloseWindow(StatusRec*)
{
    (void)platform::ClickWindowBox(FrontNonFloatingWindow(), inGoAway); // Ignored: disabled without a close box.
    return noErr;
}

OSErr maZoomWindow(StatusRec*)
{
    WindowRef front = FrontNonFloatingWindow();
    if (!platform::ClickWindowBox(front, inZoomOut))
        (void)platform::ClickWindowBox(front, inZoomIn); // Ignored: disabled without a zoom box.
    return noErr;
}

OSErr maMinimizeWindow(StatusRec*)
{
    WindowRef front = FrontNonFloatingWindow();
    if (!platform::MinimizeDesktopWindow(front))
        (void)platform::ClickWindowBox(front, inCollapseBox); // Ignored: disabled without a collapse box.
    return noErr;
}

OSErr maBringAllToFront(StatusRec*)
{
    platform::RaiseDesktopWindows();
    return noErr;
}

OSErr maAuthenticate(StatusRec*)
{
    return AuOpen();
}

// The create-room dialog for the active chat window (enabled by its permission bit 0x200).
OSErr maCreateRoom(StatusRec*)
{
    return CrOpen();
}

// The server console for the active chat window (enabled by its permission bit 0x8).
OSErr maServerConsole(StatusRec*)
{
    CwSrvrConsol(CwActive());
    return noErr;
}

// The room editor on the active chat window's room (enabled by its permission bit 0x4).
OSErr maEditRoom(StatusRec*)
{
    CwEditRoom(CwActive());
    return noErr;
}

// Undo and paste in the active chat window (its entry, or its prop list's editor).
OSErr maUndo(StatusRec*)
{
    return CwUndo(CwActive());
}

OSErr maPaste(StatusRec*)
{
    return CwPaste(CwActive());
}

// The personal script of the active chat window, in the script editor.
OSErr maEditScript(StatusRec*)
{
    return CwEditCyborg(CwActive());
}

// Item n (from 3) of the bookmarks menu: bookmark n - 3 opens in the active chat window.
void maOpenBookmark(uint16_t item)
{
    char name[kBmNameSize];
    char url[kBmURLSize];
    if (!maBookmarks || maBookmarks->Get(int32_t(item) - 3, name, url) != noErr)
        return;
    MaOpenWorldURL(url);
}

// What the application carries out when the front window declines a command. The commands of
// modules not in this build (about box, preferences window, open connection, tell a friend, undo
// and paste in the chat window, its lists and editors) join the table, and are
// enabled, when they come.
// Cut and copy (17, 18) are carried out only by windows; the window commands (36 to 39) by the
// front window when it takes them, else here, through its frame.
constexpr maCommandRec kMaCommands[] = {
    { kCmdCloseWindow, maCloseWindow },
    { kCmdZoomWindow, maZoomWindow },
    { kCmdMinimizeWindow, maMinimizeWindow },
    { kCmdBringAllToFront, maBringAllToFront },
    { kCmdNewChat, maNewChat },
    { kCmdQuit, maQuit },
    { kCmdLogWindow, maLogWindow },
    { kCmdRoomList, maRoomList },
    { kCmdUserList, maUserList },
    { kCmdSpeech, maSpeech },
    { kCmdSaveLog, maSaveLog },
    { kCmdSaveBookmark, maSaveBookmark },
    { kCmdBackRoom, maBackRoom },
    { kCmdForwardRoom, maForwardRoom },
    { kCmdCommunityProfile, maCommunityProfile },
    { kCmdPreferences, maPreferences },
    { kCmdCreateRoom, maCreateRoom },
    { kCmdOpenConnection, maOpenConnection },
    { kCmdAuthenticate, maAuthenticate },
    { kCmdServerConsole, maServerConsole },
    { kCmdEditRoom, maEditRoom },
    { kCmdUndo, maUndo },
    { kCmdPaste, maPaste },
    { kCmdAbout, maAbout },
    { kCmdTellAFriend, maTellAFriend },
    { kCmdEditScript, maEditScript },
};

maActionProc maFindAction(uint16_t command)
{
    for (maCommandRec const& c : kMaCommands) {
        if (c.command == command)
            return c.action;
    }
    return nullptr;
}

void maCheckOnly(int16_t menuID, int16_t item)
{
    MenuRef menu = GetMenuHandle(menuID);
    if (!menu)
        return;
    int16_t count = CountMenuItems(menu);
    for (int16_t i = 1; i <= count; ++i)
        CheckMenuItem(menu, i, i == item);
}

// A second running copy reads the preferences and never writes them: that is not an error to show.
OSErr maSavePrefs()
{
    if (!maPrefs)
        return noErr;
    int32_t err = maPrefs->Save();
    return err == wrPermErr ? OSErr(noErr) : OSErr(err);
}

OSErr maOwnVoice(int16_t item)
{
    if (item < 1 || item > gNumVoices || !maPrefs)
        return noErr;
    maCheckOnly(kMaOwnVoiceMenuID, item);
    maPrefs->settings.ownVoice = uint16_t(item);
    // The active chat window tells its world the new voice (CwChangeVoice) once chat windows
    // carry voices.
    return maSavePrefs();
}

// The channel is made again even when the checked voice is chosen again.
OSErr maSpeechVoice(int16_t item)
{
    if (item < 1 || item > gNumVoices || !maPrefs)
        return noErr;
    maCheckOnly(kMaSpeechVoiceMenuID, item);
    maPrefs->settings.speechVoice = uint16_t(item);
    if (gSpeechChannel) {
        (void)DisposeSpeechChannel(gSpeechChannel); // Ignored: the channel is ours.
        gSpeechChannel = nullptr;
    }
    OSErr err = NewSpeechChannel(&gVoices[item - 1], &gSpeechChannel);
    if (err != noErr)
        gSpeechChannel = nullptr;
    OSErr saved = maSavePrefs();
    return err != noErr ? err : saved;
}

void maSetSpeechItem(bool speechOn)
{
    MenuRef menu = GetMenuHandle(kMaSpeechMenuID);
    if (!menu)
        return;
    // Item 1 names what choosing it does.
    SetMenuItemText(menu, 1,
        speechOn ? reinterpret_cast<ConstStr255Param>("\x0A" "Speech Off")
                 : reinterpret_cast<ConstStr255Param>("\x09" "Speech On"));
}

}

OSErr MaToggleSpeech()
{
    if (!maPrefs)
        return noErr;
    if (maPrefs->settings.speechOn) {
        maPrefs->settings.speechOn = 0;
        maSetSpeechItem(false);
        if (gSpeechChannel) {
            (void)DisposeSpeechChannel(gSpeechChannel); // Ignored: the channel is ours.
            gSpeechChannel = nullptr;
        }
        return maSavePrefs();
    }
    // The voice is the one the speech voice menu checks, as at start-up. A channel start-up or
    // the voice menu made while speech was off is replaced, not leaked.
    uint16_t voice = maPrefs->settings.speechVoice;
    if (voice < 1 || voice > uint16_t(gNumVoices))
        voice = 1;
    if (gSpeechChannel) {
        (void)DisposeSpeechChannel(gSpeechChannel); // Ignored: the channel is ours.
        gSpeechChannel = nullptr;
    }
    SpeechChannel channel = nullptr;
    OSErr err = NewSpeechChannel(&gVoices[voice - 1], &channel);
    if (err == noErr && channel) {
        static char const kSpeechOn[] = "Speech on";
        err = SpeakText(channel, kSpeechOn, int32_t(sizeof kSpeechOn - 1));
        if (err != noErr) {
            (void)DisposeSpeechChannel(channel); // Ignored: the channel is ours.
            channel = nullptr;
        }
    }
    if (err != noErr || !channel)
        return err != noErr ? err : OSErr(synthOpenFailed); // Speech stays off: nothing would speak.
    gSpeechChannel = channel;
    maPrefs->settings.speechOn = 1;
    maSetSpeechItem(true);
    return maSavePrefs();
}

void MaBindMenu(int16_t resID, MenuRef menu)
{
    if (!maMenuCls || !menu)
        return;
    if (OSErr err = maMenuCls->AddMenu(resID, menu, uint16_t(GetMenuID(menu))); err != noErr) {
        std::fprintf(stderr, "AddMenu(%d): its command table cannot be bound (error %d)\n", resID, err);
        return;
    }
    // Commands are enabled by their owners: until then the items carrying one are dimmed.
    uint16_t count = maMenuCls->NumItems(uint16_t(GetMenuID(menu)));
    int16_t items = CountMenuItems(menu);
    for (uint16_t i = 1; i <= count && i <= items; ++i) {
        if (maMenuCls->GetCommand((uint32_t(uint16_t(GetMenuID(menu))) << 16) | i) != 0)
            DisableMenuItem(menu, i);
    }
}

void MaEnableStartupCommands()
{
    if (!maMenuCls)
        return;
    for (uint16_t command : kMaStartupCommands)
        maMenuCls->EnableCmnd(command, true);
}

void MaEnableSpeechCommand()
{
    if (maMenuCls)
        maMenuCls->EnableCmnd(kCmdSpeech, true);
}

void menuBar(uint32_t menuResult, StatusRec* status)
{
    uint16_t menuID = uint16_t(menuResult >> 16);
    uint16_t item = uint16_t(menuResult & 0xFFFF);
    OSErr err = noErr;
    bool toTable = true;

    // The bar and Command keys never choose a dimmed item; a result made elsewhere (a script, a
    // stale choice) is held to the same rule.
    if (MenuRef menu = GetMenuHandle(MenuID(int16_t(menuID)));
        menu && (!IsMenuItemEnabled(menu, 0) || !IsMenuItemEnabled(menu, item))) {
        HiliteMenu(0);
        return;
    }

    // Menus handled before the table.
    if (menuID == uint16_t(kMaBookmarksMenuID)) {
        // Items from 3 on are bookmarks. Items 1 and 2 are commands.
        toTable = item < 3;
        if (!toTable)
            maOpenBookmark(item);
    } else if (menuID == uint16_t(kMaOwnVoiceMenuID)) {
        err = maOwnVoice(int16_t(item));
        toTable = false;
    } else if (menuID == uint16_t(kMaSpeechVoiceMenuID)) {
        err = maSpeechVoice(int16_t(item));
        toTable = false;
    } else if (menuID == uint16_t(kApplicationMenuID)) {
        if (item == kApplicationMenuPrefsItem)
            err = PfOpen(CwActive());
        if (item == kMaAppMenuQuitItem)
            status->quit = 1;
        toTable = false;
    }
    // The two Help items the program adds (gHelpItems + 1 and + 2: the maker's site and the
    // manual) open through the active chat window, which hands web pages to the browser; they go
    // on to the table, where they carry no command.
    if (menuID == uint16_t(kHelpMenuID) && (item == gHelpItems + 1 || item == gHelpItems + 2)) {
        std::string url = MaGetWebBase() + (item == gHelpItems + 1 ? "/" : "/thebrelm/manual/");
        err = CwOpenConnection(CwActive(), url.c_str());
    }

    // The front window first, even for command 0; then the application.
    if (toTable) {
        uint16_t command = maMenuCls ? maMenuCls->GetCommand(menuResult) : uint16_t(0);
        bool taken = gWinTracking && gWinTracking->ProcessMenu(command);
        if (!taken) {
            if (maActionProc action = maFindAction(command)) {
                err = action(status);
            } else if (menuID == uint16_t(kWindowsMenuID) && gWinTracking) {
                gWinTracking->MenuCmnd(item);
            }
        }
    }

    // The menu title goes back to normal and a failure is reported.
    HiliteMenu(0);
    if (err != noErr)
        MaDisplayError(0, 1, err);
}

void shell::MaAdjustWindowCommands()
{
    if (!maMenuCls)
        return;
    WindowRef front = FrontNonFloatingWindow();
    maMenuCls->EnableCmnd(kCmdCloseWindow, platform::WindowHasBox(front, inGoAway));
    maMenuCls->EnableCmnd(kCmdZoomWindow, platform::WindowHasBox(front, inZoomOut) || platform::WindowHasBox(front, inZoomIn));
    maMenuCls->EnableCmnd(kCmdMinimizeWindow,
        front != nullptr && (platform::ShowsDesktopWindows() || platform::WindowHasBox(front, inCollapseBox)));
    maMenuCls->EnableCmnd(kCmdBringAllToFront, front != nullptr);
}
