// The event queue: raw input from the backend becomes classic events (and the Carbon refs of the
// wheel and the quit command); the wait calls hand them out in the toolbox's order, with the
// window manager's activate and update events.

#include "platform/event/event.h"
#include "platform/event/event_wait.h"

#include "platform/backend/backend.h"
#include "platform/qd/qd.h"
#include "platform/text/text.h"
#include "platform/thread/thread.h"
#include "platform/verify.h"
#include "platform/window/wm_internal.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <deque>

namespace platform {
uint8_t MacKeyCodeForChar(uint8_t ch);
}

namespace {

using platform::InputKind;
using platform::InputRec;

// One queued event: a classic one, or a ref-only one (wheel, quit command).
struct QueuedRec {
    UInt32 eventClass { kEventClassClassic };
    UInt32 eventKind { 0 };
    EventRecord rec {};
    EventMouseWheelAxis axis { 0 };
    SInt32 delta { 0 };
    UInt32 command { 0 };
    // A mouse-down standing for what the desktop did to a window (moved, resized or closed it):
    // the tracking call the program answers it with returns at once with that outcome.
    WindowRef report { nullptr };
    WindowPartCode reportPart { 0 };
};

// The queue is bounded like the toolbox's: when full, the oldest event goes.
constexpr size_t kMaxQueued = 256;

std::deque<QueuedRec> g_queue;
Point g_mouse {};
bool g_button = false;
uint16_t g_inputMods = 0;
uint8_t g_keys[16] {};
platform::WaitHookProc g_waitHook = nullptr;
bool g_inHook = false;
WindowRef g_takenReport = nullptr;     // The desktop's report last handed out, until tracked.
WindowPartCode g_takenReportPart = 0;
bool g_lastWaitWoken = false; // The last PumpInput ended without input, by a wake.
std::chrono::steady_clock::time_point g_tickZero = std::chrono::steady_clock::now();
// What a test set as the clock (SetTestClock).
platform::TestClockRec g_testClock;

// A key-down whose character comes with the text input that follows it.
struct PendingKey {
    bool valid { false };
    EventKind what { keyDown };
    uint8_t keyCode { 0 };
    EventModifiers mods { 0 };
    UInt32 when { 0 };
};
PendingKey g_pendingKey;
bool g_dropNextText = false; // The key-down already gave its character (Command or Option held).

// The Carbon ref behind an EventRef.
struct EventRefRec {
    int refCount { 1 };
    QueuedRec q;
    WindowRef window { nullptr };
};

EventModifiers CurrentModifiers()
{
    EventModifiers m = platform::ModifiersFromInput(g_inputMods);
    if (!g_button)
        m |= btnState;
    return m;
}

void Push(QueuedRec const& q)
{
    if (g_queue.size() >= kMaxQueued)
        g_queue.pop_front();
    g_queue.push_back(q);
}

void PushClassic(EventKind what, uintptr_t message, Point where, EventModifiers mods)
{
    QueuedRec q;
    q.rec = EventRecord { what, message, TickCount(), where, mods };
    Push(q);
}

void SetKey(uint8_t code, bool down)
{
    if (code >= 128)
        return;
    if (down)
        g_keys[code >> 3] |= uint8_t(1u << (code & 7));
    else
        g_keys[code >> 3] &= uint8_t(~(1u << (code & 7)));
}

bool IsModifierKey(uint16_t sc) { return sc >= 224 && sc <= 231; }

void FlushPendingKey()
{
    if (!g_pendingKey.valid)
        return;
    // No text came: the key types nothing (a dead key, an unmapped key).
    g_pendingKey.valid = false;
}

void TakeInput(InputRec const& in)
{
    switch (in.kind) {
    case InputKind::None:
        break;
    case InputKind::MouseMove:
        g_mouse = in.where;
        g_inputMods = in.mods;
        platform::WmMouseMoved(g_mouse); // Frames under the mouse show it without a click.
        break;
    case InputKind::MouseDown:
    case InputKind::MouseUp: {
        FlushPendingKey();
        g_mouse = in.where;
        g_inputMods = in.mods;
        g_button = in.kind == InputKind::MouseDown;
        EventModifiers mods = CurrentModifiers();
        if (in.button == 3)
            mods |= controlKey; // The secondary button is a Control-click.
        PushClassic(g_button ? mouseDown : mouseUp, 0, in.where, mods);
        break;
    }
    case InputKind::KeyDown: {
        FlushPendingKey();
        g_inputMods = in.mods;
        uint8_t code = platform::MacKeyCodeFromScancode(in.scancode);
        if (code != 0xFF)
            SetKey(code, true);
        if (IsModifierKey(in.scancode) || in.scancode == 57)
            break;
        g_dropNextText = false;
        EventKind what = in.repeat ? autoKey : keyDown;
        uint8_t ch = platform::MacCharFromKey(in.scancode, in.mods);
        if (code == 0xFF)
            code = 0;
        if (ch != 0) {
            PushClassic(what, (uintptr_t(code) << 8) | ch, g_mouse, CurrentModifiers());
            g_dropNextText = true;
        } else {
            g_pendingKey = PendingKey { true, what, code, CurrentModifiers(), TickCount() };
        }
        break;
    }
    case InputKind::KeyUp: {
        FlushPendingKey();
        g_inputMods = in.mods;
        uint8_t code = platform::MacKeyCodeFromScancode(in.scancode);
        if (code != 0xFF)
            SetKey(code, false);
        if (!IsModifierKey(in.scancode) && in.scancode != 57)
            PushClassic(keyUp, uintptr_t(code == 0xFF ? 0 : code) << 8, g_mouse, CurrentModifiers());
        g_dropNextText = false;
        break;
    }
    case InputKind::Text: {
        if (g_dropNextText) {
            g_dropNextText = false;
            g_pendingKey.valid = false;
            break;
        }
        std::string roman = platform::Utf8ToMacRoman(std::string_view(in.text, strnlen(in.text, sizeof in.text)));
        for (size_t i = 0; i < roman.size(); ++i) {
            uint8_t ch = uint8_t(roman[i]);
            EventKind what = keyDown;
            uint8_t code = platform::MacKeyCodeForChar(ch);
            EventModifiers mods = CurrentModifiers();
            if (i == 0 && g_pendingKey.valid) {
                what = g_pendingKey.what;
                code = g_pendingKey.keyCode;
                mods = g_pendingKey.mods;
            }
            PushClassic(what, (uintptr_t(code) << 8) | ch, g_mouse, mods);
        }
        g_pendingKey.valid = false;
        break;
    }
    case InputKind::Wheel: {
        FlushPendingKey();
        g_mouse = in.where;
        g_inputMods = in.mods;
        auto push = [&](EventMouseWheelAxis axis, int32_t delta) {
            QueuedRec q;
            q.eventClass = kEventClassMouse;
            q.eventKind = kEventMouseWheelMoved;
            q.rec = EventRecord { nullEvent, 0, TickCount(), in.where, CurrentModifiers() };
            q.axis = axis;
            q.delta = delta;
            Push(q);
        };
        if (in.wheelY != 0)
            push(kEventMouseWheelAxisY, in.wheelY);
        if (in.wheelX != 0)
            push(kEventMouseWheelAxisX, in.wheelX);
        break;
    }
    case InputKind::WindowMoved:
    case InputKind::WindowSized:
    case InputKind::WindowFocus:
    case InputKind::WindowClose:
        platform::WmDesktopInput(in);
        break;
    case InputKind::FocusIn:
    case InputKind::FocusOut: {
        platform::WmDesktopInput(in);
        // Keys held when the focus went are forgotten: their key-ups go to another program.
        std::memset(g_keys, 0, sizeof g_keys);
        g_inputMods = 0;
        uintptr_t msg = (uintptr_t(suspendResumeMessage) << 24) | (in.kind == InputKind::FocusIn ? uintptr_t(resumeFlag) : uintptr_t(0));
        PushClassic(osEvt, msg, g_mouse, CurrentModifiers());
        break;
    }
    case InputKind::Quit:
        platform::PostQuitCommand();
        break;
    case InputKind::Expose:
        platform::WmDamageAll();
        break;
    case InputKind::ScreenSized:
        platform::ResizeScreen(int16_t(in.wheelX), int16_t(in.wheelY));
        break;
    }
}

void RunWaitHook()
{
    if (g_waitHook == nullptr || g_inHook)
        return;
    // A hook polls (a script waiting for a window, a test answering a dialog): while one is
    // installed the waits keep the busy cadence, so it runs as often as it always did.
    platform::WakeSoon();
    g_inHook = true;
    g_waitHook();
    g_inHook = false;
}

// Hook, input, screen: what every waiting or polling call does first. The calls a loop waits in
// (passEnd) end a pass and always show the screen; the polls between them show it only when the
// mouse moved or a frame's time went by, so a pass composes the screen once.
void Poll(int timeoutMs, bool passEnd = false)
{
    if (!BRELM_VERIFY(platform::IsMainThread(), "events are read on the main thread"))
        return; // The input and the screen belong to the main thread.
    RunWaitHook();
    platform::PumpInput(timeoutMs);
    platform::FlushScreenAtPoll(passEnd);
}

bool Matches(QueuedRec const& q, EventMask mask)
{
    if (q.eventClass != kEventClassClassic)
        return false;
    EventKind what = q.rec.what;
    if (what == kHighLevelEvent)
        return (mask & highLevelEventMask) != 0;
    return what < 16 && (mask & (1u << what)) != 0;
}

void NullEvent(EventRecord* ev)
{
    *ev = EventRecord { nullEvent, 0, TickCount(), g_mouse, CurrentModifiers() };
}

// The next event of mask in the toolbox's order: activates, the queue, updates.
bool TakeEvent(EventMask mask, EventRecord* ev, bool remove)
{
    if ((mask & activMask) && platform::WmNextActivateEvent(ev, remove))
        return true;
    for (auto it = g_queue.begin(); it != g_queue.end(); ++it) {
        if (Matches(*it, mask)) {
            *ev = it->rec;
            if (remove) {
                g_takenReport = it->report;
                g_takenReportPart = it->reportPart;
                g_queue.erase(it);
            }
            return true;
        }
    }
    if ((mask & updateMask) && platform::WmNextUpdateEvent(ev))
        return true;
    return false;
}

bool HasQueuedMouseEvent()
{
    for (auto const& q : g_queue) {
        if (q.eventClass == kEventClassClassic && (q.rec.what == mouseDown || q.rec.what == mouseUp))
            return true;
    }
    return false;
}

constexpr int kTrackWaitMs = 17; // A tick.

int TicksToMs(UInt32 ticks)
{
    uint64_t ms = uint64_t(ticks) * 1000 / 60;
    return ms > 60000 ? 60000 : int(ms);
}

}

namespace platform {

void SetWaitHook(WaitHookProc hook) { g_waitHook = hook; }

void PostHighLevelEvent(UInt32 token) { PushClassic(kHighLevelEvent, token, g_mouse, CurrentModifiers()); }

void FlushHighLevelEvents()
{
    std::erase_if(g_queue, [](QueuedRec const& q) {
        return q.eventClass == kEventClassClassic && q.rec.what == kHighLevelEvent;
    });
}

void PostQuitCommand()
{
    QueuedRec q;
    q.eventClass = kEventClassCommand;
    q.eventKind = kEventCommandProcess;
    q.rec = EventRecord { nullEvent, 0, TickCount(), g_mouse, CurrentModifiers() };
    q.command = FourCC("quit");
    Push(q);
}

std::atomic<bool> g_quitSignalled { false };
static_assert(std::atomic<bool>::is_always_lock_free);

bool QuitSignalled()
{
    return g_quitSignalled.load(std::memory_order_relaxed);
}

void SetQuitSignalled(bool signalled)
{
    g_quitSignalled.store(signalled, std::memory_order_relaxed);
    if (signalled)
        EvSignalWake();
    else
        EvSignalClear();
}

bool PumpInput(int timeoutMs)
{
    Backend* backend = CurrentBackend();
    if (backend == nullptr)
        return false;
    bool any = false;
    InputRec in;
    // Only a real wait is bounded and watched; a poll leaves pending work and deadlines to it.
    bool bounded = false;
    bool const waits = timeoutMs > 1;
    if (waits) {
        RestAudioIfIdle();
        timeoutMs = EvBoundWait(timeoutMs, &bounded);
    }
    // A quit signal ends the wait through the descriptor the watcher polls; where that could not
    // be made, a long wait is taken in slices short enough that it ends well within a second.
    constexpr int kSliceMs = 250;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    int const slice = timeoutMs > 1 && EvSignalWakes() ? timeoutMs : kSliceMs;
    int wait = QuitSignalled() ? 0 : std::min(timeoutMs, slice);
    bool const watching = timeoutMs > 1;
    if (watching)
        EvArmWatcher(backend);
    for (;;) {
        if (waits && EvWakeRequested())
            wait = 0;
        if (backend->NextInput(&in, wait)) {
            TakeInput(in);
            any = true;
            wait = 0;
            continue;
        }
        if (any || wait <= 0 || QuitSignalled() || EvWakeRequested())
            break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        wait = int(std::min<long long>(left, slice));
    }
    bool const woken = waits && EvEndWait(watching);
    FlushPendingKey();
    g_lastWaitWoken = !any && (woken || bounded);
    return any;
}

void ResetTicks() { g_tickZero = std::chrono::steady_clock::now(); }

void SetTestClock(TestClockRec clock) { g_testClock = std::move(clock); }

int64_t UnixTime()
{
    if (g_testClock.unixSeconds)
        return g_testClock.unixSeconds();
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec);
}

uint64_t MicrosecondsNow()
{
    if (g_testClock.microseconds)
        return g_testClock.microseconds();
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

std::chrono::steady_clock::time_point EvTickStart(UInt32 tick)
{
    auto now = std::chrono::steady_clock::now();
    if (g_testClock.ticks) {
        // The test's ticks run at no real pace: a deadline ahead of them waits as long as it would
        // in real ticks from now.
        int32_t ahead = int32_t(tick - g_testClock.ticks());
        if (ahead <= 0)
            return now;
        return now + std::chrono::milliseconds((int64_t(ahead) * 1000 + 59) / 60);
    }
    int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - g_tickZero).count();
    int64_t current = ms * 60 / 1000;
    int64_t target = current + int32_t(tick - UInt32(current)); // The tick count wraps.
    if (target <= current)
        return now;
    // TickCount reads t from the first whole millisecond m with m * 60 / 1000 >= t.
    return g_tickZero + std::chrono::milliseconds((target * 1000 + 59) / 60);
}

Point EvGlobalMouse() { return g_mouse; }

void EvPostDesktopReport(WindowRef window, WindowPartCode part, Point where)
{
    for (QueuedRec& q : g_queue) {
        if (q.report == window && q.reportPart == part) {
            q.rec.where = where; // The desktop went on: one report tells where it ended.
            return;
        }
    }
    QueuedRec q;
    q.rec = EventRecord { mouseDown, 0, TickCount(), where, CurrentModifiers() };
    q.report = window;
    q.reportPart = part;
    Push(q);
}

bool EvTakeDesktopReport(WindowRef window, WindowPartCode part)
{
    if (window == nullptr || g_takenReport != window || g_takenReportPart != part)
        return false;
    g_takenReport = nullptr;
    return true;
}
EventModifiers EvModifiers() { return CurrentModifiers(); }

void EvForgetWindow(WindowRef window)
{
    std::erase_if(g_queue, [window](QueuedRec const& q) {
        return q.eventClass == kEventClassClassic && (q.rec.what == updateEvt || q.rec.what == activateEvt)
            && q.rec.message == reinterpret_cast<uintptr_t>(window);
    });
    std::erase_if(g_queue, [window](QueuedRec const& q) { return q.report == window; });
    if (g_takenReport == window)
        g_takenReport = nullptr;
}

// Forgets the queue and the input state (the platform starts again).
void EvReset()
{
    g_queue.clear();
    g_takenReport = nullptr;
    g_mouse = Point {};
    g_button = false;
    g_inputMods = 0;
    std::memset(g_keys, 0, sizeof g_keys);
    g_pendingKey = PendingKey {};
    g_dropNextText = false;
}

}

UInt32 TickCount()
{
    if (g_testClock.ticks)
        return g_testClock.ticks();
    auto d = std::chrono::steady_clock::now() - g_tickZero;
    return UInt32(std::chrono::duration_cast<std::chrono::milliseconds>(d).count() * 60 / 1000);
}

Boolean WaitNextEvent(EventMask mask, EventRecord* event, UInt32 sleep, RgnHandle mouseRgn)
{
    Poll(0, true);
    if (TakeEvent(mask, event, true))
        return true;
    if (mouseRgn != nullptr && (mask & osMask) && !PtInRgn(g_mouse, mouseRgn)) {
        *event = EventRecord { osEvt, uintptr_t(mouseMovedMessage) << 24, TickCount(), g_mouse, CurrentModifiers() };
        return true;
    }
    if (sleep > 0) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TicksToMs(sleep));
        while (!platform::QuitSignalled()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            if (platform::PumpInput(int(left.count()))) {
                platform::FlushScreen();
                if (TakeEvent(mask, event, true))
                    return true;
                break; // Input that makes no event (the mouse moved) still ends the wait.
            }
            if (g_lastWaitWoken)
                break;
        }
    }
    NullEvent(event);
    return false;
}

Boolean GetNextEvent(EventMask mask, EventRecord* event)
{
    Poll(0);
    if (TakeEvent(mask, event, true))
        return true;
    NullEvent(event);
    return false;
}

Boolean EventAvail(EventMask mask, EventRecord* event)
{
    Poll(0);
    if (TakeEvent(mask, event, false))
        return true;
    NullEvent(event);
    return false;
}

OSErr PostEvent(EventKind what, uintptr_t message)
{
    switch (what) {
    case mouseDown:
    case mouseUp:
    case keyDown:
    case keyUp:
    case autoKey:
    case diskEvt:
    case osEvt:
    case 9:
    case 10:
    case 11:
    case 12:
        PushClassic(what, message, g_mouse, CurrentModifiers());
        return noErr;
    default:
        return OSErr(evtNotEnb);
    }
}

void GetMouse(Point* where)
{
    platform::PumpInput(0);
    Point p = g_mouse;
    GlobalToLocal(&p);
    *where = p;
}

Boolean Button()
{
    Poll(0);
    return g_button && !platform::QuitSignalled();
}

// Tracking loops ask over and over while the button is held. Each ask waits for the next input
// (the mouse moving, the button coming up) for at most a tick: a loop costs nothing while the
// mouse rests, and tracking that steps with time (a scroll arrow held down) still steps.
static bool TrackHeld()
{
    Poll(0);
    auto held = [] { return g_button && !HasQueuedMouseEvent() && !platform::QuitSignalled(); };
    if (held())
        (void)platform::PumpInput(kTrackWaitMs); // Ignored: the state below tells.
    return held();
}

Boolean StillDown()
{
    return TrackHeld();
}

Boolean WaitMouseUp()
{
    if (TrackHeld())
        return true;
    for (auto it = g_queue.begin(); it != g_queue.end(); ++it) {
        if (it->eventClass == kEventClassClassic && it->rec.what == mouseUp) {
            g_queue.erase(it);
            break;
        }
    }
    return false;
}

void GetKeys(KeyMap keys)
{
    Poll(0);
    std::memcpy(keys, g_keys, sizeof g_keys);
}

UInt32 GetCurrentKeyModifiers()
{
    platform::PumpInput(0);
    return CurrentModifiers();
}

UInt32 GetDblTime() { return 30; }
UInt32 GetCaretTime() { return 32; }

// Carbon refs.

OSStatus ReceiveNextEvent(UInt32 numTypes, EventTypeSpec const* list, EventTimeout timeout, Boolean pull,
    EventRef* event)
{
    (void)numTypes; // Every caller asks for all events.
    (void)list;
    *event = nullptr;
    auto make = [&](QueuedRec const& q) {
        auto* r = new EventRefRec;
        r->q = q;
        if (q.eventClass == kEventClassMouse) {
            WindowRef w = nullptr;
            if (FindWindow(q.rec.where, &w) >= inContent)
                r->window = w;
        }
        *event = reinterpret_cast<EventRef>(r);
    };
    auto take = [&]() -> bool {
        EventRecord ev;
        if (platform::WmNextActivateEvent(&ev, pull)) {
            QueuedRec q;
            q.rec = ev;
            make(q);
            return true;
        }
        if (!g_queue.empty()) {
            make(g_queue.front());
            if (pull) {
                g_takenReport = g_queue.front().report;
                g_takenReportPart = g_queue.front().reportPart;
                g_queue.pop_front();
            }
            return true;
        }
        if (platform::WmNextUpdateEvent(&ev)) {
            QueuedRec q;
            q.rec = ev;
            make(q);
            return true;
        }
        return false;
    };
    Poll(0, true);
    if (take())
        return noErr;
    if (timeout != 0.0) {
        double seconds = timeout < 0 ? 60.0 : timeout;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(int64_t(seconds * 1e6));
        while (!platform::QuitSignalled()) {
            auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            int ms = int((left.count() + 999) / 1000);
            if (platform::PumpInput(ms)) {
                platform::FlushScreen();
                if (take())
                    return noErr;
                break; // Input that makes no event (the mouse moved) still ends the wait.
            }
            if (g_lastWaitWoken)
                break;
        }
    }
    return eventLoopTimedOutErr;
}

void ReleaseEvent(EventRef event)
{
    auto* r = reinterpret_cast<EventRefRec*>(event);
    if (r != nullptr && --r->refCount == 0)
        delete r;
}

UInt32 GetEventClass(EventRef event) { return event ? reinterpret_cast<EventRefRec*>(event)->q.eventClass : 0; }
UInt32 GetEventKind(EventRef event) { return event ? reinterpret_cast<EventRefRec*>(event)->q.eventKind : 0; }

OSStatus GetEventParameter(EventRef event, EventParamName name, EventParamType desiredType,
    EventParamType* actualType, UInt32 bufferSize, UInt32* actualSize, void* data)
{
    if (event == nullptr)
        return paramErr;
    auto* r = reinterpret_cast<EventRefRec*>(event);
    auto give = [&](EventParamType type, void const* src, UInt32 size) -> OSStatus {
        if (desiredType != typeWildCard && desiredType != type)
            return eventParameterNotFoundErr;
        if (actualType)
            *actualType = type;
        if (actualSize)
            *actualSize = size;
        if (data == nullptr)
            return noErr;
        if (bufferSize < size)
            return paramErr;
        std::memcpy(data, src, size);
        return noErr;
    };
    QueuedRec const& q = r->q;
    if (q.eventClass == kEventClassMouse && q.eventKind == kEventMouseWheelMoved) {
        if (name == kEventParamWindowRef) {
            if (r->window == nullptr || !IsValidWindowPtr(r->window))
                return eventParameterNotFoundErr;
            return give(typeWindowRef, &r->window, sizeof r->window);
        }
        if (name == kEventParamMouseLocation)
            return give(typeQDPoint, &q.rec.where, sizeof q.rec.where);
        if (name == kEventParamMouseWheelAxis)
            return give(typeMouseWheelAxis, &q.axis, sizeof q.axis);
        if (name == kEventParamMouseWheelDelta)
            return give(typeSInt32, &q.delta, sizeof q.delta);
    }
    if (q.eventClass == kEventClassCommand && name == kEventParamDirectObject) {
        HICommand cmd { 0, q.command, nullptr, 0 };
        return give(typeHICommand, &cmd, sizeof cmd);
    }
    if (name == kEventParamKeyModifiers) {
        UInt32 mods = q.rec.modifiers;
        return give(typeUInt32, &mods, sizeof mods);
    }
    return eventParameterNotFoundErr;
}

Boolean ConvertEventRefToEventRecord(EventRef event, EventRecord* record)
{
    auto* r = reinterpret_cast<EventRefRec*>(event);
    if (r == nullptr || r->q.eventClass != kEventClassClassic) {
        *record = EventRecord { nullEvent, 0, TickCount(), g_mouse, CurrentModifiers() };
        if (r != nullptr)
            record->where = r->q.rec.where;
        return false;
    }
    *record = r->q.rec;
    return true;
}

EventTargetRef GetEventDispatcherTarget()
{
    static int target;
    return reinterpret_cast<EventTargetRef>(&target);
}

OSStatus SendEventToEventTarget(EventRef event, EventTargetRef target)
{
    // The default target takes what no handler of the program did: a click in a window's
    // collapse box is tracked there and collapses or expands the window.
    auto* r = reinterpret_cast<EventRefRec*>(event);
    if (r == nullptr || target != GetEventDispatcherTarget() || r->q.eventClass != kEventClassClassic
        || r->q.rec.what != mouseDown)
        return eventNotHandledErr;
    WindowRef w = nullptr;
    if (FindWindow(r->q.rec.where, &w) != inCollapseBox || w == nullptr)
        return eventNotHandledErr;
    if (TrackBox(w, r->q.rec.where, inCollapseBox) && IsValidWindowPtr(w))
        (void)CollapseWindow(w, !IsWindowCollapsed(w)); // Ignored: the window is live.
    return noErr;
}
