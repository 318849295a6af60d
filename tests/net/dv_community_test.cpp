// The community client against the in-process community server on loopback, with a clock the
// test sets.
#include "net/dv_community.h"
#include "platform/event/event.h"

#include "net/nw_transport.h"
#include "shell/dvf_errors.h"
#include "support/community_server.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <vector>

using testsupport::CommunityFrame;
using testsupport::CommunityType;
using testsupport::CommunityUAreBody;
using testsupport::TestCommunity;

namespace {

class Community : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.ok());
        m_home.Set("BRELM_COMMUNITY", m_server.Address());
        m_home.Set("BRELM_WEB_BASE", "http://127.0.0.1:9/");
        ASSERT_EQ(NwInit(), noErr);
        m_client = std::make_unique<dvCommunity>();
        platform::SetTestClock({ .unixSeconds = [this] { return int64_t(m_now); } });
        m_server.AddAccount("ann", "secret", 1, "abcdefgh");
    }
    void TearDown() override
    {
        m_client.reset();
        platform::SetTestClock({});
        EXPECT_EQ(NwTerminate(), noErr);
    }

    // Steps the server and the transport (not the client) until done() or about two seconds.
    template <class F>
    bool Pump(F done)
    {
        for (int i = 0; i < 400; ++i) {
            m_server.Poll();
            (void)NwIdle();
            if (done())
                return true;
            usleep(5000);
        }
        return false;
    }
    // As Pump, with the client's Idle in every step.
    template <class F>
    bool PumpIdle(F done)
    {
        return Pump([&] {
            m_client->Idle();
            return done();
        });
    }
    // Logs in as ann and waits for the answer; the server then closes the connection.
    void LogIn()
    {
        m_client->clearStatusChanged();
        ASSERT_EQ(m_client->login("ann", "secret"), noErr);
        ASSERT_TRUE(PumpIdle([&] { return m_client->statusChanged() != 0; }));
        ASSERT_TRUE(m_client->IsLoggedIn());
        ASSERT_TRUE(PumpIdle([&] { return !m_client->Connected(); }));
    }
    // Opens a connection the server leaves open and does not answer.
    void OpenQuiet()
    {
        m_server.SetAnswer(false);
        m_server.SetCloseAfterAnswer(false);
        ASSERT_EQ(m_client->login("ann", "secret"), noErr);
        size_t client = m_server.ClientCount();
        ASSERT_TRUE(Pump([&] { return m_server.ClientCount() > client && !m_server.Received(client).empty(); }));
        m_quiet = client;
    }
    // Waits until the transport has taken everything the server wrote.
    void Settle()
    {
        for (int i = 0; i < 10; ++i) {
            m_server.Poll();
            usleep(5000);
            (void)NwIdle();
        }
    }

    testsupport::TempHome m_home;
    TestCommunity m_server;
    std::unique_ptr<dvCommunity> m_client;
    uint32_t m_now { 1'000'000 };
    size_t m_quiet { 0 };
};

TEST_F(Community, LoginSendsTheIdentificationAndTakesTheAnswer)
{
    char url[600];
    EXPECT_STREQ(m_client->GetForgotLoginUrl(url, sizeof url), "http://127.0.0.1:9/profile.php?mode=sendpassword");
    EXPECT_EQ(m_client->Port(), m_server.Port());
    m_server.SetTags({ { CommunityType("avtr"), "http://127.0.0.1/a.png" }, { CommunityType("zzzz"), "skipped" },
        { CommunityType("eprf"), "http://127.0.0.1/profile" } });
    LogIn();
    // Exactly 352 bytes after the seed: header, 339-byte body, one zero.
    ASSERT_EQ(m_server.ClientCount(), 1u);
    EXPECT_EQ(m_server.PlainBytes(0), 352u);
    auto const& m = m_server.Received(0).at(0);
    EXPECT_EQ(m.type, CommunityType("CmId"));
    EXPECT_EQ(m.total, 352u);
    ASSERT_EQ(m.body.size(), 340u);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(m.body.data())), "ann");
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(m.body.data() + 33)), "secret");
    for (size_t i : { size_t(49), size_t(82), size_t(338), size_t(339) })
        EXPECT_EQ(m.body[i], 0) << "byte " << i;

    EXPECT_EQ(m_client->GetIdHash(), 0x3c71e5aau);
    EXPECT_STREQ(m_client->GetAvatarUrl(url, sizeof url), "http://127.0.0.1/a.png");
    EXPECT_STREQ(m_client->GetEditProfileUrl(url, sizeof url), "http://127.0.0.1/profile");
    EXPECT_STREQ(m_client->GetForumUrl(url, sizeof url), "");
    char small[8];
    EXPECT_STREQ(m_client->GetAvatarUrl(small, sizeof small), "http://"); // Cut to the buffer.

    // The next login may be another account: an acceptance without the tags leaves no pages or
    // picture of the last one behind.
    m_server.SetTags({});
    LogIn();
    EXPECT_STREQ(m_client->GetAvatarUrl(url, sizeof url), "");
    EXPECT_STREQ(m_client->GetEditProfileUrl(url, sizeof url), "");
}

TEST_F(Community, IdHashFollowsTheLoginState)
{
    EXPECT_EQ(m_client->GetIdHash(), 0u);
    struct Case {
        uint32_t id;
        uint32_t hash;
    };
    for (Case c : { Case { 1, 0x3c71e5aa }, Case { 0x12345678, 0x1d494c1c } }) {
        SCOPED_TRACE(c.id);
        m_server.AddAccount("ann", "secret", c.id, "abcdefgh");
        LogIn();
        EXPECT_EQ(m_client->GetIdHash(), c.hash);
    }
    m_client->clearStatusChanged();
    ASSERT_EQ(m_client->login("ann", "wrong"), noErr);
    ASSERT_TRUE(PumpIdle([&] { return m_client->statusChanged() != 0; }));
    EXPECT_FALSE(m_client->IsLoggedIn());
    EXPECT_EQ(m_client->GetIdHash(), 0u);
}

TEST_F(Community, JoinIsRefusedWithTheServersText)
{
    m_server.SetJoinRefusal("That name is not allowed");
    ASSERT_EQ(m_client->join("bob", "pw", "bob@example.invalid"), noErr);
    ASSERT_TRUE(PumpIdle([&] { return m_client->statusChanged() != 0; }));
    EXPECT_FALSE(m_client->IsLoggedIn());
    EXPECT_EQ(m_client->GetError(), "That name is not allowed");
    auto const& m = m_server.Received(0).at(0);
    EXPECT_EQ(m.body[338], 1); // Asks to make the account.
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(m.body.data() + 82)), "bob@example.invalid");

    // A later login (here another account's) carries neither the join's e-mail nor its flag:
    // the address given for one account is not told to the server with another.
    m_server.SetJoinRefusal("");
    ASSERT_EQ(m_client->login("ann", "secret"), noErr);
    ASSERT_TRUE(Pump([&] { return m_server.ClientCount() == 2 && !m_server.Received(1).empty(); }));
    auto const& again = m_server.Received(1).at(0);
    EXPECT_EQ(again.body[338], 0);
    EXPECT_EQ(std::vector<uint8_t>(again.body.begin() + 82, again.body.begin() + 82 + 256), std::vector<uint8_t>(256, 0));
}

TEST_F(Community, ChecksInEvery240SecondsWhileNoConnectionIsOpen)
{
    uint32_t loggedAt = m_now;
    LogIn();
    EXPECT_EQ(m_client->NextCheckin(), loggedAt + 240);
    for (uint32_t t : { 1u, 239u, 240u }) {
        m_now = loggedAt + t;
        Settle();
        m_client->Idle();
        Settle();
        EXPECT_EQ(m_server.ClientCount(), 1u) << "at " << t << " s";
    }
    m_server.SetCloseAfterAnswer(false); // The check-in connection stays open.
    m_now = loggedAt + 241;
    // The connect runs off the main thread; a later Idle sends the check-in.
    ASSERT_TRUE(PumpIdle([&] { return m_server.ClientCount() == 2 && !m_server.Received(1).empty(); }));
    auto const& m = m_server.Received(1).at(0);
    EXPECT_EQ(m.type, CommunityType("CkId"));
    EXPECT_EQ(m.total, 32u); // 12 + 9, rounded up.
    EXPECT_EQ(m_server.PlainBytes(1), 32u);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(m.body.data())), "abcdefgh");
    // Never while a connection is open.
    m_now = loggedAt + 1000;
    m_client->Idle();
    Settle();
    EXPECT_EQ(m_server.ClientCount(), 2u);
    // Once it closes, the next comes 240 s after the last.
    m_server.Close(1);
    ASSERT_TRUE(Pump([&] { return !m_client->Connected(); }));
    EXPECT_EQ(m_client->NextCheckin(), loggedAt + 241 + 240);
    m_now = loggedAt + 241 + 240;
    m_client->Idle();
    EXPECT_FALSE(m_client->Connected());
    m_now += 1;
    ASSERT_TRUE(PumpIdle([&] { return m_server.ClientCount() == 3; }));
}

TEST_F(Community, AnUnreachableServerIsTriedOnceAMinute)
{
    LogIn();
    // A port nothing listens on.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    m_home.Set("BRELM_COMMUNITY", "127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
    dvCommunity dead;
    try {
        (void)dead.login("ann", "secret");
        FAIL() << "no exception";
    } catch (dv_exception const& e) {
        EXPECT_STREQ(e.message, "Failed to open community connection");
        EXPECT_NE(e.code, 0);
    }
    EXPECT_FALSE(dead.Connected());

    // The server goes away after a login: the check-in fails once, then waits a minute.
    m_client->SetServer("127.0.0.1", ntohs(addr.sin_port));
    m_now = m_client->NextCheckin() + 1;
    int thrown = 0;
    auto idleCounting = [&] {
        try {
            m_client->Idle();
        } catch (dv_exception const& e) {
            EXPECT_STREQ(e.message, "Failed to open community checkin connection");
            EXPECT_EQ(e.code, ECONNREFUSED);
            ++thrown;
        }
    };
    ASSERT_TRUE(Pump([&] {
        idleCounting();
        return thrown > 0;
    }));
    for (int pass = 0; pass < 50; ++pass)
        idleCounting();
    EXPECT_EQ(thrown, 1);
    EXPECT_FALSE(m_client->Connecting());
    EXPECT_EQ(m_client->NextCheckin(), m_now + 60);
    m_now += 61;
    thrown = 0;
    ASSERT_TRUE(Pump([&] {
        idleCounting();
        return thrown > 0;
    }));
}

// The check-in's name lookup and connect never hold up Idle (the main loop): a host whose lookup
// hangs leaves Idle returning at once, and the check-in goes out once the lookup answers.
std::mutex g_lookupMutex;
std::condition_variable g_lookupChanged;
bool g_lookupReleased = false;
bool g_lookupReturned = false;

int SlowLookup(char const* host, int family, sockaddr_storage* out, socklen_t* length)
{
    {
        std::unique_lock lock(g_lookupMutex);
        // Bounded, so that a client that waits for it still ends the test (and fails it).
        g_lookupChanged.wait_for(lock, std::chrono::seconds(3), [] { return g_lookupReleased; });
    }
    addrinfo hints {};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int eai = getaddrinfo(host, nullptr, &hints, &found);
    if (eai == 0) {
        std::memcpy(out, found->ai_addr, found->ai_addrlen);
        *length = found->ai_addrlen;
        freeaddrinfo(found);
    }
    std::lock_guard lock(g_lookupMutex);
    g_lookupReturned = true;
    return eai;
}

TEST_F(Community, CheckInNeverWaitsForTheLookupOrTheConnect)
{
    LogIn();
    m_server.SetCloseAfterAnswer(false);
    {
        std::lock_guard lock(g_lookupMutex);
        g_lookupReleased = false;
        g_lookupReturned = false;
    }
    net::SetHostLookup(SlowLookup);
    m_now = m_client->NextCheckin() + 1;
    m_client->Idle();
    {
        std::lock_guard lock(g_lookupMutex);
        EXPECT_FALSE(g_lookupReturned) << "Idle waited for the lookup";
        g_lookupReleased = true;
    }
    g_lookupChanged.notify_all();
    EXPECT_TRUE(m_client->Connecting());
    EXPECT_FALSE(m_client->Connected());
    ASSERT_TRUE(PumpIdle([&] { return m_server.ClientCount() == 2 && !m_server.Received(1).empty(); }));
    EXPECT_EQ(m_server.Received(1).at(0).type, CommunityType("CkId"));
    EXPECT_TRUE(m_client->Connected());
    EXPECT_EQ(m_client->NextCheckin(), m_now + 240);
    net::SetHostLookup(nullptr);
}

TEST_F(Community, DisconnectIsAnswered)
{
    OpenQuiet();
    m_server.Send(CommunityType("Dsct"), {}, m_quiet);
    ASSERT_TRUE(PumpIdle([&] { return m_server.Received(m_quiet).size() == 2; }));
    auto const& m = m_server.Received(m_quiet).at(1);
    EXPECT_EQ(m.type, CommunityType("Dsct"));
    EXPECT_EQ(m.total, 16u);
    EXPECT_EQ(m_server.PlainBytes(m_quiet), 352u + 16u);
}

TEST_F(Community, FramingAcrossReads)
{
    OpenQuiet();
    // Two short messages arriving together are handled on two idle calls.
    std::vector<uint8_t> both = CommunityFrame(CommunityType("BJon"), { 'o', 'n', 'e' });
    std::vector<uint8_t> second = CommunityFrame(CommunityType("BJon"), { 't', 'w', 'o' });
    both.insert(both.end(), second.begin(), second.end());
    m_server.SendRaw(both, m_quiet);
    Settle();
    m_client->Idle();
    EXPECT_EQ(m_client->GetError(), "one");
    m_client->Idle();
    EXPECT_EQ(m_client->GetError(), "two");

    // A message split over many reads is handled once its last byte is in.
    m_server.SetWriteChunk(7);
    m_server.Send(CommunityType("UAre"), CommunityUAreBody(5, "tok", { { CommunityType("avtr"), "http://127.0.0.1/x" } }), m_quiet);
    int idles = 0;
    ASSERT_TRUE(PumpIdle([&] {
        ++idles;
        return m_client->IsLoggedIn();
    }));
    EXPECT_GT(idles, 3);
    m_server.SetWriteChunk(0);

    // A wrong magic drops what arrived; a good message after it is handled.
    std::vector<uint8_t> bad = CommunityFrame(CommunityType("BJon"), { 'x' });
    bad[0] = 'X';
    m_server.SendRaw(bad, m_quiet);
    Settle();
    m_client->Idle();
    EXPECT_EQ(m_client->GetError(), "two");
    // So does a total beyond the limit, which would otherwise wait for ever.
    std::vector<uint8_t> huge = CommunityFrame(CommunityType("BJon"), { 'y' });
    huge[4] = 0x7F;
    m_server.SendRaw(huge, m_quiet);
    Settle();
    m_client->Idle();
    m_server.Send(CommunityType("BJon"), { 'o', 'k' }, m_quiet);
    ASSERT_TRUE(PumpIdle([&] { return m_client->GetError() == "ok"; }));
}

TEST_F(Community, MalformedAcceptancesAreReadWithinTheMessage)
{
    OpenQuiet();
    struct Case {
        char const* name;
        std::vector<uint8_t> body;
        bool accepted;
        char const* avatar;
    };
    std::vector<uint8_t> shortBody(20, 1);
    std::vector<uint8_t> fullToken = CommunityUAreBody(9, std::string(33, 'T'), {});
    std::vector<uint8_t> longTag = CommunityUAreBody(9, "t", {});
    longTag.resize(37);
    longTag.insert(longTag.end(), { 'a', 'v', 't', 'r', 0xFF, 0xFF, 'h', 't' }); // Says 65,535 bytes, has 2.
    std::vector<uint8_t> cut = CommunityUAreBody(9, "t", { { CommunityType("avtr"), std::string(600, 'u') } });
    Case const cases[] = {
        { "body shorter than the token field", shortBody, false, "" },
        { "token filling its field", fullToken, true, "" },
        { "tag longer than the message", longTag, true, "ht" },
        { "value cut to 511 bytes", cut, true, nullptr },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.Send(CommunityType("UAre"), c.body, m_quiet);
        Settle();
        for (int i = 0; i < 3; ++i)
            m_client->Idle();
        EXPECT_EQ(m_client->IsLoggedIn(), c.accepted);
        char url[1024];
        if (c.avatar) {
            EXPECT_STREQ(m_client->GetAvatarUrl(url, sizeof url), c.avatar);
        } else {
            EXPECT_EQ(std::strlen(m_client->GetAvatarUrl(url, sizeof url)), 511u);
        }
        if (c.accepted) {
            EXPECT_EQ(m_client->NextCheckin(), m_now + 240);
        }
        m_server.Send(CommunityType("BPas"), {}, m_quiet);
        ASSERT_TRUE(PumpIdle([&] { return !m_client->IsLoggedIn(); }));
    }
}

TEST_F(Community, ASecondLoginClosesTheFirstAndItsCloseChangesNothing)
{
    OpenQuiet();
    size_t first = m_quiet;
    // The first connection leaves half a message behind, which the second must not read.
    std::vector<uint8_t> half = CommunityFrame(CommunityType("BJon"), std::vector<uint8_t>(40, 'h'));
    half.resize(24);
    m_server.SendRaw(half, first);
    Settle();
    m_client->Idle();
    OpenQuiet();
    ASSERT_NE(first, m_quiet);
    ASSERT_TRUE(Pump([&] { return m_server.ClientGone(first); }));
    EXPECT_TRUE(m_client->Connected());
    // The live connection still works and starts with an empty buffer.
    m_server.Send(CommunityType("BJon"), { 'l', 'i', 'v', 'e' }, m_quiet);
    ASSERT_TRUE(PumpIdle([&] { return m_client->GetError() == "live"; }));
    EXPECT_TRUE(m_client->Connected());
}

}
