/*
 * Builds and parses channel records as plain byte vectors and carries them as datagrams over one
 * loopback socket. The record functions keep no state and never touch the socket, so a test can
 * also make malformed datagrams with them. The peer's methods share just the descriptor, which the
 * constructor opens and the destructor closes. A failed socket or bind leaves it at -1, so ok()
 * has to be checked before sending or receiving.
 */
#include "support/udp_peer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace testsupport {

namespace {

uint32_t Get32(uint8_t const* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void Put32(UdpBytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (24 - 8 * i)));
}

}

// All or nothing: one record cut short discards those already read. An empty datagram gives an
// empty list, not nullopt.
std::optional<std::vector<UdpRecordRec>> UdpParseRecords(UdpBytes const& d)
{
    std::vector<UdpRecordRec> out;
    size_t pos = 0;
    while (pos < d.size()) {
        if (d.size() - pos < 12)
            return std::nullopt;
        UdpRecordRec r;
        r.seq = Get32(&d[pos]);
        r.total = Get32(&d[pos + 4]);
        r.kind = Get32(&d[pos + 8]);
        // Any kind other than 1 is read as a whole record, whose data length is the total itself.
        size_t head = 12, n = r.total;
        if (r.kind == 1) {
            if (d.size() - pos < 20)
                return std::nullopt;
            r.offset = Get32(&d[pos + 12]);
            n = Get32(&d[pos + 16]);
            head = 20;
        }
        // The checks above guarantee that the header fits, so the subtraction cannot wrap.
        // Comparing with what is left, rather than adding n to pos, keeps a huge declared length
        // from overflowing.
        if (n > d.size() - pos - head)
            return std::nullopt;
        r.bytes.assign(d.begin() + long(pos + head), d.begin() + long(pos + head + n));
        out.push_back(std::move(r));
        pos += head + n;
    }
    return out;
}

UdpBytes UdpWholeRecord(uint32_t seq, UdpBytes const& message)
{
    UdpBytes out;
    Put32(out, seq);
    Put32(out, uint32_t(message.size()));
    Put32(out, 0);
    out.insert(out.end(), message.begin(), message.end());
    return out;
}

UdpBytes UdpFragmentRecord(uint32_t seq, uint32_t total, uint32_t offset, UdpBytes const& part)
{
    UdpBytes out;
    Put32(out, seq);
    Put32(out, total);
    Put32(out, 1);
    Put32(out, offset);
    Put32(out, uint32_t(part.size()));
    out.insert(out.end(), part.begin(), part.end());
    return out;
}

std::vector<UdpBytes> UdpFragments(uint32_t seq, UdpBytes const& message)
{
    std::vector<UdpBytes> out;
    // A message of 3000 bytes gives offsets 0, 1280 and 2560 with 1280, 1280 and 440 bytes. An
    // empty message gives no fragments at all.
    for (size_t offset = 0; offset < message.size(); offset += 1280) {
        size_t f = std::min<size_t>(1280, message.size() - offset);
        UdpBytes part(message.begin() + long(offset), message.begin() + long(offset + f));
        out.push_back(UdpFragmentRecord(seq, uint32_t(message.size()), uint32_t(offset), part));
    }
    return out;
}

UdpPeer::UdpPeer()
{
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return;
    int size = 1 << 20;
    (void)setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size); // Ignored: the default works, slower.
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, which lets the kernel pick a free one; Port() reads it back.
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(m_fd);
        m_fd = -1;
    }
}

UdpPeer::~UdpPeer()
{
    if (m_fd >= 0)
        close(m_fd);
}

uint16_t UdpPeer::Port() const
{
    sockaddr_in a {};
    socklen_t n = sizeof a;
    if (m_fd < 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        return 0;
    return ntohs(a.sin_port);
}

bool UdpPeer::SendTo(uint16_t port, UdpBytes const& datagram) const
{
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    return sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to)
        == ssize_t(datagram.size());
}

std::optional<UdpBytes> UdpPeer::Receive(int waitMs, uint16_t* fromPort) const
{
    pollfd p { m_fd, POLLIN, 0 };
    if (poll(&p, 1, waitMs) <= 0)
        return std::nullopt;
    // Larger than any UDP payload over IPv4, so a datagram is never cut short.
    UdpBytes buffer(65536);
    sockaddr_in from {};
    socklen_t n = sizeof from;
    // Poll may report a datagram that the kernel then drops, for instance for a bad checksum;
    // without MSG_DONTWAIT the call could then block past waitMs. An empty datagram gives 0 and is
    // returned as an empty vector.
    ssize_t got = recvfrom(m_fd, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &n);
    if (got < 0)
        return std::nullopt;
    buffer.resize(size_t(got));
    if (fromPort)
        *fromPort = ntohs(from.sin_port);
    return buffer;
}

std::vector<UdpBytes> UdpPeer::Drain() const
{
    std::vector<UdpBytes> out;
    while (auto d = Receive(0))
        out.push_back(std::move(*d));
    return out;
}

}
