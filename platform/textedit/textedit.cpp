// TextEdit: the record, line layout, editing, selection, drawing and the caret.

#include "platform/textedit/textedit.h"
#include "platform/event/event.h"
#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "platform/text/text.h"
#include "platform/verify.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>

namespace {

constexpr int32_t kTETabSpaces = 4; // A tab stop every four spaces' width.

// The record and its master pointer in one block, so a TEHandle is a true double indirection.
struct TEBox {
    TERec* master;
    TERec rec;
};

TEBox* teBox(TEHandle te) { return reinterpret_cast<TEBox*>(te); }

// Every record TENew made and TEDispose has not freed: a handle that is not among them is never
// read.
std::unordered_set<TEHandle>& teLiveRecords()
{
    static std::unordered_set<TEHandle> records;
    return records;
}

// A record a caller hands over: null is refused quietly, a handle that is not a live record is
// the caller's fault.
bool teLive(TEHandle te, char const* call)
{
    return platform::VerifyLive(te, te && teLiveRecords().count(te) != 0, call, "edit record");
}

std::string teText(TEHandle te)
{
    TERec& r = **te;
    return std::string(*r.hText, size_t(r.teLength));
}

// What is measured and drawn: the text, or one bullet (Mac Roman 0xA5) per character of a masked
// field, kept in *bullets. Editing always works on the text itself.
std::string_view teShown(TEHandle te, std::string* bullets)
{
    TERec& r = **te;
    if (!r.masked)
        return std::string_view(*r.hText, size_t(r.teLength));
    bullets->assign(size_t(r.teLength), char(0xA5));
    return *bullets;
}

platform::TextStyleRec teStyle(TERec const& r) { return { r.txFont, r.txSize, r.txFace }; }

// The advances of one text style, kept for the style used last: layout measures one character at
// a time, and a tab's width depends on where it starts.
struct TEMetricsRec {
    platform::TextStyleRec style { -1, -1, -1 };
    int16_t advance[256] {};
    int32_t tab { 1 }; // Tab stops lie this far apart, from the line's left edge.
};

TEMetricsRec const& teMetrics(TERec const& r)
{
    static TEMetricsRec m;
    platform::TextStyleRec style = teStyle(r);
    if (m.style.font != style.font || m.style.size != style.size || m.style.face != style.face) {
        m.style = style;
        for (int ch = 0; ch < 256; ++ch) {
            char c = char(ch);
            m.advance[ch] = int16_t(platform::StyleTextWidth(style, &c, 1));
        }
        m.tab = std::max<int32_t>(1, kTETabSpaces * m.advance[uint8_t(' ')]);
    }
    return m;
}

// The pen position after ch drawn at x (from the line's left edge).
int32_t teAdvance(TEMetricsRec const& m, int32_t x, uint8_t ch)
{
    return ch == '\t' ? (x / m.tab + 1) * m.tab : x + m.advance[ch];
}

// The width of the first n bytes of a line starting at p.
int32_t teWidth(TERec const& r, char const* p, int32_t n)
{
    TEMetricsRec const& m = teMetrics(r);
    int32_t x = 0;
    for (int32_t i = 0; i < n; ++i)
        x = teAdvance(m, x, uint8_t(p[i]));
    return x;
}

// Sets the text bytes; keeps hText's size equal to teLength.
void teStore(TEHandle te, std::string const& s)
{
    TERec& r = **te;
    size_t n = std::min<size_t>(s.size(), teMaxLength);
    SetHandleSize(r.hText, Size(n));
    if (MemError() != noErr)
        return;
    if (n)
        std::memcpy(*r.hText, s.data(), n);
    (**te).teLength = int16_t(n);
}

// Where the line starting at `start` ends: breaks at carriage returns and, past the destination
// width, after the last space that fits (a word wider than the whole line breaks where it must).
// The start of the next line, or -1 when this line runs to the end of the text.
int32_t teBreakLine(TERec const& r, std::string_view s, int32_t start)
{
    TEMetricsRec const& m = teMetrics(r);
    int32_t const width = std::max<int32_t>(1, r.destRect.right - r.destRect.left);
    int32_t const n = int32_t(s.size());
    int32_t end = start;
    int32_t lastSpace = -1;
    int32_t x = 0;
    while (end < n && s[size_t(end)] != '\r') {
        int32_t next = teAdvance(m, x, uint8_t(s[size_t(end)]));
        if (next > width && end > start)
            break;
        if (s[size_t(end)] == ' ')
            lastSpace = end;
        x = next;
        ++end;
    }
    if (end < n && s[size_t(end)] == '\r')
        return end + 1;
    if (end >= n)
        return -1;
    return lastSpace >= start ? lastSpace + 1 : end;
}

// Lays out the lines from line `from` on (its start stays). lineStarts holds each line's start
// and then teLength; a text ending in a carriage return has an empty last line where the caret
// sits. With an edit (bytes [at, at + removed) of the old text became [at, at + inserted)), the
// layout stops at the first line start that an old one, moved by the edit, already had: from
// there on the text and so its lines are the old ones. Returns the first line past the lines
// that changed (nLines when they all may have).
int teLayoutFrom(TEHandle te, int from, int32_t at = 0, int32_t removed = 0, int32_t inserted = -1)
{
    TERec& r = **te;
    std::string bullets;
    std::string_view s = teShown(te, &bullets);
    std::vector<int16_t> old;
    old.swap(r.lineStarts);
    if (!old.empty())
        old.pop_back(); // The end marker.
    from = std::clamp(from, 0, std::max(0, int(old.size()) - 1));
    r.lineStarts.assign(old.begin(), old.begin() + std::min<size_t>(old.size(), size_t(from) + 1));
    if (r.lineStarts.empty())
        r.lineStarts.push_back(0);
    int32_t const delta = inserted - removed;
    int changedEnd = -1;
    for (int32_t start = r.lineStarts.back();;) {
        int32_t next = teBreakLine(r, s, start);
        if (next < 0)
            break;
        r.lineStarts.push_back(int16_t(next));
        start = next;
        if (inserted >= 0 && next >= at + inserted) {
            auto it = std::lower_bound(old.begin(), old.end(), int16_t(next - delta));
            if (it != old.end() && *it == next - delta && *it >= at + removed) {
                size_t j = size_t(it - old.begin());
                changedEnd = int(r.lineStarts.size()) - 1;
                if (j + 1 != r.lineStarts.size())
                    changedEnd = -1; // Lines came or went: everything below moved.
                for (size_t k = j + 1; k < old.size(); ++k)
                    r.lineStarts.push_back(int16_t(old[k] + delta));
                break;
            }
        }
    }
    r.nLines = int16_t(r.lineStarts.size());
    r.lineStarts.push_back(r.teLength);
    return changedEnd < 0 ? r.nLines : changedEnd;
}

void teLayout(TEHandle te)
{
    (**te).lineStarts.clear();
    (void)teLayoutFrom(te, 0);
}

int teLineOf(TERec const& r, int32_t offset)
{
    // The last line starting at or before offset (lines may start at the same offset only at
    // the text's end, where the later one holds the caret).
    auto first = r.lineStarts.begin();
    auto last = first + r.nLines;
    auto it = std::upper_bound(first, last, int16_t(offset));
    return it == first ? 0 : int(it - first) - 1;
}

int16_t teLineEnd(TERec const& r, int line, std::string_view s)
{
    int32_t end = r.lineStarts[size_t(line) + 1];
    if (end > r.lineStarts[size_t(line)] && end <= int32_t(s.size()) && s[size_t(end) - 1] == '\r')
        --end;
    return int16_t(end);
}

Point teCaretPoint(TEHandle te, int32_t offset)
{
    TERec& r = **te;
    std::string bullets;
    std::string_view s = teShown(te, &bullets);
    int line = teLineOf(r, offset);
    int32_t start = r.lineStarts[size_t(line)];
    Point pt;
    pt.h = int16_t(r.destRect.left + teWidth(r, s.data() + start, offset - start));
    pt.v = int16_t(r.destRect.top + line * r.lineHeight);
    return pt;
}

void teDirty(TEHandle te)
{
    TERec& r = **te;
    if (!r.inPort)
        return;
    platform::PortSaver saver;
    SetPort(r.inPort);
    TEUpdate(&r.viewRect, te);
}

// Redraws the lines [first, end) where they show; an end at nLines or past it takes the view
// down to its bottom (lines that moved, or the space a removed line leaves).
void teDirtyLines(TEHandle te, int first, int end)
{
    TERec& r = **te;
    if (!r.inPort || end <= first)
        return;
    Rect area = r.viewRect;
    int32_t top = int32_t(r.destRect.top) + int32_t(first) * r.lineHeight;
    area.top = int16_t(std::clamp<int32_t>(top, area.top, area.bottom));
    if (end < r.nLines) {
        int32_t bottom = int32_t(r.destRect.top) + int32_t(end) * r.lineHeight;
        area.bottom = int16_t(std::clamp<int32_t>(bottom, area.top, area.bottom));
    }
    if (area.top >= area.bottom)
        return;
    platform::PortSaver saver;
    SetPort(r.inPort);
    TEUpdate(&area, te);
}

// The lines the selection (or the caret) covers: [first, end).
std::pair<int, int> teSelectionLines(TERec const& r)
{
    int a = teLineOf(r, std::min(r.selStart, r.selEnd));
    int b = teLineOf(r, std::max(r.selStart, r.selEnd));
    return { a, b + 1 };
}

// Keeps the caret inside the view when autoView is on, by moving destRect.
void teScrollToSelection(TEHandle te)
{
    TERec& r = **te;
    if (!r.autoView)
        return;
    Point pt = teCaretPoint(te, r.selEnd);
    int16_t dv = 0, dh = 0;
    if (pt.v < r.viewRect.top)
        dv = int16_t(r.viewRect.top - pt.v);
    else if (pt.v + r.lineHeight > r.viewRect.bottom)
        dv = int16_t(r.viewRect.bottom - (pt.v + r.lineHeight));
    if (pt.h < r.viewRect.left)
        dh = int16_t(r.viewRect.left - pt.h);
    else if (pt.h >= r.viewRect.right)
        dh = int16_t(r.viewRect.right - 1 - pt.h);
    if (dv || dh) {
        OffsetRect(&r.destRect, dh, dv);
        // A wider destination than the view is kept for one-line fields that scroll sideways.
    }
}

// An edit of the text: bytes [at, at + removed) became [at, at + inserted).
struct TEEditRec {
    int32_t at { 0 };
    int32_t removed { 0 };
    int32_t inserted { 0 };
};

// After an edit (or none: the selection moved), lays out the lines the edit touched and redraws
// those and the lines the selection covered before (`before`) and covers now. A scroll to keep
// the selection in view redraws the whole view.
void teChanged(TEHandle te, std::pair<int, int> before, TEEditRec const* edit)
{
    int first = before.first;
    int end = before.second;
    if (edit) {
        int from = std::max(0, teLineOf(**te, edit->at) - 1);
        int changedEnd = teLayoutFrom(te, from, edit->at, edit->removed, edit->inserted);
        first = std::min(first, from);
        end = std::max(end, changedEnd);
        if (changedEnd >= (**te).nLines)
            end = std::max<int>(end, before.second + 1); // A removed last line leaves its space.
    }
    Rect const dest = (**te).destRect;
    teScrollToSelection(te);
    (**te).caretState = (**te).active;
    (**te).caretTime = (**te).inputTime = TickCount();
    if (!EqualRect(&dest, &(**te).destRect)) {
        teDirty(te);
        return;
    }
    auto now = teSelectionLines(**te);
    teDirtyLines(te, std::min(first, now.first), std::max(end, now.second));
}

TEEditRec teReplaceSelection(TEHandle te, std::string const& with)
{
    TERec& r = **te;
    int32_t a = std::min(r.selStart, r.selEnd), b = std::max(r.selStart, r.selEnd);
    size_t room = teMaxLength - (size_t(r.teLength) - size_t(b - a));
    size_t n = std::min(with.size(), room);
    // In place: the text is only moved from the selection on.
    int32_t const oldLength = r.teLength;
    int32_t const newLength = oldLength - (b - a) + int32_t(n);
    if (newLength > oldLength) {
        SetHandleSize(r.hText, Size(newLength));
        if (MemError() != noErr)
            return TEEditRec { a, 0, 0 };
    }
    char* p = *(**te).hText;
    std::memmove(p + a + n, p + b, size_t(oldLength - b));
    if (n)
        std::memcpy(p + a, with.data(), n);
    if (newLength < oldLength)
        SetHandleSize((**te).hText, Size(newLength)); // Shrinking keeps the block where it is.
    (**te).teLength = int16_t(newLength);
    (**te).selStart = (**te).selEnd = (**te).anchor = int16_t(a + int32_t(n));
    return TEEditRec { a, b - a, int32_t(n) };
}

std::string& teScrap()
{
    static std::string scrap;
    return scrap;
}

bool teIsWordChar(uint8_t c) { return std::isalnum(c) || c >= 0x80 || c == '_' || c == '\''; }

}

TEHandle TENew(Rect const* destRect, Rect const* viewRect)
{
    auto* box = new (std::nothrow) TEBox {};
    if (!box)
        return nullptr;
    box->master = &box->rec;
    TERec& r = box->rec;
    r.destRect = *destRect;
    r.viewRect = *viewRect;
    r.hText = NewHandle(0);
    GrafPtr port = nullptr;
    GetPort(&port);
    r.inPort = port;
    platform::TextStyleRec style = port ? platform::PortTextStyle(port) : platform::TextStyleRec { 0, 12, 0 };
    r.txFont = style.font;
    r.txSize = style.size;
    r.txFace = Style(style.face);
    r.txMode = srcOr;
    FontInfo fi;
    platform::StyleFontInfo(style, &fi);
    r.lineHeight = int16_t(fi.ascent + fi.descent + fi.leading);
    r.fontAscent = fi.ascent;
    r.autoView = false;
    r.inputTime = TickCount();
    TEHandle te = &box->master;
    teLiveRecords().insert(te);
    teLayout(te);
    return te;
}

void TEDispose(TEHandle te)
{
    if (!teLive(te, __func__))
        return;
    teLiveRecords().erase(te);
    DisposeHandle((**te).hText);
    delete teBox(te);
}

void TESetText(void const* text, int32_t length, TEHandle te)
{
    if (!teLive(te, __func__))
        return;
    std::string s(static_cast<char const*>(text), size_t(std::max<int32_t>(0, length)));
    teStore(te, s);
    (**te).selStart = (**te).selEnd = (**te).anchor = (**te).teLength;
    teLayout(te);
}

CharsHandle TEGetText(TEHandle te) { return teLive(te, __func__) ? (**te).hText : nullptr; }

void TESetSelect(int32_t selStart, int32_t selEnd, TEHandle te)
{
    if (!teLive(te, __func__))
        return;
    TERec& r = **te;
    auto before = teSelectionLines(r);
    r.selStart = int16_t(std::clamp<int32_t>(selStart, 0, r.teLength));
    r.selEnd = int16_t(std::clamp<int32_t>(selEnd, 0, r.teLength));
    if (r.selStart > r.selEnd)
        std::swap(r.selStart, r.selEnd);
    r.anchor = r.selStart;
    Rect const dest = r.destRect;
    teScrollToSelection(te);
    if (!EqualRect(&dest, &(**te).destRect)) {
        teDirty(te);
        return;
    }
    auto now = teSelectionLines(**te);
    teDirtyLines(te, std::min(before.first, now.first), std::max(before.second, now.second));
}

void TEActivate(TEHandle te)
{
    if (!teLive(te, __func__) || (**te).active)
        return;
    (**te).active = 1;
    (**te).caretState = 1;
    (**te).caretTime = (**te).inputTime = TickCount();
    auto lines = teSelectionLines(**te);
    teDirtyLines(te, lines.first, lines.second);
}

void TEDeactivate(TEHandle te)
{
    if (!teLive(te, __func__) || !(**te).active)
        return;
    (**te).active = 0;
    (**te).caretState = 0;
    auto lines = teSelectionLines(**te);
    teDirtyLines(te, lines.first, lines.second);
}

void TEKey(CharParameter key, TEHandle te)
{
    if (!teLive(te, __func__))
        return;
    TERec& r = **te;
    uint8_t c = uint8_t(key);
    int32_t a = std::min(r.selStart, r.selEnd), b = std::max(r.selStart, r.selEnd);
    auto const before = teSelectionLines(r);
    TEEditRec edit;
    bool edited = false;
    switch (c) {
    case 8: // Backspace.
        if (a == b && a > 0)
            r.selStart = int16_t(a - 1), r.selEnd = int16_t(b);
        edit = teReplaceSelection(te, {});
        edited = true;
        break;
    case 127: // Forward delete.
        if (a == b && b < r.teLength)
            r.selStart = int16_t(a), r.selEnd = int16_t(b + 1);
        edit = teReplaceSelection(te, {});
        edited = true;
        break;
    case 28: // Left.
        r.selStart = r.selEnd = r.anchor = int16_t(a == b ? std::max(0, a - 1) : a);
        break;
    case 29: // Right.
        r.selStart = r.selEnd = r.anchor = int16_t(a == b ? std::min<int32_t>(r.teLength, b + 1) : b);
        break;
    case 30: // Up.
    case 31: { // Down.
        Point pt = teCaretPoint(te, a == b ? a : (c == 30 ? a : b));
        pt.v = int16_t(pt.v + (c == 30 ? -r.lineHeight : r.lineHeight) + r.lineHeight / 2);
        int line = teLineOf(r, a);
        int16_t to;
        if (c == 30 && line == 0)
            to = 0;
        else if (c == 31 && line >= r.nLines - 1)
            to = r.teLength;
        else
            to = platform::TEOffsetOfPoint(te, pt);
        r.selStart = r.selEnd = r.anchor = to;
        break;
    }
    default:
        if (c < 32 && c != '\r' && c != '\t')
            return;
        edit = teReplaceSelection(te, std::string(1, char(c)));
        edited = true;
    }
    teChanged(te, before, edited ? &edit : nullptr);
}

int16_t platform::TEOffsetOfPoint(TEHandle te, Point pt)
{
    TERec& r = **te;
    std::string bullets;
    std::string_view s = teShown(te, &bullets);
    int line = r.lineHeight > 0 ? (pt.v - r.destRect.top) / r.lineHeight : 0;
    if (pt.v < r.destRect.top)
        line = 0;
    line = std::clamp(line, 0, std::max(0, r.nLines - 1));
    int32_t start = r.lineStarts[size_t(line)];
    int32_t end = teLineEnd(r, line, s);
    int32_t x = pt.h - r.destRect.left;
    int32_t best = start;
    for (int32_t i = start; i <= end; ++i) {
        int32_t w = teWidth(r, s.data() + start, i - start);
        if (i < end) {
            int32_t wNext = teWidth(r, s.data() + start, i - start + 1);
            if (x < (w + wNext) / 2) {
                best = i;
                break;
            }
        }
        best = i;
    }
    return int16_t(best);
}

void TEClick(Point pt, Boolean extend, TEHandle te)
{
    if (!teLive(te, __func__))
        return;
    static uint32_t lastClickTick = 0;
    static int16_t lastClickOffset = -1;
    static TEHandle lastClickTE = nullptr;
    (**te).inputTime = TickCount(); // A click brings the blinking back, as a key does.
    int16_t off = platform::TEOffsetOfPoint(te, pt);
    uint32_t now = TickCount();
    bool dbl = !extend && lastClickTE == te && off == lastClickOffset && now - lastClickTick <= GetDblTime();
    lastClickTick = now;
    lastClickOffset = off;
    lastClickTE = te;
    TERec& r = **te;
    if (dbl) {
        std::string s = teText(te);
        int32_t a = off, b = off;
        while (a > 0 && teIsWordChar(uint8_t(s[size_t(a) - 1])))
            --a;
        while (b < int32_t(s.size()) && teIsWordChar(uint8_t(s[size_t(b)])))
            ++b;
        r.selStart = int16_t(a), r.selEnd = int16_t(b), r.anchor = int16_t(a);
        teDirty(te);
        return;
    }
    if (!extend)
        r.anchor = off;
    auto apply = [&](int16_t at) {
        TERec& rr = **te;
        rr.selStart = std::min(rr.anchor, at);
        rr.selEnd = std::max(rr.anchor, at);
        teDirty(te);
    };
    apply(off);
    // Follow the mouse while the button stays down.
    GrafPtr port = nullptr;
    GetPort(&port);
    while (StillDown()) {
        Point m;
        GetMouse(&m);
        int16_t at = platform::TEOffsetOfPoint(te, m);
        if (at != std::max((**te).selStart, (**te).selEnd) && at != std::min((**te).selStart, (**te).selEnd))
            apply(at);
        SetPort(port);
    }
}

void TEIdle(TEHandle te)
{
    if (!teLive(te, __func__) || !(**te).active)
        return;
    uint32_t now = TickCount();
    // A field left alone for a while shows its caret steady and asks for no more wakes; the
    // next key or click in it starts the blinking again.
    if (now - (**te).inputTime >= platform::kCaretBlinkTicks) {
        if (!(**te).caretState) {
            (**te).caretState = 1;
            (**te).caretTime = now;
            auto lines = teSelectionLines(**te);
            teDirtyLines(te, lines.first, lines.second);
        }
        return;
    }
    if (now - (**te).caretTime < GetCaretTime()) {
        platform::WakeAtTick((**te).caretTime + GetCaretTime());
        return;
    }
    (**te).caretTime = now;
    (**te).caretState = !(**te).caretState;
    auto lines = teSelectionLines(**te);
    teDirtyLines(te, lines.first, lines.second);
    platform::WakeAtTick(now + GetCaretTime());
}

void TEUpdate(Rect const* rUpdate, TEHandle te)
{
    if (!teLive(te, __func__))
        return;
    TERec& r = **te;
    GrafPtr port = nullptr;
    GetPort(&port);
    if (!port)
        return;
    Rect area = r.viewRect;
    if (rUpdate && !SectRect(&area, rUpdate, &area))
        return;
    platform::UniqueRgn oldClip;
    GetClip(oldClip.get());
    platform::UniqueRgn clip;
    RectRgn(clip.get(), &area);
    SectRgn(clip.get(), oldClip.get(), clip.get());
    SetClip(clip.get());
    EraseRect(&area);
    int16_t savedFont = port->txFont, savedSize = port->txSize;
    Style savedFace = port->txFace;
    TextFont(r.txFont);
    TextSize(r.txSize);
    TextFace(r.txFace);
    std::string bullets;
    std::string_view s = teShown(te, &bullets);
    int32_t a = std::min(r.selStart, r.selEnd), b = std::max(r.selStart, r.selEnd);
    // Only the lines the area holds are visited.
    int firstLine = 0;
    if (r.lineHeight > 0 && area.top > r.destRect.top)
        firstLine = (area.top - r.destRect.top) / r.lineHeight;
    for (int line = firstLine; line < r.nLines; ++line) {
        int32_t top32 = int32_t(r.destRect.top) + int32_t(line) * r.lineHeight;
        if (top32 >= area.bottom)
            break;
        int16_t top = int16_t(top32);
        if (top + r.lineHeight <= area.top)
            continue;
        int32_t start = r.lineStarts[size_t(line)];
        int32_t end = teLineEnd(r, line, s);
        // Runs between tabs are drawn where the tab stops put them.
        for (int32_t run = start; run < end;) {
            int32_t runEnd = run;
            while (runEnd < end && s[size_t(runEnd)] != '\t')
                ++runEnd;
            if (runEnd > run) {
                MoveTo(int16_t(r.destRect.left + teWidth(r, s.data() + start, run - start)), int16_t(top + r.fontAscent));
                DrawText(s.data(), int16_t(run), int16_t(runEnd - run));
            }
            run = runEnd + 1;
        }
        // The selection is shown inverted while active.
        if (r.active && a != b) {
            int32_t sa = std::max(a, start), sb = std::min<int32_t>(b, r.lineStarts[size_t(line) + 1]);
            if (sa < sb || (sa == sb && b > r.lineStarts[size_t(line) + 1])) {
                Rect hl;
                hl.top = top;
                hl.bottom = int16_t(top + r.lineHeight);
                hl.left = int16_t(r.destRect.left + teWidth(r, s.data() + start, sa - start));
                hl.right = int16_t(r.destRect.left + teWidth(r, s.data() + start, std::min<int32_t>(sb, end) - start));
                if (sb > end)
                    hl.right = r.destRect.right;
                InvertRect(&hl);
            }
        }
    }
    if (r.active && a == b && r.caretState) {
        Point pt = teCaretPoint(te, a);
        Rect caret { pt.v, pt.h, int16_t(pt.v + r.lineHeight), int16_t(pt.h + 1) };
        InvertRect(&caret);
    }
    TextFont(savedFont);
    TextSize(savedSize);
    TextFace(savedFace);
    SetClip(oldClip.get());
}

void TECalText(TEHandle te)
{
    if (teLive(te, __func__))
        teLayout(te);
}

void TEInsert(void const* text, int32_t length, TEHandle te)
{
    if (!teLive(te, __func__) || length <= 0)
        return;
    TERec& r = **te;
    auto const before = teSelectionLines(r);
    int16_t const selStart = r.selStart, selEnd = r.selEnd;
    int32_t at = std::min(selStart, selEnd);
    r.selEnd = r.selStart = int16_t(at);
    TEEditRec edit = teReplaceSelection(te, std::string(static_cast<char const*>(text), size_t(length)));
    (**te).selStart = int16_t(selStart + edit.inserted);
    (**te).selEnd = int16_t(selEnd + edit.inserted);
    (**te).anchor = (**te).selStart;
    teChanged(te, before, &edit);
}

void TEDelete(TEHandle te)
{
    if (!teLive(te, __func__))
        return;
    auto const before = teSelectionLines(**te);
    TEEditRec edit = teReplaceSelection(te, {});
    teChanged(te, before, &edit);
}

void TECopy(TEHandle te)
{
    if (!teLive(te, __func__))
        return;
    TERec& r = **te;
    if (r.masked)
        return; // A hidden text never leaves its field.
    int32_t a = std::min(r.selStart, r.selEnd), b = std::max(r.selStart, r.selEnd);
    teScrap() = teText(te).substr(size_t(a), size_t(b - a));
}

void TECut(TEHandle te)
{
    if (!teLive(te, __func__))
        return;
    TECopy(te);
    TEDelete(te);
}

void TEPaste(TEHandle te)
{
    if (!teLive(te, __func__))
        return;
    auto const before = teSelectionLines(**te);
    TEEditRec edit = teReplaceSelection(te, teScrap());
    teChanged(te, before, &edit);
}

void TESetAlignment(int16_t just, TEHandle te)
{
    if (teLive(te, __func__))
        (**te).just = just; // Only left alignment is drawn.
}

void TEAutoView(Boolean fAuto, TEHandle te)
{
    if (teLive(te, __func__))
        (**te).autoView = fAuto;
}

void TETextBox(void const* text, int32_t length, Rect const* box, int16_t just)
{
    TEHandle te = TENew(box, box);
    if (!te)
        return;
    TESetText(text, length, te);
    TESetAlignment(just, te);
    TEUpdate(box, te);
    TEDispose(te);
}


OSErr TEToScrap()
{
    if (OSStatus err = ClearCurrentScrap(); err != noErr)
        return OSErr(err);
    ScrapRef scrap = nullptr;
    (void)GetCurrentScrap(&scrap); // Ignored: the process scrap always exists.
    std::string const& s = teScrap();
    return OSErr(PutScrapFlavor(scrap, FourCC("TEXT"), 0, int32_t(s.size()), s.data()));
}

OSErr TEFromScrap()
{
    ScrapRef scrap = nullptr;
    (void)GetCurrentScrap(&scrap); // Ignored: the process scrap always exists.
    int32_t size = 0;
    if (OSStatus err = GetScrapFlavorSize(scrap, FourCC("TEXT"), &size); err != noErr)
        return OSErr(err);
    std::string s(size_t(size), '\0');
    if (OSStatus err = GetScrapFlavorData(scrap, FourCC("TEXT"), &size, s.data()); err != noErr)
        return OSErr(err);
    s.resize(size_t(size));
    teScrap() = s;
    return noErr;
}

Handle TEScrapHandle()
{
    // A fresh copy each call: the toolbox's scrap handle is the caller's to read, not to keep.
    static platform::UniqueHandle<char> copy;
    std::string const& s = teScrap();
    Handle h = nullptr;
    if (PtrToHand(s.data(), &h, Size(s.size())) != noErr)
        return nullptr;
    copy.reset(h);
    return h;
}

int32_t TEGetScrapLength() { return int32_t(teScrap().size()); }

void platform::TESetMasked(TEHandle te, bool masked)
{
    if (!teLive(te, __func__))
        return;
    (**te).masked = masked;
    teLayout(te);
    teDirty(te);
}
