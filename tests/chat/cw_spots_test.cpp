// Spots at work through the test world, a description served on loopback, the real cache and
// decoders and the room view's pixels: clicks by spot kind, the world's 'SpSt' and 'RmLk', the
// action queue under a clock of the test's, and what entering a state shows.

#include "chat/cw_served_room.h"
#include "platform/event/event.h"
#include "platform/event/event_wait.h"

#include "chat/cw_connect.h"
#include "chat/cw_roomdesc.h"
#include "chat/cw_spots.h"
#include "props/image_object.h"
#include "support/picture_files.h"

#include <png.h>

using namespace testsupport;

namespace {

// A solid PNG of size x size in colour rgb.
std::string SolidPNG(int size, uint32_t rgb)
{
    // The rows are one flat run of samples, three bytes a pixel in the order red, green, blue,
    // with no filter byte between rows; rgb 0x0000FF therefore becomes 00 00 FF, pure blue.
    PngSpec spec { size, size, PNG_COLOR_TYPE_RGB, 8, false, {}, {}, {} };
    for (int i = 0; i < size * size; ++i) {
        spec.rows.push_back(uint8_t(rgb >> 16));
        spec.rows.push_back(uint8_t(rgb >> 8));
        spec.rows.push_back(uint8_t(rgb));
    }
    std::vector<uint8_t> bytes = EncodePNG(spec);
    // Built from the iterator pair rather than from a C string, so the zero bytes inside a PNG do
    // not cut it short.
    return std::string(bytes.begin(), bytes.end());
}

// Room 1: one spot of each kind along the top, a chain of four spots below.
constexpr char const* kSpotsRoom =
    "<roomdesc background=bg.png width=512 height=384>\r"
    "<spot id=1 poly=10,10:60,10:60,60:10,60></spot>\r"
    "<spot id=2 nomove pasg=2 poly=70,10:120,10:120,60:70,60></spot>\r"
    "<spot id=3 lock trgt=5 poly=130,10:180,10:180,60:130,60></spot>\r"
    "<spot id=5 closable pasg=3 poly=190,10:240,10:240,60:190,60>"
    "<state id=0></state>\r<state id=1></state>\r</spot>\r"
    "<spot id=6 nomove toggle trgt=7 poly=250,10:300,10:300,60:250,60></spot>\r"
    "<spot id=7 nomove poly=310,10:374,10:374,74:310,74>"
    "<state id=0><img src=off.png></img></state>\r"
    "<state id=1><img src=on.png xoffst=5 yoffst=-3></img>\r<roomlight val=50></roomlight>\r</state>\r"
    "<state id=2></state>\r</spot>\r"
    "<spot id=8 nomove toggle global trgt=7 poly=380,10:430,10:430,60:380,60></spot>\r"
    "<spot id=9 closable pasg=\"http://127.0.0.1:1/\" poly=440,10:490,10:490,60:440,60>"
    "<state id=0></state>\r<state id=1></state>\r</spot>\r"
    "<spot id=20 poly=10,200:60,200:60,250:10,250>"
    "<state id=0></state>\r"
    "<state id=1 pause=60 increment trgt=21></state>\r</spot>\r"
    "<spot id=21 poly=70,200:120,200:120,250:70,250>"
    "<state id=0></state>\r"
    "<state id=1 increment trgt=22></state>\r</spot>\r"
    "<spot id=22 poly=130,200:180,200:180,250:130,250>"
    "<state id=0></state>\r"
    "<state id=1 increment trgt=23></state>\r</spot>\r"
    "<spot id=23 poly=190,200:240,200:240,250:190,250>"
    "<state id=0></state>\r<state id=1></state>\r</spot>\r"
    "<spot id=30 poly=300,200:364,200:364,264:300,264>"
    "<state id=0 livedata><img src=cam.png></img></state>\r"
    "<state id=1 livedata><img src=cam2.png></img></state>\r</spot>\r"
    "<spot id=31 poly=400,200:464,200:464,264:400,264>"
    "<state id=0><img src=cam.png></img></state>\r</spot>\r"
    "</roomdesc>\r";

// The tests move this by hand, so the queue's pauses run out exactly when a test says and not with
// real time.
uint32_t g_ticks = 1000;
uint32_t TestClock()
{
    return g_ticks;
}

// Serves the room description and its pictures on loopback and puts the tick clock under the
// test's control. A test calls LogOn first; Spot and State have nothing to find until the room has
// been read.
class CwSpotsTest : public CwServedRoomFixture {
protected:
    void SetUp() override
    {
        // The base comes first: the server and the window used below are its members.
        CwServedRoomFixture::SetUp();
        m_http.ServeFile("/media/spots.rmd", kSpotsRoom, 1700000000);
        m_http.ServeFile("/media/bg.png", SolidPNG(512, 0x808080), 1700000000);
        m_http.ServeFile("/media/off.png", SolidPNG(20, 0x0000FF), 1700000000);
        m_http.ServeFile("/media/on.png", SolidPNG(20, 0xFF0000), 1700000000);
        m_http.ServeFile("/media/cam.png", SolidPNG(16, 0x00FF00), 1700000000);
        m_http.ServeFile("/media/cam2.png", SolidPNG(16, 0x00FFFF), 1700000000);
        CwOpenLog(m_window);
        // The counter outlives a single test, and the wrap test leaves it at 0x2C, so it goes back
        // to 1000 before the clock is installed.
        g_ticks = 1000;
        platform::SetTestClock({ .ticks = TestClock });
    }

    void TearDown() override
    {
        // The test clock is taken out before the base tears down, so it does not carry over into a
        // later test.
        platform::SetTestClock({});
        CwServedRoomFixture::TearDown();
    }

    // The condition never holds, so Run goes on to its limit of 40. This is for checks that
    // something did not happen, where there is no event to wait for.
    void Settle() { Run([] { return false; }, 40); }

    void LogOn()
    {
        // All three rooms share one description, so a walk through a door to room 2 or 3 ends
        // among the same spots.
        m_world.ServeRooms({ { 1, 512, 384, "Spots", "spots.rmd", 0 }, { 2, 512, 384, "Two", "spots.rmd", 0 },
            { 3, 512, 384, "Three", "spots.rmd", 0 } });
        ASSERT_EQ(CwOpenConnection(m_window, ("brelm://" + m_world.Address() + "/").c_str()), noErr);
        // Logging on counts as done when the client has its own id, spot 7's first picture is
        // decoded and the background is drawn. Spot(7) is tested before it is dereferenced because
        // the description arrives later than the id.
        ASSERT_TRUE(Run([&] { return (*m_record)->ownID != 0 && Spot(7) && Spot(7)->states->picture
                                  && (*Room())->backgroundDrawn; }))
            << ::testing::PrintToString(LogLines(m_window));
        Settle();
    }

    // Looked up afresh at each call, so a test does not hold on to a spot across a change of room.
    CwSpotRec* Spot(int16_t id) const { return chat::FindSpot(m_record, id); }
    // An unknown spot gives -99, a value no state in this room has, so a comparison fails instead
    // of reading through a null pointer.
    int16_t State(int16_t id) const { return Spot(id) ? Spot(id)->currentState : -99; }

    // A click at a point of the room (room coordinates), as the window tracker hands it over.
    void Click(int16_t h, int16_t v, EventModifiers modifiers = 0)
    {
        // LocalToGlobal converts from the current port, so the window's port has to be current;
        // the saver puts the former one back on return.
        platform::PortSaver saver;
        SetPortWindowPort(m_window);
        Rect view = (*m_record)->viewRect;
        EventRecord event {};
        event.what = mouseDown;
        event.modifiers = modifiers;
        // A Point holds v before h. Room coordinates count from the view's corner, so Click(30,
        // 40) lands 40 below view.top and 30 right of view.left.
        event.where = { int16_t(view.top + v), int16_t(view.left + h) };
        LocalToGlobal(&event.where);
        Boolean handled = false;
        (void)cwEvMouseDown(m_window, inContent, &event, &handled); // Ignored: always noErr.
    }

    // The messages the world received since index from.
    std::vector<WorldMessageRec> Since(size_t from) const
    {
        // The start is clamped to the number received, so an index past the end gives an empty
        // list. The result is a copy and does not change when further messages come in.
        auto const& all = m_world.Received();
        return std::vector<WorldMessageRec>(all.begin() + long(std::min(from, all.size())), all.end());
    }

};

using Bytes = std::vector<uint8_t>;

// The first n bytes of a payload as the world received it (frames are padded with zeros).
Bytes Head(Bytes const& payload, size_t n)
{
    // A payload shorter than n comes back whole and then compares unequal to the longer expected
    // bytes, so a truncated message still fails the test.
    return Bytes(payload.begin(), payload.begin() + long(std::min(n, payload.size())));
}

// ---- Clicks ------------------------------------------------------------------------------------

TEST_F(CwSpotsTest, ClicksDoWhatEachKindOfSpotSays)
{
    LogOn();
    struct Case {
        char const* name;
        int16_t h, v;
        std::vector<std::pair<uint32_t, Bytes>> sent;
    };
    // The cases run in order on one connection. Numbers are big-endian pairs: the walk to 30,40
    // sends 0,30,0,40, and the lock button sends state 1, spot 5 and that door's room 3 in its
    // last six bytes. The local toggle takes spot 7 from 0 to 2, and the global one after it is
    // expected to ask for state 0.
    std::vector<Case> const cases = {
        { "walkable", 30, 40, { { WorldCode("UsMv"), { 0, 30, 0, 40 } } } },
        { "nomove door", 90, 30, { { WorldCode("RmRq"), { 0, 2 } } } },
        { "lock button", 150, 30, { { WorldCode("RmLk"), { 1, 0, 0, 1, 0, 5, 0, 3 } } } },
        { "local toggle", 270, 30, {} },
        { "global toggle", 400, 30, { { WorldCode("SpSt"), { 0, 0, 0, 0, 0, 7 } } } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "nomove door")
            m_world.ServeRooms({}); // The world keeps the client where it is.
        // Counted before each click, so a case sees the messages of its own click and not those of
        // logging on or of earlier cases.
        size_t before = m_world.Received().size();
        Click(c.h, c.v);
        Settle();
        auto got = Since(before);
        // Fatal, because the loop below uses one index for both lists.
        ASSERT_EQ(got.size(), c.sent.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].code, c.sent[i].first);
            EXPECT_EQ(Head(got[i].payload, c.sent[i].second.size()), c.sent[i].second);
        }
    }
    EXPECT_EQ(State(7), 2) << "the local toggle went to the highest state";
}

TEST_F(CwSpotsTest, AGlobalSwitchShowsNothingBeforeTheWorldsEcho)
{
    LogOn();
    // The point lies in spot 8, whose target is spot 7. The test world does not answer by itself,
    // so the state can change only after the Send below.
    Click(400, 30);
    Settle();
    EXPECT_EQ(State(7), 0);
    m_world.Send(WorldCode("SpSt"), { 0, 0, 0, 1, 0, 7 });
    ASSERT_TRUE(Run([&] { return State(7) == 1; }));
}

TEST_F(CwSpotsTest, AClosableDoorShutFromTheOtherSideNeitherWalksNorLeads)
{
    LogOn();
    // Names room 3, and spot 5 closes because its pasg is 3. The next message shuts spot 9
    // directly, by its id.
    m_world.Send(WorldCode("RmLk"), { 0, 3, 1 });
    m_world.Send(WorldCode("SpSt"), { 1, 0, 0, 1, 0, 9 });
    ASSERT_TRUE(Run([&] { return State(5) == 1 && State(9) == 1; }));
    EXPECT_TRUE(CwSpotLocked(m_window, 5));
    // Taken once for both halves of the test: after the shut doors have sent nothing, the first
    // message from this index on must be the walk through the reopened one.
    size_t before = m_world.Received().size();
    Click(210, 30); // The door to room 3.
    Click(460, 30); // A locked door with a link.
    Settle();
    EXPECT_TRUE(Since(before).empty());
    // The same message with a last byte of 0 opens the door again, back to state 0.
    m_world.Send(WorldCode("RmLk"), { 0, 3, 0 });
    ASSERT_TRUE(Run([&] { return State(5) == 0; }));
    Click(210, 30);
    Settle();
    auto got = Since(before);
    // At least two rather than exactly two, because entering the new room makes the client send
    // more.
    ASSERT_GE(got.size(), 2u) << "open again: the walk and the room request (then the new room's own)";
    EXPECT_EQ(got[0].code, WorldCode("UsMv"));
    EXPECT_EQ(got[1].code, WorldCode("RmRq"));
}

TEST_F(CwSpotsTest, LockSpotAsksForWhatItIsToldWhateverTheRoomsFlag)
{
    LogOn();
    (*Room())->locked = 1; // The room's flag disagrees with the door's state.
    // Three calls follow and one message is expected: spot 1 has no closable attribute and spot 99
    // does not exist, so both are refused with paramErr and nothing goes out.
    size_t before = m_world.Received().size();
    EXPECT_EQ(CwLockSpot(m_window, 5, true), noErr);
    EXPECT_EQ(CwLockSpot(m_window, 1, true), paramErr) << "not closable";
    EXPECT_EQ(CwLockSpot(m_window, 99, true), paramErr) << "unknown";
    Settle();
    auto got = Since(before);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(Head(got[0].payload, 8), (Bytes { 1, 0, 0, 1, 0, 5, 0, 3 }));
    // The world's answer is what closes the door here; until it arrives, the request alone has not
    // been checked to change the state.
    m_world.Send(WorldCode("SpSt"), { 1, 0, 0, 1, 0, 5 });
    ASSERT_TRUE(Run([&] { return State(5) == 1; }));
    EXPECT_EQ(CwLockSpot(m_window, 5, true), noErr) << "already locked: nothing sent";
    Settle();
    // Still counted from the first index, so the total of 1 shows that the second request for the
    // same lock added no message.
    EXPECT_EQ(Since(before).size(), 1u);
}

// ---- The world's messages ----------------------------------------------------------------------

TEST_F(CwSpotsTest, WorldSpotStatesAndLocksAreReadWithinTheirPayload)
{
    LogOn();
    struct Case {
        char const* name;
        uint32_t code;
        Bytes payload;
        int16_t spot;
        int16_t state;
    };
    // Each case starts from the state the one before it left. With a first byte of 1, a nonzero
    // value means the highest state (5 gives 2) and zero means state 0; with 0 the value itself is
    // set and clamped to 0..2, so 9 gives 2 and 0xFFFD, read as -3, gives 0. The unknown spot and
    // the short payload leave spot 7 at 1.
    std::vector<Case> const cases = {
        { "toggle on", WorldCode("SpSt"), { 1, 0, 0, 5, 0, 7 }, 7, 2 },
        { "toggle off", WorldCode("SpSt"), { 1, 0, 0, 0, 0, 7 }, 7, 0 },
        { "set clamped high", WorldCode("SpSt"), { 0, 9, 0, 9, 0, 7 }, 7, 2 },
        { "set clamped low", WorldCode("SpSt"), { 0, 0, 0xFF, 0xFD, 0, 7 }, 7, 0 },
        { "set", WorldCode("SpSt"), { 0, 0, 0, 1, 0, 7 }, 7, 1 },
        { "unknown spot", WorldCode("SpSt"), { 0, 0, 0, 1, 0, 77 }, 7, 1 },
        { "short", WorldCode("SpSt"), { 0, 0, 0 }, 7, 1 },
        { "lock elsewhere", WorldCode("RmLk"), { 0, 3, 1 }, 5, 1 },
        { "lock of a room without doors here", WorldCode("RmLk"), { 0, 9, 1 }, 5, 1 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        m_world.Send(c.code, c.payload);
        Settle();
        EXPECT_EQ(State(c.spot), c.state);
    }
    // The seven 'SpSt' cases leave one such line between them, and the two 'RmLk' cases leave
    // none.
    EXPECT_EQ(LogCount("Exception processing spot state change"), 1u);
    EXPECT_EQ(LogCount("Exception processing room lock"), 0u);
    // Rooms 3 and 9 were locked above, neither of them this one, so this room's own flag must
    // still be clear.
    EXPECT_EQ((*Room())->locked, 0);
    m_world.Send(WorldCode("RmLk"), { 0, 1, 1 });
    ASSERT_TRUE(Run([&] { return (*Room())->locked != 0; }));
    EXPECT_EQ(State(5), 1) << "the lock of this room leaves its doors alone";
    // The ids have gaps: 1 to 3, 5 to 9, 20 to 23, 30 and 31 make 14 spots.
    EXPECT_EQ(CwGetSpotCount(m_window), 14) << "nothing was lost";
}

// ---- The queue ---------------------------------------------------------------------------------

TEST_F(CwSpotsTest, APauseHoldsBackItsChainWhichThenAdvancesALinkAPass)
{
    LogOn();
    // State 1 of spot 20 pauses for 60 ticks and then increments spot 21, whose state 1 increments
    // 22, whose state 1 increments 23.
    CwSetSpotState(m_record, 20, 1, 0);
    for (int pass = 0; pass < 5; ++pass) {
        g_ticks += 11; // 55 ticks: the pause of 60 has not run out.
        cwProcessActQue(m_record);
    }
    EXPECT_EQ(State(21), 0);
    // Now 1060, exactly 60 ticks after the state was entered; the due tick itself counts as run
    // out.
    g_ticks += 5;
    cwProcessActQue(m_record);
    EXPECT_EQ(State(21), 1) << "the first pass 60 ticks on";
    // The increment of 22 was queued during this pass, and an action queued during a pass waits
    // for the next one.
    EXPECT_EQ(State(22), 0);
    cwProcessActQue(m_record);
    EXPECT_EQ(State(22), 1);
    EXPECT_EQ(State(23), 0);
    cwProcessActQue(m_record);
    EXPECT_EQ(State(23), 1);
    // State 1 of spot 23 has no action of its own, so the chain ends with an empty queue.
    EXPECT_EQ((*m_record)->actionCount, 0);
}

// The loop sleeps while nothing happens, so a pause asks for a wake when it runs out and a queued
// action for the next pass.
TEST_F(CwSpotsTest, APauseAndAQueuedActionWakeTheLoopWhenDue)
{
    LogOn();
    CwSetSpotState(m_record, 20, 1, 0);
    // The pass runs at tick 1020, so a deadline of 1060 shows that the wake is counted from
    // entering the state; counted from the pass it would be 1080.
    g_ticks += 20;
    platform::EvStopWatcher(); // Drops the deadlines set so far: only the queue's are looked at.
    cwProcessActQue(m_record);
    EXPECT_TRUE(platform::EvDeadlineAtTick(1060)) << "the pause of 60 runs out at tick 1060";
    EXPECT_FALSE(platform::EvDeadlineAtTick(1061));
    g_ticks = 1060;
    cwProcessActQue(m_record);
    EXPECT_EQ(State(21), 1);
    // An action queued outside the queue's pass (a world's message, a script) runs at the next
    // pass, however long the loop would sleep otherwise.
    bool bounded = false;
    (void)platform::EvBoundWait(60000, &bounded); // Takes the pending-work mark already there.
    cwAddAction(m_record, kCwActSetState, 21, 22, 0, 1);
    // The loop offers to sleep 60000 and is held to 1, because an action is waiting.
    EXPECT_EQ(platform::EvBoundWait(60000, &bounded), 1);
    EXPECT_TRUE(bounded);
}

TEST_F(CwSpotsTest, TimersEndAcrossTheTickCountsWrap)
{
    LogOn();
    // 0xFFFFFFF0 plus 60 (0x3C) wraps to a due tick of 0x2C.
    g_ticks = 0xFFFFFFF0u;
    CwSetSpotState(m_record, 20, 1, 0);
    // Before the wrap the due tick (0x2C) reads as long past to a plain comparison.
    g_ticks = 0xFFFFFFFFu;
    cwProcessActQue(m_record);
    EXPECT_EQ(State(21), 0);
    g_ticks = 0x10; // 32 ticks later.
    cwProcessActQue(m_record);
    EXPECT_EQ(State(21), 0);
    // The unsigned difference 0x2C - 0xFFFFFFF0 is 0x3C, or 60, so elapsed time comes out right
    // across the wrap.
    g_ticks = 0x2C; // 60 ticks later.
    cwProcessActQue(m_record);
    EXPECT_EQ(State(21), 1);
}

TEST_F(CwSpotsTest, TheQueueHoldsTwentyAndWaitsWhileTheRoomIsEdited)
{
    LogOn();
    // One more than the queue has room for: the last action is dropped and logged, and the twenty
    // before it stay.
    for (int i = 0; i < 21; ++i)
        cwAddAction(m_record, kCwActIncrement, 1, 20, 0, 0);
    EXPECT_EQ((*m_record)->actionCount, kCwActionSlots);
    EXPECT_EQ(LogCount("action queue full"), 1u);
    (*m_record)->roomEditorWindow = m_window; // Stands for an open room editor.
    // With the editor open the pass must neither run nor discard anything, so the full queue is
    // still there afterwards.
    cwProcessActQue(m_record);
    EXPECT_EQ(State(20), 0);
    EXPECT_EQ((*m_record)->actionCount, kCwActionSlots);
    (*m_record)->roomEditorWindow = nullptr;
    cwProcessActQue(m_record);
    EXPECT_EQ(State(20), 1) << "the first increment; the rest find it at the highest state";
    // Spot 20 has two states, so nineteen of the twenty increments change nothing. Had they
    // entered state 1 again, each would have queued its timer and increment once more and the
    // count would exceed 2.
    EXPECT_EQ((*m_record)->actionCount, 2) << "what state 1 queued: its timer and its increment";
}

TEST_F(CwSpotsTest, OperationsKeepWithinTheStatesAndIgnoreUnknownSpots)
{
    LogOn();
    CwDecrementSpot(m_record, 7, 0);
    EXPECT_EQ(State(7), 0);
    // Three steps up from 0 in a spot with states 0 to 2: the third has nowhere to go and leaves
    // it at 2. The inversion after them goes from the highest state back to 0.
    CwIncrementSpot(m_record, 7, 0);
    CwIncrementSpot(m_record, 7, 0);
    CwIncrementSpot(m_record, 7, 0);
    EXPECT_EQ(State(7), 2);
    CwInvrtToggleSpot(m_record, 7, 0);
    EXPECT_EQ(State(7), 0);
    CwIncrementSpot(m_record, 99, 0);
    size_t before = m_world.Received().size();
    // A last argument of 1 sends the change to the world instead of making it here, so the state
    // stays at 0 and one message goes out.
    CwIncrementSpot(m_record, 7, 1);
    Settle();
    EXPECT_EQ(State(7), 0) << "asked of the world only";
    ASSERT_EQ(Since(before).size(), 1u);
    Rect box;
    EXPECT_EQ(CwGetSpotBoundRect(m_window, 7, &box), noErr);
    EXPECT_EQ(box.left, 310);
    EXPECT_EQ(CwGetSpotBoundRect(m_window, 99, &box), paramErr);
    int16_t dest = 0;
    EXPECT_EQ(CwGetSpotDestRoom(m_window, 5, &dest), noErr);
    EXPECT_EQ(dest, 3);
    // The index counts from 0 in the order of the description: index 1 is spot 2, and index 14 is
    // one past the last of the 14 spots.
    EXPECT_EQ(CwGetIdxSpot(m_window, 1), 2);
    EXPECT_EQ(CwGetIdxSpot(m_window, 14), -1);
    // An unknown spot reads as state 0, so this call alone cannot tell it from a spot that is in
    // state 0.
    EXPECT_EQ(CwGetSpotState(m_window, 99), 0);
}

// ---- What a state shows ------------------------------------------------------------------------

TEST_F(CwSpotsTest, AStatesPictureShowsCentredWithItsOffsetsInTheRoomLight)
{
    LogOn();
    Redraw();
    // The spot's box is 310..374 x 10..74: a 20-pixel picture's corner at 332,32.
    EXPECT_EQ(ViewPixel(332, 32) & 0xFFFFFF, 0x0000FFu);
    CwSetSpotState(m_record, 7, 1, 0);
    // The picture of state 1 is waited for before drawing, since the pixel checks below need it
    // decoded.
    ASSERT_TRUE(Run([&] { return Spot(7)->states->next->picture != nullptr; }));
    Redraw();
    EXPECT_EQ((*Room())->roomLight, 50);
    // Moved by 5 and -3: the red picture at 337..357 x 29..49, dimmed to half.
    uint32_t red = ViewPixel(337, 29) & 0xFFFFFF;
    // Full red 255 at a room light of 50 is about 127, or 0x7F; one step either way is allowed for
    // rounding.
    EXPECT_GE(red >> 16, 0x7Eu);
    EXPECT_LE(red >> 16, 0x80u);
    EXPECT_EQ(red & 0xFFFF, 0u);
    EXPECT_NE(ViewPixel(336, 29) & 0xFF0000, red & 0xFF0000) << "left of the moved picture";
}

TEST_F(CwSpotsTest, ALivePictureIsFetchedAgainInFullAndTheOldOneShowsMeanwhile)
{
    LogOn();
    // The description has cam2.png fetched once already for state 1, so a refetch shows only as a
    // count above this one.
    size_t first = m_http.RequestCount("/media/cam2.png");
    CwStateRec* zero = Spot(30)->states;
    CwStateRec* one = zero->next;
    // Both pictures have to be in place first; otherwise a first arrival could be taken for the
    // refetch.
    ASSERT_TRUE(Run([&] { return zero->picture && one->picture; }));
    ImageObject* shown = zero->picture;
    ASSERT_EQ(Spot(31)->states->picture, shown) << "another spot shows the same picture";
    CwSetSpotState(m_record, 30, 1, 0);
    // Entering the live state hands the shown picture from state 0 to state 1, in place of the one
    // state 1 had loaded, and leaves state 0 with none.
    EXPECT_EQ(one->picture, shown) << "the old picture stays until the new one arrives";
    EXPECT_EQ(zero->picture, nullptr);
    ASSERT_TRUE(Run([&] { return m_http.RequestCount("/media/cam2.png") > first && one->picture != shown; }));
    auto requests = m_http.Requests();
    // Searched from the newest request back, so the one examined is the refetch and not the first
    // load; the wait above guarantees that there is one.
    for (auto it = requests.rbegin(); it != requests.rend(); ++it)
        if (it->target == "/media/cam2.png") {
            EXPECT_FALSE(it->HasHeader("If-Modified-Since")) << "fetched in full";
            break;
        }
    Redraw();
    // A 16-pixel picture centred in the box 300..364 x 200..264 covers 324..340 x 224..240, so
    // 332,232 is in its middle. The same sum for spot 31 gives 432,232.
    EXPECT_EQ(ViewPixel(332, 232) & 0xFFFFFF, 0x00FFFFu);
    // Spots 30 and 31 shared one image object, so replacing it in one must not free it under the
    // other.
    EXPECT_EQ(Spot(31)->states->picture, shown) << "the picture given up stays with the spot still showing it";
    EXPECT_EQ(ViewPixel(432, 232) & 0xFFFFFF, 0x00FF00u);
}

}
