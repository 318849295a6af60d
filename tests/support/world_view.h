#pragma once
// 3-D rooms in the test world: a client's 'Mv3D' (its 48-byte place and angles) goes to every
// other client in its room as the mover's id, a word of zeros and the record as it came. Free of
// the test framework.

#include "support/test_world.h"

namespace testsupport {

class WorldView {
public:
    // The message hook's part. A record shorter than 48 bytes is dropped (nothing of it is sent).
    void OnMessage(TestWorld& world, size_t client, WorldMessageRec const& message);
    // 'Mv3D' records relayed so far.
    size_t Relayed() const { return m_relayed; }

private:
    size_t m_relayed = 0;
};

}
