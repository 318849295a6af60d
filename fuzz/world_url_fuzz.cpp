// World URLs and base URLs as a world or a link gives them: the log-on's split of a world URL into
// credentials and room, the transport's host and port, and the rewrite of a base URL for the
// world's host. The input is a world URL, a zero byte, then a base URL. Nothing may crash, read
// out of bounds or give a field longer than it holds.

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

    if (auto sep = world.find("://"); sep != std::string::npos) {
        net::NwAddressRec address;
        if (net::ParseWorldAddress(world.c_str() + sep + 3, &address) && address.host.empty())
            std::abort();
    }

    std::string fixed = chat::FixBaseURL(base, world);
    // The rewrite only ever puts the world's host in place of a private one.
    if (fixed.size() > base.size() + world.size())
        std::abort();
    return 0;
}
