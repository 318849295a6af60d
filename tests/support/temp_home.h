#pragma once
// A temporary home for tests and benchmarks: HOME and the XDG folders point into a fresh folder
// under /tmp, so that nothing the client writes lands in the real home. Every variable it sets or
// clears gets its old value back, and the folder is removed, when the object goes. The platform
// maps the program's folders (shell::ProgramFilePolicy) as start-up has it do.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class TempHome {
public:
    // Makes /tmp/<prefix>-XXXXXX and points HOME at it, and XDG_CONFIG_HOME, XDG_DATA_HOME and
    // XDG_CACHE_HOME at its "config", "data" and "cache" (not made here: the client makes them),
    // and BRELM_COMMUNITY at "none" (no login dialog; a test that wants one names its server).
    // Aborts when the folder cannot be made, rather than let the run write into the real home.
    explicit TempHome(char const* prefix = "brelm-home");
    ~TempHome();
    TempHome(TempHome const&) = delete;
    TempHome& operator=(TempHome const&) = delete;

    std::string const& Root() const { return m_root; }
    std::string Path(std::string const& below) const { return m_root + "/" + below; }

    // Sets or clears an environment variable; the first change of each name saves its value.
    void Set(std::string const& name, std::string const& value);
    void Unset(std::string const& name);

private:
    void Save(std::string const& name);

    std::string m_root;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

}
