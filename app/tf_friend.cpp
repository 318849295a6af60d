// Tell a friend (see tf_friend.h).

#include "app/tf_friend.h"

#include "net/nw_transport.h"
#include "platform/control/control.h"
#include "platform/dialog/dialog.h"
#include "platform/event/event.h"
#include "platform/pstring.h"
#include "platform/text/text.h"
#include "platform/thread/thread.h"
#include "shell/dvf_framework.h"
#include "shell/ma_prefs.h"
#include "shell/ma_services.h"
#include "shell/win_tracking.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Shows a modal form and posts what was typed as a single HTTP request. TfOpen loops on
// ModalDialog with tfFilter, which keeps Send's state in step with the address field and turns
// Return and Enter into a Send hit. On Send, TfTarget splits the web base, TfFormBody encodes the
// fields and TfRequest joins them. NwOpenEx then gets a TfPostRec, through which tfCnctnOpen
// queues the bytes and hands the connection back for closing. The fields have to be read before
// the dialog is disposed.
enum : DialogItemIndex { kTfSend = 1, kTfCancel = 2, kTfName = 3, kTfEmail = 4, kTfMessage = 5 };
constexpr uint8_t kTfKeyReturn = 13;
constexpr uint8_t kTfKeyEnter = 3;

// The text arrives as a Pascal string: text[0] holds the length and the characters start at text +
// 1, so a field gives at most 255 bytes.
std::string tfItemText(DialogRef dialog, DialogItemIndex index)
{
    DialogItemType type = 0;
    Handle item = nullptr;
    Rect box {};
    GetDialogItem(dialog, index, &type, &item, &box);
    Str255 text;
    GetDialogItemText(item, text);
    return std::string(reinterpret_cast<char const*>(text + 1), text[0]);
}

// Null when the item cannot be had as a control; both callers test for that before touching the
// button.
ControlRef tfSendButton(DialogRef dialog)
{
    ControlRef send = nullptr;
    return GetDialogItemAsControl(dialog, kTfSend, &send) == noErr ? send : nullptr;
}

// "@" with a "." somewhere after it.
bool tfLooksLikeAddress(std::string const& email)
{
    size_t at = email.find('@');
    return at != std::string::npos && email.find('.', at + 1) != std::string::npos;
}

Boolean tfFilter(DialogRef dialog, EventRecord* event, DialogItemIndex* itemHit)
{
    // Send follows the address as typed (each key reaches the field after this filter, so the
    // next event of any kind sees it).
    if (ControlRef send = tfSendButton(dialog)) {
        ControlPartCode const state = tfLooksLikeAddress(tfItemText(dialog, kTfEmail)) ? 0 : 255;
        // The filter runs for each event, so the button is touched only when its state changes;
        // otherwise it would be redrawn over and over. 0 is enabled, 255 dimmed.
        if ((**send).contrlHilite != state)
            HiliteControl(send, state);
    }
    switch (event->what) {
    case nullEvent:
        // Other cooperative threads get time here while the modal loop holds this one.
        YieldToAnyThread();
        if (gWinTracking)
            gWinTracking->IdleProcessing();
        return false;
    case keyDown:
    case autoKey: {
        // Command combinations are left to ModalDialog, so Command-Return does not count as Send.
        if (event->modifiers & cmdKey)
            return false;
        uint8_t ch = uint8_t(event->message & charCodeMask);
        if (ch == kTfKeyReturn || ch == kTfKeyEnter) {
            *itemHit = kTfSend;
            // True makes ModalDialog return with this hit. The button's dimmed state is not looked
            // at here; TfOpen's own "@" test decides.
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

// What the open callback sends, and the connection it learns. Owned by TfOpen, which frees it on
// every path once the open returns.
struct TfPostRec {
    std::string request;
    // Stays null until tfCnctnOpen has run, which is why TfOpen tests it before closing.
    NwCnctRec* connection = nullptr;
};

// Nothing to release here: the record belongs to TfOpen.
void tfCnctnKill(NwRefCon) {}

// Queues the post on the new connection.
uint32_t tfCnctnOpen(NwCnctRec* connection, NwRefCon refcon)
{
    auto* post = reinterpret_cast<TfPostRec*>(refcon);
    post->connection = connection;
    return uint32_t(int32_t(NwQueData(connection, post->request.data(), uint32_t(post->request.size()), 0)));
}

// Works byte by byte, so a character of two UTF-8 bytes becomes two escapes: C3 A9 gives "%C3%A9".
void tfFormEncode(std::string const& utf8, std::string* out)
{
    static char const kHex[] = "0123456789ABCDEF";
    // Unsigned matters: a negative char would index before kHex and is not valid input for
    // isalnum.
    for (unsigned char c : utf8) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            *out += char(c);
        } else if (c == ' ') {
            *out += '+';
        } else {
            *out += '%';
            *out += kHex[c >> 4];
            *out += kHex[c & 15];
        }
    }
}

}

std::string TfFormBody(std::string const& name, std::string const& email, std::string const& message)
{
    std::string body;
    std::pair<char const*, std::string const*> const pairs[] = { { "name", &name }, { "email", &email }, { "msg", &message } };
    for (auto const& [key, value] : pairs) {
        if (!body.empty())
            body += '&';
        body += key;
        body += '=';
        tfFormEncode(platform::MacRomanToUtf8(*value), &body);
    }
    return body;
}

// After the scheme, "host:8080/app" gives host "host", port 8080 and kTfPath appended to "/app".
// The path and port may already be written when it returns false, so use the results only on true.
bool TfTarget(std::string const& base, std::string* host, uint16_t* port, std::string* path)
{
    constexpr char kScheme[] = "http://";
    // sizeof counts the closing zero, hence the - 1. The comparison is case-sensitive.
    if (base.compare(0, sizeof kScheme - 1, kScheme) != 0)
        return false;
    std::string rest = base.substr(sizeof kScheme - 1);
    size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    *path = (slash == std::string::npos ? std::string() : rest.substr(slash)) + kTfPath;
    *port = 80;
    size_t colon = authority.rfind(':');
    // A colon with a "]" after it lies inside a bracketed IPv6 address and starts no port: "[::1]"
    // keeps port 80, "[::1]:81" gives 81.
    if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
        char* end = nullptr;
        long p = std::strtol(authority.c_str() + colon + 1, &end, 10);
        // Rejects trailing characters ("80x") and an empty port ("host:"), which parses as 0.
        if (!end || *end || p < 1 || p > 65535)
            return false;
        *port = uint16_t(p);
        authority.resize(colon);
    }
    // The host goes on without brackets; TfRequest puts them back for the header.
    if (authority.size() > 2 && authority.front() == '[' && authority.back() == ']')
        authority = authority.substr(1, authority.size() - 2);
    *host = authority;
    return !host->empty();
}

std::string TfRequest(std::string const& host, uint16_t port, std::string const& path, std::string const& body)
{
    // Built by appending: GCC warns wrongly about "literal" + std::string temporaries here.
    std::string hostHeader;
    // A colon can only come from an IPv6 address here, and without brackets it would run into the
    // port.
    if (host.find(':') != std::string::npos)
        hostHeader.append("[").append(host).append("]");
    else
        hostHeader = host;
    if (port != 80)
        hostHeader.append(":").append(std::to_string(port));
    std::string request;
    request.append("POST ").append(path).append(" HTTP/1.0\r\nHost: ").append(hostHeader);
    request.append("\r\nUser-Agent: Brelm\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-length: ");
    // The length counts the bytes of the encoded body, so it must be taken after encoding.
    request.append(std::to_string(body.size())).append("\r\n\r\n").append(body);
    return request;
}

OSErr TfOpen()
{
    DialogRef dialog = GetNewDialog(kTfDialogID, nullptr, reinterpret_cast<WindowRef>(-1));
    if (!dialog)
        return resNotFound;
    WindowRef window = GetDialogWindow(dialog);
    MsPlaceWindow(window, shell::PfSavedPlace(&PfGenSettingRec::tellFriendPos), MsOpenPlace::Centred);
    (void)SetDialogDefaultItem(dialog, kTfSend); // Ignored: the filter presses it too.
    (void)SetDialogCancelItem(dialog, kTfCancel); // Ignored: as above.
    // Send starts dimmed; the filter sets its real state at the first event.
    if (ControlRef send = tfSendButton(dialog))
        HiliteControl(send, 255);
    ShowWindow(window);
    SelectWindow(window);
    OSErr err = noErr;
    for (;;) {
        DialogItemIndex hit = 0;
        ModalDialog(tfFilter, &hit);
        if (hit == kTfCancel)
            break;
        // Hits on other items, such as the text fields, just continue the loop.
        if (hit != kTfSend)
            continue;
        // An address without "@" keeps the dialog open.
        std::string const email = tfItemText(dialog, kTfEmail);
        if (email.find('@') == std::string::npos)
            continue;
        std::string host;
        uint16_t port = 0;
        std::string path;
        if (!TfTarget(MaGetWebBase(), &host, &port, &path)) {
            err = paramErr;
            break;
        }
        auto post = std::make_unique<TfPostRec>();
        post->request = TfRequest(host, port, path, TfFormBody(tfItemText(dialog, kTfName), email, tfItemText(dialog, kTfMessage)));
        // TfTarget gives the port in host order, and htons turns it to network order for this
        // call. The record is only lent and is freed when this pass of the loop ends.
        err = OSErr(NwOpenEx(host.c_str(), htons(port), false, tfCnctnOpen, tfCnctnKill, reinterpret_cast<NwRefCon>(post.get())));
        // The answer is never read: the connection closes now, its post handed to the system
        // (NwClose's last send), so neither a long answer nor a silent server keeps it open.
        if (err == noErr && post->connection)
            NwClose(post->connection);
        break;
    }
    // Reached after Cancel, failure and success alike; the bounds must be read while the window
    // still exists.
    if (maPrefs) {
        Rect bounds;
        GetWindowBounds(window, kWindowContentRgn, &bounds);
        maPrefs->settings.tellFriendPos = Point { bounds.top, bounds.left };
        (void)maPrefs->Save(); // Ignored: the place is kept in memory.
    }
    DisposeDialog(dialog);
    return err;
}
