#pragma once
// Props in the test world: it keeps each room's loose props and each person's worn list, relays a
// client's 'Plst', 'LPrp', 'MLPr' and 'DlPr' to everybody in its room, asks with 'RPrp' for a
// prop it does not hold and keeps what 'PDta' brings (handing it to a hook, so a web server can
// serve it under its file name). A client entering a room gets the room's loose props ('LpLs')
// and the worn lists of the others there. Free of the test framework, like the world.

#include "support/test_world.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

using WorldPropID = std::array<uint8_t, 20>; // As on the wire (five big-endian words).

struct WorldPropRefRec {
    WorldPropID id {};
    uint32_t version { 0 };
    std::string fileName; // On the world's prop server.
};

class WorldProps {
public:
    explicit WorldProps(TestWorld& world);

    // A prop the world holds and serves under its file name.
    void AddProp(WorldPropRefRec const& ref, std::vector<uint8_t> record);
    void AddLooseProp(uint16_t room, WorldPropRefRec const& ref, int16_t h, int16_t v);
    // What someone who is not a client (a bot) wears in a room.
    void SetWorn(uint32_t userID, uint16_t room, std::vector<WorldPropRefRec> const& refs);
    // Called with every record a client sends with 'PDta' (once per prop).
    using PropHook = std::function<void(WorldPropRefRec const& ref, std::vector<uint8_t> const& record)>;
    void SetPropHook(PropHook hook);

    // Call after each TestWorld::Poll (after the occupants' Step): notices room arrivals.
    void Step();
    // The message hook's part.
    void OnMessage(TestWorld& world, size_t client, WorldMessageRec const& message);

    // The record a client sent for a prop (null when none came).
    std::vector<uint8_t> const* Record(WorldPropID const& id) const;
    size_t LooseCount(uint16_t room) const;

private:
    struct LooseRec {
        WorldPropRefRec ref;
        int16_t h, v;
    };
    struct WornRec {
        uint16_t room;
        std::vector<WorldPropRefRec> refs;
    };

    WorldPropRefRec RefFor(WorldPropID const& id, uint32_t version);
    std::vector<uint8_t> PlstPayload(uint32_t userID, std::vector<WorldPropRefRec> const& refs) const;
    void SendToRoom(uint16_t room, uint32_t code, std::vector<uint8_t> const& payload);
    void AskIfMissing(size_t client, WorldPropID const& id);

    TestWorld& m_world;
    std::map<WorldPropID, WorldPropRefRec> m_known;
    std::map<WorldPropID, std::vector<uint8_t>> m_records;
    std::map<uint16_t, std::vector<LooseRec>> m_loose;
    std::map<uint32_t, WornRec> m_worn;           // By user id.
    std::map<size_t, uint16_t> m_roomOf;          // Clients' rooms as last seen.
    std::map<WorldPropID, bool> m_asked;
    PropHook m_hook;
};

}
