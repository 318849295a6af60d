// The in-process community test server.

#include "support/community_server.h"

#include "support/loopback_listener.h"

#include <algorithm>
#include <cstring>

namespace testsupport {

namespace {

constexpr uint32_t kMagic = 0x44764472; // "DvDr"
// Incoming frames are held to this limit before their body has arrived, so an absurd declared
// length puts the client out of sync at once rather than leaving Frame waiting for bytes that
// never come.
constexpr uint32_t kMaxTotal = 1u << 20;

uint32_t GetU32(uint8_t const* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

// Reads a zero-terminated string from a fixed-size field. It stops at the first zero, at the
// field's end or at the body's end, so a truncated body gives a shorter or empty string and never
// a read past the vector.
std::string Field(std::vector<uint8_t> const& body, size_t at, size_t size)
{
    std::string out;
    for (size_t i = at; i < at + size && i < body.size() && body[i] != 0; ++i)
        out += char(body[i]);
    return out;
}

}

std::vector<uint8_t> CommunityFrame(uint32_t type, std::vector<uint8_t> const& body)
{
    // Rounds header plus body up to a multiple of 16, the same rule Frame demands of what it
    // receives. An empty body gives 16, a 4-byte body still 16, and a 5-byte body 32.
    size_t total = (12 + body.size() + 15) & ~size_t(15);
    std::vector<uint8_t> out;
    PutU32(out, kMagic);
    PutU32(out, uint32_t(total));
    PutU32(out, type);
    out.insert(out.end(), body.begin(), body.end());
    out.resize(total, 0);
    return out;
}

std::vector<uint8_t> CommunityUAreBody(uint32_t id, std::string const& token,
    std::vector<std::pair<uint32_t, std::string>> const& tags)
{
    std::vector<uint8_t> body;
    PutU32(body, id);
    // The field keeps its 33 bytes whatever the token's length, because the tags follow at a fixed
    // offset (4 + 33 = 37). A shorter token is zero-filled and a longer one is cut.
    std::vector<uint8_t> field(33, 0);
    std::memcpy(field.data(), token.data(), std::min<size_t>(33, token.size()));
    body.insert(body.end(), field.begin(), field.end());
    // Each entry is a 4-byte tag, a 2-byte big-endian length and the value without a terminator; a
    // 300-byte value has the length bytes 1 and 44. The closing zero tag has no length after it.
    for (auto const& [tag, value] : tags) {
        PutU32(body, tag);
        body.push_back(uint8_t(value.size() >> 8));
        body.push_back(uint8_t(value.size()));
        body.insert(body.end(), value.begin(), value.end());
    }
    PutU32(body, 0);
    return body;
}

struct TestCommunity::Impl {
    struct Client {
        bool outOfSync = false;
        size_t plainBytes = 0;
        std::vector<CommunityMessageRec> received;
    };

    Impl(uint16_t port, uint8_t seed)
        : listener(true, seed, port)
    {
    }

    LoopbackListener listener;
    // Runs parallel to listener.Clients(): the same index means the same connection in both. Poll
    // restores the equal sizes after accepting.
    std::vector<Client> clients;
    std::map<std::string, CommunityAccountRec> accounts;
    std::vector<std::pair<uint32_t, std::string>> tags;
    std::string joinRefusal;
    bool answer = true;
    bool closeAfterAnswer = true;
    uint32_t nextId = 1000;

    // Queues the answer and at most flags the connection for closing, rather than closing it here,
    // since the queued bytes still have to go out in the Write that follows in Poll.
    void Reply(size_t index, uint32_t type, std::vector<uint8_t> const& body)
    {
        listener.Queue(index, CommunityFrame(type, body));
        if (closeAfterAnswer)
            listener.Clients()[index].closeWhenDrained = true;
    }

    // Handles one recorded message. In a "CmId" body the name is at 0, the password at 33 and the
    // join flag at 338. Types other than the two tested here are recorded by Frame but get no
    // reply.
    void Answer(size_t index, CommunityMessageRec const& m)
    {
        if (!answer)
            return;
        if (m.type == CommunityType("CmId")) {
            std::string name = Field(m.body, 0, 33);
            std::string password = Field(m.body, 33, 16);
            // A body shorter than 339 bytes has no flag to read and counts as a plain sign-in.
            bool join = m.body.size() > 338 && m.body[338] == 1;
            if (join) {
                // A set refusal text wins over the duplicate-name text, and neither case touches
                // the existing account.
                if (!joinRefusal.empty() || accounts.count(name)) {
                    std::string text = joinRefusal.empty() ? "That name is taken" : joinRefusal;
                    Reply(index, CommunityType("BJon"), std::vector<uint8_t>(text.begin(), text.end()));
                    return;
                }
                // Braced initialisers are evaluated left to right, so the token uses the already
                // incremented number: the first join gets id 1000 and token "tok1001".
                accounts[name] = CommunityAccountRec { password, nextId++, "tok" + std::to_string(nextId) };
            }
            // A join that was just accepted falls through to this lookup, finds its own new
            // account and is answered exactly like a sign-in.
            auto it = accounts.find(name);
            if (it == accounts.end() || it->second.password != password) {
                Reply(index, CommunityType("BPas"), {});
                return;
            }
            Reply(index, CommunityType("UAre"), CommunityUAreBody(it->second.id, it->second.token, tags));
        } else if (m.type == CommunityType("CkId")) {
            if (closeAfterAnswer)
                listener.Clients()[index].closeWhenDrained = true;
        }
    }

    // Takes every complete frame out of the client's plain bytes, since one read may bring several
    // frames or only part of one. An unfinished frame stays in the buffer for the next Poll.
    void Frame(size_t index)
    {
        for (;;) {
            Client& c = clients[index];
            std::vector<uint8_t>& in = listener.Clients()[index].plainIn;
            if (c.outOfSync || in.size() < 12)
                return;
            uint32_t total = GetU32(in.data() + 4);
            // The minimum of 16 also keeps the body range below valid, as it starts at byte 12.
            // Once set, outOfSync is never cleared: without a trustworthy length there is no way
            // to find the next header.
            if (GetU32(in.data()) != kMagic || total < 16 || total > kMaxTotal || total % 16 != 0) {
                c.outOfSync = true;
                return;
            }
            if (in.size() < total)
                return;
            CommunityMessageRec m { GetU32(in.data() + 8), total, std::vector<uint8_t>(in.begin() + 12, in.begin() + total) };
            // The frame leaves the buffer before it is answered, so the next turn of the loop
            // starts at the following header. The message was copied out first, padding included:
            // a total of 16 leaves a 4-byte body.
            in.erase(in.begin(), in.begin() + total);
            c.received.push_back(m);
            Answer(index, c.received.back());
        }
    }
};

TestCommunity::TestCommunity(uint16_t port, uint8_t seed)
    : m_impl(std::make_unique<Impl>(port, seed))
{
}

TestCommunity::~TestCommunity() = default;

bool TestCommunity::ok() const { return m_impl->listener.ok(); }
uint16_t TestCommunity::Port() const { return m_impl->listener.Port(); }
std::string TestCommunity::Address() const { return "127.0.0.1:" + std::to_string(Port()); }

void TestCommunity::Poll()
{
    m_impl->listener.Accept();
    // Must follow Accept and precede the loop, so that a new connection has its record before it
    // is indexed.
    m_impl->clients.resize(m_impl->listener.Clients().size());
    for (size_t i = 0; i < m_impl->clients.size(); ++i) {
        // Bytes left from an earlier partial frame are already counted, so only the growth is
        // added: 40 before and 100 after adds 60. The sum has to be taken before Frame erases what
        // it consumes.
        size_t before = m_impl->listener.Clients()[i].plainIn.size();
        m_impl->listener.Read(i);
        m_impl->clients[i].plainBytes += m_impl->listener.Clients()[i].plainIn.size() - before;
        m_impl->Frame(i);
        // Comes after Frame so that an answer queued in this step can start to leave in the same
        // step.
        m_impl->listener.Write(i);
    }
}

void TestCommunity::AddAccount(std::string const& name, std::string const& password, uint32_t id, std::string const& token)
{
    // Replaces an existing account of that name and leaves nextId alone, so ids given here may
    // coincide with those handed out to joins.
    m_impl->accounts[name] = CommunityAccountRec { password, id, token };
}

void TestCommunity::SetTags(std::vector<std::pair<uint32_t, std::string>> tags) { m_impl->tags = std::move(tags); }
void TestCommunity::SetJoinRefusal(std::string text) { m_impl->joinRefusal = std::move(text); }
std::map<std::string, CommunityAccountRec> const& TestCommunity::Accounts() const { return m_impl->accounts; }
size_t TestCommunity::ClientCount() const { return m_impl->clients.size(); }

std::vector<CommunityMessageRec> const& TestCommunity::Received(size_t client) const
{
    // A reference has to be returned even for an unknown client, so the empty list is static and
    // outlives the call.
    static std::vector<CommunityMessageRec> const none;
    return client < m_impl->clients.size() ? m_impl->clients[client].received : none;
}

size_t TestCommunity::PlainBytes(size_t client) const
{
    return client < m_impl->clients.size() ? m_impl->clients[client].plainBytes : 0;
}

bool TestCommunity::ClientGone(size_t client) const
{
    return client < m_impl->clients.size() && m_impl->listener.Clients()[client].gone;
}

bool TestCommunity::ClientOutOfSync(size_t client) const
{
    return client < m_impl->clients.size() && m_impl->clients[client].outOfSync;
}

void TestCommunity::Send(uint32_t type, std::vector<uint8_t> const& body, size_t client)
{
    // Bypasses Reply, so a message sent this way does not mark the connection for closing,
    // whatever closeAfterAnswer says.
    m_impl->listener.Queue(client, CommunityFrame(type, body));
}

void TestCommunity::SendRaw(std::vector<uint8_t> const& plain, size_t client) { m_impl->listener.Queue(client, plain); }
void TestCommunity::SetWriteChunk(size_t bytes) { m_impl->listener.SetWriteChunk(bytes); }
void TestCommunity::SetAnswer(bool answer) { m_impl->answer = answer; }
void TestCommunity::SetCloseAfterAnswer(bool close) { m_impl->closeAfterAnswer = close; }

void TestCommunity::Close(size_t client)
{
    if (client < m_impl->clients.size())
        m_impl->listener.CloseClient(client);
}

}
