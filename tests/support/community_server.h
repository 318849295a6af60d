#pragma once
// The community test server: an in-process community service on 127.0.0.1 that speaks the stream
// cipher and the community's frames ("DvDr", total length, type, body, zero padding). It keeps
// accounts, tokens and web addresses set by the test, answers identifications as the service
// would ("UAre", "BPas", "BJon"), records every message, and has fault switches (split writes, no
// answers, connections kept open, raw bytes). Stepped by the caller (Poll never waits). Its frame
// code is written apart from the client's, so a fault in one cannot hide behind the other. No
// GoogleTest here: tools serve it too.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

constexpr uint32_t CommunityType(char const (&c)[5])
{
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8)
        | uint32_t(uint8_t(c[3]));
}

struct CommunityMessageRec {
    uint32_t type;
    uint32_t total;             // The declared total length.
    std::vector<uint8_t> body;  // Everything after the 12-byte header, padding included.
};

// A framed message (plain bytes, before the cipher).
std::vector<uint8_t> CommunityFrame(uint32_t type, std::vector<uint8_t> const& body);
// The body of a "UAre": the id, the token in its 33-byte field, the tagged values, a 0 tag.
std::vector<uint8_t> CommunityUAreBody(uint32_t id, std::string const& token,
    std::vector<std::pair<uint32_t, std::string>> const& tags);

struct CommunityAccountRec {
    std::string password;
    uint32_t id;
    std::string token;
};

class TestCommunity {
public:
    // Listens at once on 127.0.0.1 (port 0: an ephemeral one); ok() tells whether it does.
    explicit TestCommunity(uint16_t port = 0, uint8_t seed = 0x5A);
    ~TestCommunity();
    TestCommunity(TestCommunity const&) = delete;
    TestCommunity& operator=(TestCommunity const&) = delete;

    bool ok() const;
    uint16_t Port() const;
    std::string Address() const; // "127.0.0.1:PORT"

    // One step: accepts, reads and frames what clients sent (recording it and answering), writes
    // what is queued. Never waits.
    void Poll();

    // Accounts, and the web addresses every acceptance carries as tagged values (in this order).
    void AddAccount(std::string const& name, std::string const& password, uint32_t id, std::string const& token);
    void SetTags(std::vector<std::pair<uint32_t, std::string>> tags);
    // A join is refused with this text (empty: a join makes the account and is accepted).
    void SetJoinRefusal(std::string text);
    std::map<std::string, CommunityAccountRec> const& Accounts() const;

    size_t ClientCount() const;
    std::vector<CommunityMessageRec> const& Received(size_t client = 0) const;
    // Plain bytes a client sent (after its seed byte), framed or not.
    size_t PlainBytes(size_t client = 0) const;
    bool ClientGone(size_t client = 0) const;
    bool ClientOutOfSync(size_t client = 0) const;

    void Send(uint32_t type, std::vector<uint8_t> const& body, size_t client = 0);
    // Plain bytes as they stand (padded with zeros to a whole cipher block).
    void SendRaw(std::vector<uint8_t> const& plain, size_t client = 0);

    // Fault switches and behaviour.
    void SetWriteChunk(size_t bytes);     // At most this many wire bytes per client per Poll.
    void SetAnswer(bool answer);          // Off: identifications get no answer.
    void SetCloseAfterAnswer(bool close); // On (default): a connection closes once answered.
    void Close(size_t client = 0);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}
