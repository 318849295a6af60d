#pragma once
// The people of the test world: it tells every client who is in its room ('RmOc' on arrival,
// 'RmEn' and 'RmLv' to the others, 'UsCt' with the world's count), echoes talk with the speaker's
// id to the room, hands whispers to their targets and back to the sender, and relays moves and
// changes of face, colour, name, voice, badge and face picture. Bots live in rooms: a bot greets
// each arrival by name, answers whispers and, when chatty, talks now and then in every kind of
// line. It watches the world's clients between polls (Step), so the world itself stays as it is.

#include "support/test_world.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// The 60-byte user record of 'RmOc', 'RmEn' and 'Name' (big-endian).
std::vector<uint8_t> WorldUserRecord(uint32_t id, int16_t h, int16_t v, std::string const& name, uint32_t flags,
    uint16_t voice, uint32_t colour, uint16_t face);

struct WorldBotRec {
    std::string name { "Tilly" };
    uint16_t room { 1 };
    int16_t h { 120 };
    int16_t v { 200 };
    uint16_t face { 3 };
    uint32_t colour { 0x3080E0 };
    uint16_t voice { 7 };
    int talkEvery { 0 };      // Steps between its own lines; 0: it only greets and answers.
    int greetAfter { 1 };     // Steps between an arrival and the greeting.
};

// Who is in the world, as the lists show them.
struct WorldPersonRec {
    uint32_t id;
    std::string name;
    uint16_t room;
};

class WorldOccupants {
public:
    explicit WorldOccupants(TestWorld& world);

    uint32_t AddBot(WorldBotRec const& bot);
    // Call after each TestWorld::Poll: notices arrivals, room changes and departures.
    void Step();
    // The message hook's part (set it with TestWorld::SetMessageHook, alone or beside others).
    void OnMessage(TestWorld& world, size_t client, WorldMessageRec const& message);
    // Everyone in the world now, bots included.
    std::vector<WorldPersonRec> People() const;
    // The lines the bots cycle through.
    static std::vector<std::string> const& BotLines();

private:
    struct PersonRec {
        uint32_t id;
        bool bot;
        size_t client;     // Clients only.
        uint16_t room;
        int16_t h, v;
        std::string name;
        uint32_t flags;
        uint16_t voice;
        uint32_t colour;
        uint16_t face;
    };
    struct BotState {
        WorldBotRec rec;
        int untilTalk;
        size_t nextLine;
        std::vector<std::pair<int, std::string>> greetings; // Steps left, name.
    };

    void SendToRoom(uint16_t room, uint32_t code, std::vector<uint8_t> const& payload, int64_t exceptClient = -1);
    void Arrive(PersonRec& p, uint16_t room);
    void Leave(PersonRec& p);
    void BotSays(BotState& bot, std::string const& text);
    void SendCount();
    std::vector<uint8_t> RecordOf(PersonRec const& p) const;
    PersonRec* ByClient(size_t client);
    PersonRec* ById(uint32_t id);

    TestWorld& m_world;
    std::vector<PersonRec> m_people;
    std::map<uint32_t, BotState> m_bots;
    uint32_t m_nextBot { 1000 };
};

}
