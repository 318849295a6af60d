// What a script host sends, as the Python scripting plugin reads it: a host runs code from the
// worlds, so its messages are outside input. Any bytes must be refused or read into a message of
// its type's shape, whose texts convert to Mac Roman without growing; and a message read must
// encode back to the same bytes.

#include "plugins/python/py_protocol.cpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    pyproto::MessageRec m;
    std::string why;
    if (!pyproto::DecodeHostMessage(data, size, &m, &why)) {
        if (why.empty())
            std::abort();
        return 0;
    }
    if (m.ints.empty() || m.strings.size() > pyproto::kMaxStrings)
        std::abort();
    for (std::string const& s : m.strings)
        if (pyproto::Utf8ToMacRoman(s).size() > s.size())
            std::abort();
    std::vector<uint8_t> again = pyproto::Encode(m);
    if (again.size() != size || std::memcmp(again.data(), data, size) != 0)
        std::abort();
    return 0;
}
