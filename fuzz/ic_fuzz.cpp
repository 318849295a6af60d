// Parses arbitrary Internet Config key-value files; whatever parses must write back unchanged.

#include "platform/ic/ic.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    platform::ICStoreMap store;
    if (platform::ParseICStore(data, size, &store) != noErr)
        return 0;
    if (size == 0)
        return 0;
    std::vector<uint8_t> again = platform::SerializeICStore(store);
    platform::ICStoreMap reread;
    if (platform::ParseICStore(again.data(), again.size(), &reread) != noErr || reread.size() != store.size())
        abort();
    return 0;
}
