// The room list and the user list windows against the test world: their requests, the world's
// lists and updates, clicks, whispers, resizing and closing.

#include "chat/cw_lists.h"
#include "chat/cw_lists_internal.h"
#include "chat/cw_requests.h"
#include "chat/cw_users.h"
#include "cw_fixture.h"

#include "platform/pstring.h"
#include "platform/qd/qd.h"
#include "platform/text/text.h"
#include "shell/cm_colors.h"
#include "shell/ma_prefs.h"
#include "support/world_lists.h"

#include <cstring>

namespace {

using testsupport::TestWorld;
using testsupport::WorldCode;
using testsupport::WorldListRoomRec;
using testsupport::WorldMessageRec;
using testsupport::WorldPersonRec;
using testsupport::WorldPutU16;
using testsupport::WorldPutU32;
using testsupport::WorldRoomListEntry;
using testsupport::WorldRoomListPayload;
using testsupport::WorldUserListEntry;
using testsupport::WorldUserListPayload;

// At 63 characters the name is far wider than a list row. RoomRows expects it back whole, so
// shortening belongs to the drawing and not to the stored entry.
std::string const kLongName = "The Very Long Hall Of Many Mirrors And Echoing Corridors Beyond";

// Each test gets a connected chat window with its log open and room 1 as the current room. The
// helpers below reach the list windows through the chat window's record.
class CwListsTest : public CwFixture {
protected:
    // The preferences are filled before any window opens, since the list windows take their places
    // and sizes from them. An ASSERT that fails here leaves m_window or m_record null.
    void SetUp() override
    {
        CwFixture::SetUp();
        maPrefs = new PrefsCls();
        maPrefs->settings.smallTextSize = 10;
        // Points are vertical first. The room list thus starts at 360 across and the user list
        // covers 40 to 240 across, so the two windows do not overlap.
        maPrefs->settings.roomListPos = Point { 60, 360 };
        maPrefs->settings.roomListSize = Point { 300, 200 };
        maPrefs->settings.userListPos = Point { 40, 40 };
        maPrefs->settings.userListSize = Point { 200, 300 };
        ASSERT_TRUE(m_world.ok());
        m_window = Open();
        ASSERT_NE(m_window, nullptr);
        m_record = chat::RecordOf(m_window);
        ASSERT_EQ(Connect(m_window, m_world, true), noErr);
        gCwActiveWin = m_window;
        (*m_record)->roomID = 1;
        // The log is needed by the tests that look for "***" lines, and it is one of the four
        // windows counted in the closing test.
        CwOpenLog(m_window);
    }

    // The base teardown runs while maPrefs still points to live settings, and the object is
    // deleted afterwards. Clearing the pointer keeps a later test from finding freed memory.
    void TearDown() override
    {
        CwFixture::TearDown();
        delete maPrefs;
        maPrefs = nullptr;
    }

    // The array reference takes a four-letter literal with its zero byte and rejects other lengths
    // when compiling. On return the client has had its passes to handle the message.
    void Deliver(char const (&code)[5], std::vector<uint8_t> const& payload)
    {
        m_world.Send(WorldCode(code), payload);
        Settle();
    }

    void Settle()
    {
        // World and client take turns, so a request and what follows from it can cross within the
        // loop. Twenty passes is a fixed bound: nothing here waits for a particular message.
        for (int i = 0; i < 20; ++i) {
            m_world.Poll();
            (void)chat::Heartbeat(m_window);
        }
    }

    // The result covers everything received since the connection began, not since the last call.
    // Counts therefore add up within a test: a second room request makes the size 2.
    std::vector<WorldMessageRec> Sent(char const (&code)[5])
    {
        Settle();
        std::vector<WorldMessageRec> out;
        for (WorldMessageRec const& m : m_world.Received())
            if (m.code == WorldCode(code))
                out.push_back(m);
        return out;
    }

    // CwOpenRmList leaves the new window in the chat record, and the list's own record is found
    // from there. Tests check the result for null before using it.
    RlInfoRec* OpenRooms()
    {
        CwOpenRmList(m_window);
        return chat::RoomListOf((*m_record)->roomListWindow);
    }

    UlInfoRec* OpenUsers()
    {
        CwOpenUserList(m_window);
        return chat::UserListOf((*m_record)->userListWindow);
    }

    // Rows are read through the list's cells and not from rec->rooms, so the text shows both the
    // row order and that each cell leads to a live entry. A cell without an entry becomes "?".
    static std::vector<std::string> RoomRows(RlInfoRec* rec)
    {
        std::vector<std::string> out;
        for (int16_t r = 0; r < LRowCount(rec->list); ++r) {
            auto* e = static_cast<RlRoomEntryRec*>(chat::LsCellPointer(rec->list, r));
            out.push_back(e ? std::to_string(e->id) + ":" + e->name + ":" + std::to_string(e->users) : "?");
        }
        return out;
    }

    // A row reads as name@room, for example "Carl@1". The user id is left out, so tests about ids
    // look at rec->users or at the whisper targets.
    static std::vector<std::string> UserRows(UlInfoRec* rec)
    {
        std::vector<std::string> out;
        for (int16_t r = 0; r < LRowCount(rec->list); ++r) {
            auto* e = static_cast<UlUserEntryRec*>(chat::LsCellPointer(rec->list, r));
            out.push_back(e ? std::string(e->name) + "@" + std::to_string(e->room) : "?");
        }
        return out;
    }

    // A click (twice for a double click) in a list row, as the tracker hands it over.
    void ClickRow(LsWindowRec* rec, int16_t row, bool twice = false, EventModifiers mods = 0)
    {
        Rect cell;
        // LRect fails for a row that is not in view, and the assertion then leaves this helper but
        // not the calling test. A click is thus not sent to a made-up place.
        ASSERT_TRUE(LRect(&cell, Cell { row, 0 }, rec->list));
        ClickAt(rec, Point { int16_t(cell.top + 2), int16_t(cell.left + 5) }, twice ? 2 : 1, mods);
    }

    // The point is in the window's own coordinates, while the handler expects a global one. The
    // handler comes from the window's registered functions, so the click takes the route the
    // tracker would use.
    void ClickAt(LsWindowRec* rec, Point local, int times = 1, EventModifiers mods = 0)
    {
        Point global = local;
        {
            // LocalToGlobal works on the current port, so the list window must be made current
            // first. The saver puts the earlier port back at the end of the block.
            platform::PortSaver saver;
            SetPortWindowPort(rec->window);
            LocalToGlobal(&global);
        }
        Handle funcs = gWinTracking->GetWindowFuncs(rec->window);
        ASSERT_NE(funcs, nullptr);
        WinEventProc down = reinterpret_cast<WinFuncRec*>(*funcs)->evMouseDown;
        // A double click is two complete presses at one point. Each is placed on the screen before
        // the handler runs, and what is left is taken off so that it cannot be handled a second
        // time.
        for (int i = 0; i < times; ++i) {
            m_screen->Click(global);
            EventRecord event {};
            event.what = mouseDown;
            event.where = global;
            event.modifiers = mods;
            Boolean handled = false;
            (void)down(rec->window, inContent, &event, &handled); // Ignored: always noErr.
            (void)m_screen->TakeEvents(); // What the tracker would have taken.
        }
    }

    void ClickGo(LsWindowRec* rec)
    {
        // The control's bounds are already in window coordinates, as ClickAt wants them. Five
        // pixels in from the corner lies inside the button.
        Rect bounds;
        GetControlBounds(rec->go, &bounds);
        ClickAt(rec, Point { int16_t(bounds.top + 5), int16_t(bounds.left + 5) });
    }

    TestWorld m_world;
    WindowRef m_window = nullptr;
    // This is a handle, so tests dereference it twice at each use and do not keep a plain pointer
    // to the record.
    CwInfoHdl m_record = nullptr;
};

// The fields are id, user count, locked mark and name. Room 7 is the locked one, and the ids 1, 7,
// 3 are out of order so that a sorted list would be noticed.
std::vector<uint8_t> ThreeRooms()
{
    return WorldRoomListPayload({ { 1, 4, 0, "Lobby" }, { 7, 2, 1, "Vault" }, { 3, 9, 0, kLongName } });
}

// The room id is the first two bytes, high byte first: 0 and 7 give 7. The payload must hold at
// least two bytes.
uint16_t RoomAsked(WorldMessageRec const& m)
{
    return uint16_t((m.payload[0] << 8) | m.payload[1]);
}

// ---- Room list ---------------------------------------------------------------------------------------

TEST_F(CwListsTest, TheRoomListAsksShowsUpdatesGoesAndSaysGoodbye)
{
    RlInfoRec* rec = OpenRooms();
    ASSERT_NE(rec, nullptr);
    // Opening the window sends the request by itself; the test has not asked for a list.
    EXPECT_EQ(Sent("Rmls").size(), 1u);
    EXPECT_TRUE((*m_record)->listRequests & kCwRoomListRequested);
    Deliver("Rmls", ThreeRooms());
    EXPECT_FALSE((*m_record)->listRequests & kCwRoomListRequested) << "the answer clears the mark";
    EXPECT_EQ(RoomRows(rec), (std::vector<std::string> { "1:Lobby:4", "7:Vault:2", "3:" + kLongName + ":9" }))
        << "rows in message order";

    // The update finds its row by id, so room 7 changes from 2 to 5 users in the second row. Room
    // 99 has no row, and the update does not create one.
    Deliver("RlUd", WorldRoomListEntry(7, 5, "Vault"));
    Deliver("RlUd", WorldRoomListEntry(99, 1, "Nowhere"));
    EXPECT_EQ(RoomRows(rec)[1], "7:Vault:5");
    EXPECT_EQ(RoomRows(rec).size(), 3u) << "an update for an unknown room changes nothing";

    // Row 0 is room 1, which SetUp made the current room, so even a double click must send
    // nothing.
    ClickRow(rec, 0, true);
    EXPECT_TRUE(Sent("RmRq").empty()) << "the current room is not asked for";
    ClickRow(rec, 2, true);
    auto asked = Sent("RmRq");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(RoomAsked(asked[0]), 3);
    // A single click just selects. If it sent a request too, the count after Go would be 3,
    // because the earlier request for room 3 is still in the result.
    ClickRow(rec, 1);
    ClickGo(rec);
    asked = Sent("RmRq");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(RoomAsked(asked[1]), 7) << "Go asks for the selected room";

    // The reference is copied first because closing clears the field in the chat record. The world
    // is then told once, with 'RlSt', that the list is no longer watched.
    WindowRef list = (*m_record)->roomListWindow;
    RlClose(list);
    EXPECT_EQ((*m_record)->roomListWindow, nullptr);
    EXPECT_EQ(Sent("RlSt").size(), 1u);
}

TEST_F(CwListsTest, ASecondRoomListReplacesTheRowsAndABadOneLosesNothing)
{
    RlInfoRec* rec = OpenRooms();
    ASSERT_NE(rec, nullptr);
    Deliver("Rmls", ThreeRooms());
    (void)CwRequestRoomList(m_window);
    // The request before this list matters: without an open request a room list is ignored, and
    // the rows of ThreeRooms would stay.
    Deliver("Rmls", WorldRoomListPayload({ { 5, 1, 0, "Garden" } }));
    EXPECT_EQ(RoomRows(rec), std::vector<std::string> { "5:Garden:1" });
    EXPECT_EQ(rec->rooms.size(), 1u) << "the entries of the earlier list are gone";

    // A count past the payload: the whole entries there are taken, the rest is not read.
    std::vector<uint8_t> lying = WorldRoomListPayload({ { 2, 3, 0, "Attic" } });
    // The count becomes 65535 while one entry follows. That entry must be taken, the reading must
    // stop at the payload's end, and the log must say so.
    lying[0] = 0xFF;
    lying[1] = 0xFF;
    (void)CwRequestRoomList(m_window);
    Deliver("Rmls", lying);
    EXPECT_EQ(RoomRows(rec), std::vector<std::string> { "2:Attic:3" });
    EXPECT_TRUE(Logged(m_window, "*** The list message holds fewer entries than it counts"));
    // A short update is refused whole.
    Deliver("RlUd", std::vector<uint8_t> { 0, 2, 0, 9 });
    // Read as two numbers the four bytes are 2 and 9, but no name follows. Attic keeps its 3
    // users, so nothing of the short message was applied.
    EXPECT_EQ(RoomRows(rec), std::vector<std::string> { "2:Attic:3" });
    EXPECT_TRUE(Logged(m_window, "*** Exception processing server message"));
}

TEST_F(CwListsTest, ALockedRoomShowsADashAndALongNameEndsInAnEllipsisWithinItsCell)
{
    RlInfoRec* rec = OpenRooms();
    ASSERT_NE(rec, nullptr);
    Deliver("Rmls", ThreeRooms());
    // The window draws itself when its update comes through the tracker.
    EventRecord ev;
    for (int guard = 0; guard < 20 && GetNextEvent(updateMask, &ev); ++guard) {
        Boolean handled = false;
        (void)gWinTracking->ProcessEvent(&ev, &handled); // Ignored: always noErr.
    }
    WindowRef w = rec->window;
    // Text is smoothed: a pixel with a fair share of green counts.
    auto green = [](uint32_t p) { return ((p >> 8) & 0xFF) > 0x60 && ((p >> 16) & 0xFF) < 0x40; };
    // The font's measures are read with the port set up as for drawing the rows. The baseline
    // worked out below would be wrong with another font or size.
    FontInfo fi;
    {
        platform::PortSaver saver;
        chat::LsPreparePort(rec);
        GetFontInfo(&fi);
    }
    // Left and right are window columns, top and bottom count from the cell's own top, and both
    // ranges leave out their end. The result is the number of green pixels.
    auto greenIn = [&](int16_t row, int16_t left, int16_t right, int16_t top, int16_t bottom) {
        Rect cell;
        EXPECT_TRUE(LRect(&cell, Cell { row, 0 }, rec->list));
        int n = 0;
        for (int16_t v = int16_t(cell.top + top); v < cell.top + bottom; ++v)
            for (int16_t h = left; h < right; ++h)
                n += green(HeadlessScreen::WindowPixel(w, h, v));
        return n;
    };
    Rect cell;
    ASSERT_TRUE(LRect(&cell, Cell { 2, 0 }, rec->list));
    // The test takes the last 20 pixels of a row as the place of the count. The baseline is
    // relative to the cell's top, as greenIn expects.
    int16_t countLeft = int16_t(cell.right - 20);
    int16_t height = int16_t(cell.bottom - cell.top);
    int16_t baseline = int16_t((**rec->list).indent.v + fi.ascent);
    // The dash: a short line in the middle of the count's place, nothing near the top.
    EXPECT_GT(greenIn(1, countLeft, cell.right, 0, height), 0);
    // With an ascent of 10 and an indent of 2 the baseline is 12, and pixel rows 0 to 5 must be
    // empty. A digit would reach into them, a dash stays below.
    EXPECT_EQ(greenIn(1, countLeft, cell.right, 0, int16_t(baseline - fi.ascent / 2 - 1)), 0) << "no digit";
    // The long name stops before the count and ends in three dots on the baseline.
    EXPECT_EQ(greenIn(2, int16_t(countLeft - 2), countLeft, 0, height), 0) << "a gap before the count";
    int16_t rightmost = 0;
    // Scanning single columns from the left leaves the last one with green in rightmost. It must
    // lie less than 20 pixels before the count, or the name was cut too early.
    for (int16_t h = cell.left; h < countLeft; ++h)
        if (greenIn(2, h, int16_t(h + 1), 0, height) > 0)
            rightmost = h;
    EXPECT_GT(rightmost, countLeft - 20) << "the name fills its room";
    // The last seven columns may hold green just from three pixels above the baseline down to it.
    // A letter at the end would show higher up, and the next check makes sure that something is
    // there.
    EXPECT_EQ(greenIn(2, int16_t(rightmost - 6), int16_t(rightmost + 1), 0, int16_t(baseline - 3)), 0)
        << "only dots at the end";
    EXPECT_GT(greenIn(2, int16_t(rightmost - 6), int16_t(rightmost + 1), int16_t(baseline - 3), int16_t(baseline + 1)), 0);
}

// ---- User list ---------------------------------------------------------------------------------------

class CwUserListTest : public CwListsTest {
protected:
    // Opening the user list leaves a request open, so the room list delivered first is taken for
    // its names. The users then come in an order that is not sorted.
    void SetUp() override
    {
        CwListsTest::SetUp();
        m_users = OpenUsers();
        ASSERT_NE(m_users, nullptr);
        Deliver("Rmls", WorldRoomListPayload({ { 1, 2, 0, "Lobby" }, { 4, 1, 0, "Roof" } }));
        Deliver("Ulls", WorldUserListPayload({ { 10, "bob", 1 }, { 11, "Zed", 4 }, { 12, "amy", 4 }, { 13, "Carl", 1 } }));
    }

    UlInfoRec* m_users = nullptr;
};

TEST_F(CwUserListTest, UsersAreSortedByteWiseAndFindTheirRoomNames)
{
    EXPECT_EQ(Sent("Ulls").size(), 1u);
    // Capitals come first because their byte values are lower: C is 0x43, Z 0x5A, a 0x61 and b
    // 0x62. Sorting without regard to case would put amy first.
    EXPECT_EQ(UserRows(m_users), (std::vector<std::string> { "Carl@1", "Zed@4", "amy@4", "bob@1" }));
    EXPECT_EQ(m_users->roomNames.at(4), "Roof");
    // Names come from the last room list: a second one replaces them, and rows look theirs up
    // by id.
    (void)CwRequestUserList(m_window);
    Deliver("Rmls", WorldRoomListPayload({ { 4, 1, 0, "Tower" } }));
    EXPECT_EQ(m_users->roomNames.size(), 1u);
    EXPECT_EQ(m_users->roomNames.at(4), "Tower");
    // A second user list replaces the rows.
    Deliver("Ulls", WorldUserListPayload({ { 20, "eve", 4 }, { 10, "bob", 4 }, { 20, "eve", 1 } }));
    // Id 20 comes twice, and the later entry wins: eve is in room 1 and has one row. Three entries
    // thus leave two users.
    EXPECT_EQ(UserRows(m_users), (std::vector<std::string> { "bob@4", "eve@1" }));
    EXPECT_EQ(m_users->users.size(), 2u);
}

TEST_F(CwUserListTest, UpdatesAddMoveRenameAndRemoveRows)
{
    struct Case {
        char const* name;
        uint32_t id;
        char const* user;
        uint16_t room;
        std::vector<std::string> rows;
    };
    // The cases build on each other: each starts with the rows the one before it left. Room 0
    // means that the user has gone. Reordering or removing a case changes the rows expected after
    // it.
    Case const cases[] = {
        { "an unknown user leaving: nothing", 99, "ghost", 0, { "Carl@1", "Zed@4", "amy@4", "bob@1" } },
        { "a new name between the first two rows", 14, "Dana", 4, { "Carl@1", "Dana@4", "Zed@4", "amy@4", "bob@1" } },
        { "a new name after every row", 15, "zoe", 1, { "Carl@1", "Dana@4", "Zed@4", "amy@4", "bob@1", "zoe@1" } },
        { "a known user moving: in place", 11, "Zed", 1, { "Carl@1", "Dana@4", "Zed@1", "amy@4", "bob@1", "zoe@1" } },
        { "a rename moves the row", 13, "yan", 1, { "Dana@4", "Zed@1", "amy@4", "bob@1", "yan@1", "zoe@1" } },
        { "a known user leaving", 12, "amy", 0, { "Dana@4", "Zed@1", "bob@1", "yan@1", "zoe@1" } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Deliver("UlUd", WorldUserListEntry(c.id, c.user, c.room));
        EXPECT_EQ(UserRows(m_users), c.rows);
        // The user entries must match the rows in number, so a removed user leaves no entry behind
        // and a rename makes no second one.
        EXPECT_EQ(m_users->users.size(), c.rows.size());
    }
}

TEST_F(CwUserListTest, OneRoomListReachesBothWindowsWhenBothAsked)
{
    RlInfoRec* rooms = OpenRooms();
    ASSERT_NE(rooms, nullptr);
    (void)CwRequestUserList(m_window);
    // The user list waits for room names and the room list for its rows. One message serves both
    // and clears both marks.
    Deliver("Rmls", WorldRoomListPayload({ { 8, 3, 0, "Cellar" } }));
    EXPECT_EQ(RoomRows(rooms), std::vector<std::string> { "8:Cellar:3" });
    EXPECT_EQ(m_users->roomNames.at(8), "Cellar");
    EXPECT_EQ((*m_record)->listRequests & (kCwRoomListRequested | kCwUserListRequested), 0);
    // Neither waits now: a further list goes nowhere.
    Deliver("Rmls", WorldRoomListPayload({ { 9, 1, 0, "Shed" } }));
    EXPECT_EQ(RoomRows(rooms), std::vector<std::string> { "8:Cellar:3" });
}

TEST_F(CwUserListTest, SelectedUsersAreTheWhisperTargetsAndADoubleClickGoesAndClearsThem)
{
    ClickRow(m_users, 0);
    ClickRow(m_users, 2, false, shiftKey);
    EXPECT_EQ((*m_record)->whisperCount, 3) << "Shift selects the range";
    ClickRow(m_users, 1, false, cmdKey);
    EXPECT_EQ((*m_record)->whisperCount, 2) << "Ctrl takes one out";
    // The rows are Carl 13, Zed 11 and amy 12. Taking out the middle one leaves 13 and 12, in row
    // order.
    std::vector<uint32_t> targets((*m_record)->whisperTargets, (*m_record)->whisperTargets + 2);
    EXPECT_EQ(targets, (std::vector<uint32_t> { 13, 12 }));
    Str255 line;
    platform::ToPascal("psst", line, sizeof line);
    EXPECT_EQ(CwSendChat(m_window, line, true), noErr);
    EXPECT_EQ(Sent("xTlk").size(), 1u) << "the typed line goes to them";

    // A click below the rows clears them.
    Rect view = (**m_users->list).rView;
    // Four rows fill a small part of the view, so a point three pixels above its bottom has no row
    // under it.
    ClickAt(m_users, Point { int16_t(view.bottom - 3), int16_t(view.left + 5) });
    EXPECT_EQ((*m_record)->whisperCount, 0);

    ClickRow(m_users, 3, true); // bob, in the current room.
    EXPECT_TRUE(Sent("RmRq").empty());
    ClickRow(m_users, 1, true); // Zed, in room 4.
    auto asked = Sent("RmRq");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(RoomAsked(asked[0]), 4);
    EXPECT_EQ((*m_record)->whisperCount, 0) << "going clears the targets";
    EXPECT_FALSE((*m_record)->whisperMode);
}

TEST_F(CwUserListTest, ResizingCutsToWholeRowsAndSavesZoomDoesNot)
{
    int16_t cell = (**m_users->list).cellSize.v;
    ASSERT_GT(cell, 0);
    Handle funcs = gWinTracking->GetWindowFuncs(m_users->window);
    WinResizeProc resize = reinterpret_cast<WinFuncRec*>(*funcs)->resize;
    // The height asked for is ten and a half rows. With a cell height of 12 that is 126, which is
    // cut to 120, or ten rows.
    resize(m_users->window, 240, int16_t(cell * 21 / 2), true);
    Rect r;
    GetWindowPortBounds(m_users->window, &r);
    EXPECT_EQ(r.bottom - r.top, cell * 10);
    EXPECT_EQ(maPrefs->settings.userListSize, (Point { int16_t(cell * 10), 240 }));
    // The list keeps 10 pixels free at the top and left, 25 at the right and 36 at the bottom. Its
    // cells are as wide as the view, 215 - 10 = 205, and Go starts 9 pixels below it.
    EXPECT_EQ((**m_users->list).rView, (Rect { 10, 10, int16_t(cell * 10 - 36), 215 }));
    EXPECT_EQ((**m_users->list).cellSize.h, 205);
    Rect go;
    GetControlBounds(m_users->go, &go);
    EXPECT_EQ(go.top, cell * 10 - 36 + 9);
    // The zoom: the saved width and as tall as the desktop lets it be, not saved.
    chat::LsZoom(m_users, inZoomOut, 260);
    GetWindowPortBounds(m_users->window, &r);
    EXPECT_EQ(r.right - r.left, 260);
    EXPECT_LE(r.bottom - r.top, 768);
    EXPECT_GT(r.bottom - r.top, cell * 10);
    // The saved size is still that of the resize, height first, although the window is now 260
    // wide and taller.
    EXPECT_EQ(maPrefs->settings.userListSize, (Point { int16_t(cell * 10), 240 }));
}

TEST_F(CwUserListTest, ClosingTheChatWindowClosesBothListsConnectedOrNot)
{
    ASSERT_NE(OpenRooms(), nullptr);
    // The count is taken with all four windows open: the log and the user list were opened by the
    // two SetUp methods.
    uint16_t before = gWinTracking->Count();
    EXPECT_EQ(CwClose(m_window), noErr);
    EXPECT_EQ(gWinTracking->Count(), before - 4) << "chat, log, rooms and users";

    // Not connected at all.
    WindowRef w = Open();
    CwOpenUserList(w);
    CwOpenRmList(w);
    ASSERT_NE(chat::RecordOf(w), nullptr);
    EXPECT_NE((*chat::RecordOf(w))->userListWindow, nullptr);
    EXPECT_EQ(CwClose(w), noErr);
    // The second chat window and its two lists have all gone again, so the count is back to what
    // the first closing left.
    EXPECT_EQ(gWinTracking->Count(), before - 4);
    // The window was closed above, so the pointer is cleared and no helper can reach it any more.
    m_window = nullptr;
}

}
