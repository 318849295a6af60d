// The community client.

#include "net/dv_community.h"
#include "shell/ma_services.h"

#include "net/nw_transport.h"
#include "platform/event/event.h"
#include "platform/resource/resource.h"
#include "shell/dvf_errors.h"
#include "shell/dvf_framework.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

dvCommunity* gComunityObj = nullptr;

dvCommunity* MaGetCommunity()
{
    return gComunityObj;
}

struct dvCommunity::LinkRec {
    dvCommunity* community;
    bool checkin;
    NwCnctRec* connection { nullptr };
};

// Shared by the main thread and the connect's thread; whichever lets go last frees it.
struct dvCommunity::ConnectRec {
    std::mutex mutex;
    bool done { false };
    OSStatus err { noErr };
    int fd { -1 };
    int wakeFd { eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC) }; // Ends the event wait when done.

    ~ConnectRec()
    {
        if (fd >= 0)
            close(fd);
        if (wakeFd >= 0)
            close(wakeFd);
    }
};

namespace {

constexpr uint32_t kMagic = 0x44764472; // "DvDr"
constexpr uint32_t kHeader = 12;
// The next message is handled in the same call only while it starts this far before the end.
constexpr uint32_t kFollowMargin = 144;
// Resources: the community host, and the community web site (the forgotten-password page).
constexpr int16_t kCmHostStrId = 10562;

constexpr uint32_t Type(char const (&c)[5])
{
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8) | uint32_t(uint8_t(c[3]));
}

uint32_t GetU32(uint8_t const* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void PutU32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

std::string ResourceText(int16_t id, char const* fallback)
{
    StringHandle h = GetString(id);
    if (!h || !*h)
        return fallback;
    unsigned char const* p = reinterpret_cast<unsigned char const*>(*h);
    std::string text(reinterpret_cast<char const*>(p + 1), p[0]);
    ReleaseResource(reinterpret_cast<Handle>(h));
    return text.empty() ? fallback : text;
}

// A C string that ends at its first zero or at the end of the field, whichever comes first.
std::string BoundedText(uint8_t const* p, size_t size)
{
    size_t n = 0;
    while (n < size && p[n] != 0)
        ++n;
    return std::string(reinterpret_cast<char const*>(p), n);
}

void CopyField(uint8_t* field, size_t size, std::string const& text)
{
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

char* CopyOut(std::string const& text, char* buffer, size_t size)
{
    if (!buffer || size == 0)
        return buffer;
    size_t n = std::min(size - 1, text.size());
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    return buffer;
}

uint32_t CmCnctnOpen(NwCnctRec* connection, NwRefCon refcon)
{
    auto* link = reinterpret_cast<dvCommunity::LinkRec*>(refcon);
    link->connection = connection;
    try {
        return uint32_t(int32_t(link->community->sendIdent(connection)));
    } catch (dv_exception const& e) {
        return uint32_t(e.code ? e.code : -1);
    }
}

uint32_t CmChkinCnctnOpen(NwCnctRec* connection, NwRefCon refcon)
{
    auto* link = reinterpret_cast<dvCommunity::LinkRec*>(refcon);
    link->connection = connection;
    try {
        return uint32_t(int32_t(link->community->sendCheckin(connection)));
    } catch (dv_exception const& e) {
        return uint32_t(e.code ? e.code : -1);
    }
}

void CmCnctnKill(NwRefCon refcon)
{
    auto* link = reinterpret_cast<dvCommunity::LinkRec*>(refcon);
    link->community->ConnectionKill(link);
}

}

dvCommunity::dvCommunity()
    : m_buffer(kCmInitialBuffer)
{
    std::string server = ResourceText(kCmHostStrId, "127.0.0.1");
    if (char const* env = std::getenv("BRELM_COMMUNITY"); env && *env)
        server = env;
    // "none": no community for the run (tests that name no server); every login fails at once.
    if (server == kCmNoServer) {
        m_disabled = true;
        m_forgotUrl = MaGetWebBase() + "/profile.php?mode=sendpassword";
        return;
    }
    net::NwAddressRec address;
    if (net::ParseWorldAddress(server.c_str(), &address)) {
        m_host = address.host;
        // Without a port of its own the community listens on 12000, not on the worlds' port.
        m_port = server.find(':', server.rfind(']') == std::string::npos ? 0 : server.rfind(']')) == std::string::npos
            ? kCmPort
            : address.port;
    } else {
        m_host = server;
    }
    m_forgotUrl = MaGetWebBase() + "/profile.php?mode=sendpassword";
}

dvCommunity::~dvCommunity()
{
    DropConnection();
}

void dvCommunity::StartCheckin()
{
    auto pending = std::make_shared<ConnectRec>();
    std::string host = m_host;
    uint16_t port = m_port;
    try {
        std::thread([pending, host, port] {
            int fd = -1;
            OSStatus err = net::NwConnectSocket(host.c_str(), htons(port), &fd);
            std::lock_guard lock(pending->mutex);
            pending->err = err;
            pending->fd = fd; // Closed with the record when nobody takes it.
            pending->done = true;
            if (pending->wakeFd >= 0) {
                uint64_t one = 1;
                (void)!write(pending->wakeFd, &one, sizeof one);
            }
        }).detach();
    } catch (std::exception const&) {
        throw dv_exception("Failed to open community checkin connection", memFullErr);
    }
    if (pending->wakeFd >= 0)
        platform::WatchFd(pending->wakeFd, POLLIN);
    m_pending = std::move(pending);
}

bool dvCommunity::FinishCheckin(uint32_t now)
{
    int fd = -1;
    OSStatus err = noErr;
    {
        std::lock_guard lock(m_pending->mutex);
        if (!m_pending->done)
            return false;
        err = m_pending->err;
        fd = m_pending->fd;
        m_pending->fd = -1;
    }
    AbandonCheckin();
    if (err != noErr)
        throw dv_exception("Failed to open community checkin connection", err);
    m_received = 0;
    m_links.push_back(std::make_unique<LinkRec>(LinkRec { this, true }));
    LinkRec* link = m_links.back().get();
    m_link = link;
    err = net::NwAdoptSocket(fd, m_host.c_str(), htons(m_port), true, CmChkinCnctnOpen, CmCnctnKill,
        reinterpret_cast<NwRefCon>(link));
    if (err != noErr) {
        m_connection = nullptr;
        m_link = nullptr;
        std::erase_if(m_links, [link](auto const& l) { return l.get() == link; });
        throw dv_exception("Failed to open community checkin connection", err);
    }
    m_nextCheckin = now + kCmCheckinSeconds;
    return true;
}

void dvCommunity::AbandonCheckin()
{
    if (!m_pending)
        return;
    // The thread may still run: it lets go of the record (and a socket nobody took) at its end.
    if (m_pending->wakeFd >= 0)
        platform::UnwatchFd(m_pending->wakeFd);
    m_pending.reset();
}

uint32_t dvCommunity::Now() const
{
    return uint32_t(platform::UnixTime());
}

void dvCommunity::DropConnection()
{
    AbandonCheckin();
    if (m_connection)
        NwClose(m_connection);
    m_connection = nullptr;
    if (m_link) {
        std::erase_if(m_links, [this](auto const& l) { return l.get() == m_link; });
        m_link = nullptr;
    }
}

void dvCommunity::Open(bool checkin)
{
    // A second login closes the first: one connection at a time, each with an empty buffer.
    DropConnection();
    if (m_disabled)
        throw dv_exception(checkin ? "Failed to open community checkin connection" : "Failed to open community connection", EDESTADDRREQ);
    m_received = 0;
    if (!checkin) {
        // A new identification may be another account: the last one's pages and picture must not
        // outlive it (an acceptance without the tag would otherwise keep them).
        m_editProfileUrl.clear();
        m_forumUrl.clear();
        m_avatarUrl.clear();
    }
    m_links.push_back(std::make_unique<LinkRec>(LinkRec { this, checkin }));
    LinkRec* link = m_links.back().get();
    m_link = link;
    OSStatus err = NwOpenEx(m_host.c_str(), htons(m_port), true, checkin ? CmChkinCnctnOpen : CmCnctnOpen, CmCnctnKill,
        reinterpret_cast<NwRefCon>(link));
    if (err != noErr) {
        // The transport closed it again (or never made it): nothing of it is kept.
        m_connection = nullptr;
        m_link = nullptr;
        std::erase_if(m_links, [link](auto const& l) { return l.get() == link; });
        throw dv_exception(checkin ? "Failed to open community checkin connection" : "Failed to open community connection", err);
    }
}

OSErr dvCommunity::login(char const* name, char const* password, char const* extra)
{
    m_loginName = name ? name : "";
    m_password = password ? password : "";
    // The address given to an earlier join belongs to that account: a login (perhaps another
    // account's) does not tell it to the server.
    m_email.clear();
    // A refusal of an earlier join must not speak for this login's.
    m_errorText.clear();
    if (extra)
        m_extra = extra;
    Open(false);
    return noErr;
}

OSErr dvCommunity::join(char const* name, char const* password, char const* email, char const* extra)
{
    m_loginName = name ? name : "";
    m_password = password ? password : "";
    m_email = email ? email : "";
    m_errorText.clear();
    if (extra)
        m_extra = extra;
    m_joinFlag = 1;
    Open(false);
    return noErr;
}

OSErr dvCommunity::sendIdent(NwCnctRec* connection)
{
    m_connection = connection;
    uint8_t body[kCmIdentBody] = {};
    CopyField(body, 33, m_loginName);
    CopyField(body + 33, 16, m_password);
    if (!m_extra.empty())
        CopyField(body + 49, 33, m_extra);
    if (!m_email.empty())
        CopyField(body + 82, 256, m_email);
    body[338] = m_joinFlag;
    m_joinFlag = 0;
    return send(Type("CmId"), body, sizeof body);
}

OSErr dvCommunity::sendCheckin(NwCnctRec* connection)
{
    m_connection = connection;
    return send(Type("CkId"), m_token.c_str(), uint32_t(m_token.size() + 1));
}

OSErr dvCommunity::sendDisconnect()
{
    return send(Type("Dsct"), nullptr, 0);
}

OSErr dvCommunity::send(uint32_t type, void const* body, uint32_t length)
{
    if (!m_connection)
        return paramErr;
    uint32_t total = (length + kHeader + 15) & ~15u;
    std::vector<uint8_t> message;
    try {
        message.assign(total, 0);
    } catch (std::bad_alloc const&) {
        return memFullErr;
    }
    PutU32(message.data(), kMagic);
    PutU32(message.data() + 4, total);
    PutU32(message.data() + 8, type);
    if (length)
        std::memcpy(message.data() + kHeader, body, length);
    return NwQueData(m_connection, message.data(), total, 0);
}

void dvCommunity::ConnectionKill(LinkRec* link)
{
    // Only the live connection's end clears it: an older one's close changes nothing.
    if (link == m_link) {
        m_connection = nullptr;
        m_link = nullptr;
        m_received = 0;
    }
    std::erase_if(m_links, [link](auto const& l) { return l.get() == link; });
}

uint32_t dvCommunity::GetIdHash() const
{
    if (!m_loggedIn)
        return 0;
    uint32_t word = m_userId;
    (void)DVF_Encrypt(&word, sizeof word); // Ignored: one whole word cannot fail.
    return word;
}

char* dvCommunity::GetForgotLoginUrl(char* buffer, size_t size) const { return CopyOut(m_forgotUrl, buffer, size); }
char* dvCommunity::GetEditProfileUrl(char* buffer, size_t size) const { return CopyOut(m_editProfileUrl, buffer, size); }
char* dvCommunity::GetForumUrl(char* buffer, size_t size) const { return CopyOut(m_forumUrl, buffer, size); }
char* dvCommunity::GetAvatarUrl(char* buffer, size_t size) const { return CopyOut(m_avatarUrl, buffer, size); }

void dvCommunity::Idle()
{
    // 1.
    uint32_t now = Now();
    if (!m_connection && !m_pending && !m_token.empty() && now > m_nextCheckin) {
        // A failure moves the next attempt too: an unreachable server costs one attempt and one
        // log line a minute, not one each pass of the loop.
        m_nextCheckin = now + kCmRetrySeconds;
        StartCheckin();
    }
    if (m_pending && !FinishCheckin(now))
        return; // The connect's end wakes the event wait.
    if (!m_connection) {
        // The event wait ends when the next check-in is due.
        if (!m_token.empty() && m_nextCheckin >= now)
            platform::WakeAt(std::chrono::steady_clock::now() + std::chrono::seconds(m_nextCheckin - now + 1));
        return;
    }
    // 2.
    if (uint32_t waiting = NwCheckDataWaiting(m_connection); waiting > 0) {
        if (m_buffer.size() < size_t(m_received) + waiting) {
            try {
                m_buffer.resize(size_t(m_received) + waiting);
            } catch (std::bad_alloc const&) {
                throw dv_exception("Resizing receive buffer", memFullErr);
            }
        }
        uint32_t length = waiting;
        if (OSErr err = NwGetReceivedData(m_connection, m_buffer.data() + m_received, &length); err != noErr)
            throw dv_exception("Loading received community data", err);
        m_received += length;
    }
    ParseReceived();
}

void dvCommunity::Receive(uint8_t const* bytes, uint32_t length)
{
    m_buffer.resize(std::max(m_buffer.size(), size_t(m_received) + length));
    std::memcpy(m_buffer.data() + m_received, bytes, length);
    m_received += length;
}

void dvCommunity::ParseReceived()
{
    // 3.
    if (m_received <= kHeader)
        return;
    // 4.
    uint32_t at = 0;
    do {
        if (m_received - at < kHeader)
            break;
        uint8_t const* p = m_buffer.data() + at;
        uint32_t magic = GetU32(p);
        uint32_t total = GetU32(p + 4);
        uint32_t type = GetU32(p + 8);
        if (magic != kMagic || total < 16 || total > kCmMaxMessage) {
            m_received = 0;
            return;
        }
        if (total > m_received - at)
            break;
        at += total;
        HandleMessage(type, p + kHeader, total - kHeader);
    } while (m_received - at > kFollowMargin);
    // 5.
    std::memmove(m_buffer.data(), m_buffer.data() + at, m_received - at);
    m_received -= at;
}

void dvCommunity::HandleMessage(uint32_t type, uint8_t const* body, uint32_t length)
{
    switch (type) {
    case Type("UAre"):
        HandleUAre(body, length);
        break;
    case Type("BJon"):
        m_loggedIn = 0;
        m_statusChanged = 1;
        m_errorText = BoundedText(body, length);
        break;
    case Type("BPas"):
        m_loggedIn = 0;
        m_statusChanged = 1;
        break;
    case Type("Dsct"):
        (void)sendDisconnect(); // Ignored: the server is leaving anyway.
        break;
    default:
        break;
    }
}

// The id at 0, the token in a 33-byte field at 4, the tagged values from 37. A body too short to
// hold the id and the token field is not an acceptance.
void dvCommunity::HandleUAre(uint8_t const* body, uint32_t length)
{
    constexpr uint32_t kTagsAt = 37;
    if (length < kTagsAt)
        return;
    m_userId = GetU32(body);
    m_token = BoundedText(body + 4, 33);
    for (uint32_t at = kTagsAt; at + 6 <= length;) {
        uint32_t tag = GetU32(body + at);
        if (tag == 0)
            break;
        uint32_t size = (uint32_t(body[at + 4]) << 8) | body[at + 5];
        at += 6;
        uint32_t present = std::min(size, length - at);
        std::string value = BoundedText(body + at, std::min<size_t>(present, kCmMaxTagValue));
        if (tag == Type("eprf"))
            m_editProfileUrl = value;
        else if (tag == Type("form"))
            m_forumUrl = value;
        else if (tag == Type("avtr"))
            m_avatarUrl = value;
        at += present;
    }
    m_nextCheckin = Now() + kCmCheckinSeconds;
    m_loggedIn = 1;
    m_statusChanged = 1;
}
