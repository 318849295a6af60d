// Feeds arbitrary bytes to the resource table reader as a fresh table on top of the chain, then
// looks things up in it and reads string lists through the bounded readers.

#include "platform/memory/memory.h"
#include "platform/resource/resource.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::vector<uint8_t> table(data, data + size); // Owned for the time it is open.
    int16_t refNum = 0;
    if (platform::OpenResourceData(table.data(), table.size(), &refNum) != noErr)
        return 0;
    ResType const types[] = { FourCC("STR#"), FourCC("STR "), FourCC("TEST"), FourCC("MENU") };
    for (ResType type : types) {
        int16_t n = Count1Resources(type);
        for (int16_t i = 1; i <= n && i <= 16; ++i) {
            Handle h = Get1IndResource(type, i);
            if (!h)
                continue;
            int16_t id = 0;
            Str255 name;
            GetResInfo(h, &id, nullptr, name);
            if (type == FourCC("STR#"))
                for (int16_t k = 0; k < 4; ++k) {
                    Str255 s;
                    GetIndString(s, id, k);
                }
            if (type == FourCC("STR "))
                (void)GetString(id); // Ignored: only the bounds checks matter here.
            ReleaseResource(h);
        }
    }
    CloseResFile(refNum);
    return 0;
}
