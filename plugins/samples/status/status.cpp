// A sample plugin: it takes 80 pixels of each chat window's status bar and shows there how many
// users are in the room. It sees only the plugin header and calls the program only through the
// service object of each window.

#include "plugins/include/brm_plugin.h"

#include <cstdio>
#include <cstring>
#include <new>

#define SAMPLE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// What the plugin keeps per chat window; its address is the window's reference constant.
struct WindowRec {
    brelm_api* api;
    uint32_t index;
    Rect space;
};

constexpr uint16_t kWidth = 80;

}

SAMPLE_EXPORT int32_t BRM_Init(PlModuleInfoRec* info, const char*)
{
    std::snprintf(info->name, sizeof info->name, "%s", "Status Sample");
    return 0;
}

SAMPLE_EXPORT int32_t BRM_GetRefCon(BrmApi* api, uint32_t index, BrmRefCon* refcon)
{
    auto* w = new (std::nothrow) WindowRec { api, index, {} };
    if (!w)
        return -108;
    api->DVBR_RequestStatSpace(index, kWidth, 12, &w->space);
    *refcon = reinterpret_cast<BrmRefCon>(w);
    return 0;
}

SAMPLE_EXPORT int32_t BRM_KillRefCon(BrmApi*, BrmRefCon refcon)
{
    delete reinterpret_cast<WindowRec*>(refcon);
    return 0;
}

SAMPLE_EXPORT int32_t BRM_DrawStatus(BrmRefCon refcon, Rect* r)
{
    auto* w = reinterpret_cast<WindowRec*>(refcon);
    if (!w)
        return 0;
    int32_t const count = w->api->DVBR_GetRoomUserCount();
    char text[32];
    std::snprintf(text, sizeof text, count == 1 ? "%d user" : "%d users", int(count < 0 ? 0 : count));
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
    int16_t const width = w->api->DVF_StringWidth(text);
    w->api->DVF_MoveTo(int16_t(r->left + (r->right - r->left - width) / 2), int16_t(r->bottom - (r->bottom - r->top - fi.ascent) / 2 - 1));
    w->api->DVF_DrawString(text);
    return 0;
}
