// The status line: byte sizes as text, setting and logging the status text, the three lines on
// screen, and the headless run's wait-status.

#include "chat/cw_status.h"

#include "platform/event/event.h"
#include "platform/pstring.h"
#include "platform/qd/qd.h"
#include "platform/text/text.h"
#include "resources/app_resources.h"
#include "shell/lg_log.h"
#include "shell/ma_prefs.h"
#include "shell/win_tracking.h"
#include "support/headless_screen.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

TEST(CwSizeStr, BytesKilobytesAndMegabytesWithATruncatedDecimal)
{
    struct Case {
        uint64_t bytes;
        char const* text;
    };
    // The decimal is cut off, not rounded: 1048575 is 1023.999K and shows as 1023.9K, not 1024.0K.
    // Megabytes are the largest unit, so 5497558138880 bytes stay 5242880.0M.
    Case const cases[] = {
        { 0, "0" },
        { 1023, "1023" },
        { 1024, "1.0K" },
        { 1536, "1.5K" },
        { 1048575, "1023.9K" },
        { 1048576, "1.0M" },
        { 3000000000ull, "2861.0M" }, // Past 2 GiB: no signed overflow.
        { 5497558138880ull, "5242880.0M" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.bytes);
        char out[kCwSizeStrLen];
        // The comparison goes through the returned pointer, so the function must hand back text a
        // caller can use directly in an expression.
        EXPECT_STREQ(cwSizeStr(out, c.bytes), c.text);
    }
}

// The destination needs room for a length byte as well as the text; the callers here pass a
// Str255.
void setP(unsigned char* dst, char const* text)
{
    platform::ToPascal(text, dst);
}

// Builds a window, its log and a status record attached to them, without a chat window's full
// record. The record holds pointers to this fixture's names and counts, so a test changes what the
// line shows by writing to the members.
class CwStatusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(platform::LoadAppResources(), noErr);
        m_screen = std::make_unique<HeadlessScreen>(1024, 768);
        ASSERT_TRUE(m_screen->ok());
        // These two globals are owned by the fixture: created here ahead of the window and log,
        // and deleted in TearDown.
        gWinTracking = new WinTrackingCls();
        maPrefs = new PrefsCls();
        // In the order top, left, bottom, right: a window 600 wide and 500 high.
        Rect bounds { 60, 20, 560, 620 };
        ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &bounds, &m_window), noErr);
        ShowWindow(m_window);
        m_log = LgOpen(m_window);
        ASSERT_NE(m_log, nullptr);

        // The line height is measured in the window's own port with the small text font and size,
        // and the former port is put back afterwards. The tests place their rectangles by this
        // height, so it has to match what the status line draws with.
        GrafPtr saved;
        GetPort(&saved);
        SetPortWindowPort(m_window);
        TextFont(applFont);
        TextSize(int16_t(maPrefs->settings.smallTextSize));
        FontInfo fi;
        GetFontInfo(&fi);
        SetPort(saved);
        m_fi = fi;
        m_lh = int16_t(fi.ascent + fi.descent + fi.leading);
        m_status = {};
        m_status.window = m_window;
        m_status.logWindow = m_log;
        // Three lines and 6 spare pixels high, 237 wide; with a line height of 12 the bottom would
        // be at 442.
        m_status.statusRect = { 400, 285, int16_t(400 + 3 * m_lh + 6), 522 };
        m_status.siteName = m_site;
        m_status.roomName = m_room;
        m_status.roomUsers = &m_roomUsers;
        m_status.worldUsers = &m_worldUsers;
        // Attached last, once the record is filled in, because from here on CwSetStatus finds it
        // by its window.
        CwStatusAttach(&m_status);
    }
    void TearDown() override
    {
        // Detached first, while the window and log the record refers to still exist.
        CwStatusDetach(&m_status);
        // TearDown also runs after a failed assertion in SetUp, so the log and the window may
        // still be null here.
        if (m_log)
            LgClose(m_log);
        if (m_window)
            DisposeWindow(m_window);
        delete gWinTracking;
        // Cleared after deletion so that later code does not see a dangling pointer.
        gWinTracking = nullptr;
        delete maPrefs;
        maPrefs = nullptr;
        m_screen.reset();
    }

    void setStatus(char const* text, bool log)
    {
        Str255 s;
        setP(s, text);
        CwSetStatus(m_window, s, log);
    }

    // Counts of pixels in a local rectangle of the chat window by kind.
    struct PixelCountRec {
        int black = 0, white = 0, green = 0, other = 0;
    };
    // Green takes in every shade with no red or blue, so the softened edges of green text on black
    // count too. Grey blends are counted nowhere, and anything else lands in other, which catches
    // a wrong colour.
    PixelCountRec count(Rect const& r) const
    {
        PixelCountRec c;
        for (int16_t v = r.top; v < r.bottom; ++v) {
            for (int16_t h = r.left; h < r.right; ++h) {
                // The top byte is masked off so that black and white compare as plain 24-bit
                // colours.
                uint32_t p = HeadlessScreen::WindowPixel(m_window, h, v) & 0xFFFFFF;
                int red = int(p >> 16), green = int((p >> 8) & 0xFF), blue = int(p & 0xFF);
                if (p == 0)
                    ++c.black;
                else if (p == 0xFFFFFF)
                    ++c.white;
                else if (red == 0 && blue == 0 && green > 0)
                    ++c.green;
                else if (red == green && green == blue)
                    ; // Grey blends of white text on black.
                else
                    ++c.other;
            }
        }
        return c;
    }
    // Starts two line heights down and 34 pixels in, and reaches to the bottom of the area, so it
    // takes in the spare pixels under the last line.
    Rect line3() const
    {
        Rect const& r = m_status.statusRect;
        return { int16_t(r.top + 2 * m_lh), int16_t(r.left + 34), r.bottom, r.right };
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    testsupport::TempHome m_home { "brelm-status" };
    std::unique_ptr<HeadlessScreen> m_screen;
    WindowRef m_window { nullptr };
    WindowRef m_log { nullptr };
    CwStatusRec m_status {};
    // What a chat window's record would hold; the status line reads it here.
    char m_site[33] {};
    char m_room[256] {};
    uint16_t m_roomUsers { 0 };
    uint16_t m_worldUsers { 0 };
    FontInfo m_fi {};
    int16_t m_lh { 0 };
};

TEST_F(CwStatusTest, ANewTextIsLoggedOnceAndAnEqualOneNeitherLoggedNorStored)
{
    // Of these five calls two reach the log: the second repeats the first, the third asks not to
    // be logged, and the last is empty.
    setStatus("Connecting...", true);
    setStatus("Connecting...", true);
    setStatus("Downloading: 1.0K of 3.0K", false);
    setStatus("Connection terminated", true);
    setStatus("", true);
    EXPECT_EQ(m_status.statusText[0], 0);
    // A null text is accepted and adds no line to the log.
    CwSetStatus(m_window, nullptr, true);
    std::vector<std::string> const want = { "Connecting...", "Connection terminated" };
    EXPECT_EQ(shell::LgStoredLines(m_log), want);
    EXPECT_EQ(LgGetInfo(m_log)->lines.back().colour, kLgClrSystem);
    // A status text with format directives is logged as it is.
    setStatus("50% %s %n", true);
    EXPECT_EQ(shell::LgStoredLines(m_log).back(), "50% %s %n");
    // No attached status line: nothing happens.
    Str255 s;
    setP(s, "ignored");
    // Neither a null window nor the log's window has a status line attached, so the last stored
    // line must stay as it was.
    CwSetStatus(nullptr, s, true);
    CwSetStatus(m_log, s, true);
    EXPECT_EQ(shell::LgStoredLines(m_log).back(), "50% %s %n");
}

TEST_F(CwStatusTest, LineThreeShowsTheTextTheCountsOrNothing)
{
    struct Case {
        char const* name;
        char const* text;
        bool connected;
        uint16_t worldUsers;
        std::string shown;
    };
    std::vector<Case> const cases = {
        { "disconnected and clear", "", false, 12, "" },
        { "connected and clear shows the counts", "", true, 12, "Here: 3 World: 12" },
        { "an unknown world count", "", true, 0, "Here: 3 World: ??" },
        { "a status text wins", "Connecting...", true, 12, "Connecting..." },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // The flag and the counts are set before the text, because setting the text is what draws
        // the line that is then counted.
        m_status.connected = c.connected;
        m_roomUsers = 3;
        m_worldUsers = c.worldUsers;
        setStatus(c.text, false);
        EXPECT_EQ(chat::StatusLine3Text(&m_status), c.shown);
        PixelCountRec px = count(line3());
        EXPECT_EQ(px.other, 0);
        if (c.shown.empty()) {
            EXPECT_EQ(px.green + px.white, 0) << "line 3 must be plain black";
        } else {
            EXPECT_GT(px.green, 0);
            // Labels are white; a status text is green only.
            if (c.text[0])
                EXPECT_EQ(px.white, 0);
            else
                EXPECT_GT(px.white, 0);
        }
    }
}

TEST_F(CwStatusTest, TheWholeAreaDrawsLabelsAndNamesInsideItsFrame)
{
    strcpy(m_site, "Drovana Plaza");
    strcpy(m_room, "Lobby");
    m_status.connected = true;
    m_roomUsers = 2;
    m_worldUsers = 40;
    // Needed because writing to the names and counts draws nothing by itself.
    cwDrawStatus(&m_status, 0);
    Rect const& r = m_status.statusRect;
    // Line 1: the label in white from L + 35, the site name in green after it.
    Rect label1 { r.top, int16_t(r.left + 35), int16_t(r.top + m_lh), int16_t(r.left + 60) };
    EXPECT_GT(count(label1).white, 0);
    EXPECT_EQ(count(label1).green, 0);
    Rect name1 { r.top, int16_t(r.left + 75), int16_t(r.top + m_lh), r.right };
    // The name is looked for from 75 pixels in, well past the strip 35..60 used for the label, so
    // neither check touches the other's text.
    EXPECT_GT(count(name1).green, 0);
    // Left of the labels the area is black.
    Rect margin { int16_t(r.top + 1), int16_t(r.left + 1), int16_t(r.bottom - 1), int16_t(r.left + 30) };
    PixelCountRec m = count(margin);
    EXPECT_EQ(m.green + m.white + m.other, 0);
    // Nothing beyond the frame's rings.
    Rect outside[] = {
        { int16_t(r.top - 12), r.left, int16_t(r.top - 5), r.right },
        { int16_t(r.bottom + 5), r.left, int16_t(r.bottom + 12), r.right },
        { r.top, int16_t(r.right + 5), r.bottom, int16_t(r.right + 12) },
    };
    for (Rect const& o : outside) {
        PixelCountRec px = count(o);
        // White is left out of the sum because it is the window's own background.
        EXPECT_EQ(px.black + px.green + px.other, 0);
    }
    EXPECT_TRUE(chat::AnyStatusShows("Drovana"));
    EXPECT_TRUE(chat::AnyStatusShows("World: 40"));
    EXPECT_FALSE(chat::AnyStatusShows("Nowhere"));
}

// The headless run's wait-status asks the status lines whether one shows a text.
TEST_F(CwStatusTest, AnyStatusShowsTheStatusText)
{
    // Asked before the text is set, so the match below can come only from the new status text.
    EXPECT_FALSE(chat::AnyStatusShows("Updating room"));
    setStatus("Updating room description...", true);
    EXPECT_TRUE(chat::AnyStatusShows("Updating room"));
}

}

// The columns of line 3 holding green pixels: the first and the last (-1, -1 when none).
class CwStatusLineTest : public CwStatusTest {
protected:
    std::pair<int, int> GreenColumns(int16_t from = -1)
    {
        Rect band = line3();
        Rect const& r = m_status.statusRect;
        band.left = from >= 0 ? from : r.left;
        int first = -1, last = -1;
        for (int16_t h = band.left; h < band.right; ++h) {
            Rect column { band.top, h, band.bottom, int16_t(h + 1) };
            if (count(column).green > 0) {
                // Taken once, at the first green column, while last moves on with each further
                // one.
                if (first < 0)
                    first = h;
                last = h;
            }
        }
        return { first, last };
    }
};

TEST_F(CwStatusLineTest, AStatusTextIsCentredInTheArea)
{
    for (char const* text : { "Connecting...", "Downloading: 120.5K of 3.2M", "x" }) {
        SCOPED_TRACE(text);
        setStatus(text, false);
        auto [first, last] = GreenColumns();
        ASSERT_GE(first, 0);
        Rect const& r = m_status.statusRect;
        int leftGap = first - r.left;
        // The right edge is exclusive, hence the 1: in an area 285..522, green from 350 to 456
        // leaves 65 pixels on both sides.
        int rightGap = r.right - 1 - last;
        // Whole pixels and the glyphs' side bearings allow a couple of pixels either way.
        EXPECT_NEAR(leftGap, rightGap, 3) << "from " << first << " to " << last << " in " << r.left << ".." << r.right;
    }
}

TEST_F(CwStatusLineTest, AnUnknownWorldCountShowsTwoQuestionMarksAfterItsLabel)
{
    m_status.connected = true;
    m_roomUsers = 3;
    m_worldUsers = 12;
    setStatus("", false);
    // Leaves out the green room count between the two labels, so that the columns found belong to
    // the world count.
    int16_t const labelEnd = int16_t(m_status.statusRect.left + 80); // Past "Here: 3 World:"'s start.
    auto known = GreenColumns(labelEnd);
    // The record points at this count, so the new value is there at once, but it shows only after
    // the redraw below.
    m_worldUsers = 0;
    cwDrawStatus(&m_status, 0);
    auto unknown = GreenColumns(labelEnd);
    // Without this a result of -1, no green at all, would go into the subtraction below as if it
    // were a column.
    ASSERT_GE(known.second, 0);
    ASSERT_GE(unknown.second, 0);
    // "??" stands where "12" stood: both start after the same label, in green.
    EXPECT_EQ(chat::StatusLine3Text(&m_status), "Here: 3 World: ??");
    TextFont(applFont);
    TextSize(int16_t(maPrefs ? maPrefs->settings.smallTextSize : 10));
    int16_t q = TextWidth(" ??", 0, 3), twelve = TextWidth(" 12", 0, 3);
    // Both texts start at the same column, so their right ends differ by the difference in width;
    // the leading space is in both measures and cancels out.
    EXPECT_NEAR(unknown.second - known.second, q - twelve, 2);
}
