#include "plugins/pl_modules.h"
#include "plugins/pl_scripts.h"

#include "chat/cw_plugins.h"
#include "chat/cw_status.h"
#include "chat/cw_window.h"
#include "platform/files/file_write.h"
#include "platform/files/files.h"
#include "platform/memory/memory.h"
#include "platform/pstring.h"
#include "platform/qd/qd.h"
#include "platform/resource/resource.h"
#include "plugins/pl_api.h"
#include "plugins/pl_internal.h"
#include "plugins/pl_npapi.h"
#include "plugins/pl_peer.h"

#include <cerrno>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace plugins {

Handle gPlModuleList = nullptr;

namespace {

// The integer key that marks a bundle as one of our plugins.
constexpr char kPlKey[] = "BrelmPlugin";

// Service objects of released tables: a plugin that kept the pointer gets -50 from it, never a
// call into freed memory, until the plugins have ended.
std::vector<PlService*> g_released;

CwPluginCallsRec const kChatCalls {
    PlGetRefcons, PlKillRefcons, PlNullEvent, PlDrawStatus, PlAvatarRender, PlAvatarBG,
    PlInChat,     PlOutChat,     PlEnter,     PlLeave,      PlChangeRoom,
    PlDataMsg,    PlProcessPostRes,
};

struct ListRec {
    uint32_t count;
    PlModuleHdl modules[1];
};

ListRec* List()
{
    return gPlModuleList ? reinterpret_cast<ListRec*>(*gPlModuleList) : nullptr;
}

// Makes a folder 0700 when it is missing. noErr when it exists as a folder afterwards; *made
// tells whether this call made it.
OSErr MakeFolder(std::string const& path, bool* made = nullptr)
{
    if (made)
        *made = false;
    if (mkdir(path.c_str(), 0700) == 0) {
        if (made)
            *made = true;
        return noErr;
    }
    struct stat st;
    if (errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return noErr;
    return errno == EACCES || errno == EPERM ? permErr : ioErr;
}

void LogRefused(std::string const& what)
{
    std::string const line = "Plugin " + what + " refused: other users can write it";
    CwLogError(CwActive(), line.c_str(), 0);
}

std::string LeafName(std::string const& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The CFBundleVersion of the bundle at path ("" when its Info.plist cannot be read).
std::string BundleVersion(std::filesystem::path const& bundle)
{
    std::vector<uint8_t> bytes;
    platform::BundleInfoRec info;
    if (platform::ReadFileBounded((bundle / "Contents" / "Info.plist").string(), platform::kMaxInfoPlistBytes, &bytes)
            != noErr
        || platform::ParseInfoPlist(bytes.data(), bytes.size(), kPlKey, &info) != noErr)
        return {};
    return info.version;
}

// The plugins that come with the program (Resources/plugins beside it) go into a plugins folder
// this run has just made; later, a copy of one whose version differs from the program's is
// replaced, so the program and its plugins stay in step (a plugin the user removed stays away).
// Copies are the user's alone: folders 0700, files 0600, code 0700.
void InstallSamples(std::string const& folder, bool firstRun)
{
    namespace fs = std::filesystem;
    // The resource lookup answers for files alone, but names the place of a folder as well.
    std::string source;
    (void)platform::GetBundleResourcePath("plugins", &source); // Ignored: a folder is no file.
    std::error_code ec;
    if (source.empty() || !fs::is_directory(source, ec))
        return;
    for (fs::directory_entry const& bundle : fs::directory_iterator(source, ec)) {
        if (!bundle.is_directory(ec) || bundle.path().extension() != ".bundle")
            continue;
        fs::path const target = fs::path(folder) / bundle.path().filename();
        if (!firstRun) {
            if (!fs::exists(target, ec) || BundleVersion(target) == BundleVersion(bundle.path()))
                continue;
            // The new copy goes beside the old one and takes its place whole.
            fs::path const fresh = target.string() + ".new";
            fs::remove_all(fresh, ec);
            fs::copy(bundle.path(), fresh, fs::copy_options::recursive, ec);
            if (ec) {
                fs::remove_all(fresh, ec);
                continue;
            }
            fs::path const old = target.string() + ".old";
            fs::remove_all(old, ec);
            fs::rename(target, old, ec);
            if (ec) {
                fs::remove_all(fresh, ec);
                continue;
            }
            fs::rename(fresh, target, ec);
            if (ec) {
                fs::rename(old, target, ec); // The old copy stays rather than none.
                fs::remove_all(fresh, ec);
                continue;
            }
            fs::remove_all(old, ec);
        } else {
            fs::copy(bundle.path(), target, fs::copy_options::recursive | fs::copy_options::skip_existing, ec);
            if (ec)
                continue;
        }
        chmod(target.c_str(), 0700);
        for (fs::directory_entry const& e : fs::recursive_directory_iterator(target, ec)) {
            bool const dir = e.is_directory(ec);
            bool const code = e.path().extension() == ".so" || e.path().filename() == "brelm-script-host";
            chmod(e.path().c_str(), dir || code ? 0700 : 0600);
        }
    }
}

template<typename T>
T Lookup(platform::BundleRef bundle, char const* name)
{
    return reinterpret_cast<T>(platform::BundleGetFunction(bundle, name));
}

void LookUpEntryPoints(PlModuleRec& m)
{
    platform::BundleRef b = m.bundle;
    m.terminate = Lookup<BRM_TerminateProc>(b, "BRM_Terminate");
    m.brelmEvent = Lookup<BRM_BrelmEventProc>(b, "BRM_BrelmEvent");
    m.avatarRender = Lookup<BRM_AvatarRenderProc>(b, "BRM_AvatarRender");
    m.avatarBG = Lookup<BRM_AvatarBGProc>(b, "BRM_AvatarBG");
    m.dataPass = Lookup<BRM_DataPassProc>(b, "BRM_DataPass");
    m.getRefCon = Lookup<BRM_GetRefConProc>(b, "BRM_GetRefCon");
    m.killRefCon = Lookup<BRM_KillRefConProc>(b, "BRM_KillRefCon");
    m.enter = Lookup<BRM_EnterProc>(b, "BRM_Enter");
    m.leave = Lookup<BRM_LeaveProc>(b, "BRM_Leave");
    m.changeRoom = Lookup<BRM_ChangeRoomProc>(b, "BRM_ChangeRoom");
    m.peerReq = Lookup<BRM_PeerReqProc>(b, "BRM_PeerReq");
    m.peerAcpt = Lookup<BRM_PeerAcptProc>(b, "BRM_PeerAcpt");
    m.peerRecv = Lookup<BRM_PeerRecvProc>(b, "BRM_PeerRecv");
    m.drawStatus = Lookup<BRM_DrawStatusProc>(b, "BRM_DrawStatus");
    m.editScript = Lookup<BRM_EditScriptProc>(b, "BRM_EditScript");
    m.prepScript = Lookup<BRM_PrepScriptProc>(b, "BRM_PrepScript");
    m.scriptDel = Lookup<BRM_ScriptDelProc>(b, "BRM_ScriptDel");
    m.scriptEvent = Lookup<BRM_ScriptEventProc>(b, "BRM_ScriptEvent");
    m.scriptSignOn = Lookup<BRM_ScriptSignOnProc>(b, "BRM_ScriptSignOn");
    m.scriptEnter = Lookup<BRM_ScriptEnterProc>(b, "BRM_ScriptEnter");
    m.scriptRender = Lookup<BRM_ScriptRenderProc>(b, "BRM_ScriptRender");
    m.scriptLeave = Lookup<BRM_ScriptLeaveProc>(b, "BRM_ScriptLeave");
    m.scriptInChat = Lookup<BRM_ScriptInChatProc>(b, "BRM_ScriptInChat");
    m.scriptOutChat = Lookup<BRM_ScriptOutChatProc>(b, "BRM_ScriptOutChat");
    m.scriptSpotHit = Lookup<BRM_ScriptSpotHitProc>(b, "BRM_ScriptSpotHit");
    m.scriptSpotHitEx = Lookup<BRM_ScriptSpotHitExProc>(b, "BRM_ScriptSpotHitEx");
    m.scriptStateChange = Lookup<BRM_ScriptStateChangeProc>(b, "BRM_ScriptStateChange");
}

// Loads one bundle and offers it BRM_Init; appends its record when it accepts.
void LoadOne(std::string const& path)
{
    platform::BundleRef bundle = nullptr;
    switch (platform::OpenBundle(path, kPlKey, &bundle)) {
    case platform::BundleStatus::Ok: break;
    case platform::BundleStatus::Unsafe: LogRefused(LeafName(path)); return;
    default: return;
    }
    platform::BundleInfoRec const& info = platform::BundleInfo(bundle);
    if (info.name.empty() && info.webDescription.empty())
        return;
    if (platform::BundleLoadExecutable(bundle) != noErr)
        return;
    auto init = Lookup<BRM_InitProc>(bundle, "BRM_Init");
    if (!init)
        return; // It stays loaded: code that ran may have left something behind.
    // The whole block is cleared, not only the first bytes of its fields, so a plugin that leaves
    // a field without its terminator gives no more than the bytes kept below. It lies in a larger
    // buffer, so a plugin that writes past the 194 bytes writes into ours.
    char block[512] = {};
    auto* infoRec = reinterpret_cast<PlModuleInfoRec*>(block);
    // The bundle's resource map is current while it starts; a damaged one leaves it without.
    int16_t const previous = CurResFile();
    int16_t resRefNum = 0;
    (void)platform::BundleOpenResourceMap(bundle, &resRefNum); // Ignored: resRefNum stays 0.
    auto closeMap = [&] {
        if (resRefNum)
            CloseResFile(resRefNum);
        resRefNum = 0;
    };
    int32_t result;
    try {
        result = init(infoRec, path.c_str());
    } catch (...) {
        result = -1;
    }
    UseResFile(previous);
    if (result != 0) {
        closeMap();
        return;
    }
    auto module = reinterpret_cast<PlModuleHdl>(NewHandleClear(sizeof(PlModuleRec)));
    if (!module) {
        closeMap();
        return;
    }
    PlModuleRec& m = **module;
    std::memcpy(m.name, infoRec->name, 32);
    std::memcpy(m.language, infoRec->scriptLanguage, 32);
    std::memcpy(m.peerType, infoRec->peerType, 128);
    m.bundle = bundle;
    m.resRefNum = resRefNum;
    LookUpEntryPoints(m);
    ListRec* list = List();
    list->modules[list->count++] = module;
    char text[64];
    std::snprintf(text, sizeof text, "Loaded %s", m.name);
    Str255 status;
    platform::ToPascal(text, status);
    CwSetStatus(CwActive(), status, true);
}

}

uint64_t gPlTableChanges = 0;

uint32_t PlCount()
{
    ListRec* list = List();
    return list ? list->count : 0;
}

PlModuleHdl PlModule(uint32_t index)
{
    ListRec* list = List();
    return list && index < list->count ? list->modules[index] : nullptr;
}

std::string PlFolder()
{
    char const* data = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (data && data[0] == '/')
        base = data;
    else if (char const* home = std::getenv("HOME"); home && home[0])
        base = std::string(home) + "/.local/share";
    else
        return {};
    return base + "/brelm/plugins";
}

int32_t PlInit()
{
    if (gPlModuleList)
        return noErr;
    // The browser-plugin host's table comes first: embedded objects are answered from here on.
    PlNpInit();
    PlNpInstallChatCalls(true);
    NotePluginThread();
    CwSetPluginCalls(&kChatCalls);
    PlInstallScriptCalls(true);
    std::string const folder = PlFolder();
    if (folder.empty())
        return fnfErr;
    if (OSErr err = MakeFolder(folder.substr(0, folder.rfind('/'))); err != noErr)
        return err;
    bool made = false;
    if (OSErr err = MakeFolder(folder, &made); err != noErr)
        return err;
    InstallSamples(folder, made);
    // A folder another account can write lets that account put its code into this program.
    if (!platform::OnlyUserCanWrite(folder) || !platform::OnlyUserCanWrite(folder.substr(0, folder.rfind('/')))) {
        LogRefused(folder);
        return permErr;
    }
    std::vector<std::string> bundles;
    if (OSErr err = platform::ListBundles(folder, &bundles); err != noErr)
        return err;
    gPlModuleList = NewHandleClear(Size(sizeof(ListRec) + bundles.size() * sizeof(PlModuleHdl)));
    if (!gPlModuleList)
        return memFullErr;
    for (std::string const& path : bundles)
        LoadOne(path);
    NoteTableChange();
    return noErr;
}

void PlTerminate()
{
    for (uint32_t i = 0; i < PlCount(); ++i) {
        PlModuleHdl module = PlModule(i);
        if (!module || !(*module)->terminate)
            continue;
        BRM_TerminateProc terminate = (*module)->terminate;
        PenState pen;
        RGBColor fore, back;
        GetPenState(&pen);
        GetForeColor(&fore);
        GetBackColor(&back);
        try {
            (void)terminate(); // Ignored: nothing follows either way.
        } catch (...) {
            CwLogError(CwActive(), "Exception has occured terminating plugins", 0);
        }
        RGBForeColor(&fore);
        RGBBackColor(&back);
        SetPenState(&pen);
    }
    PlCloseMadeWindows();
    for (uint32_t i = 0; i < PlCount(); ++i) {
        PlModuleHdl module = PlModule(i);
        if (module && (*module)->resRefNum) {
            CloseResFile((*module)->resRefNum);
            (*module)->resRefNum = 0;
        }
    }
    for (PlService* api : g_released)
        delete api;
    g_released.clear();
    PlPeerTerminate();
}

int32_t PlGetRefcons(WindowRef window, Handle* out)
{
    if (!gPlModuleList || !out)
        return 0;
    uint32_t const count = PlCount();
    Handle table = NewHandleClear(Size(sizeof(PlRefconsRec) + count * sizeof(PlRefconEntryRec)));
    if (!table)
        return 0;
    reinterpret_cast<PlRefconsRec*>(*table)->api = new PlService(window);
    *out = table;
    NoteTableChange();
    int32_t result = 0;
    for (uint32_t i = 0; i < count && i < PlCount(); ++i) {
        PlModuleHdl module = PlModule(i);
        if (!module || !(*module)->getRefCon)
            continue;
        BrmRefCon refcon = 0;
        brelm_api* api = reinterpret_cast<PlRefconsRec*>(*table)->api;
        try {
            result = (*module)->getRefCon(api, i, &refcon);
        } catch (...) {
            CwLogError(window, "Exception has occured getting plugin reference", 0);
            continue;
        }
        reinterpret_cast<PlRefconsRec*>(*table)->entries[i].refcon = refcon;
    }
    return result;
}

int32_t PlKillRefcons(WindowRef window, Handle table)
{
    // The window's field was cleared before this call: a lookup from now on finds no table.
    NoteTableChange();
    PlPeerWindowGone(window);
    if (!gPlModuleList || !table)
        return 0;
    int32_t result = 0;
    auto* rec = reinterpret_cast<PlRefconsRec*>(*table);
    brelm_api* api = rec->api;
    size_t const entries = (size_t(GetHandleSize(table)) - offsetof(PlRefconsRec, entries)) / sizeof(PlRefconEntryRec);
    for (uint32_t i = 0; i < PlCount() && i < entries; ++i) {
        PlModuleHdl module = PlModule(i);
        if (!module || !(*module)->killRefCon)
            continue;
        BrmRefCon refcon = reinterpret_cast<PlRefconsRec*>(*table)->entries[i].refcon;
        try {
            result = (*module)->killRefCon(api, refcon);
        } catch (...) {
            CwLogError(window, "Exception has occured releasing plugin reference", 0);
        }
    }
    if (api) {
        static_cast<PlService*>(api)->Release();
        g_released.push_back(static_cast<PlService*>(api));
    }
    DisposeHandle(table);
    return result;
}

int32_t PlSetStatRect(WindowRef window, uint32_t index, Rect const* r)
{
    Handle table = CwGetPiRefcons(window);
    if (!table || !r || index >= PlCount())
        return 0;
    size_t const entries = (size_t(GetHandleSize(table)) - offsetof(PlRefconsRec, entries)) / sizeof(PlRefconEntryRec);
    if (index < entries)
        reinterpret_cast<PlRefconsRec*>(*table)->entries[index].statRect = *r;
    return 0;
}

void PlResetForTest()
{
    PlPeerTerminate();
    CwSetPluginCalls(nullptr);
    PlInstallScriptCalls(false);
    PlNpInstallChatCalls(false);
    if (gPlModuleList) {
        ListRec* list = List();
        size_t const slots = (size_t(GetHandleSize(gPlModuleList)) - offsetof(ListRec, modules)) / sizeof(PlModuleHdl);
        for (size_t i = 0; i < slots; ++i) {
            if (list->modules[i])
                DisposeHandle(reinterpret_cast<Handle>(list->modules[i]));
        }
        DisposeHandle(gPlModuleList);
        gPlModuleList = nullptr;
        NoteTableChange();
    }
    for (PlService* api : g_released)
        delete api;
    g_released.clear();
}

}
