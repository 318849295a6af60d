// The prop editor window: its record, layout, controls and drawing, the zoomed and scrolled
// canvas, the floating selection, undo, paste, the Delete key, cursors and the marching ants.
// Clicks, tools and saving are in pe_tools.cpp.

#include "props/pe_editor.h"

#include "net/dv_community.h"
#include "platform/cursor/cursor.h"
#include "platform/memory/memory.h"
#include "platform/menu/menu.h"
#include "platform/resource/resource.h"
#include "platform/text/text.h"
#include "platform/textedit/scrap.h"
#include "platform/textedit/textedit.h"
#include "props/image_object.h"
#include "props/iu_codec.h"
#include "props/pi_import.h"
#include "props/pl_list.h"
#include "props/pm_store.h"
#include "shell/cm_colors.h"
#include "shell/dvf_framework.h"
#include "shell/dvf_offscreen.h"
#include "shell/grp_button.h"
#include "shell/ma_menus.h"
#include "shell/ma_prefs.h"
#include "shell/win_tracking.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <memory>
#include <vector>

namespace props {

namespace {

// This table and the three below run in parallel, indexed by tool number, so they must be
// reordered together. Tool 3, for example, has icon 1902, column 1, row 3 and reference 1912.
constexpr int16_t kToolIcons[kPeToolCount] = { 1900, 1908, 1901, 1902, 1903, 1911, 1909, 1910, 1904, 1905 };
// Column and row of each tool's button (column 1 rows 1-5, column 2 rows 5 to 1), by tool.
constexpr int8_t kToolColumn[kPeToolCount] = { 0, 0, 0, 1, 0, 1, 1, 1, 1, 0 };
constexpr int8_t kToolRow[kPeToolCount] = { 0, 2, 1, 3, 3, 0, 2, 1, 4, 4 };
constexpr int16_t kToolRefs[kPeToolCount] = { 1910, 1918, 1911, 1912, 1913, 1922, 1920, 1921, 1914, 1916 };
constexpr RGBColor kBlack { 0, 0, 0 };
unsigned char const kNoTitle[1] = { 0 };
// The open editors: a window is an editor's only while listed here.
std::vector<WindowRef> g_editors;
constexpr RGBColor kWhite { 0xFFFF, 0xFFFF, 0xFFFF };

void peSavePrefs()
{
    if (maPrefs)
        (void)maPrefs->Save(); // Ignored: kept in memory and saved with the next change.
}

// Returns 0 when nobody is logged in. PeOpen reads it once into the record, and makeControls
// disables the fourth switch when it is 0.
uint32_t peIdentityHash()
{
    dvCommunity* community = MaGetCommunity();
    return community && community->IsLoggedIn() ? community->GetIdHash() : 0;
}

BitMap const* bitsOf(GWorldPtr world)
{
    return GetPortBitMapForCopyBits(world);
}

BitMap const* bitsOf(PixMapHandle pm)
{
    // QuickDraw tells a PixMap from a BitMap by the top bits of rowBytes, so the cast is how a
    // colour map is passed to its copy calls. The pointer comes from a handle and is meant for
    // immediate use.
    return reinterpret_cast<BitMap const*>(*pm);
}

// Fills a whole offscreen with one colour (its mask byte value for 8-bit worlds).
void fillWorld(GWorldPtr world, RGBColor const& colour)
{
    platform::GWorldSaver saver;
    SetGWorld(world, nullptr);
    Rect all { 0, 0, kPeSize, kPeSize };
    RGBForeColor(&colour);
    PaintRect(&all);
    // The foreground colour stays with the offscreen, and a fill colour left there would tint
    // later copies made with this world as the port.
    ForeColor(blackColor);
}

// Discards the floating pixels but keeps the selection outline, which peMergeSelect relies on.
// Calling it with nothing floating is harmless.
void disposeFloat(PeInfoRec& r)
{
    if (r.floatImage)
        DVF_DisposePixMap(r.floatImage);
    if (r.floatMask)
        DVF_DisposePixMap(r.floatMask);
    r.floatImage = r.floatMask = nullptr;
}

// The floating pixels merged into an image and mask pair (the prop's or the undo copy).
void mergeInto(PeInfoRec const& r, GWorldPtr image, GWorldPtr mask)
{
    if (!r.floatImage || !r.selection)
        return;
    PeCopyPort port(r);
    // The floating maps have their bounds in prop coordinates, so one rectangle serves as source
    // and destination.
    Rect const box = (**r.floatImage).bounds;
    // The masks are joined with srcOr while the pixels are copied through the floating mask, so
    // where the float is clear the prop keeps its own pixels and opacity.
    CopyBits(bitsOf(r.floatMask), bitsOf(mask), &box, &box, srcOr, r.selection);
    CopyDeepMask(bitsOf(r.floatImage), bitsOf(r.floatMask), bitsOf(image), &box, &box, &box, srcCopy, r.selection);
}

// Copies in whatever port is current, so the caller sets up a PeCopyPort first for neutral
// colours.
void copyWorld(GWorldPtr from, GWorldPtr to)
{
    Rect all { 0, 0, kPeSize, kPeSize };
    CopyBits(bitsOf(from), bitsOf(to), &all, &all, srcCopy, nullptr);
}

// Frees all the record owns, then the record. Null fields are skipped, so it also serves when
// PeOpen fails halfway. The window and its controls are left to the caller.
void disposeRecord(PeInfoHdl record)
{
    PeInfoRec& r = **record;
    disposeFloat(r);
    std::pair<GWorldPtr*, GDHandle*> const worlds[] = { { &r.image, &r.imageDev }, { &r.mask, &r.maskDev },
        { &r.undoImage, &r.undoImageDev }, { &r.undoMask, &r.undoMaskDev }, { &r.view, &r.viewDev },
        { &r.fillImage, &r.fillImageDev }, { &r.fillMask, &r.fillMaskDev }, { &r.sampleImage, &r.sampleImageDev },
        { &r.sampleMask, &r.sampleMaskDev } };
    for (auto [world, device] : worlds)
        if (*world) {
            DVF_DisposeOffScreen(*world, *device);
            *world = nullptr;
        }
    for (RgnHandle& rgn : r.balloonRgn)
        if (rgn) {
            DisposeRgn(rgn);
            rgn = nullptr;
        }
    if (r.selection) {
        DisposeRgn(r.selection);
        r.selection = nullptr;
    }
    for (GrpButtonCls*& sw : r.switches) {
        delete sw;
        sw = nullptr;
    }
    DisposeHandle(reinterpret_cast<Handle>(record));
}

// Idle work: moves the marching ants when their tick is due and keeps the cursor in step with the
// tool and the Option key. nextAntsTick starts at 0, so a new selection in a fresh editor steps at
// the first idle call.
void peEvNull(WindowRef window, int16_t, Point where)
{
    PeInfoHdl record = PeRecordOf(window);
    if (!record)
        return;
    if (TickCount() >= (*record)->nextAntsTick && (*record)->selection)
        peAntsStep(record);
    platform::PortSaver saver;
    SetPortWindowPort(window);
    Point local = where;
    GlobalToLocal(&local);
    int16_t const id = peCursorFor(**record, local, (GetCurrentKeyModifiers() & optionKey) != 0);
    // The cursor is set just on a change of id. Id 0, or a cursor that cannot be loaded, gives the
    // arrow.
    if (id == (*record)->cursorId)
        return;
    (*record)->cursorId = id;
    if (CursHandle c = id ? GetCursor(id) : nullptr)
        SetCursor(*c);
    else {
        Cursor arrow;
        SetCursor(GetQDGlobalsArrow(&arrow));
    }
}

OSStatus peEvUpdate(WindowRef window, int16_t, EventRecord*, Boolean* handled)
{
    PeInfoHdl record = PeRecordOf(window);
    if (!record)
        return noErr;
    gWinTracking->RestoreBackground(window);
    peDrawWindow(record);
    if (handled)
        *handled = true;
    return noErr;
}

OSStatus peEvActivate(WindowRef window, int16_t, EventRecord*, Boolean*)
{
    PeInfoHdl record = PeRecordOf(window);
    if (!record)
        return noErr;
    if (maMenuCls)
        maMenuCls->EnableCmnd(kCmdUndo, true);
    PlEditActive((*record)->listWindow, window);
    return noErr;
}

OSStatus peEvDeActivate(WindowRef window, int16_t, EventRecord*, Boolean*)
{
    if (PeRecordOf(window) && maMenuCls)
        maMenuCls->EnableCmnd(kCmdUndo, false);
    return noErr;
}

// Deletes the selected pixels. Without a selection the key is left unhandled.
OSStatus peEvKeyDown(WindowRef window, int16_t, EventRecord* event, Boolean* handled)
{
    PeInfoHdl record = PeRecordOf(window);
    if (!record || !event || !(*record)->selection)
        return noErr;
    char const c = char(event->message & charCodeMask);
    // Backspace (8) and the forward Delete key (127) both delete the selection.
    if (c != 8 && c != 127)
        return noErr;
    // Taken before anything changes, so the undo copy holds the prop with the floating pixels
    // merged in.
    peUpdateUndo(record);
    PeInfoRec& r = **record;
    // Floating pixels are not part of the prop yet, so dropping them is the whole deletion.
    // Otherwise the outline is painted black in the image and clear in the mask.
    if (r.floatImage) {
        disposeFloat(r);
    } else {
        platform::GWorldSaver saver;
        SetGWorld(r.image, nullptr);
        RGBForeColor(&kBlack);
        PaintRgn(r.selection);
        SetGWorld(r.mask, nullptr);
        CTabHandle table = (**GetGWorldPixMap(r.mask)).pmTable;
        RGBColor clear = kWhite;
        // Clear is the first entry of the mask's colour table, the same choice as in peErase, with
        // white as the fallback when there is no table.
        if (table && (**table).ctSize >= 0)
            clear = (**table).ctTable[0].rgb;
        RGBForeColor(&clear);
        PaintRgn(r.selection);
        ForeColor(blackColor);
    }
    peDropSelect(record);
    peDrawWindow(record);
    if (handled)
        *handled = true;
    return noErr;
}

void peResize(WindowRef window, int16_t width, int16_t height, Boolean save)
{
    if (PeRecordOf(window))
        peResizeLcl(PeRecordOf(window), width, height, save);
}

void peMove(WindowRef window, int16_t h, int16_t v)
{
    if (!PeRecordOf(window) || !maPrefs)
        return;
    // A Point holds the vertical value first, so the arguments change places.
    maPrefs->settings.propEditorPos = Point { v, h };
    peSavePrefs();
}

Boolean peMenuHandler(WindowRef, uint16_t)
{
    return false;
}

// Runs repeatedly while a scroll bar is held. Arrows move by 1 prop pixel and page areas by 10;
// another part gives step 0, and the control's own value is used as it stands.
void peScroll(PeInfoHdl record, ControlRef control, ControlPartCode part, bool vertical)
{
    int16_t const step = part == kControlUpButtonPart ? -1 : part == kControlDownButtonPart ? 1
        : part == kControlPageUpPart                        ? -10
        : part == kControlPageDownPart                      ? 10
                                                            : 0;
    int16_t const old = GetControlValue(control);
    int16_t const value = std::clamp<int16_t>(int16_t(old + step), GetControlMinimum(control), GetControlMaximum(control));
    if (step)
        SetControlValue(control, value);
    (void)vertical;
    // r.visible holds what was last drawn, so at the end of the range nothing is repainted. For
    // example, the up arrow at value 0 clamps to 0 and equals the drawn edge.
    if (GetControlValue(control) != (vertical ? (*record)->visible.top : (*record)->visible.left)) {
        peDrawProp(record);
        peDrawSelect(record);
    }
}

void peVertScrlAction(ControlRef control, ControlPartCode part)
{
    if (PeInfoHdl record = PeRecordOf(GetControlOwner(control)))
        peScroll(record, control, part, true);
}

void peHorzScrlAction(ControlRef control, ControlPartCode part)
{
    if (PeInfoHdl record = PeRecordOf(GetControlOwner(control)))
        peScroll(record, control, part, false);
}

// Each offscreen of the record, made; false when one cannot be.
bool makeOffscreens(PeInfoHdl record)
{
    Rect bounds { 0, 0, kPeSize, kPeSize };
    PeInfoRec& r = **record;
    // Each image and mask has the same depth as its undo partner, which lets PeUndo swap the
    // worlds instead of copying pixels.
    struct Want {
        GWorldPtr* world;
        GDHandle* device;
        int16_t depth;
    } const wants[] = { { &r.image, &r.imageDev, 32 }, { &r.mask, &r.maskDev, 8 }, { &r.undoImage, &r.undoImageDev, 32 },
        { &r.undoMask, &r.undoMaskDev, 8 }, { &r.view, &r.viewDev, 32 }, { &r.fillImage, &r.fillImageDev, 32 },
        { &r.fillMask, &r.fillMaskDev, 8 }, { &r.sampleImage, &r.sampleImageDev, 32 }, { &r.sampleMask, &r.sampleMaskDev, 8 } };
    // On failure the worlds already made stay in the record, where disposeRecord finds them.
    for (Want const& w : wants)
        if (DVF_CreateOffScreen(&bounds, w.depth, w.depth == 8 ? gGryClrTbl : nullptr, w.world, w.device) != 0)
            return false;
    return true;
}

// Places everything relative to the palettes, so PeOpen must have laid those out first. A control
// that cannot be made stays null in the record.
void makeControls(PeInfoHdl record)
{
    WindowRef window = (*record)->window;
    Rect const pal = (*record)->palette;
    Rect const pal2 = (*record)->palette2;
    ControlRef v = GetNewControl(kPeVertScroll, window);
    ControlRef h = GetNewControl(kPeHorzScroll, window);
    if (v) {
        SetControlReference(v, kPeVertScroll);
        SetControlAction(v, peVertScrlAction);
        // Nothing can scroll until peResizeLcl works out the range from the canvas size and zoom.
        SetControlMaximum(v, 0);
    }
    if (h) {
        SetControlReference(h, kPeHorzScroll);
        SetControlAction(h, peHorzScrlAction);
        SetControlMaximum(h, 0);
    }
    (*record)->vScroll = v;
    (*record)->hScroll = h;
    // Leaves 10 pixels on each side between the palette edge and the tool column. With the palette
    // at -3 and the tools at 127 it is 110 wide, running from 7 to 117.
    int16_t const sliderWidth = int16_t(pal2.left - pal.left - 20);
    for (int k = 0; k < 2; ++k) {
        ControlRef s = GetNewControl(kPeSlider, window);
        if (!s)
            continue;
        int16_t const top = int16_t(pal.top + (k == 0 ? 45 : 82));
        Rect b { top, int16_t(pal.left + 10), int16_t(top + 5), int16_t(pal.left + 10 + sliderWidth) };
        SetControlBounds(s, &b);
        // The first slider is opacity, 0 to 255 starting at 255; the second is pen size, 1 to 30
        // starting at 1. The starting values match those PeOpen puts in the record.
        SetControlMinimum(s, k == 0 ? 0 : 1);
        SetControlMaximum(s, k == 0 ? 255 : 30);
        SetControlValue(s, k == 0 ? 255 : 1);
        SetControlReference(s, k == 0 ? kPeOpacitySlider : kPePenSlider);
        (k == 0 ? (*record)->opacitySlider : (*record)->penSlider) = s;
    }
    Point const places[4] = { { int16_t(pal.bottom + 10), int16_t(pal.right - 70) },
        { int16_t(pal.bottom + 10), int16_t(pal.left + 15) }, { int16_t(pal.top + 190), int16_t(pal.left + 37) },
        { int16_t(pal.top + 216), int16_t(pal.left + 37) } };
    // The four button resources are numbered consecutively from kPeSaveButton, and the same number
    // becomes the control reference, so places must keep that order.
    for (int i = 0; i < 4; ++i) {
        ControlRef b = GetNewControl(int16_t(kPeSaveButton + i), window);
        if (!b)
            continue;
        MoveControl(b, places[i].h, places[i].v);
        SetControlReference(b, kPeSaveButton + i);
        (*record)->buttons[i] = b;
    }
    for (int k = 0; k < 4; ++k)
        (*record)->switches[k] = new GrpButtonCls(int16_t(pal.left + 37), int16_t(pal.top + 107 + 20 * k), 1950, 1, kGrpToggle);
    if ((*record)->communityHash == 0)
        (*record)->switches[3]->enabled = 0;
    // Cells are 26 wide and 23 high, starting 3 below the palette top. Tool 3, at column 1 and row
    // 3, lands 26 right of the palette's left edge and 3 + 69 = 72 below its top.
    for (int t = 0; t < kPeToolCount; ++t) {
        int16_t const left = int16_t(pal2.left + 26 * kToolColumn[t]);
        int16_t const top = int16_t(pal2.top + 3 + 23 * kToolRow[t]);
        Rect b { top, left, int16_t(top + 23), int16_t(left + 26) };
        ControlRef c = NewControl(window, &b, kNoTitle, true, kToolIcons[t], 0, 0, kControlIconProc, kToolRefs[t]);
        (*record)->tools[t] = c;
    }
}

// The grey copy one pixel right and down goes first, so the black text covers it and keeps a light
// edge.
void drawLabel(ConstStr255Param text, int16_t h, int16_t v)
{
    RGBForeColor(&LightGrayColor);
    MoveTo(int16_t(h + 1), int16_t(v + 1));
    DrawString(text);
    RGBForeColor(&kBlack);
    MoveTo(h, v);
    DrawString(text);
}

}

// Makes the view offscreen the current port in black on white. QuickDraw tints copies with the
// current port's colours, and this pair leaves them unchanged whatever the maps being copied.
PeCopyPort::PeCopyPort(PeInfoRec const& r)
{
    SetGWorld(r.view, nullptr);
    ForeColor(blackColor);
    BackColor(whiteColor);
}

// The window is checked against the list before its reference is read, so handlers called during
// closing, after the erase, get null and do nothing.
PeInfoHdl PeRecordOf(WindowRef window)
{
    if (!window || !IsValidWindowPtr(window))
        return nullptr;
    if (std::find(g_editors.begin(), g_editors.end(), window) == g_editors.end())
        return nullptr;
    auto record = reinterpret_cast<PeInfoHdl>(GetWRefCon(window));
    return record && (*record)->window == window ? record : nullptr;
}

// Formats into a fixed buffer, cutting a long text short. A memFullErr from PeOpen reads "Error
// -108 opening prop edit window". Without a log callback the message is dropped.
void peLog(char const* what, OSErr err)
{
    char text[160];
    std::snprintf(text, sizeof text, "Error %d %s", int(err), what);
    if (gPmLogError)
        gPmLogError(text);
}

// Opens an editor for the list, or returns null with nothing left behind. With flag false the
// remembered position first moves 20 right and down and is saved, so successive editors are
// staggered.
WindowRef PeOpen(WindowRef list, bool flag)
{
    if (!gWinTracking)
        return nullptr;
    if (!flag && maPrefs) {
        maPrefs->settings.propEditorPos.h = int16_t(maPrefs->settings.propEditorPos.h + 20);
        maPrefs->settings.propEditorPos.v = int16_t(maPrefs->settings.propEditorPos.v + 20);
        peSavePrefs();
    }
    WinFuncRec funcs {};
    funcs.kind = kWinKindFloating;
    funcs.evNull = peEvNull;
    funcs.evMouseDown = peEvMouseDown;
    funcs.evUpdate = peEvUpdate;
    funcs.evActivate = peEvActivate;
    funcs.evDeActivate = peEvDeActivate;
    funcs.evKeyDown = peEvKeyDown;
    funcs.resize = peResize;
    funcs.move = peMove;
    funcs.menuHandler = peMenuHandler;
    // Saved before the window exists: a window that fails to open must not be restored as the port.
    platform::PortSaver saver;
    WindowRef window = gWinTracking->CreateTrackWindow(kPeWindowID, &funcs);
    if (!window)
        return nullptr;
    SetWindowContentColor(window, &CMVBackClr);
    auto record = reinterpret_cast<PeInfoHdl>(NewHandleClear(sizeof(PeInfoRec)));
    // Undoes whatever was built by the time of the failure. Erasing a window not yet listed does
    // nothing, and a null record is skipped.
    auto fail = [&](PeInfoHdl rec) -> WindowRef {
        std::erase(g_editors, window);
        gWinTracking->CloseWindow(window);
        SetWRefCon(window, 0);
        if (rec)
            disposeRecord(rec);
        KillControls(window);
        DisposeWindow(window);
        return nullptr;
    };
    if (!record)
        return fail(nullptr);
    SetWRefCon(window, SRefCon(record));
    g_editors.push_back(window);
    PeInfoRec& r = **record;
    r.window = window;
    r.listWindow = list;
    uint8_t ants = 0xF0;
    // Each row is the one above rotated left by a bit: F0, E1, C3, 87, 0F, 1E, 3C, 78, then F0
    // again. The diagonal stripes therefore join seamlessly when the pattern repeats or is
    // shifted.
    for (uint8_t& b : r.antsPattern) {
        b = ants;
        ants = uint8_t(ants << 1 | ants >> 7);
    }
    r.zoom = 2;
    r.foreColor = kBlack;
    r.backColor = RGBColor { 0, 0, 0xFFFF };
    r.communityHash = peIdentityHash();
    r.opacity = 255;
    r.penSize = 1;
    r.visible = Rect { 0, 0, kPeSize, kPeSize };
    SetPortWindowPort(window);
    TextFont(applFont);
    TextSize(10);
    if (maPrefs)
        MsSetWindowPos(window, maPrefs->settings.propEditorPos);

    Rect port;
    GetWindowPortBounds(window, &port);
    // The same margins as in peResizeLcl, needed here already because the palettes, swatches and
    // controls are placed from the canvas edge.
    r.canvas = Rect { port.top, int16_t(port.left + 186), int16_t(port.bottom - 10), int16_t(port.right - 10) };
    r.palette = Rect { int16_t(port.top - 3), int16_t(port.left - 3), 236, int16_t(r.canvas.left - 7) };
    r.palette2 = r.palette;
    r.palette2.left = int16_t(r.palette2.right - 52);
    r.foreSwatch = Rect { int16_t(r.palette2.top + 156), int16_t(r.palette2.left + 5), int16_t(r.palette2.top + 177),
        int16_t(r.palette2.left + 26) };
    r.backSwatch = r.foreSwatch;
    // The two swatches overlap, so peDrawWindow paints the back one first and the front one over
    // it.
    OffsetRect(&r.backSwatch, 10, 10);

    // Every handler needs the maps: without them the editor does not open.
    if (!makeOffscreens(record)) {
        peLog("opening prop edit window", memFullErr);
        return fail(record);
    }
    makeControls(record);
    peErase(record);
    // Sets the scroll ranges and draws. Passing false leaves the stored window size untouched at
    // this first layout.
    peResizeLcl(record, int16_t(port.right - port.left), int16_t(port.bottom - port.top), false);
    ShowWindow(window);
    if (maMenuCls)
        maMenuCls->EnableCmnd(kCmdUndo, true);
    PlEditOpened(list, window);
    peDrawWindow(record);
    return window;
}

// Tears the editor down in an order that keeps late callbacks out: it leaves the list first, then
// window tracking, and then its reference is cleared before the record is freed.
void PeClose(WindowRef window)
{
    PeInfoHdl record = PeRecordOf(window);
    if (!record)
        return;
    if (WindowRef import = (*record)->importWindow) {
        (*record)->importWindow = nullptr;
        // The link is cleared beforehand, so the record no longer names the import window while
        // that one closes.
        PiClose(import);
    }
    // Kept aside because the record is gone by the time the list is told.
    WindowRef const list = (*record)->listWindow;
    std::erase(g_editors, window);
    gWinTracking->CloseWindow(window);
    SetWRefCon(window, 0);
    disposeRecord(record);
    KillControls(window);
    DisposeWindow(window);
    PlEditClose(list, window);
}

// Makes the prop empty: black pixels under a clear mask. It neither takes an undo copy nor
// redraws.
void peErase(PeInfoHdl record)
{
    fillWorld((*record)->image, kBlack);
    CTabHandle table = (**GetGWorldPixMap((*record)->mask)).pmTable;
    fillWorld((*record)->mask, table && (**table).ctSize >= 0 ? (**table).ctTable[0].rgb : kWhite);
}

// Call it before a change. It keeps one level, the prop as the user sees it: floating pixels are
// merged into the undo copy while they go on floating in the record.
void peUpdateUndo(PeInfoHdl record)
{
    PeInfoRec const& r = **record;
    PeCopyPort port(r);
    copyWorld(r.image, r.undoImage);
    copyWorld(r.mask, r.undoMask);
    mergeInto(r, r.undoImage, r.undoMask);
}

void PeUndo(WindowRef window)
{
    PeInfoHdl record = PeRecordOf(window);
    if (!record)
        return;
    // Floating pixels are part of what the user sees: they are merged before the swap, so a
    // second Undo brings them back in place.
    peMergeSelect(record);
    peDropSelect(record);
    PeInfoRec& r = **record;
    // Swapping exchanges the current and kept states, so Undo twice returns to the start. Each
    // device moves with its world, since both are needed to dispose the offscreen.
    std::swap(r.image, r.undoImage);
    std::swap(r.imageDev, r.undoImageDev);
    std::swap(r.mask, r.undoMask);
    std::swap(r.maskDev, r.undoMaskDev);
    peDrawWindow(record);
}

// Writes the floating pixels into the prop and keeps the outline, so the area stays selected. Undo
// copies are the caller's business.
void peMergeSelect(PeInfoHdl record)
{
    PeInfoRec& r = **record;
    if (!r.floatImage)
        return;
    mergeInto(r, r.image, r.mask);
    disposeFloat(r);
}

// Throws the floating pixels away along with the outline. A caller that wants to keep them runs
// peMergeSelect first.
void peDropSelect(PeInfoHdl record)
{
    PeInfoRec& r = **record;
    disposeFloat(r);
    if (r.selection) {
        DisposeRgn(r.selection);
        r.selection = nullptr;
    }
}

// Maps the selection from prop pixels to window coordinates, one rectangle at a time. With zoom 2,
// the canvas at 186 and 10 columns scrolled off, prop column 15 lands at 186 + (15 - 10) * 2 =
// 196.
void peSelectToScrn(PeInfoRec const& r, RgnHandle out)
{
    // Emptied first, so that without a selection the caller gets an empty region. The result is
    // not cut to the canvas; peDrawSelect clips when drawing.
    SetEmptyRgn(out);
    if (!r.selection)
        return;
    platform::UniqueRgn piece;
    platform::ForEachRect(r.selection, [&](Rect const& p) {
        Rect s { int16_t(r.canvas.top + (p.top - r.visible.top) * r.zoom), int16_t(r.canvas.left + (p.left - r.visible.left) * r.zoom),
            int16_t(r.canvas.top + (p.bottom - r.visible.top) * r.zoom), int16_t(r.canvas.left + (p.right - r.visible.left) * r.zoom) };
        RectRgn(piece.get(), &s);
        UnionRgn(out, piece.get(), out);
    });
}

bool pePtInSelect(PeInfoRec const& r, Point local)
{
    if (!r.selection)
        return false;
    platform::UniqueRgn screen;
    peSelectToScrn(r, screen.get());
    return PtInRgn(local, screen.get());
}

// Composes background colour, prop, floating pixels and, with the kPeBalloons tool, the sample in
// the view offscreen, then shows the scrolled part enlarged. It also updates r.visible, which the
// selection mapping reads, so peDrawSelect belongs after it.
void peDrawProp(PeInfoHdl record)
{
    PeInfoRec& r = **record;
    {
        platform::GWorldSaver saver;
        SetGWorld(r.view, nullptr);
        Rect all { 0, 0, kPeSize, kPeSize };
        RGBForeColor(&r.backColor);
        PaintRect(&all);
        ForeColor(blackColor);
        CopyDeepMask(bitsOf(r.image), bitsOf(r.mask), bitsOf(r.view), &all, &all, &all, srcCopy, nullptr);
        if (r.floatImage && r.selection) {
            Rect const box = (**r.floatImage).bounds;
            CopyDeepMask(bitsOf(r.floatImage), bitsOf(r.floatMask), bitsOf(r.view), &box, &box, &box, srcCopy, r.selection);
        }
        if (r.tool == kPeBalloons)
            CopyDeepMask(bitsOf(r.sampleImage), bitsOf(r.sampleMask), bitsOf(r.view), &all, &all, &all, srcCopy, nullptr);
    }
    // The visible part: from the scroll value when the zoomed prop is larger than the canvas,
    // else the whole prop from the canvas's top-left. Whole prop pixels are shown, so the canvas
    // is at exactly the zoom and the point mapping holds everywhere.
    int16_t const cw = int16_t(r.canvas.right - r.canvas.left), ch = int16_t(r.canvas.bottom - r.canvas.top);
    // The end is rounded up so that a partly fitting pixel is still shown. An extent of 301 at
    // zoom 4 takes (301 + 3) / 4 = 76 pixels, 304 wide, and the clip cuts the last 3.
    auto span = [&](ControlRef bar, int16_t extent, int16_t& from, int16_t& to) {
        if (r.zoom * kPeSize > extent) {
            from = bar ? GetControlValue(bar) : 0;
            to = int16_t(std::min<int>(kPeSize, from + (extent + r.zoom - 1) / r.zoom));
        } else {
            from = 0;
            to = kPeSize;
        }
    };
    span(r.hScroll, cw, r.visible.left, r.visible.right);
    span(r.vScroll, ch, r.visible.top, r.visible.bottom);
    platform::PortSaver saver;
    SetPortWindowPort(r.window);
    Rect dest { r.canvas.top, r.canvas.left, int16_t(r.canvas.top + (r.visible.bottom - r.visible.top) * r.zoom),
        int16_t(r.canvas.left + (r.visible.right - r.visible.left) * r.zoom) };
    platform::UniqueRgn clip;
    RectRgn(clip.get(), &r.canvas);
    RGBForeColor(&r.backColor);
    // The whole canvas is painted first, because a prop smaller than the canvas leaves space to
    // its right and below.
    PaintRect(&r.canvas);
    ForeColor(blackColor);
    Rect source = r.visible;
    DVF_DisplayOffscreen(r.view, &dest, clip.get(), &source, nullptr);
}

// Frames the outline in the current ants pattern. The pattern puts down both black and white, so
// the next step draws over the last one without erasing. Clip and pen are restored afterwards.
void peDrawSelect(PeInfoHdl record)
{
    PeInfoRec const& r = **record;
    if (!r.selection)
        return;
    platform::PortSaver saver;
    SetPortWindowPort(r.window);
    platform::UniqueRgn screen, clip, old;
    peSelectToScrn(r, screen.get());
    RectRgn(clip.get(), &r.canvas);
    GetClip(old.get());
    SetClip(clip.get());
    PenState pen;
    GetPenState(&pen);
    Pattern ants;
    std::memcpy(ants.pat, r.antsPattern, 8);
    PenPat(&ants);
    RGBForeColor(&kBlack);
    RGBBackColor(&kWhite);
    FrameRgn(screen.get());
    SetPenState(&pen);
    SetClip(old.get());
}

// Moves the pattern down one row, the last row coming round to the top, so it returns to its start
// after eight steps. The rows overlap in the move, hence memmove.
void peAntsStep(PeInfoHdl record)
{
    PeInfoRec& r = **record;
    uint8_t const last = r.antsPattern[7];
    std::memmove(r.antsPattern + 1, r.antsPattern, 7);
    r.antsPattern[0] = last;
    r.nextAntsTick = TickCount() + kPeAntsTicks;
    peDrawSelect(record);
}

// Repaints everything from the record. Just the area left of the canvas is erased here; peDrawProp
// covers the canvas itself. The controls come last, so they lie on top of the frames and the
// erased palette.
void peDrawWindow(PeInfoHdl record)
{
    PeInfoRec& r = **record;
    platform::PortSaver saver;
    SetPortWindowPort(r.window);
    Rect port;
    GetWindowPortBounds(r.window, &port);
    RGBBackColor(&CMVBackClr);
    Rect pal { port.top, port.left, port.bottom, r.canvas.left };
    EraseRect(&pal);
    DVF_Frame3d(&r.palette2, 1);
    DVF_Frame3d(&r.canvas, 1);
    DVF_Frame3d(&r.palette, 1);
    RGBForeColor(&r.backColor);
    PaintRect(&r.backSwatch);
    RGBForeColor(&kBlack);
    FrameRect(&r.backSwatch);
    RGBForeColor(&r.foreColor);
    PaintRect(&r.foreSwatch);
    RGBForeColor(&kBlack);
    FrameRect(&r.foreSwatch);
    peDrawProp(record);
    peDrawSelect(record);
    Str255 label;
    GetIndString(label, 1910, 2);
    drawLabel(label, 10, 33);
    GetIndString(label, 1910, 3);
    drawLabel(label, 10, 70);
    for (int k = 0; k < 4; ++k) {
        if (!r.switches[k])
            continue;
        Rect b;
        r.switches[k]->GetBounds(&b);
        // String lists count from 1, so switch 0 takes string 1.
        GetIndString(label, 1900, int16_t(k + 1));
        drawLabel(label, int16_t(b.right + 6), int16_t(b.bottom - 3));
        r.switches[k]->Draw();
    }
    DrawControls(r.window);
}

// Fits the scroll bars and canvas to a new size, recomputes the scroll ranges and redraws. The
// left 186 pixels belong to the palettes, and 10 at the right and bottom to the scroll bars.
void peResizeLcl(PeInfoHdl record, int16_t width, int16_t height, bool store)
{
    PeInfoRec& r = **record;
    Rect port { 0, 0, height, width };
    if (r.vScroll) {
        MoveControl(r.vScroll, int16_t(port.right - 11), int16_t(port.top - 1));
        SizeControl(r.vScroll, 10, int16_t(height - 10));
    }
    if (r.hScroll) {
        MoveControl(r.hScroll, int16_t(port.left + 186), int16_t(port.bottom - 11));
        SizeControl(r.hScroll, int16_t(width - 196), 10);
    }
    r.canvas = Rect { port.top, int16_t(port.left + 186), int16_t(port.bottom - 10), int16_t(port.right - 10) };
    if (store) {
        r.windowHeight = height;
        r.windowWidth = width;
    }
    // The scroll maximum is the number of prop pixels that do not fit whole. The division rounds
    // down: 301 at zoom 4 holds 75 whole pixels, so the last position still shows the final column
    // completely.
    int16_t const cw = int16_t(r.canvas.right - r.canvas.left), ch = int16_t(r.canvas.bottom - r.canvas.top);
    if (r.hScroll)
        SetControlMaximum(r.hScroll, int16_t(std::max(0, kPeSize - cw / r.zoom)));
    if (r.vScroll)
        SetControlMaximum(r.vScroll, int16_t(std::max(0, kPeSize - ch / r.zoom)));
    platform::PortSaver saver;
    SetPortWindowPort(r.window);
    Rect all = port;
    InvalWindowRect(r.window, &all);
    peDrawWindow(record);
}

// Returns a cursor id, or 0 for the arrow. Outside the canvas it is the arrow for every tool, and
// with option held several tools change to their alternate cursor.
int16_t peCursorFor(PeInfoRec const& r, Point local, bool option)
{
    if (!PtInRect(local, &r.canvas))
        return 0;
    switch (r.tool) {
    case kPePencil:
        return option ? 1901 : 1900;
    case kPeEraser:
        return option ? 0 : 1909;
    case kPeBucket:
        return option ? 1903 : 1902;
    case kPeDropper:
        return 130;
    case kPeBalloons:
        // These regions are compared with the window point directly, without the zoom mapping the
        // selection needs.
        for (RgnHandle rgn : r.balloonRgn)
            if (rgn && PtInRgn(local, rgn))
                return 1904;
        return 0;
    case kPeZoom:
        return option ? 1908 : 1907;
    case kPeSelect:
        return pePtInSelect(r, local) ? 1904 : 1906;
    default:
        return 1906;
    }
}

// Turns picture bytes into a floating selection centred in the prop, shrunk if too large. The prop
// itself receives the pixels when the selection is merged.
OSErr PePastePicture(WindowRef window, uint8_t const* bytes, size_t size)
{
    PeInfoHdl record = PeRecordOf(window);
    if (!record)
        return paramErr;
    // The limit is 64 * 1048576 = 67108864 bytes, which also keeps the conversion to Size in
    // range.
    if (!bytes || size == 0 || size > size_t(64) << 20)
        return paramErr;
    Handle data = NewHandle(Size(size));
    if (!data)
        return memFullErr;
    std::memcpy(*data, bytes, size);
    std::unique_ptr<ImageObject> picture;
    // A decoder that throws is treated like one that returns nothing, so the data handle is
    // disposed on either path and the caller gets paramErr.
    try {
        picture.reset(ImageObjectFromHandle(data));
    } catch (...) {
        picture.reset();
    }
    DisposeHandle(data);
    PixMapHandle pixels = picture ? picture->GetPixMap() : nullptr;
    if (!pixels)
        return paramErr;
    Rect frame = (**pixels).bounds;
    int32_t const fw = frame.right - frame.left, fh = frame.bottom - frame.top;
    if (fw <= 0 || fh <= 0 || fw > kPePasteMaxSide || fh > kPePasteMaxSide)
        return paramErr;
    // A picture with its own mask (alpha) gives its opacity to the pixels' alpha byte, as the
    // picture classes' masks say how opaque each pixel is.
    PixMapHandle alpha = picture->GetMaskMap();
    bool hasAlpha = false;
    if (alpha) {
        // The top two bits of rowBytes are flags and must be masked off before it is used as a
        // stride.
        int32_t const rowBytes = (**alpha).rowBytes & 0x3FFF;
        uint8_t const* base = reinterpret_cast<uint8_t const*>((**alpha).baseAddr);
        // One byte other than 255 is enough. A mask that is opaque throughout counts as no alpha,
        // and the picture is then pasted whole as a rectangle.
        for (int32_t y = 0; y < fh && !hasAlpha; ++y)
            for (int32_t x = 0; x < fw; ++x)
                if (base[int64_t(y) * rowBytes + x] != 255) {
                    hasAlpha = true;
                    break;
                }
    }
    Rect area = frame;
    if (hasAlpha) {
        // Crops to the visible part, so transparent margins neither shrink nor shift the result.
        // With no visible pixel the rectangle comes back inverted, left 32000 and right 0 before
        // its offset, which the next test catches.
        IuVisibleRect(alpha, &area);
        if (area.right <= area.left || area.bottom <= area.top)
            return paramErr; // Nothing visible to paste.
    }
    int32_t w = area.right - area.left, h = area.bottom - area.top;
    if (w > kPeSize || h > kPeSize) {
        // The longer side becomes kPeSize and the other follows in proportion. A very thin picture
        // could divide down to 0, so each side is held to at least 1.
        int32_t const larger = std::max(w, h);
        w = std::max<int32_t>(1, w * kPeSize / larger);
        h = std::max<int32_t>(1, h * kPeSize / larger);
    }
    // Centred on prop point 80, 80: a height of 50 gives top 80 - 25 = 55 and bottom 105.
    Rect target { int16_t(80 - h / 2), int16_t(80 - w / 2), 0, 0 };
    target.bottom = int16_t(target.top + h);
    target.right = int16_t(target.left + w);

    // Until here a rejected picture leaves the editor unchanged. Now the old float is merged and
    // its outline dropped, and the undo copy is taken with those pixels in place.
    peMergeSelect(record);
    peDropSelect(record);
    peUpdateUndo(record);
    PeInfoRec& r = **record;
    PixMapHandle image = nullptr, mask = nullptr;
    if (OSErr err = DVF_CreatePixMap(&image, &target, nullptr, 32); err != noErr)
        return err;
    if (OSErr err = DVF_CreatePixMap(&mask, &target, gGryClrTbl, 8); err != noErr) {
        DVF_DisposePixMap(image);
        return err;
    }
    PeCopyPort port(r);
    IuBiCubeResize(pixels, area, image);
    RgnHandle selection = NewRgn();
    if (hasAlpha) {
        PixMapHandle scaled = nullptr;
        // If this map cannot be made, the selection stays empty and the check below ends the
        // paste.
        if (DVF_CreatePixMap(&scaled, &target, gGryClrTbl, 8) == noErr) {
            Rect const src = area;
            CopyBits(bitsOf(alpha), bitsOf(scaled), &src, &target, srcCopy, nullptr);
            Rect const all = target;
            // The mask takes the scaled alpha before IuMonoMask alters it, so soft edges survive
            // in the mask while the outline encloses each pixel with a non-zero alpha.
            CopyBits(bitsOf(scaled), bitsOf(mask), &all, &all, srcCopy, nullptr);
            IuMonoMask(scaled);
            (void)BitMapToRegion(selection, bitsOf(scaled)); // An empty outline leaves no selection.
            DVF_DisposePixMap(scaled);
        }
    } else {
        uint8_t* base = reinterpret_cast<uint8_t*>((**mask).baseAddr);
        int32_t const rowBytes = (**mask).rowBytes & 0x3FFF;
        // Filled row by row with w bytes, since a row may be longer than the picture is wide.
        for (int32_t y = 0; y < h; ++y)
            std::memset(base + int64_t(y) * rowBytes, 0xFF, size_t(w));
        RectRgn(selection, &target);
    }
    // The maps do not belong to the record yet, so they are freed here.
    if (EmptyRgn(selection)) {
        DisposeRgn(selection);
        DVF_DisposePixMap(image);
        DVF_DisposePixMap(mask);
        return paramErr;
    }
    // The record owns the maps and region from here on; peDropSelect or disposeRecord frees them.
    // The earlier float and outline were dropped above, so nothing is overwritten.
    r.floatImage = image;
    r.floatMask = mask;
    r.selection = selection;
    r.tool = kPeSelect;
    peDrawWindow(record);
    return noErr;
}

// The editor pastes the scrap's picture, where pictures other programs copy arrive.
static_assert(kPeScrapPicture == kScrapPictureFlavor);

// Fetches the scrap's picture and hands it to PePastePicture. A scrap without a picture, or with
// an empty one, is passed over silently.
void PePaste(WindowRef window)
{
    if (!PeRecordOf(window))
        return;
    ScrapRef scrap = nullptr;
    if (GetCurrentScrap(&scrap) != noErr)
        return;
    int32_t size = 0;
    OSStatus err = GetScrapFlavorSize(scrap, kPeScrapPicture, &size);
    if (err == noTypeErr)
        return;
    if (err == noErr && size > 0) {
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        // The call may change size, and the updated value is what goes on to PePastePicture.
        err = GetScrapFlavorData(scrap, kPeScrapPicture, &size, bytes.data());
        if (err == noErr)
            err = PePastePicture(window, bytes.data(), size_t(size));
    }
    // A picture that PePastePicture turned down is logged here too, under the same text as a
    // failed scrap read.
    if (err != noErr && err != noTypeErr)
        peLog("Reading clipboard", OSErr(err));
}

}
