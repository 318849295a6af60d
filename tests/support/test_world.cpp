// The in-process test world server.

#include "support/test_world.h"

#include "support/world_console.h"
#include "support/world_roomedit.h"
#include "support/world_view.h"

#include "support/loopback_listener.h"

#include <cstring>
#include <zlib.h>

#include <algorithm>
#include <deque>
#include <map>

namespace testsupport {

namespace {

constexpr uint32_t kMagic = 0x44764368; // "DvCh"
// 64 MiB, the limit both for a frame's declared total and for the declared inflated length of a
// compressed payload.
constexpr uint32_t kMaxFrame = 64u << 20;

uint32_t GetU32(uint8_t const* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void SetU32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Gives the next multiple of 16: 17 becomes 32 & ~15 = 32, and 16 stays 16.
size_t RoundUp16(size_t n)
{
    return (n + 15) & ~size_t(15);
}

// The twelve bytes in front of each frame, big-endian: magic, total length, message code. The
// total must already count the header and the padding, since the reader cuts the stream by it.
std::vector<uint8_t> Header(uint32_t code, uint32_t total)
{
    std::vector<uint8_t> out(12);
    SetU32(out.data(), kMagic);
    SetU32(out.data() + 4, total);
    SetU32(out.data() + 8, code);
    return out;
}

}

void WorldPutU16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void WorldPutU32(std::vector<uint8_t>& out, uint32_t v)
{
    WorldPutU16(out, uint16_t(v >> 16));
    WorldPutU16(out, uint16_t(v));
}

// The header holds only the padded total, so the receiver cannot tell padding from payload. A
// 5-byte payload makes 12 + 5 = 17, rounded up to 32, and arrives as 20 bytes, the last 15 of them
// zero.
std::vector<uint8_t> WorldFrame(uint32_t code, std::vector<uint8_t> const& payload)
{
    size_t total = RoundUp16(12 + payload.size());
    std::vector<uint8_t> out = Header(code, uint32_t(total));
    out.insert(out.end(), payload.begin(), payload.end());
    out.resize(total, 0);
    return out;
}

// Only the length word at offset 4 changes; the bytes stay those of a well-formed frame, so the
// declared total can be made larger or smaller than what is really sent.
std::vector<uint8_t> WorldFrameDeclaring(uint32_t code, std::vector<uint8_t> const& payload, uint32_t declaredTotal)
{
    std::vector<uint8_t> out = WorldFrame(code, payload);
    SetU32(out.data() + 4, declaredTotal);
    return out;
}

// Length, code and payload stay valid, so the magic alone is what a reader can object to.
std::vector<uint8_t> WorldWrongMagicFrame(uint32_t code, std::vector<uint8_t> const& payload)
{
    std::vector<uint8_t> out = WorldFrame(code, payload);
    std::memcpy(out.data(), "DvCx", 4);
    return out;
}

// The top bit of the code marks compression, and a fourth header word gives the inflated length
// before the zlib stream starts at offset 16. A negative declaredLength writes the true size; any
// other value is written as given, to make frames whose claim does not match their stream. Returns
// an empty vector when zlib fails.
std::vector<uint8_t> WorldCompressedFrame(uint32_t code, std::vector<uint8_t> const& payload, int64_t declaredLength)
{
    uLongf packedLength = compressBound(uLong(payload.size()));
    std::vector<uint8_t> packed(packedLength);
    if (compress(packed.data(), &packedLength, payload.data(), uLong(payload.size())) != Z_OK)
        return {};
    // compressBound gave only an upper limit; compress has since put the real size in
    // packedLength.
    packed.resize(packedLength);
    size_t total = RoundUp16(16 + packed.size());
    std::vector<uint8_t> out = Header(code | 0x80000000u, uint32_t(total));
    uint32_t declared = declaredLength < 0 ? uint32_t(payload.size()) : uint32_t(declaredLength);
    out.resize(16);
    SetU32(out.data() + 12, declared);
    out.insert(out.end(), packed.begin(), packed.end());
    out.resize(total, 0);
    return out;
}

// The frame around the junk is consistent: 16 header bytes and 11 of junk make 27, padded to the
// declared 32. A reader therefore gets as far as inflating before it can fail.
std::vector<uint8_t> WorldBadZlibFrame(uint32_t code, uint32_t declaredLength)
{
    std::vector<uint8_t> junk = { 0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x34, 0x56, 0x78, 0x9A };
    std::vector<uint8_t> out = Header(code | 0x80000000u, 32);
    out.resize(16);
    SetU32(out.data() + 12, declaredLength);
    out.insert(out.end(), junk.begin(), junk.end());
    out.resize(32, 0);
    return out;
}

std::vector<uint8_t> WorldCString(std::string const& text)
{
    std::vector<uint8_t> out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

// The reason comes first as two bytes, with the zero-terminated text right behind it.
std::vector<uint8_t> WorldKillPayload(uint16_t reason, std::string const& text)
{
    std::vector<uint8_t> out;
    WorldPutU16(out, reason);
    std::vector<uint8_t> t = WorldCString(text);
    out.insert(out.end(), t.begin(), t.end());
    return out;
}

// Reads fixed offsets in a 176-byte record. A shorter payload returns false and leaves out
// untouched; a longer one is accepted and the rest ignored, as frames may end in padding.
bool ParseWorldLogon(std::vector<uint8_t> const& payload, WorldLogonRec* out)
{
    if (payload.size() < 176)
        return false;
    // Reads up to 33 bytes and stops early at a zero. The last field starts at 143 and 143 + 33 =
    // 176, so the size check above keeps every read inside the payload.
    auto text = [&](size_t offset) {
        std::string s;
        for (size_t i = offset; i < offset + 33 && payload[i]; ++i)
            s.push_back(char(payload[i]));
        return s;
    };
    auto u16 = [&](size_t offset) { return uint16_t((payload[offset] << 8) | payload[offset + 1]); };
    out->raw.assign(payload.begin(), payload.begin() + 176);
    std::memcpy(out->installID, payload.data(), 16);
    out->communityID = GetU32(payload.data() + 16);
    out->userName = text(32);
    out->voice = u16(66);
    out->faceColor = GetU32(payload.data() + 68);
    out->faceNumber = u16(72);
    out->room = u16(104);
    out->urlUser = text(110);
    out->urlPassword = text(143);
    return true;
}

// Builds the answer as separate steps rather than finished frames, so that a test's edit and the
// operator's log-on can still change the list before it is queued. Ratings and group are left out
// unless the site asks for them.
std::vector<WorldStepRec> WorldLogonAnswer(WorldSiteRec const& site, uint32_t userID)
{
    std::vector<WorldStepRec> steps;
    std::vector<uint8_t> p;
    WorldPutU16(p, site.capabilities);
    steps.push_back({ WorldCode("SvCp"), p });
    if (site.rated) {
        p.clear();
        for (int16_t r : site.ratings)
            WorldPutU16(p, uint16_t(r));
        steps.push_back({ WorldCode("Rtng"), p });
    }
    steps.push_back({ WorldCode("PUrl"), WorldCString(site.propURL) });
    steps.push_back({ WorldCode("BUrl"), WorldCString(site.mediaURL) });
    steps.push_back({ WorldCode("SNme"), WorldCString(site.siteName) });
    p.clear();
    WorldPutU32(p, site.permissions);
    steps.push_back({ WorldCode("Perm"), p });
    p.clear();
    WorldPutU32(p, userID);
    steps.push_back({ WorldCode("UAre"), p });
    if (site.group) {
        p.clear();
        WorldPutU16(p, site.rank);
        std::vector<uint8_t> name = WorldCString(site.groupName);
        p.insert(p.end(), name.begin(), name.end());
        steps.push_back({ WorldCode("Grup"), p });
    }
    return steps;
}

// ---- The server ----------------------------------------------------------------------------

struct TestWorld::Impl {
    // What the world keeps of each client beside the listener's connection state.
    struct Client {
        // Nothing sets this back: after one bad frame the next frame's start is unknown, so the
        // client's later bytes are no longer parsed.
        bool outOfSync = false;
        std::vector<WorldMessageRec> received;
    };

    Impl(bool encipher, uint8_t seed, uint16_t port, bool ipv6)
        : listener(encipher, seed, port, ipv6)
    {
    }

    LoopbackListener listener;
    // Runs parallel to listener.Clients(): one index means the same client in both, and in the
    // maps below.
    std::vector<Client> clients;
    MessageHook hook;
    WorldView view;
    bool ipv6 = false;

    // Log-on.
    bool serveLogon = false;
    WorldSiteRec site;
    LogonEdit logonEdit;
    // While this is empty no credentials are checked, whatever the password says.
    std::string requiredUser;
    std::string requiredPassword;
    // Counts up by one per accepted log-on. Starting at 1 leaves 0 free to mean "not logged on" in
    // UserID().
    uint32_t nextUserID = 1;
    std::map<size_t, WorldLogonRec> logons;
    std::map<size_t, uint32_t> userIDs;

    // Rooms.
    std::vector<WorldRoomRec> rooms;
    std::map<size_t, uint16_t> roomOf;

    // The pointer leads into rooms, so it lasts only until ServeRooms replaces the list. Null for
    // an unknown id.
    WorldRoomRec const* FindRoom(uint16_t id) const
    {
        for (WorldRoomRec const& r : rooms)
            if (r.id == id)
                return &r;
        return nullptr;
    }

    // Records the room before queuing, so room relays and user counts include the client from here
    // on. The description goes out ahead of the room's data. Locks are not looked at here;
    // ServeSpot refuses a locked room earlier.
    void MoveTo(size_t index, WorldRoomRec const& room)
    {
        roomOf[index] = room.id;
        listener.Queue(index, WorldFrame(WorldCode("Room"), WorldCString(room.description)));
        listener.Queue(index, WorldFrame(WorldCode("RmIn"), WorldRoomInfo(room)));
    }

    // Spots: state changes relayed to the room, and each room's lock.
    bool serveSpots = false;
    std::map<uint16_t, uint8_t> roomLocks;

    // Picks the clients by the room they were last moved to; the sender of a relayed message is
    // among them.
    void QueueToRoom(uint16_t room, std::vector<uint8_t> const& frame)
    {
        for (auto const& [client, id] : roomOf)
            if (id == room)
                listener.Queue(client, frame);
    }

    // 'SpSt' goes to everybody in the sender's room as sent. 'RmLk' keeps the named room's lock
    // and tells everybody ('RmLk': room, locked), so that doors leading there show it; the door
    // named shows it in its own room too ('SpSt' toggle). A locked room lets nobody in. True when
    // the message was served here.
    bool ServeSpot(size_t index, WorldMessageRec const& m)
    {
        auto be16 = [&](size_t at) { return uint16_t((m.payload[at] << 8) | m.payload[at + 1]); };
        // Only the first six bytes are relayed. The payload still carries its frame's padding (6
        // bytes arrive as 20), which would otherwise be passed on as well. A sender in no room is
        // relayed to nobody, yet the message counts as served.
        if (m.code == WorldCode("SpSt") && m.payload.size() >= 6) {
            auto it = roomOf.find(index);
            if (it != roomOf.end())
                QueueToRoom(it->second,
                    WorldFrame(WorldCode("SpSt"), std::vector<uint8_t>(m.payload.begin(), m.payload.begin() + 6)));
            return true;
        }
        if (m.code == WorldCode("RmLk") && m.payload.size() >= 8) {
            // Any value but 0 becomes 1. The room follows at offset 2 and the spot at 4.
            uint8_t lock = m.payload[0] ? 1 : 0;
            uint16_t room = be16(2);
            uint16_t spot = be16(4);
            roomLocks[room] = lock;
            std::vector<uint8_t> notice;
            WorldPutU16(notice, room);
            notice.push_back(lock);
            for (size_t client = 0; client < clients.size(); ++client)
                listener.Queue(client, WorldFrame(WorldCode("RmLk"), notice));
            std::vector<uint8_t> door = { 1, 0 };
            WorldPutU16(door, lock);
            WorldPutU16(door, spot);
            QueueToRoom(room, WorldFrame(WorldCode("SpSt"), door));
            return true;
        }
        if (m.code == WorldCode("RmRq") && m.payload.size() >= 2) {
            // True here swallows the request before Serve's room code can answer it, which is how
            // a locked room keeps people out. For an unlocked room false lets the request go on to
            // that code.
            auto it = roomLocks.find(be16(0));
            return it != roomLocks.end() && it->second != 0;
        }
        return false;
    }

    // Uploads.
    bool serveUploads = false;
    // How many polls an acknowledgement waits; 0 queues it at once.
    int ackDelay = 0;
    struct AckRec {
        int polls;
        size_t client;
        std::string name;
    };
    std::deque<AckRec> acks;
    // Keyed by client and file name, so two clients can send files of the same name without mixing
    // their data.
    std::map<std::pair<size_t, std::string>, WorldUploadRec> uploads;

    void Ack(size_t client, std::string const& name)
    {
        if (ackDelay > 0)
            acks.push_back({ ackDelay, client, name });
        else
            listener.Queue(client, WorldFrame(WorldCode("FAck"), WorldCString(name)));
    }

    // Every waiting entry counts down, but only the front may leave, so the entries go out in the
    // order they came even if the delay was shortened between them. With a delay of 1, an entry
    // added while one Poll reads is queued at the start of the next.
    void SendDueAcks()
    {
        for (auto& a : acks)
            --a.polls;
        while (!acks.empty() && acks.front().polls <= 0) {
            listener.Queue(acks.front().client, WorldFrame(WorldCode("FAck"), WorldCString(acks.front().name)));
            acks.pop_front();
        }
    }

    // The world's own answers, before the test's hook.
    void Serve(size_t index, WorldMessageRec const& m)
    {
        // Spots come first, since a locked room has to stop the room request further down.
        if (serveSpots && ServeSpot(index, m))
            return;
        if (serveLogon && m.code == WorldCode("Idn2")) {
            WorldLogonRec logon;
            if (!ParseWorldLogon(m.payload, &logon))
                return;
            // Kept before the credentials are checked, so Logon() also shows a refused attempt,
            // while UserID() stays 0 for it.
            logons[index] = logon;
            if (!requiredUser.empty() && (logon.urlUser != requiredUser || logon.urlPassword != requiredPassword)) {
                listener.Queue(index, WorldFrame(WorldCode("Kill"), WorldKillPayload(5, "Members only")));
                return;
            }
            uint32_t id = nextUserID++;
            userIDs[index] = id;
            std::vector<WorldStepRec> steps = WorldLogonAnswer(site, id);
            // The test's edit sees the plain answer; the operator's part is applied to the edited
            // list.
            if (logonEdit)
                logonEdit(steps);
            WorldOperatorLogon(logon, steps); // The operator's account gets the operator's commands.
            for (WorldStepRec const& step : steps)
                listener.Queue(index, WorldFrame(step.code, step.payload));
            if (!rooms.empty()) {
                // A log-on naming an unknown room lands in the first of the list.
                WorldRoomRec const* room = FindRoom(logon.room);
                MoveTo(index, room ? *room : rooms.front());
            }
            return;
        }
        if (serveLogon && m.code == WorldCode("auth")) {
            // The name is greeted; the password is only checked, never repeated.
            std::string name = CStringAt(m.payload, 0, m.payload.size());
            listener.Queue(index, WorldFrame(WorldCode("LMsg"), WorldCString("Signed in as " + name)));
            if (WorldOperatorSignIn(m.payload)) // The operator's commands, as at log-on.
                listener.Queue(index, WorldFrame(WorldCode("Perm"), WorldOperatorPermPayload()));
            return;
        }
        // A request for an unknown room gets no answer, but still ends here.
        if (!rooms.empty() && m.code == WorldCode("RmRq") && m.payload.size() >= 2) {
            if (WorldRoomRec const* room = FindRoom(uint16_t((m.payload[0] << 8) | m.payload[1])))
                MoveTo(index, *room);
            return;
        }
        if (!rooms.empty() && m.code == WorldCode("RmNm") && m.payload.size() >= 2) {
            if (WorldRoomRec const* room = FindRoom(uint16_t((m.payload[0] << 8) | m.payload[1]))) {
                uint16_t users = 0;
                // The comparison adds 1 for each client whose recorded room is this one, and 0 for
                // the others.
                for (auto const& [client, id] : roomOf)
                    users = uint16_t(users + (id == room->id));
                listener.Queue(index, WorldFrame(WorldCode("RmNm"), WorldRoomListEntry(room->id, users, room->name)));
            }
            return;
        }
        if (!serveUploads)
            return;
        if (m.code == WorldCode("sUpl")) {
            std::string name = CStringAt(m.payload, 0, m.payload.size());
            WorldUploadRec& u = uploads[{ index, name }];
            // Announcing a name again starts it afresh: data, segment lists and flags from the
            // earlier upload are dropped.
            u = WorldUploadRec {};
            u.name = name;
            Ack(index, name);
        } else if (m.code == WorldCode("fSeg") && m.payload.size() >= 44) {
            // A segment holds the name in bytes 0-31, its data length at 32, its number at 36, the
            // last-segment flag at 40 and the data from 41. The least size of 44 is an empty
            // segment: 41 bytes and the three that must follow the data.
            std::string name = CStringAt(m.payload, 0, 32);
            uint32_t n = (uint32_t(m.payload[32]) << 8) | m.payload[33];
            uint32_t number = GetU32(m.payload.data() + 36);
            bool last = m.payload[40] != 0;
            auto it = uploads.find({ index, name });
            // A segment for a name never announced is dropped without an acknowledgement.
            if (it == uploads.end())
                return;
            WorldUploadRec& u = it->second;
            // Segments must come in order from 0, and one shorter than 1024 bytes must be the
            // last. A 2500-byte file is 1024, 1024 and 452 bytes; one of 2048 bytes needs an empty
            // third segment to end it. Anything after the last is a fault too.
            if (u.complete || n > 1024 || 41 + n + 3 > m.payload.size() || number != u.segmentSizes.size()
                || last != (n < 1024)) {
                // The bad segment's data is left out but it is still acknowledged below, so the
                // sender carries on. Only a new announcement clears the mark.
                u.faulty = true;
            } else {
                u.data.insert(u.data.end(), m.payload.begin() + 41, m.payload.begin() + 41 + n);
                u.segmentSizes.push_back(n);
                u.frameLengths.push_back(m.frameLength);
                u.complete = last;
            }
            Ack(index, name);
        }
    }

    // Stops at a zero, at the field's width or at the end of the bytes, whichever comes first, so
    // an unterminated name is cut rather than read past.
    static std::string CStringAt(std::vector<uint8_t> const& bytes, size_t offset, size_t field)
    {
        std::string out;
        for (size_t i = offset; i < bytes.size() && i < offset + field && bytes[i]; ++i)
            out.push_back(char(bytes[i]));
        return out;
    }

    void Accept()
    {
        listener.Accept();
        clients.resize(listener.Clients().size());
    }

    // Cuts as many whole frames as have arrived from the client's decoded input and handles each
    // in turn. An incomplete frame stays in the buffer for a later poll.
    void Frame(size_t index)
    {
        for (;;) {
            // Fetched again on each turn: a hook may poll the world, and a new client could then
            // make the vector move its elements.
            Client& c = clients[index];
            std::vector<uint8_t>& plainIn = listener.Clients()[index].plainIn;
            if (c.outOfSync || plainIn.size() < 12)
                return;
            uint32_t magic = GetU32(plainIn.data());
            uint32_t total = GetU32(plainIn.data() + 4);
            uint32_t code = GetU32(plainIn.data() + 8);
            // The minimum of 16 is the smallest padded frame. It also ensures that a compressed
            // frame has its length word at offset 12 and that total - 16 below cannot wrap.
            if (magic != kMagic || total < 16 || total > kMaxFrame) {
                c.outOfSync = true;
                return;
            }
            if (plainIn.size() < total)
                return;
            WorldMessageRec m {};
            m.code = code & ~0x80000000u;
            m.compressed = (code & 0x80000000u) != 0;
            m.frameLength = total;
            if (m.compressed) {
                uLongf room = GetU32(plainIn.data() + 12);
                // Checked before the buffer is sized, so a false length cannot ask for gigabytes.
                if (room > kMaxFrame) {
                    c.outOfSync = true;
                    return;
                }
                m.payload.resize(room);
                // uncompress overwrites room with the number of bytes it produced, so the claim is
                // kept apart for the comparison. The input includes the frame's zero padding,
                // which zlib leaves alone once its stream has ended.
                uLongf const declared = room;
                // A world takes the length word at its word: a stream that inflates to anything
                // else is a broken message, however well the zlib stream itself ends.
                if (uncompress(m.payload.data(), &room, plainIn.data() + 16, total - 16) != Z_OK || room != declared) {
                    c.outOfSync = true;
                    return;
                }
                m.payload.resize(room);
            } else {
                // The padding stays in the payload: a 2-byte message fills a 16-byte frame and
                // arrives as 4 bytes. The handlers therefore test for a least size, not an exact
                // one.
                m.payload.assign(plainIn.begin() + 12, plainIn.begin() + total);
            }
            // Removed before anything is served, so that a hook which polls does not meet the same
            // frame again.
            plainIn.erase(plainIn.begin(), plainIn.begin() + total);
            c.received.push_back(m);
            // The message is stored first, then served, then shown to the view and the hook. A
            // hook thus finds it in Received() and sees rooms, uploads and log-ons already up to
            // date.
            Serve(index, clients[index].received.back());
            view.OnMessage(*outer, index, clients[index].received.back()); // 3-D moves to the room.
            if (hook)
                hook(*outer, index, clients[index].received.back());
        }
    }

    // Set by TestWorld's constructor, before any polling; the view and the hook are given the
    // public object through it.
    TestWorld* outer = nullptr;
};

TestWorld::TestWorld(bool encipher, uint8_t seed, uint16_t port, bool ipv6)
    : m_impl(std::make_unique<Impl>(encipher, seed, port, ipv6))
{
    m_impl->outer = this;
    m_impl->ipv6 = ipv6;
}

// Defined here because unique_ptr needs the complete Impl to delete it, and the type is complete
// only in this file.
TestWorld::~TestWorld() = default;

bool TestWorld::ok() const
{
    return m_impl->listener.ok();
}

uint16_t TestWorld::Port() const
{
    return m_impl->listener.Port();
}

std::string TestWorld::Address() const
{
    return (m_impl->ipv6 ? "[::1]:" : "127.0.0.1:") + std::to_string(Port());
}

std::string TestWorld::Error() const
{
    return m_impl->listener.Error();
}

// One turn of the whole server; nothing is accepted, read or answered between calls. Delayed
// acknowledgements are queued before the clients' writes, so they can leave in the same turn. Each
// client is read, served and written in index order, so what a later client causes for an earlier
// one gets its Write call in the next Poll.
void TestWorld::Poll()
{
    m_impl->Accept();
    m_impl->SendDueAcks();
    for (size_t i = 0; i < m_impl->clients.size(); ++i) {
        m_impl->listener.Read(i);
        m_impl->Frame(i);
        m_impl->listener.Write(i);
    }
}

size_t TestWorld::ClientCount() const
{
    return m_impl->clients.size();
}

std::vector<WorldMessageRec> const& TestWorld::Received(size_t client) const
{
    // An unknown index gets this shared empty list, so a test may ask before the client has
    // connected. A real list grows as Poll runs, so references to its elements should not be kept
    // across polls.
    static std::vector<WorldMessageRec> const none;
    return client < m_impl->clients.size() ? m_impl->clients[client].received : none;
}

bool TestWorld::ClientGone(size_t client) const
{
    return client < m_impl->clients.size() && m_impl->listener.Clients()[client].gone;
}

bool TestWorld::ClientOutOfSync(size_t client) const
{
    return client < m_impl->clients.size() && m_impl->clients[client].outOfSync;
}

size_t TestWorld::PendingOutput(size_t client) const
{
    return client < m_impl->clients.size() ? m_impl->listener.Clients()[client].wireOut.size() : 0;
}

void TestWorld::Send(uint32_t code, std::vector<uint8_t> const& payload, size_t client)
{
    m_impl->listener.Queue(client, WorldFrame(code, payload));
}

void TestWorld::SendCompressed(uint32_t code, std::vector<uint8_t> const& payload, size_t client)
{
    m_impl->listener.Queue(client, WorldCompressedFrame(code, payload));
}

void TestWorld::SendRaw(std::vector<uint8_t> const& plain, size_t client)
{
    m_impl->listener.Queue(client, plain);
}

void TestWorld::SetWriteChunk(size_t bytes)
{
    m_impl->listener.SetWriteChunk(bytes);
}

void TestWorld::CloseAfterOutput(size_t client)
{
    if (client < m_impl->clients.size())
        m_impl->listener.Clients()[client].closeWhenDrained = true;
}

void TestWorld::Close(size_t client)
{
    if (client < m_impl->clients.size())
        m_impl->listener.CloseClient(client);
}

// Without this call log-ons are recorded in Received() but not answered. Calling it again changes
// the answer for later log-ons only.
void TestWorld::ServeLogon(WorldSiteRec const& site)
{
    m_impl->serveLogon = true;
    m_impl->site = site;
}

// Always 74 bytes: three 16-bit words, 66 for the name, one word of flags. Names are cut to 65
// bytes, so the field keeps a closing zero.
std::vector<uint8_t> WorldRoomInfo(WorldRoomRec const& room)
{
    std::vector<uint8_t> out;
    WorldPutU16(out, room.id);
    WorldPutU16(out, room.width);
    WorldPutU16(out, room.height);
    std::vector<uint8_t> name(66, 0);
    std::copy_n(room.name.begin(), std::min<size_t>(room.name.size(), 65), name.begin());
    out.insert(out.end(), name.begin(), name.end());
    WorldPutU16(out, room.flags);
    return out;
}

// Always 70 bytes: id, user count, a zero byte and a 65-byte name field. Names are cut to 64 bytes
// to keep the closing zero.
std::vector<uint8_t> WorldRoomListEntry(uint16_t id, uint16_t users, std::string const& name)
{
    std::vector<uint8_t> out;
    WorldPutU16(out, id);
    WorldPutU16(out, users);
    out.push_back(0);
    std::vector<uint8_t> field(65, 0);
    std::copy_n(name.begin(), std::min<size_t>(name.size(), 64), field.begin());
    out.insert(out.end(), field.begin(), field.end());
    return out;
}

// An empty list turns the room service off: log-ons place nobody and room requests go on to the
// hook unanswered.
void TestWorld::ServeRooms(std::vector<WorldRoomRec> rooms)
{
    m_impl->rooms = std::move(rooms);
}

void TestWorld::ServeSpots(bool on)
{
    m_impl->serveSpots = on;
}

uint8_t TestWorld::RoomLock(uint16_t room) const
{
    // A room whose lock was never touched has no entry and reads as unlocked.
    auto it = m_impl->roomLocks.find(room);
    return it == m_impl->roomLocks.end() ? 0 : it->second;
}

// The room need not be in the served list, and its lock is not asked.
void TestWorld::SendRoom(WorldRoomRec const& room, size_t client)
{
    m_impl->MoveTo(client, room);
}

uint16_t TestWorld::RoomOf(size_t client) const
{
    auto it = m_impl->roomOf.find(client);
    return it == m_impl->roomOf.end() ? 0 : it->second;
}

void TestWorld::SetLogonEdit(LogonEdit edit)
{
    m_impl->logonEdit = std::move(edit);
}

// The pointer stays good while other clients log on, since map nodes do not move; another log-on
// by the same client overwrites the record behind it.
WorldLogonRec const* TestWorld::Logon(size_t client) const
{
    auto it = m_impl->logons.find(client);
    return it == m_impl->logons.end() ? nullptr : &it->second;
}

uint32_t TestWorld::UserID(size_t client) const
{
    auto it = m_impl->userIDs.find(client);
    return it == m_impl->userIDs.end() ? 0 : it->second;
}

void TestWorld::SendKill(uint16_t reason, std::string const& text, size_t client)
{
    Send(WorldCode("Kill"), WorldKillPayload(reason, text), client);
}

void TestWorld::SendFileChange(std::string const& file, size_t client)
{
    Send(WorldCode("FChn"), WorldCString(file), client);
}

void TestWorld::ServeUploads(bool on)
{
    m_impl->serveUploads = on;
}

// Applies to acknowledgements made from now on; those already waiting keep their count.
void TestWorld::SetAckDelay(int polls)
{
    m_impl->ackDelay = polls;
}

WorldUploadRec const* TestWorld::Upload(std::string const& name, size_t client) const
{
    auto it = m_impl->uploads.find({ client, name });
    return it == m_impl->uploads.end() ? nullptr : &it->second;
}

// Counts only delayed acknowledgements, not ones already handed to the listener.
size_t TestWorld::PendingAcks() const
{
    return m_impl->acks.size();
}

void TestWorld::RequireCredentials(std::string user, std::string password)
{
    m_impl->requiredUser = std::move(user);
    m_impl->requiredPassword = std::move(password);
}

void TestWorld::SetMessageHook(MessageHook hook)
{
    m_impl->hook = std::move(hook);
}

// Has the signature of a message hook. The answer is four zero bytes followed by the payload as
// received, padding included, and goes to every client still connected, the speaker too.
void TestWorld::EchoTalk(TestWorld& world, size_t, WorldMessageRec const& message)
{
    if (message.code != WorldCode("Talk"))
        return;
    std::vector<uint8_t> payload;
    WorldPutU32(payload, 0);
    payload.insert(payload.end(), message.payload.begin(), message.payload.end());
    for (size_t i = 0; i < world.ClientCount(); ++i)
        if (!world.ClientGone(i))
            world.Send(WorldCode("Talk"), payload, i);
}

}
