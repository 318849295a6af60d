#pragma once
// A far peer for the datagram channels: one UDP socket on 127.0.0.1 that builds and reads the
// channel records with its own code (not the client's), so a fault in the client's framing
// cannot hide behind the same fault here.
//
// Records (big-endian u32): whole {seq, n, 0, n bytes}; fragment {seq, total, 1, offset, f, f bytes}.

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace testsupport {

using UdpBytes = std::vector<uint8_t>;

// One record as read from a datagram.
struct UdpRecordRec {
    uint32_t seq = 0;
    uint32_t kind = 0;
    uint32_t total = 0;  // Whole: n; fragment: the message's length.
    uint32_t offset = 0; // Fragments only.
    UdpBytes bytes;
};

// The records a client datagram holds; nullopt when a record runs past its end.
std::optional<std::vector<UdpRecordRec>> UdpParseRecords(UdpBytes const& datagram);
// Record builders.
UdpBytes UdpWholeRecord(uint32_t seq, UdpBytes const& message);
UdpBytes UdpFragmentRecord(uint32_t seq, uint32_t total, uint32_t offset, UdpBytes const& part);
// The fragments of a message as the client sends them (1,280 bytes each, the last shorter).
std::vector<UdpBytes> UdpFragments(uint32_t seq, UdpBytes const& message);

class UdpPeer {
public:
    UdpPeer(); // Binds 127.0.0.1, an ephemeral port.
    ~UdpPeer();
    UdpPeer(UdpPeer const&) = delete;
    UdpPeer& operator=(UdpPeer const&) = delete;

    bool ok() const { return m_fd >= 0; }
    uint16_t Port() const; // Host order.
    int Fd() const { return m_fd; }

    // One datagram to 127.0.0.1:port.
    bool SendTo(uint16_t port, UdpBytes const& datagram) const;
    // The next datagram, waiting at most waitMs; nullopt when none came. *fromPort gets its source.
    std::optional<UdpBytes> Receive(int waitMs = 5000, uint16_t* fromPort = nullptr) const;
    // Datagrams already waiting, without waiting.
    std::vector<UdpBytes> Drain() const;

private:
    int m_fd = -1;
};

}
