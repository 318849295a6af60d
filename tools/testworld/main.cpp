// The demo world: the world server of the tests as a program. It listens on 127.0.0.1 only,
// logs users on under its own site name, puts their uploads together and echoes their talk. A web
// server of its own (the tests' one, on a free port of 127.0.0.1, named in 'BUrl') serves the three
// demo rooms: users land in the room they ask for (else the first) and walk through the doors.
//
//   testworld [--port N] [--site NAME]     (port 12005 unless given)
//
// A port that is taken is reported and the program ends with status 1. SIGINT and SIGTERM end it
// cleanly with status 0.

#include "support/demo_rooms.h"
#include "support/local_http.h"
#include "support/test_world.h"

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

bool twParsePort(char const* text, uint16_t* port)
{
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (!end || *end || value < 1 || value > 65535)
        return false;
    *port = uint16_t(value);
    return true;
}

}

int main(int argc, char** argv)
{
    uint16_t port = 12005;
    testsupport::WorldSiteRec site;
    site.siteName = "Brelm Demo World";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            if (!twParsePort(argv[++i], &port)) {
                std::fprintf(stderr, "testworld: --port wants a number from 1 to 65535\n");
                return 2;
            }
        } else if (arg == "--site" && i + 1 < argc) {
            site.siteName = argv[++i];
        } else {
            std::fprintf(stderr, "usage: testworld [--port N] [--site NAME]\n");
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

    while (!g_stop) {
        world.Poll();
        usleep(2000);
    }
    return 0;
}
