// The face picker: its window, offscreens, tinting and clicks.

#include "chat/fp_picker.h"
#include "chat/cw_props.h"

#include "chat/cw_users.h"
#include "chat/cw_window.h"
#include "chat/pw_prompt.h"
#include "platform/cursor/cursor.h"
#include "platform/event/event.h"
#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "platform/region/region.h"
#include "platform/resource/resource.h"
#include "platform/text/text.h"
#include "props/image_object.h"
#include "shell/dvf_framework.h"
#include "shell/dvf_offscreen.h"
#include "shell/ma_prefs.h"
#include "shell/win_tracking.h"

#include <algorithm>
#include <memory>

namespace {

constexpr RGBColor kFpBlack { 0, 0, 0 };
constexpr RGBColor kFpWhite { 0xFFFF, 0xFFFF, 0xFFFF };

// The face colour of the preferences (0x00RRGGBB) as a colour: each byte fills both bytes of its
// component, so that white stays white and the copy leaves a white face as drawn.
RGBColor fpPrefsColour()
{
    uint32_t rgb = maPrefs ? maPrefs->settings.faceColor : 0xFFFFFFu;
    return RGBColor { uint16_t(((rgb >> 16) & 0xFF) * 0x101), uint16_t(((rgb >> 8) & 0xFF) * 0x101),
        uint16_t((rgb & 0xFF) * 0x101) };
}

Rect fpBounds(GWorldPtr world)
{
    Rect r {};
    if (world)
        GetPortBounds(world, &r);
    return r;
}

void fpSavePrefs()
{
    if (maPrefs)
        (void)maPrefs->Save(); // Ignored: a choice not saved is only forgotten at the next start.
}

void fpDisposeRecord(FpInfoHdl record)
{
    FpInfoRec& r = **record;
    if (r.pictWorld)
        DVF_DisposeOffScreen(r.pictWorld, r.pictDevice);
    if (r.facesWorld)
        DVF_DisposeOffScreen(r.facesWorld, r.facesDevice);
    if (r.barWorld)
        DVF_DisposeOffScreen(r.barWorld, r.barDevice);
    if (r.picture)
        DisposeHandle(r.picture);
    DisposeHandle(reinterpret_cast<Handle>(record));
}

// Makes the three offscreens from the picture; false when the picture cannot be decoded, is too
// small to hold a bar, or an offscreen cannot be made.
bool fpMakeOffscreens(FpInfoHdl record)
{
    std::unique_ptr<ImageObject> image(new PNGImageObject((*record)->picture));
    Rect whole = image->Bounds();
    if (!image->GetPixMap() || whole.bottom - whole.top <= kFpBarHeight || whole.right <= whole.left)
        return false;
    Rect faces = whole;
    faces.bottom = int16_t(whole.bottom - kFpBarHeight);
    Rect bar = whole;
    bar.top = faces.bottom;
    FpInfoRec& r = **record;
    if (DVF_CreateOffScreen(&whole, 32, nullptr, &r.pictWorld, &r.pictDevice) != 0
        || DVF_CreateOffScreen(&faces, 32, nullptr, &r.facesWorld, &r.facesDevice) != 0
        || DVF_CreateOffScreen(&bar, 32, nullptr, &r.barWorld, &r.barDevice) != 0)
        return false;
    image->RenderInGWorld(r.pictWorld, &whole, nullptr);
    platform::GWorldSaver saver;
    SetGWorld(r.barWorld, nullptr);
    RGBForeColor(&kFpBlack);
    RGBBackColor(&kFpWhite);
    CopyBits(GetPortBitMapForCopyBits(r.pictWorld), GetPortBitMapForCopyBits(r.barWorld), &bar, &bar, srcCopy,
        nullptr);
    return true;
}

// Copies the faces and the bar to the window.
void fpShow(FpInfoHdl record, bool bar)
{
    platform::PortSaver saver;
    SetPortWindowPort((*record)->window);
    Rect faces = fpBounds((*record)->facesWorld);
    DVF_DisplayOffscreen((*record)->facesWorld, &faces, nullptr, nullptr, nullptr);
    if (bar) {
        Rect strip = fpBounds((*record)->barWorld);
        DVF_DisplayOffscreen((*record)->barWorld, &strip, nullptr, nullptr, nullptr);
    }
}

void fpSetCursor(FpInfoHdl record, uint16_t id)
{
    if ((*record)->cursorID == id)
        return;
    Cursor arrow;
    CursHandle c = id ? GetCursor(int16_t(id)) : nullptr;
    SetCursor(c ? *c : GetQDGlobalsArrow(&arrow));
    (*record)->cursorID = id;
}

// A press on the colour bar: the faces follow the mouse over the bar; the colour under the last
// point on the bar goes to the chat window when the button comes up.
void fpTrackBar(FpInfoHdl record, Point start)
{
    WindowRef window = (*record)->window;
    RGBColor colour {};
    bool picked = false;
    Point last = start;
    bool first = true;
    // The position is read once more after the release: the last move before it counts.
    for (;;) {
        bool down = first || StillDown();
        Point mouse = start;
        if (!first) {
            platform::PortSaver saver;
            SetPortWindowPort(window);
            GetMouse(&mouse);
        }
        if (first || mouse.h != last.h || mouse.v != last.v) {
            RGBColor c;
            if (chat::FpBarPoint(record, mouse, &c)) {
                colour = c;
                picked = true;
            }
            last = mouse;
        }
        first = false;
        if (!down || platform::QuitSignalled())
            break;
    }
    if (picked)
        (void)CwChangeFaceColor((*record)->chatWindow, colour); // Ignored: not connected, the choice is only kept.
}

}

// ---- Hit testing and tinting --------------------------------------------------------------------

FpInfoHdl chat::FpRecordOf(WindowRef window)
{
    Handle funcs = window && gWinTracking ? gWinTracking->GetWindowFuncs(window) : nullptr;
    // Only a window registered with the picker's handlers holds a picker record.
    if (!funcs || reinterpret_cast<WinFuncRec*>(*funcs)->evNull != fpEvNull)
        return nullptr;
    auto record = reinterpret_cast<FpInfoHdl>(GetWRefCon(window));
    return record && (*record)->window == window ? record : nullptr;
}

chat::FpSpot chat::FpHitTest(FpInfoHdl record, Point local, uint16_t* face)
{
    Rect faces = fpBounds((*record)->facesWorld);
    Rect bar = fpBounds((*record)->barWorld);
    // The bar starts where the faces end: its first row is no fifth row of faces.
    if (PtInRect(local, &bar))
        return FpSpot::Bar;
    if (!PtInRect(local, &faces))
        return FpSpot::None;
    int16_t const columns = std::max<int16_t>(1, int16_t((faces.right - faces.left) / kFpCellSize));
    int16_t const rows = std::max<int16_t>(1, int16_t((faces.bottom - faces.top) / kFpCellSize));
    int16_t const count = int16_t(std::min<int16_t>(columns, kFpFacesPerRow) * rows);
    int n = (local.h - faces.left) / kFpCellSize + ((local.v - faces.top) / kFpCellSize) * kFpFacesPerRow;
    if (face)
        *face = uint16_t(std::clamp(n, 0, count - 1));
    return FpSpot::Face;
}

void chat::FpTintFaces(FpInfoHdl record, RGBColor colour)
{
    Rect faces = fpBounds((*record)->facesWorld);
    {
        platform::GWorldSaver saver;
        SetGWorld((*record)->facesWorld, nullptr);
        RGBForeColor(&kFpBlack);
        RGBBackColor(&colour);
        CopyBits(GetPortBitMapForCopyBits((*record)->pictWorld), GetPortBitMapForCopyBits((*record)->facesWorld),
            &faces, &faces, srcCopy, nullptr);
        RGBBackColor(&kFpWhite);
    }
    fpShow(record, false);
}

bool chat::FpBarPoint(FpInfoHdl record, Point local, RGBColor* colour)
{
    if (FpHitTest(record, local, nullptr) != FpSpot::Bar)
        return false;
    RGBColor c;
    {
        platform::GWorldSaver saver;
        SetGWorld((*record)->pictWorld, nullptr);
        GetCPixel(local.h, local.v, &c);
    }
    FpTintFaces(record, c);
    if (colour)
        *colour = c;
    return true;
}

// ---- Opening and closing ------------------------------------------------------------------------

WindowRef FpOpen(WindowRef chatWindow)
{
    CwInfoHdl chat = chat::RecordOf(chatWindow);
    if (!chat || !gWinTracking)
        return nullptr;
    if (WindowRef open = (*chat)->facePickerWindow) {
        SelectWindow(open);
        return open;
    }
    Handle picture = GetResource(FourCC("PICT"), kFpPictureID);
    if (!picture || HandToHand(&picture) != noErr)
        return nullptr;
    WinFuncRec funcs {};
    funcs.kind = kWinKindFloating;
    funcs.evNull = fpEvNull;
    funcs.evMouseDown = fpEvMouseDown;
    funcs.evUpdate = fpEvUpdate;
    funcs.move = fpMove;
    OSErr err = noErr;
    // Placed once it has its size.
    WindowRef window = chat::OpenRecordWindow(kFpWindowID, funcs, sizeof(FpInfoRec), Point { 0, 0 }, &err);
    if (!window) {
        DisposeHandle(picture);
        return nullptr;
    }
    auto record = reinterpret_cast<FpInfoHdl>(GetWRefCon(window));
    (*record)->window = window;
    (*record)->chatWindow = chatWindow;
    (*record)->picture = picture;
    if (!fpMakeOffscreens(record)) {
        gWinTracking->CloseWindow(window);
        SetWRefCon(window, 0);
        fpDisposeRecord(record);
        DisposeWindow(window);
        return nullptr;
    }
    Rect whole = fpBounds((*record)->pictWorld);
    SizeWindow(window, int16_t(whole.right - whole.left), int16_t(whole.bottom - whole.top), true);
    MsPlaceWindow(window, shell::PfSavedPlace(&PfGenSettingRec::facePickerPos), MsOpenPlace::BesideAnchor, chatWindow);
    chat::FpTintFaces(record, fpPrefsColour());
    (*chat)->facePickerWindow = window;
    ShowWindow(window);
    return window;
}

void FpClose(WindowRef window)
{
    FpInfoHdl record = chat::FpRecordOf(window);
    if (!record)
        return;
    CwPrp_FaceClose((*record)->chatWindow);
    fpSetCursor(record, 0);
    gWinTracking->CloseWindow(window);
    SetWRefCon(window, 0);
    fpDisposeRecord(record);
    DisposeWindow(window);
}

// ---- Handlers -----------------------------------------------------------------------------------

void fpEvNull(WindowRef window, int16_t, Point)
{
    FpInfoHdl record = chat::FpRecordOf(window);
    if (!record || !IsWindowVisible(window))
        return;
    Point mouse;
    {
        platform::PortSaver saver;
        SetPortWindowPort(window);
        GetMouse(&mouse);
    }
    Rect port;
    GetWindowPortBounds(window, &port);
    if (!PtInRect(mouse, &port)) {
        // Leaving the window gives the arrow back once; elsewhere the cursor is someone else's.
        fpSetCursor(record, 0);
        return;
    }
    fpSetCursor(record, chat::FpHitTest(record, mouse, nullptr) == chat::FpSpot::Bar ? kFpBarCursorID : 0);
}

OSStatus fpEvMouseDown(WindowRef window, int16_t part, EventRecord* event, Boolean* handled)
{
    FpInfoHdl record = chat::FpRecordOf(window);
    if (!record || !event)
        return noErr;
    if (handled)
        *handled = true;
    Point local;
    if (!chat::RecordWindowClick(window, part, *event, maPrefs ? &maPrefs->settings.facePickerPos : nullptr, FpClose, &local))
        return noErr;
    uint16_t face = 0;
    switch (chat::FpHitTest(record, local, &face)) {
    case chat::FpSpot::Bar:
        fpTrackBar(record, local);
        break;
    case chat::FpSpot::Face:
        (void)CwChangeFace((*record)->chatWindow, face); // Ignored: not connected, the choice is only kept.
        break;
    case chat::FpSpot::None:
        return noErr;
    }
    fpSavePrefs();
    return noErr;
}

OSStatus fpEvUpdate(WindowRef window, int16_t, EventRecord*, Boolean* handled)
{
    FpInfoHdl record = chat::FpRecordOf(window);
    if (!record)
        return noErr;
    fpShow(record, true);
    if (handled)
        *handled = true;
    return noErr;
}

void fpMove(WindowRef window, int16_t, int16_t)
{
    Rect content;
    if (!chat::FpRecordOf(window) || !maPrefs || GetWindowBounds(window, kWindowContentRgn, &content) != noErr)
        return;
    maPrefs->settings.facePickerPos = Point { content.top, content.left };
    fpSavePrefs();
}
