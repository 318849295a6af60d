/*
 * Builds a throwaway home by changing the process environment, and puts it back on destruction.
 * Each change goes through a save step that keeps a name's first value, or the fact that it had
 * none. The environment belongs to the whole process, so nested homes must end in reverse order of
 * creation.
 */
#include "support/temp_home.h"

#include "platform/files/files.h"
#include "shell/dvf_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace testsupport {

TempHome::TempHome(char const* prefix)
{
    platform::SetFilePolicy(shell::ProgramFilePolicy()); // The program's folders, as start-up sets them.
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern then holds the real path.
    if (!mkdtemp(pattern.data())) {
        std::fprintf(stderr, "mkdtemp(%s): %s\n", pattern.c_str(), std::strerror(errno));
        std::abort();
    }
    m_root = pattern;
    Set("HOME", m_root);
    Set("XDG_CONFIG_HOME", Path("config"));
    Set("XDG_DATA_HOME", Path("data"));
    Set("XDG_CACHE_HOME", Path("cache"));
    // No community unless the test names a server: the login dialog stays shut.
    Set("BRELM_COMMUNITY", "none");
}

TempHome::~TempHome()
{
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
        if (it->second)
            setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            unsetenv(it->first.c_str());
    }
    // The error_code form reports a failed removal without throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
}

void TempHome::Save(std::string const& name)
{
    // A second change must not save the test's own value as the old one.
    for (auto const& saved : m_saved) {
        if (saved.first == name)
            return;
    }
    char const* old = std::getenv(name.c_str());
    m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
}

void TempHome::Set(std::string const& name, std::string const& value)
{
    Save(name);
    setenv(name.c_str(), value.c_str(), 1);
}

void TempHome::Unset(std::string const& name)
{
    Save(name);
    unsetenv(name.c_str());
}

}
