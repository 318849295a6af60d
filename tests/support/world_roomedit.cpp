// The world's side of the room editor: room settings asked for and replaced, uploaded
// descriptions served and announced.

#include "support/world_roomedit.h"

#include "support/world_console.h"

#include <algorithm>
#include <cstring>

namespace testsupport {

namespace {

void putAt(std::vector<uint8_t>& p, size_t at, std::string const& text, size_t field)
{
    // Leaves at least one byte of the field alone. That byte ends the text only because the caller
    // starts from a zero-filled payload.
    size_t n = std::min(text.size(), field - 1);
    std::memcpy(p.data() + at, text.data(), n);
}

void putU16At(std::vector<uint8_t>& p, size_t at, uint16_t v)
{
    p[at] = uint8_t(v >> 8);
    p[at + 1] = uint8_t(v);
}

uint16_t u16At(std::vector<uint8_t> const& p, size_t at) { return uint16_t(p[at] << 8 | p[at + 1]); }

std::string stringAt(std::vector<uint8_t> const& p, size_t at, size_t field)
{
    char const* s = reinterpret_cast<char const*>(p.data() + at);
    // strnlen keeps the read inside the field when no zero ends the text.
    return std::string(s, strnlen(s, field));
}

}

std::vector<uint8_t> WorldEditInfoPayload(WorldRoomSettingsRec const& s)
{
    // The fields join without gaps: the name's 577 bytes from 8 end at 585, and the description's
    // 1025 bytes end at 1610, where the width starts. Bytes 2 and 3 stay zero.
    std::vector<uint8_t> p(1616, 0);
    putU16At(p, 0, s.room.id);
    for (int i = 0; i < 4; ++i)
        p[size_t(4 + i)] = uint8_t(s.flags >> (24 - 8 * i));
    putAt(p, 8, s.room.name, 577);
    putAt(p, 585, s.room.description, 1025);
    putU16At(p, 1610, s.room.width);
    putU16At(p, 1612, s.room.height);
    putU16At(p, 1614, s.third);
    return p;
}

bool WorldReadRoomRecord(std::vector<uint8_t> const& p, WorldRoomSettingsRec* out)
{
    if (p.size() < 592)
        return false;
    out->room.id = u16At(p, 0);
    out->flags = uint32_t(u16At(p, 4)) << 16 | u16At(p, 6);
    out->room.name = stringAt(p, 8, 65);
    // The fields are shorter here than in 'REIn'. This one ends at 73 + 512 = 585; that byte is
    // passed over and the width is read from 586. room.flags is left to the caller.
    out->room.description = stringAt(p, 73, 512);
    out->room.width = u16At(p, 586);
    out->room.height = u16At(p, 588);
    out->third = u16At(p, 590);
    return true;
}

bool WorldOperatorSignIn(std::vector<uint8_t> const& payload)
{
    std::string name = stringAt(payload, 0, payload.size());
    // With no zero after the name there is no password to read. In "ab", zero, "cd", zero the name
    // has 2 characters and the password starts at 3; its own closing zero may be absent.
    if (name.size() + 1 > payload.size())
        return false;
    std::string password = stringAt(payload, name.size() + 1, payload.size() - name.size() - 1);
    return name == kWorldOperatorName && password == kWorldOperatorPassword;
}

std::vector<uint8_t> WorldOperatorPermPayload()
{
    std::vector<uint8_t> p;
    WorldPutU32(p, kWorldOperatorPerm);
    return p;
}

WorldRoomEdit::WorldRoomEdit(std::vector<WorldRoomRec> const& rooms)
{
    // The settings' flags start as the room's own and can differ from them after an 'UpRm'.
    for (WorldRoomRec const& r : rooms)
        m_rooms.push_back(WorldRoomSettingsRec { r, r.flags, 16 });
}

// The pointer goes into m_rooms and stays good because rooms are added only in the constructor.
WorldRoomSettingsRec* WorldRoomEdit::find(uint16_t id)
{
    for (WorldRoomSettingsRec& s : m_rooms)
        if (s.room.id == id)
            return &s;
    return nullptr;
}

void WorldRoomEdit::OnMessage(TestWorld& world, size_t client, WorldMessageRec const& m)
{
    if (m.code == WorldCode("REIn")) {
        if (WorldRoomSettingsRec* at = find(world.RoomOf(client)))
            world.Send(WorldCode("REIn"), WorldEditInfoPayload(*at), client);
        return;
    }
    if (m.code == WorldCode("UpRm")) {
        WorldRoomSettingsRec s;
        if (!WorldReadRoomRecord(m.payload, &s))
            return;
        // The record's own id picks the room, not the place where the client stands. An unknown id
        // is dropped, so 'UpRm' cannot add a room.
        WorldRoomSettingsRec* at = find(s.room.id);
        if (!at)
            return;
        // The room's flags as 'Room' carries them stay the world's; the rest is the operator's.
        s.room.flags = at->room.flags;
        *at = s;
        world.ServeRooms(Rooms());
        return;
    }
    if (m.code == WorldCode("sUpl"))
        m_uploads.emplace_back(client, stringAt(m.payload, 0, m.payload.size()));
}

void WorldRoomEdit::Step(TestWorld& world, std::function<void(std::string const& name, std::string const& body)> const& serve)
{
    for (auto it = m_uploads.begin(); it != m_uploads.end();) {
        WorldUploadRec const* u = world.Upload(it->second, it->first);
        if (!u || !u->complete) {
            ++it;
            continue;
        }
        std::string const name = it->second;
        // Served before it is announced, because a client that hears 'FChn' reads the room again
        // and has to find the new bytes.
        serve(name, std::string(u->data.begin(), u->data.end()));
        for (WorldRoomSettingsRec const& s : m_rooms) {
            // The name is compared with the descriptions as the latest 'UpRm' left them. A picture
            // matches none of them, so it is served without an 'FChn'.
            if (s.room.description != name)
                continue;
            for (size_t c = 0; c < world.ClientCount(); ++c)
                if (world.RoomOf(c) == s.room.id)
                    world.SendFileChange(name, c);
        }
        // erase returns the next entry, which is why the loop head has no step of its own.
        // Removing the entry keeps the upload from being served again.
        it = m_uploads.erase(it);
    }
}

std::vector<WorldRoomRec> WorldRoomEdit::Rooms() const
{
    std::vector<WorldRoomRec> out;
    for (WorldRoomSettingsRec const& s : m_rooms)
        out.push_back(s.room);
    return out;
}

}
