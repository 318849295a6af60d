#pragma once
// The world's part in the plugins' messages: "Data" is relayed to the users it lists, in the
// layout a client receives (u8[16] type, u32 sender, u32 L, the data); "Post" is answered with
// the replies set for its name (u32 post id, u16 status, the reply); and a UDP socket on the
// world's own port number answers "PING" with "PONG", the sender's IPv4 address and its port.
// Its code is written apart from the client's. Free of the test framework.

#include "support/test_world.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// A client's "Data" as the world read it.
struct WorldDataRec {
    size_t client;
    std::string type;
    uint8_t flag;
    std::vector<uint32_t> recipients;
    std::vector<uint8_t> data;
    std::vector<uint8_t> payload; // The whole payload as it came (inflated when compressed).
    bool compressed;
};

// A client's "Post".
struct WorldPostRec {
    size_t client;
    std::string name;
    uint32_t id;
    std::vector<uint8_t> data;
    std::vector<uint8_t> payload;
};

struct WorldPostReplyRec {
    uint16_t status;
    std::vector<uint8_t> data;
};

// The payload a client receives as "Data".
std::vector<uint8_t> WorldDataPayload(std::string const& type, uint32_t from, std::vector<uint8_t> const& data);
// The payload a client receives as a "Post" reply.
std::vector<uint8_t> WorldPostReply(uint32_t id, uint16_t status, std::vector<uint8_t> const& data);

class WorldPeer {
public:
    explicit WorldPeer(TestWorld& world);
    ~WorldPeer();
    WorldPeer(WorldPeer const&) = delete;
    WorldPeer& operator=(WorldPeer const&) = delete;

    // The UDP socket is bound (on 127.0.0.1 at the world's port number).
    bool ok() const { return m_fd >= 0; }

    // The message hook's part.
    void OnMessage(TestWorld& world, size_t client, WorldMessageRec const& message);
    // Answers the "PING"s waiting; never waits. Returns how many it answered.
    int Poll();

    // Answers "PING" with this address and port (host order) instead of the sender's; a length
    // other than 10 cuts or pads the answer.
    void SetPongAddress(uint32_t address, uint16_t port, size_t length = 10);
    // Relaying "Data" (on by default).
    void SetRelay(bool on) { m_relay = on; }
    // The replies to every "Post" of this name, in order.
    void SetPostReplies(std::string const& name, std::vector<WorldPostReplyRec> replies);
    // Replies made from the post's data when it comes.
    using PostAnswer = std::function<std::vector<WorldPostReplyRec>(std::vector<uint8_t> const& data)>;
    void SetPostAnswer(std::string const& name, PostAnswer answer);

    std::vector<WorldDataRec> const& Data() const { return m_data; }
    std::vector<WorldPostRec> const& Posts() const { return m_posts; }
    int Pings() const { return m_pings; }
    uint16_t Port() const { return m_port; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
    bool m_relay = true;
    int m_pings = 0;
    bool m_pongSet = false;
    uint32_t m_pongAddress = 0;
    uint16_t m_pongPort = 0;
    size_t m_pongLength = 10;
    std::map<std::string, PostAnswer> m_answers;
    std::vector<WorldDataRec> m_data;
    std::vector<WorldPostRec> m_posts;
};

}
