// An operator's tools on the real desktop: the program on a virtual X display, logged on to an
// in-process world as its operator, driven by real clicks and keys only. The server console adds
// a user and checks a command, the room editor adds a spot with a picture state, the prop editor
// paints a new prop; what the world took, what the store holds and what the display shows are
// checked.
//
// The windows are found through the X tree by their titles. Each tool window opens at the place
// the preferences keep for it (the content's top-left, in desktop coordinates), so a control is
// found at its place inside the window's content; the few places the program works out from
// what it shows (the menu strip's titles, the props button below the room) are named below.

#include "desktop/desktop_support.h"

#include "support/demo_rooms.h"
#include "support/local_http.h"
#include "support/test_world.h"
#include "support/world_console.h"
#include "support/world_roomedit.h"

#include "shell/ma_prefs.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

using namespace desktoptest;
using namespace testsupport;

// Saved content places (v, h): side by side on the 2560 x 1600 display, none over another.
constexpr Point kChatAt { 80, 40 };
constexpr Point kLogAt { 700, 40 };
constexpr Point kConsoleAt { 120, 760 };
constexpr Point kEditorAt { 120, 1340 };
constexpr Point kPropEditorAt { 800, 760 };

// The menu strip over a document window: the World title, from the window's left; the Server
// Console item inside the dropped menu's window.
constexpr int kWorldTitleH = 245;
constexpr int kStripV = 10;
constexpr int kServerConsoleItemV = 220;
constexpr int kMenuItemH = 60;
// The props button of the chat window, in its content, for a 512 x 384 room: the second icon
// beside the status line below the room.
constexpr Point kPropsButton { 410, 313 };
// The prop list's New button from its window's top-right corner, and its grid of prop cells
// from its window's top-left (one column of 57-pixel cells).
constexpr int kPropListNewFromRight = 67;
constexpr int kPropListNewV = 38;
constexpr Point kPropGridAt { 18, 2 };
constexpr int kPropCell = 57;

// Content places of the console's controls (v, h) and the rows of its lists.
constexpr int kScRowH = 13;
constexpr Point kScPanes { 12, 46 };      // The pane list's first row.
constexpr Point kScAdd { 25, 152 };
constexpr Point kScGroups { 12, 220 };    // The group list's first row.
constexpr Point kScCommands { 78, 330 };  // The command check list's first row.
constexpr Point kScUsers { 12, 238 };     // The user list's first row.
constexpr Point kScSave { 302, 470 };
constexpr Point kScClose { 302, 402 };
constexpr int kScUsersLeft = 194;
constexpr int kScUsersRight = 282;
// The room editor's.
constexpr Point kReNewSpot { 130, 46 };
constexpr Point kReTitle { 147, 377 };
constexpr Point kReNewState { 211, 211 };
constexpr Point kRePicture { 230, 424 };
constexpr Point kReSave { 452, 592 };
// The prop editor's.
constexpr Point kPePencil { 11, 139 };
constexpr Point kPeCanvas { 0, 186 };
constexpr Point kPeSave { 255, 138 };
constexpr Point kPeClose { 255, 41 };

constexpr uint32_t kMarkColour = 0xFF00FF; // The state's picture: found nowhere else in the room.

char const* const kHall = "<roomdesc background=hall.png>\r</roomdesc>\r";

class AdminOnDesktopTest : public ProgramOnDisplayTest {
protected:
    void SetUp() override
    {
        if (!StartDisplay())
            return;
        ASSERT_TRUE(m_world.ok());
        ASSERT_TRUE(m_web.Ok());
        int64_t const served = int64_t(std::time(nullptr));
        m_web.ServeFile("/media/hall.rmd", kHall, served);
        m_web.ServeFile("/media/hall.png", DemoGradientPNG(512, 384, 0x203040, 0x406080), served);
        m_web.ServeFile("/media/mark.png", DemoGradientPNG(40, 40, kMarkColour, kMarkColour), served);
        WorldSiteRec site;
        site.mediaURL = m_web.Url("/media/");
        site.propURL = m_web.Url("/props/");
        m_world.ServeLogon(site);
        m_world.ServeUploads();
        std::vector<WorldRoomRec> rooms { WorldRoomRec { 7, 512, 384, "Hall", "hall.rmd", 0 } };
        m_world.ServeRooms(rooms);
        m_roomEdit = std::make_unique<WorldRoomEdit>(rooms);
        m_world.SetMessageHook([this](TestWorld& w, size_t client, WorldMessageRec const& m) {
            m_roomEdit->OnMessage(w, client, m);
            m_console.OnMessage(w, client, m);
        });
        // The world steps beside the test, as the demo world does: the program is a process of
        // its own and never waits for the test.
        m_stepper = std::thread([this, served] {
            while (!m_stop) {
                {
                    std::lock_guard<std::mutex> hold(m_lock);
                    m_world.Poll();
                    m_roomEdit->Step(m_world, [&](std::string const& name, std::string const& body) {
                        m_saved[name] = body;
                        m_web.ServeFile("/media/" + name, body, served + 1);
                    });
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        {
            PrefsCls prefs;
            ASSERT_EQ(prefs.GetError(), 0);
            prefs.settings.chatWinPos = kChatAt;
            prefs.settings.logWinPos = kLogAt;
            prefs.settings.serverConsolePos = kConsoleAt;
            prefs.settings.roomEditorPos = kEditorAt;
            prefs.settings.propEditorPos = kPropEditorAt;
            ASSERT_EQ(prefs.Save(), 0);
        }
        m_program = Spawn({ std::string(BRELM_BINARY_DIR) + "/brelm",
                              std::string("brelm://") + kWorldOperatorName + ":" + kWorldOperatorPassword + "@"
                                  + m_world.Address() + "/" },
            ProgramEnv(m_x->name(), 1), -1, m_home.Root().c_str());
        ASSERT_GT(m_program, 0);
        // The chat window is the one titled by neither the log nor a tool (a first window may
        // be replaced as start-up goes on: it is looked for again until the room shows in it).
        auto chat = [&] {
            return Titled([](std::string const& t) {
                return !t.empty() && t != "Log" && t != "Props" && t != "Server Console" && t != "Room Editor"
                    && t != "Prop Editor";
            });
        };
        ASSERT_TRUE(WaitFor([&] { return World([&] { return m_world.ClientCount() > 0 && m_world.RoomOf(0) == 7; }); }, 60000))
            << "the program did not enter the world's room";
        // The room is drawn once its background shows.
        // The room is drawn once its background (blue above, a floor below) shows.
        ASSERT_TRUE(WaitFor([&] { return Bluish(m_chat = chat()) > 10000; }, 60000)) << "the room did not show";
    }

    void TearDown() override
    {
        ProgramOnDisplayTest::TearDown();
        m_stop = true;
        if (m_stepper.joinable())
            m_stepper.join();
    }

    // Runs what reads or changes the world with the stepper held off.
    template<typename F>
    std::invoke_result_t<F const&> World(F const& f)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return f();
    }

    Window Titled(std::function<bool(std::string const&)> const& want)
    {
        for (Window w : m_x->WindowsOf(m_program))
            if (want(m_x->TitleOf(w)))
                return w;
        return 0;
    }
    Window Titled(std::string const& title)
    {
        return Titled([&](std::string const& t) { return t == title; });
    }
    Window WaitTitled(std::string const& title)
    {
        Window w = 0;
        EXPECT_TRUE(WaitFor([&] { return (w = Titled(title)) != 0; }, 30000)) << "no window \"" << title << "\"";
        return w;
    }

    // A click at a point of a window's content whose top-left is at.
    void Click(Point at, Point local)
    {
        m_x->MoveTo(at.h + local.h, at.v + local.v);
        m_x->Button(true);
        m_x->Button(false);
    }

    // The pixels of w near colour (each channel within tolerance).
    int Count(Window w, uint32_t colour, int tolerance)
    {
        if (w == 0)
            return 0;
        auto [x, y] = m_x->Origin(w);
        auto [width, height] = m_x->Size(w);
        int n = 0;
        for (uint32_t p : m_x->Grab(x, y, width, height)) {
            bool near = true;
            for (int shift : { 0, 8, 16 })
                near = near && std::abs(int((p >> shift) & 0xFF) - int((colour >> shift) & 0xFF)) <= tolerance;
            n += near;
        }
        return n;
    }

    // The near-black pixels inside the prop editor's canvas.
    int DarkOnCanvas()
    {
        int dark = 0;
        for (uint32_t p : m_x->Grab(kPropEditorAt.h + kPeCanvas.h + 10, kPropEditorAt.v + kPeCanvas.v + 10, 280, 280))
            dark += ((p >> 16) & 0xFF) < 0x30 && ((p >> 8) & 0xFF) < 0x30 && (p & 0xFF) < 0x30;
        return dark;
    }

    // The pixels of w whose blue stands well above their red.
    int Bluish(Window w)
    {
        auto [x, y] = m_x->Origin(w);
        auto [width, height] = m_x->Size(w);
        int n = 0;
        for (uint32_t p : m_x->Grab(x, y, width, height))
            n += int(p & 0xFF) > int((p >> 16) & 0xFF) + 0x18;
        return n;
    }

    // The pixels of a rectangle of the display that are not the colour.
    int Marked(int x, int y, int width, int height, uint32_t background)
    {
        int n = 0;
        for (uint32_t p : m_x->Grab(x, y, width, height))
            n += p != background;
        return n;
    }

    // A menu item chosen from the chat window's strip: pressed on the title, dragged down the
    // dropped menu (a window of its own) to the item, let go there.
    void ChooseFromStrip(int titleH, int itemV)
    {
        std::set<Window> before;
        for (Window w : m_x->WindowsOf(m_program))
            before.insert(w);
        auto [x, y] = m_x->Origin(m_chat);
        m_x->MoveTo(x + titleH, y + kStripV);
        m_x->Button(true);
        Window menu = 0;
        ASSERT_TRUE(WaitFor(
            [&] {
                for (Window w : m_x->WindowsOf(m_program))
                    if (!before.count(w))
                        menu = w;
                return menu != 0;
            },
            10000))
            << "no menu dropped";
        auto [mx, my] = m_x->Origin(menu);
        m_x->DragTo(x + titleH, y + kStripV, mx + kMenuItemH, my + itemV);
        m_x->Button(false);
    }

    // The console's pane k, chosen in its pane list.
    void Pane(int k) { Click(kConsoleAt, Point { int16_t(kScPanes.v + kScRowH * k + kScRowH / 2), kScPanes.h }); }

    Window OpenConsole()
    {
        m_x->Activate(m_chat);
        ChooseFromStrip(kWorldTitleH, kServerConsoleItemV);
        Window console = WaitTitled("Server Console");
        // Its lists come from the world: the pane is filled once the requests are answered.
        EXPECT_TRUE(WaitFor([&] { return World([&] { return Received("REAu") > m_consolesOpened; }); }, 10000));
        ++m_consolesOpened;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return console;
    }

    // The messages of a code the world took from the program.
    size_t Received(char const (&code)[5])
    {
        size_t n = 0;
        if (m_world.ClientCount() > 0)
            for (WorldMessageRec const& m : m_world.Received(0))
                n += m.code == WorldCode(code);
        return n;
    }

    // Green text shows in the console's user list on row k.
    bool UserRowShown(int k)
    {
        int top = kConsoleAt.v + kScUsers.v + kScRowH * k;
        int left = kConsoleAt.h + kScUsersLeft;
        int n = 0;
        for (uint32_t p : m_x->Grab(left, top + 1, kScUsersRight - kScUsersLeft, kScRowH - 2))
            n += ((p >> 8) & 0xFF) > 0xA0 && ((p >> 16) & 0xFF) < 0x60;
        return n > 10;
    }

    // The prop list opened from the chat window's props button.
    Window OpenPropList()
    {
        Click(kChatAt, kPropsButton);
        Window list = WaitTitled("Props");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return list;
    }
    // Its New button clicked: the prop editor.
    Window NewProp(Window list)
    {
        auto [x, y] = m_x->Origin(list);
        int width = m_x->Size(list).first;
        m_x->MoveTo(x + width - kPropListNewFromRight, y + kPropListNewV);
        m_x->Button(true);
        m_x->Button(false);
        Window editor = WaitTitled("Prop Editor");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return editor;
    }

    std::string ConfigFolder() const { return std::string(std::getenv("XDG_CONFIG_HOME")) + "/brelm/Props"; }
    size_t StoredProps() const
    {
        size_t n = 0;
        std::error_code ec;
        for (auto const& e : std::filesystem::directory_iterator(ConfigFolder(), ec))
            n += e.path().extension() == ".prp";
        return n;
    }

    // The prop list's cells that show a prop (one column, from the top; the last one may show
    // only in part).
    int ShownCells(Window list)
    {
        auto [x, y] = m_x->Origin(list);
        int bottom = y + m_x->Size(list).second - 4;
        int shown = 0;
        for (int top = y + kPropGridAt.v; top + 26 <= bottom; top += kPropCell)
            shown += Marked(x + kPropGridAt.h + 6, top + 6, kPropCell - 12, std::min(kPropCell, bottom - top) - 12, 0x5A5A5A) > 4;
        return shown;
    }
    // The pixels of the list's first cell.
    std::vector<uint32_t> FirstCell(Window list)
    {
        auto [x, y] = m_x->Origin(list);
        return m_x->Grab(x + kPropGridAt.h + 4, y + kPropGridAt.v + 4, kPropCell - 8, kPropCell - 8);
    }

    TestWorld m_world;
    LocalHttp m_web;
    WorldConsole m_console;
    std::unique_ptr<WorldRoomEdit> m_roomEdit;
    std::map<std::string, std::string> m_saved; // What the room editor saved, by name.
    std::mutex m_lock;
    std::atomic<bool> m_stop { false };
    std::thread m_stepper;
    Window m_chat { 0 };
    size_t m_consolesOpened { 0 };
};

TEST_F(AdminOnDesktopTest, TheConsoleAddsAUserAndChecksACommandAndTheWorldKeepsThem)
{
    Window console = OpenConsole();
    ASSERT_NE(console, 0u);
    // Users: a new user, typed over its name, a password and the group by its name.
    Pane(2);
    Click(kConsoleAt, kScAdd);
    m_x->Type("zoe");
    m_x->Key(XK_Tab);
    m_x->Type("secret");
    m_x->Key(XK_Tab);
    m_x->Type("Members");
    m_x->Key(XK_Tab);
    // Groups: the guests may kick.
    Pane(1);
    Click(kConsoleAt, Point { int16_t(kScGroups.v + 2 * kScRowH + kScRowH / 2), kScGroups.h });
    Click(kConsoleAt, Point { int16_t(kScCommands.v + kScRowH / 2), kScCommands.h });
    Click(kConsoleAt, kScSave);
    ASSERT_TRUE(WaitFor([&] { return World([&] { return Received("AuLs") > 0 && Received("GrLs") > 0; }); }, 15000))
        << "the world took no 'AuLs' and 'GrLs'";
    World([&] {
        ASSERT_EQ(m_console.users.size(), 3u);
        EXPECT_EQ(m_console.users[2].name, "zoe");
        EXPECT_EQ(m_console.users[2].password, "secret");
        EXPECT_EQ(m_console.users[2].group, 2); // Members.
        ASSERT_EQ(m_console.groups.size(), 3u);
        EXPECT_EQ(m_console.groups[2].cmdMask, 0x1u); // Guests: Kick.
        EXPECT_EQ(m_console.groups[0].cmdMask, 0xFu);
    });
    // Closed and opened again: the world's list names the new user on the third row.
    Click(kConsoleAt, kScClose);
    ASSERT_TRUE(WaitFor([&] { return Titled("Server Console") == 0; }, 10000)) << "the console did not close";
    ASSERT_NE(OpenConsole(), 0u);
    Pane(2);
    EXPECT_TRUE(WaitFor([&] { return UserRowShown(2); }, 10000)) << "the new user is not listed";
    EXPECT_TRUE(UserRowShown(1));
    EXPECT_FALSE(UserRowShown(3));
}

TEST_F(AdminOnDesktopTest, TheRoomEditorSavesASpotWithAPictureAndTheReloadedRoomShowsIt)
{
    m_x->Activate(m_chat);
    m_x->CtrlKey(XK_e);
    Window editor = WaitTitled("Room Editor");
    ASSERT_NE(editor, 0u);
    ASSERT_TRUE(WaitFor([&] { return World([&] { return Received("REIn") > 0; }); }, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Click(kEditorAt, kReNewSpot);
    Click(kEditorAt, kReTitle);
    m_x->Type("Fountain");
    m_x->Key(XK_Tab);
    Click(kEditorAt, kReNewState);
    Click(kEditorAt, kRePicture);
    m_x->Type("mark.png");
    m_x->Key(XK_Tab);
    Click(kEditorAt, kReSave);
    // The world took the settings and the description, and told the room to read it again.
    ASSERT_TRUE(WaitFor([&] { return World([&] { return m_saved.count("hall.rmd") > 0 && Received("UpRm") > 0; }); }, 15000))
        << "nothing was saved";
    std::string saved = World([&] { return m_saved["hall.rmd"]; });
    EXPECT_NE(saved.find("title=\"Fountain\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("mark.png"), std::string::npos) << saved;
    EXPECT_TRUE(WaitFor([&] { return Titled("Room Editor") == 0; }, 10000)) << "the editor stayed open after its upload";
    // The room read back shows the spot's picture.
    EXPECT_TRUE(WaitFor([&] { return Count(m_chat, kMarkColour, 0x10) > 400; }, 15000))
        << "the reloaded room does not show the spot's picture";
}

TEST_F(AdminOnDesktopTest, ThePropEditorPaintsANewPropThatTheListAndTheStoreHold)
{
    Window list = OpenPropList();
    ASSERT_NE(list, 0u);
    int const cellsBefore = ShownCells(list);
    std::vector<uint32_t> const firstBefore = FirstCell(list);
    size_t const storedBefore = StoredProps();
    Window editor = NewProp(list);
    ASSERT_NE(editor, 0u);
    // The editor floats over the chat window, which stays active: the list stays shown.
    EXPECT_EQ(Titled("Props"), list) << "the prop list went away";
    Click(kPropEditorAt, kPePencil);
    int const darkBefore = DarkOnCanvas();
    int fromX = kPropEditorAt.h + kPeCanvas.h + 40;
    int fromY = kPropEditorAt.v + kPeCanvas.v + 40;
    m_x->MoveTo(fromX, fromY);
    m_x->Button(true);
    // A hand holds the pen down a moment before it moves, as the program takes the press.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    m_x->DragTo(fromX, fromY, fromX + 200, fromY + 150);
    m_x->Button(false);
    // The stroke shows on the canvas: a black line some 250 pixels long, two wide at the zoom.
    EXPECT_TRUE(WaitFor([&] { return DarkOnCanvas() > darkBefore + 300; }, 10000))
        << "the stroke did not reach the canvas: " << DarkOnCanvas() - darkBefore << " dark pixels more";
    Click(kPropEditorAt, kPeSave);
    EXPECT_TRUE(WaitFor([&] { return StoredProps() == storedBefore + 1; }, 10000)) << "the store holds no new prop";
    Click(kPropEditorAt, kPeClose);
    ASSERT_TRUE(WaitFor([&] { return Titled("Prop Editor") == 0; }, 10000)) << "the editor did not close";
    // The list has a cell more.
    EXPECT_TRUE(WaitFor([&] { return ShownCells(list) == cellsBefore + 1; }, 10000))
        << "cells shown: " << ShownCells(list) << ", before " << cellsBefore;
    // The new prop comes first.
    EXPECT_NE(FirstCell(list), firstBefore);
}

}
