// The toolbox's text calls on the current port: text state, measuring, font names, truncation
// and caret positions.

#include "platform/text/text_internal.h"

#include "platform/qd/qd.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

using platform::FindStrike;
using platform::FontStrike;
using platform::PortTextStyle;
using platform::RunWidth;
using platform::TextLock;

constexpr uint8_t kEllipsis = 0xC9;

// Starts from null, so a missing port reaches callers as null. The setters below then do nothing,
// and measuring gives 0.
GrafPtr CurrentPort()
{
    GrafPtr port = nullptr;
    GetPort(&port);
    return port;
}

// Pins a 32-bit width to the 16-bit range of the toolbox calls: 40000 becomes 32767, where a plain
// cast would wrap to -25536.
int16_t ClampShort(int32_t v)
{
    return int16_t(std::clamp(v, -32768, 32767));
}

// Width of bytes in the current port's font; 0 without a port.
int32_t MeasureCurrent(uint8_t const* text, int32_t count)
{
    GrafPtr port = CurrentPort();
    if (!port || !text || count <= 0)
        return 0;
    // The lock is held until RunWidth is done, because the strike lives only until the next
    // FindStrike. The mutex is not recursive, so a caller already holding TextLock() must not come
    // through here.
    auto lock = TextLock();
    return RunWidth(*FindStrike(PortTextStyle(port)), text, count, port->spExtra);
}

struct NameRec {
    char const* name;
    int16_t number;
};

// Names GetFNum knows; the first name of each number is the one GetFontName gives.
constexpr std::array<NameRec, 12> kNames { {
    { "System", systemFont },
    { "Geneva", geneva },
    { "Monaco", monaco },
    { "Courier", courier },
    { "Times", times },
    { "Helvetica", helvetica },
    { "New York", newYork },
    { "DejaVu Sans", geneva },
    { "DejaVu Sans Mono", monaco },
    { "DejaVu Serif", times },
    { "Chicago", systemFont },
    { "Application", applFont },
} };

// Nothing sorts this table, so a new family must be inserted at its alphabetical place. The number
// comes first here, the name first in kNames.
constexpr std::array<platform::FontFamilyRec, 6> kFamilies { {
    { courier, "Courier" },
    { geneva, "Geneva" },
    { helvetica, "Helvetica" },
    { monaco, "Monaco" },
    { newYork, "New York" },
    { times, "Times" },
} };

// Compares a Pascal string (length byte, then characters) with a C string. The lengths must match
// first, so a prefix such as "DejaVu Sans" does not match "DejaVu Sans Mono". Only A-Z are folded;
// other bytes must be equal.
bool SameName(ConstStr255Param pascal, char const* name)
{
    size_t n = std::strlen(name);
    if (pascal[0] != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        auto a = uint8_t(pascal[1 + i]);
        auto b = uint8_t(name[i]);
        if (a >= 'A' && a <= 'Z')
            a = uint8_t(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = uint8_t(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

}

// Like the other setters, stores the number unchecked. Unknown fonts and size 0 stay in the port
// as given and are resolved when a strike is looked up.
void TextFont(int16_t font)
{
    if (GrafPtr port = CurrentPort())
        port->txFont = font;
}

void TextFace(int16_t face)
{
    if (GrafPtr port = CurrentPort())
        port->txFace = Style(face);
}

void TextSize(int16_t size)
{
    if (GrafPtr port = CurrentPort())
        port->txSize = size;
}

void TextMode(int16_t mode)
{
    if (GrafPtr port = CurrentPort())
        port->txMode = mode;
}

void SpaceExtra(Fixed extra)
{
    // Enters the widths measured through the port, but not StyleTextWidth, which sees only font,
    // size and face.
    if (GrafPtr port = CurrentPort())
        port->spExtra = extra;
}

void GetFontInfo(FontInfo* info)
{
    if (!info)
        return;
    GrafPtr port = CurrentPort();
    // Without a port the caller still gets usable metrics, those of the plain system font at 12
    // pixels.
    platform::TextStyleRec style = port ? PortTextStyle(port) : platform::TextStyleRec { systemFont, 12, normal };
    platform::StyleFontInfo(style, info);
}

void DrawChar(int16_t ch)
{
    // Only the low byte counts: 0x0141 draws as 0x41, "A".
    auto byte = uint8_t(ch);
    platform::DrawTextInPort(CurrentPort(), &byte, 1);
}

void DrawString(ConstStr255Param s)
{
    if (s)
        platform::DrawTextInPort(CurrentPort(), s + 1, s[0]);
}

void DrawText(void const* text, int16_t first, int16_t count)
{
    if (!text || first < 0 || count <= 0)
        return;
    platform::DrawTextInPort(CurrentPort(), static_cast<uint8_t const*>(text) + first, count);
}

int16_t CharWidth(int16_t ch)
{
    auto byte = uint8_t(ch);
    return ClampShort(MeasureCurrent(&byte, 1));
}

int16_t StringWidth(ConstStr255Param s)
{
    return s ? ClampShort(MeasureCurrent(s + 1, s[0])) : 0;
}

int16_t TextWidth(void const* text, int16_t first, int16_t count)
{
    if (!text || first < 0 || count <= 0)
        return 0;
    return ClampShort(MeasureCurrent(static_cast<uint8_t const*>(text) + first, count));
}

void GetFNum(ConstStr255Param name, int16_t* num)
{
    if (!num)
        return;
    *num = systemFont;
    if (!name)
        return;
    // The result is already systemFont here, so a name that matches nothing leaves 0, the same
    // answer "System" and "Chicago" give.
    for (NameRec const& n : kNames) {
        if (SameName(name, n.name)) {
            *num = n.number;
            return;
        }
    }
}

void GetFontName(int16_t num, StringPtr name)
{
    if (!name)
        return;
    name[0] = 0;
    // The application font carries the name of the family it draws with.
    int16_t look = num == applFont ? int16_t(geneva) : num;
    for (NameRec const& n : kNames) {
        if (n.number == look) {
            size_t len = std::strlen(n.name);
            // Writes a length byte and the characters, with no terminating zero. The longest name
            // given is "Helvetica", which takes 10 bytes.
            name[0] = uint8_t(len);
            std::memcpy(name + 1, n.name, len);
            return;
        }
    }
}

// The size is not looked at; any size of a listed font counts as real.
Boolean RealFont(int16_t font, int16_t size)
{
    if (font == applFont)
        return kTrue;
    for (NameRec const& n : kNames)
        if (n.number == font)
            return kTrue;
    return kFalse;
}

int16_t TruncText(int16_t width, Ptr text, int16_t* length, TruncCode code)
{
    if (!text || !length || *length < 0 || width < 0 || (code != truncEnd && code != truncMiddle))
        return truncErr;
    GrafPtr port = CurrentPort();
    if (!port)
        return truncErr;
    auto* bytes = reinterpret_cast<uint8_t*>(text);
    int32_t const len = *length;
    // Held to the end, since the strike is used throughout. Calling TextWidth or CharWidth from
    // here on would lock the same mutex twice.
    auto lock = TextLock();
    FontStrike& strike = *FindStrike(PortTextStyle(port));
    Fixed const extra = port->spExtra;
    if (RunWidth(strike, bytes, len, extra) <= width)
        return notTruncated;
    int32_t const room = width - strike.advance(kEllipsis);
    // Not even the ellipsis fits: the text becomes empty and its bytes are left alone.
    if (room < 0) {
        *length = 0;
        return truncated;
    }
    std::vector<int32_t> pre;
    PrefixWidths(strike, bytes, len, extra, pre);
    if (code == truncEnd) {
        int32_t keep = 0;
        // With 7-pixel characters, a 12-pixel ellipsis and width 30, room is 18: two characters
        // (14) fit, a third (21) does not, and the result measures 26.
        while (keep < len && pre[size_t(keep) + 1] <= room)
            ++keep;
        // The whole text is wider than room, so keep stopped short of len and the ellipsis
        // replaces an existing byte instead of running past the buffer.
        bytes[keep] = kEllipsis;
        *length = int16_t(keep + 1);
        return truncated;
    }
    // Middle: grow the head and the tail in turn while both still fit beside the ellipsis.
    auto tailWidth = [&](int32_t t) { return pre[size_t(len)] - pre[size_t(len - t)]; };
    int32_t head = 0, tail = 0;
    for (bool grew = true; grew;) {
        grew = false;
        // The head is tried first, so it gets the odd character. When one side's next character is
        // too wide the other may still grow; a round in which neither grows ends the loop.
        for (int side = 0; side < 2; ++side) {
            int32_t h = head + (side == 0), t = tail + (side == 1);
            // At least one byte must go, which makes the place for the ellipsis.
            if (h + t >= len)
                continue;
            if (pre[size_t(h)] + tailWidth(t) <= room) {
                head = h, tail = t;
                grew = true;
            }
        }
    }
    bytes[head] = kEllipsis;
    // The tail moves left over the gap, and the ranges may overlap, hence memmove. As head + tail
    // is below len, the ellipsis just written has not touched the tail.
    std::memmove(bytes + head + 1, bytes + len - tail, size_t(tail));
    *length = int16_t(head + 1 + tail);
    return truncated;
}

int16_t TruncString(int16_t width, StringPtr s, TruncCode code)
{
    if (!s)
        return truncErr;
    int16_t length = s[0];
    int16_t result = TruncText(width, reinterpret_cast<Ptr>(s + 1), &length, code);
    // The length byte changes only on truncation; the new length never exceeds the old, so it
    // still fits a byte.
    if (result == truncated)
        s[0] = uint8_t(length);
    return result;
}

int16_t PixelToChar(Ptr textBuf, int32_t textLength, Fixed slop, Fixed pixelWidth, Boolean* leadingEdge,
    Fixed* widthRemaining, JustStyleCode styleRunPosition, Point numer, Point denom)
{
    // Both results are set before any early return, so a missing port, empty text or negative
    // position reports offset 0, leading edge, nothing remaining.
    if (leadingEdge)
        *leadingEdge = kTrue;
    if (widthRemaining)
        *widthRemaining = -1;
    GrafPtr port = CurrentPort();
    if (!port || !textBuf || textLength <= 0)
        return 0;
    // Offsets are returned as 16-bit values, so at most 32767 bytes are searched.
    int32_t const len = std::min<int32_t>(textLength, 32767);
    auto const* bytes = reinterpret_cast<uint8_t const*>(textBuf);
    auto lock = TextLock();
    FontStrike& strike = *FindStrike(PortTextStyle(port));
    std::vector<int32_t> pre;
    PrefixWidths(strike, bytes, len, port->spExtra, pre);
    // Work in 16.16 so half widths compare exactly.
    int64_t const target = pixelWidth;
    if (target < 0)
        return 0;
    for (int32_t i = 0; i < len; ++i) {
        int64_t x = int64_t(pre[size_t(i)]) << 16;
        int64_t a = int64_t(pre[size_t(i) + 1] - pre[size_t(i)]) << 16;
        // Finds the first character whose right edge lies beyond the hit. With two 7-pixel
        // characters, a hit at 10 is before the second one's middle (10.5) and gives offset 1,
        // leading; a hit at 11 gives offset 2, trailing.
        if (target < x + a) {
            bool leading = target < x + a / 2;
            if (leadingEdge)
                *leadingEdge = leading ? kTrue : kFalse;
            return int16_t(leading ? i : i + 1);
        }
    }
    if (leadingEdge)
        *leadingEdge = kFalse;
    // A hit at 20 on that 14-pixel text leaves 6.0; a hit exactly at the end leaves 0, not -1.
    if (widthRemaining)
        *widthRemaining = Fixed(std::min<int64_t>(target - (int64_t(pre[size_t(len)]) << 16), INT32_MAX));
    return int16_t(len);
}

int16_t CharToPixel(Ptr textBuf, int32_t textLength, Fixed slop, int32_t offset, int16_t direction,
    JustStyleCode styleRunPosition, Point numer, Point denom)
{
    if (!textBuf || textLength <= 0)
        return 0;
    // Offsets outside the text go to its nearest end. The length check above keeps the upper bound
    // at 1 or more, as std::clamp needs. The direction has no effect.
    int32_t const n = std::clamp<int32_t>(offset, 0, std::min<int32_t>(textLength, 32767));
    return ClampShort(MeasureCurrent(reinterpret_cast<uint8_t const*>(textBuf), n));
}

namespace platform {

void StyleFontInfo(TextStyleRec const& style, FontInfo* info)
{
    if (!info)
        return;
    auto lock = TextLock();
    *info = FindStrike(style)->info();
}

int32_t StyleTextWidth(TextStyleRec const& style, void const* text, int32_t count)
{
    if (!text || count <= 0)
        return 0;
    auto lock = TextLock();
    // Not clamped to 16 bits and without the port's extra space width, so it can differ from
    // TextWidth on the same text.
    return FindStrike(style)->width(static_cast<uint8_t const*>(text), count);
}

bool StyleGlyph(TextStyleRec const& style, uint8_t ch, GlyphImageRec* out)
{
    if (!out)
        return false;
    auto lock = TextLock();
    // Even this look-up may render the glyph and change the strike, so it needs the lock.
    CachedGlyphRec const& g = FindStrike(style)->glyph(ch);
    *out = GlyphImageRec { g.advance, g.left, g.top, g.width, g.height, g.width,
        g.coverage.empty() ? nullptr : g.coverage.data() };
    // A glyph without pixels is still a success, with null coverage; false means only that out was
    // null.
    return true;
}

std::span<FontFamilyRec const> FontFamilies()
{
    // Views a constant table, so it needs no lock and stays valid after FreeTextCaches.
    return kFamilies;
}

}
