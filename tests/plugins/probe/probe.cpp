// A recording plugin for the plugin tests, built in several variants (see tests/CMakeLists.txt).
// Every call it gets is appended as one line "<name> <event> <details>" to the file that
// PROBE_LOG names, so the order across plugins shows. The test steers it through ProbeControl
// and calls back through the service objects it was given (ProbeApi*), both found with dlsym.

#include "plugins/include/brm_plugin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

#ifndef PROBE_NAME
#define PROBE_NAME "Probe"
#endif

struct ProbeControlRec {
    int32_t initResult;
    int32_t idleResult;      // BRM_BrelmEvent's result on idle.
    uint8_t consumeCode;     // Sets consumed on this event code (255: never).
    char throwOn[32];        // Throws in the entry point of this event name.
    uint16_t statWidth;      // Asks for status space inside BRM_GetRefCon when > 0.
    char rewrite[600];       // Rewrites outgoing chat to this when not empty ("-" empties it).
    uint8_t setHandled;      // Sets handled in BRM_AvatarRender.
    uint8_t redPen;          // Leaves a red pen of size 5 behind in BRM_AvatarRender.
    uint8_t writeInChat;     // Writes 511 bytes of 'x' into the incoming chat block.
};

extern "C" {
__attribute__((visibility("default"))) ProbeControlRec ProbeControl = { 0, 0, 255, "", 0, "", 0, 0, 0 };
}

namespace {

[[maybe_unused]] BrmApi* g_apis[16];
[[maybe_unused]] int g_apiCount = 0;

[[maybe_unused]] void Note(char const* event, std::string const& details = {})
{
    char const* path = std::getenv("PROBE_LOG");
    if (!path)
        return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s %s%s%s\n", PROBE_NAME, event, details.empty() ? "" : " ", details.c_str());
        std::fclose(f);
    }
}

[[maybe_unused]] void MaybeThrow(char const* event)
{
    if (std::strcmp(ProbeControl.throwOn, event) == 0)
        throw std::runtime_error(event);
}

}

#ifndef PROBE_NO_INIT
PROBE_EXPORT int32_t BRM_Init(PlModuleInfoRec* info, const char* path)
{
    Note("Init", path ? std::to_string(std::strlen(path)) : "null");
    // A name of 33 characters or more arrives without its terminator.
    std::memcpy(info->name, PROBE_NAME, sizeof(PROBE_NAME) < sizeof info->name ? sizeof(PROBE_NAME) : sizeof info->name);
    std::strcpy(info->peerType, "probe");
#ifdef PROBE_REFUSE
    return 1;
#else
    return ProbeControl.initResult;
#endif
}
#endif

#if !defined(PROBE_INIT_ONLY) && !defined(PROBE_NO_INIT) && !defined(PROBE_REFUSE)

PROBE_EXPORT int32_t BRM_Terminate(void)
{
    Note("Terminate");
    MaybeThrow("Terminate");
    return 0;
}

PROBE_EXPORT int32_t BRM_GetRefCon(BrmApi* api, uint32_t index, BrmRefCon* refcon)
{
    int const n = g_apiCount < 16 ? g_apiCount++ : 15;
    g_apis[n] = api;
    *refcon = BrmRefCon(n) << 8 | index;
    Note("GetRefCon", std::to_string(index) + " " + std::to_string(*refcon));
    if (ProbeControl.statWidth) {
        Rect r {};
        int32_t got = api->DVBR_RequestStatSpace(index, ProbeControl.statWidth, 12, &r);
        Note("StatSpace", std::to_string(got) + " " + std::to_string(r.right - r.left));
    }
    return int32_t(index) + 10;
}

PROBE_EXPORT int32_t BRM_KillRefCon(BrmApi* api, BrmRefCon refcon)
{
    Note("KillRefCon", std::to_string(refcon));
    MaybeThrow("KillRefCon");
    return 0;
}

PROBE_EXPORT int32_t BRM_BrelmEvent(BrmRefCon refcon, uint8_t* code, void* data, uint8_t* consumed)
{
    switch (*code) {
    case kBrmEventIdle:
        Note("Idle", std::to_string(refcon));
        MaybeThrow("Idle");
        break;
    case kBrmEventInChat: {
        uint32_t speaker;
        std::memcpy(&speaker, data, 4);
        char const* text = static_cast<char const*>(data) + 4;
        Note("InChat", std::to_string(refcon) + " " + std::to_string(speaker) + " " + text);
        MaybeThrow("InChat");
        if (ProbeControl.writeInChat)
            std::memset(static_cast<char*>(data) + 4, 'x', 511);
        break;
    }
    case kBrmEventOutChat: {
        char* text = static_cast<char*>(data);
        Note("OutChat", std::to_string(refcon) + " " + text);
        MaybeThrow("OutChat");
        if (std::strcmp(ProbeControl.rewrite, "-") == 0)
            text[0] = 0;
        else if (ProbeControl.rewrite[0])
            std::strcpy(text, ProbeControl.rewrite); // May be longer than 255: the host must cope.
        break;
    }
    }
    if (*code == ProbeControl.consumeCode)
        *consumed = 1;
    return *code == kBrmEventIdle ? ProbeControl.idleResult : 0;
}

PROBE_EXPORT int32_t BRM_DrawStatus(BrmRefCon refcon, Rect* r)
{
    Note("DrawStatus", std::to_string(refcon) + " " + std::to_string(r->right - r->left));
    MaybeThrow("DrawStatus");
    return 0;
}

PROBE_EXPORT int32_t BRM_AvatarRender(BrmRefCon refcon, uint32_t userID, Point position, GrafPtr port, uint8_t* handled)
{
    Note("AvatarRender", std::to_string(refcon) + " " + std::to_string(userID));
    MaybeThrow("AvatarRender");
    if (ProbeControl.setHandled)
        *handled = 1;
    if (ProbeControl.redPen) {
        g_apis[refcon >> 8]->DVF_RGBForeColor(255, 0, 0);
        g_apis[refcon >> 8]->DVF_PenSize(5, 5);
    }
    return 0;
}

PROBE_EXPORT int32_t BRM_Enter(BrmRefCon refcon, uint32_t userID)
{
    Note("Enter", std::to_string(refcon) + " " + std::to_string(userID));
    MaybeThrow("Enter");
    return 0;
}

PROBE_EXPORT int32_t BRM_Leave(BrmRefCon refcon, uint32_t userID)
{
    Note("Leave", std::to_string(refcon) + " " + std::to_string(userID));
    return 0;
}

PROBE_EXPORT int32_t BRM_ChangeRoom(BrmRefCon refcon)
{
    Note("ChangeRoom", std::to_string(refcon));
    return 0;
}

// The n-th service object it was given, for the test to call through.
PROBE_EXPORT BrmApi* ProbeApi(int n)
{
    return n >= 0 && n < g_apiCount ? g_apis[n] : nullptr;
}

#endif
