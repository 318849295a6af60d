// Chat balloons in a connected chat window: where they are placed, how long a balloon that finds
// no place waits, how their text is laid out and drawn, and the colours of their outlines.

#include "cw_talk_fixture.h"

#include "chat/cw_render.h"

#include "platform/event/event_wait.h"
#include "platform/region/region.h"
#include "platform/text/text.h"

#include <cstdlib>
#include <cstring>

namespace {

std::string Text(cwChatRec const* b)
{
    return std::string(reinterpret_cast<char const*>(b->text + 1), b->text[0]);
}

class CwBalloonsTest : public CwTalkFixture {
protected:
    // The size a one-line balloon of text has in the room's balloon font.
    Rect OneLineSize(std::string const& text)
    {
        platform::GWorldSaver saver;
        SetGWorld(View(), nullptr);
        TextFont(int16_t(maPrefs->settings.roomFont));
        TextSize(int16_t(maPrefs->settings.balloonTextSize));
        TextFace(0);
        FontInfo info;
        GetFontInfo(&info);
        int16_t width = int16_t(TextWidth(text.data(), 0, int16_t(text.size())) + 18);
        int16_t height = int16_t(info.ascent + info.descent + info.leading + 16);
        return { 0, 0, height, width };
    }

    // Removes every balloon of every list.
    void ClearBalloons()
    {
        cwKillBlns(m_window);
        chat::DirtyWholeView(m_record);
        Passes(2);
    }
};

// A user near the top, or a line fixed near it, still gets its balloon: the first position is
// pushed down to top 0 whatever the kind, and the user's next line follows once the first is over.
TEST_F(CwBalloonsTest, BalloonsAtTheTopOfTheRoomArePushedDownToTopZero)
{
    Enter(5, "Top", 300, 10);
    struct Case {
        char const* name;
        uint32_t speaker;
        std::string text;
    } const cases[] = {
        { "talk", 5, "up here" },
        { "thought", 5, ":up here" },
        { "shout", 5, "!up here" },
        { "sign", 5, "^up here" },
        { "fixed talk", 5, "@500,3 pinned" },
        { "fixed sign", 5, "@500,3 ^pinned" },
        { "fixed line of the server", 0, "@500,3 news" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ClearBalloons();
        Say(c.speaker, c.text);
        cwChatRec* b = c.speaker ? FirstBalloon(c.speaker) : (*m_record)->freeBalloonsHead;
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(b->placed);
        EXPECT_TRUE(b->started) << "drawn";
        EXPECT_EQ(b->balloonRect.top, 0);
        EXPECT_GT(b->balloonRect.bottom, 0);
    }
    ClearBalloons();
    Say(5, "first");
    Say(5, "second");
    ASSERT_TRUE(FirstBalloon(5)->placed);
    s_now += 181;
    Passes();
    ASSERT_NE(FirstBalloon(5), nullptr);
    EXPECT_EQ(Text(FirstBalloon(5)), "second");
    EXPECT_TRUE(FirstBalloon(5)->placed);
}

// A balloon that finds no place waits at most its own time (counted from its first try) and then
// goes, so that the lines behind it are not held for good; the log keeps it.
TEST_F(CwBalloonsTest, ABalloonThatFindsNoPlaceWaitsAtMostItsOwnTime)
{
    Enter(5, "Talker", 375, 200);
    Block({ 0, 0, RoomHeight(), RoomWidth() });
    Say(5, "twenty characters ok"); // 220 ticks.
    Say(5, "next");
    cwChatRec* first = FirstBalloon(5);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->placed);
    s_now += 220;
    Passes();
    EXPECT_EQ(FirstBalloon(5), first) << "still within its time";
    s_now += 1;
    Passes();
    ASSERT_NE(FirstBalloon(5), nullptr);
    EXPECT_EQ(Text(FirstBalloon(5)), "next");
    EXPECT_FALSE(FirstBalloon(5)->placed);
    EXPECT_TRUE(Logged(m_window, "Talker: twenty characters ok"));
    // A balloon that is not yet tried (behind another) does not spend its time meanwhile.
    Say(5, "third");
    s_now += 179;
    Passes();
    Unblock();
    Passes();
    EXPECT_EQ(Text(FirstBalloon(5)), "next");
    EXPECT_TRUE(FirstBalloon(5)->placed);
    s_now += 181;
    Passes();
    ASSERT_NE(FirstBalloon(5), nullptr);
    EXPECT_EQ(Text(FirstBalloon(5)), "third");
    EXPECT_TRUE(FirstBalloon(5)->placed);
}

// A balloon that finds its place just as its wait runs out is shown, not dropped before its
// first drawing.
TEST_F(CwBalloonsTest, ABalloonPlacedAsItsWaitEndsIsStillShown)
{
    Enter(5, "Late", 375, 200);
    Block({ 0, 0, RoomHeight(), RoomWidth() });
    Say(5, "late"); // Waits 180 ticks from now.
    cwChatRec* b = FirstBalloon(5);
    ASSERT_TRUE(b && !b->placed);
    Unblock();
    s_now += 180;
    cwBalloonIdle(m_window);
    ASSERT_TRUE(b->placed);
    EXPECT_FALSE(b->started) << "drawn at the next pass";
    s_now += 1;
    cwBalloonIdle(m_window);
    ASSERT_EQ(FirstBalloon(5), b);
    Passes();
    EXPECT_TRUE(b->started);
}

// The loop sleeps while nothing happens: a shown balloon asks for a wake when its time is up, and
// one that waits for a place when its wait is.
TEST_F(CwBalloonsTest, TheLoopWakesWhenABalloonsTimeRunsOut)
{
    Enter(5, "Talker", 375, 200);
    Say(5, "hello");
    cwChatRec* shown = FirstBalloon(5);
    ASSERT_TRUE(shown && shown->started);
    // The deadlines set so far are dropped: only the balloons' own are looked at.
    platform::EvStopWatcher();
    cwBalloonIdle(m_window);
    EXPECT_TRUE(platform::EvDeadlineAtTick(shown->expiry + 1));
    EXPECT_FALSE(platform::EvDeadlineAtTick(shown->expiry + 2));
    ClearBalloons();
    Block({ 0, 0, RoomHeight(), RoomWidth() });
    Say(5, "late");
    cwChatRec* waiting = FirstBalloon(5);
    ASSERT_TRUE(waiting && !waiting->placed && waiting->waiting);
    platform::EvStopWatcher();
    cwBalloonIdle(m_window);
    EXPECT_TRUE(platform::EvDeadlineAtTick(waiting->waitUntil + 1));
}

// The four positions, each taken when those before it are blocked or leave the room.
TEST_F(CwBalloonsTest, TheFirstOfFourPositionsThatIsFreeIsTaken)
{
    Rect const size = OneLineSize("short");
    int16_t const w = size.right, h = size.bottom;
    int16_t const right = RoomWidth(), bottom = RoomHeight();
    // The tail's distance is 800/33 pixels; places are truncated toward zero.
    auto at = [](double x) { return int16_t(x); };
    double const d = 800.0 / 33.0;
    int16_t const above = at(200 - d - h), nearEdge = int16_t(right - 10);
    struct Case {
        char const* name;
        Point at;
        std::vector<Rect> blocked;
        Rect expect;
    } const cases[] = {
        { "above right", { 200, 300 }, {}, { above, at(300 + d), int16_t(above + h), int16_t(at(300 + d) + w) } },
        { "above left, at the right edge", { 200, nearEdge }, {},
            { above, at(nearEdge - d - w), int16_t(above + h), int16_t(at(nearEdge - d - w) + w) } },
        { "below right", { 200, 300 }, { { 0, 0, 185, right } }, { 207, at(300 + d), int16_t(207 + h), int16_t(at(300 + d) + w) } },
        { "below left", { 200, 300 }, { { 0, 0, 185, right }, { 185, 300, bottom, right } },
            { 207, at(300 - d - w), int16_t(207 + h), int16_t(at(300 - d - w) + w) } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ClearBalloons();
        Enter(5, "Placed", c.at.h, c.at.v);
        for (Rect const& r : c.blocked)
            Block(r);
        Say(5, "short");
        cwChatRec* b = FirstBalloon(5);
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(b->placed);
        EXPECT_EQ(b->balloonRect.top, c.expect.top);
        EXPECT_EQ(b->balloonRect.left, c.expect.left);
        EXPECT_EQ(b->balloonRect.bottom, c.expect.bottom);
        EXPECT_EQ(b->balloonRect.right, c.expect.right);
        Deliver("RmLv", IdPayload(5));
    }
}

// A shout is outlined lighter than a dark balloon and darker than a light one.
TEST_F(CwBalloonsTest, AShoutIsOutlinedLighterOnDarkAndDarkerOnLight)
{
    Enter(5, "Dark", 150, 250, 0x202020);
    Enter(6, "Light", 500, 250, 0xE0E0E0);
    Say(5, "!hey");
    Say(6, "!hey");
    Passes();
    struct Case {
        uint32_t id;
        uint32_t edge, body;
    } const cases[] = { { 5, 0x707070, 0x202020 }, { 6, 0x909090, 0xE0E0E0 } };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.id);
        cwChatRec* b = FirstBalloon(c.id);
        ASSERT_TRUE(b && b->placed);
        RgnHandle outline = nullptr;
        {
            platform::GWorldSaver saver; // A region is recorded in the current port.
            SetGWorld(View(), nullptr);
            outline = chat::ExcitedRegion(b->balloonRect);
        }
        RgnHandle inner = NewRgn();
        CopyRgn(outline, inner);
        InsetRgn(inner, 1, 1);
        Rect box = (*outline)->rgnBBox;
        int edge = 0, wrong = 0;
        for (int16_t v = box.top; v < box.bottom; ++v)
            for (int16_t x = box.left; x < box.right; ++x) {
                Point p = { v, x };
                if (v < 0 || !PtInRgn(p, outline) || PtInRgn(p, inner))
                    continue;
                ++edge;
                wrong += ViewPixel(x, v) != c.edge;
            }
        EXPECT_GT(edge, 40);
        EXPECT_EQ(wrong, 0);
        Rect r = b->balloonRect;
        EXPECT_EQ(ViewPixel(int16_t(r.left + 2), int16_t(r.bottom - 2)), c.body);
        DisposeRgn(inner);
        DisposeRgn(outline);
    }
}

// The ink of text drawn white on black in the view's balloon font with a face, in a scratch port.
int ReferenceInk(std::string const& text, int16_t face)
{
    GWorldPtr port = nullptr;
    Rect bounds = { 0, 0, 40, 200 };
    if (NewGWorld(&port, 32, &bounds, nullptr, nullptr, 0) != noErr)
        return -1;
    int ink = 0;
    {
        platform::GWorldSaver saver;
        SetGWorld(port, nullptr);
        RGBColor const black = { 0, 0, 0 }, white = { 0xFFFF, 0xFFFF, 0xFFFF };
        RGBBackColor(&black);
        EraseRect(&bounds);
        TextFont(1);
        TextSize(20);
        TextFace(face);
        TextMode(srcOr);
        RGBForeColor(&white);
        MoveTo(4, 26);
        DrawText(text.data(), 0, int16_t(text.size()));
        TextFace(0);
        for (int16_t v = 0; v < bounds.bottom; ++v)
            for (int16_t h = 0; h < bounds.right; ++h)
                ink += (testsupport::PortPixel(port, h, v) & 0xFF) > 0x80;
    }
    DisposeGWorld(port);
    return ink;
}

// Whispered lines are drawn in italics: same letters leaning, not thicker ones.
TEST_F(CwBalloonsTest, AWhisperIsDrawnInItalics)
{
    maPrefs->settings.balloonTextSize = 20;
    Enter(5, "Loud", 150, 250, 0x000000);
    Enter(6, "Soft", 500, 250, 0x000000);
    std::string const text = "quiet";
    Say(5, text);
    Say(6, text, true);
    Passes();
    cwChatRec* plain = FirstBalloon(5);
    cwChatRec* whisper = FirstBalloon(6);
    ASSERT_TRUE(plain && plain->placed && whisper && whisper->placed);
    ASSERT_TRUE(whisper->whisper);
    int16_t const width = int16_t(plain->balloonRect.right - plain->balloonRect.left);
    ASSERT_EQ(whisper->balloonRect.right - whisper->balloonRect.left, width);
    // The same balloon around different text: the shading cancels out, the text does not.
    auto ink = [&](cwChatRec const* b, int16_t h, int16_t v) {
        return (ViewPixel(int16_t(b->balloonRect.left + h), int16_t(b->balloonRect.top + v)) & 0xFF) > 0x80;
    };
    int plainInk = 0, whisperInk = 0, differ = 0;
    for (int16_t v = 8; v < plain->balloonRect.bottom - plain->balloonRect.top - 8; ++v)
        for (int16_t h = 8; h < width - 8; ++h) {
            plainInk += ink(plain, h, v);
            whisperInk += ink(whisper, h, v);
            differ += ink(plain, h, v) != ink(whisper, h, v);
        }
    EXPECT_GT(differ, 10) << "the whisper's letters lean";
    int const leaning = ReferenceInk(text, italic) - ReferenceInk(text, 0);
    int const boldly = ReferenceInk(text, bold) - ReferenceInk(text, 0);
    ASSERT_GT(boldly, 30);
    int const seen = whisperInk - plainInk;
    EXPECT_LT(std::abs(seen - leaning), std::abs(seen - boldly)) << seen << " more ink; italic " << leaning << ", bold " << boldly;
}

// However many lines a text wraps to, every line fits the layout width, and the balloon holds
// them all.
TEST_F(CwBalloonsTest, EveryLineOfALongTextIsWrapped)
{
    maPrefs->settings.balloonTextSize = 72;
    uint8_t text[256];
    text[0] = 255;
    for (int i = 1; i <= 255; ++i)
        text[i] = i % 2 ? 'W' : ' ';
    platform::GWorldSaver saver;
    SetGWorld(View(), nullptr);
    TextFont(1);
    TextSize(72);
    TextFace(0);
    int starts[kCwMaxBalloonLines + 1];
    int lines = chat::WrapBalloonText(text, starts);
    EXPECT_EQ(lines, 128);
    for (int i = 0; i < lines; ++i) {
        int end = starts[i + 1];
        while (end > starts[i] && text[end - 1] == ' ')
            --end;
        EXPECT_LE(TextWidth(text + 1, int16_t(starts[i] - 1), int16_t(end - starts[i])), kCwBalloonLayoutWidth) << i;
    }
    EXPECT_EQ(starts[lines], 256);
    FontInfo info;
    GetFontInfo(&info);
    Rect r;
    RgnHandle none = NewRgn();
    ASSERT_TRUE(cwCalcBalloonRect(m_window, text, { 200, 300 }, none, &r));
    DisposeRgn(none);
    EXPECT_EQ(r.right - r.left, kCwBalloonLayoutWidth + 16);
    EXPECT_EQ(r.bottom - r.top, lines * (info.ascent + info.descent + info.leading) + 16);
}

// Text that does not fit its balloon is cut at the balloon's edge for every kind: nothing is drawn
// outside what the balloon dirties when it goes.
TEST_F(CwBalloonsTest, TextIsClippedToItsBalloon)
{
    Passes();
    for (uint8_t style : { kCwTalk, kCwThought, kCwShout, kCwSign }) {
        SCOPED_TRACE(int(style));
        ClearBalloons();
        std::vector<uint32_t> before;
        for (int16_t v = 0; v < RoomHeight(); ++v)
            for (int16_t h = 0; h < RoomWidth(); ++h)
                before.push_back(ViewPixel(h, v));
        cwChatRec* b = CwNewBalloon();
        ASSERT_NE(b, nullptr);
        b->style = style;
        b->colour = { 0, 0, 0 };
        b->fixedPos = b->placed = b->dispComputed = 1;
        b->anchorV = 150;
        b->anchorH = 300;
        b->balloonRect = { 100, 300, 140, 340 };
        b->dispRect = b->balloonRect;
        InsetRect(&b->dispRect, style == kCwShout ? -17 : -1, style == kCwShout ? -17 : -1);
        if (style == kCwTalk || style == kCwThought)
            b->dispRect = { 80, 280, 160, 360 }; // Room for the tail or beads.
        std::string const text = "WWWWWWWWWW WWWWWWWWWW WWWWWWWWWW";
        b->text[0] = uint8_t(text.size());
        std::memcpy(b->text + 1, text.data(), text.size());
        CwAppendBalloon(m_record, nullptr, b);
        Rect const shown = b->dispRect;
        CwDirtyRect(m_window, &shown);
        Passes(2);
        int outside = 0;
        for (int16_t v = 0; v < RoomHeight(); ++v)
            for (int16_t h = 0; h < RoomWidth(); ++h)
                if (!PtInRect({ v, h }, &shown))
                    outside += ViewPixel(h, v) != before[size_t(v) * size_t(RoomWidth()) + size_t(h)];
        EXPECT_EQ(outside, 0);
    }
}

}
