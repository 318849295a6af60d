#pragma once
// Scripts: texts in a script language that the plugin reporting that language prepares and then
// runs. A prepared script is a PlPreppedScriptRec; each script call forwards one event to the
// plugin's BRM_Script entry point, guarded: an exception is logged and the call answers 0.
// Main thread only. The chat window reaches these through its script table (chat/cw_plugins.h).

#include "platform/event/event.h"
#include "platform/mac_types.h"
#include "platform/qd/qd_types.h"
#include "platform/window/window.h"
#include "plugins/pl_brm.h"

#include <cstdint>

// One prepared script, a zero-filled pointer block from PlPrepScript to PlScriptDelete.
struct PlPreppedScriptRec {
    WindowRef window;      // The chat window it was prepared for (never null once prepared).
    uint32_t pluginIndex;  // The plugin that prepared it.
    char language[33];
    BrmRefCon handle;      // The plugin's own name for it.
};

namespace plugins {

// Asks the first plugin that runs language to prepare text. *out is cleared first; -50 when no
// plugin is loaded; 0 with *out null when no plugin runs the language (or it cannot prepare, or
// memory ran out); 0 with the record on success; the plugin's non-zero answer when it refused.
int32_t PlPrepScript(char const* language, char const* name, char const* fileName, char const* text,
                     PlPreppedScriptRec** out, WindowRef window);

// The script calls: window null means the script's own window. Each answers the plugin's result,
// 0 when the plugin lacks the entry point or threw (logged), or -50 when no plugin is loaded.
// PlScriptDelete frees the record whatever happens, and is not guarded.
int32_t PlScriptDelete(PlPreppedScriptRec* script, WindowRef window);
int32_t PlScriptEvent(PlPreppedScriptRec* script, EventRecord const* event, WindowRef window, uint8_t* handled);
int32_t PlScriptSignOn(PlPreppedScriptRec* script, WindowRef window);
int32_t PlScriptRender(PlPreppedScriptRec* script, int32_t layer, GrafPtr port, GDHandle device, WindowRef window,
                       uint8_t* stop);
int32_t PlScriptEnter(PlPreppedScriptRec* script, uint32_t userID, WindowRef window);
int32_t PlScriptLeave(PlPreppedScriptRec* script, uint32_t userID, WindowRef window);
// text: the caller's zero-terminated line in a buffer of at least 256 bytes. The script sees at
// most 511 characters of it and at most 255 come back.
int32_t PlScriptInChat(PlPreppedScriptRec* script, uint32_t speaker, char* text, WindowRef window);
int32_t PlScriptOutChat(PlPreppedScriptRec* script, char* text, WindowRef window);
int32_t PlScriptSpotHit(PlPreppedScriptRec* script, int16_t spotID, WindowRef window);
int32_t PlScriptSpotHitEx(PlPreppedScriptRec* script, int16_t spotID, WindowRef window);
int32_t PlScriptStateChange(PlPreppedScriptRec* script, int16_t spotID, int16_t* state, WindowRef window);

// Installs the chat window's script table (at plugin loading), or removes it.
void PlInstallScriptCalls(bool install);

}
