// A sample plugin: it takes a strip of each chat window's status bar and shows there how many
// users are in the room, the world's clock and, with another copy of the sample in the room, the
// round trip of a peer channel to it. It sees only the plugin header and calls the program only
// through the service object of each window.

#include "plugins/include/brm_plugin.h"
#include "plugins/samples/status/media.h"
#include "plugins/samples/status/peer.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#define SAMPLE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// What the plugin keeps per chat window; its address is the window's reference constant.
struct WindowRec {
    brelm_api* api;
    uint32_t index;
    Rect space;
    // Where the program last had the space drawn: the window's port and the rectangle. The idle
    // call draws there again when the clock or the round trip changed; until the program has
    // drawn the space once (and after a room change, which may bring a 3-D room whose status bar
    // is not ours to draw) it draws nothing.
    CGrafPtr port;
    GDHandle device;
    Rect drawn;
    std::string shown;
};

constexpr uint16_t kWidth = 200;

std::string TextOf(WindowRec* w)
{
    int32_t const count = w->api->DVBR_GetRoomUserCount();
    char text[32];
    std::snprintf(text, sizeof text, count == 1 ? "%d user" : "%d users", int(count < 0 ? 0 : count));
    std::string const peer = PeerText(w->api);
    return peer.empty() ? std::string(text) : std::string(text) + "  " + peer;
}

// Draws the space in the current port.
void Draw(WindowRec* w, Rect const* r)
{
    w->shown = TextOf(w);
    // Drawn in the window's own colours: the program restores nothing around this call.
    Rect box = *r;
    w->api->DVF_RGBForeColor(232, 232, 224);
    w->api->DVF_FillRect(&box);
    w->api->DVF_RGBForeColor(96, 96, 96);
    w->api->DVF_FrameRect(&box);
    w->api->DVF_RGBForeColor(0, 0, 0);
    w->api->DVF_TextSize(10);
    FontInfo fi {};
    w->api->DVF_GetFontInfo(&fi);
    int16_t const width = w->api->DVF_StringWidth(w->shown.c_str());
    w->api->DVF_MoveTo(int16_t(r->left + (r->right - r->left - width) / 2), int16_t(r->bottom - (r->bottom - r->top - fi.ascent) / 2 - 1));
    w->api->DVF_DrawString(w->shown.c_str());
    MediaDraw(w->api, r);
}

// Draws the space again in the window's port, when the program has drawn it there before.
void Redraw(WindowRec* w)
{
    if (!w->port)
        return;
    CGrafPtr saved = nullptr;
    GDHandle savedDevice = nullptr;
    w->api->DVF_GetGWorld(&saved, &savedDevice);
    w->api->DVF_SetGWorld(w->port, w->device);
    CGrafPtr now = nullptr;
    w->api->DVF_GetGWorld(&now, nullptr);
    // A port the program no longer knows is refused: nothing is drawn into another one.
    if (now == w->port)
        Draw(w, &w->drawn);
    w->api->DVF_SetGWorld(saved, savedDevice);
}

}

SAMPLE_EXPORT int32_t BRM_Init(PlModuleInfoRec* info, const char*)
{
    std::snprintf(info->name, sizeof info->name, "%s", "Status Sample");
    std::snprintf(info->peerType, sizeof info->peerType, "%s", kStatusPeerType);
    return 0;
}

SAMPLE_EXPORT int32_t BRM_GetRefCon(BrmApi* api, uint32_t index, BrmRefCon* refcon)
{
    auto* w = new (std::nothrow) WindowRec { api, index, {}, nullptr, nullptr, {}, {} };
    if (!w)
        return -108;
    api->DVBR_RequestStatSpace(index, kWidth, 12, &w->space);
    MediaStart(api);
    PeerStart(api);
    *refcon = reinterpret_cast<BrmRefCon>(w);
    return 0;
}

SAMPLE_EXPORT int32_t BRM_KillRefCon(BrmApi* api, BrmRefCon refcon)
{
    PeerForget(api);
    MediaForget(api);
    delete reinterpret_cast<WindowRec*>(refcon);
    return 0;
}

SAMPLE_EXPORT int32_t BRM_DrawStatus(BrmRefCon refcon, Rect* r)
{
    auto* w = reinterpret_cast<WindowRec*>(refcon);
    if (!w)
        return 0;
    w->api->DVF_GetGWorld(&w->port, &w->device);
    w->drawn = *r;
    Draw(w, r);
    return 0;
}

SAMPLE_EXPORT int32_t BRM_BrelmEvent(BrmRefCon refcon, uint8_t* code, void*, uint8_t*)
{
    auto* w = reinterpret_cast<WindowRec*>(refcon);
    if (!w || !code || *code != kBrmEventIdle)
        return 0;
    PeerIdle(w->api);
    if (TextOf(w) != w->shown)
        Redraw(w);
    return 0;
}

SAMPLE_EXPORT int32_t BRM_ChangeRoom(BrmRefCon refcon)
{
    if (auto* w = reinterpret_cast<WindowRec*>(refcon)) {
        w->port = nullptr;
        MediaRoomChanged(w->api);
        PeerRoomChanged(w->api);
    }
    return 0;
}

SAMPLE_EXPORT int32_t BRM_Leave(BrmRefCon refcon, uint32_t userID)
{
    if (auto* w = reinterpret_cast<WindowRec*>(refcon))
        PeerLeft(w->api, userID);
    return 0;
}

SAMPLE_EXPORT int32_t BRM_PeerReq(BrmRefCon refcon, uint32_t fromUser, uint32_t channel, uint8_t* accept)
{
    auto* w = reinterpret_cast<WindowRec*>(refcon);
    return w ? PeerRequested(w->api, fromUser, channel, accept) : 0;
}

SAMPLE_EXPORT int32_t BRM_PeerAcpt(BrmRefCon refcon, uint32_t fromUser, uint32_t channel)
{
    auto* w = reinterpret_cast<WindowRec*>(refcon);
    return w ? PeerAccepted(w->api, fromUser, channel) : 0;
}

SAMPLE_EXPORT int32_t BRM_PeerRecv(BrmRefCon refcon, uint32_t fromUser, char* data, uint32_t length)
{
    auto* w = reinterpret_cast<WindowRec*>(refcon);
    return w ? PeerReceived(w->api, fromUser, data, length) : 0;
}
