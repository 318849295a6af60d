// Download progress on the status line of the chat window a request names.

#include "chat/cw_download.h"

#include "chat/cw_room.h"
#include "chat/cw_status.h"
#include "chat/cw_window.h"
#include "platform/pstring.h"

#include <cstdio>

void cwDnldStatus(uintptr_t request, uint32_t received, uint32_t total)
{
    // The window may have closed while its download ran: only an open one is used.
    CwInfoHdl open = chat::RequestWindow(reinterpret_cast<CwDnldReqRec const*>(request));
    if (!open)
        return;
    char got[kCwSizeStrLen], all[kCwSizeStrLen], text[2 * kCwSizeStrLen + 20];
    std::snprintf(text, sizeof text, "Downloading: %s of %s", cwSizeStr(got, received), cwSizeStr(all, total));
    Str255 status;
    platform::ToPascal(text, status);
    CwSetStatus((*open)->window, status, false);
}
