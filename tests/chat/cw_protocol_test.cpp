// Framing, sending, the receive loop and the dispatcher, against the test world on loopback.

#include "chat/cw_fixture.h"

#include "platform/memory/memory.h"

#include <zlib.h>

using testsupport::TestWorld;
using testsupport::WorldCode;
using testsupport::WorldFrame;
using testsupport::WorldMessageRec;

namespace {

// What the counting handlers saw.
struct SeenRec {
    // One record per handled message. The payload is kept with its padding, so a one-byte message
    // shows up here with four bytes.
    uint32_t code;
    std::vector<uint8_t> payload;
};
// Global because message handlers are plain functions with no state of their own. It outlives a
// single test, so SetUp clears it, and tests that loop over cases clear it again for each case.
std::vector<SeenRec> g_seen;

// A handler isn't told which code it was called for, so the code is baked in as a template
// argument and each instantiation records its own. The bytes are copied out, which lets a test
// inspect them after the pass has moved on to other messages.
template<uint32_t Code>
OSErr Record(CwInfoHdl, chat::PayloadReader& p)
{
    g_seen.push_back({ Code, std::vector<uint8_t>(p.Data(), p.Data() + p.Length()) });
    return noErr;
}

// The length comes from strlen, so the terminator is left out and text with an embedded zero would
// be cut there.
std::vector<uint8_t> Bytes(char const* text)
{
    return std::vector<uint8_t>(text, text + std::strlen(text));
}

// Joins whole frames back to back, as a stream would deliver them. No separator or padding is
// added, so each part must already end on a frame boundary.
std::vector<uint8_t> Concat(std::vector<std::vector<uint8_t>> const& parts)
{
    std::vector<uint8_t> out;
    for (auto const& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Each test starts with a window connected to m_world and with recording handlers in place for
// 'UsCt' and 'Room'. Sending tests let the bytes travel to the world and look at what it received.
// Most receiving tests skip the socket: Arrive queues bytes, Receive runs one pass, and g_seen
// shows what was dispatched.
class CwProtocolTest : public CwFixture {
protected:
    void SetUp() override
    {
        // The order matters: the base fixture comes first, the record is taken from the opened
        // window, and Connect needs that window. A fatal failure here keeps the test body from
        // running with a null record or connection.
        CwFixture::SetUp();
        g_seen.clear();
        ASSERT_TRUE(m_world.ok());
        m_window = Open();
        ASSERT_NE(m_window, nullptr);
        m_record = chat::RecordOf(m_window);
        ASSERT_EQ(Connect(m_window, m_world, false), noErr);
        ASSERT_NE((*m_record)->connection, nullptr);
    }

    // Hands bytes to the window's connection as if they had just been received (no socket).
    void Arrive(std::vector<uint8_t> const& bytes)
    {
        // Every byte must be taken; a partial take would leave a torn frame and make later checks
        // fail for the wrong reason.
        ASSERT_EQ(net::TakeReceivedBytes((*m_record)->connection, bytes.data(), uint32_t(bytes.size())),
            bytes.size());
    }

    // Runs exactly one pass of the receive loop. One pass may leave complete messages waiting, so
    // tests with several messages call this repeatedly.
    OSStatus Receive() { return chat::ReceiveMessages(m_record); }

    TestWorld m_world { false };
    WindowRef m_window = nullptr;
    CwInfoHdl m_record = nullptr;
    HandlerSwap m_usct { WorldCode("UsCt"), Record<WorldCode("UsCt")> };
    HandlerSwap m_room { WorldCode("Room"), Record<WorldCode("Room")> };
};

// ---- Sending ---------------------------------------------------------------------------------

TEST_F(CwProtocolTest, FramesArePaddedToSixteenBytes)
{
    struct Case {
        uint32_t payload;
        uint32_t frame;
    };
    // The frame is the 12-byte header plus the payload, rounded up to a multiple of 16. For
    // example, 12 + 4 = 16 needs no padding, 12 + 5 = 17 becomes 32, and 12 + 1500 = 1512 becomes
    // 1520.
    Case const cases[] = { { 0, 16 }, { 4, 16 }, { 5, 32 }, { 176, 192 }, { 1500, 1520 } };
    for (Case const& c : cases) {
        std::vector<uint8_t> payload(c.payload, 0xA5);
        ASSERT_EQ(cwSend(m_record, WorldCode("Talk"), payload.data(), c.payload, 1), noErr);
    }
    // All the sends are queued first and pumped together, so the world's list is in sending order
    // and index i belongs to case i.
    ASSERT_TRUE(Pump(m_window, m_world, [&] { return m_world.Received().size() == std::size(cases); }));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].payload);
        WorldMessageRec const& m = m_world.Received()[i];
        EXPECT_EQ(m.code, WorldCode("Talk"));
        EXPECT_FALSE(m.compressed);
        EXPECT_EQ(m.frameLength, cases[i].frame);
        // The world reports the payload as framed, padding included, so its size is the frame less
        // the 12-byte header.
        ASSERT_EQ(m.payload.size(), cases[i].frame - 12);
        for (size_t b = 0; b < m.payload.size(); ++b)
            ASSERT_EQ(m.payload[b], b < cases[i].payload ? 0xA5 : 0) << b; // Padding is zero.
    }
}

TEST_F(CwProtocolTest, PingIsAnsweredWithAnEmptyPong)
{
    Arrive(WorldFrame(WorldCode("Ping"), {}));
    EXPECT_EQ(Receive(), noErr);
    ASSERT_TRUE(Pump(m_window, m_world, [&] { return !m_world.Received().empty(); }));
    WorldMessageRec const& m = m_world.Received()[0];
    EXPECT_EQ(m.code, WorldCode("Pong"));
    EXPECT_EQ(m.frameLength, 16u);
    // An empty payload still fills a 16-byte frame, which leaves four zero bytes behind the
    // header.
    EXPECT_EQ(m.payload, std::vector<uint8_t>(4, 0));
}

TEST_F(CwProtocolTest, CompressionNeedsCapabilityPermissionAndSize)
{
    struct Case {
        uint16_t caps;
        uint8_t allow;
        uint32_t length;
        bool compressed;
    };
    // All eight combinations of the three conditions. The lengths sit on either side of the
    // threshold: 1500 bytes go out plain even when compression is allowed, and 1501 is the first
    // length that is compressed.
    std::vector<Case> cases;
    for (uint16_t caps : { 0, 1 })
        for (uint8_t allow : { 0, 1 })
            for (uint32_t length : { 1500u, 1501u })
                cases.push_back({ caps, allow, length, caps == 1 && allow == 1 && length == 1501 });
    std::vector<uint8_t> payload(1501);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = uint8_t(i * 7 / 13);
    // The capability is changed before each send while nothing is pumped in between, so the test
    // also relies on cwSend making its choice during the call and not when the bytes leave.
    for (Case const& c : cases) {
        (*m_record)->serverCaps = c.caps;
        ASSERT_EQ(cwSend(m_record, WorldCode("Data"), payload.data(), c.length, c.allow), noErr);
    }
    ASSERT_TRUE(Pump(m_window, m_world, [&] { return m_world.Received().size() == cases.size(); }));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "caps " << cases[i].caps << " allow " << int(cases[i].allow) << " length "
                                        << cases[i].length);
        WorldMessageRec const& m = m_world.Received()[i];
        EXPECT_EQ(m.compressed, cases[i].compressed);
        std::vector<uint8_t> sent(payload.begin(), payload.begin() + cases[i].length);
        std::vector<uint8_t> got = m.payload;
        // Plain payloads arrive with padding and must be cut to the sent length. Compressed ones
        // arrive inflated to their exact size and are compared as they are, so extra bytes would
        // be caught.
        if (!m.compressed)
            got.resize(cases[i].length); // Drop the padding.
        EXPECT_EQ(got, sent);
        if (m.compressed) {
            // Sent plain, 1501 bytes would need a 1520-byte frame, so staying below 1500 shows
            // that compression really saved space.
            EXPECT_LT(m.frameLength, 1500u);
        }
    }
}

TEST_F(CwProtocolTest, SendingWithoutAConnectionIsAParameterError)
{
    // The window and its record stay alive; only the connection goes. Both ways in, by record and
    // by window, must then refuse with an error.
    chat::CwDropConnection(m_record);
    uint8_t byte = 1;
    EXPECT_EQ(cwSend(m_record, WorldCode("Talk"), &byte, 1, 1), paramErr);
    EXPECT_EQ(CwExSend(m_window, WorldCode("Talk"), &byte, 1, 1), paramErr);
}

// ---- Receiving -------------------------------------------------------------------------------

TEST_F(CwProtocolTest, AFrameSplitAtEveryByteIsDispatchedOnceWhole)
{
    // 21 bytes of text and the 12-byte header make 33, padded to 48, so the loop tries splits 1 to
    // 47. They cover a cut inside the header, right after it, inside the text and inside the
    // padding.
    std::vector<uint8_t> frame = WorldFrame(WorldCode("UsCt"), Bytes("twenty-one bytes long"));
    for (size_t split = 1; split < frame.size(); ++split) {
        SCOPED_TRACE(split);
        g_seen.clear();
        Arrive(std::vector<uint8_t>(frame.begin(), frame.begin() + split));
        ASSERT_EQ(Receive(), noErr);
        // An incomplete frame is no error: the pass returns noErr, dispatches nothing and keeps
        // the bytes for the next one.
        EXPECT_TRUE(g_seen.empty());
        if (split > 12) { // The header stays as received.
            EXPECT_EQ(std::memcmp(*(*m_record)->receiveBuffer, frame.data(), 12), 0);
        }
        Arrive(std::vector<uint8_t>(frame.begin() + split, frame.end()));
        ASSERT_EQ(Receive(), noErr);
        ASSERT_EQ(g_seen.size(), 1u);
        EXPECT_EQ(g_seen[0].payload, std::vector<uint8_t>(frame.begin() + 12, frame.end()));
        // Nothing may be left over, since the next split reuses the same connection and buffer and
        // would otherwise start out of step.
        EXPECT_EQ((*m_record)->receivedCount, 0u);
    }
}

TEST_F(CwProtocolTest, MoreMessagesInOnePassOnlyWhileMoreThan144BytesRemain)
{
    struct Case {
        int messages;        // 16-byte messages arriving together.
        std::vector<int> perPass;
    };
    // Each pass handles one message, then goes on only while more than 144 bytes remain. With 11
    // messages (176 bytes), 160 remain after the first, so a second follows; 144 remain then, and
    // the pass stops. With 14 (224 bytes), five are handled before 144 is reached. From there on
    // it is one per pass.
    Case const cases[] = {
        { 1, { 1 } },
        { 3, { 1, 1, 1 } },
        { 10, { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 } },
        { 11, { 2, 1, 1, 1, 1, 1, 1, 1, 1, 1 } },
        { 14, { 5, 1, 1, 1, 1, 1, 1, 1, 1, 1 } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.messages);
        g_seen.clear();
        std::vector<uint8_t> burst;
        for (int i = 0; i < c.messages; ++i) {
            std::vector<uint8_t> f = WorldFrame(WorldCode("UsCt"), { uint8_t(i) });
            burst.insert(burst.end(), f.begin(), f.end());
        }
        // The whole burst must arrive before the first pass, because the number handled depends on
        // how many bytes are waiting.
        Arrive(burst);
        size_t before = 0;
        for (int expected : c.perPass) {
            ASSERT_EQ(Receive(), noErr);
            EXPECT_EQ(g_seen.size() - before, size_t(expected));
            before = g_seen.size();
        }
        // The listed passes must use up the burst exactly; a remainder would mean that the counts
        // above don't add up.
        EXPECT_EQ((*m_record)->receivedCount, 0u);
        for (size_t i = 0; i < g_seen.size(); ++i)
            EXPECT_EQ(g_seen[i].payload[0], i); // In order.
    }
}

TEST_F(CwProtocolTest, CompressedMessagesAreInflatedForTheirHandler)
{
    // 5000 bytes repeating every 251 values compress well, and as 251 is no power of two, a block
    // copied to the wrong offset is likely to show.
    std::vector<uint8_t> big(5000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint8_t(i % 251);
    Arrive(testsupport::WorldCompressedFrame(WorldCode("Room"), big));
    ASSERT_EQ(Receive(), noErr);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].code, WorldCode("Room"));
    EXPECT_EQ(g_seen[0].payload, big); // Exactly the inflated bytes, no stale tail.
}

// Each malformed input: its log line, whether the connection survives, and that the well-formed
// message behind it (when it survives) is still handled.
struct FaultCase {
    char const* name;
    std::vector<uint8_t> bytes;
    char const* log;        // Expected log line, or null for none.
    // True when the framing itself is broken, so the start of the next message can't be known. A
    // bad body inside a sound frame can be skipped, and the connection lives on.
    bool connectionEnds;
};

std::vector<FaultCase> FaultCases()
{
    using namespace testsupport;
    std::vector<uint8_t> tiny = WorldFrame(WorldCode("UsCt"), {});
    // The lengths each probe one rule: 0, 12 and 15 are below the 16-byte minimum, 17 and 40 are
    // no multiple of 16, and 0xFFFFFFF0 and 8 MB + 16 are multiples that exceed the bound. The
    // compressed cases have valid frames but a claimed size that the data doesn't meet, such as
    // 3000 bytes behind a claim of 2999.
    return {
        { "wrong_magic", WorldWrongMagicFrame(WorldCode("UsCt"), {}),
            "*** Data stream out of sync, terminating conection", true },
        { "declared_0", WorldFrameDeclaring(WorldCode("UsCt"), {}, 0),
            "*** Data stream out of sync, terminating conection", true },
        { "declared_12", WorldFrameDeclaring(WorldCode("UsCt"), {}, 12),
            "*** Data stream out of sync, terminating conection", true },
        { "declared_15", WorldFrameDeclaring(WorldCode("UsCt"), {}, 15),
            "*** Data stream out of sync, terminating conection", true },
        // Totals off the 16-byte grid would put the next header at an odd address.
        { "declared_17", WorldFrameDeclaring(WorldCode("UsCt"), {}, 17),
            "*** Data stream out of sync, terminating conection", true },
        { "declared_40", WorldFrameDeclaring(WorldCode("UsCt"), std::vector<uint8_t>(30, 1), 40),
            "*** Data stream out of sync, terminating conection", true },
        { "declared_huge", WorldFrameDeclaring(WorldCode("UsCt"), {}, 0xFFFFFFF0u),
            "*** Data stream out of sync, terminating conection", true },
        { "declared_over_bound", WorldFrameDeclaring(WorldCode("UsCt"), {}, (8u << 20) + 16),
            "*** Data stream out of sync, terminating conection", true },
        { "bad_zlib", WorldBadZlibFrame(WorldCode("Room"), 100), "*** failed to decompress message", false },
        { "huge_uncompressed", WorldBadZlibFrame(WorldCode("Room"), 0xFFFFFFFFu), "*** failed to decompress message",
            false },
        { "inflates_past_declared", WorldCompressedFrame(WorldCode("Room"), std::vector<uint8_t>(3000, 7), 2999),
            "*** failed to decompress message", false },
        { "declared_zero_uncompressed", WorldCompressedFrame(WorldCode("Room"), std::vector<uint8_t>(40, 7), 0),
            "*** failed to decompress message", false },
        { "unknown_code", WorldFrame(WorldCode("Zzzz"), { 1, 2, 3 }), nullptr, false },
    };
}

TEST_F(CwProtocolTest, MalformedInputHasItsErrorAndLosesNothingElse)
{
    for (FaultCase const& c : FaultCases()) {
        SCOPED_TRACE(c.name);
        // A case that ends the connection leaves none for the next one, so it is opened again
        // here; surviving connections are reused.
        if (!(*m_record)->connection) {
            ASSERT_EQ(Connect(m_window, m_world, false), noErr);
        }
        g_seen.clear();
        // The log keeps lines from earlier cases, so only those added after this point are
        // compared.
        size_t linesBefore = LogLines(m_window).size();
        // Enough well-formed messages behind the bad one that the loop would go on to them.
        std::vector<uint8_t> after;
        for (int i = 0; i < 12; ++i) {
            std::vector<uint8_t> f = WorldFrame(WorldCode("UsCt"), { uint8_t(i) });
            after.insert(after.end(), f.begin(), f.end());
        }
        Arrive(Concat({ c.bytes, after }));
        // Twenty passes are more than enough: 12 messages are 192 bytes, so the first pass takes
        // several, and the last nine go one per pass. Passes after the connection has ended must
        // return noErr too.
        for (int pass = 0; pass < 20; ++pass)
            ASSERT_EQ(Receive(), noErr);
        std::vector<std::string> lines = LogLines(m_window);
        std::vector<std::string> added;
        for (size_t i = std::min(linesBefore, lines.size()); i < lines.size(); ++i) {
            if (lines[i] != "Connection terminated") // The world state's clearing says so too.
                added.push_back(lines[i]);
        }
        if (c.log) {
            ASSERT_EQ(added.size(), 1u);
            EXPECT_EQ(added[0], c.log);
        } else {
            EXPECT_TRUE(added.empty());
        }
        // Holds for both outcomes: a surviving stream is read to its end, and a broken one has its
        // waiting bytes thrown away.
        EXPECT_EQ((*m_record)->receivedCount, 0u);
        if (c.connectionEnds) {
            EXPECT_EQ((*m_record)->connection, nullptr);
            EXPECT_TRUE(chat::AnyStatusShows("Connection terminated"));
            EXPECT_TRUE(g_seen.empty()); // Nothing behind a broken stream is believed.
        } else {
            EXPECT_NE((*m_record)->connection, nullptr);
            ASSERT_EQ(g_seen.size(), 12u);
            EXPECT_EQ(g_seen.back().payload[0], 11);
        }
        // A count left above zero would make the dispatcher take every later message for a nested
        // one and drop it.
        EXPECT_EQ((*m_record)->inDispatch, 0);
    }
}

uint64_t g_talks = 0;
uint32_t g_talkOrderBroken = 0;

// Each message carries its index, which must equal the number handled so far. Message 0 is
// expected at count 0, message 1 at count 1, so a lost, repeated or reordered message raises the
// error count.
OSErr CountTalk(CwInfoHdl, chat::PayloadReader& p)
{
    if (p.U32() != g_talks)
        ++g_talkOrderBroken;
    ++g_talks;
    return noErr;
}

TEST_F(CwProtocolTest, APingBehindAFloodIsAnsweredAheadOfItAndNoPassWorksThroughItAll)
{
    HandlerSwap talk { WorldCode("Talk"), CountTalk };
    g_talks = 0;
    g_talkOrderBroken = 0;
    // Each payload is 4 + 1 + 5 = 10 bytes, so a frame takes 32 and the flood about 1.6 MB ahead
    // of the single ping.
    constexpr uint32_t kFlood = 50000;
    for (uint32_t i = 0; i < kFlood; ++i) {
        std::vector<uint8_t> payload;
        testsupport::WorldPutU32(payload, i);
        payload.push_back(5);
        payload.insert(payload.end(), { 'h', 'e', 'l', 'l', 'o' });
        m_world.Send(WorldCode("Talk"), payload);
    }
    m_world.Send(WorldCode("Ping"), {});
    // The largest value stands for "no answer yet". If no pong ever came, it would stay and fail
    // the upper bound checked below.
    uint64_t talksAtPong = UINT64_MAX;
    uint64_t mostInAPass = 0;
    // With 5000 passes for 50000 messages, a pass must handle ten on average. The limit also ends
    // the test if the stream stalls.
    for (int pass = 0; pass < 5000 && g_talks < kFlood; ++pass) {
        m_world.Poll();
        ASSERT_EQ(NwIdle(), noErr);
        uint64_t const before = g_talks;
        ASSERT_EQ(Receive(), noErr);
        mostInAPass = std::max(mostInAPass, g_talks - before);
        // The world was polled before this pass's Receive, so the talks that count are those
        // handled before the pass, not after it.
        if (talksAtPong == UINT64_MAX && !m_world.Received().empty())
            talksAtPong = before;
    }
    EXPECT_EQ(g_talks, kFlood);
    EXPECT_EQ(g_talkOrderBroken, 0u);
    // The other side of the bargain: a large backlog is worked off faster, but one pass stays
    // bounded, so the caller gets control back.
    EXPECT_LE(mostInAPass, uint64_t(kCwMaxMessagesPerPass));
    // Answered once, before the flood was worked through: the world hears within the passes it
    // takes to read the flood, not those it takes to handle it.
    ASSERT_EQ(m_world.Received().size(), 1u);
    EXPECT_EQ(m_world.Received()[0].code, WorldCode("Pong"));
    EXPECT_LE(talksAtPong, 5000u);
    // The answered frame itself is passed over in its turn, and nothing is answered twice.
    for (int pass = 0; pass < 3; ++pass) {
        m_world.Poll();
        ASSERT_EQ(NwIdle(), noErr);
        ASSERT_EQ(Receive(), noErr);
    }
    EXPECT_EQ((*m_record)->receivedCount, 0u);
    EXPECT_EQ(m_world.Received().size(), 1u);
}

TEST_F(CwProtocolTest, AZipBombInflatesNoFurtherThanOneBytePastItsClaim)
{
    // 8 MB of zeros in about 8 KB, claiming 1,000 bytes.
    Arrive(testsupport::WorldCompressedFrame(WorldCode("Room"), std::vector<uint8_t>(8u << 20, 0), 1000));
    ASSERT_EQ(Receive(), noErr);
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(LogLines(m_window).back(), "*** failed to decompress message");
    // The claim is 1000 bytes, and room for one more is enough to notice that the data runs past
    // it. Inflating all 8 MB first and comparing afterwards would break this bound.
    EXPECT_LE((*m_record)->scratchSize, 1001u);
    EXPECT_LE(GetHandleSize((*m_record)->scratchBuffer), Size(1001));
    EXPECT_NE((*m_record)->connection, nullptr);
}

TEST_F(CwProtocolTest, AHugeDeclaredLengthDoesNotMakeTheBufferGrow)
{
    // A header that promises the largest allowed message, then a trickle: the loop waits, and the
    // buffer holds only what arrived.
    std::vector<uint8_t> head = testsupport::WorldFrameDeclaring(WorldCode("UsCt"), {}, 8u << 20);
    Arrive(head);
    ASSERT_EQ(Receive(), noErr);
    EXPECT_EQ((*m_record)->receivedCount, 16u);
    EXPECT_LE(GetHandleSize((*m_record)->receiveBuffer), Size(kCwReceiveBufferSize));
    EXPECT_TRUE(g_seen.empty());
}

TEST_F(CwProtocolTest, AMessageLargerThanTheReceiveBufferArrivesWhole)
{
    // Larger than the buffer's initial size, so the buffer has to grow while the message comes in.
    // The small 'Room' frame behind it shows that the stream is still in step afterwards.
    std::vector<uint8_t> payload(kCwReceiveBufferSize + 20000);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = uint8_t(i * 7 + 3);
    std::vector<uint8_t> frame = Concat({ WorldFrame(WorldCode("UsCt"), payload), WorldFrame(WorldCode("Room"), { 9 }) });
    for (size_t at = 0; at < frame.size(); at += 7000) {
        Arrive(std::vector<uint8_t>(frame.begin() + at, frame.begin() + std::min(frame.size(), at + 7000)));
        ASSERT_EQ(Receive(), noErr);
    }
    // One more pass for the small frame: its 16 bytes are too few for the pass that finishes the
    // large message to go on to it.
    ASSERT_EQ(Receive(), noErr);
    ASSERT_EQ(g_seen.size(), 2u);
    // The recorded payload may end in padding, so only the length that was sent is compared.
    EXPECT_EQ(std::vector<uint8_t>(g_seen[0].payload.begin(), g_seen[0].payload.begin() + payload.size()), payload);
    EXPECT_EQ(g_seen[1].code, WorldCode("Room"));
    EXPECT_EQ((*m_record)->receivedCount, 0u);
}

// ---- Dispatch guards -------------------------------------------------------------------------

OSErr Throws(CwInfoHdl, chat::PayloadReader& p)
{
    p.Skip(p.Length() + 1); // Past the end: the bounded reader throws.
    return noErr;
}

TEST_F(CwProtocolTest, AThrowingHandlerIsLoggedWithItsGuardAndTheNextMessageIsHandled)
{
    struct Case {
        char const* code;
        char const* log;
    };
    // The first two codes have a guard text of their own, which is logged; the third falls back to
    // the general line. In each case the exception must stop there and not reach the caller.
    Case const cases[] = {
        { "LMsg", "*** Exception processing log message" },
        { "SNme", "*** Exception processing site name" },
        { "Kill", "*** Exception processing server message" }, // No guard: the receive loop catches it.
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.code);
        g_seen.clear();
        // Built from text at run time, first character in the highest byte. The casts to uint8_t
        // keep a negative char from spreading its sign into the other bytes.
        uint32_t code = (uint32_t(uint8_t(c.code[0])) << 24) | (uint32_t(uint8_t(c.code[1])) << 16)
            | (uint32_t(uint8_t(c.code[2])) << 8) | uint8_t(c.code[3]);
        HandlerSwap swap(code, Throws);
        std::vector<uint8_t> burst = WorldFrame(code, Bytes("boom"));
        for (int i = 0; i < 10; ++i) {
            std::vector<uint8_t> f = WorldFrame(WorldCode("UsCt"), { uint8_t(i) });
            burst.insert(burst.end(), f.begin(), f.end());
        }
        Arrive(burst);
        ASSERT_EQ(Receive(), noErr);
        ASSERT_FALSE(LogLines(m_window).empty());
        EXPECT_EQ(LogLines(m_window).back(), c.log);
        EXPECT_EQ((*m_record)->inDispatch, 0);
        // Behind the failed message 160 bytes remain, more than 144, so this pass must still
        // handle one 'UsCt'. The nine others follow one per pass.
        EXPECT_GE(g_seen.size(), 1u); // The loop went on in the same pass.
        for (int pass = 0; pass < 12; ++pass)
            ASSERT_EQ(Receive(), noErr);
        EXPECT_EQ(g_seen.size(), 10u);
    }
}

int g_nested = 0;

OSErr ReEnters(CwInfoHdl record, chat::PayloadReader&)
{
    ++g_nested;
    // A nested event loop inside a handler: the nested receive leaves the bytes alone, and a
    // message dispatched meanwhile is dropped.
    EXPECT_EQ(chat::ReceiveMessages(record), noErr);
    std::vector<uint8_t> frame = WorldFrame(WorldCode("UsCt"), { 0xEE });
    // The header is made by hand because the dispatcher is called directly, without the receive
    // loop that would normally read it from the stream.
    PrHeaderRec header { kPrMagic, uint32_t(frame.size()), WorldCode("UsCt") };
    EXPECT_EQ(cwProcessMessage(header, frame.data() + kPrHeaderSize, record), noErr);
    return noErr;
}

TEST_F(CwProtocolTest, ReEnteringTheDispatcherDropsTheMessageAndKeepsTheStream)
{
    HandlerSwap swap(WorldCode("Kill"), ReEnters);
    g_nested = 0;
    Arrive(Concat({ WorldFrame(WorldCode("Kill"), {}), WorldFrame(WorldCode("UsCt"), { 1 }) }));
    ASSERT_EQ(Receive(), noErr);
    ASSERT_EQ(Receive(), noErr);
    // Had the nested receive read the stream, the handler could have been entered again for the
    // same bytes.
    EXPECT_EQ(g_nested, 1);
    ASSERT_EQ(g_seen.size(), 1u); // Only the stream's own message, not the nested one.
    EXPECT_EQ(g_seen[0].payload[0], 1);
}

// Ends the connection and reports it by an error, which the loop has to hand on to its caller.
OSErr Gate(CwInfoHdl record, chat::PayloadReader&)
{
    chat::CwDropConnection(record);
    return kCwGateClosedErr;
}

OSErr Reconnects(CwInfoHdl record, chat::PayloadReader&);
// Lets Reconnects find the second world, since a handler gets no argument for it. It must be set
// before that handler runs.
TestWorld* g_second = nullptr;

// The harder variant: on return the record has a connection again, so checking for null isn't
// enough. The loop must notice that it is no longer the one the waiting bytes came from.
OSErr Reconnects(CwInfoHdl record, chat::PayloadReader&)
{
    chat::CwDropConnection(record);
    EXPECT_EQ(NwOpenEx("127.0.0.1", htons(g_second->Port()), false, chat::CwTakeConnection, chat::CwConnectionGone,
                  NwRefCon(record)),
        noErr);
    return noErr;
}

TEST_F(CwProtocolTest, AHandlerEndingOrReplacingTheConnectionStopsTheLoop)
{
    TestWorld second(false);
    g_second = &second;
    struct Case {
        char const* name;
        chat::MessageHandler handler;
        OSStatus result;
        bool connectedAfter;
    };
    Case const cases[] = {
        { "gate", Gate, kCwGateClosedErr, false },
        { "reconnect", Reconnects, noErr, true },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        if (!(*m_record)->connection) {
            ASSERT_EQ(Connect(m_window, m_world, false), noErr);
        }
        g_seen.clear();
        HandlerSwap swap(WorldCode("Rtng"), c.handler);
        std::vector<uint8_t> burst = WorldFrame(WorldCode("Rtng"), {});
        for (int i = 0; i < 12; ++i) {
            std::vector<uint8_t> f = WorldFrame(WorldCode("UsCt"), { uint8_t(i) });
            burst.insert(burst.end(), f.begin(), f.end());
        }
        // The 12 messages behind are enough for the pass to go on, so an empty g_seen proves that
        // it stopped because of the handler.
        Arrive(burst);
        EXPECT_EQ(Receive(), c.result);
        EXPECT_TRUE(g_seen.empty());
        EXPECT_EQ((*m_record)->receivedCount, 0u); // Nothing of the old stream is kept.
        EXPECT_EQ((*m_record)->connection != nullptr, c.connectedAfter);
        // A further pass must find nothing either, with no connection in one case and a fresh one
        // in the other.
        EXPECT_EQ(Receive(), noErr);
        EXPECT_TRUE(g_seen.empty());
        // Drops the connection to the second world, so that the next case would start on m_world
        // and nothing stays connected to a world about to be destroyed.
        chat::CwDropConnection(m_record);
    }
    g_second = nullptr;
}

// ---- The bounded reader --------------------------------------------------------------------------

TEST(CwPayloadReader, ReadsWithinThePayloadOnly)
{
    // Eleven bytes in all: a 16-bit number, a terminated string, two characters without a
    // terminator of their own, then a length byte of 3 with only two characters behind it.
    uint8_t const data[] = { 0x01, 0x02, 'a', 'b', 'c', 0, 'x', 'y', 3, 'p', 'q' };
    chat::PayloadReader r(data, sizeof data);
    EXPECT_EQ(r.U16(), 0x0102);
    char s[8];
    r.CString(s, sizeof s);
    EXPECT_STREQ(s, "abc");
    r.CString(s, 2); // No terminator before the payload's end: cut to fit, never read past it.
    EXPECT_STREQ(s, "x");
    EXPECT_EQ(r.Offset(), 11u);
    uint8_t p[256];
    EXPECT_THROW(r.PString(p), chat::ProtocolError); // Nothing left for the length byte.
    chat::PayloadReader shortString(data + 8, 3);
    EXPECT_THROW(shortString.PString(p), chat::ProtocolError); // Claims 3 bytes, 2 are there.

    chat::PayloadReader unterminated(data + 6, 2);
    unterminated.CString(s, sizeof s);
    EXPECT_STREQ(s, "xy");
    EXPECT_EQ(unterminated.Remaining(), 0u);
    EXPECT_THROW(unterminated.U8(), chat::ProtocolError);

    chat::PayloadReader counts(data, sizeof data);
    // Five items of two bytes need 10 of the 11 bytes, while six need 12. In the last check the
    // product is 2 to the power 62, which would wrap to 0 in 32 bits and seem to fit.
    EXPECT_NO_THROW(counts.Need(5, 2));
    EXPECT_THROW(counts.Need(6, 2), chat::ProtocolError);
    EXPECT_THROW(counts.Need(0x80000000u, 0x80000000u), chat::ProtocolError);
    char field[4];
    // The field takes six bytes of the payload but the target holds four, so three characters and
    // a terminator are stored, and the offset still moves by the full six.
    counts.CStringField(field, sizeof field, 6);
    // The literal is split because the letter a is a hex digit and would otherwise become part of
    // the escape before it.
    EXPECT_STREQ(field, "\x01\x02" "a");
    EXPECT_EQ(counts.Offset(), 6u);
}

TEST(CwCatalogue, GuardTextsAreThoseUsersSee)
{
    EXPECT_STREQ(chat::GuardText(WorldCode("Talk")), "Exception processing talk message");
    EXPECT_STREQ(chat::GuardText(WorldCode("xTlk")), "Exception processing talk message");
    EXPECT_STREQ(chat::GuardText(WorldCode("MLPr")), "Exception moving loose prop list");
    // Null means that the code has no guard text of its own.
    EXPECT_EQ(chat::GuardText(WorldCode("Ping")), nullptr);
    EXPECT_EQ(chat::SetMessageHandler(WorldCode("Zzzz"), Throws), nullptr); // Not a server code.
}

}

namespace {

// Does nothing; it only has to be a different function from Throws, so that the test can tell
// which of the two a slot holds.
OSErr Ignores(CwInfoHdl, chat::PayloadReader&)
{
    return noErr;
}

TEST(CwCatalogue, AModulesTableFillsOnlyEmptySlots)
{
    // 'Post' is emptied for the test; 'Ping' holds one a test swapped in, which must stay.
    HandlerSwap emptied(WorldCode("Post"), nullptr);
    HandlerSwap swapped(WorldCode("Ping"), Ignores);
    chat::HandlerRec const table[] = { { WorldCode("Post"), Throws }, { WorldCode("Ping"), Throws } };
    chat::InstallHandlers(table);
    // SetMessageHandler returns the handler it replaces, which is how the test reads a slot. The
    // empty 'Post' slot must have received the table's entry, and 'Ping' must still hold Ignores.
    // Both calls put back what the slots held before the table was installed.
    EXPECT_EQ(chat::SetMessageHandler(WorldCode("Post"), nullptr), Throws);
    EXPECT_EQ(chat::SetMessageHandler(WorldCode("Ping"), Ignores), Ignores);
}

}
