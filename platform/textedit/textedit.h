#pragma once
// A small TextEdit: one-line and multi-line plain text fields (dialog edit items, the chat entry
// line, the program's own text fields), and the scrap (the clipboard of this process).
//
// The text is Mac Roman bytes in hText (a real handle, kept teLength bytes long); lines break at
// carriage returns and, when the destination rectangle is narrower than a line, at the last space
// that fits (or anywhere when a word alone is wider). A TEHandle is a real double indirection, so
// (**te).selStart and (**te).hText read as the toolbox's; the record belongs to TENew's caller
// until TEDispose. Drawing goes to the port current at TENew (inPort), in the port's text style
// noted then.

#include "platform/mac_types.h"
#include "platform/mac_errors.h"
#include "platform/qd/qd_types.h"

#include <vector>
#include <string>
#include <string_view>

using CharsHandle = char**;
using CharParameter = int16_t; // As in menu.h.
using ScrapFlavorType = OSType;
using ScrapRef = struct OpaqueScrapRef*;

constexpr int16_t teJustLeft = 0;
constexpr int16_t teMaxLength = 32767;

struct TERec {
    Rect destRect;
    Rect viewRect;
    int16_t lineHeight;
    int16_t fontAscent;
    int16_t selStart;
    int16_t selEnd;
    int16_t active;
    int16_t just;
    int16_t teLength;
    Handle hText;
    int16_t txFont;
    Style txFace;
    int16_t txMode;
    int16_t txSize;
    GrafPtr inPort;
    int16_t nLines;
    // Platform-private.
    Boolean caretState; // The caret is drawn now.
    Boolean autoView;   // Scroll the text so the selection stays in view.
    uint32_t caretTime; // Tick of the last blink.
    uint32_t inputTime; // Tick of the last key, click or activation: the caret blinks for a while after it.
    int16_t anchor;     // The fixed end of a shift-extended selection.
    std::vector<int16_t> lineStarts; // nLines + 1 entries; the last is teLength.
    Boolean masked;     // Shown and measured as one bullet a character; never copied out.
};
using TEPtr = TERec*;
using TEHandle = TERec**;

// Makes an empty record drawing into the current port in its text style. Null when memory fails.
TEHandle TENew(Rect const* destRect, Rect const* viewRect);
void TEDispose(TEHandle te);
void TESetText(void const* text, int32_t length, TEHandle te); // At most teMaxLength bytes kept.
CharsHandle TEGetText(TEHandle te); // The record's own handle: do not dispose.
void TESetSelect(int32_t selStart, int32_t selEnd, TEHandle te);
void TEActivate(TEHandle te);
void TEDeactivate(TEHandle te);
// A typed character: printable bytes and Return replace the selection; backspace (8) and forward
// delete (127) remove it or the character before/after; arrows (28-31) move the caret.
void TEKey(CharParameter key, TEHandle te);
// A click at pt (local): places the caret (or extends with extend), then follows the mouse while
// the button is held; a double click selects a word.
void TEClick(Point pt, Boolean extend, TEHandle te);
// Blinks the caret every GetCaretTime() ticks (event.h) while active, for
// platform::kCaretBlinkTicks after the field's last key, click or activation; then the caret
// stays shown until the next one, and the field sets no deadline (an idle program sleeps).
void TEIdle(TEHandle te);
void TEUpdate(Rect const* rUpdate, TEHandle te);
void TECalText(TEHandle te);
void TEInsert(void const* text, int32_t length, TEHandle te); // Before the selection, which moves along.
void TEDelete(TEHandle te);
void TECut(TEHandle te);
void TECopy(TEHandle te);
void TEPaste(TEHandle te);
void TESetAlignment(int16_t just, TEHandle te);
void TEAutoView(Boolean fAuto, TEHandle te);
void TETextBox(void const* text, int32_t length, Rect const* box, int16_t just);

// The TextEdit scrap and the process scrap: TECut/TECopy fill the TextEdit scrap, TEPaste reads it;
// TEToScrap copies it to the process scrap as 'TEXT', TEFromScrap back.
OSErr TEToScrap();
OSErr TEFromScrap();
Handle TEScrapHandle();
int32_t TEGetScrapLength();

// The process scrap (one flavor per type).
// The scrap's text is the desktop's clipboard: Mac Roman with CR line ends inside, UTF-8 with LF
// line ends on the desktop (characters Mac Roman lacks become '?').
namespace platform {
std::string ScrapTextToUtf8(std::string_view macRoman);
std::string ScrapTextFromUtf8(std::string_view utf8);
}
OSStatus ClearCurrentScrap();
OSStatus GetCurrentScrap(ScrapRef* scrap);
OSStatus PutScrapFlavor(ScrapRef scrap, ScrapFlavorType type, uint32_t flags, int32_t size, void const* data);
OSStatus GetScrapFlavorSize(ScrapRef scrap, ScrapFlavorType type, int32_t* size);
OSStatus GetScrapFlavorData(ScrapRef scrap, ScrapFlavorType type, int32_t* size, void* data);

enum : OSStatus {
    noScrapErr = -100,
    noTypeErr = -102,
};

namespace platform {

// How long a caret blinks after the last input to its field (ten seconds, as desktops do).
constexpr uint32_t kCaretBlinkTicks = 10 * 60;

// A masked field (a password): each character is shown as a bullet (Mac Roman 0xA5) and the
// selection is never copied to the scrap; the text itself is kept as typed.
void TESetMasked(TEHandle te, bool masked);
// The offset of the character edge nearest to pt (local) in te's text.
int16_t TEOffsetOfPoint(TEHandle te, Point pt);

}
