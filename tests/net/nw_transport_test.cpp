// The socket transport over loopback, against peers in the test that speak the cipher with their
// own implementation (support/cipher_peer.h).

#include "net/nw_transport.h"
#include "platform/event/event.h"
#include "platform/mac_errors.h"
#include "support/cipher_peer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(char const* s) { return Bytes(s, s + std::strlen(s)); }

Bytes Pattern(size_t n, uint8_t salt)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i * 131 + salt + (i >> 8));
    return b;
}

// What the transport called back, reached through the reference constant.
struct CallsRec {
    int opens = 0;
    int closes = 0;
    NwCnctRec* connection = nullptr;
    bool headAtOpen = false;
    uint32_t openResult = 0;
    NwCnctRec* closeOnClose = nullptr; // Closed from inside closeProc.
};

uint32_t RecordOpen(NwCnctRec* connection, NwRefCon refcon)
{
    auto* calls = reinterpret_cast<CallsRec*>(refcon);
    ++calls->opens;
    calls->connection = connection;
    calls->headAtOpen = gConnectList == connection;
    return calls->openResult;
}

void RecordClose(NwRefCon refcon)
{
    auto* calls = reinterpret_cast<CallsRec*>(refcon);
    ++calls->closes;
    if (calls->closeOnClose)
        NwClose(calls->closeOnClose);
}

// Runs transport passes until done() holds (or a generous deadline passes).
bool Pump(std::function<bool()> const& done)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        (void)NwIdle(); // Ignored: the tests look at the connections and the calls.
        if (done())
            return true;
        poll(nullptr, 0, 1);
    }
    return false;
}

// A listening socket on 127.0.0.1 with an ephemeral port.
class Listener {
public:
    explicit Listener(int backlog = 8)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(m_fd, backlog), 0);
        socklen_t length = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length);
        m_port = ntohs(a.sin_port);
    }
    ~Listener() { close(m_fd); }
    Listener(Listener const&) = delete;
    Listener& operator=(Listener const&) = delete;

    uint16_t port() const { return m_port; }
    uint16_t portNetworkOrder() const { return htons(m_port); }

    // The next connection, as a blocking socket without send delay; -1 after 5 s.
    int Accept()
    {
        pollfd p { m_fd, POLLIN, 0 };
        if (poll(&p, 1, 5000) != 1)
            return -1;
        int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        int const on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return fd;
    }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

void SendAll(int fd, Bytes const& bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        ASSERT_GT(n, 0) << std::strerror(errno);
        at += size_t(n);
    }
}

// Reads n bytes from the peer's side while the transport runs (it sends only from NwIdle).
Bytes PeerRead(int fd, size_t n)
{
    Bytes got;
    Pump([&] {
        uint8_t chunk[65536];
        for (;;) {
            ssize_t r = recv(fd, chunk, std::min(sizeof chunk, n - got.size()), MSG_DONTWAIT);
            if (r <= 0)
                break;
            got.insert(got.end(), chunk, chunk + r);
            if (got.size() == n)
                break;
        }
        return got.size() == n;
    });
    return got;
}

// True when the peer's side sees the end of the stream (after any bytes still unread).
bool PeerSeesEnd(int fd)
{
    pollfd p { fd, POLLIN, 0 };
    if (poll(&p, 1, 5000) != 1)
        return false;
    uint8_t b;
    return recv(fd, &b, 1, 0) == 0;
}

// Every byte the client has taken off the wire so far, counting the seed byte.
uint32_t WireBytesIn(NwCnctRec const* c, uint32_t taken)
{
    return (c->readSeeded ? 1 : 0) + c->readCount + taken;
}

Bytes Take(NwCnctRec* c, uint32_t max)
{
    Bytes out(max);
    uint32_t length = max;
    EXPECT_EQ(NwGetReceivedData(c, out.data(), &length), noErr);
    out.resize(length);
    return out;
}

class NwTransport : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(NwInit(), noErr); }
    void TearDown() override
    {
        while (gConnectList)
            NwClose(gConnectList);
        net::SetConnectTimeout(0);
        platform::SetTestClock({});
        EXPECT_EQ(NwTerminate(), noErr);
    }

    NwCnctRec* Open(Listener& listener, bool encipher, CallsRec& calls)
    {
        EXPECT_EQ(NwOpenEx("127.0.0.1", listener.portNetworkOrder(), encipher, RecordOpen, RecordClose, NwRefCon(&calls)), 0);
        EXPECT_EQ(calls.opens, 1);
        return calls.connection;
    }
};

TEST_F(NwTransport, WorldAddressParse)
{
    struct Case {
        char const* url;
        bool ok;
        char const* host;
        uint16_t port;
    } const kCases[] = {
        { "host.example:7000/x", true, "host.example", 7000 },
        { "someone@host.example", true, "host.example", 12005 },
        { "host.example/?8000/more/path", true, "host.example", 8000 },
        { "[fe80::1]:9000", true, "fe80::1", 9000 },
        { "[::1]", true, "::1", 12005 },
        { "host.example", true, "host.example", 12005 },
        { "user@[::1]:70/room", true, "::1", 70 },
        // The "/" cuts before the user part is dropped: a slash in a user name ends the address.
        { "us/er@host.example", true, "us", 12005 },
        { "a@b@host.example:1", true, "host.example", 1 },
        { "host.example:7000/?8000", true, "host.example", 7000 },
        { "host.example/?room", true, "host.example", 12005 },
        { "host.example/?65535", true, "host.example", 65535 },
        { "", false, "", 0 },
        { "someone@", false, "", 0 },
        { ":7000", false, "", 0 },
        { "host.example:", false, "", 0 },
        { "host.example:0", false, "", 0 },
        { "host.example:65536", false, "", 0 },
        { "host.example:port", false, "", 0 },
        { "host.example/?99999/", false, "", 0 },
        // At most 31 characters of the "?" form are read.
        { "host.example/?00000000000000000000000000000008000", false, "", 0 },
        { "[::1", false, "", 0 },
        { "[]:5", false, "", 0 },
        { "[::1]junk", false, "", 0 },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.url);
        net::NwAddressRec address;
        ASSERT_EQ(net::ParseWorldAddress(c.url, &address), c.ok);
        if (c.ok) {
            EXPECT_EQ(address.host, c.host);
            EXPECT_EQ(address.port, c.port);
        }
    }

    CallsRec calls;
    EXPECT_EQ(NwOpen("nobody@:1/", true, RecordOpen, RecordClose, NwRefCon(&calls)), paramErr);
    EXPECT_EQ(NwOpen(nullptr, true, RecordOpen, RecordClose, NwRefCon(&calls)), paramErr);
    EXPECT_EQ(calls.opens, 0);
    EXPECT_EQ(gConnectList, nullptr);
}

TEST(NwUrlForDisplay, PasswordsAndControlCharactersNeverShow)
{
    struct Case {
        char const* url;
        char const* shown;
    } const kCases[] = {
        { "brelm://ann:hunter2@host:9998/room", "brelm://ann:***@host:9998/room" },
        { "brelm://ann@host/x:y@z", "brelm://ann@host/x:y@z" },
        { "brelm://a:b:c@d@host", "brelm://a:***@host" },
        { "ann:pw@host", "ann:***@host" },
        { "brelm://host:9998/?x=a:b@c", "brelm://host:9998/?x=a:b@c" },
        { "brelm://h\x1b[2Jost\n", "brelm://h?[2Jost?" },
        { "", "" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(net::UrlForDisplay(c.url), c.shown);
    }
    EXPECT_EQ(net::UrlForDisplay("brelm://abcdef", 10), "brelm://ab...");
    // A bad address is reported without the password it held.
    testing::internal::CaptureStderr();
    CallsRec calls;
    EXPECT_EQ(NwOpen("brelm://ann:hunter2@:1/", true, RecordOpen, RecordClose, NwRefCon(&calls)), paramErr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ann:***@"), std::string::npos) << err;
    EXPECT_EQ(err.find("hunter2"), std::string::npos);
}

TEST_F(NwTransport, OpenByAddressReachesThePort)
{
    Listener listener;
    CallsRec calls;
    std::string url = "someone@127.0.0.1:" + std::to_string(listener.port()) + "/room";
    ASSERT_EQ(NwOpen(url.c_str(), false, RecordOpen, RecordClose, NwRefCon(&calls)), 0);
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    EXPECT_EQ(calls.opens, 1);
    EXPECT_TRUE(calls.headAtOpen);
    EXPECT_EQ(calls.connection->host, "127.0.0.1");
    close(peer);
}

// Names resolve for IPv4 first; an IPv6 literal (as NwOpen takes it from brackets) connects over
// IPv6.
TEST_F(NwTransport, NameLookupPrefersIPv4ThenIPv6)
{
    Listener listener;
    CallsRec calls;
    ASSERT_EQ(NwOpenEx("localhost", listener.portNetworkOrder(), false, RecordOpen, RecordClose, NwRefCon(&calls)), 0);
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    close(peer);
    NwClose(calls.connection);

    int fd6 = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a {};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    if (fd6 < 0 || bind(fd6, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd6, 4) != 0) {
        if (fd6 >= 0)
            close(fd6);
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    socklen_t length = sizeof a;
    getsockname(fd6, reinterpret_cast<sockaddr*>(&a), &length);
    CallsRec calls6;
    std::string url = "[::1]:" + std::to_string(ntohs(a.sin6_port));
    EXPECT_EQ(NwOpen(url.c_str(), false, RecordOpen, RecordClose, NwRefCon(&calls6)), 0);
    EXPECT_EQ(calls6.opens, 1);
    EXPECT_EQ(calls6.connection->host, "::1");
    close(fd6);
}

// The lookup order under an injected resolver: a name with both kinds of address takes its IPv4
// one without asking for IPv6; IPv6 is asked only when IPv4 has nothing; an answer of the wrong
// family is no answer.
std::vector<int> g_asked;
int FakeLookup(char const* host, int family, sockaddr_storage* out, socklen_t* length)
{
    g_asked.push_back(family);
    std::string const name = host;
    bool const hasV4 = name == "dual" || name == "v4only";
    bool const hasV6 = name == "dual" || name == "v6only";
    if (name == "liar") {
        // Claims an IPv6 address when asked for IPv4.
        auto* a6 = reinterpret_cast<sockaddr_in6*>(out);
        *a6 = {};
        a6->sin6_family = AF_INET6;
        a6->sin6_addr = in6addr_loopback;
        *length = sizeof *a6;
        return family == AF_INET ? 0 : EAI_NONAME;
    }
    if (family == AF_INET && hasV4) {
        auto* a = reinterpret_cast<sockaddr_in*>(out);
        *a = {};
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        *length = sizeof *a;
        return 0;
    }
    if (family == AF_INET6 && hasV6) {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(out);
        *a6 = {};
        a6->sin6_family = AF_INET6;
        a6->sin6_addr = in6addr_loopback;
        *length = sizeof *a6;
        return 0;
    }
    return EAI_NONAME;
}

TEST(NwResolve, IPv4IsAskedFirstAndIPv6OnlyWhenIPv4HasNothing)
{
    struct Case {
        char const* host;
        OSStatus result;
        int family;              // Of the address taken.
        std::vector<int> asked;  // Lookups, in order.
    };
    Case const cases[] = {
        { "dual", noErr, AF_INET, { AF_INET } },
        { "v4only", noErr, AF_INET, { AF_INET } },
        { "v6only", noErr, AF_INET6, { AF_INET, AF_INET6 } },
        { "liar", -1, 0, { AF_INET, AF_INET6 } },
        { "nowhere", -1, 0, { AF_INET, AF_INET6 } },
    };
    net::NwLookupProc previous = net::SetHostLookup(FakeLookup);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.host);
        g_asked.clear();
        sockaddr_storage addr {};
        EXPECT_EQ(net::ResolveWorldHost(c.host, 12005, &addr), c.result);
        EXPECT_EQ(g_asked, c.asked);
        if (c.result != noErr)
            continue;
        ASSERT_EQ(addr.ss_family, c.family);
        uint16_t port = c.family == AF_INET ? reinterpret_cast<sockaddr_in*>(&addr)->sin_port
                                            : reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port;
        EXPECT_EQ(ntohs(port), 12005);
    }
    net::SetHostLookup(previous);
}

// A link-local IPv6 address goes out through the interface it names, else through the first
// interface that is up, not loopback, and link-local itself. Nothing connects: the choice is read
// from a hand-made interface list and from resolving, so no address outside loopback is reached.
TEST(NwLinkLocal, ScopeComesFromTheAddressOrTheFirstLinkLocalInterface)
{
    auto v6 = [](char const* text) {
        sockaddr_in6 a {};
        a.sin6_family = AF_INET6;
        EXPECT_EQ(inet_pton(AF_INET6, text, &a.sin6_addr), 1);
        return a;
    };
    sockaddr_in v4 {};
    v4.sin_family = AF_INET;
    sockaddr_in6 linkLocal = v6("fe80::1"), global = v6("2001:db8::1");
    auto const* ll = reinterpret_cast<sockaddr*>(&linkLocal);
    auto const* gl = reinterpret_cast<sockaddr*>(&global);
    auto const* ip4 = reinterpret_cast<sockaddr*>(&v4);
    struct Iface {
        char const* name;
        unsigned flags;
        sockaddr const* addr;
    };
    struct Case {
        char const* name;
        std::vector<Iface> list;
        char const* expect;
    };
    unsigned const up = IFF_UP;
    std::vector<Case> const cases = {
        { "loopback, down, v4-only and global ones are passed over",
            { { "lo", up | IFF_LOOPBACK, ll }, { "down0", 0, ll }, { "v4only", up, ip4 }, { "glob0", up, gl },
                { "noaddr", up, nullptr }, { "eth1", up, ll }, { "eth2", up, ll } },
            "eth1" },
        { "none qualifies", { { "lo", up | IFF_LOOPBACK, ll }, { "down0", 0, ll } }, nullptr },
        { "empty list", {}, nullptr },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ifaddrs> nodes(c.list.size());
        for (size_t i = 0; i < c.list.size(); ++i) {
            nodes[i].ifa_name = const_cast<char*>(c.list[i].name);
            nodes[i].ifa_flags = c.list[i].flags;
            nodes[i].ifa_addr = const_cast<sockaddr*>(c.list[i].addr);
            nodes[i].ifa_next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
        }
        char const* got = net::LinkLocalInterface(nodes.empty() ? nullptr : nodes.data());
        if (c.expect)
            EXPECT_STREQ(got, c.expect);
        else
            EXPECT_EQ(got, nullptr);
    }

    // An address naming its interface keeps it; the port is set; IPv4 comes first.
    sockaddr_storage addr {};
    ASSERT_EQ(net::ResolveWorldHost("fe80::1%lo", 12005, &addr), noErr);
    ASSERT_EQ(addr.ss_family, AF_INET6);
    auto const* in6 = reinterpret_cast<sockaddr_in6 const*>(&addr);
    EXPECT_EQ(in6->sin6_scope_id, if_nametoindex("lo"));
    EXPECT_EQ(ntohs(in6->sin6_port), 12005);
    ASSERT_EQ(net::ResolveWorldHost("127.0.0.1", 9, &addr), noErr);
    EXPECT_EQ(addr.ss_family, AF_INET);
}

// The seed byte goes first; the client's messages arrive whole. The peer's answer arrives one byte
// a write, then many blocks in one write: nothing is ready before a whole block is there, and a
// small take keeps the rest, undeciphered bytes included, in order.
TEST_F(NwTransport, EncipheredEchoSplitAndCoalesced)
{
    platform::SetTestClock({ .ticks = [] { return UInt32(300); } }); // Seed byte 45.
    Listener listener;
    CallsRec calls;
    NwCnctRec* c = Open(listener, true, calls);
    ASSERT_NE(c, nullptr);
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);

    Bytes const a = Pattern(16, 1);
    Bytes const b = Pattern(48, 2);
    Bytes const d = Pattern(32, 3);
    ASSERT_EQ(NwQueData(c, a.data(), uint32_t(a.size()), 0), noErr);
    ASSERT_EQ(NwQueData(c, b.data(), uint32_t(b.size()), 0), noErr);
    ASSERT_EQ(NwQueData(c, d.data(), uint32_t(d.size()), 0), noErr);
    Bytes wire = PeerRead(peer, 1 + 96);
    ASSERT_EQ(wire.size(), 97u);
    EXPECT_EQ(wire[0], 45);
    testsupport::CipherPeerReceiver fromClient;
    Bytes plain = fromClient.Feed(wire);
    Bytes expect = a;
    expect.insert(expect.end(), b.begin(), b.end());
    expect.insert(expect.end(), d.begin(), d.end());
    EXPECT_EQ(plain, expect);

    testsupport::CipherPeerSender toClient(0xFE);
    Bytes const first = Pattern(64, 7);
    Bytes const firstWire = toClient.Encipher(first);
    Bytes taken;
    for (size_t sent = 1; sent <= firstWire.size(); ++sent) {
        SendAll(peer, Bytes { firstWire[sent - 1] });
        ASSERT_TRUE(Pump([&] { return WireBytesIn(c, uint32_t(taken.size())) == sent; }));
        uint32_t const blocksIn = uint32_t((sent - 1) / 16) * 16;
        ASSERT_EQ(NwCheckDataWaiting(c) + taken.size(), blocksIn) << "after " << sent << " bytes";
        if (sent == 1 + 24) {
            // 16 ready, 8 waiting for the rest of their block: take 5 of the ready ones.
            Bytes part = Take(c, 5);
            EXPECT_EQ(c->readyCount, 11u);
            EXPECT_EQ(c->readCount, 19u);
            taken.insert(taken.end(), part.begin(), part.end());
        }
    }

    Bytes const second = Pattern(160, 9);
    SendAll(peer, toClient.Encipher(second));
    ASSERT_TRUE(Pump([&] { return NwCheckDataWaiting(c) + taken.size() == 64 + 160; }));
    while (NwCheckDataWaiting(c) > 0) {
        Bytes part = Take(c, 7);
        taken.insert(taken.end(), part.begin(), part.end());
    }
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(taken, both);
    EXPECT_EQ(c->readCounter, toClient.Counter());
    EXPECT_EQ(calls.closes, 0);
    close(peer);
}

// However the wire bytes are cut into reads (the seed byte alone, with the first block, in the
// middle of a block), the same plain bytes come out, and only whole blocks are ever ready.
TEST(NwReceive, ChunkingDoesNotChangeThePlainText)
{
    Bytes const plain = Pattern(48, 11);
    testsupport::CipherPeerSender sender(0x41);
    Bytes const wire = sender.Encipher(plain);
    ASSERT_EQ(wire.size(), 49u);
    for (uint32_t cut : { 1u, 2u, 16u, 17u, 18u, 30u, 33u, 48u, 49u }) {
        SCOPED_TRACE(cut);
        auto c = std::make_unique<NwCnctRec>();
        c->encipher = 1;
        ASSERT_EQ(net::TakeReceivedBytes(c.get(), wire.data(), cut), cut);
        EXPECT_EQ(NwCheckDataWaiting(c.get()), (cut - 1) / 16 * 16);
        ASSERT_EQ(net::TakeReceivedBytes(c.get(), wire.data() + cut, uint32_t(wire.size() - cut)), wire.size() - cut);
        Bytes out(64);
        uint32_t length = uint32_t(out.size());
        ASSERT_EQ(NwGetReceivedData(c.get(), out.data(), &length), noErr);
        out.resize(length);
        EXPECT_EQ(out, plain);
        EXPECT_EQ(c->readCounter, sender.Counter());
    }
}

TEST_F(NwTransport, PlainConnectionSendsBytesUnchanged)
{
    Listener listener;
    CallsRec calls;
    NwCnctRec* c = Open(listener, false, calls);
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);

    Bytes const hello = Text("POST /form HTTP/1.0\r\n");
    ASSERT_EQ(NwQueData(c, hello.data(), uint32_t(hello.size()), 0), noErr);
    EXPECT_EQ(PeerRead(peer, hello.size()), hello);
    SendAll(peer, Text("abc"));
    ASSERT_TRUE(Pump([&] { return NwCheckDataWaiting(c) == 3; }));
    EXPECT_EQ(Take(c, 100), Text("abc"));
    close(peer);
}

TEST_F(NwTransport, QueueRejectsWhatCannotBeSent)
{
    Listener listener;
    CallsRec calls;
    NwCnctRec* c = Open(listener, true, calls);
    int peer = listener.Accept();
    Bytes const odd = Pattern(20, 0);
    // Not a whole number of blocks: refused before anything (the seed byte included) is queued.
    EXPECT_EQ(NwQueData(c, odd.data(), 20, 0), paramErr);
    EXPECT_EQ(c->writeCount, 0u);
    EXPECT_EQ(c->writeSeeded, 0);
    EXPECT_EQ(NwQueData(nullptr, odd.data(), 16, 0), paramErr);
    EXPECT_EQ(NwCheckDataWaiting(nullptr), 0u);
    uint32_t length = 4;
    EXPECT_EQ(NwGetReceivedData(nullptr, nullptr, &length), paramErr);
    EXPECT_EQ(NwGetReceivedData(c, nullptr, &length), paramErr);
    // No buffer and no room: nothing is taken, and nothing undefined is called to take it.
    length = 0;
    EXPECT_EQ(NwGetReceivedData(c, nullptr, &length), noErr);
    EXPECT_EQ(length, 0u);
    close(peer);
}

// The peer's close and a reset each reach closeProc once, in the pass that sees them; the record
// is gone afterwards.
TEST_F(NwTransport, PeerEndReachesCloseProcOnce)
{
    for (bool reset : { false, true }) {
        SCOPED_TRACE(reset ? "reset" : "close");
        Listener listener;
        CallsRec calls;
        NwCnctRec* c = Open(listener, false, calls);
        int peer = listener.Accept();
        ASSERT_GE(peer, 0);
        SendAll(peer, Text("unread"));
        if (reset) {
            linger l { 1, 0 };
            setsockopt(peer, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        close(peer);
        ASSERT_TRUE(Pump([&] { return calls.closes > 0; }));
        EXPECT_EQ(gConnectList, nullptr);
        for (int i = 0; i < 5; ++i)
            (void)NwIdle(); // Ignored: nothing is left to fail.
        EXPECT_EQ(calls.closes, 1);
        (void)c;
    }
}

// A send that fails ends the connection like a failed receive: closeProc once, the error returned
// by the pass, and no SIGPIPE (which would end this test binary). The read buffer is full, so only
// the send can meet the reset; the pending socket error is taken first, as an earlier call would
// have, so the send sees the broken pipe itself.
TEST_F(NwTransport, FailedSendReachesCloseProcOnceWithoutSignal)
{
    Listener listener;
    CallsRec calls;
    NwCnctRec* c = Open(listener, false, calls);
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    SendAll(peer, Pattern(kNwReadBufferSize + 100, 3));
    ASSERT_TRUE(Pump([&] { return c->readCount == kNwReadBufferSize; }));

    linger l { 1, 0 };
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(peer);
    pollfd p { c->socket, 0, 0 };
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    ASSERT_TRUE(p.revents & POLLHUP);
    int err = 0;
    socklen_t errLength = sizeof err;
    ASSERT_EQ(getsockopt(c->socket, SOL_SOCKET, SO_ERROR, &err, &errLength), 0);
    EXPECT_EQ(err, ECONNRESET);

    Bytes const data = Pattern(64, 4);
    ASSERT_EQ(NwQueData(c, data.data(), uint32_t(data.size()), 0), noErr);
    EXPECT_EQ(NwIdle(), EPIPE);
    EXPECT_EQ(calls.closes, 1);
    EXPECT_EQ(gConnectList, nullptr);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(NwIdle(), noErr);
    EXPECT_EQ(calls.closes, 1);
}

// NwClose frees without calling closeProc; a goodbye queued just before it still goes out.
TEST_F(NwTransport, CloseByClientCallsNothing)
{
    Listener listener;
    CallsRec calls;
    NwCnctRec* c = Open(listener, false, calls);
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    // The socket does not linger: a close with output the peer has not taken yet returns at once
    // and leaves the delivery to the system, so it cannot stall the main loop.
    linger l { 1, 1 };
    socklen_t lingerLength = sizeof l;
    ASSERT_EQ(getsockopt(c->socket, SOL_SOCKET, SO_LINGER, &l, &lingerLength), 0);
    EXPECT_EQ(l.l_onoff, 0);
    Bytes const bye = Text("bye");
    ASSERT_EQ(NwQueData(c, bye.data(), 3, 0), noErr);
    NwClose(c);
    EXPECT_EQ(gConnectList, nullptr);
    Bytes got(3);
    ASSERT_EQ(recv(peer, got.data(), 3, MSG_WAITALL), 3);
    EXPECT_EQ(got, bye);
    EXPECT_TRUE(PeerSeesEnd(peer));
    for (int i = 0; i < 3; ++i)
        (void)NwIdle(); // Ignored: nothing is left to fail.
    EXPECT_EQ(calls.closes, 0);
    close(peer);
}

// Connections are pushed at the head. Two die in the same pass; the first closeProc (the head's)
// closes the other, which then gets no closeProc of its own and is freed once.
TEST_F(NwTransport, CloseProcMayCloseAnotherDeadConnection)
{
    Listener listener;
    CallsRec firstCalls;
    CallsRec secondCalls;
    NwCnctRec* first = Open(listener, false, firstCalls);
    int firstPeer = listener.Accept();
    NwCnctRec* second = Open(listener, false, secondCalls);
    int secondPeer = listener.Accept();
    ASSERT_EQ(gConnectList, second);
    ASSERT_EQ(second->next, first);
    ASSERT_EQ(first->prev, second);
    firstCalls.closeOnClose = second;
    secondCalls.closeOnClose = first;

    close(firstPeer);
    close(secondPeer);
    for (NwCnctRec* c : { first, second }) {
        pollfd p { c->socket, POLLIN, 0 };
        ASSERT_EQ(poll(&p, 1, 5000), 1);
    }
    (void)NwIdle(); // Ignored: a close is not an error.
    EXPECT_EQ(secondCalls.closes, 1);
    EXPECT_EQ(firstCalls.closes, 0);
    EXPECT_EQ(gConnectList, nullptr);
}

TEST_F(NwTransport, OpenProcRefusalClosesTheConnection)
{
    Listener listener;
    CallsRec calls;
    calls.openResult = 0xFFFF0042;
    EXPECT_EQ(NwOpenEx("127.0.0.1", listener.portNetworkOrder(), true, RecordOpen, RecordClose, NwRefCon(&calls)), OSStatus(0xFFFF0042));
    EXPECT_EQ(calls.opens, 1);
    EXPECT_TRUE(calls.headAtOpen);
    EXPECT_EQ(gConnectList, nullptr);
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    EXPECT_TRUE(PeerSeesEnd(peer));
    EXPECT_EQ(calls.closes, 0);
    close(peer);
}

TEST_F(NwTransport, ConnectionRefused)
{
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t length = sizeof a;
    getsockname(probe, reinterpret_cast<sockaddr*>(&a), &length);
    close(probe); // Nothing listens there now.

    CallsRec calls;
    EXPECT_EQ(NwOpenEx("127.0.0.1", a.sin_port, true, RecordOpen, RecordClose, NwRefCon(&calls)), ECONNREFUSED);
    EXPECT_EQ(calls.opens, 0);
    EXPECT_EQ(gConnectList, nullptr);
}

// A listener whose backlog is full drops the connection request: the open gives up after the
// time-out instead of hanging.
TEST_F(NwTransport, ConnectTimesOut)
{
    Listener listener(0);
    std::vector<int> fillers;
    bool full = false;
    for (int i = 0; i < 16 && !full; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = listener.portNetworkOrder();
        (void)connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
        pollfd p { fd, POLLOUT, 0 };
        full = poll(&p, 1, 300) == 0;
    }
    if (!full) {
        for (int fd : fillers)
            close(fd);
        GTEST_SKIP() << "the system accepted every connection; no full backlog to time out against";
    }
    net::SetConnectTimeout(200);
    CallsRec calls;
    EXPECT_EQ(NwOpenEx("127.0.0.1", listener.portNetworkOrder(), true, RecordOpen, RecordClose, NwRefCon(&calls)), ETIMEDOUT);
    EXPECT_EQ(calls.opens, 0);
    EXPECT_EQ(gConnectList, nullptr);
    for (int fd : fillers)
        close(fd);
}

// Output past the bound is refused whole; what was queued still arrives in order, through many
// partial sends, and the queue takes data again once drained.
TEST_F(NwTransport, WriteQueueIsBounded)
{
    Listener listener;
    CallsRec calls;
    NwCnctRec* c = Open(listener, false, calls);
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);

    constexpr uint32_t kChunk = 64 * 1024;
    Bytes expect;
    for (uint8_t salt = 0;; ++salt) {
        Bytes chunk = Pattern(kChunk, salt);
        OSErr err = NwQueData(c, chunk.data(), kChunk, 0);
        if (err != noErr) {
            EXPECT_EQ(err, memFullErr);
            break;
        }
        expect.insert(expect.end(), chunk.begin(), chunk.end());
        ASSERT_LE(expect.size(), kNwMaxWriteQueue);
    }
    EXPECT_EQ(expect.size(), kNwMaxWriteQueue);
    EXPECT_EQ(c->writeCount, kNwMaxWriteQueue);
    uint8_t one = 1;
    EXPECT_EQ(NwQueData(c, &one, 1, 0), memFullErr);

    EXPECT_EQ(PeerRead(peer, expect.size()), expect);
    EXPECT_EQ(c->writeCount, 0u);
    EXPECT_EQ(NwQueData(c, &one, 1, 0), noErr);
    EXPECT_EQ(PeerRead(peer, 1), Bytes { 1 });
    EXPECT_EQ(calls.closes, 0);
    close(peer);
}

// A full read buffer stops reading until the client takes data; nothing is lost.
TEST_F(NwTransport, FullReadBufferWaitsForTheClient)
{
    Listener listener;
    CallsRec calls;
    NwCnctRec* c = Open(listener, false, calls);
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    Bytes const data = Pattern(40000, 5);
    SendAll(peer, data);
    ASSERT_TRUE(Pump([&] { return c->readCount == kNwReadBufferSize; }));
    for (int i = 0; i < 5; ++i)
        (void)NwIdle(); // Ignored: the buffer stays full.
    EXPECT_EQ(c->readCount, kNwReadBufferSize);

    Bytes got;
    ASSERT_TRUE(Pump([&] {
        Bytes part = Take(c, 5000);
        got.insert(got.end(), part.begin(), part.end());
        return got.size() == data.size();
    }));
    EXPECT_EQ(got, data);
    close(peer);
}

// Descriptors past 1024 work: nothing is kept in fixed-size descriptor sets.
TEST_F(NwTransport, HighDescriptors)
{
    rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 1200 && limit.rlim_max >= 1200) {
        limit.rlim_cur = 1200;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur < 1200)
        GTEST_SKIP() << "cannot open 1200 descriptors";
    std::vector<int> fillers;
    for (;;) {
        int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            break;
        fillers.push_back(fd);
        if (fd >= 1100)
            break;
    }

    Listener listener;
    CallsRec calls;
    NwCnctRec* c = Open(listener, true, calls);
    ASSERT_NE(c, nullptr);
    EXPECT_GE(c->socket, 1024);
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    Bytes const msg = Pattern(32, 4);
    ASSERT_EQ(NwQueData(c, msg.data(), 32, 0), noErr);
    testsupport::CipherPeerReceiver fromClient;
    EXPECT_EQ(fromClient.Feed(PeerRead(peer, 33)), msg);
    testsupport::CipherPeerSender toClient(200);
    SendAll(peer, toClient.Encipher(msg));
    ASSERT_TRUE(Pump([&] { return NwCheckDataWaiting(c) == 32; }));
    EXPECT_EQ(Take(c, 32), msg);
    close(peer);
    for (int fd : fillers)
        close(fd);
}

}

namespace {

Bytes Deflated(Bytes const& plain)
{
    uLongf size = compressBound(uLong(plain.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, plain.data(), uLong(plain.size()), 9), Z_OK);
    out.resize(size);
    return out;
}

}

TEST(NwInflate, StopsOneBytePastWhatTheStreamClaims)
{
    Bytes text(3000);
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = uint8_t(i * 7 % 253);
    Bytes const packed = Deflated(text);
    // 64 MB of zeros in about 64 KB: the whole of it must never be inflated.
    Bytes const bomb = Deflated(Bytes(64u << 20, 0));
    Bytes truncated(packed.begin(), packed.begin() + long(packed.size() / 2));
    struct Case {
        char const* name;
        Bytes const* in;
        uint32_t declared;
        net::Inflate result;
        uint32_t produced;
    };
    Case const cases[] = {
        { "exact", &packed, 3000, net::Inflate::Complete, 3000 },
        { "shorter_than_claimed", &packed, 5000, net::Inflate::Complete, 3000 },
        { "one_byte_longer", &packed, 2999, net::Inflate::TooLong, 3000 },
        { "bomb", &bomb, 1000, net::Inflate::TooLong, 1001 },
        { "claims_nothing", &packed, 0, net::Inflate::TooLong, 1 },
        { "truncated", &truncated, 3000, net::Inflate::Malformed, 0 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Guard bytes past the room the caller gives (declared + 1) must stay untouched.
        Bytes out(size_t(c.declared) + 1 + 64, 0xA5);
        uint32_t produced = 12345;
        EXPECT_EQ(net::InflateBounded(c.in->data(), uint32_t(c.in->size()), out.data(), c.declared, &produced), c.result);
        if (c.result != net::Inflate::Malformed) {
            EXPECT_EQ(produced, c.produced);
        }
        for (size_t i = size_t(c.declared) + 1; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xA5) << i;
        if (c.result == net::Inflate::Complete) {
            EXPECT_TRUE(std::equal(text.begin(), text.end(), out.begin()));
        }
    }
    Bytes junk(100, 0x55);
    uint32_t produced = 0;
    Bytes out(101);
    EXPECT_EQ(net::InflateBounded(junk.data(), uint32_t(junk.size()), out.data(), 100, &produced), net::Inflate::Malformed);
}
