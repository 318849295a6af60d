// The demo bot's gift of its scarf.

#include "support/world_gift.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace testsupport {

// Offers a fixed set of props to a client whose talk contains "gift". OnMessage reads the text of
// the message and sends what OfferPayload builds to that client alone. No offer is remembered, so
// each such message brings a new one, and with no gifts to give nothing is sent.
WorldGift::WorldGift(uint32_t giverID, std::vector<WorldPropRefRec> gifts)
    : m_giver(giverID)
    , m_gifts(std::move(gifts))
{
}

std::vector<uint8_t> WorldGift::OfferPayload() const
{
    std::vector<uint8_t> out;
    WorldPutU32(out, m_giver);
    WorldPutU16(out, uint16_t(m_gifts.size()));
    WorldPutU16(out, 0);
    for (WorldPropRefRec const& ref : m_gifts) {
        out.insert(out.end(), ref.id.begin(), ref.id.end());
        WorldPutU32(out, ref.version);
        std::vector<uint8_t> name(36, 0);
        std::copy_n(ref.fileName.begin(), std::min<size_t>(ref.fileName.size(), 35), name.begin());
        out.insert(out.end(), name.begin(), name.end());
    }
    return out;
}

void WorldGift::OnMessage(TestWorld& world, size_t client, WorldMessageRec const& message)
{
    if (message.code != WorldCode("Talk") || message.payload.empty() || m_gifts.empty())
        return;
    // The first byte is the text's length, capped by the bytes that came: 200 in a 5-byte payload
    // gives 4.
    size_t const n = std::min<size_t>(message.payload[0], message.payload.size() - 1);
    std::string text(message.payload.begin() + 1, message.payload.begin() + long(n + 1));
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (text.find("gift") != std::string::npos)
        world.Send(WorldCode("GPrp"), OfferPayload(), client);
}

}
