// TextEdit lays out and redraws only what an edit touches: the lines it keeps match a full
// layout after every kind of edit, lines away from the edit keep their pixels, and tabs move the
// pen to the next stop.

#include "support/pixels.h"

#include "platform/event/event.h"
#include "platform/event/event_wait.h"
#include "platform/qd/qd.h"
#include "platform/text/text.h"
#include "platform/textedit/textedit.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

class TextEditTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Rect bounds { 0, 0, 200, 400 };
        ASSERT_EQ(NewGWorld(&m_world, 32, &bounds, nullptr, nullptr, 0), noErr);
        GetGWorld(&m_savedPort, &m_savedDevice);
        SetGWorld(m_world, nullptr);
        TextFont(geneva);
        TextSize(12);
        Rect box { 0, 0, 160, 400 };
        te = TENew(&box, &box);
        ASSERT_NE(te, nullptr);
    }
    void TearDown() override
    {
        TEDispose(te);
        SetGWorld(m_savedPort, m_savedDevice);
        DisposeGWorld(m_world);
    }

    void SetText(std::string const& s)
    {
        TESetText(s.data(), int32_t(s.size()), te);
        TEActivate(te);
    }
    std::string Text() const { return std::string(*TEGetText(te), size_t((**te).teLength)); }
    // The line starts a full layout of the same text gives.
    std::vector<int16_t> FullLayout()
    {
        std::vector<int16_t> kept = (**te).lineStarts;
        int16_t keptLines = (**te).nLines;
        TECalText(te);
        std::vector<int16_t> full = (**te).lineStarts;
        (**te).lineStarts = kept;
        (**te).nLines = keptLines;
        return full;
    }

    TEHandle te {};
    GWorldPtr m_world {};
    CGrafPtr m_savedPort {};
    GDHandle m_savedDevice {};
};

TEST_F(TextEditTest, EditsKeepTheLayoutAFullLayoutGives)
{
    std::string const words = "the quick brown fox jumps over the lazy dog and keeps running far away ";
    std::string text;
    for (int i = 0; i < 6; ++i)
        text += words;
    text += "\rshort\r\rlast";
    struct Case {
        char const* name;
        int32_t selStart;
        int32_t selEnd;
        std::vector<CharParameter> keys; // Typed in order; a 0 pastes "one\rtwo three".
    } const cases[] = {
        { "a letter mid-word rewraps", 5, 5, { 'x', 'x', 'x', 'x', 'x', 'x' } },
        { "a deleted space joins two words", 4, 4, { 8 } },
        { "a return splits a line", 40, 40, { '\r' } },
        { "backspace at a line start joins lines", int32_t(words.size() * 6 + 1), int32_t(words.size() * 6 + 1), { 8 } },
        { "forward delete of an empty line", int32_t(words.size() * 6 + 7), int32_t(words.size() * 6 + 7), { 127 } },
        { "a selection across lines replaced", 10, 300, { 'z' } },
        { "a paste of several lines", 100, 100, { 0 } },
        { "typing at the end", 9999, 9999, { ' ', 'e', 'n', 'd', '\r' } },
        { "everything deleted", 0, 9999, { 8 } },
        { "a tab", 20, 20, { '\t', '\t' } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        SetText(text);
        TESetSelect(c.selStart, c.selEnd, te);
        for (CharParameter key : c.keys) {
            if (key == 0) {
                std::string paste = "one\rtwo three";
                TEInsert(paste.data(), int32_t(paste.size()), te);
            } else {
                TEKey(key, te);
            }
            ASSERT_EQ((**te).lineStarts, FullLayout()) << Text();
            EXPECT_EQ((**te).nLines, int16_t((**te).lineStarts.size() - 1));
        }
    }
}

TEST_F(TextEditTest, TypingRedrawsItsLineAndLeavesTheOthers)
{
    SetText("first line\rsecond line\rthird line\rfourth line");
    TESetSelect(5, 5, te);
    int16_t const lh = (**te).lineHeight;
    // Paint a mark on the third line and on the first: a redraw of a line erases its mark.
    GrafPtr port = reinterpret_cast<GrafPtr>(m_world);
    int16_t const markH = 300; // Right of every line's text.
    testsupport::SetPortPixel(port, markH, int16_t(lh / 2), 0xFF00FF00);
    testsupport::SetPortPixel(port, markH, int16_t(2 * lh + lh / 2), 0xFF00FF00);
    TEKey('x', te);
    EXPECT_NE(testsupport::PortPixel(port, markH, int16_t(lh / 2)), 0xFF00FF00u);
    EXPECT_EQ(testsupport::PortPixel(port, markH, int16_t(2 * lh + lh / 2)), 0xFF00FF00u);
    // A new line moves every line below it: those are redrawn too.
    TEKey('\r', te);
    EXPECT_NE(testsupport::PortPixel(port, markH, int16_t(2 * lh + lh / 2)), 0xFF00FF00u);
}

TEST_F(TextEditTest, TabsMoveThePenToTheNextStop)
{
    platform::TextStyleRec style { (**te).txFont, (**te).txSize, (**te).txFace };
    int32_t const space = platform::StyleTextWidth(style, " ", 1);
    int32_t const stop = 4 * space;
    ASSERT_GT(space, 0);
    struct Case {
        char const* text;
        int32_t caret;
        int32_t h;
    } const cases[] = {
        { "\tx", 1, stop },
        { "\t\tx", 2, 2 * stop },
        { "a\tx", 2, stop },
        // A tab right at a stop goes to the next one.
        { "\t\t", 2, 2 * stop },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        SetText(c.text);
        TESetSelect(c.caret, c.caret, te);
        // The caret is drawn at the pen position: find its column on the first line.
        Point where { int16_t((**te).lineHeight / 2), int16_t(c.h) };
        EXPECT_EQ(platform::TEOffsetOfPoint(te, where), c.caret);
    }
}

// A caret blinks while its field is in use and then stands still, shown, so that an idle program
// is not woken twice a second to blink it; the next key, click or activation brings the blinking
// back.
TEST_F(TextEditTest, TheCaretStopsBlinkingWhenLeftAloneAndBlinksAgainOnInput)
{
    static uint32_t ticks = 0;
    ticks = 1000;
    platform::SetTestClock({ .ticks = [] { return UInt32(ticks); } });
    struct ClockReset {
        ~ClockReset() { platform::SetTestClock({}); }
    } reset;
    SetText("abc");
    int16_t const caretV = int16_t((**te).lineHeight / 2);
    // Whether the idle call asked the loop to wake for the field's next blink (the deadlines set
    // before it are dropped first: a test clock's ticks all fall in the same real moment).
    auto idleAsksForAWake = [&] {
        platform::EvStopWatcher();
        TEIdle(te);
        return platform::EvDeadlineAtTick((**te).caretTime + GetCaretTime());
    };
    // Idle calls a blink apart over `span` ticks: how many times the caret changed.
    auto blinksOver = [&](uint32_t span, bool* wokeEachTime) {
        int changes = 0;
        *wokeEachTime = true;
        for (uint32_t t = 0; t < span; t += GetCaretTime()) {
            ticks += GetCaretTime();
            Boolean before = (**te).caretState;
            *wokeEachTime = idleAsksForAWake() && *wokeEachTime;
            changes += (**te).caretState != before;
        }
        return changes;
    };
    bool woke = false;
    EXPECT_GE(blinksOver(platform::kCaretBlinkTicks - GetCaretTime(), &woke), 10) << "blinks while in use";
    EXPECT_TRUE(woke);
    // Left alone: shown, and no more blinks or wakes however long it stays so.
    ticks += 2 * GetCaretTime();
    TEIdle(te);
    EXPECT_TRUE((**te).caretState);
    EXPECT_EQ(blinksOver(100 * GetCaretTime(), &woke), 0);
    platform::EvStopWatcher();
    TEIdle(te);
    bool bounded = true;
    (void)platform::EvBoundWait(600000, &bounded);
    EXPECT_FALSE(bounded) << "no deadline is set for a still caret";
    EXPECT_TRUE((**te).caretState) << "the caret stays shown";

    struct Case {
        char const* name;
        std::function<void()> input;
    } const cases[] = {
        { "a key", [&] { TEKey('d', te); } },
        { "a click", [&] { TEClick({ caretV, 2 }, false, te); } },
        { "activation", [&] {
             TEDeactivate(te);
             TEActivate(te);
         } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ticks += platform::kCaretBlinkTicks; // Long still.
        TEIdle(te);
        ASSERT_TRUE((**te).caretState);
        c.input();
        EXPECT_GE(blinksOver(10 * GetCaretTime(), &woke), 9) << "blinks again";
        EXPECT_TRUE(woke);
    }
}

}
