/* A plugin written in C: it reaches the service object through the C table. It asks for status
 * space in BRM_GetRefCon and says what it was told on idle into the log through DVBR_LogStr. */

#include "plugins/include/brm_plugin.h"

#include <string.h>

#define PROBE_EXPORT __attribute__((visibility("default")))

static struct brm_api* g_api;

PROBE_EXPORT int32_t BRM_Init(PlModuleInfoRec* info, const char* path)
{
    (void)path;
    strcpy(info->name, "C Probe");
    strcpy(info->scriptLanguage, "None");
    return 0;
}

PROBE_EXPORT int32_t BRM_GetRefCon(struct brm_api* api, uint32_t index, BrmRefCon* refcon)
{
    Rect r;
    g_api = api;
    *refcon = 77;
    api->vtbl->DVBR_RequestStatSpace(api, index, 30, 12, &r);
    api->vtbl->DVBR_LogStr(api, "C probe got its table");
    return 0;
}

PROBE_EXPORT int32_t BRM_KillRefCon(struct brm_api* api, BrmRefCon refcon)
{
    (void)refcon;
    if (api == g_api)
        g_api = 0;
    return 0;
}

PROBE_EXPORT int32_t BRM_Enter(BrmRefCon refcon, uint32_t userID)
{
    char line[64];
    (void)refcon;
    if (!g_api)
        return 0;
    strcpy(line, "C probe saw ");
    line[12] = (char)('0' + userID % 10);
    line[13] = 0;
    g_api->vtbl->DVBR_LogStr(g_api, line);
    return 0;
}
