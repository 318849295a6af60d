// Datagram listeners and channels over loopback, against a far peer in the test that frames and
// reads records with its own code (support/udp_peer.h).

#include "net/nw_transport.h"
#include "platform/mac_errors.h"
#include "support/udp_peer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::UdpBytes;
using testsupport::UdpPeer;

// Host byte order, as NwOpenUDPChan and NwSendRawUDP take it; addresses read back from
// NwGetIPAddress are in network order and are compared through htonl.
constexpr uint32_t kLoopback = 0x7F000001;

// The factor 131 is odd, so the 256 bytes of a block all differ, and the i >> 8 term shifts each
// following block by one. Offset 1280 therefore holds salt + 5 where offset 0 holds salt, and
// fragments put back in the wrong place show up in a comparison.
UdpBytes Pattern(size_t n, uint8_t salt)
{
    UdpBytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i * 131 + salt + (i >> 8));
    return b;
}

// The terminating zero is left out, so Text("two") is three bytes.
UdpBytes Text(char const* s) { return UdpBytes(s, s + std::strlen(s)); }

// What the receive procedures saw, in order of arrival. The tests pass its address as the refcon,
// so it must outlive the listener and channels that hold it.
struct SeenRec {
    std::vector<UdpBytes> messages;
    std::vector<UdpBytes> raw;
    std::vector<uint16_t> rawPorts;
    std::function<void(NwCnctRec*)> onMessage; // Runs inside recvProc.
};

// The bytes are copied before onMessage runs, so a message is on record even when the callback
// closes the channel. Nothing may touch the channel after the callback returns.
void RecordMessage(NwCnctRec* channel, void* message, uint32_t length, NwRefCon refcon)
{
    auto* seen = reinterpret_cast<SeenRec*>(refcon);
    auto const* p = static_cast<uint8_t const*>(message);
    seen->messages.emplace_back(p, p + length);
    if (seen->onMessage)
        seen->onMessage(channel);
}

// Keeps sender port and bytes at the same index in two vectors. The port is turned to host order
// so that it compares directly with UdpPeer::Port().
void RecordRaw(NwCnctRec*, sockaddr const* from, void const* bytes, uint32_t length, NwRefCon refcon)
{
    auto* seen = reinterpret_cast<SeenRec*>(refcon);
    auto const* p = static_cast<uint8_t const*>(bytes);
    seen->raw.emplace_back(p, p + length);
    seen->rawPorts.push_back(ntohs(reinterpret_cast<sockaddr_in const*>(from)->sin_port));
}

// Runs the transport until done() holds or 5 s have passed (a safety net, not a timing).
bool PumpUntil(std::function<bool()> const& done)
{
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The condition is tested before the clock and before NwIdle, so a condition that already
    // holds returns true without running the transport.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        (void)NwIdle(); // Ignored: the condition tells.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Needed because the listeners are opened on port 0 and the system picks the real one. The check
// is an EXPECT since gtest's ASSERT macros only work in functions returning void.
uint16_t ListenerPort(NwCnctRec* listener)
{
    // Room for the longest dotted address, 15 characters, and its terminator.
    char text[16];
    uint32_t address = 0;
    uint16_t port = 0;
    EXPECT_EQ(NwGetIPAddress(listener, text, &address, &port), noErr);
    return port;
}

// Each test starts with one listener on loopback and one channel from it to the peer, both
// reporting into the same SeenRec. What the peer sends to port comes in on the channel; what
// others send there goes to RecordRaw.
class UdpChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.ok());
        ASSERT_EQ(NwUDPListen("127.0.0.1", 0, &listener, RecordRaw, reinterpret_cast<NwRefCon>(&seen)), noErr);
        ASSERT_EQ(NwOpenUDPChan(kLoopback, peer.Port(), listener, &channel, RecordMessage, reinterpret_cast<NwRefCon>(&seen)),
            noErr);
        port = ListenerPort(listener);
    }
    // gtest also runs this after a failed SetUp, hence the null check. Closing the listener takes
    // its open channels along, so the channel needs no close of its own. A test that closes the
    // listener itself must set it to null.
    void TearDown() override
    {
        if (listener)
            NwClose(listener);
    }

    UdpPeer peer;
    SeenRec seen;
    NwCnctRec* listener = nullptr;
    NwCnctRec* channel = nullptr;
    uint16_t port = 0;
};

// What the peer receives for one message of each size: the datagrams, their records, and the
// message put back together from them.
TEST_F(UdpChannelTest, MessagesGoWholeOrInFragmentsOfTheirSize)
{
    struct Case {
        size_t size;
        std::vector<size_t> datagrams; // Sizes on the wire.
    };
    // 51 full fragments carry 51 * 1280 = 65280 bytes, and the last one carries the remaining 256
    // behind its 20-byte header, 276 on the wire.
    std::vector<size_t> big(51, 1300);
    big.push_back(20 + 65536 - 51 * 1280);
    // A whole record has a 12-byte header, a fragment one of 20, and a datagram holds at most 1300
    // bytes. So 1288 bytes still go whole (12 + 1288), while 1289 are split into 1280 + 20 and 9 +
    // 20. An empty message still sends its header.
    Case const cases[] = { { 0, { 12 } }, { 1288, { 1300 } }, { 1289, { 1300, 29 } }, { 65536, big } };
    // Numbers messages, not datagrams: all fragments of one message carry the same value, and a
    // new channel starts at 0.
    uint32_t seq = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.size);
        UdpBytes const message = Pattern(c.size, uint8_t(c.size));
        ASSERT_EQ(NwQueData(channel, message.data(), uint32_t(message.size()), 2), noErr);
        UdpBytes rebuilt(c.size);
        for (size_t i = 0; i < c.datagrams.size(); ++i) {
            auto d = peer.Receive();
            ASSERT_TRUE(d) << "datagram " << i;
            EXPECT_EQ(d->size(), c.datagrams[i]);
            auto records = testsupport::UdpParseRecords(*d);
            ASSERT_TRUE(records);
            ASSERT_EQ(records->size(), 1u);
            auto const& r = records->front();
            EXPECT_EQ(r.seq, seq);
            EXPECT_EQ(r.total, c.size);
            EXPECT_EQ(r.kind, c.datagrams.size() > 1 ? 1u : 0u);
            EXPECT_EQ(r.offset, i * 1280);
            // An empty vector may return a null data pointer, which memcpy must not be given even
            // for zero bytes.
            if (!r.bytes.empty())
                std::memcpy(rebuilt.data() + r.offset, r.bytes.data(), r.bytes.size());
        }
        EXPECT_EQ(rebuilt, message);
        ++seq;
    }
    // Catches a surplus datagram, such as an empty fragment after the last one.
    EXPECT_FALSE(peer.Receive(50));
}

// Two records share one datagram, 12 bytes and then 15, so the reader must find the second from
// the first one's length. The empty record comes first to show that a zero length neither ends the
// walk nor suppresses the delivery.
TEST_F(UdpChannelTest, WholeRecordsOneAfterAnotherAreEachDelivered)
{
    UdpBytes d = testsupport::UdpWholeRecord(0, {});
    UdpBytes second = testsupport::UdpWholeRecord(1, Text("two"));
    d.insert(d.end(), second.begin(), second.end());
    ASSERT_TRUE(peer.SendTo(port, d));
    ASSERT_TRUE(PumpUntil([&] { return seen.messages.size() == 2; }));
    EXPECT_EQ(seen.messages[0], UdpBytes {});
    EXPECT_EQ(seen.messages[1], Text("two"));
}

TEST_F(UdpChannelTest, FragmentsOutOfOrderAndDuplicatedAreDeliveredOnceWhole)
{
    UdpBytes const message = Pattern(3000, 7);
    // The 3000 bytes split into 1280, 1280 and 440. Parts 2, 0 and 0 again add up to exactly 3000,
    // so a plain byte count would deliver a message whose middle is missing.
    auto parts = testsupport::UdpFragments(9, message);
    ASSERT_EQ(parts.size(), 3u);
    // The first fragment three times: counted as bytes, the duplicates would make up the total.
    for (size_t i : { 2u, 0u, 0u, 0u })
        ASSERT_TRUE(peer.SendTo(port, parts[i]));
    // Loopback keeps the order: once the mark is in, the fragments before it are too.
    ASSERT_TRUE(peer.SendTo(port, testsupport::UdpWholeRecord(100, Text("mark"))));
    ASSERT_TRUE(PumpUntil([&] { return !seen.messages.empty(); }));
    // Only the mark has arrived: the incomplete message neither came out early nor held up a later
    // whole one.
    EXPECT_EQ(seen.messages, (std::vector<UdpBytes> { Text("mark") }));
    ASSERT_TRUE(peer.SendTo(port, parts[1]));
    ASSERT_TRUE(PumpUntil([&] { return seen.messages.size() == 2; }));
    EXPECT_EQ(seen.messages[1], message);
    // Delivery frees the reassembly state, so a finished message does not count against the cap on
    // partial ones.
    EXPECT_EQ(net::UdpPartialCount(channel), 0u);
}

// The listener tells channels apart by the sender's address and port. The datagram is a
// well-formed record, yet it comes from a port with no channel, so it must arrive raw with its
// 12-byte header still on.
TEST_F(UdpChannelTest, StrangersReachTheRawProcedureUnchanged)
{
    UdpPeer stranger;
    UdpBytes const d = testsupport::UdpWholeRecord(0, Text("not a channel"));
    ASSERT_TRUE(stranger.SendTo(port, d));
    ASSERT_TRUE(PumpUntil([&] { return !seen.raw.empty(); }));
    EXPECT_EQ(seen.raw[0], d);
    EXPECT_EQ(seen.rawPorts[0], stranger.Port());
    EXPECT_TRUE(seen.messages.empty());
}

TEST_F(UdpChannelTest, PriorityOneIsRefusedBehindAQueuedMessage)
{
    // With the sender held, the first message stays in the queue; otherwise it might already have
    // left and the second would be accepted.
    net::PauseUdpSender(listener, true);
    UdpBytes const a = Text("first"), b = Text("second"), c = Text("third"), d = Text("dropped");
    EXPECT_EQ(NwQueData(channel, a.data(), uint32_t(a.size()), 1), noErr);
    // Priority 1 is taken only when nothing is waiting. The refused message is not queued, which
    // the count of 2 below confirms.
    EXPECT_EQ(NwQueData(channel, b.data(), uint32_t(b.size()), 1), 36);
    EXPECT_EQ(NwQueData(channel, c.data(), uint32_t(c.size()), 2), noErr);
    // Priorities other than 1 and 2 report noErr, but the message is dropped: neither this one nor
    // the next raises the count or reaches the peer.
    EXPECT_EQ(NwQueData(channel, d.data(), uint32_t(d.size()), 7), noErr);
    EXPECT_EQ(NwQueData(channel, d.data(), uint32_t(d.size()), 0), noErr);
    EXPECT_EQ(net::UdpQueuedCount(listener), 2u);
    net::PauseUdpSender(listener, false);
    std::vector<UdpBytes> got;
    for (int i = 0; i < 2; ++i) {
        auto datagram = peer.Receive();
        ASSERT_TRUE(datagram);
        got.push_back(testsupport::UdpParseRecords(*datagram)->front().bytes);
    }
    EXPECT_EQ(got, (std::vector<UdpBytes> { a, c }));
    EXPECT_FALSE(peer.Receive(50));
}

TEST_F(UdpChannelTest, TheQueueIsBoundedLikeTheStream)
{
    // Keeps the sender from draining the queue while it is being filled.
    net::PauseUdpSender(listener, true);
    UdpBytes const block(1 << 20, 0x5A);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(NwQueData(channel, block.data(), uint32_t(block.size()), 2), noErr);
    // Four blocks of 1 MiB fit exactly, and then even one byte more is refused. The refusal leaves
    // the queued messages as they were.
    EXPECT_EQ(NwQueData(channel, block.data(), 1, 2), memFullErr);
    EXPECT_EQ(net::UdpQueuedCount(listener), 4u);
}

// Hostile datagrams on a channel: each is refused from the bad record on, a record before it is
// still delivered, and a good datagram after it still goes through.
TEST_F(UdpChannelTest, MalformedRecordsDropTheRestOfTheirDatagram)
{
    // Appends big-endian: 0x01020304 becomes 01 02 03 04.
    auto u32 = [](UdpBytes& out, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(v >> (24 - 8 * i)));
    };
    auto header = [&](std::vector<uint32_t> words) {
        UdpBytes out;
        for (uint32_t w : words)
            u32(out, w);
        return out;
    };
    UdpBytes const part(1280, 1);
    // f is the length written in the header and carried the number of bytes that really follow, so
    // the two can be made to disagree. carried may not exceed the 1280 bytes of part.
    auto fragment = [&](uint32_t seq, uint32_t total, uint32_t offset, uint32_t f, size_t carried) {
        UdpBytes out = header({ seq, total, 1, offset, f });
        out.insert(out.end(), part.begin(), part.begin() + long(carried));
        return out;
    };
    // Announces 10 bytes but brings 9.
    UdpBytes pastEnd = header({ 0, 10, 0 });
    pastEnd.insert(pastEnd.end(), 9, 'x');
    // Records cut short lie at the datagram's end (bytes after them would be read as theirs);
    // the others are followed by a good record, which is dropped with them.
    struct Case {
        char const* name;
        UdpBytes bytes;
        bool atEnd;
    };
    // A valid fragment starts at a multiple of 1280 below the total and carries 1280 bytes, or
    // what is left in the last slot. With a total of 2000 the slots are 0 (1280 bytes) and 1280
    // (720 bytes), so offset 2560, offset 100 and a length of 700 at 1280 each break one rule.
    Case const cases[] = {
        { "short header", UdpBytes(11, 0), true },
        { "whole record past the end", pastEnd, true },
        { "fragment header cut", header({ 0, 2000, 1, 0 }), true },
        { "fragment past the end", fragment(1, 2000, 0, 1280, 1000), true },
        { "kind 2", header({ 0, 0, 2 }), false },
        { "offset outside the total", fragment(1, 2000, 2560, 1280, 1280), false },
        { "offset off a slot", fragment(1, 2000, 100, 1280, 1280), false },
        { "length not the slot's", fragment(1, 2000, 1280, 700, 700), false },
        { "total of zero", fragment(1, 0, 0, 0, 0), false },
        { "total over 4 MiB", fragment(1, (4u << 20) + 1, 0, 1280, 1280), false },
        { "total of 4 GiB", fragment(1, 0xFFFFFFFF, 0, 1280, 1280), false },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        seen.messages.clear();
        UdpBytes d = testsupport::UdpWholeRecord(5, Text("before"));
        d.insert(d.end(), c.bytes.begin(), c.bytes.end());
        UdpBytes after = testsupport::UdpWholeRecord(6, Text("after"));
        if (!c.atEnd)
            d.insert(d.end(), after.begin(), after.end());
        // Handed over directly instead of through the socket, so the result record can be checked
        // and the delivery has happened by the time the call returns.
        net::UdpTakeRec r = net::TakeChannelDatagram(channel, d.data(), uint32_t(d.size()));
        EXPECT_TRUE(r.malformed);
        EXPECT_EQ(r.delivered, 1u);
        EXPECT_EQ(seen.messages, (std::vector<UdpBytes> { Text("before") }));
        // A refused fragment must not leave a partial message behind.
        EXPECT_EQ(net::UdpPartialCount(channel), 0u);
    }
    // The same sequence number with another total: the second fragment does not join the first.
    UdpBytes first = fragment(3, 2000, 0, 1280, 1280);
    // Valid taken alone, as 2500 - 1280 = 1220 is the right length for its slot; only the clash
    // with the total of 2000 stored for sequence 3 makes it malformed.
    UdpBytes other = fragment(3, 2500, 1280, 1220, 1220);
    EXPECT_FALSE(net::TakeChannelDatagram(channel, first.data(), uint32_t(first.size())).malformed);
    EXPECT_TRUE(net::TakeChannelDatagram(channel, other.data(), uint32_t(other.size())).malformed);
    UdpBytes good = testsupport::UdpWholeRecord(7, Text("still here"));
    ASSERT_TRUE(peer.SendTo(port, good));
    // Two, because the "before" of the last case is still in the list.
    ASSERT_TRUE(PumpUntil([&] { return seen.messages.size() == 2; }));
    EXPECT_EQ(seen.messages.back(), Text("still here"));
}

TEST_F(UdpChannelTest, PartialMessagesAreCappedAndExpire)
{
    UdpBytes const message = Pattern(2000, 3);
    // One more message than the cap of 16, each with only the first of its two fragments.
    for (uint32_t seq = 0; seq < 17; ++seq) {
        UdpBytes d = testsupport::UdpFragments(seq, message)[0];
        (void)net::TakeChannelDatagram(channel, d.data(), uint32_t(d.size())); // Ignored: the count tells.
    }
    EXPECT_EQ(net::UdpPartialCount(channel), 16u);
    // The oldest (0) made room; its second half starts a message of its own.
    UdpBytes tail0 = testsupport::UdpFragments(0, message)[1];
    UdpBytes tail16 = testsupport::UdpFragments(16, message)[1];
    (void)net::TakeChannelDatagram(channel, tail0.data(), uint32_t(tail0.size())); // Ignored: as above.
    (void)net::TakeChannelDatagram(channel, tail16.data(), uint32_t(tail16.size())); // Ignored: as above.
    // Only 16 is completed, by its 720-byte tail. The tail of 0 finds its first half gone and
    // opens a new partial, pushing out another, so 15 partials remain.
    ASSERT_EQ(seen.messages.size(), 1u);
    EXPECT_EQ(seen.messages[0], message);

    // The age is in seconds. At 29 minutes nothing has expired yet, so 40 joins the 15 partials
    // and makes 16.
    net::AgeUdpPartials(channel, 29 * 60);
    UdpBytes fresh = testsupport::UdpFragments(40, message)[0];
    (void)net::TakeChannelDatagram(channel, fresh.data(), uint32_t(fresh.size())); // Ignored: as above.
    EXPECT_EQ(net::UdpPartialCount(channel), 16u);
    // The older partials are now 31 minutes old and 40 is two, so the limit lies between 29 and 31
    // minutes. The count is read after another fragment has come in.
    net::AgeUdpPartials(channel, 2 * 60);
    UdpBytes later = testsupport::UdpFragments(41, message)[0];
    (void)net::TakeChannelDatagram(channel, later.data(), uint32_t(later.size())); // Ignored: as above.
    EXPECT_EQ(net::UdpPartialCount(channel), 2u); // 40 (two minutes old) and 41.
}

TEST_F(UdpChannelTest, ClosingTakesQueuedMessagesAlong)
{
    NwCnctRec* second = nullptr;
    UdpPeer other;
    // The refcon is 0, which RecordMessage could not use; that holds only because nothing is sent
    // to this channel.
    ASSERT_EQ(NwOpenUDPChan(kLoopback, other.Port(), listener, &second, RecordMessage, 0), noErr);
    net::PauseUdpSender(listener, true);
    UdpBytes const m = Text("queued");
    ASSERT_EQ(NwQueData(channel, m.data(), uint32_t(m.size()), 2), noErr);
    ASSERT_EQ(NwQueData(second, m.data(), uint32_t(m.size()), 2), noErr);
    // The queue now alternates between channel, second and channel, so closing the first channel
    // must remove entries on both sides of one that stays.
    ASSERT_EQ(NwQueData(channel, m.data(), uint32_t(m.size()), 2), noErr);
    NwClose(channel);
    EXPECT_EQ(net::UdpQueuedCount(listener), 1u);
    net::PauseUdpSender(listener, false);
    EXPECT_TRUE(other.Receive());
    EXPECT_FALSE(peer.Receive(50));
    // The listener goes with messages still queued and its second channel open.
    net::PauseUdpSender(listener, true);
    ASSERT_EQ(NwQueData(second, m.data(), uint32_t(m.size()), 2), noErr);
    NwClose(listener);
    // Stops TearDown from closing it a second time.
    listener = nullptr;
    // The closed record is compared by pointer only and never read, since it may no longer exist.
    for (NwCnctRec* c = gConnectList; c; c = c->next)
        EXPECT_NE(c, second);
}

TEST_F(UdpChannelTest, AProcedureMayCloseItsChannelOrListener)
{
    UdpBytes d = testsupport::UdpWholeRecord(0, Text("one"));
    UdpBytes second = testsupport::UdpWholeRecord(1, Text("two"));
    d.insert(d.end(), second.begin(), second.end());
    // Closes the channel from inside its own receive procedure, while the second record of the
    // same datagram is still unread. That record must not be delivered.
    seen.onMessage = [](NwCnctRec* c) { NwClose(c); };
    ASSERT_TRUE(peer.SendTo(port, d));
    ASSERT_TRUE(PumpUntil([&] { return !seen.messages.empty(); }));
    (void)NwIdle(); // Ignored: nothing more may come.
    EXPECT_EQ(seen.messages.size(), 1u);

    // The first channel is closed, so a new one to the same peer can be opened on the listener.
    NwCnctRec* again = nullptr;
    ASSERT_EQ(NwOpenUDPChan(kLoopback, peer.Port(), listener, &again, RecordMessage, reinterpret_cast<NwRefCon>(&seen)),
        noErr);
    NwCnctRec* l = listener;
    // Here the listener goes while one of its channels is delivering. Setting the fixture's
    // pointer to null both ends the pump below and keeps TearDown away from it.
    seen.onMessage = [&](NwCnctRec*) {
        NwClose(l);
        listener = nullptr;
    };
    ASSERT_TRUE(peer.SendTo(port, d));
    ASSERT_TRUE(peer.SendTo(port, d));
    ASSERT_TRUE(PumpUntil([&] { return listener == nullptr; }));
    (void)NwIdle(); // Ignored: the listener is gone.
    // One from the first half and one from here: of the four records sent, only the first is
    // delivered, so the callback closes the listener just once.
    EXPECT_EQ(seen.messages.size(), 2u);
}

TEST(UdpListener, ReportsItsAddressOrTheOneItIsSeenAt)
{
    NwCnctRec* l = nullptr;
    ASSERT_EQ(NwUDPListen("127.0.0.1", 0, &l, nullptr, 0), noErr);
    char text[16];
    uint32_t address = 0;
    uint16_t port = 0;
    ASSERT_EQ(NwGetIPAddress(l, text, &address, &port), noErr);
    EXPECT_STREQ(text, "127.0.0.1");
    // The address comes back in network order, the port in host order.
    EXPECT_EQ(address, htonl(kLoopback));
    EXPECT_NE(port, 0);
    // Takes the address in host order. From here on the listener reports this address and port
    // instead of the ones it is bound to.
    NwSetMyAddress(l, 0xC0000207, 40000); // 192.0.2.7
    ASSERT_EQ(NwGetIPAddress(l, text, &address, &port), noErr);
    EXPECT_STREQ(text, "192.0.2.7");
    EXPECT_EQ(address, htonl(0xC0000207));
    EXPECT_EQ(port, 40000);

    // Without a host it binds every address.
    NwCnctRec* any = nullptr;
    ASSERT_EQ(NwUDPListen(nullptr, 0, &any, nullptr, 0), noErr);
    ASSERT_EQ(NwGetIPAddress(any, text, &address, &port), noErr);
    EXPECT_STREQ(text, "0.0.0.0");

    // A raw datagram leaves as it stands.
    UdpPeer peer;
    UdpBytes const ping = Text("PING");
    // Goes out through the listener alone, with no channel to the peer and no record header in
    // front.
    ASSERT_EQ(NwSendRawUDP(any, kLoopback, peer.Port(), ping.data(), uint32_t(ping.size())), noErr);
    auto got = peer.Receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, ping);

    EXPECT_EQ(NwGetIPAddress(nullptr, text, &address, &port), paramErr);
    NwClose(any);
    NwClose(l);
}

}
