// A plugin for the peer tests: it takes data messages and peer channels and records them in its
// control block, which the test reads and steers (PeerControl, found with dlsym). Built in a few
// variants that differ in name, peer type and answers (see tests/CMakeLists.txt).

#include "plugins/include/brm_plugin.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

#ifndef PROBE_NAME
#define PROBE_NAME "Peer"
#endif
#ifndef PROBE_PEER_TYPE
#define PROBE_PEER_TYPE "chess"
#endif

struct PeerControlRec {
    uint8_t accept;          // What BRM_PeerReq leaves in accept.
    int32_t reqResult;       // BRM_PeerReq's result.
    int32_t dataPassResult;  // BRM_DataPass's result.
    char throwOn[32];        // Throws in the entry point of this name ("DataPass", "PeerRecv", ...).
    // What came.
    int32_t dataPasses;
    uint32_t lastFrom;
    char lastType[32];
    uint32_t lastLength;
    uint8_t lastData[256];
    int32_t peerReqs;
    int32_t peerAcpts;
    uint32_t channel;        // The last channel given by BRM_PeerReq or BRM_PeerAcpt.
    uint32_t peerUser;
    int32_t peerRecvs;
    uint32_t recvLength;
    uint8_t recv[70000];     // The last message of BRM_PeerRecv (its first 70,000 bytes).
};

extern "C" {
__attribute__((visibility("default"))) PeerControlRec PeerControl = {};
}

namespace {

BrmApi* g_api = nullptr;

void MaybeThrow(char const* event)
{
    if (std::strcmp(PeerControl.throwOn, event) == 0)
        throw std::runtime_error(event);
}

}

PROBE_EXPORT int32_t BRM_Init(PlModuleInfoRec* info, const char*)
{
    std::snprintf(info->name, sizeof info->name, "%s", PROBE_NAME);
    std::strncpy(info->peerType, PROBE_PEER_TYPE, sizeof info->peerType);
    return 0;
}

PROBE_EXPORT int32_t BRM_GetRefCon(BrmApi* api, uint32_t index, BrmRefCon* refcon)
{
    g_api = api;
    *refcon = 0x1000 + index;
    return 0;
}

PROBE_EXPORT int32_t BRM_DataPass(BrmRefCon, uint32_t fromUser, const char* dataType, uint32_t length, void* data)
{
    ++PeerControl.dataPasses;
    PeerControl.lastFrom = fromUser;
    std::snprintf(PeerControl.lastType, sizeof PeerControl.lastType, "%s", dataType);
    PeerControl.lastLength = length;
    std::memcpy(PeerControl.lastData, data, length < 256 ? length : 256);
    MaybeThrow("DataPass");
    return PeerControl.dataPassResult;
}

PROBE_EXPORT int32_t BRM_PeerReq(BrmRefCon, uint32_t fromUser, uint32_t channel, uint8_t* accept)
{
    ++PeerControl.peerReqs;
    PeerControl.channel = channel;
    PeerControl.peerUser = fromUser;
    MaybeThrow("PeerReq");
    *accept = PeerControl.accept;
    return PeerControl.reqResult;
}

PROBE_EXPORT int32_t BRM_PeerAcpt(BrmRefCon, uint32_t fromUser, uint32_t channel)
{
    ++PeerControl.peerAcpts;
    PeerControl.channel = channel;
    PeerControl.peerUser = fromUser;
    return 0;
}

PROBE_EXPORT int32_t BRM_PeerRecv(BrmRefCon, uint32_t fromUser, char* data, uint32_t length)
{
    ++PeerControl.peerRecvs;
    PeerControl.peerUser = fromUser;
    PeerControl.recvLength = length;
    std::memcpy(PeerControl.recv, data, length < sizeof PeerControl.recv ? length : sizeof PeerControl.recv);
    MaybeThrow("PeerRecv");
    return 0;
}

// The service object it was given, for the test to call through.
PROBE_EXPORT BrmApi* ProbeApi(int)
{
    return g_api;
}
