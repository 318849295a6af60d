// Feeds arbitrary bytes as an asset file: the header, the map, the favourites, each prop's data
// and its conversion into a prop record, which must then pass the record's own checks.

#include "platform/memory/memory.h"
#include "props/pi_import.h"
#include "props/pm_record.h"
#include "resources/app_resources.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    // The asset colour table comes from the resources.
    static bool const ready = platform::LoadAppResources() == noErr;
    if (!ready)
        return 0;
    props::AsAsset asset = nullptr;
    if (props::AsOpenBytes(std::vector<uint8_t>(data, data + size), &asset) != noErr)
        return 0;
    int const count = props::AsNumProps(asset);
    for (int n = 0; n < count && n < 64; ++n) {
        Handle record = nullptr;
        if (props::piConvertToBrelm(asset, n, &record) == noErr) {
            PmHostToProp(record);
            if (PmCheckRecord(reinterpret_cast<uint8_t const*>(*record), size_t(GetHandleSize(record)), false) != noErr)
                std::abort(); // A converted prop is a sound record.
            DisposeHandle(record);
        }
    }
    props::AsClose(asset);
    return 0;
}
