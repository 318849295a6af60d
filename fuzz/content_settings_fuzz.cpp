// Arbitrary stored content-settings values (any length, any bytes): only exactly 44 bytes are
// taken, and what is taken has a terminated password.

#include "shell/ma_prefs.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    PfContentSettingRec out {};
    std::memset(&out, 0xEE, sizeof out);
    PfContentSettingRec const untouched = out;
    bool taken = shell::PfDecodeContent(size ? data : nullptr, long(size), &out);
    if (taken && size != 44)
        abort();
    if (!taken && std::memcmp(&out, &untouched, sizeof out) != 0)
        abort();
    if (taken && strnlen(out.password, sizeof out.password) == sizeof out.password)
        abort();
    return 0;
}
