/* A plugin for the plugin benchmarks: it answers every idle event and every avatar with 0 and
 * does nothing else, so what is measured is the program's way to it. */

#include "plugins/include/brm_plugin.h"

#include <string.h>

#define BENCH_EXPORT __attribute__((visibility("default")))

BENCH_EXPORT int32_t BRM_Init(PlModuleInfoRec* info, const char* path)
{
    (void)path;
    strcpy(info->name, "Bench Probe");
    return 0;
}

BENCH_EXPORT int32_t BRM_GetRefCon(BrmApi* api, uint32_t index, BrmRefCon* refcon)
{
    (void)api;
    *refcon = (BrmRefCon)index + 1;
    return 0;
}

BENCH_EXPORT int32_t BRM_BrelmEvent(BrmRefCon refcon, uint8_t* code, void* data, uint8_t* consumed)
{
    (void)refcon;
    (void)code;
    (void)data;
    (void)consumed;
    return 0;
}

BENCH_EXPORT int32_t BRM_AvatarRender(BrmRefCon refcon, uint32_t userID, Point position, GrafPtr port, uint8_t* handled)
{
    (void)refcon;
    (void)userID;
    (void)position;
    (void)port;
    (void)handled;
    return 0;
}
