/*
 * Records one pthread as the main one and answers identity queries by comparing the caller with
 * it.
 */
#include "platform/thread/thread.h"

#include <atomic>
#include <pthread.h>
#include <sched.h>

namespace {

std::atomic<bool> thMarked { false };
pthread_t thMain {};

}

OSErr YieldToAnyThread()
{
    sched_yield();
    return noErr;
}

// Threads other than the main one all get 3, so the ID cannot tell them apart.
OSErr GetCurrentThread(ThreadID* thread)
{
    if (!thread)
        return paramErr;
    *thread = platform::IsMainThread() ? kApplicationThreadID : kApplicationThreadID + 1;
    return noErr;
}

namespace platform {

void MarkMainThread()
{
    thMain = pthread_self();
    // Set after thMain, so a thread that sees the flag also sees the stored handle.
    thMarked = true;
}

bool IsMainThread()
{
    return !thMarked || pthread_equal(thMain, pthread_self());
}

}
