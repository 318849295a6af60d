// The sounds table and the sounds window, against the test world, a loopback web server with the
// real download cache, and WAVs in a temporary Music folder: 'SdLs' (and its bad forms), the
// rows, playing by double click and by the play button, the volume slider, the mute button, the
// layout, and the window's life beside its chat window.

#include "chat/cw_served_room.h"

#include "app/ma_main.h"
#include "chat/cw_input.h"
#include "chat/cw_sounds.h"
#include "chat/cw_connect.h"
#include "chat/sd_window.h"
#include "platform/files/files.h"
#include "platform/list/list.h"
#include "shell/grp_button.h"
#include "shell/ma_sound.h"
#include "support/wave_maker.h"

#include <filesystem>
#include <fstream>

using testsupport::WorldCode;
using testsupport::WorldPutU32;

namespace {

struct SoundRec {
    std::string name;
    std::string file;
};

// An 'SdLs' payload: count and entry size as given, then each entry padded to the size (names
// are written whole, without a terminator when they fill their 33 bytes).
std::vector<uint8_t> SdLs(std::vector<SoundRec> const& sounds, uint32_t size = kSdEntrySize, int64_t count = -1)
{
    std::vector<uint8_t> out;
    WorldPutU32(out, count < 0 ? uint32_t(sounds.size()) : uint32_t(count));
    WorldPutU32(out, size);
    for (SoundRec const& s : sounds) {
        std::vector<uint8_t> entry(std::max<uint32_t>(size, 66), 0);
        std::copy_n(s.name.begin(), std::min<size_t>(s.name.size(), 33), entry.begin());
        std::copy_n(s.file.begin(), std::min<size_t>(s.file.size(), 33), entry.begin() + 33);
        entry.resize(size);
        out.insert(out.end(), entry.begin(), entry.end());
    }
    return out;
}

std::string Wave(double hz)
{
    std::vector<int16_t> tone = testsupport::Tone(11025, 1, 600, hz);
    std::vector<uint8_t> data(reinterpret_cast<uint8_t const*>(tone.data()),
        reinterpret_cast<uint8_t const*>(tone.data()) + tone.size() * 2);
    std::vector<uint8_t> wav = testsupport::PcmWave(1, 11025, 16, data);
    return std::string(wav.begin(), wav.end());
}

class SdWindowTest : public CwServedRoomFixture {
protected:
    void SetUp() override
    {
        CwServedRoomFixture::SetUp();
        // Two own sounds in the Music folder; the list holds them in the reverse of the walk.
        std::string music = m_home.Path("music");
        m_home.Set("XDG_MUSIC_DIR", music);
        std::filesystem::create_directories(music);
        for (char const* name : { "own1.wav", "own2.wav" }) {
            std::ofstream(music + "/" + name, std::ios::binary) << Wave(440);
        }
        short vRefNum = 0;
        long dirID = 0;
        ASSERT_EQ(FindFolder(kOnSystemDisk, kMusicDocumentsFolderType, kDontCreateFolder, &vRefNum, &dirID), noErr);
        (void)maBuildSoundList(DVF_FldrRef { vRefNum, int32_t(dirID) }); // Ignored: the list is checked below.
        for (MaSndFileRec* s = gSounds; s; s = s->next)
            m_own.emplace_back(s->name);
        ASSERT_EQ(m_own.size(), 2u);
        for (char const* file : { "bell.wav", "gong.wav", "drum.wav", "horn.wav" })
            m_http.ServeFile(std::string("/media/") + file, Wave(880), 1700000000);
    }

    void TearDown() override
    {
        SetMute(false);
        CwServedRoomFixture::TearDown();
        MaFreeSoundList();
    }

    void LogOn()
    {
        ASSERT_EQ(CwOpenConnection(m_window, ("brelm://" + m_world.Address() + "/").c_str()), noErr);
        ASSERT_TRUE(Run([&] { return (*m_record)->ownID != 0 && m_world.PendingOutput(0) == 0; }));
    }

    // Sends an 'SdLs' and runs until the client has taken everything the world sent.
    void Send(std::vector<uint8_t> const& payload)
    {
        m_world.Send(WorldCode("SdLs"), payload);
        ASSERT_TRUE(Run([&] { return m_world.PendingOutput(0) == 0; }));
        for (int i = 0; i < 20; ++i) {
            m_world.Poll();
            (void)chat::Heartbeat(m_window); // Ignored: checked through its effects.
        }
    }

    std::vector<std::string> Table() const
    {
        std::vector<std::string> names;
        for (uint32_t i = 0; i < (*m_record)->soundCount; ++i)
            names.emplace_back((*m_record)->sounds[i].name);
        return names;
    }

    std::vector<std::string> Rows(WindowRef sounds) const
    {
        std::vector<std::string> rows;
        ListHandle list = (*SdGetInfo(sounds))->list;
        for (int16_t r = 0; r < LRowCount(list); ++r) {
            char text[64];
            int16_t length = sizeof text;
            LGetCell(text, &length, Cell { r, 0 }, list);
            rows.emplace_back(text, size_t(length));
        }
        return rows;
    }

    WindowRef OpenSounds()
    {
        chat::OpenSoundsWindow(m_record);
        return (*m_record)->soundsWindow;
    }

    Point Global(WindowRef window, Point local) const
    {
        platform::PortSaver saver;
        SetPortWindowPort(window);
        LocalToGlobal(&local);
        return local;
    }

    // Every waiting event through the window tracker, as the main loop hands them over.
    void Route()
    {
        EventRecord ev;
        for (int i = 0; i < 50 && GetNextEvent(everyEvent, &ev); ++i) {
            Boolean handled = false;
            (void)gWinTracking->ProcessEvent(&ev, &handled); // Ignored: checked through its effects.
        }
    }

    void ClickAt(WindowRef window, Point local)
    {
        Point g = Global(window, local);
        m_screen->MouseDown(g);
        m_screen->MouseUp(g);
        Route();
    }

    void DragIn(WindowRef window, Point from, Point to)
    {
        m_screen->Drag(Global(window, from), Global(window, to));
        Route();
    }

    // The chat lines the world received, as texts.
    std::vector<std::string> Talk() const
    {
        std::vector<std::string> lines;
        for (auto const& m : m_world.Received(0))
            if (m.code == WorldCode("Talk") && !m.payload.empty() && m.payload[0] < m.payload.size())
                lines.emplace_back(reinterpret_cast<char const*>(m.payload.data() + 1), m.payload[0]);
        return lines;
    }

    std::vector<std::string> m_own;
};

std::vector<std::string> Cat(std::vector<std::string> a, std::vector<std::string> const& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// World sounds first in message order, then the own ones; each world sound is asked for in full
// at once, even when the cache holds it, and an open window shows each new list.
TEST_F(SdWindowTest, SoundListFillsTheTableAndTheWindowAndPrefetchesInFull)
{
    LogOn();
    EXPECT_EQ(Table(), m_own) << "the log-on's table holds the own sounds alone";
    Send(SdLs({ { "bell", "bell.wav" }, { "gong", "gong.wav" }, { "drum", "drum.wav" } }));
    EXPECT_EQ(Table(), Cat({ "bell", "gong", "drum" }, m_own));
    EXPECT_EQ((*m_record)->sounds[0].fileName, std::string("bell.wav"));
    EXPECT_EQ((*m_record)->sounds[3].fileName[0], 0) << "own sounds are played from their files";
    ASSERT_TRUE(Run([&] { return m_http.Requests().size() >= 3; }));
    ASSERT_TRUE(Run([&] { return CaCheckFile(m_http.Url("/media/bell.wav").c_str()); }));

    WindowRef sounds = OpenSounds();
    ASSERT_NE(sounds, nullptr);
    EXPECT_EQ(Rows(sounds), Cat({ "bell", "gong", "drum" }, m_own));

    m_http.ClearLog();
    Send(SdLs({ { "horn", "horn.wav" }, { "bell", "bell.wav" } }));
    EXPECT_EQ(Rows(sounds), Cat({ "horn", "bell" }, m_own)) << "the open window is refreshed";
    ASSERT_TRUE(Run([&] { return m_http.Requests().size() >= 2; }));
    for (auto const& r : m_http.Requests()) {
        SCOPED_TRACE(r.target);
        EXPECT_FALSE(r.HasHeader("If-Modified-Since")) << "marked stale first: fetched in full";
    }
    EXPECT_EQ(m_http.RequestCount("/media/bell.wav"), 1u);
    EXPECT_EQ(m_http.RequestCount("/media/horn.wav"), 1u);
}

// Entries are stepped by the size the world sent; sizes under the two names, and counts the
// payload does not hold, are refused with the old table kept; names are cut and terminated.
TEST_F(SdWindowTest, EntrySizesAndCountsAreBoundedByThePayload)
{
    LogOn();
    WindowRef sounds = OpenSounds();
    std::string const longName(33, 'n'); // Fills its field: no terminator.
    Send(SdLs({ { "bell", "bell.wav" }, { longName, "gong.wav" } }, 80));
    std::vector<std::string> const kept = Cat({ "bell", std::string(32, 'n') }, m_own);
    EXPECT_EQ(Table(), kept) << "stepped by 80, names cut to 32";
    EXPECT_EQ((*m_record)->sounds[1].fileName, std::string("gong.wav"));

    struct Case {
        char const* name;
        std::vector<uint8_t> payload;
    };
    std::vector<uint8_t> huge = SdLs({ { "x", "x.wav" } });
    huge[0] = 0x7F; // 0x7F000001 entries of 0xFFFFFFFF bytes: far past 32 bits.
    huge[4] = huge[5] = huge[6] = huge[7] = 0xFF;
    Case const cases[] = {
        { "entry size 0", SdLs({ { "a", "a.wav" } }, 0, 1) },
        { "entry size 10", SdLs({ { "a", "a.wav" }, { "b", "b.wav" } }, 10) },
        { "a count past the payload", SdLs({ { "a", "a.wav" } }, kSdEntrySize, 2) },
        { "a count times size past 32 bits", huge },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        size_t before = LogCount(kSdListText);
        Send(c.payload);
        EXPECT_EQ(LogCount(kSdListText), before + 1) << "refused out loud";
        EXPECT_TRUE(LogHas("Processing sound list"));
        EXPECT_EQ(Table(), kept) << "the old table stays";
        EXPECT_EQ(Rows(sounds), kept);
    }
    EXPECT_NE(CwGetCurrConnection(m_window), nullptr) << "the connection goes on";
}

// A double click says ")" and the name; so does the play button with a row selected, and
// without one it says nothing.
TEST_F(SdWindowTest, DoubleClickAndPlaySayTheSoundsChatLine)
{
    LogOn();
    Send(SdLs({ { "bell", "bell.wav" }, { "gong", "gong.wav" } }));
    WindowRef sounds = OpenSounds();
    SdInfoHdl info = SdGetInfo(sounds);
    Rect play;
    GetControlBounds((*info)->play, &play);
    Point playAt { int16_t((play.top + play.bottom) / 2), int16_t((play.left + play.right) / 2) };
    ClickAt(sounds, playAt);

    Rect cell;
    ASSERT_TRUE(LRect(&cell, Cell { 0, 0 }, (*info)->list));
    Point bell { int16_t(cell.top + 2), int16_t(cell.left + 5) };
    ClickAt(sounds, bell);
    ClickAt(sounds, bell);
    ASSERT_TRUE(LRect(&cell, Cell { 1, 0 }, (*info)->list));
    ClickAt(sounds, Point { int16_t(cell.top + 2), int16_t(cell.left + 5) });
    ClickAt(sounds, playAt);
    ASSERT_TRUE(Run([&] { return Talk().size() >= 2; }));
    EXPECT_EQ(Talk(), (std::vector<std::string> { ")bell", ")gong" })) << "nothing before a row was chosen";
}

// The thumb dragged to the middle of its track gives volume 128, saved; muting saves, the button
// shows up on reopening and the setting outlives the program.
TEST_F(SdWindowTest, VolumeAndMuteAreAppliedAndSaved)
{
    maPrefs->settings.soundVolume = 256;
    maPrefs->settings.soundsMuted = 0;
    WindowRef sounds = OpenSounds();
    SdInfoHdl info = SdGetInfo(sounds);
    ControlRef volume = (*info)->volume;
    EXPECT_EQ(GetControl32BitMaximum(volume), 0x1000000);
    EXPECT_EQ(GetControl32BitValue(volume), 256 * 65536);
    EXPECT_EQ((*info)->mute->state, 1) << "down while sound is on";
    Rect track;
    GetControlBounds(volume, &track);
    EXPECT_EQ(track.right - track.left, 16);
    int16_t const h = int16_t((track.left + track.right) / 2);
    DragIn(sounds, Point { int16_t(track.top + 5), h }, Point { int16_t((track.top + track.bottom) / 2), h });
    EXPECT_EQ(GetControl32BitValue(volume), 0x800000);
    EXPECT_EQ(maPrefs->settings.soundVolume, 128);

    Rect mute;
    (*info)->mute->GetBounds(&mute);
    // A pixel on the check mark's stroke: the up icon shows the check, the down one a clear box.
    auto checkPixel = [&] { return HeadlessScreen::WindowPixel(sounds, int16_t(mute.left + 6), int16_t(mute.top + 10)); };
    auto isGreen = [](uint32_t p) { return ((p >> 8) & 0xFF) > 0x80 && ((p >> 16) & 0xFF) < 0x60; };
    EXPECT_FALSE(isGreen(checkPixel())) << std::hex << checkPixel();
    ClickAt(sounds, Point { int16_t(mute.top + 3), int16_t(mute.left + 3) });
    EXPECT_EQ((*info)->mute->state, 0) << "up while muted";
    EXPECT_TRUE(isGreen(checkPixel())) << std::hex << checkPixel();
    EXPECT_TRUE(SndMuted());
    EXPECT_EQ(maPrefs->settings.soundsMuted, 1);

    SdClose(sounds);
    EXPECT_EQ((*m_record)->soundsWindow, nullptr);
    delete maPrefs; // A restart: the settings come back from the file.
    maPrefs = new PrefsCls();
    EXPECT_EQ(maPrefs->settings.soundsMuted, 1);
    EXPECT_EQ(maPrefs->settings.soundVolume, 128);
    sounds = OpenSounds();
    EXPECT_EQ((*SdGetInfo(sounds))->mute->state, 0) << "reopened: shown up";
    EXPECT_EQ(GetControl32BitValue((*SdGetInfo(sounds))->volume), 128 * 65536);
}

// After a resize the list keeps (10, 10) to (width - 51, height - 36) in whole rows, the controls
// follow it, and the size is saved; too small a saved size opens at the minimum.
TEST_F(SdWindowTest, TheLayoutFollowsTheSize)
{
    maPrefs->settings.soundsWinSize = Point { 50, 60 };
    WindowRef sounds = OpenSounds();
    SdInfoHdl info = SdGetInfo(sounds);
    Rect port;
    GetWindowPortBounds(sounds, &port);
    EXPECT_EQ(port.right - port.left, kSdMinWidth);
    EXPECT_GE(port.bottom - port.top, kSdMinHeight - (*info)->cellHeight);

    int16_t const cell = (*info)->cellHeight;
    int16_t const asked = int16_t(46 + 10 * cell + cell / 2); // 10.5 rows.
    sdResize(sounds, 260, asked, true);
    GetWindowPortBounds(sounds, &port);
    int16_t const height = int16_t(port.bottom - port.top);
    EXPECT_EQ(port.right - port.left, 260);
    EXPECT_EQ(height, 46 + 10 * cell) << "cut to whole rows";
    Rect list = (**(*info)->list).rView;
    EXPECT_EQ(list, (Rect { 10, 10, int16_t(height - 36), 209 }));
    Rect r;
    GetControlBounds((*info)->play, &r);
    EXPECT_EQ((Point { r.top, r.left }), (Point { int16_t(list.bottom + 9), 10 }));
    GetControlBounds((*info)->volume, &r);
    EXPECT_EQ(r, (Rect { list.top, int16_t(list.right + 25), list.bottom, int16_t(list.right + 41) }));
    (*info)->mute->GetBounds(&r);
    EXPECT_EQ((Point { r.top, r.left }), (Point { int16_t(list.bottom + 5), int16_t(list.right - 10) }));
    EXPECT_EQ(maPrefs->settings.soundsWinSize, (Point { height, 260 }));

    // The wheel scrolls the rows by the negated delta.
    std::vector<CwSndRec> many(40);
    for (size_t i = 0; i < many.size(); ++i)
        std::snprintf(many[i].name, sizeof many[i].name, "s%zu", i);
    SdSetSounds(sounds, uint32_t(many.size()), many.data());
    Boolean handled = false;
    EXPECT_EQ(sdScrollWheel(sounds, Point {}, kEventMouseWheelAxisY, -3, &handled), noErr);
    EXPECT_TRUE(handled);
    EXPECT_EQ((**(*info)->list).visible.top, 3);
}

// The chat window's sounds button opens the window or brings it to the front; the window hides
// and shows with its chat window, and goes when the world goes or the chat window closes.
TEST_F(SdWindowTest, TheWindowLivesBesideItsChatWindow)
{
    ControlRef button = (*m_record)->iconButtons[2];
    ASSERT_EQ(GetControlReference(button), kCwSoundsButtonRef);
    Rect b;
    GetControlBounds(button, &b);
    ClickAt(m_window, Point { int16_t(b.top + 8), int16_t(b.left + 8) });
    WindowRef sounds = (*m_record)->soundsWindow;
    ASSERT_NE(sounds, nullptr) << "opened while disconnected";
    EXPECT_TRUE(IsWindowVisible(sounds));
    ClickAt(m_window, Point { int16_t(b.top + 8), int16_t(b.left + 8) });
    EXPECT_EQ((*m_record)->soundsWindow, sounds) << "a second click opens no second window";

    Boolean handled = false;
    (void)cwEvDeActivate(m_window, 0, nullptr, &handled);
    EXPECT_FALSE(IsWindowVisible(sounds));
    (void)cwEvActivate(m_window, 0, nullptr, &handled);
    EXPECT_TRUE(IsWindowVisible(sounds));

    LogOn();
    EXPECT_EQ(Rows(sounds), m_own) << "the log-on's table is shown";
    chat::CwDropConnection(m_record);
    EXPECT_EQ((*m_record)->soundsWindow, nullptr) << "closed with the world";
    EXPECT_EQ(SdGetInfo(sounds), nullptr);

    sounds = OpenSounds();
    ASSERT_NE(sounds, nullptr);
    ASSERT_EQ(CwClose(m_window), noErr);
    EXPECT_EQ(SdGetInfo(sounds), nullptr) << "closed with its chat window, disconnected";
}

}
