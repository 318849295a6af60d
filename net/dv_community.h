#pragma once
// The community client: logs the user in to the community service (or makes an account) over an
// enciphered TCP connection, learns the user's id, a check-in token and a few web addresses, and
// checks in every 240 seconds while no connection is open. One instance for the run, made by
// start-up and reached through MaGetCommunity. Main thread only.
//
// Every message, both ways (numbers big-endian):
//   offset size field
//   0      4    "DvDr"
//   4      4    total length, header included: (body + 12) rounded up to a multiple of 16
//   8      4    type, four characters
//   12     ...  body, then zeros up to the total
//
// Client to server: "CmId" (339-byte identification, sent as 352 bytes), "CkId" (the token as a C
// string), "Dsct" (empty). Server to client: "UAre" (login accepted: u32 id at 0, the token in a
// 33-byte field at 4, tagged values from 37: u32 tag, u16 length, bytes; tag 0 ends them), "BJon"
// (join refused, a C string), "BPas" (login refused), "Dsct" (answered with "Dsct").

#include "platform/mac_types.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct NwCnctRec;

constexpr uint16_t kCmPort = 12000;
constexpr uint32_t kCmCheckinSeconds = 240;
// A check-in that cannot open waits this long before the next attempt.
constexpr uint32_t kCmRetrySeconds = 60;
constexpr uint32_t kCmIdentBody = 339;
constexpr uint32_t kCmInitialBuffer = 32000;
// A declared total above this is treated as a wrong magic: nothing valid is that long.
constexpr uint32_t kCmMaxMessage = 64 * 1024;
constexpr size_t kCmMaxTagValue = 511;

// The server address that names no community: the login dialog does not open and every login
// fails at once (a test's temporary home sets it unless the test names a server).
constexpr char const* kCmNoServer = "none";

class dvCommunity {
public:
    dvCommunity();
    ~dvCommunity();
    dvCommunity(dvCommunity const&) = delete;
    dvCommunity& operator=(dvCommunity const&) = delete;

    // Store the texts and open the connection; the identification goes out once it is up, the
    // answer arrives through Idle. A connection still open is closed first. Return 0; throw
    // dv_exception "Failed to open community connection" with the transport's error.
    [[nodiscard]] OSErr login(char const* name, char const* password, char const* extra = nullptr);
    [[nodiscard]] OSErr join(char const* name, char const* password, char const* email, char const* extra = nullptr);

    // Checks in when due, then takes what arrived and handles the messages (at least one per
    // call, more only while they start over 144 bytes before the end of what arrived). May throw
    // dv_exception: "Failed to open community checkin connection", "Resizing receive buffer",
    // "Loading received community data".
    //   A check-in's name lookup and connect run on a thread of their own (the lookup cannot be
    // bounded, the connect waits up to 10 s): Idle never waits for them. The call that finds them
    // done sends the check-in, or throws their failure; the event wait wakes for it.
    void Idle();

    // The run has no community server ("none"): nothing opens.
    bool Disabled() const { return m_disabled; }
    bool IsLoggedIn() const { return m_loggedIn != 0; }
    // 0 when not logged in; else the user id scrambled as DVF_Encrypt scrambles a word.
    uint32_t GetIdHash() const;
    uint8_t statusChanged() const { return m_statusChanged; }
    void clearStatusChanged() { m_statusChanged = 0; }
    std::string GetError() const { return m_errorText; }

    // Copy the URL into buffer (size bytes, cut to fit, always terminated) and return buffer.
    char* GetForgotLoginUrl(char* buffer, size_t size) const;
    char* GetEditProfileUrl(char* buffer, size_t size) const;
    char* GetForumUrl(char* buffer, size_t size) const;
    char* GetAvatarUrl(char* buffer, size_t size) const;

    // The transport's callbacks (refcon: the connection's own link record).
    [[nodiscard]] OSErr sendIdent(NwCnctRec* connection);
    [[nodiscard]] OSErr sendCheckin(NwCnctRec* connection);
    [[nodiscard]] OSErr sendDisconnect();
    // Frames and queues a message on the live connection; memFullErr, or the transport's error.
    [[nodiscard]] OSErr send(uint32_t type, void const* body, uint32_t length);

    // Tests: the clock (seconds since 1970), and where the server is.
    void SetServer(std::string host, uint16_t port)
    {
        m_host = std::move(host);
        m_port = port;
        m_disabled = false;
    }
    std::string const& Host() const { return m_host; }
    uint16_t Port() const { return m_port; }
    uint32_t NextCheckin() const { return m_nextCheckin; }
    bool Connected() const { return m_connection != nullptr; }
    // A check-in's connect is under way off the main thread.
    bool Connecting() const { return m_pending != nullptr; }

    // Idle's receiving without a connection (fuzzing): appends bytes as if they had arrived, and
    // handles what arrived as one Idle would.
    void Receive(uint8_t const* bytes, uint32_t length);
    void ParseReceived();

    struct LinkRec; // One per connection opened; tells its close callback which it was.
    struct ConnectRec; // A check-in's connect under way on its thread.
    void ConnectionKill(LinkRec* link);

private:
    void Open(bool checkin);
    void HandleMessage(uint32_t type, uint8_t const* body, uint32_t length);
    void HandleUAre(uint8_t const* body, uint32_t length);
    void DropConnection();
    void StartCheckin();
    // False while the connect runs; true once it is taken (the check-in sent); throws its failure.
    bool FinishCheckin(uint32_t now);
    void AbandonCheckin();
    uint32_t Now() const;

    NwCnctRec* m_connection { nullptr };
    std::string m_loginName;
    std::string m_password;
    std::string m_extra;
    uint32_t m_received { 0 };
    std::vector<uint8_t> m_buffer;
    uint32_t m_userId { 0 };
    std::string m_forgotUrl;
    std::string m_token;
    std::string m_editProfileUrl;
    std::string m_forumUrl;
    std::string m_email;
    std::string m_errorText;
    std::string m_avatarUrl;
    uint8_t m_loggedIn { 0 };
    uint8_t m_statusChanged { 0 };
    uint8_t m_joinFlag { 0 };
    bool m_disabled { false };
    uint32_t m_nextCheckin { 0 };

    std::string m_host;
    uint16_t m_port { kCmPort };
    LinkRec* m_link { nullptr }; // The live connection's link.
    std::vector<std::unique_ptr<LinkRec>> m_links;
    std::shared_ptr<ConnectRec> m_pending;
};

// The one instance, made by start-up (null before).
extern dvCommunity* gComunityObj;
dvCommunity* MaGetCommunity();
