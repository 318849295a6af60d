// A plugin for runs of the real program: two copies in two programs open a peer channel and one
// sends the other a large message. Steered by the environment the test gives each program:
//   BRELM_PROBE_ASK   "1": this copy asks the other user of the room for a channel and, once it
//                     is accepted, sends the message; otherwise it accepts and receives.
//   BRELM_PROBE_SIZE  the message's size in bytes (65,536 unless set).
//   BRELM_PROBE_OUT   the file the receiver writes what it got into.
// What happens is written to the chat log, where the run's script waits for it:
//   "probe: received N bytes, checksum X" (receiver), "probe: the peer has N bytes, checksum X"
//   (sender, from the receiver's acknowledgement). X is the FNV-1a hash of the bytes, in hex.

#include "plugins/include/brm_plugin.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kPeerType[] = "transfer probe";
constexpr char kAck[] = "ack!";
constexpr auto kAskAgain = std::chrono::seconds(3);
constexpr auto kSendAgain = std::chrono::seconds(3);
constexpr int kTries = 4;

struct ProbeRec {
    BrmApi* api = nullptr;
    bool asker = false;
    uint32_t size = 65536;
    uint32_t channel = 0;
    int asks = 0;
    Clock::time_point askedAt {};
    int sends = 0;
    Clock::time_point sentAt {};
    bool acknowledged = false;
};

ProbeRec g_probe;

uint32_t Fnv1a(uint8_t const* p, size_t n)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

std::vector<uint8_t> Message(uint32_t size)
{
    std::vector<uint8_t> m(size);
    for (size_t i = 0; i < size; ++i)
        m[i] = uint8_t(i * 31 + (i >> 9) + 7);
    return m;
}

void Log(char const* format, uint32_t size, uint32_t sum)
{
    char line[128];
    std::snprintf(line, sizeof line, format, unsigned(size), unsigned(sum));
    g_probe.api->DVBR_LogStr(line);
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

// The first user of the room who is not us; 0 while we are alone.
uint32_t OtherUser()
{
    uint32_t const me = g_probe.api->DVBR_MyID();
    int32_t const count = g_probe.api->DVBR_GetRoomUserCount();
    for (int32_t i = 0; me && i < count && i < 0x10000; ++i) {
        uint32_t const user = g_probe.api->DVBR_GetIdxRoomUser(uint16_t(i));
        if (user && user != me)
            return user;
    }
    return 0;
}

void Send()
{
    std::vector<uint8_t> const m = Message(g_probe.size);
    // Mode 2: queued whatever the channel's queue holds.
    int32_t const err = g_probe.api->DVBR_SendPeerData(g_probe.channel, uint32_t(m.size()), m.data(), 2);
    ++g_probe.sends;
    g_probe.sentAt = Clock::now();
    char line[96];
    std::snprintf(line, sizeof line, "probe: sent %u bytes (%d)", unsigned(m.size()), int(err));
    g_probe.api->DVBR_LogStr(line);
}

}

PROBE_EXPORT int32_t BRM_Init(PlModuleInfoRec* info, const char*)
{
    std::snprintf(info->name, sizeof info->name, "%s", "Transfer Probe");
    std::snprintf(info->peerType, sizeof info->peerType, "%s", kPeerType);
    char const* ask = std::getenv("BRELM_PROBE_ASK");
    g_probe.asker = ask && std::strcmp(ask, "1") == 0;
    if (char const* size = std::getenv("BRELM_PROBE_SIZE"))
        g_probe.size = uint32_t(std::strtoul(size, nullptr, 10));
    return 0;
}

PROBE_EXPORT int32_t BRM_GetRefCon(BrmApi* api, uint32_t, BrmRefCon* refcon)
{
    g_probe.api = api;
    *refcon = 1;
    return 0;
}

PROBE_EXPORT int32_t BRM_KillRefCon(BrmApi*, BrmRefCon)
{
    g_probe.api = nullptr;
    return 0;
}

// The asker's steps, on the program's idle calls: ask until accepted, then send until the peer
// acknowledges; each a few times at most, so a run that never gets its channel ends in its
// script's wait, not here.
PROBE_EXPORT int32_t BRM_BrelmEvent(BrmRefCon, uint8_t* code, void*, uint8_t*)
{
    if (!g_probe.api || !g_probe.asker || !code || *code != kBrmEventIdle || g_probe.acknowledged)
        return 0;
    Clock::time_point const now = Clock::now();
    if (!g_probe.channel) {
        uint32_t const other = OtherUser();
        if (!other || g_probe.asks >= kTries || (g_probe.asks && now - g_probe.askedAt < kAskAgain))
            return 0;
        if (g_probe.api->DVBR_OpenPeerChannel(other, kPeerType) == 0) {
            ++g_probe.asks;
            g_probe.askedAt = now;
            g_probe.api->DVBR_LogStr("probe: asked for a channel");
        }
        return 0;
    }
    if (g_probe.sends < kTries && now - g_probe.sentAt >= kSendAgain)
        Send();
    return 0;
}

PROBE_EXPORT int32_t BRM_PeerReq(BrmRefCon, uint32_t, uint32_t channel, uint8_t* accept)
{
    if (!g_probe.api || g_probe.asker)
        return 0; // Refused: the asker takes no requests.
    g_probe.channel = channel;
    *accept = 1;
    g_probe.api->DVBR_LogStr("probe: accepted a channel");
    return 0;
}

PROBE_EXPORT int32_t BRM_PeerAcpt(BrmRefCon, uint32_t, uint32_t channel)
{
    if (!g_probe.api || g_probe.channel)
        return 0;
    g_probe.channel = channel;
    g_probe.api->DVBR_LogStr("probe: the channel is open");
    Send();
    return 0;
}

PROBE_EXPORT int32_t BRM_PeerRecv(BrmRefCon, uint32_t, char* data, uint32_t length)
{
    if (!g_probe.api)
        return 0;
    auto const* bytes = reinterpret_cast<uint8_t const*>(data);
    if (g_probe.asker) {
        if (length == 12 && std::memcmp(data, kAck, 4) == 0 && !g_probe.acknowledged) {
            g_probe.acknowledged = true;
            Log("probe: the peer has %u bytes, checksum %08x", GetU32(bytes + 4), GetU32(bytes + 8));
        }
        return 0;
    }
    uint32_t const sum = Fnv1a(bytes, length);
    if (char const* out = std::getenv("BRELM_PROBE_OUT")) {
        if (FILE* f = std::fopen(out, "wb")) {
            (void)std::fwrite(data, 1, length, f); // Ignored: the test reads the file and finds out.
            std::fclose(f);
        }
    }
    Log("probe: received %u bytes, checksum %08x", length, sum);
    uint8_t ack[12];
    std::memcpy(ack, kAck, 4);
    PutU32(ack + 4, length);
    PutU32(ack + 8, sum);
    (void)g_probe.api->DVBR_SendPeerData(g_probe.channel, sizeof ack, ack, 2); // Ignored: the sender sends again.
    return 0;
}
