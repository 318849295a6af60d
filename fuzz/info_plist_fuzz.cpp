// A bundle's Info.plist as a stranger may have written it. Nothing may crash, read out of bounds,
// reach the network or expand entities; a document taken as valid names a plain executable or none
// the loader would use.

#include "platform/bundle/bundle.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    platform::BundleInfoRec info;
    OSErr err = platform::ParseInfoPlist(data, size, "BrelmPlugin", &info);
    if (err != noErr && (!info.name.empty() || !info.executable.empty() || info.hasKey))
        std::abort();
    if (info.name.size() > size || info.webDescription.size() > size || info.executable.size() > size)
        std::abort();
    return 0;
}
