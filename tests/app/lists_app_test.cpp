// The room list and the user list in the running program: Ctrl-R and Ctrl-U against a world that
// serves both lists, a double click that asks for a room, and the lists following the chat
// window's activation.

#include "app/ma_internal.h"
#include "app/ma_main.h"
#include "chat/cw_connect.h"
#include "chat/cw_lists.h"
#include "chat/cw_window.h"
#include "chat/fp_picker.h"
#include "platform/list/list.h"
#include "platform/qd/qd.h"
#include "shell/ma_prefs.h"
#include "shell/win_tracking.h"
#include "support/headless_screen.h"
#include "support/local_http.h"
#include "support/temp_home.h"
#include "support/test_world.h"
#include "support/world_lists.h"
#include "tests/app/in_process.h"

#include <gtest/gtest.h>

namespace {

using testsupport::WorldCode;

constexpr uint16_t kScR = 21;
constexpr uint16_t kScU = 24;
constexpr uint16_t kScLeftCtrl = 224;

std::vector<testsupport::WorldRoomRec> Rooms()
{
    return { { 1, 512, 384, "Lobby", "", 0 }, { 2, 512, 384, "Garden", "", 0 }, { 3, 512, 384, "Attic", "", 0 } };
}

class ListsAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_screen.ok());
        apptest::StartInProcess(m_home, m_web, &m_status);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_world.ok());
        m_world.ServeLogon(testsupport::WorldSiteRec {});
        m_world.ServeRooms(Rooms());
        m_world.SetMessageHook([this](testsupport::TestWorld& w, size_t client, testsupport::WorldMessageRec const& m) {
            m_lists.OnMessage(w, client, m);
        });
        Passes(50);
    }

    void TearDown() override
    {
        if (gWinTracking)
            MaShutDown(&m_status);
        platform::SetWaitLimit(-1);
    }

    void Passes(int n)
    {
        for (int i = 0; i < n && !m_status.quit; ++i) {
            m_world.Poll();
            m_lists.Step({ { 500, "Tilly", 3 } });
            MaLoopPass(&m_status);
        }
    }

    template<typename Pred>
    bool PassUntil(Pred pred, int n = 2000)
    {
        for (int i = 0; i < n && !m_status.quit; ++i) {
            if (pred())
                return true;
            Passes(1);
        }
        return pred();
    }

    void CtrlKey(uint16_t scancode)
    {
        m_screen.Key(scancode, platform::kInputCtrl, nullptr);
        m_screen.KeyUp(kScLeftCtrl, 0);
    }

    std::vector<uint16_t> RoomsAsked() const
    {
        std::vector<uint16_t> out;
        for (auto const& m : m_world.Received(0))
            if (m.code == WorldCode("RmRq") && m.payload.size() >= 2)
                out.push_back(uint16_t((m.payload[0] << 8) | m.payload[1]));
        return out;
    }

    testsupport::TempHome m_home { "brelm-lists" };
    testsupport::LocalHttp m_web;
    HeadlessScreen m_screen { 1024, 768 };
    testsupport::TestWorld m_world;
    testsupport::WorldLists m_lists { m_world, Rooms() };
    StatusRec m_status {};
};

TEST_F(ListsAppTest, CtrlRAndCtrlUOpenTheListsAndADoubleClickGoesToTheRoom)
{
    WindowRef chat = CwActive();
    ASSERT_NE(chat, nullptr);
    ASSERT_EQ(CwOpenConnection(chat, ("brelm://" + m_world.Address() + "/").c_str()), noErr);
    ASSERT_TRUE(PassUntil([&] { return m_world.RoomOf(0) == 1; }));
    Passes(20);
    CwInfoHdl record = chat::RecordOf(chat);

    CtrlKey(kScR);
    ASSERT_TRUE(PassUntil([&] {
        RlInfoRec* r = chat::RoomListOf((*record)->roomListWindow);
        return r && LRowCount(r->list) == 3;
    }));
    CtrlKey(kScU);
    ASSERT_TRUE(PassUntil([&] {
        UlInfoRec* u = chat::UserListOf((*record)->userListWindow);
        return u && LRowCount(u->list) == 1 && u->roomNames.size() == 3;
    }));
    UlInfoRec* users = chat::UserListOf((*record)->userListWindow);
    EXPECT_EQ(users->roomNames.at(3), "Attic");

    // With factory preferences no two floating windows share a place: the face picker, the room
    // list and the user list each open wholly on the screen below the menu bar, clear of the others.
    ASSERT_NE(FpOpen(chat), nullptr);
    {
        Rect screen = (**GetMainDevice()).gdRect;
        screen.top = int16_t(screen.top + GetMBarHeight());
        std::vector<Rect> frames;
        for (WindowRef w : { (*record)->roomListWindow, (*record)->userListWindow, (*record)->facePickerWindow }) {
            Rect r {}, common {};
            ASSERT_EQ(GetWindowBounds(w, kWindowStructureRgn, &r), noErr);
            EXPECT_TRUE(SectRect(&r, &screen, &common) && EqualRect(&common, &r)) << r.top << "," << r.left;
            for (Rect const& o : frames)
                EXPECT_FALSE(SectRect(&r, &o, &common)) << r.top << "," << r.left << " meets " << o.top << "," << o.left;
            frames.push_back(r);
        }
    }

    // Ctrl-R again only brings the open list forward.
    RlInfoRec* rooms = chat::RoomListOf((*record)->roomListWindow);
    WindowRef roomWindow = rooms->window;
    CtrlKey(kScR);
    Passes(20);
    EXPECT_EQ((*record)->roomListWindow, roomWindow);

    // A double click on the second row, as a user gives it.
    Rect cell;
    ASSERT_TRUE(LRect(&cell, Cell { 1, 0 }, rooms->list));
    Point at { int16_t(cell.top + 3), int16_t(cell.left + 10) };
    {
        platform::PortSaver saver;
        SetPortWindowPort(roomWindow);
        LocalToGlobal(&at);
    }
    // Both clicks are queued at once: passes between them may sleep, and on a loaded machine the
    // second would come past the double-click time.
    m_screen.Click(at);
    m_screen.Click(at);
    ASSERT_TRUE(PassUntil([&] { return !RoomsAsked().empty(); }, 200));
    EXPECT_EQ(RoomsAsked(), std::vector<uint16_t> { 2 });
    EXPECT_TRUE(PassUntil([&] { return m_world.RoomOf(0) == 2; }));

    // The lists hide with their chat window's deactivation and come back with its activation.
    EventRecord event {};
    Boolean handled = false;
    (void)cwEvDeActivate(chat, 0, &event, &handled); // Ignored: always noErr.
    EXPECT_FALSE(IsWindowVisible(roomWindow));
    EXPECT_FALSE(IsWindowVisible(users->window));
    (void)cwEvActivate(chat, 0, &event, &handled); // Ignored: always noErr.
    EXPECT_TRUE(IsWindowVisible(roomWindow));
    EXPECT_TRUE(IsWindowVisible(users->window));
}

}
