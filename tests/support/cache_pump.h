#pragma once
// Runs the download cache's idle, waiting on its descriptor between passes, until pred holds or
// timeoutMs pass (false then). For tests and benchmarks that wait for downloads to be delivered.

#include "net/ca_cache.h"

#include <chrono>
#include <poll.h>

namespace testsupport {

template <typename Pred>
bool PumpCacheUntil(Pred pred, int timeoutMs = 10000)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        CaIdle();
        pollfd fd { CaWakeFd(), POLLIN, 0 };
        poll(&fd, 1, 5);
    }
    return true;
}

}
