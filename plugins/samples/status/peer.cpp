// The status sample's world clock and peer round trip.
//
// The clock: the world answers the post "clock" with its time of day as text ("21:53:04"). The
// sample asks once connected and every half minute after, and between answers counts the seconds
// itself, so the status space shows a running clock without a message a second. An answer it
// cannot read as hours, minutes and seconds is shown as it came.
//
// The round trip: two copies of the sample in one room find each other by peer type. The one with
// the lower user id asks for the channel (so two copies never ask each other at once); the other
// accepts. Over the channel each side sends a probe every two seconds, "BRST?" and a sequence
// number, which the far side sends back as "BRST!"; the time between the two, measured here, is
// the round trip shown. The program's own "ping" and "pong" on a channel never reach a plugin.

#include "plugins/samples/status/peer.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kClockEvery = std::chrono::seconds(30);    // A new answer this often.
constexpr auto kClockPatience = std::chrono::seconds(10); // An unanswered post is sent again.
constexpr auto kLookEvery = std::chrono::seconds(1);      // The room is looked through.
constexpr auto kAskAgain = std::chrono::seconds(10);      // An unanswered channel request.
constexpr int kAskLimit = 3;                              // Requests to one user in one room.
constexpr auto kProbeEvery = std::chrono::seconds(2);
constexpr auto kProbeStale = std::chrono::seconds(10); // A round trip older than this is not shown.
constexpr size_t kProbesKept = 8;
constexpr char kProbe[] = "BRST?";
constexpr char kEcho[] = "BRST!";
constexpr size_t kTagSize = 5;
constexpr size_t kProbeSize = kTagSize + 4;

// A channel to one other user, and what its probes measured.
struct LinkRec {
    uint32_t channel = 0;
    uint32_t nextSeq = 1;
    std::map<uint32_t, Clock::time_point> sent;
    Clock::time_point lastProbe {};
    Clock::time_point lastEcho {};
    double rttMs = -1;
    bool logged = false;
};

struct AskRec {
    Clock::time_point when;
    int count;
};

struct WindowPeerRec {
    BrmApi* api = nullptr;
    uint32_t serial = 0; // The posts' reference constant: a window that is gone is never found.
    // The clock.
    bool haveClock = false;
    bool clockParsed = false;
    int clockSeconds = 0; // Seconds of the day the world gave, at clockAt.
    std::string clockText;
    Clock::time_point clockAt {};
    bool asking = false;
    Clock::time_point askedAt {};
    bool clockLogged = false;
    // The peers.
    Clock::time_point lastLook {};
    std::map<uint32_t, LinkRec> links; // By user id.
    std::map<uint32_t, AskRec> asks;   // Our requests, by user id.
    uint32_t lastMeasured = 0;         // The user whose round trip is shown.
};

std::map<BrmApi*, WindowPeerRec>& Windows()
{
    static std::map<BrmApi*, WindowPeerRec> windows;
    return windows;
}

WindowPeerRec* Find(BrmApi* api)
{
    auto it = Windows().find(api);
    return it == Windows().end() ? nullptr : &it->second;
}

WindowPeerRec* FindSerial(BrmRefCon serial)
{
    for (auto& [api, w] : Windows()) {
        if (w.serial == serial)
            return &w;
    }
    return nullptr;
}

// "HH:MM:SS" as seconds of the day; false for anything else.
bool ParseClock(std::string const& text, int* seconds)
{
    auto digit = [&](size_t i) { return text[i] >= '0' && text[i] <= '9'; };
    if (text.size() != 8 || text[2] != ':' || text[5] != ':')
        return false;
    constexpr size_t kDigits[] = { 0, 1, 3, 4, 6, 7 };
    for (size_t i : kDigits) {
        if (!digit(i))
            return false;
    }
    auto pair = [&](size_t i) { return (text[i] - '0') * 10 + (text[i + 1] - '0'); };
    int const h = pair(0), m = pair(3), s = pair(6);
    if (h > 23 || m > 59 || s > 59)
        return false;
    *seconds = h * 3600 + m * 60 + s;
    return true;
}

uint32_t ClockReply(void* reply, int32_t, BrmRefCon refcon)
{
    WindowPeerRec* w = FindSerial(refcon);
    if (!w)
        return 0;
    w->asking = false;
    if (!reply)
        return 0;
    // The reply lies in a block zero-filled past its end, so a bounded length is safe to read.
    auto const* text = static_cast<char const*>(reply);
    std::string answer(text, strnlen(text, 31));
    for (char& c : answer) {
        if (static_cast<unsigned char>(c) < 32)
            c = '?';
    }
    w->haveClock = true;
    w->clockText = answer;
    w->clockParsed = ParseClock(answer, &w->clockSeconds);
    w->clockAt = Clock::now();
    if (!w->clockLogged) {
        w->clockLogged = true;
        std::string const line = "World clock: " + answer;
        w->api->DVBR_LogStr(line.c_str());
    }
    return 0;
}

void PutU32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

uint32_t GetU32(uint8_t const* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void AskClock(WindowPeerRec& w, Clock::time_point now)
{
    bool const due = !w.haveClock || now - w.clockAt >= kClockEvery;
    if (!due || (w.asking && now - w.askedAt < kClockPatience))
        return;
    // Not connected yet, or the send failed: asked again at a later idle call.
    if (w.api->DVBR_SendPost("clock", 0, nullptr, ClockReply, w.serial) != 0)
        return;
    w.asking = true;
    w.askedAt = now;
}

// Asks every user of the room with a higher id than ours, who has no channel with us yet.
void LookForPeers(WindowPeerRec& w, uint32_t me, Clock::time_point now)
{
    if (now - w.lastLook < kLookEvery)
        return;
    w.lastLook = now;
    int32_t const count = w.api->DVBR_GetRoomUserCount();
    for (int32_t i = 0; i < count && i < 0x10000; ++i) {
        uint32_t const user = w.api->DVBR_GetIdxRoomUser(uint16_t(i));
        if (user == 0 || user <= me || w.links.count(user))
            continue;
        auto ask = w.asks.find(user);
        if (ask != w.asks.end() && (ask->second.count >= kAskLimit || now - ask->second.when < kAskAgain))
            continue;
        if (w.api->DVBR_OpenPeerChannel(user, kStatusPeerType) != 0)
            continue;
        AskRec& a = w.asks[user];
        a.when = now;
        ++a.count;
    }
}

void SendProbes(WindowPeerRec& w, Clock::time_point now)
{
    for (auto& [user, link] : w.links) {
        if (link.rttMs >= 0 && now - link.lastEcho > kProbeStale)
            link.rttMs = -1; // The peer went quiet.
        if (now - link.lastProbe < kProbeEvery)
            continue;
        link.lastProbe = now;
        uint8_t probe[kProbeSize];
        std::memcpy(probe, kProbe, kTagSize);
        uint32_t const seq = link.nextSeq++;
        PutU32(probe + kTagSize, seq);
        // Mode 1: a busy channel skips this probe rather than queueing behind older ones.
        if (w.api->DVBR_SendPeerData(link.channel, sizeof probe, probe, 1) != 0)
            continue;
        link.sent[seq] = now;
        while (link.sent.size() > kProbesKept)
            link.sent.erase(link.sent.begin());
    }
}

void NewLink(WindowPeerRec& w, uint32_t user, uint32_t channel)
{
    LinkRec& link = w.links[user];
    link = LinkRec {};
    link.channel = channel;
    w.asks.erase(user);
}

}

void PeerStart(BrmApi* api)
{
    static uint32_t serial = 0;
    WindowPeerRec& w = Windows()[api];
    w = WindowPeerRec {};
    w.api = api;
    w.serial = ++serial;
}

void PeerForget(BrmApi* api)
{
    Windows().erase(api);
}

void PeerRoomChanged(BrmApi* api)
{
    if (WindowPeerRec* w = Find(api)) {
        w->links.clear();
        w->asks.clear();
        w->lastMeasured = 0;
    }
}

void PeerLeft(BrmApi* api, uint32_t userID)
{
    if (WindowPeerRec* w = Find(api)) {
        w->links.erase(userID);
        w->asks.erase(userID);
    }
}

void PeerIdle(BrmApi* api)
{
    WindowPeerRec* w = Find(api);
    uint32_t const me = api->DVBR_MyID();
    if (!w || me == 0)
        return; // Not signed on yet.
    Clock::time_point const now = Clock::now();
    AskClock(*w, now);
    LookForPeers(*w, me, now);
    SendProbes(*w, now);
}

std::string PeerText(BrmApi* api)
{
    WindowPeerRec* w = Find(api);
    if (!w)
        return {};
    std::string text;
    if (w->haveClock && w->clockParsed) {
        auto const elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - w->clockAt).count();
        int const t = int((w->clockSeconds + elapsed) % 86400);
        char clock[16];
        std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", t / 3600, t / 60 % 60, t % 60);
        text = clock;
    } else if (w->haveClock) {
        text = w->clockText;
    }
    auto link = w->links.find(w->lastMeasured);
    if (link != w->links.end() && link->second.rttMs >= 0) {
        char rtt[32];
        double const ms = link->second.rttMs;
        std::snprintf(rtt, sizeof rtt, ms < 10 ? "rtt %.1f ms" : "rtt %.0f ms", ms);
        text += text.empty() ? rtt : std::string("  ") + rtt;
    }
    return text;
}

int32_t PeerRequested(BrmApi* api, uint32_t fromUser, uint32_t channel, uint8_t* accept)
{
    WindowPeerRec* w = Find(api);
    if (!w)
        return 0;
    NewLink(*w, fromUser, channel);
    *accept = 1;
    return 0;
}

int32_t PeerAccepted(BrmApi* api, uint32_t fromUser, uint32_t channel)
{
    if (WindowPeerRec* w = Find(api))
        NewLink(*w, fromUser, channel);
    return 0;
}

int32_t PeerReceived(BrmApi* api, uint32_t fromUser, char const* data, uint32_t length)
{
    WindowPeerRec* w = Find(api);
    if (!w || length != kProbeSize)
        return 0;
    auto link = w->links.find(fromUser);
    if (link == w->links.end())
        return 0;
    auto const* bytes = reinterpret_cast<uint8_t const*>(data);
    if (std::memcmp(data, kProbe, kTagSize) == 0) {
        uint8_t echo[kProbeSize];
        std::memcpy(echo, kEcho, kTagSize);
        std::memcpy(echo + kTagSize, bytes + kTagSize, 4);
        (void)api->DVBR_SendPeerData(link->second.channel, sizeof echo, echo, 2); // Ignored: the peer probes again.
        return 0;
    }
    if (std::memcmp(data, kEcho, kTagSize) != 0)
        return 0;
    auto sent = link->second.sent.find(GetU32(bytes + kTagSize));
    if (sent == link->second.sent.end())
        return 0; // Not ours, or too old to count.
    Clock::time_point const now = Clock::now();
    link->second.rttMs = std::chrono::duration<double, std::milli>(now - sent->second).count();
    link->second.lastEcho = now;
    link->second.sent.erase(sent);
    w->lastMeasured = fromUser;
    if (!link->second.logged) {
        link->second.logged = true;
        char name[256] = {};
        api->DVBR_GetUserName(fromUser, name);
        char line[320];
        std::snprintf(line, sizeof line, "Round trip to %s: %.1f ms", name[0] ? name : "a peer", link->second.rttMs);
        api->DVBR_LogStr(line);
    }
    return 0;
}
