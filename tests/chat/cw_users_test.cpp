// The room's users, their talk, whispers, avatars and balloons, through the test world.

#include "chat/cw_balloons.h"
#include "platform/event/event.h"
#include "chat/cw_room.h"
#include "chat/cw_users.h"
#include "cw_fixture.h"

#include "platform/cursor/cursor.h"
#include "platform/qd/qd.h"
#include "platform/window/window.h"
#include "platform/text/text.h"
#include "platform/region/region.h"
#include "shell/ma_prefs.h"
#include "shell/ma_sound.h"
#include "platform/backend/backend.h"
#include "platform/files/files.h"
#include "platform/memory/memory.h"
#include "net/ca_cache.h"
#include "support/cache_pump.h"
#include "support/demo_rooms.h"
#include "support/local_http.h"
#include "support/pixels.h"
#include "support/wave_maker.h"
#include "support/world_occupants.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <unistd.h>

namespace {

using testsupport::TestWorld;
using testsupport::WorldCode;
using testsupport::WorldMessageRec;
using testsupport::WorldPutU16;
using testsupport::WorldPutU32;
using testsupport::WorldUserRecord;

// Checks how a room's users, talk, speech, whispers and balloons behave when a test world sends
// messages to a real client window. A payload helper builds a message, Deliver sends it and runs
// both ends, and the test then reads the record, the log, the composed pixels or, through Sent,
// what the client answered. Time and speech are replaced: the client's ticks come from this
// variable, which moves only when a test sets it, and spoken lines go to a list. SetUp must
// install these before a test talks, and resets their values.
uint32_t g_now = 1000;
uint32_t TestClock() { return g_now; }

struct SpokenRec {
    SpeechChannel channel;
    std::string text;
};
// Lines handed to the speech hook, in order. SetUp empties the list, so a test can count from
// zero.
std::vector<SpokenRec> g_spoken;
// What AnswerBusy reports for every channel; nonzero means that speech is still going on.
int g_busy = 0;

// The text comes with a length and need not end in a zero, so the string is built from both.
// Returning true tells the caller that the line was taken for speaking.
bool RecordSpeech(SpeechChannel channel, uint8_t const* text, int32_t length)
{
    g_spoken.push_back({ channel, std::string(reinterpret_cast<char const*>(text), size_t(length)) });
    return true;
}

int AnswerBusy(SpeechChannel) { return g_busy; }

// The count is passed apart from the records so that a payload can claim more than it carries,
// such as 500 with two records behind it. A zero 16-bit word follows the count.
std::vector<uint8_t> Occupants(std::vector<std::vector<uint8_t>> const& records, uint16_t count)
{
    std::vector<uint8_t> out;
    WorldPutU16(out, count);
    WorldPutU16(out, 0);
    for (auto const& r : records)
        out.insert(out.end(), r.begin(), r.end());
    return out;
}

// Speaker id in four bytes, a length byte, then the text: Talk(5, "hi") gives 0, 0, 0, 5, 2, 'h',
// 'i'. The length is cut to eight bits, so text of up to 255 characters is described correctly.
std::vector<uint8_t> Talk(uint32_t speaker, std::string const& text)
{
    std::vector<uint8_t> out;
    WorldPutU32(out, speaker);
    out.push_back(uint8_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// The whole payload of a departure, and the first four bytes of a move or a face picture message,
// to which tests append the rest.
std::vector<uint8_t> Id(uint32_t id)
{
    std::vector<uint8_t> out;
    WorldPutU32(out, id);
    return out;
}

// Names are Pascal strings: byte 0 holds the length and the characters start at byte 1, with no
// reliance on a closing zero.
std::string Name(CwUserRec const* u)
{
    return std::string(reinterpret_cast<char const*>(u->name + 1), u->name[0]);
}

std::string Text(cwChatRec const* b)
{
    return std::string(reinterpret_cast<char const*>(b->text + 1), b->text[0]);
}

// Connects one window to the test world and makes it the active one, with the own user's id set to
// 1 by hand. That user is not in the room until a test calls Enter(1, ...). The preferences, clock
// and speech hooks are shared by the whole process, so TearDown has to put them back.
class CwUsersTest : public CwFixture {
protected:
    void SetUp() override
    {
        CwFixture::SetUp();
        // The fixture owns the preferences. They are set before the window opens, and the text
        // size and font chosen here are the ones the balloon measurements below rely on.
        maPrefs = new PrefsCls();
        maPrefs->settings.smallTextSize = 10;
        maPrefs->settings.balloonTextSize = 10;
        maPrefs->settings.roomFont = 1;
        maPrefs->settings.showNameTags = 1;
        ASSERT_TRUE(m_world.ok());
        m_window = Open();
        ASSERT_NE(m_window, nullptr);
        m_record = chat::RecordOf(m_window);
        ASSERT_EQ(Connect(m_window, m_world, true), noErr);
        (*m_record)->ownID = 1;
        // Talk is spoken only for the active window, so without this the speech tests would record
        // nothing.
        gCwActiveWin = m_window;
        platform::SetTestClock({ .ticks = TestClock });
        chat::SetSpeakHook(RecordSpeech);
        chat::SetSpeakingHook(AnswerBusy);
        g_spoken.clear();
        g_busy = 0;
        g_now = 1000;
        CwOpenLog(m_window);
    }

    // The clock and hooks go back first, so later tests in the same process do not inherit them.
    // The preferences are deleted last, after the base class has torn down, so they still exist
    // while it works.
    void TearDown() override
    {
        platform::SetTestClock({});
        chat::SetSpeakHook(nullptr);
        chat::SetSpeakingHook(nullptr);
        CwFixture::TearDown();
        delete maPrefs;
        maPrefs = nullptr;
    }

    // Sends one message and pumps until the world has written it and the client handled it.
    void Deliver(char const (&code)[5], std::vector<uint8_t> const& payload)
    {
        m_world.Send(WorldCode(code), payload);
        // There is no condition to wait for, so a fixed number of turns lets the world write and
        // the client read and redraw. The test clock stands still meanwhile, and no balloon ages
        // during these turns.
        for (int i = 0; i < 20; ++i) {
            m_world.Poll();
            (void)chat::Heartbeat(m_window);
        }
    }

    void Enter(uint32_t id, std::string const& name, int16_t h = 200, int16_t v = 200, uint32_t colour = 0x808080,
        uint16_t face = 0, uint16_t voice = 0)
    {
        Deliver("RmEn", WorldUserRecord(id, h, v, name, 0, voice, colour, face));
    }

    std::vector<std::string> UserNames() const
    {
        std::vector<std::string> out;
        for (CwUserRec* u = (*m_record)->usersHead; u; u = u->next)
            out.push_back(Name(u));
        return out;
    }

    // The client runs before the world in each turn, since the bytes flow the other way here. The
    // result holds every message of this code since the connection began, not just new ones, so
    // tests compare running totals.
    std::vector<WorldMessageRec> Sent(char const (&code)[5])
    {
        for (int i = 0; i < 20; ++i) {
            (void)chat::Heartbeat(m_window);
            m_world.Poll();
        }
        std::vector<WorldMessageRec> out;
        for (WorldMessageRec const& m : m_world.Received())
            if (m.code == WorldCode(code))
                out.push_back(m);
        return out;
    }

    // Reads the room's composed offscreen view, so the coordinates are those of the room and not
    // of the window.
    uint32_t ViewPixel(int16_t h, int16_t v) { return testsupport::PortPixel((*(*m_record)->room)->view, h, v); }

    TestWorld m_world;
    WindowRef m_window = nullptr;
    CwInfoHdl m_record = nullptr;
};

// ---- Arrivals and departures ------------------------------------------------------------------------

TEST_F(CwUsersTest, ArrivalsKeepTheirOrderWithLogLinesAndCounts)
{
    Deliver("RmOc", Occupants({ WorldUserRecord(11, 50, 100, "A", 0, 0, 0, 0), WorldUserRecord(12, 150, 100, "B", 0, 0, 0, 0),
                                  WorldUserRecord(13, 250, 100, "C", 0, 0, 0, 0) },
                        3));
    // A list of occupants ends up reversed, A, B, C giving C, B, A, while a single arrival joins
    // at the tail. Later tests depend on this order when they reach a user through usersHead or
    // usersTail.
    EXPECT_EQ(UserNames(), (std::vector<std::string> { "C", "B", "A" }));
    Enter(14, "D");
    EXPECT_EQ(UserNames(), (std::vector<std::string> { "C", "B", "A", "D" }));
    EXPECT_TRUE(Logged(m_window, "D entered the room"));
    EXPECT_EQ((*m_record)->roomUsers, 4);
    EXPECT_EQ(*(*m_record)->statusLine.roomUsers, 4);
    Deliver("RmLv", Id(12));
    EXPECT_TRUE(Logged(m_window, "B left the room"));
    EXPECT_EQ(UserNames(), (std::vector<std::string> { "C", "A", "D" }));
    EXPECT_EQ((*m_record)->roomUsers, 3);
    // A second arrival of the same id replaces the user: no second avatar.
    Enter(14, "D2");
    // The count stays at 3 because the old user 14 is taken out when the new one comes in.
    EXPECT_EQ(UserNames(), (std::vector<std::string> { "C", "A", "D2" }));
    EXPECT_EQ((*m_record)->roomUsers, 3);
    Deliver("UsCt", { 0, 42 });
    EXPECT_EQ(*(*m_record)->statusLine.worldUsers, 42);
    // The end of the connection takes everyone.
    chat::CwDropConnection(m_record);
    EXPECT_EQ((*m_record)->usersHead, nullptr);
    EXPECT_EQ((*m_record)->roomUsers, 0);
}

TEST_F(CwUsersTest, MalformedRoomPayloadsAreBoundedAndLoseNothingElse)
{
    // A count larger than the records that came: only those are added.
    Deliver("RmOc", Occupants({ WorldUserRecord(21, 10, 10, "P", 0, 0, 0, 0), WorldUserRecord(22, 20, 10, "Q", 0, 0, 0, 0) }, 500));
    EXPECT_EQ(UserNames(), (std::vector<std::string> { "Q", "P" }));
    // A name without its terminator is cut to 33 characters.
    std::vector<uint8_t> longName = WorldUserRecord(23, 10, 10, "", 0, 0, 0, 0);
    // The name starts at offset 8, after the id and two 16-bit coordinates. Filling 36 bytes from
    // there leaves no zero to stop at, so the reader has to stop by its own limit.
    std::memset(longName.data() + 8, 'n', 36);
    Deliver("RmEn", longName);
    EXPECT_EQ(Name((*m_record)->usersTail), std::string(33, 'n'));
    // A voice outside the table means no channel; the user is still added.
    Enter(24, "V", 10, 10, 0, 0, 99);
    EXPECT_EQ((*m_record)->usersTail->speech, nullptr);
    // Short payloads are logged by the dispatcher's guard and change nothing.
    Deliver("RmEn", { 0, 0, 0, 25 });
    Deliver("UsMv", { 0, 0 });
    Deliver("Talk", { 0, 0 });
    // Users 21 to 24 are in the room. Id 25 came in a payload too short for a user record, so it
    // was not added.
    EXPECT_EQ((*m_record)->roomUsers, 4);
    // A talk length byte past the payload is cut there.
    Deliver("Talk", { 0, 0, 0, 21, 200, 'h', 'i' });
    ASSERT_NE((*m_record)->usersHead->next->balloonsHead, nullptr); // User 21 is second in the list.
    EXPECT_EQ(Text((*m_record)->usersHead->next->balloonsHead), "hi");
    // The connection is still there.
    EXPECT_NE((*m_record)->connection, nullptr);
}

TEST_F(CwUsersTest, ARoomHoldsItsLimitAndOnlyUsersInTheViewHoldAvatarMaps)
{
    // More users than a room holds, all but three standing far outside the room.
    std::vector<std::vector<uint8_t>> records;
    // Ids run from 100 to ten past the limit. Just the first three stand in the view, at h 100,
    // 200 and 300; the others are at 3000, 3000. After the reversal these three are the last
    // records of the payload.
    for (uint32_t i = 0; i < kCwMaxRoomUsers + 10u; ++i) {
        bool inside = i < 3;
        records.push_back(WorldUserRecord(100 + i, int16_t(inside ? 100 + 100 * i : 3000), int16_t(inside ? 200 : 3000),
            "u" + std::to_string(i), 0, 0, 0, 0));
    }
    // Listed last first: the first ten records are the ones past the limit.
    std::reverse(records.begin(), records.end());
    auto fullLines = [&] {
        size_t n = 0;
        for (std::string const& l : LogLines(m_window))
            n += l.find(kCwRoomFullText) != std::string::npos;
        return n;
    };
    Deliver("RmOc", Occupants(records, uint16_t(records.size())));
    // 240 KB take a pass each 16 KB: the avatars are composed on the pass after the last.
    for (int i = 0; i < 30; ++i) {
        m_world.Poll();
        (void)chat::Heartbeat(m_window);
    }
    EXPECT_EQ((*m_record)->roomUsers, kCwMaxRoomUsers);
    // Ten users were refused, yet the log says so once: the line marks the room becoming full and
    // is not repeated for each refusal.
    EXPECT_EQ(fullLines(), 1u);
    size_t withMaps = 0;
    // Looks for any image, mask or frame a user may hold, so a user outside the view counts if
    // even one of them was made.
    for (CwUserRec* u = (*m_record)->usersHead; u; u = u->next)
        withMaps += u->compositeImage || u->compositeMask || u->shownImage || u->shownMask || u->frameCount;
    EXPECT_EQ(withMaps, 3u) << "only the users in the view are drawn";
    for (uint32_t id : { 100u, 101u, 102u }) {
        CwUserRec* u = chat::FindUser(m_record, id);
        ASSERT_NE(u, nullptr) << id;
        EXPECT_TRUE(u->shownImage && u->shownMask) << id;
        EXPECT_EQ(chat::UserAt(m_record, u->position), u) << id;
    }
    EXPECT_EQ(chat::FindUser(m_record, 100 + kCwMaxRoomUsers + 9), nullptr) << "refused";

    // A further arrival is refused without another line; one already there may still be replaced.
    Enter(99999, "late");
    EXPECT_EQ(chat::FindUser(m_record, 99999), nullptr);
    // The id is already in the room, so this arrival frees the place it takes. That is why it
    // succeeds at the limit where the new id 99999 did not.
    Enter(101, "again", 150, 150);
    ASSERT_NE(chat::FindUser(m_record, 101), nullptr);
    EXPECT_EQ(Name(chat::FindUser(m_record, 101)), "again");
    EXPECT_EQ((*m_record)->roomUsers, kCwMaxRoomUsers);
    EXPECT_EQ(fullLines(), 1u);

    // Walking out of the view frees the maps, walking back makes them again.
    Deliver("UsMv", [] { std::vector<uint8_t> m = Id(100); WorldPutU16(m, 5000); WorldPutU16(m, 100); return m; }());
    EXPECT_EQ(chat::FindUser(m_record, 100)->shownImage, nullptr);
    // This id was refused above, so the move names nobody in the room and must be passed over.
    Deliver("UsMv", [] { std::vector<uint8_t> m = Id(100 + kCwMaxRoomUsers + 9); WorldPutU16(m, 50); WorldPutU16(m, 100); return m; }());
    // User 120 still stands at 3000, 3000 and so has no image. The pointer is used again after the
    // move, which changes the user in place instead of making a new one.
    CwUserRec* far = chat::FindUser(m_record, 120);
    ASSERT_NE(far, nullptr);
    EXPECT_EQ(far->shownImage, nullptr);
    Deliver("UsMv", [] { std::vector<uint8_t> m = Id(120); WorldPutU16(m, 60); WorldPutU16(m, 100); return m; }());
    EXPECT_NE(far->shownImage, nullptr);

    // A new room starts with room for everyone again, and says so again when full.
    chat::ClearUsers(m_record);
    // Clearing the users drops the lookup index with them. The id refused earlier is then
    // accepted, which shows that the count starts again as well.
    EXPECT_EQ((*m_record)->userIndex, nullptr);
    Enter(99999, "late");
    EXPECT_NE(chat::FindUser(m_record, 99999), nullptr);
}

// ---- Talk ----------------------------------------------------------------------------------------

TEST_F(CwUsersTest, TalkPrefixesChooseTheBalloonKindAndItsPlace)
{
    Enter(5, "Zed");
    // One spoken line and what must come of it. "free" says which list holds the balloon: the
    // room's own for the server and for unknown speakers, otherwise the speaker's. The log keeps
    // the prefix, while the balloon shows the text without it. A ")" line from a user makes no
    // balloon, but from the server it is shown as plain talk. A fixed place is pulled into the
    // room: 9000, -5 becomes 749, 0 in a room 750 wide.
    struct Case {
        char const* name;
        uint32_t speaker;
        std::string text;
        char const* log;
        bool balloon;
        bool free;
        uint8_t style;
        char const* shown;
        int16_t fixedH, fixedV; // -1: not fixed.
    } const cases[] = {
        { "plain", 5, "hello", "Zed: hello", true, false, kCwTalk, "hello", -1, -1 },
        { "thought", 5, ":hmm", "Zed: :hmm", true, false, kCwThought, "hmm", -1, -1 },
        { "shout", 5, "!hey", "Zed: !hey", true, false, kCwShout, "hey", -1, -1 },
        { "sign", 5, "^Open", "Zed: ^Open", true, false, kCwSign, "Open", -1, -1 },
        { "sound from a user", 5, ")bell", "Zed: )bell", false, false, 0, "", -1, -1 },
        { "sound from the server", 0, ")bell", ")bell", true, true, kCwTalk, ")bell", -1, -1 },
        { "server thought", 0, ":news", ":news", true, true, kCwThought, "news", -1, -1 },
        { "fixed", 5, "@120,40 word", "Zed: @120,40 word", true, false, kCwTalk, "word", 120, 40 },
        { "no comma", 5, "@nocomma word", "Zed: @nocomma word", true, false, kCwTalk, "@nocomma word", -1, -1 },
        { "fixed outside the room", 5, "@9000,-5 far", "Zed: @9000,-5 far", true, false, kCwTalk, "far", 749, 0 },
        { "stranger", 77, "hi", "#77: hi", true, true, kCwTalk, "hi", -1, -1 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        CwUserRec* zed = chat::FindUser(m_record, 5);
        // Both lists are emptied before each case, so the head of either list can only be this
        // case's balloon.
        CwFreeBalloonList(m_record, &zed->balloonsHead, &zed->balloonsTail, false);
        CwFreeBalloonList(m_record, &(*m_record)->freeBalloonsHead, &(*m_record)->freeBalloonsTail, false);
        Deliver("Talk", Talk(c.speaker, c.text));
        EXPECT_TRUE(Logged(m_window, c.log));
        cwChatRec* b = c.free ? (*m_record)->freeBalloonsHead : zed->balloonsHead;
        ASSERT_EQ(b != nullptr, c.balloon);
        if (!b)
            continue;
        EXPECT_EQ(b->style, c.style);
        EXPECT_EQ(Text(b), c.shown);
        EXPECT_EQ(b->fixedPos != 0, c.fixedH >= 0);
        if (c.fixedH >= 0) {
            EXPECT_EQ(b->anchorH, c.fixedH);
            EXPECT_EQ(b->anchorV, c.fixedV);
        }
        if (c.speaker == 0) {
            EXPECT_EQ(b->colour.red, 0xA0A0);
            EXPECT_EQ(b->whisper, 0);
        }
    }
}

TEST_F(CwUsersTest, SpeechTakesTalkAndShoutsOnTheSpeakersChannelInTheActiveWindowOnly)
{
    maPrefs->settings.speechOn = 1;
    Enter(5, "Zed");
    SpeechChannel own = reinterpret_cast<SpeechChannel>(0x1234); // Stands for an opened voice; never used by the engine.
    chat::FindUser(m_record, 5)->speech = own;
    Deliver("Talk", Talk(5, "one"));
    Deliver("Talk", Talk(5, ":two"));
    Deliver("Talk", Talk(5, "!three"));
    Deliver("Talk", Talk(5, "^four"));
    Deliver("xTlk", Talk(5, "five"));
    Deliver("Talk", Talk(0, "six"));
    // Plain talk, the shout and the whisper are spoken. The thought, the sign and the server's
    // line are not. The shout loses its "!" before it reaches the voice.
    ASSERT_EQ(g_spoken.size(), 3u);
    EXPECT_EQ(g_spoken[0].text, "one");
    EXPECT_EQ(g_spoken[1].text, "three");
    EXPECT_EQ(g_spoken[2].text, "five");
    for (SpokenRec const& s : g_spoken)
        EXPECT_EQ(s.channel, own);
    // Without a channel of its own the application's channel speaks; in another window, nothing.
    chat::FindUser(m_record, 5)->speech = nullptr;
    SpeechChannel app = reinterpret_cast<SpeechChannel>(0x5678);
    // The engine is given the address of a local variable, so it has to be cleared again before
    // the test returns.
    chat::SetAppSpeechChannel(&app);
    Deliver("Talk", Talk(5, "seven"));
    ASSERT_EQ(g_spoken.size(), 4u);
    EXPECT_EQ(g_spoken[3].channel, app);
    EXPECT_TRUE((*m_record)->usersHead->balloonsTail->sharedChannel);
    // The two conditions are switched off one at a time: first the window is not active while
    // speech is on, then speech is off while the window is active. Either alone keeps a line
    // silent.
    gCwActiveWin = nullptr;
    Deliver("Talk", Talk(5, "eight"));
    EXPECT_EQ(g_spoken.size(), 4u);
    maPrefs->settings.speechOn = 0;
    gCwActiveWin = m_window;
    Deliver("Talk", Talk(5, "nine"));
    EXPECT_EQ(g_spoken.size(), 4u);
    chat::SetAppSpeechChannel(nullptr);
    // The user leaves before the fake channel would be disposed.
    chat::FindUser(m_record, 5)->speech = nullptr;
}

// ---- Sending ---------------------------------------------------------------------------------------

TEST_F(CwUsersTest, EntryLinesGoOutAsTalkOrWhispersWithTheirHistory)
{
    Enter(1, "Me");
    Enter(7, "X");
    Enter(8, "Y");
    Enter(9, "Z");
    // The entry line is passed as bytes and a length, not as a Pascal string, so a test can offer
    // more than 255 characters. An empty line returns false and leaves neither a message nor a
    // history entry.
    auto send = [&](std::string const& s) { return chat::SendEntryLine(m_record, reinterpret_cast<uint8_t const*>(s.data()), s.size()); };
    EXPECT_FALSE(send(""));
    EXPECT_TRUE(Sent("Talk").empty());
    EXPECT_EQ((*m_record)->chatHistoryCount, 0);
    EXPECT_TRUE(send(std::string(300, 'x')));
    auto talk = Sent("Talk");
    ASSERT_EQ(talk.size(), 1u);
    // The length travels in one byte, so the 300 characters are cut to 255 and not wrapped round
    // to 44.
    EXPECT_EQ(talk[0].payload[0], 255);
    // Three whisper targets: a 5-character line is 5 + 12 + 9 bytes.
    CwSetWhisper(m_window, 7, false);
    CwSetWhisper(m_window, 8, true);
    CwSetWhisper(m_window, 9, true);
    EXPECT_TRUE(chat::AnyStatusShows(kCwStopWhisperText));
    EXPECT_TRUE(send("abcde"));
    auto whispers = Sent("xTlk");
    ASSERT_EQ(whispers.size(), 1u);
    // Two bytes of count, two zero bytes, three ids of four bytes, the length byte, five
    // characters and four zero bytes: 2 + 2 + 12 + 1 + 5 + 4 = 26.
    std::vector<uint8_t> expect = { 0, 3, 0, 0, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0, 9, 5, 'a', 'b', 'c', 'd', 'e', 0, 0, 0, 0 };
    EXPECT_EQ(std::vector<uint8_t>(whispers[0].payload.begin(), whispers[0].payload.begin() + 26), expect);
    // A click in the status rect leaves whisper mode.
    cwClearWhisper(m_record);
    EXPECT_FALSE(chat::AnyStatusShows(kCwStopWhisperText));
    EXPECT_EQ((*m_record)->whisperCount, 0);
    // After 21 lines the history holds lines 2 to 21; up and down browse it.
    for (int i = 3; i <= 21; ++i)
        EXPECT_TRUE(send("line " + std::to_string(i)));
    // The 300-character line and "abcde" are the first two lines and the loop sends 19 more, 21 in
    // all. The history keeps 20, so the oldest drops out and "abcde" moves to index 0.
    EXPECT_EQ((*m_record)->chatHistoryCount, 20);
    EXPECT_EQ((*m_record)->chatHistory[0][0], 5); // "abcde", the second line.
    uint8_t shown[256];
    std::vector<std::string> seen;
    auto browse = [&](bool up) {
        if (chat::BrowseHistory(m_record, up, shown))
            seen.push_back(std::string(reinterpret_cast<char*>(shown + 1), shown[0]));
    };
    browse(true);
    browse(true);
    browse(false);
    browse(false);
    EXPECT_EQ(seen, (std::vector<std::string> { "line 21", "line 20", "line 20", "line 21" }));
}

TEST_F(CwUsersTest, ClicksOnUsersWhisperAndTheFloorWalks)
{
    Enter(1, "Me", 100, 200);
    Enter(7, "X", 300, 200);
    Enter(8, "Y", 450, 200);
    // A Point lists v before h, so this hits user 7 at h 300, 20 pixels above its position. The
    // last argument tells whether the target is added to the others; false makes it the only one.
    chat::ClickRoom(m_record, { 180, 300 }, false);
    chat::ClickRoom(m_record, { 180, 450 }, true);
    ASSERT_EQ((*m_record)->whisperCount, 2);
    EXPECT_TRUE(chat::FindUser(m_record, 8)->marks & kCwUserWhisperTarget);
    chat::ClickRoom(m_record, { 180, 300 }, false);
    EXPECT_EQ((*m_record)->whisperCount, 1);
    EXPECT_FALSE(chat::FindUser(m_record, 8)->marks & kCwUserWhisperTarget);
    // Clicking another user changes the whisper targets and must not walk the own avatar as well.
    EXPECT_TRUE(Sent("UsMv").empty());
    // Arrow keys walk the own avatar a pixel, five on repeat.
    EXPECT_TRUE(chat::EntryInactiveArrow(m_record, 29, 1));
    EXPECT_TRUE(chat::EntryInactiveArrow(m_record, 29, 5));
    EXPECT_TRUE(chat::EntryInactiveArrow(m_record, 30, 5));
    // 29 is the right arrow and 30 the up arrow: 100 + 1 + 5 = 106 across and 200 - 5 = 195 down.
    // A move carries two 16-bit numbers, h and then v, so bytes 1 and 3 of the payload are their
    // low halves.
    EXPECT_EQ(chat::FindUser(m_record, 1)->position.h, 106);
    EXPECT_EQ(chat::FindUser(m_record, 1)->position.v, 195);
    auto moves = Sent("UsMv");
    ASSERT_EQ(moves.size(), 3u);
    EXPECT_EQ(moves[2].payload[1], 106);
    EXPECT_EQ(moves[2].payload[3], 195);
    // A click on the empty floor, the own avatar wearing nothing included, walks there.
    chat::ClickRoom(m_record, { 180, 106 }, false);
    chat::ClickRoom(m_record, { 20, 600 }, false);
    moves = Sent("UsMv");
    ASSERT_EQ(moves.size(), 5u);
    EXPECT_EQ(std::vector<uint8_t>(moves[3].payload.begin(), moves[3].payload.begin() + 4), (std::vector<uint8_t> { 0, 106, 0, 180 }));
    // 600 is 0x0258, sent as 2 and 0x58. The total of five is made up of the three arrow moves and
    // these two clicks.
    EXPECT_EQ(std::vector<uint8_t>(moves[4].payload.begin(), moves[4].payload.begin() + 4), (std::vector<uint8_t> { 2, 0x58, 0, 20 }));
    // Without the own user in the room, nothing moves and nothing is sent.
    Deliver("RmLv", Id(1));
    // The arrow still counts as handled when the own user is gone; it just has no avatar to move.
    EXPECT_TRUE(chat::EntryInactiveArrow(m_record, 28, 1));
    EXPECT_EQ(Sent("UsMv").size(), 5u);
}

// ---- What users look like ----------------------------------------------------------------------------

TEST_F(CwUsersTest, FacesAreTintedAndNameTagsStayInTheRoom)
{
    Enter(5, "Red", 200, 200, 0xFF0000, 0);
    // Face number 999 is not available, yet the user must still be drawn with a face that takes
    // the colour.
    Enter(6, "Missing face", 400, 200, 0x0000FF, 999);
    // The middle of the face (a white disc in the picture) takes the face colour.
    uint32_t red = ViewPixel(200, 200 - 27);
    // Loose limits instead of exact values, since the colour is blended into the picture: a red
    // face needs high red and low green.
    EXPECT_GT((red >> 16) & 0xFF, 0xC0u);
    EXPECT_LT((red >> 8) & 0xFF, 0x40u);
    uint32_t blue = ViewPixel(400, 200 - 27);
    EXPECT_GT(blue & 0xFF, 0xC0u);
    EXPECT_LT((blue >> 16) & 0xFF, 0x40u);
    // A tag at the right edge ends at the room's width; the region covers it.
    Enter(7, "Edge walker", 748, 200);
    Rect tag = chat::NameTagRect(m_record, { 200, 748 }, chat::FindUser(m_record, 7)->name);
    // The tag's rectangle reaches two pixels past the room's edge, so 2 is taken off before
    // comparing.
    EXPECT_EQ(tag.right - 2, (*m_record)->roomWidth);
    Point inside = { int16_t(tag.top + 6), int16_t(tag.left + 3) };
    EXPECT_TRUE(PtInRgn(inside, chat::FindUser(m_record, 7)->region));
    // A rename rebuilds the region: a shorter name leaves nothing of the longer tag.
    Enter(8, "A very long name indeed", 300, 300);
    // Copied out of the region before the rename, because the rebuilt region no longer holds the
    // old bounds.
    Rect before = (*chat::FindUser(m_record, 8)->region)->rgnBBox;
    std::vector<uint8_t> rename = WorldUserRecord(8, 0, 0, "Al", 0, 0, 0, 0);
    Deliver("Name", rename);
    Rect after = (*chat::FindUser(m_record, 8)->region)->rgnBBox;
    EXPECT_LT(after.right - after.left, before.right - before.left);
    EXPECT_TRUE(Logged(m_window, "A very long name indeed changed name to Al"));
}

TEST_F(CwUsersTest, AFacePictureComesThroughTheCacheAndReplacesTheFace)
{
    ASSERT_EQ(CaInit(), noErr);
    {
        testsupport::LocalHttp http;
        ASSERT_TRUE(http.Ok());
        std::string png = testsupport::DemoSoftDiscPNG(64, 0xFF2020);
        http.ServeFile("/media/face.png", png, 1700000000);
        // The face message carries a bare file name; the client puts this base in front of it to
        // form the URL. That join is what the overlong name at the end of the test has to
        // overflow.
        std::snprintf((*m_record)->mediaBaseURL, sizeof (*m_record)->mediaBaseURL, "%s", http.Url("/media/").c_str());
        Enter(5, "Pictured", 300, 250, 0x0000FF);
        Enter(6, "Gone", 100, 250);
        std::vector<uint8_t> fimg = Id(5);
        for (char c : std::string("face.png"))
            fimg.push_back(uint8_t(c));
        fimg.push_back(0);
        Deliver("FImg", fimg);
        std::vector<uint8_t> gone = Id(6);
        // Takes the picture name and its closing zero from the first message, skipping the four id
        // bytes, so both users ask for the same picture.
        gone.insert(gone.end(), fimg.begin() + 4, fimg.end());
        Deliver("FImg", gone);
        Deliver("RmLv", Id(6)); // Leaves before the picture arrives: it touches nothing.
        // The fetch runs over a real connection, so the limit is measured in real time; the test
        // clock would stand still and the loop could run for ever.
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!chat::FindUser(m_record, 5)->facePicture && std::chrono::steady_clock::now() < end) {
            CaIdle();
            (void)chat::Heartbeat(m_window);
            usleep(500);
        }
        CwUserRec* u = chat::FindUser(m_record, 5);
        ASSERT_NE(u->facePicture, nullptr);
        // The picture has reached the user by now, but the view still shows the old face until
        // later heartbeats compose it again.
        for (int i = 0; i < 10; ++i)
            (void)chat::Heartbeat(m_window);
        // Centred on the cell's (80, 80): 27 pixels above the position; the region is the cell.
        uint32_t centre = ViewPixel(300, 250 - 27);
        EXPECT_GT((centre >> 16) & 0xFF, 0xC0u);
        EXPECT_LT(centre & 0xFF, 0x60u);
        // The picture's centre is row 80 of the cell and 27 pixels above the position, which puts
        // the position at row 107. A point 100 above it is row 7, near the top of the cell, and
        // must still be hit.
        EXPECT_TRUE(PtInRgn({ int16_t(250 - 100), 300 }, u->region));
        EXPECT_EQ(chat::FindUser(m_record, 6), nullptr);
        // A URL that would have to be cut is never fetched.
        std::vector<uint8_t> longer = Id(5);
        // 400 characters after the base do not fit the URL's buffer. The client must log this and
        // give up, as a shortened URL would name some other file.
        longer.insert(longer.end(), 400, 'x');
        longer.push_back(0);
        Deliver("FImg", longer);
        EXPECT_TRUE(Logged(m_window, "Face image URL too long"));
    }
    CaTerminate();
    CwFreeRoomRequests(); // What the cache was still fetching at its end, as at shutdown.
}

// A ")" line names a sound of the table: a user's own sound plays from its file, a world sound
// from the cache (nothing while it is still being fetched, then the cached copy).
TEST_F(CwUsersTest, SoundLinesPlayOwnSoundsFromTheirFilesAndWorldSoundsThroughTheCache)
{
    // Takes a sample close to the end of the stepped audio. With no output at all it returns -1,
    // which differs from both silence, 0, and the two sounds.
    auto lastSample = [] {
        std::vector<int16_t> out = platform::HeadlessStepAudio(10);
        return out.empty() ? int16_t(-1) : out[out.size() - 2];
    };
    ASSERT_EQ(CaInit(), noErr);
    {
        testsupport::LocalHttp http;
        ASSERT_TRUE(http.Ok());
        // Eight-bit samples rest at 0x80, so 0xC0 plays as (192 - 128) * 256 = 16384 and the
        // bell's 0x40 as -16384. The opposite signs tell which of the two is playing.
        std::vector<uint8_t> gong = testsupport::PcmWave(1, 44100, 8, std::vector<uint8_t>(4000, 0xC0));
        http.ServeFile("/media/gong.wav", std::string(gong.begin(), gong.end()), 1700000000);
        std::snprintf((*m_record)->mediaBaseURL, sizeof (*m_record)->mediaBaseURL, "%s", http.Url("/media/").c_str());
        std::string own = m_home.Path("bell.wav");
        std::vector<uint8_t> bell = testsupport::PcmWave(1, 44100, 8, std::vector<uint8_t>(4000, 0x40));
        std::ofstream(own, std::ios::binary).write(reinterpret_cast<char const*>(bell.data()), std::streamsize(bell.size()));

        // The table comes from NewPtrClear because the record takes it over and such tables are
        // released with DisposePtr. Clearing leaves unset fields zero: the gong has just a file
        // name to fetch, and the bell just a specification of a local file.
        auto* table = reinterpret_cast<CwSndRec*>(NewPtrClear(Size(2 * sizeof(CwSndRec))));
        ASSERT_NE(table, nullptr);
        std::strcpy(table[0].name, "gong");
        std::strcpy(table[0].fileName, "gong.wav");
        std::strcpy(table[1].name, "bell");
        ASSERT_EQ(platform::PathToSpec(own, &table[1].spec), noErr);
        if ((*m_record)->sounds)
            DisposePtr(reinterpret_cast<Ptr>((*m_record)->sounds));
        (*m_record)->sounds = table;
        (*m_record)->soundCount = 2;
        Enter(5, "Zed");

        Deliver("Talk", Talk(5, ")bell"));
        EXPECT_EQ(lastSample(), (0x40 - 128) * 256);
        StopSounds();
        // A name that is not in the table reports that no file was found.
        EXPECT_EQ(CwPlaySound(m_window, "nothing"), fnfErr);

        Deliver("Talk", Talk(5, ")gong")); // Not cached yet: fetched, nothing plays.
        EXPECT_EQ(lastSample(), 0);
        std::string url = http.Url("/media/gong.wav");
        // A successful open with a reference means the picture of the cache is complete for this
        // URL. The reference is closed at once, since the Talk line that follows opens the sound
        // by itself.
        ASSERT_TRUE(testsupport::PumpCacheUntil([&] {
            CaRef ref = 0;
            if (CaOpen(kDlSound, url.c_str(), &ref, nullptr, nullptr, nullptr, 0, nullptr, nullptr, false, false) != noErr || !ref)
                return false;
            CaClose(ref);
            return true;
        }));
        Deliver("Talk", Talk(5, ")gong"));
        EXPECT_EQ(lastSample(), (0xC0 - 128) * 256);
        // Neither sound line left a balloon over the user, whether it played at once, was waiting
        // for the cache or came from it.
        EXPECT_EQ(chat::FindUser(m_record, 5)->balloonsHead, nullptr);
        StopSounds();
    }
    CaTerminate();
    shell::SndShutdown();
}

// The cursor shows what a click would do: another user, a spot... the entry line, or nothing.
TEST_F(CwUsersTest, TheCursorShowsWhatLiesUnderTheMouse)
{
    Enter(1, "Me", 100, 200);
    Enter(5, "Zed", 300, 200);
    SelectWindow(m_window);
    // LocalToGlobal works in the current port, so the window's port is set first and the saver
    // restores the old one. The mouse takes global coordinates. The cursor is read after a
    // heartbeat, which is when it follows the new position.
    auto cursorAt = [&](Point local) {
        platform::PortSaver saver;
        SetPortWindowPort(m_window);
        LocalToGlobal(&local);
        m_screen->MoveMouse(local);
        (void)m_screen->TakeEvents(mUpMask | mDownMask);
        (void)chat::Heartbeat(m_window);
        return platform::CurrentCursor();
    };
    auto same = [](Cursor const& a, Cursor const* b) { return b && std::memcmp(&a, b, sizeof a) == 0; };
    Rect view = (*m_record)->viewRect;
    Rect entry = (*m_record)->entryRect;
    Cursor arrow;
    GetQDGlobalsArrow(&arrow);
    // The points are in the window, so the view's corner is added to room coordinates. Another
    // user and the entry line have cursors of their own, while the own avatar and the floor share
    // the arrow, because a click on either walks.
    struct Case {
        char const* name;
        Point at;
        Cursor const* cursor;
    } const cases[] = {
        { "another user", { int16_t(view.top + 180), int16_t(view.left + 300) }, *GetCursor(128) },
        { "the own avatar wearing nothing: a click walks", { int16_t(view.top + 180), int16_t(view.left + 100) }, &arrow },
        { "the entry line", { int16_t((entry.top + entry.bottom) / 2), int16_t(entry.left + 20) }, *GetCursor(129) },
        { "the empty floor", { int16_t(view.top + 20), int16_t(view.left + 600) }, &arrow },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(same(cursorAt(c.at), c.cursor));
    }
}

TEST_F(CwUsersTest, MovesCarryTheAvatarAndItsBalloons)
{
    Enter(5, "Mover", 200, 200, 0x00FF00);
    Deliver("Talk", Talk(5, "moving"));
    cwChatRec* b = chat::FindUser(m_record, 5)->balloonsHead;
    ASSERT_TRUE(b && b->placed);
    // A copy, because the move shifts the same balloon in place. The user goes from 200, 200 to
    // 260, 230, so the balloon must shift by 60 and 30.
    Rect first = b->balloonRect;
    std::vector<uint8_t> move = Id(5);
    WorldPutU16(move, 260);
    WorldPutU16(move, 230);
    Deliver("UsMv", move);
    EXPECT_EQ(b->balloonRect.left - first.left, 60);
    EXPECT_EQ(b->balloonRect.top - first.top, 30);
    EXPECT_TRUE(PtInRgn({ 230 - 27, 260 }, chat::FindUser(m_record, 5)->region));
    // The old face spot must leave the region, or clicks there would still hit the user.
    EXPECT_FALSE(PtInRgn({ 200 - 27, 200 }, chat::FindUser(m_record, 5)->region));
    uint32_t green = ViewPixel(260, 230 - 27);
    EXPECT_GT((green >> 8) & 0xFF, 0xC0u);
}

// ---- Balloons --------------------------------------------------------------------------------------

TEST_F(CwUsersTest, BalloonsLastByLengthOneAtATimeAndFixedOnesAtOnce)
{
    Enter(5, "Timer");
    Deliver("Talk", Talk(5, "ten chars!"));
    Deliver("Talk", Talk(5, "twenty characters ok"));
    Deliver("Talk", Talk(5, "@50,50 pinned"));
    CwUserRec* u = chat::FindUser(m_record, 5);
    cwChatRec* ten = u->balloonsHead;
    cwChatRec* twenty = ten->next;
    cwChatRec* pinned = twenty->next;
    EXPECT_TRUE(ten->started);
    // Showing time grows with the text: 10 characters last 180 ticks and 20 last 220, four more
    // for each added character. It is counted from the moment the balloon is shown.
    EXPECT_EQ(ten->expiry, 1000u + 180u);
    EXPECT_FALSE(twenty->placed);
    EXPECT_TRUE(pinned->placed); // Fixed: shown at once.
    // The time must be exceeded and not just reached: at 1180 the balloon stays, at 1181 it goes.
    g_now = 1180;
    Deliver("LMsg", { 0 });
    EXPECT_EQ(u->balloonsHead, ten); // Not past its time yet.
    g_now = 1181;
    Deliver("LMsg", { 0 });
    ASSERT_EQ(u->balloonsHead, twenty);
    EXPECT_TRUE(twenty->placed);
    // The second balloon's time starts when it is shown at 1181, not when its line arrived at
    // 1000, so it runs until 1401.
    EXPECT_EQ(twenty->expiry, 1181u + 220u);
    // While its line is being spoken, a balloon past its time stays.
    maPrefs->settings.speechOn = 1;
    // Marked by hand as being spoken on the application's channel, so the busy hook decides. At
    // 5000 its time is long over, and it goes only when the hook reports that the channel is
    // quiet.
    twenty->speaking = 1;
    twenty->sharedChannel = 1;
    SpeechChannel app = reinterpret_cast<SpeechChannel>(0x5678);
    chat::SetAppSpeechChannel(&app);
    g_busy = 1;
    g_now = 5000;
    Deliver("LMsg", { 0 });
    EXPECT_EQ(u->balloonsHead, twenty);
    g_busy = 0;
    Deliver("LMsg", { 0 });
    EXPECT_NE(u->balloonsHead, twenty);
    chat::SetAppSpeechChannel(nullptr);
}

TEST_F(CwUsersTest, SignsStayUntilAnotherBalloonFollows)
{
    Enter(5, "Signer");
    Deliver("Talk", Talk(5, "^For sale"));
    CwUserRec* u = chat::FindUser(m_record, 5);
    cwChatRec* sign = u->balloonsHead;
    ASSERT_TRUE(sign && sign->placed);
    g_now = 100000;
    Deliver("LMsg", { 0 });
    EXPECT_EQ(u->balloonsHead, sign);
    // The highest tick value stands for no end, so the passing of time alone does not remove a
    // sign.
    EXPECT_EQ(sign->expiry, 0xFFFFFFFFu);
    Deliver("Talk", Talk(5, "next"));
    // The sign gives way as soon as the next balloon arrives, with the clock unchanged.
    EXPECT_NE(u->balloonsHead, sign);
    // A fixed sign stays while only fixed signs follow it.
    Deliver("Talk", Talk(5, "@100,100 ^pinned sign"));
    Deliver("Talk", Talk(5, "@300,100 ^another pinned sign"));
    g_now = 200000;
    Deliver("LMsg", { 0 });
    int pinned = 0;
    // Counts just the fixed signs, since other balloons may share the list. Neither of the two
    // pushes the other out, although one follows the other.
    for (cwChatRec* b = u->balloonsHead; b; b = b->next)
        pinned += b->fixedPos && b->style == kCwSign;
    EXPECT_EQ(pinned, 2);
}

TEST_F(CwUsersTest, BalloonSizesPositionsAndColours)
{
    Enter(5, "Dark", 300, 300, 0x202020);
    Enter(6, "Light", 600, 300, 0xF0F0F0);
    Deliver("Talk", Talk(5, "short"));
    Deliver("Talk", Talk(6, "a line long enough to wrap over several lines here"));
    cwChatRec* one = chat::FindUser(m_record, 5)->balloonsHead;
    cwChatRec* wrapped = chat::FindUser(m_record, 6)->balloonsHead;
    ASSERT_TRUE(one->placed && wrapped->placed);
    {
        // TextWidth measures with the current port's font, so the view is made current with the
        // same font and size the balloon uses. The saver restores the previous port before the
        // pixel checks.
        platform::GWorldSaver saver;
        SetGWorld((*(*m_record)->room)->view, nullptr);
        TextFont(1);
        TextSize(10);
        TextFace(0);
        EXPECT_EQ(one->balloonRect.right - one->balloonRect.left, TextWidth("short", 0, 5) + 18);
    }
    EXPECT_EQ(wrapped->balloonRect.right - wrapped->balloonRect.left, 112);
    // Above right of the anchor: left = h + 800/33 truncated.
    EXPECT_EQ(one->balloonRect.left, 300 + 24);
    // Text is white on a dark balloon and black on a light one.
    EXPECT_LT(chat::BalloonBrightness({ 0x2020, 0x2020, 0x2020 }), kCwLightThreshold);
    EXPECT_GE(chat::BalloonBrightness({ 0xF0F0, 0xF0F0, 0xF0F0 }), kCwLightThreshold);
    EXPECT_EQ(chat::BalloonBrightness({ 0, 0, 65535 }), 10922); // Blue counts half, as written.
    Rect inner = one->balloonRect;
    // Moves 12 pixels in from each side, so that a white pixel found here belongs to the text and
    // not to the balloon's edge.
    InsetRect(&inner, 12, 12);
    bool white = false;
    for (int16_t h = inner.left; h < inner.right; ++h)
        for (int16_t v = inner.top; v < inner.bottom; ++v)
            white = white || (ViewPixel(h, v) & 0xFFFFFF) == 0xFFFFFF;
    EXPECT_TRUE(white);
    // A balloon near the top is pushed down to 0.
    Enter(7, "Top", 100, 10);
    Deliver("Talk", Talk(7, "up here"));
    ASSERT_TRUE(chat::FindUser(m_record, 7)->balloonsHead->placed);
    EXPECT_EQ(chat::FindUser(m_record, 7)->balloonsHead->balloonRect.top, 0);
}

TEST_F(CwUsersTest, AFullRoomMakesBalloonsWaitAndAFloodIsCapped)
{
    // Crowded talkers: the balloons that are placed never overlap.
    for (uint32_t id = 20; id < 32; ++id)
        Enter(id, "T" + std::to_string(id), int16_t(200 + (id % 4) * 30), int16_t(150 + (id / 4 % 3) * 30));
    // The twelve lines are sent without pumping in between, so they reach the client together and
    // compete for places around users only 30 pixels apart.
    for (uint32_t id = 20; id < 32; ++id)
        m_world.Send(WorldCode("Talk"), Talk(id, "a line of some length " + std::to_string(id)));
    Deliver("LMsg", { 0 });
    std::vector<Rect> placed;
    for (CwUserRec* u = (*m_record)->usersHead; u; u = u->next)
        for (cwChatRec* b = u->balloonsHead; b; b = b->next)
            if (b->placed)
                placed.push_back(b->dispRect);
    // With one balloon placed, or none, the overlap check below would compare nothing and pass.
    EXPECT_GT(placed.size(), 3u);
    for (size_t i = 0; i < placed.size(); ++i)
        for (size_t j = i + 1; j < placed.size(); ++j) {
            Rect both;
            EXPECT_FALSE(SectRect(&placed[i], &placed[j], &both)) << i << " and " << j;
        }
    // A sign of the server covering the whole room leaves no place: a new balloon waits.
    Enter(5, "Talker", 375, 200);
    cwChatRec* wall = CwNewBalloon();
    wall->style = kCwSign;
    // The flags are set by hand so that the balloon counts as already placed and running, and its
    // rectangle is not worked out again. Appending it with a null user puts it in the room's own
    // list, which owns it from then on.
    wall->fixedPos = wall->placed = wall->dispComputed = wall->started = 1;
    wall->balloonRect = wall->dispRect = { 0, 0, 384, 750 };
    CwAppendBalloon(m_record, nullptr, wall);
    Deliver("Talk", Talk(5, "no room for me"));
    cwChatRec* waiting = chat::FindUser(m_record, 5)->balloonsHead;
    EXPECT_FALSE(waiting->placed);
    // Its time has not started either, so waiting for a place costs a balloon nothing of its
    // showing time.
    EXPECT_FALSE(waiting->started);
    // A flood keeps at most 20 waiting balloons in a list; the log keeps every line.
    for (int i = 0; i < 30; ++i)
        m_world.Send(WorldCode("Talk"), Talk(5, "flood " + std::to_string(i)));
    Deliver("LMsg", { 0 });
    int count = 0;
    for (cwChatRec* b = chat::FindUser(m_record, 5)->balloonsHead; b; b = b->next)
        ++count;
    // One waiting line and 30 more make 31, of which 20 remain. The newest is still at the tail,
    // so older ones were dropped; the log is separate and still has "flood 0".
    EXPECT_EQ(count, kCwMaxWaitingBalloons);
    EXPECT_TRUE(Logged(m_window, "Talker: flood 0"));
    EXPECT_EQ(Text(chat::FindUser(m_record, 5)->balloonsTail), "flood 29");
    // Once the wall goes, the oldest waiting balloon takes its place.
    CwFreeBalloonList(m_record, &(*m_record)->freeBalloonsHead, &(*m_record)->freeBalloonsTail, true);
    Deliver("LMsg", { 0 });
    EXPECT_TRUE(chat::FindUser(m_record, 5)->balloonsHead->placed);
    // A balloon larger than the room does not block its list: it is moved into the room.
    Rect r;
    uint8_t huge[256];
    huge[0] = 255;
    std::memset(huge + 1, 'w', 255);
    std::memset(huge + 1, 'W', 255);
    maPrefs->settings.balloonTextSize = 24;
    // An empty region means that no place is taken, so just the balloon's own size decides. At
    // size 24 its 255 wide letters need more height than the room has, and the rectangle is moved
    // to top 0 while its sides stay within 0 and 750.
    RgnHandle none = NewRgn();
    EXPECT_TRUE(cwCalcBalloonRect(m_window, huge, { 300, 700 }, none, &r));
    EXPECT_EQ(r.top, 0);
    EXPECT_GE(r.left, 0);
    EXPECT_LE(r.right, 750);
    DisposeRgn(none);
}

}
