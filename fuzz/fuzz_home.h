#pragma once
// A temporary home for a fuzz target's whole run: HOME and the XDG folders point into a fresh
// folder under /tmp, so nothing the target writes lands in the real home.

#include <cstdlib>
#include <string>

namespace fuzzsupport {

// Makes /tmp/<prefix>-XXXXXX, points HOME at it and XDG_CONFIG_HOME, XDG_DATA_HOME and
// XDG_CACHE_HOME at its "config", "data" and "cache"; returns its path. Aborts when it cannot.
inline std::string MakeFuzzHome(char const* prefix)
{
    std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        abort();
    setenv("HOME", tmpl.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (tmpl + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (tmpl + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (tmpl + "/cache").c_str(), 1);
    return tmpl;
}

}
