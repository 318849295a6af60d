// Prepared scripts and the guarded script calls. A script belongs to the plugin that prepared it
// and to its chat window: every call goes to that plugin with the window's reference constant.

#include "plugins/pl_scripts.h"
#include "plugins/se_editor.h"

#include "chat/cw_plugins.h"
#include "chat/cw_window.h"
#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "plugins/pl_internal.h"
#include "plugins/pl_modules.h"

#include <cstring>
#include <string>

namespace plugins {

namespace {

// Routes chat window events to the plugin scripts that handle them. PlPrepScript picks a module by
// language and builds a record holding its index, the window and the plugin's own script handle.
// The event calls pass that record through Guarded, which finds the module and its reference
// constant again each time and turns exceptions into a log entry. Preparing and deleting bypass
// Guarded, so a plugin's exception there reaches the caller. PlInstallScriptCalls publishes the
// set to the chat window as one table.
constexpr int32_t kNoPlugins = -50;

// The plugin's record and its reference constant for the window, when both are there.
struct TargetRec {
    PlModuleHdl module;
    BrmRefCon refcon;
};

// One index selects both the module and its entry in the window's table, so it is checked against
// both sizes. out is written only on success.
bool FindTarget(PlPreppedScriptRec const* script, WindowRef window, TargetRec* out)
{
    if (!script || script->pluginIndex >= PlCount())
        return false;
    PlModuleHdl module = PlModule(script->pluginIndex);
    Handle table = window ? CwGetPiRefcons(window) : nullptr;
    if (!module || !table)
        return false;
    // The entry count comes from the handle's size: the bytes after the header, divided by the
    // size of one entry. With n entries, index n is the first one refused.
    size_t const entries = (size_t(GetHandleSize(table)) - offsetof(PlRefconsRec, entries)) / sizeof(PlRefconEntryRec);
    if (script->pluginIndex >= entries)
        return false;
    out->module = module;
    out->refcon = reinterpret_cast<PlRefconsRec*>(*table)->entries[script->pluginIndex].refcon;
    return true;
}

// An explicit window wins, then the one stored when the script was prepared, then the active one.
// The result may still be null, which FindTarget refuses.
WindowRef WindowOf(PlPreppedScriptRec const* script, WindowRef window)
{
    if (window)
        return window;
    return script && script->window ? script->window : CwActive();
}

// Runs one script call: -50 without plugins, 0 when the script or its entry point is missing,
// else what call answers; an exception is logged to the window and answers 0.
template<typename Proc, typename Call>
int32_t Guarded(PlPreppedScriptRec* script, WindowRef window, Proc PlModuleRec::*member, char const* message,
                Call call)
{
    // This test comes first so that -50 means only that there is no plugin list. A 0 is ambiguous:
    // it can be the plugin's own answer, a missing target or a caught exception.
    if (!gPlModuleList)
        return kNoPlugins;
    window = WindowOf(script, window);
    TargetRec target {};
    if (!FindTarget(script, window, &target))
        return 0;
    // FindTarget has refused a null script by now, so the callers' lambdas may read script->handle
    // without a test of their own.
    Proc proc = (*target.module)->*member;
    if (!proc)
        return 0;
    try {
        return call(proc, target.refcon);
    } catch (...) {
        CwLogError(window, message, 0);
        return 0;
    }
}

// A chat text as a script gets it: its own buffer, the caller's text cut to 511 characters;
// after a call that did not throw, at most 255 characters go back into the caller's text.
struct ChatBuffer {
    // The array is zeroed before this body runs and its last byte is never copied over, so the
    // text is terminated at any length.
    explicit ChatBuffer(char const* text) { std::memcpy(bytes, text, strnlen(text, sizeof bytes - 1)); }
    void CopyBack(char* text) const
    {
        // The caller's text needs room for 256 bytes however short it was on entry, since the
        // plugin may lengthen it. A result of 300 characters stores 255 and puts the zero at
        // text[255].
        size_t const n = strnlen(bytes, 255);
        std::memcpy(text, bytes, n);
        text[n] = 0;
    }
    char bytes[BRM_SCRIPT_TEXT_SIZE] {};
};

// Filled by position, so the order must match the fields of CwScriptCallsRec.
CwScriptCallsRec const kScriptCalls {
    PlPrepScript,   PlScriptDelete,   PlScriptEvent,     PlScriptSignOn,      PlScriptRender,  PlScriptEnter,
    PlScriptLeave,  PlScriptInChat,   PlScriptOutChat,   PlScriptSpotHit,     PlScriptSpotHitEx,
    PlScriptStateChange,
};

}

// A 0 does not prove that a script was made: an unknown language or failed allocation answers 0
// too. Callers must look at *out.
int32_t PlPrepScript(char const* language, char const* name, char const* fileName, char const* text,
                     PlPreppedScriptRec** out, WindowRef window)
{
    // Cleared before any test, so every early return leaves null instead of an old pointer.
    if (out)
        *out = nullptr;
    if (!gPlModuleList)
        return kNoPlugins;
    if (!out || !language || !text)
        return 0;
    // The window is kept with the script, so that it never acts on whichever world is active later.
    if (!window)
        window = CwActive();
    // The first module with the language decides. If it lacks prepScript, or a null module comes
    // before it, the search ends without trying later ones.
    for (uint32_t i = 0; i < PlCount(); ++i) {
        PlModuleHdl module = PlModule(i);
        if (!module)
            return 0;
        // A module with no language is passed over, so an empty request matches nothing.
        if (!(*module)->language[0] || std::strcmp((*module)->language, language) != 0)
            continue;
        BRM_PrepScriptProc prep = (*module)->prepScript;
        if (!prep)
            return 0;
        auto* script = reinterpret_cast<PlPreppedScriptRec*>(NewPtrClear(sizeof(PlPreppedScriptRec)));
        if (!script)
            return 0;
        script->window = window;
        script->pluginIndex = i;
        // The record was allocated zeroed, so stopping one byte short keeps the name terminated.
        std::strncpy(script->language, language, sizeof script->language - 1);
        TargetRec target {};
        if (!FindTarget(script, window, &target)) {
            DisposePtr(reinterpret_cast<Ptr>(script));
            return 0;
        }
        // The plugin may keep none of these: they are copies.
        std::string nameCopy(name ? name : ""), fileCopy(fileName ? fileName : ""), textCopy(text);
        int32_t result = 0;
        try {
            result = prep(target.refcon, nameCopy.data(), fileCopy.data(), textCopy.data(), &script->handle);
        } catch (...) {
            // The record is not yet known to the caller, so it must be freed here before the
            // exception goes on.
            DisposePtr(reinterpret_cast<Ptr>(script));
            throw;
        }
        // A nonzero answer means no script: the record goes without a scriptDel call, and *out
        // stays null.
        if (result != 0) {
            DisposePtr(reinterpret_cast<Ptr>(script));
            return result;
        }
        *out = script;
        return 0;
    }
    return 0;
}

// Frees the record on every path, even when the plugin reports an error, so the caller must drop
// its pointer whatever is returned.
int32_t PlScriptDelete(PlPreppedScriptRec* script, WindowRef window)
{
    if (!gPlModuleList) {
        if (script)
            DisposePtr(reinterpret_cast<Ptr>(script));
        return kNoPlugins;
    }
    if (!script)
        return 0;
    window = WindowOf(script, window);
    TargetRec target {};
    int32_t result = 0;
    if (FindTarget(script, window, &target)) {
        if (BRM_ScriptDelProc del = (*target.module)->scriptDel) {
            // Freed even when the plugin throws; the exception then reaches the caller.
            struct Freer {
                PlPreppedScriptRec* p;
                ~Freer() { DisposePtr(reinterpret_cast<Ptr>(p)); }
            } freer { script };
            // The call finishes before freer's destructor runs, so the record is still valid while
            // the plugin uses its handle.
            return del(target.refcon, script->handle);
        }
    }
    // Reached when the plugin cannot be found or has no scriptDel; the record is freed all the
    // same.
    DisposePtr(reinterpret_cast<Ptr>(script));
    return result;
}

int32_t PlScriptEvent(PlPreppedScriptRec* script, EventRecord const* event, WindowRef window, uint8_t* handled)
{
    // Stands in for a missing result pointer, so the plugin always gets one to write to. A
    // caller's own flag is not preset here and keeps its value when no plugin is called.
    uint8_t ignored = 0;
    if (!handled)
        handled = &ignored;
    if (!event)
        return 0;
    PlScriptEventRec block {};
    switch (event->what) {
    // Repeats of a held key look the same to the script as the first press.
    case keyDown:
    case autoKey:
        block.kind = kBrmScriptKey;
        // The low byte of the message is the character and the next one the key: 0x240D gives
        // charCode 0x0D and keyCode 0x24.
        block.u.key.charCode = uint8_t(event->message & 0xFF);
        block.u.key.keyCode = uint8_t((event->message >> 8) & 0xFF);
        block.u.key.modifiers = event->modifiers;
        break;
    case mouseDown:
    case mouseUp:
        block.kind = event->what == mouseDown ? kBrmScriptMouseDown : kBrmScriptMouseUp;
        block.u.where = event->where;
        break;
    // Other events answer 0 before Guarded is reached, so even without plugins they do not give
    // -50.
    default:
        return 0;
    }
    return Guarded(script, window, &PlModuleRec::scriptEvent, "Exception has occured sending event to script",
                   [&](BRM_ScriptEventProc proc, BrmRefCon refcon) { return proc(refcon, &block, handled, script->handle); });
}

int32_t PlScriptSignOn(PlPreppedScriptRec* script, WindowRef window)
{
    return Guarded(script, window, &PlModuleRec::scriptSignOn, "Exception has occured sending signOn to script",
                   [&](BRM_ScriptSignOnProc proc, BrmRefCon refcon) { return proc(refcon, script->handle); });
}

int32_t PlScriptRender(PlPreppedScriptRec* script, int32_t layer, GrafPtr port, GDHandle device, WindowRef window,
                       uint8_t* stop)
{
    uint8_t ignored = 0;
    if (!stop)
        stop = &ignored;
    return Guarded(script, window, &PlModuleRec::scriptRender, "Exception has occured sending Render to script",
                   [&](BRM_ScriptRenderProc proc, BrmRefCon refcon) {
                       // Scoped to the plugin call; its destructor also runs when the plugin
                       // throws, before Guarded logs the exception.
                       DrawingStateSaver saver;
                       return proc(refcon, port, device, layer, script->handle, stop);
                   });
}

int32_t PlScriptEnter(PlPreppedScriptRec* script, uint32_t userID, WindowRef window)
{
    return Guarded(script, window, &PlModuleRec::scriptEnter, "Exception has occured sending Enter to script",
                   [&](BRM_ScriptEnterProc proc, BrmRefCon refcon) { return proc(refcon, userID, script->handle); });
}

int32_t PlScriptLeave(PlPreppedScriptRec* script, uint32_t userID, WindowRef window)
{
    return Guarded(script, window, &PlModuleRec::scriptLeave, "Exception has occured sending leave to script",
                   [&](BRM_ScriptLeaveProc proc, BrmRefCon refcon) { return proc(refcon, userID, script->handle); });
}

int32_t PlScriptInChat(PlPreppedScriptRec* script, uint32_t speaker, char* text, WindowRef window)
{
    if (!text)
        return 0;
    return Guarded(script, window, &PlModuleRec::scriptInChat, "Exception has occured sending InChat to script",
                   [&](BRM_ScriptInChatProc proc, BrmRefCon refcon) {
                       ChatBuffer buffer(text);
                       int32_t result = proc(refcon, speaker, buffer.bytes, script->handle);
                       // Done whatever the plugin answers, but skipped when it throws, which
                       // leaves the caller's text as it was.
                       buffer.CopyBack(text);
                       return result;
                   });
}

int32_t PlScriptOutChat(PlPreppedScriptRec* script, char* text, WindowRef window)
{
    if (!text)
        return 0;
    return Guarded(script, window, &PlModuleRec::scriptOutChat, "Exception has occured sending OutChat to script",
                   [&](BRM_ScriptOutChatProc proc, BrmRefCon refcon) {
                       // Even an untouched text goes through the copy, so 300 characters come back
                       // as 255.
                       ChatBuffer buffer(text);
                       int32_t result = proc(refcon, buffer.bytes, script->handle);
                       buffer.CopyBack(text);
                       return result;
                   });
}

int32_t PlScriptSpotHit(PlPreppedScriptRec* script, int16_t spotID, WindowRef window)
{
    return Guarded(script, window, &PlModuleRec::scriptSpotHit, "Exception has occured sending SpotHit to script",
                   [&](BRM_ScriptSpotHitProc proc, BrmRefCon refcon) { return proc(refcon, spotID, script->handle); });
}

// A separate entry point from scriptSpotHit: a plugin lacking this one answers 0, with no fallback
// to the other.
int32_t PlScriptSpotHitEx(PlPreppedScriptRec* script, int16_t spotID, WindowRef window)
{
    return Guarded(script, window, &PlModuleRec::scriptSpotHitEx, "Exception has occured sending SpotHitEx to script",
                   [&](BRM_ScriptSpotHitExProc proc, BrmRefCon refcon) { return proc(refcon, spotID, script->handle); });
}

int32_t PlScriptStateChange(PlPreppedScriptRec* script, int16_t spotID, int16_t* state, WindowRef window)
{
    if (!state)
        return 0;
    return Guarded(script, window, &PlModuleRec::scriptStateChange,
                   "Exception has occured sending StateChange to script",
                   [&](BRM_ScriptStateChangeProc proc, BrmRefCon refcon) {
                       // The plugin writes straight to the caller's state, unlike the chat texts,
                       // so a change made before an exception stays.
                       return proc(refcon, spotID, state, script->handle);
                   });
}

void PlInstallScriptCalls(bool install)
{
    // Null takes the calls out again. The table is a constant with static lifetime, so the pointer
    // stays valid while installed.
    CwSetScriptCalls(install ? &kScriptCalls : nullptr);
    SeInstall(install);
}

}
