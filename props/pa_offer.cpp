// The prop offer window: the props another user offers, composed in one preview, and Accept or
// Decline.

#include "props/pl_list.h"

#include "platform/control/control.h"
#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "platform/text/text.h"
#include "props/pm_store.h"
#include "shell/cm_colors.h"
#include "shell/dvf_framework.h"
#include "shell/dvf_offscreen.h"
#include "shell/win_tracking.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace props {

namespace {

constexpr char kPaText[] = " You have been offered this prop:";
constexpr RGBColor kBlack { 0, 0, 0 };
constexpr RGBColor kWhite { 0xFFFF, 0xFFFF, 0xFFFF };

// PaOpen adds a window once it is fully built, PaClose takes it out, and PaCloseAll walks a copy
// of the list.
std::vector<WindowRef> g_offers; // Open offers, so a closing chat window closes its own.

// Frees what the record owns but leaves the window to the caller. It copes with a half-built
// record, because the handle is made cleared: a null preview is skipped and free accepts a null
// ids.
void paDispose(PaInfoHdl record)
{
    if ((*record)->preview)
        DVF_DisposeOffScreen((*record)->preview, (*record)->previewDevice);
    std::free((*record)->ids);
    DisposeHandle(reinterpret_cast<Handle>(record));
}

// The offered props the store holds, in order, each through its mask at its own place.
void paCompose(PaInfoHdl record)
{
    // Composes once into the offscreen that paEvUpdate later copies to the window, so redrawing
    // the offer does not ask the store again. The saver puts the caller's port back on return.
    GWorldPtr world = (*record)->preview;
    Rect cell { 0, 0, kPlPreviewSize, kPlPreviewSize };
    platform::GWorldSaver saver;
    SetGWorld(world, nullptr);
    RGBBackColor(&CMVBackClr);
    EraseRect(&cell);
    // QuickDraw tints copies with the port's foreground and background colours. Black on white
    // leaves the picture colours unchanged, so the erase colour must be replaced before the loop.
    RGBBackColor(&kWhite);
    RGBForeColor(&kBlack);
    PlOwnerCallsRec const& calls = PlChatCalls();
    for (uint16_t i = 0; i < (*record)->count && calls.picture; ++i) {
        PlPictureRec picture {};
        if (!calls.picture((*record)->ids[i], &picture))
            continue; // Not held: nothing is fetched for an offer.
        Rect source { 0, 0, picture.header.height, picture.header.width };
        // The picture is read from its own origin and placed by its header offsets. With v 10, h
        // 20 and a size of 44 by 44, the place is top 10, left 20, bottom 54, right 64.
        Rect place { picture.header.v, picture.header.h, int16_t(picture.header.v + picture.header.height),
            int16_t(picture.header.h + picture.header.width) };
        CopyDeepMask(reinterpret_cast<BitMap const*>(*picture.image), reinterpret_cast<BitMap const*>(*picture.mask),
            GetPortBitMapForCopyBits(world), &source, &source, &place, srcCopy, nullptr);
    }
}

// Draws the whole offer. PaOpen also calls it directly with a null event and a null handled, so
// neither may be assumed present.
OSStatus paEvUpdate(WindowRef window, int16_t, EventRecord*, Boolean* handled)
{
    PaInfoHdl record = PaRecordOf(window);
    if (!record)
        return noErr;
    gWinTracking->RestoreBackground(window);
    platform::PortSaver saver;
    SetPortWindowPort(window);
    DrawControls(window);
    Rect preview = (*record)->previewRect;
    DVF_DisplayOffscreen((*record)->preview, &preview, nullptr, nullptr, nullptr);
    DVF_Frame3d(&preview, 3);
    // In srcOr mode just the letter shapes are painted. The light copy one pixel right and down is
    // drawn first, so the black text lies over it as a raised label.
    TextMode(srcOr);
    RGBForeColor(&CMFrameLightClr);
    MoveTo(11, 21);
    DrawText(kPaText, 0, int16_t(sizeof kPaText - 1));
    RGBForeColor(&kBlack);
    MoveTo(10, 20);
    DrawText(kPaText, 0, int16_t(sizeof kPaText - 1));
    gWinTracking->RestoreBackground(window);
    if (handled)
        *handled = true;
    return noErr;
}

OSStatus paEvMouseDown(WindowRef window, int16_t part, EventRecord* event, Boolean* handled)
{
    PaInfoHdl record = PaRecordOf(window);
    if (!record || !event)
        return noErr;
    // Set before the part is examined, so a click that hits no control still counts as taken by
    // the offer.
    if (handled)
        *handled = true;
    if (part == inDrag) {
        DragWindow(window, event->where, nullptr);
        return noErr;
    }
    if (part == inGoAway) {
        if (TrackGoAway(window, event->where))
            PaClose(window);
        return noErr;
    }
    if (part != inContent)
        return noErr;
    // The event carries a global point while FindControl and TrackControl work in window
    // coordinates, so it is converted with the offer's port current.
    Point local = event->where;
    {
        platform::PortSaver saver;
        SetPortWindowPort(window);
        GlobalToLocal(&local);
    }
    ControlRef hit = nullptr;
    if (FindControl(local, window, &hit) == kControlNoPart || !hit)
        return noErr;
    if (TrackControl(hit, local, nullptr) == kControlNoPart)
        return noErr;
    // Both branches free the record and dispose the window, so nothing after them may use record,
    // hit or window.
    if (hit == (*record)->accept)
        (void)PaAccept(window); // Closes the offer.
    else if (hit == (*record)->decline)
        PaClose(window);
    return noErr;
}

}

// Recognises an offer by its mouse-down handler before reading the reference value, since another
// kind of window may keep something else there. The window stored in the record must match as
// well.
PaInfoHdl PaRecordOf(WindowRef window)
{
    Handle funcs = window && gWinTracking ? gWinTracking->GetWindowFuncs(window) : nullptr;
    if (!funcs || reinterpret_cast<WinFuncRec*>(*funcs)->evMouseDown != paEvMouseDown)
        return nullptr;
    auto record = reinterpret_cast<PaInfoHdl>(GetWRefCon(window));
    return record && (*record)->window == window ? record : nullptr;
}

// Builds the window, record and preview, then shows and draws them. Null means nothing was left
// open. A count of 0 is accepted: ids stay null and the preview shows just its background.
WindowRef PaOpen(WindowRef chatWindow, WindowRef listWindow, uint16_t count, PmPropID const* ids)
{
    if (!gWinTracking || !chatWindow)
        return nullptr;
    WinFuncRec funcs {};
    funcs.kind = kWinKindFloating;
    funcs.evMouseDown = paEvMouseDown;
    funcs.evUpdate = paEvUpdate;
    WindowRef window = gWinTracking->CreateTrackWindow(kPaWindowID, &funcs);
    if (!window)
        return nullptr;
    auto record = reinterpret_cast<PaInfoHdl>(NewHandleClear(sizeof(PaInfoRec)));
    PmPropID* copy = count ? static_cast<PmPropID*>(std::malloc(sizeof(PmPropID) * count)) : nullptr;
    Rect cell { 0, 0, kPlPreviewSize, kPlPreviewSize };
    // The record is tested first, because the offscreen call writes into it.
    if (!record || (count && !copy)
        || DVF_CreateOffScreen(&cell, 32, nullptr, &(*record)->preview, &(*record)->previewDevice) != 0) {
        // The id copy is not in the record yet, so it is freed here and paDispose finds a null
        // ids.
        std::free(copy);
        if (record)
            paDispose(record);
        gWinTracking->CloseWindow(window);
        DisposeWindow(window);
        return nullptr;
    }
    if (count)
        std::memcpy(copy, ids, sizeof(PmPropID) * count);
    PaInfoRec& r = **record;
    r.window = window;
    r.chatWindow = chatWindow;
    r.listWindow = listWindow;
    r.count = count;
    r.ids = copy;
    // Must precede the first paEvUpdate: PaRecordOf needs both this reference and the record's
    // window field, otherwise nothing would be drawn.
    SetWRefCon(window, SRefCon(record));

    // Centred on the chat window's content.
    Rect chat, port;
    GetWindowBounds(chatWindow, kWindowContentRgn, &chat);
    GetWindowPortBounds(window, &port);
    int16_t const width = int16_t(port.right - port.left), height = int16_t(port.bottom - port.top);
    // The midpoint of the chat content less half the offer's size. For a chat from 100 to 500 down
    // and an offer 200 high, top is (100 + 500 - 200) / 2 = 200, leaving 100 on either side.
    MsSetWindowPos(window, Point { int16_t((chat.top + chat.bottom - height) / 2),
        int16_t((chat.left + chat.right - width) / 2) });
    platform::PortSaver saver;
    SetPortWindowPort(window);
    TextFont(applFont);
    TextSize(10);
    int16_t const centreH = int16_t(width / 2), centreV = int16_t(height / 2);
    r.previewRect = Rect { int16_t(centreV - kPlPreviewSize / 2), int16_t(centreH - kPlPreviewSize / 2),
        int16_t(centreV + kPlPreviewSize / 2), int16_t(centreH + kPlPreviewSize / 2) };
    paCompose(record);
    (*record)->accept = GetNewControl(kPaAcceptButton, window);
    (*record)->decline = GetNewControl(kPaDeclineButton, window);
    int16_t const below = int16_t((*record)->previewRect.bottom + 10);
    if ((*record)->accept)
        MoveControl((*record)->accept, int16_t(centreH + 10), below);
    if ((*record)->decline)
        MoveControl((*record)->decline, int16_t(centreH - 68), below);
    (*record)->shown = 1;
    g_offers.push_back(window);
    ShowWindow(window);
    (void)paEvUpdate(window, 0, nullptr, nullptr);
    return window;
}

// Closing a window that is no longer an offer does nothing. The reference is cleared before the
// record is freed, so a lookup in between gets null instead of a dangling record.
void PaClose(WindowRef window)
{
    PaInfoHdl record = PaRecordOf(window);
    if (!record)
        return;
    g_offers.erase(std::remove(g_offers.begin(), g_offers.end(), window), g_offers.end());
    gWinTracking->CloseWindow(window);
    SetWRefCon(window, 0);
    paDispose(record);
    DisposeWindow(window);
}

// Stores the offered props not yet held, selects the last one stored and closes the offer. The
// result counts new props: of three, with one held and one failing to store, it is 1.
int PaAccept(WindowRef window)
{
    PaInfoHdl record = PaRecordOf(window);
    if (!record)
        return 0;
    PlOwnerCallsRec const& calls = PlChatCalls();
    WindowRef const chat = (*record)->chatWindow;
    // Copied out so that the loop does not read the record while the owner's callbacks run.
    // PaClose looks the record up afresh at the end.
    std::vector<PmPropID> ids((*record)->ids, (*record)->ids + (*record)->count);
    int stored = 0;
    PmPropID last {};
    for (PmPropID const& id : ids) {
        // Storing a prop held already would keep a second copy under a new identifier.
        if (PmHavePrp(id) || !calls.store)
            continue;
        if (calls.store(chat, id) == noErr) {
            ++stored;
            last = id;
        }
    }
    // The list open now, not the one open at the offer: that one may have closed since.
    if (WindowRef list = calls.listOf ? calls.listOf(chat) : nullptr) {
        PlUpdateList(list);
        if (stored)
            (void)PlSelectProp(list, last); // False only when the store renamed it: the list stays as it is.
    }
    PaClose(window);
    return stored;
}

void PaCloseAll(WindowRef chatWindow)
{
    // PaClose erases from g_offers, which would invalidate an iteration over the list itself.
    std::vector<WindowRef> offers = g_offers;
    for (WindowRef w : offers)
        if (PaInfoHdl record = PaRecordOf(w); record && (*record)->chatWindow == chatWindow)
            PaClose(w);
}

}
