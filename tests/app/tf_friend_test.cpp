// Tell a friend: the form's bytes on the wire and the dialog's rules, run in-process over a
// headless screen against servers on loopback.
#include "app/tf_friend.h"

#include "net/nw_transport.h"
#include "platform/control/control.h"
#include "platform/dialog/dialog.h"
#include "platform/event/event.h"
#include "support/loopback_listener.h"
#include "tests/app/in_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Queues a user's input as steps, lets the wait hook feed them to the modal dialog one at a time,
// and then checks what a loopback server received and which connections are left. A test must call
// Fill before TfOpen, because TfOpen returns only after the dialog has been answered. The steps
// and their index are shared at file scope because the hook is a plain function. The target test
// at the end needs neither dialog nor server and calls TfTarget directly.
constexpr uint16_t kScReturn = 40;
constexpr uint16_t kScTab = 43;

std::vector<std::function<void()>> g_steps;
size_t g_next = 0;

void StepHook()
{
    // Nothing is fed until a dialog is up, so the first text cannot go to another window.
    if (!platform::FrontModalDialog() || g_next >= g_steps.size())
        return;
    EventRecord e;
    // The previous step's input must have left both the screen's queue and the event queue.
    // Otherwise the Send check could run before the dialog had seen all the typing.
    if (platform::HeadlessPendingInput() > 0 || EventAvail(mDownMask | mUpMask | keyDownMask, &e))
        return;
    g_steps[g_next++]();
}

int ConnectionsTo(uint16_t port)
{
    int n = 0;
    // Ports are kept in network byte order, hence ntohs. Only the port is compared, not the
    // address.
    for (NwCnctRec* c = gConnectList; c; c = c->next)
        n += ntohs(c->port) == port;
    return n;
}

class TfTest : public apptest::InProcessTest {
protected:
    TfTest()
        : InProcessTest("brelm-tf")
    {
    }
    void SetUp() override
    {
        ASSERT_TRUE(m_screen.ok());
        apptest::StartInProcess(m_home, m_web, &m_status);
        g_steps.clear();
        g_next = 0;
        // The hook goes in after the program has started and the steps are empty, so start-up
        // waits feed nothing.
        platform::SetWaitHook(StepHook);
    }
    void TearDown() override
    {
        // The steps capture the fixture, so they go before the base class tears down; an empty
        // list also makes the hook idle.
        g_steps.clear();
        InProcessTest::TearDown();
    }
    // Fills the three fields and presses Return, noting whether Send was enabled just before.
    void Fill(char const* name, char const* email, char const* message, bool* sendEnabled)
    {
        // The steps keep the pointers they are given, so the strings and the flag must live until
        // TfOpen returns. The two empty steps give the dialog extra waits to act on the last text
        // before Send is read.
        g_steps = {
            [this, name] { m_screen.Text(name); },
            [this] { m_screen.Key(kScTab); },
            [this, email] { m_screen.Text(email); },
            [this] { m_screen.Key(kScTab); },
            [this, message] { m_screen.Text(message); },
            [] {},
            [] {},
            [sendEnabled] {
                ControlRef send = nullptr;
                // A failed assertion leaves only this step; the Return step still follows and
                // answers the dialog. The flag then keeps its initial value, which is why tests
                // start it at the opposite of what they expect.
                ASSERT_EQ(GetDialogItemAsControl(platform::FrontModalDialog(), 1, &send), noErr);
                *sendEnabled = (**send).contrlHilite != 255;
            },
            [this] { m_screen.Key(kScReturn); },
        };
        g_next = 0;
    }
};

TEST_F(TfTest, PostsTheFormEncodedWithItsHeaders)
{
    m_web.ServeFile(kTfPath, "thanks");
    bool enabled = false;
    Fill("Ann B", "ann@b.org", "a&b=% \xC3\xA9", &enabled);
    ASSERT_EQ(TfOpen(), noErr);
    EXPECT_TRUE(enabled);
    ASSERT_TRUE(m_web.WaitForRequests(2, 5000)); // The update notice's and the post.
    testsupport::HttpRequestRec const post = m_web.Requests().back();
    // A space becomes "+", and each byte of the two-byte é is escaped by itself. The 8-byte
    // message grows to 18 characters and the whole body to 51, the Content-length expected below.
    std::string const body = "name=Ann+B&email=ann%40b.org&msg=a%26b%3D%25+%C3%A9";
    EXPECT_EQ(post.raw,
        "POST /cgi-bin/tellfriend.pl HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(m_web.Port())
            + "\r\nUser-Agent: Brelm\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-length: "
            + std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(ConnectionsTo(m_web.Port()), 0) << "closed once sent";
}

// "a@b" has no "." after the "@": Send stays dimmed, but Return posts it.
TEST_F(TfTest, AnAddressWithoutADotDimsSendButReturnPosts)
{
    bool enabled = true;
    Fill("x", "a@b", "m", &enabled);
    ASSERT_EQ(TfOpen(), noErr);
    EXPECT_FALSE(enabled);
    ASSERT_TRUE(m_web.WaitForRequests(2, 5000));
    EXPECT_EQ(m_web.Requests().back().body, "name=x&email=a%40b&msg=m");
}

TEST_F(TfTest, FailuresAreTheCommandsAndNoConnectionLingers)
{
    bool enabled = false;
    // A refused port.
    m_home.Set("BRELM_WEB_BASE", "http://127.0.0.1:1");
    Fill("x", "a@b.c", "m", &enabled);
    EXPECT_EQ(TfOpen(), ECONNREFUSED);
    // A web base that is not plain http.
    m_home.Set("BRELM_WEB_BASE", "https://127.0.0.1:1");
    Fill("x", "a@b.c", "m", &enabled);
    EXPECT_EQ(TfOpen(), paramErr);

    // A long answer, and a server that never answers (it does not even accept).
    testsupport::LocalHttp big;
    // The answer is 102400 bytes. This server gets no update notice request, so one request is
    // awaited here, not two.
    big.ServeFile(kTfPath, std::string(100 * 1024, 'x'));
    m_home.Set("BRELM_WEB_BASE", big.Url(""));
    Fill("x", "a@b.c", "m", &enabled);
    EXPECT_EQ(TfOpen(), noErr);
    ASSERT_TRUE(big.WaitForRequests(1, 5000));
    Passes(20);
    EXPECT_EQ(ConnectionsTo(big.Port()), 0);

    int silent = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The system completes connections into the backlog without an accept, so the post can be sent
    // although nobody reads it.
    ASSERT_EQ(listen(silent, 4), 0);
    socklen_t len = sizeof addr;
    // Binding to port 0 let the system choose a free port; this reads back which.
    getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len);
    uint16_t port = ntohs(addr.sin_port);
    m_home.Set("BRELM_WEB_BASE", "http://127.0.0.1:" + std::to_string(port));
    Fill("x", "a@b.c", "m", &enabled);
    EXPECT_EQ(TfOpen(), noErr);
    Passes(20);
    EXPECT_EQ(ConnectionsTo(port), 0);
    // Closed only after the count, so the connection cannot have gone because the server hung up.
    close(silent);
}

TEST(TfTargetTest, WhereThePostGoes)
{
    struct Case {
        char const* base;
        bool ok;
        char const* host;
        uint16_t port;
        char const* path;
    };
    // A missing port means 80, a path in the base is kept as a prefix, and IPv6 brackets are
    // dropped from the host. A port above 65535 or an empty host is refused.
    Case const cases[] = {
        { "http://example.org", true, "example.org", 80, "/cgi-bin/tellfriend.pl" },
        { "http://127.0.0.1:12080/brelm", true, "127.0.0.1", 12080, "/brelm/cgi-bin/tellfriend.pl" },
        { "http://[::1]:8080", true, "::1", 8080, "/cgi-bin/tellfriend.pl" },
        { "https://example.org", false, "", 0, "" },
        { "http://host:99999", false, "", 0, "" },
        { "http://:80", false, "", 0, "" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.base);
        std::string host, path;
        uint16_t port = 0;
        ASSERT_EQ(TfTarget(c.base, &host, &port, &path), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(path, c.path);
    }
}

}
