/*
 * Gives plugins their way back into the program: a concrete brelm_api bound to one window,
 * answering the calls plugins make while pl_dispatch.cpp tells them of events or draws their
 * status. The one field is the window reference, which doubles as the live flag. It is set at
 * construction and cleared by Release, and LiveWindow combines it with the main-thread check to
 * give one answer to test. The traffic runs both ways, since a plugin may call in here while the
 * dispatch is still inside that plugin's event call.
 */
#pragma once
// The service object a plugin receives for one chat window. Each operation acts on that window.
// Once the window's table is released the object is dead: it stays allocated until the plugins
// have ended and answers -50 (operations without a result do nothing). A call from any thread
// but the main one answers the same way. Nothing here throws into a plugin.

#include "plugins/pl_brm.h"

namespace plugins {

// The virtual table that plugins call through is laid out by brelm_api, so the order of the
// overrides here has no effect on them. The override on each operation makes the compiler reject a
// signature that drifts from the public header. A method added here alone stays invisible through
// a brelm_api pointer.
class PlService final : public brelm_api {
public:
    // Explicit, so a bare WindowRef never turns into a service object by accident. A null window
    // gives an object that is dead from the start.
    explicit PlService(WindowRef window)
        : m_window(window)
    {
    }
    // The override holds because the base destructor is virtual, so deleting through a brelm_api
    // pointer also runs this destructor.
    ~PlService() override = default;

    // Marks the object dead: its window's table is gone.
    void Release() { m_window = nullptr; }
    // Returns the raw field with no thread check, unlike LiveWindow, and gives null after Release.
    WindowRef Window() const { return m_window; }

    Handle DVF_NewHandleClear(int32_t size) override;
    void DVF_DisposeHandle(Handle h) override;
    uint32_t DVF_TickCount() override;
    int32_t DVF_Random() override;
    // No buffer length is passed, so the caller must make sure the bit lies inside bytes. The
    // largest index, 32767, falls in byte 4095.
    uint8_t DVF_BitTst(void* bytes, int16_t bit) override;
    void DVF_BitSet(void* bytes, int16_t bit) override;
    void DVF_BitClr(void* bytes, int16_t bit) override;
    int16_t DVF_GetPrefsFolder(DVF_FldrRef* folder) override;
    uint8_t DVF_LockOffScreen(GWorldPtr world) override;
    void DVF_UnlockOffScreen(GWorldPtr world) override;
    uint32_t DVF_ErRegister(int16_t module, int16_t error) override;
    void DVF_LocalToGlobalRect(Rect* r) override;
    // An error such as -50 carried in an unsigned 32-bit result reads as 4294967246. Cast it to
    // int32_t before testing for a negative value.
    uint32_t DVF_UpdateOffScreen(Rect* bounds, int16_t depth, CTabHandle colours, GWorldPtr* world, GDHandle* device, uint8_t unused) override;
    GDHandle DVF_GetDominantDev(Rect* globalRect) override;
    void DVF_DisplayError(int16_t listID, int16_t index, uint32_t error) override;
    void DVF_Frame3d(Rect* r, int16_t depth) override;
    uint32_t DVF_ResizeHandle(Handle h, int32_t size) override;
    void DVF_DisplayOffscreen(GWorldPtr source, Rect* destination, RgnHandle clip, Rect* sourceRect, GWorldPtr mask) override;
    void DVF_DisplayPixmap(PixMapHandle source, Rect* destination, RgnHandle clip, Rect* unused, PixMapHandle mask) override;
    int16_t DVF_CreatePixMap(PixMapHandle* out, Rect* bounds, CTabHandle colours, int16_t depth) override;
    void DVF_DisposePixMap(PixMapHandle pm) override;
    uint32_t DVF_CreateGWorld(Rect* bounds, int16_t depth, GWorldPtr* world, GDHandle* device) override;
    void DVF_DisposeGWorld(GWorldPtr world, GDHandle device) override;
    void DVF_GetGWorld(CGrafPtr* port, GDHandle* device) override;
    // PlDrawStatus selects the window's port once, before its walk, so a plugin that switches
    // ports in its status hook should switch back before returning, or the next plugin starts in
    // the wrong one. The avatar and room hooks set up a DrawingStateSaver around each plugin's
    // call instead.
    void DVF_SetGWorld(CGrafPtr port, GDHandle device) override;
    void DVF_DrawString(char const* text) override;
    void DVF_MoveTo(int16_t h, int16_t v) override;
    void DVF_LineTo(int16_t h, int16_t v) override;
    // QuickDraw colour components are unsigned 16-bit values. In these signed parameters full
    // intensity, 65535, arrives as -1, so cast to uint16_t before comparing or scaling.
    void DVF_RGBForeColor(int16_t r, int16_t g, int16_t b) override;
    void DVF_RGBBackColor(int16_t r, int16_t g, int16_t b) override;
    void DVF_FrameRect(Rect const* r) override;
    void DVF_FillRect(Rect const* r) override;
    void DVF_FrameOval(Rect const* r) override;
    void DVF_FillOval(Rect const* r) override;
    uint8_t DVF_isKeyDown(int16_t keyCode) override;
    int16_t DVF_StringWidth(char const* text) override;
    void DVF_GetFNum(char const* name, int16_t* fontNum) override;
    void DVF_TextFont(int16_t font) override;
    void DVF_TextSize(int16_t size) override;
    void DVF_GetFontInfo(FontInfo* info) override;
    void DVF_PenSize(int16_t width, int16_t height) override;
    uint8_t DVF_StillDown() override;
    BitMap const* DVF_GetPortBitMapForCopyBits(CGrafPtr port) override;
    void DVF_CopyBits(BitMap const* source, BitMap const* destination, Rect const* sourceRect, Rect const* destRect, int16_t mode, RgnHandle mask) override;
    // The mask comes second, before the destination, and the rectangles follow the same order. All
    // three bitmaps share one type, so swapped arguments still compile.
    void DVF_CopyDeepMask(BitMap const* source, BitMap const* mask, BitMap const* destination, Rect const* sourceRect, Rect const* maskRect, Rect const* destRect, int16_t mode, RgnHandle clip) override;
    Ptr DVF_NewPtrClear(int32_t size) override;
    void DVF_DisposePtr(Ptr p) override;
    int32_t DVF_MemError() override;
    PixMapHandle DVF_GetGWorldPixMap(GWorldPtr world) override;
    int16_t DVF_GetPixRowBytes(PixMapHandle pm) override;
    int32_t DVF_DeCompressImage(char const* coded, uint32_t length, PixMapHandle destination, uint16_t depth) override;
    int32_t DVF_CompressImage(PixMapHandle source, uint32_t pixelCount, Handle* out, uint16_t depth) override;
    int32_t DVF_GetPtrSize(Ptr p) override;
    void DVF_RectRgn(RgnHandle rgn, Rect const* r) override;
    Rect* DVF_GetPortBounds(CGrafPtr port, Rect* bounds) override;
    void DVF_SetWRefCon(WindowRef window, BrmRefCon refcon) override;
    BrmRefCon DVF_GetWRefCon(WindowRef window) override;
    void DVF_DragWindow(WindowRef window, Point start, Rect const* limit) override;
    int32_t DVF_GetWindowBounds(WindowRef window, uint16_t region, Rect* bounds) override;
    uint8_t DVF_TrackGoAway(WindowRef window, Point start) override;
    int32_t DVF_NewButton(WindowRef window, Rect const* bounds, char const* title, ControlRef* out) override;
    WindowRef DVF_NewWindow(Rect bounds, uint16_t windowClass, uint32_t attributes, WinFuncRec* handlers) override;
    void DVF_CloseWindow(WindowRef window) override;
    // When this leads back into PlOutChat from inside a chat event, the nested call has its own
    // 512-byte copy and consumed flag, so it leaves the outer call's line alone.
    int32_t DVBR_Say(char const* text) override;
    int32_t DVBR_Whisper(int16_t count, uint32_t const* userIDs, char const* text) override;
    void DVBR_LogStr(char const* text) override;
    void DVBR_LogErrStr(char const* text) override;
    void DVBR_LocalMsg(char const* text) override;
    void DVBR_StatusMsg(char const* text, uint8_t alsoLog) override;
    uint8_t DVBR_IsRegistered() override;
    uint8_t DVBR_GetRegHash(uint32_t* hash) override;
    uint32_t DVBR_MyID() override;
    // The signature carries no buffer size, so the caller must supply room for the longest name
    // and its terminator.
    char* DVBR_GetUserName(uint32_t userID, char* name) override;
    int32_t DVBR_GetRoomUserCount() override;
    int32_t DVBR_GetUserPos(uint32_t userID, int16_t* h, int16_t* v) override;
    // The index is 16 bits while DVBR_GetRoomUserCount answers in 32, so an index of 65536 would
    // wrap to 0.
    uint32_t DVBR_GetIdxRoomUser(uint16_t index) override;
    int32_t DVBR_HitSpot(int16_t spotID) override;
    int32_t DVBR_SetSpotState(int16_t spotID, int16_t state, uint8_t unused) override;
    // State and error share one result, so a spot whose state is -50 looks the same as a refused
    // call.
    int16_t DVBR_GetSpotState(int16_t spotID) override;
    int32_t DVBR_GetSpotTitle(int16_t spotID, char* title) override;
    int32_t DVBR_GetSpotCount() override;
    int16_t DVBR_GetIdxSpot(uint16_t index) override;
    int32_t DVBR_GetSpotDest(int16_t spotID, uint16_t* room) override;
    uint8_t DVBR_InSpot(int16_t spotID) override;
    uint8_t DVBR_IsLocked(int16_t spotID) override;
    int32_t DVBR_LockSpot(int16_t spotID, uint8_t lock) override;
    // Each id is a row of five 32-bit values, 20 bytes, so ids[2] starts at byte 40. The calls
    // that take a plain uint32_t pointer lose that length from the type.
    int32_t DVBR_SetProp(uint16_t count, uint32_t const (*ids)[5]) override;
    uint8_t DVBR_HaveProp(uint32_t const* propID) override;
    int32_t DVBR_GetTopPropID(uint32_t* propID) override;
    int32_t DVBR_PutProp(uint32_t const* propID, int16_t h, int16_t v) override;
    int32_t DVBR_ClearProps() override;
    int32_t DVBR_DropProp(int16_t h, int16_t v) override;
    int32_t DVBR_DonProp(uint32_t const* propID) override;
    int32_t DVBR_DoffProp() override;
    int32_t DVBR_FaceColor(int16_t r, int16_t g, int16_t b) override;
    int32_t DVBR_Face(uint16_t face) override;
    int32_t DVBR_NumProps() override;
    int32_t DVBR_RemoveProp(uint32_t const* propID) override;
    // DVBR_GetSpotDest delivers a room as uint16_t, but this takes int16_t: room 40000 arrives as
    // -25536, and casting back to uint16_t restores it.
    int32_t DVBR_GotoRoom(int16_t roomID) override;
    int32_t DVBR_OpenConnection(char const* url) override;
    int32_t DVBR_SetPos(int16_t h, int16_t v) override;
    void DVBR_GetMouseRmPos(int16_t* h, int16_t* v) override;
    int32_t DVBR_PlaySound(char const* name) override;
    int32_t DVBR_FetchSound(char const* name, BrmSoundProc callback, BrmRefCon refcon) override;
    int32_t DVBR_RoomMsg(char const* text) override;
    char* DVBR_GetRoomName(char* name, int16_t* roomID) override;
    char* DVBR_GetSiteName(char* name) override;
    // count belongs to userIDs and length to data; mixing them up compiles, because both are
    // unsigned integers.
    int32_t DVBR_SendData(char const* type, uint8_t flag, uint16_t count, uint32_t const* userIDs, uint32_t length, void const* data, uint8_t compress) override;
    void DVBR_DirtyRect(Rect const* r) override;
    int32_t DVBR_GetSpotRect(int16_t spotID, Rect* r) override;
    int32_t DVBR_FetchData(char const* name, BrmDataProc callback, BrmRefCon refcon, uint8_t reload) override;
    int32_t DVBR_PlaySoundData(void const* wave, uint8_t arg1, uint8_t arg2) override;
    void DVBR_StopSounds() override;
    // The length is 16 bits, unlike that of DVBR_SendData: at most 65535, and 65536 would silently
    // become 0.
    int32_t DVBR_SendPost(char const* name, uint16_t length, void const* data, BrmPostProc callback, BrmRefCon refcon) override;
    int32_t DVBR_RenderImage(Handle file, Rect* bounds, PixMapHandle* image, PixMapHandle* mask) override;
    int32_t DVBR_GetMyRank() override;
    char* DVBR_GetMyGroup(char* group) override;
    int32_t DVBR_RebuildAvatar(uint32_t userID) override;
    int32_t DVBR_DirtyUserRgn(uint32_t userID) override;
    int32_t DVBR_PrepP2P() override;
    int32_t DVBR_OpenPeerChannel(uint32_t userID, char const* peerType) override;
    int32_t DVBR_SendPeerData(uint32_t channel, uint32_t length, void const* data, uint8_t mode) override;
    // PlDrawStatus passes over a plugin whose statRect is empty, with bottom <= top or right <=
    // left. QuickDraw coordinates are signed 16-bit, so a width above 32767 does not fit a Rect
    // that starts at 0.
    int32_t DVBR_RequestStatSpace(uint32_t pluginIndex, uint16_t width, uint16_t height, Rect* out) override;

private:
    // The window, while the object is live and called on the main thread; else null.
    WindowRef LiveWindow() const;

    // Null means dead, and nothing in this header sets it again after Release. It is a plain field
    // without locking, so Release belongs on the main thread with the calls that read it.
    WindowRef m_window;
};

}
