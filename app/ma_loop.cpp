// The main loop: one pass is the low-memory check, the idle calls, at most one event, and its
// routing.
#include "app/ma_main.h"

#include "chat/cw_connect.h"
#include "chat/cw_window.h"
#include "net/ca_cache.h"

#include "platform/dialog/dialog.h"
#include "platform/event/event.h"
#include "platform/memory/memory.h"
#include "platform/thread/thread.h"
#include "platform/window/window.h"
#include "shell/dvf_errors.h"
#include "shell/dvf_framework.h"
#include "app/ma_internal.h"
#include "shell/ma_menus.h"
#include "shell/win_tracking.h"

#include <cstdio>
#include <exception>

namespace {

// Seconds. Every module with timed work sets its deadline (carets, balloons, spot timers, pulses,
// animations, downloads, check-ins, plugins taking idle calls) or has a descriptor watched, so
// this is only a backstop for a deadline somebody forgot.
constexpr EventTimeout kMaIdleWait = 5.0;

bool g_lowMemStanding = false; // The low-memory alert was shown and memory has not risen since.
bool g_exceptionAlertShown = false;

// The low-memory alert's filter: Return or Enter (without Command) is the OK button; null events
// give the processor away.
Boolean maFilter(DialogRef, EventRecord* event, DialogItemIndex* itemHit)
{
    if (event->what == nullEvent) {
        (void)YieldToAnyThread(); // Ignored: always noErr.
        return false;
    }
    if ((event->what == keyDown || event->what == autoKey) && !(event->modifiers & cmdKey)) {
        uint8_t ch = uint8_t(event->message & charCodeMask);
        if (IsConfirmKey(ch)) {
            *itemHit = 1;
            return true;
        }
    }
    return false;
}

template<typename F>
void maGuarded(char const* what, F&& f)
{
    try {
        f();
    } catch (std::exception const& e) {
        MaLogException(what, e.what());
    } catch (...) {
        MaLogException(what, nullptr);
    }
}

bool maIsQuitCommand(EventRef ref)
{
    if (GetEventClass(ref) != kEventClassCommand || GetEventKind(ref) != kEventCommandProcess)
        return false;
    HICommand command {};
    if (GetEventParameter(ref, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr, &command)
        != noErr)
        return false;
    return command.commandID == kHICommandQuit;
}

void maRouteEvent(StatusRec* status, EventRef ref, EventRecord* record)
{
    Boolean handled = false;
    if (ref) {
        if (maIsQuitCommand(ref)) {
            status->quit = 1;
            handled = true;
        } else if (gWinTracking) {
            (void)gWinTracking->ProcessEventRef(ref, &handled); // Ignored: handled says it all.
        }
    }
    // A menu choice (menu and item, 0 for none) goes to the command map; nothing chosen only
    // unhighlights the bar.
    auto choose = [&](int32_t choice) {
        if (choice)
            menuBar(uint32_t(choice), status);
        else
            HiliteMenu(0);
        handled = true;
    };
    if (!handled) {
        switch (record->what) {
        case mouseDown: {
            WindowRef window = nullptr;
            if (FindWindow(record->where, &window) == inMenuBar) {
                shell::MaAdjustWindowCommands();
                choose(MenuSelect(record->where));
            }
            break;
        }
        case keyDown:
            if (record->modifiers & cmdKey) {
                shell::MaAdjustWindowCommands();
                choose(MenuKey(CharParameter(record->message & charCodeMask)));
            }
            break;
        case autoKey:
            if (record->modifiers & cmdKey)
                handled = true; // Repeated Command keys are dropped.
            break;
        case kHighLevelEvent:
            (void)AEProcessAppleEvent(record); // Ignored: each handler reports its own failures.
            shell::MaClearPendingError();
            handled = true;
            break;
        default:
            break;
        }
    }
    if (!handled && gWinTracking)
        (void)gWinTracking->ProcessEvent(record, &handled); // Ignored: the handlers' own result.
    if (ref && !handled)
        (void)SendEventToEventTarget(ref, GetEventDispatcherTarget()); // Ignored: nobody else handles it.
}

}

void MaLogException(char const* text, char const* detail)
{
    // Standard error always has it; a chat window's log when one is active, else one alert a run.
    if (detail && *detail)
        std::fprintf(stderr, "%s: %s\n", text, detail);
    else
        std::fprintf(stderr, "%s\n", text);
    if (WindowRef window = CwActive()) {
        CwLogError(window, text, 0);
    } else if (!g_exceptionAlertShown) {
        g_exceptionAlertShown = true;
        DisplayErrorStr(0, 0, text);
    }
}

namespace {

uint32_t g_postedChoice = 0; // A menu choice of the script's, waiting for its turn (0: none).

}

void shell::MaPostMenuChoice(uint32_t menuResult)
{
    g_postedChoice = menuResult;
}

void MaLoopPass(StatusRec* status)
{
    // One alert for each drop of free memory to the limit or below.
    if (FreeMem() <= kMaLowMemLimit) {
        if (!g_lowMemStanding) {
            g_lowMemStanding = true;
            (void)CautionAlert(kMaLowMemAlertID, maFilter); // Ignored: the alert has one button.
        }
    } else {
        g_lowMemStanding = false;
    }

    (void)YieldToAnyThread(); // Ignored: always noErr.

    // The cache, then every window's null handler.
    maGuarded("Exception during idle processing", [] {
        CaIdle();
        if (gWinTracking)
            gWinTracking->IdleProcessing();
    });

    // At most one event. A pass with work left (pending work, a deadline now) waits a
    // millisecond at most; an idle one sleeps until input, a watched descriptor, a wake or the
    // next deadline, and at most kMaIdleWait. Apple events posted since the last pass (a URL
    // handed over by a second copy, a quit signal) join the event queue first.
    platform::AEDeliverPending();
    EventRef ref = nullptr;
    EventRecord record {};
    record.what = nullEvent;
    try {
        if (ReceiveNextEvent(0, nullptr, kMaIdleWait, true, &ref) == noErr && ref) {
            if (!ConvertEventRefToEventRecord(ref, &record))
                record.what = nullEvent;
        } else {
            ref = nullptr;
        }
    } catch (...) {
        if (ref)
            ReleaseEvent(ref);
        ref = nullptr;
        record = EventRecord {};
    }

    // The event goes to its window or the application, guarded.
    maGuarded("Exception during event processing", [&] { maRouteEvent(status, ref, &record); });
    if (ref)
        ReleaseEvent(ref);
    CheckDisposeQue();
    // Worlds that asked for a name and password during the heartbeats get their prompt here, in
    // the loop itself, where the prompt's own loop re-enters no handler.
    maGuarded("Exception during event processing", [] { CwRunAuthPrompts(); });
    if (uint32_t choice = g_postedChoice) {
        g_postedChoice = 0;
        maGuarded("Exception during event processing", [&] { menuBar(choice, status); });
    }

    // A quit not yet confirmed asks first; a cancelled one is withdrawn.
    if (status->quit && !status->quitConfirmed && maTerminate(status))
        status->quit = 0;
}

uint64_t MaRunLoop(StatusRec* status, uint64_t maxPasses)
{
    uint64_t passes = 0;
    while (!status->quit && (maxPasses == 0 || passes < maxPasses)) {
        MaLoopPass(status);
        ++passes;
    }
    return passes;
}

namespace shell {

void MaResetLoopState()
{
    g_lowMemStanding = false;
    g_exceptionAlertShown = false;
}

}
