// Not part of any test binary: the build check compiles it to show that the log calls are
// checked as printf formats, so outside text passed as the format does not build.

#include "shell/lg_log.h"

void LogWhatTheServerSaid(WindowRef log, char const* serverText)
{
#ifdef BRELM_FORMAT_MISUSE
    LgLogServerMsg(log, serverText);
#else
    LgLogServerMsg(log, "%s", serverText);
#endif
}
