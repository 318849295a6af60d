// Start-up in its fixed order, shutdown in its fixed order, and the program's entry.
#include "app/ma_main.h"
#include "app/pf_window.h"
#include "app/ab_about.h"
#include "app/cm_login.h"
#include "app/up_update.h"
#include "admin/cr_create_room.h"
#include "admin/sc_console.h"
#include "room3d/cw_obj.h"

#include "chat/cw_connect.h"
#include "chat/cw_scripts.h"
#include "chat/cw_plugins.h"
#include "chat/cw_room.h"
#include "chat/cw_status.h"
#include "chat/cw_window.h"
#include "chat/oc_window.h"
#include "net/ca_cache.h"
#include "net/dv_community.h"
#include "net/nw_transport.h"
#include "platform/backend/backend.h"
#include "platform/cursor/cursor.h"
#include "platform/dialog/dialog.h"
#include "platform/gestalt/gestalt.h"
#include "platform/gl/agl.h"
#include "platform/identity/identity.h"
#include "platform/pstring.h"
#include "platform/qd/qd.h"
#include "platform/resource/resource.h"
#include "platform/text/text.h"
#include "plugins/pl_modules.h"
#include "props/pm_store.h"
#include "resources/app_resources.h"
#include "platform/thread/thread.h"
#include "shell/dvf_errors.h"
#include "shell/dvf_files.h"
#include "shell/dvf_framework.h"
#include "shell/dvf_offscreen.h"
#include "app/headless_script.h"
#include "app/ma_helper.h"
#include "app/ma_internal.h"
#include "shell/ma_bookmarks.h"
#include "shell/ma_menus.h"
#include "shell/ma_prefs.h"
#include "shell/ma_sound.h"
#include "shell/win_tracking.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <string>
#include <sys/stat.h>

uint32_t maSysStats = 0;
int16_t gHelpItems = 0;

namespace {

constexpr OSType kMaCreator = FourCC("DvBr");
constexpr char const* kMaVersion = "1.1";

long g_pendingError = 0;
std::vector<std::string> g_trace;
std::vector<MenuRef> g_loadedMenus; // The menus init put in the bar; freed at shutdown.

void maTrace(char const* step)
{
    shell::MaTraceStep(step);
}

// The substitute of the error message's "%s": the format comes from the resource file, so only
// its first "%s" takes the text (and "%%" a percent sign); any other conversion stays as written.
// The format with its "%s" taken by the texts in order ("%%" is one "%"); a "%s" past the last text
// stays as it is. The texts are never read as formats.
std::string maFormatError(std::string const& format, std::initializer_list<char const*> texts)
{
    std::string out;
    auto next = texts.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
            if (format[i + 1] == 's' && next != texts.end()) {
                out += *next++;
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

// The error's text without its number: "Connection refused" of "111 (Connection refused)".
std::string maErrorText(char const* description)
{
    std::string text = description;
    size_t open = text.find(" (");
    if (open == std::string::npos || text.empty() || text.back() != ')')
        return text;
    return text.substr(open + 2, text.size() - open - 3);
}

// Menus: every 'MENU' above 60 in resource index order; 61 to 127 are submenus, 128 and up join
// the bar, each bound to its command table in the command map.
void maLoadMenus(StatusRec* status)
{
    int16_t count = CountResources(FourCC("MENU"));
    for (int16_t index = 1; index <= count; ++index) {
        Handle res = GetIndResource(FourCC("MENU"), index);
        if (!res)
            continue;
        int16_t id = 0;
        ResType type = 0;
        Str255 name;
        GetResInfo(res, &id, &type, name);
        if (id <= 60)
            continue;
        MenuRef menu = GetMenu(id);
        if (!menu) {
            std::fprintf(stderr, "GetMenu(%d): the menu resource is malformed\n", id);
            continue;
        }
        g_loadedMenus.push_back(menu);
        if (id < 128) {
            InsertMenu(menu, hierMenu);
            continue;
        }
        InsertMenu(menu, 0);
        MaBindMenu(id, menu);
        if (id == kMaAppleMenuID) {
            AppendResMenu(menu, FourCC("DRVR"));
            status->appleMenu = menu;
        }
    }
}

bool init(StatusRec* status)
{
    std::snprintf(gUserAgent, sizeof gUserAgent, "The Brelm/%s (X11; Linux)", kMaVersion);

    long response = 0;
    if (Gestalt(FourCC("help"), &response) == noErr && (response & 1))
        maSysStats |= kMaHelpPresent;
    maSysStats |= kMaAlwaysSet;
    if (Gestalt(FourCC("fpu "), &response) == noErr && response != 0)
        maSysStats |= kMaFPUPresent;

    maLoadMenus(status);

    MenuRef help = nullptr;
    MenuItemIndex firstCustom = 0;
    if (HMGetHelpMenu(&help, &firstCustom) == noErr && help) {
        gHelpItems = CountMenuItems(help);
        (void)AppendMenuItemText(help, reinterpret_cast<ConstStr255Param>("\x11" "Drovana Software\xC9")); // Ignored: ours.
        (void)AppendMenuItemText(help, reinterpret_cast<ConstStr255Param>("\x11" "The Brelm Manual\xC9")); // Ignored: ours.
        EnableMenuItem(help, MenuItemIndex(gHelpItems + 1));
        EnableMenuItem(help, MenuItemIndex(gHelpItems + 2));
    }
    MaEnableStartupCommands();

    DrawMenuBar();
    // The desktop has no per-menu command handlers: the quit command arrives as a command event
    // that the main loop takes itself; Preferences… opens the preferences window.
    EnableMenuCommand(nullptr, kHICommandPreferences);

    status->quit = 0;
    status->quitConfirmed = 0;
    return true;
}

void maBuildSounds()
{
    try {
        short vRefNum = 0;
        long dirID = 0;
        // The Music folder is the desktop's: without one there are no sounds, and none is made.
        if (FindFolder(kOnSystemDisk, kMusicDocumentsFolderType, kDontCreateFolder, &vRefNum, &dirID) == noErr)
            (void)maBuildSoundList(DVF_FldrRef { vRefNum, int32_t(dirID) }); // Ignored: the list holds what was found.
    } catch (std::exception const& e) {
        std::fprintf(stderr, "Exception building sound list: %s\n", e.what());
        CwLogError(CwActive(), "Exception building sound list", 0);
    } catch (...) {
        std::fprintf(stderr, "Exception building sound list\n");
        CwLogError(CwActive(), "Exception building sound list", 0);
    }
}

// A start-up step's text on the active chat window's status line, logged once.
void maStatus(char const* text)
{
    WindowRef window = CwActive();
    if (!window)
        return;
    Str255 status;
    platform::ToPascal(text, status);
    CwSetStatus(window, status, true);
}

std::string maEnvFolder(char const* name, char const* fallbackBelowHome)
{
    char const* value = std::getenv(name);
    if (value && *value == '/')
        return value;
    char const* home = std::getenv("HOME");
    return home && *home ? std::string(home) + fallbackBelowHome : std::string();
}

}

// ---- Application services ----------------------------------------------------------------------

uint32_t MaSysStat()
{
    return maSysStats;
}

void MaDisplayError(int16_t listID, int16_t index, long error, char const* subject)
{
    char description[kErrorDescSize];
    description[0] = 0;
    GetErrorDesc(description, uint32_t(error));
    Str255 format;
    GetIndString(format, listID ? listID : kErrorStrListID, index ? index : 1);
    std::string const plain = maErrorText(description);
    std::string message;
    if (!format[0])
        message = subject ? std::string(subject) + ": " + plain : std::string(description);
    else if (subject)
        message = maFormatError(std::string(reinterpret_cast<char*>(format + 1), format[0]), { subject, plain.c_str() });
    else
        message = maFormatError(std::string(reinterpret_cast<char*>(format + 1), format[0]), { description });
    std::fprintf(stderr, "%s\n", message.c_str());
    if (WindowRef window = CwActive())
        CwLogError(window, message.c_str(), 0);
    else if (subject)
        DisplayErrorStr(listID, index, subject, plain.c_str());
    else
        DisplayErrorStr(listID, index, description);
}

namespace shell {

long MaPendingError()
{
    return g_pendingError;
}

void MaSetPendingError(long error)
{
    g_pendingError = error;
}

void MaClearPendingError()
{
    g_pendingError = 0;
}

std::vector<std::string> const& MaTrace()
{
    return g_trace;
}

void MaTraceStep(char const* step)
{
    g_trace.emplace_back(step);
}

}

// ---- Start-up and shutdown ---------------------------------------------------------------------

// The headless script's choose: the item titled ITEM of the bar's menu titled MENU, when both
// exist and the item can be chosen, goes to the menu dispatcher as a choice in the bar would, at
// the loop's next turn.
static bool maChooseByTitle(std::string const& text)
{
    size_t bar = text.find('|');
    if (bar == std::string::npos)
        return false;
    std::string const menuTitle = text.substr(0, bar);
    std::string const itemText = text.substr(bar + 1);
    for (MenuRef menu : g_loadedMenus) {
        Str255 title;
        GetMenuTitle(menu, title);
        if (platform::FromPascal(title) != menuTitle || !GetMenuHandle(GetMenuID(menu)))
            continue;
        for (int16_t item = 1; item <= CountMenuItems(menu); ++item) {
            Str255 itemTitle;
            GetMenuItemText(menu, item, itemTitle);
            if (platform::FromPascal(itemTitle) != itemText)
                continue;
            if (!IsMenuItemEnabled(menu, 0) || !IsMenuItemEnabled(menu, MenuItemIndex(item)))
                return false;
            shell::MaPostMenuChoice(uint32_t(uint16_t(GetMenuID(menu))) << 16 | uint16_t(item));
            return true;
        }
    }
    return false;
}

bool MaStartUp(StatusRec* status)
{
    g_trace.clear();
    shell::MaResetLoopState();
    uint8_t urlGiven = status->urlGiven;
    *status = StatusRec {};
    status->urlGiven = urlGiven;
    platform::SetApplicationName(kMaAppName);
    platform::SetFilePolicy(shell::ProgramFilePolicy());

    maSysStats = 0;
    DVF_Meminit();
    int16_t resFile = CurResFile();
    maTrace("startup:memory");

    if (!maMenuCls)
        maMenuCls = new MenusCls();
    init(status);
    app::HsSetChooseProbe(maChooseByTitle);
    maTrace("startup:init");

    InitMemDispose();
    InitThreadScheduler();
    maTrace("startup:queues");

    // Connection failures of chat windows are reported as the application's errors.
    chat::SetErrorReporter(MaDisplayError);

    // Internet Config, for the helper keys.
    if (ICStart(&gICInst, kMaCreator) != noErr)
        gICInst = nullptr;
    maTrace("startup:ic");
    if (gICInst) {
        shell::MaRegisterICHelper(gICInst);
        (void)shell::MaRegisterDesktopHandler(); // Ignored: it logs its own failures.
        maTrace("startup:helper");
    }

    g_pendingError = maBuildAETable(status);
    UseResFile(resFile);
    maTrace("startup:appleevents");

    gGryClrTbl = GetCTable(128);
    SetCursor(*GetCursor(watchCursor));
    maTrace("startup:colortable");

    gWinTracking = new WinTrackingCls();
    CrInstall();
    ScInstall();
    maTrace("startup:tracker");

    maPrefs = new PrefsCls();
    if (int32_t err = maPrefs->GetError(); err != 0) {
        MaDisplayError(0, 0, err);
        maTrace("startup:prefs-failed");
        return false;
    }
    // The saved mute setting holds from the start, not only once the sounds window sets it.
    SetMute(maPrefs->settings.soundsMuted != 0);
    maTrace("startup:prefs");

    // The bookmarks over menu 7; without them (a damaged file is left for the user to see)
    // the menu is disabled for the run.
    maBookmarks = new BookMarkCls(kMaBookmarksMenuID);
    if (int32_t err = maBookmarks->GetError(); err != 0) {
        std::fprintf(stderr, "Bookmarks: not available (%d)\n", int(err));
        delete maBookmarks;
        maBookmarks = nullptr;
        maMenuCls->EnableMenu(uint16_t(kMaBookmarksMenuID), false);
    } else {
        maMenuCls->EnableCmnd(kCmdSaveBookmark, true);
    }
    maTrace("startup:bookmarks");

    // An error kept from before the preferences is shown now.
    if (g_pendingError != 0) {
        MaDisplayError(0, 0, g_pendingError);
        g_pendingError = 0;
    }

    // Open Connection… unless only bookmarked worlds are allowed.
    if (maMenuCls) {
        maMenuCls->EnableCmnd(kCmdNewChat, true);
        maMenuCls->EnableCmnd(kCmdOpenConnection, !maPrefs->contentSettings.onlyBookmarked);
    }
    // A chat window that cannot open is reported by alert (there is no log to take it) and
    // the run goes on without one.
    if (OSErr err = CwOpen(); err != noErr)
        MaDisplayError(0, 0, err);
    // What loading found wrong with the preferences file is said where the user looks, too.
    for (std::string const& notice : maPrefs->TakeNotices())
        CwLogErrMessage(CwActive(), ("Preferences: " + platform::Utf8ToMacRoman(notice)).c_str());
    gComunityObj = new dvCommunity();
    CmRegisterScriptLogin();
    maTrace("startup:chat-window");
    // A cache without its folder or index still works, without keeping files. The prop store
    // opens after it (its index of other users' props is checked against the cache).
    maStatus("Initializing cache...");
    gCaErrorReporter = [](long error) { MaDisplayError(0, 0, error); };
    if (OSErr err = CaInit(); err != noErr)
        std::fprintf(stderr, "CaInit: error %d\n", err);
    maTrace("startup:cache");
    maStatus("Initializing propmanager...");
    gPmLogError = [](char const* text) { CwLogError(CwActive(), text, 0); };
    (void)PmInit(); // Ignored: a store that cannot open stays empty.
    maTrace("startup:props");
    maStatus("Initializing network...");
    if (OSErr err = NwInit(); err != noErr)
        std::fprintf(stderr, "NwInit: error %d\n", err);
    maTrace("startup:network");

    // A machine without speech is told so once, now, rather than by an alert at every quit.
    maStatus("Initializing speech\xC9");
    try {
        if (OSErr err = maSetUpSpeech(); err != noErr)
            std::fprintf(stderr, "Speech is not available (error %d)\n", err);
    } catch (...) {
        if (MenuRef menu = GetMenuHandle(kMaSpeechMenuID))
            DisableMenuItem(menu, 0);
    }
    maTrace("startup:speech");

    maBuildSounds();
    maTrace("startup:sounds");

    // The wait gives up on Ctrl-period or after kMaUpdateWaitLimitMs.
    maStatus(shell::kMaUpdateStatus);
    if (shell::MaCheckForUpdate() == kUpQuit)
        status->quit = 1;
    maTrace("startup:update");
    // The first chat window was opened before the plugins: it gets its table now.
    maStatus("Loading plugins\xC9");
    CwInstallCyborgDefault();
    (void)plugins::PlInit(); // Ignored: without plugins the program runs as before.
    CwSetPluginRefs(CwActive());
    maTrace("startup:plugins");
    // The community login, unless the update asks to quit or the run has no community.
    if (!status->quit && gComunityObj && !gComunityObj->Disabled()) {
        char name[33] = {};
        char password[33] = {};
        Point const chat = maPrefs->settings.chatWinPos;
        Point const at { int16_t(chat.v + kCmLoginOffsetV), int16_t(chat.h + kCmLoginOffsetH) };
        // A dialog that cannot open is skipped: the run goes on without a login.
        (void)CmLoginOpen(at, "Enter your community login", name, sizeof name, password, sizeof password);
        explicit_bzero(name, sizeof name);
        explicit_bzero(password, sizeof password);
    }
    // The chat windows reach the 3-D rooms' objects and textures through their table; GL itself
    // starts only when a room first asks for it.
    CwObj_Install();

    maStatus("Initializing internals\xC9");
    maStatus("Ready");
    InitCursor();
    maTrace("startup:ready");

    // A quit asked for during start-up (the update notice's) skips the connection.
    if (status->quit)
        return true;
    // A URL from the command line is opened next instead: one log-on a run.
    if (!status->urlGiven && maPrefs->settings.autoConnect && maPrefs->settings.defaultURL[0]) {
        char url[sizeof maPrefs->settings.defaultURL];
        std::snprintf(url, sizeof url, "%s", maPrefs->settings.defaultURL);
        (void)CwOpenConnection(CwActive(), url); // Ignored: it reports its own failures.
    }
    return true;
}

void MaShutDown(StatusRec*)
{
    app::HsSetChooseProbe(nullptr);
    // An error kept from the shutdown so far is shown before the windows go.
    if (g_pendingError != 0) {
        MaDisplayError(0, 0, g_pendingError);
        g_pendingError = 0;
    }
    maTrace("shutdown:pending-error");
    // Every window's table goes first, so that no plugin is called for a window after it
    // has ended; then the plugins end.
    CwKillAllPluginRefs();
    plugins::PlTerminate();
    maTrace("shutdown:plugins");
    if (gICInst) {
        (void)ICStop(gICInst); // Ignored: nothing is left to do with it.
        gICInst = nullptr;
    }
    maTrace("shutdown:ic");
    // Every chat window closes, not only the active one: one left open would keep its
    // connection, buffers and mutexes past the end of the run.
    CrCloseAll();
    CwCloseAll();
    // The preferences window drops its edits, as its close box does.
    PfClose(app::PfWindow());
    AbClose(AbWindow());
    OcClose(chat::OcWindow());
    maTrace("shutdown:chat-windows");
    // The windows' contexts went with them; the root context goes now, if GL ever started.
    platform::GlShutdown();
    PmTerminate();
    gPmLogError = nullptr;
    CaTerminate();
    CwFreeRoomRequests();
    gCaErrorReporter = nullptr;
    maTrace("shutdown:cache");
    delete gWinTracking;
    gWinTracking = nullptr;
    maTrace("shutdown:tracker");
    // The community client outlives every chat window, whose heartbeats idle it.
    app::HsSetCommunityLogin({});
    delete gComunityObj;
    gComunityObj = nullptr;
    shell::SndShutdown();
    if (OSErr err = NwTerminate(); err != noErr)
        std::fprintf(stderr, "NwTerminate: error %d\n", err);
    maTrace("shutdown:network");

    // What the run made and nothing frees at exit: freed so that a run leaves nothing behind.
    delete maBookmarks;
    maBookmarks = nullptr;
    delete maPrefs;
    maPrefs = nullptr;
    if (gSpeechChannel) {
        (void)DisposeSpeechChannel(gSpeechChannel); // Ignored: the channel is ours.
        gSpeechChannel = nullptr;
    }
    MaFreeSoundList();
    if (gGryClrTbl) {
        DisposeCTable(gGryClrTbl);
        gGryClrTbl = nullptr;
    }
    // The command map goes before the menus it names.
    delete maMenuCls;
    maMenuCls = nullptr;
    for (MenuRef menu : g_loadedMenus) {
        DeleteMenu(GetMenuID(menu));
        DisposeMenu(menu);
    }
    g_loadedMenus.clear();
    platform::AEReset();
}

// ---- The program ---------------------------------------------------------------------------------

std::string MaURLSocketPath()
{
    std::string runtime = maEnvFolder("XDG_RUNTIME_DIR", "");
    char const* value = std::getenv("XDG_RUNTIME_DIR");
    if (value && *value == '/')
        return runtime + "/brelm.sock";
    std::string cache = maEnvFolder("XDG_CACHE_HOME", "/.cache");
    if (cache.empty())
        return {};
    std::string folder = cache + "/brelm";
    mkdir(cache.c_str(), 0700);
    mkdir(folder.c_str(), 0700);
    // A folder that cannot be made (its place taken by a file, no permission) holds no socket.
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return {};
    return folder + "/brelm.sock";
}

bool MaParseArgs(int argc, char** argv, MaOptionsRec* options)
{
    *options = MaOptionsRec {};
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--headless") {
            options->headless = true;
        } else if (arg == "--desktop") {
            options->desktop = true;
            int w = 0;
            int h = 0;
            char tail = 0;
            if (i + 1 < argc && std::sscanf(argv[i + 1], "%dx%d%c", &w, &h, &tail) == 2) {
                if (w < 640 || h < 480 || w > 4096 || h > 4096) {
                    std::fprintf(stderr, "brelm: --desktop wants a size from 640x480 to 4096x4096\n");
                    return false;
                }
                options->desktopSize = platform::ScreenSizeRec { int16_t(w), int16_t(h) };
                ++i;
            }
        } else if (arg == "--script" && i + 1 < argc) {
            options->scriptPath = argv[++i];
        } else if (arg == "--audio-out" && i + 1 < argc) {
            options->audioOutPath = argv[++i];
        } else if (arg == "--wait-ms" && i + 1 < argc) {
            char* end = nullptr;
            long ms = std::strtol(argv[++i], &end, 10);
            if (!end || *end || ms <= 0 || ms > 3600000) {
                std::fprintf(stderr, "brelm: --wait-ms wants milliseconds (1 to 3600000)\n");
                return false;
            }
            options->waitMs = int(ms);
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "usage: brelm [--desktop [WxH]] [URL]\n       brelm --headless --script FILE [--wait-ms MS] [--audio-out FILE.wav] [URL]\n");
            return false;
        } else if (options->url.empty()) {
            options->url = arg;
        } else {
            std::fprintf(stderr, "brelm: one URL at most\n");
            return false;
        }
    }
    if (!options->scriptPath.empty() && !options->headless) {
        std::fprintf(stderr, "brelm: --script runs only with --headless\n");
        return false;
    }
    if (options->desktop && options->headless) {
        std::fprintf(stderr, "brelm: --desktop and --headless exclude each other\n");
        return false;
    }
    if (!options->audioOutPath.empty() && !options->headless) {
        std::fprintf(stderr, "brelm: --audio-out runs only with --headless\n");
        return false;
    }
    return true;
}

int MaMain(int argc, char** argv)
{
    platform::MarkMainThread();
    platform::SetApplicationName(kMaAppName);
    platform::SetFilePolicy(shell::ProgramFilePolicy());
    MaOptionsRec options;
    if (!MaParseArgs(argc, argv, &options))
        return 2;

    // A copy already running takes the URL and this one ends.
    std::string socketPath = MaURLSocketPath();
    if (!options.url.empty() && !socketPath.empty()) {
        switch (platform::AEForwardURL(socketPath, options.url)) {
        case noErr:
            std::fprintf(stderr, "brelm: URL handed to the running copy\n");
            return 0;
        case fnfErr:
            break; // No copy runs: this one starts and opens the URL itself.
        case paramErr:
            std::fprintf(stderr, "brelm: the URL was refused (empty, too long, or holding a NUL byte)\n");
            return 1;
        default:
            // A copy is there but does not answer: starting a second one would open the URL twice.
            std::fprintf(stderr, "brelm: the running copy does not answer; the URL was not opened\n");
            return 1;
        }
    }

    std::vector<app::HsCommandRec> script;
    if (!options.scriptPath.empty()) {
        std::string error;
        if (!app::HsLoadScript(options.scriptPath, &script, &error)) {
            std::fprintf(stderr, "brelm: %s\n", error.c_str());
            return 2;
        }
    }

    // On a desktop each window is a desktop window of its own; --desktop asks for the painted
    // screen in one window instead.
    platform::BackendKind kind = options.headless ? platform::BackendKind::Headless
        : options.desktop                         ? platform::BackendKind::Sdl
                                                  : platform::BackendKind::SdlWindows;
    std::vector<platform::ScreenSizeRec> screens { options.headless ? platform::ScreenSizeRec { 1024, 768 }
                                                                    : options.desktopSize };
    // A headless run hears its sounds at the real rate, into the file when one is named.
    if (options.headless) {
        if (options.audioOutPath.empty())
            platform::SetHeadlessAudio(platform::HeadlessAudioMode::Discard);
        else
            platform::SetHeadlessAudio(platform::HeadlessAudioMode::File, options.audioOutPath);
    }
    if (OSErr err = platform::InitPlatform(kind, screens); err != noErr) {
        std::fprintf(stderr, "brelm: the screen cannot be opened (error %d)\n", err);
        return 1;
    }
    if (OSErr err = platform::LoadAppResources(); err != noErr) {
        std::fprintf(stderr, "brelm: the resource table is damaged (error %d)\n", err);
        platform::ShutdownPlatform();
        return 1;
    }
    if (options.headless)
        app::HsStart(std::move(script), options.waitMs, app::HsExitOnFailure);

    OSErr listenErr = socketPath.empty() ? OSErr(fnfErr) : platform::AEListenForURLs(socketPath);
    bool listening = listenErr == noErr;
    // Without a socket of its own no link reaches this copy; another copy listening there
    // (dupFNErr) takes them instead.
    if (!listening && listenErr != dupFNErr)
        std::fprintf(stderr, "brelm: no place for the hand-over socket (%s); links will open new copies\n",
            socketPath.empty() ? "no runtime or cache folder" : socketPath.c_str());
    platform::AEQuitOnSignals();

    StatusRec status {};
    status.urlGiven = options.url.empty() ? 0 : 1;
    if (MaStartUp(&status)) {
        if (!options.url.empty())
            platform::AEPostEvent(kInternetEventClass, kAEGetURL, options.url, true);
        MaRunLoop(&status);
    }
    MaShutDown(&status);

    if (listening)
        platform::AEStopListening();
    bool failed = app::HsFailed();
    app::HsStop();
    platform::ShutdownPlatform();
    platform::FreeTextCaches();
    return failed ? 1 : 0;
}
