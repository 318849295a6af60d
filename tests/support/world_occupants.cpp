// The people of the test world (see the header).

#include "support/world_occupants.h"

#include <algorithm>
#include <cstring>

namespace testsupport {

namespace {

// Keeps the people of the test world, clients and bots, in one list and tells the clients in a
// room what happens there. Step must be called again and again: it takes departures, moves and
// arrivals from the world, then lets the bots greet and talk, so their delays count steps, not
// time. OnMessage handles what a client does between steps: most changes go into its record as
// well as to the room, and newcomers later get that record in 'RmOc'. Room 0 means being in no
// room. Bots share the list but have no connection, so sends skip them.
uint32_t woLoadBE32(std::vector<uint8_t> const& p, size_t at)
{
    return at + 4 <= p.size() ? (uint32_t(p[at]) << 24 | uint32_t(p[at + 1]) << 16 | uint32_t(p[at + 2]) << 8 | p[at + 3]) : 0;
}

uint16_t woLoadBE16(std::vector<uint8_t> const& p, size_t at)
{
    return at + 2 <= p.size() ? uint16_t(p[at] << 8 | p[at + 1]) : 0;
}

// A length-prefixed text as a payload piece.
std::vector<uint8_t> woPString(std::string const& text)
{
    size_t n = std::min<size_t>(text.size(), 255);
    std::vector<uint8_t> out(n + 1);
    out[0] = uint8_t(n);
    std::memcpy(out.data() + 1, text.data(), n);
    return out;
}

std::vector<uint8_t> woTalk(uint32_t speaker, std::vector<uint8_t> const& text)
{
    std::vector<uint8_t> out;
    WorldPutU32(out, speaker);
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

}

// The record is 60 bytes: 8 of id and position, a 36-byte name, flags, voice, a zero, colour, face
// and a zero. The name is cut to 35 bytes so that a zero ends it. Negative positions keep their
// 16-bit pattern, -1 as 0xFFFF.
std::vector<uint8_t> WorldUserRecord(uint32_t id, int16_t h, int16_t v, std::string const& name, uint32_t flags,
    uint16_t voice, uint32_t colour, uint16_t face)
{
    std::vector<uint8_t> out;
    WorldPutU32(out, id);
    WorldPutU16(out, uint16_t(h));
    WorldPutU16(out, uint16_t(v));
    char field[36] = {};
    std::memcpy(field, name.data(), std::min<size_t>(name.size(), 35));
    out.insert(out.end(), field, field + 36);
    WorldPutU32(out, flags);
    WorldPutU16(out, voice);
    WorldPutU16(out, 0);
    WorldPutU32(out, colour);
    WorldPutU16(out, face);
    WorldPutU16(out, 0);
    return out;
}

std::vector<std::string> const& WorldOccupants::BotLines()
{
    static std::vector<std::string> const lines = {
        "Nice weather in here today.",
        "!Hello, everybody!",
        ":I wonder who comes by next...",
        "^Welcome to the demo world",
        "@300,60 Look up here!",
        "Click on me to whisper, and I will answer.",
    };
    return lines;
}

WorldOccupants::WorldOccupants(TestWorld& world)
    : m_world(world)
{
}

// A bot's client field is 0, which is also a real client index, so code that looks at client must
// test bot first. Nothing is sent here: clients already in the room are not told, so add bots
// before clients arrive.
uint32_t WorldOccupants::AddBot(WorldBotRec const& bot)
{
    uint32_t id = m_nextBot++;
    m_people.push_back({ id, true, 0, bot.room, bot.h, bot.v, bot.name, 0, bot.voice, bot.colour, bot.face });
    m_bots[id] = BotState { bot, bot.talkEvery, 0, {} };
    return id;
}

std::vector<uint8_t> WorldOccupants::RecordOf(PersonRec const& p) const
{
    return WorldUserRecord(p.id, p.h, p.v, p.name, p.flags, p.voice, p.colour, p.face);
}

// Use the pointer at once and not across a Step, which adds and removes people and may move the
// records.
WorldOccupants::PersonRec* WorldOccupants::ByClient(size_t client)
{
    for (PersonRec& p : m_people)
        if (!p.bot && p.client == client)
            return &p;
    return nullptr;
}

WorldOccupants::PersonRec* WorldOccupants::ById(uint32_t id)
{
    for (PersonRec& p : m_people)
        if (p.id == id)
            return &p;
    return nullptr;
}

void WorldOccupants::SendToRoom(uint16_t room, uint32_t code, std::vector<uint8_t> const& payload, int64_t exceptClient)
{
    for (PersonRec const& p : m_people)
        if (!p.bot && p.room == room && int64_t(p.client) != exceptClient)
            m_world.Send(code, payload, p.client);
}

void WorldOccupants::SendCount()
{
    std::vector<uint8_t> count;
    WorldPutU16(count, uint16_t(m_people.size()));
    for (PersonRec const& p : m_people)
        if (!p.bot)
            m_world.Send(WorldCode("UsCt"), count, p.client);
}

// The room is cleared before the send, so the one leaving gets no 'RmLv' for itself, and a second
// call does nothing.
void WorldOccupants::Leave(PersonRec& p)
{
    if (p.room == 0)
        return;
    std::vector<uint8_t> id;
    WorldPutU32(id, p.id);
    uint16_t old = p.room;
    p.room = 0;
    SendToRoom(old, WorldCode("RmLv"), id);
}

void WorldOccupants::Arrive(PersonRec& p, uint16_t room)
{
    p.room = room;
    // Everyone in the room, the newcomer too (last: it arrived last).
    std::vector<uint8_t> occupants;
    std::vector<PersonRec const*> here;
    for (PersonRec const& o : m_people)
        if (o.room == room && o.id != p.id)
            here.push_back(&o);
    here.push_back(&p);
    WorldPutU16(occupants, uint16_t(here.size()));
    WorldPutU16(occupants, 0);
    for (PersonRec const* o : here) {
        std::vector<uint8_t> rec = RecordOf(*o);
        occupants.insert(occupants.end(), rec.begin(), rec.end());
    }
    m_world.Send(WorldCode("RmOc"), occupants, p.client);
    // The newcomer already has itself in 'RmOc', so it is left out here.
    SendToRoom(room, WorldCode("RmEn"), RecordOf(p), int64_t(p.client));
    for (auto& [id, bot] : m_bots)
        if (bot.rec.room == room)
            bot.greetings.push_back({ bot.rec.greetAfter, p.name });
}

void WorldOccupants::BotSays(BotState& bot, std::string const& text)
{
    // The bot is found by name and room, not by id, so bots that share a room need different
    // names.
    for (PersonRec const& p : m_people)
        if (p.bot && p.name == bot.rec.name && p.room == bot.rec.room) {
            SendToRoom(p.room, WorldCode("Talk"), woTalk(p.id, woPString(text)));
            return;
        }
}

std::vector<WorldPersonRec> WorldOccupants::People() const
{
    std::vector<WorldPersonRec> out;
    for (PersonRec const& p : m_people)
        if (p.room != 0)
            out.push_back({ p.id, p.name, p.room });
    return out;
}

void WorldOccupants::Step()
{
    // Departures and room changes.
    for (PersonRec& p : m_people) {
        if (p.bot)
            continue;
        if (m_world.ClientGone(p.client)) {
            Leave(p);
            continue;
        }
        uint16_t room = m_world.RoomOf(p.client);
        if (room != p.room && room != 0) {
            Leave(p);
            Arrive(p, room);
        }
    }
    size_t before = m_people.size();
    // Erased only after the loop, since Leave needs the record to tell the room and erasing inside
    // would upset the loop.
    m_people.erase(std::remove_if(m_people.begin(), m_people.end(),
                       [&](PersonRec const& p) { return !p.bot && m_world.ClientGone(p.client); }),
        m_people.end());
    bool changed = before != m_people.size();
    // Arrivals: clients the world has logged on and put into a room.
    for (size_t c = 0; c < m_world.ClientCount(); ++c) {
        if (ByClient(c) || m_world.ClientGone(c) || !m_world.UserID(c) || !m_world.RoomOf(c))
            continue;
        // These values stand for a client without a log-on record. Places repeat after six
        // clients: client 0 stands at 200, client 5 at 400 and client 6 at 200 again.
        PersonRec p { m_world.UserID(c), false, c, 0, int16_t(200 + 40 * (c % 6)), 260, "Guest", 0, 0, 0x7F7F00, 6 };
        if (WorldLogonRec const* logon = m_world.Logon(c)) {
            if (!logon->userName.empty())
                p.name = logon->userName;
            p.voice = logon->voice;
            p.colour = logon->faceColor;
            p.face = logon->faceNumber;
        }
        m_people.push_back(p);
        // Passes the stored record, not p, since Arrive writes the room into it.
        Arrive(m_people.back(), m_world.RoomOf(c));
        changed = true;
    }
    if (changed)
        SendCount();
    // Bots.
    for (auto& [id, bot] : m_bots) {
        // Arrive may have queued a greeting earlier in this same step, so greetAfter 1 greets at
        // once and 3 two steps later. A value of 0 drops to -1 and is removed unsaid.
        for (auto& g : bot.greetings)
            if (--g.first == 0)
                BotSays(bot, "Welcome, " + g.second + "!");
        std::erase_if(bot.greetings, [](auto const& g) { return g.first <= 0; });
        // The countdown starts at talkEvery, so the first line comes in that step, not at once; 0
        // keeps the bot from talking unasked.
        if (bot.rec.talkEvery > 0 && --bot.untilTalk <= 0) {
            bot.untilTalk = bot.rec.talkEvery;
            BotSays(bot, BotLines()[bot.nextLine++ % BotLines().size()]);
        }
    }
}

void WorldOccupants::OnMessage(TestWorld&, size_t client, WorldMessageRec const& m)
{
    // A client that Step has not yet taken in, or that is in no room, is ignored.
    PersonRec* p = ByClient(client);
    if (!p || p->room == 0)
        return;
    std::vector<uint8_t> const& in = m.payload;
    std::vector<uint8_t> id;
    WorldPutU32(id, p->id);
    auto withID = [&](std::vector<uint8_t> rest) {
        std::vector<uint8_t> out = id;
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    };
    if (m.code == WorldCode("Talk") && !in.empty()) {
        size_t n = std::min<size_t>(in[0], in.size() - 1);
        SendToRoom(p->room, WorldCode("Talk"), withID(std::vector<uint8_t>(in.begin(), in.begin() + long(n + 1))));
    } else if (m.code == WorldCode("xTlk") && in.size() >= 4) {
        uint16_t count = woLoadBE16(in, 0);
        // The ids start at 4, so with two targets the text's length byte is at 4 + 2 * 4 = 12. A
        // payload that ends before that byte has no text and is dropped.
        size_t textAt = 4 + size_t(count) * 4;
        if (textAt >= in.size())
            return;
        size_t n = std::min<size_t>(in[textAt], in.size() - textAt - 1);
        std::vector<uint8_t> text(in.begin() + long(textAt), in.begin() + long(textAt + n + 1));
        std::vector<uint8_t> out = withID(text);
        // The sender gets its own words back here, which is why its id is skipped among the
        // targets.
        m_world.Send(WorldCode("xTlk"), out, client);
        for (uint16_t i = 0; i < count; ++i) {
            PersonRec* target = ById(woLoadBE32(in, 4 + size_t(i) * 4));
            if (!target || target->id == p->id)
                continue;
            if (!target->bot) {
                m_world.Send(WorldCode("xTlk"), out, target->client);
                continue;
            }
            // Skips the length byte. The bot's answer goes to the sender alone, under the bot's
            // id.
            std::string heard(text.begin() + 1, text.end());
            std::vector<uint8_t> answer;
            WorldPutU32(answer, target->id);
            std::vector<uint8_t> reply = woPString("Psst, " + p->name + ", I heard you say \"" + heard + "\"");
            answer.insert(answer.end(), reply.begin(), reply.end());
            m_world.Send(WorldCode("xTlk"), answer, client);
        }
    } else if (m.code == WorldCode("UsMv") && in.size() >= 4) {
        p->h = int16_t(woLoadBE16(in, 0));
        p->v = int16_t(woLoadBE16(in, 2));
        SendToRoom(p->room, WorldCode("UsMv"), withID({ in.begin(), in.begin() + 4 }), int64_t(client));
    } else if (m.code == WorldCode("FNum") && in.size() >= 2) {
        p->face = woLoadBE16(in, 0);
        SendToRoom(p->room, WorldCode("FNum"), withID({ in.begin(), in.begin() + 2 }));
    } else if (m.code == WorldCode("FRGB") && in.size() >= 4) {
        p->colour = woLoadBE32(in, 0);
        SendToRoom(p->room, WorldCode("FRGB"), withID({ in.begin(), in.begin() + 4 }));
    } else if (m.code == WorldCode("Voic") && in.size() >= 2) {
        p->voice = woLoadBE16(in, 0);
        SendToRoom(p->room, WorldCode("Voic"), withID({ in.begin(), in.begin() + 2 }));
    } else if (m.code == WorldCode("Badg")) {
        // The message only flips bit 0; its payload is not read, and the room is told the new
        // state.
        p->flags ^= 1;
        SendToRoom(p->room, WorldCode("Badg"), withID({ uint8_t(p->flags & 1) }));
    } else if (m.code == WorldCode("Name") && !in.empty()) {
        // This name has no length byte: it ends at a zero or at the payload's end. The room gets
        // the full record, where the name is cut to 35 bytes.
        p->name.assign(reinterpret_cast<char const*>(in.data()), strnlen(reinterpret_cast<char const*>(in.data()), in.size()));
        SendToRoom(p->room, WorldCode("Name"), RecordOf(*p));
    } else if (m.code == WorldCode("FImg")) {
        // Passed on but not stored, so those who arrive later do not get it from 'RmOc'.
        SendToRoom(p->room, WorldCode("FImg"), withID(in));
    }
}

}
