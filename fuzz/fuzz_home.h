#pragma once
// A temporary home for a fuzz target's whole run: HOME and the XDG folders point into a fresh
// folder under /tmp, so nothing the target writes lands in the real home; and the writing of the
// input into a file there.

#include "platform/files/files.h"
#include "shell/dvf_files.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace fuzzsupport {

// Makes /tmp/<prefix>-XXXXXX, points HOME at it and XDG_CONFIG_HOME, XDG_DATA_HOME and
// XDG_CACHE_HOME at its "config", "data" and "cache", and maps the program's folders there; returns
// its path. Aborts when it cannot.
inline std::string MakeFuzzHome(char const* prefix)
{
    std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        abort();
    setenv("HOME", tmpl.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (tmpl + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (tmpl + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (tmpl + "/cache").c_str(), 1);
    platform::SetFilePolicy(shell::ProgramFilePolicy()); // The program's folders, as start-up sets them.
    return tmpl;
}

// Writes the bytes as the whole file (mode 0600); aborts when it cannot.
inline void WriteFuzzFile(std::string const& path, uint8_t const* data, size_t size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        abort();
    if (size && write(fd, data, size) != ssize_t(size))
        abort();
    close(fd);
}

}
