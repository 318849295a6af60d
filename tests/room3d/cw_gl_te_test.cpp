// The GL text field's wrapping, keys and first shown line, in a monospaced font of 7 pixels a
// byte, so each case reads as columns.

#include "room3d/cw_gl.h"

#include "platform/qd/qd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int16_t kMono = monaco;
constexpr int16_t kMonoSize = 12; // 7 pixels a byte.

// A field `widthBytes` characters wide (wrapping at 7 × widthBytes − 1 pixels), made in a port
// whose font is the monospaced one.
class TeField {
public:
    // widthPixels becomes the right edge of both rectangles, so 71 gives a wrapping limit of 70
    // pixels.
    explicit TeField(int16_t widthPixels, int16_t heightPixels = 100)
    {
        Rect bounds { 0, 0, 10, 10 };
        // EXPECT rather than ASSERT, because a fatal assertion returns from its function and so
        // cannot stand in a constructor.
        EXPECT_EQ(NewGWorld(&m_world, 32, &bounds, nullptr, nullptr, 0), noErr);
        // Font and size are set in the world's own port. The saver puts the former port back when
        // the constructor ends, so the setting does not carry into other tests.
        platform::PortSaver saver;
        SetPort(m_world);
        TextFont(kMono);
        TextSize(kMonoSize);
        Rect r { 0, 0, heightPixels, widthPixels };
        m_field = CwGl_TEStyleNew(&r, &r);
    }
    ~TeField()
    {
        // The field goes before the world in whose port it was made.
        CwGl_TEDelete(m_field);
        DisposeGWorld(m_world);
    }
    CwGl_TEHandle get() const { return m_field; }
    CwGl_TERec& rec() const { return **m_field; }
    void Set(std::string const& s) { CwGl_TESetText(s.data(), int32_t(s.size()), m_field); }
    // The length comes from teLength, not from a closing zero byte.
    std::string Text() const { return std::string(*rec().hText, size_t(rec().teLength)); }
    // Only the first nLines entries count as line starts.
    std::vector<int> Starts() const { return { rec().lineStarts, rec().lineStarts + rec().nLines }; }
    // Writes both ends of the selection directly, with no range check, so c must lie between 0 and
    // the text's length.
    void Caret(int c) { rec().selStart = rec().selEnd = int16_t(c); }
    int Caret() const { return rec().selStart; }

private:
    GWorldPtr m_world = nullptr;
    CwGl_TEHandle m_field = nullptr;
};

TEST(CwGlTe, TheMonospacedFontIsSevenPixelsAByte)
{
    TeField f(71);
    ASSERT_NE(f.get(), nullptr);
    // The bytes are unsigned because they index the table: 200 held in a signed char would be
    // negative.
    for (uint8_t ch : { uint8_t('a'), uint8_t(' '), uint8_t(200) })
        EXPECT_EQ(f.rec().advance[ch], 7) << int(ch);
    // A return takes no width of its own.
    EXPECT_EQ(f.rec().advance[13], 0);
    EXPECT_GT(f.rec().lineHeight, 0);
}

struct WrapCase {
    char const* name;
    int16_t width; // Pixels of the view.
    std::string text;
    std::vector<int> starts;
};

TEST(CwGlTe, Wrapping)
{
    // 10 bytes a line: 71 pixels wrap at 70, and a line must stay below it (9 bytes = 63).
    std::vector<WrapCase> const cases = {
        { "empty text is one line", 71, "", { 0 } },
        { "a final return adds no line", 71, "abc\r", { 0 } },
        { "returns split lines", 71, "ab\rcd\r\ref", { 0, 3, 6, 7 } },
        { "a space is carried to the next line", 71, "aaaa bbbbbb", { 0, 4 } },
        { "a long word is broken at the width", 71, std::string(20, 'x'), { 0, 9, 18 } },
        { "a word wider than the field after a carried space moves on", 71, "aaa " + std::string(12, 'w'),
            { 0, 3, 12 } },
        { "a field narrower than a glyph takes a byte a line", 5, "abc", { 0, 1, 2 } },
        { "a space at the line's start is no break", 71, " " + std::string(12, 'w'), { 0, 9 } },
    };
    for (WrapCase const& c : cases) {
        SCOPED_TRACE(c.name);
        TeField f(c.width);
        f.Set(c.text);
        EXPECT_EQ(f.Starts(), c.starts);
    }
}

TEST(CwGlTe, AtMostSixteenThousandAndOneLines)
{
    TeField f(71);
    std::string text;
    // 16000 bytes in 8000 lines; the final return adds no further one.
    for (int i = 0; i < 8000; ++i)
        text += "a\r";
    f.Set(text);
    TeField narrow(5);
    // At 5 pixels each byte is a line of its own, so the cap on lines is what ends the table.
    narrow.Set(std::string(16384, 'z'));
    EXPECT_EQ(narrow.rec().nLines, kCwGlLinesMax);
    // With one byte a line, line n starts at byte n, so the last entry shows that the table is
    // filled up to its end.
    EXPECT_EQ(narrow.rec().lineStarts[kCwGlLinesMax - 1], kCwGlLinesMax - 1);
    EXPECT_EQ(f.rec().nLines, 8000);
}

struct KeyCase {
    char const* name;
    std::string text;
    int caret;
    // Wide enough to keep 200 positive; 28 to 31 move the caret left, right, up and down.
    int16_t key;
    std::string after;
    int caretAfter;
};

TEST(CwGlTe, Keys)
{
    // 10 bytes a line, as above.
    std::vector<KeyCase> const cases = {
        { "code 0 is ignored", "ab", 1, 0, "ab", 1 },
        { "backspace at the start", "ab", 0, 8, "ab", 0 },
        { "backspace", "abc", 2, 8, "ac", 1 },
        { "left at 0", "ab", 0, 28, "ab", 0 },
        { "left", "ab", 2, 28, "ab", 1 },
        { "right at the end", "ab", 2, 29, "ab", 2 },
        { "right", "ab", 0, 29, "ab", 1 },
        { "up on the first line", "ab\rcd", 1, 30, "ab\rcd", 1 },
        { "down on the last line", "ab\rcd", 4, 31, "ab\rcd", 4 },
        { "up keeps the column", "abcd\refgh", 7, 30, "abcd\refgh", 2 },
        { "down keeps the column", "abcd\refgh", 1, 31, "abcd\refgh", 6 },
        { "up to a shorter line ends before its return", "ab\rcdefg", 7, 30, "ab\rcdefg", 2 },
        { "down to a shorter last line ends at the text's end", "abcdef\rgh", 5, 31, "abcdef\rgh", 9 },
        { "down to a shorter middle line ends before its return", "abcdef\rg\rhijklm", 5, 31,
            "abcdef\rg\rhijklm", 8 },
        { "code 9 is inserted", "ab", 1, 9, "a\tb", 2 },
        { "code 200 is inserted", "ab", 2, 200, "ab\xC8", 3 },
    };
    for (KeyCase const& c : cases) {
        SCOPED_TRACE(c.name);
        TeField f(71);
        f.Set(c.text);
        // Placed after the text, since setting text puts the caret at 0. Vertical moves keep the
        // offset within the line: in "abcd\refgh", 7 is column 2 of the line starting at 5, so up
        // gives 2.
        f.Caret(c.caret);
        CwGl_TEKey(c.key, f.get());
        EXPECT_EQ(f.Text(), c.after);
        EXPECT_EQ(f.Caret(), c.caretAfter);
        EXPECT_EQ(f.rec().selEnd, f.rec().selStart);
    }
}

TEST(CwGlTe, AFullFieldRefusesKeysAndSetTextKeepsItsSize)
{
    TeField f(71);
    f.Set(std::string(20000, 'q'));
    EXPECT_EQ(f.rec().teLength, kCwGlTextMax);
    EXPECT_EQ(f.Caret(), 0);
    CwGl_TEKey('r', f.get());
    EXPECT_EQ(f.rec().teLength, kCwGlTextMax);
    EXPECT_EQ(f.Text(), std::string(kCwGlTextMax, 'q'));
    CwGl_TEKey(8, f.get()); // At 0: nothing; after a step right, one byte goes and one fits again.
    CwGl_TEKey(29, f.get());
    CwGl_TEKey(8, f.get());
    CwGl_TEKey('r', f.get());
    EXPECT_EQ(f.rec().teLength, kCwGlTextMax);
    // The right key moved the caret to 1, backspace removed byte 0 and left the caret at 0, so the
    // new byte is the first.
    EXPECT_EQ(f.Text()[0], 'r');
}

TEST(CwGlTe, TheCaretsLineIsTheBottomOneOnceTheTextScrolls)
{
    TeField f(71);
    int16_t const lh = f.rec().lineHeight;
    // Room for exactly three lines, taken from the field's own line height so that the font's
    // metrics don't matter.
    int32_t const height = 3 * lh;
    f.Set("a\rb\rc");
    f.Caret(4);
    EXPECT_EQ(room3d::TeFirstShownLine(f.rec(), height), 0); // Exactly filling.
    f.Set("a\rb\rc\rd");
    f.Caret(6);
    EXPECT_EQ(room3d::TeFirstShownLine(f.rec(), height), 1);
    f.Caret(0);
    EXPECT_EQ(room3d::TeFirstShownLine(f.rec(), height), 0);
    f.Caret(4);
    EXPECT_EQ(room3d::TeFirstShownLine(f.rec(), height), 0);
    EXPECT_EQ(room3d::TeFirstShownLine(f.rec(), lh), 2); // One line shown: the caret's.
}

}
