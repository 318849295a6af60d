// The Apple-event handlers: open application, quit, open a URL, show the preferences.
#include "app/ma_main.h"
#include "app/pf_window.h"

#include "chat/cw_connect.h"
#include "chat/cw_window.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct HandlerEntryRec {
    AEEventClass eventClass;
    AEEventID eventID;
    AEEventHandlerUPP handler;
};

constexpr HandlerEntryRec maAEHandlers[] = {
    { kCoreEventClass, kAEOpenApplication, maHandleOpenApp },
    { kCoreEventClass, kAEQuitApplication, MaHandleQuit },
    { kInternetEventClass, kAEGetURL, MaHandleURL },
    { kCoreEventClass, kAEShowPreferences, MaHandlePrefs },
};

// A URL that is not opened is said so in the active chat window's log, else on standard error.
void maURLNotOpened(std::string const& what)
{
    std::string const line = "*** The URL was not opened: " + what;
    if (WindowRef window = CwActive())
        CwLogErrMessage(window, line.c_str());
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

}

int16_t const maNumAEHandlers = int16_t(sizeof maAEHandlers / sizeof maAEHandlers[0]);

OSErr maBuildAETable(StatusRec* status)
{
    OSErr err = noErr;
    for (HandlerEntryRec const& h : maAEHandlers)
        err = AEInstallEventHandler(h.eventClass, h.eventID, h.handler, status, false);
    return err;
}

OSErr maCheckAEParams(AppleEvent const* event)
{
    DescType type = 0;
    Size size = 0;
    OSErr err = AEGetAttributePtr(event, keyMissedKeywordAttr, typeWildCard, &type, nullptr, 0, &size);
    if (err == noErr)
        return errAEParamMissed;
    if (err == errAEDescNotFound)
        return noErr;
    return err;
}

OSErr maHandleOpenApp(AppleEvent const* event, AppleEvent*, void*)
{
    return maCheckAEParams(event);
}

OSErr MaHandleQuit(AppleEvent const* event, AppleEvent*, void* refcon)
{
    if (OSErr err = maCheckAEParams(event); err != noErr)
        return err;
    auto* status = static_cast<StatusRec*>(refcon);
    if (maTerminate(status))
        return userCanceledErr;
    status->quit = 1;
    status->quitConfirmed = 1;
    return noErr;
}

OSErr MaHandleURL(AppleEvent const* event, AppleEvent*, void*)
{
    char url[kMaURLBufferSize];
    DescType type = 0;
    Size size = 0;
    OSErr err = AEGetParamPtr(event, keyDirectObject, typeChar, &type, url, Size(sizeof url - 1), &size);
    if (err != noErr)
        return err;
    // The text comes from another process: one that does not fit the buffer with its terminator
    // is refused whole rather than cut into a different URL.
    if (size < 0 || size_t(size) >= sizeof url) {
        maURLNotOpened("it is longer than " + std::to_string(sizeof url - 1) + " bytes");
        return paramErr;
    }
    url[size] = 0;
    MaOpenWorldURL(url);
    return noErr;
}

void MaOpenWorldURL(char const* url)
{
    // Opened in the active chat window, or a new one when none is open.
    WindowRef window = CwActive();
    if (!window) {
        if (OSErr openErr = CwOpen(); openErr != noErr) {
            MaDisplayError(0, 0, openErr);
            return;
        }
        window = CwActive();
    }
    (void)CwOpenConnection(window, url); // Ignored: it reports its own failures.
}

OSErr MaHandlePrefs(AppleEvent const*, AppleEvent*, void*)
{
    return PfOpen(CwActive());
}

bool maTerminate(StatusRec*)
{
    return false;
}
