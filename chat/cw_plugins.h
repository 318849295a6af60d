#pragma once
// The chat window's calls into the native plugins. The plugin manager stands above the chat
// window, so the chat window calls it through this table, which the manager installs when it
// starts (CwSetPluginCalls). Until then, and after CwSetPluginCalls(nullptr), every call answers
// as if no plugin were loaded: 0, with the flags cleared where it has any and nothing else done.

#include "platform/mac_types.h"
#include "platform/qd/qd_types.h"
#include "platform/region/region.h"
#include "platform/window/window.h"

#include <cstdint>

struct CwPluginCallsRec {
    // Builds the window's plugin table into *out (stored there before any plugin runs).
    int32_t (*getRefcons)(WindowRef window, Handle* out);
    // Releases a table made by getRefcons.
    int32_t (*killRefcons)(WindowRef window, Handle table);
    int32_t (*nullEvent)(WindowRef window);
    int32_t (*drawStatus)(WindowRef window);
    int32_t (*avatarRender)(uint32_t userID, Point position, WindowRef window, GrafPtr port, uint8_t* handled);
    int32_t (*avatarBG)(WindowRef window, uint32_t userID, RgnHandle hitRgn, Point position, uint8_t* faceDrawn,
                        uint8_t* propsDrawn);
    // The line's own window: a plugin answers into the world the line came from.
    int32_t (*inChat)(WindowRef window, uint32_t speaker, char const* text);
    int32_t (*outChat)(WindowRef window, char* text);
    int32_t (*enter)(uint32_t userID, WindowRef window);
    int32_t (*leave)(uint32_t userID, WindowRef window);
    int32_t (*changeRoom)(WindowRef window);
    // A "Data" message: its type (terminated, at most 16 characters), the sender, and length bytes
    // of data in a block the plugins may write into.
    int32_t (*dataMsg)(WindowRef window, char const* type, uint32_t fromUser, uint32_t length, void* data);
    // A "Post" reply: the post id, its status and the reply data, in a block zero-filled
    // kCwPostReplyPad bytes past its end (the callbacks are told no length).
    int32_t (*postRes)(uint32_t postID, uint16_t status, void* data);
};

// Installs the table (kept by pointer; it must outlive its use), or removes it with null.
void CwSetPluginCalls(CwPluginCallsRec const* calls);

int32_t CwPiGetRefcons(WindowRef window, Handle* out);
int32_t CwPiKillRefcons(WindowRef window, Handle table);
int32_t CwPiNullEvent(WindowRef window);
int32_t CwPiDrawStatus(WindowRef window);
int32_t CwPiAvatarRender(uint32_t userID, Point position, WindowRef window, GrafPtr port, uint8_t* handled);
int32_t CwPiAvatarBG(WindowRef window, uint32_t userID, RgnHandle hitRgn, Point position, uint8_t* faceDrawn,
                     uint8_t* propsDrawn);
// -128 or another non-zero result drops the line.
int32_t CwPiInChat(WindowRef window, uint32_t speaker, char const* text);
// text holds at most 255 characters and a terminator in a buffer of at least 256 bytes; a plugin
// may rewrite it. -128 or another non-zero result drops the line, as does an emptied text.
int32_t CwPiOutChat(WindowRef window, char* text);
int32_t CwPiEnter(uint32_t userID, WindowRef window);
int32_t CwPiLeave(uint32_t userID, WindowRef window);
int32_t CwPiChangeRoom(WindowRef window);
int32_t CwPiDataMsg(WindowRef window, char const* type, uint32_t fromUser, uint32_t length, void* data);
int32_t CwPiPostRes(uint32_t postID, uint16_t status, void* data);

// Zero bytes behind a post reply: a plugin that reads its reply format past the reply's end
// reads zeros, not the next thing in memory.
constexpr uint32_t kCwPostReplyPad = 256;

struct CwInfoRec;
using CwInfoHdl = CwInfoRec**;
namespace chat {
class PayloadReader;
// The dispatcher's "Data" (u8[16] type, u32 sender, u32 L, L bytes) and "Post" (u32 post id,
// u16 status, the reply) handlers. A "Data" whose L runs past its payload is dropped.
OSErr HandleData(CwInfoHdl record, PayloadReader& payload);
OSErr HandlePost(CwInfoHdl record, PayloadReader& payload);
}

// The window's plugin table (null when it has none), and its rebuilding: an existing table is
// released first, so that every plugin hears of the old one's end.
Handle CwGetPiRefcons(WindowRef window);
void CwSetPluginRefs(WindowRef window);
// Releases the window's table, if any (at close, and at quit before the plugins end).
void CwKillPluginRefs(WindowRef window);
// Releases the table of every open chat window (at quit, before the plugins end).
void CwKillAllPluginRefs();

// ---- Scripts ---------------------------------------------------------------------------------
// The script calls, installed by the plugin manager beside the table above (CwSetScriptCalls).
// Without them no script is ever prepared: CwScPrepScript answers -50 and every other call 0.

struct PlPreppedScriptRec; // A prepared script, owned by the plugin manager.
struct EventRecord;

struct CwScriptCallsRec {
    int32_t (*prep)(char const* language, char const* name, char const* fileName, char const* text,
                    PlPreppedScriptRec** out, WindowRef window);
    int32_t (*del)(PlPreppedScriptRec* script, WindowRef window);
    int32_t (*event)(PlPreppedScriptRec* script, EventRecord const* event, WindowRef window, uint8_t* handled);
    int32_t (*signOn)(PlPreppedScriptRec* script, WindowRef window);
    int32_t (*render)(PlPreppedScriptRec* script, int32_t layer, GrafPtr port, GDHandle device, WindowRef window,
                      uint8_t* stop);
    int32_t (*enter)(PlPreppedScriptRec* script, uint32_t userID, WindowRef window);
    int32_t (*leave)(PlPreppedScriptRec* script, uint32_t userID, WindowRef window);
    int32_t (*inChat)(PlPreppedScriptRec* script, uint32_t speaker, char* text, WindowRef window);
    int32_t (*outChat)(PlPreppedScriptRec* script, char* text, WindowRef window);
    int32_t (*spotHit)(PlPreppedScriptRec* script, int16_t spotID, WindowRef window);
    int32_t (*spotHitEx)(PlPreppedScriptRec* script, int16_t spotID, WindowRef window);
    int32_t (*stateChange)(PlPreppedScriptRec* script, int16_t spotID, int16_t* state, WindowRef window);
};

void CwSetScriptCalls(CwScriptCallsRec const* calls);

int32_t CwScPrepScript(char const* language, char const* name, char const* fileName, char const* text,
                       PlPreppedScriptRec** out, WindowRef window);
// Deletes and clears *script (nothing when null).
void CwScDelete(PlPreppedScriptRec** script, WindowRef window);
int32_t CwScEvent(PlPreppedScriptRec* script, EventRecord const* event, WindowRef window, uint8_t* handled);
int32_t CwScSignOn(PlPreppedScriptRec* script, WindowRef window);
int32_t CwScRender(PlPreppedScriptRec* script, int32_t layer, GrafPtr port, GDHandle device, WindowRef window,
                   uint8_t* stop);
int32_t CwScEnter(PlPreppedScriptRec* script, uint32_t userID, WindowRef window);
int32_t CwScLeave(PlPreppedScriptRec* script, uint32_t userID, WindowRef window);
int32_t CwScInChat(PlPreppedScriptRec* script, uint32_t speaker, char* text, WindowRef window);
int32_t CwScOutChat(PlPreppedScriptRec* script, char* text, WindowRef window);
int32_t CwScSpotHit(PlPreppedScriptRec* script, int16_t spotID, WindowRef window);
int32_t CwScSpotHitEx(PlPreppedScriptRec* script, int16_t spotID, WindowRef window);
int32_t CwScStateChange(PlPreppedScriptRec* script, int16_t spotID, int16_t* state, WindowRef window);

// ---- Embedded objects --------------------------------------------------------------------------
// The browser-plugin host's calls, installed by the plugin manager (CwSetNpCalls). Without them,
// and whenever the host answers none, a state's embedded object gets no instance; the other calls
// are made only for a state that has one.

struct CwNpCallsRec {
    // frame: the spot's bounds in window coordinates; names and values: count parameters in list order.
    void* (*npNew)(char const* mimeType, char const* baseURL, char const* sourceURL, Rect const* frame,
                   uint16_t count, char const* const* names, char const* const* values);
    void (*npEnd)(void* instance);
    void (*render)(void* instance, GrafPtr roomImage, Rect const* r, RgnHandle clip);
    bool (*mouseDown)(void* instance, Point where);
    int32_t (*mouseUp)(void* instance, EventRecord const* event);
    int32_t (*keyDown)(void* instance, EventRecord const* event);
    void (*update)(void* instance, int16_t originH, int16_t originV);
    void (*nullEvent)(void* instance, int16_t part, Point mouse, Rect const* r, int16_t originH, int16_t originV);
};

void CwSetNpCalls(CwNpCallsRec const* calls);

void* CwNpNew(char const* mimeType, char const* baseURL, char const* sourceURL, Rect const* frame, uint16_t count,
              char const* const* names, char const* const* values);
void CwNpEnd(void* instance);
void CwNpRender(void* instance, GrafPtr roomImage, Rect const* r, RgnHandle clip);
// Whether the instance took the click (global coordinates).
bool CwNpMouseDown(void* instance, Point where);
int32_t CwNpMouseUp(void* instance, EventRecord const* event);
// Non-zero: the instance took the key.
int32_t CwNpKeyDown(void* instance, EventRecord const* event);
void CwNpUpdate(void* instance, int16_t originH, int16_t originV);
void CwNpNullEvent(void* instance, int16_t part, Point mouse, Rect const* r, int16_t originH, int16_t originV);
