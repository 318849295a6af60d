// The menu command map over tables made in the test, and the program's menus in-process over a
// headless screen: choices by mouse and by Ctrl key, the front window's turn before the
// application, disabled commands and the Windows menu.
#include "shell/ma_menus.h"

#include "chat/cw_window.h"

#include "platform/backend/backend.h"
#include "platform/memory/memory.h"
#include "platform/resource/resource.h"
#include "resources/app_resources.h"
#include "shell/lg_log.h"
#include "app/ma_main.h"
#include "shell/ma_prefs.h"
#include "shell/win_tracking.h"
#include "shell_fixture.h"
#include "support/headless_screen.h"
#include "tests/platform/menu_dialog_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using namespace shelltest;

namespace {

// The count word is written as given and not taken from commands, so a test can make a table whose
// header disagrees with its contents. Mndf(0, 3, { kCmdNewChat, 0, kCmdQuit }) gives five words:
// kind 0, count 3, then one command per item in item order.
std::vector<uint8_t> Mndf(uint16_t kind, uint16_t count, std::vector<uint16_t> const& commands)
{
    std::vector<uint8_t> v;
    menutest::Put16(v, int16_t(kind));
    menutest::Put16(v, int16_t(count));
    for (uint16_t c : commands)
        menutest::Put16(v, int16_t(c));
    return v;
}

// Items are titled "Item 1" to "Item n", counted from 1 like menu items. The caller owns the menu;
// MenuMapTest disposes of its four in TearDown.
MenuRef MakeMenu(MenuID id, char const* title, int items)
{
    Str255 t;
    PString(title, t);
    MenuRef m = NewMenu(id, t);
    for (int i = 1; i <= items; ++i) {
        Str255 text;
        PString(("Item " + std::to_string(i)).c_str(), text);
        (void)AppendMenuItemText(m, text);
    }
    return m;
}

// A Str255 holds its length in byte 0 and its text from byte 1, with no terminating zero, so the
// string is built from the pointer and that length.
std::string ItemText(MenuRef m, int16_t item)
{
    Str255 s;
    GetMenuItemText(m, item, s);
    return std::string(reinterpret_cast<char*>(s + 1), s[0]);
}

// Packs a choice as the Menu Manager returns it, with the menu ID in the high word and the item in
// the low word: Choice(201, 3) is 0x00C90003. Going through uint16_t first keeps a negative ID or
// item from spreading its sign bits into the other half.
uint32_t Choice(int16_t menu, int16_t item)
{
    return (uint32_t(uint16_t(menu)) << 16) | uint16_t(item);
}

// ---- The map over tables made here ------------------------------------------------------------

class MenuMapTest : public menutest::HeadlessTest {
protected:
    void SetUp() override
    {
        HeadlessTest::SetUp();
        m_table.Add("MNDF", 200, Mndf(0, 1, { kCmdAbout }));
        m_table.Add("MNDF", 201, Mndf(0, 3, { kCmdNewChat, 0, kCmdQuit }));
        m_table.Add("MNDF", 202, Mndf(0, 2, { kCmdUndo, kCmdQuit }));
        // 40000 does not fit a signed 16-bit value, so it goes through Put16 as -25536, which has
        // the same 16 bits. Only two command words follow it.
        m_table.Add("MNDF", 203, Mndf(0, 40000, { 1, 2 }));   // Count beyond the bytes.
        m_table.Add("MNDF", 204, Mndf(1, 1, { 15, 0, 99 }));  // An inserting kind.
        m_table.Add("MNDF", 205, { 0 });                      // Shorter than a header.
        auto const& bytes = m_table.Build();
        // The resource data must be complete before this, as AddMenu later looks its tables up by
        // resource ID.
        ASSERT_EQ(platform::OpenResourceData(bytes.data(), bytes.size(), &m_ref), noErr);
        m_apple = MakeMenu(200, "Apple", 3); // Two items appended by the system beyond its table.
        m_file = MakeMenu(201, "File", 3);
        m_edit = MakeMenu(202, "Edit", 2);
        m_other = MakeMenu(203, "Other", 2);
    }
    void TearDown() override
    {
        for (MenuRef m : { m_apple, m_file, m_edit, m_other })
            DisposeMenu(m);
        CloseResFile(m_ref);
        HeadlessTest::TearDown();
    }

    menutest::ResTable m_table;
    int16_t m_ref { 0 };
    MenuRef m_apple {}, m_file {}, m_edit {}, m_other {};
};

// One map is carried through the whole test, so the blocks depend on their order: binding, refused
// bindings, lookups, enabling, and last the renaming and deleting that change the File menu.
TEST_F(MenuMapTest, BindsTablesAndRefusesMalformedOnes)
{
    MenusCls map;
    EXPECT_EQ(map.GetCommand(Choice(201, 1)), 0) << "an empty map binds nothing";
    // The arguments are the table's resource ID, the menu and the menu ID that choices will carry.
    // The order of these calls sets the indexes that FindCmnd reports below: Apple 0, File 1, Edit
    // 2.
    ASSERT_EQ(map.AddMenu(200, m_apple, 200), noErr);
    ASSERT_EQ(map.AddMenu(201, m_file, 201), noErr);
    ASSERT_EQ(map.AddMenu(202, m_edit, 202), noErr);

    struct Bad {
        char const* name;
        int16_t resID;
        OSErr expect;
    };
    // Each bad table is offered for the same menu, 203, so a refusal that left something behind
    // would show in the Count and NumItems checks after the loop.
    for (Bad const& b : { Bad { "count beyond the bytes", 203, paramErr }, Bad { "inserting kind", 204, paramErr },
             Bad { "no header", 205, paramErr }, Bad { "missing", 299, resNotFound } }) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(map.AddMenu(b.resID, m_other, 203), b.expect);
    }
    EXPECT_EQ(map.Count(), 3);
    EXPECT_EQ(map.NumItems(203), 0);
    EXPECT_EQ(map.NumItems(201), 3);

    struct Case {
        int16_t menu, item;
        uint16_t command;
    };
    // Table 200 lists one command but its menu has three items, so item 3 falls past the table and
    // reads as a desk accessory. Table 201 lists three, and item 4 there gives 0, because that
    // rule holds for the first bound menu alone.
    Case const cases[] = {
        { 200, 1, kCmdAbout },
        { 200, 3, kCmdDeskAccessory }, // Beyond the first bound menu's table.
        { 201, 1, kCmdNewChat },
        { 201, 2, 0 },                 // An item without a command.
        { 201, 3, kCmdQuit },
        { 201, 4, 0 },                 // Beyond any other menu's table.
        { 202, 0, 0 },
        { 203, 1, 0 },                 // Unbound.
    };
    for (Case const& c : cases)
        EXPECT_EQ(map.GetCommand(Choice(c.menu, c.item)), c.command) << c.menu << "/" << c.item;

    // The first menu holding the command, or the first from the one titled.
    uint16_t index = 99, item = 99;
    // Both File and Edit carry kCmdQuit. With no title the search starts at the first menu and
    // stops at File: the index counts from 0 and the item from 1, hence 1 and 3.
    ASSERT_TRUE(map.FindCmnd(kCmdQuit, nullptr, &index, &item));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(item, 3);
    // The literal is split after the length byte because E and d are hex digits, and "\x04Edit"
    // would take them into the escape.
    ASSERT_TRUE(map.FindCmnd(kCmdQuit, reinterpret_cast<ConstStr255Param>("\x04" "Edit"), &index, &item));
    EXPECT_EQ(index, 2);
    EXPECT_EQ(item, 2);
    EXPECT_FALSE(map.FindCmnd(kCmdPaste, nullptr, &index, &item));
    // Zero marks an item without a command, as in File's item 2, so looking for it must fail
    // although the table contains that value.
    EXPECT_FALSE(map.FindCmnd(0, nullptr, &index, &item));

    // Enabling by command reaches that one item; unknown commands and menus change nothing.
    map.EnableCmnd(kCmdQuit, false);
    // Edit's second item carries the same command and stays enabled: EnableCmnd stops at the first
    // holder, as FindCmnd does without a title.
    EXPECT_FALSE(IsMenuItemEnabled(m_file, 3));
    EXPECT_TRUE(IsMenuItemEnabled(m_edit, 2));
    EXPECT_TRUE(IsMenuItemEnabled(m_file, 1));
    map.EnableCmnd(kCmdPaste, false);
    map.EnableMenu(203, false);
    // Item 0 stands for the menu as a whole. Menu 203 was never bound, so the call above has
    // nothing to act on.
    EXPECT_TRUE(IsMenuItemEnabled(m_other, 0));
    map.EnableMenu(202, false);
    EXPECT_FALSE(IsMenuItemEnabled(m_edit, 0));
    map.EnableCmnd(kCmdQuit, true);
    EXPECT_TRUE(IsMenuItemEnabled(m_file, 3));

    // Renaming takes the text literally; deleting moves the later commands up.
    map.SetCommandName(kCmdNewChat, reinterpret_cast<ConstStr255Param>("\x08" "New;(Win"));
    EXPECT_EQ(CountMenuItems(m_file), 3);
    EXPECT_EQ(ItemText(m_file, 1), "New;(Win");
    map.DelMenuCmnd(kCmdNewChat);
    EXPECT_EQ(CountMenuItems(m_file), 2);
    // The menu and its command table must shrink together. Quit was item 3 behind New Chat and the
    // empty entry; with New Chat gone it is item 2 in both.
    EXPECT_EQ(map.GetCommand(Choice(201, 2)), kCmdQuit);
}

// ---- The program's menus ----------------------------------------------------------------------

constexpr int16_t kFileMenuID = 129;
constexpr int16_t kFileNewChatItem = 1;
// The tests that choose Quit from the File menu rely on this position, and the start-up test
// checks that it carries kCmdQuit.
constexpr int16_t kFileQuitItem = 8;
constexpr int16_t kWorldMenuID = 131;
constexpr int16_t kWorldLogItem = 3;
constexpr uint16_t kScanW = 26;

// A menu handler that records the command and leaves it to the application.
Boolean DeclineMenu(WindowRef w, uint16_t command)
{
    // The command number ends the entry, so a declined command 15 from window B reads
    // "B.declined15", beside "A.menu15" from a window that takes it.
    g_rec.log.push_back(NameOf(w) + ".declined" + std::to_string(command));
    return false;
}

// A Point is vertical first, then horizontal. The sums are made in int, so two large coordinates
// cannot overflow 16 bits before the halving. The rectangle { 80, 40, 200, 300 } gives v 140 and h
// 170.
Point Centre(Rect r)
{
    return Point { int16_t((r.top + r.bottom) / 2), int16_t((r.left + r.right) / 2) };
}

// Each test starts and shuts down the whole program in this process. The menu map, window tracking
// and recorder are globals, so SetUp clears what an earlier test left and TearDown checks that the
// map is gone.
class ProgramMenusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_screen.ok());
        ASSERT_EQ(platform::LoadAppResources(), noErr);
        g_rec = RecorderRec {};
        platform::ResetMenuBar();
        platform::SetWaitLimit(1); // The tests step the loop pass by pass; an idle pass would sleep.
        ASSERT_TRUE(MaStartUp(&m_status));
        ASSERT_NE(maMenuCls, nullptr);
        // The first chat window opens at start-up; its activate and update events go first.
        Settle();
    }
    void TearDown() override
    {
        // The head of the list is read again on every turn, because closing a window changes it.
        // The loop relies on CwClose taking the window off the list.
        while (gCwFirstWin)
            (void)CwClose((*reinterpret_cast<CwInfoHdl>(gCwFirstWin))->window); // Ignored: teardown.
        if (gWinTracking)
            MaShutDown(&m_status);
        platform::SetWaitLimit(-1);
        EXPECT_EQ(maMenuCls, nullptr);
    }
    // Stops early once quit is set, so a test may ask for more passes than it needs without
    // running the loop after a quit.
    void Passes(int n)
    {
        for (int i = 0; i < n && !m_status.quit; ++i)
            MaLoopPass(&m_status);
    }
    // Passes until no event waits (a bounded number).
    void Settle()
    {
        EventRecord e;
        // EventAvail looks at the next event without removing it; the loop pass is what takes it.
        // The limit of 200 keeps an event that is posted again and again from hanging the test.
        for (int i = 0; i < 200 && !m_status.quit && EventAvail(everyEvent, &e); ++i)
            MaLoopPass(&m_status);
    }
    // The recording menu handler takes every command it is offered, and DeclineMenu replaces it
    // when takesCommands is false. The caller must end the tracking with gWinTracking->CloseWindow
    // and then call DisposeWindow, as neither step is done here.
    WindowRef Open(char const* name, bool takesCommands, Rect bounds = { 80, 40, 200, 300 })
    {
        WinFuncRec funcs = RecordingFuncs(kWinKindDocument);
        if (!takesCommands)
            funcs.menuHandler = DeclineMenu;
        WindowRef w = OpenTracked(name, kWinKindDocument, bounds, funcs);
        ShowWindow(w);
        return w;
    }
    // Whether the item carrying command (the first in the bar's binding order) can be chosen.
    static bool Enabled(uint16_t command)
    {
        for (int16_t id : { 128, 129, 130, 131, 7, 4, 5 }) {
            for (int16_t item = 1; item <= maMenuCls->NumItems(uint16_t(id)); ++item) {
                // The search ends at the first item carrying the command, so a second holder in a
                // later menu has no say. A command found nowhere reads as not enabled.
                if (maMenuCls->GetCommand(Choice(id, item)) != command)
                    continue;
                MenuRef menu = GetMenuHandle(id);
                // An item can be chosen when its menu exists, the menu as a whole (item 0) is
                // enabled and the item itself is enabled.
                return menu && IsMenuItemEnabled(menu, 0) && IsMenuItemEnabled(menu, MenuItemIndex(item));
            }
        }
        return false;
    }

    TempHome m_home;
    HeadlessScreen m_screen { 1024, 600 };
    StatusRec m_status {};
};

TEST_F(ProgramMenusTest, StartUpBindsTheBarAndCommandsFollowTheirOwners)
{
    EXPECT_EQ(maMenuCls->GetCommand(Choice(kFileMenuID, kFileQuitItem)), kCmdQuit);
    EXPECT_EQ(maMenuCls->GetCommand(Choice(kWindowsMenuID, 1)), kCmdCloseWindow);
    EXPECT_TRUE(Enabled(kCmdQuit));
    EXPECT_TRUE(Enabled(kCmdNewChat));
    EXPECT_TRUE(Enabled(kCmdTellAFriend));
    EXPECT_TRUE(Enabled(kCmdAbout));
    EXPECT_TRUE(IsMenuItemEnabled(GetMenuHandle(kMaBookmarksMenuID), 0)) << "the bookmarks were made: menu 7 is on";
    EXPECT_TRUE(Enabled(kCmdSaveBookmark));
    // Comparing with the presence bit lets the check hold on machines with and without a
    // synthesiser.
    EXPECT_EQ(Enabled(kCmdSpeech), (MaSysStat() & kMaSpeechPresent) != 0);

    // The window commands while a window is registered: the first chat window is one.
    EXPECT_TRUE(Enabled(kCmdCloseWindow));
    // The start-up chat window counts as registered, so it has to go before the commands can be
    // seen to turn off.
    while (gCwFirstWin)
        (void)CwClose((*reinterpret_cast<CwInfoHdl>(gCwFirstWin))->window); // Ignored: no connection.
    EXPECT_FALSE(Enabled(kCmdCloseWindow));
    WindowRef a = Open("A", true);
    WindowRef b = Open("B", true);
    // The loop relies on the window commands having consecutive numbers from Close Window to Bring
    // All To Front.
    for (uint16_t c = kCmdCloseWindow; c <= kCmdBringAllToFront; ++c)
        EXPECT_TRUE(Enabled(c)) << c;
    // Window b is still registered, so the commands must stay on; they go off with the last
    // window, not the first one closed.
    gWinTracking->CloseWindow(a);
    EXPECT_TRUE(Enabled(kCmdCloseWindow));
    gWinTracking->CloseWindow(b);
    for (uint16_t c = kCmdCloseWindow; c <= kCmdBringAllToFront; ++c)
        EXPECT_FALSE(Enabled(c)) << c;
    DisposeWindow(a);
    DisposeWindow(b);
}

TEST_F(ProgramMenusTest, FrontWindowSeesTheCommandBeforeTheApplication)
{
    WindowRef taker = Open("A", true);
    // Handing the choice straight to menuBar tests the routing alone, without mouse or key events.
    menuBar(Choice(kFileMenuID, kFileQuitItem), &m_status);
    EXPECT_EQ(Only(g_rec.log, "15"), (std::vector<std::string> { "A.menu15" }));
    EXPECT_EQ(m_status.quit, 0) << "taken by the window, not carried out again";

    // A window that declines leaves the command to the application.
    WindowRef decliner = Open("B", false);
    g_rec.log.clear();
    menuBar(Choice(kFileMenuID, kFileQuitItem), &m_status);
    // A is still open behind B and would have taken the command, but it has no entry. After the
    // front window declines, the application is next, not the window behind.
    EXPECT_EQ(Only(g_rec.log, "15"), (std::vector<std::string> { "B.declined15" }));
    EXPECT_EQ(m_status.quit, 1);
    gWinTracking->CloseWindow(taker);
    gWinTracking->CloseWindow(decliner);
    DisposeWindow(taker);
    DisposeWindow(decliner);
}

TEST_F(ProgramMenusTest, DisabledCommandDoesNothing)
{
    // This window would log the command and then decline it, so an empty log and an unset quit
    // together show that the command was stopped before both.
    WindowRef w = Open("A", false);
    g_rec.log.clear();
    struct Case {
        char const* name;
        void (*disable)();
    };
    Case const cases[] = {
        { "item", [] { maMenuCls->EnableCmnd(kCmdQuit, false); } },
        { "whole menu", [] { maMenuCls->EnableMenu(uint16_t(kFileMenuID), false); } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        c.disable();
        menuBar(Choice(kFileMenuID, kFileQuitItem), &m_status);
        EXPECT_EQ(MenuKey('q'), int32_t(Choice(kApplicationMenuID, kMaAppMenuQuitItem))) << "Ctrl-Q stays the application menu's";
        // MenuKey leaves the title of the menu it found highlighted, so the highlight is taken off
        // before the next case.
        HiliteMenu(0);
        EXPECT_EQ(m_status.quit, 0);
        EXPECT_TRUE(Only(g_rec.log, "15").empty()) << "the window never sees it";
        // Both switches are turned back on whichever was used, so the second case tests the
        // disabled menu and not an item left disabled by the first.
        maMenuCls->EnableCmnd(kCmdQuit, true);
        maMenuCls->EnableMenu(uint16_t(kFileMenuID), true);
    }
    gWinTracking->CloseWindow(w);
    DisposeWindow(w);
}

TEST_F(ProgramMenusTest, CtrlKeysGoThroughTheMenusAndRepeatsAreDropped)
{
    WindowRef w = Open("A", true);
    // Lets the activate and update events of the new window pass before the log is cleared.
    Passes(3);
    g_rec.log.clear();

    // Ctrl-W is the Windows menu's Close Window: the window's handler gets the command.
    m_screen.Key(kScanW, platform::kInputCtrl);
    Passes(4);
    // The handler records Close Window without acting on it, so w is still there for the steps
    // below.
    EXPECT_EQ(Only(g_rec.log, "36"), (std::vector<std::string> { "A.menu36" }));
    EXPECT_TRUE(Only(g_rec.log, ".key").empty()) << "a Command key is not typed into the window";

    // Held down, the repeats choose nothing.
    g_rec.log.clear();
    // The last argument marks the key as a repeat. A repeated Q is sent as well, because letting
    // it through would quit the program.
    m_screen.KeyDown(kScanW, platform::kInputCtrl, true);
    m_screen.KeyDown(menutest::kScanQ, platform::kInputCtrl, true);
    Passes(4);
    EXPECT_TRUE(Only(g_rec.log, "36").empty());
    EXPECT_TRUE(Only(g_rec.log, ".auto").empty());
    EXPECT_EQ(m_status.quit, 0);

    // Ctrl-Q quits through the menus.
    m_screen.Key(menutest::kScanQ, platform::kInputCtrl);
    Passes(4);
    // A takes commands, yet the program quits: Ctrl-Q picks the application menu's item, not the
    // File menu's Quit, which A took in the test above.
    EXPECT_EQ(m_status.quit, 1);
    gWinTracking->CloseWindow(w);
    DisposeWindow(w);
}

TEST_F(ProgramMenusTest, ClickingTheMenuBarChoosesQuit)
{
    DrawMenuBar();
    Rect title, item;
    ASSERT_TRUE(platform::GetMenuTitleRect(kFileMenuID, &title));
    ASSERT_TRUE(platform::GetMenuItemRect(kFileMenuID, kFileQuitItem, &item));
    // The press, the move and the release are all queued before the loop runs. The release must
    // fall on the item, since that is where the choice is made.
    m_screen.MouseDown(Centre(title));
    m_screen.MoveMouse(Centre(item));
    m_screen.MouseUp(Centre(item));
    Passes(5);
    EXPECT_EQ(m_status.quit, 1);
}

TEST_F(ProgramMenusTest, ServerTitlesStayLiteralInTheWindowsMenu)
{
    MenuRef windows = GetMenuHandle(kWindowsMenuID);
    ASSERT_NE(windows, nullptr);
    // Counts whatever the menu holds already, so the two windows opened next are found at own + 1
    // and own + 2.
    int16_t own = CountMenuItems(windows);
    // The title is full of characters that a parsed menu string treats as commands: ; splits
    // items, ( disables, / sets a key, ^ an icon, ! a mark and < a style. Parsed, it would add two
    // items and claim Ctrl-Q.
    WindowRef a = Open("Lobby;(Staff)/Q^1!x<B", false);
    WindowRef b = Open("B", false, { 100, 400, 220, 700 });
    ASSERT_EQ(CountMenuItems(windows), own + 2);
    EXPECT_EQ(ItemText(windows, int16_t(own + 1)), "Lobby;(Staff)/Q^1!x<B");
    EXPECT_TRUE(IsMenuItemEnabled(windows, MenuItemIndex(own + 1)));
    EXPECT_EQ(MenuKey('q'), int32_t(Choice(kApplicationMenuID, kMaAppMenuQuitItem))) << "the title set no key";
    HiliteMenu(0);

    // A renamed window stays literal too, and choosing its item brings it forward.
    Str255 title;
    // Parsed as a menu string, this would split at the semicolon and turn the lone hyphen into a
    // dividing line.
    PString("Room (2);-", title);
    gWinTracking->SetWindowTitle(a, title);
    EXPECT_EQ(CountMenuItems(windows), own + 2);
    EXPECT_EQ(ItemText(windows, int16_t(own + 1)), "Room (2);-");
    // B was opened last and is in front, so the choice below makes a visible change when it brings
    // A forward.
    ASSERT_EQ(FrontNonFloatingWindow(), b);
    menuBar(Choice(kWindowsMenuID, int16_t(own + 1)), &m_status);
    EXPECT_EQ(FrontNonFloatingWindow(), a);
    gWinTracking->CloseWindow(a);
    gWinTracking->CloseWindow(b);
    // Ending the tracking is enough to remove the items; the windows themselves are disposed of
    // afterwards.
    EXPECT_EQ(CountMenuItems(windows), own);
    DisposeWindow(a);
    DisposeWindow(b);
}

TEST_F(ProgramMenusTest, SpeechCommandAndVoiceMenus)
{
    if (!(MaSysStat() & kMaSpeechPresent))
        GTEST_SKIP() << "no speech synthesiser here";
    MenuRef speech = GetMenuHandle(kMaSpeechMenuID);
    ASSERT_NE(speech, nullptr);
    maPrefs->settings.speechVoice = 3;
    maPrefs->settings.speechOn = 0;
    menuBar(Choice(kMaSpeechMenuID, 1), &m_status);
    EXPECT_EQ(maPrefs->settings.speechOn, 1);
    EXPECT_NE(gSpeechChannel, nullptr);
    // The item names what choosing it will do next, so it reads "Speech Off" while speech is on.
    EXPECT_EQ(ItemText(speech, 1), "Speech Off");
    menuBar(Choice(kMaSpeechMenuID, 1), &m_status);
    EXPECT_EQ(maPrefs->settings.speechOn, 0);
    EXPECT_EQ(gSpeechChannel, nullptr);
    EXPECT_EQ(ItemText(speech, 1), "Speech On");

    // The voice menus are handled before the table: the check moves and the preference follows;
    // choosing the checked reading voice again still makes its channel again.
    MenuRef reading = GetMenuHandle(kMaSpeechVoiceMenuID);
    MenuRef own = GetMenuHandle(kMaOwnVoiceMenuID);
    ASSERT_NE(reading, nullptr);
    ASSERT_NE(own, nullptr);
    // The first pass moves the choice from voice 3 to 5. The second chooses 5 while it is already
    // checked, which must not be skipped as no change.
    for (int pass = 0; pass < 2; ++pass) {
        menuBar(Choice(kMaSpeechVoiceMenuID, 5), &m_status);
        EXPECT_EQ(maPrefs->settings.speechVoice, 5);
        ASSERT_NE(gSpeechChannel, nullptr);
        (void)DisposeSpeechChannel(gSpeechChannel); // Ignored: a test's own clean-up.
        // Cleared so that the program holds no disposed channel, and so that a channel found on
        // the second pass must be a new one.
        gSpeechChannel = nullptr;
    }
    CharParameter mark = 0;
    GetItemMark(reading, 5, &mark);
    EXPECT_EQ(mark, checkMark);
    GetItemMark(reading, 3, &mark);
    EXPECT_EQ(mark, noMark);
    menuBar(Choice(kMaOwnVoiceMenuID, 7), &m_status);
    EXPECT_EQ(maPrefs->settings.ownVoice, 7);
    GetItemMark(own, 7, &mark);
    EXPECT_EQ(mark, checkMark);
}

// Voice numbers travel between users: start-up gives the platform the program's table, so voice
// n is the same voice, with the same name, on every machine and in every version.
TEST_F(ProgramMenusTest, StartUpGivesThePlatformTheVoiceTable)
{
    if (!(MaSysStat() & kMaSpeechPresent))
        GTEST_SKIP() << "no speech synthesiser here";
    int16_t count = 0;
    ASSERT_EQ(CountVoices(&count), noErr);
    ASSERT_EQ(count, 21);
    struct Case {
        int16_t n;
        OSType creator;
        OSType id;
        char const* name;
        char const* engine;
    };
    // The samples take both ends of the table and one voice from the middle, so a shifted or
    // reordered table would show.
    Case const cases[] = {
        { 1, FourCC("gala"), 300, "Ada", "en-us+f1" },
        { 2, FourCC("mtk3"), 41, "Bram", "en+m1" },
        { 11, FourCC("mtk3"), 1, "Kit", "en+whisper" },
        { 20, FourCC("gala"), 200, "Tess", "en-us+f3" },
        { 21, FourCC("mtk3"), 6, "Ulf", "en+m8" },
    };
    MenuRef reading = GetMenuHandle(kMaSpeechVoiceMenuID);
    ASSERT_NE(reading, nullptr);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.n);
        VoiceSpec spec {};
        ASSERT_EQ(GetIndVoice(c.n, &spec), noErr);
        EXPECT_EQ(spec.creator, c.creator);
        // Creator and id identify a voice together; the position n is the number that users
        // exchange.
        EXPECT_EQ(spec.id, c.id);
        VoiceDescription d {};
        ASSERT_EQ(GetVoiceDescription(&spec, &d, int32_t(sizeof d)), noErr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(d.name + 1), d.name[0]), c.name);
        // The item position in the reading menu is the voice number itself, so menu and table must
        // keep the same order.
        EXPECT_EQ(ItemText(reading, c.n), c.name);
        EXPECT_STREQ(platform::SpeechEngineVoice(c.n), c.engine);
    }
    // Every voice of the table exists in espeak-ng: a line in each is heard.
    for (int16_t n = 1; n <= count; ++n) {
        SCOPED_TRACE(n);
        SpeechChannel chan = nullptr;
        // Voices are numbered from 1 and gVoices is indexed from 0, so voice 21 is gVoices[20].
        ASSERT_EQ(NewSpeechChannel(&gVoices[size_t(n - 1)], &chan), noErr);
        ASSERT_EQ(SpeakText(chan, "hi", 2), noErr);
        int loudest = 0;
        // Audio moves on only when it is stepped here. The limit of 400 turns, with 2 ms of sleep
        // in each, ends the wait after about 0.8 s of sleeping if the speech never finishes.
        for (int i = 0; i < 400 && SpeechBusy() > 0; ++i) {
            for (int16_t v : platform::HeadlessStepAudio(4410))
                loudest = std::max(loudest, std::abs(int(v)));
            usleep(2000);
        }
        // Samples reach at most 32768 in size, so a peak above 1000 tells real sound from silence
        // or faint noise.
        EXPECT_GT(loudest, 1000);
        EXPECT_EQ(DisposeSpeechChannel(chan), noErr);
    }
}

TEST_F(ProgramMenusTest, ChatCommandsOfTheApplication)
{
    ASSERT_EQ(gCwWindowCnt, 1) << "start-up opens the first";
    WindowRef first = CwActive();
    menuBar(Choice(kFileMenuID, kFileNewChatItem), &m_status);
    ASSERT_EQ(gCwWindowCnt, 2);
    WindowRef chat = CwActive();
    ASSERT_NE(chat, nullptr);
    EXPECT_NE(chat, first);
    // The record is a handle, so each check below goes through it again and sees the logWindow
    // that the last command left.
    CwInfoHdl record = chat::RecordOf(chat);
    EXPECT_TRUE(Enabled(kCmdLogWindow)) << "the chat window enables its commands";

    // Log Window opens the log when it is closed; when it is open it is brought forward, not
    // opened twice.
    if (WindowRef opened = (*record)->logWindow)
        LgClose(opened);
    ASSERT_EQ((*record)->logWindow, nullptr);
    SelectWindow(chat);
    menuBar(Choice(kWorldMenuID, kWorldLogItem), &m_status);
    WindowRef log = (*record)->logWindow;
    ASSERT_NE(log, nullptr);
    // The chat window is put back over the log; otherwise the log would already be in front and
    // the second choice would prove nothing.
    SelectWindow(chat);
    ASSERT_EQ(FrontNonFloatingWindow(), chat);
    menuBar(Choice(kWorldMenuID, kWorldLogItem), &m_status);
    EXPECT_EQ((*record)->logWindow, log);
    EXPECT_EQ(FrontNonFloatingWindow(), log) << "brought to the front";
    EXPECT_EQ(m_status.quit, 0);
}

}
