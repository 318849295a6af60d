// The update notice and its dialog (see up_update.h).

#include "app/up_update.h"

#include "chat/cw_window.h"
#include "platform/control/control.h"
#include "platform/dialog/dialog.h"
#include "platform/event/event.h"
#include "platform/ic/ic.h"
#include "platform/pstring.h"
#include "shell/dvf_framework.h"

#include <algorithm>
#include <cstring>
#include <string>

// Reads an update notice, and when it names a version newer than the running one, asks the user
// what to do and may open a web page. UpOpen copies the notice out of its handle, UpReadNotice
// parses it with these token tables into an UpNoticeRec, and a modal loop with upFilter takes the
// choice. upLaunch then opens the page, and the result tells the caller whether to go on or quit.
// UpOpen has to set g_upRequired before the loop, since the filter reads it.
XML_CmndTokens const UPCommandTokens[1] = { { "module", 0 } };
char const UPParmTokens[3][kXmlNameSize] = { "minver", "curver", "src" };

namespace {

// Positions in UPParmTokens, compared with parm->index in UpReadNotice; the table and these values
// must change together.
enum : int32_t { kUpMinver = 0, kUpCurver = 1, kUpSrc = 2 };
enum : DialogItemIndex { kUpDownload = 1, kUpLater = 2, kUpQuitItem = 3, kUpMessage = 4 };
constexpr uint8_t kUpKeyReturn = 13;
constexpr uint8_t kUpKeyEnter = 3;
constexpr uint8_t kUpKeyEscape = 27;

// When set, upLaunch calls it in place of ICLaunchURL.
UpLauncherProc g_launcher;

// The page's address from the attribute: between double quotes when it starts with one (an
// unterminated quote gives none), else the whole text; longer than kUpMaxSource gives none.
std::string upSource(char const* value)
{
    std::string text = value;
    if (!text.empty() && text[0] == '"') {
        size_t end = text.find('"', 1);
        if (end == std::string::npos)
            return {};
        // Text after the closing quote is dropped: for "abc" in quotes followed by more, end is 4
        // and the three characters from 1 are kept.
        text = text.substr(1, end - 1);
    }
    // An address that comes out empty later fails upSchemeOpens, so upLaunch returns paramErr.
    return text.size() > kUpMaxSource ? std::string() : text;
}

// Every CR and every LF ends a line; each line is followed by a CR.
std::string upMessage(char const* text, size_t length)
{
    std::string out;
    std::string line;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        // A CR LF pair counts as two line ends: "a", CR, LF, "b" becomes "a", CR, CR, "b", CR.
        if (c == '\r' || c == '\n') {
            out += line;
            out += '\r';
            line.clear();
        } else {
            line += c;
        }
    }
    // Closes a last line that had no line end; text that ended with one gets nothing more.
    if (!line.empty()) {
        out += line;
        out += '\r';
    }
    return out;
}

bool upSchemeOpens(std::string const& url)
{
    size_t colon = url.find(':');
    if (colon == std::string::npos)
        return false;
    std::string scheme = url.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return (scheme == "http" || scheme == "https") && url.compare(colon, 3, "://") == 0;
}

OSStatus upLaunch(std::string const& url)
{
    // Only web pages open: a notice from the network must not start any other handler.
    if (!upSchemeOpens(url))
        return paramErr;
    // Comes after the scheme test, so a replacement launcher also gets web addresses only.
    if (g_launcher)
        return g_launcher(url);
    // Start and end mark the part of the text that holds the address, here all of it.
    long start = 0;
    long end = long(url.size());
    return ICLaunchURL(gICInst, reinterpret_cast<ConstStr255Param>("\0"), url.data(), long(url.size()), &start, &end);
}

bool g_upRequired = false;

Boolean upFilter(DialogRef dialog, EventRecord* event, DialogItemIndex* itemHit)
{
    if (event->what != keyDown && event->what != autoKey)
        return false;
    if (event->modifiers & cmdKey)
        return false;
    uint8_t ch = uint8_t(event->message & charCodeMask);
    if (ch == kUpKeyReturn || ch == kUpKeyEnter) {
        *itemHit = kUpDownload;
        return true;
    }
    if (ch == kUpKeyEscape) {
        // Later is dimmed when the update is required: Escape then does nothing at all.
        if (g_upRequired) {
            // Blanking the event leaves ModalDialog no Escape key to act on itself.
            event->what = nullEvent;
            return false;
        }
        *itemHit = kUpLater;
        return true;
    }
    (void)dialog;
    return false;
}

}

// Takes one to eight hex digits after an optional "0x", with nothing following. On failure *value
// stays untouched, which UpReadNotice relies on.
bool UpParseVersion(char const* text, uint32_t* value)
{
    if (!text)
        return false;
    char const* p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        p += 2;
    size_t digits = std::strspn(p, "0123456789abcdefABCDEF");
    // Eight hex digits fill the 32 bits; more would push the top ones out.
    if (digits == 0 || digits > 8 || p[digits] != 0)
        return false;
    uint32_t v = 0;
    for (size_t i = 0; i < digits; ++i) {
        char c = p[i];
        // Setting bit 0x20 lowercases a letter, so "B" and "b" both give 11.
        uint32_t d = c <= '9' ? uint32_t(c - '0') : uint32_t((c | 0x20) - 'a' + 10);
        // "1A2" builds up as 1, 0x1A, 0x1A2, which is 418.
        v = (v << 4) | d;
    }
    *value = v;
    return true;
}

// Walks all commands until the cursor is null or a parse fails. With several "module" commands,
// the message is the last one's, and later valid attributes replace earlier ones.
UpNoticeRec UpReadNotice(char const* text)
{
    UpNoticeRec notice;
    if (!text)
        return notice;
    char const* cursor = text;
    shell::XmlCloseTagIndex index(text);
    while (cursor) {
        XML_CmndRec* cmd = nullptr;
        int32_t err = XML_ParseCommand(&cursor, &cmd, 1, UPCommandTokens, 3, UPParmTokens, nullptr, &index);
        if (cmd && err == noErr && cmd->index == 0) {
            for (XML_ParmRec* parm = cmd->parms; parm; parm = parm->next) {
                if (parm->index == kUpMinver)
                    (void)UpParseVersion(parm->value, &notice.minver); // Ignored: a bad value changes nothing.
                else if (parm->index == kUpCurver)
                    (void)UpParseVersion(parm->value, &notice.curver); // Ignored: as above.
                else if (parm->index == kUpSrc)
                    notice.src = upSource(parm->value);
            }
            notice.message = upMessage(cmd->text, cmd->length);
        }
        // Disposed before the error test, so a command that came with an error is freed too. The
        // values needed were copied into the notice above.
        XML_DisposeCommand(cmd);
        if (err != noErr)
            break;
    }
    return notice;
}

void UpSetLauncher(UpLauncherProc launcher)
{
    g_launcher = std::move(launcher);
}

int16_t UpOpen(Handle notice)
{
    if (!notice)
        return kUpNothingNewer;
    // Locked because a relocatable block could move while its bytes are copied.
    HLock(notice);
    Size const size = GetHandleSize(notice);
    // The block need not end in a zero: strnlen stops at the first zero or at the handle's size.
    std::string const text(*notice, strnlen(*notice, size_t(size)));
    HUnlock(notice);
    UpNoticeRec const n = UpReadNotice(text.c_str());
    // Only curver decides whether there is news; an equal version counts as nothing newer.
    if (n.curver <= kUpRunningVersion)
        return kUpNothingNewer;
    DialogRef dialog = GetNewDialog(kUpDialogID, nullptr, reinterpret_cast<WindowRef>(-1));
    if (!dialog)
        return kUpGoOn;
    // A minver equal to the running version leaves the update optional.
    bool const required = n.minver > kUpRunningVersion;
    MsPlaceWindow(GetDialogWindow(dialog), Point { 0, 0 }, MsOpenPlace::Centred);
    Str255 message;
    // A Str255 holds at most 255 characters, so the message is cut first.
    platform::ToPascal(n.message.substr(0, kUpMaxShown).c_str(), message);
    DialogItemType type = 0;
    Handle item = nullptr;
    Rect box {};
    GetDialogItem(dialog, kUpMessage, &type, &item, &box);
    SetDialogItemText(item, message);
    (void)SetDialogDefaultItem(dialog, kUpDownload); // Ignored: the filter presses it too.
    ControlRef later = nullptr;
    if (required && GetDialogItemAsControl(dialog, kUpLater, &later) == noErr && later)
        HiliteControl(later, 255);
    ShowWindow(GetDialogWindow(dialog));
    SelectWindow(GetDialogWindow(dialog));
    g_upRequired = required;
    DialogItemIndex hit = 0;
    while (hit != kUpDownload && hit != kUpLater && hit != kUpQuitItem) {
        ModalDialog(upFilter, &hit);
        // Later is refused here as well as dimmed, so the loop goes on for a required update.
        if (hit == kUpLater && required)
            hit = 0;
        // Checked after each return from ModalDialog; a quit signal overrides whatever was hit,
        // Download included.
        if (platform::QuitSignalled())
            hit = kUpQuitItem;
    }
    DisposeDialog(dialog);
    if (hit == kUpLater)
        return kUpGoOn;
    if (hit == kUpQuitItem)
        return kUpQuit;
    // An opened page leads to quitting; after a failure the program quits only when the update is
    // required.
    if (OSStatus err = upLaunch(n.src); err != noErr) {
        CwLogError(CwActive(), "updating software", err);
        return required ? kUpQuit : kUpGoOn;
    }
    return kUpQuit;
}
