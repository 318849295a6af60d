// The chat window's scripts and the order in which room events reach them.

#include "chat/cw_scripts.h"

#include "chat/cw_balloons.h"
#include "chat/cw_plugins.h"
#include "chat/cw_room.h"
#include "chat/cw_roomdesc.h"
#include "chat/cw_spots.h"
#include "platform/files/file_write.h"
#include "platform/files/files.h"
#include "platform/memory/memory.h"
#include "shell/dvf_files.h"

#include <cstdio>
#include <sys/stat.h>
#include <cstring>

namespace {

// How deep script events run inside script events now (a script's "say" runs the outgoing
// pass again, whose scripts may say again, ...).
int g_depth = 0;
bool g_depthLogged = false;

// Enters one level of script events; Allowed() is false past the limit, logged once per chain.
class DepthGuard {
public:
    explicit DepthGuard(CwInfoHdl record)
    {
        ++g_depth;
        if (g_depth > kCwScriptDepthLimit && !g_depthLogged) {
            g_depthLogged = true;
            CwLogError((*record)->window, "Script events nested too deeply: the deeper ones were dropped", 0);
        }
    }
    ~DepthGuard()
    {
        if (--g_depth == 0)
            g_depthLogged = false;
    }
    DepthGuard(DepthGuard const&) = delete;
    DepthGuard& operator=(DepthGuard const&) = delete;
    bool Allowed() const { return g_depth <= kCwScriptDepthLimit; }
};

PlPreppedScriptRec* Personal(CwInfoHdl record)
{
    return static_cast<PlPreppedScriptRec*>((*record)->personalScript);
}

// The personal script, unless the room switches it off.
PlPreppedScriptRec* ActivePersonal(CwInfoHdl record)
{
    return ((*record)->roomFlags & kCwRoomNoCyborg) ? nullptr : Personal(record);
}

CwSpotRec* Spots(CwInfoHdl record)
{
    CwRoomRec** room = (*record)->room;
    return room ? (*room)->spots : nullptr;
}

// Walks the spot scripts in spot order, then stops early when visit answers true. The next spot is
// taken before the call: a script may not free the spots, but it may change what follows.
template<typename Visit>
bool EachSpotScript(CwInfoHdl record, Visit visit)
{
    for (CwSpotRec* spot = Spots(record); spot; spot = spot->next)
        if (spot->preparedScript && visit(spot))
            return true;
    return false;
}

template<typename Visit>
bool EachGlobalScript(CwInfoHdl record, Visit visit)
{
    for (PlScriptRec* g = (*record)->globalScripts; g; g = g->next)
        if (g->script && visit(g))
            return true;
    return false;
}

bool Emptied(char const* text)
{
    return text[0] == 0;
}

EventRecord MouseEvent(EventKind what, Point where)
{
    EventRecord event {};
    event.what = what;
    event.where = where;
    return event;
}

bool OfferEventToSpots(CwInfoHdl record, EventRecord const& event)
{
    WindowRef window = (*record)->window;
    return EachSpotScript(record, [&](CwSpotRec* spot) {
        uint8_t handled = 0;
        (void)CwScEvent(spot->preparedScript, &event, window, &handled); // Ignored: handled is the answer.
        return handled != 0;
    });
}

bool OfferEventToGlobals(CwInfoHdl record, EventRecord const& event)
{
    WindowRef window = (*record)->window;
    return EachGlobalScript(record, [&](PlScriptRec* g) {
        uint8_t handled = 0;
        (void)CwScEvent(g->script, &event, window, &handled); // Ignored: handled is the answer.
        return handled != 0;
    });
}

}

// ---- Room-event passes -----------------------------------------------------------------------

int32_t cwCyborgSignOn(CwInfoHdl record)
{
    DepthGuard depth(record);
    if (!depth.Allowed())
        return 0;
    // Sign-on reaches the personal script in every room.
    return Personal(record) ? CwScSignOn(Personal(record), (*record)->window) : 0;
}

int32_t cwCyborgEnter(CwInfoHdl record, uint32_t userID)
{
    DepthGuard depth(record);
    WindowRef window = (*record)->window;
    int32_t result = 0;
    if (depth.Allowed())
        if (PlPreppedScriptRec* personal = ActivePersonal(record))
            result = CwScEnter(personal, userID, window);
    result = CwPiEnter(userID, window);
    (*record)->roomReady |= kCwRoomUserEntered;
    if (depth.Allowed() && ((*record)->roomReady & (kCwRoomDescLoaded | kCwRoomUserEntered))
            == (kCwRoomDescLoaded | kCwRoomUserEntered))
        EachSpotScript(record, [&](CwSpotRec* spot) {
            result = CwScEnter(spot->preparedScript, userID, window);
            return false;
        });
    return result;
}

int32_t cwCyborgLeave(CwInfoHdl record, uint32_t userID)
{
    DepthGuard depth(record);
    WindowRef window = (*record)->window;
    int32_t result = 0;
    if (depth.Allowed())
        if (PlPreppedScriptRec* personal = ActivePersonal(record))
            result = CwScLeave(personal, userID, window);
    result = CwPiLeave(userID, window);
    if (depth.Allowed())
        EachSpotScript(record, [&](CwSpotRec* spot) {
            result = CwScLeave(spot->preparedScript, userID, window);
            return false;
        });
    return result;
}

int32_t cwCyborgInChat(CwInfoHdl record, uint32_t speaker, char* text)
{
    DepthGuard depth(record);
    if (!depth.Allowed())
        return -1;
    WindowRef window = (*record)->window;
    int32_t result = 0;
    if (PlPreppedScriptRec* personal = ActivePersonal(record))
        result = CwScInChat(personal, speaker, text, window);
    // The room's global scripts hear every line through their outgoing-chat handler, which is how
    // room scripts have always seen them: they get no speaker.
    EachGlobalScript(record, [&](PlScriptRec* g) {
        result = CwScOutChat(g->script, text, window);
        return false;
    });
    if (!Emptied(text))
        EachSpotScript(record, [&](CwSpotRec* spot) {
            result = CwScInChat(spot->preparedScript, speaker, text, window);
            return Emptied(text);
        });
    return result;
}

int32_t cwCyborgOutChat(CwInfoHdl record, char* text)
{
    DepthGuard depth(record);
    if (!depth.Allowed()) {
        text[0] = 0;
        return -1;
    }
    WindowRef window = (*record)->window;
    int32_t result = 0;
    if (PlPreppedScriptRec* personal = ActivePersonal(record)) {
        result = CwScOutChat(personal, text, window);
        if (Emptied(text))
            return result;
    }
    if (EachGlobalScript(record, [&](PlScriptRec* g) {
            result = CwScOutChat(g->script, text, window);
            return Emptied(text);
        }))
        return result;
    EachSpotScript(record, [&](CwSpotRec* spot) {
        result = CwScOutChat(spot->preparedScript, text, window);
        return Emptied(text);
    });
    return result;
}

// ---- Event routing ---------------------------------------------------------------------------

bool chat::ScriptsKey(CwInfoHdl record, EventRecord const* event)
{
    DepthGuard depth(record);
    if (!depth.Allowed() || !event)
        return false;
    if (OfferEventToSpots(record, *event) || OfferEventToGlobals(record, *event))
        return true;
    if (PlPreppedScriptRec* personal = ActivePersonal(record)) {
        uint8_t handled = 0;
        (void)CwScEvent(personal, event, (*record)->window, &handled); // Ignored: handled is the answer.
        return handled != 0;
    }
    return false;
}

bool chat::ScriptsMouseDown(CwInfoHdl record, Point where)
{
    DepthGuard depth(record);
    if (!depth.Allowed())
        return false;
    EventRecord const event = MouseEvent(mouseDown, where);
    return OfferEventToSpots(record, event) || OfferEventToGlobals(record, event);
}

bool chat::ScriptsMouseUpSpots(CwInfoHdl record, Point where)
{
    DepthGuard depth(record);
    return depth.Allowed() && OfferEventToSpots(record, MouseEvent(mouseUp, where));
}

bool chat::ScriptsMouseUpGlobals(CwInfoHdl record, Point where)
{
    DepthGuard depth(record);
    return depth.Allowed() && OfferEventToGlobals(record, MouseEvent(mouseUp, where));
}

bool chat::ScriptsRender(CwInfoHdl record, int32_t layer, GrafPtr port, GDHandle device, int32_t* result)
{
    DepthGuard depth(record);
    if (!depth.Allowed())
        return false;
    WindowRef window = (*record)->window;
    return EachSpotScript(record, [&](CwSpotRec* spot) {
        uint8_t stop = 0;
        int32_t r = CwScRender(spot->preparedScript, layer, port, device, window, &stop);
        if (result)
            *result = r;
        return stop != 0;
    });
}

void chat::ScriptsSpotHit(CwInfoHdl record, int16_t spotID)
{
    DepthGuard depth(record);
    if (!depth.Allowed())
        return;
    WindowRef window = (*record)->window;
    if (CwSpotRec* spot = chat::FindSpot(record, spotID); spot && spot->preparedScript)
        (void)CwScSpotHit(spot->preparedScript, spotID, window); // Ignored: a hit has no answer.
    EachSpotScript(record, [&](CwSpotRec* s) {
        (void)CwScSpotHitEx(s->preparedScript, spotID, window); // Ignored: likewise.
        return false;
    });
}

int16_t chat::ScriptsStateChange(CwInfoHdl record, int16_t spotID, int16_t state)
{
    DepthGuard depth(record);
    if (!depth.Allowed())
        return state;
    WindowRef window = (*record)->window;
    EachSpotScript(record, [&](CwSpotRec* spot) {
        (void)CwScStateChange(spot->preparedScript, spotID, &state, window); // Ignored: the state is the answer.
        return false;
    });
    return state;
}

// ---- Room scripts ----------------------------------------------------------------------------

void chat::PrepRoomScripts(CwInfoHdl record)
{
    WindowRef window = (*record)->window;
    for (CwSpotRec* spot = Spots(record); spot; spot = spot->next) {
        if (!spot->scriptText)
            continue;
        if (!spot->scriptTitle[0]) {
            char name[16];
            std::snprintf(name, sizeof name, "Spot_%d", int(spot->id));
            CwScDelete(&spot->preparedScript, window);
            (void)CwScPrepScript(spot->scriptLang, name, name, spot->scriptText, &spot->preparedScript,
                                 window); // Ignored: a refused script is the plugin's to report.
            continue;
        }
        // A global script is prepared once per title, whichever spots carry it.
        bool known = false;
        for (PlScriptRec* g = (*record)->globalScripts; g && !known; g = g->next)
            known = std::strncmp(g->name, spot->scriptTitle, sizeof g->name - 1) == 0;
        if (known)
            continue;
        auto* node = reinterpret_cast<PlScriptRec*>(NewPtrClear(sizeof(PlScriptRec)));
        if (!node) {
            CwLogError(window, "parsing global script", memFullErr);
            continue;
        }
        std::snprintf(node->name, sizeof node->name, "%s", spot->scriptTitle);
        (void)CwScPrepScript(spot->scriptLang, node->name, node->name, spot->scriptText, &node->script,
                             window); // Ignored: likewise.
        node->next = (*record)->globalScripts;
        if (node->next)
            node->next->prev = node;
        (*record)->globalScripts = node;
    }
}

void chat::ScriptsRoomReady(CwInfoHdl record)
{
    if (((*record)->roomReady & (kCwRoomDescLoaded | kCwRoomUserEntered)) != (kCwRoomDescLoaded | kCwRoomUserEntered))
        return;
    DepthGuard depth(record);
    if (!depth.Allowed())
        return;
    WindowRef window = (*record)->window;
    uint32_t const own = (*record)->ownID;
    EachSpotScript(record, [&](CwSpotRec* spot) {
        (void)CwScEnter(spot->preparedScript, own, window); // Ignored: an entry has no answer.
        return false;
    });
}

void chat::DeleteSpotScripts(CwInfoHdl record)
{
    WindowRef window = (*record)->window;
    for (CwSpotRec* spot = Spots(record); spot; spot = spot->next)
        CwScDelete(&spot->preparedScript, window);
}

void chat::DeleteGlobalScripts(CwInfoHdl record)
{
    WindowRef window = (*record)->window;
    PlScriptRec* g = (*record)->globalScripts;
    (*record)->globalScripts = nullptr;
    while (g) {
        PlScriptRec* next = g->next;
        CwScDelete(&g->script, window);
        DisposePtr(reinterpret_cast<Ptr>(g));
        g = next;
    }
}

void chat::DeleteWindowScripts(CwInfoHdl record)
{
    DeleteSpotScripts(record);
    DeleteGlobalScripts(record);
    auto* personal = static_cast<PlPreppedScriptRec*>((*record)->personalScript);
    (*record)->personalScript = nullptr;
    CwScDelete(&personal, (*record)->window);
}

// ---- The personal script ---------------------------------------------------------------------

std::string CwCyborgPath()
{
    short vRefNum = 0;
    long dirID = 0;
    if (MaGetPrefsFolder(&vRefNum, &dirID) != noErr)
        return {};
    FSSpec spec;
    if (OSErr err = DVF_MakeFileSpec(&spec, vRefNum, int32_t(dirID), reinterpret_cast<ConstStr255Param>("\x09" "cyborg.py"));
        err != noErr && err != fnfErr)
        return {};
    char path[1024];
    return GetFilePath(&spec, path, sizeof path) == noErr ? std::string(path) : std::string();
}

std::string CwCyborgDefaultPath()
{
    char const* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/')
        return std::string(data) + "/brelm/cyborg.py";
    if (char const* home = std::getenv("HOME"); home && home[0])
        return std::string(home) + "/.local/share/brelm/cyborg.py";
    return {};
}

void CwInstallCyborgDefault()
{
    std::string const target = CwCyborgDefaultPath();
    std::string source;
    if (target.empty() || platform::GetBundleResourcePath("cyborg.py", &source) != noErr)
        return;
    struct stat st {};
    if (stat(target.c_str(), &st) == 0)
        return;
    std::vector<uint8_t> bytes;
    if (platform::ReadFileBounded(source, kCwCyborgMaxSize, &bytes) != noErr)
        return;
    std::string const folder = target.substr(0, target.rfind('/'));
    (void)mkdir(folder.substr(0, folder.rfind('/')).c_str(), 0700); // Ignored: the write says what is missing.
    (void)mkdir(folder.c_str(), 0700);                                // Ignored: likewise.
    (void)platform::WriteFileAtomic(target, bytes); // Ignored: without it there is no first-run copy, no more.
}

OSErr cwCyborgSave(char const* text)
{
    if (!text)
        return paramErr;
    std::string const path = CwCyborgPath();
    if (path.empty())
        return fnfErr;
    // A script too large to be loaded again is not written over the one that loads.
    if (std::strlen(text) + 1 > kCwCyborgMaxSize)
        return paramErr;
    // The text and its zero byte, replacing the old file only once the new one is whole.
    return platform::WriteFileAtomic(path, text, std::strlen(text) + 1);
}

namespace {

// A script file's text: everything up to its first zero byte (the file keeps one at its end).
OSErr ReadScript(std::string const& path, std::string* out)
{
    std::vector<uint8_t> bytes;
    if (OSErr err = platform::ReadFileBounded(path, kCwCyborgMaxSize, &bytes); err != noErr)
        return err;
    out->assign(reinterpret_cast<char const*>(bytes.data()), strnlen(reinterpret_cast<char const*>(bytes.data()), bytes.size()));
    return noErr;
}

}

OSErr CwLoadCyborg(WindowRef window)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return paramErr;
    {
        auto* old = static_cast<PlPreppedScriptRec*>((*record)->personalScript);
        (*record)->personalScript = nullptr;
        CwScDelete(&old, window);
        if ((*record)->personalScriptText) {
            DisposeHandle((*record)->personalScriptText);
            (*record)->personalScriptText = nullptr;
        }
    }
    std::string text;
    std::string const path = CwCyborgPath();
    OSErr err = path.empty() ? OSErr(fnfErr) : ReadScript(path, &text);
    if (err == fnfErr) {
        // The first run: the shipped script becomes the user's own.
        std::string const shipped = CwCyborgDefaultPath();
        if (shipped.empty() || ReadScript(shipped, &text) != noErr)
            return noErr;
        if (OSErr saved = cwCyborgSave(text.c_str()); saved != noErr)
            CwLogError(window, "Saving cyborg.py", saved);
    } else if (err != noErr) {
        // A file too large to be a script is left alone and said so.
        CwLogError(window, "Loading cyborg.py", err);
        return err;
    }
    Handle h = NewHandle(long(text.size() + 1));
    if (!h)
        return memFullErr;
    std::memcpy(*h, text.c_str(), text.size() + 1);
    (*record)->personalScriptText = h;
    PlPreppedScriptRec* script = nullptr;
    // Refused, or no plugin loaded at all: the text stays for the editor, without a script.
    if (CwScPrepScript("Python", "cyborg", "cyborg.py", *h, &script, window) != 0)
        return noErr;
    (*record)->personalScript = script;
    chat::LogLine(record, chat::LogClass::System, "Cyborg loaded");
    return noErr;
}

OSErr cwCyborgOut(char const* text, char const*, WindowRef window)
{
    if (OSErr err = cwCyborgSave(text); err != noErr)
        return err;
    return CwLoadCyborg(window);
}

// ---- The script editor ---------------------------------------------------------------------

namespace {

CwScriptEditorRec const* g_editor = nullptr;

uint32_t cwCyborgEditorSave(char* text, char* name, uintptr_t refcon)
{
    // The chat window may have closed while its personal script was open in the editor: the file
    // is still saved, and the next window to load it reads it.
    auto window = reinterpret_cast<WindowRef>(refcon);
    if (!chat::RecordOf(window))
        return uint32_t(cwCyborgSave(text));
    return uint32_t(cwCyborgOut(text, name, window));
}

}

void CwSetScriptEditor(CwScriptEditorRec const* calls)
{
    g_editor = calls;
}

WindowRef SeOpen(WindowRef window, char const* name, char const* language, char const* text, SeSaveProcPtr save,
                 SeCloseProcPtr close, uintptr_t refcon, uint8_t showName)
{
    return g_editor && g_editor->open ? g_editor->open(window, name, language, text, save, close, refcon, showName)
                                      : nullptr;
}

void SeClose(WindowRef editor)
{
    if (g_editor && g_editor->close)
        g_editor->close(editor);
}

OSErr CwEditCyborg(WindowRef window)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return paramErr;
    Handle text = (*record)->personalScriptText;
    std::string const copy = text ? std::string(*text, strnlen(*text, size_t(GetHandleSize(text)))) : std::string();
    return SeOpen(window, "Cyborg.py", "Python", copy.c_str(), cwCyborgEditorSave, nullptr, reinterpret_cast<uintptr_t>(window),
                  0)
        ? OSErr(noErr)
        : OSErr(memFullErr);
}
