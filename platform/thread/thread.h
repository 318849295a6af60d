#pragma once
// The thread calls of the toolbox that the program makes. The program's own threads are POSIX
// threads (see the framework's DVF_CreateThread); the toolbox's cooperative threads are not used,
// so YieldToAnyThread only gives the processor away for a moment.

#include "platform/mac_types.h"
#include "platform/mac_errors.h"

using ThreadID = uint32_t;
constexpr ThreadID kNoThreadID = 0;
constexpr ThreadID kCurrentThreadID = 1;
constexpr ThreadID kApplicationThreadID = 2;

// Yields the processor (sched_yield); always noErr.
OSErr YieldToAnyThread();
OSErr GetCurrentThread(ThreadID* thread);

namespace platform {

// True on the thread that first called MarkMainThread (start-up does, before anything else);
// before that call every thread counts as the main one.
void MarkMainThread();
bool IsMainThread();

}
