#pragma once
// The chat window: one per world connection. Its whole state is one record, CwInfoRec, kept in a
// relocatable block whose handle is the window's reference constant; every chat-window operation
// fetches the record from the window first. This module opens and closes chat windows, keeps the
// list of open ones and the active one, lays the window out (room view, status rect, entry line,
// four icon buttons), draws it, enables menu commands from its state and runs the heartbeat: the
// null-event handler cwEvNull, which drives the world connection in a fixed order on every pass.
//
// Ownership: the record handle belongs to the window from CwOpen to CwClose; CwClose frees the
// record, the room, the buffers, the child windows it owns, the mutexes (last) and the window.

#include "chat/cw_status.h"
#include "net/nw_transport.h"
#include "platform/event/event.h"
#include "platform/files/files.h"
#include "platform/control/control.h"
#include "platform/mac_types.h"
#include "platform/qd/qd_types.h"
#include "platform/textedit/textedit.h"
#include "platform/window/window.h"
#include "shell/dvf_framework.h"

#include <cstdint>

struct CwUserRec;     // A user of the room (room occupants).
struct CwSpotRec;     // A spot of the room (room descriptions).
struct CwObjRec;      // A 3-D object (3-D rooms).
class CwSkyDomeCls;   // The sky of a 3-D room.
class CwGroundPlainCls; // The terrain of a 3-D room.
struct CwLsPropRec;   // A loose prop (props).
struct cwChatRec;     // A chat balloon.
struct CwUploadRec;   // A running upload (uploads).
struct PlScriptRec;   // A global script (scripts).
namespace chat {
struct RoomIndexRec;  // The room's states by id and picture (room descriptions).
}

constexpr uint32_t kCwTag = 0x4374576E;       // 'CtWn'
constexpr int16_t kCwWindowID = 1400;         // 'WIND'
constexpr int16_t kCwRoomWidth = 750;
constexpr int16_t kCwRoomHeight = 384;
constexpr uint32_t kCwReceiveBufferSize = 30000;
constexpr uint16_t kCwStatusLimit = 532;
constexpr int kCwHistorySize = 20;
constexpr int kCwActionSlots = 20;
constexpr int16_t kCwIconCDEF = 324;          // Icon control, colour-icon content.
constexpr int16_t kCwFirstIconID = 1400;      // 'cicn' 1400..1403
constexpr int16_t kCwOptionKey = 58;

// The world's content ratings ('Rtng'), 10 bytes.
struct PrCl_RatingRec {
    uint8_t rated;
    uint8_t pad;
    int16_t ratings[4];
};
static_assert(sizeof(PrCl_RatingRec) == 10);

// One entry of the sounds table: the world's sounds first, then the local sound files.
struct CwSndRec {
    char name[33];
    char fileName[33];
    FSSpec spec;
};

// The current room of a chat window, made with the window and kept for its life.
struct CwRoomRec {
    char backgroundName[512];
    uint8_t backgroundDrawn;
    GWorldPtr background;        // The background picture at room size, 32 bits.
    GDHandle backgroundDevice;
    GWorldPtr view;              // The composed room view (splash while disconnected).
    GDHandle viewDevice;
    uint16_t roomLight;
    int16_t width;
    int16_t height;
    uint8_t showSpots;           // Set while the Option key is held.
    uint8_t locked;
    CwSpotRec* editedSpot;
    CwSpotRec* spots;
    chat::RoomIndexRec* index;   // The spots' states by id and picture, built on demand (cw_roomdesc.h).
    CwObjRec* objects;
    CwSkyDomeCls* skyDome;       // Both made and freed by the 3-D code (cw_room3d.h).
    CwGroundPlainCls* groundPlain;
    char groundPlainURL[512];
    char groundTexture[512];
};

// One chat window's state, zero-filled when made. Numbers are in host order.
struct CwInfoRec {
    uint32_t tag;                        // kCwTag
    Handle nextWindow;                   // The list of open chat windows.
    Handle prevWindow;
    WindowRef window;
    WindowRef logWindow;                 // Each child window is 0 while closed.
    WindowRef roomListWindow;
    WindowRef userListWindow;
    WindowRef propListWindow;
    WindowRef facePickerWindow;
    WindowRef soundsWindow;
    WindowRef roomEditorWindow;          // Non-zero: the room is being edited.
    WindowRef serverConsoleWindow;
    uint8_t historyNavigating;
    int16_t roomHistoryCount;
    int16_t roomHistoryPos;
    uint16_t roomHistory[kCwHistorySize];
    int16_t chatHistoryCount;
    int16_t chatHistoryPos;
    uint8_t chatHistory[kCwHistorySize][256]; // Length-prefixed.
    uint8_t opened;                      // Set last in CwOpen; activation waits for it.
    uint8_t roomReady;
    PrCl_RatingRec siteRating;
    uint8_t inDispatch;                  // Re-entry guard of the dispatcher.
    uint8_t ratingAccepted;
    PlScriptRec* globalScripts;
    uint16_t listRequests;
    char roomDescName[514];
    CwUploadRec* uploads;
    Rect viewRect;                       // Room view in window coordinates; its top-left is the room origin.
    DVF_Semaphore dirtyMutex;
    DVF_Semaphore drawingMutex;
    uint8_t drawing;
    uint32_t soundCount;
    CwSndRec* sounds;
    uint32_t ownID;
    uint32_t permissions;
    uint32_t nextPulseTick;
    RGBColor pulseColor;
    uint16_t pulseStep;
    char propBaseURL[256];
    char mediaBaseURL[256];
    char siteName[33];
    char worldURL[256];
    // A world asked for a name and password ('Kill' 5 or 6): the main loop prompts for them.
    uint8_t authWanted;
    // Credentials the next log-on sends as they were typed (offsets 110 and 143), when a URL
    // could not carry them; cleared by every other CwOpenConnection.
    uint8_t authDirect;
    char authUser[33];
    char authPassword[33];
    CwStatusRec statusLine;              // The status text, names and counts the status line shows.
    Rect statusRect;
    Rect entryRect;
    uint16_t statusLimit;
    cwChatRec* freeBalloonsHead;
    cwChatRec* freeBalloonsTail;
    ControlRef iconButtons[4];
    TEHandle entry;
    void* glEntry;
    uint8_t entryActive;
    uint16_t serverCaps;                 // Bit 0: the server takes compressed messages.
    NwCnctRec* connection;               // 0 while not connected.
    uint32_t receivedCount;              // Bytes waiting in receiveBuffer.
    Handle receiveBuffer;
    uint32_t scratchSize;
    Handle scratchBuffer;                // Payload of the message being dispatched.
    CwRoomRec** room;
    uint16_t roomFlags;
    int16_t roomWidth;
    int16_t roomHeight;
    uint16_t worldUsers;
    uint16_t roomUsers;
    CwUserRec* usersHead;
    CwUserRec* usersTail;
    CwUserRec* ownUser;
    CwLsPropRec* loosePropsHead;
    CwLsPropRec* loosePropsTail;
    int16_t roomID;
    char roomName[256];
    RgnHandle dirtyRgn;                  // 0 when nothing is dirty.
    RgnHandle balloonRgn;
    uint8_t whisperMode;
    uint16_t whisperCount;
    uint32_t* whisperTargets;
    uint16_t actionCount;
    DVF_Semaphore actionMutex;
    void* actionQueue;
    Handle pluginTable;
    uint8_t roomChangePending;
    char pendingDescName[515];
    Handle personalScriptText;
    void* personalScript;
    Point mousePos;                      // Room coordinates, clamped to the view.
    uint16_t ownRank;
    char ownGroup[34];
    uint32_t lastNavTick;
    uint32_t lastFrameTick;
    // 3-D view state.
    void* pixelFormat;
    void* glContext;                     // Non-zero exactly while the room is shown in 3-D.
    uint32_t glFontLists;
    DVF_Semaphore glMutex;
    float cameraPos[3];
    float cameraDir[3];
    float cameraUp[3];
    float fieldOfView;
    float pitch;
    float yaw;
    CwObjRec* ownAvatarObj;
    uint32_t glBoldFontLists;
    uint8_t glFrameWanted;               // Something the 3-D view shows changed: the next pass draws.
    uint32_t glFrames;                   // Frames drawn in 3-D (tests watch an idle view).
    uint8_t glNavKeys;                   // Arrows held at the last pass (bit per arrow).
    Point glLastMouse;                   // Window coordinates at the last navigation pass.
    // Not in the toolbox record: set while step 10 of the heartbeat runs, so a nested event loop
    // (a modal prompt from a handler) skips receiving and the bytes wait for the outer pass.
    uint8_t inReceive;
    // Bumped whenever the connection is attached or dropped; the receive loop stops when a
    // handler changed it.
    uint32_t connectionSerial;
    uint32_t lineHeight;
    // Not in the toolbox record: the identifier prop fetches carry instead of the record's address
    // (0 until the first fetch), so an arrival after the window closed finds nothing.
    uint32_t propRefcon;
    // Not in the toolbox record: the room's users by id (chat/cw_users.cpp owns it; null while the
    // room is empty), and whether the room's refusal of users past its limit was logged.
    void* userIndex;
    uint8_t roomFullLogged;
    // Not in the toolbox record: how far from the front of receiveBuffer the look-ahead for
    // 'Ping' has read, for the connection of that serial.
    uint32_t pingScanned;
    uint32_t pingSerial;
    // Not in the toolbox record: raised whenever the room's objects go (a room change, a
    // description read again), so a model arriving later finds its object gone.
    uint32_t roomGeneration;
};

using CwInfoHdl = CwInfoRec**;

extern Handle gCwFirstWin;       // Head of the open chat windows (CwInfoRec handles).
extern int16_t gCwWindowCnt;
extern WindowRef gCwActiveWin;

// Opens a new chat window; noErr, or the memory error, or the offscreen error (-108 for a missing
// offscreen). What was made before a failure is released again.
[[nodiscard]] OSErr CwOpen();
// Closes it: drops the connection, closes every window it owns, frees the room, the buffers and
// the record, deletes its mutexes last and disposes of the window. Makes another open chat window
// the active one (none when it was the last). Returns the result of dropping the connection.
OSErr CwClose(WindowRef window);
WindowRef CwActive();
// Closes every open chat window, newest first (shutdown: one left open would keep its connection,
// buffers and mutexes past the end of the run).
void CwCloseAll();

// The heartbeat; the window tracker calls it once (or twice, with no event) each main-loop pass.
void cwEvNull(WindowRef window, int16_t part, Point where);
OSStatus cwEvMouseDown(WindowRef window, int16_t part, EventRecord* event, Boolean* handled);
OSStatus cwEvMouseUp(WindowRef window, int16_t part, EventRecord* event, Boolean* handled);
OSStatus cwEvUpdate(WindowRef window, int16_t part, EventRecord* event, Boolean* handled);
OSStatus cwEvActivate(WindowRef window, int16_t part, EventRecord* event, Boolean* handled);
OSStatus cwEvDeActivate(WindowRef window, int16_t part, EventRecord* event, Boolean* handled);
OSStatus cwEvKeyDown(WindowRef window, int16_t part, EventRecord* event, Boolean* handled);
OSStatus cwEvAutoKey(WindowRef window, int16_t part, EventRecord* event, Boolean* handled);

// Draws the whole window; returns at once while a drawing of the same window is under way.
void cwDrawWindow(WindowRef window);
// Application font; inactive: black on CMVBackClr, active: white on CMTextBackClr.
void cwSetTextColors(bool active);
// Draws the bundle picture "splash.png" over the whole offscreen, black on white; nothing when
// the picture is missing or cannot be decoded.
void cwRenderSplash(GWorldPtr offscreen);
void cwAdjustMenus(CwInfoHdl record);

// ---- Accessors -------------------------------------------------------------------------------

NwCnctRec* CwGetCurrConnection(WindowRef window);
uint32_t CwGetMyID(WindowRef window);
uint16_t CwGetMyRank(WindowRef window);
void CwGetMyGroup(WindowRef window, char* out);
uint16_t CwGetRmNumUsers(WindowRef window);
void CwGetMouseRmPos(WindowRef window, Point* out);
int16_t CwCurrRoom(WindowRef window);
void CwCurrRoomName(WindowRef window, char* out);
void CwCurrSiteName(WindowRef window, char* out);
void CwGetBaseUrl(WindowRef window, char* out);
void CwGetSiteRating(WindowRef window, PrCl_RatingRec* out);
int16_t CwGetStatSpace(WindowRef window, int16_t width, int16_t height, Rect* out);
void CwUpdateMenus(WindowRef window);
void CwOpenLog(WindowRef window);
// The window's log window; null when it is closed or window is no chat window.
WindowRef CwGetLogWindow(WindowRef window);
void CwKillLog(WindowRef window);
OSErr CwSaveLog(WindowRef window);
// Adds the window's world (its site name, else its URL, and its world URL) to the bookmarks and
// saves them; a failure is logged as "saving favorite" with the error. Always noErr.
OSErr CwSaveFavorite(WindowRef window);

// Log lines: "*** Error %s %s" (error text, then what) or "*** %s" with code 0, error style.
void CwLogError(WindowRef window, char const* what, long code);
void CwLogMessage(WindowRef window, char const* text);    // System style.
void CwLogErrMessage(WindowRef window, char const* text); // Error style.
void CwLogDebug(WindowRef window, char const* text);      // Error style; nothing without a window.

namespace chat {

// The server console lives above the chat window, which closes it through this hook (set by the
// console module at start-up; unset, there is never a console to close).
void SetConsoleCloser(void (*closer)(WindowRef console));
// Closes the window's server console when one is open (it clears serverConsoleWindow itself).
void CloseServerConsole(CwInfoHdl record);
// The room editor lives above the chat window too. Whatever takes the room's spots away closes it
// first through this hook (the editor may keep itself open through its own import, which it
// follows). Unset, there is never an editor to close.
void SetRoomEditorCloser(void (*closer)(WindowRef editor));
void CloseRoomEditor(CwInfoHdl record);

// The record of a chat window, or null when the window is not one (no record, or a wrong tag).
CwInfoHdl RecordOf(WindowRef window);

// The log classes of the log window: text, system/server, error, whisper.
enum class LogClass : uint8_t { Text = 0, System = 1, Error = 2, Whisper = 3 };
// Every line a chat window logs goes through here, to its log window when open (dropped when
// the log window is closed).
void LogLine(CwInfoHdl record, LogClass cls, char const* text);

// Takes an open connection for the window, the way log-on does: resets the received count and
// the capabilities, records the connection. Usable as a transport open procedure with the record
// handle as reference constant (returns 0).
uint32_t CwTakeConnection(NwCnctRec* connection, NwRefCon refcon);
// The transport's close procedure: forgets the connection (the transport frees it) and empties the
// receive buffer. Log-on's full clearing of the world state builds on it.
void CwConnectionGone(NwRefCon refcon);
// Closes the window's connection (NwClose) and clears the world state (CwKillConnection).
// Nothing when not connected.
void CwDropConnection(CwInfoHdl record);

// The heartbeat with its result (the last transport or receive result).
OSStatus Heartbeat(WindowRef window);

// Marks the whole room view for redrawing at the end of the heartbeat.
void DirtyWholeView(CwInfoHdl record);

// Layout of a window whose line height is lineHeight (window coordinates).
struct CwLayoutRec {
    Rect view;
    Rect status;
    Rect entry;
    int16_t windowHeight;
    Point buttons[4];    // Top-left corners of the icon buttons.
    int16_t icons[4];    // 'cicn' ids.
    int16_t refs[4];     // Control references.
};
CwLayoutRec ComputeLayout(int16_t lineHeight);

}
