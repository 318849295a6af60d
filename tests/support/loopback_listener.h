#pragma once
// The listening side shared by the in-process test servers (world, community): a TCP listener on
// 127.0.0.1 or ::1 (an ephemeral port unless one is asked for), non-blocking clients, the stream cipher
// of the far end per client, and the fault switch of split writes. Never waits; the server using
// it frames the plain bytes itself. No GoogleTest here: tools serve these servers too.

#include "support/cipher_peer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class LoopbackListener {
public:
    struct ClientRec {
        int fd = -1;
        bool gone = false;
        bool closeWhenDrained = false;
        std::unique_ptr<CipherPeerReceiver> receiver;
        std::unique_ptr<CipherPeerSender> sender;
        std::vector<uint8_t> plainIn;  // Deciphered, not framed yet.
        std::vector<uint8_t> wireOut;  // Enciphered, not written yet.
    };

    LoopbackListener(bool encipher, uint8_t seed, uint16_t port = 0, bool ipv6 = false);
    ~LoopbackListener();
    LoopbackListener(LoopbackListener const&) = delete;
    LoopbackListener& operator=(LoopbackListener const&) = delete;

    bool ok() const { return m_fd >= 0; }
    uint16_t Port() const { return m_port; }
    // Why the listener could not be made (empty when ok()).
    std::string const& Error() const { return m_error; }

    // Takes every waiting client (appended to Clients()).
    void Accept();
    // Reads what a client sent into its plainIn (deciphered); marks it gone at end of file.
    void Read(size_t index);
    // Writes queued bytes (at most the write chunk), then closes a client marked to close once
    // drained.
    void Write(size_t index);
    // Queues plain bytes (padded with zeros to a whole cipher block).
    void Queue(size_t index, std::vector<uint8_t> plain);
    void CloseClient(size_t index);

    std::vector<ClientRec>& Clients() { return m_clients; }
    std::vector<ClientRec> const& Clients() const { return m_clients; }
    void SetWriteChunk(size_t bytes) { m_writeChunk = bytes; }

private:
    bool m_encipher;
    uint8_t m_seed;
    int m_fd = -1;
    uint16_t m_port = 0;
    size_t m_writeChunk = 0;
    std::string m_error;
    std::vector<ClientRec> m_clients;
};

}
