#pragma once
// Text: fonts, measuring and drawing, over FreeType with the DejaVu fonts.
//
// Text inside the program is Mac Roman bytes; each byte becomes one glyph (no kerning, no
// ligatures). Sizes are pixels (72 dpi); size 0 means 12. Widths are whole pixels: the width of a
// text is the sum of its characters' rounded advances, so TextWidth, CharWidth and the distance
// DrawText moves the pen always agree, and line-breaking code gets exact results.
//
// Font numbers and what draws them:
//   0 system font, 1 application font, 3 "Geneva", 21 "Helvetica"  -> DejaVu Sans
//   4 "Monaco", 22 "Courier"                                        -> DejaVu Sans Mono
//   2 "New York", 20 "Times"                                        -> DejaVu Serif (Sans if missing)
// Any other number draws as the system font. Bold and italic use the Bold and Oblique files
// (synthesised when a file is missing); condense uses the Condensed files (or a narrowed face);
// underline draws a line under the text. Outline and shadow are drawn plain.
//
// The calls without a port argument work on the current port (GetPort), as the toolbox's do:
// its txFont, txFace, txSize and txMode, its pen location, fore and back colours, visRgn,
// clipRgn and pixel map. Control characters (0x00-0x1F, 0x7F) have no width and draw nothing.

#include "platform/qd/qd_types.h"

#include <span>
#include <string>
#include <string_view>

enum : int16_t {
    systemFont = 0,
    applFont = 1,
    newYork = 2,
    geneva = 3,
    monaco = 4,
    times = 20,
    helvetica = 21,
    courier = 22,
};

// Text transfer mode of dimmed items: the text drawn at half strength.
constexpr int16_t grayishTextOr = 49;

using TruncCode = int16_t;
enum : TruncCode {
    truncEnd = 0,
    truncMiddle = 0x4000,
    smTruncEnd = 0,
    smTruncMiddle = 0x4000,
};
// Results of TruncString and TruncText.
enum : int16_t {
    notTruncated = 0,
    truncated = 1,
    truncErr = -1,
};

using JustStyleCode = int16_t;
enum : JustStyleCode {
    onlyStyleRun = 0,
    leftStyleRun = 1,
    rightStyleRun = 2,
    middleStyleRun = 3,
    smOnlyStyleRun = 0,
};
// Caret directions of CharToPixel.
enum : int16_t {
    smLeftCaret = 0,
    smRightCaret = -1,
    smHilite = 1,
};

// The current port's text state.
void TextFont(int16_t font);
void TextFace(int16_t face); // A Style bit set: bold, italic, underline, condense, extend, ...
void TextSize(int16_t size);
void TextMode(int16_t mode); // srcOr (the usual), srcCopy (fills the text's box with the back colour
                             // first), srcBic, srcXor, grayishTextOr; others draw as srcOr.
void SpaceExtra(Fixed extra); // Extra pixels (16.16, rounded per space) added to each space's width.

// Ascent, descent, widest advance and leading of the current port's font, in pixels. A line of
// text needs ascent + descent + leading pixels.
void GetFontInfo(FontInfo* info);

// Drawing at the pen, on the baseline, in the fore colour; the pen moves right by the width.
void DrawChar(int16_t ch);
void DrawString(ConstStr255Param s);
void DrawText(void const* text, int16_t first, int16_t count);

// Widths in pixels in the current port's font (all consistent with each other and with drawing).
int16_t CharWidth(int16_t ch);
int16_t StringWidth(ConstStr255Param s);
int16_t TextWidth(void const* text, int16_t first, int16_t count);

// Font numbers and names. An unknown name gives 0 (the system font); names match without regard
// to case, and the DejaVu family names are accepted as well. GetFontName of an unknown number
// gives the empty string.
void GetFNum(ConstStr255Param name, int16_t* num);
void GetFontName(int16_t num, StringPtr name);
Boolean RealFont(int16_t font, int16_t size); // True for every font number listed above.

// Shortens a text to at most width pixels in the current port's font, ending it (truncEnd) or
// breaking it in the middle (truncMiddle) with "…" (Mac Roman 0xC9). Returns notTruncated when it
// already fits, truncated when shortened, truncErr on a bad argument. TruncText changes *length;
// the text keeps its bytes up to the new length.
int16_t TruncString(int16_t width, StringPtr s, TruncCode code);
int16_t TruncText(int16_t width, Ptr text, int16_t* length, TruncCode code);

// Caret positions and hit testing over one run of text in the current port's font. slop, numer,
// denom and styleRunPosition are accepted and ignored (no justification, no scaling).
// PixelToChar: the offset of the character edge nearest to pixelWidth (from the text's left);
// *leadingEdge is true when the hit is on a character's leading (left) half; *widthRemaining is
// the width beyond the text's end when pixelWidth is past it, else -1 (16.16).
// CharToPixel: the pixel position of offset's leading edge (0..textLength).
int16_t PixelToChar(Ptr textBuf, int32_t textLength, Fixed slop, Fixed pixelWidth, Boolean* leadingEdge,
    Fixed* widthRemaining, JustStyleCode styleRunPosition, Point numer, Point denom);
int16_t CharToPixel(Ptr textBuf, int32_t textLength, Fixed slop, int32_t offset, int16_t direction,
    JustStyleCode styleRunPosition, Point numer, Point denom);

namespace platform {

// A font without a port: for code that measures or renders text outside QuickDraw (the GL fonts,
// list cells measured ahead of drawing).
struct TextStyleRec {
    int16_t font;
    int16_t size; // 0 means 12.
    int16_t face; // Style bits.
};

// The text style of a port.
TextStyleRec PortTextStyle(GrafPtr port);

void StyleFontInfo(TextStyleRec const& style, FontInfo* info);
int32_t StyleTextWidth(TextStyleRec const& style, void const* text, int32_t count);

// One character's rendered glyph: 8-bit coverage rows (0 = none, 255 = full), width x height,
// `pitch` bytes apart, to be placed with its top-left at (pen.h + left, baseline - top). The
// pixels belong to the cache and stay valid until FreeTextCaches (or the next call that may evict
// a size, i.e. any text call); copy them out before making another text call.
struct GlyphImageRec {
    int16_t advance;
    int16_t left;
    int16_t top;
    int16_t width;
    int16_t height;
    int16_t pitch;
    uint8_t const* coverage; // Null when the glyph has no pixels (space, control characters).
};
[[nodiscard]] bool StyleGlyph(TextStyleRec const& style, uint8_t ch, GlyphImageRec* out);

// Draws text into a port as DrawText does, without changing the current port.
void DrawTextInPort(GrafPtr port, void const* text, int32_t count);
// Draws the run once at each pen offset, in order, exactly as that many DrawText calls from the
// pen moved by each offset would, with one set-up (outlined labels draw one run nine times). The
// pen ends where one DrawText from the unmoved pen leaves it.
void DrawTextInPortAt(GrafPtr port, void const* text, int32_t count, Point const* offsets, int32_t offsetCount);

// The families the font menu offers, in menu order (by name).
struct FontFamilyRec {
    int16_t number;
    char const* name;
};
std::span<FontFamilyRec const> FontFamilies();

// Frees every cached face, size and glyph, and the FreeType library. Text calls after it start
// the cache again. Shutdown calls it; a static destructor does it as well.
void FreeTextCaches();

// Mac Roman <-> Unicode. UnicodeToMacRoman gives `fallback` for a code point Mac Roman lacks.
char32_t MacRomanToUnicode(uint8_t ch);
uint8_t UnicodeToMacRoman(char32_t cp, uint8_t fallback = '?');
std::string MacRomanToUtf8(std::string_view macRoman);
// Malformed UTF-8 bytes become `fallback`, one per bad byte.
std::string Utf8ToMacRoman(std::string_view utf8, uint8_t fallback = '?');

}
