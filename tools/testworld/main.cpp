// The demo world: the world server of the tests as a program. It listens on 127.0.0.1 only,
// logs users on under its own site name, puts their uploads together, tells everyone who is in
// the room and passes their talk, whispers and moves on; a talking bot lives in the first room. A web
// server of its own (the tests' one, on a free port of 127.0.0.1, named in 'BUrl') serves the four
// demo rooms: users land in the room they ask for (else the first) and walk through the doors;
// switches and locks are shared by everybody in the room. It answers the room list and the user
// list and keeps them up to date as people come, go and move.
// Their descriptions and pictures are files the build drew into demo-media/ beside this program
// (tools/demogen). Beside it runs the community server of the tests, with one account ("demo",
// password "demo"), and a members' world of its own name ("Brelm Members' Club"), with the same rooms
// and a bot of its own in the first, that asks who comes: a log-on without
// the name "member" and the password "brelm" is answered with 'Kill' reason 5, which makes the
// client ask for them. A user's new name ('Name') is announced to the room, and so are a new face
// and colour; a sign-in ('auth') is answered with a log line. The bot wears props of the demo
// (served by the web server under "props/"), the first room holds loose props, and the props users
// wear, drop, move and pick up are passed on to their room.
//
//   testworld [--port N] [--site NAME] [--community-port N] [--members-port N] [--web-port N]
//             [--notice newer|required] (the update notice: a newer version, or a required one)
//             [--media DIR] [--verbose]
//             (world port 12005, community port 12000 and members' port 12006 unless given; the
//             web server on a free port unless given;
//             community or members' port 0: none; media from demo-media/ beside the program
//             unless given; --verbose reports on standard output what users do: walks, sounds,
//             names, faces, sign-ins, new rooms. Without it the world prints only its problems.)
//
// The web server also answers the program's own web addresses (start it with BRELM_WEB_BASE naming
// it, or on --web-port 12080, the program's default): its home page and the Help menu's manual come
// from the manual/ folder of the media, and the update check hears that nothing is new.
//
// A media folder that is missing or lacks a file the rooms name is reported, with status 1.
// A world port that is taken is reported and the program ends with status 1. A taken community
// port is reported and the world runs without it. SIGINT and SIGTERM end it cleanly with status 0.

#include "support/demo_props.h"
#include "support/demo_rooms.h"
#include "support/local_http.h"
#include "support/community_server.h"
#include "support/world_web.h"
#include "support/test_world.h"
#include "support/world_console.h"
#include "support/world_roomedit.h"
#include "support/world_gift.h"
#include "support/world_lists.h"
#include "support/world_occupants.h"
#include "support/world_peer.h"
#include "support/world_props.h"
#include "support/world_scripts.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_stop = 0;
bool g_verbose = false;

// One line of what a user did, when the world was asked to say so.
void twReport(char const* format, ...) __attribute__((format(printf, 1, 2)));
void twReport(char const* format, ...)
{
    if (!g_verbose)
        return;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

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

// The folder of the running program (empty when it cannot be told).
std::filesystem::path twProgramFolder()
{
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : self.parent_path();
}

// Reads the whole file; false when it cannot be opened or read.
// The world's sounds: served beside the rooms' files and listed to everyone who logs on ('SdLs'
// after the log-on answer), so the sounds window shows them.
void twServeSounds(testsupport::LocalHttp& web, testsupport::TestWorld& world, int64_t served)
{
    for (testsupport::DemoFileRec& file : testsupport::DemoSoundFiles())
        web.ServeFile("/media/" + file.name, std::move(file.body), served);
    world.SetLogonEdit([](std::vector<testsupport::WorldStepRec>& steps) {
        steps.push_back({ testsupport::WorldCode("SdLs"), testsupport::DemoSoundList() });
    });
}

// A chat line that plays a sound (")" and its name) is reported, so a run can show that the
// sounds window reaches the world.
void twReportSound(size_t client, testsupport::WorldMessageRec const& m)
{
    if (m.code != testsupport::WorldCode("Talk") || m.payload.size() < 2 || m.payload[1] != ')'
        || m.payload[0] >= m.payload.size())
        return;
    twReport("testworld: client %zu plays sound \"%.*s\"\n", client, int(m.payload[0]) - 1,
        reinterpret_cast<char const*>(m.payload.data() + 2));
}

bool twReadFile(std::filesystem::path const& path, std::string* body)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    body->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The program's own web pages: the home page ("/"), the Help menu's manual under
// "/thebrelm/manual/" (its index.html also as the folder itself), each file of the folder by its
// name, and an update notice that offers nothing new. A missing folder serves no pages.
void twServeManual(testsupport::LocalHttp& web, std::filesystem::path const& folder, int64_t served)
{
    std::error_code ec;
    for (auto const& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::string body;
        if (!entry.is_regular_file() || !twReadFile(entry.path(), &body))
            continue;
        std::string const name = entry.path().filename().string();
        testsupport::HttpReplyRec page;
        page.body = body;
        page.lastModified = served;
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".html") == 0)
            page.contentType = "text/html; charset=utf-8";
        web.Serve("/thebrelm/manual/" + name, page);
        if (name == "index.html")
            web.Serve("/thebrelm/manual/", page);
        if (name == "home.html")
            web.Serve("/", page);
    }
    web.ServeFile("/thebrelm/osx_update.txt", "<module curver=\"0\">nothing new</module>", served);
}

}

int main(int argc, char** argv)
{
    uint16_t port = 12005;
    uint16_t communityPort = 12000;
    std::string notice; // The update notice's kind: the running version unless --notice says.
    uint16_t membersPort = 12006;
    uint16_t webPort = 0;
    testsupport::WorldSiteRec site;
    site.siteName = "Brelm Demo World";
    std::filesystem::path media = twProgramFolder() / "demo-media";
    site.permissions = 0x200; // Visitors of the demo may create rooms.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            if (!twParsePort(argv[++i], &port)) {
                std::fprintf(stderr, "testworld: --port wants a number from 1 to 65535\n");
                return 2;
            }
        } else if (arg == "--verbose") {
            g_verbose = true;
        } else if (arg == "--site" && i + 1 < argc) {
            site.siteName = argv[++i];
        } else if (arg == "--media" && i + 1 < argc) {
            media = argv[++i];
        } else if (arg == "--community-port" && i + 1 < argc) {
            if (!twParsePort(argv[++i], &communityPort, 0)) {
                std::fprintf(stderr, "testworld: --community-port wants a number from 0 to 65535\n");
                return 2;
            }
        } else if (arg == "--notice" && i + 1 < argc) {
            notice = argv[++i];
            std::string unused;
            if (!testsupport::UpdateNoticeFor(notice, &unused)) {
                std::fprintf(stderr, "testworld: --notice wants newer or required\n");
                return 2;
            }
        } else if (arg == "--web-port" && i + 1 < argc) {
            if (!twParsePort(argv[++i], &webPort, 0)) {
                std::fprintf(stderr, "testworld: --web-port wants a number from 0 to 65535\n");
                return 2;
            }
        } else if (arg == "--members-port" && i + 1 < argc) {
            if (!twParsePort(argv[++i], &membersPort, 0)) {
                std::fprintf(stderr, "testworld: --members-port wants a number from 0 to 65535\n");
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: testworld [--port N] [--site NAME] [--community-port N] [--members-port N] [--web-port N] [--notice newer|required] [--media DIR] [--verbose]\n");
            return 2;
        }
    }

    // A taken web port costs only the program's own pages: the rooms are served from a free port.
    auto web = std::make_unique<testsupport::LocalHttp>(webPort);
    if (!web->Ok() && webPort != 0) {
        std::fprintf(stderr, "testworld: cannot serve the web pages on 127.0.0.1:%u; the rooms are served from another port\n",
            unsigned(webPort));
        web = std::make_unique<testsupport::LocalHttp>();
    }
    if (!web->Ok()) {
        std::fprintf(stderr, "testworld: cannot start the web server on 127.0.0.1\n");
        return 1;
    }
    int64_t const served = int64_t(std::time(nullptr));
    for (std::string const& name : testsupport::DemoRoomFileNames()) {
        std::string body;
        if (!twReadFile(media / name, &body)) {
            std::fprintf(stderr, "testworld: cannot read %s (the build draws the demo media: make build)\n",
                (media / name).c_str());
            return 1;
        }
        web->ServeFile("/media/" + name, std::move(body), served);
    }
    web->ServeFile("/media/" + testsupport::ScriptRoomFileName(), testsupport::ScriptRoomDescription(), served);
    site.mediaURL = web->Url("/media/");
    twServeManual(*web, media / "manual", served);
    testsupport::ServeCommunityPages(*web, notice, served, stdout);
    // The demo's props, drawn by the build beside the rooms' files.
    std::vector<testsupport::DemoPropFileRec> demoProps = testsupport::DemoPropFiles();
    for (testsupport::DemoPropFileRec const& prop : demoProps) {
        std::string body;
        if (!twReadFile(media / "props" / prop.name, &body)) {
            std::fprintf(stderr, "testworld: cannot read %s (the build draws the demo media: make build)\n",
                (media / "props" / prop.name).c_str());
            return 1;
        }
        web->ServeFile("/props/" + prop.name, std::move(body), served);
    }
    site.propURL = web->Url("/props/");

    testsupport::TestWorld world(true, 0x41, port);
    if (!world.ok()) {
        std::fprintf(stderr, "testworld: cannot listen on 127.0.0.1:%u: %s\n", unsigned(port), world.Error().c_str());
        return 1;
    }
    world.ServeLogon(site);
    twServeSounds(*web, world, served);
    world.ServeUploads();
    // The lists an operator's server console edits; what it saves holds for the run.
    testsupport::WorldConsole console;
    world.SetLogonEdit([&console](std::vector<testsupport::WorldStepRec>& steps) {
        steps.push_back({ testsupport::WorldCode("SdLs"), testsupport::DemoSoundList() });
        console.EditLogon(steps);
    });
    std::vector<testsupport::WorldRoomRec> rooms = testsupport::DemoRooms();
    rooms.push_back(testsupport::ScriptRoom());
    world.ServeRooms(rooms);
    world.ServeSpots();
    // The operator's room editor: settings asked for and saved, saved rooms served and announced.
    testsupport::WorldRoomEdit roomEdit(rooms);
    // The people: everyone sees who is in the room and hears the others; a bot with a voice lives
    // in the first room, greets arrivals and talks now and then (every 15 s at 2 ms a step).
    testsupport::WorldOccupants people(world);
    testsupport::WorldBotRec bot;
    bot.room = testsupport::DemoRooms().front().id;
    bot.talkEvery = 7500;
    bot.greetAfter = 250;
    uint32_t const botID = people.AddBot(bot);
    // Props: the bot wears a crown, a scarf, a balloon and a waving flag; the first room holds a
    // flower pot and a lamp; whatever users wear or drop is passed on, and their own props are
    // asked for once and served from then on.
    testsupport::WorldProps props(world);
    auto refOf = [](testsupport::DemoPropFileRec const& p) {
        testsupport::WorldPropRefRec ref;
        for (int i = 0; i < 5; ++i) {
            uint32_t w = i < 4 ? p.prop.creator[i] : p.prop.created;
            for (int b = 0; b < 4; ++b)
                ref.id[size_t(4 * i + b)] = uint8_t(w >> (24 - 8 * b));
        }
        ref.version = p.prop.version;
        ref.fileName = p.name;
        return ref;
    };
    std::vector<testsupport::WorldPropRefRec> worn;
    for (testsupport::DemoPropFileRec const& p : demoProps) {
        props.AddProp(refOf(p), p.bytes);
        if (p.name == "crown.prp" || p.name == "scarf.prp" || p.name == "balloon.prp" || p.name.rfind("flag", 0) == 0)
            worn.push_back(refOf(p));
        else if (p.name == "pot.prp")
            props.AddLooseProp(bot.room, refOf(p), 250, 340);
        else if (p.name == "lamp.prp")
            props.AddLooseProp(bot.room, refOf(p), 400, 330);
    }
    props.SetWorn(botID, bot.room, worn);
    // The bot offers its scarf to whoever says "gift".
    std::vector<testsupport::WorldPropRefRec> scarf;
    for (testsupport::DemoPropFileRec const& p : demoProps)
        if (p.name == "scarf.prp")
            scarf.push_back(refOf(p));
    testsupport::WorldGift gift(botID, scarf);
    props.SetPropHook([&web, served](testsupport::WorldPropRefRec const& ref, std::vector<uint8_t> const& record) {
        web->ServeFile("/props/" + ref.fileName, std::string(record.begin(), record.end()), served);
    });
    // A walk request is reported, so a run can show that clicks reach the world.
    // The room list and the user list, with updates as people come, go and move.
    testsupport::WorldLists lists(world, testsupport::DemoRooms());
    // The plugins' messages: data relayed between users, "PING" answered, and the post "clock"
    // answered with the world's time of day.
    testsupport::WorldPeer peer(world);
    peer.SetPostAnswer("clock", [](std::vector<uint8_t> const&) {
        char text[32];
        std::time_t now = std::time(nullptr);
        std::strftime(text, sizeof text, "%H:%M:%S", std::localtime(&now));
        return std::vector<testsupport::WorldPostReplyRec> { { 0, std::vector<uint8_t>(text, text + std::strlen(text) + 1) } };
    });
    world.SetMessageHook([&people, &lists, &props, &console, &gift, &roomEdit, &peer](testsupport::TestWorld& w, size_t client, testsupport::WorldMessageRec const& m) {
        roomEdit.OnMessage(w, client, m);
        peer.OnMessage(w, client, m);
        people.OnMessage(w, client, m);
        gift.OnMessage(w, client, m);
        twReportSound(client, m);
        lists.OnMessage(w, client, m);
        props.OnMessage(w, client, m);
        console.OnMessage(w, client, m, g_verbose);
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
            twReport("testworld: client %zu creates room %u \"%.64s\" (%zu bytes)\n", client, unsigned(id),
                reinterpret_cast<char const*>(m.payload.data() + 8), m.payload.size());
        }
        if (m.code == testsupport::WorldCode("UsMv") && m.payload.size() >= 4) {
            twReport("testworld: client %zu asks to move to %d,%d\n", client, int(int16_t((m.payload[0] << 8) | m.payload[1])),
                int(int16_t((m.payload[2] << 8) | m.payload[3])));
        }
        // A new face or colour is reported; a sign-in by its name alone.
        if (m.code == testsupport::WorldCode("FNum") && m.payload.size() >= 2) {
            twReport("testworld: client %zu wears face %u\n", client, unsigned((m.payload[0] << 8) | m.payload[1]));
        }
        if (m.code == testsupport::WorldCode("FRGB") && m.payload.size() >= 4) {
            twReport("testworld: client %zu takes colour %02X%02X%02X\n", client, unsigned(m.payload[1]),
                unsigned(m.payload[2]), unsigned(m.payload[3]));
        }
        if (m.code == testsupport::WorldCode("auth")) {
            std::string name(reinterpret_cast<char const*>(m.payload.data()), strnlen(reinterpret_cast<char const*>(m.payload.data()), m.payload.size()));
            twReport("testworld: client %zu signs in as %s\n", client, name.c_str());
        }
        if (m.code == testsupport::WorldCode("Name")) {
            std::string name(m.payload.begin(), m.payload.end());
            twReport("testworld: client %zu is now called %s\n", client, name.c_str());
        }
    });

    std::unique_ptr<testsupport::TestWorld> members;
    std::unique_ptr<testsupport::WorldOccupants> memberPeople;
    std::unique_ptr<testsupport::WorldLists> memberLists;
    if (membersPort != 0) {
        members = std::make_unique<testsupport::TestWorld>(true, 0x41, membersPort);
        if (members->ok()) {
            testsupport::WorldSiteRec membersSite = site;
            membersSite.siteName = "Brelm Members' Club";
            members->ServeLogon(membersSite);
            members->ServeRooms(testsupport::DemoRooms());
            members->ServeSpots();
            members->RequireCredentials("member", "brelm");
            // Somebody is in: a bot of its own greets members in the first room and talks now
            // and then; everyone sees and hears the others.
            memberPeople = std::make_unique<testsupport::WorldOccupants>(*members);
            testsupport::WorldBotRec host;
            host.name = "Otto";
            host.room = testsupport::DemoRooms().front().id;
            host.h = 360;
            host.v = 220;
            host.face = 5;
            host.colour = 0xC06020;
            host.talkEvery = 9000;
            host.greetAfter = 250;
            memberPeople->AddBot(host);
            memberLists = std::make_unique<testsupport::WorldLists>(*members, testsupport::DemoRooms());
            members->SetMessageHook([&memberPeople, &memberLists](testsupport::TestWorld& w, size_t client,
                                        testsupport::WorldMessageRec const& m) {
                memberPeople->OnMessage(w, client, m);
                memberLists->OnMessage(w, client, m);
            });
        } else {
            std::fprintf(stderr, "testworld: cannot serve the members' world on 127.0.0.1:%u; the world runs without it\n",
                unsigned(membersPort));
            members.reset();
        }
    }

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
            community->SetTags({ { testsupport::CommunityType("eprf"), web->Url(testsupport::kWebProfilePath) } });
        } else {
            std::fprintf(stderr, "testworld: cannot serve the community on 127.0.0.1:%u; the world runs without it\n",
                unsigned(communityPort));
            community.reset();
        }
    }

    while (!g_stop) {
        world.Poll();
        (void)peer.Poll(); // Ignored: counted by the peer.
        if (members) {
            members->Poll();
            memberPeople->Step();
            memberLists->Step(memberPeople->People());
        }
        // What a console uploaded (directory pictures, sounds) is served beside the world's own media.
        for (auto& u : console.TakeUploads(world))
            web->ServeFile("/media/" + u.name, std::move(u.body), served);
        // A file saved again is newer than what clients hold of it.
        roomEdit.Step(world, [&web, served](std::string const& name, std::string const& body) {
            twReport("testworld: %s is saved (%zu bytes)\n", name.c_str(), body.size());
            web->ServeFile("/media/" + name, body, std::max<int64_t>(served + 1, int64_t(time(nullptr))));
        });
        people.Step();
        lists.Step(people.People());
        props.Step();
        if (community)
            community->Poll();
        usleep(2000);
    }
    return 0;
}
