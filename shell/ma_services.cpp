// The addresses of the maker's services.

#include "shell/ma_services.h"
#include "platform/resource/resource.h"

#include <cctype>
#include <cstdlib>

// Finds the web server's base address, preferring the environment to the resource and giving it a
// scheme and no trailing slash, and cuts such addresses down to the bare host.
std::string MaGetWebBase()
{
    std::string base;
    if (char const* env = std::getenv("BRELM_WEB_BASE"); env && *env) {
        base = env;
    } else if (StringHandle h = GetString(kMaWebBaseID); h && *h) {
        // A Pascal string: byte 0 is the length.
        base.assign(reinterpret_cast<char const*>(*h) + 1, (*h)[0]);
    }
    // "host:port" alone means plain HTTP.
    if (!base.empty() && base.find("://") == std::string::npos)
        base = "http://" + base;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

std::string shell::WebHostOf(std::string const& base)
{
    std::string rest = base;
    if (size_t scheme = rest.find("://"); scheme != std::string::npos)
        rest.erase(0, scheme + 3);
    // The path goes first, so an "@" or ":" in it is not taken for the mark of a user or port.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (size_t at = rest.rfind('@'); at != std::string::npos)
        rest.erase(0, at + 1);
    std::string host;
    // Brackets keep the colons of "[::1]:80" apart from the port's, giving "::1".
    if (!rest.empty() && rest[0] == '[') {
        size_t close = rest.find(']');
        if (close == std::string::npos)
            return {};
        host = rest.substr(1, close - 1);
    } else {
        host = rest.substr(0, rest.find(':'));
    }
    for (char& c : host)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return host;
}
