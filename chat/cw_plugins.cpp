#include "chat/cw_plugins.h"

#include "chat/cw_window.h"

namespace {

CwPluginCallsRec const* g_calls = nullptr;

}

void CwSetPluginCalls(CwPluginCallsRec const* calls)
{
    g_calls = calls;
}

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

int32_t CwPiAvatarRender(uint32_t userID, Point position, WindowRef window, GrafPtr port, uint8_t* handled)
{
    if (g_calls && g_calls->avatarRender)
        return g_calls->avatarRender(userID, position, window, port, handled);
    if (handled)
        *handled = 0;
    return 0;
}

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

Handle CwGetPiRefcons(WindowRef window)
{
    CwInfoHdl record = chat::RecordOf(window);
    return record ? (*record)->pluginTable : nullptr;
}

void CwKillPluginRefs(WindowRef window)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record || !(*record)->pluginTable)
        return;
    // The field is cleared before the plugins hear of it, so a plugin that calls back into this
    // window while it ends finds no table rather than one being freed.
    Handle table = (*record)->pluginTable;
    (*record)->pluginTable = nullptr;
    (void)CwPiKillRefcons(window, table); // Ignored: the window goes on without a table either way.
}

void CwSetPluginRefs(WindowRef window)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return;
    CwKillPluginRefs(window);
    // The table is stored in the record before any plugin is asked for its reference constant,
    // so a plugin may reserve status space from inside BRM_GetRefCon.
    (void)CwPiGetRefcons(window, &(*record)->pluginTable); // Ignored: a window without a table has no plugins.
}

void CwKillAllPluginRefs()
{
    for (Handle h = gCwFirstWin; h; h = (*reinterpret_cast<CwInfoHdl>(h))->nextWindow)
        CwKillPluginRefs((*reinterpret_cast<CwInfoHdl>(h))->window);
}
