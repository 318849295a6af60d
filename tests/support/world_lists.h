#pragma once
// The world's room list and user list, as a world serves them: 'Rmls' is answered with every room
// and its number of users; 'Ulls' with 'Rmls' (the room names the user list shows) and then
// 'Ulls'. A client that asked keeps getting single-entry updates as people come, go and move
// ('RlUd' for a room whose count changed, 'UlUd' for a user who came, moved or was renamed, and
// 'UlUd' with room 0 for one who left) until it says 'RlSt' / 'UlSt'.

#include "support/test_world.h"
#include "support/world_occupants.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

// A user entry of 'Ulls' and 'UlUd' (40 bytes).
std::vector<uint8_t> WorldUserListEntry(uint32_t id, std::string const& name, uint16_t room);
// Whole payloads: 'Rmls' (u16 count, room entries) and 'Ulls' (u32 count, user entries).
struct WorldListRoomRec {
    uint16_t id;
    uint16_t users;
    uint8_t flags;
    std::string name;
};
std::vector<uint8_t> WorldRoomListPayload(std::vector<WorldListRoomRec> const& rooms);
std::vector<uint8_t> WorldUserListPayload(std::vector<WorldPersonRec> const& people);

class WorldLists {
public:
    WorldLists(TestWorld& world, std::vector<WorldRoomRec> rooms);
    // The message hook's part.
    void OnMessage(TestWorld& world, size_t client, WorldMessageRec const& message);
    // Call after each step of the people: sends the updates of what changed since the last call.
    void Step(std::vector<WorldPersonRec> const& people);

private:
    std::vector<WorldListRoomRec> Rooms() const;

    TestWorld& m_world;
    std::vector<WorldRoomRec> m_rooms;
    std::map<uint32_t, WorldPersonRec> m_people;
    std::set<size_t> m_roomWatchers;
    std::set<size_t> m_userWatchers;
};

}
