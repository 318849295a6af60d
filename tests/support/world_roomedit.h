#pragma once
// The world's side of the room editor: 'REIn' is answered with the settings of the room the
// client stands in (1616 bytes), 'UpRm' (592 bytes) replaces them, and once the room description
// it names has come whole as an upload, the description is handed to the web server and every
// client in that room hears 'FChn' with its name, so that they read the room again. Pictures and
// sounds uploaded beside it are handed on the same way. Everything is kept for the run.
//
// An operator's sign-in ('auth' with kWorldOperatorName and kWorldOperatorPassword) also gets
// 'Perm' kWorldOperatorPerm, as the operator's log-on does.

#include "support/test_world.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct WorldRoomSettingsRec {
    WorldRoomRec room;
    uint32_t flags { 0 };
    uint16_t third { 16 };
};

// The 'REIn' payload for a room's settings.
std::vector<uint8_t> WorldEditInfoPayload(WorldRoomSettingsRec const& settings);
// Reads an 'UpRm' record; false when it is shorter than 592 bytes.
bool WorldReadRoomRecord(std::vector<uint8_t> const& payload, WorldRoomSettingsRec* out);
// Whether an 'auth' payload (name, then password, C strings) is the operator's.
bool WorldOperatorSignIn(std::vector<uint8_t> const& payload);
// The operator's 'Perm' payload.
std::vector<uint8_t> WorldOperatorPermPayload();

class WorldRoomEdit {
public:
    explicit WorldRoomEdit(std::vector<WorldRoomRec> const& rooms);
    // The message hook's part.
    void OnMessage(TestWorld& world, size_t client, WorldMessageRec const& message);
    // Hands every upload that came whole to serve (name, bytes), once; a room's new description
    // then goes as 'FChn' to the clients in that room.
    void Step(TestWorld& world, std::function<void(std::string const& name, std::string const& body)> const& serve);
    // The rooms as the operators left them, in the world's order (the world serves these).
    std::vector<WorldRoomRec> Rooms() const;

private:
    WorldRoomSettingsRec* find(uint16_t id);

    std::vector<WorldRoomSettingsRec> m_rooms; // In the world's order.
    std::vector<std::pair<size_t, std::string>> m_uploads; // Announced by 'sUpl': client, name.
};

}
