// The log's text store: stored lines, trimming from the front, line breaking, and the append.

#include "shell/lg_internal.h"

#include "platform/qd/qd.h"
#include "shell/dvf_errors.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>

// Turns printf-style calls into stored lines and keeps the wrapped display table, scroll bar,
// selection and screen in step with them. The logging calls format into a local buffer and meet in
// lgAppend, which works under one shared semaphore: it cleans the line, passes it to an open
// transcript, trims the front of the store if room is short, copies the line in, then rewraps and
// scrolls. Stored offsets and display-line numbers both shift when the front is trimmed, so
// whatever holds them must be adjusted in that same step.
RGBColor const gLgTextColors[5] = {
    { 0, 0, 0 },
    { 0, 0, 0xFFFF },
    { 0xFFFF, 0, 0 },
    { 0x4A4A, 0x4A4A, 0x4A4A },
    { 0, 0, 0 },
};

DVF_Semaphore gLgSemaphore = nullptr;

namespace shell {

// Creates the semaphore at the first append. On failure that append is given up, and the next one
// tries again.
bool lgEnsureSemaphore()
{
    if (gLgSemaphore)
        return true;
    try {
        gLgSemaphore = DVF_CreateSemaphore("gLgSemaphore");
    } catch (dv_exception const&) {
        return false;
    }
    return gLgSemaphore != nullptr;
}

std::string LgMakeLine(std::string_view formatted)
{
    std::string line;
    line.reserve(std::min(formatted.size() + 1, size_t(kLgMaxLine)));
    for (char c : formatted) {
        // Skipped before the length test, so removed carriage returns do not use up the limit. 998
        // characters remain at most, and the final return makes 999.
        if (c == char(kLgCR))
            continue;
        if (line.size() >= size_t(kLgMaxLine - 1))
            break;
        line += c;
    }
    line += char(kLgCR);
    return line;
}

// Finds the whole cut first and moves the bytes once. With length 32,700 and need 100, at least 33
// bytes must go: stored lines of 20 and 30 bytes are both dropped, leaving 32,650.
uint32_t LgDropFront(char* text, uint32_t* length, uint32_t need)
{
    uint32_t cut = 0;
    uint32_t dropped = 0;
    while (cut < *length && (*length - cut) + need >= uint32_t(kLgTextSize)) {
        // The search may start on the colour byte because the classes are 0 to 3 and cannot be
        // taken for a carriage return.
        void const* cr = std::memchr(text + cut, kLgCR, *length - cut);
        // A store without a final carriage return cannot happen; should it, everything goes.
        cut = cr ? uint32_t(static_cast<char const*>(cr) - text) + 1 : *length;
        ++dropped;
    }
    if (cut > 0) {
        std::memmove(text, text + cut, *length - cut);
        *length -= cut;
    }
    return dropped;
}

// With every character 10 pixels wide, "hello world" at wrapWidth 70 has the six-character prefix
// "hello ", so it breaks into "hello" and " world". At 60 the prefix is "hello", which holds no
// space, so one more character is taken: "hello " and "world".
void LgWrap(char const* text, uint32_t length, int32_t wrapWidth, int16_t const widths[256], std::vector<LgLineRec>* out)
{
    out->clear();
    uint32_t pos = 0;
    while (pos < length) {
        LgTextClr colour = LgTextClr(text[pos]);
        ++pos;
        void const* cr = std::memchr(text + pos, kLgCR, length - pos);
        uint32_t end = cr ? uint32_t(static_cast<char const*>(cr) - text) : length;
        uint32_t start = pos;
        if (start == end)
            out->push_back({ start, 0, colour });
        while (start < end) {
            // The longest prefix narrower than the wrap width; the run fits when it ends first.
            int32_t width = 0;
            uint32_t i = start;
            // The cast keeps Mac Roman characters above 127 from becoming negative indexes where
            // char is signed.
            while (i < end && width + widths[uint8_t(text[i])] < wrapWidth)
                width += widths[uint8_t(text[i++])];
            if (i == end) {
                out->push_back({ start, uint16_t(end - start), colour });
                break;
            }
            uint32_t space = 0;
            // Looks backwards from i - 1 to start + 1. A space at start is passed over because
            // continuation lines often begin with one, and breaking there would make no progress.
            // Zero can mean "none found" since offset 0 holds a colour byte.
            for (uint32_t k = i; k > start + 1;) {
                --k;
                if (text[k] == ' ') {
                    space = k;
                    break;
                }
            }
            if (space) {
                out->push_back({ start, uint16_t(space - start), colour });
                start = space;
            } else {
                // Takes at least one character even when the first alone is too wide, so the loop
                // ends at any wrapWidth.
                uint32_t n = std::min(i - start + 1, end - start);
                out->push_back({ start, uint16_t(n), colour });
                start += n;
            }
        }
        pos = end + 1;
    }
}

// The view points into the text block itself, so it must not be kept across an append, which may
// move or overwrite those bytes. A display line reaching past the used text gives an empty view.
std::string_view lgLineText(LgInfoRec const* rec, LgLineRec const& line)
{
    if (!rec->text || line.pos + line.length > rec->textLength)
        return {};
    return std::string_view(*rec->text + line.pos, line.length);
}

std::vector<std::string> LgStoredLines(WindowRef window)
{
    std::vector<std::string> out;
    LgInfoRec* rec = LgGetInfo(window);
    if (!rec || !rec->text)
        return out;
    char const* text = *rec->text;
    uint32_t pos = 0;
    while (pos < rec->textLength) {
        ++pos; // The colour byte.
        void const* cr = std::memchr(text + pos, kLgCR, rec->textLength - pos);
        uint32_t end = cr ? uint32_t(static_cast<char const*>(cr) - text) : rec->textLength;
        out.emplace_back(text + pos, end - pos);
        pos = end + 1;
    }
    return out;
}

// Searches stored lines, so wrapping cannot hide a match, but text spread over two stored lines is
// not found.
bool LgAnyLogShows(std::string const& macRomanText)
{
    for (LgInfoRec* rec : lgOpenLogs()) {
        for (std::string const& line : LgStoredLines(rec->window)) {
            if (line.find(macRomanText) != std::string::npos)
                return true;
        }
    }
    return false;
}

namespace {

// Stores one formatted text (steps 1 to 7 of an append).
void lgAppend(LgInfoRec* rec, LgTextClr colour, char const* formatted)
{
    if (!lgEnsureSemaphore())
        return;
    {
        platform::SemaphoreLock lock(gLgSemaphore);
        if (rec->busy)
            return; // Re-entered from inside an append: the line is lost.
        rec->busy = 1;

        std::string line = LgMakeLine(formatted);
        // The transcript gets the line before it enters the store, with its carriage return and
        // without a colour byte.
        if (rec->saveFile)
            lgWriteTranscript(rec, line);

        // The colour byte adds one: five characters make a six-byte line and need 7. The largest
        // need is 1,000.
        uint32_t need = uint32_t(1 + line.size());
        int32_t oldValue = lgScrollValue(rec);
        // Must be read before trimming and rewrapping, which change the maximum. It decides
        // whether the view follows the new line or stays where the user scrolled.
        bool atEnd = oldValue >= lgScrollMax(rec);
        size_t keptLines = rec->lines.size();
        bool redrawAll = false;
        if (rec->textLength + need >= uint32_t(kLgTextSize)) {
            uint32_t before = rec->textLength;
            LgDropFront(*rec->text, &rec->textLength, need);
            uint32_t cut = before - rec->textLength;
            // The display lines of the dropped stored lines are those that start inside them.
            size_t removed = size_t(std::count_if(rec->lines.begin(), rec->lines.end(),
                [cut](LgLineRec const& l) { return l.pos < cut; }));
            // The table still has its old offsets here, which is why they can be compared with cut
            // although the text has already moved.
            keptLines = rec->lines.size() - removed;
            // The selection follows its text; a selection that lost its start goes.
            if (rec->selStartLine >= removed && rec->selEndLine >= removed) {
                rec->selStartLine -= uint32_t(removed);
                rec->selEndLine -= uint32_t(removed);
            } else {
                rec->selStartLine = rec->selEndLine = 0;
                rec->selStartChar = rec->selEndChar = 0;
            }
            // Lowering the value by the removed lines keeps the same text in view: 40 becomes 37
            // after 3 go. At the minimum the visible text may itself have been dropped, hence the
            // full redraw.
            if (!atEnd && rec->scrollBar) {
                int32_t value = oldValue - int32_t(removed);
                if (value <= GetControlMinimum(rec->scrollBar)) {
                    value = GetControlMinimum(rec->scrollBar);
                    redrawAll = true;
                }
                SetControl32BitValue(rec->scrollBar, value);
                oldValue = value;
            }
        }
        // The trim above left textLength + need below kLgTextSize, so the copy fits.
        char* dst = *rec->text + rec->textLength;
        dst[0] = char(colour);
        std::memcpy(dst + 1, line.data(), line.size());
        rec->textLength += need;

        lgCalcLineBreaks(rec);
        // With 50 display lines of which 2 were dropped, 48 are kept; if rewrapping gives 51, 3
        // were added.
        size_t added = rec->lines.size() > keptLines ? rec->lines.size() - keptLines : 0;
        lgUpdateScrollMax(rec);
        if (rec->scrollBar && atEnd) {
            int32_t max = lgScrollMax(rec);
            SetControl32BitValue(rec->scrollBar, max);
            int16_t lh = lgLineHeight(rec);
            int32_t fit = lgLinesThatFit(rec);
            int32_t shift = int32_t(std::min<size_t>(added, size_t(fit)));
            if (rec->ready && shift > 0 && lh > 0 && !redrawAll) {
                Rect area = rec->textArea;
                // Leaves out the strip at the top that is too short for a whole line, so the
                // scroll moves whole lines only.
                area.top = int16_t(std::max<int32_t>(area.top, area.bottom - fit * lh));
                // Moves the existing pixels up and draws just the band uncovered at the bottom.
                // Two added lines of 12 pixels shift the area by 24.
                lgScrollPixels(rec, area, int16_t(-shift * lh));
                Rect band = area;
                band.top = int16_t(std::max<int32_t>(area.top, area.bottom - shift * lh));
                lgDrawRange(rec, band);
            } else if (rec->ready && shift > 0) {
                redrawAll = true;
            }
        }
        if (redrawAll && rec->ready)
            lgDrawWindow(rec);
        rec->busy = 0;
    }
    // Done after the lock is released and busy is cleared, so a line logged during the report
    // would not be dropped as re-entrant.
    if (rec->writeError != noErr)
        lgReportWriteError(rec);
}

// Formats and appends a line to the log window's store; inWindowPort makes the window's port the
// current one for the time of the append, as the whisper and system-message calls do.
void lgVAppend(WindowRef window, LgTextClr colour, bool inWindowPort, char const* format, va_list args)
{
    LgInfoRec* rec = LgGetInfo(window);
    if (!rec || !rec->text)
        return;
    std::optional<platform::GWorldSaver> saver;
    if (inWindowPort) {
        // Constructed before the port changes, and kept in the outer scope so that it lasts
        // through the append.
        saver.emplace();
        SetGWorld(GetWindowPort(window), nullptr);
    }
    char text[kLgMaxFormatted + 1];
    // Cuts longer text to 1,023 characters and still ends it with a null, which lgAppend relies on
    // to find the length.
    std::vsnprintf(text, sizeof text, format, args);
    lgAppend(rec, colour, text);
}

}

}

// Takes the record directly and leaves the current port as it is.
void lgPrintf(LgInfoRec* record, LgTextClr colour, char const* format, ...)
{
    if (!record || !record->text)
        return;
    char text[kLgMaxFormatted + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    shell::lgAppend(record, colour, text);
}

void LgLogString(WindowRef window, char const* format, ...)
{
    va_list args;
    va_start(args, format);
    shell::lgVAppend(window, kLgClrText, false, format, args);
    va_end(args);
}

void LgLogWhisper(WindowRef window, char const* format, ...)
{
    va_list args;
    va_start(args, format);
    shell::lgVAppend(window, kLgClrWhisper, true, format, args);
    va_end(args);
}

void LgLogSysMsg(WindowRef window, char const* format, ...)
{
    va_list args;
    va_start(args, format);
    shell::lgVAppend(window, kLgClrSystem, true, format, args);
    va_end(args);
}

void LgLogServerMsg(WindowRef window, char const* format, ...)
{
    va_list args;
    va_start(args, format);
    shell::lgVAppend(window, kLgClrSystem, false, format, args);
    va_end(args);
}

// The result is 0 even when the line was dropped or the window is null, so it says nothing about
// success.
int LgLogErrMsg(WindowRef window, char const* format, ...)
{
    va_list args;
    va_start(args, format);
    shell::lgVAppend(window, kLgClrError, false, format, args);
    va_end(args);
    return 0;
}
