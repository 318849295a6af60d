#pragma once
// The demo bot's gift: a user who says "gift" is offered the bot's scarf with 'GPrp' (as 'Plst':
// the giver's id, a count, a pad and 60-byte prop references). The user holds the scarf already,
// from the bot's worn props, so the offer shows it at once. Free of the test framework.

#include "support/test_world.h"
#include "support/world_props.h"

#include <cstdint>
#include <vector>

namespace testsupport {

class WorldGift {
public:
    WorldGift(uint32_t giverID, std::vector<WorldPropRefRec> gifts);
    // The message hook's part: a client's 'Talk' holding "gift" (in any case) brings the offer.
    void OnMessage(TestWorld& world, size_t client, WorldMessageRec const& message);
    // The offer's payload.
    std::vector<uint8_t> OfferPayload() const;

private:
    uint32_t m_giver;
    std::vector<WorldPropRefRec> m_gifts;
};

}
