// The demo world: the world server of the tests as a program. It listens on 127.0.0.1 only,
// logs users on under its own site name, puts their uploads together and echoes their talk. A web
// server of its own (the tests' one, on a free port of 127.0.0.1, named in 'BUrl') serves the three
// demo rooms: users land in the room they ask for (else the first) and walk through the doors.
// Beside it runs the community server of the tests, with one account ("demo", password "demo").
//
//   testworld [--port N] [--site NAME] [--community-port N]
//             (world port 12005 and community port 12000 unless given; community port 0: none)
//
// A world port that is taken is reported and the program ends with status 1. A taken community
// port is reported and the world runs without it. SIGINT and SIGTERM end it cleanly with status 0.

#include "support/demo_rooms.h"
#include "support/local_http.h"
#include "support/community_server.h"
#include "support/test_world.h"

#include <memory>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void twStop(int)
{
    g_stop = 1;
}

bool twParsePort(char const* text, uint16_t* port, long lowest = 1)
{
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (!end || *end || value < lowest || value > 65535)
        return false;
    *port = uint16_t(value);
    return true;
}

}

int main(int argc, char** argv)
{
    uint16_t port = 12005;
    uint16_t communityPort = 12000;
    testsupport::WorldSiteRec site;
    site.siteName = "Brelm Demo World";
    site.permissions = 0x200; // Visitors of the demo may create rooms.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            if (!twParsePort(argv[++i], &port)) {
                std::fprintf(stderr, "testworld: --port wants a number from 1 to 65535\n");
                return 2;
            }
        } else if (arg == "--site" && i + 1 < argc) {
            site.siteName = argv[++i];
        } else if (arg == "--community-port" && i + 1 < argc) {
            if (!twParsePort(argv[++i], &communityPort, 0)) {
                std::fprintf(stderr, "testworld: --community-port wants a number from 0 to 65535\n");
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: testworld [--port N] [--site NAME] [--community-port N]\n");
            return 2;
        }
    }

    testsupport::LocalHttp web;
    if (!web.Ok()) {
        std::fprintf(stderr, "testworld: cannot start the web server on 127.0.0.1\n");
        return 1;
    }
    int64_t const served = int64_t(std::time(nullptr));
    for (testsupport::DemoFileRec const& file : testsupport::DemoRoomFiles())
        web.ServeFile("/media/" + file.name, file.body, served);
    site.mediaURL = web.Url("/media/");

    testsupport::TestWorld world(true, 0x41, port);
    if (!world.ok()) {
        std::fprintf(stderr, "testworld: cannot listen on 127.0.0.1:%u: %s\n", unsigned(port), world.Error().c_str());
        return 1;
    }
    world.ServeLogon(site);
    world.ServeUploads();
    world.ServeRooms(testsupport::DemoRooms());
    // Talk is echoed; a walk request is reported, so a run can show that clicks reach the world.
    world.SetMessageHook([](testsupport::TestWorld& w, size_t client, testsupport::WorldMessageRec const& m) {
        testsupport::TestWorld::EchoTalk(w, client, m);
        // A free room id for the create-room dialog; a created room is reported.
        static uint16_t nextRoomID = 100;
        if (m.code == testsupport::WorldCode("ARmI")) {
            std::vector<uint8_t> id;
            testsupport::WorldPutU16(id, nextRoomID);
            w.Send(testsupport::WorldCode("ARmI"), id, client);
        }
        if (m.code == testsupport::WorldCode("CrRm") && m.payload.size() >= 73) {
            uint16_t id = uint16_t((m.payload[0] << 8) | m.payload[1]);
            if (id >= nextRoomID)
                nextRoomID = uint16_t(id + 1);
            std::printf("testworld: client %zu creates room %u \"%.64s\" (%zu bytes)\n", client, unsigned(id),
                reinterpret_cast<char const*>(m.payload.data() + 8), m.payload.size());
            std::fflush(stdout);
        }
        if (m.code == testsupport::WorldCode("UsMv") && m.payload.size() >= 4) {
            std::printf("testworld: client %zu asks to move to %d,%d\n", client, int(int16_t((m.payload[0] << 8) | m.payload[1])),
                int(int16_t((m.payload[2] << 8) | m.payload[3])));
            std::fflush(stdout);
        }
    });

    struct sigaction action {};
    action.sa_handler = twStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<testsupport::TestCommunity> community;
    if (communityPort != 0) {
        community = std::make_unique<testsupport::TestCommunity>(communityPort);
        if (community->ok()) {
            community->AddAccount("demo", "demo", 1, "demotokn");
        } else {
            std::fprintf(stderr, "testworld: cannot serve the community on 127.0.0.1:%u; the world runs without it\n",
                unsigned(communityPort));
            community.reset();
        }
    }

    while (!g_stop) {
        world.Poll();
        if (community)
            community->Poll();
        usleep(2000);
    }
    return 0;
}
