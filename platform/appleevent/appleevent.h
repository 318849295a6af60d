#pragma once
// Apple events: requests from outside the program's windows (open, quit, open a URL, show the
// preferences). On Linux they come from the command line (a URL given to the program), from a
// second copy of the program that hands its URL to the running one over a Unix socket, and from
// SIGTERM (a quit). Each is queued here; AEDeliverPending (once per pass of the main loop) hands
// a token of each to the event queue, where it comes out as a high-level event
// (what = kHighLevelEvent, message = the token) in order with the other events, and
// AEProcessAppleEvent then calls the handler installed for its class and id.
//
// An AppleEvent holds its parameters and attributes by keyword, each a typed run of bytes. Events
// may be posted from any thread; delivery and handlers run on the main thread.

#include "platform/mac_types.h"
#include "platform/mac_errors.h"
#include "platform/event/event.h"

#include <string>
#include <string_view>

using AEEventClass = OSType;
using AEEventID = OSType;
using AEKeyword = OSType;
using DescType = OSType;

constexpr AEEventClass kCoreEventClass = FourCC("aevt");
constexpr AEEventClass kInternetEventClass = FourCC("GURL");
constexpr AEEventID kAEOpenApplication = FourCC("oapp");
constexpr AEEventID kAEQuitApplication = FourCC("quit");
constexpr AEEventID kAEGetURL = FourCC("GURL");
constexpr AEEventID kAEShowPreferences = FourCC("pref");
constexpr AEKeyword keyDirectObject = FourCC("----");
constexpr AEKeyword keyMissedKeywordAttr = FourCC("miss");
constexpr DescType typeChar = FourCC("TEXT");

enum : OSErr {
    errAECoercionFail = -1700,
    errAEHandlerNotFound = -1717,
};

struct AppleEvent; // Opaque; made by the queue.

// A handler gets the event, an empty reply it may ignore, and the reference constant given at
// installation. Its result is AEProcessAppleEvent's result.
using AEEventHandlerUPP = OSErr (*)(AppleEvent const* event, AppleEvent* reply, void* handlerRefcon);

// Installs (or replaces) the handler of (eventClass, eventID). isSysHandler is ignored.
OSErr AEInstallEventHandler(AEEventClass eventClass, AEEventID eventID, AEEventHandlerUPP handler,
    void* handlerRefcon, Boolean isSysHandler);

// Takes the event that the high-level event record announces (its message is the token) and
// calls its handler. Returns the handler's result, errAEEventNotHandled when no handler is
// installed for it, or errAEDescNotFound when no such event waits (already processed, or reset).
OSErr AEProcessAppleEvent(EventRecord const* event);

// Copies at most maximumSize bytes of a parameter (or attribute) into dataPtr. actualSize gets the
// parameter's whole size, which may be larger than what was copied. desiredType is the stored type
// or typeWildCard; other types answer errAECoercionFail. A missing keyword answers
// errAEDescNotFound.
OSErr AEGetParamPtr(AppleEvent const* event, AEKeyword keyword, DescType desiredType, DescType* actualType,
    void* dataPtr, Size maximumSize, Size* actualSize);
OSErr AEGetAttributePtr(AppleEvent const* event, AEKeyword keyword, DescType desiredType, DescType* actualType,
    void* dataPtr, Size maximumSize, Size* actualSize);

namespace platform {

// Queues an event to the program itself, with an optional text direct parameter (typeChar) and,
// for tests, a missed-keyword attribute. Safe from any thread.
void AEPostEvent(AEEventClass eventClass, AEEventID eventID, std::string_view directText = {},
    bool withDirectText = false, bool missedKeyword = false);
// Main thread: hands every event posted since the last call (and a quit for a signal received) to
// the event queue. Cheap when nothing waits.
void AEDeliverPending();
// Events posted and not yet processed.
int AEPendingCount();
// Drops every queued event and every installed handler (shutdown and tests).
void AEReset();

// SIGTERM and SIGINT queue a quit event instead of killing the program, and end every wait of the
// platform (see platform::QuitSignalled); a second signal kills it.
void AEQuitOnSignals();

// Handing a URL to a running copy of the program. The running copy listens on a Unix socket at
// socketPath; a second copy connects, writes the URL, and waits for the one-byte answer.
//
// AEListenForURLs binds the socket (a stale socket file left by a dead copy is replaced) and
// starts a thread that queues each URL received as a ('GURL', 'GURL') event. It returns noErr,
// dupFNErr when another running copy already listens there, or ioErr/bdNamErr (path too long).
[[nodiscard]] OSErr AEListenForURLs(std::string const& socketPath);
// Stops listening and removes the socket file. Safe to call when not listening.
void AEStopListening();
// Connects to a running copy and hands it the URL, all within a few seconds. noErr once the running
// copy has queued it; paramErr when the URL was refused (here or there: see AEParseHandOver);
// fnfErr when no copy listens there; ioErr when the copy there does not answer in time, or on any
// other failure.
[[nodiscard]] OSErr AEForwardURL(std::string const& socketPath, std::string_view url);
// The URL of a hand-over message: false for an empty message, one over kAEMaxHandOverURL bytes,
// or one holding a NUL.
constexpr size_t kAEMaxHandOverURL = 4096;
[[nodiscard]] bool AEParseHandOver(std::string_view bytes, std::string* url);

}
