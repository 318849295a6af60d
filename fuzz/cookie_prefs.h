#pragma once
// The preferences object the cookie fuzz targets feed: made once, in a temporary home with no
// browser stores, with the service's web host on loopback.

#include "shell/ma_prefs.h"

#include <cstdlib>
#include <cstring>
#include <string>

inline PrefsCls& FuzzCookiePrefs()
{
    static PrefsCls* prefs = [] {
        char tmpl[] = "/tmp/brelm-cookie-fuzz-XXXXXX";
        if (!mkdtemp(tmpl))
            abort();
        std::string root = tmpl;
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
        setenv("BRELM_WEB_BASE", "http://127.0.0.1:1", 1);
        return new PrefsCls();
    }();
    return *prefs;
}

// The world's texts are always terminated; a world that was taken has a "brelm://" URL.
inline void FuzzCheckCookieWorld(PrefsCls& prefs, bool taken = false)
{
    char const* url = prefs.getCookieDefaultURL();
    char const* name = prefs.getCookieDefaultName();
    if (strnlen(url, 512) == 512 || strnlen(name, 32) == 32)
        abort();
    if (taken && strncmp(url, "brelm://", 8) != 0)
        abort();
}

// Runs a search step and checks that a world it took is a world URL.
template<typename F>
void FuzzCheckTaken(PrefsCls& prefs, F&& step)
{
    int64_t before = prefs.getNewestCookieTime();
    step();
    FuzzCheckCookieWorld(prefs, prefs.getNewestCookieTime() != before);
}
