// The service object in a room served with its description: whether the own avatar stands in a
// spot follows where the plugin moves it.

#include "plugins/pl_fixture.h"

#include "chat/cw_connect.h"
#include "chat/cw_served_room.h"
#include "chat/cw_spots.h"
#include "chat/cw_users.h"
#include "support/world_occupants.h"

namespace {

// The spot is the square from 10 to 60 on both axes, so 30,30 and 59,11 lie inside it and 200,200
// outside.
constexpr char const* kRoom = "<roomdesc width=512 height=384>\r"
                              "<spot id=4 poly=10,10:60,10:60,60:10,60></spot>\r"
                              "</roomdesc>\r";

class PlRoom : public PlFixtureOf<CwServedRoomFixture> { };

}

TEST_F(PlRoom, InSpotFollowsTheOwnAvatar)
{
    m_http.ServeFile("/media/r.rmd", kRoom, 1700000000);
    std::string const so = Install("a", "probe_a");
    m_world.ServeRooms({ { 1, 512, 384, "Room", "r.rmd", 0 } });
    ASSERT_EQ(CwOpenConnection(m_window, ("brelm://" + m_world.Address() + "/").c_str()), noErr);
    // The own id comes from the world and the spot from the served description, so the test waits
    // for both before going on.
    ASSERT_TRUE(Run([&] { return (*m_record)->ownID != 0 && chat::FindSpot(m_record, 4); }));
    // The own avatar arrives in the room.
    m_world.Send(testsupport::WorldCode("RmEn"),
        testsupport::WorldUserRecord((*m_record)->ownID, 200, 200, "Me", 0, 0, 0x808080, 1));
    ASSERT_TRUE(Run([&] { return chat::FindUser(m_record, (*m_record)->ownID) != nullptr; }));
    // Api finds the service object through the loaded probe, so the plugins are loaded and the
    // window's references set before it is asked.
    ASSERT_EQ(plugins::PlInit(), noErr);
    CwSetPluginRefs(m_window);
    brelm_api* api = Api(so, 0);
    ASSERT_NE(api, nullptr);
    CwUserRec* own = chat::FindUser(m_record, (*m_record)->ownID);

    // Spot 99 is not in the description: asked from 30,30, where spot 4 answers 1, it answers 0.
    struct Case {
        int16_t h, v;
        int16_t spot;
        uint8_t in;
    } const cases[] = { { 30, 30, 4, 1 }, { 200, 200, 4, 0 }, { 30, 30, 99, 0 }, { 59, 11, 4, 1 } };
    for (Case c : cases) {
        EXPECT_EQ(api->DVBR_SetPos(c.h, c.v), noErr);
        // The spot answer depends on the position, so a move that did not take effect at once ends
        // the test here.
        ASSERT_EQ(own->position.h, c.h);
        EXPECT_EQ(api->DVBR_InSpot(c.spot), c.in) << c.h << "," << c.v << " spot " << c.spot;
    }
}
