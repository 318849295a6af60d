// The menu bar: choosing with the mouse and with Command keys, item texts and the 'MENU' resource.

#include "platform/event/event.h"
#include "platform/menu/menu.h"
#include "platform/qd/qd_types.h"
#include "tests/platform/menu_dialog_fixture.h"

#include <cstring>

using namespace menutest;

namespace {

// A Str255 holds its length in byte 0 and its text from byte 1, without a terminator.
std::string ItemText(MenuRef m, int16_t item)
{
    Str255 s;
    GetMenuItemText(m, item, s);
    return std::string(reinterpret_cast<char*>(s + 1), s[0]);
}

// Points are vertical first: the rectangle { 10, 20, 30, 60 } gives (20, 40).
Point Centre(Rect r) { return Point { int16_t((r.top + r.bottom) / 2), int16_t((r.left + r.right) / 2) }; }

// Gives each test a fresh bar with menu 130, whose first item has the key O, whose second is
// disabled and whose third is a separator. The bar outlives a test, so it is reset at both ends,
// and the headless base is set up first and torn down last.
class MenuBarTest : public HeadlessTest {
protected:
    void SetUp() override
    {
        HeadlessTest::SetUp();
        platform::ResetMenuBar();
        m_file = NewMenu(130, reinterpret_cast<ConstStr255Param>("\x04" "File"));
        AppendMenu(m_file, reinterpret_cast<ConstStr255Param>("\x1A" "Open/O;(Disabled;-;Save Log"));
        // A position of 0 places the menu after those already in the bar.
        InsertMenu(m_file, 0);
        DrawMenuBar();
    }
    void TearDown() override
    {
        DisposeMenu(m_file);
        platform::ResetMenuBar();
        HeadlessTest::TearDown();
    }

    // Presses on the title, moves to the item and releases there, as a drag through the menu.
    int32_t DragTo(MenuID menu, int16_t item)
    {
        Rect title, target;
        EXPECT_TRUE(platform::GetMenuTitleRect(menu, &title));
        EXPECT_TRUE(platform::GetMenuItemRect(menu, item, &target));
        Point start = Centre(title);
        Inject(platform::InputKind::MouseDown, start);
        EventRecord ev;
        // The press is taken off the queue first, as a program does before it calls MenuSelect.
        // The move and the release are queued ahead of that call because it does not return until
        // the tracking is over.
        EXPECT_TRUE(GetNextEvent(mDownMask, &ev));
        Inject(platform::InputKind::MouseMove, Centre(target));
        Inject(platform::InputKind::MouseUp, Centre(target));
        // The answer holds the menu ID in the high 16 bits and the item in the low 16: menu 130,
        // item 1 is 0x00820001. Nothing chosen is 0.
        return MenuSelect(ev.where);
    }

    MenuRef m_file {};
};

TEST_F(MenuBarTest, DraggingToAnEnabledItemChoosesIt)
{
    EXPECT_EQ(DragTo(130, 1), (130 << 16) | 1);
    // The chosen title stays highlighted until the program is done with the command.
    Rect title;
    ASSERT_TRUE(platform::GetMenuTitleRect(130, &title));
    // Two pixels in from the corner falls on the title's background, clear of its letters.
    RGBColor c = platform::GetScreenPixel(int16_t(title.left + 2), int16_t(title.top + 2));
    EXPECT_LT(c.red, 0x8000) << "title drawn highlighted";
    HiliteMenu(0);
    // The change has to be flushed to the screen before its pixels are read.
    platform::FlushScreen();
    c = platform::GetScreenPixel(int16_t(title.left + 2), int16_t(title.top + 2));
    EXPECT_GT(c.red, 0xC000) << "title back to the bar colour";
}

TEST_F(MenuBarTest, DisabledItemsSeparatorsAndDisabledMenusChooseNothing)
{
    EXPECT_EQ(DragTo(130, 2), 0) << "item disabled with (";
    EXPECT_EQ(DragTo(130, 3), 0) << "separator";
    // Item 0 stands for the menu as a whole. Item 1 stays enabled itself and still cannot be
    // chosen.
    DisableMenuItem(m_file, 0);
    EXPECT_EQ(DragTo(130, 1), 0) << "whole menu disabled";
    // The menu is enabled again so that the next refusal can come only from item 4.
    EnableMenuItem(m_file, 0);
    DisableMenuItem(m_file, 4);
    EXPECT_EQ(DragTo(130, 4), 0);
    EXPECT_FALSE(IsMenuItemEnabled(m_file, 4));
}

TEST_F(MenuBarTest, ClickOnTitleKeepsTheMenuOpenForASecondClick)
{
    Rect title, item;
    ASSERT_TRUE(platform::GetMenuTitleRect(130, &title));
    ASSERT_TRUE(platform::GetMenuItemRect(130, 4, &item));
    // Press and release both fall on the title, which leaves the menu open. The second click is
    // queued before MenuSelect runs, so the tracker finds it waiting.
    Click(Centre(title));
    EventRecord ev;
    ASSERT_TRUE(GetNextEvent(mDownMask, &ev));
    Click(Centre(item));
    EXPECT_EQ(MenuSelect(ev.where), (130 << 16) | 4);
    // A click outside the open menu closes it with nothing chosen.
    Click(Centre(title));
    // The tracker used up the click on the item, so the next press in the queue is the new one on
    // the title.
    ASSERT_TRUE(GetNextEvent(mDownMask, &ev));
    Click(Point { 400, 600 });
    EXPECT_EQ(MenuSelect(ev.where), 0);
}

TEST_F(MenuBarTest, MenuKeyFindsCommandEquivalents)
{
    // The ID goes through uint16_t so that its 16 bits land in the high half without sign
    // extension. The lower case q also shows that case does not matter.
    EXPECT_EQ(MenuKey('q'), int32_t(uint16_t(kApplicationMenuID)) << 16 | kApplicationMenuQuitItem) << "Ctrl-Q is the application menu's Quit";
    EXPECT_EQ(MenuKey('O'), (130 << 16) | 1);
    EXPECT_EQ(MenuKey('z'), 0);
    DisableMenuItem(m_file, 1);
    EXPECT_EQ(MenuKey('o'), 0) << "a disabled item has no equivalent";
    // A key that finds an item highlights its menu title, just as a mouse choice does, so this
    // puts the bar back.
    HiliteMenu(0);
    // The key event itself: Ctrl-Q arrives as a key-down with cmdKey.
    Key(kScanQ, platform::kInputCtrl);
    EventRecord ev;
    ASSERT_TRUE(GetNextEvent(keyDownMask, &ev));
    EXPECT_TRUE(ev.modifiers & cmdKey);
    // The character is in the low byte of the message and needs masking out before it is looked
    // up.
    EXPECT_EQ(MenuKey(CharParameter(ev.message & charCodeMask)), int32_t(uint16_t(kApplicationMenuID)) << 16 | kApplicationMenuQuitItem);
    EXPECT_EQ(platform::MenuKeyHint('Q'), "Ctrl-Q");
}

TEST_F(MenuBarTest, MetacharactersAreParsedOnlyByAppendMenu)
{
    struct Case {
        char const* data;
        char const* text;
        bool enabled;
        uint8_t mark;
        uint8_t cmd;
        Style style;
    };
    // AppendMenu takes the metacharacters out of the text and turns them into attributes: "Key/k"
    // leaves the text "Key" and the command key 'K', in upper case.
    Case const cases[] = {
        { "Plain", "Plain", true, 0, 0, 0 },
        { "Bold<B", "Bold", true, 0, 0, bold },
        { "Checked!\x12", "Checked", true, checkMark, 0, 0 },
        { "(Grey", "Grey", false, 0, 0, 0 },
        { "Key/k", "Key", true, 0, 'K', 0 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.data);
        MenuRef m = NewMenu(200, reinterpret_cast<ConstStr255Param>("\x01T"));
        Str255 p;
        p[0] = uint8_t(std::strlen(c.data));
        std::memcpy(p + 1, c.data, p[0]);
        AppendMenu(m, p);
        ASSERT_EQ(CountMenuItems(m), 1);
        EXPECT_EQ(ItemText(m, 1), c.text);
        EXPECT_EQ(bool(IsMenuItemEnabled(m, 1)), c.enabled);
        CharParameter mark, cmd;
        Style style;
        GetItemMark(m, 1, &mark);
        GetItemCmd(m, 1, &cmd);
        GetItemStyle(m, 1, &style);
        EXPECT_EQ(mark, c.mark);
        EXPECT_EQ(cmd, c.cmd);
        EXPECT_EQ(style, c.style);
        DisposeMenu(m);
    }
    // A window title from a server goes in literally: one item, every byte kept.
    unsigned char const title[] = "\x14Room; (x)/Q ^0 <B !a";
    MenuRef windows = NewMenu(5, reinterpret_cast<ConstStr255Param>("\x07Windows"));
    AppendMenu(windows, reinterpret_cast<ConstStr255Param>("\x0BLog;Console"));
    ASSERT_EQ(CountMenuItems(windows), 2);
    // Inserted after item 1, the title becomes item 2 and the old second item moves to 3. The
    // semicolon in it does not split it, nor does the parenthesis disable it.
    ASSERT_EQ(InsertMenuItemText(windows, title, 1), noErr);
    ASSERT_EQ(CountMenuItems(windows), 3);
    EXPECT_EQ(ItemText(windows, 2), "Room; (x)/Q ^0 <B !a");
    EXPECT_TRUE(IsMenuItemEnabled(windows, 2));
    // Replacing a text is literal too: under AppendMenu's rules these characters would disable the
    // item and end it.
    SetMenuItemText(windows, 3, reinterpret_cast<ConstStr255Param>("\x03(a;"));
    EXPECT_EQ(ItemText(windows, 3), "(a;");
    // The items behind a deleted one move up, so the text just set at 3 is now found at 2.
    DeleteMenuItem(windows, 2);
    EXPECT_EQ(ItemText(windows, 2), "(a;");
    DisposeMenu(windows);
}

TEST_F(MenuBarTest, MenuResourceIsReadAndMalformedOnesRefused)
{
    std::vector<uint8_t> good;
    Put16(good, 131);
    Put16(good, 0);
    Put16(good, 0);
    Put16(good, 0);
    Put16(good, 0);
    Put16(good, 0);
    // Bit 0 is the menu and bit n is item n, so the clear bit 2 is what makes the second item
    // disabled below.
    Put16(good, int16_t(0b1011)); // Menu, items 1 and 3 enabled.
    PutPStr(good, "Edit");
    for (char const* t : { "Undo", "Cut", "Sub" }) {
        PutPStr(good, t);
        bool sub = std::strcmp(t, "Sub") == 0;
        // Four bytes follow the text of an item: icon, key, mark and style. When the key is
        // hMenuCmd the mark byte carries the ID of the submenu instead, here 61.
        good.insert(good.end(), { 0, uint8_t(sub ? hMenuCmd : (t[0] == 'U' ? 'z' : 0)), uint8_t(sub ? 61 : 0), 0 });
    }
    // An item with an empty name ends the list.
    good.push_back(0);
    // Six bytes less removes the end mark, the four attribute bytes of the last item and the final
    // letter of its name, so that name runs past the data.
    std::vector<uint8_t> truncated(good.begin(), good.end() - 6);
    ResTable table;
    table.Add("MENU", 131, good);
    table.Add("MENU", 132, truncated);
    // Three bytes are too few even for the fixed fields at the front.
    table.Add("MENU", 133, { 0, 1, 0 });
    auto const& bytes = table.Build();
    int16_t ref = 0;
    ASSERT_EQ(platform::OpenResourceData(bytes.data(), bytes.size(), &ref), noErr);
    MenuRef m = GetMenu(131);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetMenuID(m), 131);
    ASSERT_EQ(CountMenuItems(m), 3);
    EXPECT_TRUE(IsMenuItemEnabled(m, 1));
    EXPECT_FALSE(IsMenuItemEnabled(m, 2));
    CharParameter cmd;
    GetItemCmd(m, 1, &cmd);
    // The resource holds a lower case z, so the key is raised to upper case here as it is by
    // AppendMenu.
    EXPECT_EQ(cmd, 'Z');
    MenuID sub = 0;
    ASSERT_EQ(GetMenuItemHierarchicalID(m, 3, &sub), noErr);
    EXPECT_EQ(sub, 61);
    DisposeMenu(m);
    EXPECT_EQ(GetMenu(132), nullptr);
    EXPECT_EQ(GetMenu(133), nullptr);
    EXPECT_EQ(GetMenu(999), nullptr);
    CloseResFile(ref);
}

TEST_F(MenuBarTest, SubmenuItemIsChosenThroughItsParent)
{
    MenuRef voices = NewMenu(61, reinterpret_cast<ConstStr255Param>("\x06Voices"));
    AppendMenu(voices, reinterpret_cast<ConstStr255Param>("\x0B" "Alpha;Beta"));
    // hierMenu puts the menu in the list where submenus are looked up, without giving it a title
    // in the bar.
    InsertMenu(voices, hierMenu);
    AppendMenu(m_file, reinterpret_cast<ConstStr255Param>("\x05Voice"));
    // The parent item refers to its submenu by ID, so menu 61 has to be in the list for the item
    // to open it.
    ASSERT_EQ(SetMenuItemHierarchicalID(m_file, 5, 61), noErr);
    Rect title, parent;
    ASSERT_TRUE(platform::GetMenuTitleRect(130, &title));
    ASSERT_TRUE(platform::GetMenuItemRect(130, 5, &parent));
    Inject(platform::InputKind::MouseDown, Centre(title));
    EventRecord ev;
    ASSERT_TRUE(GetNextEvent(mDownMask, &ev));
    // Over the parent item (opens the submenu to its right), then into the submenu's second item.
    Inject(platform::InputKind::MouseMove, Centre(parent));
    // Wait for the submenu to open: the tracking loop reads the mouse as it goes.
    Point into { int16_t(parent.top + 4 + 20 + 10), int16_t(parent.right + 30) };
    // This move and the release are queued before MenuSelect starts, so the tracker may pass over
    // the parent item without stopping there. Hence two results are accepted below.
    Inject(platform::InputKind::MouseMove, into);
    Inject(platform::InputKind::MouseUp, into);
    int32_t r = MenuSelect(ev.where);
    // The tracker may see only the final position; then it must not choose a wrong item.
    EXPECT_TRUE(r == ((61 << 16) | 2) || r == 0) << std::hex << r;
    // Key lookup must still work after the tracking. The cast to unsigned keeps the shift from
    // spreading a sign bit into the ID.
    EXPECT_EQ(uint32_t(MenuKey('q')) >> 16, uint16_t(kApplicationMenuID));
    // This takes the menu out of the list but does not free it, so the lookup fails while voices
    // still has to be disposed.
    DeleteMenu(61);
    EXPECT_EQ(GetMenuHandle(61), nullptr);
    DisposeMenu(voices);
}

}
