#pragma once
// What the log window's files share, and nothing else includes.

#include "shell/dvf_framework.h"
#include "shell/lg_log.h"

#include <string_view>
#include <vector>

// The one recursive mutex of every log window: made by the first LgOpen, never freed. Appends
// hold it; drawing only tries it.
extern DVF_Semaphore gLgSemaphore;

namespace shell {

// Makes gLgSemaphore when it does not exist; false when it cannot be made.
bool lgEnsureSemaphore();

// The log windows open now, in opening order.
std::vector<LgInfoRec*>& lgOpenLogs();

// The settings the log reads from the preferences (factory values when there are none).
struct LgPrefsRec {
    Point pos;
    Point size;
    int16_t font;
    int16_t textSize;
    bool floats;
};
LgPrefsRec lgPrefs();
void lgSavePos(Point pos);
void lgSaveSize(Point size);

// The record's font metrics and widths from the window's port (which must be current).
void lgTakeMetrics(LgInfoRec* rec);
int16_t lgLineHeight(LgInfoRec const* rec);
// Display lines the text area can show, at most the display line count.
int32_t lgLinesThatFit(LgInfoRec const* rec);
int32_t lgScrollValue(LgInfoRec const* rec);
int32_t lgScrollMax(LgInfoRec const* rec);
// Sets the scroll bar's maximum to max(0, display lines - lines that fit).
void lgUpdateScrollMax(LgInfoRec* rec);

// Rebuilds the display lines for the window's current width.
void lgCalcLineBreaks(LgInfoRec* rec);
// Draws the part of the text area inside band (local): erases it and draws the lines that cross
// it, then the selection. Does nothing before the window is ready, and skips the drawing when
// another thread holds the log mutex.
void lgDrawRange(LgInfoRec* rec, Rect const& band);
void lgDrawWindow(LgInfoRec* rec);
// Moves the view from the display line oldValue to newValue (the scroll bar already shows it):
// the pixels move by the change times the line height and the uncovered part is drawn.
void lgScrollText(LgInfoRec* rec, int32_t oldValue, int32_t newValue);
// Moves the pixels of rect (local) by dv rows inside the window's store; rows moved in from
// outside rect are left as they were.
void lgScrollPixels(LgInfoRec* rec, Rect const& rect, int16_t dv);

// Writes a stored line (without its colour byte) to the open transcript; the first failure is
// kept in rec->writeError.
void lgWriteTranscript(LgInfoRec* rec, std::string_view line);
// Closes the transcript file, if any.
void lgCloseTranscript(LgInfoRec* rec);
// Reports a failed transcript write once (an error line) and closes the file.
void lgReportWriteError(LgInfoRec* rec);

// The text of a display line.
std::string_view lgLineText(LgInfoRec const* rec, LgLineRec const& line);

}
