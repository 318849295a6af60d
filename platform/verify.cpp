#include "platform/verify.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

void VerifyFailed(char const* what, char const* file, int line)
{
    std::fprintf(stderr, "%s:%d: broken contract: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

}
