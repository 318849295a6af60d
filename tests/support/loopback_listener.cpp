// The listening side of the in-process test servers.

#include "support/loopback_listener.h"

#include <cstring>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace testsupport {

// Opens a loopback TCP listener and keeps two byte queues per client, plainIn for what arrived and
// wireOut for what has yet to leave, with a cipher for each direction when asked. It starts no
// threads: the owner calls Accept, Read and Write again and again, takes plain bytes from plainIn
// and passes answers to Queue. Clients are named by their index, and a closed one keeps its entry
// here so that the others' indexes hold. If setup fails, m_fd stays -1 and m_error gives the
// reason.
LoopbackListener::LoopbackListener(bool encipher, uint8_t seed, uint16_t port, bool ipv6)
    : m_encipher(encipher)
    , m_seed(seed)
{
    int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        m_error = std::strerror(errno);
        return;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage storage {};
    socklen_t len = 0;
    if (ipv6) {
        auto* addr = reinterpret_cast<sockaddr_in6*>(&storage);
        addr->sin6_family = AF_INET6;
        addr->sin6_addr = in6addr_loopback;
        addr->sin6_port = htons(port);
        len = sizeof(sockaddr_in6);
    } else {
        auto* addr = reinterpret_cast<sockaddr_in*>(&storage);
        addr->sin_family = AF_INET;
        addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr->sin_port = htons(port);
        len = sizeof(sockaddr_in);
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&storage), len) != 0 || listen(fd, 16) != 0) {
        m_error = std::strerror(errno);
        close(fd);
        return;
    }
    // Reads back the real port, which the system chose if 0 was asked for.
    getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &len);
    // Accept loops until accept fails, so a blocking listener would hang there once no client is
    // waiting.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    m_fd = fd;
    m_port = ipv6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port)
                  : ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

LoopbackListener::~LoopbackListener()
{
    for (ClientRec& c : m_clients)
        if (c.fd >= 0)
            close(c.fd);
    if (m_fd >= 0)
        close(m_fd);
}

void LoopbackListener::Accept()
{
    if (m_fd < 0)
        return;
    for (;;) {
        int fd = accept(m_fd, nullptr, nullptr);
        if (fd < 0)
            return;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        // Each write leaves at once, so split writes reach the client as split reads rather
        // than waiting for an acknowledgement to be coalesced.
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ClientRec c;
        c.fd = fd;
        if (m_encipher) {
            // Each client gets its own pair, so one connection's cipher state never affects
            // another's.
            c.receiver = std::make_unique<CipherPeerReceiver>();
            c.sender = std::make_unique<CipherPeerSender>(m_seed);
        }
        m_clients.push_back(std::move(c));
    }
}

void LoopbackListener::Read(size_t index)
{
    uint8_t buffer[65536];
    for (;;) {
        ClientRec& c = m_clients[index];
        if (c.fd < 0 || c.gone)
            return;
        ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
        // Reads on until the socket has nothing left, since one call may find more than a buffer
        // holds.
        if (n > 0) {
            if (c.receiver) {
                std::vector<uint8_t> plain = c.receiver->Feed(buffer, size_t(n));
                c.plainIn.insert(c.plainIn.end(), plain.begin(), plain.end());
            } else {
                c.plainIn.insert(c.plainIn.end(), buffer, buffer + n);
            }
            continue;
        }
        // A result of 0 means the peer closed. The listed errors only mean nothing can be read
        // now, so the client stays; bytes already in plainIn are kept either way.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            c.gone = true;
        return;
    }
}

void LoopbackListener::Write(size_t index)
{
    ClientRec& c = m_clients[index];
    if (c.fd < 0 || c.gone || c.wireOut.empty()) {
        // Covers a client marked for closing when nothing is queued, as the send below is then
        // never reached.
        if (c.fd >= 0 && c.closeWhenDrained && c.wireOut.empty())
            CloseClient(index);
        return;
    }
    // One call sends at most one chunk: with a chunk of 3 and 16 bytes queued, the client is
    // served over at least six calls.
    size_t want = m_writeChunk ? std::min(m_writeChunk, c.wireOut.size()) : c.wireOut.size();
    ssize_t n = send(c.fd, c.wireOut.data(), want, MSG_NOSIGNAL);
    if (n > 0)
        c.wireOut.erase(c.wireOut.begin(), c.wireOut.begin() + n);
    else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        c.gone = true;
    if (c.closeWhenDrained && c.wireOut.empty())
        CloseClient(index);
}

void LoopbackListener::Queue(size_t index, std::vector<uint8_t> plain)
{
    if (index >= m_clients.size())
        return;
    ClientRec& c = m_clients[index];
    // Rounds up to a multiple of 16: 17 bytes become 32, 16 stay 16 and 0 stays 0. This happens
    // without a cipher too.
    plain.resize((plain.size() + 15) & ~size_t(15), 0);
    if (c.sender) {
        std::vector<uint8_t> wire = c.sender->Encipher(plain);
        c.wireOut.insert(c.wireOut.end(), wire.begin(), wire.end());
    } else {
        c.wireOut.insert(c.wireOut.end(), plain.begin(), plain.end());
    }
}

void LoopbackListener::CloseClient(size_t index)
{
    ClientRec& c = m_clients[index];
    if (c.fd >= 0) {
        shutdown(c.fd, SHUT_RDWR);
        close(c.fd);
    }
    // With fd at -1 a second call does nothing to the socket, and Read and Write pass over the
    // entry.
    c.fd = -1;
    c.gone = true;
}

}
