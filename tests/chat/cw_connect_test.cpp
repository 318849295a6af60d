// Connecting to a world, the log-on and the world messages around it, against the test world on
// loopback.

#include "chat/cw_fixture.h"

#include "chat/cw_connect.h"
#include "chat/cw_requests.h"
#include "chat/cw_users.h"
#include "net/dv_community.h"
#include "platform/backend/backend.h"
#include "platform/dialog/dialog.h"
#include "platform/ic/ic.h"
#include "platform/menu/menu.h"
#include "platform/resource/resource.h"
#include "platform/pstring.h"
#include "shell/ma_prefs.h"
#include "shell/ma_sound.h"
#include "support/community_server.h"
#include "support/world_occupants.h"
#include "support/wave_maker.h"

#include <fstream>
#include <unistd.h>

#include <cerrno>

using testsupport::TestWorld;
using testsupport::WorldCode;
using testsupport::WorldSiteRec;
using testsupport::WorldStepRec;

namespace {

std::vector<std::string> g_launched;

void RecordLaunch(std::string const& url)
{
    g_launched.push_back(url);
}

class CwConnectTest : public CwFixture {
protected:
    void SetUp() override
    {
        CwFixture::SetUp();
        maPrefs = new PrefsCls();
        PfGenSettingRec& s = maPrefs->settings;
        for (int i = 0; i < 16; ++i)
            s.installID[i] = uint8_t(0xA0 + i);
        std::snprintf(s.userName, sizeof s.userName, "%s", "Alice");
        s.ownVoice = 7;
        s.faceColor = 0x00123456;
        s.faceNbr = 3;
        ASSERT_EQ(ICStart(&gICInst, FourCC("Brlm")), noErr);
        g_launched.clear();
        platform::SetICLaunchRecorder(RecordLaunch);
        ASSERT_TRUE(m_world.ok());
        m_world.ServeLogon(m_site);
        m_window = Open();
        ASSERT_NE(m_window, nullptr);
        m_record = chat::RecordOf(m_window);
    }

    void TearDown() override
    {
        platform::SetICLaunchRecorder(nullptr);
        platform::SetWaitHook(nullptr);
        CwFixture::TearDown();
        (void)ICStop(gICInst); // Ignored: teardown.
        gICInst = nullptr;
        delete maPrefs;
        maPrefs = nullptr;
    }

    std::string URL(std::string const& rest = "/") const { return "brelm://" + m_world.Address() + rest; }

    // Opens the URL and runs until the world has answered the log-on (or the client is gone).
    OSErr LogOn(std::string const& url)
    {
        OSErr err = CwOpenConnection(m_window, url.c_str());
        if (err == noErr) {
            Pump(m_window, m_world, [&] {
                return m_world.ClientCount() > 0 && m_world.PendingOutput(0) == 0 && (*m_record)->ownID != 0;
            });
        }
        return err;
    }

    size_t LogCount(std::string const& text) const
    {
        size_t n = 0;
        for (std::string const& line : LogLines(m_window))
            n += line == text;
        return n;
    }

    // Runs until the world sees the client close.
    bool WorldSeesClose(size_t client = 0)
    {
        return Pump(m_window, m_world, [&] { return m_world.ClientGone(client); });
    }

    WorldSiteRec m_site;
    TestWorld m_world;
    WindowRef m_window = nullptr;
    CwInfoHdl m_record = nullptr;
};

// ---- The log-on record ---------------------------------------------------------------------------

TEST_F(CwConnectTest, LogonRecordIsByteForByteTheLayout)
{
    ASSERT_EQ(LogOn(URL("/12").replace(0, 8, "brelm://bob:pw@")), noErr);
    auto const& received = m_world.Received();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received[0].code, WorldCode("Idn2"));
    EXPECT_EQ(received[0].frameLength, 192u);

    std::vector<uint8_t> expect(176, 0);
    for (int i = 0; i < 16; ++i)
        expect[i] = uint8_t(0xA0 + i);
    std::memcpy(&expect[32], "Alice", 5);
    expect[67] = 7;
    expect[69] = 0x12;
    expect[70] = 0x34;
    expect[71] = 0x56;
    expect[73] = 3;
    expect[105] = 12;
    expect[107] = 1;
    std::memcpy(&expect[110], "bob", 3);
    std::memcpy(&expect[143], "pw", 2);
    ASSERT_NE(m_world.Logon(), nullptr);
    EXPECT_EQ(m_world.Logon()->raw, expect);
    // The rest of the frame is padding.
    EXPECT_EQ(received[0].payload.size(), 180u);
}

TEST_F(CwConnectTest, WorldURLsDecideTheLogonAndTheAddress)
{
    std::string const port = std::to_string(m_world.Port());
    std::string const longUser(40, 'u');
    struct Case {
        std::string url;
        OSErr result;
        bool connects;
        uint16_t room;
        std::string user;
        std::string password;
    };
    std::vector<Case> const cases {
        { "brelm://127.0.0.1:" + port, noErr, true, 0, "", "" },
        { "brelm://127.0.0.1:" + port + "/12", noErr, true, 12, "", "" },
        { "brelm://127.0.0.1:" + port + "/?x", noErr, true, 0, "", "" },
        { "brelm://127.0.0.1:" + port + "/99999", noErr, true, 0, "", "" },
        { "brelm://127.0.0.1/?" + port, noErr, true, 0, "", "" },
        { "brelm://bob:pw@127.0.0.1:" + port + "/5", noErr, true, 5, "bob", "pw" },
        { "brelm://bob@127.0.0.1:" + port + "/", noErr, true, 0, "bob", "" },
        { "brelm://bob:p:w@127.0.0.1:" + port + "/", noErr, true, 0, "bob", "p:w" },
        { "brelm://" + longUser + ":" + longUser + "@127.0.0.1:" + port + "/", noErr, true, 0, longUser.substr(0, 32),
            longUser.substr(0, 32) },
        { "brelm://127.0.0.1:" + port + "/" + std::string(237 - port.size(), '1'), paramErr, false, 0, "", "" },
        { "brelm:/127.0.0.1:" + port, paramErr, false, 0, "", "" },
        { "no scheme at all", paramErr, false, 0, "", "" },
        { "Brelm://127.0.0.1:" + port, noErr, false, 0, "", "" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.url);
        TestWorld world;
        world.ServeLogon(m_site);
        std::string url = c.url;
        if (size_t at = url.find(port); at != std::string::npos)
            url.replace(at, port.size(), std::to_string(world.Port()));
        EXPECT_EQ(CwOpenConnection(m_window, url.c_str()), c.result);
        Pump(m_window, world, [&] { return world.Logon() != nullptr; });
        if (!c.connects) {
            EXPECT_EQ(world.ClientCount(), 0u);
            continue;
        }
        ASSERT_NE(world.Logon(), nullptr);
        EXPECT_EQ(world.Logon()->room, c.room);
        EXPECT_EQ(world.Logon()->urlUser, c.user);
        EXPECT_EQ(world.Logon()->urlPassword, c.password);
        EXPECT_STREQ((*m_record)->worldURL, url.c_str());
        chat::CwDropConnection(m_record);
    }
    EXPECT_TRUE(g_launched.empty());
}

TEST_F(CwConnectTest, IPv6WorldsConnectByTheirBracketedAddress)
{
    TestWorld world(true, 0x41, 0, true);
    if (!world.ok())
        GTEST_SKIP() << "no IPv6 loopback: " << world.Error();
    world.ServeLogon(m_site);
    ASSERT_EQ(CwOpenConnection(m_window, ("brelm://bob:pw@" + world.Address() + "/7").c_str()), noErr);
    ASSERT_TRUE(Pump(m_window, world, [&] { return world.Logon() != nullptr && (*m_record)->ownID != 0; }));
    EXPECT_EQ(world.Logon()->room, 7);
    EXPECT_EQ(world.Logon()->urlUser, "bob");
    EXPECT_EQ(world.Logon()->urlPassword, "pw");
}

TEST_F(CwConnectTest, WebPagesGoToTheBrowserAndOtherSchemesNowhere)
{
    EXPECT_EQ(CwOpenConnection(m_window, "http://127.0.0.1/page"), noErr);
    EXPECT_EQ(CwOpenConnection(m_window, "https://127.0.0.1/secure"), noErr);
    EXPECT_EQ(CwOpenConnection(m_window, "file:///etc/passwd"), noErr);
    EXPECT_EQ(CwOpenConnection(m_window, "javascript:alert(1)"), noErr);
    EXPECT_EQ(g_launched, (std::vector<std::string> { "http://127.0.0.1/page", "https://127.0.0.1/secure" }));
    EXPECT_TRUE(Logged(m_window, "Not opened: \"file:\" addresses are neither worlds nor web pages"));
    m_world.Poll();
    EXPECT_EQ(m_world.ClientCount(), 0u);
    EXPECT_EQ((*m_record)->connection, nullptr);
}

TEST_F(CwConnectTest, RefusedConnectionIsReportedAndClearsTheStatus)
{
    // A port nothing listens on: the world's own port once it is gone.
    uint16_t dead;
    {
        TestWorld gone;
        dead = gone.Port();
    }
    std::string url = "brelm://127.0.0.1:" + std::to_string(dead) + "/";
    EXPECT_EQ(CwOpenConnection(m_window, url.c_str()), ECONNREFUSED);
    EXPECT_EQ((*m_record)->connection, nullptr);
    EXPECT_EQ((*m_record)->statusLine.statusText[0], 0);
    EXPECT_TRUE(Logged(m_window, "Connecting..."));
    bool reported = false;
    for (std::string const& line : LogLines(m_window))
        reported |= line.rfind("*** Error ", 0) == 0;
    EXPECT_TRUE(reported);
}

// A world address that cannot be used is named in the error, but a password in it is not: neither
// the log nor standard error shows it.
TEST_F(CwConnectTest, AnAddressThatFailsIsReportedWithoutItsPassword)
{
    for (char const* url : { "brelm://ann:Zq7marked@127.0.0.1:99999/", "brelm://ann:Zq7marked@[::1/" }) {
        SCOPED_TRACE(url);
        ::testing::internal::CaptureStderr();
        EXPECT_NE(CwOpenConnection(m_window, url), noErr);
        std::string const err = ::testing::internal::GetCapturedStderr();
        bool named = false;
        for (std::string const& line : LogLines(m_window)) {
            EXPECT_EQ(line.find("Zq7marked"), std::string::npos) << line;
            named |= line.find("ann:***@") != std::string::npos;
        }
        EXPECT_TRUE(named) << "the address is named, its password masked";
        EXPECT_EQ(err.find("Zq7marked"), std::string::npos) << err;
    }
}

TEST_F(CwConnectTest, FailedLogonSendLeavesNoConnectionBehind)
{
    // The connection dies before the log-on goes out: the send fails, and the window must not keep
    // the connection the transport then frees.
    auto open = [](NwCnctRec* connection, NwRefCon refcon) -> uint32_t {
        connection->state = kNwStateDead;
        return CwConnectionOpen(connection, refcon);
    };
    OSStatus err = NwOpenEx("127.0.0.1", htons(m_world.Port()), true, open, nullptr, NwRefCon(m_record));
    EXPECT_NE(err, noErr);
    EXPECT_EQ((*m_record)->connection, nullptr);
    EXPECT_EQ(gConnectList, nullptr);
    (void)chat::Heartbeat(m_window); // Nothing left to poll.
}

// ---- The world messages of log-on ----------------------------------------------------------------

TEST_F(CwConnectTest, LogonMessagesSetTheWorldState)
{
    m_site.permissions = 0x20C;
    m_site.propURL = "http://10.1.2.3:8080/p/";
    m_site.mediaURL = "http://11.1.2.3/media/";
    m_site.group = true;
    m_site.rank = 4;
    m_site.groupName = "Operators";
    m_world.ServeLogon(m_site);
    // A menu with the operator commands, to see their enabling.
    MenuRef menu = NewMenu(200, reinterpret_cast<ConstStr255Param>("\x05" "Admin"));
    uint32_t const commands[] = { 47, 48, 49, 50 };
    for (MenuItemIndex i = 0; i < 4; ++i) {
        ASSERT_EQ(AppendMenuItemText(menu, reinterpret_cast<ConstStr255Param>("\x01x")), noErr);
        ASSERT_EQ(SetMenuItemCommandID(menu, MenuItemIndex(i + 1), commands[i]), noErr);
    }
    InsertMenu(menu, 0);

    ASSERT_EQ(LogOn(URL()), noErr);
    // 'Grup' comes last; a short tail waits for the next pass.
    ASSERT_TRUE(Pump(m_window, m_world, [&] { return (*m_record)->ownRank != 0; }));
    EXPECT_EQ((*m_record)->serverCaps, 1);
    EXPECT_STREQ((*m_record)->propBaseURL, "http://127.0.0.1:8080/p/");
    EXPECT_STREQ((*m_record)->mediaBaseURL, "http://11.1.2.3/media/");
    EXPECT_STREQ((*m_record)->siteName, "Test World");
    EXPECT_TRUE(chat::AnyStatusShows("Test World"));
    EXPECT_EQ((*m_record)->permissions, 0x20Cu);
    EXPECT_EQ((*m_record)->ownID, m_world.UserID());
    EXPECT_EQ((*m_record)->ownRank, 4);
    EXPECT_STREQ((*m_record)->ownGroup, "Operators");
    EXPECT_TRUE(IsMenuItemEnabled(menu, 1));  // 47: bit 3.
    EXPECT_TRUE(IsMenuItemEnabled(menu, 2));  // 48: bit 9.
    EXPECT_TRUE(IsMenuItemEnabled(menu, 3));  // 49: bit 2.
    EXPECT_FALSE(IsMenuItemEnabled(menu, 4)); // 50: bit 4.

    // Compression is on: a long client message goes compressed.
    std::vector<uint8_t> big(1501, 'a');
    ASSERT_EQ(cwSend(m_record, PrCode("Talk"), big.data(), uint32_t(big.size()), 1), noErr);
    ASSERT_TRUE(Pump(m_window, m_world, [&] { return Count(m_world.Received(), WorldCode("Talk")) == 1; }));
    EXPECT_TRUE(m_world.Received().back().compressed);
    EXPECT_EQ(m_world.Received().back().payload, big);

    // 'Ping' is answered with an empty 'Pong'.
    m_world.Send(WorldCode("Ping"), {});
    ASSERT_TRUE(Pump(m_window, m_world, [&] { return Count(m_world.Received(), WorldCode("Pong")) == 1; }));
    EXPECT_EQ(m_world.Received().back().frameLength, 16u);

    // The world goes away: everything it told is forgotten, the operator commands close.
    m_world.Close();
    ASSERT_TRUE(Pump(m_window, m_world, [&] { return (*m_record)->connection == nullptr; }));
    EXPECT_TRUE(Logged(m_window, "Connection terminated"));
    EXPECT_EQ((*m_record)->permissions, 0u);
    EXPECT_EQ((*m_record)->serverCaps, 0);
    EXPECT_EQ((*m_record)->ownID, 0u);
    EXPECT_EQ((*m_record)->ownRank, 0);
    EXPECT_STREQ((*m_record)->ownGroup, "");
    EXPECT_STREQ((*m_record)->propBaseURL, "");
    EXPECT_STREQ((*m_record)->mediaBaseURL, "");
    EXPECT_STREQ((*m_record)->siteName, "");
    EXPECT_FALSE(chat::AnyStatusShows("Test World"));
    EXPECT_FALSE(IsMenuItemEnabled(menu, 1));
    EXPECT_FALSE(IsMenuItemEnabled(menu, 2));
    EXPECT_FALSE(IsMenuItemEnabled(menu, 3));
    DeleteMenu(200);
    DisposeMenu(menu);
}

TEST_F(CwConnectTest, OverlongTextsFromTheWorldAreCutToTheirFields)
{
    m_site.siteName = std::string(100, 's');
    m_site.group = true;
    m_site.groupName = std::string(100, 'g');
    m_site.propURL = "http://10.0.0.1/" + std::string(400, 'p');
    m_world.ServeLogon(m_site);
    m_world.SetLogonEdit([](std::vector<WorldStepRec>& steps) {
        // An unterminated name filling its frame to the end (12 + 68 = 80 bytes, no padding).
        steps.push_back({ WorldCode("SNme"), std::vector<uint8_t>(68, 'n') });
    });
    ASSERT_EQ(LogOn(URL()), noErr);
    Pump(m_window, m_world, [&] { return (*m_record)->siteName[0] == 'n'; });
    EXPECT_EQ(std::string((*m_record)->siteName), std::string(32, 'n'));
    EXPECT_EQ(std::string((*m_record)->ownGroup), std::string(33, 'g'));
    EXPECT_EQ(std::strlen((*m_record)->propBaseURL), 255u);
    EXPECT_EQ(std::string((*m_record)->propBaseURL).rfind("http://127.0.0.1/ppp", 0), 0u);
    EXPECT_NE((*m_record)->connection, nullptr);
}

TEST(CwFixUrlTest, PrivateHostsTakeTheWorldsHost)
{
    struct Case {
        char const* url;
        char const* world;
        char const* fixed;
    };
    Case const cases[] = {
        { "http://10.1.2.3:8080/p/", "brelm://example.org:9000/3", "http://example.org:8080/p/" },
        { "http://11.1.2.3/p/", "brelm://example.org", "http://11.1.2.3/p/" },
        { "http://192.168.0.9/media/", "brelm://u:p@host.test/", "http://host.test/media/" },
        { "http://172.20.0.1", "brelm://host.test", "http://host.test" },
        { "https://127.0.0.1:443/x", "brelm://[::1]:12005/", "https://[::1]:443/x" },
        { "http://0.0.0.0/", "brelm://w.test:1/", "http://w.test/" },
        { "http://192.169.0.1/", "brelm://w.test", "http://192.169.0.1/" },
        { "ab", "brelm://w.test", "" },
        { "http", "brelm://w.test", "" },
        { "no-scheme-here/path", "brelm://w.test", "" },
        { "http://10.", "brelm://w.test", "http://w.test" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(chat::FixBaseURL(c.url, c.world), c.fixed);
    }
}

TEST(CwFileChangeTest, AbsoluteAndRelativeFiles)
{
    // The URL needs only the record's media base URL.
    CwInfoRec info {};
    std::snprintf(info.mediaBaseURL, sizeof info.mediaBaseURL, "%s", "http://w.test/media/");
    CwInfoRec* p = &info;
    CwInfoHdl record = &p;
    EXPECT_EQ(chat::FileChangeURL(record, "room1.rmd"), "http://w.test/media/room1.rmd");
    EXPECT_EQ(chat::FileChangeURL(record, "http://other.test/a.png"), "http://other.test/a.png");
    EXPECT_EQ(chat::FileChangeURL(record, "https://other.test/a.png"), "https://other.test/a.png");
}

// ---- The content settings' gates -----------------------------------------------------------------

TEST_F(CwConnectTest, ContentSettingsGateTheWorld)
{
    struct Case {
        char const* name;
        bool enforced;
        bool allowUnrated;
        bool rated;
        std::array<int16_t, 4> ratings;
        char const* gate; // Null: the world is used.
    };
    std::vector<Case> const cases {
        { "not enforced, unrated", false, false, false, { 0, 0, 0, 0 }, nullptr },
        { "not enforced, over every limit", false, false, true, { 9, 9, 9, 9 }, nullptr },
        { "within the limits", true, false, true, { 1, 0, 1, -3 }, nullptr },
        { "rating 1 over limit 1", true, false, true, { 2, 0, 0, 0 }, kCwExceedsText },
        { "rating 2 over limit 2", true, true, true, { 0, 3, 0, 0 }, kCwExceedsText },
        { "rating 3 over limit 3", true, false, true, { 0, 0, 4, 0 }, kCwExceedsText },
        { "rating 4 over limit 4", true, false, true, { 0, 0, 0, 5 }, kCwExceedsText },
        { "unrated, not allowed", true, false, false, { 0, 0, 0, 0 }, kCwUnratedText },
        { "unrated, allowed", true, true, false, { 0, 0, 0, 0 }, nullptr },
    };
    PfContentSettingRec& cs = maPrefs->contentSettings;
    // Each rating has its own limit: 1, 2, 3, 4 for ratings 1 to 4.
    cs.limitRating1 = 1;
    cs.limitRating2 = 2;
    cs.limitRating3 = 3;
    cs.limitRating4 = 4;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        cs.ratingsEnforced = c.enforced;
        cs.allowUnrated = c.allowUnrated;
        WorldSiteRec site;
        site.rated = c.rated;
        std::copy(c.ratings.begin(), c.ratings.end(), site.ratings);
        TestWorld world;
        world.ServeLogon(site);
        size_t gateLines = c.gate ? LogCount(c.gate) : 0;
        ASSERT_EQ(CwOpenConnection(m_window, ("brelm://" + world.Address() + "/").c_str()), noErr);
        Pump(m_window, world, [&] { return world.ClientGone() || (*m_record)->ownID != 0; });
        if (c.gate) {
            EXPECT_TRUE(world.ClientGone());
            EXPECT_EQ(LogCount(c.gate), gateLines + 1);
            EXPECT_EQ((*m_record)->connection, nullptr);
            EXPECT_EQ((*m_record)->ownID, 0u); // Nothing behind the gate was taken.
            EXPECT_STREQ((*m_record)->siteName, "");
        } else {
            EXPECT_FALSE(world.ClientGone());
            EXPECT_EQ((*m_record)->ownID, world.UserID());
            EXPECT_EQ((*m_record)->siteRating.rated, c.rated ? 1 : 0);
        }
        chat::CwDropConnection(m_record);
    }
}

TEST_F(CwConnectTest, OnlyBookmarkedWorldsRefusesEveryWorldForNow)
{
    maPrefs->contentSettings.onlyBookmarked = 1;
    EXPECT_EQ(CwOpenConnection(m_window, URL().c_str()), noErr);
    m_world.Poll();
    EXPECT_EQ(m_world.ClientCount(), 0u);
    EXPECT_TRUE(Logged(m_window, kCwOnlyBookmarkedText));
    // Web pages still open.
    EXPECT_EQ(CwOpenConnection(m_window, "http://127.0.0.1/"), noErr);
    EXPECT_EQ(g_launched.size(), 1u);
}

// ---- Disconnection by the server -----------------------------------------------------------------

struct KillSeenRec {
    std::string first;
    std::string second;
};
std::vector<KillSeenRec> g_kills;

void AnswerKillNotice()
{
    DialogRef dialog = platform::FrontModalDialog();
    if (!dialog)
        return;
    KillSeenRec seen;
    for (DialogItemIndex item : { 2, 3 }) {
        DialogItemType type = 0;
        Handle h = nullptr;
        Rect box;
        GetDialogItem(dialog, item, &type, &h, &box);
        Str255 text;
        GetDialogItemText(h, text);
        (item == 2 ? seen.first : seen.second) = platform::FromPascal(text);
    }
    g_kills.push_back(seen);
    EXPECT_TRUE(platform::ClickDialogButton("OK"));
}

TEST_F(CwConnectTest, KillShowsTheReasonAndTheServersText)
{
    ASSERT_EQ(LogOn(URL()), noErr);
    g_kills.clear();
    platform::SetWaitHook(AnswerKillNotice);
    Str255 item3;
    GetIndString(item3, kCwKillDialogID, 3);
    std::string const longText(300, 'k');
    struct Case {
        uint16_t reason;
        std::string text;
        KillSeenRec shown;
    };
    std::vector<Case> const cases {
        { 3, "Bye", { platform::FromPascal(item3), "Bye" } },
        { 9, "Server going down", { "Server going down", "" } },
        { 0, longText, { longText.substr(0, 255), "" } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.reason);
        size_t before = g_kills.size();
        m_world.SendKill(c.reason, c.text);
        ASSERT_TRUE(Pump(m_window, m_world, [&] { return g_kills.size() > before; }));
        EXPECT_EQ(g_kills.back().first, c.shown.first);
        EXPECT_EQ(g_kills.back().second, c.shown.second);
    }
    // The notice does not close the connection; the world does.
    EXPECT_NE((*m_record)->connection, nullptr);
    // Reasons 5 and 6 wait for the password prompt: nothing is shown for them yet.
    size_t before = g_kills.size();
    m_world.SendKill(5, "Password needed");
    m_world.Send(WorldCode("Ping"), {});
    ASSERT_TRUE(Pump(m_window, m_world, [&] { return Count(m_world.Received(), WorldCode("Pong")) == 1; }));
    EXPECT_EQ(g_kills.size(), before);
}

TEST_F(CwConnectTest, FileChangeOfTheRoomDescriptionUpdatesTheRoom)
{
    ASSERT_EQ(LogOn(URL()), noErr);
    std::snprintf((*m_record)->roomDescName, sizeof (*m_record)->roomDescName, "%s", "room1.rmd");
    (*(*m_record)->room)->backgroundDrawn = 1;
    m_world.SendFileChange("other.png");
    m_world.Send(WorldCode("Ping"), {});
    ASSERT_TRUE(Pump(m_window, m_world, [&] { return Count(m_world.Received(), WorldCode("Pong")) == 1; }));
    EXPECT_FALSE(Logged(m_window, "Updating room description..."));
    m_world.SendFileChange("room1.rmd");
    ASSERT_TRUE(Pump(m_window, m_world, [&] { return Logged(m_window, "Updating room description..."); }));
    EXPECT_EQ((*(*m_record)->room)->backgroundDrawn, 0);
}

// ---- The log-on's neighbours ---------------------------------------------------------------------

TEST_F(CwConnectTest, NewURLEndsTheOldWorldFirst)
{
    ASSERT_EQ(LogOn(URL()), noErr);
    TestWorld second;
    second.ServeLogon(m_site);
    ASSERT_EQ(CwOpenConnection(m_window, ("brelm://" + second.Address() + "/2").c_str()), noErr);
    EXPECT_TRUE(WorldSeesClose());
    ASSERT_TRUE(Pump(m_window, second, [&] { return second.Logon() != nullptr; }));
    EXPECT_EQ(second.Logon()->room, 2);
    EXPECT_EQ(Count(m_world.Received(), WorldCode("Idn2")), 1u);
}

TEST_F(CwConnectTest, ClosingTheWindowEndsItsWorld)
{
    ASSERT_EQ(LogOn(URL()), noErr);
    EXPECT_EQ(CwClose(m_window), noErr);
    m_window = nullptr;
    for (int i = 0; i < 100 && !m_world.ClientGone(); ++i)
        m_world.Poll();
    EXPECT_TRUE(m_world.ClientGone());
    EXPECT_EQ(gConnectList, nullptr);
}

// The world hands each rename to the room once, as the record of who is there: the occupants'
// answer carries the face and place the world knows, not a bare record with only the new name.
std::vector<std::vector<uint8_t>> g_names;
chat::MessageHandler g_nameHandler = nullptr;

OSErr CountName(CwInfoHdl record, chat::PayloadReader& payload)
{
    std::vector<uint8_t> bytes(payload.Remaining());
    chat::PayloadReader copy = payload;
    copy.Bytes(bytes.data(), uint32_t(bytes.size()));
    g_names.push_back(bytes);
    return g_nameHandler(record, payload);
}

TEST_F(CwConnectTest, ARenameReachesTheRoomOnceWithTheWholeRecord)
{
    m_world.ServeRooms({ testsupport::WorldRoomRec { 1, 512, 384, "Hall", "" } });
    testsupport::WorldOccupants people(m_world);
    m_world.SetMessageHook([&people](TestWorld& w, size_t client, testsupport::WorldMessageRec const& m) {
        people.OnMessage(w, client, m);
    });
    g_names.clear();
    g_nameHandler = chat::SetMessageHandler(PrCode("Name"), CountName);
    ASSERT_NE(g_nameHandler, nullptr);
    auto step = [&](auto pred) {
        for (int i = 0; i < 400 && !pred(); ++i) {
            m_world.Poll();
            people.Step();
            (void)chat::Heartbeat(m_window); // Ignored: results are checked through their effects.
        }
        return pred();
    };
    ASSERT_EQ(CwOpenConnection(m_window, URL().c_str()), noErr);
    ASSERT_TRUE(step([&] { return (*m_record)->usersHead != nullptr; }));
    ASSERT_EQ(CwChangeName(m_window, "Bob"), noErr);
    ASSERT_TRUE(step([&] { return !g_names.empty(); }));
    for (int i = 0; i < 50; ++i) { // Anything more would have come by now.
        m_world.Poll();
        people.Step();
        (void)chat::Heartbeat(m_window); // Ignored: counted below.
    }
    (void)chat::SetMessageHandler(PrCode("Name"), g_nameHandler); // Ignored: gives back CountName.
    ASSERT_EQ(g_names.size(), 1u);
    std::vector<uint8_t> const& record = g_names.front();
    ASSERT_GE(record.size(), 60u);
    EXPECT_EQ(testsupport::WorldUserRecord(m_world.UserID(), int16_t((record[4] << 8) | record[5]),
                  int16_t((record[6] << 8) | record[7]), "Bob", 0, 7, 0x00123456, 3),
        std::vector<uint8_t>(record.begin(), record.begin() + 60));
    CwUserRec const* own = (*m_record)->usersHead;
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(own->name + 1), own->name[0]), "Bob");
}

TEST_F(CwConnectTest, AuthRequestCarriesBothStrings)
{
    ASSERT_EQ(LogOn(URL()), noErr);
    ASSERT_EQ(CwSendAuthReq(m_window, "bob", "secret"), noErr);
    ASSERT_TRUE(Pump(m_window, m_world, [&] { return Count(m_world.Received(), WorldCode("auth")) == 1; }));
    std::vector<uint8_t> const& p = m_world.Received().back().payload;
    std::string const expect("bob\0secret\0", 11);
    ASSERT_GE(p.size(), expect.size());
    EXPECT_EQ(std::string(p.begin(), p.begin() + 11), expect);
    EXPECT_EQ(m_world.Received().back().frameLength, 32u);
}

}

// ---- The community member at log-on --------------------------------------------------------------

// A community client logged in (or not) to the community test server, and the bundle's log-on
// chime, a flat sound the headless device can be stepped through.
class CwCommunityLogonTest : public CwConnectTest {
protected:
    void SetUp() override
    {
        CwConnectTest::SetUp();
        ASSERT_TRUE(m_community.ok());
        m_community.AddAccount("ann", "secret", 1, "abcdefgh");
        std::filesystem::create_directories(m_home.Path("bundle"));
        std::vector<uint8_t> chime = testsupport::PcmWave(1, 44100, 8, std::vector<uint8_t>(4000, kChimeSample));
        std::ofstream(m_home.Path("bundle") + "/cosmicl.wav", std::ios::binary)
            .write(reinterpret_cast<char const*>(chime.data()), std::streamsize(chime.size()));
        shell::SetBundleFolder(m_home.Path("bundle"));
        gComunityObj = new dvCommunity();
        gComunityObj->SetServer("127.0.0.1", m_community.Port());
    }
    void TearDown() override
    {
        delete gComunityObj; // Before the transport ends.
        gComunityObj = nullptr;
        CwConnectTest::TearDown();
    }

    // Logs in to the community; the chat window's heartbeat runs the community client.
    bool CommunityLogin(char const* password)
    {
        gComunityObj->clearStatusChanged();
        if (gComunityObj->login("ann", password) != noErr)
            return false;
        for (int i = 0; i < 400 && !gComunityObj->statusChanged(); ++i) {
            m_community.Poll();
            (void)chat::Heartbeat(m_window); // Ignored: the outcome is the status change.
            usleep(2000);
        }
        return gComunityObj->statusChanged() != 0;
    }

    uint32_t LogonIdentity(size_t client = 0)
    {
        auto const* logon = m_world.Logon(client);
        if (!logon || logon->raw.size() < 20)
            return 0xFFFFFFFF;
        auto const& raw = logon->raw;
        return uint32_t(raw[16]) << 24 | uint32_t(raw[17]) << 16 | uint32_t(raw[18]) << 8 | raw[19];
    }

    std::vector<std::string> PicturesSent(size_t client = 0)
    {
        // Whatever the client sent after the answer to the log-on has arrived.
        Pump(m_window, m_world, [] { return false; }, 20);
        std::vector<std::string> urls;
        for (auto const& m : m_world.Received(client)) {
            if (m.code == WorldCode("FImg"))
                urls.emplace_back(reinterpret_cast<char const*>(m.payload.data()), strnlen(reinterpret_cast<char const*>(m.payload.data()), m.payload.size()) + 1);
        }
        return urls;
    }

    static constexpr uint8_t kChimeSample = 0x30;
    testsupport::TestCommunity m_community;
};

// Each log-on in turn, as the world's next client: a member with a picture, a refused login after
// it (the old picture must not go out), a member without a picture.
TEST_F(CwCommunityLogonTest, TheLogonNamesTheMemberAndSendsItsPicture)
{
    std::string const picture("http://127.0.0.1:9/ann.png", 27); // With its zero byte.
    struct Case {
        char const* name;
        char const* password;
        bool withPicture;
        uint32_t identity;
        std::vector<std::string> pictures;
    } const cases[] = {
        { "member with a picture", "secret", true, 0x3c71e5aau, { picture } }, // The hash of id 1.
        { "refused", "wrong", true, 0, {} },
        { "member without a picture", "secret", false, 0x3c71e5aau, {} },
    };
    size_t client = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<uint32_t, std::string>> tags { { testsupport::CommunityType("eprf"), "http://127.0.0.1:9/profile" } };
        if (c.withPicture)
            tags.emplace_back(testsupport::CommunityType("avtr"), "http://127.0.0.1:9/ann.png");
        m_community.SetTags(tags);
        ASSERT_TRUE(CommunityLogin(c.password));
        EXPECT_EQ(gComunityObj->IsLoggedIn(), c.identity != 0);

        ASSERT_EQ(LogOn(URL()), noErr);
        ASSERT_TRUE(Pump(m_window, m_world, [&] { return m_world.Logon(client) != nullptr; }));
        EXPECT_EQ(LogonIdentity(client), c.identity);
        EXPECT_EQ(PicturesSent(client), c.pictures);
        // The world's acceptance is heard, member or not: the chime from the bundle.
        std::vector<int16_t> heard = platform::HeadlessStepAudio(10);
        ASSERT_EQ(heard.size(), 20u);
        EXPECT_EQ(heard[18], (kChimeSample - 128) * 256);
        StopSounds();
        ++client;
    }
}
