// The open-connection window, run in-process over a headless screen with the program started, a
// test world on loopback and input injected as a user would give it: typing, the keys the window
// decides, the bookmark list and its buttons, and Connect with good, bad and refused addresses.
#include "app/ma_internal.h"
#include "app/ma_main.h"

#include "chat/cw_connect.h"
#include "chat/cw_window.h"
#include "chat/oc_window.h"
#include "platform/backend/backend.h"
#include "platform/control/control.h"
#include "platform/dialog/dialog.h"
#include "platform/ic/ic.h"
#include "platform/menu/menu.h"
#include "platform/qd/qd.h"
#include "platform/text/text.h"
#include "shell/lg_log.h"
#include "shell/ma_bookmarks.h"
#include "shell/ma_menus.h"
#include "shell/win_tracking.h"
#include "support/bookmark_files.h"
#include "support/headless_screen.h"
#include "support/local_http.h"
#include "support/temp_home.h"
#include "support/test_world.h"
#include "tests/app/in_process.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

using testsupport::TempHome;
using testsupport::TestWorld;

namespace {

constexpr uint16_t kScO = 18;
constexpr uint16_t kScW = 26;
constexpr uint16_t kScReturn = 40;
constexpr uint16_t kScEscape = 41;
constexpr uint16_t kScTab = 43;
constexpr uint16_t kScLeftCtrl = 224;

// Every alert that comes up: its text is kept and OK answers it.
struct AlertsRec {
    std::vector<std::string> texts;
    DialogRef seen = nullptr;
};
AlertsRec g_alerts;

void AnswerAlerts()
{
    DialogRef d = platform::FrontModalDialog();
    if (!d) {
        g_alerts.seen = nullptr;
        return;
    }
    if (d == g_alerts.seen)
        return;
    g_alerts.seen = d;
    g_alerts.texts.push_back(platform::FrontModalTitle());
    EXPECT_TRUE(platform::ClickDialogButton("OK"));
}

std::vector<std::string> g_launched;

std::vector<std::pair<std::string, std::string>> BookmarksIn(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<BmRec> records;
    EXPECT_EQ(shell::BmParse(bytes.data(), bytes.size(), &records), noErr);
    std::vector<std::pair<std::string, std::string>> out;
    for (BmRec const& r : records)
        out.emplace_back(r.name, r.url);
    return out;
}

std::vector<std::string> BookmarkItems()
{
    std::vector<std::string> items;
    MenuRef menu = GetMenuHandle(kMaBookmarksMenuID);
    for (int16_t i = 3; menu && i <= CountMenuItems(menu); ++i) {
        Str255 text;
        GetMenuItemText(menu, i, text);
        items.emplace_back(reinterpret_cast<char const*>(text + 1), text[0]);
    }
    return items;
}

class OcTest : public apptest::InProcessTest {
protected:
    OcTest()
        : InProcessTest("brelm-oc")
    {
    }
    void SetUp() override
    {
        // Two bookmarks to start with; the first run would make its own.
        std::filesystem::create_directories(m_home.Path("config/brelm"));
        auto bytes = testsupport::BookmarksFileOf({ { "Alpha", "brelm://127.0.0.1:1/1" }, { "Beta", "brelm://127.0.0.1:2/2" } });
        std::ofstream(BookmarksPath(), std::ios::binary).write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
        StartWithWorld();
        if (HasFatalFailure())
            return;
        g_alerts = AlertsRec {};
        g_launched.clear();
        platform::SetICLaunchRecorder([](std::string const& url) { g_launched.push_back(url); });
        platform::SetWaitHook(AnswerAlerts);
        Passes(50);
    }
    void TearDown() override
    {
        platform::SetICLaunchRecorder(nullptr);
        InProcessTest::TearDown();
    }

    // Ctrl-O, as the menu's key.
    WindowRef Open()
    {
        m_screen.Key(kScO, platform::kInputCtrl, nullptr);
        m_screen.KeyUp(kScLeftCtrl, 0);
        EXPECT_TRUE(PassUntil([] { return chat::OcWindow() != nullptr; }, 200));
        Passes(10);
        return chat::OcWindow();
    }
    void Key(uint16_t scancode)
    {
        m_screen.Key(scancode);
        Passes(5);
    }
    // In pieces the size of one text event, each taken whole (a key-down a character) before
    // the next.
    void Type(std::string const& text)
    {
        for (size_t at = 0; at < text.size(); at += 16) {
            std::string piece = text.substr(at, 16);
            m_screen.Text(piece.c_str());
            Passes(int(piece.size()) + 3);
        }
    }
    // Empties the current field and types text into it.
    void Fill(std::string const& text)
    {
        Key(kScEscape);
        Type(text);
    }
    // The address field, filled.
    void FillURL(WindowRef window, std::string const& text)
    {
        if (chat::OcCurrentField(window) != 1)
            Key(kScTab);
        Fill(text);
    }
    void ClickRow(WindowRef window, int row)
    {
        FontInfo fi;
        {
            platform::PortSaver saver;
            SetPortWindowPort(window);
            GetFontInfo(&fi);
        }
        int16_t height = int16_t(fi.ascent + fi.descent + fi.leading);
        m_screen.Click(Global(window, Point { int16_t(10 + height * row + height / 2), 60 }));
        Passes(10);
    }

    std::string BookmarksPath() const { return m_home.Path("config/brelm/bookmarks"); }
    std::string DeadURL()
    {
        uint16_t dead;
        {
            TestWorld gone;
            dead = gone.Port();
        }
        return "127.0.0.1:" + std::to_string(dead) + "/";
    }

};

TEST_F(OcTest, OneWindowWhoseKeysMoveEmptyAndIgnoreButNeverLeaveIt)
{
    WindowRef window = Open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Open(), window) << "a second Ctrl-O brings the same window";
    EXPECT_EQ(chat::OcCurrentField(window), 0);
    Type("Home");
    Key(kScTab);
    EXPECT_EQ(chat::OcCurrentField(window), 1);
    Type("127.0.0.1:9/");
    Key(kScReturn);
    EXPECT_EQ(chat::OcWindow(), window) << "Return connects nothing";
    EXPECT_EQ(m_world.ClientCount(), 0u);
    EXPECT_EQ(chat::OcFieldText(window, 1), "127.0.0.1:9/");
    // Escape in the name field empties it, and it only.
    Key(kScTab);
    ASSERT_EQ(chat::OcCurrentField(window), 0);
    Key(kScEscape);
    EXPECT_EQ(chat::OcFieldText(window, 0), "");
    EXPECT_EQ(chat::OcFieldText(window, 1), "127.0.0.1:9/");
    Type("Home");
    Key(kScTab);
    Key(kScEscape);
    EXPECT_EQ(chat::OcFieldText(window, 1), "");
    EXPECT_EQ(chat::OcFieldText(window, 0), "Home") << "Escape empties the current field only";
    Key(kScTab);
    EXPECT_EQ(chat::OcCurrentField(window), 0);
    EXPECT_TRUE(g_alerts.texts.empty());
    // Ctrl-W closes this window, not the chat window behind it.
    m_screen.Key(kScW, platform::kInputCtrl, nullptr);
    m_screen.KeyUp(kScLeftCtrl, 0);
    EXPECT_TRUE(PassUntil([] { return chat::OcWindow() == nullptr; }, 200));
    EXPECT_NE(CwActive(), nullptr);
}

// The window in its grey, the list green on black, a selected row in green, Change and Delete
// dimmed until a row is chosen.
TEST_F(OcTest, DrawsTheListGreenOnBlackInTheWindowGrey)
{
    WindowRef window = Open();
    ASSERT_NE(window, nullptr);
    Passes(10);
    uint32_t const grey = HeadlessScreen::Rgb(0x5A, 0x5A, 0x5A);
    uint32_t const black = HeadlessScreen::Rgb(0, 0, 0);
    uint32_t const green = HeadlessScreen::Rgb(0, 0xFF, 0);
    EXPECT_EQ(HeadlessScreen::WindowPixel(window, 200, 180), grey);
    EXPECT_EQ(HeadlessScreen::WindowPixel(window, 300, 140), black);
    ControlRef change = nullptr;
    ControlRef remove = nullptr;
    for (ControlRef c : platform::WindowControls(window)) {
        if (GetControlReference(c) == 4)
            change = c;
        if (GetControlReference(c) == 5)
            remove = c;
    }
    ASSERT_NE(change, nullptr);
    ASSERT_NE(remove, nullptr);
    EXPECT_FALSE(IsControlActive(change));
    EXPECT_FALSE(IsControlActive(remove));
    ClickRow(window, 0);
    EXPECT_EQ(HeadlessScreen::WindowPixel(window, 300, 12), green) << "the selected row, right of its text";
    EXPECT_TRUE(IsControlActive(change));
    EXPECT_TRUE(IsControlActive(remove));
}

TEST_F(OcTest, FieldsRefuseTypingPastTheirSizeAndCutAPaste)
{
    WindowRef window = Open();
    ASSERT_NE(window, nullptr);
    Type(std::string(200, 'n'));
    EXPECT_EQ(chat::OcFieldText(window, 0), std::string(128, 'n'));
    Key(kScTab);
    Type(std::string(300, 'u'));
    EXPECT_EQ(chat::OcFieldText(window, 1), std::string(255, 'u'));

    Key(kScEscape);
    Type("brelm://");
    platform::CurrentBackend()->SetClipboardText(std::string(300, 'p') + "\nsecond line");
    ASSERT_TRUE(gWinTracking->ProcessMenu(kCmdPaste));
    Passes(5);
    EXPECT_EQ(chat::OcFieldText(window, 1), "brelm://" + std::string(247, 'p'));
    // Copy takes the current field's selection to the desktop.
    Key(kScTab);
    Key(kScTab); // Back in the address field, its text selected whole.
    ASSERT_TRUE(gWinTracking->ProcessMenu(kCmdCopy));
    std::string desktop;
    ASSERT_TRUE(platform::CurrentBackend()->GetClipboardText(&desktop));
    EXPECT_EQ(desktop, "brelm://" + std::string(247, 'p'));
}

// Each address the check refuses: the alert's text, the window kept, the address field current
// with its text selected, and nothing sent anywhere.
TEST_F(OcTest, RefusedAddressesSayWhyAndKeepTheWindow)
{
    struct { char const* typed; char const* alert; } const cases[] = {
        { "   ", "Type a world address, such as brelm://host:12005/" },
        { "ftp://127.0.0.1/", "ftp://127.0.0.1/ is not a world address" },
        { "file:/etc/passwd", "file:/etc/passwd is not a world address" },
        { "brelm://my host/", "brelm://my host/ has no host name" },
        { "[::1:12005/", "[::1:12005/ has no host name" },
        { "127.0.0.1:99999/", "The port in 127.0.0.1:99999/ must be a number from 1 to 65535" },
        { "bob:secret@127.0.0.1:0/", "The port in bob:***@127.0.0.1:0/ must be a number from 1 to 65535" },
    };
    WindowRef window = Open();
    ASSERT_NE(window, nullptr);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.typed);
        g_alerts.texts.clear();
        FillURL(window, c.typed);
        Key(kScTab); // The name field current: the alert must bring the address field back.
        ClickButton("Connect");
        ASSERT_EQ(g_alerts.texts.size(), 1u);
        EXPECT_EQ(g_alerts.texts[0], c.alert);
        EXPECT_EQ(chat::OcWindow(), window);
        EXPECT_EQ(chat::OcCurrentField(window), 1);
        // Selected whole: a typed letter replaces it.
        Type("x");
        EXPECT_EQ(chat::OcFieldText(window, 1), "x");
    }
    EXPECT_EQ(m_world.ClientCount(), 0u);
    EXPECT_TRUE(g_launched.empty());
}

// What the check accepts reaches the world as typed (with the scheme put in front): the room and
// the credentials arrive in the log-on, and the window closes.
TEST_F(OcTest, ConnectLogsOnWithTheRoomAndCredentialsAndCloses)
{
    struct { std::string typed; uint16_t room; char const* user; char const* password; } const cases[] = {
        { "  " + m_world.Address() + "/7", 7, "", "" },
        { "BRELM://bob:pw@" + m_world.Address() + "/3", 3, "bob", "pw" },
        { "brelm://127.0.0.1/?" + std::to_string(m_world.Port()) + "/5", 5, "", "" },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].typed);
        WindowRef window = Open();
        ASSERT_NE(window, nullptr);
        FillURL(window, cases[i].typed);
        ClickButton("Connect");
        EXPECT_EQ(chat::OcWindow(), nullptr);
        ASSERT_TRUE(PassUntil([&] { return m_world.Logon(i) != nullptr; }));
        EXPECT_EQ(m_world.Logon(i)->room, cases[i].room);
        EXPECT_EQ(m_world.Logon(i)->urlUser, cases[i].user);
        EXPECT_EQ(m_world.Logon(i)->urlPassword, cases[i].password);
    }
    EXPECT_TRUE(g_alerts.texts.empty());
}

TEST_F(OcTest, WebAddressesGoToTheBrowserAsTyped)
{
    WindowRef window = Open();
    ASSERT_NE(window, nullptr);
    FillURL(window, "HTTP://127.0.0.1:1/page");
    ClickButton("Connect");
    EXPECT_EQ(g_launched, std::vector<std::string> { "HTTP://127.0.0.1:1/page" });
    EXPECT_EQ(chat::OcWindow(), nullptr);
}

TEST_F(OcTest, ConnectWithNoChatWindowOpensOne)
{
    CwCloseAll();
    Passes(5);
    WindowRef window = Open();
    ASSERT_NE(window, nullptr);
    FillURL(window, m_world.Address() + "/2");
    ClickButton("Connect");
    EXPECT_NE(CwActive(), nullptr);
    ASSERT_TRUE(PassUntil([&] { return m_world.Logon(0) != nullptr; }));
    EXPECT_EQ(m_world.Logon(0)->room, 2);
    EXPECT_EQ(chat::OcWindow(), nullptr);
}

TEST_F(OcTest, ARefusedConnectionKeepsTheWindowWithAlertAndLogLine)
{
    WindowRef chat = CwActive();
    ASSERT_NE(chat, nullptr);
    WindowRef window = Open();
    ASSERT_NE(window, nullptr);
    std::string dead = DeadURL();
    FillURL(window, dead);
    ClickButton("Connect");
    ASSERT_EQ(g_alerts.texts.size(), 1u);
    EXPECT_EQ(g_alerts.texts[0].rfind("Could not connect to brelm://" + dead + ": " + std::to_string(ECONNREFUSED) + " (", 0), 0u)
        << g_alerts.texts[0];
    EXPECT_EQ(chat::OcWindow(), window);
    EXPECT_EQ(chat::OcCurrentField(window), 1);
    CwInfoHdl record = chat::RecordOf(chat);
    ASSERT_NE(record, nullptr);
    ASSERT_NE((*record)->logWindow, nullptr);
    bool logged = false;
    for (std::string const& line : shell::LgStoredLines((*record)->logWindow))
        logged |= line.find("Connection refused") != std::string::npos;
    EXPECT_TRUE(logged);
}

// The list shows the bookmarks; a row fills both fields; Add, Change and Delete edit the rows, the
// bookmarks menu and the file, which reads back the same.
TEST_F(OcTest, BookmarkRowsFillTheFieldsAndTheButtonsEditListMenuAndFile)
{
    WindowRef window = Open();
    ASSERT_NE(window, nullptr);
    ClickRow(window, 1);
    EXPECT_EQ(chat::OcSelectedRow(window), 1);
    EXPECT_EQ(chat::OcFieldText(window, 0), "Beta");
    EXPECT_EQ(chat::OcFieldText(window, 1), "brelm://127.0.0.1:2/2");

    // Add: the checked URL is what the bookmark keeps.
    Key(kScTab);
    Key(kScTab); // The name field, its text selected.
    Type("Gamma");
    Key(kScTab);
    Type("127.0.0.1:3/3");
    ClickButton("Add");
    EXPECT_EQ(chat::OcFieldText(window, 1), "brelm://127.0.0.1:3/3");
    std::vector<std::pair<std::string, std::string>> expected { { "Alpha", "brelm://127.0.0.1:1/1" },
        { "Beta", "brelm://127.0.0.1:2/2" }, { "Gamma", "brelm://127.0.0.1:3/3" } };
    EXPECT_EQ(BookmarksIn(BookmarksPath()), expected);
    EXPECT_EQ(BookmarkItems(), (std::vector<std::string> { "Alpha", "Beta", "Gamma" }));

    // Change the first row.
    ClickRow(window, 0);
    Key(kScTab);
    Type("First");
    Key(kScTab);
    Type("bob:pw@127.0.0.1:4/");
    ClickButton("Change");
    expected[0] = { "First", "brelm://bob:pw@127.0.0.1:4/" };
    EXPECT_EQ(BookmarksIn(BookmarksPath()), expected);
    EXPECT_EQ(BookmarkItems(), (std::vector<std::string> { "First", "Beta", "Gamma" }));

    // Delete the second: the third moves up.
    ClickRow(window, 1);
    ClickButton("Delete");
    expected.erase(expected.begin() + 1);
    EXPECT_EQ(BookmarksIn(BookmarksPath()), expected);
    EXPECT_EQ(BookmarkItems(), (std::vector<std::string> { "First", "Gamma" }));
    ClickRow(window, 1);
    EXPECT_EQ(chat::OcFieldText(window, 0), "Gamma");
    EXPECT_TRUE(g_alerts.texts.empty());
}

TEST_F(OcTest, AddAndChangeAskForANameAndACheckedAddress)
{
    WindowRef window = Open();
    ASSERT_NE(window, nullptr);
    Fill("   ");
    Key(kScTab);
    Type(m_world.Address());
    ClickButton("Add");
    ASSERT_EQ(g_alerts.texts.size(), 1u);
    EXPECT_EQ(g_alerts.texts[0], "Type a name for the bookmark");
    EXPECT_EQ(chat::OcCurrentField(window), 0);
    ClickRow(window, 0); // The name field stays current.
    Fill("Renamed");
    Key(kScTab);
    Fill("host:0");
    ClickButton("Change");
    ASSERT_EQ(g_alerts.texts.size(), 2u);
    EXPECT_EQ(g_alerts.texts[1], "The port in host:0 must be a number from 1 to 65535");
    EXPECT_EQ(BookmarksIn(BookmarksPath()).size(), 2u);
    EXPECT_EQ(BookmarkItems(), (std::vector<std::string> { "Alpha", "Beta" }));
}

// A save that fails is said; the change stays in memory and goes out with the next save.
TEST_F(OcTest, AFailedSaveIsSaidAndTheChangeWaitsForTheNextSave)
{
    WindowRef window = Open();
    ASSERT_NE(window, nullptr);
    std::string folder = m_home.Path("config/brelm");
    std::string aside = m_home.Path("config/brelm-aside");
    std::filesystem::rename(folder, aside); // The open file stays; a new one cannot be made there.
    Fill("Kept");
    Key(kScTab);
    Type(m_world.Address() + "/1");
    ClickButton("Add");
    ASSERT_EQ(g_alerts.texts.size(), 1u);
    EXPECT_EQ(g_alerts.texts[0].rfind("Could not save: ", 0), 0u) << g_alerts.texts[0];
    EXPECT_EQ(BookmarkItems(), (std::vector<std::string> { "Alpha", "Beta", "Kept" }));

    std::filesystem::rename(aside, folder);
    ASSERT_EQ(maBookmarks->Save(), noErr);
    auto saved = BookmarksIn(BookmarksPath());
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(saved[2], std::make_pair(std::string("Kept"), "brelm://" + m_world.Address() + "/1"));
}

// The rows are the bookmarks: a favourite saved while the window is open shows at once, and Add,
// Delete and the rows' texts then act on the bookmark each row names.
TEST_F(OcTest, RowsFollowBookmarksChangedFromAnywhere)
{
    WindowRef window = Open();
    ASSERT_NE(window, nullptr);
    CwInfoHdl chatRecord = chat::RecordOf(CwActive());
    ASSERT_NE(chatRecord, nullptr);
    strcpy((*chatRecord)->worldURL, "brelm://127.0.0.1:7/7");
    strcpy((*chatRecord)->siteName, "Fav");
    ASSERT_EQ(CwSaveFavorite(CwActive()), noErr);
    Passes(5);
    ClickRow(window, 2);
    EXPECT_EQ(chat::OcSelectedRow(window), 2);
    EXPECT_EQ(chat::OcFieldText(window, 0), "Fav");

    Key(kScTab);
    Key(kScTab);
    Fill("Gamma");
    Key(kScTab);
    Fill("127.0.0.1:3/3");
    ClickButton("Add");
    ClickRow(window, 3);
    EXPECT_EQ(chat::OcFieldText(window, 0), "Gamma");
    ClickRow(window, 2);
    EXPECT_EQ(chat::OcFieldText(window, 0), "Fav");
    ClickButton("Delete");
    std::vector<std::pair<std::string, std::string>> const expected { { "Alpha", "brelm://127.0.0.1:1/1" },
        { "Beta", "brelm://127.0.0.1:2/2" }, { "Gamma", "brelm://127.0.0.1:3/3" } };
    EXPECT_EQ(BookmarksIn(BookmarksPath()), expected);
    ClickRow(window, 2);
    EXPECT_EQ(chat::OcFieldText(window, 0), "Gamma");
    EXPECT_TRUE(g_alerts.texts.empty());
}

// A bookmark's password shows as bullets; the bookmark keeps it through a change of its name or
// of the address around it, and Connect logs on with it.
TEST_F(OcTest, AddressFieldShowsABookmarksPasswordAsBullets)
{
    WindowRef window = Open();
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(maBookmarks->Change(1, "Secret", ("brelm://bob:hunter2@" + m_world.Address() + "/3").c_str()), noErr);
    ASSERT_EQ(maBookmarks->Save(), noErr);
    ClickRow(window, 1);
    std::string const bullets(7, char(0xA5));
    EXPECT_EQ(chat::OcFieldText(window, 1), "brelm://bob:" + bullets + "@" + m_world.Address() + "/3");

    Key(kScTab);
    Key(kScTab);
    Fill("Renamed");
    ClickButton("Change");
    auto saved = BookmarksIn(BookmarksPath());
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[1], std::make_pair(std::string("Renamed"), "brelm://bob:hunter2@" + m_world.Address() + "/3"));
    EXPECT_EQ(chat::OcFieldText(window, 1).find("hunter2"), std::string::npos);

    // The room edited after the bullets: the password is still the bookmark's.
    FillURL(window, "brelm://bob:");
    for (int i = 0; i < 7; ++i)
        Type("\xE2\x80\xA2"); // A bullet, one text event each.
    Type("@" + m_world.Address() + "/4");
    ClickButton("Connect");
    ASSERT_TRUE(PassUntil([&] { return m_world.Logon(0) != nullptr; }));
    EXPECT_EQ(m_world.Logon(0)->room, 4);
    EXPECT_EQ(m_world.Logon(0)->urlUser, "bob");
    EXPECT_EQ(m_world.Logon(0)->urlPassword, "hunter2");
    EXPECT_TRUE(g_alerts.texts.empty());
}

}
