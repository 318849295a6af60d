// Cookie values: percent-decoding and the name/url pairs, then the ranking that takes them.

#include "cookie_prefs.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    PrefsCls& prefs = FuzzCookiePrefs();
    std::string value(reinterpret_cast<char const*>(data), size);
    prefs.decodeCookie(value.c_str());
    FuzzCheckCookieWorld(prefs);
    if (prefs.ProcessCookie(prefs.getNewestCookieTime() + 1, value.c_str()))
        FuzzCheckCookieWorld(prefs, true);
    return 0;
}
