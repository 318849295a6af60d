// The about box (see ab_about.h).

#include "app/ab_about.h"

#include "chat/pw_prompt.h"
#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "platform/resource/resource.h"
#include "platform/text/text.h"
#include "props/image_object.h"
#include "shell/dvf_framework.h"
#include "shell/ma_prefs.h"
#include "shell/win_tracking.h"

#include <cstring>
#include <memory>

namespace {

constexpr int16_t kAbCreditSize = 9;
constexpr int16_t kAbCreditGap = 6; // Below the version's line.

// Kept in a handle that the window's reference holds. The record owns the picture through a plain
// pointer, so AbClose has to delete it before the handle goes.
struct AbInfoRec {
    WindowRef window;
    uint8_t ready;
    ImageObject* picture; // Decoded once; null when the picture is missing or bad.
};
using AbInfoHdl = AbInfoRec**;

WindowRef g_abWindow = nullptr;

// The window is looked up against the one open about box; callers take null to mean that it is not
// theirs and do nothing.
AbInfoHdl abRecord(WindowRef window)
{
    return reinterpret_cast<AbInfoHdl>(chat::RecordOfWindow(window, g_abWindow));
}

void abSavePlace(WindowRef window)
{
    if (!maPrefs)
        return;
    Rect bounds;
    // The content's corner is kept, without the title bar, as a point in v, h order.
    GetWindowBounds(window, kWindowContentRgn, &bounds);
    maPrefs->settings.aboutBoxPos = Point { bounds.top, bounds.left };
    (void)maPrefs->Save(); // Ignored: the place is kept in memory and saved again later.
}

}

// text with its line's top at v (the baseline 3 pixels above the top plus the ascent), h its
// left: black at the eight places a pixel around, then white at its own, in "or" mode.
void abDrawText(int16_t h, int16_t v, char const* text)
{
    auto n = int16_t(std::strlen(text));
    FontInfo fi;
    GetFontInfo(&fi);
    // With v = 100 and an ascent of 12 the baseline is 109. The ascent is that of the port's
    // current font, so the caller sets font and size first.
    int16_t baseline = int16_t(v - 3 + fi.ascent);
    TextMode(srcOr);
    RGBColor const black { 0, 0, 0 };
    RGBColor const white { 0xFFFF, 0xFFFF, 0xFFFF };
    RGBForeColor(&black);
    for (int dv = -1; dv <= 1; ++dv)
        for (int dh = -1; dh <= 1; ++dh) {
            if (dv == 0 && dh == 0)
                continue;
            MoveTo(int16_t(h + dh), int16_t(baseline + dv));
            DrawText(text, 0, n);
        }
    // White goes last: in "or" mode it covers the black that the shifted copies left inside the
    // letters, and only the rim remains.
    RGBForeColor(&white);
    MoveTo(h, baseline);
    DrawText(text, 0, n);
    RGBForeColor(&black);
}

namespace {

void abCentred(Rect const& bounds, int16_t v, char const* text)
{
    // Measured in the current font and size. A 100-pixel text in 320-pixel bounds starts 110 from
    // the left; one wider than the bounds starts before their left edge and overhangs both sides.
    int16_t width = TextWidth(text, 0, int16_t(std::strlen(text)));
    abDrawText(int16_t(bounds.left + (bounds.right - bounds.left - width) / 2), v, text);
}

}

OSStatus abEvUpdate(WindowRef window, int16_t, EventRecord*, Boolean* handled)
{
    *handled = true;
    AbInfoHdl record = abRecord(window);
    // An update that comes before AbOpen has finished the record is taken as handled but draws
    // nothing.
    if (!record || !(*record)->ready)
        return noErr;
    platform::PortSaver saver;
    SetPortWindowPort(window);
    Rect bounds;
    GetWindowPortBounds(window, &bounds);
    // The background covers the whole port and so comes before the text; without a picture a plain
    // dark fill keeps the white text readable.
    if (ImageObject* picture = (*record)->picture) {
        picture->RenderInGWorld(GetWindowPort(window), &bounds, nullptr);
    } else {
        RGBColor const night { 0x1000, 0x1800, 0x3000 };
        RGBForeColor(&night);
        PaintRect(&bounds);
    }
    TextFont(applFont);
    TextSize(14);
    abCentred(bounds, int16_t(bounds.top + 2), kAbProductName);
    TextSize(10);
    int16_t const half = int16_t(bounds.top + (bounds.bottom - bounds.top) / 2);
    abCentred(bounds, half, kAbVersionText);
    FontInfo fi;
    // Still the metrics of the 10-point version line: the first credit goes below that line's
    // ascent and descent. They are read again after the size changes, for the step between
    // credits.
    GetFontInfo(&fi);
    int16_t v = int16_t(half + fi.ascent + fi.descent + kAbCreditGap);
    TextSize(kAbCreditSize);
    GetFontInfo(&fi);
    int16_t const line = int16_t(fi.ascent + fi.descent + fi.leading);
    // The credits end at the first empty string, which GetIndString also gives past the list's
    // end. A blank entry in the middle of the list would therefore hide those after it.
    for (int16_t i = 1;; ++i) {
        Str255 credit;
        GetIndString(credit, kAbWindowID, i);
        if (!credit[0])
            break;
        // The credit is a Pascal string, its length in byte 0; the copy adds the terminator that
        // abCentred's strlen needs.
        std::string const text(reinterpret_cast<char const*>(credit + 1), credit[0]);
        abCentred(bounds, v, text.c_str());
        v = int16_t(v + line);
    }
    TextSize(10);
    return noErr;
}

OSStatus abEvMouseDown(WindowRef window, int16_t part, EventRecord* event, Boolean* handled)
{
    *handled = true;
    if (!event || !abRecord(window))
        return noErr;
    switch (part) {
    case inDrag:
        DragWindow(window, event->where, nullptr);
        abSavePlace(window);
        break;
    case inGoAway:
        // True only when the button is released inside the close box. AbClose disposes of the
        // window and its record, so nothing after it in this handler may use either.
        if (TrackGoAway(window, event->where))
            AbClose(window);
        break;
    case inContent:
        AbClose(window);
        break;
    default:
        break;
    }
    return noErr;
}

void abMove(WindowRef window, int16_t, int16_t)
{
    if (abRecord(window))
        abSavePlace(window);
}

WindowRef AbWindow()
{
    return g_abWindow;
}

WindowRef AbOpen()
{
    if (g_abWindow) {
        SelectWindow(g_abWindow);
        return g_abWindow;
    }
    WinFuncRec funcs {};
    funcs.evMouseDown = abEvMouseDown;
    funcs.evUpdate = abEvUpdate;
    funcs.move = abMove;
    OSErr err = noErr;
    WindowRef window = chat::OpenRecordWindow(kAbWindowID, funcs, sizeof(AbInfoRec), Point { 0, 0 }, &err);
    if (!window)
        return nullptr;
    // Set before the window is shown, because abRecord compares against it: until then the
    // handlers find no record.
    g_abWindow = window;
    auto record = reinterpret_cast<AbInfoHdl>(GetWRefCon(window));
    (*record)->window = window;
    if (Handle data = GetResource(FourCC("PICT"), kAbWindowID)) {
        auto picture = std::make_unique<PNGImageObject>(data); // Decodes now; keeps no hold on data.
        // Only a picture that decoded passes to the record; otherwise the unique_ptr destroys the
        // object here and abEvUpdate paints its plain background.
        if (picture->GetPixMap())
            (*record)->picture = picture.release();
    }
    MsPlaceWindow(window, maPrefs ? maPrefs->settings.aboutBoxPos : Point { 0, 0 }, MsOpenPlace::Centred);
    TextFont(applFont);
    TextSize(10);
    ShowWindow(window);
    SelectWindow(window);
    (*record)->ready = 1;
    return window;
}

void AbClose(WindowRef window)
{
    AbInfoHdl record = abRecord(window);
    if (!record)
        return;
    // Cleared first, so a handler called while the window is being taken down finds no record. The
    // picture goes before the handle that points to it, and the window last.
    g_abWindow = nullptr;
    gWinTracking->CloseWindow(window);
    delete (*record)->picture;
    DisposeHandle(reinterpret_cast<Handle>(record));
    DisposeWindow(window);
}
