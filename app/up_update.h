#pragma once
// The update notice: read at start-up from the maker's web server, it names the newest version,
// the oldest still allowed, the download page and a message. When a newer version exists a dialog
// offers the download; when even the oldest allowed is newer than this one, the user cannot put
// it off. Choosing the download opens the page in the browser and ends the run after start-up.
//
// The notice: any number of "module" elements, each later one overriding what the earlier ones
// set, e.g.  <module curver="1010044" minver="0x1000000" src="https://host/page">text</module>
//   curver, minver  32-bit hexadecimal ("0x" optional, 1 to 8 digits; anything else is ignored)
//   src             the page: only http and https open; one over 511 characters gives none
//   the text        the message: CR and LF each end a line; the dialog shows 255 characters

#include "platform/mac_errors.h"
#include "platform/mac_types.h"
#include "platform/memory/memory.h"
#include "shell/xml_parser.h"

#include <cstdint>
#include <functional>
#include <string>

constexpr uint32_t kUpRunningVersion = 0x01010043;
constexpr int16_t kUpDialogID = 700;
constexpr size_t kUpMaxSource = 511;
constexpr size_t kUpMaxShown = 255;

// UpOpen's answers.
constexpr int16_t kUpNothingNewer = 0;
constexpr int16_t kUpGoOn = 2;
constexpr int16_t kUpQuit = 3;

extern XML_CmndTokens const UPCommandTokens[1];
extern char const UPParmTokens[3][kXmlNameSize];

struct UpNoticeRec {
    uint32_t minver = 0;
    uint32_t curver = 0;
    std::string src;     // Empty: no page.
    std::string message; // Lines each ended by a CR.
};

// Reads a notice (a C string). Never fails: what cannot be read leaves its values as they were.
UpNoticeRec UpReadNotice(char const* text);

// A 32-bit hexadecimal version; false (and *value untouched) for anything else.
bool UpParseVersion(char const* text, uint32_t* value);

// Reads the notice in the handle (terminated by a zero byte, locked during the call) and, when a
// newer version exists, runs dialog 700 until Download (1), Later (2) or Quit (3). Returns
// kUpNothingNewer, kUpGoOn (Later, or a download that could not start while not required) or
// kUpQuit (Quit, or the download page opened, or required and not opened).
int16_t UpOpen(Handle notice);

// What opens the download page (ICLaunchURL unless set; tests record). Returns its error.
using UpLauncherProc = std::function<OSStatus(std::string const& url)>;
void UpSetLauncher(UpLauncherProc launcher);
