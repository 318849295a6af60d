// The world's administration lists and what a server console saves.

#include "support/world_console.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace testsupport {

namespace {

// Turns the administration lists into the payloads a world sends, reads back the payloads a
// console saves, and keeps the result in WorldConsole for the run. Texts travel in fixed,
// zero-filled fields, so records have a fixed size, and the readers check the whole length before
// they change the caller's list. OnMessage answers requests from the stored lists and replaces
// them on a save; EditLogon puts the saved sound list and ratings into later log-on answers. For
// uploads OnMessage only notes client and name, and TakeUploads must be called to collect the
// finished ones.
void putText(std::vector<uint8_t>& out, std::string const& text, size_t field)
{
    std::vector<uint8_t> f(field, 0);
    std::copy_n(text.begin(), std::min(text.size(), field - 1), f.begin());
    out.insert(out.end(), f.begin(), f.end());
}

std::string getText(uint8_t const* at, size_t field)
{
    return std::string(reinterpret_cast<char const*>(at), strnlen(reinterpret_cast<char const*>(at), field));
}

uint16_t get16(uint8_t const* p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t get32(uint8_t const* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

}

// The fields start at 0, 65, 577 and 1089 and the three flags at 2113, 2116 bytes in all.
// WorldReadDirInfo reads the same offsets, so a change to a width here must be made there too.
std::vector<uint8_t> WorldDirInfoPayload(WorldDirectoryRec const& dir)
{
    std::vector<uint8_t> out;
    putText(out, dir.name, 65);
    putText(out, dir.worldURL, 512);
    putText(out, dir.pictureURL, 512);
    putText(out, dir.text, 1024);
    out.insert(out.end(), dir.flags, dir.flags + 3);
    return out;
}

std::vector<uint8_t> WorldBanListPayload(std::vector<WorldBanRec> const& bans)
{
    std::vector<uint8_t> out;
    WorldPutU32(out, uint32_t(bans.size()));
    for (WorldBanRec const& b : bans) {
        putText(out, b.name, 36);
        for (uint32_t v : b.values)
            WorldPutU32(out, v);
    }
    return out;
}

std::vector<uint8_t> WorldMaskListPayload(std::vector<WorldMaskRec> const& masks)
{
    std::vector<uint8_t> out;
    WorldPutU16(out, uint16_t(masks.size()));
    WorldPutU16(out, 0);
    for (WorldMaskRec const& m : masks) {
        putText(out, m.name, 36);
        WorldPutU32(out, m.bit);
    }
    return out;
}

// The count is the second 16-bit value here, after mayAddDelete, while WorldReadGroupList takes it
// from the first. The entries agree in both forms: 34 + 2 + 4 + 4 = 44 bytes.
std::vector<uint8_t> WorldGroupListPayload(uint16_t mayAddDelete, std::vector<WorldGroupRec> const& groups)
{
    std::vector<uint8_t> out;
    WorldPutU16(out, mayAddDelete);
    WorldPutU16(out, uint16_t(groups.size()));
    for (WorldGroupRec const& g : groups) {
        putText(out, g.name, 34);
        WorldPutU16(out, g.rank);
        WorldPutU32(out, g.permMask);
        WorldPutU32(out, g.cmdMask);
    }
    return out;
}

// Entries are 70 bytes as in the client's form, but the group stands at offset 66 here and at 68
// in what WorldReadAuthList reads, so this payload does not read back through it.
std::vector<uint8_t> WorldAuthListPayload(std::vector<WorldAccountRec> const& users)
{
    std::vector<uint8_t> out;
    WorldPutU16(out, uint16_t(users.size()));
    for (WorldAccountRec const& u : users) {
        putText(out, u.name, 33);
        putText(out, u.password, 33);
        WorldPutU16(out, u.group);
        WorldPutU16(out, u.further);
    }
    return out;
}

bool WorldReadGroupList(std::vector<uint8_t> const& p, std::vector<WorldGroupRec>* out)
{
    if (p.size() < 4)
        return false;
    uint64_t count = get16(p.data());
    // Three groups need 4 + 3 * 44 = 136 bytes; a longer payload passes and its rest is ignored.
    // Returning before the clear leaves the caller's list as it was.
    if (4 + count * 44 > p.size())
        return false;
    out->clear();
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t const* e = p.data() + 4 + 44 * i;
        out->push_back({ getText(e, 34), get16(e + 34), get32(e + 36), get32(e + 40) });
    }
    return true;
}

bool WorldReadAuthList(std::vector<uint8_t> const& p, std::vector<WorldAccountRec>* out, std::vector<uint8_t>* changed)
{
    if (p.size() < 2)
        return false;
    uint64_t count = get16(p.data());
    if (2 + count * 70 > p.size())
        return false;
    out->clear();
    if (changed)
        changed->clear();
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t const* e = p.data() + 2 + 70 * i;
        // Byte 67 is skipped, and further becomes 0 because nothing is read for it.
        out->push_back({ getText(e, 33), getText(e + 33, 33), get16(e + 68), 0 });
        if (changed)
            changed->push_back(e[66]);
    }
    return true;
}

bool WorldReadBanList(std::vector<uint8_t> const& p, std::vector<WorldBanRec>* out)
{
    if (p.size() < 4)
        return false;
    // The count is 32 bits wide, so it is held in 64 bits: count * 72 could otherwise wrap and let
    // a huge count pass the length check.
    uint64_t count = get32(p.data());
    if (4 + count * 72 > p.size())
        return false;
    out->clear();
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t const* e = p.data() + 4 + 72 * i;
        WorldBanRec b { getText(e, 36), {} };
        for (int k = 0; k < 9; ++k)
            b.values[k] = get32(e + 36 + 4 * k);
        out->push_back(b);
    }
    return true;
}

bool WorldReadDirInfo(std::vector<uint8_t> const& p, WorldDirectoryRec* out)
{
    if (p.size() < 2116)
        return false;
    *out = { getText(p.data(), 65), getText(p.data() + 65, 512), getText(p.data() + 577, 512),
        getText(p.data() + 1089, 1024), { p[2113], p[2114], p[2115] } };
    return true;
}

// Both name and password must match exactly. Only steps already there with the code 'Perm' are
// rewritten; none is added when the answer has none.
void WorldOperatorLogon(WorldLogonRec const& logon, std::vector<WorldStepRec>& steps)
{
    if (logon.urlUser != kWorldOperatorName || logon.urlPassword != kWorldOperatorPassword)
        return;
    for (WorldStepRec& step : steps) {
        if (step.code == WorldCode("Perm")) {
            step.payload.clear();
            WorldPutU32(step.payload, kWorldOperatorPerm);
        }
    }
}

void WorldConsole::EditLogon(std::vector<WorldStepRec>& steps) const
{
    if (!soundList.empty()) {
        auto at = std::find_if(steps.begin(), steps.end(), [](WorldStepRec const& s) { return s.code == WorldCode("SdLs"); });
        if (at != steps.end())
            at->payload = soundList;
        else
            steps.push_back({ WorldCode("SdLs"), soundList });
    }
    // Ratings go before the base URLs, where a rated world's log-on has them; an unrated save
    // sends none.
    if (ratings.size() == 10 && ratings[0]) {
        // The first two of the ten saved bytes are left out; the first has just served as the test
        // for sending at all. Bytes 2 to 9 make the 8-byte payload.
        std::vector<uint8_t> rtng(ratings.begin() + 2, ratings.end());
        auto at = std::find_if(steps.begin(), steps.end(), [](WorldStepRec const& s) { return s.code == WorldCode("Rtng"); });
        if (at != steps.end())
            at->payload = rtng;
        else
            steps.insert(steps.begin() + (steps.empty() ? 0 : 1), { WorldCode("Rtng"), rtng });
    }
}

std::vector<WorldConsole::UploadRec> WorldConsole::TakeUploads(TestWorld& world)
{
    std::vector<UploadRec> out;
    // An unfinished upload stays in m_uploads for a later call. A finished one is removed either
    // way, but a faulty one is not handed out. The test runs once per entry, which lets it fill
    // the result as it goes.
    std::erase_if(m_uploads, [&](auto const& u) {
        WorldUploadRec const* upload = world.Upload(u.second, u.first);
        if (!upload || !upload->complete)
            return false;
        if (!upload->faulty)
            out.push_back({ u.second, std::string(upload->data.begin(), upload->data.end()) });
        return true;
    });
    return out;
}

// The order of the groups matters, since an account names its group by position from 1: the
// operator's 1 is Operators, the guest's 3 is Guests. The masks use the bits of the permissions
// and commands: 0xF covers all four, and the 0x4 of Members is Upload.
WorldConsole::WorldConsole()
{
    directory = { "The Demo World", "brelm://127.0.0.1:12005", "", "A small world to try things in.", { 1, 0, 0 } };
    commands = { { "Kick", 0x1 }, { "Gag", 0x2 }, { "Pin", 0x4 }, { "Page all", 0x8 } };
    permissions = { { "Create rooms", 0x1 }, { "Edit rooms", 0x2 }, { "Upload", 0x4 }, { "Wizard", 0x8 } };
    groups = { { "Operators", 10, 0xF, 0xF }, { "Members", 5, 0x4, 0x0 }, { "Guests", 1, 0x0, 0x0 } };
    users = { { kWorldOperatorName, kWorldOperatorPassword, 1, 0 }, { "guest", "welcome", 3, 0 } };
    bans = { { "troll", { 0, 0, 0, 0, 0, 0, 0, 0, 0x1 } }, { "spammer", { 0, 0, 0, 0, 0, 0, 0, 0, 0x80000000u } } };
}

// A request is answered to the asking client alone, from the lists as they now stand. 'DrIn',
// 'BnLs', 'GrLs' and 'AuLs' each name both an answer sent and a save received.
void WorldConsole::OnMessage(TestWorld& world, size_t client, WorldMessageRec const& m, bool verbose)
{
    std::vector<uint8_t> const& p = m.payload;
    if (m.code == WorldCode("REDI")) {
        world.Send(WorldCode("DrIn"), WorldDirInfoPayload(directory), client);
    } else if (m.code == WorldCode("REBl")) {
        world.Send(WorldCode("BnLs"), WorldBanListPayload(bans), client);
    } else if (m.code == WorldCode("RECm")) {
        world.Send(WorldCode("CmLs"), WorldMaskListPayload(commands), client);
    } else if (m.code == WorldCode("REPm")) {
        world.Send(WorldCode("PrLs"), WorldMaskListPayload(permissions), client);
    } else if (m.code == WorldCode("REGl")) {
        world.Send(WorldCode("GrLs"), WorldGroupListPayload(mayAddDelete, groups), client);
    } else if (m.code == WorldCode("REAu")) {
        world.Send(WorldCode("AuLs"), WorldAuthListPayload(users), client);
    } else if (m.code == WorldCode("DrIn")) {
        WorldDirectoryRec dir;
        if (WorldReadDirInfo(p, &dir))
            directory = dir;
        if (verbose)
            std::printf("DrIn: %s %s\n", directory.name.c_str(), directory.worldURL.c_str());
    } else if (m.code == WorldCode("BnLs")) {
        (void)WorldReadBanList(p, &bans); // A record it cannot read leaves the bans.
        if (verbose)
            std::printf("BnLs: %zu bans\n", bans.size());
    } else if (m.code == WorldCode("GrLs")) {
        (void)WorldReadGroupList(p, &groups); // As above.
        if (verbose)
            for (WorldGroupRec const& g : groups)
                std::printf("GrLs: %s rank %u perm 0x%X cmd 0x%X\n", g.name.c_str(), g.rank, g.permMask, g.cmdMask);
    } else if (m.code == WorldCode("AuLs")) {
        std::vector<WorldAccountRec> got;
        std::vector<uint8_t> changed;
        if (WorldReadAuthList(p, &got, &changed)) {
            // An unchanged password comes back as the world sent it; the world keeps its own.
            users = got;
            if (verbose)
                for (size_t i = 0; i < users.size(); ++i)
                    std::printf("AuLs: %s group %u password %s\n", users[i].name.c_str(), users[i].group,
                        changed[i] ? "changed" : "kept");
        }
    } else if (m.code == WorldCode("sUpl")) {
        // The whole payload is the name, up to its first zero. TakeUploads needs both client and
        // name to look the upload up.
        m_uploads.emplace_back(client, getText(p.data(), p.size()));
    } else if (m.code == WorldCode("SdLs")) {
        soundList = p;
        // Every chat window takes the new list.
        for (size_t c = 0; c < world.ClientCount(); ++c)
            if (!world.ClientGone(c))
                world.Send(WorldCode("SdLs"), soundList, c);
    } else if (m.code == WorldCode("Rtng")) {
        // A shorter payload leaves the earlier ratings, so a save stores exactly the 10 bytes
        // EditLogon asks for.
        if (p.size() >= 10)
            ratings.assign(p.begin(), p.begin() + 10);
        if (verbose)
            std::printf("Rtng: saved\n");
    }
    // Output to a pipe or file is buffered, so without the flush a reader would see a save late.
    if (verbose)
        std::fflush(stdout);
}

}
