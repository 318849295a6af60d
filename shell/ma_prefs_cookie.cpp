// The default world from the browsers' cookies.

#include "shell/ma_prefs.h"

// FIXME: the search of the browsers' cookie stores comes with the default-world lookup; until
// then no cookie is found and the factory world is the loopback demo world.
bool PrefsCls::pfGetCookie()
{
    return m_newestCookieTime != 0;
}
