// TextEdit: the record, line layout, editing, selection, drawing and the caret.

#include "platform/textedit/textedit.h"
#include "platform/event/event.h"
#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "platform/text/text.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// The record and its master pointer in one block, so a TEHandle is a true double indirection.
struct TEBox {
    TERec* master;
    TERec rec;
};

TEBox* teBox(TEHandle te) { return reinterpret_cast<TEBox*>(te); }

std::string teText(TEHandle te)
{
    TERec& r = **te;
    return std::string(*r.hText, size_t(r.teLength));
}

platform::TextStyleRec teStyle(TERec const& r) { return { r.txFont, r.txSize, r.txFace }; }

int32_t teWidth(TERec const& r, char const* p, int32_t n) { return platform::StyleTextWidth(teStyle(r), p, n); }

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

// Line starts: breaks at carriage returns and, past the destination width, after the last space
// that fits (a word wider than the whole line breaks where it must).
void teLayout(TEHandle te)
{
    TERec& r = **te;
    r.lineStarts.clear();
    std::string s = teText(te);
    int32_t width = std::max<int32_t>(1, r.destRect.right - r.destRect.left);
    int32_t start = 0;
    int32_t n = int32_t(s.size());
    r.lineStarts.push_back(0);
    while (start < n) {
        int32_t end = start;
        int32_t lastSpace = -1;
        while (end < n && s[size_t(end)] != '\r') {
            if (teWidth(r, s.data() + start, end - start + 1) > width && end > start)
                break;
            if (s[size_t(end)] == ' ')
                lastSpace = end;
            ++end;
        }
        int32_t next;
        if (end < n && s[size_t(end)] == '\r')
            next = end + 1;
        else if (end >= n)
            break;
        else
            next = lastSpace >= start ? lastSpace + 1 : end;
        r.lineStarts.push_back(int16_t(next));
        start = next;
    }
    if (r.lineStarts.back() != r.teLength)
        r.lineStarts.push_back(r.teLength);
    else if (r.lineStarts.size() == 1)
        r.lineStarts.push_back(r.teLength);
    r.nLines = int16_t(r.lineStarts.size() - 1);
    // A text ending in a carriage return has an empty last line where the caret sits.
    if (r.teLength > 0 && s.back() == '\r') {
        r.lineStarts.push_back(r.teLength);
        r.nLines++;
    }
}

int teLineOf(TERec const& r, int32_t offset)
{
    for (int i = r.nLines - 1; i >= 0; --i)
        if (offset >= r.lineStarts[size_t(i)])
            return i;
    return 0;
}

int16_t teLineEnd(TERec const& r, int line, std::string const& s)
{
    int32_t end = r.lineStarts[size_t(line) + 1];
    if (end > r.lineStarts[size_t(line)] && end <= int32_t(s.size()) && s[size_t(end) - 1] == '\r')
        --end;
    return int16_t(end);
}

Point teCaretPoint(TEHandle te, int32_t offset)
{
    TERec& r = **te;
    std::string s = teText(te);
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

void teChanged(TEHandle te)
{
    teLayout(te);
    teScrollToSelection(te);
    (**te).caretState = (**te).active;
    (**te).caretTime = TickCount();
    teDirty(te);
}

void teReplaceSelection(TEHandle te, std::string const& with)
{
    TERec& r = **te;
    std::string s = teText(te);
    int32_t a = std::min(r.selStart, r.selEnd), b = std::max(r.selStart, r.selEnd);
    size_t room = teMaxLength - (s.size() - size_t(b - a));
    std::string ins = with.substr(0, std::min(with.size(), room));
    s.replace(size_t(a), size_t(b - a), ins);
    teStore(te, s);
    (**te).selStart = (**te).selEnd = (**te).anchor = int16_t(a + int32_t(ins.size()));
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
    TEHandle te = &box->master;
    teLayout(te);
    return te;
}

void TEDispose(TEHandle te)
{
    if (!te)
        return;
    DisposeHandle((**te).hText);
    delete teBox(te);
}

void TESetText(void const* text, int32_t length, TEHandle te)
{
    if (!te)
        return;
    std::string s(static_cast<char const*>(text), size_t(std::max<int32_t>(0, length)));
    teStore(te, s);
    (**te).selStart = (**te).selEnd = (**te).anchor = (**te).teLength;
    teLayout(te);
}

CharsHandle TEGetText(TEHandle te) { return te ? (**te).hText : nullptr; }

void TESetSelect(int32_t selStart, int32_t selEnd, TEHandle te)
{
    if (!te)
        return;
    TERec& r = **te;
    r.selStart = int16_t(std::clamp<int32_t>(selStart, 0, r.teLength));
    r.selEnd = int16_t(std::clamp<int32_t>(selEnd, 0, r.teLength));
    if (r.selStart > r.selEnd)
        std::swap(r.selStart, r.selEnd);
    r.anchor = r.selStart;
    teScrollToSelection(te);
    teDirty(te);
}

void TEActivate(TEHandle te)
{
    if (!te || (**te).active)
        return;
    (**te).active = 1;
    (**te).caretState = 1;
    (**te).caretTime = TickCount();
    teDirty(te);
}

void TEDeactivate(TEHandle te)
{
    if (!te || !(**te).active)
        return;
    (**te).active = 0;
    (**te).caretState = 0;
    teDirty(te);
}

void TEKey(CharParameter key, TEHandle te)
{
    if (!te)
        return;
    TERec& r = **te;
    uint8_t c = uint8_t(key);
    std::string s = teText(te);
    int32_t a = std::min(r.selStart, r.selEnd), b = std::max(r.selStart, r.selEnd);
    switch (c) {
    case 8: // Backspace.
        if (a == b && a > 0)
            r.selStart = int16_t(a - 1), r.selEnd = int16_t(b);
        teReplaceSelection(te, {});
        break;
    case 127: // Forward delete.
        if (a == b && b < r.teLength)
            r.selStart = int16_t(a), r.selEnd = int16_t(b + 1);
        teReplaceSelection(te, {});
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
        teReplaceSelection(te, std::string(1, char(c)));
    }
    teChanged(te);
}

int16_t platform::TEOffsetOfPoint(TEHandle te, Point pt)
{
    TERec& r = **te;
    std::string s = teText(te);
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
    if (!te)
        return;
    static uint32_t lastClickTick = 0;
    static int16_t lastClickOffset = -1;
    static TEHandle lastClickTE = nullptr;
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
    if (!te || !(**te).active)
        return;
    uint32_t now = TickCount();
    if (now - (**te).caretTime < GetCaretTime()) {
        platform::WakeAtTick((**te).caretTime + GetCaretTime());
        return;
    }
    (**te).caretTime = now;
    (**te).caretState = !(**te).caretState;
    teDirty(te);
    platform::WakeAtTick(now + GetCaretTime());
}

void TEUpdate(Rect const* rUpdate, TEHandle te)
{
    if (!te)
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
    std::string s = teText(te);
    int32_t a = std::min(r.selStart, r.selEnd), b = std::max(r.selStart, r.selEnd);
    for (int line = 0; line < r.nLines; ++line) {
        int16_t top = int16_t(r.destRect.top + line * r.lineHeight);
        if (top >= area.bottom || top + r.lineHeight <= area.top)
            continue;
        int32_t start = r.lineStarts[size_t(line)];
        int32_t end = teLineEnd(r, line, s);
        MoveTo(r.destRect.left, int16_t(top + r.fontAscent));
        if (end > start)
            DrawText(s.data(), int16_t(start), int16_t(end - start));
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
    if (te)
        teLayout(te);
}

void TEInsert(void const* text, int32_t length, TEHandle te)
{
    if (!te || length <= 0)
        return;
    TERec& r = **te;
    std::string s = teText(te);
    int32_t at = std::min(r.selStart, r.selEnd);
    size_t room = teMaxLength - s.size();
    std::string ins(static_cast<char const*>(text), std::min<size_t>(size_t(length), room));
    s.insert(size_t(at), ins);
    teStore(te, s);
    (**te).selStart = int16_t((**te).selStart + ins.size());
    (**te).selEnd = int16_t((**te).selEnd + ins.size());
    (**te).anchor = (**te).selStart;
    teChanged(te);
}

void TEDelete(TEHandle te)
{
    if (!te)
        return;
    teReplaceSelection(te, {});
    teChanged(te);
}

void TECopy(TEHandle te)
{
    if (!te)
        return;
    TERec& r = **te;
    int32_t a = std::min(r.selStart, r.selEnd), b = std::max(r.selStart, r.selEnd);
    teScrap() = teText(te).substr(size_t(a), size_t(b - a));
}

void TECut(TEHandle te)
{
    if (!te)
        return;
    TECopy(te);
    TEDelete(te);
}

void TEPaste(TEHandle te)
{
    if (!te)
        return;
    teReplaceSelection(te, teScrap());
    teChanged(te);
}

void TESetAlignment(int16_t just, TEHandle te)
{
    if (te)
        (**te).just = just; // Only left alignment is drawn.
}

void TEAutoView(Boolean fAuto, TEHandle te)
{
    if (te)
        (**te).autoView = fAuto;
}

void TEScroll(int16_t dh, int16_t dv, TEHandle te)
{
    if (!te)
        return;
    OffsetRect(&(**te).destRect, dh, dv);
    teDirty(te);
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
