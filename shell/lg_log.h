#pragma once
// The log window: one per chat window, a scrolling, selectable transcript of what was said and what
// happened in its world. Lines are appended printf-style in one of four colour classes into one
// 32,768-byte store from which the oldest whole lines drop; they wrap at spaces to the window's
// width; the user selects text with the mouse and copies it, and may save the transcript to a text
// file, which then receives every later line at once.
//
// The chat window owns its log window: it opens it with LgOpen (passing the call that tells it the
// log has closed) and writes to it with the LgLog calls below, which do nothing for a null window.
// Every log call is checked by the compiler as a printf format: pass outside text (a user's chat, a
// server's message) as a "%s" or "%.*s" argument, never as the format.
//
// Text buffer (the record's `text` handle, kLgTextSize bytes), stored lines one after another:
//   offset  size  field
//   0       1     colour class (LgTextClr)
//   1       n     the line's characters, Mac Roman, never a carriage return
//   1 + n   1     carriage return (13)
// The bytes used (textLength) always stay below kLgTextSize.
//
// Transcript file: every stored line with its carriage return and without its colour byte, Mac
// Roman, type 'TEXT', creator 'DvBr'. The file stays open and each later line is written to it at
// once; it is closed when its log window closes or a new transcript is started.

#include "platform/control/control.h"
#include "platform/mac_types.h"
#include "platform/qd/qd_types.h"
#include "platform/window/window.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Colour class of a line.
using LgTextClr = uint8_t;
enum : LgTextClr {
    kLgClrText = 0,     // Chat text: black.
    kLgClrSystem = 1,   // System and server messages: blue.
    kLgClrError = 2,    // Errors: red.
    kLgClrWhisper = 3,  // Whispers: grey.
};
constexpr int kLgClassCount = 4;

// The four class colours in class order, then a black that no class uses.
extern RGBColor const gLgTextColors[5];

constexpr int32_t kLgTextSize = 32768;      // The text store; its use stays below this.
constexpr int kLgMaxFormatted = 1023;       // Characters kept of a formatted line.
constexpr int kLgMaxLine = 999;             // Bytes of a stored line with its carriage return.
constexpr int16_t kLgWindID = 1500;         // 'WIND' of the document log window.
constexpr int16_t kLgFloatWindID = 1501;    // 'WIND' of the floating log window.
constexpr int16_t kLgScrollBarID = 1500;    // 'CNTL' of its scroll bar.
constexpr int16_t kLgMinSide = 100;
constexpr int16_t kLgMaxSide = 32767;
constexpr int16_t kLgZoomHeight = 1000;
constexpr uint8_t kLgCR = 13;

// Menu commands the log window knows.
enum : uint16_t {
    kLgCmdCut = 17,
    kLgCmdCopy = 18,
    kLgCmdPaste = 19,
    kLgCmdSaveLog = 45,
};

// One display line after wrapping: its first character's offset in the text, its length in bytes
// and the class of the stored line it comes from.
struct LgLineRec {
    uint32_t pos;
    uint16_t length;
    LgTextClr colour;
};

// Told when a log window closes, before it goes (the chat window forgets its log: CwKillLog).
using LgKillProc = void (*)(WindowRef owner, WindowRef log);

// One log window; the window's reference constant points at it.
struct LgInfoRec {
    WindowRef window;
    WindowRef owner;            // The chat window this log belongs to (may be null).
    uint8_t active;             // The window is the active one.
    uint8_t cursor;             // The mouse was last seen over the text (I-beam).
    uint8_t busy;               // A line is being appended.
    uint8_t ready;              // Opening has finished.
    ControlRef scrollBar;
    Rect textArea;              // Port bounds less 16 pixels on the right.
    int16_t saveFile;           // Transcript file reference, 0 for none.
    int16_t lastScrollValue;    // The scroll value at the previous step of a scroll-bar track.
    uint32_t selStartLine;      // Selection, in display lines and characters within them;
    int16_t selStartChar;       // start = end means none.
    uint32_t selEndLine;
    int16_t selEndChar;
    std::vector<LgLineRec> lines; // The display lines, rebuilt by every reflow.
    bool haveLines;             // A reflow has made the table.
    uint32_t textLength;        // Bytes used in text.
    Handle text;                // kLgTextSize bytes.
    LgKillProc killProc;        // Told when the window closes; may be null.
    OSErr writeError;           // A transcript write failed: reported once, then the file closes.
    FontInfo fontInfo;          // The log font's metrics and character widths, taken from the
    int16_t charWidths[256];    // port at opening and at every font change.
};

// Opens the log window of a chat window: the floating kind ('WIND' 1501) when the preferences ask
// for it, else the document kind (1500), at the saved log position and size (each side at least
// 100). Returns null when the window, its record, its text or its scroll bar cannot be made
// (nothing is left behind). killProc is told when the window closes.
WindowRef LgOpen(WindowRef chatWindow, LgKillProc killProc = nullptr);
// Closes it: tells the owner first, closes the transcript file, frees everything.
void LgClose(WindowRef window);
// Asks for a file (the save chooser) and writes the transcript to it; the file then stays open
// and receives every later line. A cancelled chooser changes nothing and answers noErr (it is no
// error to report); otherwise the error of creating or opening the file, else noErr. A transcript
// already open is closed first. paramErr for a window that is not a log window.
[[nodiscard]] OSErr LgSave(WindowRef window);
// As LgSave, into the file at path (UTF-8) without asking: the chooser's second half.
[[nodiscard]] OSErr LgSaveTo(WindowRef window, std::string const& path);
// Applies the log font and size of the preferences again, reflows and redraws.
void LgChangeFonts(WindowRef window);

// Appending. Each does nothing for a null window. The text is formatted (at most 1,023
// characters), carriage returns are removed, and the line (with its carriage return at most 999
// bytes) is stored in the class named. A line logged while another append to the same log runs is
// dropped.
void LgLogString(WindowRef window, char const* format, ...) __attribute__((format(printf, 2, 3)));
void LgLogWhisper(WindowRef window, char const* format, ...) __attribute__((format(printf, 2, 3)));
void LgLogSysMsg(WindowRef window, char const* format, ...) __attribute__((format(printf, 2, 3)));
void LgLogServerMsg(WindowRef window, char const* format, ...) __attribute__((format(printf, 2, 3)));
// Returns 0.
int LgLogErrMsg(WindowRef window, char const* format, ...) __attribute__((format(printf, 2, 3)));
// The append itself, under the shared log mutex.
void lgPrintf(LgInfoRec* record, LgTextClr colour, char const* format, ...) __attribute__((format(printf, 3, 4)));

// The record of a log window (null for any other window).
LgInfoRec* LgGetInfo(WindowRef window);

namespace shell {

// The text store and the line breaking, apart from any window (tests and benchmarks use them).

// The stored form of a formatted text: carriage returns removed, cut to kLgMaxLine - 1 bytes,
// then one carriage return.
std::string LgMakeLine(std::string_view formatted);
// Drops whole stored lines from the front of text until length + need < kLgTextSize. Returns the
// number of stored lines dropped.
uint32_t LgDropFront(char* text, uint32_t* length, uint32_t need);
// Breaks the stored lines of text into display lines for wrapWidth pixels, with widths[c] the
// width of character c: while a run is at least wrapWidth wide it is cut to the longest prefix
// narrower than wrapWidth; a space after the run's start within that prefix ends the display line
// before it (the next starts at the space), else the display line takes one character more than
// the prefix. An empty stored line makes one empty display line.
void LgWrap(char const* text, uint32_t length, int32_t wrapWidth, int16_t const widths[256],
    std::vector<LgLineRec>* out);
// The stored lines of a log window, without colour bytes or carriage returns (tests, the headless
// script).
std::vector<std::string> LgStoredLines(WindowRef window);
// Whether any open log window holds a stored line containing macRomanText (wait-log).
bool LgAnyLogShows(std::string const& macRomanText);
// The selection's text as copy puts it on the scrap.
std::string LgSelectionText(LgInfoRec const* record);

}
