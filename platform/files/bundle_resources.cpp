// The running program's path, and its bundle resources: files (pictures, sounds) kept in a folder
// beside the program.

#include "platform/files/files.h"

#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Finds the executable through /proc/self/exe and turns a plain resource name into the path of a
// regular file, in the folder that was set or else in Resources beside the program.
std::mutex g_bundleMutex;
std::string g_bundleFolder; // Empty: beside the program.

std::string fsProgramFolder()
{
    std::string path = platform::GetProgramPath();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}

std::string platform::GetProgramPath()
{
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    // readlink writes no terminating null, so the length comes from its result.
    return std::string(buffer, size_t(n));
}

void platform::SetBundleResourceFolder(std::string const& folder)
{
    std::lock_guard lock(g_bundleMutex);
    g_bundleFolder = folder;
}

OSErr platform::GetBundleResourcePath(char const* name, std::string* path)
{
    if (!name || !*name || std::strchr(name, '/'))
        return bdNamErr;
    std::string folder;
    {
        std::lock_guard lock(g_bundleMutex);
        folder = g_bundleFolder;
    }
    if (folder.empty())
        folder = fsProgramFolder() + "/Resources";
    *path = folder + "/" + name;
    // *path is filled in already, so a caller that gets fnfErr still sees which path was tried.
    struct stat st {};
    if (stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return fnfErr;
    return noErr;
}
