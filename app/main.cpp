// The program's entry: start-up, the event loop and shutdown live in the application module.
#include "app/ma_main.h"

// In a sanitizer build (make run uses one), leaks inside the desktop's own libraries are not ours
// to mend and would end every run with a page of reports; a leak in our own code still shows.
// Other builds never call these.
extern "C" char const* __lsan_default_suppressions()
{
    return "leak:libSDL2\nleak:libfontconfig\nleak:libdbus\nleak:libX11\nleak:libxcb\nleak:libEGL\nleak:libGLX\n"
           "leak:libGL.so\nleak:libgallium\nleak:dri\nleak:libglapi\nleak:libLLVM\nleak:libespeak-ng\n"
           "leak:libpulse\nleak:libasound\nleak:libpipewire\nleak:libwayland\n";
}

extern "C" char const* __lsan_default_options()
{
    return "print_suppressions=0";
}

int main(int argc, char** argv)
{
    return MaMain(argc, argv);
}
