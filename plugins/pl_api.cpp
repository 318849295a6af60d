#include "plugins/pl_api.h"

#include "chat/cw_render.h"
#include "chat/cw_requests.h"
#include "chat/cw_spots.h"
#include "chat/cw_status.h"
#include "chat/cw_talk.h"
#include "chat/cw_users.h"
#include "chat/cw_window.h"
#include "net/dv_community.h"
#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "platform/text/text.h"
#include "plugins/pl_internal.h"
#include "plugins/pl_modules.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>

// Operations that answer -50 here forward to services that do not exist yet (media, peers,
// data messages, posts, plugin windows and the offscreen helpers).

namespace plugins {

namespace {

pthread_t g_pluginThread {};
bool g_pluginThreadSet = false;

// A plugin's text, read no further than 255 bytes.
std::string Bounded(char const* text)
{
    return std::string(text, strnlen(text, 255));
}

// A plugin's text as one line: at most 255 characters.
void ToLine(char const* text, Str255 out)
{
    size_t n = strnlen(text, 255);
    out[0] = uint8_t(n);
    std::memcpy(out + 1, text, n);
}

// 8-bit components into the 16-bit colour (255 becomes 65280).
RGBColor Rgb8(int16_t r, int16_t g, int16_t b)
{
    return RGBColor { uint16_t(uint16_t(r & 0xFF) << 8), uint16_t(uint16_t(g & 0xFF) << 8), uint16_t(uint16_t(b & 0xFF) << 8) };
}

CwUserRec* FindUser(WindowRef window, uint32_t id)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return nullptr;
    for (CwUserRec* u = (*record)->usersHead; u; u = u->next) {
        if (u->id == id)
            return u;
    }
    return nullptr;
}

}

void NotePluginThread()
{
    g_pluginThread = pthread_self();
    g_pluginThreadSet = true;
}

bool OnPluginThread()
{
    return g_pluginThreadSet && pthread_equal(g_pluginThread, pthread_self());
}

WindowRef PlService::LiveWindow() const
{
    if (!m_window || !OnPluginThread() || !chat::RecordOf(m_window))
        return nullptr;
    return m_window;
}

Handle PlService::DVF_NewHandleClear(int32_t size)
{
    if (!LiveWindow() || size < 0)
        return nullptr;
    return NewHandleClear(size);
}

void PlService::DVF_DisposeHandle(Handle h)
{
    if (LiveWindow() && h)
        DisposeHandle(h);
}

uint32_t PlService::DVF_TickCount()
{
    return LiveWindow() ? TickCount() : 0;
}

int32_t PlService::DVF_Random()
{
    return LiveWindow() ? int32_t(std::rand()) : int32_t(paramErr);
}

uint8_t PlService::DVF_BitTst(void* bytes, int16_t bit)
{
    if (!LiveWindow() || !bytes || bit < 0)
        return 0;
    return (static_cast<uint8_t const*>(bytes)[bit >> 3] >> (7 - (bit & 7))) & 1;
}

void PlService::DVF_BitSet(void* bytes, int16_t bit)
{
    if (LiveWindow() && bytes && bit >= 0)
        static_cast<uint8_t*>(bytes)[bit >> 3] |= uint8_t(0x80 >> (bit & 7));
}

void PlService::DVF_BitClr(void* bytes, int16_t bit)
{
    if (LiveWindow() && bytes && bit >= 0)
        static_cast<uint8_t*>(bytes)[bit >> 3] &= uint8_t(~(0x80 >> (bit & 7)));
}

int16_t PlService::DVF_GetPrefsFolder(DVF_FldrRef* folder)
{
    if (!LiveWindow() || !folder)
        return paramErr;
    return ::DVF_GetPrefsFolder(folder);
}

uint8_t PlService::DVF_LockOffScreen(GWorldPtr)
{
    return 0;
}

void PlService::DVF_UnlockOffScreen(GWorldPtr)
{
    return;
}

uint32_t PlService::DVF_ErRegister(int16_t module, int16_t error)
{
    return LiveWindow() ? ::DVF_ErRegister(module, error) : uint32_t(paramErr);
}

void PlService::DVF_LocalToGlobalRect(Rect*)
{
    return;
}

uint32_t PlService::DVF_UpdateOffScreen(Rect*, int16_t, CTabHandle, GWorldPtr*, GDHandle*, uint8_t)
{
    return 0;
}

GDHandle PlService::DVF_GetDominantDev(Rect*)
{
    return nullptr;
}

void PlService::DVF_DisplayError(int16_t, int16_t, uint32_t)
{
    return;
}

void PlService::DVF_Frame3d(Rect*, int16_t)
{
    return;
}

uint32_t PlService::DVF_ResizeHandle(Handle, int32_t)
{
    return 0;
}

void PlService::DVF_DisplayOffscreen(GWorldPtr, Rect*, RgnHandle, Rect*, GWorldPtr)
{
    return;
}

void PlService::DVF_DisplayPixmap(PixMapHandle, Rect*, RgnHandle, Rect*, PixMapHandle)
{
    return;
}

int16_t PlService::DVF_CreatePixMap(PixMapHandle*, Rect*, CTabHandle, int16_t)
{
    return paramErr;
}

void PlService::DVF_DisposePixMap(PixMapHandle)
{
    return;
}

uint32_t PlService::DVF_CreateGWorld(Rect*, int16_t, GWorldPtr*, GDHandle*)
{
    return 0;
}

void PlService::DVF_DisposeGWorld(GWorldPtr, GDHandle)
{
    return;
}

void PlService::DVF_GetGWorld(CGrafPtr*, GDHandle*)
{
    return;
}

void PlService::DVF_SetGWorld(CGrafPtr, GDHandle)
{
    return;
}

void PlService::DVF_DrawString(char const* text)
{
    if (!LiveWindow() || !text)
        return;
    Str255 p;
    ToLine(text, p);
    GrafPtr port = nullptr;
    GetPort(&port);
    int16_t const mode = port ? port->txMode : int16_t(srcOr);
    TextMode(srcOr);
    DrawString(p);
    TextMode(mode);
}

void PlService::DVF_MoveTo(int16_t h, int16_t v)
{
    if (LiveWindow())
        MoveTo(h, v);
}

void PlService::DVF_LineTo(int16_t h, int16_t v)
{
    if (LiveWindow())
        LineTo(h, v);
}

void PlService::DVF_RGBForeColor(int16_t r, int16_t g, int16_t b)
{
    if (!LiveWindow())
        return;
    RGBColor c = Rgb8(r, g, b);
    ::RGBForeColor(&c);
}

void PlService::DVF_RGBBackColor(int16_t r, int16_t g, int16_t b)
{
    if (!LiveWindow())
        return;
    RGBColor c = Rgb8(r, g, b);
    ::RGBBackColor(&c);
}

void PlService::DVF_FrameRect(Rect const* r)
{
    if (LiveWindow() && r)
        ::FrameRect(r);
}

void PlService::DVF_FillRect(Rect const* r)
{
    if (LiveWindow() && r)
        ::PaintRect(r);
}

void PlService::DVF_FrameOval(Rect const* r)
{
    if (LiveWindow() && r)
        ::FrameOval(r);
}

void PlService::DVF_FillOval(Rect const* r)
{
    if (LiveWindow() && r)
        ::PaintOval(r);
}

uint8_t PlService::DVF_isKeyDown(int16_t)
{
    return 0;
}

int16_t PlService::DVF_StringWidth(char const* text)
{
    if (!LiveWindow() || !text)
        return 0;
    Str255 p;
    ToLine(text, p);
    return StringWidth(p);
}

void PlService::DVF_GetFNum(char const*, int16_t*)
{
    return;
}

void PlService::DVF_TextFont(int16_t font)
{
    if (LiveWindow())
        TextFont(font);
}

void PlService::DVF_TextSize(int16_t size)
{
    if (LiveWindow())
        TextSize(size);
}

void PlService::DVF_GetFontInfo(FontInfo* info)
{
    if (LiveWindow() && info)
        GetFontInfo(info);
}

void PlService::DVF_PenSize(int16_t width, int16_t height)
{
    if (LiveWindow())
        PenSize(width, height);
}

uint8_t PlService::DVF_StillDown()
{
    return 0;
}

BitMap const* PlService::DVF_GetPortBitMapForCopyBits(CGrafPtr)
{
    return nullptr;
}

void PlService::DVF_CopyBits(BitMap const*, BitMap const*, Rect const*, Rect const*, int16_t, RgnHandle)
{
    return;
}

void PlService::DVF_CopyDeepMask(BitMap const*, BitMap const*, BitMap const*, Rect const*, Rect const*, Rect const*, int16_t, RgnHandle)
{
    return;
}

Ptr PlService::DVF_NewPtrClear(int32_t size)
{
    if (!LiveWindow() || size < 0)
        return nullptr;
    return NewPtrClear(size);
}

void PlService::DVF_DisposePtr(Ptr p)
{
    if (LiveWindow() && p)
        DisposePtr(p);
}

int32_t PlService::DVF_MemError()
{
    return LiveWindow() ? int32_t(MemError()) : int32_t(paramErr);
}

PixMapHandle PlService::DVF_GetGWorldPixMap(GWorldPtr)
{
    return nullptr;
}

int16_t PlService::DVF_GetPixRowBytes(PixMapHandle)
{
    return paramErr;
}

int32_t PlService::DVF_DeCompressImage(char const*, uint32_t, PixMapHandle, uint16_t)
{
    return paramErr;
}

int32_t PlService::DVF_CompressImage(PixMapHandle, uint32_t, Handle*, uint16_t)
{
    return paramErr;
}

int32_t PlService::DVF_GetPtrSize(Ptr p)
{
    return LiveWindow() && p ? GetPtrSize(p) : int32_t(paramErr);
}

void PlService::DVF_RectRgn(RgnHandle, Rect const*)
{
    return;
}

Rect* PlService::DVF_GetPortBounds(CGrafPtr, Rect*)
{
    return nullptr;
}

void PlService::DVF_SetWRefCon(WindowRef, BrmRefCon)
{
    return;
}

BrmRefCon PlService::DVF_GetWRefCon(WindowRef)
{
    return 0;
}

void PlService::DVF_DragWindow(WindowRef, Point, Rect const*)
{
    return;
}

int32_t PlService::DVF_GetWindowBounds(WindowRef, uint16_t, Rect*)
{
    return paramErr;
}

uint8_t PlService::DVF_TrackGoAway(WindowRef, Point)
{
    return 0;
}

int32_t PlService::DVF_NewButton(WindowRef, Rect const*, char const*, ControlRef*)
{
    return paramErr;
}

WindowRef PlService::DVF_NewWindow(Rect, uint16_t, uint32_t, WinFuncRec*)
{
    return nullptr;
}

void PlService::DVF_CloseWindow(WindowRef)
{
    return;
}

int32_t PlService::DVBR_Say(char const* text)
{
    CwInfoHdl record = chat::RecordOf(LiveWindow());
    if (!record || !text)
        return paramErr;
    Str255 p;
    ToLine(text, p);
    return cwSendChat(record, p);
}

int32_t PlService::DVBR_Whisper(int16_t count, uint32_t const* userIDs, char const* text)
{
    WindowRef w = LiveWindow();
    if (!w || !text)
        return paramErr;
    // A count below 1 names nobody: nothing is sent.
    if (count < 1 || !userIDs)
        return 0;
    Str255 p;
    ToLine(text, p);
    return CwExSendWhisper(w, uint16_t(count), userIDs, p);
}

void PlService::DVBR_LogStr(char const* text)
{
    if (WindowRef w = LiveWindow(); w && text)
        CwLogMessage(w, Bounded(text).c_str());
}

void PlService::DVBR_LogErrStr(char const* text)
{
    if (WindowRef w = LiveWindow(); w && text)
        CwLogErrMessage(w, Bounded(text).c_str());
}

void PlService::DVBR_LocalMsg(char const* text)
{
    WindowRef w = LiveWindow();
    if (!w || !text)
        return;
    Str255 p;
    ToLine(text, p);
    (void)CwExtUserTalk(w, 0, p, 0, nullptr, nullptr); // Ignored: a line not shown is not the plugin's to handle.
}

void PlService::DVBR_StatusMsg(char const* text, uint8_t alsoLog)
{
    WindowRef w = LiveWindow();
    if (!w || !text)
        return;
    Str255 p;
    ToLine(text, p);
    CwSetStatus(w, p, alsoLog);
}

uint8_t PlService::DVBR_IsRegistered()
{
    if (!LiveWindow())
        return 0;
    dvCommunity* c = MaGetCommunity();
    return c && c->IsLoggedIn() ? 1 : 0;
}

uint8_t PlService::DVBR_GetRegHash(uint32_t* hash)
{
    if (!LiveWindow())
        return 0;
    dvCommunity* c = MaGetCommunity();
    bool in = c && c->IsLoggedIn();
    if (hash)
        *hash = in ? c->GetIdHash() : 0;
    return in ? 1 : 0;
}

uint32_t PlService::DVBR_MyID()
{
    WindowRef w = LiveWindow();
    return w ? CwGetMyID(w) : 0;
}

char* PlService::DVBR_GetUserName(uint32_t userID, char* name)
{
    CwUserRec* u = FindUser(LiveWindow(), userID);
    if (!u || !name)
        return name;
    std::memcpy(name, u->name + 1, u->name[0]);
    name[u->name[0]] = 0;
    return name;
}

int32_t PlService::DVBR_GetRoomUserCount()
{
    WindowRef w = LiveWindow();
    return w ? int32_t(CwGetRmNumUsers(w)) : int32_t(paramErr);
}

int32_t PlService::DVBR_GetUserPos(uint32_t userID, int16_t* h, int16_t* v)
{
    CwUserRec* u = FindUser(LiveWindow(), userID);
    if (!u)
        return paramErr;
    if (h)
        *h = u->position.h;
    if (v)
        *v = u->position.v;
    return 0;
}

uint32_t PlService::DVBR_GetIdxRoomUser(uint16_t index)
{
    CwInfoHdl record = chat::RecordOf(LiveWindow());
    if (!record)
        return 0;
    uint16_t i = 0;
    for (CwUserRec* u = (*record)->usersHead; u; u = u->next, ++i) {
        if (i == index)
            return u->id;
    }
    return 0;
}

int32_t PlService::DVBR_HitSpot(int16_t spotID)
{
    WindowRef w = LiveWindow();
    return w ? CwSpotHit(w, spotID, Point { -1, -1 }, false) : int32_t(paramErr);
}

int32_t PlService::DVBR_SetSpotState(int16_t spotID, int16_t state, uint8_t unused)
{
    WindowRef w = LiveWindow();
    return w ? CwExtSetSpotState(w, spotID, state, true) : int32_t(paramErr);
}

int16_t PlService::DVBR_GetSpotState(int16_t spotID)
{
    WindowRef w = LiveWindow();
    return w ? CwGetSpotState(w, spotID) : int16_t(paramErr);
}

int32_t PlService::DVBR_GetSpotTitle(int16_t spotID, char* title)
{
    WindowRef w = LiveWindow();
    if (!w || !title)
        return paramErr;
    char buffer[256] = {};
    if (OSErr err = CwGetSpotTitle(w, spotID, buffer); err != noErr)
        return err;
    std::snprintf(title, 256, "%s", buffer);
    return 0;
}

int32_t PlService::DVBR_GetSpotCount()
{
    WindowRef w = LiveWindow();
    return w ? CwGetSpotCount(w) : int32_t(paramErr);
}

int16_t PlService::DVBR_GetIdxSpot(uint16_t index)
{
    WindowRef w = LiveWindow();
    return w ? CwGetIdxSpot(w, int16_t(index)) : int16_t(paramErr);
}

int32_t PlService::DVBR_GetSpotDest(int16_t spotID, uint16_t* room)
{
    WindowRef w = LiveWindow();
    if (!w || !room)
        return paramErr;
    int16_t dest = 0;
    if (OSErr err = CwGetSpotDestRoom(w, spotID, &dest); err != noErr)
        return err;
    *room = uint16_t(dest);
    return 0;
}

uint8_t PlService::DVBR_InSpot(int16_t)
{
    return 0;
}

uint8_t PlService::DVBR_IsLocked(int16_t spotID)
{
    WindowRef w = LiveWindow();
    return w && CwSpotLocked(w, spotID) ? 1 : 0;
}

int32_t PlService::DVBR_LockSpot(int16_t spotID, uint8_t lock)
{
    WindowRef w = LiveWindow();
    return w ? CwLockSpot(w, spotID, lock) : int32_t(paramErr);
}

int32_t PlService::DVBR_SetProp(uint16_t, uint32_t const (*)[5])
{
    return paramErr;
}

uint8_t PlService::DVBR_HaveProp(uint32_t const*)
{
    return 0;
}

int32_t PlService::DVBR_GetTopPropID(uint32_t*)
{
    return paramErr;
}

int32_t PlService::DVBR_PutProp(uint32_t const*, int16_t, int16_t)
{
    return paramErr;
}

int32_t PlService::DVBR_ClearProps()
{
    return paramErr;
}

int32_t PlService::DVBR_DropProp(int16_t, int16_t)
{
    return paramErr;
}

int32_t PlService::DVBR_DonProp(uint32_t const*)
{
    return paramErr;
}

int32_t PlService::DVBR_DoffProp()
{
    return paramErr;
}

int32_t PlService::DVBR_FaceColor(int16_t r, int16_t g, int16_t b)
{
    WindowRef w = LiveWindow();
    return w ? CwChangeFaceColor(w, Rgb8(r, g, b)) : int32_t(paramErr);
}

int32_t PlService::DVBR_Face(uint16_t face)
{
    WindowRef w = LiveWindow();
    return w ? CwChangeFace(w, face > 15 ? 15 : face) : int32_t(paramErr);
}

int32_t PlService::DVBR_NumProps()
{
    return paramErr;
}

int32_t PlService::DVBR_RemoveProp(uint32_t const*)
{
    return paramErr;
}

int32_t PlService::DVBR_GotoRoom(int16_t roomID)
{
    WindowRef w = LiveWindow();
    return w ? CwRequestRoom(w, uint16_t(roomID)) : int32_t(paramErr);
}

int32_t PlService::DVBR_OpenConnection(char const*)
{
    return paramErr;
}

int32_t PlService::DVBR_SetPos(int16_t h, int16_t v)
{
    WindowRef w = LiveWindow();
    return w ? CwExtSendMoveRequest(w, Point { v, h }) : int32_t(paramErr);
}

void PlService::DVBR_GetMouseRmPos(int16_t* h, int16_t* v)
{
    WindowRef w = LiveWindow();
    if (!w)
        return;
    Point p {};
    CwGetMouseRmPos(w, &p);
    if (h)
        *h = p.h;
    if (v)
        *v = p.v;
}

int32_t PlService::DVBR_PlaySound(char const*)
{
    return paramErr;
}

int32_t PlService::DVBR_FetchSound(char const*, BrmSoundProc, BrmRefCon)
{
    return paramErr;
}

int32_t PlService::DVBR_RoomMsg(char const* text)
{
    WindowRef w = LiveWindow();
    if (!w || !text)
        return paramErr;
    Str255 p;
    ToLine(text, p);
    return CwSendRmMsg(w, p);
}

char* PlService::DVBR_GetRoomName(char* name, int16_t* roomID)
{
    WindowRef w = LiveWindow();
    if (!w)
        return name;
    if (roomID)
        *roomID = CwCurrRoom(w);
    if (name) {
        char buffer[256] = {};
        CwCurrRoomName(w, buffer);
        std::snprintf(name, 256, "%s", buffer);
    }
    return name;
}

char* PlService::DVBR_GetSiteName(char* name)
{
    WindowRef w = LiveWindow();
    if (!w || !name)
        return name;
    char buffer[256] = {};
    CwCurrSiteName(w, buffer);
    std::snprintf(name, 256, "%s", buffer);
    return name;
}

int32_t PlService::DVBR_SendData(char const*, uint8_t, uint16_t, uint32_t const*, uint32_t, void const*, uint8_t)
{
    return paramErr;
}

void PlService::DVBR_DirtyRect(Rect const* r)
{
    if (WindowRef w = LiveWindow(); w && r)
        CwDirtyRect(w, r);
}

int32_t PlService::DVBR_GetSpotRect(int16_t spotID, Rect* r)
{
    WindowRef w = LiveWindow();
    if (!w || !r)
        return paramErr;
    return CwGetSpotBoundRect(w, spotID, r);
}

int32_t PlService::DVBR_FetchData(char const*, BrmDataProc, BrmRefCon, uint8_t)
{
    return paramErr;
}

int32_t PlService::DVBR_PlaySoundData(void const*, uint8_t, uint8_t)
{
    return paramErr;
}

void PlService::DVBR_StopSounds()
{
    return;
}

int32_t PlService::DVBR_SendPost(char const*, uint16_t, void const*, BrmPostProc, BrmRefCon)
{
    return paramErr;
}

int32_t PlService::DVBR_RenderImage(Handle, Rect*, PixMapHandle*, PixMapHandle*)
{
    return paramErr;
}

int32_t PlService::DVBR_GetMyRank()
{
    WindowRef w = LiveWindow();
    return w ? int32_t(CwGetMyRank(w)) : int32_t(paramErr);
}

char* PlService::DVBR_GetMyGroup(char* group)
{
    WindowRef w = LiveWindow();
    if (!w || !group)
        return group;
    char buffer[256] = {};
    CwGetMyGroup(w, buffer);
    std::snprintf(group, 256, "%s", buffer);
    return group;
}

int32_t PlService::DVBR_RebuildAvatar(uint32_t)
{
    return paramErr;
}

int32_t PlService::DVBR_DirtyUserRgn(uint32_t userID)
{
    WindowRef w = LiveWindow();
    if (!w)
        return paramErr;
    CwDirtyUserRegion(w, userID);
    return 0;
}

int32_t PlService::DVBR_PrepP2P()
{
    return paramErr;
}

int32_t PlService::DVBR_OpenPeerChannel(uint32_t, char const*)
{
    return paramErr;
}

int32_t PlService::DVBR_SendPeerData(uint32_t, uint32_t, void const*, uint8_t)
{
    return paramErr;
}

int32_t PlService::DVBR_RequestStatSpace(uint32_t pluginIndex, uint16_t width, uint16_t height, Rect* out)
{
    WindowRef w = LiveWindow();
    if (!w)
        return paramErr;
    Rect r {};
    (void)CwGetStatSpace(w, int16_t(width), int16_t(height), &r); // Ignored: the rectangle it gives is the answer.
    (void)PlSetStatRect(w, pluginIndex, &r); // Ignored: always 0.
    if (out)
        *out = r;
    return 1;
}

}
