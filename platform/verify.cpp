/*
 * Reports a broken contract on stderr and aborts; the liveness check gets there only with
 * assertions on.
 */
#include "platform/verify.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform {

void VerifyFailed(char const* what, char const* file, int line)
{
    std::fprintf(stderr, "%s:%d: broken contract: %s\n", file, line, what);
    // abort need not flush open streams.
    std::fflush(stderr);
    std::abort();
}

bool VerifyLive(void const* object, bool live, char const* call, char const* kind)
{
    if (object == nullptr)
        return false;
    if (live)
        return true;
    std::string const what = std::string(call) + ": not a live " + kind;
    // The file and line reported are this one's, so only call identifies the caller.
    return BRELM_VERIFY(false, what.c_str());
}

}
