// The 3-D view: the walk as a pure function, then a served 3-D room in a window: its layout,
// its frames (drawn only when something changed), what a held arrow sends the world, and the
// way back to the 2-D layout.

#include "room3d/cw_view.h"

#include "chat/cw_connect.h"
#include "chat/cw_protocol.h"
#include "chat/cw_room.h"
#include "chat/cw_room3d.h"
#include "chat/cw_served_room.h"
#include "chat/cw_users.h"
#include "platform/event/event.h"
#include "platform/gl/agl.h"
#include "room3d/cw_obj.h"
#include "room3d/cw_terrain.h"
#include "support/picture_files.h"
#include "support/world_occupants.h"

#include <png.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Gives a state that has already had its first pass, so the next Navigate() call may move it. A
// fully zeroed state behaves otherwise: its first call only takes note of the tick and the mouse.
room3d::NavStateRec Start(float yaw = 0, float pitch = 0)
{
    room3d::NavStateRec s {};
    s.pos[1] = 0.875f;
    s.yaw = yaw;
    s.pitch = pitch;
    s.lastTick = 100;
    return s;
}

// Passes one tick apart with the keys held; whether any moved.
bool Hold(room3d::NavStateRec& s, room3d::NavKeysRec keys, int ticks, CwGroundPlainCls const* ground = nullptr)
{
    // The result is gathered with |= on purpose: it does not short-circuit, so each pass runs even
    // after one has moved. The mouse handed in is the last one seen, so no pass turns the view.
    // Navigate() must store the tick it is given, or lastTick + 1 would not advance.
    bool moved = false;
    for (int i = 0; i < ticks; ++i)
        moved |= room3d::Navigate(s, s.lastTick + 1, s.lastMouse, keys, ground);
    return moved;
}

// Each case walks 60 single ticks from (0, 0.875, 0). The expected values fix the axes: yaw 0
// faces -z, yaw 90 faces +x, and y is up.
TEST(CwNavigate, ArrowsWalkTheUserAndTheEyeFollows)
{
    struct Case {
        char const* name;
        float yaw, pitch;
        room3d::NavKeysRec keys;
        float x, y, z;
    };
    float const walked = 60 * kCwStepPerTick; // 4.4704
    Case const cases[] = {
        { "up at yaw 0", 0, 0, { true, false, false, false }, 0, 0.875f, -walked },
        { "down at yaw 0", 0, 0, { false, true, false, false }, 0, 0.875f, walked },
        { "up at yaw 90", 90, 0, { true, false, false, false }, walked, 0.875f, 0 },
        { "left at yaw 0", 0, 0, { false, false, true, false }, -walked, 0.875f, 0 },
        { "right at yaw 0", 0, 0, { false, false, false, true }, walked, 0.875f, 0 },
        // Up and left: left's direction, up's climb (looking up, pitch 350).
        { "up with left", 0, 350, { true, false, true, false }, -walked, 0.875f + walked * float(std::sin(10 * M_PI / 180)), 0 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        room3d::NavStateRec s = Start(c.yaw, c.pitch);
        EXPECT_TRUE(Hold(s, c.keys, 60));
        EXPECT_NEAR(s.pos[0], c.x, 1e-3);
        EXPECT_NEAR(s.pos[1], c.y, 1e-3);
        EXPECT_NEAR(s.pos[2], c.z, 1e-3);
        // The eye has the user's place with kCwEyeHeight added to y, whichever way the user
        // walked.
        EXPECT_NEAR(s.camera[1], s.pos[1] + kCwEyeHeight, 1e-5);
        // Exact comparison is right here: a step copies the view's yaw and pitch into the user's
        // angles without arithmetic. The order is pitch at index 0, yaw at index 1.
        EXPECT_EQ(s.angles[1], c.yaw);
        EXPECT_EQ(s.angles[0], c.pitch);
    }
}

TEST(CwNavigate, GroundsTurnsStallsAndTheFirstPass)
{
    {
        // Looking straight down without a terrain: never below -100.
        room3d::NavStateRec s = Start(0, 90);
        // Pitch 90 is straight down. 6000 ticks at about 0.0745 each would sink the user some 447
        // units, far past the limit, so the exact -100 can only come from clamping.
        Hold(s, { true, false, false, false }, 6000);
        EXPECT_EQ(s.pos[1], -100);
        EXPECT_EQ(s.camera[1], -100 + kCwEyeHeight);
    }
    {
        // A terrain 5 high holds the user at 5.
        CwGroundPlainCls g;
        // All sixteen heights are the same, so the result does not depend on where over the
        // terrain the user stands.
        std::string text = "q 4,4,100,100\n";
        for (int c = 0; c < 4; ++c)
            text += "c 5,5,5,5\n";
        ASSERT_EQ(g.memparse(text.data(), text.size()), noErr);
        room3d::NavStateRec s = Start(0, 90);
        // The start height of 0.875 is already below this ground, so the user is lifted to 5 as
        // well as kept from sinking through it.
        Hold(s, { true, false, false, false }, 600, &g);
        EXPECT_EQ(s.pos[1], 5);
    }
    {
        // The mouse turns the view a degree a pixel, wrapping, and moves nobody.
        room3d::NavStateRec s = Start(350);
        s.lastMouse = { 100, 100 };
        Point at { 100, 120 }; // v, h: 20 pixels right.
        EXPECT_FALSE(room3d::Navigate(s, 101, at, {}, nullptr));
        // 350 + 20 is 370, which wraps to 10.
        EXPECT_EQ(s.yaw, 10);
        EXPECT_EQ(s.pitch, 0);
        EXPECT_EQ(s.angles[1], 0); // The user's angles wait for a step.
        // 730 more pixels take the yaw to 740, over two whole turns. Taking off 360 once would
        // leave 380, so this catches a wrap that handles a single turn only.
        at.h = 120 + 730;
        EXPECT_FALSE(room3d::Navigate(s, 102, at, {}, nullptr));
        EXPECT_EQ(s.yaw, 20); // 10 + 730 wraps into [0, 360).
        // Moving the mouse up lowers v, and pitch follows it: 0 - 30 wraps to 330, which looks
        // upwards.
        at.v = 100 - 30;
        // Mouse and key come in the same pass. The user's angles must already hold the new pitch
        // of 330, which shows that the turn is applied before the step copies the view's angles.
        EXPECT_TRUE(room3d::Navigate(s, 103, at, { true, false, false, false }, nullptr));
        EXPECT_EQ(s.angles[1], 20);
        EXPECT_EQ(s.angles[0], 330);
    }
    {
        // A stall of ten seconds counts as six ticks.
        room3d::NavStateRec s = Start();
        // 600 ticks have passed, yet the user goes only 6 * 0.0745, about 0.447. Without the cap a
        // stalled window would throw the user nearly 45 units ahead in one pass.
        EXPECT_TRUE(room3d::Navigate(s, 100 + 600, s.lastMouse, { true, false, false, false }, nullptr));
        EXPECT_NEAR(s.pos[2], -6 * kCwStepPerTick, 1e-5);
    }
    {
        // The first pass only notes the tick and the mouse: no leap, no turn.
        room3d::NavStateRec s {};
        // The up key is held and the tick jumps from 0 to 5000, but nothing may move: there is no
        // earlier tick or mouse place to measure from.
        EXPECT_FALSE(room3d::Navigate(s, 5000, Point { 300, 400 }, { true, false, false, false }, nullptr));
        EXPECT_EQ(s.lastTick, 5000u);
        EXPECT_EQ(s.pos[2], 0);
        // The mouse has not moved since the first pass, so a yaw still at 0 shows that pass stored
        // the mouse place. Had it not, 400 pixels would count as a turn here.
        EXPECT_FALSE(room3d::Navigate(s, 5001, Point { 300, 400 }, {}, nullptr));
        EXPECT_EQ(s.yaw, 0);
    }
}

// Adds the 3-D side to the served-room fixture: it installs the object code for each test, injects
// arrow keys into the headless screen, reads window pixels back and serves a small set of flat and
// 3-D rooms.
class CwViewTest : public CwServedRoomFixture {
protected:
    void SetUp() override
    {
        CwServedRoomFixture::SetUp();
        CwObj_Install();
    }
    void TearDown() override
    {
        // Scancode 82 is the up arrow. A test that stops at a failed ASSERT may leave it held, so
        // it is let go here whatever happened. The 3-D table and GL stay in place until the base
        // fixture has finished its own teardown.
        Release(82);
        CwServedRoomFixture::TearDown();
        CwSet3DTable(nullptr);
        platform::GlShutdown();
    }
    void Press(uint16_t scancode)
    {
        platform::InputRec in;
        in.kind = platform::InputKind::KeyDown;
        in.scancode = scancode;
        m_screen->Inject(in);
    }
    void Release(uint16_t scancode)
    {
        platform::InputRec in;
        in.kind = platform::InputKind::KeyUp;
        in.scancode = scancode;
        // TearDown() runs even when SetUp() failed, so there may be no screen to inject into.
        if (m_screen)
            m_screen->Inject(in);
    }
    Rect PortSize() const
    {
        Rect r;
        GetWindowPortBounds(m_window, &r);
        return r;
    }
    // Takes the horizontal place first, the reverse of Point's v, h order. The callers read red
    // from bits 16 to 23, green from 8 to 15 and blue from the low byte.
    uint32_t Pixel(int16_t h, int16_t v) const { return HeadlessScreen::WindowPixel(m_window, h, v); }
    // Served rooms: 1 and 4 flat, 2 and 3 in 3-D, all of one size.
    void ServeRooms()
    {
        // The box sits at z -20 near eye level, so a user near the origin at yaw 0 has it straight
        // ahead.
        std::string const room3d = "<roomdesc width=512 height=384>\r<atmosphere></atmosphere>\r"
                                   "<object center=0,1.5,-20 size=2,2,2 cube></object>\r</roomdesc>\r";
        m_http.ServeFile("/media/a.rmd", "<roomdesc width=512 height=384></roomdesc>\r");
        m_http.ServeFile("/media/b.rmd", room3d);
        m_http.ServeFile("/media/c.rmd", room3d);
        m_http.ServeFile("/media/d.rmd", "<roomdesc width=512 height=384></roomdesc>\r");
        // The last number of each room is its flags: 2 makes the room 3-D, 0 leaves it flat. Room
        // 1 comes first and is flat, so a client that connects to this list begins in the 2-D
        // layout.
        m_world.ServeRooms({ { 1, 512, 384, "A", "a.rmd", 0 }, { 2, 512, 384, "B", "b.rmd", 2 },
            { 3, 512, 384, "C", "c.rmd", 2 }, { 4, 512, 384, "D", "d.rmd", 0 } });
    }
    // True once the room is ready and no download is running or waiting. Both counts are needed,
    // since a queued download is not yet a running one.
    bool Settled()
    {
        return Run([&] { return ((*m_record)->roomReady & 1) && gCaNumDwnlds == 0 && gCaNumPending == 0; });
    }
};

TEST_F(CwViewTest, ARoomGoesFrom2DTo3DTo3DAndBackTo2D)
{
    ServeRooms();
    ASSERT_EQ(CwOpenConnection(m_window, ("brelm://" + m_world.Address() + "/").c_str()), noErr);
    ASSERT_TRUE(Settled());
    // The flat layout is kept from before the first 3-D room, to be compared with what the window
    // returns to at the end.
    Rect const flatPort = PortSize();
    Rect const flatEntry = (*m_record)->entryRect;
    Rect const flatStatus = (*m_record)->statusRect;
    EXPECT_EQ((*m_record)->glContext, nullptr);
    for (uint16_t id : { 2, 3 }) {
        SCOPED_TRACE(id);
        m_world.SendRoom({ id, 512, 384, id == 2 ? "B" : "C", id == 2 ? "b.rmd" : "c.rmd", 2 });
        // For room 3 the context may still be the one room 2 had, so a non-null context alone
        // proves nothing; the room's number shows that the change has happened.
        ASSERT_TRUE(Run([&] { return (*m_record)->roomID == int16_t(id) && (*m_record)->glContext != nullptr; }))
            << ::testing::PrintToString(LogLines(m_window));
        ASSERT_TRUE(Settled());
        Rect const port = PortSize();
        // The 3-D window is 1024 by 768 although the world gives the room as 512 by 384.
        EXPECT_EQ(port.right - port.left, 1024);
        EXPECT_EQ(port.bottom - port.top, 768);
        // The chat line and the status share the bottom lines.
        Rect const chat = (*m_record)->entryRect;
        EXPECT_LT(chat.bottom, 768);
        EXPECT_GT(chat.top, 600);
        EXPECT_EQ((*m_record)->statusRect.top, chat.top);
        EXPECT_EQ((*m_record)->statusRect.bottom, chat.bottom);
        EXPECT_NE((*m_record)->glEntry, nullptr);
        // These come from later passes of the loop, not from the layout, so they are waited for
        // rather than checked at once.
        ASSERT_TRUE(Run([&] { return (*m_record)->glFrames > 0 && (*Room())->skyDome != nullptr; }));
    }
    m_world.SendRoom({ 4, 512, 384, "D", "d.rmd", 0 });
    ASSERT_TRUE(Run([&] { return (*m_record)->roomID == 4 && (*m_record)->glContext == nullptr; }));
    ASSERT_TRUE(Settled());
    // Leaving 3-D must also drop what belonged to the view: the chat line's 3-D entry and the
    // user's own avatar object.
    EXPECT_EQ((*m_record)->glEntry, nullptr);
    EXPECT_EQ((*m_record)->ownAvatarObj, nullptr);
    // A room of the first room's size: its layout again, though the room's size never changed.
    Rect const port = PortSize();
    EXPECT_EQ(port.right - port.left, flatPort.right - flatPort.left);
    EXPECT_EQ(port.bottom - port.top, flatPort.bottom - flatPort.top);
    EXPECT_EQ(std::memcmp(&(*m_record)->entryRect, &flatEntry, sizeof flatEntry), 0);
    EXPECT_EQ(std::memcmp(&(*m_record)->statusRect, &flatStatus, sizeof flatStatus), 0);
}

TEST_F(CwViewTest, FramesShowSkyBoxAndBandAndComeOnlyWhenSomethingChanged)
{
    // The box's picture is held back until the idle view has been watched.
    testsupport::PngSpec spec { 8, 8, PNG_COLOR_TYPE_RGB, 8, false, {}, {}, {} };
    // 64 red RGB triples fill the 8 by 8 picture.
    for (int i = 0; i < 64; ++i)
        spec.rows.insert(spec.rows.end(), { 255, 0, 0 });
    std::vector<uint8_t> const red = testsupport::EncodePNG(spec);
    testsupport::HttpReplyRec held;
    held.body = std::string(red.begin(), red.end());
    // The server takes the request but sends nothing, not even headers, until ReleaseStalls() is
    // called.
    held.stallBeforeHeaders = true;
    m_http.Serve("/media/red.png", held);
    m_http.ServeFile("/media/f.rmd", "<roomdesc width=512 height=384>\r<atmosphere></atmosphere>\r"
                                     "<object texture=red.png center=0,1.5,-20 size=2,2,2 cube></object>\r</roomdesc>\r");
    m_world.ServeRooms({ { 2, 512, 384, "F", "f.rmd", 2 } });
    ASSERT_EQ(CwOpenConnection(m_window, ("brelm://" + m_world.Address() + "/").c_str()), noErr);
    ASSERT_TRUE(Run([&] { return (*m_record)->glContext != nullptr; })) << ::testing::PrintToString(LogLines(m_window));
    // The display list shows that the box has been built without its picture, so it can be drawn
    // while the picture is still held back.
    ASSERT_TRUE(Run([&] { return ((*m_record)->roomReady & 1) && (*Room())->objects && (*Room())->objects->displayList; }));
    // The request must already be out before frames are counted, so that starting the download
    // cannot fall within the idle stretch.
    ASSERT_TRUE(Run([&] { return m_http.RequestCount("/media/red.png") == 1; }));
    // Whatever arrives, a frame follows.
    Run([&] { return false; }, 300);
    uint32_t const frames = (*m_record)->glFrames;
    ASSERT_GT(frames, 0u);
    // Idle for two seconds: no frame.
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    Run([&] { return std::chrono::steady_clock::now() >= end; });
    // Equality, not a margin: a single redraw while idle is a failure.
    EXPECT_EQ((*m_record)->glFrames, frames);

    // Sky at the top, the box (grey, no texture) ahead, the darker band at the bottom.
    uint32_t const top = Pixel(512, 5);
    // The sky is told by its channels: strong blue, middling green, weak red.
    EXPECT_GT(top & 0xFF, 220u) << std::hex << top;
    EXPECT_GT((top >> 8) & 0xFF, 150u) << std::hex << top;
    EXPECT_LT((top >> 16) & 0xFF, 120u) << std::hex << top;
    uint32_t const box = Pixel(512, 384);
    uint8_t const r = (box >> 16) & 0xFF, g = (box >> 8) & 0xFF, b = box & 0xFF;
    // Equal channels rule out the sky, whose blue is well above its red, and the bounds on r rule
    // out near black and near white.
    EXPECT_TRUE(r == g && g == b && r > 30 && r < 200) << std::hex << box;
    // The picture arrives: that alone brings a frame, with the box in it.
    m_http.ReleaseStalls();
    ASSERT_TRUE(Run([&] { return (*m_record)->glFrames > frames; }));
    ASSERT_TRUE(Settled());
    uint32_t const textured = Pixel(512, 384);
    // The red bound is far below the picture's 255 because shading may darken the box; green and
    // blue must stay near 0 as in the picture.
    EXPECT_GT((textured >> 16) & 0xFF, 60u) << std::hex << textured;
    EXPECT_LT((textured >> 8) & 0xFF, 10u) << std::hex << textured;
    EXPECT_LT(textured & 0xFF, 10u) << std::hex << textured;
    uint32_t const band = Pixel(300, 767);
    EXPECT_LT(band & 0xFF, 60u) << std::hex << band;
    // The position readout's glyphs near (W - 300, H - 50).
    int lit = 0;
    // Scans rows 706 to 719 and columns 724 to 873, counting pixels with bright green. More than
    // 20 of these 2100 are enough to show text without tying the test to a font or to the
    // position's digits.
    for (int16_t v = 768 - 62; v < 768 - 48; ++v)
        for (int16_t h = 1024 - 300; h < 1024 - 150; ++h)
            lit += ((Pixel(h, v) >> 8) & 0xFF) > 200;
    EXPECT_GT(lit, 20);
}

TEST_F(CwViewTest, AHeldUpArrowWalksAndTellsTheWorld)
{
    ServeRooms();
    // The files served over HTTP stay as they are; the world's list is given again with room 2
    // alone, so the client starts in 3-D instead of in flat room 1.
    m_world.ServeRooms({ { 2, 512, 384, "B", "b.rmd", 2 } });
    // The world tells the client who is in the room, the client itself included.
    testsupport::WorldOccupants people(m_world);
    m_world.SetMessageHook([&](testsupport::TestWorld& w, size_t client, testsupport::WorldMessageRec const& m) {
        people.OnMessage(w, client, m);
    });
    ASSERT_EQ(CwOpenConnection(m_window, ("brelm://" + m_world.Address() + "/").c_str()), noErr);
    ASSERT_TRUE(Run([&] {
        people.Step();
        // The user's own record is needed as well as the context, because walking moves that
        // record and the moves sent are about it.
        return (*m_record)->glContext != nullptr && (*m_record)->ownUser != nullptr;
    }))
        << ::testing::PrintToString(LogLines(m_window));
    ASSERT_TRUE(Settled());
    // Counts the move messages received since the start, so the checks below compare two counts
    // rather than expect a fixed one.
    auto moves = [&] {
        size_t n = 0;
        for (testsupport::WorldMessageRec const& m : m_world.Received())
            n += m.code == PrCode("Mv3D");
        return n;
    };
    // Turning alone sends nothing.
    Run([&] { return false; }, 50);
    EXPECT_EQ(moves(), 0u);
    CwUserRec* own = (*m_record)->ownUser;
    float const z0 = own->pos3D[2];
    uint32_t const frames = (*m_record)->glFrames;
    Press(82);
    // A step is about 0.0745, so passing 0.2 takes at least three ticks of walking: one stray step
    // would not do.
    ASSERT_TRUE(Run([&] { return moves() > 0 && own->pos3D[2] < z0 - 0.2f; }));
    Release(82);
    // Let go, it stands: the world has its last place.
    Run([&] { return false; }, 20);
    // Taken a little after the key is released, so that a last move still on its way is counted.
    // From then on the number must not grow.
    size_t const sent = moves();
    Run([&] { return false; }, 50);
    EXPECT_EQ(moves(), sent);
    EXPECT_GT((*m_record)->glFrames, frames);
    testsupport::WorldMessageRec move;
    // Runs through all messages without stopping, so the last move is the one kept.
    for (testsupport::WorldMessageRec const& m : m_world.Received())
        if (m.code == PrCode("Mv3D"))
            move = m;
    // 48 bytes after the 12-byte header, padded to whole 16 bytes.
    ASSERT_EQ(move.frameLength, 64u);
    // 64 less the 12-byte header leaves 52 bytes: the 48 of the move and 4 of padding.
    ASSERT_EQ(move.payload.size(), 52u);
    // The payload is a run of bytes with no promise of float alignment, so each value is copied
    // out rather than read through a cast pointer.
    auto at = [&](size_t offset) {
        float f;
        std::memcpy(&f, move.payload.data() + offset, 4);
        return f;
    };
    EXPECT_EQ(at(0), own->sentPos3D[0]);
    EXPECT_EQ(at(4), own->sentPos3D[1]);
    EXPECT_EQ(at(8), own->sentPos3D[2]);
    // The message must hold where the user stands now, not only what was last noted as sent.
    // Otherwise others would see the user stop short.
    EXPECT_EQ(at(8), own->pos3D[2]);
    EXPECT_LT(at(8), z0 - 0.2f);
    EXPECT_EQ(at(28), 0); // Yaw 0.
    // Offset 48 lies in the padding, so this also checks that the padding is sent as zeros.
    for (size_t o : { 12, 16, 20, 36, 40, 44, 48 })
        EXPECT_EQ(at(o), 0) << o;
}

// Blue pixels (the bot's face colour, lit) in a square about the window's centre.
int BluePixels(WindowRef window, int16_t half)
{
    int n = 0;
    for (int16_t v = 384 - half; v < 384 + half; ++v)
        for (int16_t h = 512 - half; h < 512 + half; ++h) {
            uint32_t const p = HeadlessScreen::WindowPixel(window, h, v);
            int const r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            n += b > r + 60 && b > g + 20;
        }
    return n;
}

TEST_F(CwViewTest, ABotArrivingIn3DStandsOnACardOfItsAvatarWithClearCorners)
{
    ServeRooms();
    m_world.ServeRooms({ { 2, 512, 384, "B", "b.rmd", 2 } });
    testsupport::WorldOccupants people(m_world);
    testsupport::WorldBotRec bot;
    bot.room = 2;
    bot.colour = 0x3080E0;
    uint32_t const botID = people.AddBot(bot);
    m_world.SetMessageHook([&](testsupport::TestWorld& w, size_t client, testsupport::WorldMessageRec const& m) {
        people.OnMessage(w, client, m);
    });
    ASSERT_EQ(CwOpenConnection(m_window, ("brelm://" + m_world.Address() + "/").c_str()), noErr);
    CwUserRec* shown = nullptr;
    // The bot is composed in the 3-D room, and that gives its card a picture.
    ASSERT_TRUE(Run([&] {
        people.Step();
        // The user is looked up again on each pass and only once the 3-D view exists, so the
        // texture found was made for that view.
        shown = (*m_record)->glContext ? chat::FindUser(m_record, botID) : nullptr;
        return shown && shown->glTexture != 0;
    })) << ::testing::PrintToString(LogLines(m_window));
    ASSERT_TRUE(Settled());
    // The bot four units before the eye, facing it; then far behind it.
    auto frameWithBotAt = [&](float z) {
        shown->pos3D[0] = 0;
        shown->pos3D[1] = (*m_record)->cameraPos[1] - 0.875f;
        shown->pos3D[2] = z;
        // The eye looks along -z at yaw 0, so a bot turned to 180 looks back along +z at it.
        shown->angles3D[1] = 180;
        uint32_t const frames = (*m_record)->glFrames;
        chat::WantFrame3D(m_record);
        return Run([&] { return (*m_record)->glFrames > frames; });
    };
    float const cardZ = (*m_record)->cameraPos[2] - 4;
    ASSERT_TRUE(frameWithBotAt(cardZ));
    EXPECT_GT(BluePixels(m_window, 60), 500);
    // Corners of the card, where the avatar has nothing: what is behind shows, untouched.
    Point const corners[] = { { 200, 330 }, { 200, 694 }, { 570, 330 }, { 570, 694 } };
    uint32_t withCard[4];
    for (int i = 0; i < 4; ++i)
        withCard[i] = Pixel(corners[i].h, corners[i].v);
    // 100 units behind the eye the card is out of view, which gives the bare background to compare
    // with.
    ASSERT_TRUE(frameWithBotAt((*m_record)->cameraPos[2] + 100));
    EXPECT_EQ(BluePixels(m_window, 60), 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(withCard[i], Pixel(corners[i].h, corners[i].v)) << i;
}

TEST_F(CwViewTest, UsersAlreadyThereGetCardPicturesWhenTheViewIsSetUp)
{
    ServeRooms();
    testsupport::WorldOccupants people(m_world);
    testsupport::WorldBotRec bot;
    bot.room = 1;
    uint32_t const botID = people.AddBot(bot);
    m_world.SetMessageHook([&](testsupport::TestWorld& w, size_t client, testsupport::WorldMessageRec const& m) {
        people.OnMessage(w, client, m);
    });
    ASSERT_EQ(CwOpenConnection(m_window, ("brelm://" + m_world.Address() + "/").c_str()), noErr);
    CwUserRec* user = nullptr;
    ASSERT_TRUE(Run([&] {
        people.Step();
        user = chat::FindUser(m_record, botID);
        // Waits until the bot has been composed for the flat room. Its image then exists before
        // the view does, so no later composing can be what supplies the texture.
        return user && !user->reRender && user->shownImage;
    }));
    EXPECT_EQ(user->glTexture, 0u);
    // The room turns 3-D under it: the composed bot's card gets its picture at once.
    (*m_record)->roomFlags |= 2;
    cwAdjustRoom(m_window);
    ASSERT_NE((*m_record)->glContext, nullptr);
    ASSERT_NE(user->glTexture, 0u);
    // The GL queries need a current context. The root one sees the view's textures and can still
    // be asked about them after the room's own context is gone.
    ASSERT_TRUE(platform::GlMakeRootCurrent());
    glBindTexture(GL_TEXTURE_2D, user->glTexture);
    GLint w = 0, h = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    ASSERT_GT(w, 0);
    ASSERT_EQ(w, h);
    std::vector<uint8_t> texels(size_t(w) * size_t(h) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    // The corners clear; the face's colour (0x3080E0) about the middle, opaque.
    EXPECT_EQ(texels[3], 0);
    EXPECT_EQ(texels[texels.size() - 1], 0);
    int face = 0;
    // Looks at the middle fifth each way, a twenty-fifth of the texels. The bound of w * h / 50
    // therefore asks for about half of them to be the face's colour.
    for (int y = h * 2 / 5; y < h * 3 / 5; ++y)
        for (int x = w * 2 / 5; x < w * 3 / 5; ++x) {
            uint8_t const* t = &texels[(size_t(y) * size_t(w) + size_t(x)) * 4];
            face += t[3] == 255 && t[2] > t[0] + 100 && t[1] > t[0] + 40;
        }
    EXPECT_GT(face, w * h / 50);
    // The user leaves: its texture goes with it.
    GLuint const name = user->glTexture;
    m_world.SendRoom({ 4, 512, 384, "D", "d.rmd", 0 });
    ASSERT_TRUE(Run([&] { return (*m_record)->roomID == 4 && !chat::FindUser(m_record, botID); }));
    ASSERT_TRUE(Settled());
    ASSERT_TRUE(platform::GlMakeRootCurrent());
    EXPECT_FALSE(glIsTexture(name));
}

TEST_F(CwViewTest, AMoveInAServed3DRoomReachesTheOtherClientThere)
{
    ServeRooms();
    m_world.ServeRooms({ { 2, 512, 384, "B", "b.rmd", 2 } });
    testsupport::WorldOccupants people(m_world);
    m_world.SetMessageHook([&](testsupport::TestWorld& w, size_t client, testsupport::WorldMessageRec const& m) {
        people.OnMessage(w, client, m);
    });
    WindowRef otherWindow = Open();
    ASSERT_NE(otherWindow, nullptr);
    CwInfoHdl other = chat::RecordOf(otherWindow);
    std::string const url = "brelm://" + m_world.Address() + "/";
    ASSERT_EQ(CwOpenConnection(m_window, url.c_str()), noErr);
    ASSERT_EQ(CwOpenConnection(otherWindow, url.c_str()), noErr);
    // Run() is given a test that also beats the second window and steps the occupants, so both
    // clients advance while either is waited for.
    auto both = [&](auto pred) {
        return Run([&] {
            people.Step();
            (void)chat::Heartbeat(otherWindow); // Ignored: checked through its effects.
            return pred();
        });
    };
    // Each window shows the room in 3-D with the other's user in it.
    ASSERT_TRUE(both([&] {
        return (*m_record)->glContext && (*other)->glContext && (*m_record)->ownUser && (*other)->ownUser
            && chat::FindUser(other, (*m_record)->ownID) && chat::FindUser(m_record, (*other)->ownID);
    })) << ::testing::PrintToString(LogLines(m_window));
    CwUserRec* mover = (*m_record)->ownUser;
    CwUserRec* seen = chat::FindUser(other, (*m_record)->ownID);
    // These values are exact in binary and survive the trip bit for bit, so they can be compared
    // with EXPECT_EQ. All six differ, so a swapped component would show.
    float const pos[3] = { 1.5f, 2.25f, -7.75f }, angles[3] = { 12.5f, 200, 0.5f };
    for (int i = 0; i < 3; ++i) {
        mover->pos3D[i] = pos[i];
        mover->angles3D[i] = angles[i];
    }
    uint32_t const frames = (*other)->glFrames;
    // Sends the move directly, without a held key, so what is tested is the path from the message
    // to the other client.
    ASSERT_EQ(cwSend3DMoveRequest(m_record, mover), noErr);
    ASSERT_TRUE(both([&] { return seen->pos3D[2] == pos[2]; }));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(seen->pos3D[i], pos[i]) << i;
        EXPECT_EQ(seen->angles3D[i], angles[i]) << i;
    }
    // The move alone brings the other window a frame.
    EXPECT_TRUE(both([&] { return (*other)->glFrames > frames; }));
}

TEST_F(CwViewTest, TheChatLineTakesAClickKeysAndReturn)
{
    ServeRooms();
    m_world.ServeRooms({ { 2, 512, 384, "B", "b.rmd", 2 } });
    ASSERT_EQ(CwOpenConnection(m_window, ("brelm://" + m_world.Address() + "/").c_str()), noErr);
    ASSERT_TRUE(Run([&] { return (*m_record)->glContext != nullptr; })) << ::testing::PrintToString(LogLines(m_window));
    ASSERT_TRUE(Settled());
    Rect const chat = (*m_record)->entryRect;
    // Point takes v first: halfway down the chat line and 20 pixels in from its left edge.
    Point at { int16_t((chat.top + chat.bottom) / 2), int16_t(chat.left + 20) };
    {
        // LocalToGlobal() converts from the current port, so the window's port is set for the
        // call; the saver puts the earlier port back at the end of the block. The event's place
        // has to be in global coordinates.
        platform::PortSaver saver;
        SetPortWindowPort(m_window);
        LocalToGlobal(&at);
    }
    EventRecord event {};
    event.what = mouseDown;
    event.where = at;
    Boolean handled = false;
    (void)cwEvMouseDown(m_window, inContent, &event, &handled); // Ignored: always noErr.
    EXPECT_TRUE((*m_record)->entryActive);
    auto key = [&](uint8_t c) {
        EventRecord k {};
        k.what = keyDown;
        k.message = c;
        Boolean h = false;
        (void)cwEvKeyDown(m_window, 0, &k, &h); // Ignored: always noErr.
    };
    key('h');
    key('i');
    uint8_t text[256];
    ASSERT_EQ(chat::EntryText3D(m_record, text, 255), 2u);
    EXPECT_EQ(std::memcmp(text, "hi", 2), 0);
    // Counted after the typing and before the loop runs again, so the frame waited for is one that
    // contains the letters.
    uint32_t const frames = (*m_record)->glFrames;
    ASSERT_TRUE(Run([&] { return (*m_record)->glFrames > frames; }));
    // White glyphs in the dark chat line.
    int white = 0;
    // Only the first 40 pixels are searched, where the two letters stand at the left end of the
    // line.
    for (int16_t v = chat.top; v < chat.bottom; ++v)
        for (int16_t h = chat.left; h < chat.left + 40; ++h)
            white += (Pixel(h, v) & 0xFFFFFF) == 0xFFFFFF;
    EXPECT_GT(white, 5);
    key(kReturnCharCode);
    // Return empties the line at once, before the world has answered.
    EXPECT_EQ(chat::EntryText3D(m_record, text, 255), 0u);
    ASSERT_TRUE(Run([&] {
        for (testsupport::WorldMessageRec const& m : m_world.Received())
            if (m.code == PrCode("Talk") && std::string(m.payload.begin(), m.payload.end()).find("hi") != std::string::npos)
                return true;
        return false;
    }));
}

}
