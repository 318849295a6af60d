/*
 * Connects the chat window to plugins, scripts and embedded objects through three tables of
 * function pointers, each installed by its own setter. The thin wrappers pass their arguments to
 * the matching entry and give a neutral answer when the table or the entry is absent, so callers
 * need not know whether plugin support is there. Around them, a window's plugin table is built and
 * torn down together with its scripts, in an order that lets plugins call back in meanwhile. Two
 * message handlers at the end copy data from the world into padded buffers and hand it to the
 * plugins.
 */
#include "chat/cw_plugins.h"
#include "chat/cw_scripts.h"

#include "chat/cw_protocol.h"
#include "chat/cw_window.h"
#include "platform/memory/memory.h"

#include <vector>

namespace {

// The setter stores the pointer and copies nothing, so the table has to stay alive while it is
// installed. Passing null turns the plugin calls off again.
CwPluginCallsRec const* g_calls = nullptr;

}

void CwSetPluginCalls(CwPluginCallsRec const* calls)
{
    g_calls = calls;
}

// Without an entry *out is left as it was, so the caller's handle must already hold a sensible
// value.
int32_t CwPiGetRefcons(WindowRef window, Handle* out)
{
    return g_calls && g_calls->getRefcons ? g_calls->getRefcons(window, out) : 0;
}

int32_t CwPiKillRefcons(WindowRef window, Handle table)
{
    return g_calls && g_calls->killRefcons ? g_calls->killRefcons(window, table) : 0;
}

int32_t CwPiNullEvent(WindowRef window)
{
    return g_calls && g_calls->nullEvent ? g_calls->nullEvent(window) : 0;
}

int32_t CwPiDrawStatus(WindowRef window)
{
    return g_calls && g_calls->drawStatus ? g_calls->drawStatus(window) : 0;
}

// The flag is cleared when no entry exists, so a caller that reads it sees "not handled" and not
// an unset byte.
int32_t CwPiAvatarRender(uint32_t userID, Point position, WindowRef window, GrafPtr port, uint8_t* handled)
{
    if (g_calls && g_calls->avatarRender)
        return g_calls->avatarRender(userID, position, window, port, handled);
    if (handled)
        *handled = 0;
    return 0;
}

// Both flags get a definite 0 without an entry, for the same reason as in CwPiAvatarRender; either
// pointer may be null on that path.
int32_t CwPiAvatarBG(WindowRef window, uint32_t userID, RgnHandle hitRgn, Point position, uint8_t* faceDrawn,
                     uint8_t* propsDrawn)
{
    if (g_calls && g_calls->avatarBG)
        return g_calls->avatarBG(window, userID, hitRgn, position, faceDrawn, propsDrawn);
    if (faceDrawn)
        *faceDrawn = 0;
    if (propsDrawn)
        *propsDrawn = 0;
    return 0;
}

int32_t CwPiInChat(WindowRef window, uint32_t speaker, char const* text)
{
    return g_calls && g_calls->inChat ? g_calls->inChat(window, speaker, text) : 0;
}

// Unlike CwPiInChat, text is not const here, so the entry may change the line in place.
int32_t CwPiOutChat(WindowRef window, char* text)
{
    return g_calls && g_calls->outChat ? g_calls->outChat(window, text) : 0;
}

int32_t CwPiEnter(uint32_t userID, WindowRef window)
{
    return g_calls && g_calls->enter ? g_calls->enter(userID, window) : 0;
}

int32_t CwPiLeave(uint32_t userID, WindowRef window)
{
    return g_calls && g_calls->leave ? g_calls->leave(userID, window) : 0;
}

int32_t CwPiChangeRoom(WindowRef window)
{
    return g_calls && g_calls->changeRoom ? g_calls->changeRoom(window) : 0;
}

// Null means either that the window has no chat record or that its plugin table is not there;
// callers cannot tell the two apart.
Handle CwGetPiRefcons(WindowRef window)
{
    CwInfoHdl record = chat::RecordOf(window);
    return record ? (*record)->pluginTable : nullptr;
}

// May be called again: a second call finds the field null and stops before CwPiKillRefcons. The
// scripts are deleted even when the window has no table.
void CwKillPluginRefs(WindowRef window)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return;
    // The window's scripts end first: their plugins need the table to hear of it.
    chat::DeleteWindowScripts(record);
    if (!(*record)->pluginTable)
        return;
    // The field is cleared before the plugins hear of it, so a plugin that calls back into this
    // window while it ends finds no table rather than one being freed.
    Handle table = (*record)->pluginTable;
    (*record)->pluginTable = nullptr;
    (void)CwPiKillRefcons(window, table); // Ignored: the window goes on without a table either way.
}

// Also serves as a reload, since the old table and scripts are taken down before new ones are
// made. The personal script is loaded before the room's scripts are prepared, and both need the
// new table in place.
void CwSetPluginRefs(WindowRef window)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return;
    CwKillPluginRefs(window);
    // The table is stored in the record before any plugin is asked for its reference constant,
    // so a plugin may reserve status space from inside BRM_GetRefCon.
    (void)CwPiGetRefcons(window, &(*record)->pluginTable); // Ignored: a window without a table has no plugins.
    (void)CwLoadCyborg(window); // Ignored: a personal script that cannot be read is logged.
    // The room's scripts went with the old table: the new one's plugins prepare them again.
    chat::PrepRoomScripts(record);
}

void CwKillAllPluginRefs()
{
    // The link to the next window is read after the kill returns, so the current record must
    // survive the call.
    for (Handle h = gCwFirstWin; h; h = (*reinterpret_cast<CwInfoHdl>(h))->nextWindow)
        CwKillPluginRefs((*reinterpret_cast<CwInfoHdl>(h))->window);
}

// ---- Scripts ---------------------------------------------------------------------------------

namespace {

// Separate from g_calls, so script support can be installed or left out on its own.
CwScriptCallsRec const* g_scripts = nullptr;

}

void CwSetScriptCalls(CwScriptCallsRec const* calls)
{
    g_scripts = calls;
}

// The exception to the neutral 0: with no entry to prepare the script the result is nonzero and
// *out is null, so a caller does not take a missing script for a prepared one.
int32_t CwScPrepScript(char const* language, char const* name, char const* fileName, char const* text,
                       PlPreppedScriptRec** out, WindowRef window)
{
    if (g_scripts && g_scripts->prep)
        return g_scripts->prep(language, name, fileName, text, out, window);
    if (out)
        *out = nullptr;
    return -50;
}

// Takes the address of the caller's pointer in order to clear it, which makes a repeated call
// harmless. Without a del entry only the script's own block is freed.
void CwScDelete(PlPreppedScriptRec** script, WindowRef window)
{
    if (!script || !*script)
        return;
    PlPreppedScriptRec* doomed = *script;
    // Cleared first: a plugin that calls back while the script ends finds it gone.
    *script = nullptr;
    if (g_scripts && g_scripts->del)
        (void)g_scripts->del(doomed, window); // Ignored: the script is gone whatever the plugin answers.
    else
        DisposePtr(reinterpret_cast<Ptr>(doomed));
}

// A null script counts as nothing to do and gives 0, as in the wrappers below. On that path
// *handled is not written, so the caller sets it beforehand.
int32_t CwScEvent(PlPreppedScriptRec* script, EventRecord const* event, WindowRef window, uint8_t* handled)
{
    return g_scripts && g_scripts->event && script ? g_scripts->event(script, event, window, handled) : 0;
}

int32_t CwScSignOn(PlPreppedScriptRec* script, WindowRef window)
{
    return g_scripts && g_scripts->signOn && script ? g_scripts->signOn(script, window) : 0;
}

// As with CwScEvent, *stop keeps the caller's value when no entry runs, so it needs a value before
// the call.
int32_t CwScRender(PlPreppedScriptRec* script, int32_t layer, GrafPtr port, GDHandle device, WindowRef window,
                   uint8_t* stop)
{
    return g_scripts && g_scripts->render && script ? g_scripts->render(script, layer, port, device, window, stop) : 0;
}

int32_t CwScEnter(PlPreppedScriptRec* script, uint32_t userID, WindowRef window)
{
    return g_scripts && g_scripts->enter && script ? g_scripts->enter(script, userID, window) : 0;
}

int32_t CwScLeave(PlPreppedScriptRec* script, uint32_t userID, WindowRef window)
{
    return g_scripts && g_scripts->leave && script ? g_scripts->leave(script, userID, window) : 0;
}

int32_t CwScInChat(PlPreppedScriptRec* script, uint32_t speaker, char* text, WindowRef window)
{
    return g_scripts && g_scripts->inChat && script ? g_scripts->inChat(script, speaker, text, window) : 0;
}

int32_t CwScOutChat(PlPreppedScriptRec* script, char* text, WindowRef window)
{
    return g_scripts && g_scripts->outChat && script ? g_scripts->outChat(script, text, window) : 0;
}

int32_t CwScSpotHit(PlPreppedScriptRec* script, int16_t spotID, WindowRef window)
{
    return g_scripts && g_scripts->spotHit && script ? g_scripts->spotHit(script, spotID, window) : 0;
}

int32_t CwScSpotHitEx(PlPreppedScriptRec* script, int16_t spotID, WindowRef window)
{
    return g_scripts && g_scripts->spotHitEx && script ? g_scripts->spotHitEx(script, spotID, window) : 0;
}

int32_t CwScStateChange(PlPreppedScriptRec* script, int16_t spotID, int16_t* state, WindowRef window)
{
    return g_scripts && g_scripts->stateChange && script ? g_scripts->stateChange(script, spotID, state, window) : 0;
}

// ---- Embedded objects --------------------------------------------------------------------------

namespace {

CwNpCallsRec const* g_npCalls = nullptr;

}

void CwSetNpCalls(CwNpCallsRec const* calls)
{
    g_npCalls = calls;
}

// The instance is an opaque pointer that is only handed back to the same table. A null result may
// be passed on to the other CwNp calls, which ignore it.
void* CwNpNew(char const* mimeType, char const* baseURL, char const* sourceURL, Rect const* frame, uint16_t count,
              char const* const* names, char const* const* values)
{
    if (!g_npCalls || !g_npCalls->npNew)
        return nullptr;
    return g_npCalls->npNew(mimeType, baseURL, sourceURL, frame, count, names, values);
}

void CwNpEnd(void* instance)
{
    if (instance && g_npCalls && g_npCalls->npEnd)
        g_npCalls->npEnd(instance);
}

void CwNpRender(void* instance, GrafPtr roomImage, Rect const* r, RgnHandle clip)
{
    if (instance && g_npCalls && g_npCalls->render)
        g_npCalls->render(instance, roomImage, r, clip);
}

// False when there is no instance or entry, the same answer as an entry that does not take the
// click.
bool CwNpMouseDown(void* instance, Point where)
{
    return instance && g_npCalls && g_npCalls->mouseDown && g_npCalls->mouseDown(instance, where);
}

int32_t CwNpMouseUp(void* instance, EventRecord const* event)
{
    return instance && g_npCalls && g_npCalls->mouseUp ? g_npCalls->mouseUp(instance, event) : 0;
}

int32_t CwNpKeyDown(void* instance, EventRecord const* event)
{
    return instance && g_npCalls && g_npCalls->keyDown ? g_npCalls->keyDown(instance, event) : 0;
}

void CwNpUpdate(void* instance, int16_t originH, int16_t originV)
{
    if (instance && g_npCalls && g_npCalls->update)
        g_npCalls->update(instance, originH, originV);
}

void CwNpNullEvent(void* instance, int16_t part, Point mouse, Rect const* r, int16_t originH, int16_t originV)
{
    if (instance && g_npCalls && g_npCalls->nullEvent)
        g_npCalls->nullEvent(instance, part, mouse, r, originH, originV);
}

int32_t CwPiDataMsg(WindowRef window, char const* type, uint32_t fromUser, uint32_t length, void* data)
{
    return g_calls && g_calls->dataMsg ? g_calls->dataMsg(window, type, fromUser, length, data) : 0;
}

int32_t CwPiPostRes(uint32_t postID, uint16_t status, void* data)
{
    return g_calls && g_calls->postRes ? g_calls->postRes(postID, status, data) : 0;
}

OSErr chat::HandleData(CwInfoHdl record, PayloadReader& payload)
{
    // One byte more than the 16 characters asked for, which leaves room for the terminator.
    char type[17];
    payload.CStringField(type, sizeof type, 16);
    uint32_t const from = payload.U32();
    // The length is the sender's claim and is checked before anything is allocated: a claim of 10
    // with 6 bytes left drops the message, while a claim of 6 with 10 left passes on 6 and ignores
    // the rest.
    uint32_t const length = payload.U32();
    if (length > payload.Remaining())
        return noErr; // The length claims more than came: dropped, nothing read past the payload.
    // A copy the plugins may write into, with the same zero guard as a post reply.
    std::vector<uint8_t> data(size_t(length) + kCwPostReplyPad);
    // The vector starts zero-filled, so the pad after the copied bytes stays zero. The buffer dies
    // when this handler returns; a plugin that wants the data later must copy it.
    payload.Bytes(data.data(), length);
    return OSErr(CwPiDataMsg((*record)->window, type, from, length, data.data()));
}

OSErr chat::HandlePost(CwInfoHdl record, PayloadReader& payload)
{
    (void)record; // Posts are told apart by their ids alone.
    uint32_t const id = payload.U32();
    uint16_t const status = payload.U16();
    // No length field is sent here: the reply is whatever follows the 4-byte id and the 2-byte
    // status, so a 20-byte payload carries 14 bytes of reply.
    uint32_t const length = payload.Remaining();
    // CwPiPostRes is not told the length, so the zero bytes after the reply are what ends it for a
    // plugin reading it as text. An empty reply still gives a buffer of the pad alone.
    std::vector<uint8_t> reply(size_t(length) + kCwPostReplyPad);
    payload.Bytes(reply.data(), length);
    return OSErr(CwPiPostRes(id, status, reply.data()));
}
