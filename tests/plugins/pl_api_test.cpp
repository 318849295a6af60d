// The service object against a window connected to the test world: what a plugin asks for
// reaches the world, and questions about what is not there leave the plugin's outputs alone.

#include "plugins/pl_fixture.h"

#include "platform/qd/qd.h"

#include <pthread.h>

using namespace plugins;

namespace {

class PlApi : public PlTalk {
protected:
    // A failed assertion inside Load leaves only Load, so this function goes on regardless and a
    // failed start can show up as a null result.
    brelm_api* Api0()
    {
        m_so = Install("a", "probe_a");
        Load();
        return Api(m_so, 0);
    }
    // Path of the installed shared object, which is also the key Control and Api use to find the
    // loaded copy.
    std::string m_so;
};

}

TEST_F(PlApi, ValuesAreConvertedAsPluginsExpect)
{
    brelm_api* api = Api0();
    ASSERT_NE(api, nullptr);
    // The face number is kept below 16.
    EXPECT_EQ(api->DVBR_Face(20), noErr);
    // The number is limited, not masked: 20 becomes 15, where keeping its low four bits would give
    // 4. It travels as two bytes, high byte first.
    auto faces = Sent("FNum");
    ASSERT_EQ(faces.size(), 1u);
    ASSERT_GE(faces[0].payload.size(), 2u);
    EXPECT_EQ(faces[0].payload[0], 0);
    EXPECT_EQ(faces[0].payload[1], 15);
    // Eight-bit colour components become sixteen-bit ones.
    platform::GWorldSaver saver;
    // The colour call acts on the current port, so the window's view is made current; the saver
    // puts the previous port back when the test ends.
    SetGWorld(View(), nullptr);
    api->DVF_RGBForeColor(255, 0, 128);
    RGBColor fore {};
    GetForeColor(&fore);
    // A component is multiplied by 256, so 255 becomes 65280 and not the full 65535, and 128
    // becomes 32768.
    EXPECT_EQ(fore, (RGBColor { 65280, 0, 32768 }));
    EXPECT_EQ(api->DVBR_FaceColor(255, 0, 128), noErr);
    auto colours = Sent("FRGB");
    ASSERT_EQ(colours.size(), 1u);
    ASSERT_GE(colours[0].payload.size(), 4u);
    // In the message the components stay eight bits wide: a zero byte, then 255, 0 and 128.
    EXPECT_EQ(std::vector<uint8_t>(colours[0].payload.begin(), colours[0].payload.begin() + 4),
              (std::vector<uint8_t> { 0, 0xFF, 0, 0x80 }));
    // Bits are numbered from the high bit of the first byte.
    uint8_t bits[2] = { 0, 0 };
    // Bit 9 is in byte 9 / 8 = 1, one place below that byte's high bit, so it sets 0x40.
    api->DVF_BitSet(bits, 0);
    api->DVF_BitSet(bits, 9);
    EXPECT_EQ(bits[0], 0x80);
    EXPECT_EQ(bits[1], 0x40);
    EXPECT_EQ(api->DVF_BitTst(bits, 9), 1);
    api->DVF_BitClr(bits, 9);
    EXPECT_EQ(bits[1], 0);
}

TEST_F(PlApi, QuestionsAboutWhatIsNotThereLeaveOutputsAlone)
{
    brelm_api* api = Api0();
    Enter(2, "Bea", 120, 140);
    // The starting values differ from each other and from 120 and 140, so both a missing write and
    // swapped outputs would show.
    int16_t h = 7, v = 8;
    EXPECT_EQ(api->DVBR_GetUserPos(2, &h, &v), 0);
    EXPECT_EQ(h, 120);
    EXPECT_EQ(v, 140);
    h = 7;
    v = 8;
    EXPECT_EQ(api->DVBR_GetUserPos(99, &h, &v), paramErr);
    EXPECT_EQ(h, 7);
    EXPECT_EQ(v, 8);
    char name[256] = "untouched";
    // The caller's buffer comes back even for an unknown user, so the return value does not tell
    // whether a name was found.
    EXPECT_EQ(api->DVBR_GetUserName(99, name), name);
    EXPECT_STREQ(name, "untouched");
    EXPECT_STREQ(api->DVBR_GetUserName(2, name), "Bea");
    EXPECT_EQ(api->DVBR_GetRoomUserCount(), int32_t(CwGetRmNumUsers(m_window)));
    // Indexes start at 0, so the count itself is one past the last user and answers id 0.
    EXPECT_EQ(api->DVBR_GetIdxRoomUser(uint16_t(CwGetRmNumUsers(m_window))), 0u);
    // Only the room id when no name buffer is given.
    int16_t id = -1;
    EXPECT_EQ(api->DVBR_GetRoomName(nullptr, &id), nullptr);
    EXPECT_EQ(id, CwCurrRoom(m_window));
    // No such spot.
    Rect r { 1, 2, 3, 4 };
    EXPECT_EQ(api->DVBR_GetSpotRect(999, &r), paramErr);
    EXPECT_EQ(r, (Rect { 1, 2, 3, 4 }));
    EXPECT_EQ(api->DVBR_LockSpot(999, 1), paramErr);
    EXPECT_EQ(api->DVBR_GetSpotState(999), 0);
    // The total covers messages of every type, while Sent looks at one type at a time.
    size_t const before = m_world.Received().size();
    // Whispers to nobody send nothing.
    uint32_t const ids[] = { 2 };
    // The count is signed, and a negative one means no recipients just as 0 does. The ids array is
    // valid here, so only the count can stop the message.
    EXPECT_EQ(api->DVBR_Whisper(0, ids, "psst"), 0);
    EXPECT_EQ(api->DVBR_Whisper(-3, ids, "psst"), 0);
    EXPECT_TRUE(Sent("xTlk").empty());
    EXPECT_TRUE(Sent("Lock").empty());
    EXPECT_EQ(m_world.Received().size(), before);
    // A whisper to someone goes out at once, without the plugins seeing it.
    ClearProbeLog();
    // The result is 0 whether or not anything was sent, so the message itself has to be looked
    // for.
    EXPECT_EQ(api->DVBR_Whisper(1, ids, "psst"), 0);
    EXPECT_EQ(Sent("xTlk").size(), 1u);
    EXPECT_TRUE(ProbeLines("Probe A OutChat").empty());
}

TEST_F(PlApi, ACallFromAnotherThreadIsRefused)
{
    brelm_api* api = Api0();
    // The starting values, 0 and a handle of 1, differ from the refusals paramErr and null, so the
    // checks prove that the thread's calls returned something.
    struct Arg {
        brelm_api* api;
        int32_t count;
        Handle h;
    } arg { api, 0, reinterpret_cast<Handle>(1) };
    pthread_t t;
    ASSERT_EQ(pthread_create(
                  &t, nullptr,
                  [](void* p) -> void* {
                      auto* a = static_cast<Arg*>(p);
                      a->count = a->api->DVBR_GetRoomUserCount();
                      a->h = a->api->DVF_NewHandleClear(8);
                      // No result is checked for this call, so its refusal is looked for in the
                      // window's log instead.
                      a->api->DVBR_LogStr("from a thread");
                      return nullptr;
                  },
                  &arg),
              0);
    // The record lives on this stack and the thread writes to it, so it may be read only after the
    // join.
    pthread_join(t, nullptr);
    EXPECT_EQ(arg.count, paramErr);
    EXPECT_EQ(arg.h, nullptr);
    EXPECT_FALSE(Logged(m_window, "from a thread"));
    // The same call from the test's own thread still works: the refusal depends on the calling
    // thread and leaves the object usable.
    EXPECT_GE(api->DVBR_GetRoomUserCount(), 0);
}

TEST_F(PlApi, PropOperationsReachTheWorldAndBadArgumentsSendNothing)
{
    brelm_api* api = Api0();
    ASSERT_NE(api, nullptr);
    Enter(1, "Me");
    Passes();
    // A prop id is five 32-bit words. These two differ only in the last word, so a comparison that
    // stopped early would take them for the same prop.
    uint32_t const ids[2][5] = { { 0, 0, 0, 0, 1 }, { 0, 0, 0, 0, 2 } };
    EXPECT_EQ(api->DVBR_SetProp(2, ids), noErr);
    EXPECT_EQ(api->DVBR_NumProps(), 2);
    uint32_t top[5] = { 9, 9, 9, 9, 9 };
    EXPECT_EQ(api->DVBR_GetTopPropID(top), noErr);
    // The last id in the list is the top prop. The output was filled with nines, so all five words
    // must have been written.
    EXPECT_EQ(std::vector<uint32_t>(top, top + 5), std::vector<uint32_t>(ids[1], ids[1] + 5));
    uint32_t const unknown[5] = { 1, 2, 3, 4, 5 };
    EXPECT_EQ(api->DVBR_HaveProp(unknown), 0);
    // Setting the props may already have sent lists, so the drop is measured as a difference from
    // this count.
    size_t const lists = Sent("Plst").size();

    // Dropping takes the top prop off, then asks for it loose at the point.
    EXPECT_EQ(api->DVBR_DropProp(50, 60), noErr);
    EXPECT_EQ(Sent("Plst").size(), lists + 1);
    EXPECT_EQ(api->DVBR_NumProps(), 1);
    auto loose = Sent("LPrp");
    ASSERT_EQ(loose.size(), 1u);
    ASSERT_GE(loose[0].payload.size(), 28u);
    // The id goes out as 20 bytes, each word high byte first, so the final word 2 ends the run as
    // 0, 0, 0, 2.
    std::vector<uint8_t> const id2 = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2 };
    EXPECT_EQ(std::vector<uint8_t>(loose[0].payload.begin(), loose[0].payload.begin() + 20), id2);
    // The point follows at byte 24 as two 16-bit numbers in argument order: 50, then 60.
    EXPECT_EQ(std::vector<uint8_t>(loose[0].payload.begin() + 24, loose[0].payload.begin() + 28),
        (std::vector<uint8_t> { 0, 50, 0, 60 }));
    // With nothing worn the request carries an all-zero id.
    EXPECT_EQ(api->DVBR_ClearProps(), noErr);
    EXPECT_EQ(api->DVBR_NumProps(), 0);
    EXPECT_EQ(api->DVBR_DropProp(1, 2), noErr);
    loose = Sent("LPrp");
    ASSERT_EQ(loose.size(), 2u);
    EXPECT_EQ(std::vector<uint8_t>(loose[1].payload.begin(), loose[1].payload.begin() + 20),
        std::vector<uint8_t>(20, 0));

    // Bad arguments answer -50 and send nothing.
    size_t const before = m_world.Received().size();
    // The array holds only two ids, so a count of 256 has to be refused before any id is read.
    EXPECT_EQ(api->DVBR_SetProp(256, ids), paramErr);
    EXPECT_EQ(api->DVBR_SetProp(1, nullptr), paramErr);
    EXPECT_EQ(api->DVBR_DonProp(nullptr), paramErr);
    EXPECT_EQ(api->DVBR_RemoveProp(nullptr), paramErr);
    EXPECT_EQ(api->DVBR_PutProp(nullptr, 1, 1), paramErr);
    EXPECT_EQ(api->DVBR_GetTopPropID(nullptr), paramErr);
    EXPECT_EQ(api->DVBR_HaveProp(nullptr), 0);
    EXPECT_EQ(api->DVBR_RebuildAvatar(999), fnfErr);
    EXPECT_EQ(api->DVBR_OpenConnection(nullptr), paramErr);
    // A 300-character address is refused whole, not cut to fit.
    EXPECT_EQ(api->DVBR_OpenConnection(std::string(300, 'a').c_str()), paramErr);
    Passes();
    EXPECT_EQ(m_world.Received().size(), before);
    // This valid call comes after the count is compared, so whatever it sends cannot disturb that
    // check.
    EXPECT_EQ(api->DVBR_RebuildAvatar(1), noErr);
}
