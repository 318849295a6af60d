// Opening and closing chat windows, the list of open ones, the connection hand-over, accessors
// and log lines.

#include "chat/cw_room3d.h"
#include "chat/cw_window.h"
#include "chat/cw_plugins.h"
#include "chat/cw_scripts.h"
#include "chat/fp_picker.h"
#include "chat/cw_lists.h"
#include "chat/cw_proplist.h"
#include "chat/cw_props.h"
#include "chat/cw_users.h"
#include "chat/cw_sounds.h"
#include "chat/cw_talk.h"

#include "shell/cm_colors.h"
#include "chat/cw_object.h"
#include "chat/cw_roomdesc.h"
#include "chat/cw_connect.h"
#include "chat/cw_spots.h"
#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "platform/resource/resource.h"
#include "platform/text/text.h"
#include "platform/verify.h"
#include "shell/dvf_offscreen.h"
#include "shell/lg_log.h"
#include "shell/ma_prefs.h"
#include "shell/ma_sound.h"
#include "shell/win_tracking.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

Handle gCwFirstWin = nullptr;
int16_t gCwWindowCnt = 0;
WindowRef gCwActiveWin = nullptr;

namespace {

WinFuncRec const kCwFuncs = {
    kWinKindDocument,
    cwEvNull,
    cwEvMouseDown,
    cwEvMouseUp,
    cwEvUpdate,
    cwEvActivate,
    cwEvDeActivate,
    cwEvKeyDown,
    cwEvAutoKey,
    nullptr, // suspend
    nullptr, // resume
    nullptr,
    nullptr, // resize
    nullptr, // move
    nullptr, // menu
    nullptr,
    nullptr, // wheel
};

void cwLogKilled(WindowRef owner, WindowRef)
{
    CwKillLog(owner);
}

void cwUnlink(CwInfoHdl record)
{
    Handle self = reinterpret_cast<Handle>(record);
    Handle next = (*record)->nextWindow;
    Handle prev = (*record)->prevWindow;
    // A linked record's neighbours point back at it (and the first one is the list's head); a
    // record never linked has neither.
    bool const linked = prev || next || gCwFirstWin == self;
    if (linked
        && !BRELM_VERIFY((prev ? (*reinterpret_cast<CwInfoHdl>(prev))->nextWindow : gCwFirstWin) == self
                && (!next || (*reinterpret_cast<CwInfoHdl>(next))->prevWindow == self),
            "cwUnlink: the chat window list does not hold this window where it says"))
        return;
    if (prev)
        (*reinterpret_cast<CwInfoHdl>(prev))->nextWindow = next;
    else if (gCwFirstWin == self)
        gCwFirstWin = next;
    if (next)
        (*reinterpret_cast<CwInfoHdl>(next))->prevWindow = prev;
    (*record)->nextWindow = nullptr;
    (*record)->prevWindow = nullptr;
}

void cwFreeRoom(CwRoomRec** room)
{
    if (!room)
        return;
    chat::ForgetRoomIndex(*room);
    chat::FreeSpots((*room)->spots);
    (*room)->spots = nullptr;
    (*room)->editedSpot = nullptr;
    chat::FreeRoomObjects(room);
    if ((*room)->background)
        DVF_DisposeOffScreen((*room)->background, (*room)->backgroundDevice);
    if ((*room)->view)
        DVF_DisposeOffScreen((*room)->view, (*room)->viewDevice);
    DisposeHandle(reinterpret_cast<Handle>(room));
}

// Everything the record owns, then the window and the record; the mutexes go last, since closing
// the child windows may still dirty the view.
void cwFreeAll(CwInfoHdl record)
{
    WindowRef window = (*record)->window;
    if ((*record)->statusLine.window)
        CwStatusDetach(&(*record)->statusLine);
    if ((*record)->logWindow) {
        WindowRef log = (*record)->logWindow;
        LgClose(log); // Tells us first (CwKillLog), which clears logWindow.
        (*record)->logWindow = nullptr;
    }
    if ((*record)->facePickerWindow)
        FpClose((*record)->facePickerWindow); // Clears facePickerWindow.
    (*record)->facePickerWindow = nullptr;
    // The room list, the user list and the sounds window close whether connected or not (each
    // list tells a world that is still there); none may outlive its chat window.
    chat::CloseListWindows(record);
    chat::CloseSoundsWindow(record);
    chat::FreeSoundTable(record);
    chat::CloseServerConsole(record);
    chat::ClosePropWindows(record);
    chat::CloseRoomEditor(record);
    // A 3-D view goes before the room it shows.
    if ((*record)->glContext) {
        platform::SemaphoreLock lock((*record)->glMutex);
        chat::TearDownView3D(record);
    }
    // Users and balloons hold regions and maps of the room: they go first.
    chat::ClearUsers(record);
    if ((*record)->personalScriptText)
        DisposeHandle((*record)->personalScriptText);
    (*record)->personalScriptText = nullptr;
    std::free((*record)->whisperTargets);
    (*record)->whisperTargets = nullptr;
    cwFreeRoom((*record)->room);
    (*record)->room = nullptr;
    if ((*record)->entry)
        TEDispose((*record)->entry);
    (*record)->entry = nullptr;
    if (window)
        KillControls(window);
    for (ControlRef& c : (*record)->iconButtons)
        c = nullptr;
    chat::DiscardActions(record);
    if ((*record)->dirtyRgn)
        DisposeRgn((*record)->dirtyRgn);
    if ((*record)->balloonRgn)
        DisposeRgn((*record)->balloonRgn);
    if ((*record)->receiveBuffer)
        DisposeHandle((*record)->receiveBuffer);
    if ((*record)->scratchBuffer)
        DisposeHandle((*record)->scratchBuffer);
    for (DVF_Semaphore* m : { &(*record)->dirtyMutex, &(*record)->drawingMutex, &(*record)->actionMutex,
             &(*record)->glMutex }) {
        if (*m)
            DVF_DeleteSemaphore(*m);
        *m = nullptr;
    }
    if (window) {
        SetWRefCon(window, 0);
        DisposeWindow(window);
    }
    (*record)->tag = 0;
    DisposeHandle(reinterpret_cast<Handle>(record));
}

// Erases a 32-bit offscreen in black.
void cwEraseBlack(GWorldPtr world)
{
    platform::GWorldSaver saver;
    SetGWorld(world, nullptr);
    RGBColor const black = { 0, 0, 0 };
    RGBBackColor(&black);
    Rect r;
    GetPortBounds(world, &r);
    EraseRect(&r);
}

OSErr cwOpenSteps(CwInfoHdl record, CwRoomRec** room)
{
    // A sound channel that cannot be made leaves the window working, silent.
    if (maPrefs)
        (void)SetVolume(int16_t(maPrefs->settings.soundVolume)); // Ignored: as above.
    if (!gWinTracking)
        return paramErr;
    WindowRef window = gWinTracking->CreateTrackWindow(kCwWindowID, &kCwFuncs);
    if (!window)
        return ResError() != noErr ? ResError() : OSErr(memFullErr);
    (*record)->window = window;
    ++gCwWindowCnt;
    SetWRefCon(window, SRefCon(record));
    SetPortWindowPort(window);

    // The line height follows the small text size.
    int16_t smallSize = maPrefs ? int16_t(maPrefs->settings.smallTextSize) : 10;
    int16_t roomFont = maPrefs ? int16_t(maPrefs->settings.roomFont) : int16_t(applFont);
    TextFont(applFont);
    TextSize(smallSize);
    FontInfo info;
    GetFontInfo(&info);
    int16_t lineHeight = int16_t(info.ascent + info.descent + info.leading);
    (*record)->lineHeight = uint32_t(lineHeight);

    // The record: its semaphores, its room and the layout of the window.
    (*record)->tag = kCwTag;
    (*record)->actionMutex = DVF_CreateSemaphore("action");
    (*record)->drawingMutex = DVF_CreateSemaphore("drawing");
    (*record)->room = room;
    (*record)->statusLimit = kCwStatusLimit;
    (*record)->glMutex = DVF_CreateSemaphore("GL");
    chat::CwLayoutRec layout = chat::ComputeLayout(lineHeight);
    (*record)->viewRect = layout.view;
    (*record)->roomWidth = kCwRoomWidth;
    (*record)->roomHeight = kCwRoomHeight;
    (*record)->pulseColor = { 0, 0x7F00, 0xFF00 };
    (*record)->pulseStep = 0x0500;

    // The room is drawn in an offscreen world of its own.
    Rect bounds = { 0, 0, kCwRoomHeight, kCwRoomWidth };
    GWorldPtr world = nullptr;
    GDHandle device = nullptr;
    if (uint32_t err = DVF_CreateOffScreen(&bounds, 32, nullptr, &world, &device); err != 0)
        return OSErr(int16_t(err & 0xFFFF));
    if (!world)
        return memFullErr;
    (*room)->background = world;
    (*room)->backgroundDevice = device;
    cwEraseBlack(world);
    world = nullptr;
    if (uint32_t err = DVF_CreateOffScreen(&bounds, 32, nullptr, &world, &device); err != 0)
        return OSErr(int16_t(err & 0xFFFF));
    if (!world)
        return memFullErr;
    (*room)->view = world;
    (*room)->viewDevice = device;
    cwEraseBlack(world);
    cwRenderSplash(world);

    SetPortWindowPort(window);
    (*record)->statusRect = layout.status;
    (*record)->statusLine.window = window;
    (*record)->statusLine.statusRect = layout.status;
    // The status line reads the names and counts where the record keeps them (the record's block
    // never moves while the window is open; the status line itself is attached by its address).
    (*record)->statusLine.siteName = (*record)->siteName;
    (*record)->statusLine.roomName = (*record)->roomName;
    (*record)->statusLine.roomUsers = &(*record)->roomUsers;
    (*record)->statusLine.worldUsers = &(*record)->worldUsers;
    CwStatusAttach(&(*record)->statusLine);
    Rect portBounds;
    GetWindowPortBounds(window, &portBounds);
    SizeWindow(window, int16_t(portBounds.right - portBounds.left), layout.windowHeight, true);
    (*record)->entryRect = layout.entry;
    for (int i = 0; i < 4; ++i) {
        Rect r = { layout.buttons[i].v, layout.buttons[i].h, int16_t(layout.buttons[i].v + 16),
            int16_t(layout.buttons[i].h + 16) };
        ControlRef c = NewControl(window, &r, reinterpret_cast<ConstStr255Param>("\0"), true, layout.icons[i], 0, 0,
            kCwIconCDEF, SRefCon(layout.refs[i]));
        if (!c)
            return memFullErr;
        (*record)->iconButtons[i] = c;
    }
    TextFont(roomFont);
    TextSize(smallSize);
    Rect destRect = layout.entry;
    Rect viewRect = layout.entry;
    InsetRect(&viewRect, 1, 1);
    InsetRect(&destRect, 1, 1);
    TEHandle entry = TENew(&destRect, &viewRect);
    if (!entry)
        return memFullErr;
    (*record)->entry = entry;
    TEAutoView(true, entry);
    cwSetTextColors(false);

    gWinTracking->SetWindowTitle(window, reinterpret_cast<ConstStr255Param>("\x09The Brelm"));

    // The buffer that received bytes are gathered in until a message is whole.
    Handle buffer = NewHandle(kCwReceiveBufferSize);
    if (!buffer)
        return memFullErr;
    (*record)->receiveBuffer = buffer;
    (*record)->receivedCount = 0;

    // The window goes where it was last, else in the middle, and is drawn.
    if (maPrefs)
        MsPlaceWindow(window, maPrefs->settings.chatWinPos, MsOpenPlace::Centred);
    ShowWindow(window);
    {
        platform::PortSaver saver;
        SetPortWindowPort(window);
        RGBBackColor(&CMVBackClr);
        GetWindowPortBounds(window, &portBounds);
        EraseRect(&portBounds);
        gWinTracking->SaveBackground(window);
    }
    cwDrawWindow(window);

    CwOpenLog(window);

    // The new window becomes the active one.
    SelectWindow(window);
    gCwActiveWin = window;
    cwDrawWindow(window);
    cwAdjustMenus(record);

    // The plugin table, then the personal script. The window is findable from here on, so a
    // plugin may reserve status space while it is asked.
    (void)CwPiGetRefcons(window, &(*record)->pluginTable); // Ignored: a window without a table has no plugins.
    (void)CwLoadCyborg(window); // Ignored: a personal script that cannot be read is logged.
    (*record)->dirtyMutex = DVF_CreateSemaphore("dirty");
    return noErr;
}

}

// ---- Opening and closing -------------------------------------------------------------------------

OSErr CwOpen()
{
    // The modules' handlers go into the dispatcher's empty slots, and the prop store tells this
    // module of every prop that arrives.
    chat::InstallHandlers(chat::UserHandlers());
    chat::InstallHandlers(chat::TalkHandlers());
    chat::InstallHandlers(chat::SoundHandlers());
    chat::InstallHandlers(chat::ListHandlers());
    chat::InstallHandlers(chat::PropHandlers());
    chat::InstallHandlers(chat::PropListHandlers());
    chat::InstallPropListCalls();
    gPmPropReceived = CwPrp_Received;
    auto record = reinterpret_cast<CwInfoHdl>(NewHandleClear(sizeof(CwInfoRec)));
    if (!record)
        return MemError() != noErr ? MemError() : OSErr(memFullErr);
    auto room = reinterpret_cast<CwRoomRec**>(NewHandleClear(sizeof(CwRoomRec)));
    if (!room) {
        DisposeHandle(reinterpret_cast<Handle>(record));
        return MemError() != noErr ? MemError() : OSErr(memFullErr);
    }
    (*record)->room = room;
    platform::PortSaver saver;
    OSErr err = noErr;
    try {
        err = cwOpenSteps(record, room);
    } catch (dv_exception const& e) {
        err = e.code ? OSErr(e.code) : OSErr(memFullErr);
    }
    if (err != noErr) {
        // Nothing half-made stays behind: the window leaves the tracker and everything is freed.
        if (WindowRef window = (*record)->window) {
            CwKillPluginRefs(window);
            if (gWinTracking)
                gWinTracking->CloseWindow(window);
            --gCwWindowCnt;
            if (gCwActiveWin == window)
                gCwActiveWin = gCwFirstWin ? (*reinterpret_cast<CwInfoHdl>(gCwFirstWin))->window : nullptr;
        }
        cwFreeAll(record);
        return err;
    }
    // The window joins the front of the list of chat windows.
    (*record)->nextWindow = gCwFirstWin;
    if (gCwFirstWin)
        (*reinterpret_cast<CwInfoHdl>(gCwFirstWin))->prevWindow = reinterpret_cast<Handle>(record);
    gCwFirstWin = reinterpret_cast<Handle>(record);
    (*record)->opened = 1;
    return noErr;
}

OSErr CwClose(WindowRef window)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return paramErr;
    cwUnlink(record);
    // The connection goes with the window.
    OSErr result = noErr;
    if ((*record)->connection)
        chat::CwDropConnection(record);
    // The plugin table goes at every close, not only the last one's: a plugin must never keep
    // a service object of a window that is gone.
    CwKillPluginRefs(window);
    --gCwWindowCnt;
    if (gWinTracking)
        gWinTracking->CloseWindow(window);
    // No one may go on using a window that is gone: another open chat window becomes the active
    // one, or none.
    if (gCwActiveWin == window)
        gCwActiveWin = gCwFirstWin ? (*reinterpret_cast<CwInfoHdl>(gCwFirstWin))->window : nullptr;
    // Everything the record holds is freed, the record last.
    cwFreeAll(record);
    return result;
}

WindowRef CwActive()
{
    return gCwActiveWin;
}

CwInfoHdl chat::RecordOf(WindowRef window)
{
    if (!window || !IsValidWindowPtr(window))
        return nullptr;
    auto record = reinterpret_cast<CwInfoHdl>(GetWRefCon(window));
    if (!record || !platform::IsValidHandle(reinterpret_cast<Handle>(record)))
        return nullptr;
    if (GetHandleSize(reinterpret_cast<Handle>(record)) < Size(sizeof(CwInfoRec)) || (*record)->tag != kCwTag)
        return nullptr;
    return record;
}

// ---- The connection ------------------------------------------------------------------------------

uint32_t chat::CwTakeConnection(NwCnctRec* connection, NwRefCon refcon)
{
    auto record = reinterpret_cast<CwInfoHdl>(refcon);
    if (!record)
        return uint32_t(paramErr);
    // Bytes of an earlier connection never reach this one.
    (*record)->receivedCount = 0;
    (*record)->serverCaps = 0;
    (*record)->roomFlags = 0;
    (*record)->connection = connection;
    (*record)->statusLine.connected = true;
    ++(*record)->connectionSerial;
    cwAdjustMenus(record);
    return 0;
}

void chat::CwConnectionGone(NwRefCon refcon)
{
    auto record = reinterpret_cast<CwInfoHdl>(refcon);
    if (!record || !platform::IsValidHandle(reinterpret_cast<Handle>(record)) || (*record)->tag != kCwTag)
        return;
    (*record)->connection = nullptr;
    (*record)->statusLine.connected = false;
    (*record)->receivedCount = 0;
    (*record)->serverCaps = 0;
    ++(*record)->connectionSerial;
    cwAdjustMenus(record);
}

void chat::CwDropConnection(CwInfoHdl record)
{
    NwCnctRec* connection = (*record)->connection;
    if (!connection)
        return;
    NwClose(connection);
    (void)CwKillConnection(record); // Always 0; forgets the connection first.
}

// ---- Accessors -----------------------------------------------------------------------------------

NwCnctRec* CwGetCurrConnection(WindowRef window)
{
    CwInfoHdl r = chat::RecordOf(window);
    return r ? (*r)->connection : nullptr;
}

uint32_t CwGetMyID(WindowRef window)
{
    CwInfoHdl r = chat::RecordOf(window);
    return r ? (*r)->ownID : 0;
}

uint16_t CwGetMyRank(WindowRef window)
{
    CwInfoHdl r = chat::RecordOf(window);
    return r ? (*r)->ownRank : 0;
}

void CwGetMyGroup(WindowRef window, char* out)
{
    if (CwInfoHdl r = chat::RecordOf(window))
        std::memcpy(out, (*r)->ownGroup, sizeof (*r)->ownGroup);
}

uint16_t CwGetRmNumUsers(WindowRef window)
{
    CwInfoHdl r = chat::RecordOf(window);
    return r ? (*r)->roomUsers : 0;
}

void CwGetMouseRmPos(WindowRef window, Point* out)
{
    if (CwInfoHdl r = chat::RecordOf(window))
        *out = (*r)->mousePos;
}

int16_t CwCurrRoom(WindowRef window)
{
    CwInfoHdl r = chat::RecordOf(window);
    return r ? (*r)->roomID : 0;
}

void CwCurrRoomName(WindowRef window, char* out)
{
    if (CwInfoHdl r = chat::RecordOf(window))
        std::memcpy(out, (*r)->roomName, sizeof (*r)->roomName);
}

void CwCurrSiteName(WindowRef window, char* out)
{
    if (CwInfoHdl r = chat::RecordOf(window))
        std::memcpy(out, (*r)->siteName, sizeof (*r)->siteName);
}

void CwGetBaseUrl(WindowRef window, char* out)
{
    if (CwInfoHdl r = chat::RecordOf(window))
        std::memcpy(out, (*r)->mediaBaseURL, sizeof (*r)->mediaBaseURL);
}

void CwGetSiteRating(WindowRef window, PrCl_RatingRec* out)
{
    if (CwInfoHdl r = chat::RecordOf(window))
        *out = (*r)->siteRating;
}

int16_t CwGetStatSpace(WindowRef window, int16_t width, int16_t, Rect* out)
{
    CwInfoHdl r = chat::RecordOf(window);
    if (!r)
        return 0;
    Rect status = (*r)->statusRect;
    out->top = status.top;
    out->left = int16_t(status.right + 6);
    out->bottom = status.bottom;
    out->right = int16_t(out->left + width);
    (*r)->statusLimit = uint16_t(kCwStatusLimit + width);
    return 1;
}

void CwUpdateMenus(WindowRef window)
{
    if (CwInfoHdl r = chat::RecordOf(window))
        cwAdjustMenus(r);
}

void CwCloseAll()
{
    while (gCwFirstWin) {
        Handle first = gCwFirstWin;
        (void)CwClose((*reinterpret_cast<CwInfoHdl>(first))->window); // Ignored: it closes whatever the connection answers.
        assert(gCwFirstWin != first);
        if (gCwFirstWin == first)
            break;
    }
}

void CwOpenLog(WindowRef window)
{
    CwInfoHdl r = chat::RecordOf(window);
    if (!r)
        return;
    if (!(*r)->logWindow) {
        WindowRef log = LgOpen(window, cwLogKilled);
        (*r)->logWindow = log;
        (*r)->statusLine.logWindow = log;
    }
    cwAdjustMenus(r);
}

WindowRef CwGetLogWindow(WindowRef window)
{
    CwInfoHdl r = chat::RecordOf(window);
    return r ? (*r)->logWindow : nullptr;
}

namespace {
void (*g_consoleCloser)(WindowRef console) = nullptr;
}

void chat::SetConsoleCloser(void (*closer)(WindowRef console))
{
    g_consoleCloser = closer;
}

void chat::CloseServerConsole(CwInfoHdl record)
{
    WindowRef console = (*record)->serverConsoleWindow;
    if (!console)
        return;
    if (g_consoleCloser)
        g_consoleCloser(console);
    (*record)->serverConsoleWindow = nullptr;
}

namespace {
void (*g_roomEditorCloser)(WindowRef editor) = nullptr;
}

void chat::SetRoomEditorCloser(void (*closer)(WindowRef editor))
{
    g_roomEditorCloser = closer;
}

void chat::CloseRoomEditor(CwInfoHdl record)
{
    if (!record)
        return;
    WindowRef editor = (*record)->roomEditorWindow;
    if (!editor)
        return;
    if (g_roomEditorCloser)
        g_roomEditorCloser(editor);
}

void CwKillLog(WindowRef window)
{
    CwInfoHdl r = chat::RecordOf(window);
    if (!r)
        return;
    (*r)->logWindow = nullptr;
    (*r)->statusLine.logWindow = nullptr;
    cwAdjustMenus(r);
}

OSErr CwSaveLog(WindowRef window)
{
    CwInfoHdl r = chat::RecordOf(window);
    if (!r || !(*r)->logWindow)
        return noErr;
    return LgSave((*r)->logWindow);
}

// ---- Log lines -----------------------------------------------------------------------------------

void chat::LogLine(CwInfoHdl record, LogClass cls, char const* text)
{
    if (!record)
        return;
    WindowRef log = (*record)->logWindow;
    if (!log)
        return;
    switch (cls) {
    case LogClass::Text: LgLogString(log, "%s", text); break;
    case LogClass::System: LgLogSysMsg(log, "%s", text); break;
    case LogClass::Error: (void)LgLogErrMsg(log, "%s", text); break; // Ignored: always 0.
    case LogClass::Whisper: LgLogWhisper(log, "%s", text); break;
    }
}

void CwLogError(WindowRef window, char const* what, long code)
{
    CwInfoHdl r = chat::RecordOf(window);
    if (!r)
        return;
    std::string line;
    if (code) {
        char description[kErrorDescSize];
        description[0] = 0;
        GetErrorDesc(description, uint32_t(code));
        line = std::string("*** Error ") + description + " " + (what ? what : "");
    } else {
        line = std::string("*** ") + (what ? what : "");
    }
    chat::LogLine(r, chat::LogClass::Error, line.c_str());
}

void CwLogMessage(WindowRef window, char const* text)
{
    chat::LogLine(chat::RecordOf(window), chat::LogClass::System, text);
}

void CwLogErrMessage(WindowRef window, char const* text)
{
    chat::LogLine(chat::RecordOf(window), chat::LogClass::Error, text);
}

void CwLogDebug(WindowRef window, char const* text)
{
    if (window)
        chat::LogLine(chat::RecordOf(window), chat::LogClass::Error, text);
}
