// The Apple-event queue, its handler table and the quit signals.
#include "platform/appleevent/appleevent.h"
#include "platform/event/event.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

struct AEDataRec {
    DescType type;
    std::vector<uint8_t> bytes;
};

struct AppleEvent {
    AEEventClass eventClass { 0 };
    AEEventID eventID { 0 };
    std::map<AEKeyword, AEDataRec> params;
    std::map<AEKeyword, AEDataRec> attributes;
};

namespace {

struct HandlerRec {
    AEEventHandlerUPP proc;
    void* refcon;
};

struct QueuedRec {
    UInt32 token;
    AppleEvent event;
};

std::mutex g_lock;                                 // Guards g_incoming (posted from any thread).
std::vector<AppleEvent> g_incoming;                // Posted, not yet handed to the event queue.
// Tracks whether g_incoming holds anything; written only under g_lock but read without it, so an
// idle pass of the main loop skips the mutex.
std::atomic<bool> g_haveIncoming { false };
std::atomic<bool> g_quitSignal { false };
std::deque<QueuedRec> g_delivered;                 // Main thread: handed over, not yet processed.
std::map<std::pair<AEEventClass, AEEventID>, HandlerRec> g_handlers; // Main thread.
UInt32 g_nextToken = 1;

// Serves both parameters and attributes. A short buffer is not an error: for 10 stored bytes and
// maximumSize 4 it copies 4, sets actualSize to 10 and returns noErr. On an error return the
// outputs stay untouched.
OSErr aeCopyData(std::map<AEKeyword, AEDataRec> const& from, AEKeyword keyword, DescType desiredType,
    DescType* actualType, void* dataPtr, Size maximumSize, Size* actualSize)
{
    auto it = from.find(keyword);
    if (it == from.end())
        return errAEDescNotFound;
    AEDataRec const& d = it->second;
    if (desiredType != typeWildCard && desiredType != d.type)
        return errAECoercionFail;
    // A negative size would turn into a huge size_t in the min below. Size 0 with a null dataPtr
    // passes, which lets a caller ask for the type and size alone.
    if (maximumSize < 0 || (maximumSize > 0 && !dataPtr))
        return paramErr;
    if (actualType)
        *actualType = d.type;
    if (actualSize)
        *actualSize = Size(d.bytes.size());
    size_t n = std::min(d.bytes.size(), size_t(maximumSize));
    if (n)
        std::memcpy(dataPtr, d.bytes.data(), n);
    return noErr;
}

// The first signal asks for an orderly quit; a second one, should that quit hang, ends the
// program at once as the signal would have without us.
void aeOnSignal(int sig)
{
    // Tests the platform's flag, not g_quitSignal: AEDeliverPending clears the latter when it
    // posts the quit, while this one stays set until AEReset.
    if (platform::QuitSignalled()) {
        // The signal is blocked while its own handler runs, so the raised one takes effect, with
        // the default action, once this returns.
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    g_quitSignal = true;
    platform::SetQuitSignalled(true);
}

}

OSErr AEInstallEventHandler(AEEventClass eventClass, AEEventID eventID, AEEventHandlerUPP handler,
    void* handlerRefcon, Boolean)
{
    if (!handler)
        return paramErr;
    g_handlers[{ eventClass, eventID }] = { handler, handlerRefcon };
    return noErr;
}

OSErr AEProcessAppleEvent(EventRecord const* record)
{
    if (!record)
        return paramErr;
    auto it = std::find_if(g_delivered.begin(), g_delivered.end(),
        [&](QueuedRec const& q) { return q.token == record->message; });
    if (it == g_delivered.end())
        return errAEDescNotFound;
    // Taken out of the queue before the handler runs, so a handler may post, deliver or reset
    // without disturbing the event it holds. An event with no handler is used up too.
    AppleEvent event = std::move(it->event);
    g_delivered.erase(it);
    auto h = g_handlers.find({ event.eventClass, event.eventID });
    if (h == g_handlers.end())
        return errAEEventNotHandled;
    AppleEvent reply;
    return h->second.proc(&event, &reply, h->second.refcon);
}

OSErr AEGetParamPtr(AppleEvent const* event, AEKeyword keyword, DescType desiredType, DescType* actualType,
    void* dataPtr, Size maximumSize, Size* actualSize)
{
    if (!event)
        return errAENotAEDesc;
    return aeCopyData(event->params, keyword, desiredType, actualType, dataPtr, maximumSize, actualSize);
}

OSErr AEGetAttributePtr(AppleEvent const* event, AEKeyword keyword, DescType desiredType, DescType* actualType,
    void* dataPtr, Size maximumSize, Size* actualSize)
{
    if (!event)
        return errAENotAEDesc;
    return aeCopyData(event->attributes, keyword, desiredType, actualType, dataPtr, maximumSize, actualSize);
}

namespace platform {

void AEPostEvent(AEEventClass eventClass, AEEventID eventID, std::string_view directText, bool withDirectText,
    bool missedKeyword)
{
    AppleEvent event;
    event.eventClass = eventClass;
    event.eventID = eventID;
    // withDirectText keeps an empty text distinct from none: the parameter then exists with size 0
    // instead of answering errAEDescNotFound.
    if (withDirectText || !directText.empty())
        event.params[keyDirectObject] = { typeChar, std::vector<uint8_t>(directText.begin(), directText.end()) };
    if (missedKeyword) {
        uint8_t const key[4] = { '-', '-', '-', '-' };
        event.attributes[keyMissedKeywordAttr] = { FourCC("keyw"), std::vector<uint8_t>(key, key + 4) };
    }
    {
        std::lock_guard lock(g_lock);
        g_incoming.push_back(std::move(event));
        g_haveIncoming = true;
    }
    // Posted from the URL hand-over thread: the main loop takes it at once, not at its next wake.
    WakeWait();
}

void AEDeliverPending()
{
    // The signal handler only sets flags, since locking and allocating are not allowed there; the
    // event is made here. Doing it before the g_haveIncoming test sends the quit out in this same
    // pass.
    if (g_quitSignal.exchange(false))
        AEPostEvent(kCoreEventClass, kAEQuitApplication);
    if (!g_haveIncoming.load())
        return;
    std::vector<AppleEvent> incoming;
    {
        std::lock_guard lock(g_lock);
        // Swapping keeps the lock brief, so posting threads don't wait while the events are
        // announced below.
        incoming.swap(g_incoming);
        g_haveIncoming = false;
    }
    for (AppleEvent& e : incoming) {
        UInt32 token = g_nextToken++;
        // Stored before its token is announced, so AEProcessAppleEvent can find it.
        g_delivered.push_back({ token, std::move(e) });
        PostHighLevelEvent(token);
    }
}

int AEPendingCount()
{
    std::lock_guard lock(g_lock);
    return int(g_incoming.size() + g_delivered.size());
}

void AEReset()
{
    {
        std::lock_guard lock(g_lock);
        g_incoming.clear();
        g_haveIncoming = false;
    }
    // g_nextToken is not restarted, so a token from before the reset can't match a later event.
    g_delivered.clear();
    g_handlers.clear();
    g_quitSignal = false;
    platform::SetQuitSignalled(false);
    FlushHighLevelEvents();
}

void AEQuitOnSignals()
{
    // Zeroed flags leave out SA_RESTART, so a blocking call can return EINTR when a signal
    // arrives.
    struct sigaction sa {};
    sa.sa_handler = aeOnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

}
