// The world's room list and user list with their updates.

#include "support/world_lists.h"

#include <algorithm>

namespace testsupport {

// Answers clients that ask for the room or user list and keeps them up to date afterwards. A
// request through OnMessage puts the client in a watcher set and sends lists built from m_people;
// each Step compares the new people with m_people, stores them and sends the watchers single
// entries for the differences. Answers count the people as of the last Step, so the updates that
// follow carry on from what was sent.
std::vector<uint8_t> WorldUserListEntry(uint32_t id, std::string const& name, uint16_t room)
{
    std::vector<uint8_t> out;
    WorldPutU32(out, id);
    std::vector<uint8_t> field(34, 0);
    std::copy_n(name.begin(), std::min<size_t>(name.size(), 33), field.begin());
    out.insert(out.end(), field.begin(), field.end());
    WorldPutU16(out, room);
    return out;
}

std::vector<uint8_t> WorldRoomListPayload(std::vector<WorldListRoomRec> const& rooms)
{
    std::vector<uint8_t> out;
    WorldPutU16(out, uint16_t(rooms.size()));
    for (WorldListRoomRec const& r : rooms) {
        std::vector<uint8_t> e = WorldRoomListEntry(r.id, r.users, r.name);
        // WorldRoomListEntry takes no flags, so they are written into the finished entry at offset
        // 4, here and in Step.
        e[4] = r.flags;
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

std::vector<uint8_t> WorldUserListPayload(std::vector<WorldPersonRec> const& people)
{
    std::vector<uint8_t> out;
    WorldPutU32(out, uint32_t(people.size()));
    for (WorldPersonRec const& p : people) {
        std::vector<uint8_t> e = WorldUserListEntry(p.id, p.name, p.room);
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

WorldLists::WorldLists(TestWorld& world, std::vector<WorldRoomRec> rooms)
    : m_world(world)
    , m_rooms(std::move(rooms))
{
}

// Users are counted anew from m_people, and locks are asked of the world, at each call. The result
// keeps the order of m_rooms, which lets Step compare two results index by index.
std::vector<WorldListRoomRec> WorldLists::Rooms() const
{
    std::vector<WorldListRoomRec> out;
    for (WorldRoomRec const& r : m_rooms) {
        uint16_t users = uint16_t(std::count_if(m_people.begin(), m_people.end(),
            [&](auto const& p) { return p.second.room == r.id; }));
        // A locked room shows no count.
        out.push_back({ r.id, users, uint8_t(m_world.RoomLock(r.id) ? 1 : 0), r.name });
    }
    return out;
}

void WorldLists::OnMessage(TestWorld& world, size_t client, WorldMessageRec const& m)
{
    if (m.code == WorldCode("Rmls")) {
        m_roomWatchers.insert(client);
        world.Send(WorldCode("Rmls"), WorldRoomListPayload(Rooms()), client);
    } else if (m.code == WorldCode("Ulls")) {
        // Only user updates start here; the room list sent along does not make the client a room
        // watcher.
        m_userWatchers.insert(client);
        std::vector<WorldPersonRec> people;
        for (auto const& [id, p] : m_people)
            people.push_back(p);
        world.Send(WorldCode("Rmls"), WorldRoomListPayload(Rooms()), client);
        world.Send(WorldCode("Ulls"), WorldUserListPayload(people), client);
    } else if (m.code == WorldCode("RlSt")) {
        m_roomWatchers.erase(client);
    } else if (m.code == WorldCode("UlSt")) {
        m_userWatchers.erase(client);
    }
}

void WorldLists::Step(std::vector<WorldPersonRec> const& people)
{
    // Taken before m_people is replaced, as the counts come from it. A user going from room 1 to
    // room 2 gives one 'UlUd' for the user and an 'RlUd' for each of the two rooms.
    std::vector<WorldListRoomRec> before = Rooms();
    std::vector<std::vector<uint8_t>> userUpdates;
    std::map<uint32_t, WorldPersonRec> now;
    for (WorldPersonRec const& p : people) {
        now[p.id] = p;
        auto old = m_people.find(p.id);
        if (old == m_people.end() || old->second.room != p.room || old->second.name != p.name)
            userUpdates.push_back(WorldUserListEntry(p.id, p.name, p.room));
    }
    // m_people still holds the earlier people here, so the name of one who left can be sent with
    // room 0.
    for (auto const& [id, p] : m_people)
        if (!now.count(id))
            userUpdates.push_back(WorldUserListEntry(id, p.name, 0));
    m_people = std::move(now);
    std::vector<WorldListRoomRec> after = Rooms();
    for (size_t client : m_userWatchers) {
        if (m_world.ClientGone(client))
            continue;
        for (auto const& u : userUpdates)
            m_world.Send(WorldCode("UlUd"), u, client);
    }
    for (size_t i = 0; i < after.size(); ++i) {
        if (after[i].users == before[i].users && after[i].flags == before[i].flags)
            continue;
        std::vector<uint8_t> e = WorldRoomListEntry(after[i].id, after[i].users, after[i].name);
        e[4] = after[i].flags;
        for (size_t client : m_roomWatchers)
            if (!m_world.ClientGone(client))
                m_world.Send(WorldCode("RlUd"), e, client);
    }
}

}
