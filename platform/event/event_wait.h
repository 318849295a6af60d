#pragma once
// The event wait's inside, shared by the event queue and the platform core.

#include "platform/backend/backend.h"

namespace platform {

// The wait a call asking for timeoutMs may take: bounded by pending work (1 ms), the earliest
// deadline, the wait limit, and a watched descriptor that is ready already (1 ms). *bounded
// tells whether one of those shortened it (the wait then ends as a wake, not a time-out).
int EvBoundWait(int timeoutMs, bool* bounded);
// Around the backend's wait: the watcher polls the watched descriptors and wakes the backend.
// Ending a bounded wait (armed or not) drops the deadlines that came and tells whether something
// woke it.
void EvArmWatcher(Backend* backend);
bool EvEndWait(bool armed);
// True once WakeWait (or a ready descriptor) asked the current wait to end.
bool EvWakeRequested();
// The backend WakeWait wakes (null while none is open).
void EvSetBackend(Backend* backend);
// Ends the watcher thread (the platform shuts down).
void EvStopWatcher();

}
