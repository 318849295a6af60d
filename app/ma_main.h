#pragma once
// The process: start-up in its fixed order, the one event loop of the program, shutdown in its
// fixed order, and the small application services other modules call (capability bits, error
// reporting, the Apple-event handlers, the voice table, the list of sound files).
//
// main() is MaMain(): it builds the platform (SDL, or headless with --headless), registers the
// resources, runs MaStartUp, MaRunLoop and MaShutDown. Tests and benchmarks run the same three
// steps in-process over a headless platform of their own.

#include "platform/appleevent/appleevent.h"
#include "platform/backend/backend.h"
#include "platform/files/files.h"
#include "platform/menu/menu.h"
#include "platform/qd/qd_types.h"
#include "platform/speech/speech.h"
#include "shell/ma_soundlist.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct DVF_FldrRef;

// The program's name, given to the platform at start-up (the application menu, desktop windows).
constexpr char kMaAppName[] = "The Brelm";

struct StatusRec {
    uint8_t quit;           // A quit was asked for; the loop ends after this pass.
    uint8_t quitConfirmed;  // The quit needs no confirming again (the quit Apple event).
    MenuRef appleMenu;      // The menu of 'MENU' 128.
    uint8_t urlGiven;       // A URL from the command line opens after start-up: no auto-connect.
};

// maSysStats bits.
enum : uint32_t {
    kMaHelpPresent = 1,
    kMaAlwaysSet = 2,
    kMaFPUPresent = 4,
    kMaSpeechPresent = 8,
};

extern uint32_t maSysStats;
extern char gUserAgent[64];
extern SpeechChannel gSpeechChannel;
extern platform::SpeechVoiceRec const gVoiceTable[21];
extern std::array<VoiceSpec, 21> const gVoices;
extern int16_t const gNumVoices;
extern int16_t gHelpItems;

constexpr int16_t kMaLowMemAlertID = 135;
constexpr long kMaLowMemLimit = 61439;      // At or below: the low-memory alert.
constexpr int16_t kMaAppleMenuID = 128;
constexpr int16_t kMaSpeechMenuID = 4;
constexpr int16_t kMaBookmarksMenuID = 7;
constexpr int16_t kMaOwnVoiceMenuID = 10;
constexpr int16_t kMaSpeechVoiceMenuID = 11;
constexpr size_t kMaURLBufferSize = 512;

// ---- Application services ------------------------------------------------------------------

uint32_t MaSysStat();
// Reports an application error: the text of 'STR#' listID (10500 when 0) string index (1 when 0)
// used as a printf format with the error's text, or the error's text alone when that string is
// empty. With a subject the format takes two texts, the subject and the error's plain text
// ("Could not connect to %s: %s"). It goes to standard error, and with a chat window active to
// that window's log; with none, once per run, to the stop alert.
void MaDisplayError(int16_t listID, int16_t index, long error, char const* subject = nullptr);
// Logs an exception caught by the main loop or start-up ("Exception during idle processing"):
// to the active chat window's log, or with none to standard error always, and in the program's
// first such report of a run also to the stop alert.
void MaLogException(char const* text, char const* detail);

// ---- Apple events --------------------------------------------------------------------------

OSErr maBuildAETable(StatusRec* status);
OSErr maCheckAEParams(AppleEvent const* event);
OSErr maHandleOpenApp(AppleEvent const* event, AppleEvent* reply, void* refcon);
OSErr MaHandleQuit(AppleEvent const* event, AppleEvent* reply, void* refcon);
// Opens the URL in the active chat window (CwOpenConnection), or in a new one when none is open.
// The URL's text must fit the 512-byte buffer with its terminator: a longer one is refused with
// an error line (paramErr) and nothing is opened.
OSErr MaHandleURL(AppleEvent const* event, AppleEvent* reply, void* refcon);
// Opens a world URL in the active chat window, or in a new one when none is open.
void MaOpenWorldURL(char const* url);
OSErr MaHandlePrefs(AppleEvent const* event, AppleEvent* reply, void* refcon);
bool maTerminate(StatusRec* status);

// ---- Sounds and speech ---------------------------------------------------------------------

// Walks the folder and every folder below it (depth first, items in name order; symbolic links to
// folders are not followed, and the depth is capped) and pushes a node for every file whose name
// ends in ".wav" exactly. Returns the last lookup result.
OSErr maBuildSoundList(DVF_FldrRef folder);
void MaFreeSoundList();
// The speech set-up of start-up: menus 4, 10 and 11 and the speech channel. Returns the error of
// the Gestalt query or of the channel creation.
OSErr maSetUpSpeech();

// ---- The run -------------------------------------------------------------------------------

struct MaOptionsRec {
    bool headless { false };
    bool desktop { false };       // --desktop [WxH]: the painted screen in one desktop window.
    platform::ScreenSizeRec desktopSize { 1280, 800 };
    std::string scriptPath;       // --script FILE
    std::string audioOutPath;     // --audio-out FILE.wav (headless): what the mixer plays, as heard
    int waitMs { 10000 };         // --wait-ms N
    std::string url;              // The URL to open after start-up, if any.
};

// Parses the command line; false (and a message on standard error) when it is wrong.
bool MaParseArgs(int argc, char** argv, MaOptionsRec* options);
// The whole program: parse, hand a URL to a running copy when one listens (exit 0), platform,
// resources, start-up, loop, shutdown. Returns the exit status.
int MaMain(int argc, char** argv);

// Start-up; false when the program must go straight to shutdown (the preferences failed).
// The platform and the resources must be up.
bool MaStartUp(StatusRec* status);
// Runs passes of the main loop until a quit is confirmed, or maxPasses passes have run (0: no
// limit). Returns the passes run.
uint64_t MaRunLoop(StatusRec* status, uint64_t maxPasses = 0);
// One pass of the main loop.
void MaLoopPass(StatusRec* status);
// Shutdown in its order. The platform stays up (the caller shuts it down).
void MaShutDown(StatusRec* status);

// The socket a running copy listens on for URLs: $XDG_RUNTIME_DIR/brelm.sock, or the cache
// folder's brelm.sock when XDG_RUNTIME_DIR is unset; empty when neither folder can hold one (no
// copy can be listening then).
std::string MaURLSocketPath();

namespace shell {

// The steps start-up and shutdown have run, in order ("startup:tracker", "shutdown:tracker", ...),
// for the tests of their order. Cleared by MaStartUp.
std::vector<std::string> const& MaTrace();
void MaTraceStep(char const* step);

}
