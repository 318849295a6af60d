// The log window: the text store and its trimming, line breaking, the colour classes on screen,
// over-long and hostile lines, the transcript file, the window's size rules, copy, and the
// headless run's wait-log.

#include "shell/lg_log.h"

#include "platform/cursor/cursor.h"
#include "platform/dialog/dialog.h"
#include "shell/lg_internal.h"
#include "platform/event/event.h"
#include "platform/files/files.h"
#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "platform/text/text.h"
#include "platform/textedit/textedit.h"
#include "resources/app_resources.h"
#include "app/headless_script.h"
#include "shell/ma_prefs.h"
#include "shell/win_tracking.h"
#include "support/headless_screen.h"
#include "support/program_prefs.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// ---- The store and the line breaking, without a window -----------------------------------------

TEST(LgMakeLine, CarriageReturnsGoAndTheLineIsCut)
{
    struct Case {
        char const* name;
        std::string in;
        std::string out;
    };
    // The return separates lines in the store, so one inside the text would split it. That is why
    // inner ones go and exactly one is added, even to an empty line; a result is at most 999
    // bytes.
    std::vector<Case> const cases = {
        { "plain", "hello", "hello\r" },
        { "empty", "", "\r" },
        { "embedded returns", "a\rb\r\rc\r", "abc\r" },
        { "998 bytes kept", std::string(998, 'x'), std::string(998, 'x') + "\r" },
        { "longer is cut to 998", std::string(1500, 'y'), std::string(998, 'y') + "\r" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shell::LgMakeLine(c.in), c.out);
    }
}

TEST(LgDropFront, OldestWholeLinesGoUntilTheNewLineFits)
{
    std::string text;
    for (int i = 0; i < 400; ++i)
        text += std::string(1, char(i % 4)) + "line " + std::to_string(i) + std::string(70, '.') + "\r";
    ASSERT_LT(text.size(), size_t(kLgTextSize));
    std::vector<char> buffer(kLgTextSize);
    std::copy(text.begin(), text.end(), buffer.begin());
    uint32_t length = uint32_t(text.size());
    uint32_t need = uint32_t(kLgTextSize) - length + 200; // More than the free space.
    uint32_t dropped = shell::LgDropFront(buffer.data(), &length, need);
    EXPECT_LT(length + need, uint32_t(kLgTextSize));
    // Each line is about 80 bytes: three must go.
    EXPECT_EQ(dropped, 3u);
    // The survivors are moved to the start of the buffer and length is updated to match, so the
    // buffer must equal the tail of the original text.
    EXPECT_EQ(std::string(buffer.data(), length), text.substr(text.size() - length));
    // Offset 0 holds the colour byte, so the text starts at 1.
    EXPECT_EQ(std::string(buffer.data() + 1, 6), "line 3");
}

struct WrapCase {
    char const* name;
    std::string stored; // Stored lines: colour byte, text, CR.
    int32_t wrap;
    // Expected display lines, without the colour byte and the return.
    std::vector<std::string> lines;
};

TEST(LgWrap, BreaksAtSpacesOrAfterTheFirstCharacterThatDoesNotFit)
{
    // Every character is 10 pixels wide: a run fits while it is narrower than the wrap width.
    int16_t widths[256];
    std::fill(std::begin(widths), std::end(widths), int16_t(10));
    // The colour byte is a separate literal because a hex escape swallows following hex digits:
    // "\x01abcd" would not be a byte 1 and four letters. Colour 0 needs the explicit length 1, or
    // the string would end before it. With width 50, "ab cd ef" reaches 50 at the d, so the break
    // goes back to the space: "ab", then " cd", then " ef".
    std::vector<WrapCase> const cases = {
        { "fits", std::string("\x01") + "abcd\r", 50, { "abcd" } },
        { "exactly the width takes one more character", std::string("\x01") + "hello\r", 50, { "hello" } },
        { "next line starts at the space", std::string("\x01") + "ab cd ef\r", 50, { "ab", " cd", " ef" } },
        { "no spaces", std::string("\x01") + "abcdefghijkl\r", 50, { "abcde", "fghij", "kl" } },
        { "a space at the start is not a break", std::string("\x01") + " abcdefgh\r", 50, { " abcd", "efgh" } },
        { "empty stored line", std::string("\x02") + "\r" + "\x03" + "x\r", 50, { "", "x" } },
        { "tiny width still moves on", std::string("\x00", 1) + "abc\r", 0, { "a", "b", "c" } },
    };
    for (WrapCase const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<LgLineRec> lines;
        shell::LgWrap(c.stored.data(), uint32_t(c.stored.size()), c.wrap, widths, &lines);
        std::vector<std::string> texts;
        // pos and length address the stored bytes directly, past the colour byte and before the
        // return, so substr gives exactly the characters drawn.
        for (LgLineRec const& l : lines)
            texts.emplace_back(c.stored.substr(l.pos, l.length));
        EXPECT_EQ(texts, c.lines);
    }
}

TEST(LgWrap, DisplayLinesKeepTheirStoredLinesClass)
{
    int16_t widths[256];
    std::fill(std::begin(widths), std::end(widths), int16_t(10));
    std::string stored = std::string("\x02") + "aaaaaaaaaa\r" + std::string("\x00", 1) + "b\r";
    std::vector<LgLineRec> lines;
    shell::LgWrap(stored.data(), uint32_t(stored.size()), 50, widths, &lines);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].colour, kLgClrError);
    EXPECT_EQ(lines[1].colour, kLgClrError);
    EXPECT_EQ(lines[2].colour, kLgClrText);
    EXPECT_EQ(lines[0].pos, 1u);
    // The first stored line takes bytes 0 to 11: colour byte, ten letters, return. Byte 12 is the
    // next colour byte, so the text "b" is at 13.
    EXPECT_EQ(lines[2].pos, 13u);
}

// ---- The window ------------------------------------------------------------------------------

class LgWindowTest : public ::testing::Test {
protected:
    // Opening a log reads its size and place from maPrefs and registers its handlers with
    // gWinTracking, so both globals must exist before a test calls open.
    void SetUp() override
    {
        ASSERT_EQ(platform::LoadAppResources(), noErr);
        m_screen = std::make_unique<HeadlessScreen>(1024, 768);
        ASSERT_TRUE(m_screen->ok());
        gWinTracking = new WinTrackingCls();
        maPrefs = new PrefsCls();
    }
    void TearDown() override
    {
        // The logs are closed while the tracker and the preferences still exist; the screen goes
        // last.
        for (WindowRef w : m_logs)
            LgClose(w);
        m_logs.clear();
        delete gWinTracking;
        gWinTracking = nullptr;
        delete maPrefs;
        maPrefs = nullptr;
        m_screen.reset();
    }

    WindowRef open(WindowRef owner = nullptr, LgKillProc kill = nullptr)
    {
        WindowRef w = LgOpen(owner, kill);
        // Remembered so that TearDown closes whatever the test leaves open.
        if (w)
            m_logs.push_back(w);
        return w;
    }
    void close(WindowRef w)
    {
        LgClose(w);
        // Taken off the list, or TearDown would close the same window a second time.
        m_logs.erase(std::remove(m_logs.begin(), m_logs.end(), w), m_logs.end());
    }

    // Runs every waiting event through the window tracker, as the main loop does.
    static void pump()
    {
        EventRecord e;
        // The limit of 50 keeps a steady supply of events from hanging the test.
        for (int i = 0; i < 50 && GetNextEvent(everyEvent, &e); ++i) {
            Boolean handled = false;
            (void)gWinTracking->ProcessEvent(&e, &handled);
        }
    }

    static std::string readFile(std::string const& path)
    {
        // A file that cannot be opened gives an empty string, the same as an empty file, so a
        // caller that must tell them apart checks for that.
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    // The rows of display line index as drawn now (the drawn lines sit at the bottom).
    static std::pair<int16_t, int16_t> lineRows(LgInfoRec const* rec, size_t index)
    {
        int16_t lh = int16_t(rec->fontInfo.ascent + rec->fontInfo.descent + rec->fontInfo.leading);
        int32_t capacity = (rec->textArea.bottom - rec->textArea.top) / lh;
        int32_t fit = std::min<int32_t>(capacity, int32_t(rec->lines.size()));
        int32_t value = rec->scrollBar ? GetControl32BitValue(rec->scrollBar) : 0;
        int32_t top = rec->textArea.bottom - fit * lh + int32_t(int32_t(index) - value) * lh;
        return { int16_t(top), int16_t(top + lh) };
    }

    // As a member it is built before SetUp and outlives TearDown, so the folder is still there
    // when the last log closes its transcript.
    testsupport::TempHome m_home { "brelm-log" };
    std::unique_ptr<HeadlessScreen> m_screen;
    std::vector<WindowRef> m_logs;
};

TEST_F(LgWindowTest, EachClassIsDrawnInItsColourInItsOwnRows)
{
    maPrefs->settings.logTextSize = 24; // Stems wide enough to hold fully covered pixels.
    // Point takes the vertical value first: this is 400 high and 500 wide, enough to keep each of
    // the five messages on one line.
    maPrefs->settings.logWinSize = Point { 400, 500 };
    WindowRef w = open();
    ASSERT_NE(w, nullptr);
    pump();
    LgLogString(w, "%s", "MMMM chat");
    LgLogSysMsg(w, "%s", "MMMM system");
    LgLogErrMsg(w, "%s", "MMMM error");
    LgLogWhisper(w, "%s", "MMMM whisper");
    LgLogServerMsg(w, "%s", "MMMM server");
    pump();
    LgInfoRec* rec = LgGetInfo(w);
    ASSERT_NE(rec, nullptr);
    ASSERT_EQ(rec->lines.size(), 5u);

    // In the order of the calls above: chat black, system blue, error red, whisper grey, server
    // blue.
    uint32_t const want[5] = { HeadlessScreen::Rgb(0, 0, 0), HeadlessScreen::Rgb(0, 0, 255),
        HeadlessScreen::Rgb(255, 0, 0), HeadlessScreen::Rgb(0x4A, 0x4A, 0x4A), HeadlessScreen::Rgb(0, 0, 255) };
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        auto [top, bottom] = lineRows(rec, i);
        uint32_t target = want[i];
        int tr = (target >> 16) & 0xFF, tg = (target >> 8) & 0xFF, tb = target & 0xFF;
        int exact = 0;
        bool offSegment = false;
        for (int16_t v = top; v < bottom; ++v) {
            for (int16_t h = rec->textArea.left; h < rec->textArea.right; ++h) {
                uint32_t p = HeadlessScreen::WindowPixel(w, h, v);
                int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
                if (p == target)
                    ++exact;
                // Every pixel lies between white and the class colour.
                auto onSegment = [](int c, int t) { return c >= t && c <= 255; };
                // Smoothed letter edges are blends of white and the class colour, so each channel
                // must lie between its value in that colour and 255.
                bool ok = onSegment(r, tr) && onSegment(g, tg) && onSegment(b, tb);
                // Channels that are equal in the class colour stay equal in each blend.
                if (tr == tg)
                    ok = ok && std::abs(r - g) <= 1;
                if (tg == tb)
                    ok = ok && std::abs(g - b) <= 1;
                // A channel that is 255 in both white and the class colour cannot change in a
                // blend. For red text this catches a stray blue or black pixel, whose red falls
                // below 255.
                if (tr == 255)
                    ok = ok && r == 255;
                if (tb == 255)
                    ok = ok && b == 255;
                // Noted here and reported after the loops, which gives one failure for the line
                // instead of one for each pixel.
                if (!ok)
                    offSegment = true;
            }
        }
        EXPECT_GT(exact, 0) << "no pixel in the class colour";
        EXPECT_FALSE(offSegment) << "a pixel of another colour in the line's rows";
    }
}

TEST_F(LgWindowTest, LongLinesWrapInsideTheTextAreaAndNothingIsDrawnUnderTheScrollBar)
{
    // 300 high and 200 wide, narrow enough that both messages must wrap.
    maPrefs->settings.logWinSize = Point { 300, 200 };
    WindowRef w = open();
    ASSERT_NE(w, nullptr);
    pump();
    std::string spaced;
    for (int i = 0; i < 40; ++i)
        spaced += "word" + std::to_string(i) + " ";
    LgLogErrMsg(w, "%s", spaced.c_str());
    // One word with no space in it, so it can break only where the width runs out.
    LgLogErrMsg(w, "%s", std::string(300, 'W').c_str());
    pump();
    LgInfoRec* rec = LgGetInfo(w);
    ASSERT_NE(rec, nullptr);
    Rect port;
    GetWindowPortBounds(w, &port);
    int16_t wrap = int16_t(port.right - port.left - 20);
    GrafPtr saved;
    GetPort(&saved);
    // TextWidth measures with the font of the current port, so the log's port has to be current
    // while the widths are checked. The former port is put back after the loop.
    SetPortWindowPort(w);
    ASSERT_GT(rec->lines.size(), 4u);
    for (size_t i = 0; i < rec->lines.size(); ++i) {
        SCOPED_TRACE(i);
        LgLineRec const& l = rec->lines[i];
        char const* text = *rec->text + l.pos;
        // Pieces of one stored line follow each other directly, so the next starts at pos +
        // length. Between two stored lines lie a return and a colour byte, which puts the next
        // start at pos + length + 2; anything beyond + 1 therefore marks the end of a stored line.
        bool last = i + 1 == rec->lines.size() || rec->lines[i + 1].pos > l.pos + l.length + 1;
        if (text[0] != 'W' || last) {
            // Lines broken at spaces are narrower than the wrap width; the next starts at the space.
            EXPECT_LT(TextWidth(text, 0, int16_t(l.length)), wrap);
            if (!last && text[0] != 'W') {
                EXPECT_EQ((*rec->text)[l.pos + l.length], ' ');
            }
        } else {
            // A word wider than the window: the first character that does not fit ends the line.
            EXPECT_LT(TextWidth(text, 0, int16_t(l.length - 1)), wrap);
            // Together with the check above, this pins the break to a single character: without
            // the last letter the run fits, with it the run reaches the wrap width.
            EXPECT_GE(TextWidth(text, 0, int16_t(l.length)), wrap);
        }
    }
    SetPort(saved);
    // The text is red; the scroll bar's column holds no red.
    for (int16_t v = port.top; v < port.bottom; ++v) {
        for (int16_t h = rec->textArea.right; h < port.right; ++h) {
            uint32_t p = HeadlessScreen::WindowPixel(w, h, v);
            // The scroll bar may be drawn in greys, where red and green are about equal; the
            // margin of 8 lets small differences pass while red text, even blended with white,
            // stands out.
            bool reddish = ((p >> 16) & 0xFF) > ((p >> 8) & 0xFF) + 8;
            // ASSERT stops at the first bad pixel instead of reporting a whole column of them.
            ASSERT_FALSE(reddish) << "text drawn at " << h << "," << v;
        }
    }
}

TEST_F(LgWindowTest, TheStoreStaysBelow32768BytesDroppingTheOldestLinesFirst)
{
    WindowRef w = open();
    ASSERT_NE(w, nullptr);
    for (int i = 0; i < 600; ++i)
        LgLogString(w, "line %04d %s", i, std::string(90, 'x').c_str());
    LgInfoRec* rec = LgGetInfo(w);
    ASSERT_NE(rec, nullptr);
    EXPECT_LT(rec->textLength, uint32_t(kLgTextSize));
    std::vector<std::string> lines = shell::LgStoredLines(w);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().substr(0, 9), "line 0599");
    // The survivors are the newest, in order, with nothing missing between them.
    int first = std::stoi(lines.front().substr(5, 4));
    EXPECT_GT(first, 0);
    for (size_t i = 0; i < lines.size(); ++i)
        ASSERT_EQ(std::stoi(lines[i].substr(5, 4)), first + int(i));
    // Every stored line is a colour byte, its text and a carriage return.
    uint32_t total = 0;
    // The stored lines come back without their colour byte and return, so 2 is added for each. A
    // total equal to textLength shows that no part of a dropped line is left behind.
    for (std::string const& l : lines)
        total += uint32_t(l.size() + 2);
    EXPECT_EQ(total, rec->textLength);
    EXPECT_EQ((*rec->text)[rec->textLength - 1], '\r');
}

TEST_F(LgWindowTest, AViewScrolledBackKeepsShowingTheSameTextWhileOldLinesGo)
{
    WindowRef w = open();
    ASSERT_NE(w, nullptr);
    pump();
    // At 102 bytes each, 330 lines come to 33,660, more than the store takes. Dropping has
    // therefore begun, and the lines logged later push out old ones.
    for (int i = 0; i < 330; ++i)
        LgLogString(w, "line %04d %s", i, std::string(90, 'x').c_str());
    LgInfoRec* rec = LgGetInfo(w);
    ASSERT_NE(rec, nullptr);
    int32_t max = GetControl32BitMaximum(rec->scrollBar);
    EXPECT_EQ(GetControl32BitValue(rec->scrollBar), max) << "a view at the end follows new lines";
    // Forty display lines above the end, so the view no longer follows new text.
    int32_t back = max - 40;
    SetControl32BitValue(rec->scrollBar, back);
    // Copied into a string, because the appends below move the bytes in the store and renumber the
    // display lines.
    std::string shown(*rec->text + rec->lines[size_t(back)].pos, rec->lines[size_t(back)].length);
    for (int i = 330; i < 360; ++i)
        LgLogString(w, "line %04d %s", i, std::string(90, 'x').c_str());
    int32_t value = GetControl32BitValue(rec->scrollBar);
    EXPECT_LT(value, back) << "lines were dropped in front of the view";
    // The index has changed with the dropped lines, but the line at the new scroll value must hold
    // the same text as before.
    EXPECT_EQ(std::string(*rec->text + rec->lines[size_t(value)].pos, rec->lines[size_t(value)].length), shown);
}

TEST_F(LgWindowTest, HostileAndOverLongTextIsStoredLiterallyAndCut)
{
    WindowRef w = open();
    ASSERT_NE(w, nullptr);
    struct Case {
        char const* name;
        std::string text;
        std::string stored;
    };
    std::vector<Case> const cases = {
        { "format directives stay text", "100% %s %n %x %", "100% %s %n %x %" },
        { "returns removed", "one\rtwo\r", "onetwo" },
        { "2,000 characters keep 998", std::string(2000, 'a'), std::string(998, 'a') },
        // 1,023 characters are formatted first; the returns among them then go.
        { "the 1,023 cap comes before the returns go", std::string(600, '\r') + std::string(600, 'b'),
            std::string(423, 'b') },
    };
    // In the last case 600 of the 1,023 formatted characters are returns, which leaves 423
    // letters. Were the returns removed first, all 600 letters would be stored.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // The text is an argument and not the format, so directives inside it are not expanded.
        LgLogString(w, "%s", c.text.c_str());
        EXPECT_EQ(shell::LgStoredLines(w).back(), c.stored);
    }
}

TEST_F(LgWindowTest, ALineLoggedDuringAnAppendIsDroppedAndNullWindowsAreIgnored)
{
    WindowRef w = open();
    ASSERT_NE(w, nullptr);
    LgLogString(nullptr, "%s", "nowhere");
    EXPECT_EQ(LgLogErrMsg(nullptr, "%s", "nowhere"), 0);
    LgInfoRec* rec = LgGetInfo(w);
    // Set by hand to stand for an append in progress. A line that arrives meanwhile is dropped and
    // not queued, so it must not turn up after the flag is cleared.
    rec->busy = 1;
    LgLogString(w, "%s", "lost");
    rec->busy = 0;
    LgLogString(w, "%s", "kept");
    EXPECT_EQ(shell::LgStoredLines(w), std::vector<std::string> { "kept" });
}

TEST_F(LgWindowTest, TranscriptIsUtf8WithLineFeedsAndNoClassBytes)
{
    WindowRef w = open();
    ASSERT_NE(w, nullptr);
    LgLogString(w, "%s: %s", "Ann", "hello there");
    LgLogSysMsg(w, "%s entered the room", "Bob");
    LgLogErrMsg(w, "*** %s", "Connection lost");
    // Byte 0x8E is an e with acute accent in Mac Roman, the encoding of the store; the transcript
    // must hold it as UTF-8.
    LgLogWhisper(w, "%s: %s", "Cy", "caf\x8E");
    std::string path = m_home.Root() + "/transcript.txt";
    // Saving in the middle covers both ways into the file: the four lines above are written from
    // the store, the two below are added as they are logged.
    ASSERT_EQ(LgSaveTo(w, path), noErr);
    LgLogServerMsg(w, "%s", "line\rwith a return");
    LgLogString(w, "%s", "100% sure %s %n");
    close(w); // Closing the window closes the file.
    std::string golden = readFile(std::string(BRELM_SOURCE_DIR) + "/tests/golden/log/transcript.txt");
    // readFile gives an empty string for a missing file, so without this check a lost golden file
    // would match an empty transcript.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(readFile(path), golden);
    // Nobody holds the file any more: it opens for writing.
    FSSpec spec;
    ASSERT_EQ(platform::PathToSpec(path, &spec), noErr);
    short ref = 0;
    EXPECT_EQ(FSpOpenDF(&spec, fsWrPerm, &ref), noErr);
    (void)FSClose(ref);
}

TEST_F(LgWindowTest, ASecondTranscriptClosesTheFirstAndReplacesAnExistingFile)
{
    WindowRef w = open();
    ASSERT_NE(w, nullptr);
    LgLogString(w, "%s", "first");
    std::string a = m_home.Root() + "/a.txt";
    std::string b = m_home.Root() + "/b.txt";
    // Longer than the first line saved over it, so old text would show at the end if the file were
    // not emptied.
    std::ofstream(b) << "old content that must go\n";
    ASSERT_EQ(LgSaveTo(w, a), noErr);
    LgLogString(w, "%s", "second");
    ASSERT_EQ(LgSaveTo(w, b), noErr);
    LgLogString(w, "%s", "third");
    // The first file gets "first" when it is opened and "second" as it is logged. From then on the
    // second file takes over: it starts with the whole store so far, and "third" goes to it alone.
    EXPECT_EQ(readFile(a), "first\nsecond\n");
    // This transcript is still open, so a logged line must reach the file at once and not wait for
    // the close.
    EXPECT_EQ(readFile(b), "first\nsecond\nthird\n");
    FSSpec spec;
    ASSERT_EQ(platform::PathToSpec(a, &spec), noErr);
    short ref = 0;
    EXPECT_EQ(FSpOpenDF(&spec, fsWrPerm, &ref), noErr) << "the first transcript is still held open";
    (void)FSClose(ref);
    FInfo info {};
    ASSERT_EQ(platform::PathToSpec(b, &spec), noErr);
    ASSERT_EQ(FSpGetFInfo(&spec, &info), noErr);
    EXPECT_EQ(info.fdType, FourCC("TEXT"));
    EXPECT_EQ(info.fdCreator, FourCC("DvBr"));
}

TEST_F(LgWindowTest, AFailedTranscriptWriteIsReportedOnceAndTheFileLetGo)
{
    WindowRef w = open();
    ASSERT_NE(w, nullptr);
    LgLogString(w, "%s", "saved");
    ASSERT_EQ(LgSaveTo(w, m_home.Root() + "/lost.txt"), noErr);
    LgInfoRec* rec = LgGetInfo(w);
    (void)FSClose(rec->saveFile); // Ignored: the file is taken away under the log, as a lost disk would.
    // The first write to the closed file fails here. The line itself is still stored, and the
    // error message follows it in the log.
    LgLogString(w, "%s", "not in the file");
    LgLogString(w, "%s", "after");
    std::vector<std::string> lines = shell::LgStoredLines(w);
    // "saved", "not in the file", the error and "after". A second report, after the last line,
    // would make five.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "not in the file");
    EXPECT_EQ(lines[2].rfind("*** Error ", 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find("transcript"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3], "after");
    EXPECT_EQ(rec->lines[2].colour, kLgClrError);
    // Zero means no transcript, so later lines do not try the file again.
    EXPECT_EQ(rec->saveFile, 0);
    EXPECT_EQ(readFile(m_home.Root() + "/lost.txt"), "saved\n");
}

TEST_F(LgWindowTest, SavingAsksWithTheChooserAndACancelChangesNothing)
{
    WindowRef w = open();
    ASSERT_NE(w, nullptr);
    LgLogString(w, "%s", "saved line");
    // Static, so that the hook below can read it without a capture; the test changes it between
    // the two saves.
    static char const* s_button;
    s_button = "Cancel";
    // LgSave does not return until the chooser is answered. The hook runs while it waits and
    // presses the button once a modal window is up.
    platform::SetWaitHook([] {
        if (!platform::FrontModalTitle().empty())
            (void)platform::ClickDialogButton(s_button);
    });
    EXPECT_EQ(LgSave(w), noErr);
    // A cancel is not an error, so noErr alone cannot tell it from a save; saveFile shows that no
    // transcript was started.
    EXPECT_EQ(LgGetInfo(w)->saveFile, 0);
    s_button = "Save";
    EXPECT_EQ(LgSave(w), noErr);
    // Removed before the test goes on, or the hook would press buttons in later dialogs too.
    platform::SetWaitHook(nullptr);
    EXPECT_NE(LgGetInfo(w)->saveFile, 0);
    LgLogString(w, "%s", "later line");
    // The chooser was accepted unchanged, so the file has the suggested name and lies in the home
    // folder.
    EXPECT_EQ(readFile(m_home.Root() + "/The Brelm Log"), "saved line\nlater line\n");
}

// The chooser starts in the user's documents folder, as the desktop names it in user-dirs.dirs,
// and in the home folder when there is none.
TEST_F(LgWindowTest, TheChooserStartsInTheDocumentsFolder)
{
    struct Case {
        char const* name;
        char const* userDirs; // Null: no user-dirs.dirs.
        bool makeFolder;
        std::string expectFolder;
    };
    std::string const home = m_home.Root();
    std::vector<Case> const cases {
        { "none named", nullptr, false, home },
        { "named and there", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", true, home + "/Papers" },
        { "named but missing", "XDG_DOCUMENTS_DIR=\"$HOME/Gone\"\n", false, home },
        { "turned off", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", false, home },
    };
    platform::SetWaitHook([] {
        if (!platform::FrontModalTitle().empty())
            (void)platform::ClickDialogButton("Save");
    });
    std::filesystem::create_directories(m_home.Path("config"));
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the setting of the case before, so that the first kind of case, no file at all,
        // holds whatever the order.
        std::filesystem::remove(m_home.Path("config/user-dirs.dirs"));
        if (c.userDirs)
            std::ofstream(m_home.Path("config/user-dirs.dirs")) << c.userDirs;
        // Set in just one case; the "named but missing" folder stays missing, and the chooser must
        // fall back to the home folder.
        if (c.makeFolder)
            std::filesystem::create_directories(c.expectFolder);
        // A new window for each case starts with an empty store, so the saved file holds this
        // case's name and nothing else.
        WindowRef w = open();
        ASSERT_NE(w, nullptr);
        LgLogString(w, "%s", c.name);
        EXPECT_EQ(LgSave(w), noErr);
        close(w);
        std::string const path = c.expectFolder + "/The Brelm Log";
        EXPECT_EQ(readFile(path), std::string(c.name) + "\n");
        // Three cases expect the same path in the home folder; a file left there could hide a save
        // that went elsewhere.
        std::filesystem::remove(path);
    }
    platform::SetWaitHook(nullptr);
}

TEST_F(LgWindowTest, TheHeadlessScriptAnswersTheSaveChooser)
{
    WindowRef w = open();
    ASSERT_NE(w, nullptr);
    LgLogSysMsg(w, "%s", "Caf\x8E opened");
    std::vector<app::HsCommandRec> commands;
    std::string error;
    ASSERT_TRUE(app::HsParseScript("wait-window Save\ntype chat log.txt\nclick-button Save\n", &commands, &error))
        << error;
    // Static for the failure callback, which has no capture, and cleared because a static keeps
    // its value if the test is repeated in one process.
    static std::string s_failure;
    s_failure.clear();
    app::HsStart(std::move(commands), 5000, [](char const* m) { s_failure = m; });
    // The chooser is answered from the script while this call waits: it sees the window titled
    // Save, types the name, spaces included, and presses the button.
    EXPECT_EQ(LgSave(w), noErr);
    EXPECT_TRUE(app::HsFinished());
    EXPECT_TRUE(s_failure.empty()) << s_failure;
    app::HsStop();
    LgLogString(w, "%s", "after");
    // The store's byte 0x8E becomes the two UTF-8 bytes C3 A9, in the line saved from the store.
    EXPECT_EQ(readFile(m_home.Root() + "/chat log.txt"), "Caf\xC3\xA9 opened\nafter\n");
}

TEST_F(LgWindowTest, SavedSizeBelow100IsRaisedAndAResizeKeepsWholeLines)
{
    // Height 40 and width 60, both under the minimum, so each must be raised by itself.
    maPrefs->settings.logWinSize = Point { 40, 60 };
    WindowRef w = open();
    ASSERT_NE(w, nullptr);
    Rect r;
    GetWindowPortBounds(w, &r);
    EXPECT_EQ(r.right - r.left, 100);
    EXPECT_EQ(r.bottom - r.top, 100);

    Handle funcs = gWinTracking->GetWindowFuncs(w);
    ASSERT_NE(funcs, nullptr);
    WinFuncRec rec;
    // The handle points to the raw bytes of a WinFuncRec; copying them into a local gives typed
    // access to the handlers.
    BlockMoveData(*funcs, &rec, Size(sizeof rec));
    ASSERT_NE(rec.resize, nullptr);
    // The handler takes the width first, then the height, the reverse of the order in Point.
    rec.resize(w, 250, 333, true);
    LgInfoRec* info = LgGetInfo(w);
    int16_t lh = int16_t(info->fontInfo.ascent + info->fontInfo.descent + info->fontInfo.leading);
    GetWindowPortBounds(w, &r);
    EXPECT_EQ(r.right - r.left, 250);
    // The height becomes a whole number of lines. With a line height of 13, for example, 333 would
    // become 325, which is above the lower limit of 333 - 13 = 320.
    EXPECT_EQ((r.bottom - r.top) % lh, 0);
    EXPECT_GT(r.bottom - r.top, 333 - lh);
    EXPECT_EQ(maPrefs->settings.logWinSize.h, 250);
    // The preference holds the adjusted height and not the 333 asked for, so reopening gives the
    // same whole lines.
    EXPECT_EQ(maPrefs->settings.logWinSize.v, r.bottom - r.top);
    // The scroll bar's column takes the last 16 pixels of the width.
    EXPECT_EQ(info->textArea.right, 250 - 16);
}

TEST_F(LgWindowTest, ReopensWhereItWasMovedAndAtTheSizeItWasGiven)
{
    // Vertical first again: top 120 and left 140.
    maPrefs->settings.logWinPos = Point { 120, 140 };
    maPrefs->settings.logWinSize = Point { 220, 260 };
    WindowRef w = open();
    ASSERT_NE(w, nullptr);
    Rect content;
    ASSERT_EQ(GetWindowBounds(w, kWindowContentRgn, &content), noErr);
    EXPECT_EQ(content.left, 140);
    EXPECT_EQ(content.top, 120);
    EXPECT_EQ(content.right - content.left, 260);
    EXPECT_EQ(content.bottom - content.top, 220);

    // The move and resize handlers keep the new place and size in the preferences.
    Handle funcs = gWinTracking->GetWindowFuncs(w);
    ASSERT_NE(funcs, nullptr);
    WinFuncRec f;
    BlockMoveData(*funcs, &f, Size(sizeof f));
    MoveWindow(w, 300, 200, false);
    // The window was moved by a direct call and not by a user's drag, so the test tells the
    // handler itself. It takes the horizontal value first.
    f.move(w, 300, 200);
    f.resize(w, 320, 300, true);
    Rect port;
    // The real size is read back because the resize may trim the height to whole lines; the
    // reopened window is compared with this and not with 300.
    GetWindowPortBounds(w, &port);
    close(w);
    EXPECT_EQ(maPrefs->settings.logWinPos.h, 300);
    EXPECT_EQ(maPrefs->settings.logWinPos.v, 200);

    WindowRef again = open();
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(GetWindowBounds(again, kWindowContentRgn, &content), noErr);
    EXPECT_EQ(content.left, 300);
    EXPECT_EQ(content.top, 200);
    EXPECT_EQ(content.right - content.left, port.right - port.left);
    EXPECT_EQ(content.bottom - content.top, port.bottom - port.top);
}

TEST_F(LgWindowTest, AFontChangeTakesTheNewMetricsAndWrapsAgain)
{
    maPrefs->settings.logWinSize = Point { 300, 240 };
    maPrefs->settings.logTextSize = 10;
    WindowRef w = open();
    ASSERT_NE(w, nullptr);
    pump();
    std::string words;
    for (int i = 0; i < 12; ++i)
        words += "word" + std::to_string(i) + " ";
    LgLogString(w, "%s", words.c_str());
    LgInfoRec* rec = LgGetInfo(w);
    // Kept as plain numbers, since the record changes in place when the fonts change.
    int16_t smallHeight = shell::lgLineHeight(rec);
    size_t smallLines = rec->lines.size();

    maPrefs->settings.logTextSize = 24;
    LgChangeFonts(w);
    EXPECT_GT(shell::lgLineHeight(rec), smallHeight);
    EXPECT_GT(rec->lines.size(), smallLines) << "bigger letters wrap into more lines";
    EXPECT_EQ(GetWindowPort(w)->txSize, 24);
    Rect port;
    GetWindowPortBounds(w, &port);
    EXPECT_EQ((port.bottom - port.top) % shell::lgLineHeight(rec), 0) << "the height stays whole lines";
    // The view was at the end before the change and must still be there, though there are now more
    // lines and a new maximum.
    EXPECT_EQ(GetControl32BitValue(rec->scrollBar), GetControl32BitMaximum(rec->scrollBar));
    // The redraw shows the bigger text: the last line's rows hold ink.
    auto [top, bottom] = lineRows(rec, rec->lines.size() - 1);
    // The test pumps no events after LgChangeFonts, so the new text must already be on screen when
    // it returns.
    int ink = 0;
    for (int16_t v = top; v < bottom; ++v)
        for (int16_t h = rec->textArea.left; h < rec->textArea.right; ++h)
            ink += HeadlessScreen::WindowPixel(w, h, v) == HeadlessScreen::Rgb(0, 0, 0);
    EXPECT_GT(ink, 0);
}

TEST_F(LgWindowTest, DrawingSkipsWhileAnotherThreadAppendsAndAppendsStillLand)
{
    maPrefs->settings.logWinSize = Point { 200, 300 };
    WindowRef w = open();
    ASSERT_NE(w, nullptr);
    pump();
    LgInfoRec* rec = LgGetInfo(w);
    auto area = [&] {
        std::vector<uint32_t> px;
        for (int16_t v = rec->textArea.top; v < rec->textArea.bottom; ++v)
            for (int16_t h = rec->textArea.left; h < rec->textArea.right; ++h)
                px.push_back(HeadlessScreen::WindowPixel(w, h, v));
        return px;
    };
    LgLogString(w, "%s", "before");
    std::vector<uint32_t> shown = area();

    // Another thread holds the log mutex: drawing must neither block nor draw.
    std::atomic<int> stage { 0 };
    // The stages order the two threads: 1 says the mutex is held, 2 lets the holder release it.
    // The main thread goes on after seeing 1, so the mutex is surely taken when it draws.
    std::thread holder([&] {
        DVF_WaitSemaphore(gLgSemaphore);
        stage = 1;
        while (stage != 2)
            std::this_thread::yield();
        DVF_ReleaseSemaphore(gLgSemaphore);
    });
    while (stage != 1)
        std::this_thread::yield();
    rec->selStartLine = rec->selEndLine = 0;
    rec->selStartChar = 0;
    rec->selEndChar = 3; // A selection that a drawing would show inverted.
    // If this call waited for the mutex the test would hang, because stage 2 is set after it
    // returns. If it drew, the selection would change the pixels.
    shell::lgDrawWindow(rec);
    EXPECT_EQ(area(), shown) << "drawn while another thread held the mutex";
    stage = 2;
    // Joined before the next drawing, so the mutex is free by then.
    holder.join();

    shell::lgDrawWindow(rec);
    EXPECT_NE(area(), shown) << "the selection shows once the mutex is free";
    // The same thread may take the recursive mutex again: an append from inside a held lock lands.
    {
        // An implementation that gave up on a held mutex without regard to its owner would lose
        // this line.
        platform::SemaphoreLock lock(gLgSemaphore);
        LgLogString(w, "%s", "nested");
    }
    EXPECT_EQ(shell::LgStoredLines(w).back(), "nested");
}

TEST_F(LgWindowTest, FloatingPreferenceMakesAFloatingWindowAndCloseTellsTheOwner)
{
    maPrefs->settings.logWinFloats = 1;
    // The close callback has no capture, so it reports through statics; they are reset because
    // they outlive one run of the test.
    static WindowRef s_owner;
    static WindowRef s_closed;
    s_owner = s_closed = nullptr;
    WindowRef owner = nullptr;
    Rect b { 50, 50, 150, 250 };
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &b, &owner), noErr);
    // The callback receives the owner given to LgOpen and the log being closed.
    WindowRef w = open(owner, [](WindowRef o, WindowRef log) {
        s_owner = o;
        s_closed = log;
    });
    ASSERT_NE(w, nullptr);
    WindowClass cls = 0;
    ASSERT_EQ(GetWindowClass(w, &cls), noErr);
    EXPECT_EQ(cls, WindowClass(kFloatingWindowClass));
    close(w);
    EXPECT_EQ(s_owner, owner);
    EXPECT_EQ(s_closed, w);
    // The tracker must have forgotten the log. The closed window's reference serves just as a key
    // to look up.
    EXPECT_EQ(gWinTracking->GetWindowFuncs(w), nullptr);
    DisposeWindow(owner);
}

TEST_F(LgWindowTest, CopyJoinsDisplayLinesWithReturnsAndEndsOneOnlyAtALineEnd)
{
    maPrefs->settings.logWinSize = Point { 300, 200 };
    WindowRef w = open();
    ASSERT_NE(w, nullptr);
    LgLogString(w, "%s", "alpha");
    LgLogString(w, "%s", "bravo");
    LgLogString(w, "%s", "charlie");
    LgInfoRec* rec = LgGetInfo(w);
    struct Case {
        char const* name;
        uint32_t l0;
        int16_t c0;
        uint32_t l1;
        int16_t c1;
        std::string text;
    };
    std::vector<Case> const cases = {
        { "three lines, inside the last", 0, 2, 2, 4, "pha\rbravo\rchar" },
        { "through the end of the last", 0, 0, 2, 7, "alpha\rbravo\rcharlie\r" },
        { "backwards is put in order", 2, 4, 0, 2, "pha\rbravo\rchar" },
        { "within one line", 1, 1, 1, 3, "ra" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        rec->selStartLine = c.l0;
        rec->selStartChar = c.c0;
        rec->selEndLine = c.l1;
        rec->selEndChar = c.c1;
        EXPECT_EQ(shell::LgSelectionText(rec), c.text);
    }
    // Command 18 puts the selection on the scrap as text.
    rec->selStartLine = 0;
    rec->selStartChar = 0;
    rec->selEndLine = 1;
    // Five is the full length of "bravo", so the text on the scrap ends with a return.
    rec->selEndChar = 5;
    Handle funcs = gWinTracking->GetWindowFuncs(w);
    WinFuncRec f;
    BlockMoveData(*funcs, &f, Size(sizeof f));
    EXPECT_TRUE(f.menuHandler(w, kLgCmdCopy));
    EXPECT_FALSE(f.menuHandler(w, kLgCmdPaste));
    ScrapRef scrap = nullptr;
    ASSERT_EQ(GetCurrentScrap(&scrap), noErr);
    char buffer[64] = {};
    // Goes in as the room in the buffer and comes back as the number of bytes copied, which sets
    // the length of the string below.
    int32_t size = sizeof buffer;
    ASSERT_EQ(GetScrapFlavorData(scrap, FourCC("TEXT"), &size, buffer), noErr);
    EXPECT_EQ(std::string(buffer, size_t(size)), "alpha\rbravo\r");
}

TEST_F(LgWindowTest, DraggingInTheTextSelectsIt)
{
    maPrefs->settings.logWinPos = Point { 100, 100 };
    maPrefs->settings.logWinSize = Point { 200, 300 };
    WindowRef w = open();
    ASSERT_NE(w, nullptr);
    SelectWindow(w);
    pump();
    LgLogString(w, "%s", "first line of text");
    LgLogString(w, "%s", "second line of text");
    LgInfoRec* rec = LgGetInfo(w);
    auto [top0, bottom0] = lineRows(rec, 0);
    auto [top1, bottom1] = lineRows(rec, 1);
    Rect content;
    ASSERT_EQ(GetWindowBounds(w, kWindowContentRgn, &content), noErr);
    // The rows are local to the window and the mouse works in screen coordinates, so the content's
    // corner is added. The drag starts 3 pixels from the left edge, at the first letter, and ends
    // at 250, past the end of the second line, which is why the selection closes with a return.
    Point from { int16_t(content.top + (top0 + bottom0) / 2), int16_t(content.left + 3) };
    Point to { int16_t(content.top + (top1 + bottom1) / 2), int16_t(content.left + 250) };
    m_screen->Drag(from, to, 4);
    pump();
    EXPECT_EQ(shell::LgSelectionText(rec), "first line of text\rsecond line of text\r");
}

TEST_F(LgWindowTest, TheIBeamShowsOverTheTextWhileTheWindowIsActive)
{
    maPrefs->settings.logWinPos = Point { 100, 100 };
    maPrefs->settings.logWinSize = Point { 200, 300 };
    WindowRef w = open();
    ASSERT_NE(w, nullptr);
    SelectWindow(w);
    pump();
    LgInfoRec* rec = LgGetInfo(w);
    Rect content;
    ASSERT_EQ(GetWindowBounds(w, kWindowContentRgn, &content), noErr);
    Point const overText { int16_t(content.top + rec->textArea.top + 20), int16_t(content.left + rec->textArea.left + 20) };
    // Six pixels to the right of the text area lies in the scroll bar's column.
    Point const overScrollBar { int16_t(content.top + 40), int16_t(content.left + rec->textArea.right + 6) };
    // The pointer is moved and the events are handled first; the idle step then chooses the cursor
    // for the new place.
    auto idleAt = [&](Point where) {
        m_screen->MoveMouse(where);
        pump();
        gWinTracking->IdleProcessing();
        return platform::CurrentCursorKind();
    };
    EXPECT_EQ(idleAt(overText), platform::CursorKind::IBeam);
    EXPECT_EQ(idleAt(overScrollBar), platform::CursorKind::Arrow);
    EXPECT_EQ(idleAt(overText), platform::CursorKind::IBeam);
    // Another window in front deactivates the log: the arrow, and the text no longer changes it.
    WindowRef front = nullptr;
    // Top 500 and left 600 keep this window clear of the log, so the pointer stays over visible
    // text and the change of cursor can come from the deactivation alone.
    Rect frontBounds { 500, 600, 600, 700 };
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &frontBounds, &front), noErr);
    ShowWindow(front);
    SelectWindow(front);
    pump();
    // Checked before another idle step: losing the front place has to bring back the arrow by
    // itself.
    EXPECT_EQ(platform::CurrentCursorKind(), platform::CursorKind::Arrow);
    EXPECT_EQ(idleAt(overText), platform::CursorKind::Arrow);
    DisposeWindow(front);
}

TEST_F(LgWindowTest, ScrolledPixelsMatchAFullRedraw)
{
    // New lines at the end and the wheel both move pixels and draw only the uncovered lines; the
    // result must be what drawing everything again gives.
    maPrefs->settings.logWinSize = Point { 200, 260 };
    WindowRef w = open();
    ASSERT_NE(w, nullptr);
    pump();
    LgInfoRec* rec = LgGetInfo(w);
    auto snapshot = [&] {
        std::vector<uint32_t> px;
        for (int16_t v = rec->textArea.top; v < rec->textArea.bottom; ++v)
            for (int16_t h = rec->textArea.left; h < rec->textArea.right; ++h)
                px.push_back(HeadlessScreen::WindowPixel(w, h, v));
        return px;
    };
    // Invalidating the whole text area and pumping the update draws it afresh, which gives the
    // reference picture. It overwrites the incremental one, so that has to be captured first.
    auto redrawn = [&] {
        InvalWindowRect(w, &rec->textArea);
        pump();
        return snapshot();
    };
    // Messages of one and of several display lines are mixed, so the pixels move by different
    // distances.
    for (int i = 0; i < 40; ++i) {
        if (i % 3 == 0)
            LgLogErrMsg(w, "error %d with a few words to wrap around the narrow window", i);
        else
            LgLogString(w, "line %d", i);
    }
    // Room to scroll is needed, or the wheel steps below would change nothing.
    ASSERT_GT(GetControl32BitMaximum(rec->scrollBar), 10);
    std::vector<uint32_t> incremental = snapshot();
    EXPECT_EQ(incremental, redrawn()) << "appending at the end";

    Handle funcs = gWinTracking->GetWindowFuncs(w);
    WinFuncRec f;
    BlockMoveData(*funcs, &f, Size(sizeof f));
    // A positive delta goes back to older lines. From the end, 3 and 1 go up four lines and -2
    // comes down two; the steps of 100 test a jump in both directions, with the clamp below for
    // the ends.
    for (int32_t delta : { 3, 1, -2, 100, -100 }) {
        SCOPED_TRACE(delta);
        int32_t before = GetControl32BitValue(rec->scrollBar);
        Boolean handled = false;
        // The handler is called directly, with no events pumped before the snapshot, so the
        // picture is what the scroll itself drew.
        EXPECT_EQ(f.scrollWheel(w, Point { 50, 50 }, kEventMouseWheelAxisY, delta, &handled), noErr);
        EXPECT_TRUE(handled);
        int32_t want = std::clamp(before - delta, 0, GetControl32BitMaximum(rec->scrollBar));
        EXPECT_EQ(GetControl32BitValue(rec->scrollBar), want);
        incremental = snapshot();
        EXPECT_EQ(incremental, redrawn());
    }
}

// The headless run's wait-log asks the log windows whether one shows a line.
TEST_F(LgWindowTest, AnyLogShowsALoggedLine)
{
    WindowRef w = open();
    ASSERT_NE(w, nullptr);
    // Asked before logging as well, so the later match must come from the new line. Part of a line
    // is enough: the rest of the message is not in the search text.
    EXPECT_FALSE(shell::LgAnyLogShows("Bob entered"));
    LgLogSysMsg(w, "%s entered the room", "Bob");
    EXPECT_TRUE(shell::LgAnyLogShows("Bob entered"));
}

// ---- The real program ----------------------------------------------------------------------------

// Runs build/brelm headless with a script in the temporary home, which it inherits; returns the
// exit status and standard error.
std::pair<int, std::string> RunHeadless(std::string const& root, std::string const& script)
{
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before the child starts.
    std::ofstream(root + "/script") << script;
    std::string errPath = root + "/stderr";
    pid_t pid = fork();
    if (pid == 0) {
        // Standard error goes to a file that the parent reads later, and the change of folder lets
        // the program find the script by its bare name.
        if (!std::freopen(errPath.c_str(), "w", stderr) || chdir(root.c_str()) != 0)
            _exit(126);
        // The child leaves through _exit, so it runs no exit handlers or test code inherited from
        // the parent. Status 126 means the set-up failed and 127 that the program could not be
        // started.
        std::string program = std::string(BRELM_BINARY_DIR) + "/brelm";
        execl(program.c_str(), program.c_str(), "--headless", "--script", "script", "--wait-ms", "400",
            static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    // The child must have ended before its error file is read, or the end of the text could be
    // missing.
    waitpid(pid, &status, 0);
    std::ifstream in(errPath, std::ios::binary);
    // A run ended by a signal has no exit status and is reported as -1, which matches none of the
    // expected values.
    return { WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string((std::istreambuf_iterator<char>(in)), {}) };
}

TEST(LgProgramTest, WaitLogAndWaitStatusSeeTheRealProgramAndNameWhatNeverCame)
{
    testsupport::TempHome home("brelm-logrun");
    // Set in this process before the fork, so the program inherits it along with the temporary
    // home.
    home.Set("XDG_RUNTIME_DIR", home.Path("run"));
    fs::create_directories(home.Path("run"));
    testsupport::WritePrefsWithoutAutoConnect();
    // Nothing was logged or shown with these texts: each wait ends the run with its own message.
    struct Case {
        char const* script;
        char const* message;
    };
    Case const cases[] = {
        { "wait-log Nobody entered the room\nquit\n", "line 1: wait-log timed out: Nobody entered the room" },
        { "wait-status Caf\xC3\xA9 is closed\nquit\n", "line 1: wait-status timed out: Caf\xC3\xA9 is closed" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.script);
        auto [status, err] = RunHeadless(home.Root(), c.script);
        // The wait fails before quit is reached, so the run ends with 1 and not with the script's
        // normal 0.
        EXPECT_EQ(status, 1) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    // Start-up's last text is on the first chat window's status line and in its log.
    auto [status, err] = RunHeadless(home.Root(), "wait-status Ready\nwait-log Initializing network...\nwait-log Ready\nquit\n");
    // All three waits must find their text for the script to reach quit, so status 0 covers both
    // the status line and the log.
    EXPECT_EQ(status, 0) << err;
}

}
