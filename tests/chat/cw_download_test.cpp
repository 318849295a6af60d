// Download progress on the status line of the chat window a request names, and what the chat
// windows ask of the download cache: whose transfers a room change stops, and which files a
// world's messages make stale.

#include "chat/cw_connect.h"
#include "chat/cw_download.h"
#include "chat/cw_room.h"
#include "chat/cw_served_room.h"
#include "chat/cw_status.h"
#include "support/demo_rooms.h"

#include <cstring>

namespace {

using testsupport::DemoFileRec;
using testsupport::HttpReplyRec;
using testsupport::WorldRoomRec;

class CwDownloadTest : public CwFixture {};

TEST_F(CwDownloadTest, ProgressShowsOnTheRequestsWindowUnlogged)
{
    WindowRef first = Open();
    WindowRef second = Open();
    ASSERT_TRUE(first && second);
    CwDnldReqRec request {};
    request.window = reinterpret_cast<Handle>(chat::RecordOf(first));
    struct Case {
        uint32_t received, total;
        char const* text;
    };
    Case const cases[] = {
        { 0, 1023, "Downloading: 0 of 1023" },
        { 1536, 3000000000u, "Downloading: 1.5K of 2861.0M" },
        { 1048575, 1048576, "Downloading: 1023.9K of 1.0M" },
    };
    for (Case const& c : cases) {
        cwDnldStatus(reinterpret_cast<uintptr_t>(&request), c.received, c.total);
        EXPECT_EQ(chat::StatusLine3Text(&(*chat::RecordOf(first))->statusLine), c.text);
        EXPECT_FALSE(shell::LgAnyLogShows(c.text)) << "progress is not logged";
    }
    EXPECT_EQ(chat::StatusLine3Text(&(*chat::RecordOf(second))->statusLine), "") << "only the request's window";

    // The request outlives its window: nothing is shown, nothing is touched.
    (void)CwClose(first); // Ignored: no connection.
    cwDnldStatus(reinterpret_cast<uintptr_t>(&request), 10, 20);
    EXPECT_EQ(chat::StatusLine3Text(&(*chat::RecordOf(second))->statusLine), "");
    cwDnldStatus(0, 10, 20);
}

// A chat window logged on to a world whose files come from the loopback web server.
class CwServedDownloadTest : public CwServedRoomFixture {
protected:
    void SetUp() override
    {
        CwServedRoomFixture::SetUp();
        for (DemoFileRec const& f : testsupport::DemoRoomFiles())
            m_http.ServeFile("/media/" + f.name, f.body, 1700000000);
        m_rooms = testsupport::DemoRooms();
    }

    void LogOn()
    {
        m_world.ServeRooms(m_rooms);
        ASSERT_EQ(CwOpenConnection(m_window, ("brelm://" + m_world.Address() + "/").c_str()), noErr);
        ASSERT_TRUE(Run([&] { return (*m_record)->ownID != 0 && (*m_record)->roomDescName[0]; }));
        ASSERT_TRUE(Idle());
    }

    // Until every transfer has been delivered.
    bool Idle()
    {
        return Run([] { return gCaNumDwnlds == 0 && gCaNumPending == 0; });
    }

    // Fetches a media file into the cache as any client would, and waits for it.
    void Fetch(std::string const& name)
    {
        std::string url = m_http.Url("/media/" + name);
        ASSERT_EQ(CaOpen(kDlRoomContent, url.c_str(), nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, false, false),
            noErr);
        ASSERT_TRUE(Idle());
        ASSERT_TRUE(CaCheckFile(url.c_str()));
    }

    // Asks for a held media file again: the number of requests the server has seen for it then.
    size_t AskAgain(std::string const& name)
    {
        std::string url = m_http.Url("/media/" + name);
        EXPECT_EQ(CaOpen(kDlRoomContent, url.c_str(), nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, false, false),
            noErr);
        EXPECT_TRUE(Idle());
        return m_http.RequestCount("/media/" + name);
    }

    std::vector<WorldRoomRec> m_rooms;
};

// The world's media address on a private network is the world's own host seen from here.
TEST_F(CwServedDownloadTest, PrivateMediaAddressBecomesTheWorldsHost)
{
    m_site.mediaURL = "http://10.1.2.3:" + std::to_string(m_http.Port()) + "/media/";
    m_world.ServeLogon(m_site);
    LogOn();
    EXPECT_STREQ((*m_record)->mediaBaseURL, m_http.Url("/media/").c_str());
    EXPECT_GE(m_http.RequestCount("/media/" + std::string((*m_record)->roomDescName)), 1u) << "the room came from there";
}

// Files a world says changed, and everything after the world is gone, are fetched again in full;
// others are handed out from the cache.
TEST_F(CwServedDownloadTest, ChangedFilesAndAnEndedWorldAreFetchedAgain)
{
    m_http.ServeFile("/media/kept.gif", "kept", 1700000000);
    m_http.ServeFile("/media/changed.gif", "changed", 1700000000);
    LogOn();
    Fetch("kept.gif");
    Fetch("changed.gif");
    m_world.SendFileChange("changed.gif");
    ASSERT_TRUE(Run([&] { return m_world.PendingOutput() == 0; }, 50));
    (void)Run([] { return false; }, 20); // Ignored: passes enough for the message to be handled.
    EXPECT_EQ(AskAgain("kept.gif"), 1u);
    EXPECT_EQ(AskAgain("changed.gif"), 2u);
    for (auto const& r : m_http.Requests()) {
        if (r.target == "/media/changed.gif") {
            EXPECT_FALSE(r.HasHeader("If-Modified-Since")) << "in full";
        }
    }

    m_world.Close();
    ASSERT_TRUE(Run([&] { return (*m_record)->connection == nullptr; }));
    EXPECT_EQ(AskAgain("kept.gif"), 2u);
}

// Descriptions under other names than ".rmd" or ".rmz" are fetched again at every entry.
TEST_F(CwServedDownloadTest, OnlyRoomDescriptionFilesAreTakenFromTheCache)
{
    std::string lobby;
    for (DemoFileRec const& f : testsupport::DemoRoomFiles())
        if (f.name == m_rooms.at(0).description)
            lobby = f.body;
    ASSERT_FALSE(lobby.empty());
    m_http.ServeFile("/media/plain.txt", lobby, 1700000000);
    m_http.ServeFile("/media/upper.RMD", lobby, 1700000000);
    WorldRoomRec plain = m_rooms.at(0);
    plain.id = 90;
    plain.description = "plain.txt";
    WorldRoomRec upper = plain;
    upper.id = 91;
    upper.description = "upper.RMD";
    m_rooms.push_back(plain);
    m_rooms.push_back(upper);
    LogOn();
    for (int round = 0; round < 2; ++round) {
        for (WorldRoomRec const& room : { plain, upper }) {
            m_world.SendRoom(room);
            ASSERT_TRUE(Run([&] { return std::strcmp((*m_record)->roomDescName, room.description.c_str()) == 0; }));
            ASSERT_TRUE(Idle());
        }
    }
    EXPECT_EQ(m_http.RequestCount("/media/plain.txt"), 2u);
    EXPECT_EQ(m_http.RequestCount("/media/upper.RMD"), 1u);
}

// A room change stops its own window's transfers; another window's go on and arrive.
TEST_F(CwServedDownloadTest, RoomChangeStopsOnlyItsOwnWindowsTransfers)
{
    WindowRef other = Open();
    ASSERT_NE(other, nullptr);
    CwInfoHdl otherRecord = chat::RecordOf(other);
    HttpReplyRec slow;
    slow.body = "not a picture";
    slow.stallAfterBytes = 2;
    m_http.Serve("/mine.png", slow);
    m_http.Serve("/theirs.png", slow);
    std::string mine = m_http.Url("/mine.png"), theirs = m_http.Url("/theirs.png");
    ASSERT_EQ(chat::RequestFacePicture(m_record, 7, mine.c_str()), noErr);
    ASSERT_EQ(chat::RequestFacePicture(otherRecord, 7, theirs.c_str()), noErr);
    CaIdle();
    ASSERT_TRUE(m_http.WaitForRequests(2, 10000));

    (void)cwChangeRoom("next.rmd", m_window); // Ignored: no world here; only the stop matters.
    EXPECT_FALSE(CaCheckFile(mine.c_str())) << "its own transfer stopped";
    ASSERT_TRUE(CaCheckFile(theirs.c_str())) << "the other window's goes on";
    m_http.ReleaseStalls();
    ASSERT_TRUE(Idle());
    CaRef held = 0;
    ASSERT_EQ(CaOpenHeld(theirs.c_str(), &held), noErr) << "and arrives";
    EXPECT_EQ(CaGetFileSize(held), slow.body.size());
    CaClose(held);
}

}
