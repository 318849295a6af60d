#pragma once
// The world's administration lists as an operator's server console sees them: the directory
// entry, bans, commands, permissions, groups and user accounts, each sent on its request
// ("REDI", "REBl", "RECm", "REPm", "REGl", "REAu"), and what a console saves ("DrIn", "BnLs",
// "GrLs", "AuLs", "SdLs", "Rtng"), taken in the client's forms and kept for the run: later
// requests answer with it, a new sound list goes to everyone as 'SdLs' and new ratings to each
// later log-on.
//
// The operator's account of the demo world is kWorldOperatorName / kWorldOperatorPassword; a
// log-on with it gets the permission bits kWorldOperatorPerm (create room, edit room, console).

#include "support/test_world.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

constexpr char const* kWorldOperatorName = "operator";
constexpr char const* kWorldOperatorPassword = "operator";
constexpr uint32_t kWorldOperatorPerm = 0x20C;

struct WorldGroupRec {
    std::string name;
    uint16_t rank;
    uint32_t permMask;
    uint32_t cmdMask;
};
struct WorldAccountRec {
    std::string name;
    std::string password;
    uint16_t group;   // 1-based position in the groups.
    uint16_t further;
};
struct WorldBanRec {
    std::string name;
    uint32_t values[9];
};
struct WorldMaskRec {
    std::string name;
    uint32_t bit;
};
struct WorldDirectoryRec {
    std::string name;
    std::string worldURL;
    std::string pictureURL;
    std::string text;
    uint8_t flags[3];
};

// The server forms.
std::vector<uint8_t> WorldDirInfoPayload(WorldDirectoryRec const& dir);
std::vector<uint8_t> WorldBanListPayload(std::vector<WorldBanRec> const& bans);
std::vector<uint8_t> WorldMaskListPayload(std::vector<WorldMaskRec> const& masks);
std::vector<uint8_t> WorldGroupListPayload(uint16_t mayAddDelete, std::vector<WorldGroupRec> const& groups);
std::vector<uint8_t> WorldAuthListPayload(std::vector<WorldAccountRec> const& users);

// The client forms, read back (false when the payload cannot hold its count).
bool WorldReadGroupList(std::vector<uint8_t> const& payload, std::vector<WorldGroupRec>* out);
// changed[i] is user i's password-changed byte.
bool WorldReadAuthList(std::vector<uint8_t> const& payload, std::vector<WorldAccountRec>* out,
    std::vector<uint8_t>* changed = nullptr);
bool WorldReadBanList(std::vector<uint8_t> const& payload, std::vector<WorldBanRec>* out);
bool WorldReadDirInfo(std::vector<uint8_t> const& payload, WorldDirectoryRec* out);

// The operator's log-on (name and password as its URL carried them): the answer's 'Perm' becomes
// kWorldOperatorPerm. Any other log-on keeps the site's.
void WorldOperatorLogon(WorldLogonRec const& logon, std::vector<WorldStepRec>& steps);

class WorldConsole {
public:
    // The demo world's lists.
    WorldConsole();
    // The message hook's part: answers the six requests, takes the six saves. verbose: prints
    // what each save held.
    void OnMessage(TestWorld& world, size_t client, WorldMessageRec const& message, bool verbose = false);
    // A log-on answer's part: a saved sound list replaces the world's 'SdLs' (added when none is
    // there), saved ratings go as 'Rtng' (8 bytes, the four ratings) when the world is rated by them.
    void EditLogon(std::vector<WorldStepRec>& steps) const;

    WorldDirectoryRec directory;
    std::vector<WorldBanRec> bans;
    std::vector<WorldMaskRec> commands;
    std::vector<WorldMaskRec> permissions;
    uint16_t mayAddDelete { 1 };
    std::vector<WorldGroupRec> groups;
    std::vector<WorldAccountRec> users;
    // Uploads that came whole and were not yet handed out by TakeUploads.
    struct UploadRec {
        std::string name;
        std::string body;
    };
    std::vector<UploadRec> TakeUploads(TestWorld& world);

    std::vector<uint8_t> soundList;   // The last 'SdLs' saved (empty: none).
    std::vector<uint8_t> ratings;     // The last 'Rtng' saved, 10 bytes (empty: none).

private:
    std::vector<std::pair<size_t, std::string>> m_uploads; // Announced by 'sUpl': client, name.
};

}
