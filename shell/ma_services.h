#pragma once
// The addresses of the maker's services. The web server's base address is 'STR ' 10560 of the
// resources ("http://127.0.0.1" as shipped); the environment variable BRELM_WEB_BASE overrides it
// (tests and the demo point it at their own loopback servers).

#include <string>

constexpr short kMaWebBaseID = 10560;

// The web server's base address, without a trailing "/" ("host:port" alone gets "http://"); empty
// when none is known.
std::string MaGetWebBase();

namespace shell {

// The host of a base address such as "http://user@Host:8080/path", "host:80" or "[::1]:80": lower
// case, without scheme, user, port, path or brackets. Empty when there is none.
std::string WebHostOf(std::string const& base);

}
