#pragma once
// The test world server: an in-process world on 127.0.0.1 (an ephemeral port) that speaks the
// stream cipher and the message frames, stepped by the test between passes of the client (Poll
// never waits), so runs are deterministic. It records every message each client sends and sends
// any message a test builds, and it has switches that inject the faults a real server or network
// may produce: split writes, a wrong magic, bad declared lengths, a bad zlib stream, a huge
// uncompressed length, a close right after a message.
//
// The same code, built without the test framework, is the demo world of tools/testworld.
//
// Its frame code is written apart from the client's (tests/support only), so that a fault in the
// client's framing cannot hide behind the same fault here.
//
// Frame (all big-endian): "DvCh", u32 total length (header, payload, zero padding to 16), u32 code
// (bit 31: compressed; then u32 uncompressed length and a zlib stream from offset 16). A client
// stream that breaks the framing (a bad magic or length, a zlib stream that fails or inflates to
// another length than declared) marks the client out of sync: nothing more of it is recorded.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

constexpr uint32_t WorldCode(char const (&c)[5])
{
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8)
        | uint32_t(uint8_t(c[3]));
}

// One message as the world received it.
struct WorldMessageRec {
    uint32_t code;                 // Without the compression bit.
    bool compressed;
    uint32_t frameLength;          // The declared total length.
    std::vector<uint8_t> payload;  // Plain: the bytes after the header with padding; compressed: inflated.
};

// Frame builders (plain bytes, before the cipher).
std::vector<uint8_t> WorldFrame(uint32_t code, std::vector<uint8_t> const& payload);
// Compressed with zlib; the uncompressed length is payload.size() unless declared says otherwise.
std::vector<uint8_t> WorldCompressedFrame(uint32_t code, std::vector<uint8_t> const& payload,
    int64_t declaredLength = -1);
// A frame with a stream that is not zlib.
std::vector<uint8_t> WorldBadZlibFrame(uint32_t code, uint32_t declaredLength);
// A plain frame whose length word says declaredTotal (the bytes sent are the real frame).
std::vector<uint8_t> WorldFrameDeclaring(uint32_t code, std::vector<uint8_t> const& payload, uint32_t declaredTotal);
// A plain frame with another magic.
std::vector<uint8_t> WorldWrongMagicFrame(uint32_t code, std::vector<uint8_t> const& payload);
// Big-endian helpers for payloads.
void WorldPutU16(std::vector<uint8_t>& out, uint16_t v);
void WorldPutU32(std::vector<uint8_t>& out, uint32_t v);

// What a client's log-on record ('Idn2', 176 bytes) carried.
struct WorldLogonRec {
    std::vector<uint8_t> raw;      // The whole payload as received.
    uint8_t installID[16];
    uint32_t communityID;
    std::string userName;          // From the client's preferences (offset 32).
    uint16_t voice;
    uint32_t faceColor;
    uint16_t faceNumber;
    uint16_t room;                 // Offset 104.
    std::string urlUser;           // Offset 110.
    std::string urlPassword;       // Offset 143.
};
// false when the payload is shorter than 176 bytes.
bool ParseWorldLogon(std::vector<uint8_t> const& payload, WorldLogonRec* out);

// One message of the world's answer to a log-on.
struct WorldStepRec {
    uint32_t code;
    std::vector<uint8_t> payload;
};

// The site a world shows at log-on.
struct WorldSiteRec {
    std::string siteName { "Test World" };
    uint16_t capabilities { 1 };   // 'SvCp'; bit 0: compressed messages are welcome.
    bool rated { false };          // Send 'Rtng' with the ratings below.
    int16_t ratings[4] { 0, 0, 0, 0 };
    std::string propURL { "http://127.0.0.1/props/" };
    std::string mediaURL { "http://127.0.0.1/media/" };
    uint32_t permissions { 0 };
    bool group { false };          // Send 'Grup' with the rank and group below.
    uint16_t rank { 0 };
    std::string groupName;
};
// The answer in its order: 'SvCp', 'Rtng' when rated, 'PUrl', 'BUrl', 'SNme', 'Perm', 'UAre' with the
// user's id, 'Grup' when set.
std::vector<WorldStepRec> WorldLogonAnswer(WorldSiteRec const& site, uint32_t userID);
// The payloads of a C string (with its zero byte) and of 'Kill'.
std::vector<uint8_t> WorldCString(std::string const& text);
std::vector<uint8_t> WorldKillPayload(uint16_t reason, std::string const& text);

// A room the world serves: 'Room' names its description, 'RmIn' gives its size and name.
struct WorldRoomRec {
    uint16_t id { 1 };
    uint16_t width { 512 };
    uint16_t height { 384 };
    std::string name;
    std::string description; // The description's file name (or URL), as 'Room' carries it.
    uint16_t flags { 0 };
};
// 'RmIn' (74 bytes) and a room list entry as 'RmNm' carries it (70 bytes).
std::vector<uint8_t> WorldRoomInfo(WorldRoomRec const& room);
std::vector<uint8_t> WorldRoomListEntry(uint16_t id, uint16_t users, std::string const& name);

// An upload as the world put it together.
struct WorldUploadRec {
    std::string name;
    std::vector<uint8_t> data;
    std::vector<uint32_t> segmentSizes; // Data bytes of each 'fSeg', in order.
    std::vector<uint32_t> frameLengths; // Declared frame lengths of each 'fSeg'.
    bool complete { false };            // The last segment came.
    bool faulty { false };              // A segment out of order, a bad count or one after the last.
};

class TestWorld {
public:
    // Listens at once on 127.0.0.1, or ::1 (port 0: an ephemeral one); ok() tells whether it does,
    // Error() why not.
    explicit TestWorld(bool encipher = true, uint8_t seed = 0x41, uint16_t port = 0, bool ipv6 = false);
    ~TestWorld();
    TestWorld(TestWorld const&) = delete;
    TestWorld& operator=(TestWorld const&) = delete;

    bool ok() const;
    std::string Error() const;
    uint16_t Port() const;
    std::string Address() const; // "127.0.0.1:PORT" or "[::1]:PORT"

    // One step: accepts waiting clients, reads what they sent (recording whole messages), calls
    // the message hook, writes what is queued (at most the write chunk per client), and closes a
    // client marked to close once its output is gone. Never waits.
    void Poll();

    size_t ClientCount() const;
    std::vector<WorldMessageRec> const& Received(size_t client = 0) const;
    // The client closed its end (end of file or an error).
    bool ClientGone(size_t client = 0) const;
    // Bytes that could not be framed (a client's malformed stream).
    bool ClientOutOfSync(size_t client = 0) const;
    // Bytes queued to a client and not written yet.
    size_t PendingOutput(size_t client = 0) const;

    // Queues a framed message for a client.
    void Send(uint32_t code, std::vector<uint8_t> const& payload, size_t client = 0);
    void SendCompressed(uint32_t code, std::vector<uint8_t> const& payload, size_t client = 0);
    // Queues plain bytes as they stand (padded with zeros to a whole cipher block).
    void SendRaw(std::vector<uint8_t> const& plain, size_t client = 0);

    // Fault switches.
    // At most this many wire bytes per client in one Poll (0: everything at once).
    void SetWriteChunk(size_t bytes);
    // Closes the client (FIN) right after everything queued so far has been written.
    void CloseAfterOutput(size_t client = 0);
    // Closes the client now.
    void Close(size_t client = 0);

    // Log-on: every 'Idn2' is recorded and answered with WorldLogonAnswer for the site (user ids
    // count up from 1), passed first through the edit hook when one is set, which may switch
    // messages off, replace them or add others.
    void ServeLogon(WorldSiteRec const& site);
    using LogonEdit = std::function<void(std::vector<WorldStepRec>& steps)>;
    void SetLogonEdit(LogonEdit edit);
    // A members' world: a log-on whose record lacks this name and password (offsets 110 and 143)
    // is answered with 'Kill' reason 5 alone. Empty user: anyone may log on (the default).
    void RequireCredentials(std::string user, std::string password);
    // With log-on served, 'auth' (name and password, C strings) is answered with 'LMsg'
    // "Signed in as NAME".
    // The last log-on record of a client (null when none came or it was short).
    WorldLogonRec const* Logon(size_t client = 0) const;
    // The id the world gave the client at log-on (0: none).
    uint32_t UserID(size_t client = 0) const;
    void SendKill(uint16_t reason, std::string const& text, size_t client = 0);
    void SendFileChange(std::string const& file, size_t client = 0);

    // Rooms: after the log-on answer the user is put into the room asked for in 'Idn2' (else the
    // first) with 'Room' and 'RmIn'; 'RmRq' moves the user the same way (an unknown room is
    // ignored); 'RmNm' is answered with the room's list entry.
    void ServeRooms(std::vector<WorldRoomRec> rooms);
    // Moves a client into a room now.
    void SendRoom(WorldRoomRec const& room, size_t client = 0);
    // The room a client is in (0: none).
    uint16_t RoomOf(size_t client = 0) const;

    // Spots: a client's 'SpSt' is relayed to everybody in its room; its 'RmLk' (u8 lock, u8 0,
    // u16 room, u16 spot, u16 destination) sets that room's lock, is announced to everybody as
    // 'RmLk' (u16 room, u8 locked) and shown on the door named in its room ('SpSt', toggle); a
    // locked room is not entered by 'RmRq'.
    void ServeSpots(bool on = true);
    // A room's lock as the world keeps it (0: open).
    uint8_t RoomLock(uint16_t room) const;

    // Uploads: 'sUpl' and every 'fSeg' are answered with 'FAck' (the name), after ackDelay polls
    // when set; the segments are put together per client and name.
    void ServeUploads(bool on = true);
    void SetAckDelay(int polls);
    WorldUploadRec const* Upload(std::string const& name, size_t client = 0) const;
    // 'FAck's queued and not sent yet.
    size_t PendingAcks() const;

    // Called for every whole message received, after it is recorded (replies may be sent).
    using MessageHook = std::function<void(TestWorld& world, size_t client, WorldMessageRec const& message)>;
    void SetMessageHook(MessageHook hook);
    // A hook that answers like a world would to what a client of these tests sends: 'Talk' is
    // echoed to every client as 'Talk' (u32 speaker id 0, then the text as sent).
    static void EchoTalk(TestWorld& world, size_t client, WorldMessageRec const& message);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}
