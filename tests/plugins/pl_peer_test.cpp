// Data messages, posts and peer channels, against the test world (which relays "Data", answers
// "Post" and "PING") with the test itself playing the far peer over UDP.

#include "pl_fixture.h"

#include "chat/cw_protocol.h"
#include "net/nw_transport.h"
#include "plugins/pl_peer.h"
#include "support/udp_peer.h"
#include "support/world_peer.h"

#include <arpa/inet.h>

#include <chrono>
#include <thread>

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::UdpPeer;
using testsupport::WorldCode;

// Laid over the symbol "PeerControl" that a probe plugin exports, so the order and types of the
// fields must match the probe's own record. The tests write the fields that steer the plugin, such
// as accept, dataPassResult and throwOn, and read the rest to learn what reached it.
struct PeerControlRec {
    // Left at 0, the plugin refuses a peer request; a test sets 1 before the request comes in.
    uint8_t accept;
    int32_t reqResult;
    // What the plugin answers to a data message; anything but 0 keeps the plugins after it from
    // hearing the message.
    int32_t dataPassResult;
    // The name of the callback that is to throw, for example "DataPass".
    char throwOn[32];
    int32_t dataPasses;
    uint32_t lastFrom;
    char lastType[32];
    uint32_t lastLength;
    uint8_t lastData[256];
    int32_t peerReqs;
    int32_t peerAcpts;
    // The id of the channel reported with an accept, which the tests pass to DVBR_SendPeerData.
    uint32_t channel;
    uint32_t peerUser;
    int32_t peerRecvs;
    uint32_t recvLength;
    uint8_t recv[70000];
};

Bytes Text(char const* s) { return Bytes(s, s + std::strlen(s)); }

// i * 31 alone repeats every 256 bytes; adding i >> 9 shifts the values after each 512, so that
// parts put together in the wrong order can be noticed. With salt 1, byte 0 is 1, byte 1 is 32 and
// byte 512 is 2.
Bytes Pattern(size_t n, uint8_t salt)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i * 31 + salt + (i >> 9));
    return b;
}

// Reads the high byte first; the caller makes sure that four bytes exist from at onwards.
uint32_t Be32(Bytes const& b, size_t at)
{
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

// A PlPeerAddrRec as a far peer sends it.
Bytes AddressRecord(uint32_t address, uint16_t port, std::string const& type)
{
    Bytes r;
    testsupport::WorldPutU32(r, address);
    testsupport::WorldPutU16(r, port);
    // 4 bytes of address, 2 of port, 128 for the type and 2 left over make 136. The resize fills
    // the rest with zeros, so a type shorter than 128 is terminated.
    r.resize(136, 0);
    std::memcpy(r.data() + 6, type.data(), std::min<size_t>(type.size(), 128));
    return r;
}

// What a post callback saw.
struct PostSeenRec {
    std::vector<int32_t> statuses;
    std::vector<Bytes> replies; // The reply's first bytes and 256 more.
    // Has to be set before the reply comes in, because RecordPost takes from it how much to copy.
    size_t replyLength = 0;
};

// The refcon is the address of a PostSeenRec, which must live as long as replies can still arrive.
uint32_t RecordPost(void* reply, int32_t status, BrmRefCon refcon)
{
    auto* seen = reinterpret_cast<PostSeenRec*>(refcon);
    seen->statuses.push_back(status);
    auto const* p = static_cast<uint8_t const*>(reply);
    // Reads 256 bytes past the reply on purpose: the host promises zeros there, and the test
    // compares them.
    seen->replies.emplace_back(p, p + seen->replyLength + 256);
    // Gives 11 for status 1 and 10 for status 0, neither of which is the 0 that PlProcessPostRes
    // returns for an id it does not know.
    return uint32_t(10 + status);
}

// Three probe plugins share one window, and the tests speak through the first one's API. The
// world's side is played by m_peerWorld, which sees messages through the hook and answers UDP when
// PumpFor polls it.
class PlPeer : public PlTalk {
protected:
    void SetUp() override
    {
        PlTalk::SetUp();
        ASSERT_TRUE(m_peerWorld.ok());
        m_world.SetMessageHook([this](testsupport::TestWorld& w, size_t c, testsupport::WorldMessageRec const& m) {
            m_peerWorld.OnMessage(w, c, m);
        });
        // The order matters: the tests expect a to be asked before b and b before c.
        m_a = Install("peera", "probe_peer_a");
        m_b = Install("peerb", "probe_peer_b");
        m_c = Install("peerc", "probe_peer_c");
        Load();
        ASSERT_NE(PeerControl(m_a), nullptr);
        m_api = PeerApi(m_a);
        ASSERT_NE(m_api, nullptr);
    }

    // RTLD_NOLOAD finds a library only if the process has it already, so the record is the one the
    // running plugin uses, and null means that the plugin was not loaded.
    static PeerControlRec* PeerControl(std::string const& so)
    {
        void* h = dlopen(so.c_str(), RTLD_NOW | RTLD_NOLOAD);
        return h ? static_cast<PeerControlRec*>(dlsym(h, "PeerControl")) : nullptr;
    }

    // Fetches the API through the plugin's own export, so that the tests call the host with the
    // table this plugin holds.
    static brelm_api* PeerApi(std::string const& so)
    {
        void* h = dlopen(so.c_str(), RTLD_NOW | RTLD_NOLOAD);
        auto f = h ? reinterpret_cast<brelm_api* (*)(int)>(dlsym(h, "ProbeApi")) : nullptr;
        return f ? f(0) : nullptr;
    }

    // Client passes, world steps and the world's UDP answers until pred holds (5 s at most: a
    // safety net for the sender thread, not a timing).
    template<typename Pred>
    bool PumpFor(Pred pred)
    {
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The predicate is tested before the first pass, so a condition that already holds costs
        // no pumping.
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            m_world.Poll();
            (void)m_peerWorld.Poll(); // Ignored: counted by Pings().
            (void)chat::Heartbeat(m_window); // Ignored: checked through its effects.
            // Gives the sender thread time to run between passes.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // The data messages of a type the client sent.
    std::vector<testsupport::WorldDataRec> Sent(std::string const& type) const
    {
        // Copies, in the order sent, so a result stays valid while more messages come in.
        std::vector<testsupport::WorldDataRec> out;
        for (auto const& d : m_peerWorld.Data())
            if (d.type == type)
                out.push_back(d);
        return out;
    }

    // The world hands the client a "Data" from user 2.
    void Incoming(std::string const& type, Bytes const& data, uint32_t from = 2)
    {
        Deliver("Data", testsupport::WorldDataPayload(type, from, data));
    }

    uint16_t ListenerPort() const
    {
        // 15 characters of a dotted address and the final zero.
        char text[16];
        uint32_t address = 0;
        uint16_t port = 0;
        // Port 0 stands for having no listener or no address; the listener is tested first, so the
        // address call never gets null.
        if (!plugins::PlPeerListener() || NwGetIPAddress(plugins::PlPeerListener(), text, &address, &port) != noErr)
            return 0;
        return port;
    }

    // The next channel message the far peer receives, unframed.
    std::optional<Bytes> PeerMessage(UdpPeer const& peer, int waitMs = 5000)
    {
        // An empty result means silence within the wait, a datagram that cannot be parsed, or one
        // that is not exactly one record of kind 0.
        auto d = peer.Receive(waitMs);
        if (!d)
            return std::nullopt;
        auto records = testsupport::UdpParseRecords(*d);
        if (!records || records->size() != 1 || records->front().kind != 0)
            return std::nullopt;
        return records->front().bytes;
    }

    testsupport::WorldPeer m_peerWorld { m_world };
    std::string m_a, m_b, m_c;
    brelm_api* m_api = nullptr;
};

TEST_F(PlPeer, DataMessagesAreLaidOutAndCompressedOnlyWhenAllowed)
{
    (*m_record)->serverCaps = 1;
    // The second id has four different bytes, so a wrong byte order would show.
    uint32_t const two[] = { 7, 0x01020304 };
    Bytes const ten = Text("0123456789");
    ASSERT_EQ(m_api->DVBR_SendData("game", 5, 2, two, 10, ten.data(), 1), noErr);
    // Sixteen characters fill the type field and leave no room for a final zero.
    ASSERT_EQ(m_api->DVBR_SendData("SixteenCharType!", 0, 0, nullptr, 0, nullptr, 1), noErr);
    Bytes const big = Pattern(2000, 1);
    // The two large sends differ in the last argument alone, which is what permits compression.
    ASSERT_EQ(m_api->DVBR_SendData("big", 0, 1, two, 2000, big.data(), 1), noErr);
    ASSERT_EQ(m_api->DVBR_SendData("big", 0, 1, two, 2000, big.data(), 0), noErr);
    ASSERT_TRUE(PumpFor([&] { return m_peerWorld.Data().size() == 4; }));

    auto const& d = m_peerWorld.Data();
    Bytes expect = Text("game");
    expect.resize(16, 0);
    // After the 16 bytes of type: the flag, where the argument 5 has become 1; the number of ids
    // in the bytes up to 2; the length 10 in four bytes; then the ids 7 and 0x01020304.
    expect.insert(expect.end(), { 1, 0, 0, 2, 0, 0, 0, 10, 0, 0, 0, 7, 1, 2, 3, 4 });
    expect.insert(expect.end(), ten.begin(), ten.end());
    // Four zeros close the data: 16 + 16 + 10 + 4 = 46.
    expect.insert(expect.end(), 4, 0);
    ASSERT_EQ(expect.size(), 46u);
    EXPECT_EQ(Bytes(d[0].payload.begin(), d[0].payload.begin() + 46), expect);
    EXPECT_EQ(d[1].type, "SixteenCharType!");
    EXPECT_EQ(d[1].payload[16], 0); // The flag right after the unterminated type.
    EXPECT_TRUE(d[2].compressed);
    EXPECT_FALSE(d[3].compressed);
    EXPECT_EQ(d[2].data, big);
    EXPECT_EQ(d[3].data, big);
}

TEST_F(PlPeer, DataTooLongOrWithoutItsIdsIsRefusedBeforeAnythingIsRead)
{
    // One byte stands behind lengths that are far larger, so the refusal has to come before the
    // data is touched.
    uint8_t byte = 0;
    // Adding the 28 bytes of overhead to this length would wrap in 32 bits and give 12, which
    // looks small.
    EXPECT_EQ(m_api->DVBR_SendData("t", 0, 0, nullptr, 0xFFFFFFF0, &byte, 1), paramErr);
    // Without ids the overhead is 16 + 8 + 4 = 28 bytes, so this length makes a payload of
    // kCwMaxMessageSize - 15, one byte too many to leave 16 for the header.
    EXPECT_EQ(m_api->DVBR_SendData("t", 0, 0, nullptr, kCwMaxMessageSize - 16 - 27, &byte, 1), paramErr);
    EXPECT_EQ(m_api->DVBR_SendData("t", 0, 3, nullptr, 0, nullptr, 1), paramErr);
    EXPECT_EQ(m_api->DVBR_SendData(nullptr, 0, 0, nullptr, 0, nullptr, 1), paramErr);
    // Lets anything that was queued in spite of the refusal reach the world before the check.
    Passes();
    EXPECT_TRUE(m_peerWorld.Data().empty());
}

TEST_F(PlPeer, PostRepliesReachTheCallbackUntilTheLastOne)
{
    // Status 1 says that more will follow and 0 ends the exchange, so the third reply must not be
    // heard.
    m_peerWorld.SetPostReplies("clock", { { 1, Text("12:00") }, { 0, Text("12:01") }, { 0, Text("late") } });
    PostSeenRec seen;
    seen.replyLength = 5;
    Bytes const three = Text("abc");
    ASSERT_EQ(m_api->DVBR_SendPost("clock", 3, three.data(), RecordPost, reinterpret_cast<BrmRefCon>(&seen)), noErr);
    ASSERT_TRUE(PumpFor([&] { return seen.statuses.size() == 2; }));
    // The wait ended at the second reply; these passes give the third one its chance to arrive.
    Passes();
    EXPECT_EQ(seen.statuses, (std::vector<int32_t> { 1, 0 }));
    Bytes first = Text("12:00");
    first.resize(5 + 256, 0); // Zeros past the reply's end.
    EXPECT_EQ(seen.replies[0], first);

    ASSERT_EQ(m_peerWorld.Posts().size(), 1u);
    auto const& post = m_peerWorld.Posts()[0];
    EXPECT_NE(post.id, 0u);
    // 43 bytes (the frame pads them with zeros): name, id, length 3, the data, two zeros.
    Bytes expect = Text("clock");
    expect.resize(32, 0);
    // The id and then the length 3, high bytes first, the length in two bytes.
    expect.insert(expect.end(), { uint8_t(post.id >> 24), uint8_t(post.id >> 16), uint8_t(post.id >> 8), uint8_t(post.id), 0, 3 });
    expect.insert(expect.end(), three.begin(), three.end());
    expect.insert(expect.end(), 2, 0);
    ASSERT_EQ(expect.size(), 43u);
    ASSERT_GE(post.payload.size(), 43u);
    EXPECT_EQ(Bytes(post.payload.begin(), post.payload.begin() + 43), expect);
    // The registration ended with the first status 0: a reply with its id is ignored.
    EXPECT_EQ(plugins::PlProcessPostRes(post.id, 0, nullptr), 0);
    // An id that belongs to no post gets the same 0.
    EXPECT_EQ(plugins::PlProcessPostRes(0xDEAD, 1, nullptr), 0);

    EXPECT_EQ(m_api->DVBR_SendPost(nullptr, 0, nullptr, RecordPost, 0), paramErr);
    Passes();
    EXPECT_EQ(m_peerWorld.Posts().size(), 1u);
}

TEST_F(PlPeer, DataPassStopsAtTheFirstNonZeroAnswer)
{
    // Plugin a keeps its answer of 0 and passes the message on; b answers 7, so c hears nothing.
    PeerControl(m_b)->dataPassResult = 7;
    Bytes const data = Text("move e2e4");
    Incoming("game", data);
    for (auto const& so : { m_a, m_b }) {
        SCOPED_TRACE(so);
        PeerControlRec const* c = PeerControl(so);
        ASSERT_EQ(c->dataPasses, 1);
        EXPECT_EQ(c->lastFrom, 2u);
        EXPECT_STREQ(c->lastType, "game");
        EXPECT_EQ(c->lastLength, data.size());
        EXPECT_EQ(Bytes(c->lastData, c->lastData + data.size()), data);
    }
    EXPECT_EQ(PeerControl(m_c)->dataPasses, 0);

    // A plugin that throws is logged and the next one still hears; a refusal is ordinary data.
    std::strcpy(PeerControl(m_a)->throwOn, "DataPass");
    Incoming("DVBR_PeerRejct", {});
    EXPECT_TRUE(Logged(m_window, "*** Exception during plugin data processing"));
    // One call from the first message and one from this, although a threw before b's turn.
    EXPECT_EQ(PeerControl(m_b)->dataPasses, 2);
    EXPECT_STREQ(PeerControl(m_b)->lastType, "DVBR_PeerRejct");
}

TEST_F(PlPeer, HostileDataMessagesReachNoPlugin)
{
    // A length past the payload.
    Bytes p = testsupport::WorldDataPayload("game", 2, Text("short"));
    // The length fills bytes 20 to 23, after the type, the flag and the count. This is its low
    // byte, raised from 5 to 200.
    p[23] = 200;
    Deliver("Data", p);
    // A peer request too short for its address record.
    Incoming("DVBR_ReqPeer", Bytes(135, 0));
    // A request for a peer type no plugin has, and an empty one.
    Incoming("DVBR_ReqPeer", AddressRecord(0x7F000001, 9, "go"));
    Incoming("DVBR_ReqPeer", AddressRecord(0x7F000001, 9, ""));
    Passes();
    for (auto const& so : { m_a, m_b, m_c }) {
        EXPECT_EQ(PeerControl(so)->dataPasses, 0);
        EXPECT_EQ(PeerControl(so)->peerReqs, 0);
    }
    // Such requests do not even get a refusal.
    EXPECT_TRUE(m_peerWorld.Data().empty());
    EXPECT_EQ(plugins::PlPeerChannelCount(), 0u);
}

TEST_F(PlPeer, AnAcceptedRequestOpensAChannelThatPingsAndDelivers)
{
    UdpPeer far;
    // Set before the request is delivered, because the plugin is asked while it is handled.
    PeerControl(m_a)->accept = 1;
    Incoming("DVBR_ReqPeer", AddressRecord(0x7F000001, far.Port(), "chess"));
    ASSERT_EQ(PeerControl(m_a)->peerReqs, 1);
    EXPECT_EQ(PeerControl(m_c)->peerReqs, 0); // The first plugin of the type takes it.
    // Accepting does two things: the answer goes out through the world, and the listener asks the
    // world for its outside address with one PING.
    ASSERT_TRUE(PumpFor([&] { return Sent("DVBR_PeerAcpt").size() == 1 && m_peerWorld.Pings() == 1; }));

    auto const accept = Sent("DVBR_PeerAcpt")[0];
    // The answer goes to the user who asked and nobody else.
    EXPECT_EQ(accept.recipients, std::vector<uint32_t> { 2 });
    ASSERT_EQ(accept.data.size(), 136u);
    EXPECT_EQ(Be32(accept.data, 0), 0x7F000001u); // The chat connection's own address, not 0.0.0.0.
    EXPECT_EQ(uint16_t((accept.data[4] << 8) | accept.data[5]), ListenerPort());
    EXPECT_STREQ(reinterpret_cast<char const*>(accept.data.data() + 6), "chess");

    // A new channel pings the far side without waiting to be spoken to.
    EXPECT_EQ(PeerMessage(far), Text("ping"));
    uint16_t const port = ListenerPort();
    // A "ping" is answered, a "pong" dropped; five bytes that begin with "ping" are the plugin's.
    ASSERT_TRUE(far.SendTo(port, testsupport::UdpWholeRecord(0, Text("ping"))));
    std::optional<Bytes> answer;
    // Asks with a wait of 0, since the client runs on this same thread and a blocking receive
    // would keep it from answering.
    ASSERT_TRUE(PumpFor([&] { return (answer = PeerMessage(far, 0)).has_value(); }));
    EXPECT_EQ(*answer, Text("pong"));
    ASSERT_TRUE(far.SendTo(port, testsupport::UdpWholeRecord(1, Text("pong"))));
    ASSERT_TRUE(far.SendTo(port, testsupport::UdpWholeRecord(2, Text("pingX"))));
    // A count of 1 also shows that the "ping" and the "pong" sent before this message did not
    // reach the plugin.
    ASSERT_TRUE(PumpFor([&] { return PeerControl(m_a)->peerRecvs == 1; }));
    EXPECT_EQ(PeerControl(m_a)->recvLength, 5u);
    EXPECT_EQ(Bytes(PeerControl(m_a)->recv, PeerControl(m_a)->recv + 5), Text("pingX"));
    EXPECT_EQ(PeerControl(m_a)->peerUser, 2u);

    Bytes const long_ = Pattern(3000, 9);
    // The parts go out in the order 1, 2, 0, so the message can be put together only after its
    // first part comes last.
    auto parts = testsupport::UdpFragments(3, long_);
    for (size_t i : { 1u, 2u, 0u })
        ASSERT_TRUE(far.SendTo(port, parts[i]));
    ASSERT_TRUE(PumpFor([&] { return PeerControl(m_a)->peerRecvs == 2; }));
    EXPECT_EQ(Bytes(PeerControl(m_a)->recv, PeerControl(m_a)->recv + 3000), long_);
}

TEST_F(PlPeer, ARequestCarriesTheAddressThePongGave)
{
    m_peerWorld.SetPongAddress(0xC0000209, 4000); // 192.0.2.9
    EXPECT_EQ(m_api->DVBR_PrepP2P(), noErr);
    // The second call finds the preparation begun and answers 1; the ping count below stays at 1.
    EXPECT_EQ(m_api->DVBR_PrepP2P(), 1);
    ASSERT_TRUE(PumpFor([&] {
        char text[16];
        uint32_t a = 0;
        uint16_t p = 0;
        // The address is in network byte order and needs ntohl; the port is usable as it comes.
        return NwGetIPAddress(plugins::PlPeerListener(), text, &a, &p) == noErr && ntohl(a) == 0xC0000209;
    }));
    ASSERT_EQ(m_api->DVBR_OpenPeerChannel(2, "chess"), noErr);
    ASSERT_TRUE(PumpFor([&] { return Sent("DVBR_ReqPeer").size() == 1; }));
    auto const request = Sent("DVBR_ReqPeer")[0];
    EXPECT_EQ(request.recipients, std::vector<uint32_t> { 2 });
    ASSERT_EQ(request.data.size(), 136u);
    EXPECT_EQ(Be32(request.data, 0), 0xC0000209u);
    EXPECT_EQ(uint16_t((request.data[4] << 8) | request.data[5]), 4000);
    EXPECT_EQ(m_peerWorld.Pings(), 1);

    // The accept opens the channel and tells the plugin; the channel takes data by its id.
    UdpPeer far;
    Incoming("DVBR_PeerAcpt", AddressRecord(0x7F000001, far.Port(), "chess"));
    ASSERT_EQ(PeerControl(m_a)->peerAcpts, 1);
    uint32_t const channel = PeerControl(m_a)->channel;
    ASSERT_NE(plugins::PlPeerChannel(channel), nullptr);
    EXPECT_EQ(PeerMessage(far), Text("ping"));
    // With the sender paused, the first message stays queued, so the later calls meet a channel
    // that has data waiting.
    net::PauseUdpSender(plugins::PlPeerListener(), true);
    Bytes const m = Text("e4");
    EXPECT_EQ(m_api->DVBR_SendPeerData(channel, 2, m.data(), 1), noErr);
    // With 1 as the last argument the call is turned away with 36 while a message waits; 2 and 3
    // are taken.
    EXPECT_EQ(m_api->DVBR_SendPeerData(channel, 2, m.data(), 1), 36);
    EXPECT_EQ(m_api->DVBR_SendPeerData(channel, 2, m.data(), 2), noErr);
    EXPECT_EQ(m_api->DVBR_SendPeerData(channel, 2, m.data(), 3), noErr);
    // Neither a neighbouring id nor an arbitrary one names a channel.
    EXPECT_EQ(m_api->DVBR_SendPeerData(channel + 1, 2, m.data(), 2), paramErr);
    EXPECT_EQ(m_api->DVBR_SendPeerData(0x12345678, 2, m.data(), 2), paramErr);
    net::PauseUdpSender(plugins::PlPeerListener(), false);
    // Three calls returned noErr but two messages arrive, so one accepted message gave way without
    // an error. The bytes are equal, so this does not tell which.
    EXPECT_EQ(PeerMessage(far), m);
    EXPECT_EQ(PeerMessage(far), m);
    EXPECT_FALSE(far.Receive(50));

    // One accept per request: a second one opens nothing.
    Incoming("DVBR_PeerAcpt", AddressRecord(0x7F000001, far.Port(), "chess"));
    EXPECT_EQ(PeerControl(m_a)->peerAcpts, 1);
}

TEST_F(PlPeer, ARefusedRequestIsAnsweredOnceAndLeavesNoChannel)
{
    UdpPeer far;
    Incoming("DVBR_ReqPeer", AddressRecord(0x7F000001, far.Port(), "chess"));
    // The accept field is still 0 here: the plugin is asked and refuses.
    ASSERT_EQ(PeerControl(m_a)->peerReqs, 1);
    ASSERT_TRUE(PumpFor([&] { return Sent("DVBR_PeerRejct").size() == 1; }));
    // Further passes, so that a second refusal would be counted.
    Passes();
    auto const refusal = Sent("DVBR_PeerRejct");
    ASSERT_EQ(refusal.size(), 1u);
    EXPECT_EQ(refusal[0].recipients, std::vector<uint32_t> { 2 });
    EXPECT_TRUE(refusal[0].data.empty());
    EXPECT_TRUE(Sent("DVBR_PeerAcpt").empty());
    EXPECT_EQ(plugins::PlPeerChannelCount(), 0u);
    // Its address reaches no plugin now.
    ASSERT_TRUE(far.SendTo(ListenerPort(), testsupport::UdpWholeRecord(0, Text("hello"))));
    Passes();
    EXPECT_EQ(PeerControl(m_a)->peerRecvs, 0);
}

TEST_F(PlPeer, StrangersCannotSteerChannelsOrOurAddress)
{
    UdpPeer far;
    // An accept for a request never made.
    Incoming("DVBR_PeerAcpt", AddressRecord(0x7F000001, far.Port(), "chess"));
    EXPECT_EQ(PeerControl(m_a)->peerAcpts, 0);
    EXPECT_EQ(plugins::PlPeerChannelCount(), 0u);
    // No channel means no ping to the address that the accept named.
    EXPECT_FALSE(far.Receive(50));

    // A "PONG" from anyone but the server, and a short one from the server, change nothing.
    m_peerWorld.SetPongAddress(0xC0000209, 4000, 9);
    // The world's answer is cut to 9 bytes, one short of the 10 that a full "PONG" takes.
    EXPECT_EQ(m_api->DVBR_PrepP2P(), noErr);
    ASSERT_TRUE(PumpFor([&] { return m_peerWorld.Pings() == 1; }));
    Bytes pong = Text("PONG");
    pong.insert(pong.end(), { 198, 51, 100, 1, 0x10, 0 });
    ASSERT_TRUE(far.SendTo(ListenerPort(), pong));
    Passes();
    char text[16];
    uint32_t address = 0;
    uint16_t port = 0;
    ASSERT_EQ(NwGetIPAddress(plugins::PlPeerListener(), text, &address, &port), noErr);
    // Still the local address; neither answer replaced it.
    EXPECT_STREQ(text, "127.0.0.1");

    // Requests from one user are answered a few times a minute.
    PeerControl(m_a)->accept = 1;
    for (int i = 0; i < 7; ++i)
        Incoming("DVBR_ReqPeer", AddressRecord(0x7F000001, far.Port(), "chess"));
    // Of the seven requests the first five reach the plugin and the last two are dropped.
    EXPECT_EQ(PeerControl(m_a)->peerReqs, 5);
}

TEST_F(PlPeer, AWindowsChannelsCloseWithIt)
{
    UdpPeer far;
    PeerControl(m_a)->accept = 1;
    Incoming("DVBR_ReqPeer", AddressRecord(0x7F000001, far.Port(), "chess"));
    ASSERT_EQ(plugins::PlPeerChannelCount(), 1u);
    // Read before the window closes, so that the late datagram goes to the port the channel used.
    uint16_t const port = ListenerPort();
    ASSERT_EQ(CwClose(m_window), noErr);
    // The window is gone, so the fixture must not keep pointing at it.
    m_window = nullptr;
    EXPECT_EQ(plugins::PlPeerChannelCount(), 0u);
    // A datagram for it now is a stranger's.
    ASSERT_TRUE(far.SendTo(port, testsupport::UdpWholeRecord(1, Text("late"))));
    // Heartbeat needs a window, so the network is driven directly to let the datagram be read.
    for (int i = 0; i < 20; ++i)
        (void)NwIdle(); // Ignored: nothing may reach the plugin.
    EXPECT_EQ(PeerControl(m_a)->peerRecvs, 0);
}

}
