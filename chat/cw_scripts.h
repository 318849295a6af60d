#pragma once
// The scripts of a chat window: the user's personal script ("cyborg.py"), the room's global
// scripts (one per distinct script title of the description) and its spot scripts. Each room
// event runs through them in a fixed order, with the plugins at their place in it; clicks, keys,
// drawing and spot states are offered to them first. The scripting plugins run them behind
// chat/cw_plugins.h. Main thread only.

#include "chat/cw_window.h"
#include "platform/event/event.h"

#include <cstdint>
#include <string>

struct PlPreppedScriptRec;

// A global script of the room.
struct PlScriptRec {
    PlScriptRec* next;
    PlScriptRec* prev;
    char name[36];
    PlPreppedScriptRec* script; // Null when no plugin prepared it.
};

// Room flag bit 0: the room switches the personal script off (sign-on still reaches it).
constexpr uint16_t kCwRoomNoCyborg = 0x1;
// Room-load bit 0x2: a user entered since the room changed (0x1: its description is processed).
constexpr uint8_t kCwRoomUserEntered = 0x2;
// Script events that start script events again nest no deeper than this.
constexpr int kCwScriptDepthLimit = 4;

// The room-event passes. Each answers the last script's or plugin's result.
int32_t cwCyborgSignOn(CwInfoHdl record);
int32_t cwCyborgEnter(CwInfoHdl record, uint32_t userID);
int32_t cwCyborgLeave(CwInfoHdl record, uint32_t userID);
// text: a zero-terminated line in a buffer of at least 256 bytes, which the scripts may rewrite.
// Non-zero, or an emptied text, means the line is dropped.
int32_t cwCyborgInChat(CwInfoHdl record, uint32_t speaker, char* text);
int32_t cwCyborgOutChat(CwInfoHdl record, char* text);

// The personal script: loads "cyborg.py" from the preferences folder (copying the shipped one
// there on the first run) and prepares it, logging "Cyborg loaded". 0, or the error of reading.
OSErr CwLoadCyborg(WindowRef window);
// Writes text and one zero byte to "cyborg.py" in the preferences folder, atomically; paramErr
// (nothing written) when the two pass kCwCyborgMaxSize.
OSErr cwCyborgSave(char const* text);
// The script editor's save: saves, then reloads the window's personal script.
OSErr cwCyborgOut(char const* text, char const* name, WindowRef window);
// The file's path, and the shipped default's ($XDG_DATA_HOME/brelm/cyborg.py).
std::string CwCyborgPath();
std::string CwCyborgDefaultPath();
// Puts the program's commented cyborg.py at CwCyborgDefaultPath() when nothing is there yet.
void CwInstallCyborgDefault();
// The largest personal script read.
constexpr size_t kCwCyborgMaxSize = 1 << 20;
// Opens the window's personal script in the script editor, titled "Cyborg.py"; saving it writes
// the file and prepares it again. paramErr for a window that is not a chat window, memFullErr
// when the editor cannot open.
OSErr CwEditCyborg(WindowRef window);

// ---- The script editor ---------------------------------------------------------------------
// The script editor window (plugins/se_editor.cpp) stands above the chat window and the room
// editor, which open it through these calls; the plugin manager installs them at start-up
// (CwSetScriptEditor). Unset, SeOpen answers null and SeClose does nothing.

// Called by Save with the text (Mac Roman, line feeds, zero-terminated), the name field's text
// (at most 32 characters, zero-padded to 33 bytes) and the opener's refcon. 0 means saved: the
// editor then counts its text as unchanged.
using SeSaveProcPtr = uint32_t (*)(char* text, char* name, uintptr_t refcon);
// Called as the editor closes (may be null).
using SeCloseProcPtr = void (*)(WindowRef window, uintptr_t refcon);

struct CwScriptEditorRec {
    WindowRef (*open)(WindowRef window, char const* name, char const* language, char const* text,
                      SeSaveProcPtr save, SeCloseProcPtr close, uintptr_t refcon, uint8_t showName);
    void (*close)(WindowRef editor);
};
void CwSetScriptEditor(CwScriptEditorRec const* calls);

// Opens an editor titled name on text; showName also puts name in its name field. The chat window
// and the language are accepted and not used. Null when the editor cannot open.
WindowRef SeOpen(WindowRef window, char const* name, char const* language, char const* text, SeSaveProcPtr save,
                 SeCloseProcPtr close, uintptr_t refcon, uint8_t showName);
// Closes an editor without asking about unsaved changes (its opener closes it).
void SeClose(WindowRef editor);

namespace chat {

// Prepares the room's scripts from its spots (after the description is read).
void PrepRoomScripts(CwInfoHdl record);
// Deletes the spot scripts (before the spots go), the global scripts (at the end of the
// connection), or all the window's scripts with the personal one (before its plugin table goes).
void DeleteSpotScripts(CwInfoHdl record);
void DeleteGlobalScripts(CwInfoHdl record);
void DeleteWindowScripts(CwInfoHdl record);
// Tells the spot scripts that the own user entered once the room is loaded and a user entered.
void ScriptsRoomReady(CwInfoHdl record);

// Event routing; each answers whether a script handled the event. where is in room coordinates.
bool ScriptsKey(CwInfoHdl record, EventRecord const* event);
bool ScriptsMouseDown(CwInfoHdl record, Point where);
bool ScriptsMouseUpSpots(CwInfoHdl record, Point where);
bool ScriptsMouseUpGlobals(CwInfoHdl record, Point where);
// Offers a drawing layer (0 to 3) to the spot scripts: true when one stops the drawing.
bool ScriptsRender(CwInfoHdl record, int32_t layer, GrafPtr port, GDHandle device, int32_t* result);
// A click on a spot: its own script's hit, then every spot script's extended hit.
void ScriptsSpotHit(CwInfoHdl record, int16_t spotID);
// The state the spot scripts leave for a state change (not yet clamped).
int16_t ScriptsStateChange(CwInfoHdl record, int16_t spotID, int16_t state);

}
