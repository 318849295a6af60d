#pragma once
// The Event Manager: classic event records, the event queue, ticks, the mouse and the keyboard,
// the few Carbon event refs the program reads (mouse wheel, quit command) and the queue of
// high-level (Apple) events.
//
// Raw input from the backend becomes events in the platform core: Command is Ctrl, Option is
// Alt, key codes are the toolbox's virtual key codes and characters are Mac Roman. Activate and
// update events are made by the window manager when asked for, as the toolbox does: activates
// first, then queued events, then updates (front window first), then null events.
//
// Every call that waits for or polls events (WaitNextEvent, GetNextEvent, EventAvail, Button,
// StillDown, WaitMouseUp, GetKeys, GetMouse, ReceiveNextEvent) first calls the wait hook, then
// reads the backend's input and presents the damaged screen.

#include "platform/mac_errors.h"
#include "platform/mac_types.h"
#include "platform/region/region.h"
#include <chrono>
#include <cstdint>
#include <functional>

using EventKind = uint16_t;
using EventMask = uint16_t;
using EventModifiers = uint16_t;
using KeyMap = UInt32[4]; // Read as 16 bytes: key code k is bit (k & 7) of byte (k >> 3).
using KeyMapByteArray = uint8_t[16];

struct EventRecord {
    EventKind what;
    uintptr_t message; // Pointer-sized: update and activate events carry the WindowRef.
    UInt32 when;   // TickCount at the time.
    Point where;   // Global mouse location.
    EventModifiers modifiers;
};

enum : EventKind {
    nullEvent = 0,
    mouseDown = 1,
    mouseUp = 2,
    keyDown = 3,
    keyUp = 4,
    autoKey = 5,
    updateEvt = 6,
    diskEvt = 7,
    activateEvt = 8,
    osEvt = 15,
    kHighLevelEvent = 23,
};

enum : EventMask {
    mDownMask = 1 << mouseDown,
    mUpMask = 1 << mouseUp,
    keyDownMask = 1 << keyDown,
    keyUpMask = 1 << keyUp,
    autoKeyMask = 1 << autoKey,
    updateMask = 1 << updateEvt,
    diskMask = 1 << diskEvt,
    activMask = 1 << activateEvt,
    highLevelEventMask = 0x0400,
    osMask = EventMask(1u << osEvt),
    everyEvent = 0xFFFF,
};

enum : EventModifiers {
    activeFlag = 0x0001,   // activateEvt: set to activate, clear to deactivate.
    btnState = 0x0080,     // Set while the button is up.
    cmdKey = 0x0100,
    shiftKey = 0x0200,
    alphaLock = 0x0400,
    optionKey = 0x0800,
    controlKey = 0x1000,
};

// message of key events: (key code << 8) | Mac Roman character.
enum : UInt32 {
    charCodeMask = 0x000000FF,
    keyCodeMask = 0x0000FF00,
};

// message of osEvt: the kind in the high byte; for suspend/resume, bit 0 set means resume.
enum : UInt32 {
    osEvtMessageMask = 0xFF000000,
    suspendResumeMessage = 0x01,
    mouseMovedMessage = 0xFA,
    resumeFlag = 1,
    convertClipboardFlag = 2,
};

// Virtual key codes the program tests (GetKeys, key-down messages).
enum : uint8_t {
    kVK_ANSI_A = 0x00,
    kVK_ANSI_Period = 0x2F,
    kVK_Return = 0x24,
    kVK_Tab = 0x30,
    kVK_Space = 0x31,
    kVK_Delete = 0x33,
    kVK_Escape = 0x35,
    kVK_Command = 0x37,
    kVK_Shift = 0x38,
    kVK_CapsLock = 0x39,
    kVK_Option = 0x3A,
    kVK_Control = 0x3B,
    kVK_ANSI_KeypadEnter = 0x4C,
    kVK_Home = 0x73,
    kVK_PageUp = 0x74,
    kVK_ForwardDelete = 0x75,
    kVK_End = 0x77,
    kVK_PageDown = 0x79,
    kVK_LeftArrow = 0x7B,
    kVK_RightArrow = 0x7C,
    kVK_DownArrow = 0x7D,
    kVK_UpArrow = 0x7E,
};

// Character codes of the keys the program acts on (the low byte of a key-down message).
enum : uint8_t {
    kEnterCharCode = 3,
    kBackspaceCharCode = 8,
    kTabCharCode = 9,
    kReturnCharCode = 13,
    kEscapeCharCode = 27,
    kLeftArrowCharCode = 28,
    kRightArrowCharCode = 29,
    kUpArrowCharCode = 30,
    kDownArrowCharCode = 31,
    kDeleteCharCode = 127,
};
// Return and Enter confirm alike wherever a default button or a line waits.
constexpr bool IsConfirmKey(uint8_t c) { return c == kReturnCharCode || c == kEnterCharCode; }

// Classic calls. WaitNextEvent waits at most sleep ticks for an event of mask; with mouseRgn
// (global) it reports an osEvt mouse-moved event when the mouse is outside it. Both return
// false with a null event (where and modifiers filled) when nothing came.
Boolean WaitNextEvent(EventMask mask, EventRecord* event, UInt32 sleep, RgnHandle mouseRgn);
Boolean GetNextEvent(EventMask mask, EventRecord* event);
// As GetNextEvent, but the event stays in the queue.
Boolean EventAvail(EventMask mask, EventRecord* event);
// Puts an event of the program's own into the queue (mouse, key, osEvt or app kinds);
// noErr, or -1 (evtNotEnb) for a kind that cannot be posted.
OSErr PostEvent(EventKind what, uintptr_t message);

UInt32 TickCount(); // Sixtieths of a second since start.
void GetMouse(Point* where); // Local to the current port.
Boolean Button();
Boolean StillDown();    // The button is down and no mouse-up is waiting.
Boolean WaitMouseUp();  // As StillDown, and takes the mouse-up when there is one.
void GetKeys(KeyMap keys);
UInt32 GetCurrentKeyModifiers();
UInt32 GetDblTime();   // Ticks between the clicks of a double click.
UInt32 GetCaretTime(); // Ticks between caret blinks.

// Carbon event refs. ReceiveNextEvent hands out every queued or generated event as a ref: the
// classic ones convert with ConvertEventRefToEventRecord; the mouse wheel ('mous', 10) and the
// quit command ('cmds', 1) have no classic form.
struct OpaqueEventRef;
using EventRef = OpaqueEventRef*;
struct OpaqueEventTargetRef;
using EventTargetRef = OpaqueEventTargetRef*;
using EventParamName = OSType;
using EventParamType = OSType;
using EventTimeout = double; // Seconds.
using EventMouseWheelAxis = uint16_t;

struct EventTypeSpec {
    UInt32 eventClass;
    UInt32 eventKind;
};

struct HICommand {
    UInt32 attributes;
    UInt32 commandID;
    void* menuRef;
    uint16_t menuItemIndex;
};

constexpr UInt32 kEventClassMouse = FourCC("mous");
constexpr UInt32 kEventClassKeyboard = FourCC("keyb");
constexpr UInt32 kEventClassCommand = FourCC("cmds");
constexpr UInt32 kEventClassWindow = FourCC("wind");
constexpr UInt32 kEventClassApplication = FourCC("appl");
constexpr UInt32 kEventClassAppleEvent = FourCC("eppc");
constexpr UInt32 kEventClassClassic = FourCC("clas"); // Ours: a classic event carried as a ref.
constexpr UInt32 kEventMouseWheelMoved = 10;
constexpr UInt32 kEventCommandProcess = 1;
constexpr EventParamName kEventParamDirectObject = FourCC("----");
constexpr EventParamName kEventParamWindowRef = FourCC("wind");
constexpr EventParamName kEventParamMouseLocation = FourCC("mloc");
constexpr EventParamName kEventParamMouseWheelAxis = FourCC("mwax");
constexpr EventParamName kEventParamMouseWheelDelta = FourCC("mwdl");
constexpr EventParamName kEventParamKeyModifiers = FourCC("kmod");
constexpr EventParamType typeWindowRef = FourCC("wind");
constexpr EventParamType typeQDPoint = FourCC("QDpt");
constexpr EventParamType typeMouseWheelAxis = FourCC("mwax");
constexpr EventParamType typeSInt32 = FourCC("long");
constexpr EventParamType typeUInt32 = FourCC("magn");
constexpr EventParamType typeHICommand = FourCC("hcmd");
constexpr EventParamType typeWildCard = FourCC("****");
constexpr EventMouseWheelAxis kEventMouseWheelAxisX = 0;
constexpr EventMouseWheelAxis kEventMouseWheelAxisY = 1;
constexpr EventTimeout kEventDurationNoWait = 0.0;
constexpr EventTimeout kEventDurationForever = -1.0;
constexpr OSStatus eventParameterNotFoundErr = -9870;
constexpr OSStatus eventInternalErr = -9868;
constexpr OSStatus evtNotEnb = 1;

// Waits at most timeout seconds for any event (numTypes 0) and, with pull, takes it from the
// queue. noErr with *event set (the caller releases it), or eventLoopTimedOutErr.
OSStatus ReceiveNextEvent(UInt32 numTypes, EventTypeSpec const* list, EventTimeout timeout, Boolean pull,
    EventRef* event);
void ReleaseEvent(EventRef event);
UInt32 GetEventClass(EventRef event);
UInt32 GetEventKind(EventRef event);
// Copies parameter name into data when the event has it in a type that converts to desiredType
// (typeWildCard takes the parameter's own type). noErr, eventParameterNotFoundErr, or paramErr
// when bufferSize is too small. actualType and actualSize may be null.
OSStatus GetEventParameter(EventRef event, EventParamName name, EventParamType desiredType,
    EventParamType* actualType, UInt32 bufferSize, UInt32* actualSize, void* data);
// The classic record of a classic event; false (and a null event) for the others.
Boolean ConvertEventRefToEventRecord(EventRef event, EventRecord* record);
EventTargetRef GetEventDispatcherTarget();
// The default dispatcher: nothing of ours handles leftovers, so every event answers
// eventNotHandledErr.
OSStatus SendEventToEventTarget(EventRef event, EventTargetRef target);

namespace platform {

// Called each time the program waits for or polls events (see above). The headless script
// runner installs it. Not called again while it runs. Null removes it.
using WaitHookProc = void (*)();
void SetWaitHook(WaitHookProc hook);

// High-level events: the apple-event module posts a token of its own; the event comes out as
// kHighLevelEvent with message = token, in order with the other queued events.
void PostHighLevelEvent(UInt32 token);
// Removes every queued high-level event (the apple-event module's shutdown).
void FlushHighLevelEvents();

// Posts the quit command ('cmds', 1, 'quit') as the desktop's close button does.
void PostQuitCommand();

// Key codes and characters, from USB HID usage ids (SDL scancodes) and raw modifier bits.
// The toolbox virtual key code of a usage id; 0xFF when the key has none.
uint8_t MacKeyCodeFromScancode(uint16_t scancode);
// The Mac Roman character a key gives by itself (no text input): control characters for
// Return, Tab, arrows, Escape and the like; the letter or digit for keys with Ctrl (Command) or
// Alt held; 0 when the key types nothing by itself (its text comes as text input).
uint8_t MacCharFromKey(uint16_t scancode, uint16_t inputMods);
EventModifiers ModifiersFromInput(uint16_t inputMods);

// Reads all raw input that waits in the backend (up to timeoutMs for the first) into the event
// queue; true when any came. The event calls do this themselves. A wait ends early once a quit
// signal came, and as a wake (see below).
bool PumpInput(int timeoutMs);

// What else ends a wait. Every wait of the platform (the event calls, modal dialogs, tracking
// loops) also ends when a watched descriptor becomes ready, when the earliest deadline comes, or
// when another thread calls WakeWait; the event calls then answer as if their time ran out (a
// null event, eventLoopTimedOutErr), so the caller's idle work runs at once. A program with
// nothing to do sleeps until one of those, instead of polling.
//
// WatchFd watches fd for events (POLLIN, POLLOUT); watching it again changes the events. A
// descriptor must be unwatched before it is closed. A descriptor that is ready when a wait
// begins counts as pending work. Main thread only.
void WatchFd(int fd, short events);
void UnwatchFd(int fd);
// The earliest moment a module needs its idle call: waits end then. A deadline is dropped once
// it came; a module that keeps a timer sets its next deadline each time it runs. Main thread only.
void WakeAt(std::chrono::steady_clock::time_point when);
void WakeAtTick(UInt32 tick);
// A module that takes idle calls but cannot say when it next needs one: while set, every wait
// lasts at most ms (0 or negative: none). Main thread only.
void WakeEvery(int ms);
// Pending work (a queued action, an upload segment, a due redraw): the next wait lasts at most
// 1 ms, as every wait of a busy program does. Safe from any thread (it does not end a wait in
// progress; WakeWait does).
void WakeSoon();
// Ends the wait in progress, or the next one, at once. Safe from any thread while the platform
// runs.
void WakeWait();
// Bounds every wait to ms (negative: no bound). Tests that step an in-process server between
// passes of the loop use it, since the server cannot wake a wait it is not running during.
void SetWaitLimit(int ms);

// A quit asked for by SIGINT or SIGTERM (AEQuitOnSignals). From then on every wait of the
// platform ends at once, the mouse reads as released (tracking loops end), menus close and modal
// dialogs and alerts answer with their Cancel item (else their default one), so that the program
// gets back to its main loop and quits in order. SetQuitSignalled is safe in a signal handler.
bool QuitSignalled();
void SetQuitSignalled(bool signalled);

// Sets the tick count's zero point to now (tests that need small tick values).
void ResetTicks();

// The program's one clock. Unset, TickCount counts sixtieths of a second from start and UnixTime
// and MicrosecondsNow read the system's clocks. A test sets the readings it drives, and every
// module follows: TickCount (so every timer, animation, balloon and WakeAtTick deadline that
// counts ticks) reads ticks, UnixTime (dates kept in files, the community's check-ins, install
// identifiers) reads unixSeconds, and MicrosecondsNow (a steady counter) reads microseconds. A
// field left empty keeps the system's clock. Set it while no other thread of ours runs.
struct TestClockRec {
    std::function<UInt32()> ticks;
    std::function<int64_t()> unixSeconds;
    std::function<uint64_t()> microseconds;
};
void SetTestClock(TestClockRec clock);
// Seconds since 1970 (UTC).
[[nodiscard]] int64_t UnixTime();
// A steady count of microseconds (its zero is arbitrary).
[[nodiscard]] uint64_t MicrosecondsNow();

}
