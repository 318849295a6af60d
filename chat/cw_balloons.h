#pragma once
// Chat balloons: every line shown in the room is a balloon beside its speaker (or, for lines of
// the server and of speakers outside the room, in the window's free balloon list). Balloons never
// overlap: each pass rebuilds the free region (the view minus every placed balloon) and places
// waiting balloons in the first of four positions that fits. A user's balloons are shown one
// after another; fixed-position balloons at once. A balloon lasts max(11 x length, 180) ticks from
// its first drawing, a sign until another balloon of its list follows, and a balloon whose line
// is still being spoken until its channel falls silent. A balloon that finds no place waits at
// most as long as it would have been shown, then goes (the log keeps its line).

#include "chat/cw_window.h"

#include <cstdint>

struct CwUserRec;

constexpr int kCwMaxWaitingBalloons = 20;
constexpr int16_t kCwBalloonLayoutWidth = 96;
// A text of 255 characters never needs more lines than it has characters.
constexpr int kCwMaxBalloonLines = 255;
constexpr uint16_t kCwLightThreshold = 28055;

enum : uint8_t { kCwTalk = 0, kCwThought = 1, kCwShout = 2, kCwSign = 3 };

struct cwChatRec {
    cwChatRec* next;
    uint32_t expiry;
    uint8_t started;
    uint8_t whisper;
    uint8_t style;
    uint8_t placed;
    uint8_t dispComputed;
    Rect balloonRect;
    Rect dispRect;
    uint8_t fixedPos;
    int16_t anchorV, anchorH;
    RGBColor colour;
    char senderName[33];
    uint8_t text[256];
    uint8_t speaking;
    uint8_t sharedChannel;
    // Set at the first pass that finds no place for the balloon: it gives up once waitUntil (its
    // own time from then) is past, so that a balloon that never fits does not hold its list.
    uint8_t waiting;
    uint32_t waitUntil;
};

// A new zero-filled balloon (null when memory runs out).
cwChatRec* CwNewBalloon();
// Appends a balloon to a user's list, or to the free balloons when user is null. A list holding
// kCwMaxWaitingBalloons waiting balloons loses its oldest waiting one first.
void CwAppendBalloon(CwInfoHdl record, CwUserRec* user, cwChatRec* balloon);
// Frees a list, dirtying the display rectangle of every shown balloon when dirty is set.
void CwFreeBalloonList(CwInfoHdl record, cwChatRec** head, cwChatRec** tail, bool dirty);

void cwBalloonIdle(WindowRef window);
void cwBlnCleanup(WindowRef window);
// Places one balloon; false when no position fits.
bool cwCalcBlnDispRect(WindowRef window, CwUserRec* user, cwChatRec* balloon);
// Sizes a balloon for text (length-prefixed) at anchor and finds the first position wholly inside
// free; false when none fits. With a style (0..3) the display rectangle (tail or beads and outline
// included) must also lie in free wherever it is inside the room, so that no balloon covers
// another; what reaches past the room's edge is never drawn and never counts. -1 tests the body
// alone.
// A balloon larger than the room takes the first position moved into the room.
bool cwCalcBalloonRect(WindowRef window, uint8_t const* text, Point anchor, RgnHandle free, Rect* out,
    int style = -1);
void cwDrawBalloons(WindowRef window);
void cwDrawSysBalloons(WindowRef window);
void cwKillBlns(WindowRef window);

namespace chat {

// The tick count balloons are timed by.
uint32_t BalloonNow();
// The brightness rule of balloon colours: (red + green + blue / 2) / 3, integer division.
uint16_t BalloonBrightness(RGBColor const& c);
// Lays text out in the 96-pixel field with the current port's font: the number of lines and the
// start of each, with starts[lines] one past the text; every line is wrapped, however many. A
// word longer than a line is cut where it overflows.
int WrapBalloonText(uint8_t const* text, int starts[kCwMaxBalloonLines + 1]);
// The jagged outline of a shout around r.
RgnHandle ExcitedRegion(Rect const& r);

}
