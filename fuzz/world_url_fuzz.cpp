// Arbitrary world URLs (the default world, bookmarks, URLs handed over): the address reader gives
// a host and a port in range or refuses; the text shown for a URL holds no password and no
// control characters.

#include "net/nw_transport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string url(reinterpret_cast<char const*>(data), size);
    url = url.c_str(); // As C strings reach it.
    net::NwAddressRec address;
    if (net::ParseWorldAddress(url.c_str(), &address) && (address.host.empty() || address.port == 0))
        abort();

    std::string shown = net::UrlForDisplay(url, 512);
    for (char c : shown) {
        if (uint8_t(c) < 0x20 || c == 0x7F)
            abort();
    }
    // A password planted in the user part never shows.
    std::string planted = "brelm://someone:Zq7pw@" + url.substr(0, 64);
    size_t cut = planted.find_first_of("/?#", 8);
    if (cut == std::string::npos || cut > planted.find("Zq7pw")) {
        if (net::UrlForDisplay(planted).find("Zq7pw") != std::string::npos && url.find("Zq7pw") == std::string::npos)
            abort();
    }
    return 0;
}
