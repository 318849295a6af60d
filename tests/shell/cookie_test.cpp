// The default world from the browsers' cookies: the value format, the ranking, the own-domain
// rule, and the stores of Firefox and Chromium made in a temporary home.

#include "shell/ma_prefs.h"
#include "shell/ma_services.h"
#include "support/cookie_stores.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::CookieRowRec;
using testsupport::CookieValue;
using testsupport::kCookieEpoch;
using testsupport::TempHome;

namespace {

constexpr char kOwnHost[] = "127.0.0.1";

class CookieTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The maker's web server on loopback (a dead port: nothing is fetched).
        m_home.Set("BRELM_WEB_BASE", std::string("http://") + kOwnHost + ":1");
        m_home.Set("TMPDIR", m_home.Path("tmp"));
        m_home.Set("XDG_RUNTIME_DIR", m_home.Path("tmp"));
        fs::create_directories(m_home.Path("tmp"));
    }
    // The preferences as a start makes them: factory values run the search.
    std::unique_ptr<PrefsCls> Search()
    {
        // A first start each time: a kept preferences file would hold the last search's world.
        fs::remove_all(m_home.Path("config"));
        auto prefs = std::make_unique<PrefsCls>();
        EXPECT_EQ(prefs->GetError(), 0);
        return prefs;
    }
    std::string Firefox(std::string const& profile, std::string const& file)
    {
        return m_home.Path(".mozilla/firefox/" + profile + "/" + file);
    }
    std::string Chromium(std::string const& profile, std::string const& file = "Cookies")
    {
        return m_home.Path(".config/chromium/" + profile + "/" + file);
    }
    static CookieRowRec Own(std::string const& world, int64_t seconds)
    {
        return { kOwnHost, CookieValue(world, "brelm://" + world + ".test:9000"), seconds };
    }
    static std::string URLOf(std::string const& world) { return "brelm://" + world + ".test:9000"; }

    TempHome m_home { "brelm-cookies" };
};

TEST(CookieValueTest, DecodesPairsAsWritten)
{
    TempHome home("brelm-cookie-value");
    home.Set("BRELM_WEB_BASE", "http://127.0.0.1:1");
    PrefsCls prefs;
    std::string const longName(40, 'n');
    std::string const longURL = "brelm://" + std::string(592, 'u');
    struct Case {
        std::string value, name, url;
    } const cases[] = {
        { "name=\"My World\"&url=\"brelm://w.test:9000/\"", "My World", "brelm://w.test:9000/" },
        { "name%3D%22My%20World%22%26url%3D%22brelm%3A%2F%2Fw.test%3A9000%2F%22", "My World", "brelm://w.test:9000/" },
        { "site=\"x\"&name='A'&url=|brelm://x:1|", "A", "brelm://x:1" },
        { "name=\"A\"&url=\"brelm://x:1", "A", "" },            // No closing delimiter: the pairs before count.
        { "name=\"" + longName + "\"", std::string(31, 'n'), "" },
        { "url=\"" + longURL + "\"", "", longURL.substr(0, 511) },
        { "url=\"brelm://x:1\"&name=\"B\"%", "B", "brelm://x:1" },
        { "name=\"a%zzb\"", "a%zzb", "" },
        { "name=\"a+b\"", "a+b", "" },
        { "name=\"Caf%C3%A9\"", "Caf\x8E", "" },          // UTF-8 from the page, Mac Roman inside.
        { "name=\"50%\"&url=\"brelm://x:1\"", "50%", "brelm://x:1" },
        { "", "", "" },
        { "name=", "", "" },
    };
    for (auto const& c : cases) {
        prefs.decodeCookie(c.value.c_str());
        EXPECT_EQ(prefs.getCookieDefaultName(), c.name) << c.value;
        EXPECT_EQ(prefs.getCookieDefaultURL(), c.url) << c.value;
    }
}

TEST(CookieValueTest, OnlyStrictlyNewerWorldCookiesAreTakenWhole)
{
    TempHome home("brelm-cookie-rank");
    home.Set("BRELM_WEB_BASE", "http://127.0.0.1:1");
    PrefsCls prefs;
    EXPECT_FALSE(prefs.ProcessCookie(0, "name=\"Z\"&url=\"brelm://z:1\"")) << "zero never counts";
    EXPECT_FALSE(prefs.ProcessCookie(-5, "name=\"Z\"&url=\"brelm://z:1\""));
    EXPECT_TRUE(prefs.ProcessCookie(100, "name=\"A\"&url=\"brelm://a:1\""));
    EXPECT_FALSE(prefs.ProcessCookie(100, "name=\"B\"&url=\"brelm://b:1\"")) << "a tie keeps the first";
    EXPECT_FALSE(prefs.ProcessCookie(200, "name=\"C\"&url=\"http://c.test/\"")) << "only world URLs";
    EXPECT_FALSE(prefs.ProcessCookie(200, "name=\"C\"")) << "no URL at all";
    EXPECT_STREQ(prefs.getCookieDefaultName(), "A");
    EXPECT_STREQ(prefs.getCookieDefaultURL(), "brelm://a:1");
    EXPECT_EQ(prefs.getNewestCookieTime(), 100);
    // A newer cookie without a name clears the older one's: name and URL come from one cookie.
    EXPECT_TRUE(prefs.ProcessCookie(300, "url=\"brelm://d:1\""));
    EXPECT_STREQ(prefs.getCookieDefaultName(), "");
    EXPECT_STREQ(prefs.getCookieDefaultURL(), "brelm://d:1");
    // The scheme in any letter case, as the open-connection window takes it; kept as written here.
    EXPECT_TRUE(prefs.ProcessCookie(400, "name=\"E\"&url=\"BRELM://e:1\""));
    EXPECT_STREQ(prefs.getCookieDefaultURL(), "brelm://e:1");
}

TEST(CookieValueTest, WebHostOfBaseAddresses)
{
    struct Case {
        char const* base;
        char const* host;
    } const cases[] = {
        { "http://127.0.0.1:8080", "127.0.0.1" }, { "https://User@WWW.Brelm.Test/path?q", "www.brelm.test" },
        { "brelm.test:80", "brelm.test" }, { "http://[::1]:80/", "::1" }, { "http://[::1", "" }, { "", "" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(shell::WebHostOf(c.base), c.host) << c.base;
}

TEST_F(CookieTest, NewestOwnCookieWinsAcrossProfilesAndBrowsers)
{
    // Firefox text stores: expiries 1,300,000,000 and 1,200,000,000; a database profile and two
    // Chromium profiles in between or above, in Unix seconds once converted.
    struct Case {
        int64_t chromeSeconds;
        char const* world;
    } const cases[] = {
        { 1'250'000'000, "first" },   // Chromium's clock (since 1601) no longer outranks the rest.
        { 1'300'000'000, "first" },   // A tie keeps the first found (Firefox is searched first).
        { 1'350'000'000, "chrome" },
    };
    for (auto const& c : cases) {
        testsupport::MakeFirefoxText(Firefox("a.default", "cookies.txt"), { Own("first", 1'300'000'000) });
        testsupport::MakeFirefoxText(Firefox("b.other", "cookies.txt"), { Own("second", 1'200'000'000) });
        testsupport::MakeFirefoxStore(Firefox("c.db", "cookies.sqlite"), { Own("db", 1'280'000'000) });
        testsupport::MakeChromeStore(Chromium("Default"), { Own("chrome", c.chromeSeconds) });
        testsupport::MakeChromeStore(m_home.Path(".config/google-chrome/Profile 1/Network/Cookies"), { Own("old", 1'000'000'000) });
        auto prefs = Search();
        EXPECT_TRUE(prefs->haveCookieDefault());
        EXPECT_STREQ(prefs->getCookieDefaultName(), c.world) << c.chromeSeconds;
        EXPECT_EQ(prefs->settings.defaultURL, URLOf(c.world)) << c.chromeSeconds;
    }
}

TEST_F(CookieTest, TextStoreComesFirstInItsProfileAndOnlySevenFieldLinesCount)
{
    testsupport::MakeFirefoxText(Firefox("p", "cookies.txt"), { Own("text", kCookieEpoch) });
    testsupport::MakeFirefoxStore(Firefox("p", "cookies.sqlite"), { Own("database", kCookieEpoch + 1000) });
    EXPECT_STREQ(Search()->getCookieDefaultName(), "text") << "the database beside a text store is not read";

    std::string const v7 = CookieValue("seven", URLOf("seven"));
    std::string const v8 = CookieValue("eight", URLOf("eight"));
    std::string const v6 = CookieValue("six", URLOf("six"));
    std::string const vLast = CookieValue("last", URLOf("last"));
    std::ofstream(Firefox("p", "cookies.txt"), std::ios::binary | std::ios::trunc)
        << "# comment\t\t\t\t9999999999\tdefaultbrelm\t" << v8 << "\n"
        << "127.0.0.1\tTRUE\t/\tFALSE\t1700000000\tdefaultbrelm\t" << v7 << "\r\n"
        << "127.0.0.1\tTRUE\t/\tFALSE\t1900000000\tdefaultbrelm\t" << v8 << "\textra\n"
        << "127.0.0.1\tTRUE\t/\t1900000000\tdefaultbrelm\t" << v6 << "\n"
        << "\n"
        << "127.0.0.1\tTRUE\t/\tFALSE\t1600000000\tdefaultbrelm\t" << vLast; // No line feed.
    auto prefs = Search();
    EXPECT_STREQ(prefs->getCookieDefaultName(), "seven");
    EXPECT_EQ(prefs->getNewestCookieTime(), 1'700'000'000);

    // A last line without a line feed is a line.
    std::ofstream(Firefox("p", "cookies.txt"), std::ios::binary | std::ios::trunc)
        << "127.0.0.1\tTRUE\t/\tFALSE\t1600000000\tdefaultbrelm\t" << vLast;
    EXPECT_STREQ(Search()->getCookieDefaultName(), "last");
}

TEST_F(CookieTest, OnlyTheServicesOwnDomainCounts)
{
    struct Case {
        char const* webHost;
        char const* cookieDomain;
        bool counts;
    } const cases[] = {
        { "127.0.0.1", "127.0.0.1", true },
        { "127.0.0.1", ".127.0.0.1", false },   // An address counts only exactly.
        { "127.0.0.1", "evil127.0.0.1", false },
        { "127.0.0.1", ".0.0.1", false },
        { "127.0.0.1", "evil.test", false },
        { "www.brelm.test", "www.brelm.test", true },
        { "www.brelm.test", ".www.brelm.test", true },
        { "www.brelm.test", ".brelm.test", true },  // A parent of two labels.
        { "www.brelm.test", "WWW.Brelm.Test", true },
        { "www.brelm.test", ".test", false },
        { "www.brelm.test", "evilbrelm.test", false },
        { "www.brelm.test", "brelm.test", false },  // A host cookie of the parent is not ours.
        { "www.brelm.test", ".brelm.test.evil.test", false },
    };
    for (auto const& c : cases) {
        m_home.Set("BRELM_WEB_BASE", std::string("http://") + c.webHost + ":1");
        CookieRowRec row { c.cookieDomain, CookieValue("w", URLOf("w")), kCookieEpoch };
        auto const stores = {
            std::pair<char const*, std::function<void()>> { "text store", [&] { testsupport::MakeFirefoxText(Firefox("t", "cookies.txt"), { row }); } },
            { "Firefox database", [&] { testsupport::MakeFirefoxStore(Firefox("t", "cookies.sqlite"), { row }); } },
            { "Chromium database", [&] { testsupport::MakeChromeStore(Chromium("Default"), { row }); } },
        };
        for (auto const& [kind, make] : stores) {
            fs::remove_all(m_home.Path(".mozilla"));
            fs::remove_all(m_home.Path(".config/chromium"));
            make();
            EXPECT_EQ(Search()->haveCookieDefault(), c.counts) << c.webHost << " / " << c.cookieDomain << " (" << kind << ")";
        }
    }
}

TEST_F(CookieTest, RowsThatDoNotCountNeverHideOlderOnesThatDo)
{
    // In one database each: a foreign domain, a web URL, an empty value (Firefox) and an encrypted
    // value (Chromium), all newer than the own world cookie beside them.
    testsupport::MakeFirefoxStore(Firefox("p", "cookies.sqlite"),
        { Own("own", kCookieEpoch), { "evil.test", CookieValue("evil", URLOf("evil")), kCookieEpoch + 50 },
            { kOwnHost, CookieValue("web", "http://web.test/"), kCookieEpoch + 40 },
            { kOwnHost, "", kCookieEpoch + 30 } });
    testsupport::MakeChromeStore(Chromium("Default"),
        { Own("plain", kCookieEpoch - 10), { kOwnHost, CookieValue("secret", URLOf("secret")), kCookieEpoch + 60, "defaultbrelm", true } });
    auto prefs = Search();
    EXPECT_STREQ(prefs->getCookieDefaultName(), "own");
    EXPECT_EQ(prefs->getNewestCookieTime(), kCookieEpoch);

    // Only those: the factory world stays.
    testsupport::MakeFirefoxStore(Firefox("p", "cookies.sqlite"), { { "evil.test", CookieValue("evil", URLOf("evil")), kCookieEpoch } });
    testsupport::MakeChromeStore(Chromium("Default"), { { kOwnHost, CookieValue("s", URLOf("s")), kCookieEpoch, "defaultbrelm", true } });
    prefs = Search();
    EXPECT_FALSE(prefs->haveCookieDefault());
    EXPECT_STREQ(prefs->settings.defaultURL, "brelm://127.0.0.1:12005");
}

TEST_F(CookieTest, StoreHeldByARunningBrowserIsReadFromACopyWithItsLog)
{
    std::string const path = Firefox("running", "cookies.sqlite");
    testsupport::HeldFirefoxStore held(path);
    ASSERT_TRUE(held.ok());
    held.Add(Own("held", kCookieEpoch));
    held.Add({ "evil.test", CookieValue("evil", URLOf("evil")), kCookieEpoch + 100 });
    ASSERT_GT(fs::file_size(path + "-wal"), 0u) << "the rows are in the log";
    auto before = fs::last_write_time(path);
    auto walBefore = fs::file_size(path + "-wal");

    static std::vector<std::pair<std::string, unsigned>> copies;
    copies.clear();
    shell::PfSetCookieCopyProbe([](std::string const& copy) {
        struct stat sb {};
        EXPECT_EQ(stat(copy.c_str(), &sb), 0);
        copies.emplace_back(copy, unsigned(sb.st_mode & 07777));
    });
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    auto prefs = Search();
    shell::PfSetCookieCopyProbe(nullptr);
    EXPECT_STREQ(prefs->getCookieDefaultName(), "held");
    EXPECT_EQ(prefs->settings.defaultURL, URLOf("held"));
    // The copy, with every site's cookies, was its owner's only.
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].second, 0600u) << copies[0].first;
    // The store is as it was, and the private copy is gone.
    EXPECT_EQ(fs::last_write_time(path), before);
    EXPECT_EQ(fs::file_size(path + "-wal"), walBefore);
    EXPECT_TRUE(fs::is_empty(m_home.Path("tmp")));
}

TEST_F(CookieTest, DamagedStoresEndOnlyThemselves)
{
    fs::create_directories(m_home.Path(".mozilla/firefox/a"));
    std::ofstream(Firefox("a", "cookies.sqlite"), std::ios::binary) << std::string(4096, 'x');
    // A database, but of the other browser: no moz_cookies table.
    testsupport::MakeChromeStore(Firefox("b", "cookies.sqlite"), {});
    std::ofstream(Chromium("B"), std::ios::binary) << "SQLite format 3" << std::string(100, '\0') << "torn";
    testsupport::MakeFirefoxStore(Firefox("c", "cookies.sqlite"), { Own("good", kCookieEpoch) });
    testsupport::MakeChromeStore(Chromium("C"), { Own("chrome", kCookieEpoch - 1) });
    fs::create_directories(m_home.Path(".config/chromium/D/Cookies")); // A folder where a file should be.
    testing::internal::CaptureStderr();
    auto prefs = Search();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(prefs->getCookieDefaultName(), "good");
    EXPECT_NE(err.find("Cookies: "), std::string::npos) << "the failed queries are reported on standard error";
    EXPECT_TRUE(fs::is_empty(m_home.Path("tmp")));
}

TEST_F(CookieTest, NoStoreLeavesTheFactoryWorldAndCreatesNothing)
{
    auto prefs = Search();
    EXPECT_FALSE(prefs->pfGetCookie());
    EXPECT_STREQ(prefs->settings.defaultURL, "brelm://127.0.0.1:12005");
    for (char const* folder : { ".mozilla", "snap", ".var", ".config" })
        EXPECT_FALSE(fs::exists(m_home.Path(folder))) << folder;
}

TEST_F(CookieTest, SnapFlatpakAndOddlyNamedProfilesAreReadInPlace)
{
    for (char const* profile : { "snap/firefox/common/.mozilla/firefox/x.default", ".var/app/org.mozilla.firefox/.mozilla/firefox/x.default",
             ".mozilla/firefox/odd ?#%41 n\xC3\xA4me" }) {
        fs::remove_all(m_home.Path("snap"));
        fs::remove_all(m_home.Path(".var"));
        fs::remove_all(m_home.Path(".mozilla"));
        testsupport::MakeFirefoxStore(m_home.Path(std::string(profile) + "/cookies.sqlite"), { Own("boxed", kCookieEpoch) });
        EXPECT_STREQ(Search()->getCookieDefaultName(), "boxed") << profile;
        // A store at rest is read where it is: nothing is made beside it, and no copy is left.
        std::vector<std::string> files;
        for (auto const& e : fs::directory_iterator(m_home.Path(profile)))
            files.push_back(e.path().filename().string());
        EXPECT_EQ(files, std::vector<std::string> { "cookies.sqlite" }) << profile;
        EXPECT_TRUE(fs::is_empty(m_home.Path("tmp")));
    }
}

// A run killed while it read a store leaves its private copy: the next start removes it, but not
// the copy a running program is reading.
TEST_F(CookieTest, CopiesLeftByKilledRunsAreRemovedAtStartUp)
{
    fs::create_directories(m_home.Path("tmp/brelm-cookie-copy-Old123"));
    std::ofstream(m_home.Path("tmp/brelm-cookie-copy-Old123/store")) << "every site's cookies";
    fs::create_directories(m_home.Path("tmp/brelm-cookie-copy-Run456"));
    int held = open(m_home.Path("tmp/brelm-cookie-copy-Run456").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    fs::create_directories(m_home.Path("tmp/other-folder"));
    // A folder of the same name that holds something else is not one of ours.
    fs::create_directories(m_home.Path("tmp/brelm-cookie-copy-Notes1/notes"));

    auto prefs = Search();
    EXPECT_FALSE(fs::exists(m_home.Path("tmp/brelm-cookie-copy-Old123")));
    EXPECT_TRUE(fs::exists(m_home.Path("tmp/brelm-cookie-copy-Run456"))) << "held by a running copy";
    EXPECT_TRUE(fs::exists(m_home.Path("tmp/other-folder")));
    EXPECT_TRUE(fs::exists(m_home.Path("tmp/brelm-cookie-copy-Notes1/notes")));
    close(held);
}

}
