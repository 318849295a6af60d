// Drawing text into a port: each byte's cached glyph, mixed into the port's pixels by its
// coverage, clipped to the port's drawing region, in the port's text mode.

#include "platform/text/font_cache.h"
#include "platform/text/text_internal.h"

#include "platform/qd/qd.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {

namespace {

// Draws runs of Mac Roman bytes into a port by mixing cached glyph coverage into 32-bit pixels, or
// by picking colour table indices on 8-bit ones. Under the text lock, a call first walks the pen
// over the run to measure it and moves the port's pen, then cuts the touched area to the port's
// drawing region and walks the run again for each clip rectangle and offset. One glyph walk serves
// both passes, so they agree on positions. Plain text on 32 bits takes a word-wide path; other
// combinations go through Plot. The width functions round extra space the way the drawing walk
// does.
struct Pixels {
    uint8_t* base;
    int32_t rowBytes;
    // Local coordinates of the pixel at base, so both corners are subtracted when an address is
    // formed: with bounds.left at -10, local h 5 is column 15.
    Rect bounds;
    int16_t depth;
    // 8-bit ports: the colour table indices nearest to the fore and back colours.
    uint8_t foreIndex;
    uint8_t backIndex;
};

uint8_t Mix(uint8_t dst, uint8_t src, uint32_t c) { return MixCoverage(dst, src, c); }

// Mix on the four bytes of a word at once, two 16-bit lanes per half. Each lane holds at most
// 255 · 255 + 127 = 65,152, and x / 255 == (x + 1 + x / 256) / 256 for every x below 65,280,
// so no lane carries into the next and every byte equals Mix's.
inline uint32_t MixWord(uint32_t dst, uint32_t src, uint32_t c)
{
    auto lanes = [c](uint32_t d, uint32_t s) {
        // One multiply serves both lanes, since neither product overflows 16 bits. For d = 200, s
        // = 100, c = 64, x is 38,200 + 6,400 + 127 = 44,727, and (44,727 + 1 + 174) >> 8 gives
        // 175, the rounded mix.
        uint32_t x = d * (255 - c) + s * c + 0x007F007Fu;
        return ((x + 0x00010001u + ((x >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    };
    // Bytes 0 and 2 are mixed in place; bytes 1 and 3 are shifted down into the same lanes and
    // back up afterwards.
    return lanes(dst & 0x00FF00FFu, src & 0x00FF00FFu) | (lanes((dst >> 8) & 0x00FF00FFu, (src >> 8) & 0x00FF00FFu) << 8);
}

#if defined(__SSE2__)
// MixWord four pixels at a time over count pixels (a multiple of 4): the same bytes, and the
// same rule that a pixel of coverage 0 is left alone while any other becomes opaque. Returns
// count.
int32_t BlendCoverageRow4(uint8_t const* cov, uint8_t* p, int32_t count, uint32_t foreWord)
{
    __m128i const zero = _mm_setzero_si128();
    __m128i const c255 = _mm_set1_epi16(255);
    __m128i const round = _mm_set1_epi16(127);
    __m128i const one = _mm_set1_epi16(1);
    // Two pixels' worth of 16-bit channels, because half handles two pixels at a time.
    __m128i const fore = _mm_unpacklo_epi8(_mm_set1_epi32(int32_t(foreWord)), zero);
    __m128i const foreAll = _mm_set1_epi32(int32_t(foreWord));
    uint8_t const alphaBytes[4] = { 0xFF, 0, 0, 0 };
    uint32_t alphaWord;
    std::memcpy(&alphaWord, alphaBytes, 4);
    __m128i const alpha = _mm_set1_epi32(int32_t(alphaWord));
    auto half = [&](__m128i d, __m128i c) {
        // The low 16 bits of each product are enough: the two products together reach at most 255
        // · 255 = 65,025, and the shift below is unsigned.
        __m128i x = _mm_add_epi16(_mm_mullo_epi16(d, _mm_sub_epi16(c255, c)), _mm_mullo_epi16(fore, c));
        x = _mm_add_epi16(x, round);
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, one), _mm_srli_epi16(x, 8)), 8);
    };
    for (int32_t i = 0; i < count; i += 4, cov += 4, p += 16) {
        uint32_t c4;
        std::memcpy(&c4, cov, 4);
        // Four coverage bytes are tested as one word. Skipping here leaves the pixels unwritten,
        // first byte included.
        if (c4 == 0)
            continue;
        if (c4 == 0xFFFFFFFFu) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), foreAll);
            continue;
        }
        __m128i d = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p));
        __m128i c = _mm_cvtsi32_si128(int32_t(c4));
        c = _mm_unpacklo_epi8(c, c);
        c = _mm_unpacklo_epi16(c, c); // Each coverage byte four times: one per channel of its pixel.
        // All ones where a pixel's coverage is zero, so andnot keeps the opaque byte just for
        // covered pixels. An uncovered pixel in a mixed group still passes through half, where c =
        // 0 gives (d · 255 + 127) / 255 = d, and so is stored back unchanged.
        __m128i covered = _mm_andnot_si128(_mm_cmpeq_epi32(c, zero), alpha);
        __m128i lo = half(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(c, zero));
        __m128i hi = half(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(c, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(_mm_packus_epi16(lo, hi), covered));
    }
    return count;
}
#endif

// Linear search by squared distance over 16-bit channels. The sum can reach about 1.3e10, hence 64
// bits. ctSize is the last index, not the count, so the loop includes it; 256 entries is the most
// an 8-bit pixel can name. On a tie the lower index wins, and a table without entries gives 0.
uint8_t NearestIndex(CTabHandle table, RGBColor const& color)
{
    ColorTable const& t = **table;
    uint8_t best = 0;
    int64_t bestDist = INT64_MAX;
    for (int i = 0; i <= t.ctSize && i < 256; ++i) {
        RGBColor const& c = t.ctTable[i].rgb;
        int64_t dr = int64_t(c.red) - color.red;
        int64_t dg = int64_t(c.green) - color.green;
        int64_t db = int64_t(c.blue) - color.blue;
        int64_t d = dr * dr + dg * dg + db * db;
        if (d < bestDist) {
            bestDist = d;
            best = uint8_t(i);
        }
    }
    return best;
}

// What a covered pixel turns towards. srcCopy uses two of these in one call: Back for the line
// box, then Fore for the glyphs.
enum class Op : uint8_t { Fore, Back, Invert };

// Mixes one pixel at local (h, v) by coverage c (1-255).
inline void Plot(Pixels const& px, int32_t h, int32_t v, uint32_t c, Op op, uint8_t const (&fore)[3],
    uint8_t const (&back)[3])
{
    if (px.depth == 32) {
        uint8_t* p = px.base + ptrdiff_t(v - px.bounds.top) * px.rowBytes + ptrdiff_t(h - px.bounds.left) * 4;
        // Written before the coverage is looked at, so callers must leave out pixels of coverage 0
        // or they would turn opaque.
        p[0] = 0xFF;
        switch (op) {
        case Op::Fore:
            if (c == 255)
                p[1] = fore[0], p[2] = fore[1], p[3] = fore[2];
            else
                p[1] = Mix(p[1], fore[0], c), p[2] = Mix(p[2], fore[1], c), p[3] = Mix(p[3], fore[2], c);
            break;
        case Op::Back:
            p[1] = Mix(p[1], back[0], c), p[2] = Mix(p[2], back[1], c), p[3] = Mix(p[3], back[2], c);
            break;
        case Op::Invert:
            // Inversion is all or nothing at half coverage, so drawing the same text twice in the
            // same place restores the colour bytes; a partial mix would not.
            if (c >= 128)
                p[1] = uint8_t(~p[1]), p[2] = uint8_t(~p[2]), p[3] = uint8_t(~p[3]);
            break;
        }
        return;
    }
    // 8-bit: no mixing; a pixel at least half covered takes the nearest index.
    if (c < 128)
        return;
    uint8_t* p = px.base + ptrdiff_t(v - px.bounds.top) * px.rowBytes + (h - px.bounds.left);
    switch (op) {
    case Op::Fore:
        *p = px.foreIndex;
        break;
    case Op::Back:
        *p = px.backIndex;
        break;
    case Op::Invert:
        *p = uint8_t(~*p);
        break;
    }
}

}

// The extra for all spaces is summed in 16.16 and rounded once. With spaceExtra 0x4000 (a quarter
// pixel), three spaces add (0xC000 + 0x8000) >> 16 = 1 pixel, where rounding each space alone
// would add none. The strike belongs to the shared cache, so the caller must hold TextLock from
// FindStrike until this returns.
int32_t RunWidth(FontStrike& strike, uint8_t const* text, int32_t count, Fixed spaceExtra)
{
    int32_t w = strike.width(text, count);
    if (spaceExtra != 0) {
        int64_t spaces = std::count(text, text + count, uint8_t(' '));
        w += int32_t((spaces * spaceExtra + 0x8000) >> 16);
    }
    return w;
}

// out gets count + 1 entries: out[0] is 0 and out[i + 1] is the pen position after byte i.
// Advances 7, 4, 7 for "a b" with spaceExtra 0x8000 give 0, 7, 12, 19. A zero or negative count
// leaves the single 0.
void PrefixWidths(FontStrike& strike, uint8_t const* text, int32_t count, Fixed spaceExtra, std::vector<int32_t>& out)
{
    out.assign(size_t(std::max(count, 0)) + 1, 0);
    int32_t sum = 0;
    int64_t spaces = 0;
    for (int32_t i = 0; i < count; ++i) {
        sum += strike.advance(text[i]);
        if (text[i] == ' ')
            ++spaces;
        out[size_t(i) + 1] = sum + (spaceExtra ? int32_t((spaces * spaceExtra + 0x8000) >> 16) : 0);
    }
}

// The size is passed on as the port holds it; FindStrike turns 0 into 12 and limits the rest to
// 1-512.
TextStyleRec PortTextStyle(GrafPtr port)
{
    return TextStyleRec { port->txFont, port->txSize, int16_t(port->txFace) };
}

void DrawTextInPort(GrafPtr port, void const* text, int32_t count)
{
    Point const here { 0, 0 };
    DrawTextInPortAt(port, text, count, &here, 1);
}

// Draws the same run once per offset from the pen, in order, and moves the pen by one run's width
// however many offsets there are. Bad or empty arguments return before the pen moves.
void DrawTextInPortAt(GrafPtr port, void const* text, int32_t count, Point const* offsets, int32_t offsetCount)
{
    if (!port || !text || count <= 0 || !offsets || offsetCount <= 0)
        return;
    auto const* bytes = static_cast<uint8_t const*>(text);
    int16_t const mode = port->txMode;
    Fixed const spaceExtra = port->spExtra;
    int32_t const pen0H = port->pnLoc.h;
    int32_t const base0V = port->pnLoc.v;
    // The first offset's run is measured as the pen's; the others are the same run moved.
    int32_t penH = pen0H + offsets[0].h;
    int32_t baseV = base0V + offsets[0].v;
    UniqueRgn drawn;
    {
        auto lock = TextLock();
        // FindStrike does no locking itself, and a later call with a new style may empty a full
        // cache, so this reference holds only while the lock is kept.
        FontStrike& strike = *FindStrike(PortTextStyle(port));
        FontInfo const info = strike.info();

        // The pen's path, calling f(x, glyph) for each glyph with pixels.
        auto eachGlyph = [&](auto&& f) {
            // penH is captured by reference and read at each call, which lets the drawing loop
            // move the whole walk by assigning it.
            int32_t x = penH;
            int64_t spaces = 0;
            int32_t extraSoFar = 0;
            for (int32_t i = 0; i < count; ++i) {
                CachedGlyphRec const& g = strike.glyph(bytes[i]);
                if (!g.coverage.empty())
                    f(x + extraSoFar, g);
                x += g.advance;
                if (spaceExtra != 0 && bytes[i] == ' ') {
                    ++spaces;
                    // Recomputed from the running count of spaces so rounding errors don't build
                    // up. It changes after the space is placed, so it shifts only what follows.
                    extraSoFar = int32_t((spaces * spaceExtra + 0x8000) >> 16);
                }
            }
            return x + extraSoFar;
        };

        // Everything the call may touch: the glyphs, the text's line box (srcCopy) and the
        // underline.
        int32_t l = penH, t = baseV, r = penH, b = baseV;
        int32_t const endH = eachGlyph([&](int32_t x, CachedGlyphRec const& g) {
            l = std::min(l, x + g.left);
            r = std::max(r, x + g.left + g.width);
            t = std::min(t, baseV - g.top);
            b = std::max(b, baseV - g.top + g.height);
        });
        Rect const lineBox { int16_t(std::clamp(baseV - info.ascent, -32768, 32767)), int16_t(std::clamp(penH, -32768, 32767)),
            int16_t(std::clamp(baseV + info.descent, -32768, 32767)), int16_t(std::clamp(endH, -32768, 32767)) };
        bool const fillBox = mode == srcCopy;
        bool const underlined = strike.underline();
        // One row high, since bottom is exclusive: a baseline of 100 puts the underline on row
        // 101.
        Rect const underlineBox { int16_t(std::clamp(baseV + 1, -32768, 32767)), lineBox.left,
            int16_t(std::clamp(baseV + 2, -32768, 32767)), lineBox.right };
        if (fillBox || underlined) {
            l = std::min<int32_t>(l, lineBox.left);
            r = std::max<int32_t>(r, lineBox.right);
            t = std::min<int32_t>(t, fillBox ? lineBox.top : underlineBox.top);
            b = std::max<int32_t>(b, fillBox ? lineBox.bottom : underlineBox.bottom);
        }
        // Done ahead of the early returns below, so the pen advances even when the port has no
        // usable pixels. The first offset is taken out again because endH was measured from it.
        port->pnLoc.h = int16_t(std::clamp(endH - offsets[0].h, -32768, 32767));
        // Everything every offset may touch.
        int32_t const runL = l - penH, runT = t - baseV, runR = r - penH, runB = b - baseV;
        for (int32_t k = 0; k < offsetCount; ++k) {
            l = std::min(l, pen0H + offsets[k].h + runL);
            r = std::max(r, pen0H + offsets[k].h + runR);
            t = std::min(t, base0V + offsets[k].v + runT);
            b = std::max(b, base0V + offsets[k].v + runB);
        }

        PixMap* pm = port->portPixMap ? *port->portPixMap : nullptr;
        if (!pm || !pm->baseAddr || (pm->pixelSize != 32 && pm->pixelSize != 8) || l >= r || t >= b)
            return;
        if (pm->pixelSize == 8 && !pm->pmTable)
            return;
        Pixels px { reinterpret_cast<uint8_t*>(pm->baseAddr), GetPixRowBytes(port->portPixMap), pm->bounds,
            pm->pixelSize, 0, 0 };
        if (px.depth == 8) {
            px.foreIndex = NearestIndex(pm->pmTable, port->rgbFgColor);
            px.backIndex = NearestIndex(pm->pmTable, port->rgbBkColor);
        }
        uint8_t const fore[3] = { uint8_t(port->rgbFgColor.red >> 8), uint8_t(port->rgbFgColor.green >> 8),
            uint8_t(port->rgbFgColor.blue >> 8) };
        uint8_t const back[3] = { uint8_t(port->rgbBkColor.red >> 8), uint8_t(port->rgbBkColor.green >> 8),
            uint8_t(port->rgbBkColor.blue >> 8) };
        uint8_t const foreBytes[4] = { 0xFF, fore[0], fore[1], fore[2] };
        uint8_t const alphaBytes[4] = { 0xFF, 0, 0, 0 };
        // Filled through memcpy so the bytes land in memory as 0xFF, red, green, blue on either
        // byte order.
        uint32_t foreWord, alphaWord;
        std::memcpy(&foreWord, foreBytes, 4);
        std::memcpy(&alphaWord, alphaBytes, 4);
        // Modes without a case of their own draw in the fore colour, srcCopy and grayishTextOr
        // included; these differ by the box fill and the halved coverage.
        Op const op = mode == srcBic ? Op::Back : mode == srcXor ? Op::Invert : Op::Fore;
        bool const half = mode == grayishTextOr;

        GetPortDrawRegion(port, drawn);
        UniqueRgn extent;
        SetRectRgn(extent, int16_t(std::clamp(l, -32768, 32767)), int16_t(std::clamp(t, -32768, 32767)),
            int16_t(std::clamp(r, -32768, 32767)), int16_t(std::clamp(b, -32768, 32767)));
        // From here drawn is both the clip for drawing and the area reported at the end.
        SectRgn(drawn, extent, drawn);

        auto fillRect = [&](Rect const& area, Rect const& clip, Op fillOp) {
            Rect s;
            if (!SectRect(&area, &clip, &s))
                return;
            for (int32_t v = s.top; v < s.bottom; ++v)
                for (int32_t h = s.left; h < s.right; ++h)
                    Plot(px, h, v, 255, fillOp, fore, back);
        };
        // Clip rectangles are disjoint, so drawing every offset inside one before the next gives
        // each pixel the same sequence as separate calls in the offsets' order.
        ForEachRect(drawn, [&](Rect const& clip) {
          for (int32_t k = 0; k < offsetCount; ++k) {
            // Moves eachGlyph and the glyph rows below to this offset; without it each pass would
            // draw at the place last set.
            penH = pen0H + offsets[k].h;
            baseV = base0V + offsets[k].v;
            // The boxes were built for the first offset, so they move by the difference from it,
            // not by the full offset.
            int16_t const dh = int16_t(offsets[k].h - offsets[0].h), dv = int16_t(offsets[k].v - offsets[0].v);
            Rect lineBoxK = lineBox, underlineBoxK = underlineBox;
            OffsetRect(&lineBoxK, dh, dv);
            OffsetRect(&underlineBoxK, dh, dv);
            // Must come before this offset's glyphs, which it would otherwise erase.
            if (fillBox)
                fillRect(lineBoxK, clip, Op::Back);
            eachGlyph([&](int32_t x, CachedGlyphRec const& g) {
                int32_t const gx = x + g.left;
                // top counts rows up from the baseline: with baseline 100, top 9 and height 12,
                // the glyph covers rows 91 to 102.
                int32_t const gy = baseV - g.top;
                int32_t const x0 = std::max<int32_t>(gx, clip.left), x1 = std::min<int32_t>(gx + g.width, clip.right);
                int32_t const y0 = std::max<int32_t>(gy, clip.top), y1 = std::min<int32_t>(gy + g.height, clip.bottom);
                if (x0 >= x1 || y0 >= y1)
                    return;
                if (px.depth == 32 && op == Op::Fore && !half) {
                    // The common case (plain text on a 32-bit port), walked with row pointers and
                    // mixed a word at a time: the same bytes as Mix on each channel.
                    for (int32_t v = y0; v < y1; ++v) {
                        uint8_t const* cov = g.coverage.data() + ptrdiff_t(v - gy) * g.width + (x0 - gx);
                        uint8_t* p = px.base + ptrdiff_t(v - px.bounds.top) * px.rowBytes
                            + ptrdiff_t(x0 - px.bounds.left) * 4;
                        int32_t h = x0;
#if defined(__SSE2__)
                        // Rounded down to whole groups of four so the wide loads stay inside the
                        // clipped span: 11 pixels give 8 here and 3 to the loop below. h then
                        // tells how far both pointers must move.
                        h += BlendCoverageRow4(cov, p, (x1 - x0) / 4 * 4, foreWord);
                        cov += h - x0;
                        p += ptrdiff_t(h - x0) * 4;
#endif
                        for (; h < x1; ++h, ++cov, p += 4) {
                            uint32_t const c = *cov;
                            if (c == 0)
                                continue;
                            uint32_t w = foreWord;
                            if (c != 255) {
                                std::memcpy(&w, p, 4);
                                w = MixWord(w, foreWord, c) | alphaWord;
                            }
                            std::memcpy(p, &w, 4);
                        }
                    }
                    return;
                }
                for (int32_t v = y0; v < y1; ++v) {
                    uint8_t const* row = g.coverage.data() + ptrdiff_t(v - gy) * g.width;
                    for (int32_t h = x0; h < x1; ++h) {
                        uint32_t c = row[h - gx];
                        // Halving caps coverage at 127 and turns 1 into 0, so the zero test has to
                        // come after it.
                        if (half)
                            c /= 2;
                        if (c != 0)
                            Plot(px, h, v, c, op, fore, back);
                    }
                }
            });
            if (underlined)
                fillRect(underlineBoxK, clip, op);
          }
        });
    }
    // Reached after the text lock is released. The region's bounding box is passed, which may be
    // larger than the pixels changed.
    if (port->kind == PortKind::Window && !EmptyRgn(drawn))
        NotePortDrawn(port, (*drawn.get())->rgnBBox);
}

}
