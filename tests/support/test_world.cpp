// The in-process test world server.

#include "support/test_world.h"

#include "support/loopback_listener.h"

#include <cstring>
#include <zlib.h>

namespace testsupport {

namespace {

constexpr uint32_t kMagic = 0x44764368; // "DvCh"
constexpr uint32_t kMaxFrame = 64u << 20;

uint32_t GetU32(uint8_t const* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void SetU32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

size_t RoundUp16(size_t n)
{
    return (n + 15) & ~size_t(15);
}

std::vector<uint8_t> Header(uint32_t code, uint32_t total)
{
    std::vector<uint8_t> out(12);
    SetU32(out.data(), kMagic);
    SetU32(out.data() + 4, total);
    SetU32(out.data() + 8, code);
    return out;
}

}

void WorldPutU16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void WorldPutU32(std::vector<uint8_t>& out, uint32_t v)
{
    WorldPutU16(out, uint16_t(v >> 16));
    WorldPutU16(out, uint16_t(v));
}

std::vector<uint8_t> WorldFrame(uint32_t code, std::vector<uint8_t> const& payload)
{
    size_t total = RoundUp16(12 + payload.size());
    std::vector<uint8_t> out = Header(code, uint32_t(total));
    out.insert(out.end(), payload.begin(), payload.end());
    out.resize(total, 0);
    return out;
}

std::vector<uint8_t> WorldFrameDeclaring(uint32_t code, std::vector<uint8_t> const& payload, uint32_t declaredTotal)
{
    std::vector<uint8_t> out = WorldFrame(code, payload);
    SetU32(out.data() + 4, declaredTotal);
    return out;
}

std::vector<uint8_t> WorldWrongMagicFrame(uint32_t code, std::vector<uint8_t> const& payload)
{
    std::vector<uint8_t> out = WorldFrame(code, payload);
    std::memcpy(out.data(), "DvCx", 4);
    return out;
}

std::vector<uint8_t> WorldCompressedFrame(uint32_t code, std::vector<uint8_t> const& payload, int64_t declaredLength)
{
    uLongf packedLength = compressBound(uLong(payload.size()));
    std::vector<uint8_t> packed(packedLength);
    if (compress(packed.data(), &packedLength, payload.data(), uLong(payload.size())) != Z_OK)
        return {};
    packed.resize(packedLength);
    size_t total = RoundUp16(16 + packed.size());
    std::vector<uint8_t> out = Header(code | 0x80000000u, uint32_t(total));
    uint32_t declared = declaredLength < 0 ? uint32_t(payload.size()) : uint32_t(declaredLength);
    out.resize(16);
    SetU32(out.data() + 12, declared);
    out.insert(out.end(), packed.begin(), packed.end());
    out.resize(total, 0);
    return out;
}

std::vector<uint8_t> WorldBadZlibFrame(uint32_t code, uint32_t declaredLength)
{
    std::vector<uint8_t> junk = { 0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x34, 0x56, 0x78, 0x9A };
    std::vector<uint8_t> out = Header(code | 0x80000000u, 32);
    out.resize(16);
    SetU32(out.data() + 12, declaredLength);
    out.insert(out.end(), junk.begin(), junk.end());
    out.resize(32, 0);
    return out;
}

// ---- The server ----------------------------------------------------------------------------

struct TestWorld::Impl {
    // What the world keeps of each client beside the listener's connection state.
    struct Client {
        bool outOfSync = false;
        std::vector<WorldMessageRec> received;
    };

    Impl(bool encipher, uint8_t seed)
        : listener(encipher, seed)
    {
    }

    LoopbackListener listener;
    std::vector<Client> clients;
    MessageHook hook;

    void Accept()
    {
        listener.Accept();
        clients.resize(listener.Clients().size());
    }

    void Frame(size_t index)
    {
        for (;;) {
            Client& c = clients[index];
            std::vector<uint8_t>& plainIn = listener.Clients()[index].plainIn;
            if (c.outOfSync || plainIn.size() < 12)
                return;
            uint32_t magic = GetU32(plainIn.data());
            uint32_t total = GetU32(plainIn.data() + 4);
            uint32_t code = GetU32(plainIn.data() + 8);
            if (magic != kMagic || total < 16 || total > kMaxFrame) {
                c.outOfSync = true;
                return;
            }
            if (plainIn.size() < total)
                return;
            WorldMessageRec m {};
            m.code = code & ~0x80000000u;
            m.compressed = (code & 0x80000000u) != 0;
            m.frameLength = total;
            if (m.compressed) {
                uLongf room = GetU32(plainIn.data() + 12);
                if (room > kMaxFrame) {
                    c.outOfSync = true;
                    return;
                }
                m.payload.resize(room);
                if (uncompress(m.payload.data(), &room, plainIn.data() + 16, total - 16) != Z_OK) {
                    c.outOfSync = true;
                    return;
                }
                m.payload.resize(room);
            } else {
                m.payload.assign(plainIn.begin() + 12, plainIn.begin() + total);
            }
            plainIn.erase(plainIn.begin(), plainIn.begin() + total);
            c.received.push_back(m);
            if (hook)
                hook(*outer, index, clients[index].received.back());
        }
    }

    TestWorld* outer = nullptr;
};

TestWorld::TestWorld(bool encipher, uint8_t seed)
    : m_impl(std::make_unique<Impl>(encipher, seed))
{
    m_impl->outer = this;
}

TestWorld::~TestWorld() = default;

bool TestWorld::ok() const
{
    return m_impl->listener.ok();
}

uint16_t TestWorld::Port() const
{
    return m_impl->listener.Port();
}

std::string TestWorld::Address() const
{
    return "127.0.0.1:" + std::to_string(Port());
}

void TestWorld::Poll()
{
    m_impl->Accept();
    for (size_t i = 0; i < m_impl->clients.size(); ++i) {
        m_impl->listener.Read(i);
        m_impl->Frame(i);
        m_impl->listener.Write(i);
    }
}

size_t TestWorld::ClientCount() const
{
    return m_impl->clients.size();
}

std::vector<WorldMessageRec> const& TestWorld::Received(size_t client) const
{
    static std::vector<WorldMessageRec> const none;
    return client < m_impl->clients.size() ? m_impl->clients[client].received : none;
}

bool TestWorld::ClientGone(size_t client) const
{
    return client < m_impl->clients.size() && m_impl->listener.Clients()[client].gone;
}

bool TestWorld::ClientOutOfSync(size_t client) const
{
    return client < m_impl->clients.size() && m_impl->clients[client].outOfSync;
}

size_t TestWorld::PendingOutput(size_t client) const
{
    return client < m_impl->clients.size() ? m_impl->listener.Clients()[client].wireOut.size() : 0;
}

void TestWorld::Send(uint32_t code, std::vector<uint8_t> const& payload, size_t client)
{
    m_impl->listener.Queue(client, WorldFrame(code, payload));
}

void TestWorld::SendCompressed(uint32_t code, std::vector<uint8_t> const& payload, size_t client)
{
    m_impl->listener.Queue(client, WorldCompressedFrame(code, payload));
}

void TestWorld::SendRaw(std::vector<uint8_t> const& plain, size_t client)
{
    m_impl->listener.Queue(client, plain);
}

void TestWorld::SetWriteChunk(size_t bytes)
{
    m_impl->listener.SetWriteChunk(bytes);
}

void TestWorld::CloseAfterOutput(size_t client)
{
    if (client < m_impl->clients.size())
        m_impl->listener.Clients()[client].closeWhenDrained = true;
}

void TestWorld::Close(size_t client)
{
    if (client < m_impl->clients.size())
        m_impl->listener.CloseClient(client);
}

void TestWorld::SetMessageHook(MessageHook hook)
{
    m_impl->hook = std::move(hook);
}

void TestWorld::EchoTalk(TestWorld& world, size_t, WorldMessageRec const& message)
{
    if (message.code != WorldCode("Talk"))
        return;
    std::vector<uint8_t> payload;
    WorldPutU32(payload, 0);
    payload.insert(payload.end(), message.payload.begin(), message.payload.end());
    for (size_t i = 0; i < world.ClientCount(); ++i)
        if (!world.ClientGone(i))
            world.Send(WorldCode("Talk"), payload, i);
}

}
