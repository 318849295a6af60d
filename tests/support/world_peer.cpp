/*
 * Takes apart 'Data' and 'Post' payloads by fixed big-endian offsets, keeps a record of each one
 * whose lengths add up, and then relays or answers it through the TestWorld. Those messages come
 * in through OnMessage, while a "PING" waits in the UDP socket until Poll is called, so a test has
 * to drive both. What the setters leave in m_answers, m_relay and the pong fields decides the
 * replies. The records in m_data and m_posts are only added to.
 */
#include "support/world_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace testsupport {

namespace {

uint32_t Read32(std::vector<uint8_t> const& b, size_t at)
{
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | uint32_t(b[at + 3]);
}

uint16_t Read16(std::vector<uint8_t> const& b, size_t at)
{
    return uint16_t((b[at] << 8) | b[at + 1]);
}

std::string Field(std::vector<uint8_t> const& b, size_t at, size_t size)
{
    // The text ends at the first zero or at the field's end, so a type that fills all 16 bytes
    // reads whole.
    auto const* p = reinterpret_cast<char const*>(b.data() + at);
    return std::string(p, strnlen(p, size));
}

}

std::vector<uint8_t> WorldDataPayload(std::string const& type, uint32_t from, std::vector<uint8_t> const& data)
{
    // The zeros pad a short type; a longer one is cut at 16. The sender then lands at offset 16
    // and the length at 20.
    std::vector<uint8_t> out(16, 0);
    std::memcpy(out.data(), type.data(), std::min<size_t>(type.size(), 16));
    WorldPutU32(out, from);
    WorldPutU32(out, uint32_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<uint8_t> WorldPostReply(uint32_t id, uint16_t status, std::vector<uint8_t> const& data)
{
    std::vector<uint8_t> out;
    WorldPutU32(out, id);
    WorldPutU16(out, status);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

WorldPeer::WorldPeer(TestWorld& world)
{
    // Poll counts on SOCK_NONBLOCK: an empty queue makes recvfrom fail at once, which ends its
    // loop.
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return;
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(world.Port());
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // ok() looks only at m_fd, so a failed bind must leave -1 there; it also keeps the
        // destructor from closing the descriptor again.
        close(m_fd);
        m_fd = -1;
        return;
    }
    m_port = world.Port();
}

WorldPeer::~WorldPeer()
{
    if (m_fd >= 0)
        close(m_fd);
}

int WorldPeer::Poll()
{
    int answered = 0;
    // At most 64 datagrams are read in a call, stray ones included, so a steady stream cannot hold
    // the caller here.
    for (int i = 0; m_fd >= 0 && i < 64; ++i) {
        uint8_t buffer[2048];
        sockaddr_in from {};
        socklen_t n = sizeof from;
        ssize_t got = recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &n);
        if (got < 0)
            break;
        if (got != 4 || std::memcmp(buffer, "PING", 4) != 0)
            continue;
        ++m_pings;
        uint8_t pong[16] = { 'P', 'O', 'N', 'G' };
        uint32_t const address = m_pongSet ? htonl(m_pongAddress) : from.sin_addr.s_addr; // Big-endian.
        uint16_t const port = m_pongSet ? htons(m_pongPort) : from.sin_port;
        std::memcpy(pong + 4, &address, 4);
        std::memcpy(pong + 8, &port, 2);
        // The usual 10 bytes are 4 of tag, 4 of address and 2 of port. A set length of 14 adds
        // four zeros, 6 cuts the address in half, and nothing goes past 16.
        size_t const length = m_pongSet ? std::min<size_t>(m_pongLength, sizeof pong) : 10;
        (void)sendto(m_fd, pong, length, 0, reinterpret_cast<sockaddr*>(&from), n); // Ignored: UDP.
        ++answered;
    }
    return answered;
}

void WorldPeer::SetPongAddress(uint32_t address, uint16_t port, size_t length)
{
    m_pongSet = true;
    m_pongAddress = address;
    m_pongPort = port;
    m_pongLength = length;
}

void WorldPeer::SetPostReplies(std::string const& name, std::vector<WorldPostReplyRec> replies)
{
    // The function holds its own copy of the replies and ignores the post's data. It shares
    // m_answers with SetPostAnswer, so the later call for a name wins.
    m_answers[name] = [replies](std::vector<uint8_t> const&) { return replies; };
}

void WorldPeer::SetPostAnswer(std::string const& name, PostAnswer answer)
{
    m_answers[name] = std::move(answer);
}

void WorldPeer::OnMessage(TestWorld& world, size_t client, WorldMessageRec const& m)
{
    std::vector<uint8_t> const& p = m.payload;
    if (m.code == WorldCode("Data") && p.size() >= 24) {
        WorldDataRec d { client, Field(p, 0, 16), p[16], {}, {}, p, m.compressed };
        uint16_t const count = Read16(p, 18);
        uint32_t const length = Read32(p, 20);
        // Summed in 64 bits so that a huge length cannot wrap round. Two recipients and 5 bytes of
        // data need 24 + 8 + 5 = 37 bytes; extra bytes at the end are let through.
        if (uint64_t(24) + 4 * uint64_t(count) + length > p.size())
            return;
        for (uint16_t i = 0; i < count; ++i)
            d.recipients.push_back(Read32(p, 24 + 4 * size_t(i)));
        size_t const at = 24 + 4 * size_t(count);
        d.data.assign(p.begin() + long(at), p.begin() + long(at + length));
        // Recorded before the relay test, so Data() shows the message even with the relay off.
        m_data.push_back(d);
        if (!m_relay)
            return;
        std::vector<uint8_t> const out = WorldDataPayload(d.type, world.UserID(client), d.data);
        for (uint32_t to : d.recipients) {
            for (size_t c = 0; c < world.ClientCount(); ++c) {
                if (world.UserID(c) == to && !world.ClientGone(c))
                    world.Send(WorldCode("Data"), out, c);
            }
        }
    } else if (m.code == WorldCode("Post") && p.size() >= 38) {
        uint16_t const length = Read16(p, 36);
        if (size_t(38) + length > p.size())
            return;
        WorldPostRec post { client, Field(p, 0, 32), Read32(p, 32), {}, p };
        post.data.assign(p.begin() + 38, p.begin() + 38 + length);
        m_posts.push_back(post);
        auto it = m_answers.find(post.name);
        // A post with no answer set for its name stays in Posts() but gets no reply.
        if (it == m_answers.end())
            return;
        for (WorldPostReplyRec const& r : it->second(post.data))
            world.Send(WorldCode("Post"), WorldPostReply(post.id, r.status, r.data), client);
    }
}

}
