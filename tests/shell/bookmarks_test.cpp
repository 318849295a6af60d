// The bookmarks: the file byte for byte, the first run with and without a cookie world, damaged
// files, the menu, and saving.

#include "shell/ma_bookmarks.h"
#include "platform/mac_errors.h"
#include "platform/menu/menu.h"
#include "platform/pstring.h"
#include "shell/ma_prefs.h"
#include "support/bookmark_files.h"
#include "support/cookie_stores.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using testsupport::TempHome;

namespace {

constexpr short kMenu = 7;

Bytes FileOf(std::vector<std::pair<std::string, std::string>> const& marks)
{
    return testsupport::BookmarksFileOf(marks);
}

class BookmarksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_home.Set("BRELM_WEB_BASE", "http://127.0.0.1:1");
        unsigned char title[] = "\x09" "Bookmarks";
        m_menu = NewMenu(kMenu, title);
        unsigned char add[] = "\x0C" "Add Bookmark";
        unsigned char sep[] = "\x01" "-";
        (void)AppendMenuItemText(m_menu, add);
        (void)AppendMenuItemText(m_menu, sep);
        InsertMenu(m_menu, 0);
    }
    void TearDown() override
    {
        DeleteMenu(kMenu);
        DisposeMenu(m_menu);
        delete maPrefs;
        maPrefs = nullptr;
    }
    std::string Path() const { return m_home.Path("config/brelm/bookmarks"); }
    Bytes Read() const
    {
        std::ifstream in(Path(), std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), {});
    }
    void Write(Bytes const& bytes) const
    {
        fs::create_directories(fs::path(Path()).parent_path());
        std::ofstream(Path(), std::ios::binary | std::ios::trunc).write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
    }
    std::vector<std::string> MenuItems() const
    {
        std::vector<std::string> out;
        for (int16_t i = 3; i <= CountMenuItems(m_menu); ++i) {
            Str255 text;
            GetMenuItemText(m_menu, i, text);
            out.push_back(platform::FromPascal(text));
        }
        return out;
    }
    static std::vector<std::string> Names(BookMarkCls const& b)
    {
        std::vector<std::string> out;
        char name[kBmNameSize], url[kBmURLSize];
        for (int32_t i = 0; b.Get(i, name, url) == noErr; ++i)
            out.push_back(name);
        return out;
    }

    TempHome m_home { "brelm-bookmarks" };
    MenuRef m_menu = nullptr;
};

Bytes const kBuiltIn = FileOf({ { "The Brelm", "brelm://127.0.0.1:12005" } });

TEST_F(BookmarksTest, FirstRunWritesTheBuiltInWorldAndFillsTheMenu)
{
    maPrefs = new PrefsCls();
    {
        BookMarkCls b(kMenu);
        ASSERT_EQ(b.GetError(), 0);
        EXPECT_EQ(Read(), kBuiltIn);
        EXPECT_EQ(Read()[5], 10) << "the name's length counts its zero byte";
        EXPECT_EQ(MenuItems(), std::vector<std::string> { "The Brelm" });
    }
    struct stat sb;
    ASSERT_EQ(stat(Path().c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u) << "URLs may carry passwords";
    EXPECT_EQ(Read(), kBuiltIn) << "closing saves the same list";
}

TEST_F(BookmarksTest, FirstRunListsTheCookieWorldFirst)
{
    testsupport::MakeFirefoxText(m_home.Path(".mozilla/firefox/p/cookies.txt"),
        { { "127.0.0.1", testsupport::CookieValue("Cookie World", "brelm://cookie.test:9000"), testsupport::kCookieEpoch } });
    maPrefs = new PrefsCls();
    ASSERT_TRUE(maPrefs->haveCookieDefault());
    BookMarkCls b(kMenu);
    ASSERT_EQ(b.GetError(), 0);
    EXPECT_EQ(Read(), FileOf({ { "Cookie World", "brelm://cookie.test:9000" }, { "The Brelm", "brelm://127.0.0.1:12005" } }));
    EXPECT_EQ(MenuItems(), (std::vector<std::string> { "Cookie World", "The Brelm" }));
}

TEST_F(BookmarksTest, EmptyAndShortFilesBecomeTheBuiltInList)
{
    // The cookie world is for the first run only: a file that is there but empty gets the built-in world.
    testsupport::MakeFirefoxText(m_home.Path(".mozilla/firefox/p/cookies.txt"),
        { { "127.0.0.1", testsupport::CookieValue("Cookie World", "brelm://cookie.test:9000"), testsupport::kCookieEpoch } });
    maPrefs = new PrefsCls();
    for (Bytes const& start : { Bytes {}, Bytes { 0 }, Bytes { 0, 0 }, Bytes { 0, 0, 0 } }) {
        Write(start);
        BookMarkCls b(kMenu);
        ASSERT_EQ(b.GetError(), 0) << start.size();
        EXPECT_EQ(Read(), kBuiltIn) << start.size();
        EXPECT_EQ(MenuItems(), std::vector<std::string> { "The Brelm" });
        while (CountMenuItems(m_menu) > 2)
            DeleteMenuItem(m_menu, 3);
    }
}

TEST_F(BookmarksTest, EditsShowInTheMenuAndSurviveAReload)
{
    Write(kBuiltIn);
    {
        BookMarkCls b(kMenu);
        ASSERT_EQ(b.GetError(), 0);
        EXPECT_EQ(b.Add("A/B;C^D", "brelm://a.test:1"), noErr);
        EXPECT_EQ(b.Add("Second", "brelm://user:pw@b.test:2"), noErr);
        EXPECT_EQ(MenuItems(), (std::vector<std::string> { "The Brelm", "A/B;C^D", "Second" })) << "menu metacharacters are shown as written";
        EXPECT_EQ(b.Save(), noErr);

        // Delete(0) of three: the others move to 0 and 1, and to items 3 and 4.
        EXPECT_EQ(b.Delete(0), noErr);
        EXPECT_EQ(Names(b), (std::vector<std::string> { "A/B;C^D", "Second" }));
        EXPECT_EQ(MenuItems(), (std::vector<std::string> { "A/B;C^D", "Second" }));
        EXPECT_EQ(b.Delete(2), noErr) << "outside the list: nothing";
        EXPECT_EQ(b.Delete(-1), noErr);
        EXPECT_EQ(b.Count(), 2u);

        EXPECT_EQ(b.Change(1, "Renamed", "brelm://c.test:3"), noErr);
        EXPECT_EQ(b.Change(2, "Outside", "brelm://x:1"), paramErr);
        EXPECT_EQ(b.Change(-1, "Outside", "brelm://x:1"), paramErr);
        EXPECT_EQ(MenuItems(), (std::vector<std::string> { "A/B;C^D", "Renamed" }));

        char name[kBmNameSize], url[kBmURLSize];
        EXPECT_EQ(b.Get(2, name, url), fnfErr);
        EXPECT_EQ(b.Get(-1, name, url), fnfErr);
        ASSERT_EQ(b.Get(1, name, url), noErr);
        EXPECT_STREQ(url, "brelm://c.test:3");

        EXPECT_TRUE(b.CheckURL("brelm://a.test:1"));
        EXPECT_FALSE(b.CheckURL("BRELM://A.TEST:1")) << "letter case counts";
        EXPECT_FALSE(b.CheckURL("brelm://a.test:1/"));
        EXPECT_FALSE(b.CheckURL("brelm://127.0.0.1:12005")) << "deleted";
        EXPECT_EQ(b.Save(), noErr);
    }
    // The shorter list was written over the longer one: the file holds it and nothing more.
    Bytes const now = FileOf({ { "A/B;C^D", "brelm://a.test:1" }, { "Renamed", "brelm://c.test:3" } });
    EXPECT_EQ(Read(), now);
    while (CountMenuItems(m_menu) > 2)
        DeleteMenuItem(m_menu, 3);
    BookMarkCls again(kMenu);
    ASSERT_EQ(again.GetError(), 0);
    EXPECT_EQ(Names(again), (std::vector<std::string> { "A/B;C^D", "Renamed" }));
}

TEST_F(BookmarksTest, LongTextsAreCutToTheirFields)
{
    Write(kBuiltIn);
    BookMarkCls b(0);
    std::string const longName(300, 'n'), longURL(400, 'u');
    ASSERT_EQ(b.Add(longName.c_str(), longURL.c_str()), noErr);
    char name[kBmNameSize], url[kBmURLSize];
    ASSERT_EQ(b.Get(1, name, url), noErr);
    EXPECT_EQ(std::string(name), longName.substr(0, 128));
    EXPECT_EQ(std::string(url), longURL.substr(0, 255));
    // Adding past the first capacity grows the table.
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(b.Add(("w" + std::to_string(i)).c_str(), "brelm://w:1"), noErr);
    EXPECT_EQ(b.Count(), 32u);
}

TEST_F(BookmarksTest, DamagedFilesAreReadSafelyOrLeftInPlace)
{
    auto withLengths = [](uint32_t count, std::vector<std::pair<uint16_t, std::string>> const& texts) {
        Bytes out { uint8_t(count >> 24), uint8_t(count >> 16), uint8_t(count >> 8), uint8_t(count) };
        for (auto const& [length, bytes] : texts) {
            out.push_back(uint8_t(length >> 8));
            out.push_back(uint8_t(length));
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
        return out;
    };
    std::string const n200(199, 'x');
    struct Case {
        char const* what;
        Bytes file;
        bool usable;
        std::string name, url;
    } const cases[] = {
        { "lengths 0", withLengths(1, { { 0, "" }, { 0, "" } }), true, "", "" },
        { "a name of 200 bytes", withLengths(1, { { 200, n200 + '\0' }, { 4, std::string("b:x") + '\0' } }), true, n200.substr(0, 128), "b:x" },
        { "no zero byte stored", withLengths(1, { { 3, "abc" }, { 2, "uv" } }), true, "abc", "uv" },
        { "a zero byte inside", withLengths(1, { { 4, std::string("ab\0c", 4) }, { 1, std::string(1, '\0') } }), true, "ab", "" },
        { "a length of 65535", withLengths(1, { { 65535, "short" } }), false, "", "" },
        { "a count beyond the file", withLengths(1000000, { { 2, std::string("a") + '\0' }, { 2, std::string("u") + '\0' } }), false, "", "" },
        { "a count of 0xFFFFFFFF", withLengths(0xFFFFFFFF, {}), false, "", "" },
        { "a truncated URL", withLengths(1, { { 2, std::string("a") + '\0' }, { 10, "brelm" } }), false, "", "" },
        { "a missing URL length", withLengths(1, { { 2, std::string("a") + '\0' } }), false, "", "" },
    };
    for (auto const& c : cases) {
        Write(c.file);
        std::unique_ptr<BookMarkCls> b = std::make_unique<BookMarkCls>(kMenu);
        EXPECT_EQ(b->GetError() == 0, c.usable) << c.what;
        if (c.usable) {
            char name[kBmNameSize], url[kBmURLSize];
            ASSERT_EQ(b->Get(0, name, url), noErr) << c.what;
            EXPECT_EQ(std::string(name), c.name) << c.what;
            EXPECT_EQ(std::string(url), c.url) << c.what;
        } else {
            EXPECT_EQ(b->Count(), 0u) << c.what;
            b.reset();
            EXPECT_EQ(Read(), c.file) << c.what << ": a damaged file is left as it is";
        }
        b.reset();
        while (CountMenuItems(m_menu) > 2)
            DeleteMenuItem(m_menu, 3);
    }
}

TEST_F(BookmarksTest, FailedSaveKeepsTheOldFile)
{
    Write(kBuiltIn);
    BookMarkCls b(0);
    ASSERT_EQ(b.GetError(), 0);
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(b.Add(("world " + std::to_string(i)).c_str(), "brelm://w.test:1"), noErr);
    // A file-size limit makes the write fail (as a full disk would), whoever runs the test.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &small);
    OSErr err = b.Save();
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_NE(err, noErr);
    EXPECT_EQ(Read(), kBuiltIn);
    for (auto const& entry : fs::directory_iterator(fs::path(Path()).parent_path()))
        EXPECT_EQ(entry.path().filename().string().rfind("bookmarks.", 0), std::string::npos) << "a temporary file is left: " << entry.path();
    EXPECT_EQ(b.Save(), noErr);
    EXPECT_GT(Read().size(), kBuiltIn.size());
}

// A URL may carry a password: a deleted bookmark leaves none of its bytes behind, and the file is
// for its owner only, whatever mode an older file had.
TEST_F(BookmarksTest, SavesWriteTheWholeFileForItsOwnerOnly)
{
    Write(FileOf({ { "Mine", "brelm://bob:hunter2@a.test:1" }, { "The Brelm", "brelm://127.0.0.1:12005" } }));
    ASSERT_EQ(chmod(Path().c_str(), 0644), 0);
    BookMarkCls b(0);
    ASSERT_EQ(b.GetError(), 0);
    ASSERT_EQ(b.Delete(0), noErr);
    ASSERT_EQ(b.Save(), noErr);
    Bytes const file = Read();
    EXPECT_EQ(file, kBuiltIn);
    EXPECT_EQ(std::string(file.begin(), file.end()).find("hunter2"), std::string::npos);
    struct stat sb {};
    ASSERT_EQ(stat(Path().c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0600u);
}

// Two running copies on one home: each edit reads the file first, so neither loses the other's
// bookmarks, and an edit by row finds its bookmark where the other copy moved it.
TEST_F(BookmarksTest, TwoRunningCopiesKeepEachOthersBookmarks)
{
    Write(FileOf({ { "The Brelm", "brelm://127.0.0.1:12005" }, { "Old", "brelm://o.test:1" } }));
    BookMarkCls first(kMenu);
    ASSERT_EQ(first.GetError(), 0);
    int changes = 0;
    static int* s_changes = nullptr;
    s_changes = &changes;
    first.SetChangeProc([] { ++*s_changes; });
    BookMarkCls second(0);
    ASSERT_EQ(second.GetError(), 0);

    ASSERT_EQ(second.Add("Theirs", "brelm://t.test:1"), noErr);
    ASSERT_EQ(second.Save(), noErr);
    ASSERT_EQ(first.Add("Mine", "brelm://m.test:1"), noErr);
    EXPECT_EQ(changes, 2) << "the other copy's bookmark, then this one's";
    ASSERT_EQ(first.Save(), noErr);
    std::vector<std::string> const all { "The Brelm", "Old", "Theirs", "Mine" };
    EXPECT_EQ(Names(first), all);
    EXPECT_EQ(MenuItems(), all) << "the menu follows the file";

    // The second copy still shows "Old" at row 1; the first deletes "The Brelm" in between.
    ASSERT_EQ(first.Delete(0), noErr);
    ASSERT_EQ(first.Save(), noErr);
    ASSERT_EQ(second.Change(1, "Renamed", "brelm://r.test:1"), noErr);
    ASSERT_EQ(second.Save(), noErr);
    EXPECT_EQ(Names(second), (std::vector<std::string> { "Renamed", "Theirs", "Mine" }));
    // A row whose bookmark the other copy deleted is not mistaken for the one now in its place.
    ASSERT_EQ(first.Delete(2), noErr); // "Mine"
    ASSERT_EQ(first.Save(), noErr);
    EXPECT_EQ(second.Change(2, "Gone", "brelm://g.test:1"), fnfErr);
    EXPECT_EQ(Names(second), (std::vector<std::string> { "Renamed", "Theirs" }));
    ASSERT_EQ(first.Refresh(), noErr);
    EXPECT_EQ(Names(first), Names(second));
    EXPECT_EQ(Read(), FileOf({ { "Renamed", "brelm://r.test:1" }, { "Theirs", "brelm://t.test:1" } }));
    s_changes = nullptr;
}

TEST_F(BookmarksTest, OnlyBookmarkedGateAllowsExactBookmarksWhileItIsOn)
{
    Write(kBuiltIn);
    maPrefs = new PrefsCls();
    maBookmarks = new BookMarkCls(0);
    ASSERT_EQ(maBookmarks->GetError(), 0);
    EXPECT_TRUE(MaBookmarkGateAllows("brelm://elsewhere.test:1")) << "the setting is off";
    maPrefs->contentSettings.onlyBookmarked = 1;
    EXPECT_TRUE(MaBookmarkGateAllows("brelm://127.0.0.1:12005"));
    EXPECT_FALSE(MaBookmarkGateAllows("brelm://elsewhere.test:1"));
    EXPECT_FALSE(MaBookmarkGateAllows("brelm://127.0.0.1:12005/"));
    delete maBookmarks;
    maBookmarks = nullptr;
    EXPECT_FALSE(MaBookmarkGateAllows("brelm://127.0.0.1:12005")) << "no bookmarks in this run: nothing is bookmarked";
}

}
