// Talk and the room's users as the user meets them: the entry line's keys, the arrows that walk
// the own avatar, whisper targets and their dimming, name tags under the Alt key and the sound of
// a departure.

#include "cw_talk_fixture.h"

#include "chat/cw_input.h"
#include "platform/backend/backend.h"
#include "platform/event/event.h"

#include <cstdlib>

namespace {

class CwTalkTest : public CwTalkFixture {
protected:
    void Key(uint8_t c, bool repeat = false)
    {
        EventRecord event {};
        event.what = repeat ? autoKey : keyDown;
        event.message = c;
        Boolean handled = false;
        (void)(repeat ? cwEvAutoKey(m_window, 0, &event, &handled) : cwEvKeyDown(m_window, 0, &event, &handled)); // Ignored: always noErr.
    }

    void Type(std::string const& text)
    {
        for (char c : text)
            Key(uint8_t(c));
    }

    // The composed pixels of a rectangle of the room, after the whole view was composed again.
    std::vector<uint32_t> Composed(Rect r)
    {
        chat::DirtyWholeView(m_record);
        Passes(2);
        std::vector<uint32_t> out;
        for (int16_t v = r.top; v < r.bottom; ++v)
            for (int16_t h = r.left; h < r.right; ++h)
                out.push_back(ViewPixel(h, v));
        return out;
    }
};

// Return sends what the entry holds; after Escape emptied it, Return sends nothing and keeps no
// history line.
TEST_F(CwTalkTest, ReturnAfterEscapeSendsNothing)
{
    Enter(1, "Me");
    Type("hello");
    Key(kReturnCharCode);
    ASSERT_EQ(Sent("Talk").size(), 1u);
    Type("never mind");
    Key(kEscapeCharCode);
    Key(kReturnCharCode);
    Key(kReturnCharCode);
    EXPECT_EQ(Sent("Talk").size(), 1u);
    EXPECT_EQ((*m_record)->chatHistoryCount, 1);
    EXPECT_TRUE((*m_record)->entryActive);
}

// With the entry inactive, an arrow walks the own avatar a pixel and a held arrow five at a time.
TEST_F(CwTalkTest, ArrowsWalkAPixelAndHeldArrowsFive)
{
    Enter(1, "Me", 100, 200);
    chat::SetEntryActive(m_record, false);
    Key(kRightArrowCharCode);
    EXPECT_EQ(User(1)->position.h, 101);
    Key(kRightArrowCharCode, true);
    Key(kRightArrowCharCode, true);
    EXPECT_EQ(User(1)->position.h, 111);
    Key(kDownArrowCharCode, true);
    EXPECT_EQ(User(1)->position.v, 205);
    auto moves = Sent("UsMv");
    ASSERT_EQ(moves.size(), 4u);
    EXPECT_EQ(moves[3].payload[1], 111);
    EXPECT_EQ(moves[3].payload[3], 205);
    EXPECT_FALSE((*m_record)->entryActive) << "arrows do not wake the entry";
}

// In whisper mode everyone but the targets and the own user shows half transparent; a target who
// arrives later is marked as it arrives and shows whole.
TEST_F(CwTalkTest, WhisperModeDimsAllButTargetsMarkedAlsoOnArrival)
{
    Passes();
    Point const face[3] = { { 173, 150 }, { 173, 350 }, { 173, 550 } };
    uint32_t background[3];
    for (int i = 0; i < 3; ++i)
        background[i] = ViewPixel(face[i].h, face[i].v);
    Enter(1, "Me", 150, 200, 0xFF0000);
    Enter(5, "Other", 350, 200, 0xFF0000);
    uint32_t const red = ViewPixel(face[0].h, face[0].v);
    ASSERT_EQ(ViewPixel(face[1].h, face[1].v), red);
    CwSetWhisper(m_window, 9, false); // Not in the room yet.
    Enter(9, "Target", 550, 200, 0xFF0000);
    EXPECT_TRUE(User(9)->marks & kCwUserWhisperTarget);
    EXPECT_FALSE(User(5)->marks & kCwUserWhisperTarget);
    Passes();
    EXPECT_EQ(ViewPixel(face[0].h, face[0].v), red) << "the own user";
    EXPECT_EQ(ViewPixel(face[2].h, face[2].v), red) << "the target";
    uint32_t const dim = ViewPixel(face[1].h, face[1].v);
    for (int shift : { 0, 8, 16 }) {
        int half = (int((red >> shift) & 0xFF) + int((background[1] >> shift) & 0xFF)) / 2;
        EXPECT_LE(std::abs(int((dim >> shift) & 0xFF) - half), 2) << std::hex << dim << " from " << red << " over " << background[1];
    }
}

// Alt turns the name-tag setting over while it is held: tags shown hide, tags hidden show.
TEST_F(CwTalkTest, AltShowsNameTagsWhenTheyAreOffAndHidesThemWhenOn)
{
    constexpr uint16_t kScLAlt = 226;
    Enter(5, "A rather long name", 300, 200);
    Rect const tag = chat::NameTagRect(m_record, User(5)->position, User(5)->name);
    auto withAlt = [&](bool down) {
        if (down)
            m_screen->KeyDown(kScLAlt, platform::kInputAlt);
        else
            m_screen->KeyUp(kScLAlt);
        (void)m_screen->TakeEvents(); // Ignored: only the held keys matter.
        return Composed(tag);
    };
    maPrefs->settings.showNameTags = 1;
    std::vector<uint32_t> const shown = withAlt(false);
    std::vector<uint32_t> const onWithAlt = withAlt(true);
    maPrefs->settings.showNameTags = 0;
    std::vector<uint32_t> const offWithAlt = withAlt(true);
    std::vector<uint32_t> const hidden = withAlt(false);
    EXPECT_NE(shown, hidden);
    EXPECT_EQ(onWithAlt, hidden);
    EXPECT_EQ(offWithAlt, shown);
}

// Someone leaving is heard, as someone arriving is.
TEST_F(CwTalkTest, ADepartureIsHeard)
{
    Enter(5, "Leaver");
    auto heard = [] {
        bool any = false;
        for (int16_t s : platform::HeadlessStepAudio(2000))
            any = any || s != 0;
        return any;
    };
    StopSounds();
    (void)heard();
    EXPECT_FALSE(heard());
    Deliver("RmLv", IdPayload(5));
    EXPECT_EQ(User(5), nullptr);
    EXPECT_TRUE(heard());
    StopSounds();
}

}
