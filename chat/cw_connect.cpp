// Connecting to a world, the log-on, the clearing of the world state and the world messages
// around the log-on.

#include "chat/cw_props.h"
#include "chat/cw_scripts.h"
#include "chat/cw_connect.h"
#include "chat/cw_lists.h"
#include "chat/cw_sounds.h"
#include "chat/pw_prompt.h"
#include "chat/cw_users.h"

#include "net/ca_cache.h"
#include "net/dv_community.h"
#include "shell/ma_bookmarks.h"

#include "chat/cw_room.h"
#include "chat/cw_roomdesc.h"
#include "chat/cw_requests.h"
#include "chat/cw_upload.h"
#include "platform/be_writer.h"
#include "platform/dialog/dialog.h"
#include "platform/ic/ic.h"
#include "platform/memory/memory.h"
#include "platform/pstring.h"
#include "platform/resource/resource.h"
#include "shell/dvf_errors.h"
#include "shell/dvf_framework.h"
#include "shell/ma_prefs.h"
#include "shell/ma_sound.h"
#include "shell/ma_soundlist.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace {

chat::ErrorReporter g_reporter = nullptr;

constexpr char const* kCwConnectingText = "Connecting...";
constexpr char const* kCwTerminatedText = "Connection terminated";
constexpr char const* kCwUpdatingRoomText = "Updating room description...";

// Private-address prefixes of base URLs, compared with the text right after "://".
constexpr char const* kCwPrivatePrefixes[] = { "10.", "172.", "192.168.", "127.0.0.1", "0.0.0.0" };

void cwStatus(CwInfoHdl record, char const* text, bool log)
{
    Str255 p;
    platform::ToPascal(text ? text : "", p);
    CwSetStatus((*record)->window, p, log);
}

// Copies a C string into a fixed field, cut to fit with its terminator.
template<size_t N>
void cwCopyField(char (&field)[N], std::string const& text)
{
    size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    field[n] = 0;
}

// The address a world URL's text after "://" connects to, as "host:port" ("[host]:port" for an
// IPv6 address); the text itself when it names none, with a password in it masked.
std::string cwConnectAddress(char const* address)
{
    net::NwAddressRec parsed;
    if (!net::ParseWorldAddress(address, &parsed))
        return net::UrlForDisplay(address, 255);
    std::string host = parsed.host.find(':') != std::string::npos ? "[" + parsed.host + "]" : parsed.host;
    return host + ":" + std::to_string(parsed.port);
}

void cwReportError(CwInfoHdl record, long error, char const* address)
{
    // The user learns which world did not answer, not only why.
    std::string const subject = cwConnectAddress(address);
    if (g_reporter) {
        g_reporter(kErrorStrListID, chat::kCwCannotConnectIndex, error, subject.c_str());
        return;
    }
    CwLogError((*record)->window, ("opening the connection to " + subject).c_str(), error);
}

// The world's host as cwFixUrl puts it in: the world URL after "://" and after the user part, up
// to the first ":" or "/" (a bracketed IPv6 address whole).
std::string cwWorldHost(std::string const& worldURL)
{
    auto sep = worldURL.find("://");
    if (sep == std::string::npos)
        return {};
    std::string rest = worldURL.substr(sep + 3);
    std::string authority = rest.substr(0, rest.find('/'));
    if (auto at = authority.rfind('@'); at != std::string::npos)
        rest.erase(0, at + 1);
    if (!rest.empty() && rest[0] == '[') {
        auto close = rest.find(']');
        return close == std::string::npos ? std::string() : rest.substr(0, close + 1);
    }
    return rest.substr(0, rest.find_first_of(":/"));
}

// The transport's close procedure: the peer or the network ended the connection.
void cwConnectionClosed(NwRefCon refcon)
{
    auto record = reinterpret_cast<CwInfoHdl>(refcon);
    if (!record || !platform::IsValidHandle(reinterpret_cast<Handle>(record)) || (*record)->tag != kCwTag)
        return;
    (void)CwKillConnection(record); // Always 0.
}

// A content-settings gate closed the world: say why, end the connection, clear the state.
OSErr cwGateClosed(CwInfoHdl record, char const* text)
{
    CwLogErrMessage((*record)->window, text);
    chat::CwDropConnection(record); // Clears the world state too.
    return kCwGateClosedErr;
}

bool cwRatingsEnforced()
{
    return maPrefs && maPrefs->contentSettings.ratingsEnforced;
}

}

void chat::SetErrorReporter(ErrorReporter reporter)
{
    g_reporter = reporter;
}

// ---- URLs ----------------------------------------------------------------------------------------

chat::WorldLogonRec chat::SplitWorldURL(char const* url)
{
    WorldLogonRec out {};
    std::string text = url ? url : "";
    auto sep = text.find("://");
    if (sep == std::string::npos)
        return out;
    std::string rest = text.substr(sep + 3);
    std::string authority = rest.substr(0, rest.find('/'));
    if (auto at = authority.rfind('@'); at != std::string::npos) {
        std::string user = authority.substr(0, at);
        std::string password;
        if (auto colon = user.find(':'); colon != std::string::npos) {
            password = user.substr(colon + 1);
            user.resize(colon);
        }
        cwCopyField(out.user, user);
        cwCopyField(out.password, password);
    }
    auto slash = text.rfind('/');
    if (slash != std::string::npos && slash >= 9 && (slash + 1 >= text.size() || text[slash + 1] != '?')) {
        char const* digits = text.c_str() + slash + 1;
        char* end = nullptr;
        errno = 0;
        unsigned long room = std::strtoul(digits, &end, 10);
        // A number past what the field holds is no room the world has: it chooses.
        out.room = (end != digits && errno == 0 && room <= 0xFFFF && *digits != '-' && *digits != '+') ? uint16_t(room) : 0;
    }
    return out;
}

void chat::BuildLogonRecord(WorldLogonRec const& logon, uint8_t out[kCwLogonSize])
{
    platform::BeWriter w(out, kCwLogonSize);
    if (maPrefs) {
        PfGenSettingRec const& s = maPrefs->settings;
        std::memcpy(out, s.installID, 16);
        std::memcpy(out + 32, s.userName, 33);
        out[32 + 32] = 0; // A stored name always ends within its field.
        w.U16At(66, s.ownVoice);
        w.U32At(68, s.faceColor);
        w.U16At(72, s.faceNbr);
    }
    // The world knows a community member by this hash; 0 for a user not logged in to the community.
    dvCommunity* community = MaGetCommunity();
    w.U32At(16, (community && community->IsLoggedIn()) ? community->GetIdHash() : 0);
    w.U16At(104, logon.room);
    out[106] = 0;
    out[107] = 1;
    std::memcpy(out + 110, logon.user, 33);
    std::memcpy(out + 143, logon.password, 33);
}

std::string chat::FixBaseURL(std::string const& url, std::string const& worldURL)
{
    if (url.size() <= 4)
        return {};
    auto sep = url.find("://");
    if (sep == std::string::npos)
        return {};
    size_t hostStart = sep + 3;
    for (char const* prefix : kCwPrivatePrefixes) {
        if (url.compare(hostStart, std::strlen(prefix), prefix) != 0)
            continue;
        std::string out = url.substr(0, hostStart) + cwWorldHost(worldURL);
        if (hostStart + 1 < url.size()) {
            if (auto rest = url.find_first_of(":/", hostStart + 1); rest != std::string::npos)
                out += url.substr(rest);
        }
        return out;
    }
    return url;
}

void cwFixUrl(CwInfoHdl record, char* url)
{
    std::string fixed = chat::FixBaseURL(url, (*record)->worldURL);
    size_t n = std::min<size_t>(fixed.size(), 255);
    std::memcpy(url, fixed.data(), n);
    url[n] = 0;
}

// ---- Opening and log-on --------------------------------------------------------------------------

OSErr CwOpenConnection(WindowRef window, char const* url)
{
    return chat::OpenConnectionAs(window, url, nullptr, nullptr);
}

OSErr chat::OpenConnectionAs(WindowRef window, char const* url, char const* user, char const* password)
{
    if (!url)
        return paramErr;
    std::string text;
    try {
        text = url;
    } catch (std::bad_alloc const&) {
        return memFullErr;
    }
    auto colon = text.find(':');
    if (colon == std::string::npos)
        return paramErr;
    CwInfoHdl record = chat::RecordOf(window);

    // Only "brelm" is ours; the web's schemes go to the browser and nothing else is opened: a
    // world's link may name any scheme.
    std::string scheme = text.substr(0, colon);
    if (scheme != "brelm") {
        std::string lower = scheme;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (lower == "http" || lower == "https") {
            if (!gICInst)
                return noErr;
            long start = 0;
            long end = long(text.size());
            return OSErr(ICLaunchURL(gICInst, reinterpret_cast<ConstStr255Param>("\0"), text.data(), end, &start, &end));
        }
        std::string line = "Not opened: \"" + scheme + ":\" addresses are neither worlds nor web pages";
        if (record)
            CwLogErrMessage(window, line.c_str());
        else
            std::fprintf(stderr, "%s\n", line.c_str());
        return noErr;
    }
    if (!record)
        return paramErr;
    if (text.compare(colon, 3, "://") != 0)
        return paramErr;
    if (text.size() > kCwWorldURLMax) {
        // Cut, it would name another world or room; it is refused whole.
        CwLogErrMessage(window, "Not opened: the world address is longer than 255 characters");
        return paramErr;
    }

    // A world outside the bookmarks is refused when only bookmarked worlds are allowed.
    if (maPrefs && maPrefs->contentSettings.onlyBookmarked && !MaBookmarkGateAllows(text.c_str())) {
        CwLogErrMessage(window, kCwOnlyBookmarkedText);
        return noErr;
    }

    // The world this window was in, if any, is left first.
    chat::CwDropConnection(record); // Clears the world state too; nothing when not connected.

    // The status line and the record name the world being connected to.
    cwStatus(record, kCwConnectingText, true);
    cwCopyField((*record)->worldURL, text);
    (*record)->authDirect = user != nullptr;
    cwCopyField((*record)->authUser, user ? user : "");
    cwCopyField((*record)->authPassword, password ? password : "");

    // The connection opens in the background; CwConnectionOpen follows.
    OSStatus err = NwOpen(text.c_str() + colon + 3, true, CwConnectionOpen, cwConnectionClosed, NwRefCon(record));

    // A connection that could not start is reported in the window that asked for it.
    if (err != noErr) {
        record = chat::RecordOf(window);
        if (record) {
            cwStatus(record, "", false);
            cwReportError(record, err, text.c_str() + colon + 3);
        }
    }
    return OSErr(err);
}

uint32_t CwConnectionOpen(NwCnctRec* connection, NwRefCon refcon)
{
    auto record = reinterpret_cast<CwInfoHdl>(refcon);
    if (!record)
        return uint32_t(paramErr);
    // A new world starts with an empty room history.
    (*record)->roomHistoryCount = 0;
    (*record)->roomHistoryPos = 0;
    std::memset((*record)->roomHistory, 0, sizeof (*record)->roomHistory);
    (*record)->serverCaps = 0;
    (*record)->roomFlags = 0;
    // The record takes the connection the transport opened for it.
    OSErr err = noErr;
    if ((*record)->connection != connection) {
        (void)chat::CwTakeConnection(connection, refcon); // Always 0 for a record.
        (*record)->ratingAccepted = 0;
        std::memset(&(*record)->siteRating, 0, sizeof(PrCl_RatingRec));
        chat::WorldLogonRec logon = chat::SplitWorldURL((*record)->worldURL);
        if ((*record)->authDirect) {
            cwCopyField(logon.user, (*record)->authUser);
            cwCopyField(logon.password, (*record)->authPassword);
        }
        uint8_t logonRecord[kCwLogonSize];
        chat::BuildLogonRecord(logon, logonRecord);
        err = cwSend(record, PrCode("Idn2"), logonRecord, kCwLogonSize, 1);
        if (err != noErr) {
            // The transport closes the connection on this result: the window must not keep it.
            chat::CwConnectionGone(refcon);
        } else {
            (void)chat::ReplaceSoundTable(record, nullptr, 0); // Ignored: without memory the window has no sounds; the log-on goes on.
            // Connected: the line shows the world's counts instead of "Connecting...".
            cwStatus(record, "", false);
        }
    }
    cwAdjustMenus(record);
    return uint32_t(int32_t(err));
}

OSErr CwKillConnection(CwInfoHdl record)
{
    // Whisper mode ends with the world (before the status text, which it would clear).
    if ((*record)->whisperMode || (*record)->whisperCount)
        cwClearWhisper(record);
    // The status line says the connection ended.
    cwStatus(record, kCwTerminatedText, true);
    // Also the permissions, base URLs, rating and a pending room change: a next world that
    // leaves them out must not inherit them, and the operator commands close with the world.
    chat::CwConnectionGone(NwRefCon(record));
    (*record)->serverCaps = 0;
    (*record)->roomFlags = 0;
    (*record)->ownRank = 0;
    (*record)->ownGroup[0] = 0;
    (*record)->permissions = 0;
    (*record)->propBaseURL[0] = 0;
    (*record)->mediaBaseURL[0] = 0;
    std::memset(&(*record)->siteRating, 0, sizeof(PrCl_RatingRec));
    (*record)->ratingAccepted = 0;
    (*record)->roomChangePending = 0;
    (*record)->pendingDescName[0] = 0;
    // What this world served is fetched again in full next time.
    CaMarkAllDirty();
    // The room's users and balloons, and whisper mode.
    chat::ClearUsers(record);
    (*record)->worldUsers = 0;
    // The world's list and sounds windows close with it.
    chat::CloseListWindows(record);
    chat::CloseSoundsWindow(record);
    // The console's copies (passwords among them) belong to this world: a Save after the next
    // log-on must not send them to another.
    chat::CloseServerConsole(record);
    chat::CloseRoomEditor(record); // It holds the spots cleared below.
    chat::FreeSoundTable(record);
    // The spots and the loose props; the spot action queue goes with the spots.
    cwPrp_ClearLsProps(record);
    {
        platform::SemaphoreLock lock((*record)->glMutex);
        cwClearSpots(record);
    }
    chat::DeleteGlobalScripts(record);
    (*record)->roomDescName[0] = 0;
    // Running uploads end with their world: a later world's acknowledgement must not resume them.
    chat::EndUploads(record);
    // The room shown goes back to an empty room of the standard size.
    (*record)->siteName[0] = 0;
    (*record)->roomName[0] = 0;
    (*record)->roomWidth = kCwRoomWidth;
    (*record)->roomHeight = kCwRoomHeight;
    if (WindowRef window = (*record)->window)
        cwAdjustRoom(window);
    // Nothing of the old room is left to redraw.
    {
        platform::SemaphoreLock lock((*record)->dirtyMutex);
        if ((*record)->dirtyRgn)
            DisposeRgn((*record)->dirtyRgn);
        (*record)->dirtyRgn = nullptr;
    }
    (*record)->ownID = 0;
    (*record)->worldUsers = 0;
    (*record)->roomUsers = 0;
    (*record)->whisperMode = 0;
    // The splash fills the whole view and all of it is shown again: the heartbeat's drawing
    // copies only what is dirty, and the view may have grown to the empty room's size.
    if (CwRoomRec** room = (*record)->room; room && (*room)->view) {
        cwRenderSplash((*room)->view);
        chat::DirtyWholeView(record);
    }
    if (WindowRef window = (*record)->window) {
        Rect bounds;
        GetWindowPortBounds(window, &bounds);
        InvalWindowRect(window, &bounds);
    }
    cwAdjustMenus(record);
    return noErr;
}

// ---- Worlds that ask who the user is -------------------------------------------------------------

std::string chat::CredentialURL(char const* worldURL, char const* name, char const* password, bool* direct)
{
    std::string url = worldURL ? worldURL : "";
    constexpr char kScheme[] = "brelm://";
    std::string rest = url.compare(0, sizeof kScheme - 1, kScheme) == 0 ? url.substr(sizeof kScheme - 1) : url;
    std::string authority = rest.substr(0, rest.find('/'));
    if (auto at = authority.rfind('@'); at != std::string::npos)
        rest.erase(0, at + 1);
    std::string user = name ? name : "";
    std::string secret = password ? password : "";
    *direct = user.find_first_of("@/:") != std::string::npos || secret.find_first_of("@/") != std::string::npos;
    if (*direct)
        return kScheme + rest;
    std::string out = kScheme + user + ":" + secret + "@" + rest;
    if (out.size() > 511)
        out.resize(511);
    return out;
}

void CwRunAuthPrompts()
{
    static bool running = false;
    if (running)
        return;
    running = true;
    for (;;) {
        CwInfoHdl record = nullptr;
        for (Handle h = gCwFirstWin; h; h = (*reinterpret_cast<CwInfoHdl>(h))->nextWindow) {
            if ((*reinterpret_cast<CwInfoHdl>(h))->authWanted) {
                record = reinterpret_cast<CwInfoHdl>(h);
                break;
            }
        }
        if (!record)
            break;
        (*record)->authWanted = 0;
        WindowRef window = (*record)->window;
        Point at { 0, 0 };
        if (maPrefs)
            at = maPrefs->settings.chatWinPos;
        at.v = int16_t(at.v + 266);
        at.h = int16_t(at.h + 229);
        char name[33] {};
        char password[33] {};
        OSErr err = PwOpen(at, "This site requires a name and password for access", name, sizeof name, password, sizeof password);
        // The window may have closed while the prompt ran.
        record = chat::RecordOf(window);
        if (err != noErr || !record)
            continue;
        bool direct = false;
        std::string url = chat::CredentialURL((*record)->worldURL, name, password, &direct);
        (void)chat::OpenConnectionAs(window, url.c_str(), direct ? name : nullptr, direct ? password : nullptr); // Ignored: it reports its own failures.
    }
    running = false;
}

// ---- Client messages -----------------------------------------------------------------------------

OSErr CwSendAuthReq(WindowRef window, char const* name, char const* password)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record || !name || !password)
        return paramErr;
    size_t nameLength = std::strlen(name) + 1;
    size_t passwordLength = std::strlen(password) + 1;
    auto* payload = static_cast<uint8_t*>(std::malloc(nameLength + passwordLength));
    if (!payload)
        return memFullErr;
    std::memcpy(payload, name, nameLength);
    std::memcpy(payload + nameLength, password, passwordLength);
    OSErr err = cwSend(record, PrCode("auth"), payload, uint32_t(nameLength + passwordLength), 1);
    std::free(payload);
    return err;
}

// ---- The notice of disconnection -----------------------------------------------------------------

void cwKd_Open(uint16_t reason, char const* text)
{
    Str255 first;
    Str255 second;
    second[0] = 0;
    if (reason >= 1 && reason <= 4) {
        GetIndString(first, kCwKillDialogID, int16_t(reason));
        platform::ToPascal(text ? text : "", second);
    } else {
        platform::ToPascal(text ? text : "", first);
    }
    ParamText(first, second, nullptr, nullptr);
    DialogRef dialog = GetNewDialog(kCwKillDialogID, nullptr, reinterpret_cast<WindowRef>(-1));
    if (!dialog)
        return;
    MsPlaceWindow(GetDialogWindow(dialog), Point { 0, 0 }, MsOpenPlace::Centred);
    ShowWindow(GetDialogWindow(dialog));
    DialogItemIndex hit = 0;
    while (hit != 1)
        ModalDialog(nullptr, &hit);
    DisposeDialog(dialog);
}

// ---- World messages ------------------------------------------------------------------------------

OSErr chat::HandleSvCp(CwInfoHdl record, PayloadReader& payload)
{
    (*record)->serverCaps = payload.U16();
    return noErr;
}

OSErr chat::HandleRtng(CwInfoHdl record, PayloadReader& payload)
{
    int16_t ratings[4];
    for (int16_t& r : ratings)
        r = payload.I16();
    PrCl_RatingRec& site = (*record)->siteRating;
    site.rated = 1;
    std::memcpy(site.ratings, ratings, sizeof ratings);
    if (!cwRatingsEnforced())
        return noErr;
    PfContentSettingRec const& cs = maPrefs->contentSettings;
    int16_t const limits[4] = { cs.limitRating1, cs.limitRating2, cs.limitRating3, cs.limitRating4 };
    for (int i = 0; i < 4; ++i) {
        if (ratings[i] > limits[i])
            return cwGateClosed(record, kCwExceedsText);
    }
    (*record)->ratingAccepted = 1;
    return noErr;
}

OSErr chat::HandlePUrl(CwInfoHdl record, PayloadReader& payload)
{
    if (cwRatingsEnforced() && !maPrefs->contentSettings.allowUnrated && !(*record)->ratingAccepted)
        return cwGateClosed(record, kCwUnratedText);
    payload.CString((*record)->propBaseURL, sizeof (*record)->propBaseURL);
    cwFixUrl(record, (*record)->propBaseURL);
    return noErr;
}

OSErr chat::HandleBUrl(CwInfoHdl record, PayloadReader& payload)
{
    payload.CString((*record)->mediaBaseURL, sizeof (*record)->mediaBaseURL);
    try {
        cwFixUrl(record, (*record)->mediaBaseURL);
    } catch (std::exception const&) {
        (*record)->mediaBaseURL[0] = 0;
    }
    return noErr;
}

OSErr chat::HandleSNme(CwInfoHdl record, PayloadReader& payload)
{
    payload.CString((*record)->siteName, sizeof (*record)->siteName);
    Rect status = (*record)->statusRect;
    if (WindowRef window = (*record)->window)
        InvalWindowRect(window, &status);
    return noErr;
}

OSErr chat::HandlePerm(CwInfoHdl record, PayloadReader& payload)
{
    (*record)->permissions = payload.U32();
    cwAdjustMenus(record);
    return noErr;
}

OSErr chat::HandleUAre(CwInfoHdl record, PayloadReader& payload)
{
    (*record)->ownID = payload.U32();
    (void)cwCyborgSignOn(record); // Ignored: signing on goes on whatever the script answers.
    // The own user of a 3-D room comes here once its module exists.
    PlaySoundRsrc(kCwLogonSoundID);
    // Only a member's own picture: a refused login leaves the last member's address behind.
    if (dvCommunity* community = MaGetCommunity(); community && community->IsLoggedIn()) {
        char avatar[kCmMaxTagValue + 1];
        community->GetAvatarUrl(avatar, sizeof avatar);
        // Ignored: the picture is a courtesy to others; a send that fails means the connection is
        // ending, which its close reports.
        (void)cwSendAvatarUrl(record, avatar);
    }
    return noErr;
}

OSErr chat::HandleGrup(CwInfoHdl record, PayloadReader& payload)
{
    (*record)->ownRank = payload.U16();
    payload.CString((*record)->ownGroup, sizeof (*record)->ownGroup);
    return noErr;
}

OSErr chat::HandleKill(CwInfoHdl record, PayloadReader& payload)
{
    uint16_t reason = payload.U16();
    char text[256];
    payload.CString(text, sizeof text);
    // Reasons 5 and 6 (a name and password wanted): the main loop asks for them (the prompt runs
    // its own loop, which must not run inside this heartbeat) and connects again.
    if (reason == 5 || reason == 6) {
        (*record)->authWanted = 1;
        return noErr;
    }
    cwKd_Open(reason, text);
    return noErr;
}

OSErr chat::HandleFChn(CwInfoHdl record, PayloadReader& payload)
{
    char name[512];
    payload.CString(name, sizeof name);
    if (name[0])
        CaMarkDirty(chat::FileChangeURL(record, name).c_str());
    if (!name[0] || std::strcmp(name, (*record)->roomDescName) != 0)
        return noErr;
    DirtyWholeView(record);
    cwStatus(record, kCwUpdatingRoomText, true);
    (void)ReloadRoomDesc(record); // Ignored: its failure is logged.
    return noErr;
}

std::string chat::FileChangeURL(CwInfoHdl record, char const* text)
{
    return ResolveWorldFile((*record)->mediaBaseURL, text, SIZE_MAX);
}
