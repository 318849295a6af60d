/*
 * Keeps the props of the test world and serves the clients' prop messages from that store.
 * OnMessage changes what is worn or lies loose and sends the result to the room, while Step
 * compares each client's room with the one last seen and gives a newcomer the state it missed. A
 * prop that a client puts on or drops goes through RefFor, which finds or makes its reference, and
 * AskIfMissing, which sends for its record. Loose props are addressed by their index in the room's
 * list, so the order of that list matters to the clients too.
 */
#include "support/world_props.h"

#include <cstdio>
#include <cstring>

namespace testsupport {

namespace {

// Copies 20 bytes without a check, so each caller tests the payload's size first.
WorldPropID idAt(std::vector<uint8_t> const& p, size_t at)
{
    WorldPropID id;
    std::memcpy(id.data(), p.data() + at, id.size());
    return id;
}

uint16_t u16At(std::vector<uint8_t> const& p, size_t at)
{
    return uint16_t((p[at] << 8) | p[at + 1]);
}

uint32_t u32At(std::vector<uint8_t> const& p, size_t at)
{
    return (uint32_t(u16At(p, at)) << 16) | u16At(p, at + 2);
}

// One reference takes 60 bytes: 20 of identifier, 4 of version and 36 of file name. At most 35
// characters are copied, so the name always ends in a zero.
void putRef(std::vector<uint8_t>& out, WorldPropRefRec const& ref)
{
    out.insert(out.end(), ref.id.begin(), ref.id.end());
    WorldPutU32(out, ref.version);
    std::vector<uint8_t> name(36, 0);
    std::memcpy(name.data(), ref.fileName.data(), std::min<size_t>(ref.fileName.size(), 35));
    out.insert(out.end(), name.begin(), name.end());
}

}

WorldProps::WorldProps(TestWorld& world)
    : m_world(world)
{
}

void WorldProps::AddProp(WorldPropRefRec const& ref, std::vector<uint8_t> record)
{
    // An assignment, so this reference replaces one already known; AddLooseProp and SetWorn use
    // emplace and keep the known one.
    m_known[ref.id] = ref;
    m_records[ref.id] = std::move(record);
}

void WorldProps::AddLooseProp(uint16_t room, WorldPropRefRec const& ref, int16_t h, int16_t v)
{
    m_known.emplace(ref.id, ref);
    // Added at the end, so the indexes of the earlier props hold. Nothing is sent: a client learns
    // of it from the 'LpLs' of its next arrival.
    m_loose[room].push_back({ ref, h, v });
}

void WorldProps::SetWorn(uint32_t userID, uint16_t room, std::vector<WorldPropRefRec> const& refs)
{
    for (WorldPropRefRec const& r : refs)
        m_known.emplace(r.id, r);
    m_worn[userID] = { room, refs };
}

void WorldProps::SetPropHook(PropHook hook)
{
    m_hook = std::move(hook);
}

std::vector<uint8_t> const* WorldProps::Record(WorldPropID const& id) const
{
    auto it = m_records.find(id);
    return it == m_records.end() ? nullptr : &it->second;
}

size_t WorldProps::LooseCount(uint16_t room) const
{
    auto it = m_loose.find(room);
    return it == m_loose.end() ? 0 : it->second.size();
}

WorldPropRefRec WorldProps::RefFor(WorldPropID const& id, uint32_t version)
{
    auto it = m_known.find(id);
    // A known prop keeps its stored version and file name; the version passed in is used only for
    // a new one.
    if (it != m_known.end())
        return it->second;
    // A prop of a client's own: named after its identifier on the world's prop server.
    WorldPropRefRec ref;
    ref.id = id;
    ref.version = version;
    char name[40];
    // The last four bytes of the identifier in hex: 00 00 01 2A gives 0000012a.prp.
    std::snprintf(name, sizeof name, "%02x%02x%02x%02x.prp", id[16], id[17], id[18], id[19]);
    ref.fileName = name;
    m_known[id] = ref;
    return ref;
}

std::vector<uint8_t> WorldProps::PlstPayload(uint32_t userID, std::vector<WorldPropRefRec> const& refs) const
{
    std::vector<uint8_t> out;
    WorldPutU32(out, userID);
    WorldPutU16(out, uint16_t(refs.size()));
    WorldPutU16(out, 0);
    for (WorldPropRefRec const& r : refs)
        putRef(out, r);
    return out;
}

void WorldProps::SendToRoom(uint16_t room, uint32_t code, std::vector<uint8_t> const& payload)
{
    for (size_t c = 0; c < m_world.ClientCount(); ++c)
        if (!m_world.ClientGone(c) && m_world.RoomOf(c) == room)
            m_world.Send(code, payload, c);
}

void WorldProps::AskIfMissing(size_t client, WorldPropID const& id)
{
    // Looking up m_asked[id] adds a false entry for a new prop. The mark is never taken back, so a
    // prop is asked for at most once, from the client that first named it while its record was
    // missing.
    if (m_records.count(id) || m_asked[id])
        return;
    m_asked[id] = true;
    m_world.Send(WorldCode("RPrp"), std::vector<uint8_t>(id.begin(), id.end()), client);
}

void WorldProps::Step()
{
    for (size_t c = 0; c < m_world.ClientCount(); ++c) {
        // Room 0 means nowhere. A client that is gone gets it, and a new entry in m_roomOf starts
        // at 0, so a client first seen in room 0 counts as no change.
        uint16_t room = m_world.ClientGone(c) ? 0 : m_world.RoomOf(c);
        uint16_t& seen = m_roomOf[c];
        if (room == seen)
            continue;
        seen = room;
        uint32_t const self = m_world.UserID(c);
        auto worn = m_worn.find(self);
        // The worn list moves with its wearer; otherwise newcomers to the old room would still be
        // told of it. After a departure it sits in room 0, which the code below never reaches.
        if (worn != m_worn.end())
            worn->second.room = room;
        if (!room)
            continue;
        // The room's loose props, then what the others there wear; the others learn what the
        // newcomer wears.
        std::vector<uint8_t> list;
        std::vector<LooseRec> const& loose = m_loose[room];
        // An empty room still gets its 'LpLs', with a count of 0.
        WorldPutU16(list, uint16_t(loose.size()));
        WorldPutU16(list, 0);
        for (LooseRec const& l : loose) {
            putRef(list, l.ref);
            WorldPutU16(list, uint16_t(l.h));
            WorldPutU16(list, uint16_t(l.v));
        }
        m_world.Send(WorldCode("LpLs"), list, c);
        for (auto const& [user, w] : m_worn)
            if (user != self && w.room == room && !w.refs.empty())
                m_world.Send(WorldCode("Plst"), PlstPayload(user, w.refs), c);
        if (worn != m_worn.end() && !worn->second.refs.empty())
            for (size_t o = 0; o < m_world.ClientCount(); ++o)
                if (o != c && !m_world.ClientGone(o) && m_world.RoomOf(o) == room)
                    m_world.Send(WorldCode("Plst"), PlstPayload(self, worn->second.refs), o);
    }
}

void WorldProps::OnMessage(TestWorld& world, size_t client, WorldMessageRec const& m)
{
    std::vector<uint8_t> const& p = m.payload;
    uint16_t const room = world.RoomOf(client);
    if (m.code == WorldCode("Plst") && p.size() >= 4) {
        uint16_t count = u16At(p, 0);
        // Each prop takes 24 bytes, 20 of identifier and 4 of version, after a 4-byte head. Two
        // props need 52 bytes, and the second one's version is at 24 + 24 = 48.
        if (p.size() < 4 + 24 * size_t(count))
            return;
        std::vector<WorldPropRefRec> refs;
        for (uint16_t i = 0; i < count; ++i) {
            WorldPropID id = idAt(p, 4 + 24 * size_t(i));
            refs.push_back(RefFor(id, u32At(p, 24 + 24 * size_t(i))));
            AskIfMissing(client, id);
        }
        uint32_t self = world.UserID(client);
        m_worn[self] = { room, refs };
        // The sender is in the room as well, so it hears its own change back.
        SendToRoom(room, WorldCode("Plst"), PlstPayload(self, refs));
    } else if (m.code == WorldCode("LPrp") && p.size() >= 28) {
        WorldPropID id = idAt(p, 0);
        WorldPropRefRec ref = RefFor(id, u32At(p, 20));
        int16_t h = int16_t(u16At(p, 24)), v = int16_t(u16At(p, 26));
        AskIfMissing(client, id);
        m_loose[room].push_back({ ref, h, v });
        std::vector<uint8_t> out;
        putRef(out, ref);
        WorldPutU16(out, uint16_t(h));
        WorldPutU16(out, uint16_t(v));
        SendToRoom(room, WorldCode("LPrp"), out);
    } else if (m.code == WorldCode("MLPr") && p.size() >= 26) {
        WorldPropID id = idAt(p, 0);
        uint16_t index = u16At(p, 20);
        std::vector<LooseRec>& loose = m_loose[room];
        // The identifier must match the prop at that index, because a delete may have shifted the
        // list since the client last counted.
        if (index >= loose.size() || loose[index].ref.id != id)
            return;
        loose[index].h = int16_t(u16At(p, 22));
        loose[index].v = int16_t(u16At(p, 24));
        SendToRoom(room, WorldCode("MLPr"), std::vector<uint8_t>(p.begin(), p.begin() + 26));
    } else if (m.code == WorldCode("DlPr") && p.size() >= 22) {
        uint16_t index = u16At(p, 20);
        std::vector<LooseRec>& loose = m_loose[room];
        if (index >= loose.size())
            return;
        // The props behind it move down by one: with three loose props, deleting index 1 turns
        // index 2 into 1. Later messages must count by the new indexes.
        loose.erase(loose.begin() + index);
        SendToRoom(room, WorldCode("DlPr"), std::vector<uint8_t>(p.begin(), p.begin() + 22));
    } else if (m.code == WorldCode("PDta") && p.size() >= 28) {
        WorldPropID id = idAt(p, 0);
        uint32_t size = u32At(p, 24);
        // Written as a subtraction, which cannot go below zero after the test for 28 bytes.
        if (p.size() - 28 < size)
            return;
        std::vector<uint8_t> record(p.begin() + 28, p.begin() + 28 + long(size));
        // The hook needs a file name, which RefFor makes up if the prop was not known before.
        WorldPropRefRec ref = RefFor(id, u32At(p, 20));
        m_records[id] = record;
        if (m_hook)
            m_hook(ref, record);
    }
}

}
