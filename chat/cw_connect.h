#pragma once
// Connecting a chat window to a world: accepting, refusing or handing on a URL, opening the
// enciphered connection, the log-on record, the clearing of the world state when a connection
// ends, and the world messages around the log-on (capabilities, ratings, base URLs, site name,
// permissions, own id, rank and group, disconnection by the server, changed files).
//
// World URL: "brelm://" [user [":" password] "@"] host [":" port] ["/" room]. The transport reads
// host and port (default 12005; "[...]" for IPv6; a path "?NNNN" names the port when there is no
// ":" port). The user part lies before the last "@" in front of the first "/" and splits at its
// first ":". The room is the number after the URL's last "/" when that "/" lies beyond the first
// nine characters and no "?" follows it; otherwise 0, the world's choice.
//
// Log-on record 'Idn2' (176 bytes, big-endian numbers, every byte not named is zero):
//   offset size field
//   0      16   install identifier, as held in the preferences
//   16     4    community identity (GetIdHash; 0 while not logged in to the community)
//   32     33   user name from the preferences, C string
//   66     2    own voice
//   68     4    face colour 0x00RRGGBB
//   72     2    face number
//   104    2    room asked for (0: the world chooses)
//   106    1    0
//   107    1    1
//   110    33   user name from the URL, C string
//   143    33   password from the URL, C string

#include "chat/cw_protocol.h"
#include "chat/cw_window.h"

#include <cstdint>
#include <string>

constexpr uint32_t kCwLogonSize = 176;
constexpr size_t kCwWorldURLMax = 255;      // Longer world URLs are refused, never cut.
constexpr size_t kCwCredentialMax = 32;     // User name and password from a URL are cut here.
constexpr int16_t kCwKillDialogID = 1400;   // 'DLOG', with 'STR#' 1400 for reasons 1 to 4.
constexpr int16_t kCwLogonSoundID = 1400;

// The texts of the content-settings gates, as users see them.
constexpr char const* kCwOnlyBookmarkedText = "Your content settings do not allow access to non-bookmarked Brelms";
constexpr char const* kCwUnratedText = "Your content ratings do not allow you to visit unrated Brelms";
constexpr char const* kCwExceedsText = "This site exceeds your allowed content ratings";

// Connects the window to the URL. A "brelm" URL: refused while only bookmarked worlds are allowed
// (a log line, 0); otherwise the window's connection, if any, ends, "Connecting..." shows and the
// enciphered connection opens, its failure reported (status cleared, MaDisplayError) and returned.
// "http" and "https" go to the browser (ICLaunchURL; its result). Any other scheme is refused with
// a log line (0). paramErr for a text without ":", a "brelm" URL without "//", or one longer than
// kCwWorldURLMax characters; memFullErr when no memory.
[[nodiscard]] OSErr CwOpenConnection(WindowRef window, char const* url);
// Answers the worlds that asked for a name and password ('Kill' with reason 5 or 6): for each
// chat window waiting, the prompt "This site requires a name and password for access", and when
// the user confirms, a new connection with them. Called from the main loop, never from inside a
// heartbeat, so no handler runs again under the prompt; a call while a prompt runs does nothing.
void CwRunAuthPrompts();
// The transport's open procedure: resets the room history, capabilities and room flags, takes the
// connection, sends 'Idn2' and rebuilds the sounds table from the local sound files. A failed send
// leaves the window without the connection (the transport closes it) and is returned.
uint32_t CwConnectionOpen(NwCnctRec* connection, NwRefCon refcon);
// Clears the world state (the close procedure's work, and what follows NwClose when the client
// ends the connection): "Connection terminated", connection, capabilities, permissions, base URLs,
// rating, site and room names, own id, rank, group, sounds table, running uploads, pending room
// change; the splash is drawn and the window invalidated. Returns 0.
OSErr CwKillConnection(CwInfoHdl record);
// Rewrites a base URL (a 256-byte field) in place: empty when it has 4 characters or fewer or no
// "://"; the world's host in place of a private address; cut at 255 characters.
void cwFixUrl(CwInfoHdl record, char* url);
// The modal notice that the server disconnected the user: dialog 1400 with the reason's text
// (reasons 1 to 4) and the server's text.
void cwKd_Open(uint16_t reason, char const* text);
// Sends 'auth': the name and the password as C strings, each with its zero byte.
[[nodiscard]] OSErr CwSendAuthReq(WindowRef window, char const* name, char const* password);

namespace chat {

// What log-on takes from a world URL.
struct WorldLogonRec {
    char user[kCwCredentialMax + 1];
    char password[kCwCredentialMax + 1];
    uint16_t room;
};
// Splits a "brelm" URL (scheme included) into credentials and room; never fails (missing parts
// are empty or 0).
WorldLogonRec SplitWorldURL(char const* url);
// The world URL with the credentials a user typed: "brelm://NAME:PASSWORD@" and the world URL's
// text after "brelm://" and after its user part. A name holding "@", "/" or ":", or a password
// holding "@" or "/", cannot ride in it (the log-on and the transport split at them): then the URL
// is the world's without a user part and *direct is set, and the log-on must carry them itself.
std::string CredentialURL(char const* worldURL, char const* name, char const* password, bool* direct);
// CwOpenConnection with credentials for the log-on record itself (null: those of the URL).
[[nodiscard]] OSErr OpenConnectionAs(WindowRef window, char const* url, char const* user, char const* password);
// The 176-byte log-on record from the preferences (none: their fields stay zero) and the URL's parts.
void BuildLogonRecord(WorldLogonRec const& logon, uint8_t out[kCwLogonSize]);
// cwFixUrl's rewrite, uncut: the base URL as the world URL's host would have it.
std::string FixBaseURL(std::string const& url, std::string const& worldURL);

// The URL of a file the world says changed ('FChn'): the text itself when it begins with "http://"
// or "https://", else the media base URL followed by it.
std::string FileChangeURL(CwInfoHdl record, char const* text);

// Where CwOpenConnection reports a failed connection: the application's error display (start-up
// sets it), with the error list's string kCwCannotConnectIndex ("Could not connect to %s: %s") and
// the address tried ("host:port") as its subject. Without one the window's log gets the error line.
constexpr int16_t kCwCannotConnectIndex = 4;
using ErrorReporter = void (*)(int16_t listID, int16_t index, long error, char const* subject);
void SetErrorReporter(ErrorReporter reporter);

// The handlers of the world messages of log-on (the dispatcher's table points at them).
OSErr HandleSvCp(CwInfoHdl record, PayloadReader& payload);
OSErr HandleRtng(CwInfoHdl record, PayloadReader& payload);
OSErr HandlePUrl(CwInfoHdl record, PayloadReader& payload);
OSErr HandleBUrl(CwInfoHdl record, PayloadReader& payload);
OSErr HandleSNme(CwInfoHdl record, PayloadReader& payload);
OSErr HandlePerm(CwInfoHdl record, PayloadReader& payload);
OSErr HandleUAre(CwInfoHdl record, PayloadReader& payload);
OSErr HandleGrup(CwInfoHdl record, PayloadReader& payload);
OSErr HandleKill(CwInfoHdl record, PayloadReader& payload);
OSErr HandleFChn(CwInfoHdl record, PayloadReader& payload);

}
