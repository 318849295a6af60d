#pragma once
// The script of a headless run (brelm --headless --script FILE): one command a line, run wherever
// the program waits for events (each pass of the main loop, and inside modal dialogs and tracking
// loops) through the event manager's wait hook.
//
//   wait-log TEXT        the log window shows TEXT
//   wait-status TEXT     the status line shows TEXT
//   wait-window TITLE    a visible window titled TITLE exists
//   click-button TITLE   presses the button TITLE of the front dialog, alert or prompt (else
//                        clicks the push button TITLE of the front-most window showing one)
//   click X Y            a click at global (X, Y)
//   drag X1 Y1 X2 Y2     button down at (X1, Y1), moved to (X2, Y2), released
//   key NAME             return, enter, escape, tab, backspace, delete, space, left, right, up,
//                        down (or left-arrow ...), home, end, pageup, pagedown, a single
//                        character; prefixes cmd-, opt-, shift- (e.g. cmd-q, opt-shift-left)
//   key-hold NAME MS     holds the key down MS milliseconds (no prefixes), then lets it go
//   move X Y             moves the pointer to global (X, Y), no button
//   type TEXT            types the text (UTF-8)
//   choose MENU|ITEM     chooses the item titled ITEM of the menu titled MENU in the menu bar,
//                        as the menu bar would (waits while there is no such enabled item)
//   screenshot FILE.png  writes the screen as a PNG
//   sleep MS             lets the program run MS milliseconds before the next line
//   quit                 asks the program to quit (the quit Apple event)
//   click-control WINDOW|CONTROL
//                        clicks the visible, active control titled CONTROL (or "#N": whose
//                        reference number is N, for controls without a title) of the front-most
//                        visible window titled WINDOW ("*": any window); waits while there is none
//   click-item WINDOW|TEXT
//                        clicks the row whose text is TEXT in a list of the window titled WINDOW
//                        ("*": any), scrolled into view first; waits while there is none
//   click-face N         clicks face N (0 the first, four a row) of the front face picker
//   click-colour RRGGBB  clicks the front face picker's colour bar where it is drawn in that
//                        colour (hexadecimal, e.g. 1F1F1F)
//   click-spot SPOT      clicks the spot titled SPOT (or whose id is SPOT, a number) of the
//                        front chat window's room, once the room's description is in
//                        These three place the click where the program's own hit test finds the
//                        target, nearest its middle and clear of other windows; each waits while
//                        there is no such point
//   community-login NAME PASSWORD
//                        logs in to the community as the login dialog's Login button does, then
//                        waits for the answer like a wait-...; a refusal fails the run with the
//                        server's text
// Blank lines and lines starting with "#" are skipped. A wait-... or click-button that is not
// satisfied within the wait limit (10 s, or --wait-ms) fails the run, and so does a modal dialog
// or alert that stays up that long once the script has no line left to answer it. When the last
// line has run the program is asked to quit.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

enum class HsOp : uint8_t { WaitLog, WaitStatus, WaitWindow, ClickButton, Click, Drag, Key, Type, Screenshot, Sleep, Quit, Choose, CommunityLogin, KeyHold, Move, WaitIdle, Colour,
    ClickControl, ClickItem, ClickFace, ClickColour, ClickSpot };

struct HsCommandRec {
    HsOp op;
    std::string text;   // The text, title, key name or file.
    int16_t x1 { 0 }, y1 { 0 }, x2 { 0 }, y2 { 0 };
    int ms { 0 };
    int line { 0 };
    std::string text2;  // community-login: the password.
};

// Parses a script; false with "line N: ..." in *error for the first bad line.
[[nodiscard]] bool HsParseScript(std::string_view text, std::vector<HsCommandRec>* out, std::string* error);
[[nodiscard]] bool HsLoadScript(std::string const& path, std::vector<HsCommandRec>* out, std::string* error);

// What a failed run does with its message. HsExitOnFailure prints it and ends the process with
// exit status 1 at once (it may be deep inside a modal loop); tests record it instead.
using HsFailProc = void (*)(char const* message);
void HsExitOnFailure(char const* message);

// Starts running commands from the wait hook; waitMs is the limit of every wait.
void HsStart(std::vector<HsCommandRec> commands, int waitMs, HsFailProc onFail);
// Removes the wait hook.
void HsStop();
bool HsFailed();
// Every line has run.
bool HsFinished();

// choose hands "MENU|ITEM" (Mac Roman) to this probe, which chooses the item and answers whether
// it could. The application registers it; until then choose times out.
using HsTextProbe = std::function<bool(std::string const& macRomanText)>;
void HsSetChooseProbe(HsTextProbe probe);

// community-login runs through these, registered by whoever owns the community client: start
// sends the login (false, with the reason in *error, when it cannot); outcome tells 0 while the
// answer is awaited, 1 for an acceptance, -1 for a refusal (its text in *error). Until they are
// registered the command fails the run.
struct HsLoginHooksRec {
    std::function<bool(std::string const& name, std::string const& password, std::string* error)> start;
    std::function<int(std::string* error)> outcome;
};
void HsSetCommunityLogin(HsLoginHooksRec hooks);

}
