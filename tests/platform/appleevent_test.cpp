// Apple events: the queue and its handlers, parameters, and the URL hand-over between two copies
// of the program over a Unix socket.
#include "platform/appleevent/appleevent.h"

#include "support/headless_screen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

struct SeenRec {
    AEEventClass eventClass;
    AEEventID eventID;
    std::string text;
    OSErr paramErr;
};
std::vector<SeenRec> g_seen;

OSErr RecordHandler(AppleEvent const* event, AppleEvent*, void* refcon)
{
    char buffer[64] = {};
    Size size = 0;
    DescType type = 0;
    OSErr err = AEGetParamPtr(event, keyDirectObject, typeChar, &type, buffer, sizeof buffer, &size);
    auto* id = static_cast<AEEventID*>(refcon);
    g_seen.push_back({ kCoreEventClass, *id, std::string(buffer, size_t(std::min<Size>(size, sizeof buffer))), err });
    return noErr;
}

// Runs the queue as the main loop does: deliver, then process each high-level event.
int ProcessAll()
{
    platform::AEDeliverPending();
    int n = 0;
    EventRecord e {};
    while (GetNextEvent(highLevelEventMask, &e)) {
        EXPECT_EQ(e.what, kHighLevelEvent);
        (void)AEProcessAppleEvent(&e);
        ++n;
    }
    return n;
}

sockaddr_un AddressOf(std::string const& path)
{
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    return addr;
}

// A socket listening at path that never accepts (another copy of the program), or -1.
int ListenAt(std::string const& path, int backlog)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = AddressOf(path);
    if (fd >= 0 && (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, backlog) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

class AppleEventTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_screen.ok());
        platform::AEReset();
        g_seen.clear();
        char tmpl[] = "/tmp/brelm-ae-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        m_socket = m_dir + "/brelm.sock";
    }
    void TearDown() override
    {
        platform::AEStopListening();
        platform::AEReset();
        unlink(m_socket.c_str());
        rmdir(m_dir.c_str());
    }

    HeadlessScreen m_screen { 64, 64 };
    std::string m_dir;
    std::string m_socket;
};

TEST_F(AppleEventTest, EventsReachTheirHandlersInOrder)
{
    static AEEventID quitID = kAEQuitApplication;
    static AEEventID urlID = kAEGetURL;
    ASSERT_EQ(AEInstallEventHandler(kCoreEventClass, kAEQuitApplication, RecordHandler, &quitID, false), noErr);
    ASSERT_EQ(AEInstallEventHandler(kInternetEventClass, kAEGetURL, RecordHandler, &urlID, false), noErr);

    platform::AEPostEvent(kInternetEventClass, kAEGetURL, "brelm://127.0.0.1:9/a", true);
    platform::AEPostEvent(kCoreEventClass, kAEQuitApplication);
    platform::AEPostEvent(kCoreEventClass, kAEShowPreferences); // No handler: dropped.
    EXPECT_EQ(platform::AEPendingCount(), 3);
    EXPECT_EQ(ProcessAll(), 3);
    EXPECT_EQ(platform::AEPendingCount(), 0);

    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].eventID, kAEGetURL);
    EXPECT_EQ(g_seen[0].text, "brelm://127.0.0.1:9/a");
    EXPECT_EQ(g_seen[1].eventID, kAEQuitApplication);
    EXPECT_EQ(g_seen[1].paramErr, errAEDescNotFound);

    // An announcement whose event is gone (already processed) finds nothing.
    EventRecord stale { kHighLevelEvent, 12345, 0, {}, 0 };
    EXPECT_EQ(AEProcessAppleEvent(&stale), errAEDescNotFound);
}

TEST_F(AppleEventTest, ParametersCopyWithinTheBufferAndReportTheirSize)
{
    static AppleEvent const* captured = nullptr;
    static OSErr results[4];
    static Size sizes[4];
    static char small[4];
    auto handler = [](AppleEvent const* event, AppleEvent*, void*) -> OSErr {
        DescType type = 0;
        results[0] = AEGetParamPtr(event, keyDirectObject, typeChar, &type, small, sizeof small, &sizes[0]);
        results[1] = AEGetParamPtr(event, keyDirectObject, FourCC("long"), &type, small, sizeof small, &sizes[1]);
        results[2] = AEGetParamPtr(event, FourCC("nope"), typeWildCard, &type, small, sizeof small, &sizes[2]);
        results[3] = AEGetAttributePtr(event, keyMissedKeywordAttr, typeWildCard, &type, nullptr, 0, &sizes[3]);
        captured = event;
        return noErr;
    };
    ASSERT_EQ(AEInstallEventHandler(kInternetEventClass, kAEGetURL, handler, nullptr, false), noErr);
    platform::AEPostEvent(kInternetEventClass, kAEGetURL, "abcdefgh", true, true);
    ASSERT_EQ(ProcessAll(), 1);
    ASSERT_NE(captured, nullptr);
    EXPECT_EQ(results[0], noErr);
    EXPECT_EQ(sizes[0], 8); // The whole size, though only four bytes were copied.
    EXPECT_EQ(std::string(small, 4), "abcd");
    EXPECT_EQ(results[1], errAECoercionFail);
    EXPECT_EQ(results[2], errAEDescNotFound);
    EXPECT_EQ(results[3], noErr); // The missed-keyword attribute is there.
}

TEST_F(AppleEventTest, SecondCopyHandsItsURLToTheListeningOne)
{
    EXPECT_EQ(platform::AEForwardURL(m_socket, "brelm://x"), fnfErr); // Nobody listens yet.
    // Nor can anybody listen below a file.
    std::ofstream(m_socket + ".file") << "not a folder";
    EXPECT_EQ(platform::AEForwardURL(m_socket + ".file/brelm.sock", "brelm://x"), fnfErr);
    std::remove((m_socket + ".file").c_str());
    ASSERT_EQ(platform::AEListenForURLs(m_socket), noErr);
    struct stat st {};
    ASSERT_EQ(stat(m_socket.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_EQ(platform::AEForwardURL(m_socket, "brelm://127.0.0.1:12005/lobby"), noErr);
    static AEEventID urlID = kAEGetURL;
    ASSERT_EQ(AEInstallEventHandler(kInternetEventClass, kAEGetURL, RecordHandler, &urlID, false), noErr);
    EXPECT_EQ(ProcessAll(), 1);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].text, "brelm://127.0.0.1:12005/lobby");

    platform::AEStopListening();
    EXPECT_NE(access(m_socket.c_str(), F_OK), 0); // Stopping removes the socket file.
}

TEST_F(AppleEventTest, ListeningRefusesARunningCopyAndReplacesAStaleSocket)
{
    // Another copy listening there: this one must not take the socket away from it.
    int other = ListenAt(m_socket, 1);
    ASSERT_GE(other, 0);
    EXPECT_EQ(platform::AEListenForURLs(m_socket), dupFNErr);
    EXPECT_EQ(access(m_socket.c_str(), F_OK), 0);

    // That copy died and left its socket file: the file is replaced.
    close(other);
    ASSERT_EQ(platform::AEListenForURLs(m_socket), noErr);
    EXPECT_EQ(platform::AEForwardURL(m_socket, "brelm://after"), noErr);

    std::string tooLong(200, 'a');
    EXPECT_EQ(platform::AEListenForURLs("/tmp/" + tooLong), bdNamErr);
}

// A raw client of the hand-over socket: connects and writes what it is given.
int RawClient(std::string const& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = AddressOf(path);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends a whole message and returns the listener's one-byte answer, 0 for none.
char RawExchange(std::string const& path, std::string const& bytes)
{
    int fd = RawClient(path);
    EXPECT_GE(fd, 0);
    if (fd < 0)
        return 0;
    for (size_t sent = 0; sent < bytes.size();) {
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += size_t(n);
    }
    shutdown(fd, SHUT_WR);
    char answer = 0;
    timeval tv { 5, 0 };
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (read(fd, &answer, 1) != 1)
        answer = 0;
    close(fd);
    return answer;
}

TEST_F(AppleEventTest, BadHandOversAreRefusedAndPostNothing)
{
    ASSERT_EQ(platform::AEListenForURLs(m_socket), noErr);
    struct Case {
        char const* name;
        std::string bytes;
        char answer;
    } const cases[] = {
        { "nothing", "", 0 },
        { "NUL inside", std::string("brelm://a\0b", 11), 'R' },
        { "too long", std::string(platform::kAEMaxHandOverURL + 1, 'u'), 'R' },
        { "far too long", std::string(100 * 1024, 'u'), 'R' },
        { "longest", std::string(platform::kAEMaxHandOverURL, 'u'), 'K' },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RawExchange(m_socket, c.bytes), c.answer);
        EXPECT_EQ(ProcessAll(), c.answer == 'K' ? 1 : 0);
    }
    // The second copy checks before it sends, and says so by paramErr.
    EXPECT_EQ(platform::AEForwardURL(m_socket, ""), paramErr);
    EXPECT_EQ(platform::AEForwardURL(m_socket, std::string("a\0b", 3)), paramErr);
    EXPECT_EQ(platform::AEForwardURL(m_socket, std::string(70 * 1024, 'u')), paramErr);
    EXPECT_EQ(ProcessAll(), 0);
    EXPECT_EQ(platform::AEForwardURL(m_socket, "brelm://ok"), noErr);
    EXPECT_EQ(ProcessAll(), 1);
}

TEST_F(AppleEventTest, SilentClientsStallNeitherOtherCopiesNorStopping)
{
    ASSERT_EQ(platform::AEListenForURLs(m_socket), noErr);
    // Silent clients hold their places until their deadline, and only theirs.
    std::vector<int> silent;
    for (int i = 0; i < 10; ++i) {
        int fd = RawClient(m_socket);
        if (fd >= 0)
            silent.push_back(fd);
    }
    ASSERT_FALSE(silent.empty());
    EXPECT_EQ(platform::AEForwardURL(m_socket, "brelm://through"), noErr);
    EXPECT_EQ(ProcessAll(), 1);

    auto start = std::chrono::steady_clock::now();
    platform::AEStopListening();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    for (int fd : silent)
        close(fd);
}

TEST_F(AppleEventTest, AFullBacklogEndsTheHandOverInsteadOfHangingIt)
{
    // A copy that listens and never accepts, with its backlog full.
    int stuck = ListenAt(m_socket, 0);
    ASSERT_GE(stuck, 0);
    sockaddr_un addr = AddressOf(m_socket);
    std::vector<int> filling;
    for (int i = 0; i < 64; ++i) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd);
            break;
        }
        filling.push_back(fd);
    }
    EXPECT_EQ(platform::AEForwardURL(m_socket, "brelm://x"), ioErr);
    // It runs: a new copy must not take its socket away.
    EXPECT_EQ(platform::AEListenForURLs(m_socket), dupFNErr);
    for (int fd : filling)
        close(fd);
    close(stuck);
}

}
