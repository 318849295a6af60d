// The chat window's own input on the headless screen: the entry line's keys, the window's drag and
// close box, activation, mouse-ups of other windows and dragging the edited spot.

#include "chat/cw_fixture.h"

#include "chat/cw_input.h"
#include "chat/cw_roomdesc.h"
#include "chat/cw_spots.h"
#include "platform/event/event.h"
#include "platform/menu/menu.h"
#include "platform/pstring.h"
#include "platform/qd/qd.h"
#include "platform/region/region.h"
#include "shell/ma_menus.h"
#include "shell/ma_prefs.h"

#include <string>

namespace {

// Drives the chat window's event handlers directly with hand-made event records and checks the
// record, the text entry, the preferences and the menus afterwards. Each test gets one open window
// and its own preferences object, shared through the fixture's members and the global maPrefs.
// Mouse-downs that start tracking need the later moves and the release queued on the headless
// screen beforehand, because the handler runs the whole gesture before it returns. Points are
// worked out in window coordinates and turned into global ones, which is what the handlers are
// given.
class CwInputTest : public CwFixture {
protected:
    void SetUp() override
    {
        CwFixture::SetUp();
        // Comes after the base set-up and before Open(), so the preferences exist for the window's
        // whole life.
        maPrefs = new PrefsCls();
        m_window = Open();
        ASSERT_NE(m_window, nullptr);
        m_record = chat::RecordOf(m_window);
    }

    void TearDown() override
    {
        // The base tear-down closes the windows while maPrefs still points to a live object;
        // deleting the preferences first would leave the closing code a dangling global.
        CwFixture::TearDown();
        delete maPrefs;
        maPrefs = nullptr;
    }

    // The message holds just the character, with the key code bits left at zero. A repeat goes
    // through the auto-key handler, a separate entry point from the first press.
    OSStatus Key(uint8_t c, bool repeat = false)
    {
        EventRecord event {};
        event.what = repeat ? autoKey : keyDown;
        event.message = c;
        Boolean handled = false;
        return repeat ? cwEvAutoKey(m_window, 0, &event, &handled) : cwEvKeyDown(m_window, 0, &event, &handled);
    }

    void Type(std::string const& text)
    {
        for (char c : text)
            (void)Key(uint8_t(c)); // Ignored: always noErr.
    }

    std::string Entry() const
    {
        Handle h = TEGetText((*m_record)->entry);
        // TextEdit text has no terminating zero, so the length has to come from teLength.
        return std::string(*h, size_t((*(*m_record)->entry)->teLength));
    }

    // A mouse-down on a part of the window at a global point, as the window tracker hands it over.
    void MouseDown(int16_t part, Point global, EventModifiers mods = 0)
    {
        EventRecord event {};
        event.what = mouseDown;
        event.where = global;
        event.modifiers = mods;
        Boolean handled = false;
        (void)cwEvMouseDown(m_window, part, &event, &handled); // Ignored: always noErr.
    }

    Point Global(Point local) const
    {
        // LocalToGlobal works in the current port, so the window's port is set for the conversion
        // and the saver puts the previous one back.
        platform::PortSaver saver;
        SetPortWindowPort(m_window);
        LocalToGlobal(&local);
        return local;
    }

    WindowRef m_window = nullptr;
    CwInfoHdl m_record = nullptr;
};

TEST_F(CwInputTest, TypingActivatesTheEntryAndTabEscapeAndRepeatsDoWhatTheySay)
{
    // Starting from an inactive entry lets a single "h" show both effects: the entry wakes up and
    // the waking key is not lost.
    chat::SetEntryActive(m_record, false);
    Type("h");
    EXPECT_TRUE((*m_record)->entryActive) << "a typed key activates the entry";
    EXPECT_EQ(Entry(), "h") << "and goes into it";
    Type("ello");
    (void)Key(kEscapeCharCode, true);
    EXPECT_EQ(Entry(), "hello") << "a held Escape does not repeat";
    (void)Key('!', true);
    EXPECT_EQ(Entry(), "hello!") << "other keys repeat into the entry";
    (void)Key(kEscapeCharCode);
    EXPECT_EQ(Entry(), "");
    (void)Key(kTabCharCode);
    EXPECT_FALSE((*m_record)->entryActive);
    EXPECT_EQ(Entry(), "") << "Tab only leaves the entry";
    (void)Key('x', true);
    // Tab left the entry inactive, and in that state a repeat is dropped, unlike the first press
    // of a key.
    EXPECT_EQ(Entry(), "") << "a repeat does not activate the entry";
}

TEST_F(CwInputTest, AControlClickActivatesTheEntryWithoutPlacingTheCaret)
{
    Type("abcdef");
    chat::SetEntryActive(m_record, false);
    // Position 2 is a marker: the clicks below land near the left edge, where placing the caret
    // gives 0, so the two outcomes can be told apart.
    TESetSelect(2, 2, (*m_record)->entry);
    Rect entry = (*m_record)->entryRect;
    MouseDown(inContent, Global(Point { int16_t(entry.top + 4), int16_t(entry.left + 2) }), controlKey);
    EXPECT_TRUE((*m_record)->entryActive);
    EXPECT_EQ((*(*m_record)->entry)->selStart, 2) << "Control keeps the click from the text";
    MouseDown(inContent, Global(Point { int16_t(entry.top + 4), int16_t(entry.left + 2) }));
    EXPECT_EQ((*(*m_record)->entry)->selStart, 0) << "a plain click places the caret";
    Rect view = (*m_record)->viewRect;
    MouseDown(inContent, Global(Point { int16_t(view.top + 20), int16_t(view.left + 20) }));
    EXPECT_FALSE((*m_record)->entryActive) << "a click elsewhere leaves the entry";
}

TEST_F(CwInputTest, DraggingTheWindowSavesItsPosition)
{
    Rect before;
    ASSERT_EQ(GetWindowBounds(m_window, kWindowContentRgn, &before), noErr);
    Rect title;
    ASSERT_EQ(GetWindowBounds(m_window, kWindowDragRgn, &title), noErr);
    Point from = { int16_t(title.top + 4), int16_t((title.left + title.right) / 2) };
    Point to = { int16_t(from.v + 30), int16_t(from.h + 40) };
    // The mouse is already at its destination and released when the drag begins, so tracking ends
    // at once with an offset of 40 across and 30 down.
    m_screen->MoveMouse(to);
    m_screen->MouseUp(to);
    MouseDown(inDrag, from);
    Rect after;
    ASSERT_EQ(GetWindowBounds(m_window, kWindowContentRgn, &after), noErr);
    EXPECT_EQ(after.left, before.left + 40);
    EXPECT_EQ(after.top, before.top + 30);
    EXPECT_EQ(maPrefs->settings.chatWinPos, (Point { after.top, after.left }));
    // A second preferences object starts from what is on disk, so a match shows that the drag
    // wrote the file and did not merely change maPrefs.
    PrefsCls saved;
    EXPECT_EQ(saved.settings.chatWinPos, (Point { after.top, after.left })) << "saved to the file";
}

TEST_F(CwInputTest, TheCloseBoxDisconnectsTheLastWindowAndClosesAnyOther)
{
    testsupport::TestWorld world;
    ASSERT_TRUE(world.ok());
    ASSERT_EQ(Connect(m_window, world, true), noErr);
    ASSERT_NE((*m_record)->connection, nullptr);
    // The release is queued at the middle of the box, so tracking the box ends inside it and
    // counts as a click. The bounds are already global and need no conversion.
    auto closeBox = [&](WindowRef window) {
        Rect box;
        EXPECT_EQ(GetWindowBounds(window, kWindowCloseBoxRgn, &box), noErr);
        Point at = { int16_t((box.top + box.bottom) / 2), int16_t((box.left + box.right) / 2) };
        m_screen->MouseUp(at);
        EventRecord event {};
        event.what = mouseDown;
        event.where = at;
        Boolean handled = false;
        (void)cwEvMouseDown(window, inGoAway, &event, &handled); // Ignored: always noErr.
    };
    closeBox(m_window);
    EXPECT_EQ((*m_record)->connection, nullptr);
    // The world notices the closed connection when it is polled, hence the pumping before the
    // window count is checked.
    ASSERT_TRUE(Pump(m_window, world, [&] { return world.ClientGone(); }));
    EXPECT_EQ(gCwWindowCnt, 1) << "the only window stays open";
    EXPECT_EQ(chat::RecordOf(m_window), m_record);
    WindowRef second = Open();
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(gCwWindowCnt, 2);
    closeBox(second);
    EXPECT_EQ(gCwWindowCnt, 1);
    // The window is gone by now; its old pointer serves as a value to look up and must not be
    // dereferenced.
    EXPECT_EQ(chat::OpenRecordOf(second), nullptr);
}

TEST_F(CwInputTest, DeactivationDimsTheWindowsCommandsAndActivationBringsThemBack)
{
    // A menu holding the commands, as the application's menus do.
    Str255 title, item;
    platform::ToPascal("Commands", title);
    platform::ToPascal("Item", item);
    MenuRef menu = NewMenu(230, title);
    uint16_t const all[] = { kCmdLogWindow, kCmdRoomList, kCmdUserList, kCmdSaveLog, kCmdCut, kCmdCopy, kCmdPaste };
    for (uint16_t command : all) {
        AppendMenu(menu, item);
        // AppendMenu adds at the end, so the current item count is the index of the item just
        // added.
        ASSERT_EQ(SetMenuItemCommandID(menu, CountMenuItems(menu), command), noErr);
    }
    // The first argument is ignored: the search runs in the captured menu, which is why the
    // callers pass nullptr.
    auto IsMenuCommandEnabled = [&](MenuRef, uint16_t command) {
        MenuRef m = nullptr;
        MenuItemIndex item = 0;
        EXPECT_EQ(GetIndMenuItemWithCommandID(menu, command, 1, &m, &item), noErr);
        return m && IsMenuItemEnabled(m, item);
    };
    InsertMenu(menu, 0);
    // Takes the menu out of the menu bar before disposing of it when the test's scope ends, so the
    // bar does not keep a disposed menu.
    struct MenuGone {
        MenuRef m;
        ~MenuGone()
        {
            DeleteMenu(230);
            DisposeMenu(m);
        }
    } gone { menu };
    EventRecord event {};
    Boolean handled = false;
    (void)cwEvDeActivate(m_window, 0, &event, &handled);
    EXPECT_FALSE((*m_record)->entryActive);
    for (uint16_t command : { kCmdLogWindow, kCmdRoomList, kCmdUserList, kCmdSaveLog, kCmdCut, kCmdCopy, kCmdPaste }) {
        SCOPED_TRACE(command);
        EXPECT_FALSE(IsMenuCommandEnabled(nullptr, command));
    }
    // Cleared so that the next check proves activation set it, rather than finding a value left
    // from opening the window.
    gCwActiveWin = nullptr;
    (void)cwEvActivate(m_window, 0, &event, &handled);
    EXPECT_EQ(gCwActiveWin, m_window);
    EXPECT_TRUE((*m_record)->entryActive);
    // Four of the seven commands are expected back; nothing is claimed here about the room list,
    // user list and save log commands.
    for (uint16_t command : { kCmdLogWindow, kCmdCut, kCmdCopy, kCmdPaste })
        EXPECT_TRUE(IsMenuCommandEnabled(nullptr, command));
    (*m_record)->roomEditorWindow = m_window; // Stands for an open room editor.
    (void)cwEvDeActivate(m_window, 0, &event, &handled);
    (void)cwEvActivate(m_window, 0, &event, &handled);
    EXPECT_FALSE((*m_record)->entryActive) << "the room editor keeps the entry inactive";
    (*m_record)->roomEditorWindow = nullptr;
}

TEST_F(CwInputTest, AMouseUpOverAnotherWindowIsNotReadAsAChatWindow)
{
    Rect r = { 300, 300, 340, 400 };
    WindowRef other = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &r, &other), noErr);
    // Following this value as a record handle would read a wild address, so the handler has to
    // recognise its own windows before using the reference constant.
    SetWRefCon(other, 0x1234); // Neither a handle nor ours.
    EventRecord event {};
    event.what = mouseUp;
    Boolean handled = false;
    EXPECT_EQ(cwEvMouseUp(other, inContent, &event, &handled), noErr);
    EXPECT_EQ(cwEvMouseUp(nullptr, inDesk, &event, &handled), noErr);
    EXPECT_FALSE(handled);
    EXPECT_EQ(chat::OpenRecordOf(other), nullptr);
    EXPECT_EQ(chat::OpenRecordOf(m_window), m_record);
    // The fixture's tear-down closes chat windows, so this plain one is disposed of here.
    DisposeWindow(other);
}

TEST_F(CwInputTest, TheEditedSpotFollowsTheMouseByAPointOrWhole)
{
    ASSERT_EQ(CwImportRoomDesc(m_window,
                  "<roomdesc><spot id=1 poly=100,100:200,100:200,200:100,200></spot>\r"
                  "<spot id=2 poly=300,100:350,100:350,150></spot></roomdesc>",
                  nullptr),
        noErr);
    CwSpotRec* spot = chat::FindSpot(m_record, 1);
    ASSERT_NE(spot, nullptr);
    (*m_record)->roomEditorWindow = m_window; // Stands for an open room editor.
    cwSetEditSpot(m_window, spot);
    EXPECT_EQ((*(*m_record)->room)->editedSpot, spot);
    Rect view = (*m_record)->viewRect;
    // Takes room coordinates with the horizontal first, while Point stores the vertical first; the
    // view's corner is added before going global.
    auto at = [&](int16_t h, int16_t v) { return Global(Point { int16_t(view.top + v), int16_t(view.left + h) }); };
    struct Case {
        char const* name;
        int16_t fromH, fromV, toH, toV;
        int16_t h0, v0, h1, v1; // The spot's first two points afterwards.
    };
    // The cases build on each other. The first grabs the corner at 100,100 and puts it exactly at
    // the mouse, 90,80, not at 88,79 as adding the offset would. The second moves every point by
    // 10,-10, so 90,80 becomes 100,70 and 200,100 becomes 210,90. The third starts outside and
    // leaves those values alone.
    Case const cases[] = {
        { "a point within 2 pixels", 102, 101, 90, 80, 90, 80, 200, 100 },
        { "the whole spot from inside", 150, 150, 160, 140, 100, 70, 210, 90 },
        { "outside: nothing", 20, 20, 60, 60, 100, 70, 210, 90 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        m_screen->MouseDown(at(c.fromH, c.fromV));
        m_screen->MoveMouse(at(c.toH, c.toV));
        m_screen->MouseUp(at(c.toH, c.toV));
        MouseDown(inContent, at(c.fromH, c.fromV));
        (void)m_screen->TakeEvents(); // What the tracker would have taken.
        EXPECT_EQ(spot->points[0], (Point { c.v0, c.h0 }));
        EXPECT_EQ(spot->points[1], (Point { c.v1, c.h1 }));
    }
    // The outline is now 100,70 to 210,90 to 210,190 to 110,190. Horizontal 205 lay beyond the old
    // right edge at 200 and is now inside; vertical 195 was inside the old square and is now below
    // the bottom edge at 190.
    EXPECT_TRUE(PtInRgn(Point { 150, 205 }, spot->region)) << "the region follows the moved outline";
    EXPECT_FALSE(PtInRgn(Point { 195, 105 }, spot->region));
    (*m_record)->roomEditorWindow = nullptr;
}

}
