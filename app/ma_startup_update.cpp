// The wait for the update notice during start-up: only the cache idles while it runs, Ctrl-period
// gives it up, and so does a time limit, so that a server that never answers cannot hold start-up.
#include "app/ma_internal.h"
#include "app/up_update.h"
#include "shell/ma_services.h"

#include "net/ca_cache.h"
#include "platform/event/event.h"
#include "platform/memory/memory.h"
#include "platform/pstring.h"
#include "platform/resource/resource.h"
#include "shell/dvf_framework.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <poll.h>

namespace {

// The longest round of the wait: the keys and the quit flag are read between rounds.
constexpr int kMaUpdateRoundMs = 50;

// Either Command key (Ctrl on the desktop) with the period.
bool maCancelKeysHeld()
{
    KeyMap keys {};
    GetKeys(keys); // Reads the backend's input first: the wait dispatches no events.
    auto const* bytes = reinterpret_cast<uint8_t const*>(keys);
    auto down = [&](uint8_t code) { return ((bytes[code >> 3] >> (code & 7)) & 1) != 0; };
    constexpr uint8_t kRightCommand = 0x36;
    return (down(kVK_Command) || down(kRightCommand)) && down(kVK_ANSI_Period);
}

}

namespace shell {

std::string MaUpdateURL()
{
    return MaGetWebBase() + kMaUpdatePath;
}

int16_t MaCheckForUpdate()
{
    MaUpdtChkHdl record = MaNewUpdateCheck();
    if (!record)
        return 0;
    std::string url = MaUpdateURL();
    if (CaOpen(kDlProp, url.c_str(), nullptr, maUpdtChkCmplt, nullptr, nullptr, reinterpret_cast<uintptr_t>(record), nullptr,
            nullptr, false, false)
        != noErr) {
        DisposeHandle(reinterpret_cast<Handle>(record));
        return 0;
    }
    MaUpdtChkRec result {};
    if (MaAwaitUpdateCheck(record, kMaUpdateWaitLimitMs, &result) != MaUpdateWait::Done || result.ref == 0)
        return 0;
    int16_t answer = 0;
    auto ref = CaRef(result.ref);
    if (uint32_t size = CaGetFileSize(ref); result.error == 0 && size > 0) {
        if (Handle notice = NewHandle(Size(size) + 1)) {
            auto length = int32_t(size);
            HLock(notice);
            if (CaRead(ref, *notice, &length) == noErr) {
                (*notice)[length] = 0;
            } else {
                (*notice)[0] = 0;
            }
            HUnlock(notice);
            // The entry closes first: the dialog may wait long for the user.
            CaClose(ref);
            answer = UpOpen(notice);
            DisposeHandle(notice);
            return answer;
        }
    }
    CaClose(ref);
    return answer;
}

MaUpdtChkHdl MaNewUpdateCheck()
{
    return reinterpret_cast<MaUpdtChkHdl>(NewHandleClear(Size(sizeof(MaUpdtChkRec))));
}

MaUpdateWait MaAwaitUpdateCheck(MaUpdtChkHdl record, int limitMs, MaUpdtChkRec* result)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        // Only the cache idles: it is what calls the completion.
        CaIdle();
        if ((**record).done) {
            *result = **record;
            DisposeHandle(reinterpret_cast<Handle>(record));
            return MaUpdateWait::Done;
        }
        MaUpdateWait gaveUp = MaUpdateWait::Done;
        if (maCancelKeysHeld() || platform::QuitSignalled())
            gaveUp = MaUpdateWait::Cancelled;
        else if (std::chrono::steady_clock::now() >= deadline)
            gaveUp = MaUpdateWait::TimedOut;
        if (gaveUp != MaUpdateWait::Done) {
            // The request is still out and its completion may come later: the record stays for
            // it, marked, and the completion frees it.
            (**record).abandoned = 1;
            return gaveUp;
        }
        // The round sleeps on the cache's completion descriptor itself: the transfer's end wakes
        // this thread directly, not through the event wait's watcher and the backend. It ends
        // there, at the deadline, or after a short round, when the keys are read again.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (int fd = CaWakeFd(); fd >= 0) {
            pollfd ready { fd, POLLIN, 0 };
            int round = int(std::clamp<long long>(left, 1, kMaUpdateRoundMs));
            if (poll(&ready, 1, round) < 0 && errno != EINTR)
                (void)platform::PumpInput(round); // Ignored: as below.
        } else {
            // Without the descriptor the event wait bounds the round (the cache's tick).
            (void)platform::PumpInput(int(std::clamp<long long>(left, 1, kMaUpdateWaitLimitMs))); // Ignored: the keys are read next round.
        }
    }
}

}

uint32_t maUpdtChkCmplt(uint32_t ref, uintptr_t refcon, Boolean done, Boolean, int32_t error, char const*)
{
    auto record = reinterpret_cast<shell::MaUpdtChkHdl>(refcon);
    // The cache may first hand out an older copy while it asks the server again: the answer
    // comes later, and the older copy is closed unread.
    if (!done || !record) {
        CaClose(CaRef(ref));
        return 0;
    }
    if ((**record).abandoned) {
        // Start-up gave up waiting: nobody reads the notice now.
        CaClose(CaRef(ref));
        DisposeHandle(reinterpret_cast<Handle>(record));
        return 0;
    }
    (**record).ref = ref;
    (**record).error = uint32_t(error);
    (**record).done = 1;
    return 0;
}
