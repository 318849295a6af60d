// The chat window's layout, its drawing, its text colours, the splash and menu enabling.

#include "shell/cm_colors.h"
#include "chat/cw_room3d.h"
#include "chat/cw_window.h"
#include "chat/cw_plugins.h"
#include "chat/cw_spots.h"

#include "platform/menu/menu.h"
#include "platform/qd/qd.h"
#include "platform/text/text.h"
#include "props/image_object.h"
#include "shell/dvf_offscreen.h"
#include "shell/ma_prefs.h"
#include "shell/win_tracking.h"

#include <memory>


namespace {

// Menu commands whose enabling follows the chat window's state.
enum : uint16_t {
    kCmdCut = 17,
    kCmdCopy = 18,
    kCmdPaste = 19,
    kCmdOpenConnection = 32,
    kCmdLogWindow = 42,
    kCmdRoomList = 44,
    kCmdSaveLog = 45,
    kCmdAuthenticate = 46,
    kCmdServerConsole = 47,
    kCmdCreateRoom = 48,
    kCmdEditRoom = 49,
    kCmdBadge = 50,
    kCmdUserList = 55,
    kCmdEditScript = 56,
    kCmdBack = 62,
    kCmdForward = 63,
};

void cwEnable(uint16_t command, bool enable)
{
    if (enable)
        EnableMenuCommand(nullptr, command);
    else
        DisableMenuCommand(nullptr, command);
}

}

chat::CwLayoutRec chat::ComputeLayout(int16_t lineHeight)
{
    CwLayoutRec l {};
    l.view = { 10, 10, 394, 760 };
    l.status.top = int16_t(l.view.bottom + 7);
    l.status.left = 285;
    l.status.right = int16_t(l.status.left + 237);
    l.status.bottom = int16_t(l.status.top + 3 * lineHeight + 6);
    l.windowHeight = int16_t(l.status.bottom + 3);
    l.entry = { l.status.top, l.view.left, l.status.bottom, 276 };
    int16_t const L = l.status.left;
    int16_t const T = l.status.top;
    Point const corners[4] = { { int16_t(T + 1), int16_t(L + 1) }, { int16_t(T + 1), int16_t(L + 18) },
        { int16_t(T + 18), int16_t(L + 1) }, { int16_t(T + 18), int16_t(L + 18) } };
    int16_t const icons[4] = { 1400, 1401, 1402, 1403 };
    int16_t const refs[4] = { 1401, 1400, 1402, 1403 }; // The first two swap icon and reference.
    for (int i = 0; i < 4; ++i) {
        l.buttons[i] = corners[i];
        l.icons[i] = icons[i];
        l.refs[i] = refs[i];
    }
    return l;
}

void cwSetTextColors(bool active)
{
    RGBColor const black = { 0, 0, 0 };
    RGBColor const white = { 0xFFFF, 0xFFFF, 0xFFFF };
    TextFont(applFont);
    if (active) {
        RGBForeColor(&white);
        RGBBackColor(&CMTextBackClr);
    } else {
        RGBForeColor(&black);
        RGBBackColor(&CMVBackClr);
    }
}

void cwRenderSplash(GWorldPtr offscreen)
{
    std::unique_ptr<ImageObject> splash(ImageObjectFromBundleResource("splash.png"));
    if (!splash || !offscreen)
        return;
    Rect whole;
    GetPortBounds(offscreen, &whole);
    // The picture covers the whole world, whatever clip an earlier room's drawing left in it: a
    // world grown since keeps the old, smaller clip, and would keep old pixels outside it.
    platform::GWorldSaver saver;
    SetGWorld(offscreen, nullptr);
    ClipRect(&whole);
    splash->RenderInGWorld(offscreen, &whole, nullptr);
}

void cwDrawWindow(WindowRef window)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return;
    {
        platform::SemaphoreLock lock((*record)->drawingMutex);
        if ((*record)->drawing)
            return;
        (*record)->drawing = 1;
    }
    // However the drawing ends, a throw included, the flag is cleared: left set, the window
    // would never be drawn again.
    struct DrawingDone {
        CwInfoHdl record;
        ~DrawingDone()
        {
            platform::SemaphoreLock lock((*record)->drawingMutex);
            (*record)->drawing = 0;
        }
    } done { record };
    // In 3-D the frame is the whole window's drawing.
    if ((*record)->glContext) {
        chat::DrawFrame3D(record);
        return;
    }
    platform::PortSaver saver;
    SetPortWindowPort(window);
    platform::UniqueRgn savedClip;
    GetClip(savedClip);
    if (gWinTracking)
        gWinTracking->RestoreBackground(window);
    Rect view = (*record)->viewRect;
    DVF_Frame3d(&view, 3);
    CwRoomRec** room = (*record)->room;
    if (room && (*room)->view) {
        DVF_DisplayOffscreen((*room)->view, &view, nullptr, nullptr, nullptr);
        chat::NpUpdate(record);
    } else {
        RGBColor const black = { 0, 0, 0 };
        RGBForeColor(&black);
        PaintRect(&view);
    }
    cwDrawStatus(&(*record)->statusLine, 0); // Draws the icon buttons too.
    if (!(*record)->glContext)
        (void)CwPiDrawStatus(window); // Ignored: drawing has no answer.
    bool active = (*record)->entryActive;
    Rect entry = (*record)->entryRect;
    cwSetTextColors(active);
    EraseRect(&entry);
    DVF_Frame3d(&entry, active ? 1 : 0);
    cwSetTextColors(active);
    if (TEHandle te = (*record)->entry)
        TEUpdate(&entry, te);
    SetClip(savedClip);
    if (gWinTracking)
        gWinTracking->RestoreBackground(window);
}

void cwAdjustMenus(CwInfoHdl record)
{
    uint32_t perm = (*record)->permissions;
    bool connected = (*record)->connection != nullptr;
    cwEnable(kCmdEditRoom, perm & (1u << 2));
    cwEnable(kCmdCreateRoom, perm & (1u << 9));
    cwEnable(kCmdServerConsole, perm & (1u << 3));
    cwEnable(kCmdBadge, perm & (1u << 4));
    // Typed addresses are for users who may go anywhere.
    cwEnable(kCmdOpenConnection, !(maPrefs && maPrefs->contentSettings.onlyBookmarked));
    cwEnable(kCmdLogWindow, true);
    cwEnable(kCmdSaveLog, (*record)->logWindow != nullptr);
    cwEnable(kCmdRoomList, connected);
    cwEnable(kCmdUserList, connected);
    cwEnable(kCmdAuthenticate, connected);
    cwEnable(kCmdCut, true);
    cwEnable(kCmdCopy, true);
    cwEnable(kCmdPaste, true);
    cwEnable(kCmdForward, (*record)->roomHistoryPos < (*record)->roomHistoryCount);
    cwEnable(kCmdBack, (*record)->roomHistoryPos >= 2);
    cwEnable(kCmdEditScript, true);
}
