// Feeds arbitrary bytes to the resource table reader as a fresh table on top of the chain, then
// looks things up in it and reads string lists and error-text tables through the bounded readers.

#include "platform/memory/memory.h"
#include "platform/resource/resource.h"
#include "shell/dvf_errors.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::vector<uint8_t> table(data, data + size); // Owned for the time it is open.
    int16_t refNum = 0;
    if (platform::OpenResourceData(table.data(), table.size(), &refNum) != noErr)
        return 0;
    ResType const types[] = { FourCC("STR#"), FourCC("STR "), FourCC("TEST"), FourCC("MENU"), FourCC("ERTX") };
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
            if (type == FourCC("ERTX")) {
                // The table's own module, asked for a code taken from its data and for a few others.
                uint32_t module = uint16_t(id - kErtxBaseID);
                int16_t codes[3] = { -43, 1, 0 };
                if (GetHandleSize(h) >= 4)
                    std::memcpy(&codes[2], *h + 2, 2);
                for (int16_t code : codes) {
                    char desc[kErrorDescSize];
                    GetErrorDesc(desc, (module << 16) | uint16_t(code));
                }
            }
            ReleaseResource(h);
        }
    }
    CloseResFile(refNum);
    return 0;
}
