#pragma once
// A test world of one room for runs of the program with peer plugins: everyone in the room sees
// everyone, "Data" is relayed, "Post" answered as a test sets and "PING" answered with "PONG".

#include "support/test_world.h"
#include "support/world_occupants.h"
#include "support/world_peer.h"

#include <memory>
#include <string>

namespace testsupport {

struct PeerRoomWorld {
    TestWorld world;
    std::unique_ptr<WorldOccupants> people;
    std::unique_ptr<WorldPeer> peer;

    PeerRoomWorld()
    {
        if (!world.ok())
            return;
        world.ServeLogon(WorldSiteRec {});
        world.ServeRooms({ WorldRoomRec { 1, 512, 384, "Hall", "" } });
        people = std::make_unique<WorldOccupants>(world);
        peer = std::make_unique<WorldPeer>(world);
        world.SetMessageHook([this](TestWorld& w, size_t client, WorldMessageRec const& m) {
            people->OnMessage(w, client, m);
            peer->OnMessage(w, client, m);
        });
    }

    bool ok() const { return world.ok() && peer && peer->ok(); }

    // One step of everything; call between the programs' passes.
    void Step()
    {
        world.Poll();
        people->Step();
        (void)peer->Poll(); // Ignored: counted by the peer.
    }

    size_t DataOfType(std::string const& type) const
    {
        size_t n = 0;
        for (auto const& d : peer->Data())
            n += d.type == type;
        return n;
    }
};

}
