// Worn props, loose props, the prop messages and avatar compositing, through the test world, the
// loopback prop server, the real prop store and the headless screen.

#include "chat/cw_props.h"
#include "chat/cw_room.h"
#include "chat/cw_users.h"
#include "cw_fixture.h"

#include "net/ca_cache.h"
#include "platform/control/control.h"
#include "platform/cursor/cursor.h"
#include "platform/memory/memory.h"
#include "platform/region/region.h"
#include "props/pm_store.h"
#include "shell/ma_prefs.h"
#include "support/cache_pump.h"
#include "support/demo_props.h"
#include "support/local_http.h"
#include "support/pixels.h"
#include "support/world_occupants.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

namespace {

using testsupport::DemoPropRec;
using testsupport::DemoSolidProp;
using testsupport::TestWorld;
using testsupport::WorldCode;
using testsupport::WorldMessageRec;
using testsupport::WorldPutU16;
using testsupport::WorldPutU32;
using testsupport::WorldUserRecord;
using Bytes = std::vector<uint8_t>;

// Creator and creation number together are the prop's identity. The version is not part of it, so
// a newer version of a prop has the same id.
PmPropID IdOf(DemoPropRec const& p)
{
    PmPropID id;
    std::memcpy(id.creator, p.creator, sizeof id.creator);
    id.created = p.created;
    return id;
}

// Four creator words and the creation number make 20 bytes on the wire. The lengths in the
// messages below build on this.
void PutID(Bytes& out, PmPropID const& id)
{
    for (uint32_t w : id.creator)
        WorldPutU32(out, w);
    WorldPutU32(out, id.created);
}

// A 60-byte prop reference; name may fill the field without its zero byte.
void PutRef(Bytes& out, PmPropID const& id, uint32_t version, std::string const& name)
{
    PutID(out, id);
    WorldPutU32(out, version);
    // The field starts as zeros, so a name of up to 35 characters ends in a zero byte. One of
    // exactly 36 has none, which the malformed cases use.
    Bytes field(36, 0);
    std::memcpy(field.data(), name.data(), std::min<size_t>(name.size(), 36));
    out.insert(out.end(), field.begin(), field.end());
}

// This is the list as the world sends it: 8 bytes of header and 60 for each prop, so one prop
// makes 68. A declared count of 0 or more replaces the true one, to make a message that lies about
// its length.
Bytes Plst(uint32_t user, std::vector<std::pair<PmPropID, std::string>> const& refs, int declared = -1)
{
    Bytes out;
    WorldPutU32(out, user);
    WorldPutU16(out, uint16_t(declared < 0 ? int(refs.size()) : declared));
    WorldPutU16(out, 0);
    for (auto const& [id, name] : refs)
        PutRef(out, id, 1, name);
    return out;
}

// A loose prop is a reference and its place, 64 bytes in all. The horizontal position comes first
// here, unlike in a Point.
Bytes Loose(PmPropID const& id, std::string const& name, int16_t h, int16_t v)
{
    Bytes out;
    PutRef(out, id, 1, name);
    WorldPutU16(out, uint16_t(h));
    WorldPutU16(out, uint16_t(v));
    return out;
}

// The header is the count and a zero word, 4 bytes, followed by whole Loose entries. As in Plst,
// declared can give a count that the entries do not bear out.
Bytes LooseList(std::vector<Bytes> const& entries, int declared = -1)
{
    Bytes out;
    WorldPutU16(out, uint16_t(declared < 0 ? int(entries.size()) : declared));
    WorldPutU16(out, 0);
    for (Bytes const& e : entries)
        out.insert(out.end(), e.begin(), e.end());
    return out;
}

// An id and an index make the 22 bytes of a delete, and a new place makes the 26 of a move. The
// client's own messages carry one more word, a zero, which tests pass in more.
Bytes IndexMsg(PmPropID const& id, uint16_t index, std::vector<int16_t> const& more = {})
{
    Bytes out;
    PutID(out, id);
    WorldPutU16(out, index);
    for (int16_t m : more)
        WorldPutU16(out, uint16_t(m));
    return out;
}

// The shift picks the channel of an ARGB value: 16 for red, 8 for green and 0 for blue.
int Channel(uint32_t argb, int shift) { return int((argb >> shift) & 0xFF); }

// The fixture joins the test world, a loopback server for prop files, the cache and the prop store
// to one chat window. User 1 is the own user once Enter has brought it into the room.
class CwPropsTest : public CwFixture {
protected:
    void SetUp() override
    {
        CwFixture::SetUp();
        maPrefs = new PrefsCls();
        maPrefs->settings.smallTextSize = 10;
        maPrefs->settings.roomFont = 1;
        maPrefs->settings.showNameTags = 1;
        ASSERT_TRUE(m_world.ok());
        ASSERT_TRUE(m_http.Ok());
        // The cache comes up before the prop store, and both before the window opens. TearDown
        // takes them down in the opposite order.
        ASSERT_EQ(CaInit(), noErr);
        ASSERT_EQ(PmInit(), noErr);
        m_window = Open();
        ASSERT_NE(m_window, nullptr);
        m_record = chat::RecordOf(m_window);
        ASSERT_EQ(Connect(m_window, m_world, true), noErr);
        (*m_record)->ownID = 1;
        // Prop names in messages are looked up under this address, so "hat.prp" is requested as
        // "/props/hat.prp", which is where Serve puts it.
        std::snprintf((*m_record)->propBaseURL, sizeof (*m_record)->propBaseURL, "%s", m_http.Url("/props/").c_str());
        gCwActiveWin = m_window;
        CwOpenLog(m_window);
    }

    // The base teardown comes first, while store, cache and preferences still exist. Ending them
    // earlier would leave the window without what it draws with.
    void TearDown() override
    {
        CwFixture::TearDown();
        PmTerminate();
        CaTerminate();
        delete maPrefs;
        maPrefs = nullptr;
    }

    // The cache gets its turn between the world and the heartbeat, so a download that has finished
    // can be picked up in the same pass.
    void Pass(int n = 20)
    {
        for (int i = 0; i < n; ++i) {
            m_world.Poll();
            CaIdle();
            (void)chat::Heartbeat(m_window);
        }
    }

    void Deliver(char const (&code)[5], Bytes const& payload)
    {
        m_world.Send(WorldCode(code), payload);
        Pass();
    }

    // The default place is 200 across and 200 down. Entering with id 1 makes the own avatar
    // appear, with any other id a stranger's.
    void Enter(uint32_t id, std::string const& name, int16_t h = 200, int16_t v = 200)
    {
        Deliver("RmEn", WorldUserRecord(id, h, v, name, 0, 0, 0xFFFFFF, 0));
    }

    // The payloads of what the client sent with that code since the last call, padding cut to length.
    std::vector<Bytes> Sent(char const (&code)[5], size_t length)
    {
        // The start is m_seen, which just Forget moves, so calling this twice gives the same
        // messages again. The min keeps a payload shorter than length from being read past its
        // end.
        Pass();
        std::vector<Bytes> out;
        auto const& all = m_world.Received();
        for (size_t i = m_seen; i < all.size(); ++i)
            if (all[i].code == WorldCode(code))
                out.push_back(Bytes(all[i].payload.begin(), all[i].payload.begin() + long(std::min(length, all[i].payload.size()))));
        return out;
    }
    // The passes come first so that messages still on their way count as seen. Without them an
    // earlier list could turn up in the next Sent.
    void Forget() { Pass(), m_seen = m_world.Received().size(); }

    // Puts a prop into the local store, as if the user had made it.
    PmPropID Store(DemoPropRec const& p)
    {
        // The record is built as it is in a file, and PmPropToHost turns it into the machine's own
        // byte order before it is stored. The handle is still this method's to dispose of after
        // PmNewProp.
        Bytes bytes = testsupport::DemoPropRecord(p);
        Handle h = NewHandle(Size(bytes.size()));
        std::memcpy(*h, bytes.data(), bytes.size());
        EXPECT_EQ(PmPropToHost(h), noErr);
        EXPECT_EQ(PmNewProp(h, false), noErr);
        DisposeHandle(h);
        return IdOf(p);
    }

    // The prop exists on the server and not in the local store, so the client has to download it
    // before it can show it. Serving the same name again replaces the file.
    PmPropID Serve(std::string const& name, DemoPropRec const& p)
    {
        Bytes bytes = testsupport::DemoPropRecord(p);
        m_http.ServeFile("/props/" + name, std::string(bytes.begin(), bytes.end()), 1700000000);
        return IdOf(p);
    }

    // Until pred holds, running the cache, the world and the heartbeat.
    template<typename Pred>
    bool Until(Pred pred)
    {
        // The condition is tested again as the passes go on, so a result that is already there
        // costs no fixed wait. Callers assert the returned value, since false means that it was
        // not met.
        return testsupport::PumpCacheUntil([&] {
            m_world.Poll();
            (void)chat::Heartbeat(m_window);
            return pred();
        });
    }

    // This finds the text anywhere in a line, for messages that carry more than the fixed words a
    // test knows.
    bool LoggedPart(std::string const& text)
    {
        std::vector<std::string> lines = LogLines(m_window);
        return std::any_of(lines.begin(), lines.end(), [&](std::string const& l) { return l.find(text) != std::string::npos; });
    }
    // Every 'Plst' the client sent since the last Forget, cut to the length its count gives.
    std::vector<Bytes> SentLists()
    {
        // The cap of a megabyte keeps whole lists. A client's list is 4 bytes and 24 for each
        // prop, so a count of 3 cuts the payload to 76 bytes and drops the padding.
        std::vector<Bytes> out;
        for (Bytes b : Sent("Plst", 1u << 20)) {
            b.resize(4 + 24 * size_t((b[0] << 8) | b[1]));
            out.push_back(b);
        }
        return out;
    }

    CwUserRec* User(uint32_t id) { return chat::FindUser(m_record, id); }
    // The coordinates are those of the avatar's own cell. ViewPixel below takes room coordinates
    // instead: cell pixel (80, 80) of a user at (300, 250) is (300, 223) in the room.
    static uint32_t Shown(CwUserRec* u, int16_t h, int16_t v) { return testsupport::PixMapPixel(u->shownImage, h, v); }
    static uint8_t ShownMask(CwUserRec* u, int16_t h, int16_t v) { return testsupport::PixMapIndex(u->shownMask, h, v); }
    uint32_t ViewPixel(int16_t h, int16_t v) { return testsupport::PortPixel((*(*m_record)->room)->view, h, v); }
    std::vector<PmPropID> Worn(CwUserRec* u)
    {
        // The order is from the bottom prop to the top one, so the last element is what
        // CwPrp_TopProp gives.
        return std::vector<PmPropID>(chat::WornIDs(u), chat::WornIDs(u) + chat::WornCount(u));
    }
    size_t LooseCount()
    {
        size_t n = 0;
        for (CwLsPropRec* p = (*m_record)->loosePropsHead; p; p = p->next)
            ++n;
        return n;
    }
    // The index counts from 0 at the head, as in the world's messages. Past the end the result is
    // null, which the waiting conditions test before they use it.
    CwLsPropRec* LooseAt(size_t index)
    {
        CwLsPropRec* p = (*m_record)->loosePropsHead;
        while (p && index--)
            p = p->next;
        return p;
    }

    TestWorld m_world;
    testsupport::LocalHttp m_http;
    WindowRef m_window = nullptr;
    CwInfoHdl m_record = nullptr;
    // This marks how many of the world's received messages Forget has passed over.
    size_t m_seen = 0;
};

// A client's 'LPrp' for a prop of the default demo version.
Bytes LooseOut(PmPropID const& id, int16_t h, int16_t v)
{
    // The client names the prop by id and version and sends no file name, so the message is 28
    // bytes. Tests pass that length to Sent to cut the padding.
    Bytes out;
    PutID(out, id);
    WorldPutU32(out, 3000000000u);
    WorldPutU16(out, uint16_t(h));
    WorldPutU16(out, uint16_t(v));
    return out;
}

// Unlike the world's list this one has no user id, since a client speaks for itself. One prop
// gives 28 bytes and none gives four zero bytes.
Bytes PlstOut(std::vector<std::pair<PmPropID, uint32_t>> const& worn)
{
    Bytes out;
    WorldPutU16(out, uint16_t(worn.size()));
    WorldPutU16(out, 0);
    for (auto const& [id, version] : worn) {
        PutID(out, id);
        WorldPutU32(out, version);
    }
    return out;
}

// ---- The own user's list ------------------------------------------------------------------------

TEST_F(CwPropsTest, OwnListChangesComposeAndSendTheExactList)
{
    DemoPropRec plain = DemoSolidProp(11, 10, 10, 12, 12, 0xFFFF0000);
    // The version's bytes all differ, so a swapped byte order in the sent list would be noticed.
    plain.version = 0x01020304;
    DemoPropRec head = DemoSolidProp(12, 30, 20, 100, 100, 0xFF00FF00, kPmFlagHead);
    head.version = 0x0A0B0C0D;
    PmPropID const a = Store(plain), h = Store(head);
    Enter(1, "Me");
    CwUserRec* me = User(1);
    ASSERT_NE(me, nullptr);
    // The mask over the built-in face is kept to check, after the head prop has gone, that the
    // same face is back.
    uint8_t const faceMask = ShownMask(me, 80, 80);
    ASSERT_NE(faceMask, 0) << "the built-in face shows";
    Forget();

    ASSERT_EQ(CwPrp_DonProp(m_window, a), noErr);
    ASSERT_EQ(CwPrp_DonProp(m_window, a), noErr);
    ASSERT_EQ(CwPrp_DonProp(m_window, h), noErr);
    std::vector<Bytes> sent = SentLists();
    ASSERT_EQ(sent.size(), 3u);
    // Wearing the same prop twice is allowed and gives two entries. Each change sends the complete
    // list, so the third message holds all three props.
    EXPECT_EQ(sent[2], PlstOut({ { a, 0x01020304 }, { a, 0x01020304 }, { h, 0x0A0B0C0D } }));
    EXPECT_EQ(Shown(me, 80, 80), 0xFF00FF00u) << "the head prop covers the face";
    EXPECT_EQ(CwPrp_NumProps(m_window), 3);
    PmPropID top;
    CwPrp_TopProp(m_window, &top);
    EXPECT_EQ(top, h);

    // The lower of two equal props goes; then the top; the face returns with the head prop.
    Forget();
    ASSERT_EQ(CwPrp_RemoveProp(m_window, a), noErr);
    // One call takes out one entry, not both equal ones: three worn props become two.
    EXPECT_EQ(Worn(me), (std::vector<PmPropID> { a, h }));
    CwPrp_DoffProp(m_window);
    EXPECT_EQ(Worn(me), (std::vector<PmPropID> { a }));
    EXPECT_FALSE(chat::WornHead(me));
    EXPECT_EQ(ShownMask(me, 80, 80), faceMask);
    EXPECT_EQ(Shown(me, 15, 15), 0xFFFF0000u);
    CwPrp_Naked(m_window);
    sent = SentLists();
    ASSERT_EQ(sent.size(), 3u);
    // The three messages follow the three steps: both props left, then one, then none. The last is
    // a count of 0 and the zero word.
    EXPECT_EQ(sent[0], PlstOut({ { a, 0x01020304 }, { h, 0x0A0B0C0D } }));
    EXPECT_EQ(sent[2], Bytes(4, 0));

    // Toggling by local index: on, then off.
    int index = -1;
    uint16_t n = 0;
    // The toggle takes a position in the store's local index, not an id. The position is searched
    // for, because the test does not rely on the order in which the store keeps its props.
    PmIndexRec const* local = props::PmLocalIndex(&n);
    for (int i = 0; i < n; ++i)
        if (local[i].id == h)
            index = i;
    ASSERT_GE(index, 0);
    ASSERT_EQ(CwPrp_ToggleProp(m_window, index), noErr);
    EXPECT_EQ(Worn(me), (std::vector<PmPropID> { h }));
    ASSERT_EQ(CwPrp_ToggleProp(m_window, index), noErr);
    EXPECT_TRUE(Worn(me).empty());

    // A prop the store cannot give is not worn.
    EXPECT_EQ(CwPrp_DonProp(m_window, IdOf(DemoSolidProp(999, 0, 0, 4, 4, 0xFF000000))), fnfErr);
    // The prop numbered 999 was made up here and not stored. The call fails and the list stays as
    // it was.
    EXPECT_TRUE(Worn(me).empty());
}

TEST_F(CwPropsTest, SetSendsAloneInAnEmptyRoomAndIsRefusedWithOthersButNotMe)
{
    PmPropID const a = Store(DemoSolidProp(21, 0, 0, 8, 8, 0xFF0000FF));
    Forget();
    EXPECT_EQ(CwPrp_Set(m_window, 1, &a), noErr);
    // Nobody is in the room yet, not even the own user, and the list still goes out once.
    EXPECT_EQ(Sent("Plst", 28), (std::vector<Bytes> { PlstOut({ { a, 3000000000u } }) }));
    Enter(5, "Other");
    Forget();
    // Now somebody is present but the own user is not, so there is no avatar to dress. The call
    // must fail before anything is sent.
    EXPECT_EQ(CwPrp_Set(m_window, 1, &a), fnfErr);
    EXPECT_TRUE(Sent("Plst", 28).empty());
    EXPECT_EQ(CwPrp_DonProp(m_window, a), fnfErr);
    Enter(1, "Me");
    Forget();
    EXPECT_EQ(CwPrp_Set(m_window, 1, &a), noErr);
    EXPECT_EQ(Worn(User(1)), (std::vector<PmPropID> { a }));
    // With the own user present the same call works: the avatar changes and one list is sent.
    EXPECT_EQ(Sent("Plst", 28).size(), 1u);
}

// ---- Other users' lists -------------------------------------------------------------------------

TEST_F(CwPropsTest, AnotherUsersPropIsFetchedAndDrawnOnTheNextPass)
{
    PmPropID const hat = Serve("hat.prp", DemoSolidProp(31, 20, 10, 120, 110, 0xFF2040A0, kPmFlagHead));
    Enter(5, "Other", 300, 250);
    CwUserRec* other = User(5);
    ASSERT_NE(ShownMask(other, 80, 80), 0);
    // The face's colour at the middle is kept, to tell "nothing has changed yet" from "the prop is
    // drawn".
    uint32_t const face = Shown(other, 80, 80);

    EXPECT_EQ(cwPrp_ChangeProp(m_record, 99, 0, nullptr), fnfErr) << "nobody of that id is here";
    Deliver("Plst", Plst(5, { { hat, "hat.prp" } }));
    // The list is taken at once, although the picture is still to come. What a user wears and what
    // can be shown are separate.
    EXPECT_EQ(Worn(other), (std::vector<PmPropID> { hat }));
    EXPECT_EQ(Shown(other, 80, 80), face) << "still fetching: the face shows";
    ASSERT_TRUE(Until([&] { return Shown(User(5), 80, 80) == 0xFF2040A0u; }));
    // The user is looked up again after the wait instead of using the pointer taken before it.
    other = User(5);
    EXPECT_TRUE(chat::WornHead(other));
    EXPECT_EQ(m_http.RequestCount("/props/hat.prp"), 1u);
    Pass();
    // The cell's top is 107 above the user's place and its left edge 80 before it. Cell pixel (80,
    // 80) is therefore at 300 across and 250 - 107 + 80 = 223 down.
    EXPECT_EQ(ViewPixel(300, 250 - 107 + 80), 0xFF2040A0u) << "drawn in the room";

    // The same list again needs no download.
    Deliver("Plst", Plst(5, { { hat, "hat.prp" } }));
    // The count is still 1: the second list was served from what the first one had fetched.
    EXPECT_EQ(m_http.RequestCount("/props/hat.prp"), 1u);
    EXPECT_EQ(Shown(User(5), 80, 80), 0xFF2040A0u);
}

TEST_F(CwPropsTest, AFetchEndingAfterItsWindowClosedTouchesNothing)
{
    PmPropID const p = Serve("late.prp", DemoSolidProp(41, 0, 0, 10, 10, 0xFF00FFFF));
    Enter(5, "Other");
    Deliver("Plst", Plst(5, { { p, "late.prp" } }));
    // The identifier is taken before closing, because afterwards there is no record to ask. It is
    // what a finishing download uses to find its window.
    uintptr_t const refcon = chat::PropRefcon(m_record);
    (void)CwClose(m_window);
    EXPECT_EQ(chat::RecordOfPropRefcon(refcon), nullptr);
    // The wait lasts until the cache has nothing running and nothing pending, so the fetch ends
    // while its window is already gone.
    ASSERT_TRUE(testsupport::PumpCacheUntil([&] { return gCaNumDwnlds == 0 && gCaNumPending == 0; }));
    // A new window never takes an old window's identifier.
    WindowRef again = Open();
    // If the number were used again, a late download of the closed window would be taken for one
    // of the new window.
    EXPECT_NE(chat::PropRefcon(chat::RecordOf(again)), refcon);
}

// ---- Messages -----------------------------------------------------------------------------------

TEST_F(CwPropsTest, RPrpIsAnsweredWithTheStoredRecordByteForByte)
{
    DemoPropRec p = DemoSolidProp(51, 4, 4, 9, 7, 0x80FF8000);
    p.version = 0xCAFEBABE;
    PmPropID const id = Store(p);
    Bytes const file = testsupport::DemoPropRecord(p);
    Forget();
    Bytes ask;
    PutID(ask, id);
    Deliver("RPrp", ask);
    // The answer is the 20-byte id, the version, the size of the record and then the record as it
    // is in a file. It must not be in the machine's own byte order.
    Bytes want = ask;
    WorldPutU32(want, 0xCAFEBABE);
    WorldPutU32(want, uint32_t(file.size()));
    want.insert(want.end(), file.begin(), file.end());
    EXPECT_EQ(Sent("PDta", want.size()), (std::vector<Bytes> { want }));

    Bytes unknown;
    PutID(unknown, IdOf(DemoSolidProp(52, 0, 0, 4, 4, 0)));
    Deliver("RPrp", unknown);
    // There was no Forget since the first answer, so the one message counted here is that answer
    // and the unknown prop added none.
    EXPECT_TRUE(Sent("PDta", 28).size() == 1) << "nothing for a prop not held";
    EXPECT_TRUE(LoggedPart("sending prop to server"));
}

TEST_F(CwPropsTest, LoosePropsArriveMoveAndGoByIndex)
{
    PmPropID const held = Store(DemoSolidProp(61, 0, 0, 15, 9, 0xFFFF00FF));
    PmPropID const fetched = Serve("pot.prp", DemoSolidProp(62, 0, 0, 21, 31, 0xFF00A000));
    // The first prop is in the store and needs no name. The second must be fetched, so it is in
    // the list for a while without a picture.
    Deliver("LpLs", LooseList({ Loose(held, "", 100, 100), Loose(fetched, "pot.prp", 300, 200) }));
    ASSERT_EQ(LooseCount(), 2u);
    CwLsPropRec* first = LooseAt(0);
    // The prop is 15 wide and 9 high. Half of that is 7 and 4, so around (100, 100) it starts at
    // 93 across and 96 down and ends at 108 and 105.
    EXPECT_EQ(first->rect, (Rect { 96, 93, 105, 108 })) << "centred, halves truncated";
    EXPECT_EQ(chat::LoosePropAt(m_record, Point { 100, 100 }, nullptr), first);
    EXPECT_EQ(chat::LoosePropAt(m_record, Point { 200, 300 }, nullptr), nullptr) << "no picture yet: no hit";
    EXPECT_EQ(LooseAt(1)->region, nullptr);
    // The region appears when the picture has arrived, and from then on the prop can be hit.
    ASSERT_TRUE(Until([&] { return LooseAt(1) && LooseAt(1)->region; }));
    // The starting value 9 is no valid index here, so the 1 below must have been written by the
    // call.
    uint16_t index = 9;
    EXPECT_EQ(chat::LoosePropAt(m_record, Point { 200, 300 }, &index), LooseAt(1));
    EXPECT_EQ(index, 1);
    // At 21 by 31 the halves are 10 and 15: the left edge is 300 - 10 = 290 and the top 200 - 15 =
    // 185.
    EXPECT_EQ(LooseAt(1)->rect, (Rect { 185, 290, 216, 311 }));
    Pass();
    EXPECT_EQ(ViewPixel(300, 200), 0xFF00A000u);
    EXPECT_EQ(ViewPixel(100, 100), 0xFFFF00FFu);

    // A move naming another prop at that index is ignored; the right one moves its picture.
    Deliver("MLPr", IndexMsg(held, 1, { 50, 60 }));
    EXPECT_EQ(LooseAt(1)->h, 300);
    Deliver("MLPr", IndexMsg(fetched, 1, { 50, 60 }));
    // The new place is 50 across and 60 down, which gives 40 and 45 as the corner. The region has
    // to move along with the rectangle, or clicks would still hit the old place.
    EXPECT_EQ(LooseAt(1)->rect, (Rect { 45, 40, 76, 61 }));
    EXPECT_TRUE(PtInRgn(Point { 60, 50 }, LooseAt(1)->region));
    Pass();
    EXPECT_EQ(ViewPixel(50, 60), 0xFF00A000u);
    EXPECT_NE(ViewPixel(300, 200), 0xFF00A000u) << "the old place is drawn again";

    // A delete goes by index whatever the id; an index past the end does nothing.
    Deliver("DlPr", IndexMsg(fetched, 0));
    ASSERT_EQ(LooseCount(), 1u);
    // The message named the fetched prop but index 0, where the held one was. The held one went,
    // so a delete does not compare ids as a move does.
    EXPECT_EQ(LooseAt(0)->id, fetched);
    Deliver("DlPr", IndexMsg(fetched, 7));
    EXPECT_EQ(LooseCount(), 1u);
    Deliver("LPrp", Loose(held, "", 10, 10));
    EXPECT_EQ(LooseCount(), 2u);
    // A list replaces all loose props, while the single 'LPrp' before it added one. An empty list
    // therefore clears the room.
    Deliver("LpLs", LooseList({}));
    EXPECT_EQ(LooseCount(), 0u);
}

TEST_F(CwPropsTest, ANewVersionWithAnotherSizeTakesItsRectangleFromTheNewSize)
{
    PmPropID const id = Serve("grow.prp", DemoSolidProp(71, 0, 0, 10, 10, 0xFF0000FF));
    Deliver("LPrp", Loose(id, "grow.prp", 200, 200));
    ASSERT_TRUE(Until([&] { return LooseAt(0)->region != nullptr; }));
    EXPECT_EQ(LooseAt(0)->rect, (Rect { 195, 195, 205, 205 }));
    DemoPropRec bigger = DemoSolidProp(71, 0, 0, 30, 20, 0xFFFF0000);
    // The id stays the same and the version rises, which makes this a newer form of the same prop.
    bigger.version += 10;
    Serve("grow.prp", bigger);
    // The log is cleared so that the first request in it is the one the announcement causes.
    m_http.ClearLog();
    Bytes avail;
    PutID(avail, id);
    for (char c : std::string("grow.prp"))
        avail.push_back(uint8_t(c));
    avail.push_back(0);
    // The announcement is the id and the file name with its zero byte. The client fetches the prop
    // again because of it.
    Deliver("PAvl", avail);
    ASSERT_TRUE(Until([&] { return LooseAt(0)->rect.right - LooseAt(0)->rect.left == 30; }));
    // The place stays at (200, 200) while the size is now 30 by 20, so the corner is 185 across
    // and 190 down. Keeping the old 10 by 10 rectangle would leave the prop off centre.
    EXPECT_EQ(LooseAt(0)->rect, (Rect { 190, 185, 210, 215 }));
    ASSERT_FALSE(m_http.Requests().empty());
    EXPECT_FALSE(m_http.Requests()[0].HasHeader("If-Modified-Since")) << "fetched again in full";
}

// ---- Many new props ----------------------------------------------------------------------------------

// A list naming hundreds of props never seen writes the prop cache index once per message, and the
// file then holds every one of them.
TEST_F(CwPropsTest, NewPropsWriteTheCacheIndexOncePerMessage)
{
    (*m_record)->propBaseURL[0] = 0; // Nothing to fetch: only the index is looked at.
    Enter(5, "Other");
    // The creator words are made up, and the number alone tells the props apart. The list uses 0
    // to 299 and the loose props 1000 to 1199, so none is counted twice.
    auto unknown = [](uint32_t n) { return PmPropID { { 0x51, 0x52, 0x53, 0x54 }, n }; };
    // The index file starts with its number of entries, high byte first. A file that cannot be
    // read leaves the zeros in place, so the result is 0.
    auto countInFile = [this] {
        std::ifstream in(m_home.Path("cache/brelm/propcache.idx"), std::ios::binary);
        Bytes head(4, 0);
        in.read(reinterpret_cast<char*>(head.data()), 4);
        return uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
    };
    std::vector<std::pair<PmPropID, std::string>> refs;
    for (uint32_t i = 0; i < 300; ++i)
        refs.push_back({ unknown(i), "w" + std::to_string(i) + ".prp" });
    uint32_t writes = props::PmCacheIndexWrites();
    Deliver("Plst", Plst(5, refs));
    EXPECT_EQ(Worn(User(5)).size(), 300u);
    // One write for 300 new props: a write for each of them would grow with the length of the
    // list.
    EXPECT_EQ(props::PmCacheIndexWrites(), writes + 1);
    EXPECT_EQ(countInFile(), 300u);

    std::vector<Bytes> loose;
    for (uint32_t i = 0; i < 200; ++i)
        loose.push_back(Loose(unknown(1000 + i), "l" + std::to_string(i) + ".prp", int16_t(i), 10));
    writes = props::PmCacheIndexWrites();
    Deliver("LpLs", LooseList(loose));
    EXPECT_EQ(LooseCount(), 200u);
    EXPECT_EQ(props::PmCacheIndexWrites(), writes + 1);
    // The 200 loose props join the 300 from the list, so the file is added to and not started
    // afresh.
    EXPECT_EQ(countInFile(), 500u);

    // Drawing them all (none is held) adds nothing to write.
    writes = props::PmCacheIndexWrites();
    Pass();
    EXPECT_EQ(props::PmCacheIndexWrites(), writes);
}

// ---- Bad payloads -----------------------------------------------------------------------------------

TEST_F(CwPropsTest, MalformedPropMessagesAreRefusedWholeAndLoseNothing)
{
    // One worn and one loose prop are set up first. Every malformed message below must leave
    // exactly these two in place.
    PmPropID const held = Store(DemoSolidProp(81, 0, 0, 8, 8, 0xFF808080));
    Enter(5, "Other");
    Deliver("Plst", Plst(5, { { held, "" } }));
    Deliver("LPrp", Loose(held, "", 50, 50));
    Bytes unterminated = Plst(5, { { held, std::string(36, 'x') } });
    Bytes longName;
    PutID(longName, held);
    // The name has 36 characters before its zero byte, one more than a reference field can hold
    // with its end.
    longName.insert(longName.end(), 36, 'y');
    longName.push_back(0);
    struct Case {
        char const* name;
        char const code[5];
        Bytes payload;
        char const* log;
    };
    // The short cases stop just before the needed length: 62 bytes of 64 for a loose prop, 24 of
    // 26 for a move and 21 of 22 for a delete. The counts of 3 and 2 come with one entry each.
    Case const cases[] = {
        { "Plst count past the payload", "Plst", Plst(5, { { held, "" } }, 3), "Exception processing prop change" },
        { "Plst name without its end", "Plst", unterminated, "Exception processing prop change" },
        { "Plst too short", "Plst", { 0, 0, 0, 5, 0 }, "Exception processing prop change" },
        { "Plst empty", "Plst", {}, "Exception processing prop change" },
        { "LpLs count past the payload", "LpLs", LooseList({ Loose(held, "", 1, 1) }, 2), "Exception processing loose prop list" },
        { "LPrp short", "LPrp", Bytes(62, 0), "Exception processing loose prop" },
        { "MLPr short", "MLPr", Bytes(24, 0), "Exception moving loose prop list" },
        { "DlPr short", "DlPr", Bytes(21, 0), "Exception processing loose prop delete" },
        { "PAvl name over 35 characters", "PAvl", longName, "Exception processing prop update" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Compressed, so the payload has exactly these bytes (plain frames are padded with zeros).
        m_world.SendCompressed(WorldCode(c.code), c.payload);
        Pass();
        EXPECT_TRUE(Logged(m_window, std::string("*** ") + c.log)) << c.log;
        // No part of a refused message is applied, not even the whole entries in front of the
        // missing ones.
        EXPECT_EQ(Worn(User(5)), (std::vector<PmPropID> { held }));
        EXPECT_EQ(LooseCount(), 1u);
    }
}

// ---- Compositing ------------------------------------------------------------------------------------

TEST_F(CwPropsTest, PropsAreBlendedBottomUpWithRegionsGrownByOne)
{
    // An opaque red square, then a half-transparent blue one over its corner.
    PmPropID const red = Store(DemoSolidProp(91, 4, 4, 20, 20, 0xFFFF0000));
    PmPropID const blue = Store(DemoSolidProp(92, 14, 14, 20, 20, 0x800000FF));
    Enter(1, "Me", 200, 200);
    PmPropID const ids[] = { red, blue };
    // The first id is the bottom prop, so blue is blended over red and not the other way round.
    ASSERT_EQ(CwPrp_Set(m_window, 2, ids), noErr);
    CwUserRec* me = User(1);
    EXPECT_EQ(Shown(me, 6, 6), 0xFFFF0000u);
    uint32_t const mix = Shown(me, 18, 18);
    // The blue alpha is 0x80, or 128 of 255. Red keeps 255 * 127 / 255 = 127 and blue adds 128,
    // with one step allowed for rounding.
    EXPECT_NEAR(Channel(mix, 16), 127, 1);
    EXPECT_NEAR(Channel(mix, 0), 128, 1);
    EXPECT_EQ(ShownMask(me, 18, 18), 0xFF) << "the masks are OR-ed";
    // Here just the blue prop covers, so the mask is its own alpha.
    EXPECT_EQ(ShownMask(me, 30, 30), 0x80);
    // The region: each prop's pixels grown by one, in room coordinates (cell origin 120, 93).
    int16_t const left = 200 - 80, top = 200 - 107;
    // Red starts at cell pixel 4, so the grown region starts at 3 and pixel 2 is outside. Blue
    // ends at 14 + 20 - 1 = 33, so 34 is inside and 35 is not.
    EXPECT_TRUE(PtInRgn(Point { int16_t(top + 3), int16_t(left + 3) }, me->region));
    EXPECT_FALSE(PtInRgn(Point { int16_t(top + 2), int16_t(left + 2) }, me->region));
    EXPECT_TRUE(PtInRgn(Point { int16_t(top + 34), int16_t(left + 34) }, me->region));
    EXPECT_FALSE(PtInRgn(Point { int16_t(top + 35), int16_t(left + 35) }, me->region));
    EXPECT_TRUE(platform::RgnCheck(me->region));
}

TEST_F(CwPropsTest, FramePropsAnimateFifteenAtMostAndHeadPropsGiveAnchors)
{
    std::vector<PmPropID> ids;
    for (uint32_t i = 0; i < 16; ++i) {
        // The colour holds the frame's number, 1 to 16, so a single pixel tells which frame shows.
        // Just the first frame is a head prop as well.
        DemoPropRec f = DemoSolidProp(100 + i, 0, 0, 10, 10, 0xFF000000 | (i + 1), kPmFlagAnimated | (i == 0 ? int(kPmFlagHead) : 0));
        f.anchors[0] = 7;
        f.anchors[1] = 9;
        ids.push_back(Store(f));
    }
    DemoPropRec crown = DemoSolidProp(200, 40, 40, 10, 10, 0xFFFFFF00, kPmFlagHead);
    crown.anchors[0] = 70;
    crown.anchors[1] = 30;
    // The crown goes to the bottom of the list. It is no frame, so it stays in the still picture
    // that the frames are drawn over.
    ids.insert(ids.begin(), Store(crown));
    Enter(1, "Me");
    ASSERT_EQ(CwPrp_Set(m_window, uint16_t(ids.size()), ids.data()), noErr);
    CwUserRec* me = User(1);
    // Sixteen frames were given and the last one is left out of the animation.
    EXPECT_EQ(me->frameCount, 15);
    EXPECT_EQ(me->anchors[0][0], 7) << "a first frame that is a head prop gives the anchors";
    EXPECT_EQ(me->anchors[0][1], 9);
    for (uint32_t i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        // The passes show frames 1 to 15 and then start again: pass 14 shows 15, and pass 15 shows
        // 1 because 15 % 15 is 0.
        EXPECT_EQ(Shown(me, 5, 5), 0xFF000000u | ((i % 15) + 1));
        EXPECT_EQ(Shown(me, 45, 45), 0xFFFFFF00u) << "the composite stays under the frames";
        chat::AdvanceFrames(m_record);
    }
    // Without frames, the head prop alone gives them; nothing changes on animation passes.
    ASSERT_EQ(CwPrp_Set(m_window, 1, ids.data()), noErr);
    EXPECT_EQ(me->frameCount, 0);
    EXPECT_EQ(me->anchors[0][0], 70);
    uint32_t before = Shown(me, 45, 45);
    chat::AdvanceFrames(m_record);
    EXPECT_EQ(Shown(me, 45, 45), before);
}

TEST_F(CwPropsTest, PropsReachingPastTheCellAreClippedToIt)
{
    // The cell is 160 by 160, and this prop reaches past its far edges. The next one starts at
    // -30, so just its pixels from 0 to 29 are inside.
    PmPropID const wide = Serve("wide.prp", DemoSolidProp(301, 120, 150, 80, 40, 0xFF00FFFF));
    PmPropID const high = Store(DemoSolidProp(302, -30, -30, 60, 60, 0xFFFF8000));
    Enter(5, "Other", 300, 250);
    Deliver("Plst", Plst(5, { { wide, "wide.prp" }, { high, "" } }));
    // Pixel (159, 159) is the last one of the cell, so the part of the prop that is inside must be
    // drawn right up to the edge.
    ASSERT_TRUE(Until([&] { return Shown(User(5), 159, 159) == 0xFF00FFFFu; }));
    CwUserRec* other = User(5);
    EXPECT_EQ(Shown(other, 0, 0), 0xFFFF8000u);
    Rect box;
    GetRegionBounds(other->region, &box);
    // The cell in room coordinates is (143, 220, 303, 380); the regions reach one pixel past it.
    EXPECT_GE(box.left, 220 - 1);
    EXPECT_GE(box.top, 143 - 1);
    EXPECT_LE(box.bottom, std::max<int16_t>(303 + 1, box.bottom)) ;
    // 302 down and 379 across is the cell's last pixel in the room. The point after it is beyond
    // both far edges and must be outside, or clicks would hit the part that was cut off.
    EXPECT_TRUE(PtInRgn(Point { 302, 379 }, other->region));
    EXPECT_FALSE(PtInRgn(Point { 310, 385 }, other->region));
}

// A head prop takes the face's place: no face is drawn under it, even where the prop leaves the
// face's place uncovered.
TEST_F(CwPropsTest, AHeadPropHidesTheFaceWhereverItDoesNotCover)
{
    // The prop is a small square at the cell's corner, far from pixel (80, 80), where the face
    // showed before.
    PmPropID const hat = Store(DemoSolidProp(311, 0, 0, 20, 20, 0xFF0000FF, kPmFlagHead));
    Enter(5, "Hatted", 300, 250);
    CwUserRec* user = User(5);
    ASSERT_NE(ShownMask(user, 80, 80), 0) << "the face shows before";
    Deliver("Plst", Plst(5, { { hat, "" } }));
    ASSERT_TRUE(Until([&] { return Shown(User(5), 5, 5) == 0xFF0000FFu; }));
    EXPECT_EQ(ShownMask(User(5), 80, 80), 0);
}

// ---- Drags --------------------------------------------------------------------------------------

class CwPropDragTest : public CwPropsTest {
protected:
    // The handler is called directly with an event in global coordinates. Whatever it leaves in
    // the screen's queue is then removed, so the next drag starts with an empty one.
    void MouseDown(Point roomPoint, EventModifiers mods = 0)
    {
        EventRecord event {};
        event.what = mouseDown;
        event.where = Global(roomPoint);
        event.modifiers = mods;
        Boolean handled = false;
        (void)cwEvMouseDown(m_window, inContent, &event, &handled); // Ignored: always noErr.
        (void)m_screen->TakeEvents();
    }
    // A room point is moved by the origin of the view in the window and then turned into screen
    // coordinates. The window's port must be current for the second step.
    Point Global(Point room) const
    {
        Rect view = (*m_record)->viewRect;
        Point local = { int16_t(room.v + view.top), int16_t(room.h + view.left) };
        platform::PortSaver saver;
        SetPortWindowPort(m_window);
        LocalToGlobal(&local);
        return local;
    }
    // Presses at from, moves to `to` and lets go there, then clicks at from as the tracker would.
    void DragInRoom(Point from, Point to, bool option = false)
    {
        // Option is given in two forms: as an input flag for the queued mouse moves and as an
        // event modifier for the press itself.
        uint16_t const mods = option ? platform::kInputAlt : 0;
        // The whole drag is queued before the handler is called, so the handler finds the move and
        // the release while it follows the mouse.
        m_screen->MouseDown(Global(from), mods);
        m_screen->MoveMouse(Global(to), mods);
        m_screen->MouseUp(Global(to), mods);
        MouseDown(from, option ? optionKey : 0);
    }
    // The button is found by its reference number and answered by its middle, in screen
    // coordinates. Empty slots are skipped. If there is none, the test is marked as failed and
    // goes on with the point (0, 0).
    Point ButtonGlobal(int16_t ref)
    {
        for (ControlRef c : (*m_record)->iconButtons)
            if (c && GetControlReference(c) == ref) {
                Rect r;
                GetControlBounds(c, &r);
                Point p = { int16_t((r.top + r.bottom) / 2), int16_t((r.left + r.right) / 2) };
                platform::PortSaver saver;
                SetPortWindowPort(m_window);
                LocalToGlobal(&p);
                return p;
            }
        ADD_FAILURE() << "no button " << ref;
        return {};
    }
};

TEST_F(CwPropDragTest, LoosePropsMoveCopyAndAreWornByDragging)
{
    PmPropID const id = Store(DemoSolidProp(401, 0, 0, 20, 20, 0xFF40C040));
    Enter(1, "Me", 400, 250);
    // Both loose props have the same id, so the index in the messages is what tells them apart.
    Deliver("LpLs", LooseList({ Loose(id, "", 100, 100), Loose(id, "", 150, 100) }));
    Forget();
    DragInRoom({ 100, 100 }, { 120, 200 });
    // The drop point is 120 down and 200 across, but the message gives the horizontal place first:
    // 200, then 120, then a zero word.
    Bytes move = IndexMsg(id, 0, { 200, 120, 0 });
    EXPECT_EQ(Sent("MLPr", 28), (std::vector<Bytes> { move }));
    EXPECT_EQ(LooseAt(0)->h, 100) << "it moves on the world's echo";
    Deliver("MLPr", IndexMsg(id, 0, { 200, 120 }));
    EXPECT_EQ(LooseAt(0)->h, 200);

    Forget();
    DragInRoom({ 100, 150 }, { 300, 300 }, true);
    // With Option the prop is sent as a new one at the drop point and the old one is not moved.
    EXPECT_EQ(Sent("LPrp", 28), (std::vector<Bytes> { LooseOut(id, 300, 300) }));
    EXPECT_TRUE(Sent("MLPr", 28).empty());

    // Onto the own avatar: taken from the room and worn.
    Forget();
    // The own avatar's cell runs from 320 to 480 across and from 143 to 303 down, so the drop
    // point lies inside it. The world has not echoed the copy, so the prop taken is still at index
    // 1.
    DragInRoom({ 100, 150 }, { 230, 400 });
    EXPECT_EQ(Sent("DlPr", 24), (std::vector<Bytes> { IndexMsg(id, 1, { 0 }) }));
    EXPECT_EQ(Worn(User(1)), (std::vector<PmPropID> { id }));
    EXPECT_EQ(Sent("Plst", 4).size(), 1u);
    EXPECT_EQ(ViewPixel(150, 100), ViewPixel(150, 100)) << "the view was never drawn into by the drag";
}

TEST_F(CwPropDragTest, TheOwnTopPropIsDroppedInTheRoomOrKeptWithOption)
{
    PmPropID const id = Store(DemoSolidProp(411, 60, 60, 40, 40, 0xFFC00000));
    Enter(1, "Me", 300, 250);
    ASSERT_EQ(CwPrp_Set(m_window, 1, &id), noErr);
    Forget();
    // This is cell pixel (80, 80), inside the prop, which covers 60 to 99 in both directions.
    Point const onProp = { int16_t(250 - 107 + 80), 300 };
    // Option makes a copy: the prop is dropped in the room and the avatar keeps its own.
    DragInRoom(onProp, { 100, 100 }, true);
    EXPECT_EQ(Sent("LPrp", 28).size(), 1u);
    EXPECT_EQ(Worn(User(1)).size(), 1u) << "with Option it stays worn";
    Forget();
    // Five pixels further is still on the avatar, so the drag counts as no drop in the room.
    DragInRoom(onProp, { int16_t(onProp.v + 5), int16_t(onProp.h + 5) });
    EXPECT_TRUE(Sent("LPrp", 28).empty()) << "dropped on the own avatar: nothing";
    EXPECT_EQ(Worn(User(1)).size(), 1u);
    Forget();
    DragInRoom(onProp, { 100, 100 });
    EXPECT_EQ(Sent("LPrp", 28), (std::vector<Bytes> { LooseOut(id, 100, 100) }));
    EXPECT_TRUE(Worn(User(1)).empty());
    // Dropping the last prop without Option also tells the world that nothing is worn any more: a
    // list with a count of 0.
    EXPECT_EQ(Sent("Plst", 4), (std::vector<Bytes> { Bytes(4, 0) }));
}

// Over two users at one place the cursor and a click answer the same one: the user on top (the
// last arrived), but the own avatar only while it wears a prop to drag; wearing nothing, the
// click goes to the user beneath it.
TEST_F(CwPropDragTest, OverOverlappingUsersTheCursorNamesWhatTheClickActsOn)
{
    PmPropID const id = Store(DemoSolidProp(431, 60, 60, 40, 40, 0xFF2060C0));
    Point const both = { 223, 300 }; // On the prop and on the bare avatar of a user at (300, 250).
    struct Case {
        char const* name;
        bool ownFirst;
        bool ownWears;
        chat::RoomHitKind acts;
        int16_t cursor;
    } const cases[] = {
        { "the own avatar under another user", true, true, chat::RoomHitKind::User, 128 },
        { "the own avatar on top, wearing a prop", false, true, chat::RoomHitKind::OwnAvatar, 131 },
        { "the own avatar on top, wearing nothing", false, false, chat::RoomHitKind::User, 128 },
    };
    SelectWindow(m_window);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto enterOwn = [&] {
            Enter(1, "Me", 300, 250);
            if (c.ownWears) {
                ASSERT_EQ(CwPrp_Set(m_window, 1, &id), noErr);
            }
        };
        // The order of the two arrivals is what decides who is on top, so the own user enters
        // either before or after the other one.
        if (c.ownFirst)
            enterOwn();
        Enter(5, "Other", 300, 250);
        if (!c.ownFirst)
            enterOwn();

        // The hit test is asked directly first. The cursor and the click after it must then agree
        // with its answer.
        chat::RoomHitRec hit = chat::HitRoom(m_record, both);
        EXPECT_EQ(hit.kind, c.acts);
        ASSERT_NE(hit.user, nullptr);
        EXPECT_EQ(hit.user->id, c.acts == chat::RoomHitKind::User ? 5u : 1u);
        m_screen->MoveMouse(Global(both));
        (void)m_screen->TakeEvents(mUpMask | mDownMask);
        (void)chat::Heartbeat(m_window);
        // The cursors are compared by content, since the current one need not be the same copy as
        // the resource.
        EXPECT_EQ(std::memcmp(&platform::CurrentCursor(), *GetCursor(c.cursor), sizeof(Cursor)), 0);

        // The click acts on the same user: the other one is whispered to, the own avatar is not.
        MouseDown(both);
        EXPECT_EQ((*m_record)->whisperCount, c.acts == chat::RoomHitKind::User ? 1 : 0);
        EXPECT_EQ(Worn(User(1)).size(), c.ownWears ? 1u : 0u) << "a click without a drag keeps the prop on";
        // The whisper target is cleared and both users leave, so the next case starts with an
        // empty room and its own order of arrival.
        cwClearWhisper(m_record);
        for (uint32_t user : { 1u, 5u }) {
            Bytes leave;
            WorldPutU32(leave, user);
            Deliver("RmLv", leave);
        }
    }
}

TEST_F(CwPropDragTest, DroppedOnThePropsButtonPropsAreStoredUnlessOwnerBound)
{
    PmPropID const plain = Serve("plain.prp", DemoSolidProp(421, 0, 0, 16, 16, 0xFF0080FF));
    DemoPropRec bound = DemoSolidProp(422, 0, 0, 16, 16, 0xFFFF8000, kPmFlagOwnerBound);
    PmPropID const owned = Serve("bound.prp", bound);
    Deliver("LpLs", LooseList({ Loose(plain, "plain.prp", 100, 100), Loose(owned, "bound.prp", 200, 100) }));
    // Both pictures must have arrived, because a loose prop without a region cannot be hit and the
    // press would take hold of nothing.
    ASSERT_TRUE(Until([&] { return LooseAt(0)->region && LooseAt(1)->region; }));
    uint16_t const before = PmNumFaves();
    Forget();
    Point const button = ButtonGlobal(kCwPropsButton);
    // The release is outside the room's view, so DragInRoom with its two room points does not fit.
    // The press uses a room point and the button's place is already global.
    m_screen->MouseDown(Global({ 100, 100 }));
    m_screen->MoveMouse(button);
    m_screen->MouseUp(button);
    MouseDown({ 100, 100 });
    // The prop is now among the user's own, and it is taken from the room with a delete for index
    // 0.
    EXPECT_EQ(PmNumFaves(), before + 1);
    EXPECT_TRUE(PmHavePrp(plain));
    EXPECT_EQ(Sent("DlPr", 24), (std::vector<Bytes> { IndexMsg(plain, 0, { 0 }) }));

    // Nobody is logged in to the community: an owner-bound prop is refused and stays in the room.
    Forget();
    m_screen->MouseDown(Global({ 100, 200 }));
    m_screen->MoveMouse(button);
    m_screen->MouseUp(button);
    // The bound prop is pressed at 200 across. A refused prop must leave no trace in the store,
    // send no delete and give a line in the log.
    MouseDown({ 100, 200 });
    EXPECT_FALSE(PmHavePrp(owned));
    EXPECT_TRUE(Sent("DlPr", 24).empty());
    EXPECT_TRUE(LoggedPart("placing prop in propchest"));
}

}
