// The GL text field: wrapping, keys and drawing of a 3-D room's chat line.

#include "room3d/cw_gl.h"

#include "platform/memory/memory.h"
#include "platform/qd/qd.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t kReturn = 13;

uint8_t* teText(CwGl_TERec& f)
{
    return reinterpret_cast<uint8_t*>(*f.hText);
}

// Where line `line` ends: the text's end for the last line, else the next line's start.
int32_t teLineEnd(CwGl_TERec const& f, int16_t line)
{
    return line + 1 < f.nLines ? f.lineStarts[line + 1] : f.teLength;
}

// Where the caret goes on line `line` at column `column`: that column, or the line's end when the
// line is shorter. The end of a line that another follows is just before its last byte (its
// carriage return, or the byte the line was wrapped after), so the caret stays on that line.
int32_t teColumnOnLine(CwGl_TERec const& f, int16_t line, int32_t column)
{
    int32_t const start = f.lineStarts[line];
    int32_t end = teLineEnd(f, line);
    if (line + 1 < f.nLines && end > start)
        --end;
    return std::min(start + column, end);
}

void teRedraw(CwGl_TEHandle field)
{
    Rect const r = (*field)->destRect;
    CwGl_TEUpdate(&r, field);
}

}

void room3d::TeCalcLineStarts(CwGl_TERec& f)
{
    uint8_t const* text = teText(f);
    int32_t const n = f.teLength;
    int32_t const wrap = f.viewRect.right - f.viewRect.left - 1;
    int32_t p = 0;
    f.nLines = 0;
    do {
        f.lineStarts[f.nLines++] = uint16_t(p);
        if (p >= n)
            break;
        auto const* cr = static_cast<uint8_t const*>(std::memchr(text + p, kReturn, size_t(n - p)));
        int32_t const end = cr ? int32_t(cr - text) : n;
        // One pass of advances: the first byte that takes the line to the wrapping width.
        int32_t width = 0;
        int32_t over = end;
        for (int32_t i = p; i < end; ++i) {
            width += f.advance[text[i]];
            if (width >= wrap) {
                over = i;
                break;
            }
        }
        int32_t next;
        if (over == end) {
            next = cr ? end + 1 : n;
        } else {
            // Break at the last space of what fits; a space at the line's own start is the one
            // carried from the line before and is no break (it would start this line again).
            int32_t space = -1;
            for (int32_t i = over - 1; i > p; --i) {
                if (text[i] == ' ') {
                    space = i;
                    break;
                }
            }
            // Without a space the word is broken at the width, one byte a line at least.
            next = space > 0 ? space : std::max(over, p + 1);
        }
        p = next;
    } while (p < n && f.nLines < kCwGlLinesMax);
}

int16_t room3d::TeLineOf(CwGl_TERec const& f, int32_t offset)
{
    // Line starts rise: the last one not after the offset.
    uint16_t const* starts = f.lineStarts;
    uint16_t const* it = std::upper_bound(starts, starts + f.nLines, uint16_t(std::max(offset, 0)));
    return int16_t(std::max<ptrdiff_t>(it - starts - 1, 0));
}

int16_t room3d::TeFirstShownLine(CwGl_TERec const& f, int32_t height)
{
    if (f.lineHeight <= 0)
        return 0;
    int32_t const visible = std::min<int32_t>(height / f.lineHeight, f.nLines);
    if (int32_t(f.nLines) * f.lineHeight <= height)
        return 0;
    return int16_t(std::max<int32_t>(0, TeLineOf(f, f.selStart) + 1 - visible));
}

CwGl_TEHandle CwGl_TEStyleNew(Rect const* dest, Rect const* view)
{
    auto field = reinterpret_cast<CwGl_TEHandle>(NewHandleClear(Size(sizeof(CwGl_TERec))));
    if (!field)
        return nullptr;
    Handle text = NewHandleClear(kCwGlTextMax);
    if (!text) {
        DisposeHandle(reinterpret_cast<Handle>(field));
        return nullptr;
    }
    GrafPtr port = nullptr;
    GetPort(&port);
    CwGl_TERec& f = **field;
    f.destRect = *dest;
    f.viewRect = *view;
    f.hText = text;
    f.style = port ? platform::PortTextStyle(port) : platform::TextStyleRec { applFont, 12, 0 };
    FontInfo info {};
    platform::StyleFontInfo(f.style, &info);
    f.lineHeight = int16_t(info.ascent + info.descent + info.leading);
    f.fontAscent = info.ascent;
    for (int ch = 0; ch < 256; ++ch) {
        auto const c = uint8_t(ch);
        f.advance[ch] = int16_t(platform::StyleTextWidth(f.style, &c, 1));
    }
    room3d::TeCalcLineStarts(f);
    return field;
}

void CwGl_TEKey(int16_t key, CwGl_TEHandle field)
{
    CwGl_TERec& f = **field;
    uint8_t* text = teText(f);
    int32_t c = f.selStart;
    int32_t const n = f.teLength;
    switch (key) {
    case 0:
        return;
    case 8:
        if (c == 0)
            return;
        std::memmove(text + c - 1, text + c, size_t(n - c));
        text[n - 1] = 0;
        f.teLength = int16_t(n - 1);
        --c;
        f.selStart = f.selEnd = int16_t(c);
        room3d::TeCalcLineStarts(f);
        break;
    case 28:
        if (c > 0)
            --c;
        break;
    case 29:
        if (c < n)
            ++c;
        break;
    case 30:
    case 31: {
        int16_t const line = room3d::TeLineOf(f, c);
        int16_t const target = int16_t(key == 30 ? line - 1 : line + 1);
        if (target < 0 || target >= f.nLines)
            return;
        c = teColumnOnLine(f, target, c - f.lineStarts[line]);
        break;
    }
    default:
        if (n >= kCwGlTextMax)
            return; // The field is full.
        std::memmove(text + c + 1, text + c, size_t(n - c));
        text[c] = uint8_t(key);
        f.teLength = int16_t(n + 1);
        ++c;
        f.selStart = f.selEnd = int16_t(c);
        room3d::TeCalcLineStarts(f);
        break;
    }
    (*field)->selStart = (*field)->selEnd = int16_t(c);
    teRedraw(field);
}

void CwGl_TESetText(void const* text, int32_t length, CwGl_TEHandle field)
{
    CwGl_TERec& f = **field;
    int32_t const kept = std::clamp<int32_t>(length, 0, kCwGlTextMax);
    std::memset(*f.hText, 0, kCwGlTextMax);
    if (kept > 0)
        std::memcpy(*f.hText, text, size_t(kept));
    f.teLength = int16_t(kept);
    f.selStart = f.selEnd = 0;
    room3d::TeCalcLineStarts(f);
}

Handle CwGl_TEGetText(CwGl_TEHandle field)
{
    return (*field)->hText;
}

void CwGl_TEUpdate(Rect const* rect, CwGl_TEHandle field)
{
    CwGl_TERec& f = **field;
    if (f.lineHeight <= 0)
        return;
    int32_t const height = rect->bottom - rect->top;
    int32_t const visible = std::min<int32_t>(height / f.lineHeight, f.nLines);
    int16_t const first = room3d::TeFirstShownLine(f, height);
    uint8_t const* text = teText(f);
    double v = rect->top + f.fontAscent + 1;
    for (int32_t drawn = 0, line = first; drawn < visible && line < f.nLines; ++drawn, ++line) {
        int32_t const start = f.lineStarts[line];
        int32_t end = teLineEnd(f, int16_t(line));
        if (end > start && text[end - 1] == kReturn)
            --end;
        CwGl_MoveTo(rect->left, v);
        CwGl_DrawText(text, start, end - start);
        v += f.lineHeight;
    }
}

void CwGl_TEDelete(CwGl_TEHandle field)
{
    if (!field)
        return;
    DisposeHandle((*field)->hText);
    DisposeHandle(reinterpret_cast<Handle>(field));
}
