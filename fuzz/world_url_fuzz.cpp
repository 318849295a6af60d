// World URLs and base URLs as a world, a link, a bookmark or a hand-over gives them: the log-on's
// split of a world URL into credentials and room, the transport's host and port, the rewrite of a
// base URL for the world's host, and the text shown for a URL. The input is a world URL, a zero
// byte, then a base URL. Nothing may crash, read out of bounds, give a field longer than it holds,
// or show a password or a control character.

#include "chat/cw_connect.h"
#include "net/nw_transport.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string const input(reinterpret_cast<char const*>(data), size);
    size_t const split = input.find('\0');
    std::string const world = input.substr(0, split);
    std::string const base = split == std::string::npos ? std::string() : input.substr(split + 1);

    chat::WorldLogonRec logon = chat::SplitWorldURL(world.c_str());
    if (std::strlen(logon.user) > kCwCredentialMax || std::strlen(logon.password) > kCwCredentialMax)
        std::abort();
    uint8_t record[kCwLogonSize];
    chat::BuildLogonRecord(logon, record);
    if (record[107] != 1 || record[110 + 32] != 0 || record[143 + 32] != 0)
        std::abort();

    net::NwAddressRec address;
    if (net::ParseWorldAddress(world.c_str(), &address) && (address.host.empty() || address.port == 0))
        std::abort();
    if (auto sep = world.find("://"); sep != std::string::npos) {
        if (net::ParseWorldAddress(world.c_str() + sep + 3, &address) && address.host.empty())
            std::abort();
    }

    std::string fixed = chat::FixBaseURL(base, world);
    // The rewrite only ever puts the world's host in place of a private one.
    if (fixed.size() > base.size() + world.size())
        std::abort();

    std::string shown = net::UrlForDisplay(world, 512);
    for (char c : shown) {
        if (uint8_t(c) < 0x20 || c == 0x7F)
            std::abort();
    }
    // A password planted in the user part never shows.
    std::string planted = "brelm://someone:Zq7pw@" + world.substr(0, 64);
    size_t cut = planted.find_first_of("/?#", 8);
    if (cut == std::string::npos || cut > planted.find("Zq7pw")) {
        if (net::UrlForDisplay(planted).find("Zq7pw") != std::string::npos && world.find("Zq7pw") == std::string::npos)
            std::abort();
    }
    return 0;
}
