// The test world's own framing checks: it must refuse what a real world refuses, or a client fault
// shared with it would pass the client's tests.

#include "support/test_world.h"

#include "support/demo_rooms.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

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

// The demo world serves each file under the name the demo's files are made with: each name once,
// and a picture's bytes under a picture's name.
TEST(DemoFiles, EveryServedNameIsMadeOnceWithItsKindOfContent)
{
    std::vector<testsupport::DemoFileRec> const files = testsupport::DemoRoomFiles();
    std::map<std::string, std::string> made;
    for (auto const& f : files)
        EXPECT_TRUE(made.emplace(f.name, f.body).second) << f.name << " is made twice";
    for (std::string const& name : testsupport::DemoRoomFileNames()) {
        auto it = made.find(name);
        ASSERT_NE(it, made.end()) << name << " is served but never made";
        std::string const& body = it->second;
        bool const png = name.ends_with(".png"), gif = name.ends_with(".gif"), jpeg = name.ends_with(".jpg");
        EXPECT_TRUE(!png || body.starts_with("\x89PNG")) << name;
        EXPECT_TRUE(!gif || body.starts_with("GIF")) << name;
        EXPECT_TRUE(!jpeg || body.starts_with("\xFF\xD8")) << name;
    }
}
