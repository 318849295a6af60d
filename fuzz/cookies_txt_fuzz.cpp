// Firefox text cookie stores ("cookies.txt"): tab-separated lines of any shape.

#include "cookie_prefs.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    PrefsCls& prefs = FuzzCookiePrefs();
    FuzzCheckTaken(prefs, [&] { prefs.parseMozillaTabbed(reinterpret_cast<char const*>(data), size); });
    return 0;
}
