#pragma once
// The event wait's inside, shared by the event queue and the platform core.

#include "platform/backend/backend.h"

#include <chrono>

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
// When tick begins (now for a tick that has begun). Always the same moment for the same tick,
// so a module setting its next deadline again on every pass sets one deadline, not a cloud.
std::chrono::steady_clock::time_point EvTickStart(UInt32 tick);
// Whether a deadline is set for the moment tick begins (within a tick's length before it, as a
// test clock moves that moment along with the real one). Tests look with it at what a module
// asked for, without waiting for it.
bool EvDeadlineAtTick(UInt32 tick);
// Ends the watcher thread (the platform shuts down).
void EvStopWatcher();
// A quit signal came (called from the signal handler: it only writes to a descriptor every wait
// watches, so the wait in progress ends at once). False when waits cannot be ended so, and must
// then be taken in short slices that look at the quit flag.
void EvSignalWake();
bool EvSignalWakes();
// The quit flag went down again: the descriptor no longer ends waits.
void EvSignalClear();

}
