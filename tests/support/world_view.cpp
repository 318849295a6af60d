// The test world's relay of moves in 3-D rooms.

#include "support/world_view.h"

namespace testsupport {

namespace {

constexpr size_t kMoveRecord = 48;

}

void WorldView::OnMessage(TestWorld& world, size_t client, WorldMessageRec const& message)
{
    if (message.code != WorldCode("Mv3D"))
        return;
    uint16_t const room = world.RoomOf(client);
    uint32_t const id = world.UserID(client);
    // The payload holds the record and the frame's padding: only the record goes on.
    if (room == 0 || id == 0 || message.payload.size() < kMoveRecord)
        return;
    std::vector<uint8_t> out;
    WorldPutU32(out, id);
    WorldPutU32(out, 0);
    out.insert(out.end(), message.payload.begin(), message.payload.begin() + long(kMoveRecord));
    for (size_t other = 0; other < world.ClientCount(); ++other) {
        if (other == client || world.ClientGone(other) || world.RoomOf(other) != room)
            continue;
        world.Send(WorldCode("Mv3D"), out, other);
    }
    ++m_relayed;
}

}
