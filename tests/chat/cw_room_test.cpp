// Room change and loading through the test world, the loopback web server, the real cache and
// decoders, and the room view's pixels.

#include "chat/cw_served_room.h"

#include "chat/cw_connect.h"
#include "chat/cw_render.h"
#include "chat/cw_requests.h"
#include "chat/cw_room.h"
#include "chat/cw_roomdesc.h"
#include "net/ca_cache.h"
#include "platform/files/files.h"
#include "platform/memory/memory.h"
#include "platform/region/region.h"
#include "shell/ma_prefs.h"
#include "shell/ma_sound.h"
#include "support/demo_rooms.h"
#include "support/local_http.h"
#include "support/pixels.h"
#include "support/wave_maker.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <tuple>
#include <unistd.h>

using namespace testsupport;

namespace {

uint8_t Red(uint32_t argb) { return uint8_t(argb >> 16); }
uint8_t Green(uint32_t argb) { return uint8_t(argb >> 8); }
uint8_t Blue(uint32_t argb) { return uint8_t(argb); }

class CwRoomTest : public CwServedRoomFixture {
protected:
    void SetUp() override
    {
        CwServedRoomFixture::SetUp();
        for (DemoFileRec const& f : DemoRoomFiles())
            m_http.ServeFile("/media/" + f.name, f.body, 1700000000);
        m_rooms = DemoRooms();
    }

    void LogOn()
    {
        m_world.ServeRooms(m_rooms);
        ASSERT_EQ(CwOpenConnection(m_window, ("brelm://" + m_world.Address() + "/").c_str()), noErr);
        ASSERT_TRUE(Run([&] { return (*m_record)->ownID != 0; }));
    }

    CwSpotRec* Spot(uint16_t id) const
    {
        for (CwSpotRec* s = (*Room())->spots; s; s = s->next)
            if (s->id == id)
                return s;
        return nullptr;
    }

    size_t SpotCount() const
    {
        size_t n = 0;
        for (CwSpotRec* s = (*Room())->spots; s; s = s->next)
            ++n;
        return n;
    }

    bool AllPicturesIn() const
    {
        if (!(*Room())->backgroundDrawn || !(*Room())->spots)
            return false;
        for (CwSpotRec* s = (*Room())->spots; s; s = s->next)
            for (CwStateRec* st = s->states; st; st = st->next)
                if (st->pictureURL[0] && !st->picture)
                    return false;
        return true;
    }

    // White pixels of the view along the box's top edge (a spot's frame shows there).
    int WhiteOnTopEdge(Rect const& box) const
    {
        int n = 0;
        for (int16_t h = box.left; h < box.right; ++h)
            n += (ViewPixel(h, box.top) & 0xFFFFFF) == 0xFFFFFF;
        return n;
    }

    std::vector<WorldRoomRec> m_rooms;
};

// ---- The room road -------------------------------------------------------------------------------

TEST_F(CwRoomTest, LogOnShowsTheFirstRoomWithItsPicturesAndLabels)
{
    LogOn();
    ASSERT_TRUE(Run([&] { return AllPicturesIn(); })) << "background and every spot picture arrive";
    EXPECT_EQ((*m_record)->roomID, 1);
    EXPECT_STREQ((*m_record)->roomName, "Lobby");
    EXPECT_STREQ((*m_record)->roomDescName, "lobby.rmd");
    EXPECT_EQ((*m_record)->roomReady & kCwRoomDescLoaded, kCwRoomDescLoaded);
    Rect view = (*m_record)->viewRect;
    EXPECT_EQ(view.right - view.left, 512);
    EXPECT_EQ(view.bottom - view.top, 384);
    EXPECT_EQ(view.top, 10);
    Rect bg;
    GetPortBounds((*Room())->background, &bg);
    EXPECT_EQ(bg.right, 512);
    EXPECT_EQ(bg.bottom, 384);

    // Two doors share one picture: one request; both show the same object.
    EXPECT_EQ(m_http.RequestCount("/media/door.png"), 1u);
    ASSERT_TRUE(Spot(2) && Spot(3));
    EXPECT_EQ(Spot(2)->states->picture, Spot(3)->states->picture);
    EXPECT_EQ(m_http.RequestCount("/media/lobby.rmd"), 1u);

    // The doors' rooms are asked for by name and the answers land on the spots.
    // The answers come one by one: wait for both.
    ASSERT_TRUE(Run([&] {
        return std::strcmp(Spot(2)->destRoomName, "Garden") == 0 && Spot(3)->destRoomName[0] != 0;
    }));
    EXPECT_STREQ(Spot(3)->destRoomName, "Gallery");
    EXPECT_EQ(Count(m_world.Received(), WorldCode("RmNm")), 2u);

    Run([&] { return (*m_record)->dirtyRgn == nullptr; }, 10);
    // The lamp (a 40-pixel soft disc) is centred on its spot (60..100, 40..80) and moved 4 down.
    uint32_t lamp = ViewPixel(80, 64);
    EXPECT_GT(Red(lamp), 0xF0);
    EXPECT_GT(Green(lamp), 0xC0);
    EXPECT_LT(Blue(lamp), 0xA0);
    // Its soft edge blends with the background: the corner of its square shows the background.
    EXPECT_EQ(ViewPixel(61, 45), PortPixel((*Room())->background, 61, 45));
    // The title is drawn in white with a black outline over the spot's middle.
    bool white = false, black = false;
    for (int16_t v = 55; v < 75; ++v)
        for (int16_t h = 160; h < 352; ++h) {
            uint32_t p = ViewPixel(h, v) & 0xFFFFFF;
            white |= p == 0xFFFFFF;
            black |= p == 0;
        }
    EXPECT_TRUE(white && black);
    // And the window shows the view.
    EXPECT_EQ(HeadlessScreen::WindowPixel(m_window, int16_t(view.left + 80), int16_t(view.top + 64)) & 0xFFFFFF,
        lamp & 0xFFFFFF);
}

TEST_F(CwRoomTest, DoorsLeadThroughTheRoomsAndTheHistoryFollows)
{
    LogOn();
    ASSERT_TRUE(Run([&] { return AllPicturesIn(); }));
    ASSERT_EQ(CwRequestRoom(m_window, 2), noErr);
    ASSERT_TRUE(Run([&] { return (*m_record)->roomID == 2 && AllPicturesIn(); }));
    EXPECT_EQ(SpotCount(), 4u) << "the old room's spots are gone";
    EXPECT_TRUE(Spot(3) && Spot(3)->states->picture);
    ASSERT_EQ(CwRequestRoom(m_window, 3), noErr);
    ASSERT_TRUE(Run([&] { return (*m_record)->roomID == 3 && AllPicturesIn(); }));
    Rect view = (*m_record)->viewRect;
    EXPECT_EQ(view.right - view.left, 480);
    ASSERT_EQ(CwBackRoom(m_window), noErr);
    ASSERT_TRUE(Run([&] { return (*m_record)->roomID == 2 && AllPicturesIn(); }));
    ASSERT_EQ(CwBackRoom(m_window), noErr);
    ASSERT_TRUE(Run([&] { return (*m_record)->roomID == 1 && AllPicturesIn(); }));
    EXPECT_EQ(CwBackRoom(m_window), noErr) << "nowhere to go";
    ASSERT_EQ(CwForwardRoom(m_window), noErr);
    ASSERT_TRUE(Run([&] { return (*m_record)->roomID == 2 && AllPicturesIn(); }));
    EXPECT_EQ((*m_record)->roomHistoryPos, 2);
    EXPECT_EQ((*m_record)->roomHistoryCount, 3);
    // The pictures came from the cache the second time.
    EXPECT_EQ(m_http.RequestCount("/media/door.png"), 1u);
}

TEST_F(CwRoomTest, EachRoomTheDoorsLeadToIsAskedForByNameOnce)
{
    // 60 doors to 12 rooms, in an order that repeats rooms far apart and side by side.
    std::string desc = "<roomdesc width=512 height=384>\r";
    for (int i = 0; i < 60; ++i) {
        int h = 4 + (i % 12) * 40, v = 4 + (i / 12) * 40;
        desc += "<spot id=" + std::to_string(i + 1) + " pasg=" + std::to_string(2 + (i * 7) % 12) + " poly="
            + std::to_string(h) + "," + std::to_string(v) + ":" + std::to_string(h + 30) + "," + std::to_string(v) + ":"
            + std::to_string(h + 30) + "," + std::to_string(v + 30) + "></spot>\r";
    }
    desc += "</roomdesc>\r";
    m_http.ServeFile("/media/doors.rmd", desc, 1700000000);
    m_rooms = { { 1, 512, 384, "Doors", "doors.rmd", 0 } };
    LogOn();
    ASSERT_TRUE(Run([&] { return (*m_record)->roomReady & kCwRoomDescLoaded; }));
    ASSERT_EQ(SpotCount(), 60u);
    Run([] { return false; }, 10);
    std::vector<uint16_t> asked;
    for (auto const& m : m_world.Received())
        if (m.code == WorldCode("RmNm"))
            asked.push_back(uint16_t(m.payload[0] << 8 | m.payload[1]));
    std::sort(asked.begin(), asked.end());
    std::vector<uint16_t> rooms { 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13 };
    EXPECT_EQ(asked, rooms);
}

// ---- Loading faults ------------------------------------------------------------------------------

TEST_F(CwRoomTest, BackgroundOfNoKnownFormatIsFetchedOnceMoreBeforeItIsReported)
{
    m_http.ServeFile("/media/junk.rmd", "<roomdesc background=junk.png></roomdesc>", 1700000000);
    m_http.ServeFile("/media/junk.png", "this is no picture at all", 1700000000);
    m_rooms = { { 7, 200, 100, "Junk", "junk.rmd", 0 } };
    LogOn();
    ASSERT_TRUE(Run([&] { return LogHas(kCwUnknownBackgroundText); }));
    EXPECT_EQ(m_http.RequestCount("/media/junk.png"), 2u);
    Run([&] { return false; }, 200);
    EXPECT_EQ(LogCount(kCwUnknownBackgroundText), 1u);
    EXPECT_EQ((*Room())->backgroundDrawn, 0);
}

TEST_F(CwRoomTest, HttpErrorsAndBadDescriptionsAreLoggedAndLeaveTheRoomEmpty)
{
    struct Case {
        char const* name;
        HttpReplyRec reply;
        char const* line;
    };
    HttpReplyRec missing;
    missing.status = 404;
    HttpReplyRec damaged;
    damaged.body = "rmz \x00\x00\x10\x00garbage";
    damaged.body[4] = 0;
    damaged.body[5] = 0;
    Case const cases[] = {
        { "gone.rmd", missing, "HTTP Error 404 (Not Found) downloading room description" },
        { "bad.rmz", damaged, "failed to decompress room description" },
    };
    uint16_t id = 10;
    m_rooms = {};
    for (Case const& c : cases) {
        m_http.Serve(std::string("/media/") + c.name, c.reply);
        m_rooms.push_back({ id++, 300, 200, c.name, c.name, 0 });
    }
    LogOn();
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (i) {
            ASSERT_EQ(CwRequestRoom(m_window, m_rooms[i].id), noErr);
        }
        ASSERT_TRUE(Run([&] { return LogHas(cases[i].line); })) << cases[i].name << "\n" << [&] {
            std::string all;
            for (std::string const& l : LogLines(m_window))
                all += l + "\n";
            return all;
        }();
        EXPECT_EQ((*Room())->spots, nullptr);
        EXPECT_EQ((*m_record)->roomReady & kCwRoomDescLoaded, 0);
    }
}

TEST_F(CwRoomTest, CompletionsForARoomLeftOrAWindowClosedTouchNothing)
{
    LogOn();
    ASSERT_TRUE(Run([&] { return AllPicturesIn(); }));
    // A description arriving for another room (the user moved on) builds nothing.
    auto* req = reinterpret_cast<CwDnldReqRec*>(NewPtrClear(sizeof(CwDnldReqRec)));
    req->roomID = 99;
    std::strcpy(req->worldURL, (*m_record)->worldURL);
    req->window = reinterpret_cast<Handle>(m_record);
    size_t before = SpotCount();
    std::string url = m_http.Url("/media/gallery.rmd");
    ASSERT_EQ(CaOpen(kDlRoomContent, url.c_str(), nullptr, cwHndlRoomDesc, nullptr, nullptr, uintptr_t(req), nullptr,
                  nullptr, false, false),
        noErr);
    ASSERT_TRUE(Run([&] { return m_http.RequestCount("/media/gallery.rmd") == 1; }));
    Run([&] { return false; }, 100);
    EXPECT_EQ(SpotCount(), before);
    EXPECT_EQ((*m_record)->roomID, 1);

    // A closed window: the request (freed by the completion) finds no window and touches nothing.
    ASSERT_EQ(CwRequestRoom(m_window, 2), noErr);
    ASSERT_TRUE(Run([&] { return m_http.RequestCount("/media/garden.rmz") == 1; }));
    (void)CwClose(m_window); // Ignored: the connection's end is not under test.
    m_window = nullptr;
    for (int i = 0; i < 200; ++i) {
        CaIdle();
        m_world.Poll();
        usleep(500);
    }
    // The transfer's completion found no window: AddressSanitizer reports any use of the freed
    // record, and the transfer left nothing running or queued in its name.
    EXPECT_EQ(gCaNumDwnlds, 0);
    EXPECT_EQ(gCaNumPending, 0);
}

TEST_F(CwRoomTest, ChangedDescriptionIsReadAgainWithoutDoublingItsSpots)
{
    LogOn();
    ASSERT_TRUE(Run([&] { return AllPicturesIn(); }));
    ASSERT_EQ(SpotCount(), 5u);
    m_http.ServeFile("/media/lobby.rmd",
        "<roomdesc background=lobby.png><spot id=1 title=Only poly=10,10:50,10:50,50></spot></roomdesc>", 1800000000);
    m_world.SendFileChange("lobby.rmd");
    ASSERT_TRUE(Run([&] { return SpotCount() == 1 && (*Room())->backgroundDrawn; }));
    EXPECT_STREQ(Spot(1)->title, "Only");
    EXPECT_EQ(m_http.RequestCount("/media/lobby.rmd"), 2u);
}

TEST_F(CwRoomTest, EndOfTheConnectionClearsTheRoomAndLaysOutTheDefaultSize)
{
    LogOn();
    ASSERT_TRUE(Run([&] { return AllPicturesIn(); }));
    m_world.Close();
    ASSERT_TRUE(Run([&] { return (*m_record)->connection == nullptr; }));
    EXPECT_EQ((*Room())->spots, nullptr);
    Rect view = (*m_record)->viewRect;
    EXPECT_EQ(view.right - view.left, kCwRoomWidth);
    EXPECT_EQ(view.bottom - view.top, kCwRoomHeight);
}

TEST_F(CwRoomTest, ALostConnectionShowsTheSplashOverTheWholeView)
{
    // The splash picture.
    platform::SetBundleResourceFolder(BRELM_SOURCE_DIR "/resources/bundle");
    struct BundleBack {
        ~BundleBack() { platform::SetBundleResourceFolder(""); }
    } back;
    LogOn();
    ASSERT_TRUE(Run([&] { return AllPicturesIn(); }));
    Run([&] { return (*m_record)->dirtyRgn == nullptr; }, 10);
    m_world.Close();
    ASSERT_TRUE(Run([&] { return (*m_record)->connection == nullptr; }));
    // The room's own drawing repaints it: no update event is served here.
    Run([&] { return (*m_record)->dirtyRgn == nullptr; }, 10);
    // The picture of an empty window, drawn alone at the empty room's size.
    Rect const whole = { 0, 0, kCwRoomHeight, kCwRoomWidth };
    GWorldPtr expected = nullptr;
    ASSERT_EQ(NewGWorld(&expected, 32, &whole, nullptr, nullptr, 0), noErr);
    cwRenderSplash(expected);
    ASSERT_GT(Red(PortPixel(expected, 580, 120)), 0xC0) << "the splash's face is drawn";
    // The window shows it over the whole view, wider than the room it had: nothing of the room
    // is left, squeezed or stretched.
    Rect const view = (*m_record)->viewRect;
    ASSERT_EQ(view.right - view.left, kCwRoomWidth);
    int wrong = 0;
    for (int16_t v = 0; v < kCwRoomHeight; ++v)
        for (int16_t h = 0; h < kCwRoomWidth; ++h)
            wrong += (HeadlessScreen::WindowPixel(m_window, int16_t(view.left + h), int16_t(view.top + v)) & 0xFFFFFF)
                != (PortPixel(expected, h, v) & 0xFFFFFF);
    EXPECT_EQ(wrong, 0);
    DisposeGWorld(expected);
}

// ---- 'RmIn' and the layout -----------------------------------------------------------------------

TEST_F(CwRoomTest, RoomInfoAloneLaysOutAndClampsTheSides)
{
    LogOn();
    ASSERT_TRUE(Run([&] { return AllPicturesIn(); }));
    m_http.ClearLog();
    int16_t lh = int16_t((*m_record)->lineHeight);
    struct Case {
        uint16_t width, height;
        int16_t roomW, roomH, winW, winH;
    };
    Case const cases[] = {
        { 750, 384, 750, 384, 770, int16_t(std::max(384 + 3 * lh + 26, 196)) },
        { 100, 50, 100, 50, 532, int16_t(std::max(50 + 3 * lh + 26, 196)) },
        { 0, 0, 1, 1, 532, 196 },
        { 5000, 2, 4095, 2, -1, 196 }, // Wider than any screen: the window is only as wide as one.
    };
    for (Case const& c : cases) {
        WorldRoomRec info { 1, c.width, c.height, "Lobby", "", 0 };
        m_world.Send(WorldCode("RmIn"), WorldRoomInfo(info));
        ASSERT_TRUE(Run([&] { return (*m_record)->roomWidth == c.roomW && (*m_record)->roomHeight == c.roomH; }));
        Rect view = (*m_record)->viewRect;
        EXPECT_EQ(view.right - view.left, c.roomW);
        EXPECT_EQ(view.bottom - view.top, c.roomH);
        Rect win;
        GetWindowPortBounds(m_window, &win);
        if (c.winW > 0) {
            EXPECT_EQ(win.right - win.left, c.winW) << c.width;
            EXPECT_EQ(view.left, c.winW / 2 - c.roomW / 2);
        }
        EXPECT_EQ(win.bottom - win.top, c.winH) << c.width;
        Rect status = (*m_record)->statusRect;
        EXPECT_EQ(status.top, view.bottom + 7);
        EXPECT_EQ(status.bottom - status.top, 3 * lh + 6);
        EXPECT_EQ(status.left, 285) << "keeps its horizontal place";
    }
    EXPECT_EQ(SpotCount(), 5u) << "no room change without 'Room'";
    EXPECT_EQ(m_http.Requests().size(), 0u);
}

// 'RmIn' that changes only the size erases the background: its picture is drawn again, not left
// black until the next room change.
TEST_F(CwRoomTest, RoomInfoChangingOnlyTheSizeDrawsTheBackgroundAgain)
{
    LogOn();
    ASSERT_TRUE(Run([&] { return AllPicturesIn(); }));
    uint32_t const before = PortPixel((*Room())->background, 300, 200);
    ASSERT_NE(before & 0xFFFFFF, 0u) << "the picture shows there";
    WorldRoomRec info { 1, 600, 400, "Lobby", "", 0 };
    m_world.Send(WorldCode("RmIn"), WorldRoomInfo(info));
    ASSERT_TRUE(Run([&] { return (*m_record)->roomWidth == 600; }));
    ASSERT_TRUE(Run([&] { return (*Room())->backgroundDrawn != 0; })) << "drawn again";
    EXPECT_EQ(PortPixel((*Room())->background, 300, 200), before);
    Redraw();
    EXPECT_EQ(ViewPixel(300, 200) & 0xFFFFFF, before & 0xFFFFFF);
    EXPECT_EQ(SpotCount(), 5u) << "still the same room";
}

// A sound looping in one room stops when the user goes to the next.
TEST_F(CwRoomTest, SoundsStopAtARoomChange)
{
    LogOn();
    ASSERT_TRUE(Run([&] { return AllPicturesIn(); }));
    std::vector<uint8_t> const hum = PcmWave(1, 44100, 8, std::vector<uint8_t>(4000, 0xC0));
    ASSERT_EQ(PlayWave(hum.data(), uint32_t(hum.size()), false, true), noErr);
    auto playing = [] {
        for (int16_t slot = 0; slot < kSndSlotCount; ++slot)
            if (shell::SndSlotState(slot) == 2)
                return true;
        return false;
    };
    ASSERT_TRUE(playing());
    ASSERT_EQ(CwRequestRoom(m_window, 2), noErr);
    ASSERT_TRUE(Run([&] { return (*m_record)->roomID == 2; }));
    EXPECT_FALSE(playing());
    ASSERT_TRUE(Run([&] { return AllPicturesIn(); })); // The new room's transfers end.
    StopSounds();
}

// ---- Pure rules ----------------------------------------------------------------------------------

TEST(CwRoomRules, DescriptionsAreCachedByTheirEnding)
{
    struct Case {
        char const* url;
        bool cached;
    };
    Case const cases[] = { { "http://h/a.rmd", true }, { "http://h/a.RMZ", true }, { "http://h/a.RmD", true },
        { "http://h/x.txt", false }, { "rmd", false }, { "", false }, { "http://h/a.rmdx", false } };
    for (Case const& c : cases)
        EXPECT_EQ(chat::CacheableRoomDesc(c.url), c.cached) << c.url;
}

TEST(CwRoomRules, NamesResolveUnderTheBaseUnlessAbsoluteAndAreNeverCut)
{
    EXPECT_EQ(chat::ResolveWorldFile("http://h/m/", "a.rmd"), "http://h/m/a.rmd");
    EXPECT_EQ(chat::ResolveWorldFile("http://h/m/", "http://o/b.rmd"), "http://o/b.rmd");
    EXPECT_EQ(chat::ResolveWorldFile("http://h/m/", "https://o/b.rmd"), "https://o/b.rmd");
    EXPECT_EQ(chat::ResolveWorldFile("http://h/m/", "ab"), "http://h/m/ab") << "a short name is read safely";
    std::string longName(250, 'x');
    EXPECT_EQ(chat::ResolveWorldFile("http://h/m/", longName.c_str()), "") << "cut, it would name another file";
}

TEST(CwRoomRules, RoomLightGreyAndTextPlacement)
{
    struct Light {
        int light;
        uint16_t grey;
    };
    Light const lights[] = { { 0, 0 }, { 50, 0x7F00 }, { 100, 0xFF00 }, { 150, 0xFF00 }, { -5, 0 } };
    for (Light const& l : lights) {
        RGBColor c = chat::RoomLightGrey(l.light);
        EXPECT_EQ(c.red, l.grey) << l.light;
        EXPECT_EQ(c.blue, l.grey) << l.light;
    }
    struct Place {
        int16_t centre, width, room, left;
    };
    Place const places[] = { { 100, 40, 512, 80 }, { 10, 40, 512, 0 }, { 500, 40, 512, 472 }, { 100, 600, 512, 0 } };
    for (Place const& p : places)
        EXPECT_EQ(chat::ClampTextLeft(p.centre, p.width, p.room), p.left) << p.centre << " " << p.width;
}

// ---- Drawing -------------------------------------------------------------------------------------

TEST_F(CwRoomTest, DirtyRectsAreClippedToTheRoom)
{
    struct Case {
        Rect r;
        bool dirty;
        Rect bounds;
    };
    Case const cases[] = {
        { { -50, -50, -1, -1 }, false, {} },
        { { 400, 0, 500, 100 }, false, {} },
        { { -10, -10, 20, 30 }, true, { 0, 0, 20, 30 } },
        { { 370, 740, 400, 800 }, true, { 370, 740, 384, 750 } },
    };
    for (Case const& c : cases) {
        if ((*m_record)->dirtyRgn) {
            DisposeRgn((*m_record)->dirtyRgn);
            (*m_record)->dirtyRgn = nullptr;
        }
        CwDirtyRect(m_window, &c.r);
        ASSERT_EQ((*m_record)->dirtyRgn != nullptr, c.dirty);
        if (c.dirty) {
            Rect b;
            GetRegionBounds((*m_record)->dirtyRgn, &b);
            EXPECT_EQ(b.top, c.bounds.top);
            EXPECT_EQ(b.left, c.bounds.left);
            EXPECT_EQ(b.bottom, c.bounds.bottom);
            EXPECT_EQ(b.right, c.bounds.right);
        }
    }
}

TEST_F(CwRoomTest, RoomLightDimsBackgroundAndSpotPicturesAlike)
{
    LogOn();
    ASSERT_TRUE(Run([&] { return AllPicturesIn(); }));
    uint32_t bgFull = PortPixel((*Room())->background, 300, 200);
    Redraw();
    uint32_t lampFull = ViewPixel(80, 64);
    for (uint16_t light : { 0, 50, 100 }) {
        (*Room())->roomLight = light;
        Redraw();
        uint32_t bg = ViewPixel(300, 200);
        uint32_t lamp = ViewPixel(80, 64);
        int scale = 255 * light / 100;
        EXPECT_NEAR(Red(bg), Red(bgFull) * scale / 255, 2) << light;
        EXPECT_NEAR(Green(bg), Green(bgFull) * scale / 255, 2) << light;
        EXPECT_NEAR(Red(lamp), Red(lampFull) * scale / 255, 2) << light;
        EXPECT_NEAR(Green(lamp), Green(lampFull) * scale / 255, 2) << light;
    }
}

TEST_F(CwRoomTest, OptionFramesSpotsAndNamesTheirRooms)
{
    LogOn();
    ASSERT_TRUE(Run([&] { return AllPicturesIn() && Spot(2)->destRoomName[0]; }));
    Redraw();
    // Spot 2 (a door to the Garden, untitled): no frame and no label while Option is up.
    Rect box;
    GetRegionBounds(Spot(2)->region, &box);
    auto whiteOnFrame = [&] { return WhiteOnTopEdge(box); };
    EXPECT_LT(whiteOnFrame(), (box.right - box.left) / 2);
    (*Room())->showSpots = 1;
    Redraw();
    EXPECT_EQ(whiteOnFrame(), box.right - box.left) << "framed in white";
    bool label = false;
    for (int16_t v = int16_t((box.top + box.bottom) / 2 - 4); v < (box.top + box.bottom) / 2 + 12; ++v)
        for (int16_t h = box.left; h < box.right; ++h)
            label |= (ViewPixel(h, v) & 0xFFFFFF) == 0xFFFFFF;
    EXPECT_TRUE(label) << "the destination's name shows";
}


// Holding Alt shows the spots' outlines and their rooms' names through the heartbeat; letting
// go hides them again.
TEST_F(CwRoomTest, HoldingAltOutlinesTheSpotsUntilItIsLetGo)
{
    constexpr uint16_t kScLAlt = 226;
    LogOn();
    ASSERT_TRUE(Run([&] { return AllPicturesIn() && Spot(2)->destRoomName[0]; }));
    Rect box;
    GetRegionBounds(Spot(2)->region, &box);
    auto whiteOnFrame = [&] { return WhiteOnTopEdge(box); };
    (void)chat::Heartbeat(m_window); // Ignored: checked through its effects.
    EXPECT_EQ((*Room())->showSpots, 0);
    EXPECT_LT(whiteOnFrame(), (box.right - box.left) / 2);
    m_screen->KeyDown(kScLAlt, platform::kInputAlt);
    (void)m_screen->TakeEvents(); // Ignored: only the held keys matter.
    (void)chat::Heartbeat(m_window); // Ignored: as above.
    EXPECT_EQ((*Room())->showSpots, 1);
    EXPECT_EQ(whiteOnFrame(), box.right - box.left) << "framed while Alt is held";
    m_screen->KeyUp(kScLAlt);
    (void)m_screen->TakeEvents(); // Ignored: as above.
    (void)chat::Heartbeat(m_window); // Ignored: as above.
    EXPECT_EQ((*Room())->showSpots, 0);
    EXPECT_LT(whiteOnFrame(), (box.right - box.left) / 2) << "the frame goes with the key";
}

// While connected the heartbeat keeps the mouse in room coordinates, held inside the view however
// far outside the window the pointer goes.
TEST_F(CwRoomTest, TheMouseIsKeptInRoomCoordinatesInsideTheView)
{
    LogOn();
    ASSERT_TRUE(Run([&] { return AllPicturesIn(); })) << "the room is laid out at its own size";
    SelectWindow(m_window);
    Rect const view = (*m_record)->viewRect;
    ASSERT_EQ(view.right - view.left, 512);
    int16_t const w = int16_t(view.right - view.left), h = int16_t(view.bottom - view.top);
    struct Case {
        char const* name;
        Point local; // Window coordinates of the pointer.
        Point room;  // What the room sees.
    };
    Case const cases[] = {
        { "inside", { int16_t(view.top + 20), int16_t(view.left + 10) }, { 20, 10 } },
        { "above and left", { int16_t(view.top - 8), int16_t(view.left - 30) }, { 0, 0 } },
        { "below and right", { int16_t(view.bottom + 25), int16_t(view.right + 40) }, { h, w } },
        { "right only", { int16_t(view.top + 100), int16_t(view.right + 3) }, { 100, w } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Point global = c.local;
        {
            platform::PortSaver saver;
            SetPortWindowPort(m_window);
            LocalToGlobal(&global);
        }
        m_screen->MoveMouse(global);
        (void)m_screen->TakeEvents(); // Ignored: only the pointer's place matters.
        (void)chat::Heartbeat(m_window); // Ignored: checked through its effects.
        EXPECT_EQ((*m_record)->mousePos.h, c.room.h);
        EXPECT_EQ((*m_record)->mousePos.v, c.room.v);
    }
}

// The name pulse, while connected: every half second red moves 0x0500 towards one end and blue
// the other way, turning back at each end; green stays. It waits for its time.
TEST_F(CwRoomTest, TheNamePulseSweepsBetweenBlueAndRed)
{
    LogOn();
    ASSERT_TRUE(Run([&] { return AllPicturesIn(); }));
    struct Case {
        uint16_t red, blue; // Before the pass.
        uint16_t step;
        uint16_t nextRed, nextBlue;
    };
    Case const cases[] = {
        { 0, 0xFF00, 0x0500, 0x0500, 0xFA00 },
        { 0x0500, 0xFA00, 0x0500, 0x0A00, 0xF500 },
        { 0xFF00, 0, 0x0500, 0xFA00, 0x0500 }, // Turns back at red's end.
        { 0xFA00, 0x0500, 0xFB00, 0xF500, 0x0A00 },
        { 0, 0xFF00, 0xFB00, 0x0500, 0xFA00 }, // And at blue's.
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.red);
        (*m_record)->pulseColor = { c.red, 0x7F00, c.blue };
        (*m_record)->pulseStep = c.step;
        (*m_record)->nextPulseTick = 0;
        uint32_t const before = TickCount();
        (void)chat::Heartbeat(m_window); // Ignored: checked through its effects.
        EXPECT_EQ((*m_record)->pulseColor.red, c.nextRed);
        EXPECT_EQ((*m_record)->pulseColor.green, 0x7F00);
        EXPECT_EQ((*m_record)->pulseColor.blue, c.nextBlue);
        EXPECT_GE((*m_record)->nextPulseTick, before + 30) << "the next step waits half a second";
        (*m_record)->nextPulseTick = TickCount() + 600;
        (void)chat::Heartbeat(m_window); // Ignored: as above.
        EXPECT_EQ((*m_record)->pulseColor.red, c.nextRed) << "not before its time";
    }
}

// A title wider than the room's edge allows is moved inside the room, whole: as many white text
// pixels show at either edge as in the middle of the room.
TEST_F(CwRoomTest, TitlesAtTheEdgesAreMovedInsideTheRoomWhole)
{
    LogOn();
    ASSERT_TRUE(Run([&] { return AllPicturesIn(); }));
    CwSpotRec* titled = Spot(1); // "Welcome to the Brelm", 200 wide, across the top.
    ASSERT_NE(titled, nullptr);
    ASSERT_STREQ(titled->title, "Welcome to the Brelm");
    int16_t const roomWidth = (*Room())->width;
    auto whiteInBand = [&](int16_t& leftmost, int16_t& rightmost) {
        Rect box;
        GetRegionBounds(titled->region, &box);
        int n = 0;
        leftmost = roomWidth;
        rightmost = -1;
        for (int16_t v = int16_t(box.top - 10); v < box.bottom + 10; ++v)
            for (int16_t h = 0; h < roomWidth; ++h)
                if ((ViewPixel(h, v) & 0xFFFFFF) == 0xFFFFFF) {
                    ++n;
                    leftmost = std::min(leftmost, h);
                    rightmost = std::max(rightmost, h);
                }
        return n;
    };
    Redraw();
    int16_t left = 0, right = 0;
    int const middle = whiteInBand(left, right);
    ASSERT_GT(middle, 20);
    int16_t const width = int16_t(right - left + 1);
    struct Case {
        char const* name;
        int16_t shift; // Moves the spot's box (156..356) this far right: half the title is outside.
        // Also 60 down, clear of the lamp that would otherwise be drawn over the title.
    };
    Case const cases[] = { { "right edge", int16_t(roomWidth - 256) }, { "left edge", -256 } };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        OffsetRgn(titled->region, c.shift, 60);
        Redraw();
        EXPECT_EQ(whiteInBand(left, right), middle);
        EXPECT_EQ(right - left + 1, width);
        if (c.shift > 0)
            EXPECT_GE(right, roomWidth - 24);
        else
            EXPECT_LE(left, 24);
        OffsetRgn(titled->region, int16_t(-c.shift), -60);
    }
}
}

namespace {

TEST_F(CwRoomTest, AClickOnTheFloorAsksTheWorldToMoveThere)
{
    LogOn();
    ASSERT_TRUE(Run([&] { return AllPicturesIn(); }));
    Rect view = (*m_record)->viewRect;
    auto click = [&](int16_t h, int16_t v) {
        platform::PortSaver saver;
        SetPortWindowPort(m_window);
        EventRecord event {};
        event.what = mouseDown;
        event.where = { int16_t(view.top + v), int16_t(view.left + h) };
        LocalToGlobal(&event.where);
        Boolean handled = false;
        (void)cwEvMouseDown(m_window, inContent, &event, &handled); // Ignored: always noErr.
        return bool(handled);
    };
    EXPECT_TRUE(click(250, 330)) << "the floor";
    ASSERT_TRUE(Run([&] { return Count(m_world.Received(), WorldCode("UsMv")) >= 1; }));
    Run([&] { return false; }, 50);
    ASSERT_EQ(Count(m_world.Received(), WorldCode("UsMv")), 1u);
    for (auto const& m : m_world.Received())
        if (m.code == WorldCode("UsMv")) {
            ASSERT_GE(m.payload.size(), 4u);
            EXPECT_EQ((m.payload[0] << 8) | m.payload[1], 250);
            EXPECT_EQ((m.payload[2] << 8) | m.payload[3], 330);
        }
    EXPECT_EQ(Count(m_world.Received(), WorldCode("RmRq")), 0u);
    EXPECT_TRUE(click(450, 200)) << "a door: the walk there, then its room";
    ASSERT_TRUE(Run([&] { return Count(m_world.Received(), WorldCode("RmRq")) == 1; }));
    EXPECT_EQ(Count(m_world.Received(), WorldCode("UsMv")), 2u);
}

}

namespace {

// The history as visits and steps make it: each step is what CwBackRoom / CwForwardRoom do to
// the position before the world answers with a room.
TEST(CwRoomRules, HistoryStaysTrueThroughVisitsStepsAndOtherAnswers)
{
    auto record = reinterpret_cast<CwInfoHdl>(NewHandleClear(sizeof(CwInfoRec)));
    auto visit = [&](uint16_t id) { chat::RecordRoomHistory(record, id); };
    auto back = [&](uint16_t answer) {
        --(*record)->roomHistoryPos;
        (*record)->historyNavigating = 1;
        visit(answer);
    };
    auto forward = [&](uint16_t answer) {
        ++(*record)->roomHistoryPos;
        (*record)->historyNavigating = 1;
        visit(answer);
    };
    auto rooms = [&] {
        std::vector<uint16_t> out((*record)->roomHistory, (*record)->roomHistory + (*record)->roomHistoryCount);
        return out;
    };
    visit(1);
    visit(2);
    visit(3);
    back(2);
    back(1);
    EXPECT_EQ((*record)->roomHistoryPos, 1);
    forward(2);
    EXPECT_EQ((*record)->roomHistoryPos, 2);
    visit(4);
    EXPECT_EQ(rooms(), (std::vector<uint16_t> { 1, 2, 4 })) << "room 3 left the forward history";
    EXPECT_EQ((*record)->roomHistory[3], 0);

    // The world answers a step back with another room: it takes the step's place, nothing ahead.
    back(9);
    EXPECT_EQ(rooms(), (std::vector<uint16_t> { 1, 9 }));
    EXPECT_EQ((*record)->roomHistoryPos, 2);

    for (uint16_t id = 100; id < 125; ++id)
        visit(id);
    std::vector<uint16_t> last20;
    for (uint16_t id = 105; id < 125; ++id)
        last20.push_back(id);
    EXPECT_EQ(rooms(), last20);
    EXPECT_EQ((*record)->roomHistoryPos, kCwHistorySize);
    DisposeHandle(reinterpret_cast<Handle>(record));
}

}

// ---- Restart -------------------------------------------------------------------------------------

// A room seen in an earlier run is drawn from the cache after a restart, once every file of it has
// been revalidated: each is asked for again with the time the index kept, the server answers 304,
// and the index keeps those times through both ends of the cache.
TEST_F(CwRoomTest, RoomOfAnEarlierRunIsRevalidatedAndDrawnFromTheCache)
{
    LogOn();
    ASSERT_TRUE(Run([&] { return AllPicturesIn(); }));
    ASSERT_TRUE(Run([&] { return gCaNumDwnlds == 0 && gCaNumPending == 0; }));
    std::vector<std::string> fetched;
    for (HttpRequestRec const& r : m_http.Requests()) {
        EXPECT_FALSE(r.HasHeader("If-Modified-Since")) << r.target << ": nothing was cached yet";
        if (std::find(fetched.begin(), fetched.end(), r.target) == fetched.end())
            fetched.push_back(r.target);
    }
    ASSERT_FALSE(fetched.empty());
    Redraw();
    uint32_t const lamp = ViewPixel(80, 64);

    // The program ends and starts again in the same home.
    (void)CwClose(m_window); // Ignored: the window goes either way.
    CaTerminate();
    DVF_FldrRef folder {};
    ASSERT_EQ(CaGetCacheFolder(&folder), noErr);
    std::string indexPath;
    ASSERT_EQ(platform::DirIDToPath(folder.dirID, &indexPath), noErr);
    indexPath += "/cache.idx";
    auto indexEntries = [&] {
        std::vector<std::tuple<std::string, uint32_t, std::string>> times;
        std::ifstream in(indexPath, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (net::CaIndexRec const& rec :
            net::CaParseIndex(reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size()))
            times.emplace_back(rec.url, rec.modTime, rec.fileName);
        std::sort(times.begin(), times.end());
        return times;
    };
    auto const before = indexEntries();
    ASSERT_EQ(before.size(), fetched.size());
    for (auto const& [url, time, file] : before)
        EXPECT_EQ(time, 1700000000u) << url;

    m_http.ClearLog();
    ASSERT_EQ(CaInit(), noErr);
    m_window = Open();
    ASSERT_NE(m_window, nullptr);
    m_record = chat::RecordOf(m_window);
    LogOn();
    ASSERT_TRUE(Run([&] { return AllPicturesIn() && gCaNumDwnlds == 0 && gCaNumPending == 0; }));
    EXPECT_EQ(SpotCount(), 5u);
    Redraw();
    EXPECT_EQ(ViewPixel(80, 64), lamp) << "the lamp drawn from the kept copy";
    std::string const since = HttpDate(1700000000);
    for (std::string const& target : fetched)
        EXPECT_EQ(m_http.RequestCount(target), 1u) << target;
    for (HttpRequestRec const& r : m_http.Requests())
        EXPECT_EQ(r.Header("If-Modified-Since"), since) << r.target;

    (void)CwClose(m_window); // Ignored: the window goes either way.
    m_window = nullptr;
    CaTerminate();
    EXPECT_EQ(indexEntries(), before) << "the 304 answers keep every file and its modification time";
    ASSERT_EQ(CaInit(), noErr); // The fixture ends the cache itself.
}
