// The status sample's world clock: each window asks its world for the time with the post
// "clock" and shows the answer beside the user count, asking again once a minute.

#include "plugins/include/brm_plugin.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

struct ClockRec {
    brelm_api* api = nullptr;
    std::string time;     // The world's last answer.
    uint32_t askedAt = 0; // TickCount of the last question.
    bool asked = false;
};

std::map<BrmRefCon, ClockRec>& Clocks()
{
    static std::map<BrmRefCon, ClockRec> clocks;
    return clocks;
}

uint32_t ClockReply(void* reply, int32_t, BrmRefCon refcon)
{
    auto it = Clocks().find(refcon);
    if (it == Clocks().end() || !reply)
        return 0;
    it->second.time.assign(static_cast<char const*>(reply), strnlen(static_cast<char const*>(reply), 31));
    // The status line shows it at once; the status space at its next drawing.
    std::string const line = "World time " + it->second.time;
    it->second.api->DVBR_StatusMsg(line.c_str(), 0);
    return 0;
}

void Ask(BrmRefCon refcon, ClockRec& c)
{
    // Not connected yet: asked again at the next drawing.
    if (c.api->DVBR_SendPost("clock", 0, nullptr, ClockReply, refcon) != 0)
        return;
    c.asked = true;
    c.askedAt = c.api->DVF_TickCount();
}

}

void StatusClockOpen(BrmRefCon refcon, brelm_api* api)
{
    Clocks()[refcon].api = api;
}

void StatusClockClose(BrmRefCon refcon)
{
    Clocks().erase(refcon);
}

// The clock's text for the window ("" until the world answered); asks when a minute has passed.
std::string StatusClockText(BrmRefCon refcon)
{
    auto it = Clocks().find(refcon);
    if (it == Clocks().end())
        return {};
    ClockRec& c = it->second;
    if (!c.asked || c.api->DVF_TickCount() - c.askedAt > 60 * 60)
        Ask(refcon, c);
    return c.time;
}
