#pragma once
// The application's resource table, compiled from resources/*.rsrc at build time.

#include "platform/mac_types.h"
#include "platform/mac_errors.h"

namespace platform {

// Registers the compiled table with the resource manager as the application's resource file.
// Start-up calls it first thing; tests that read resources call it too. Calling it again does
// nothing. noErr, or mapReadErr when the table is damaged.
[[nodiscard]] OSErr LoadAppResources();

}
