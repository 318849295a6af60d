// The chat window's life: opening and its layout, talking with a world over the enciphered
// transport through the real heartbeat, and closing one of several windows.

#include "chat/cw_fixture.h"

#include "platform/control/control.h"
#include "platform/memory/memory.h"
#include "platform/files/files.h"
#include "platform/qd/cicon.h"
#include "props/image_object.h"
#include "shell/dvf_errors.h"
#include "shell/dvf_offscreen.h"
#include "support/pixels.h"

#include <cstring>
#include <memory>
#include <string>

using testsupport::TestWorld;
using testsupport::WorldCode;
using testsupport::WorldMessageRec;

namespace {

// What the swapped-in 'Talk' handler heard: the speaker and the text.
struct HeardRec {
    uint32_t speaker;
    std::string text;
};
std::vector<HeardRec> g_heard;

OSErr HearTalk(CwInfoHdl, chat::PayloadReader& p)
{
    uint32_t speaker = p.U32();
    uint8_t text[256];
    p.PString(text);
    g_heard.push_back({ speaker, std::string(reinterpret_cast<char const*>(text + 1), text[0]) });
    return noErr;
}

class CwWindowTest : public CwFixture {
protected:
    void SetUp() override
    {
        CwFixture::SetUp();
        g_heard.clear();
    }

    // Main-loop idle passes (every window's null handler through the tracker) and world steps
    // until pred holds.
    template<typename Pred>
    static bool Idle(TestWorld& world, Pred pred, int passes = 400)
    {
        for (int i = 0; i < passes; ++i) {
            if (pred())
                return true;
            world.Poll();
            gWinTracking->IdleProcessing();
        }
        return pred();
    }

    static CwInfoHdl Head() { return reinterpret_cast<CwInfoHdl>(gCwFirstWin); }
};

TEST_F(CwWindowTest, OpeningLaysOutTheViewStatusEntryAndButtons)
{
    WindowRef window = Open();
    ASSERT_NE(window, nullptr);
    CwInfoHdl record = chat::RecordOf(window);
    ASSERT_NE(record, nullptr);
    CwInfoRec const& r = **record;

    EXPECT_EQ(r.tag, 0x4374576Eu);
    EXPECT_EQ(r.opened, 1);
    Str255 title;
    GetWTitle(window, title);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(title + 1), title[0]), "The Brelm");

    int16_t h = int16_t(r.lineHeight);
    ASSERT_GT(h, 0);
    Rect const view = { 10, 10, 394, 760 };
    Rect const status = { 401, 285, int16_t(401 + 3 * h + 6), 522 };
    Rect const entry = { 401, 10, status.bottom, 276 };
    EXPECT_TRUE(EqualRect(&r.viewRect, &view));
    EXPECT_TRUE(EqualRect(&r.statusRect, &status));
    EXPECT_TRUE(EqualRect(&r.entryRect, &entry));
    Rect port;
    GetWindowPortBounds(window, &port);
    EXPECT_EQ(port.bottom - port.top, status.bottom + 3);

    // Four 16 x 16 icon buttons below the status rect's top-left; the first two swap icon and
    // reference.
    struct Button {
        int16_t dh, dv;
        SRefCon ref;
    };
    Button const buttons[4] = { { 1, 1, 1401 }, { 18, 1, 1400 }, { 1, 18, 1402 }, { 18, 18, 1403 } };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ControlRef c = r.iconButtons[i];
        ASSERT_NE(c, nullptr);
        Rect b;
        GetControlBounds(c, &b);
        Rect const want = { int16_t(status.top + buttons[i].dv), int16_t(status.left + buttons[i].dh),
            int16_t(status.top + buttons[i].dv + 16), int16_t(status.left + buttons[i].dh + 16) };
        EXPECT_TRUE(EqualRect(&b, &want));
        EXPECT_EQ(GetControlReference(c), buttons[i].ref);
    }

    EXPECT_NE(r.entry, nullptr);
    EXPECT_NE(r.logWindow, nullptr);
    EXPECT_EQ(CwActive(), window);
    EXPECT_EQ(gCwWindowCnt, 1);
    EXPECT_EQ(GetHandleSize(r.receiveBuffer), Size(kCwReceiveBufferSize));
    EXPECT_EQ(r.receivedCount, 0u);
    EXPECT_EQ(r.pulseColor.red, 0);
    EXPECT_EQ(r.pulseColor.green, 0x7F00);
    EXPECT_EQ(r.pulseColor.blue, 0xFF00);
    EXPECT_EQ(r.pulseStep, 0x0500);
    for (DVF_Semaphore m : { r.dirtyMutex, r.drawingMutex, r.actionMutex, r.glMutex })
        EXPECT_NE(m, nullptr);
    ASSERT_NE(r.room, nullptr);
    EXPECT_EQ(r.roomWidth, 750);
    EXPECT_EQ(r.roomHeight, 384);
    ASSERT_NE((*r.room)->view, nullptr);
    ASSERT_NE((*r.room)->background, nullptr);
    // Without a connection the view shows the composite: black where no splash picture is found
    // (this test program has no bundle resources beside it).
    EXPECT_EQ(HeadlessScreen::WindowPixel(window, 20, 20), HeadlessScreen::Rgb(0, 0, 0));
}

// A new window's room view shows the bundle's splash picture, pixel for pixel over the view, in
// the window and on the screen.
TEST_F(CwWindowTest, TheRoomViewShowsTheSplash)
{
    platform::SetBundleResourceFolder(std::string(BRELM_SOURCE_DIR) + "/resources/bundle");
    gGryClrTbl = GetCTable(128);
    WindowRef window = Open();
    ASSERT_NE(window, nullptr);
    std::unique_ptr<ImageObject> splash(ImageObjectFromBundleResource("splash.png"));
    ASSERT_NE(splash, nullptr);
    Rect const view = (*chat::RecordOf(window))->viewRect;
    platform::PortSaver saver;
    SetPortWindowPort(window);
    ASSERT_EQ(view.right - view.left, splash->Bounds().right);
    ASSERT_EQ(view.bottom - view.top, splash->Bounds().bottom);
    int compared = 0;
    for (int16_t y = 0; y < 384; y += 7) {
        for (int16_t x = 0; x < 750; x += 11) {
            uint32_t pixel = testsupport::PixMapPixel(splash->GetPixMap(), x, y);
            if (pixel >> 24 != 0xFF)
                continue; // Translucent pixels blend with the black below.
            Point at { int16_t(view.top + y), int16_t(view.left + x) };
            ASSERT_EQ(HeadlessScreen::WindowPixel(window, at.h, at.v), pixel) << x << "," << y;
            LocalToGlobal(&at);
            if (at.h < 1024 && at.v < 768) {
                ASSERT_EQ(m_screen->ScreenPixel(at.h, at.v), pixel) << "on the screen at " << x << "," << y;
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 1000);
    platform::SetBundleResourceFolder("");
    DisposeCTable(gGryClrTbl);
    gGryClrTbl = nullptr;
}

// Each icon button shows its colour icon, opaque pixels as the icon has them and transparent ones
// on the status line's black, after opening and after an update alike.
TEST_F(CwWindowTest, TheIconButtonsShowTheirColourIcons)
{
    WindowRef window = Open();
    ASSERT_NE(window, nullptr);
    CwInfoRec const& r = **chat::RecordOf(window);
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            ASSERT_EQ(cwEvUpdate(window, 0, nullptr, nullptr), noErr);
        }
        for (ControlRef c : r.iconButtons) {
            int16_t id = GetControlValue(c);
            SCOPED_TRACE(testing::Message() << "pass " << pass << ", cicn " << id);
            CIconHandle icon = GetCIcon(id);
            ASSERT_NE(icon, nullptr);
            PixMap const& colour = **(**icon).iconPMap;
            PixMap const& mask = **(**icon).iconMask;
            ASSERT_EQ(colour.bounds.right, 16);
            ASSERT_EQ(colour.bounds.bottom, 16);
            Rect b;
            GetControlBounds(c, &b);
            int opaque = 0, clear = 0;
            for (int16_t v = 0; v < 16; ++v)
                for (int16_t h = 0; h < 16; ++h) {
                    uint8_t m = reinterpret_cast<uint8_t const*>(mask.baseAddr)[v * (mask.rowBytes & 0x3FFF) + h];
                    uint8_t const* p = reinterpret_cast<uint8_t const*>(colour.baseAddr) + v * (colour.rowBytes & 0x3FFF) + h * 4;
                    uint32_t want = m == 255 ? HeadlessScreen::Rgb(p[1], p[2], p[3]) : HeadlessScreen::Rgb(0, 0, 0);
                    if (m != 255 && m != 0)
                        continue;
                    (m ? opaque : clear)++;
                    ASSERT_EQ(HeadlessScreen::WindowPixel(window, int16_t(b.left + h), int16_t(b.top + v)), want)
                        << "at " << h << ", " << v;
                }
            EXPECT_GT(opaque, 0);
            EXPECT_GT(clear, 0);
            DisposeCIcon(icon);
        }
    }
}

TEST_F(CwWindowTest, AConnectedWindowTalksWithTheWorldBothWaysThroughTheCipher)
{
    TestWorld world(true);
    ASSERT_TRUE(world.ok());
    world.SetMessageHook(TestWorld::EchoTalk);
    HandlerSwap talk(WorldCode("Talk"), HearTalk);
    WindowRef window = Open();
    ASSERT_NE(window, nullptr);
    CwInfoHdl record = chat::RecordOf(window);
    ASSERT_EQ(Connect(window, world, true), noErr);
    ASSERT_NE((*record)->connection, nullptr);
    EXPECT_EQ(CwGetCurrConnection(window), (*record)->connection);

    // Client to world: a chat line; the world deciphers and frames it, and echoes it back.
    uint8_t const line[] = { 5, 'h', 'e', 'l', 'l', 'o' };
    ASSERT_EQ(cwSend(record, WorldCode("Talk"), line, sizeof line, 1), noErr);
    ASSERT_TRUE(Idle(world, [&] { return !g_heard.empty(); }));
    ASSERT_EQ(world.Received().size(), 1u);
    WorldMessageRec const& sent = world.Received()[0];
    EXPECT_EQ(sent.code, WorldCode("Talk"));
    EXPECT_EQ(sent.frameLength, 32u);
    EXPECT_EQ(std::vector<uint8_t>(sent.payload.begin(), sent.payload.begin() + 6),
        std::vector<uint8_t>(line, line + 6));
    EXPECT_FALSE(world.ClientOutOfSync());
    ASSERT_EQ(g_heard.size(), 1u);
    EXPECT_EQ(g_heard[0].speaker, 0u);
    EXPECT_EQ(g_heard[0].text, "hello");

    // World to client: a keep-alive, answered by the dispatcher with an empty 'Pong'.
    world.Send(WorldCode("Ping"), {});
    ASSERT_TRUE(Idle(world, [&] { return world.Received().size() == 2; }));
    EXPECT_EQ(world.Received()[1].code, WorldCode("Pong"));
    EXPECT_EQ(world.Received()[1].frameLength, 16u);

    // A burst the world writes a few bytes at a time arrives whole and in order.
    world.SetWriteChunk(7);
    for (uint8_t i = 0; i < 20; ++i) {
        std::vector<uint8_t> payload;
        testsupport::WorldPutU32(payload, 100 + i);
        payload.push_back(1);
        payload.push_back(uint8_t('a' + i));
        world.Send(WorldCode("Talk"), payload);
    }
    ASSERT_TRUE(Idle(world, [&] { return g_heard.size() == 21; }, 2000));
    for (uint8_t i = 0; i < 20; ++i) {
        EXPECT_EQ(g_heard[1 + i].speaker, 100u + i);
        EXPECT_EQ(g_heard[1 + i].text, std::string(1, char('a' + i)));
    }
    EXPECT_FALSE(Logged(window, "*** Data stream out of sync, terminating conection"));
}

TEST_F(CwWindowTest, ThePeerClosingEndsTheConnectionAndTheWindowStays)
{
    TestWorld world(true);
    WindowRef window = Open();
    CwInfoHdl record = chat::RecordOf(window);
    ASSERT_EQ(Connect(window, world, true), noErr);
    world.Send(WorldCode("UsCt"), { 0, 3 });
    world.CloseAfterOutput();
    ASSERT_TRUE(Idle(world, [&] { return (*record)->connection == nullptr; }));
    EXPECT_EQ((*record)->receivedCount, 0u);
    EXPECT_EQ(chat::RecordOf(window), record);
    // A later connection starts with an empty buffer.
    TestWorld second(true);
    ASSERT_EQ(Connect(window, second, true), noErr);
    EXPECT_EQ((*record)->receivedCount, 0u);
    ASSERT_EQ(cwSend(record, WorldCode("Pong"), nullptr, 0, 1), noErr);
    ASSERT_TRUE(Idle(second, [&] { return second.Received().size() == 1; }));
}

// Two windows, one connected; either one is closed. The other stays whole and becomes the active
// one; the closed one's log window and connection go with it, and nothing calls it afterwards.
TEST_F(CwWindowTest, ClosingOneOfTwoWindowsLeavesTheOtherActiveAndNothingPointingAtIt)
{
    for (bool closeNewer : { false, true }) {
        SCOPED_TRACE(closeNewer ? "closing the newer window" : "closing the older window");
        TestWorld world(true);
        WindowRef older = Open();
        WindowRef newer = Open();
        ASSERT_NE(older, nullptr);
        ASSERT_NE(newer, nullptr);
        ASSERT_EQ(gCwWindowCnt, 2);
        EXPECT_EQ(Head(), chat::RecordOf(newer)); // New windows go to the front of the list.
        WindowRef closing = closeNewer ? newer : older;
        WindowRef staying = closeNewer ? older : newer;
        ASSERT_EQ(Connect(closing, world, true), noErr);
        ASSERT_TRUE(Idle(world, [&] { return world.ClientCount() == 1; }));
        gCwActiveWin = closing;
        WindowRef log = (*chat::RecordOf(closing))->logWindow;
        ASSERT_NE(log, nullptr);

        EXPECT_EQ(CwClose(closing), noErr);
        EXPECT_EQ(gCwWindowCnt, 1);
        EXPECT_EQ(CwActive(), staying);
        EXPECT_FALSE(IsValidWindowPtr(closing));
        EXPECT_FALSE(IsValidWindowPtr(log));
        EXPECT_EQ(CwStatusFind(closing), nullptr);
        CwInfoHdl left = chat::RecordOf(staying);
        ASSERT_EQ(Head(), left);
        EXPECT_EQ((*left)->nextWindow, nullptr);
        EXPECT_EQ((*left)->prevWindow, nullptr);

        // The world sees the connection end; its own close later reaches no one.
        ASSERT_TRUE(Idle(world, [&] { return world.ClientGone(); }));
        world.Close();
        for (int i = 0; i < 5; ++i)
            gWinTracking->IdleProcessing();
        EXPECT_NE((*left)->logWindow, nullptr);

        // The window left works on: it connects and sends.
        TestWorld other(true);
        ASSERT_EQ(Connect(staying, other, true), noErr);
        ASSERT_EQ(cwSend(left, WorldCode("Pong"), nullptr, 0, 1), noErr);
        ASSERT_TRUE(Idle(other, [&] { return other.Received().size() == 1; }));

        // Closing the last one leaves no active window.
        EXPECT_EQ(CwClose(staying), noErr);
        EXPECT_EQ(CwActive(), nullptr);
        EXPECT_EQ(gCwFirstWin, nullptr);
        EXPECT_EQ(gCwWindowCnt, 0);
        ASSERT_TRUE(Idle(other, [&] { return other.ClientGone(); }));
    }
}

TEST_F(CwWindowTest, ANullEventForAWindowWhoseRecordNamesAnotherDoesNothing)
{
    TestWorld world(false);
    WindowRef a = Open();
    WindowRef b = Open();
    CwInfoHdl ra = chat::RecordOf(a);
    ASSERT_EQ(Connect(a, world, false), noErr);
    world.Send(WorldCode("Ping"), {});
    world.Poll();
    // b's reference constant names a's record: b's heartbeat must not receive for a.
    SRefCon saved = GetWRefCon(b);
    SetWRefCon(b, SRefCon(ra));
    for (int i = 0; i < 20; ++i) {
        world.Poll();
        (void)chat::Heartbeat(b); // Ignored: checked through the world.
    }
    EXPECT_TRUE(world.Received().empty());
    SetWRefCon(b, saved);
    ASSERT_TRUE(Pump(a, world, [&] { return world.Received().size() == 1; }));
}

// An error with a code reads "*** Error", the code's description from the error tables (or the C
// library when a table has no entry), then what failed; without a code, "*** " and what failed.
TEST_F(CwWindowTest, LoggedErrorsCarryTheirCodesDescription)
{
    WindowRef w = Open();
    struct Case {
        char const* what;
        long code;
        char const* line;
    };
    Case const cases[] = {
        { "saving favorite", long(DVF_ErRegister(-1, -43)), "*** Error -43 (File not found) saving favorite" },
        { "opening the cache", long(DVF_ErRegister(5, -43)), "*** Error -43 (The file is not in the cache) opening the cache" },
        { "reading", 2, "*** Error 2 (No such file or directory) reading" },
        { "Exception building sound list", 0, "*** Exception building sound list" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.line);
        CwLogError(w, c.what, c.code);
        std::vector<std::string> lines = LogLines(w);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.line);
    }
}

// The names and counts live in the window's record alone: whatever changes them there is what the
// status line shows, with no copy to keep in step.
TEST_F(CwWindowTest, TheStatusLineReadsNamesAndCountsFromTheRecord)
{
    WindowRef w = Open();
    CwInfoHdl r = chat::RecordOf(w);
    ASSERT_TRUE(r);
    strcpy((*r)->siteName, "Harbour");
    strcpy((*r)->roomName, "Lighthouse");
    (*r)->roomUsers = 7;
    (*r)->worldUsers = 0;
    (*r)->statusLine.connected = true;
    EXPECT_TRUE(chat::AnyStatusShows("Harbour"));
    EXPECT_TRUE(chat::AnyStatusShows("Lighthouse"));
    EXPECT_EQ(chat::StatusLine3Text(&(*r)->statusLine), chat::StatusLine3Text(CwStatusFind(w)));
    EXPECT_NE(chat::StatusLine3Text(CwStatusFind(w)).find(" 7 "), std::string::npos);
    EXPECT_NE(chat::StatusLine3Text(CwStatusFind(w)).find("??"), std::string::npos);
    (*r)->worldUsers = 31;
    EXPECT_NE(chat::StatusLine3Text(CwStatusFind(w)).find(" 31"), std::string::npos);
    char name[256];
    CwCurrSiteName(w, name);
    EXPECT_STREQ(name, "Harbour");
}

}
