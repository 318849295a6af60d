// The test world's own framing checks: it must refuse what a real world refuses, or a client fault
// shared with it would pass the client's tests.

#include "support/test_world.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace testsupport;

// A plain (not enciphered) client on loopback that writes the given bytes and leaves.
void WriteTo(uint16_t port, std::vector<uint8_t> const& bytes)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fd);
}

TEST(TestWorldFraming, ACompressedMessageMustInflateToItsDeclaredLength)
{
    std::vector<uint8_t> payload(3000);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = uint8_t(i % 251);
    struct Case {
        char const* name;
        int64_t declared;
        bool accepted;
    };
    Case const cases[] = {
        { "exact", int64_t(payload.size()), true },
        { "declares more", int64_t(payload.size()) + 1, false },
        { "declares less", int64_t(payload.size()) - 1, false },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        TestWorld world(false);
        ASSERT_TRUE(world.ok()) << world.Error();
        WriteTo(world.Port(), WorldCompressedFrame(WorldCode("Data"), payload, c.declared));
        for (int i = 0; i < 2000 && !world.ClientGone(); ++i)
            world.Poll();
        ASSERT_TRUE(world.ClientGone());
        EXPECT_EQ(world.ClientOutOfSync(), !c.accepted);
        ASSERT_EQ(world.Received().size(), c.accepted ? 1u : 0u);
        if (c.accepted) {
            EXPECT_EQ(world.Received()[0].payload, payload);
        }
    }
}

}
