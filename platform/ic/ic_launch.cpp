// Opening URLs with the desktop's opener.

#include "platform/ic/ic.h"

#include <cerrno>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

ICInstance gICInst = nullptr;

namespace {

platform::ICLaunchRecorder g_recorder = nullptr;

constexpr long kIcMaxURL = 4096;

// Starts xdg-open in a grandchild, so the opener is never our child to reap and no zombie stays
// behind while it runs (it may wait for a browser to start).
OSStatus icSpawnOpener(std::string const& url)
{
    pid_t child = fork();
    if (child < 0)
        return OSStatus(-errno);
    if (child == 0) {
        char const* argv[] = { "xdg-open", url.c_str(), nullptr };
        pid_t grandchild = 0;
        int err = posix_spawnp(&grandchild, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ);
        _exit(err == 0 ? 0 : 127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return OSStatus(fnfErr); // No opener on this desktop.
    return noErr;
}

}

void platform::SetICLaunchRecorder(ICLaunchRecorder recorder)
{
    g_recorder = recorder;
}

OSStatus ICLaunchURL(ICInstance inst, ConstStr255Param, char const* data, long length, long* selStart, long* selEnd)
{
    if (!inst || !data || !selStart || !selEnd)
        return paramErr;
    long start = *selStart;
    long end = *selEnd;
    if (start < 0 || end > length || end <= start || end - start > kIcMaxURL)
        return paramErr;
    std::string url(data + start, size_t(end - start));
    for (char c : url) {
        if (uint8_t(c) < 0x20 || c == 0x7F)
            return paramErr; // Nothing that could be read as a second argument or a command line.
    }
    if (g_recorder) {
        g_recorder(url);
        return noErr;
    }
    return icSpawnOpener(url);
}
