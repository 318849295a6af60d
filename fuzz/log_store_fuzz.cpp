// The log's text store over arbitrary text (chat and server lines end up there): making a stored
// line, dropping lines from the front of a full store and breaking lines for any width and any
// character widths stay within their bytes and always end.

#include "shell/lg_log.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size < 3)
        return 0;
    int32_t const wrapWidth = int32_t(data[0]) * 4; // A zero width too.
    int16_t widths[256];
    for (int c = 0; c < 256; ++c)
        widths[c] = int16_t((c * 7 + data[1]) % 23); // Zero widths too.
    std::string_view rest(reinterpret_cast<char const*>(data + 2), size - 2);

    std::string line = shell::LgMakeLine(rest);
    if (line.empty() || line.back() != '\r' || line.size() > kLgMaxLine || line.find('\r') != line.size() - 1)
        abort();

    // A store holding the raw bytes (lines as they came, carriage returns and all).
    std::vector<char> store(kLgTextSize);
    uint32_t length = uint32_t(std::min<size_t>(rest.size(), store.size() - 1));
    std::memcpy(store.data(), rest.data(), length);
    std::vector<LgLineRec> lines;
    shell::LgWrap(store.data(), length, wrapWidth, widths, &lines);
    uint32_t need = uint32_t(line.size());
    (void)shell::LgDropFront(store.data(), &length, need);
    if (length > store.size())
        abort();
    shell::LgWrap(store.data(), length, wrapWidth, widths, &lines);
    return 0;
}
