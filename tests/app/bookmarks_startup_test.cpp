// Start-up with the browsers' cookie world and the bookmarks: the preferences' default world, the
// bookmarks file and menu on a first and a later start, a damaged file, and saving the chat
// window's world (command 54).

#include "app/ma_main.h"

#include "chat/cw_window.h"
#include "platform/menu/menu.h"
#include "platform/resource/resource.h"
#include "resources/app_resources.h"
#include "shell/lg_log.h"
#include "shell/ma_bookmarks.h"
#include "shell/ma_menus.h"
#include "shell/ma_prefs.h"
#include "shell/shell_fixture.h"
#include "support/bookmark_files.h"
#include "support/program_prefs.h"
#include "support/cookie_stores.h"
#include "support/headless_screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace shelltest;
using testsupport::CookieRowRec;
using testsupport::CookieValue;
using testsupport::kCookieEpoch;

namespace {

using Bytes = std::vector<uint8_t>;

// A file that is missing or can't be opened gives an empty vector, so a comparison with the
// expected bytes fails instead of crashing.
Bytes ReadBytes(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), {});
}

Bytes FileOf(std::vector<std::pair<std::string, std::string>> const& marks)
{
    return testsupport::BookmarksFileOf(marks);
}

// Lists the bookmarks alone. Menu items count from 1 and bookmarks start at item 3; item 1 is the
// save command. If the menu doesn't exist the list is empty.
std::vector<std::string> BookmarkItems()
{
    std::vector<std::string> out;
    MenuRef menu = GetMenuHandle(kMaBookmarksMenuID);
    for (int16_t i = 3; menu && i <= CountMenuItems(menu); ++i) {
        Str255 text;
        GetMenuItemText(menu, i, text);
        out.push_back(platform::FromPascal(text));
    }
    return out;
}

// Start and Stop may be called several times in one test. The home folder outlives each run, so a
// second Start sees the files that the first one left.
class BookmarksStartUpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_screen.ok());
        ASSERT_EQ(platform::LoadAppResources(), noErr);
        m_home.Set("BRELM_WEB_BASE", "http://127.0.0.1:1");
    }
    void TearDown() override { Stop(); }
    void Start()
    {
        // Both runs of a test share one process, so the menu bar and the status record are reset
        // first to keep the earlier run's state out of the later one.
        platform::ResetMenuBar();
        m_status = StatusRec {};
        ASSERT_TRUE(MaStartUp(&m_status));
        // A failed ASSERT returns from Start before this line, so Stop will not shut down a
        // program that never came up.
        m_running = true;
    }
    void Stop()
    {
        // The flag makes a second call harmless: tests stop the program midway, and TearDown calls
        // Stop again.
        if (m_running)
            MaShutDown(&m_status);
        m_running = false;
    }
    std::string PrefsPath() const
    {
        // This name is used unless the string resource has a non-empty one. That is a Pascal
        // string: its length is in the first byte and its text starts at the second. The resources
        // must be loaded before, as SetUp does.
        std::string name = "The Brelm Prefs";
        if (StringHandle h = GetString(kPfFileNameID); h && (*h)[0])
            name.assign(reinterpret_cast<char*>(*h) + 1, (*h)[0]);
        return m_home.Path("config/brelm/" + name);
    }
    // The default world URL as the preferences file holds it (record offset 68).
    std::string StoredDefaultWorld() const
    {
        // Four bytes precede the record, so the URL starts at 72 and its 512-byte field ends at
        // 584. A shorter file gives a text that equals no URL. The string built below ends at the
        // first zero byte.
        Bytes file = ReadBytes(PrefsPath());
        if (file.size() < 4 + 68 + 512)
            return "(no file)";
        return std::string(reinterpret_cast<char const*>(file.data()) + 4 + 68);
    }
    std::string BookmarksPath() const { return m_home.Path("config/brelm/bookmarks"); }
    void Firefox(std::vector<CookieRowRec> const& rows)
    {
        testsupport::MakeFirefoxStore(m_home.Path(".mozilla/firefox/abc.default/cookies.sqlite"), rows);
    }

    // Declared before the screen, so the home is set up first and removed last.
    TempHome m_home;
    HeadlessScreen m_screen { 800, 600 };
    StatusRec m_status {};
    bool m_running = false;
};

TEST_F(BookmarksStartUpTest, FirstRunTakesTheOwnCookieWorldAndLaterStartsKeepTheirs)
{
    // The foreign cookie is the newer one by 500, so picking by age alone would take the wrong
    // world.
    Firefox({ { "127.0.0.1", CookieValue("Cookie World", "brelm://127.0.0.1:9123"), kCookieEpoch },
        { "evil.test", CookieValue("Evil", "brelm://evil.test:9000"), kCookieEpoch + 500 } });
    Start();
    EXPECT_STREQ(maPrefs->settings.defaultURL, "brelm://127.0.0.1:9123");
    EXPECT_EQ(StoredDefaultWorld(), "brelm://127.0.0.1:9123");
    ASSERT_NE(maBookmarks, nullptr);
    // The cookie's world comes first and the built-in one second. The file and the menu must agree
    // on that order.
    Bytes const listed = FileOf({ { "Cookie World", "brelm://127.0.0.1:9123" }, { "The Brelm", "brelm://127.0.0.1:12005" } });
    EXPECT_EQ(ReadBytes(BookmarksPath()), listed);
    EXPECT_EQ(BookmarkItems(), (std::vector<std::string> { "Cookie World", "The Brelm" }));
    Stop();

    // A newer own cookie later: the preferences file's world and the bookmarks stay.
    Firefox({ { "127.0.0.1", CookieValue("Newer", "brelm://127.0.0.1:9999"), kCookieEpoch + 1000 } });
    Start();
    EXPECT_STREQ(maPrefs->settings.defaultURL, "brelm://127.0.0.1:9123");
    EXPECT_EQ(ReadBytes(BookmarksPath()), listed);
}

TEST_F(BookmarksStartUpTest, ForeignOrEncryptedCookiesLeaveTheBuiltInWorld)
{
    Firefox({ { "evil.test", CookieValue("Evil", "brelm://evil.test:9000"), kCookieEpoch } });
    // This cookie has the right host but is marked encrypted, so neither browser offers a world
    // that can be used.
    testsupport::MakeChromeStore(m_home.Path(".config/chromium/Default/Cookies"),
        { { "127.0.0.1", CookieValue("Secret", "brelm://127.0.0.1:9123"), kCookieEpoch, "defaultbrelm", true } });
    Start();
    EXPECT_STREQ(maPrefs->settings.defaultURL, "brelm://127.0.0.1:12005");
    EXPECT_EQ(StoredDefaultWorld(), "brelm://127.0.0.1:12005");
    EXPECT_EQ(ReadBytes(BookmarksPath()), FileOf({ { "The Brelm", "brelm://127.0.0.1:12005" } }));
    EXPECT_EQ(BookmarkItems(), std::vector<std::string> { "The Brelm" });
    // Item 0 stands for the menu as a whole.
    EXPECT_TRUE(IsMenuItemEnabled(GetMenuHandle(kMaBookmarksMenuID), 0));
}

// A folder where the preferences file belongs is set aside and named where the user looks: the
// chat window's log, as well as standard error. The start goes on.
TEST_F(BookmarksStartUpTest, APreferencesFolderInTheWayIsSetAsideAndNamedInTheLog)
{
    // The folder gets a child, so the check below can tell a folder that was moved with its
    // contents from one made anew.
    std::filesystem::create_directories(PrefsPath() + "/kept");
    testing::internal::CaptureStderr();
    Start();
    std::string err = testing::internal::GetCapturedStderr();
    std::string const aside = std::filesystem::path(PrefsPath()).filename().string() + " damaged 1";
    EXPECT_NE(err.find(aside), std::string::npos) << err;
    EXPECT_TRUE(shell::LgAnyLogShows("set aside as \"" + aside + "\"")) << "named in the log window";
    EXPECT_TRUE(std::filesystem::is_directory(PrefsPath() + " damaged 1/kept"));
    // A new preferences file has taken the freed place: the 4 bytes in front and a record of 904.
    EXPECT_EQ(ReadBytes(PrefsPath()).size(), 908u);
}

TEST_F(BookmarksStartUpTest, DamagedFileDisablesTheMenuForTheRunAndStaysAsItWas)
{
    Bytes const damaged { 0, 0, 0, 9, 0, 2, 'a' };
    std::filesystem::create_directories(m_home.Path("config/brelm"));
    // The stream is a temporary, closed at the end of this statement, so the bytes are on disk
    // before Start reads them.
    std::ofstream(BookmarksPath(), std::ios::binary).write(reinterpret_cast<char const*>(damaged.data()), std::streamsize(damaged.size()));
    testing::internal::CaptureStderr();
    Start();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(maBookmarks, nullptr);
    EXPECT_NE(err.find("Bookmarks: not available"), std::string::npos) << err;
    EXPECT_FALSE(IsMenuItemEnabled(GetMenuHandle(kMaBookmarksMenuID), 0));
    // Command 54 then logs its failure in the chat window.
    CwInfoHdl record = chat::RecordOf(CwActive());
    ASSERT_NE(record, nullptr);
    // With a world filled in, the save can't fail for want of one; what remains is the missing
    // bookmark list.
    strcpy((*record)->worldURL, "brelm://127.0.0.1:9123");
    // The failure goes to the log, while the call itself still returns noErr.
    EXPECT_EQ(CwSaveFavorite(CwActive()), noErr);
    EXPECT_TRUE(shell::LgAnyLogShows("saving favorite"));
    Stop();
    // Read after Stop, so that a write made during shutdown would be caught as well as one at
    // start or on the failed save.
    EXPECT_EQ(ReadBytes(BookmarksPath()), damaged);
}

TEST_F(BookmarksStartUpTest, SaveFavoriteAddsTheChatWindowsWorld)
{
    // The first save below needs a chat window without a world, so the start must not connect to
    // one.
    testsupport::WritePrefsWithoutAutoConnect();
    Start();
    CwInfoHdl record = chat::RecordOf(CwActive());
    ASSERT_NE(record, nullptr);

    // Not connected: there is no world to save.
    menuBar(uint32_t(kMaBookmarksMenuID) << 16 | 1, &m_status);
    EXPECT_TRUE(shell::LgAnyLogShows("saving favorite"));
    EXPECT_EQ(maBookmarks->Count(), 1u);

    // The record is filled by hand in place of a connection. The guest part belongs to the URL and
    // has to come back unchanged from the list and the file.
    strcpy((*record)->worldURL, "brelm://guest@127.0.0.1:9123");
    strcpy((*record)->siteName, "Test Site");
    // A menu choice carries the menu's ID in the upper 16 bits and the item number in the lower
    // 16.
    menuBar(uint32_t(kMaBookmarksMenuID) << 16 | 1, &m_status);
    EXPECT_EQ(BookmarkItems(), (std::vector<std::string> { "The Brelm", "Test Site" }));
    EXPECT_TRUE(maBookmarks->CheckURL("brelm://guest@127.0.0.1:9123"));
    EXPECT_EQ(ReadBytes(BookmarksPath()),
        FileOf({ { "The Brelm", "brelm://127.0.0.1:12005" }, { "Test Site", "brelm://guest@127.0.0.1:9123" } }))
        << "saved at once";

    // A world without a site name is listed by its URL.
    strcpy((*record)->worldURL, "brelm://127.0.0.1:9124");
    (*record)->siteName[0] = '\0';
    EXPECT_EQ(CwSaveFavorite(CwActive()), noErr);
    EXPECT_EQ(BookmarkItems().back(), "brelm://127.0.0.1:9124");

    // Choosing a bookmark, or an item past the last, leaves the list as it is.
    menuBar(uint32_t(kMaBookmarksMenuID) << 16 | 3, &m_status);
    // Three bookmarks take up items 3 to 5, so item 40 has nothing behind it.
    menuBar(uint32_t(kMaBookmarksMenuID) << 16 | 40, &m_status);
    EXPECT_EQ(maBookmarks->Count(), 3u);
}

}
