// Apple events: the queue and its handlers, parameters, and the URL hand-over between two copies
// of the program over a Unix socket.
#include "platform/appleevent/appleevent.h"

#include "support/headless_screen.h"

#include <gtest/gtest.h>

#include <cstdlib>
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
    int other = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", m_socket.c_str());
    ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(other, 1), 0);
    EXPECT_EQ(platform::AEListenForURLs(m_socket), dupFNErr);
    EXPECT_EQ(access(m_socket.c_str(), F_OK), 0);

    // That copy died and left its socket file: the file is replaced.
    close(other);
    ASSERT_EQ(platform::AEListenForURLs(m_socket), noErr);
    EXPECT_EQ(platform::AEForwardURL(m_socket, "brelm://after"), noErr);

    std::string tooLong(200, 'a');
    EXPECT_EQ(platform::AEListenForURLs("/tmp/" + tooLong), bdNamErr);
}

TEST_F(AppleEventTest, OversizedHandOverIsDroppedUnanswered)
{
    ASSERT_EQ(platform::AEListenForURLs(m_socket), noErr);
    std::string huge(70 * 1024, 'u');
    EXPECT_EQ(platform::AEForwardURL(m_socket, huge), ioErr);
    EXPECT_EQ(ProcessAll(), 0);
    // The listener still serves the next copy.
    EXPECT_EQ(platform::AEForwardURL(m_socket, "brelm://ok"), noErr);
    EXPECT_EQ(ProcessAll(), 1);
}

}
