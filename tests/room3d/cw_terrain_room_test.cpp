// A served 3-D room's terrain and sky: the ground-plain file fetched from the room's web server
// lifts the objects and the camera onto the ground, a file that is missing or refused is logged,
// and the next room frees both.

#include "room3d/cw_terrain.h"

#include "chat/cw_connect.h"
#include "chat/cw_room3d.h"
#include "chat/cw_served_room.h"
#include "platform/gl/agl.h"
#include "room3d/cw_obj.h"

#include <string>
#include <utility>

namespace {

// Each test puts its ground file on the web server, calls Enter, then waits with Run until the
// room or the log shows the outcome. Enter only opens the connection, so nothing about the room
// may be checked straight after it.
class CwTerrainRoomTest : public CwServedRoomFixture {
protected:
    void SetUp() override
    {
        CwServedRoomFixture::SetUp();
        CwObj_Install();
    }
    void TearDown() override
    {
        // The base teardown runs while the 3-D table and GL are still in place; both are taken
        // away only after it.
        CwServedRoomFixture::TearDown();
        CwSet3DTable(nullptr);
        platform::GlShutdown();
    }
    // A room of that description, entered.
    void Enter(std::string const& description, uint16_t flags = 2)
    {
        m_http.ServeFile("/media/hill.rmd", description, 1700000000);
        // Flags 2 asks for the 3-D view and 0 for none. Room 2 is listed so that a test has
        // somewhere to move on to with SendRoom.
        m_world.ServeRooms({ { 1, 512, 384, "Hill", "hill.rmd", flags }, { 2, 512, 384, "Flat", "flat.rmd", 0 } });
        ASSERT_EQ(CwOpenConnection(m_window, ("brelm://" + m_world.Address() + "/").c_str()), noErr);
    }
};

// Four columns 100 apart from x = -200, rows from z = -200; height 20 at x >= 0, 0 below.
constexpr char kSteps[] = "q 4,4,100,100\nc 0,0,0,0\nc 0,0,0,0\nc 20,20,20,20\nc 20,20,20,20\n";

TEST_F(CwTerrainRoomTest, TheGroundPlainLiftsObjectsAndCameraAndTheSkyIsMade)
{
    // Served before Enter, as the description asks for it. The camera is placed beforehand too,
    // over x 50, where both neighbouring columns are 20 high.
    m_http.ServeFile("/media/g.txt", kSteps, 1700000000);
    (*m_record)->cameraPos[0] = 50;
    (*m_record)->cameraPos[1] = 1.5f;
    (*m_record)->cameraPos[2] = -50;
    Enter("<roomdesc width=512 height=384>\r<groundplane elev=g.txt></groundplane>\r<atmosphere></atmosphere>\r"
          "<object center=50,1,-50 size=1,1,1 cube></object>\r<object center=-150,1,-50 size=1,1,1 cube></object>\r"
          "</roomdesc>\r");
    // The heights below are read without another wait, so the lifting must be done by the time
    // groundPlain is set.
    ASSERT_TRUE(Run([&] { return (*Room())->groundPlain != nullptr; })) << ::testing::PrintToString(LogLines(m_window));
    CwGroundPlainCls const* g = (*Room())->groundPlain;
    EXPECT_TRUE(g->built);
    EXPECT_EQ(g->cols, 4);
    ASSERT_NE((*Room())->skyDome, nullptr);
    EXPECT_EQ((*Room())->skyDome->rings, 19);
    CwObjRec* high = (*Room())->objects;
    ASSERT_NE(high, nullptr);
    CwObjRec* low = high->next;
    ASSERT_NE(low, nullptr);
    // The order of the object list is not relied on: the object at x 50 is the high one.
    if (high->position.x < 0)
        std::swap(high, low);
    EXPECT_EQ(low->position.y, 1);
    // 1 from the description plus the ground's 20; at x -150 the ground is 0 and the object stays
    // at 1.
    EXPECT_EQ(high->position.y, 21);
    EXPECT_EQ((*m_record)->cameraPos[1], 21.5f);
    EXPECT_EQ(m_http.RequestCount("/media/g.txt"), 1u);

    // The next room has neither.
    m_http.ServeFile("/media/flat.rmd", "<roomdesc width=512 height=384></roomdesc>\r");
    m_world.SendRoom({ 2, 512, 384, "Flat", "flat.rmd", 0 });
    ASSERT_TRUE(Run([&] { return (*Room())->groundPlain == nullptr && (*Room())->skyDome == nullptr; }));
    // Its description's answer comes in before the window goes.
    ASSERT_TRUE(Run([&] { return m_http.RequestCount("/media/flat.rmd") > 0 && gCaNumDwnlds == 0 && gCaNumPending == 0; }));
}

TEST_F(CwTerrainRoomTest, AMissingOrRefusedFileIsLoggedAndLeavesNoTerrain)
{
    // The header is over the grid limits, so this file downloads but does not parse.
    m_http.ServeFile("/media/bad.txt", "q 100000,100000,1,1\nc 1\n");
    m_http.ServeFile("/media/bad.rmd", "<roomdesc width=512 height=384>\r<groundplane elev=bad.txt></groundplane>\r</roomdesc>\r");
    Enter("<roomdesc width=512 height=384>\r<groundplane elev=none.txt></groundplane>\r</roomdesc>\r");
    // The first letter is left out, so either case of it matches.
    ASSERT_TRUE(Run([&] { return LogHas("ownloading ground plain"); })) << ::testing::PrintToString(LogLines(m_window));
    EXPECT_EQ((*Room())->groundPlain, nullptr);
    EXPECT_EQ((*Room())->skyDome, nullptr); // No atmosphere element.
    m_world.SendRoom({ 2, 512, 384, "Bad", "bad.rmd", 2 });
    // A different message from the missing file's: this one arrived, as the request count shows,
    // and failed when read.
    ASSERT_TRUE(Run([&] { return LogHas("Processing ground plain"); })) << ::testing::PrintToString(LogLines(m_window));
    EXPECT_EQ(m_http.RequestCount("/media/bad.txt"), 1u);
    EXPECT_EQ((*Room())->groundPlain, nullptr);
}

TEST_F(CwTerrainRoomTest, ARoomWithoutTheThreeDFlagFetchesNoGroundPlain)
{
    m_http.ServeFile("/media/g.txt", kSteps);
    m_http.ServeFile("/media/bg.png", "");
    Enter("<roomdesc width=512 height=384>\r<groundplane elev=g.txt></groundplane>\r</roomdesc>\r", 0);
    ASSERT_TRUE(Run([&] { return ((*m_record)->roomReady & 1) != 0; }));
    // The condition is never true, so Run uses up its limit. A request that should not happen
    // can't be waited for, only given time to show up.
    Run([&] { return false; }, 200);
    EXPECT_EQ(m_http.RequestCount("/media/g.txt"), 0u);
    EXPECT_EQ((*Room())->groundPlain, nullptr);
}

}
