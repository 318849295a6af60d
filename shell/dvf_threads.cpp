// Recursive framework mutexes, the memory mutex and the thread starter.

#include "shell/dvf_framework.h"
#include "platform/memory/memory.h"

#include <cerrno>
#include <cstring>
#include <sched.h>

pthread_mutex_t* gMemSemaphore = nullptr;
MemDisposeRec memDisposeQue[kMemDisposeSlots];
ThreadScheduleRec ThreadSchedule;

DVF_Semaphore DVF_CreateSemaphore(char const*)
{
    auto* mutex = reinterpret_cast<pthread_mutex_t*>(NewPtrClear(Size(sizeof(pthread_mutex_t))));
    if (!mutex)
        throw dv_exception("Creating mutex", MemError());
    pthread_mutexattr_t attr;
    int err = pthread_mutexattr_init(&attr);
    if (err == 0) {
        // Recursive, so a thread that holds the mutex may take it again; it must release it as
        // many times as it took it.
        err = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        if (err == 0)
            err = pthread_mutex_init(mutex, &attr);
        // An initialised mutex no longer depends on its attributes, so they are destroyed whether
        // or not that step succeeded.
        pthread_mutexattr_destroy(&attr);
    }
    if (err != 0) {
        DisposePtr(reinterpret_cast<Ptr>(mutex));
        throw dv_exception("Creating mutex", err);
    }
    return mutex;
}

void DVF_WaitSemaphore(DVF_Semaphore mutex)
{
    // A null mutex is skipped here and in DVF_ReleaseSemaphore, so DVF_Memset also works before
    // DVF_Meminit, just without a lock.
    if (mutex)
        pthread_mutex_lock(mutex);
}

void DVF_ReleaseSemaphore(DVF_Semaphore mutex)
{
    if (mutex)
        pthread_mutex_unlock(mutex);
}

void DVF_DeleteSemaphore(DVF_Semaphore mutex)
{
    if (!mutex)
        return;
    // No thread may hold or wait for the mutex now; its memory is freed right after.
    pthread_mutex_destroy(mutex);
    DisposePtr(reinterpret_cast<Ptr>(mutex));
}

bool DVF_TrySemaphore(DVF_Semaphore mutex)
{
    // A null mutex gives false, whereas DVF_WaitSemaphore returns as if it had succeeded. Only
    // after true may the caller release it.
    return mutex && pthread_mutex_trylock(mutex) == 0;
}

pthread_t DVF_CreateThread(void* (*routine)(void*), void* argument)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return 0;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread {};
    int err = pthread_create(&thread, &attr, routine, argument);
    pthread_attr_destroy(&attr);
    // The thread is detached and may already have ended, so the id tells only that it was started.
    return err == 0 ? thread : 0;
}

void DVF_DestroyThread(pthread_t) { }

void DVF_YieldThread()
{
    sched_yield();
}

void DVF_Meminit()
{
    // The test itself takes no lock, so the first call must come before other threads exist.
    if (!gMemSemaphore)
        gMemSemaphore = DVF_CreateSemaphore("gMemSemaphore");
}

void DVF_Memset(void* dst, int value, size_t size)
{
    platform::SemaphoreLock lock(gMemSemaphore);
    std::memset(dst, value, size);
}

uint32_t DVFResizeHandle(Handle h, int32_t size)
{
    SetHandleSize(h, size);
    // MemError describes the latest memory call, so it is read before GetHandleSize.
    if (OSErr err = MemError(); err != noErr)
        return DVF_ErRegister(-1, err);
    if (GetHandleSize(h) != size)
        return DVF_ErRegister(-1, memFullErr);
    return 0;
}

void InitMemDispose()
{
    for (auto& slot : memDisposeQue)
        slot = {};
}

void CheckDisposeQue()
{
    for (auto& slot : memDisposeQue) {
        if (!slot.block)
            continue;
        if (slot.isHandle)
            DisposeHandle(static_cast<Handle>(slot.block));
        else
            DisposePtr(static_cast<Ptr>(slot.block));
        // Clearing the slot keeps the next pass from disposing of the same block again.
        slot = {};
    }
}

void InitThreadScheduler()
{
    ThreadSchedule = {};
}
