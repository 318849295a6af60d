// Any text typed as a world address: the check never crashes, and what it accepts is a world URL
// the transport can read (host and port), never longer than a chat window takes, or a web address
// handed over unchanged. A second check of the accepted URL accepts it as it is.

#include "chat/cw_connect.h"
#include "chat/oc_address.h"
#include "net/nw_transport.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string const typed(reinterpret_cast<char const*>(data), size);
    chat::OcAddressRec r = chat::CheckWorldAddress(typed);
    if (r.message != 0) {
        if (!r.url.empty() || r.message < kOcNoAddress || r.message > kOcTooLong || r.message == kOcNoName
            || r.message == kOcCannotConnect)
            std::abort();
        return 0;
    }
    if (r.web) {
        if (r.url != r.typed)
            std::abort();
        return 0;
    }
    if (r.url.compare(0, 8, "brelm://") != 0 || r.url.size() > kCwWorldURLMax)
        std::abort();
    net::NwAddressRec address;
    if (!net::ParseWorldAddress(r.url.c_str() + 8, &address) || address.host.empty() || address.port == 0)
        std::abort();
    chat::OcAddressRec again = chat::CheckWorldAddress(r.url);
    if (again.message != 0 || again.url != r.url)
        std::abort();
    return 0;
}
