/*
 * Checks text measuring, drawing, truncation, caret mapping, font lookup and Mac Roman conversion
 * by comparing results with each other more than with fixed pixel numbers. Apart from the Mac
 * Roman conversions, the tests work through a TextPort, which makes itself the current port; style
 * calls such as TextFont and TextSize then act on it, and the tests read back widths, the pen or
 * raw pixel bytes. A TextPort must therefore be alive before text is measured or drawn through the
 * current port. The font caches, the drawn hook and BRELM_FONT_DIR belong to the whole process, so
 * a test that changes the hook or the variable puts it back at its end.
 */
#include "platform/text/text.h"

#include "platform/memory/memory.h"
#include "platform/qd/qd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Channels are 16 bits wide, so full intensity is 0xFFFF; a 32-bit pixel keeps 8 bits of each, and
// kRed reads back through rgb() as 0xFF0000.
constexpr RGBColor kBlack { 0, 0, 0 };
constexpr RGBColor kWhite { 0xFFFF, 0xFFFF, 0xFFFF };
constexpr RGBColor kRed { 0xFFFF, 0, 0 };
constexpr RGBColor kBlue { 0, 0, 0xFFFF };

// A port over a 32-bit (or 8-bit) pixel map, made current for the test's life: an offscreen
// world, or a window-kind port. Pixels start white; visRgn and clipRgn are wide open.
class TextPort {
public:
    // Creates the pixel store first, then whitens it and sets the drawing state, and makes the
    // port current last. Depth matters only for the offscreen kind; a window port must be 32 bits
    // deep.
    TextPort(int16_t width, int16_t height, int16_t depth = 32, platform::PortKind kind = platform::PortKind::Offscreen)
        : m_width(width)
        , m_height(height)
    {
        // Rect lists top, left, bottom, right, so height comes before width.
        Rect const bounds { 0, 0, height, width };
        if (kind == platform::PortKind::Window) {
            EXPECT_EQ(depth, 32);
            EXPECT_EQ(platform::OpenPort32(&m_window, bounds, kind), noErr);
            m_port = &m_window;
        } else {
            if (depth == 8) {
                // Index i holds grey level i; index 1 red, 2 blue, so the nearest colour is plain.
                m_table = platform::UniqueHandle<ColorTable>(NewHandleClear(sizeof(ColorTable) + 255 * sizeof(ColorSpec)));
                ColorTable& t = *m_table.get()[0];
                // ctSize is the last index, not the count: 255 stands for the 256 entries
                // allocated above.
                t.ctSize = 255;
                // Multiplying by 257 repeats the byte in both halves of the 16-bit channel: 0x12
                // becomes 0x1212, and 255 becomes 0xFFFF, true white.
                for (int i = 0; i < 256; ++i)
                    t.ctTable[i] = ColorSpec { int16_t(i), RGBColor { uint16_t(i * 257), uint16_t(i * 257), uint16_t(i * 257) } };
                t.ctTable[1].rgb = kRed;
                t.ctTable[2].rgb = kBlue;
            }
            // Only the 8-bit case has filled m_table. The destructor's body disposes of the world
            // before the member m_table is released.
            EXPECT_EQ(NewGWorld(&m_world, depth, &bounds, m_table.get(), nullptr, 0), noErr);
            m_port = m_world;
        }
        // Base address and row stride are kept for direct pixel access. The stride comes from the
        // pixel map because a row may be longer than its visible pixels.
        PixMapHandle pm = GetPortPixMap(m_port);
        m_base = reinterpret_cast<uint8_t*>(GetPixBaseAddr(pm));
        m_rowBytes = GetPixRowBytes(pm);
        // Bytes of 0xFF mean opaque white at 32 bits and index 255, the white entry of the table
        // above, at 8 bits. Row padding is filled too.
        std::memset(m_base, depth == 32 ? 0xFF : 255, size_t(m_rowBytes) * size_t(height));
        SetRectRgn(m_port->clipRgn, -32000, -32000, 32000, 32000);
        // Written straight into the port's fields because this port is not current yet, and the
        // text calls act on the current one.
        m_port->rgbFgColor = kBlack;
        m_port->rgbBkColor = kWhite;
        m_port->txMode = srcOr;
        m_port->txFont = applFont;
        m_port->txSize = 12;
        // The current port must be read before SetPort. Afterwards m_saved would name this very
        // port, and the destructor would make current a port it is about to dispose of.
        GetPort(&m_saved);
        SetPort(m_port);
    }
    // Makes the saved port current before freeing this one, so the current port does not point at
    // released memory. Nested TextPorts must go in reverse order of creation, as scopes give. A
    // null m_world tells that the port is the window kind.
    ~TextPort()
    {
        SetPort(m_saved);
        if (m_world)
            DisposeGWorld(m_world);
        else
            ClosePort(&m_window);
    }
    // A copy would dispose of the same world twice, and for a window port its m_port would still
    // point at the m_window inside the source object.
    TextPort(TextPort const&) = delete;
    TextPort& operator=(TextPort const&) = delete;

    GrafPtr port() { return m_port; }
    RgnHandle clip() { return m_port->clipRgn; }
    RgnHandle vis() { return m_port->visRgn; }

    // R, G, B of a 32-bit pixel as 0xRRGGBB; alpha checked apart.
    uint32_t rgb(int h, int v) const
    {
        // Reading single bytes in A, R, G, B order gives the same answer on any host byte order.
        // There is no range check, so h and v must lie inside the port.
        uint8_t const* p = m_base + v * m_rowBytes + h * 4;
        return uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }
    uint8_t alpha(int h, int v) const { return m_base[v * m_rowBytes + h * 4]; }
    // The A, R, G, B bytes of a 32-bit pixel.
    uint8_t* bytes(int h, int v) { return m_base + v * m_rowBytes + h * 4; }
    // One byte per pixel, so this is meaningful for an 8-bit port only.
    uint8_t index(int h, int v) const { return m_base[v * m_rowBytes + h]; }
    int16_t width() const { return m_width; }
    int16_t height() const { return m_height; }

    // Calls f(h, v) for every pixel that is no longer white.
    void forEachChanged(std::function<void(int, int)> const& f) const
    {
        // Goes row by row and reads four bytes per pixel, so it suits 32-bit ports only. A change
        // in alpha alone, or a repaint in white, goes unnoticed. Checks made inside f do not run
        // when nothing was drawn, which is why callers also count pixels.
        for (int v = 0; v < m_height; ++v)
            for (int h = 0; h < m_width; ++h)
                if (rgb(h, v) != 0xFFFFFF)
                    f(h, v);
    }
    int changedCount() const
    {
        int n = 0;
        forEachChanged([&](int, int) { ++n; });
        return n;
    }

private:
    int16_t m_width;
    int16_t m_height;
    platform::UniqueHandle<ColorTable> m_table;
    GWorldPtr m_world = nullptr;
    GrafPort m_window {};
    GrafPtr m_port = nullptr;
    uint8_t* m_base = nullptr;
    int32_t m_rowBytes = 0;
    GrafPtr m_saved {};
};

// A Pascal string from a C string (at most 255 bytes).
struct PStr {
    // Longer input is cut at 255 bytes, the most a length byte can state. The array is zeroed
    // before this body runs, so "abc" gives 3, 'a', 'b', 'c' and then zeros.
    explicit PStr(std::string const& s)
    {
        bytes[0] = uint8_t(std::min<size_t>(s.size(), 255));
        std::memcpy(bytes + 1, s.data(), bytes[0]);
    }
    std::string str() const { return std::string(reinterpret_cast<char const*>(bytes + 1), bytes[0]); }
    Str255 bytes {};
};

// Measures in the current port's style. The count is narrowed to 16 bits, so s must be no longer
// than 32767 bytes.
int16_t Width(std::string const& s)
{
    return TextWidth(s.data(), 0, int16_t(s.size()));
}

struct StyleCase {
    int16_t font;
    int16_t size;
    int16_t face;
};

std::string StyleName(StyleCase const& c)
{
    return "font " + std::to_string(c.font) + " size " + std::to_string(c.size) + " face " + std::to_string(c.face);
}

// Mixes plain styles with size 0 and with faces that alter the advance, such as bold, condense and
// extend, so that cached widths of one style can be told from another's.
constexpr StyleCase kStyles[] = {
    { systemFont, 12, normal }, { applFont, 9, normal }, { applFont, 10, normal }, { geneva, 0, normal },
    { monaco, 10, normal }, { courier, 12, bold }, { times, 14, italic }, { applFont, 10, bold | italic },
    { applFont, 10, condense }, { monaco, 9, condense }, { applFont, 12, extend }, { applFont, 10, underline },
};

} // namespace

TEST(TextMeasure, WidthsAreAdditiveStableAndAgreeWithTheirVariants)
{
    // Measuring needs a current port but no room to draw, hence the tiny size.
    TextPort port(8, 8);
    std::string const sample = "The quick brown fox, \x8E\xA5\xC9 jumps!";
    // Filled in kStyles order; the second loop compares entry i with style i.
    std::vector<int32_t> firstWidths;
    for (StyleCase const& c : kStyles) {
        SCOPED_TRACE(StyleName(c));
        TextFont(c.font);
        TextSize(c.size);
        TextFace(c.face);
        EXPECT_EQ(Width("ab"), CharWidth('a') + CharWidth('b'));
        int32_t sum = 0;
        // The cast matters where char is signed: 0x8E would otherwise reach CharWidth as -114.
        for (char ch : sample)
            sum += CharWidth(uint8_t(ch));
        EXPECT_EQ(Width(sample), sum);
        firstWidths.push_back(Width(sample));
        PStr p(sample);
        EXPECT_EQ(StringWidth(p.bytes), Width(sample));
        // Start 4 and count 5 select "quick", which must measure the same in place as in a string
        // of its own.
        EXPECT_EQ(TextWidth(sample.data(), 4, 5), Width(sample.substr(4, 5)));
        EXPECT_GT(CharWidth('W'), 0);
        FontInfo info {};
        GetFontInfo(&info);
        EXPECT_GE(info.widMax, CharWidth('m'));
        // This call takes the style as an argument instead of from the port, and both routes must
        // agree.
        EXPECT_EQ(platform::StyleTextWidth(platform::TextStyleRec { c.font, c.size, c.face }, sample.data(),
                      int32_t(sample.size())),
            Width(sample));
    }
    // Every other style measured in between changes no style's width.
    for (size_t i = 0; i < std::size(kStyles); ++i) {
        SCOPED_TRACE(StyleName(kStyles[i]));
        TextFont(kStyles[i].font);
        TextSize(kStyles[i].size);
        TextFace(kStyles[i].face);
        EXPECT_EQ(Width(sample), firstWidths[i]);
    }
}

TEST(TextMeasure, SizeZeroIsTwelveAndBadCountsMeasureNothing)
{
    TextPort port(8, 8);
    TextSize(12);
    int16_t twelve = Width("Hello world");
    FontInfo a {};
    GetFontInfo(&a);
    TextSize(0);
    EXPECT_EQ(Width("Hello world"), twelve);
    FontInfo b {};
    GetFontInfo(&b);
    EXPECT_EQ(a.ascent, b.ascent);
    EXPECT_EQ(a.descent, b.descent);
    // Zero and negative counts, a start before the buffer and null text must all give 0. The last
    // two would read invalid memory if the text were touched.
    EXPECT_EQ(TextWidth("abc", 0, 0), 0);
    EXPECT_EQ(TextWidth("abc", 0, -3), 0);
    EXPECT_EQ(TextWidth("abc", -1, 2), 0);
    EXPECT_EQ(TextWidth(nullptr, 0, 3), 0);
    EXPECT_EQ(StringWidth(nullptr), 0);
}

TEST(TextMeasure, MonacoIsMonospacedAndGenevaIsNot)
{
    TextPort port(8, 8);
    for (int16_t size : { 9, 10, 12 }) {
        SCOPED_TRACE(size);
        TextSize(size);
        TextFont(monaco);
        int16_t w = CharWidth('m');
        // Sets narrow, wide, blank and high-byte characters against 'm'; a fallback glyph from a
        // proportional font would show here as a different width.
        for (int ch : { int('i'), int('W'), int('.'), int(' '), int('0'), 0x8E, 0xA5 })
            EXPECT_EQ(CharWidth(int16_t(ch)), w) << "char " << ch;
        TextFont(geneva);
        EXPECT_LT(CharWidth('i'), CharWidth('W'));
    }
}

TEST(TextMeasure, FontInfoIsSaneAndGrowsWithSize)
{
    TextPort port(8, 8);
    for (int16_t font : { applFont, monaco, times }) {
        // Restarts for each font. The sizes run upwards, so the line height must grow strictly at
        // every step.
        int lastLine = 0;
        for (int16_t size : { 9, 10, 12 }) {
            SCOPED_TRACE(std::to_string(font) + "/" + std::to_string(size));
            TextFont(font);
            TextSize(size);
            FontInfo info {};
            GetFontInfo(&info);
            // The bounds use integer division. For size 9 they allow an ascent of 6 to 10, a
            // descent of 1 to 5, a leading of 0 to 4 and a whole line of 9 to 14.
            EXPECT_GE(info.ascent, size * 7 / 10);
            EXPECT_LE(info.ascent, size + 1);
            EXPECT_GE(info.descent, 1);
            EXPECT_LE(info.descent, size / 2 + 1);
            EXPECT_GE(info.leading, 0);
            EXPECT_LE(info.leading, size / 2);
            int line = info.ascent + info.descent + info.leading;
            EXPECT_GE(line, size);
            EXPECT_LE(line, size * 3 / 2 + 1);
            EXPECT_GT(line, lastLine);
            lastLine = line;
        }
    }
}

TEST(TextMeasure, ControlCharactersHaveNoWidth)
{
    TextPort port(8, 8);
    for (uint8_t ch : { 0x00, 0x09, 0x0D, 0x1F, 0x7F })
        EXPECT_EQ(CharWidth(ch), 0) << int(ch);
    // A return inside a run adds no width and does not split the measurement.
    EXPECT_EQ(Width("a\rb"), Width("ab"));
}

TEST(TextDraw, StringDrawsInForeColourInsideItsBoxAndMovesThePen)
{
    TextPort port(80, 32);
    RGBColor red = kRed;
    port.port()->rgbFgColor = red;
    MoveTo(5, 20);
    FontInfo info {};
    GetFontInfo(&info);
    PStr s("Hello, \x8E!");
    // Taken before drawing, so the pen's final place can be checked against an independent
    // measurement.
    int16_t w = StringWidth(s.bytes);
    DrawString(s.bytes);

    Point pen {};
    GetPen(&pen);
    EXPECT_EQ(pen.h, 5 + w);
    EXPECT_EQ(pen.v, 20);
    // Counts fully covered pixels. Without it the checks in the callback would pass if nothing, or
    // only a faint smear, were drawn.
    int solid = 0;
    port.forEachChanged([&](int h, int v) {
        // Text pixels mix red into white: red stays full, green and blue fall together.
        uint32_t p = port.rgb(h, v);
        EXPECT_EQ(p >> 16, 0xFFu) << h << "," << v;
        EXPECT_EQ((p >> 8) & 0xFF, p & 0xFF) << h << "," << v;
        // One pixel of slack is allowed on either side for glyph edges that overhang the advance.
        // Vertically there is none: rows run from 20 - ascent up to, but not including, 20 +
        // descent.
        EXPECT_GE(h, 5 - 1);
        EXPECT_LT(h, 5 + w + 1);
        EXPECT_GE(v, 20 - info.ascent);
        EXPECT_LT(v, 20 + info.descent);
        EXPECT_EQ(port.alpha(h, v), 0xFF);
        if (p == 0xFF0000)
            ++solid;
    });
    EXPECT_GT(solid, 10);
}

TEST(TextDraw, DrawingStaysInsideClipVisAndPixelMap)
{
    struct Case {
        char const* name;
        Rect clip;
        Rect vis;
    };
    Case const cases[] = {
        { "clip left half", Rect { -100, -100, 100, 30 }, Rect { 0, 0, 32, 64 } },
        { "vis lower half", Rect { -100, -100, 100, 200 }, Rect { 16, 0, 32, 64 } },
        { "both", Rect { 0, 10, 32, 40 }, Rect { 0, 20, 32, 64 } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        TextPort port(64, 32);
        RectRgn(port.clip(), &c.clip);
        RectRgn(port.vis(), &c.vis);
        TextSize(18);
        // Starts left of the pixel map and runs past its right edge.
        MoveTo(-6, 24);
        DrawString(PStr("WWWWWWWWWWWWW").bytes);
        // Drawing may touch only where clip and vis overlap. In the "both" case, columns 10 to 40
        // meet 20 to 64, leaving columns 20 up to 40.
        Rect allowed;
        SectRect(&c.clip, &c.vis, &allowed);
        int inside = 0;
        port.forEachChanged([&](int h, int v) {
            EXPECT_TRUE(PtInRect(Point { int16_t(v), int16_t(h) }, &allowed)) << h << "," << v;
            ++inside;
        });
        // Proves that the string was clipped rather than dropped altogether.
        EXPECT_GT(inside, 0);
    }
}

// Text mixes its colour into what lies below by each pixel's coverage, rounded to nearest, and
// makes the pixels it covers opaque; uncovered pixels keep every byte. Black on white gives the
// coverage itself (255 - value); the same run drawn in colour over a busy, half-transparent
// background must then give exactly the rounded mix everywhere, however a clip cuts the rows.
TEST(TextDraw, ColourMixesByCoverageExactlyWhereverRowsAreCut)
{
    constexpr int16_t kW = 160, kH = 40;
    char const* const text = "Wag Spot 1234 &%";
    std::vector<uint8_t> coverage(size_t(kW) * kH);
    {
        TextPort port(kW, kH);
        TextSize(18);
        MoveTo(3, 28);
        DrawString(PStr(text).bytes);
        for (int v = 0; v < kH; ++v)
            for (int h = 0; h < kW; ++h)
                coverage[size_t(v) * kW + size_t(h)] = uint8_t(255 - (port.rgb(h, v) & 0xFF));
    }
    // Requires plenty of partly covered pixels; with only 0 and 255 present, the rounding below
    // would go untested.
    ASSERT_GT(std::count_if(coverage.begin(), coverage.end(), [](uint8_t c) { return c > 0 && c < 255; }), 50);
    // The low bytes differ on purpose. 0x99FF must become 0x99, so the high byte is taken as it
    // is; rounding would give 0x9A.
    RGBColor const colour { 0x3300, 0x99FF, 0xCC00 };
    uint8_t const fore[3] = { 0x33, 0x99, 0xCC };
    // Gives neighbouring pixels and channels different values, so a mix-up of position or channel
    // shows. Pixel (1, 0), channel 1, is 37 + 53 = 90.
    auto background = [](int h, int v, int channel) { return uint8_t((h * 37 + v * 91 + channel * 53) & 0xFF); };
    // Each cut moves the column where the clipped rows begin, so mixing has to be right from
    // several starting pixels within the same run.
    for (int16_t cut : { 0, 1, 2, 3, 5 }) {
        SCOPED_TRACE(cut);
        TextPort port(kW, kH);
        for (int v = 0; v < kH; ++v)
            for (int h = 0; h < kW; ++h) {
                uint8_t* p = port.bytes(h, v);
                p[0] = 0x80;
                for (int ch = 1; ch < 4; ++ch)
                    p[ch] = background(h, v, ch);
            }
        Rect clip { 0, cut, kH, kW };
        RectRgn(port.clip(), &clip);
        TextSize(18);
        RGBForeColor(&colour);
        MoveTo(3, 28);
        DrawString(PStr(text).bytes);
        int wrong = 0;
        for (int v = 0; v < kH; ++v)
            for (int h = 0; h < kW; ++h) {
                // Columns left of the cut count as uncovered, so their background and their 0x80
                // alpha must survive untouched.
                uint32_t c = h < cut ? 0 : coverage[size_t(v) * kW + size_t(h)];
                uint8_t const* p = port.bytes(h, v);
                bool ok = p[0] == (c ? 0xFF : 0x80);
                for (int ch = 1; ch < 4; ++ch) {
                    uint32_t d = background(h, v, ch);
                    // Adding 127 before dividing by 255 rounds to nearest. Background 90, fore 51
                    // and coverage 100 give 19050, or 74.7; with 127 added the result is 75, where
                    // plain division would give 74. Coverage 0 returns the background and 255 the
                    // fore colour exactly.
                    ok = ok && p[ch] == uint8_t((d * (255 - c) + fore[ch - 1] * c + 127) / 255);
                }
                // Counts every mismatch but describes only the first four, so that a broken mix
                // does not flood the log.
                if (!ok && ++wrong < 5)
                    ADD_FAILURE() << "pixel " << h << "," << v << " coverage " << c;
            }
        EXPECT_EQ(wrong, 0);
    }
}

// One run drawn at several pen offsets in one call gives the same pixels, and leaves the pen in
// the same place, as one DrawText per offset: in every mode, underlined, and cut by a clip
// region of two rectangles.
TEST(TextDraw, RunAtOffsetsEqualsOneDrawPerOffset)
{
    struct Case {
        char const* name;
        int16_t mode;
        int16_t face;
    };
    Case const cases[] = {
        { "or", srcOr, normal },
        { "copy", srcCopy, normal },
        { "xor", srcXor, normal },
        { "underlined", srcOr, underline },
    };
    // A Point holds v before h, so { 0, 3 } shifts three pixels to the right. The offsets are
    // small enough for the copies to overlap, which makes the result depend on how successive
    // copies combine.
    Point const offsets[] = { { -1, -1 }, { 0, 3 }, { 2, -2 }, { 0, 0 }, { 5, 1 } };
    RGBColor const colour { 0x8000, 0x2000, 0xF000 };
    char const* const text = "Spot 42 jig";
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Draws the scene from scratch in either way and returns the pixel bytes with the pen's h,
        // adjusted so that the two ways can be compared.
        auto draw = [&](bool together) {
            auto port = std::make_unique<TextPort>(120, 40);
            for (int v = 0; v < 40; ++v)
                for (int h = 0; h < 120; ++h)
                    for (int ch = 1; ch < 4; ++ch)
                        port->bytes(h, v)[ch] = uint8_t((h * 29 + v * 13 + ch * 71) & 0xFF);
            // SetRectRgn takes left, top, right, bottom. The two parts leave a gap from column 50
            // to 60 and span different rows, so the clip is not a single rectangle. The union is
            // stored in the port's own region, after which a and b can go.
            RgnHandle a = NewRgn(), b = NewRgn();
            SetRectRgn(a, 0, 0, 50, 40);
            SetRectRgn(b, 60, 10, 120, 30);
            UnionRgn(a, b, port->clip());
            DisposeRgn(a);
            DisposeRgn(b);
            TextSize(16);
            TextFace(c.face);
            TextMode(c.mode);
            RGBForeColor(&colour);
            size_t n = std::strlen(text);
            if (together) {
                MoveTo(10, 25);
                // Offsets are relative to the pen at (10, 25). The final 5 is the number of
                // entries in offsets and must change with that array.
                platform::DrawTextInPortAt(port->port(), text, int32_t(n), offsets, 5);
            } else {
                for (Point const& o : offsets) {
                    // DrawText advances the pen, so it has to be placed anew from the common
                    // origin for each copy.
                    MoveTo(int16_t(10 + o.h), int16_t(25 + o.v));
                    DrawText(text, 0, int16_t(n));
                }
            }
            Point pen {};
            GetPen(&pen);
            std::vector<uint8_t> pixels;
            for (int v = 0; v < 40; ++v)
                for (int h = 0; h < 120; ++h)
                    pixels.insert(pixels.end(), port->bytes(h, v), port->bytes(h, v) + 4);
            // Separate draws end one pixel further right, since the last offset has h = 1; the
            // combined call leaves the pen as if drawn with no offset. Subtracting offsets[4].h
            // lines them up, so that index must stay the last entry.
            return std::make_pair(pixels, together ? pen.h : int16_t(pen.h - offsets[4].h));
        };
        auto [apart, apartPen] = draw(false);
        auto [together, togetherPen] = draw(true);
        EXPECT_TRUE(apart == together);
        EXPECT_EQ(apartPen, togetherPen);
    }
}

TEST(TextDraw, MacRomanHighCharactersDrawTheirOwnGlyphs)
{
    platform::GlyphImageRec question {};
    ASSERT_TRUE(platform::StyleGlyph(platform::TextStyleRec { applFont, 12, normal }, '?', &question));
    // A character with no glyph of its own could be drawn as '?', so this image is what the others
    // must differ from. Coverage is read as width * height bytes with no row padding.
    std::vector<uint8_t> q(question.coverage, question.coverage + question.width * question.height);
    for (uint8_t ch : { 0x8E, 0xA5, 0xC9, 0x80, 0xA9, 0xDB }) {
        SCOPED_TRACE(int(ch));
        TextPort port(24, 24);
        MoveTo(4, 16);
        DrawChar(ch);
        EXPECT_GT(port.changedCount(), 0);
        platform::GlyphImageRec g {};
        ASSERT_TRUE(platform::StyleGlyph(platform::TextStyleRec { applFont, 12, normal }, ch, &g));
        ASSERT_NE(g.coverage, nullptr);
        std::vector<uint8_t> mine(g.coverage, g.coverage + g.width * g.height);
        EXPECT_NE(mine, q);
    }
    // é stands taller than e: the accent sits above the x-height.
    platform::GlyphImageRec e {}, eAcute {};
    ASSERT_TRUE(platform::StyleGlyph(platform::TextStyleRec { applFont, 12, normal }, 'e', &e));
    ASSERT_TRUE(platform::StyleGlyph(platform::TextStyleRec { applFont, 12, normal }, 0x8E, &eAcute));
    // top is measured upwards from the baseline, so the greater value is the taller glyph.
    EXPECT_GT(eAcute.top, e.top);
}

TEST(TextDraw, ModesFillInvertAndDim)
{
    // srcCopy paints the text's line box in the back colour first.
    {
        TextPort port(48, 24);
        port.port()->rgbBkColor = kBlue;
        TextMode(srcCopy);
        MoveTo(2, 16);
        FontInfo info {};
        GetFontInfo(&info);
        DrawString(PStr("i i").bytes);
        int16_t w = Width("i i");
        // The box spans columns 2 to 2 + w - 1 and rows 16 - ascent to 16 + descent - 1. These
        // checks probe two opposite corners, then one pixel beyond the right edge and one above
        // the top. The thin letters leave the corners free of ink.
        EXPECT_EQ(port.rgb(2, 16 - info.ascent), 0x0000FFu);
        EXPECT_EQ(port.rgb(2 + w - 1, 16 + info.descent - 1), 0x0000FFu);
        EXPECT_EQ(port.rgb(2 + w, 16), 0xFFFFFFu);
        EXPECT_EQ(port.rgb(2, 16 - info.ascent - 1), 0xFFFFFFu);
    }
    // srcXor twice gives the pixels back.
    {
        TextPort port(48, 24);
        TextMode(srcXor);
        MoveTo(2, 16);
        DrawString(PStr("Xor").bytes);
        EXPECT_GT(port.changedCount(), 0);
        MoveTo(2, 16);
        DrawString(PStr("Xor").bytes);
        // The second draw must start from the same pen position, or the two inversions would not
        // cancel. Zero means all pixels are white again.
        EXPECT_EQ(port.changedCount(), 0);
    }
    // grayishTextOr never reaches the full fore colour; srcOr does.
    for (int16_t mode : { int16_t(srcOr), grayishTextOr }) {
        TextPort port(48, 24);
        TextMode(mode);
        TextSize(16);
        MoveTo(2, 18);
        DrawString(PStr("HH").bytes);
        // One channel is enough because black on white gives pure greys. Dimmed text must stay at
        // 0x7F or lighter, about half strength even where a glyph covers the pixel fully.
        uint32_t darkest = 0xFF;
        port.forEachChanged([&](int h, int v) { darkest = std::min(darkest, port.rgb(h, v) & 0xFF); });
        if (mode == srcOr)
            EXPECT_EQ(darkest, 0u);
        else
            EXPECT_GE(darkest, 0x7Fu);
    }
    // srcBic draws in the back colour over a dark field.
    {
        TextPort port(48, 24);
        port.port()->rgbBkColor = kBlue;
        TextMode(srcBic);
        TextSize(16);
        MoveTo(2, 18);
        DrawString(PStr("HH").bytes);
        bool sawBlue = false;
        // Only pixels with full coverage are pure blue; edges mix with the white ground, so a
        // single exact match is looked for.
        port.forEachChanged([&](int h, int v) { sawBlue |= port.rgb(h, v) == 0x0000FF; });
        EXPECT_TRUE(sawBlue);
    }
}

TEST(TextDraw, UnderlineDrawsALineUnderTheWholeRun)
{
    TextPort port(64, 24);
    TextFace(underline);
    MoveTo(3, 14);
    DrawString(PStr("a b c").bytes);
    int16_t w = Width("a b c");
    // With the baseline at row 14, the line lies in row 15. It must be solid black under the
    // spaces too, and must end exactly where the run's width ends.
    for (int h = 3; h < 3 + w; ++h)
        EXPECT_EQ(port.rgb(h, 15), 0u) << h;
    EXPECT_EQ(port.rgb(3 + w, 15), 0xFFFFFFu);
}

TEST(TextDraw, PenAdvanceMatchesTextWidthOverALongLine)
{
    TextPort port(16, 16);
    std::string line;
    // Seven bytes repeated 40 times make 280, more than a Pascal string can hold, so the test uses
    // DrawText. The run goes far past the port's edge, and the pen must still advance in full.
    for (int i = 0; i < 40; ++i)
        line += "word\x8E\xD5 ";
    // 0x18000 is 1.5 in 16.16 fixed point. Forty spaces with half pixels to carry would pull the
    // pen and the measured width apart if drawing and measuring rounded differently.
    for (Fixed extra : { Fixed(0), Fixed(0x18000) }) {
        SCOPED_TRACE(extra);
        SpaceExtra(extra);
        MoveTo(0, 10);
        DrawText(line.data(), 3, int16_t(line.size() - 3));
        Point pen {};
        GetPen(&pen);
        EXPECT_EQ(pen.h, TextWidth(line.data(), 3, int16_t(line.size() - 3)));
    }
    SpaceExtra(0);
}

TEST(TextDraw, EightBitPortsTakeTheNearestIndex)
{
    TextPort port(48, 24, 8);
    port.port()->rgbFgColor = kRed;
    TextSize(16);
    MoveTo(2, 18);
    DrawString(PStr("HH").bytes);
    int red = 0, other = 0;
    for (int v = 0; v < 24; ++v)
        for (int h = 0; h < 48; ++h) {
            uint8_t i = port.index(h, v);
            // Index 1 is red and 255 the white ground. Any other index fails the test, so a partly
            // covered pixel has to resolve to one of these two and not to a grey in between.
            if (i == 1)
                ++red;
            else if (i != 255)
                ++other;
        }
    EXPECT_GT(red, 10);
    EXPECT_EQ(other, 0);
}

TEST(TextDraw, WindowPortsReportTheDrawnArea)
{
    static Rect reported;
    static int calls;
    // The hook is a lambda without captures, so its results go to statics. They outlive the test
    // body and need resetting if the test runs again in the same process.
    reported = Rect {};
    calls = 0;
    platform::SetPortDrawnHook([](GrafPtr, Rect const& r) {
        reported = r;
        ++calls;
    });
    {
        TextPort port(64, 24, 32, platform::PortKind::Window);
        MoveTo(4, 16);
        DrawString(PStr("Tell").bytes);
        // One string makes one report, not one per letter, and its rectangle must hold all the
        // changed pixels.
        ASSERT_EQ(calls, 1);
        port.forEachChanged([&](int h, int v) {
            EXPECT_TRUE(PtInRect(Point { int16_t(v), int16_t(h) }, &reported)) << h << "," << v;
        });
        // Drawn entirely outside the pixel map: nothing to report.
        MoveTo(200, 200);
        DrawString(PStr("Tell").bytes);
        EXPECT_EQ(calls, 1);
    }
    // The hook is process-wide. It is removed after the port above has closed, so that later tests
    // with window ports do not call it.
    platform::SetPortDrawnHook(nullptr);
}

TEST(TextFonts, NamesMapToNumbersAndUnknownNamesToTheSystemFont)
{
    struct Case {
        char const* name;
        int16_t number;
    };
    Case const cases[] = {
        { "Geneva", geneva }, { "monaco", monaco }, { "Courier", courier }, { "Times", times },
        { "New York", newYork }, { "DejaVu Sans Mono", monaco }, { "Helvetica", helvetica },
        { "No Such Font", systemFont }, { "", systemFont }, { "Genev", systemFont },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a value that no case expects, so a GetFNum that leaves its output alone is
        // caught. The cases also show that letter case is ignored and that a mere prefix, "Genev",
        // does not match.
        int16_t num = -7;
        GetFNum(PStr(c.name).bytes, &num);
        EXPECT_EQ(num, c.number);
    }
    for (platform::FontFamilyRec const& f : platform::FontFamilies()) {
        SCOPED_TRACE(f.name);
        Str255 name {};
        GetFontName(f.number, name);
        EXPECT_EQ(PStr(f.name).str(), std::string(reinterpret_cast<char*>(name + 1), name[0]));
        EXPECT_TRUE(RealFont(f.number, 12));
    }
    Str255 name {};
    GetFontName(applFont, name);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "Geneva");
    // name still holds "Geneva" here, so a length of 0 shows that an unknown number clears the
    // output.
    GetFontName(1234, name);
    EXPECT_EQ(name[0], 0);
    EXPECT_FALSE(RealFont(1234, 12));

    // An unknown number draws and measures as the system font.
    TextPort port(8, 8);
    TextFont(systemFont);
    int16_t sys = Width("Measure me");
    TextFont(1234);
    EXPECT_EQ(Width("Measure me"), sys);
    // Shows that the sample text can tell two fonts apart; otherwise the equality above would
    // prove little.
    TextFont(monaco);
    EXPECT_NE(Width("Measure me"), sys);
}

TEST(TextFonts, MissingFilesFallBackAndSynthesise)
{
    namespace fs = std::filesystem;
    // The process id keeps test runs going on at the same time out of each other's directory.
    fs::path dir = fs::temp_directory_path() / ("brelm-fonts-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!fs::exists(sans))
        GTEST_SKIP() << "needs DejaVuSans.ttf";
    // The directory offers this one face and nothing else, so other families must fall back to it
    // and bold or condensed text must be synthesised from it.
    fs::create_symlink(sans, dir / "DejaVuSans.ttf");
    char const* old = std::getenv("BRELM_FONT_DIR");
    // Copied because setenv may invalidate the string that getenv returned. Afterwards old serves
    // only to tell an unset variable from an empty one.
    std::string saved = old ? old : "";

    auto measure = [](int16_t font, int16_t face) {
        TextPort port(8, 8);
        TextFont(font);
        TextFace(face);
        return Width("Fallback text, wide enough");
    };
    platform::FreeTextCaches();
    int16_t realSerif = measure(times, normal);
    int16_t realBold = measure(applFont, bold);

    setenv("BRELM_FONT_DIR", dir.c_str(), 1);
    // The caches must be dropped after each change of font files; widths kept from the earlier
    // directory would otherwise hide the fallback.
    platform::FreeTextCaches();
    int16_t plain = measure(applFont, normal);
    EXPECT_EQ(measure(times, normal), plain);
    // Confirms that the switch of directory took effect: the real serif face measures differently
    // from the sans that now replaces it.
    EXPECT_NE(realSerif, plain);
    EXPECT_GT(measure(applFont, bold), plain);
    // Bold made from the plain face must differ in width from the real bold face, which shows that
    // the synthetic path was taken.
    EXPECT_NE(measure(applFont, bold), realBold);
    EXPECT_LT(measure(applFont, condense), plain);
    {
        TextPort port(48, 24);
        TextFace(bold | italic);
        MoveTo(2, 16);
        DrawString(PStr("Bi").bytes);
        EXPECT_GT(port.changedCount(), 0);
    }

    // No font file at all: measuring and drawing still work, drawing nothing.
    fs::remove(dir / "DejaVuSans.ttf");
    platform::FreeTextCaches();
    {
        TextPort port(48, 24);
        EXPECT_GT(Width("abc"), 0);
        EXPECT_EQ(Width("ab"), CharWidth('a') + CharWidth('b'));
        MoveTo(2, 16);
        DrawString(PStr("abc").bytes);
        EXPECT_EQ(port.changedCount(), 0);
        FontInfo info {};
        GetFontInfo(&info);
        EXPECT_GT(info.ascent, 0);
    }

    // The variable goes back before the caches are dropped, so the next use loads the usual fonts
    // again. The last check confirms this for the tests that follow.
    if (old)
        setenv("BRELM_FONT_DIR", saved.c_str(), 1);
    else
        unsetenv("BRELM_FONT_DIR");
    platform::FreeTextCaches();
    fs::remove_all(dir);
    EXPECT_EQ(measure(times, normal), realSerif);
}

TEST(TextTruncate, EndAndMiddleTruncationFitTheWidth)
{
    TextPort port(8, 8);
    std::string const text = "A rather long room name";
    int16_t full = Width(text);
    int16_t ellipsis = CharWidth(0xC9);
    struct Case {
        char const* name;
        int16_t width;
        TruncCode code;
        int16_t result;
    };
    // The widths straddle the limits: full against full - 1, and the ellipsis width against one
    // pixel less. The expected code also decides below which checks apply.
    Case const cases[] = {
        { "fits exactly", full, truncEnd, notTruncated },
        { "end", int16_t(full / 2), truncEnd, truncated },
        { "middle", int16_t(full / 2), truncMiddle, truncated },
        { "one pixel short", int16_t(full - 1), truncEnd, truncated },
        { "only the ellipsis", ellipsis, truncEnd, truncated },
        { "not even that", int16_t(ellipsis - 1), truncMiddle, truncated },
        { "negative width", -1, truncEnd, truncErr },
        { "bad code", 50, 7, truncErr },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        PStr s(text);
        EXPECT_EQ(TruncString(c.width, s.bytes, c.code), c.result);
        std::string out = s.str();
        if (c.result == notTruncated || c.result == truncErr) {
            // Both when the text fits and when an argument is rejected, the string must come back
            // unaltered.
            EXPECT_EQ(out, text);
            continue;
        }
        EXPECT_LE(Width(out), c.width);
        if (out.empty()) {
            // An empty result is acceptable only when even the ellipsis is too wide.
            EXPECT_LT(c.width, ellipsis);
            continue;
        }
        size_t dot = out.find('\xC9');
        ASSERT_NE(dot, std::string::npos);
        // What stands before the ellipsis must be an unbroken prefix of the source text.
        EXPECT_EQ(text.compare(0, dot, out, 0, dot), 0);
        std::string tail = out.substr(dot + 1);
        if (c.code == truncEnd) {
            EXPECT_EQ(dot, out.size() - 1);
            // One more character would not have fitted.
            EXPECT_GT(Width(text.substr(0, dot + 1)) + ellipsis, c.width);
        } else {
            // Middle truncation has to keep something from the end as well, and that tail must be
            // a true suffix of the source.
            EXPECT_FALSE(tail.empty());
            EXPECT_EQ(text.compare(text.size() - tail.size(), tail.size(), tail), 0);
        }
    }
    int16_t length = 5;
    char buf[] = "abcde";
    EXPECT_EQ(TruncText(1000, buf, &length, truncEnd), notTruncated);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(TruncText(10, nullptr, &length, truncEnd), truncErr);
}

TEST(TextCaret, PixelToCharAndCharToPixelAgree)
{
    TextPort port(8, 8);
    TextFont(monaco);
    TextSize(10);
    char text[] = "caret test";
    int32_t const n = int32_t(std::strlen(text));
    Point const one { 1, 1 };
    // n characters have n + 1 caret positions, so the loop includes n. In a monospaced font
    // position i lies exactly i character widths from the start.
    for (int32_t i = 0; i <= n; ++i)
        EXPECT_EQ(CharToPixel(text, n, 0, i, smLeftCaret, smOnlyStyleRun, one, one), i * CharWidth('c'));
    int16_t w = CharWidth('c');
    struct Case {
        int32_t x;
        int16_t offset;
        bool leading;
    };
    // A point in the first half of a character gives that character's offset with leading true; in
    // the second half it gives the next offset with leading false. So one pixel into character 3
    // yields 3, and its last pixel yields 4. Points outside the text go to the nearer end.
    Case const cases[] = {
        { -5, 0, true },
        { 0, 0, true },
        { 3 * w + 1, 3, true },
        { 3 * w + w - 1, 4, false },
        { n * w + 7, int16_t(n), false },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.x);
        Boolean leading = 2;
        Fixed remaining = 0;
        EXPECT_EQ(PixelToChar(text, n, 0, Fixed(c.x) << 16, &leading, &remaining, smOnlyStyleRun, one, one), c.offset);
        EXPECT_EQ(bool(leading), c.leading);
        // Past the end, the rest is reported in 16.16 form: at a width of 6, ten characters take
        // 60 pixels, so x = 67 leaves 7. Otherwise the raw value -1 is expected, even for x = -5.
        // Neither equals the initial 0, so an unwritten result fails.
        EXPECT_EQ(remaining, c.x > n * w ? Fixed(7) << 16 : Fixed(-1));
    }
}

TEST(TextMacRoman, EveryByteRoundTripsThroughUnicodeAndUtf8)
{
    // An int counter is needed, since a uint8_t would wrap at 255 and never end the loop. The
    // round trip also demands that no two bytes share a code point.
    for (int b = 0; b < 256; ++b) {
        char32_t cp = platform::MacRomanToUnicode(uint8_t(b));
        EXPECT_EQ(platform::UnicodeToMacRoman(cp), b) << b;
        std::string one(1, char(b));
        EXPECT_EQ(platform::Utf8ToMacRoman(platform::MacRomanToUtf8(one)), one) << b;
    }
    EXPECT_EQ(platform::MacRomanToUnicode(0x8E), U'\u00E9');
    EXPECT_EQ(platform::MacRomanToUnicode(0xA5), U'\u2022');
    EXPECT_EQ(platform::MacRomanToUnicode(0xC9), U'\u2026');
    EXPECT_EQ(platform::MacRomanToUtf8("caf\x8E \xC9"), "caf\xC3\xA9 \xE2\x80\xA6");
    // A character outside Mac Roman becomes '?' unless the caller names another fallback.
    EXPECT_EQ(platform::UnicodeToMacRoman(U'\u4E2D'), '?');
    EXPECT_EQ(platform::UnicodeToMacRoman(U'\u4E2D', '*'), '*');
}

TEST(TextMacRoman, MalformedUtf8BecomesOneFallbackPerBadByte)
{
    struct Case {
        char const* name;
        std::string in;
        std::string out;
    };
    // Malformed sequences cost one '?' per byte, so the three bytes of the surrogate give three. A
    // well-formed character that Mac Roman lacks gives just one for the whole sequence, as with
    // "\xE4\xB8\xAD!" becoming "?!".
    Case const cases[] = {
        { "plain", "abc", "abc" },
        { "cut sequence", "a\xE2\x80", "a??" },
        { "lone continuation", "\x80z", "?z" },
        { "overlong slash", "\xC0\xAF", "??" },
        { "surrogate", "\xED\xA0\x80", "???" },
        { "above U+10FFFF", "\xF4\x90\x80\x80", "????" },
        { "not in Mac Roman", "\xE4\xB8\xAD!", "?!" },
        { "good then bad", "\xC3\xA9\xFF", "\x8E?" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::Utf8ToMacRoman(c.in), c.out);
    }
}

TEST(TextCache, FreeingTheCacheLeavesTextWorking)
{
    TextPort port(32, 16);
    int16_t before = Width("again");
    platform::FreeTextCaches();
    // The second call meets caches that are already empty and must do no harm.
    platform::FreeTextCaches();
    EXPECT_EQ(Width("again"), before);
    // Many sizes churn the cache past its limit without losing consistency.
    for (int16_t size = 1; size < 200; size += 3) {
        TextSize(size);
        EXPECT_EQ(Width("ab"), CharWidth('a') + CharWidth('b')) << size;
    }
    // Huge sizes are capped, and still draw.
    TextSize(32767);
    platform::GlyphImageRec l {};
    // Asks for the same font and size that the port is set to, so the measurements below describe
    // the glyph that DrawString will paint.
    ASSERT_TRUE(platform::StyleGlyph(platform::TextStyleRec { applFont, 32767, normal }, 'l', &l));
    EXPECT_GT(l.height, 300);
    EXPECT_LT(l.height, 1024);
    // The glyph is far larger than the 32 by 16 port. This pen position puts its left edge at
    // column -4 and its top at row -8, so the port looks into the stem instead of the blank space
    // around it.
    MoveTo(int16_t(-l.left - 4), int16_t(l.top - 8));
    DrawString(PStr("l").bytes);
    EXPECT_GT(port.changedCount(), 0);
}
