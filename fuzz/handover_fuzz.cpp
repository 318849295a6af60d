// Arbitrary hand-over messages from a second copy of the program: a URL is taken only when it is
// non-empty, short enough and free of NUL bytes, and then byte for byte; what the log would show
// of it carries no control characters.

#include "net/nw_transport.h"
#include "platform/appleevent/appleevent.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<char const*>(data), size);
    std::string url;
    bool taken = platform::AEParseHandOver(bytes, &url);
    bool expected = size > 0 && size <= platform::kAEMaxHandOverURL && bytes.find('\0') == std::string_view::npos;
    if (taken != expected || (taken && url != bytes))
        abort();
    if (taken) {
        for (char c : net::UrlForDisplay(url)) {
            if (uint8_t(c) < 0x20 || c == 0x7F)
                abort();
        }
    }
    return 0;
}
