// The status line of a chat window.

#include "chat/cw_status.h"

#include "chat/cw_room3d.h"
#include "chat/cw_window.h"

#include "platform/control/control.h"
#include "platform/qd/qd.h"
#include "platform/resource/resource.h"
#include "platform/text/text.h"
#include "shell/dvf_framework.h"
#include "shell/lg_log.h"
#include "shell/ma_prefs.h"
#include "shell/win_tracking.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr RGBColor kCwBlack { 0, 0, 0 };
constexpr RGBColor kCwWhite { 0xFFFF, 0xFFFF, 0xFFFF };
// FIXME: the interface colours' CMTextGrnClr, once the module of shared colours exists.
constexpr RGBColor kCwStatusGreen { 0, 0xFFFF, 0 };
constexpr int16_t kCwLabelLeft = 35;
constexpr int16_t kCwValueGap = 40;
constexpr int16_t kCwLine3EraseLeft = 34;

// Whether the window shows its room in 3-D; if so its next frame is asked for.
bool cwIn3D(WindowRef window)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record || !(*record)->glContext)
        return false;
    // Callers draw nothing themselves once this returns true, so without this request a changed
    // text would wait for some other cause to redraw the view.
    chat::WantFrame3D(record);
    return true;
}

// Holds the attached records by plain pointer and owns none of them, so a record must be detached
// before its memory goes away.
std::vector<CwStatusRec*>& cwStatusList()
{
    static std::vector<CwStatusRec*> list;
    return list;
}

std::string cwPString(unsigned char const* s)
{
    return std::string(reinterpret_cast<char const*>(s + 1), s[0]);
}

// What the chat window holds, read where it holds it.
char const* cwName(char const* held) { return held ? held : ""; }
uint16_t cwCount(uint16_t const* held) { return held ? *held : 0; }

std::string cwLabel(int16_t index)
{
    Str255 label;
    // Zeroed first, so a label that is not filled in comes out empty instead of as stack contents.
    label[0] = 0;
    GetIndString(label, kCwStatusLabelsID, index);
    return cwPString(label);
}

// Draws at the pen and leaves it after the text, which lets consecutive calls build one line in
// several colours. At most 255 bytes are drawn.
void cwDrawText(std::string const& text, RGBColor const& colour)
{
    RGBForeColor(&colour);
    DrawText(text.data(), 0, int16_t(std::min<size_t>(text.size(), 255)));
}

// The port's text style for the status line, and the line geometry from it.
struct CwStatusFontRec {
    int16_t baseline1;
    int16_t lineHeight;
};

CwStatusFontRec cwSetStatusFont(CwStatusRec const* status)
{
    TextFont(applFont);
    TextSize(int16_t(maPrefs ? maPrefs->settings.smallTextSize : 10));
    // srcCopy paints each character's background too, so the back colour has to be black whenever
    // status text is drawn.
    TextMode(srcCopy);
    FontInfo fi;
    GetFontInfo(&fi);
    int16_t h = int16_t(fi.ascent + fi.descent + fi.leading);
    return { int16_t(status->statusRect.top + fi.ascent + fi.leading), h };
}

// Line 3 (steps 3 of setting and 4 of drawing): the status text centred, or the user counts
// while connected, or nothing.
void cwDrawLine3(CwStatusRec const* status, CwStatusFontRec const& font, bool erase)
{
    Rect const& r = status->statusRect;
    int16_t baseline = int16_t(font.baseline1 + 2 * font.lineHeight);
    RGBBackColor(&kCwBlack);
    if (erase) {
        Rect band { int16_t(r.top + 2 * font.lineHeight), int16_t(r.left + kCwLine3EraseLeft), r.bottom, r.right };
        EraseRect(&band);
    }
    if (status->statusText[0]) {
        int16_t width = TextWidth(status->statusText + 1, 0, status->statusText[0]);
        // For left 200, right 500 and a width of 80 the text starts at 200 + 150 - 40 = 310. A
        // text wider than the rect starts left of it and relies on the caller's clip.
        MoveTo(int16_t(r.left + (r.right - r.left) / 2 - width / 2), baseline);
        cwDrawText(cwPString(status->statusText), kCwStatusGreen);
    } else if (status->connected) {
        char count[24];
        MoveTo(int16_t(r.left + kCwLabelLeft), baseline);
        cwDrawText(cwLabel(3), kCwWhite);
        std::snprintf(count, sizeof count, " %d ", int(cwCount(status->roomUsers)));
        cwDrawText(count, kCwStatusGreen);
        cwDrawText(cwLabel(4), kCwWhite);
        if (cwCount(status->worldUsers) == 0)
            std::snprintf(count, sizeof count, " ??");
        else
            std::snprintf(count, sizeof count, " %d", int(cwCount(status->worldUsers)));
        cwDrawText(count, kCwStatusGreen);
    }
}

// Keeps the port's clip, colours and text style across the status drawing.
class CwPortStateSaver {
public:
    // Saves whichever port is current, so create it after switching to the window's port. Declared
    // after the PortSaver, it is destroyed first and restores this port's settings before the
    // caller's port returns.
    CwPortStateSaver()
    {
        GetPort(&m_port);
        GetClip(m_clip.get());
        GetForeColor(&m_fore);
        GetBackColor(&m_back);
        m_font = m_port->txFont;
        m_size = m_port->txSize;
        m_mode = m_port->txMode;
    }
    ~CwPortStateSaver()
    {
        // Must come first: the calls below act on the current port.
        SetPort(m_port);
        SetClip(m_clip.get());
        RGBForeColor(&m_fore);
        RGBBackColor(&m_back);
        TextFont(m_font);
        TextSize(m_size);
        TextMode(m_mode);
    }
    CwPortStateSaver(CwPortStateSaver const&) = delete;
    CwPortStateSaver& operator=(CwPortStateSaver const&) = delete;

private:
    GrafPtr m_port {};
    platform::UniqueRgn m_clip;
    RGBColor m_fore {};
    RGBColor m_back {};
    int16_t m_font { 0 };
    int16_t m_size { 0 };
    int16_t m_mode { 0 };
};

}

void CwStatusAttach(CwStatusRec* status)
{
    if (!status)
        return;
    auto& list = cwStatusList();
    // Drops the record itself and any other for the same window, so a window has at most one
    // entry. Records with a null window do not displace each other.
    list.erase(std::remove_if(list.begin(), list.end(),
                   [status](CwStatusRec* s) { return s == status || (status->window && s->window == status->window); }),
        list.end());
    list.push_back(status);
}

void CwStatusDetach(CwStatusRec* status)
{
    auto& list = cwStatusList();
    list.erase(std::remove(list.begin(), list.end(), status), list.end());
}

CwStatusRec* CwStatusFind(WindowRef window)
{
    // Without this check a null window would match an attached record whose window is not set yet.
    if (!window)
        return nullptr;
    for (CwStatusRec* s : cwStatusList()) {
        if (s->window == window)
            return s;
    }
    return nullptr;
}

void CwSetStatus(WindowRef window, ConstStr255Param text, Boolean log)
{
    CwStatusRec* status = CwStatusFind(window);
    if (!status || !IsValidWindowPtr(window))
        return;
    platform::PortSaver portSaver;
    SetPortWindowPort(window);
    if (!text || text[0] == 0) {
        status->statusText[0] = 0;
    } else if (std::memcmp(text, status->statusText, size_t(text[0]) + 1) != 0) {
        if (log)
            LgLogSysMsg(status->logWindow, "%.*s", int(text[0]), reinterpret_cast<char const*>(text + 1));
        // Copies the length byte and the text; at most 256 bytes, which Str255 holds.
        std::memcpy(status->statusText, text, size_t(text[0]) + 1);
    }
    if (cwIn3D(window))
        return;
    SetPortWindowPort(window); // The log may have made its own port current.
    CwPortStateSaver state;
    CwStatusFontRec font = cwSetStatusFont(status);
    ClipRect(&status->statusRect);
    // Runs even when the text is unchanged, so a repeated call also refreshes the user counts.
    cwDrawLine3(status, font, true);
}

void cwDrawStatus(CwStatusRec* status, int16_t gl)
{
    if (!status || !status->window || !IsValidWindowPtr(status->window))
        return;
    if (gl != 0) {
        chat::DrawStatus3D(status);
        return;
    }
    WindowRef window = status->window;
    // A window showing its room in 3-D draws the status in its next frame.
    if (cwIn3D(window))
        return;
    platform::PortSaver portSaver;
    SetPortWindowPort(window);
    CwPortStateSaver state;
    Rect const& r = status->statusRect;
    RGBBackColor(&kCwBlack);
    RGBForeColor(&kCwWhite);
    EraseRect(&r);
    // Follows the erase, which would wipe any control overlapping the status rect.
    DrawControls(window);
    if (gWinTracking)
        gWinTracking->RestoreBackground(window);
    DVF_Frame3d(&r, 3);
    RGBBackColor(&kCwBlack);
    // Clips only now, so the controls and frame above are drawn under the port's own clip.
    ClipRect(&r);

    CwStatusFontRec font = cwSetStatusFont(status);
    char const* values[2] = { cwName(status->siteName), cwName(status->roomName) };
    for (int16_t i = 0; i < 2; ++i) {
        int16_t baseline = int16_t(font.baseline1 + i * font.lineHeight);
        std::string label = cwLabel(int16_t(i + 1));
        MoveTo(int16_t(r.left + kCwLabelLeft), baseline);
        cwDrawText(label, kCwWhite);
        if (values[i][0]) {
            // The label starts at 35 and the name at the label's width + 40, leaving 5 pixels
            // between them: with left 200 and a label 30 wide, the label covers 235 to 265 and the
            // name starts at 270.
            MoveTo(int16_t(r.left + TextWidth(label.data(), 0, int16_t(label.size())) + kCwValueGap), baseline);
            cwDrawText(values[i], kCwStatusGreen);
        }
    }
    // No erase needed, as the whole rect was cleared above.
    cwDrawLine3(status, font, false);
}

// The decimal is the remainder times 10 over the unit, cut off and so never above 9: 1536 gives
// "1.5K" and 1,048,575 gives "1023.9K", not "1024.0K".
char* cwSizeStr(char* out, uint64_t bytes)
{
    constexpr uint64_t kK = 1024;
    constexpr uint64_t kM = 1024 * 1024;
    if (bytes < kK)
        std::snprintf(out, kCwSizeStrLen, "%" PRIu64, bytes);
    else if (bytes < kM)
        std::snprintf(out, kCwSizeStrLen, "%" PRIu64 ".%" PRIu64 "K", bytes / kK, (bytes % kK) * 10 / kK);
    else
        std::snprintf(out, kCwSizeStrLen, "%" PRIu64 ".%" PRIu64 "M", bytes / kM, (bytes % kM) * 10 / kM);
    return out;
}

namespace chat {

// Repeats the choices and spacing of cwDrawLine3 without needing a port, so change both together.
// With 5 in the room and 12 in the world it gives label 3, " 5 ", label 4, " 12".
std::string StatusLine3Text(CwStatusRec const* status)
{
    if (status->statusText[0])
        return cwPString(status->statusText);
    if (!status->connected)
        return {};
    char line[64];
    std::snprintf(line, sizeof line, " %d ", int(cwCount(status->roomUsers)));
    std::string out = cwLabel(3) + line + cwLabel(4);
    if (cwCount(status->worldUsers) == 0) {
        out += " ??";
    } else {
        out += ' ';
        out += std::to_string(cwCount(status->worldUsers));
    }
    return out;
}

bool AnyStatusShows(std::string const& macRomanText)
{
    for (CwStatusRec const* s : cwStatusList()) {
        for (std::string const& line : { std::string(cwName(s->siteName)), std::string(cwName(s->roomName)), StatusLine3Text(s) }) {
            if (line.find(macRomanText) != std::string::npos)
                return true;
        }
    }
    return false;
}

}
