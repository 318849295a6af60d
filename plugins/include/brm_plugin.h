/* The interface between the program and its native plugins: everything a plugin sees.
 *
 * A plugin is a folder NAME.bundle/ holding Contents/Info.plist and the shared object
 * Contents/Linux/<CFBundleExecutable>.so. The program opens it only when the plist carries the
 * integer key BrelmPlugin with the value 1, and never unloads it. The shared object exports the
 * BRM_ entry points below as plain C functions (BRM_Init is required, every other one optional);
 * they are all called on the program's main thread. The program exports no symbol of its own: a
 * plugin calls back only through the service object it receives in BRM_GetRefCon.
 *
 * Widths: every id is uint32_t, a prop id is five uint32_t (20 bytes), "long" is int32_t.
 * Reference constants (a plugin's per-window value, script handles, DVF_SetWRefCon, the refcons
 * given with fetches and posts) are BrmRefCon, wide enough for a pointer: this is the one field
 * wider than the original 32-bit interface. Channel and post ids are numbers from the program's
 * tables, never addresses.
 *
 * The service object is a C++ class (brelm_api, derived from drovana_api) whose virtual table
 * is fixed: the destructor's two entries, then drovana_api's operations in the order below, then
 * brelm_api's. A C plugin reaches the same table through struct brm_api. A plugin must not
 * delete the object, and must not call it once BRM_KillRefCon has given it back; a released
 * object answers -50 (operations without a result do nothing) until the program ends.
 *
 * Text is Mac Roman, zero-terminated. Text handed on as one line is cut to 255 characters; an
 * output buffer must hold 256 bytes.
 */
#ifndef BRM_PLUGIN_H
#define BRM_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define BRM_STATIC_ASSERT(e, m) static_assert(e, m)
#define BRM_EXTERN_C extern "C"
#else
#define BRM_STATIC_ASSERT(e, m) _Static_assert(e, m)
#define BRM_EXTERN_C
#endif

/* The program builds with BRM_HOST and its own definitions of these types; the checks below hold
 * both sides to the same layout. */
#ifdef BRM_HOST
#include "platform/control/control.h"
#include "platform/event/event.h"
#include "platform/mac_types.h"
#include "platform/qd/qd.h"
#include "platform/qd/qd_types.h"
#include "platform/region/region.h"
#include "platform/window/window.h"
#include "shell/dvf_files.h"
#include "shell/win_tracking.h"
#else
typedef char* Ptr;
typedef char** Handle;
typedef struct Point { int16_t v; int16_t h; } Point;
typedef struct Rect { int16_t top; int16_t left; int16_t bottom; int16_t right; } Rect;
typedef struct RGBColor { uint16_t red; uint16_t green; uint16_t blue; } RGBColor;
typedef struct FontInfo { int16_t ascent; int16_t descent; int16_t widMax; int16_t leading; } FontInfo;
typedef struct EventRecord {
    uint16_t what;
    uintptr_t message;
    uint32_t when;
    Point where;
    uint16_t modifiers;
} EventRecord;
typedef struct BitMap { Ptr baseAddr; int16_t rowBytes; Rect bounds; } BitMap;
typedef struct DVF_FldrRef { int16_t vRefNum; int32_t dirID; } DVF_FldrRef;
/* Opaque to plugins: reached only through the service object. */
typedef struct GrafPort* GrafPtr;
typedef struct GrafPort* CGrafPtr;
typedef struct GrafPort* GWorldPtr;
typedef struct MacRegion** RgnHandle;
typedef struct PixMap** PixMapHandle;
typedef struct ColorTable** CTabHandle;
typedef struct GDevice** GDHandle;
typedef struct WindowRecord* WindowRef;
typedef struct ControlRecord** ControlRef;
typedef void (*WinNullProc)(WindowRef window, int16_t unused, Point where);
typedef int32_t (*WinEventProc)(WindowRef window, int16_t part, EventRecord* event, uint8_t* handled);
typedef void (*WinResizeProc)(WindowRef window, int16_t width, int16_t height, uint8_t save);
typedef void (*WinMoveProc)(WindowRef window, int16_t h, int16_t v);
typedef uint8_t (*WinMenuProc)(WindowRef window, uint16_t command);
typedef int32_t (*WinWheelProc)(WindowRef window, Point local, int16_t axis, int32_t delta, uint8_t* handled);
/* A plugin window's handlers (DVF_NewWindow): the kind (1 document, 2 floating), then sixteen
 * slots; null slots are not called. */
typedef struct WinFuncRec {
    uintptr_t kind;
    WinNullProc evNull;
    WinEventProc evMouseDown;
    WinEventProc evMouseUp;
    WinEventProc evUpdate;
    WinEventProc evActivate;
    WinEventProc evDeActivate;
    WinEventProc evKeyDown;
    WinEventProc evAutoKey;
    WinEventProc suspend;
    WinEventProc resume;
    void* unused11;
    WinResizeProc resize;
    WinMoveProc move;
    WinMenuProc menuHandler;
    void* unused15;
    WinWheelProc scrollWheel;
} WinFuncRec;
#endif

BRM_STATIC_ASSERT(sizeof(Point) == 4 && offsetof(Point, v) == 0 && offsetof(Point, h) == 2, "Point");
BRM_STATIC_ASSERT(sizeof(Rect) == 8 && offsetof(Rect, top) == 0 && offsetof(Rect, left) == 2
                      && offsetof(Rect, bottom) == 4 && offsetof(Rect, right) == 6,
                  "Rect");
BRM_STATIC_ASSERT(sizeof(RGBColor) == 6 && offsetof(RGBColor, green) == 2 && offsetof(RGBColor, blue) == 4, "RGBColor");
BRM_STATIC_ASSERT(sizeof(FontInfo) == 8 && offsetof(FontInfo, descent) == 2 && offsetof(FontInfo, widMax) == 4
                      && offsetof(FontInfo, leading) == 6,
                  "FontInfo");
BRM_STATIC_ASSERT(offsetof(EventRecord, what) == 0 && offsetof(EventRecord, message) == sizeof(void*)
                      && offsetof(EventRecord, when) == 2 * sizeof(void*)
                      && offsetof(EventRecord, where) == 2 * sizeof(void*) + 4
                      && offsetof(EventRecord, modifiers) == 2 * sizeof(void*) + 8
                      && sizeof(EventRecord) == (sizeof(void*) == 8 ? 32 : 20),
                  "EventRecord");
BRM_STATIC_ASSERT(offsetof(BitMap, rowBytes) == sizeof(void*) && offsetof(BitMap, bounds) == sizeof(void*) + 2
                      && sizeof(BitMap) == (sizeof(void*) == 8 ? 24 : 16),
                  "BitMap");
BRM_STATIC_ASSERT(sizeof(DVF_FldrRef) == 8 && offsetof(DVF_FldrRef, dirID) == 4, "DVF_FldrRef");
BRM_STATIC_ASSERT(sizeof(WinFuncRec) == 17 * sizeof(void*) && offsetof(WinFuncRec, evNull) == sizeof(void*)
                      && offsetof(WinFuncRec, scrollWheel) == 16 * sizeof(void*),
                  "WinFuncRec");

/* A reference constant: any value the plugin chooses, wide enough for a pointer. */
typedef uintptr_t BrmRefCon;

/* Filled by the plugin in BRM_Init. The program zero-fills the block first and keeps at most 32
 * bytes of name and of script language and 128 bytes of peer type, whether the plugin ended them
 * with a zero or not.
 *   offset 0,  33 bytes: name shown to the user
 *   offset 33, 33 bytes: script language the plugin runs ("" when none)
 *   offset 66, 128 bytes: peer type, by which peer requests find the plugin */
typedef struct PlModuleInfoRec {
    char name[33];
    char scriptLanguage[33];
    char peerType[128];
} PlModuleInfoRec;
BRM_STATIC_ASSERT(sizeof(PlModuleInfoRec) == 194 && offsetof(PlModuleInfoRec, scriptLanguage) == 33
                      && offsetof(PlModuleInfoRec, peerType) == 66,
                  "PlModuleInfoRec");

/* BRM_BrelmEvent codes. */
enum {
    kBrmEventIdle = 0,    /* data is null */
    kBrmEventInChat = 1,  /* data: uint32_t speaker id, then the line (at most 511 bytes, zero-terminated) */
    kBrmEventOutChat = 2, /* data: the user's line, at most 255 characters, zero-terminated; may be
                             rewritten in place within 255 characters, and emptied to drop it */
};
/* Returned by the event dispatch when a plugin set its consumed byte. */
#define BRM_CONSUMED (-128)

/* The event block BRM_ScriptEvent receives: zero-filled, numbers in host order.
 *   offset 0, 1 byte: kind (kBrmScriptKey for a key-down or auto-key, kBrmScriptMouseDown,
 *                     kBrmScriptMouseUp)
 *   key events: offset 2 the character (Mac Roman), 3 the virtual key code, 4 the modifiers
 *   mouse events: offset 2 the point in room coordinates (v, then h) */
enum { kBrmScriptKey = 3, kBrmScriptMouseDown = 4, kBrmScriptMouseUp = 5 };
typedef struct PlScriptEventRec {
    uint8_t kind;
    uint8_t unused;
    union {
        struct {
            uint8_t charCode;
            uint8_t keyCode;
            uint16_t modifiers;
        } key;
        Point where;
    } u;
} PlScriptEventRec;
BRM_STATIC_ASSERT(sizeof(PlScriptEventRec) == 6 && offsetof(PlScriptEventRec, u) == 2, "PlScriptEventRec");

/* The text BRM_ScriptInChat and BRM_ScriptOutChat receive lies in a buffer of
 * BRM_SCRIPT_TEXT_SIZE bytes (at most 511 characters and a zero); a script may rewrite it in
 * place within the buffer, and at most 255 characters of its rewrite are kept. */
#define BRM_SCRIPT_TEXT_SIZE 512

/* Completion callbacks of fetches and posts. */
typedef uint32_t (*BrmSoundProc)(BrmRefCon refcon);
typedef uint32_t (*BrmDataProc)(void* data, int32_t size, BrmRefCon refcon);
typedef uint32_t (*BrmPostProc)(void* replyData, int32_t status, BrmRefCon refcon);

#ifdef __cplusplus
/* The service object, as C++. Declared in this order and never overloaded, so that the virtual
 * table has the layout given above on every compiler with the common C++ ABI. */
class drovana_api {
protected:
    /* Declared first: its two entries open the table. The program deletes the object, never a
     * plugin. */
    virtual ~drovana_api() = default;

public:
    virtual Handle DVF_NewHandleClear(int32_t size) = 0;
    virtual void DVF_DisposeHandle(Handle h) = 0;
    virtual uint32_t DVF_TickCount() = 0;
    virtual int32_t DVF_Random() = 0;
    virtual uint8_t DVF_BitTst(void* bytes, int16_t bit) = 0;
    virtual void DVF_BitSet(void* bytes, int16_t bit) = 0;
    virtual void DVF_BitClr(void* bytes, int16_t bit) = 0;
    virtual int16_t DVF_GetPrefsFolder(DVF_FldrRef* folder) = 0;
    virtual uint8_t DVF_LockOffScreen(GWorldPtr world) = 0;
    virtual void DVF_UnlockOffScreen(GWorldPtr world) = 0;
    virtual uint32_t DVF_ErRegister(int16_t module, int16_t error) = 0;
    virtual void DVF_LocalToGlobalRect(Rect* r) = 0;
    virtual uint32_t DVF_UpdateOffScreen(Rect* bounds, int16_t depth, CTabHandle colours, GWorldPtr* world, GDHandle* device, uint8_t unused) = 0;
    virtual GDHandle DVF_GetDominantDev(Rect* globalRect) = 0;
    virtual void DVF_DisplayError(int16_t listID, int16_t index, uint32_t error) = 0;
    virtual void DVF_Frame3d(Rect* r, int16_t depth) = 0;
    virtual uint32_t DVF_ResizeHandle(Handle h, int32_t size) = 0;
    virtual void DVF_DisplayOffscreen(GWorldPtr source, Rect* destination, RgnHandle clip, Rect* sourceRect, GWorldPtr mask) = 0;
    virtual void DVF_DisplayPixmap(PixMapHandle source, Rect* destination, RgnHandle clip, Rect* unused, PixMapHandle mask) = 0;
    virtual int16_t DVF_CreatePixMap(PixMapHandle* out, Rect* bounds, CTabHandle colours, int16_t depth) = 0;
    virtual void DVF_DisposePixMap(PixMapHandle pm) = 0;
    virtual uint32_t DVF_CreateGWorld(Rect* bounds, int16_t depth, GWorldPtr* world, GDHandle* device) = 0;
    virtual void DVF_DisposeGWorld(GWorldPtr world, GDHandle device) = 0;
    virtual void DVF_GetGWorld(CGrafPtr* port, GDHandle* device) = 0;
    virtual void DVF_SetGWorld(CGrafPtr port, GDHandle device) = 0;
    virtual void DVF_DrawString(char const* text) = 0;
    virtual void DVF_MoveTo(int16_t h, int16_t v) = 0;
    virtual void DVF_LineTo(int16_t h, int16_t v) = 0;
    virtual void DVF_RGBForeColor(int16_t r, int16_t g, int16_t b) = 0;
    virtual void DVF_RGBBackColor(int16_t r, int16_t g, int16_t b) = 0;
    virtual void DVF_FrameRect(Rect const* r) = 0;
    virtual void DVF_FillRect(Rect const* r) = 0;
    virtual void DVF_FrameOval(Rect const* r) = 0;
    virtual void DVF_FillOval(Rect const* r) = 0;
    virtual uint8_t DVF_isKeyDown(int16_t keyCode) = 0;
    virtual int16_t DVF_StringWidth(char const* text) = 0;
    virtual void DVF_GetFNum(char const* name, int16_t* fontNum) = 0;
    virtual void DVF_TextFont(int16_t font) = 0;
    virtual void DVF_TextSize(int16_t size) = 0;
    virtual void DVF_GetFontInfo(FontInfo* info) = 0;
    virtual void DVF_PenSize(int16_t width, int16_t height) = 0;
    virtual uint8_t DVF_StillDown() = 0;
    virtual BitMap const* DVF_GetPortBitMapForCopyBits(CGrafPtr port) = 0;
    virtual void DVF_CopyBits(BitMap const* source, BitMap const* destination, Rect const* sourceRect, Rect const* destRect, int16_t mode, RgnHandle mask) = 0;
    virtual void DVF_CopyDeepMask(BitMap const* source, BitMap const* mask, BitMap const* destination, Rect const* sourceRect, Rect const* maskRect, Rect const* destRect, int16_t mode, RgnHandle clip) = 0;
    virtual Ptr DVF_NewPtrClear(int32_t size) = 0;
    virtual void DVF_DisposePtr(Ptr p) = 0;
    virtual int32_t DVF_MemError() = 0;
    virtual PixMapHandle DVF_GetGWorldPixMap(GWorldPtr world) = 0;
    virtual int16_t DVF_GetPixRowBytes(PixMapHandle pm) = 0;
    virtual int32_t DVF_DeCompressImage(char const* coded, uint32_t length, PixMapHandle destination, uint16_t depth) = 0;
    virtual int32_t DVF_CompressImage(PixMapHandle source, uint32_t pixelCount, Handle* out, uint16_t depth) = 0;
    virtual int32_t DVF_GetPtrSize(Ptr p) = 0;
    virtual void DVF_RectRgn(RgnHandle rgn, Rect const* r) = 0;
    virtual Rect* DVF_GetPortBounds(CGrafPtr port, Rect* bounds) = 0;
    virtual void DVF_SetWRefCon(WindowRef window, BrmRefCon refcon) = 0;
    virtual BrmRefCon DVF_GetWRefCon(WindowRef window) = 0;
    virtual void DVF_DragWindow(WindowRef window, Point start, Rect const* limit) = 0;
    virtual int32_t DVF_GetWindowBounds(WindowRef window, uint16_t region, Rect* bounds) = 0;
    virtual uint8_t DVF_TrackGoAway(WindowRef window, Point start) = 0;
    virtual int32_t DVF_NewButton(WindowRef window, Rect const* bounds, char const* title, ControlRef* out) = 0;

protected:
    drovana_api() = default;
    drovana_api(drovana_api const&) = delete;
    drovana_api& operator=(drovana_api const&) = delete;
};

class brelm_api : public drovana_api {
public:
    virtual WindowRef DVF_NewWindow(Rect bounds, uint16_t windowClass, uint32_t attributes, WinFuncRec* handlers) = 0;
    virtual void DVF_CloseWindow(WindowRef window) = 0;
    virtual int32_t DVBR_Say(char const* text) = 0;
    virtual int32_t DVBR_Whisper(int16_t count, uint32_t const* userIDs, char const* text) = 0;
    virtual void DVBR_LogStr(char const* text) = 0;
    virtual void DVBR_LogErrStr(char const* text) = 0;
    virtual void DVBR_LocalMsg(char const* text) = 0;
    virtual void DVBR_StatusMsg(char const* text, uint8_t alsoLog) = 0;
    virtual uint8_t DVBR_IsRegistered() = 0;
    virtual uint8_t DVBR_GetRegHash(uint32_t* hash) = 0;
    virtual uint32_t DVBR_MyID() = 0;
    virtual char* DVBR_GetUserName(uint32_t userID, char* name) = 0;
    virtual int32_t DVBR_GetRoomUserCount() = 0;
    virtual int32_t DVBR_GetUserPos(uint32_t userID, int16_t* h, int16_t* v) = 0;
    virtual uint32_t DVBR_GetIdxRoomUser(uint16_t index) = 0;
    virtual int32_t DVBR_HitSpot(int16_t spotID) = 0;
    virtual int32_t DVBR_SetSpotState(int16_t spotID, int16_t state, uint8_t unused) = 0;
    virtual int16_t DVBR_GetSpotState(int16_t spotID) = 0;
    virtual int32_t DVBR_GetSpotTitle(int16_t spotID, char* title) = 0;
    virtual int32_t DVBR_GetSpotCount() = 0;
    virtual int16_t DVBR_GetIdxSpot(uint16_t index) = 0;
    virtual int32_t DVBR_GetSpotDest(int16_t spotID, uint16_t* room) = 0;
    virtual uint8_t DVBR_InSpot(int16_t spotID) = 0;
    virtual uint8_t DVBR_IsLocked(int16_t spotID) = 0;
    virtual int32_t DVBR_LockSpot(int16_t spotID, uint8_t lock) = 0;
    virtual int32_t DVBR_SetProp(uint16_t count, uint32_t const (*ids)[5]) = 0;
    virtual uint8_t DVBR_HaveProp(uint32_t const* propID) = 0;
    virtual int32_t DVBR_GetTopPropID(uint32_t* propID) = 0;
    virtual int32_t DVBR_PutProp(uint32_t const* propID, int16_t h, int16_t v) = 0;
    virtual int32_t DVBR_ClearProps() = 0;
    virtual int32_t DVBR_DropProp(int16_t h, int16_t v) = 0;
    virtual int32_t DVBR_DonProp(uint32_t const* propID) = 0;
    virtual int32_t DVBR_DoffProp() = 0;
    virtual int32_t DVBR_FaceColor(int16_t r, int16_t g, int16_t b) = 0;
    virtual int32_t DVBR_Face(uint16_t face) = 0;
    virtual int32_t DVBR_NumProps() = 0;
    virtual int32_t DVBR_RemoveProp(uint32_t const* propID) = 0;
    virtual int32_t DVBR_GotoRoom(int16_t roomID) = 0;
    virtual int32_t DVBR_OpenConnection(char const* url) = 0;
    virtual int32_t DVBR_SetPos(int16_t h, int16_t v) = 0;
    virtual void DVBR_GetMouseRmPos(int16_t* h, int16_t* v) = 0;
    virtual int32_t DVBR_PlaySound(char const* name) = 0;
    virtual int32_t DVBR_FetchSound(char const* name, BrmSoundProc callback, BrmRefCon refcon) = 0;
    virtual int32_t DVBR_RoomMsg(char const* text) = 0;
    virtual char* DVBR_GetRoomName(char* name, int16_t* roomID) = 0;
    virtual char* DVBR_GetSiteName(char* name) = 0;
    virtual int32_t DVBR_SendData(char const* type, uint8_t flag, uint16_t count, uint32_t const* userIDs, uint32_t length, void const* data, uint8_t compress) = 0;
    virtual void DVBR_DirtyRect(Rect const* r) = 0;
    virtual int32_t DVBR_GetSpotRect(int16_t spotID, Rect* r) = 0;
    virtual int32_t DVBR_FetchData(char const* name, BrmDataProc callback, BrmRefCon refcon, uint8_t reload) = 0;
    virtual int32_t DVBR_PlaySoundData(void const* wave, uint8_t arg1, uint8_t arg2) = 0;
    virtual void DVBR_StopSounds() = 0;
    virtual int32_t DVBR_SendPost(char const* name, uint16_t length, void const* data, BrmPostProc callback, BrmRefCon refcon) = 0;
    virtual int32_t DVBR_RenderImage(Handle file, Rect* bounds, PixMapHandle* image, PixMapHandle* mask) = 0;
    virtual int32_t DVBR_GetMyRank() = 0;
    virtual char* DVBR_GetMyGroup(char* group) = 0;
    virtual int32_t DVBR_RebuildAvatar(uint32_t userID) = 0;
    virtual int32_t DVBR_DirtyUserRgn(uint32_t userID) = 0;
    virtual int32_t DVBR_PrepP2P() = 0;
    virtual int32_t DVBR_OpenPeerChannel(uint32_t userID, char const* peerType) = 0;
    virtual int32_t DVBR_SendPeerData(uint32_t channel, uint32_t length, void const* data, uint8_t mode) = 0;
    virtual int32_t DVBR_RequestStatSpace(uint32_t pluginIndex, uint16_t width, uint16_t height, Rect* out) = 0;

protected:
    brelm_api() = default;
    ~brelm_api() override = default;
};
typedef brelm_api BrmApi;
#else
struct brm_api;
/* The service object's table for C plugins: api->vtbl->DVBR_Say(api, "hello"). */
struct brm_api_vtbl {
    void (*destroy)(struct brm_api* self);        /* the program's only */
    void (*destroyDeleting)(struct brm_api* self); /* the program's only */
    Handle (*DVF_NewHandleClear)(struct brm_api* self, int32_t size);
    void (*DVF_DisposeHandle)(struct brm_api* self, Handle h);
    uint32_t (*DVF_TickCount)(struct brm_api* self);
    int32_t (*DVF_Random)(struct brm_api* self);
    uint8_t (*DVF_BitTst)(struct brm_api* self, void* bytes, int16_t bit);
    void (*DVF_BitSet)(struct brm_api* self, void* bytes, int16_t bit);
    void (*DVF_BitClr)(struct brm_api* self, void* bytes, int16_t bit);
    int16_t (*DVF_GetPrefsFolder)(struct brm_api* self, DVF_FldrRef* folder);
    uint8_t (*DVF_LockOffScreen)(struct brm_api* self, GWorldPtr world);
    void (*DVF_UnlockOffScreen)(struct brm_api* self, GWorldPtr world);
    uint32_t (*DVF_ErRegister)(struct brm_api* self, int16_t module, int16_t error);
    void (*DVF_LocalToGlobalRect)(struct brm_api* self, Rect* r);
    uint32_t (*DVF_UpdateOffScreen)(struct brm_api* self, Rect* bounds, int16_t depth, CTabHandle colours, GWorldPtr* world, GDHandle* device, uint8_t unused);
    GDHandle (*DVF_GetDominantDev)(struct brm_api* self, Rect* globalRect);
    void (*DVF_DisplayError)(struct brm_api* self, int16_t listID, int16_t index, uint32_t error);
    void (*DVF_Frame3d)(struct brm_api* self, Rect* r, int16_t depth);
    uint32_t (*DVF_ResizeHandle)(struct brm_api* self, Handle h, int32_t size);
    void (*DVF_DisplayOffscreen)(struct brm_api* self, GWorldPtr source, Rect* destination, RgnHandle clip, Rect* sourceRect, GWorldPtr mask);
    void (*DVF_DisplayPixmap)(struct brm_api* self, PixMapHandle source, Rect* destination, RgnHandle clip, Rect* unused, PixMapHandle mask);
    int16_t (*DVF_CreatePixMap)(struct brm_api* self, PixMapHandle* out, Rect* bounds, CTabHandle colours, int16_t depth);
    void (*DVF_DisposePixMap)(struct brm_api* self, PixMapHandle pm);
    uint32_t (*DVF_CreateGWorld)(struct brm_api* self, Rect* bounds, int16_t depth, GWorldPtr* world, GDHandle* device);
    void (*DVF_DisposeGWorld)(struct brm_api* self, GWorldPtr world, GDHandle device);
    void (*DVF_GetGWorld)(struct brm_api* self, CGrafPtr* port, GDHandle* device);
    void (*DVF_SetGWorld)(struct brm_api* self, CGrafPtr port, GDHandle device);
    void (*DVF_DrawString)(struct brm_api* self, const char* text);
    void (*DVF_MoveTo)(struct brm_api* self, int16_t h, int16_t v);
    void (*DVF_LineTo)(struct brm_api* self, int16_t h, int16_t v);
    void (*DVF_RGBForeColor)(struct brm_api* self, int16_t r, int16_t g, int16_t b);
    void (*DVF_RGBBackColor)(struct brm_api* self, int16_t r, int16_t g, int16_t b);
    void (*DVF_FrameRect)(struct brm_api* self, const Rect* r);
    void (*DVF_FillRect)(struct brm_api* self, const Rect* r);
    void (*DVF_FrameOval)(struct brm_api* self, const Rect* r);
    void (*DVF_FillOval)(struct brm_api* self, const Rect* r);
    uint8_t (*DVF_isKeyDown)(struct brm_api* self, int16_t keyCode);
    int16_t (*DVF_StringWidth)(struct brm_api* self, const char* text);
    void (*DVF_GetFNum)(struct brm_api* self, const char* name, int16_t* fontNum);
    void (*DVF_TextFont)(struct brm_api* self, int16_t font);
    void (*DVF_TextSize)(struct brm_api* self, int16_t size);
    void (*DVF_GetFontInfo)(struct brm_api* self, FontInfo* info);
    void (*DVF_PenSize)(struct brm_api* self, int16_t width, int16_t height);
    uint8_t (*DVF_StillDown)(struct brm_api* self);
    const BitMap* (*DVF_GetPortBitMapForCopyBits)(struct brm_api* self, CGrafPtr port);
    void (*DVF_CopyBits)(struct brm_api* self, const BitMap* source, const BitMap* destination, const Rect* sourceRect, const Rect* destRect, int16_t mode, RgnHandle mask);
    void (*DVF_CopyDeepMask)(struct brm_api* self, const BitMap* source, const BitMap* mask, const BitMap* destination, const Rect* sourceRect, const Rect* maskRect, const Rect* destRect, int16_t mode, RgnHandle clip);
    Ptr (*DVF_NewPtrClear)(struct brm_api* self, int32_t size);
    void (*DVF_DisposePtr)(struct brm_api* self, Ptr p);
    int32_t (*DVF_MemError)(struct brm_api* self);
    PixMapHandle (*DVF_GetGWorldPixMap)(struct brm_api* self, GWorldPtr world);
    int16_t (*DVF_GetPixRowBytes)(struct brm_api* self, PixMapHandle pm);
    int32_t (*DVF_DeCompressImage)(struct brm_api* self, const char* coded, uint32_t length, PixMapHandle destination, uint16_t depth);
    int32_t (*DVF_CompressImage)(struct brm_api* self, PixMapHandle source, uint32_t pixelCount, Handle* out, uint16_t depth);
    int32_t (*DVF_GetPtrSize)(struct brm_api* self, Ptr p);
    void (*DVF_RectRgn)(struct brm_api* self, RgnHandle rgn, const Rect* r);
    Rect* (*DVF_GetPortBounds)(struct brm_api* self, CGrafPtr port, Rect* bounds);
    void (*DVF_SetWRefCon)(struct brm_api* self, WindowRef window, BrmRefCon refcon);
    BrmRefCon (*DVF_GetWRefCon)(struct brm_api* self, WindowRef window);
    void (*DVF_DragWindow)(struct brm_api* self, WindowRef window, Point start, const Rect* limit);
    int32_t (*DVF_GetWindowBounds)(struct brm_api* self, WindowRef window, uint16_t region, Rect* bounds);
    uint8_t (*DVF_TrackGoAway)(struct brm_api* self, WindowRef window, Point start);
    int32_t (*DVF_NewButton)(struct brm_api* self, WindowRef window, const Rect* bounds, const char* title, ControlRef* out);
    WindowRef (*DVF_NewWindow)(struct brm_api* self, Rect bounds, uint16_t windowClass, uint32_t attributes, WinFuncRec* handlers);
    void (*DVF_CloseWindow)(struct brm_api* self, WindowRef window);
    int32_t (*DVBR_Say)(struct brm_api* self, const char* text);
    int32_t (*DVBR_Whisper)(struct brm_api* self, int16_t count, const uint32_t* userIDs, const char* text);
    void (*DVBR_LogStr)(struct brm_api* self, const char* text);
    void (*DVBR_LogErrStr)(struct brm_api* self, const char* text);
    void (*DVBR_LocalMsg)(struct brm_api* self, const char* text);
    void (*DVBR_StatusMsg)(struct brm_api* self, const char* text, uint8_t alsoLog);
    uint8_t (*DVBR_IsRegistered)(struct brm_api* self);
    uint8_t (*DVBR_GetRegHash)(struct brm_api* self, uint32_t* hash);
    uint32_t (*DVBR_MyID)(struct brm_api* self);
    char* (*DVBR_GetUserName)(struct brm_api* self, uint32_t userID, char* name);
    int32_t (*DVBR_GetRoomUserCount)(struct brm_api* self);
    int32_t (*DVBR_GetUserPos)(struct brm_api* self, uint32_t userID, int16_t* h, int16_t* v);
    uint32_t (*DVBR_GetIdxRoomUser)(struct brm_api* self, uint16_t index);
    int32_t (*DVBR_HitSpot)(struct brm_api* self, int16_t spotID);
    int32_t (*DVBR_SetSpotState)(struct brm_api* self, int16_t spotID, int16_t state, uint8_t unused);
    int16_t (*DVBR_GetSpotState)(struct brm_api* self, int16_t spotID);
    int32_t (*DVBR_GetSpotTitle)(struct brm_api* self, int16_t spotID, char* title);
    int32_t (*DVBR_GetSpotCount)(struct brm_api* self);
    int16_t (*DVBR_GetIdxSpot)(struct brm_api* self, uint16_t index);
    int32_t (*DVBR_GetSpotDest)(struct brm_api* self, int16_t spotID, uint16_t* room);
    uint8_t (*DVBR_InSpot)(struct brm_api* self, int16_t spotID);
    uint8_t (*DVBR_IsLocked)(struct brm_api* self, int16_t spotID);
    int32_t (*DVBR_LockSpot)(struct brm_api* self, int16_t spotID, uint8_t lock);
    int32_t (*DVBR_SetProp)(struct brm_api* self, uint16_t count, const uint32_t (*ids)[5]);
    uint8_t (*DVBR_HaveProp)(struct brm_api* self, const uint32_t* propID);
    int32_t (*DVBR_GetTopPropID)(struct brm_api* self, uint32_t* propID);
    int32_t (*DVBR_PutProp)(struct brm_api* self, const uint32_t* propID, int16_t h, int16_t v);
    int32_t (*DVBR_ClearProps)(struct brm_api* self);
    int32_t (*DVBR_DropProp)(struct brm_api* self, int16_t h, int16_t v);
    int32_t (*DVBR_DonProp)(struct brm_api* self, const uint32_t* propID);
    int32_t (*DVBR_DoffProp)(struct brm_api* self);
    int32_t (*DVBR_FaceColor)(struct brm_api* self, int16_t r, int16_t g, int16_t b);
    int32_t (*DVBR_Face)(struct brm_api* self, uint16_t face);
    int32_t (*DVBR_NumProps)(struct brm_api* self);
    int32_t (*DVBR_RemoveProp)(struct brm_api* self, const uint32_t* propID);
    int32_t (*DVBR_GotoRoom)(struct brm_api* self, int16_t roomID);
    int32_t (*DVBR_OpenConnection)(struct brm_api* self, const char* url);
    int32_t (*DVBR_SetPos)(struct brm_api* self, int16_t h, int16_t v);
    void (*DVBR_GetMouseRmPos)(struct brm_api* self, int16_t* h, int16_t* v);
    int32_t (*DVBR_PlaySound)(struct brm_api* self, const char* name);
    int32_t (*DVBR_FetchSound)(struct brm_api* self, const char* name, BrmSoundProc callback, BrmRefCon refcon);
    int32_t (*DVBR_RoomMsg)(struct brm_api* self, const char* text);
    char* (*DVBR_GetRoomName)(struct brm_api* self, char* name, int16_t* roomID);
    char* (*DVBR_GetSiteName)(struct brm_api* self, char* name);
    int32_t (*DVBR_SendData)(struct brm_api* self, const char* type, uint8_t flag, uint16_t count, const uint32_t* userIDs, uint32_t length, const void* data, uint8_t compress);
    void (*DVBR_DirtyRect)(struct brm_api* self, const Rect* r);
    int32_t (*DVBR_GetSpotRect)(struct brm_api* self, int16_t spotID, Rect* r);
    int32_t (*DVBR_FetchData)(struct brm_api* self, const char* name, BrmDataProc callback, BrmRefCon refcon, uint8_t reload);
    int32_t (*DVBR_PlaySoundData)(struct brm_api* self, const void* wave, uint8_t arg1, uint8_t arg2);
    void (*DVBR_StopSounds)(struct brm_api* self);
    int32_t (*DVBR_SendPost)(struct brm_api* self, const char* name, uint16_t length, const void* data, BrmPostProc callback, BrmRefCon refcon);
    int32_t (*DVBR_RenderImage)(struct brm_api* self, Handle file, Rect* bounds, PixMapHandle* image, PixMapHandle* mask);
    int32_t (*DVBR_GetMyRank)(struct brm_api* self);
    char* (*DVBR_GetMyGroup)(struct brm_api* self, char* group);
    int32_t (*DVBR_RebuildAvatar)(struct brm_api* self, uint32_t userID);
    int32_t (*DVBR_DirtyUserRgn)(struct brm_api* self, uint32_t userID);
    int32_t (*DVBR_PrepP2P)(struct brm_api* self);
    int32_t (*DVBR_OpenPeerChannel)(struct brm_api* self, uint32_t userID, const char* peerType);
    int32_t (*DVBR_SendPeerData)(struct brm_api* self, uint32_t channel, uint32_t length, const void* data, uint8_t mode);
    int32_t (*DVBR_RequestStatSpace)(struct brm_api* self, uint32_t pluginIndex, uint16_t width, uint16_t height, Rect* out);
};
struct brm_api {
    const struct brm_api_vtbl* vtbl;
};
typedef struct brm_api BrmApi;
#endif

/* The entry points. refcon is the plugin's reference constant for the chat window concerned,
 * the value it gave through BRM_GetRefCon. */
BRM_EXTERN_C int32_t BRM_Init(PlModuleInfoRec* info, const char* bundlePath); /* 0 keeps the plugin */
BRM_EXTERN_C int32_t BRM_Terminate(void);
BRM_EXTERN_C int32_t BRM_BrelmEvent(BrmRefCon refcon, uint8_t* code, void* data, uint8_t* consumed);
BRM_EXTERN_C int32_t BRM_AvatarRender(BrmRefCon refcon, uint32_t userID, Point position, GrafPtr port, uint8_t* handled);
BRM_EXTERN_C int32_t BRM_AvatarBG(BrmRefCon refcon, uint32_t userID, RgnHandle hitRgn, Point position,
                                  uint8_t* faceDrawn, uint8_t* propsDrawn);
BRM_EXTERN_C int32_t BRM_DataPass(BrmRefCon refcon, uint32_t fromUser, const char* dataType, uint32_t length, void* data);
BRM_EXTERN_C int32_t BRM_GetRefCon(BrmApi* api, uint32_t pluginIndex, BrmRefCon* refcon);
BRM_EXTERN_C int32_t BRM_KillRefCon(BrmApi* api, BrmRefCon refcon);
BRM_EXTERN_C int32_t BRM_Enter(BrmRefCon refcon, uint32_t userID);
BRM_EXTERN_C int32_t BRM_Leave(BrmRefCon refcon, uint32_t userID);
BRM_EXTERN_C int32_t BRM_ChangeRoom(BrmRefCon refcon);
BRM_EXTERN_C int32_t BRM_PeerReq(BrmRefCon refcon, uint32_t fromUser, uint32_t channel, uint8_t* accept);
BRM_EXTERN_C int32_t BRM_PeerAcpt(BrmRefCon refcon, uint32_t fromUser, uint32_t channel);
BRM_EXTERN_C int32_t BRM_PeerRecv(BrmRefCon refcon, uint32_t fromUser, char* data, uint32_t length);
BRM_EXTERN_C int32_t BRM_DrawStatus(BrmRefCon refcon, Rect* statusRect);
BRM_EXTERN_C int32_t BRM_EditScript(void); /* looked up, never called */
BRM_EXTERN_C int32_t BRM_PrepScript(BrmRefCon refcon, char* scriptName, char* fileName, char* scriptText, BrmRefCon* script);
BRM_EXTERN_C int32_t BRM_ScriptDel(BrmRefCon refcon, BrmRefCon script);
BRM_EXTERN_C int32_t BRM_ScriptEvent(BrmRefCon refcon, void* event, uint8_t* handled, BrmRefCon script);
BRM_EXTERN_C int32_t BRM_ScriptSignOn(BrmRefCon refcon, BrmRefCon script);
BRM_EXTERN_C int32_t BRM_ScriptEnter(BrmRefCon refcon, uint32_t userID, BrmRefCon script);
BRM_EXTERN_C int32_t BRM_ScriptRender(BrmRefCon refcon, GrafPtr port, GDHandle device, int32_t layer, BrmRefCon script,
                                      uint8_t* stopRendering);
BRM_EXTERN_C int32_t BRM_ScriptLeave(BrmRefCon refcon, uint32_t userID, BrmRefCon script);
BRM_EXTERN_C int32_t BRM_ScriptInChat(BrmRefCon refcon, uint32_t speaker, char* text, BrmRefCon script);
BRM_EXTERN_C int32_t BRM_ScriptOutChat(BrmRefCon refcon, char* text, BrmRefCon script);
BRM_EXTERN_C int32_t BRM_ScriptSpotHit(BrmRefCon refcon, int16_t spotID, BrmRefCon script);
BRM_EXTERN_C int32_t BRM_ScriptSpotHitEx(BrmRefCon refcon, int16_t spotID, BrmRefCon script);
BRM_EXTERN_C int32_t BRM_ScriptStateChange(BrmRefCon refcon, int16_t spotID, int16_t* newState, BrmRefCon script);

/* The same entry points as pointer types, for the program's tables. */
typedef int32_t (*BRM_InitProc)(PlModuleInfoRec*, const char*);
typedef int32_t (*BRM_TerminateProc)(void);
typedef int32_t (*BRM_BrelmEventProc)(BrmRefCon, uint8_t*, void*, uint8_t*);
typedef int32_t (*BRM_AvatarRenderProc)(BrmRefCon, uint32_t, Point, GrafPtr, uint8_t*);
typedef int32_t (*BRM_AvatarBGProc)(BrmRefCon, uint32_t, RgnHandle, Point, uint8_t*, uint8_t*);
typedef int32_t (*BRM_DataPassProc)(BrmRefCon, uint32_t, const char*, uint32_t, void*);
typedef int32_t (*BRM_GetRefConProc)(BrmApi*, uint32_t, BrmRefCon*);
typedef int32_t (*BRM_KillRefConProc)(BrmApi*, BrmRefCon);
typedef int32_t (*BRM_EnterProc)(BrmRefCon, uint32_t);
typedef int32_t (*BRM_LeaveProc)(BrmRefCon, uint32_t);
typedef int32_t (*BRM_ChangeRoomProc)(BrmRefCon);
typedef int32_t (*BRM_PeerReqProc)(BrmRefCon, uint32_t, uint32_t, uint8_t*);
typedef int32_t (*BRM_PeerAcptProc)(BrmRefCon, uint32_t, uint32_t);
typedef int32_t (*BRM_PeerRecvProc)(BrmRefCon, uint32_t, char*, uint32_t);
typedef int32_t (*BRM_DrawStatusProc)(BrmRefCon, Rect*);
typedef int32_t (*BRM_EditScriptProc)(void);
typedef int32_t (*BRM_PrepScriptProc)(BrmRefCon, char*, char*, char*, BrmRefCon*);
typedef int32_t (*BRM_ScriptDelProc)(BrmRefCon, BrmRefCon);
typedef int32_t (*BRM_ScriptEventProc)(BrmRefCon, void*, uint8_t*, BrmRefCon);
typedef int32_t (*BRM_ScriptSignOnProc)(BrmRefCon, BrmRefCon);
typedef int32_t (*BRM_ScriptEnterProc)(BrmRefCon, uint32_t, BrmRefCon);
typedef int32_t (*BRM_ScriptRenderProc)(BrmRefCon, GrafPtr, GDHandle, int32_t, BrmRefCon, uint8_t*);
typedef int32_t (*BRM_ScriptLeaveProc)(BrmRefCon, uint32_t, BrmRefCon);
typedef int32_t (*BRM_ScriptInChatProc)(BrmRefCon, uint32_t, char*, BrmRefCon);
typedef int32_t (*BRM_ScriptOutChatProc)(BrmRefCon, char*, BrmRefCon);
typedef int32_t (*BRM_ScriptSpotHitProc)(BrmRefCon, int16_t, BrmRefCon);
typedef int32_t (*BRM_ScriptSpotHitExProc)(BrmRefCon, int16_t, BrmRefCon);
typedef int32_t (*BRM_ScriptStateChangeProc)(BrmRefCon, int16_t, int16_t*, BrmRefCon);

#endif
