// The prop import window over an asset file's favourites, and the file choice that starts an
// import.

#include "props/pi_import.h"
#include "props/prop_grid.h"

#include "platform/control/control.h"
#include "platform/files/file_write.h"
#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "platform/region/region.h"
#include "platform/text/text.h"
#include "props/image_object.h"
#include "props/pm_store.h"
#include "shell/cm_colors.h"
#include "shell/dvf_files.h"
#include "shell/dvf_framework.h"
#include "shell/dvf_offscreen.h"
#include "shell/ma_prefs.h"
#include "shell/win_tracking.h"

#include <algorithm>
#include <cstring>

namespace props {

namespace {

constexpr int16_t kPiWindowID = 1800;
constexpr int16_t kPiScrollBar = 1800;
constexpr int16_t kPiMinWidth = 136;
constexpr int16_t kPiMinHeight = 324;
// Width kept from the cells for the scroll bar. Layout, scrolling and the click test all subtract
// it, so they agree on where the cells end.
constexpr int16_t kPiBarSpace = 10;
constexpr int16_t kPiGrowMin = 100;      // A grow stops at 100 x 100.
constexpr int16_t kPiFitMinWidth = 55;   // One column and the scroll bar.
constexpr int16_t kAsCTableID = 1800;

void piLog(char const* text)
{
    if (gPmLogError)
        gPmLogError(text);
}

// Also serves a record that is only partly built: cell and colours may still be null. The handle
// goes last, since r refers into it. The window is left to the caller.
void piDispose(PiInfoHdl record)
{
    PiInfoRec& r = **record;
    if (r.cell)
        DVF_DisposeOffScreen(r.cell, r.cellDevice);
    if (r.colours)
        DisposeCTable(r.colours);
    AsClose(r.asset);
    DisposeHandle(reinterpret_cast<Handle>(record));
}

// Must run after each change of the window's size, as drawing and clicks use the columns and rows
// stored here.
void piLayOut(PiInfoHdl record)
{
    Rect port;
    GetWindowPortBounds((*record)->window, &port);
    PiLayoutRec l = PiLayout(int16_t(port.right - port.left), int16_t(port.bottom - port.top), AsNumProps((*record)->asset));
    (*record)->columns = l.columns;
    (*record)->rows = l.rows;
    if (ControlRef bar = (*record)->scrollBar) {
        SetControlMinimum(bar, 0);
        // The range is set before the value. When a taller window lowers scrollMax from 5 to 3, a
        // scroll value of 4 is pulled back to 3, so the last rows fill the window.
        SetControlMaximum(bar, l.scrollMax);
        (*record)->scrollValue = uint16_t(std::min<int>((*record)->scrollValue, l.scrollMax));
        SetControlValue(bar, int16_t((*record)->scrollValue));
        Rect bounds { int16_t(port.top - 1), int16_t(port.right - kPiBarSpace), int16_t(port.bottom - 9),
            int16_t(port.right - kPiBarSpace + 11) };
        SetControlBounds(bar, &bounds);
    }
}

// Draws the cells that meet area (all when null). A favourite without readable data leaves its
// cell blank; the others are drawn in their own cells.
void piDrawProps(PiInfoHdl record, Rect const* area)
{
    WindowRef window = (*record)->window;
    platform::PortSaver saver;
    SetPortWindowPort(window);
    // At least 1, because the loop divides by it; a very narrow window can have 0 columns.
    int const columns = std::max<int>(1, (*record)->columns);
    int const first = (*record)->scrollValue * columns;
    int const count = AsNumProps((*record)->asset);
    std::vector<uint8_t> image(size_t(kAsPropSize) * kAsPropSize), mask(image.size());
    RGBBackColor(&CMVBackClr);
    // One row more than fits is drawn, for the part row at the bottom. With 2 columns, 7 rows and
    // a scroll value of 3, the indexes run from 6 to 21.
    for (int index = first; index < first + ((*record)->rows + 1) * columns; ++index) {
        int const row = index / columns - (*record)->scrollValue, column = index % columns;
        Rect cell { int16_t(row * kAsPropSize), int16_t(column * kAsPropSize), int16_t((row + 1) * kAsPropSize),
            int16_t((column + 1) * kAsPropSize) };
        Rect meet;
        // Tested before the prop is fetched, so that a scroll by one row decodes only the cells it
        // uncovered.
        if (area && !SectRect(area, &cell, &meet))
            continue;
        AsPropRec const* prop = index < count ? AsGetProp((*record)->asset, index) : nullptr;
        // Cells past the last favourite come here too, and must be erased to remove what was drawn
        // there before.
        if (!prop) {
            EraseRect(&cell);
            continue;
        }
        // piConvertProp clears the mask but not the image, so the indexes of the previous prop are
        // wiped here.
        std::fill(image.begin(), image.end(), 0);
        piConvertProp(image.data(), mask.data(), *prop);
        // The pixels are now in the two buffers, so the loaded copy can go. This keeps at most one
        // prop loaded by the drawing, however long the list is.
        AsReleaseProp((*record)->asset, index);
        PiComposeCell(record, image.data(), mask.data());
        DVF_DisplayOffscreen((*record)->cell, &cell, nullptr, nullptr, nullptr);
    }
    RGBBackColor(&CMVBackClr);
    gWinTracking->RestoreBackground(window);
}

// Takes a row that may be out of range, such as -1 from the up button at the top. ScrollGridRows
// gets it by address, and what it leaves there is stored. When it returns false, nothing is stored
// or drawn.
void piSetScroll(PiInfoHdl record, int value)
{
    WindowRef const window = (*record)->window;
    Rect port;
    GetWindowPortBounds(window, &port);
    // The bar's strip is left out, so that only the cells are scrolled.
    Rect const area { port.top, port.left, port.bottom, int16_t(port.right - kPiBarSpace) };
    Rect box;
    if (!ScrollGridRows(window, (*record)->scrollBar, (*record)->scrollValue, &value, area, kAsPropSize, &box))
        return;
    (*record)->scrollValue = uint16_t(value);
    platform::PortSaver saver;
    SetPortWindowPort(window);
    // Needs the new scrollValue already stored, since piDrawProps works out from it which
    // favourites belong in box.
    piDrawProps(record, &box);
}

// TrackControl calls this while the mouse is held in the bar. The page areas move by a single row,
// just as the arrows do.
void piVertScrlAction(ControlRef control, ControlPartCode part)
{
    PiInfoHdl record = PiRecordOf(GetControlOwner(control));
    if (!record)
        return;
    switch (part) {
    case kControlUpButtonPart:
    case kControlPageUpPart:
        piSetScroll(record, (*record)->scrollValue - 1);
        break;
    case kControlDownButtonPart:
    case kControlPageDownPart:
        piSetScroll(record, (*record)->scrollValue + 1);
        break;
    case kControlIndicatorPart:
        piSetScroll(record, GetControlValue(control));
        break;
    default:
        break;
    }
}

void piSavePlace(WindowRef window)
{
    Rect content;
    if (maPrefs && GetWindowBounds(window, kWindowContentRgn, &content) == noErr) {
        maPrefs->settings.propImportPos = Point { content.top, content.left };
        (void)maPrefs->Save(); // Ignored: kept in memory and saved with the next change.
    }
}

// Sizes the window to the fitted size and lays it out again when its size changed; save keeps the
// size in the preferences. The layout follows the window's own size, not the saved one: another
// import window, or the raise to the opening minimum, can leave the two apart.
void piResize(WindowRef window, int16_t width, int16_t height, Boolean save)
{
    PiInfoHdl record = PiRecordOf(window);
    if (!record)
        return;
    // The asked size is rounded down to whole cells: 150 x 330 becomes 143 x 308, which is three
    // columns and seven rows.
    Point const fit = PiFitSize(width, height);
    Rect port;
    GetWindowPortBounds(window, &port);
    if (fit.h != port.right - port.left || fit.v != port.bottom - port.top) {
        SizeWindow(window, fit.h, fit.v, true);
        piLayOut(record);
        GetWindowPortBounds(window, &port);
        InvalWindowRect(window, &port); // Every cell moves: the update draws them all again.
    }
    // Compared first, so that a grow which ends at the saved size does not write the preferences
    // again.
    if (save && maPrefs && (maPrefs->settings.propImportSize.h != fit.h || maPrefs->settings.propImportSize.v != fit.v)) {
        maPrefs->settings.propImportSize = fit;
        (void)maPrefs->Save(); // Ignored: kept in memory and saved with the next change.
    }
}

void piMove(WindowRef window, int16_t, int16_t)
{
    if (PiRecordOf(window))
        piSavePlace(window);
}

OSStatus piEvMouseDown(WindowRef window, int16_t part, EventRecord* event, Boolean* handled)
{
    PiInfoHdl record = PiRecordOf(window);
    if (!record || !event)
        return noErr;
    if (handled)
        *handled = true;
    if (part == inDrag) {
        DragWindow(window, event->where, nullptr);
        piSavePlace(window);
        return noErr;
    }
    if (part == inGoAway) {
        // PiClose frees the record, so nothing may use it after this call.
        if (TrackGoAway(window, event->where))
            PiClose(window);
        return noErr;
    }
    if (part == inGrow) {
        // GrowWindow reads this as limits and not as a place: top and left are the smallest height
        // and width, bottom and right the largest.
        Rect const limits { kPiGrowMin, kPiGrowMin, 32767, 32767 };
        // 0 means that the size did not change. Otherwise the height is in the high half and the
        // width in the low half: 0x01340088 is 308 high and 136 wide.
        if (int32_t size = GrowWindow(window, event->where, &limits); size != 0)
            piResize(window, int16_t(size & 0xFFFF), int16_t(size >> 16), true);
        return noErr;
    }
    if (part != inContent)
        return noErr;
    Point local = event->where;
    {
        platform::PortSaver saver;
        // GlobalToLocal works in the current port, so this window's port must be set first.
        SetPortWindowPort(window);
        GlobalToLocal(&local);
    }
    ControlRef hit = nullptr;
    ControlPartCode controlPart = FindControl(local, window, &hit);
    if (hit && hit == (*record)->scrollBar) {
        (void)TrackControl(hit, local, controlPart == kControlIndicatorPart ? nullptr : piVertScrlAction);
        // A thumb drag is tracked without an action, so the cells move once, here, to the value
        // where the thumb was let go.
        if (controlPart == kControlIndicatorPart)
            piSetScroll(record, GetControlValue(hit));
        return noErr;
    }
    (void)PiClick(record, local);
    return noErr;
}

OSStatus piEvUpdate(WindowRef window, int16_t, EventRecord*, Boolean* handled)
{
    PiInfoHdl record = PiRecordOf(window);
    if (!record)
        return noErr;
    gWinTracking->RestoreBackground(window);
    platform::PortSaver saver;
    SetPortWindowPort(window);
    DrawControls(window);
    piDrawProps(record, nullptr);
    if (handled)
        *handled = true;
    return noErr;
}

// Fills the activate and deactivate slots, as the window looks the same in both states.
OSStatus piNothing(WindowRef, int16_t, EventRecord*, Boolean*)
{
    return noErr;
}

OSStatus piScrollWheel(WindowRef window, Point, int16_t axis, int32_t delta, Boolean* handled)
{
    PiInfoHdl record = PiRecordOf(window);
    if (!record || axis != kEventMouseWheelAxisY)
        return noErr;
    if (handled)
        *handled = true;
    // A positive delta moves towards the top: 2 at row 5 asks for row 3. The clamp keeps the
    // subtraction from overflowing.
    piSetScroll(record, (*record)->scrollValue - int(std::clamp<int32_t>(delta, -32767, 32767)));
    return noErr;
}

}

Point PiFitSize(int16_t width, int16_t height)
{
    // The 11 is taken off before rounding and put back after, so only the cells' part is cut to a
    // multiple of 44. A request of 40 x 30 rounds to nothing and is raised to 55 x 44.
    int const w = std::max<int>(0, width - 11) / kAsPropSize * kAsPropSize + 11;
    int const h = std::max<int>(0, height) / kAsPropSize * kAsPropSize;
    return Point { int16_t(std::max<int>(h, kAsPropSize)), int16_t(std::max<int>(w, kPiFitMinWidth)) };
}

// For 136 x 324 and 20 favourites: 126 / 44 gives 2 columns, 324 / 44 gives 7 rows, 10 rows are
// needed and scrollMax is 3. A 21st favourite makes it 4.
PiLayoutRec PiLayout(int16_t width, int16_t height, int count)
{
    PiLayoutRec l {};
    l.columns = int16_t(std::max(0, (width - kPiBarSpace) / kAsPropSize));
    l.rows = int16_t(std::max(0, height / kAsPropSize));
    int const columns = std::max<int>(1, l.columns);
    // Rounded up, so that a last, part row can be reached; never below 0.
    int const total = (std::max(0, count) + columns - 1) / columns;
    l.scrollMax = int16_t(std::max(0, total - l.rows));
    return l;
}

PiInfoHdl PiRecordOf(WindowRef window)
{
    Handle funcs = window && gWinTracking ? gWinTracking->GetWindowFuncs(window) : nullptr;
    // Another kind of window keeps something else in its refcon, so the mouse handler is compared
    // before the refcon is read as a record. Callers can thus pass any tracked window, or null.
    if (!funcs || reinterpret_cast<WinFuncRec*>(*funcs)->evMouseDown != piEvMouseDown)
        return nullptr;
    auto record = reinterpret_cast<PiInfoHdl>(GetWRefCon(window));
    return record && (*record)->window == window ? record : nullptr;
}

void PiComposeCell(PiInfoHdl record, uint8_t const* image, uint8_t const* mask)
{
    PixMapHandle pm = GetGWorldPixMap((*record)->cell);
    uint8_t* pixels = reinterpret_cast<uint8_t*>(GetPixBaseAddr(pm));
    int const row = GetPixRowBytes(pm);
    CTabHandle colours = (*record)->colours;
    for (int y = 0; y < kAsPropSize; ++y) {
        for (int x = 0; x < kAsPropSize; ++x) {
            uint8_t const m = mask[y * kAsPropSize + x];
            uint8_t const index = image[y * kAsPropSize + x];
            RGBColor c { 0, 0, 0 };
            if (colours && index <= (*colours)->ctSize)
                c = (*colours)->ctTable[index].rgb;
            uint8_t* p = pixels + y * row + x * 4;
            uint8_t const back[3] = { uint8_t(CMVBackClr.red >> 8), uint8_t(CMVBackClr.green >> 8),
                uint8_t(CMVBackClr.blue >> 8) };
            uint8_t const fore[3] = { uint8_t(c.red >> 8), uint8_t(c.green >> 8), uint8_t(c.blue >> 8) };
            p[0] = 0;
            // A mask of 255 gives the prop's colour and 0 the background's, both exactly. Between
            // them the two are mixed: 200 over 100 at mask 64 gives 31900 / 255, which is 125.
            for (int k = 0; k < 3; ++k)
                p[1 + k] = uint8_t((fore[k] * m + back[k] * (255 - m)) / 255);
        }
    }
}

int PiClick(PiInfoHdl record, Point local)
{
    Rect port;
    GetWindowPortBounds((*record)->window, &port);
    if (local.h < 0 || local.v < 0 || local.h >= port.right - kPiBarSpace || (*record)->columns <= 0)
        return paramErr;
    int const column = local.h / kAsPropSize;
    // Catches the strip between the last column and the scroll bar, which would otherwise count as
    // the first cell of the next row.
    if (column >= (*record)->columns)
        return paramErr;
    // With 2 columns and a scroll value of 3, a click at h 50, v 100 is in column 1 of row 3 + 2,
    // which is index 11. An index past the last favourite makes piConvertToBrelm return -1.
    int const index = ((*record)->scrollValue + local.v / kAsPropSize) * (*record)->columns + column;
    Handle prop = nullptr;
    OSErr err = piConvertToBrelm((*record)->asset, index, &prop);
    if (err != noErr)
        return err;
    // The record is not read after the callback, which may therefore close the window.
    if ((*record)->import)
        (*record)->import(prop, (*record)->refcon, 1); // The callback keeps the record.
    else
        DisposeHandle(prop);
    return noErr;
}

// The asset belongs to this function from the call on, so each failure path closes it, directly or
// through piDispose.
WindowRef piOpenAsset(WindowRef owner, PiImportProc import, PiCloseProc close, uintptr_t refcon, AsAsset asset)
{
    if (!asset || !gWinTracking) {
        AsClose(asset);
        return nullptr;
    }
    WinFuncRec funcs {};
    funcs.kind = kWinKindFloating;
    funcs.evMouseDown = piEvMouseDown;
    funcs.evUpdate = piEvUpdate;
    funcs.evActivate = piNothing;
    funcs.evDeActivate = piNothing;
    funcs.resize = piResize;
    funcs.move = piMove;
    funcs.scrollWheel = piScrollWheel;
    WindowRef window = gWinTracking->CreateTrackWindow(kPiWindowID, &funcs);
    if (!window) {
        AsClose(asset);
        return nullptr;
    }
    // The resize slot brings a grow box and zoom boxes; this window grows but has no ideal size.
    (void)ChangeWindowAttributes(window, 0, kWindowFullZoomAttribute); // Ignored: the window was just made.
    // Cleared, so that piDispose can tell by null what has not been made yet.
    auto record = reinterpret_cast<PiInfoHdl>(NewHandleClear(sizeof(PiInfoRec)));
    if (!record) {
        AsClose(asset);
        gWinTracking->CloseWindow(window);
        DisposeWindow(window);
        return nullptr;
    }
    (*record)->window = window;
    (*record)->owner = owner;
    (*record)->refcon = refcon;
    (*record)->import = import;
    (*record)->close = close;
    (*record)->asset = asset;
    (*record)->colours = GetCTable(kAsCTableID);
    // From here PiRecordOf finds the record, and the asset is freed with it.
    SetWRefCon(window, SRefCon(record));
    platform::PortSaver saver;
    SetPortWindowPort(window);
    TextFont(applFont);
    TextSize(10);
    Point size = maPrefs ? maPrefs->settings.propImportSize : Point { kPiMinHeight, kPiMinWidth };
    // A saved size can be smaller than the opening minimum, since a grow may go below it; it is
    // raised here but not saved.
    size.h = std::max(size.h, kPiMinWidth);
    size.v = std::max(size.v, kPiMinHeight);
    SizeWindow(window, size.h, size.v, true);
    MsPlaceWindow(window, shell::PfSavedPlace(&PfGenSettingRec::propImportPos), MsOpenPlace::BesideAnchor, owner);
    Rect cell { 0, 0, kAsPropSize, kAsPropSize };
    if (DVF_CreateOffScreen(&cell, 32, nullptr, &(*record)->cell, &(*record)->cellDevice) != 0) {
        gWinTracking->CloseWindow(window);
        // Cleared before the record is freed, so that a handler called while the window goes away
        // finds no record.
        SetWRefCon(window, 0);
        piDispose(record);
        DisposeWindow(window);
        return nullptr;
    }
    (*record)->scrollBar = GetNewControl(kPiScrollBar, window);
    if (ControlRef bar = (*record)->scrollBar) {
        SetControlReference(bar, kPiScrollBar);
        SetControlAction(bar, piVertScrlAction);
    }
    // Needs both the final window size and the scroll bar, so it comes after them and before the
    // window is shown.
    piLayOut(record);
    (*record)->laidOut = 1;
    ShowWindow(window);
    DrawControls(window);
    piDrawProps(record, nullptr);
    return window;
}

void PiClose(WindowRef window)
{
    PiInfoHdl record = PiRecordOf(window);
    if (!record)
        return;
    // Called while the window and record still exist; a window that is not an import window never
    // gets this far.
    if ((*record)->close)
        (*record)->close((*record)->refcon);
    gWinTracking->CloseWindow(window);
    SetWRefCon(window, 0);
    piDispose(record);
    DisposeWindow(window);
}

WindowRef PiOpenFile(WindowRef owner, PiImportProc import, PiCloseProc close, uintptr_t refcon, std::string const& path)
{
    std::vector<uint8_t> bytes;
    if (OSErr err = platform::ReadFileBounded(path, kAsMaxFileBytes, &bytes); err != noErr) {
        piLog("Importing image");
        return nullptr;
    }
    Handle data = nullptr;
    // The picture tests want a handle, so the bytes are copied into one. The vector is kept
    // because an asset takes it over without another copy.
    if (PtrToHand(bytes.data(), &data, Size(bytes.size())) != noErr) {
        piLog("Importing image");
        return nullptr;
    }
    // No file types here: a picture is known by its content, else the file is tried as an asset.
    bool const picture = IsGIF(data) || IsPNG(data) || IsJPEG(data);
    if (picture) {
        Handle prop = nullptr;
        char const* text = nullptr;
        // Each failure of PiImportPicture sets text, so the log call below has something to show.
        if (PiImportPicture(data, &prop, &text) == noErr) {
            if (import)
                import(prop, refcon, 1);
            else
                DisposeHandle(prop);
        } else {
            piLog(text);
        }
        DisposeHandle(data);
        return nullptr;
    }
    DisposeHandle(data);
    AsAsset asset = nullptr;
    if (AsOpenBytes(std::move(bytes), &asset) != noErr) {
        piLog("Could not load file");
        return nullptr;
    }
    return piOpenAsset(owner, import, close, refcon, asset);
}

WindowRef PiOpen(WindowRef owner, PiImportProc import, PiCloseProc close, uintptr_t refcon)
{
    static OSType const kTypes[] = { FourCC("mAst"), FourCC("JPEG"), FourCC("PNGf"), 0x00474946 };
    // Each extension ends with a zero, and the literal's own closing zero ends the list.
    static char const kExtensions[] = "jpg\0png\0gif\0prp\0";
    OpenFileReply reply {};
    DVF_GetFile(4, kTypes, &reply, kExtensions);
    if (!reply.chosen)
        return nullptr;
    char path[1024];
    if (GetFilePath(&reply.file, path, sizeof path) != noErr)
        return nullptr;
    return PiOpenFile(owner, import, close, refcon, path);
}

}
