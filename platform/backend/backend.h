#pragma once
// The backends under the platform: what shows the screen and where input comes from. Three exist:
// SDL windows (each visible window its own desktop window, the default on a desktop), SDL painted
// screen (one desktop window showing the whole screen framebuffer) and headless (no display; tests
// and scripts inject input and read pixels). The framebuffer, the events made of the input and
// every policy (key maps, Mac Roman text, key repeat, suspend/resume) live in the platform core,
// so both backends behave alike; nothing above this header knows which backend runs.
//
// Global coordinates: the main screen's top-left is (0, 0); further screens lie to its right.
// With SDL windows they are the desktop's own coordinates and the screens are its displays'
// usable bounds. The framebuffer covers the bounding box of all screens and of the menu bar:
// 32-bit pixels, bytes A, R, G, B.

#include "platform/mac_errors.h"
#include "platform/mac_types.h"
#include "platform/cursor/cursor.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Sdl: the painted screen in one desktop window. SdlWindows: every visible window a desktop
// window of its own, the screens the desktop's displays.
enum class BackendKind : uint8_t { Sdl, Headless, SdlWindows };

struct ScreenSizeRec {
    int16_t width;
    int16_t height;
};

// The screen framebuffer as the backend sees it (owned by the platform core).
struct FramebufferRec {
    uint8_t* pixels { nullptr }; // Row-major, rowBytes apart; the pixel of global (h, v) is at
                                 // (v - bounds.top) * rowBytes + (h - bounds.left) * 4.
    int32_t rowBytes { 0 };
    Rect bounds {};             // Global bounds of the whole framebuffer.
    std::vector<Rect> screens;  // Each screen's global rectangle; the first is the main screen.
    Rect menuBar {};            // Global; empty: across the top of the main screen.
};

// What a backend that shows windows one by one shows of a window. A desktop window shows the
// framebuffer's pixels of `strip` (a part of the menu bar; may be empty) with those of `frame` (a
// window's structure, or an open menu) right below it, its top-left at `desktop` on the desktop.
// Input over it comes back in the global coordinates of the pixel under the mouse.
enum class DesktopWindowKind : uint8_t {
    Document, // An ordinary top-level window, with the menu strip.
    Floating, // Stays above the documents; never takes the focus from them.
    Modal,    // Transient for the front document window.
    Popup,    // An open menu: no decoration, no focus, above everything.
    Bar,      // The menu bar alone, shown while no document window is.
};
struct DesktopWindowRec {
    uintptr_t id { 0 };       // The platform core's name for it (a window, a menu, the bar).
    DesktopWindowKind kind { DesktopWindowKind::Document };
    Rect frame {};
    Rect strip {};
    Point desktop {};
    bool resizable { false };
    std::string title;        // UTF-8.
    // The pixels the window is made of, in its own coordinates (the strip's top-left at 0, 0,
    // unscaled): the strip and the frame's structure. Elsewhere the desktop shows what lies
    // below and takes the clicks, where it allows shaped windows. Empty: the whole rectangle.
    std::vector<Rect> shape;
    bool operator==(DesktopWindowRec const&) const = default;
};

// The part of desktop window id under a point, for the desktop to act on (moving and resizing
// are done by the desktop itself, so they work under any window manager).
enum class DesktopHit : uint8_t { Normal, Drag, Grow };
using DesktopHitProc = DesktopHit (*)(uintptr_t id, Point global);

// Modifier bits of raw input (the desktop's keys, before they become toolbox modifiers).
enum : uint16_t {
    kInputShift = 1 << 0,
    kInputCtrl = 1 << 1, // Becomes cmdKey.
    kInputAlt = 1 << 2,  // Becomes optionKey.
    kInputCaps = 1 << 3, // Caps lock on: alphaLock.
    kInputGui = 1 << 4,  // The desktop's "super" key: controlKey.
};

enum class InputKind : uint8_t {
    None,
    MouseMove,
    MouseDown,
    MouseUp,
    KeyDown,
    KeyUp,
    Text,     // Typed text (UTF-8) that goes with the key-down just before it.
    Wheel,
    FocusIn,  // The program's desktop window became active: resume.
    FocusOut, // It lost the focus: suspend.
    Quit,     // The desktop asked the program to quit.
    Expose,   // The desktop lost the shown pixels: present the whole screen again.
    ScreenSized, // The painted screen's window was resized: wheelX, wheelY are the screen's new size.
    // Desktop windows (window names the DesktopWindowRec id):
    WindowMoved,  // The desktop moved it: `where` is its frame's new global top-left.
    WindowSized,  // The desktop resized it: wheelX, wheelY are its frame's new width, height.
    WindowFocus,  // The desktop gave it the focus.
    WindowClose,  // The desktop asked to close it.
};

// One piece of raw input. Key codes are USB HID usage ids, the numbering SDL's scancodes use.
struct InputRec {
    InputKind kind { InputKind::None };
    Point where {};          // Global mouse position (mouse kinds and wheel).
    uint16_t scancode { 0 }; // KeyDown, KeyUp.
    uint16_t mods { 0 };     // kInput* bits held at the time.
    bool repeat { false };   // KeyDown produced by the desktop's key repeat: an auto-key.
    int16_t button { 1 };    // MouseDown/MouseUp: 1 primary, 2 middle, 3 secondary.
    int32_t wheelX { 0 };    // Wheel: steps right (positive) or left.
    int32_t wheelY { 0 };    // Wheel: steps away from the user (positive) or towards.
    char text[32] {};        // Text: UTF-8, NUL-terminated.
    uintptr_t window { 0 };  // Window* kinds.
};

// The audio a backend's device plays: always the mixer's format (platform/sound), signed 16-bit
// interleaved frames. fill(user, stream, bytes) writes exactly `bytes` bytes of the next frames.
struct AudioSpecRec {
    int32_t sampleRate { 44100 };
    int16_t channels { 2 };
    int16_t bitsPerSample { 16 };
};
using AudioFillProc = void (*)(void* user, uint8_t* stream, int32_t bytes);

// The interface each backend implements. All calls come from the main thread, except the
// audio callback, which the backend calls on its own audio thread.
class Backend {
public:
    virtual ~Backend() = default;

    // A short name for logs ("sdl", "headless").
    virtual char const* Name() const = 0;

    // Opens the display for the framebuffer fb (bounds and screens set, pixels allocated).
    // Returns noErr, or an error when the display cannot be opened (the platform then fails to
    // start; it never falls back to another backend).
    [[nodiscard]] virtual OSErr Open(FramebufferRec const& fb) = 0;

    // Closes the display. Called once, before the backend is destroyed.
    virtual void Close() = 0;

    // Shows the given rectangles (global coordinates) of fb; the rest of the display is
    // unchanged. count may be 0 (nothing to do).
    virtual void Present(FramebufferRec const& fb, Rect const* dirty, int count) = 0;

    // Takes the next piece of raw input, waiting at most timeoutMs milliseconds (0: no wait).
    // Returns false when none arrived in that time.
    virtual bool NextInput(InputRec* out, int timeoutMs) = 0;

    // Ends a NextInput wait in progress at once (it returns false), or the next one when none is
    // in progress. Safe from any thread while the backend is open.
    virtual void Wake() = 0;

    // The title the desktop shows for the program's window (UTF-8).
    virtual void SetTitle(char const* utf8) = 0;

    // The desktop's clipboard as text (UTF-8). Set replaces it; Get gives false when it holds no
    // text. The headless backend keeps one of its own, so that a run has a clipboard to share.
    virtual void SetClipboardText(std::string const& utf8) = 0;
    virtual bool GetClipboardText(std::string* utf8) = 0;
    // A picture another program put on the desktop's clipboard: the bytes of a PNG file (checked
    // to start as one; decoding is the caller's). False when it holds no picture, when the owner
    // does not answer in time, or when the reply is too large or no PNG (the backend logs these
    // last). The headless backend has none: its scrap keeps only what the program put there.
    virtual bool GetClipboardPicture(std::string* png) { (void)png; return false; }

    // Whether the backend shows each window as a desktop window of its own (the calls below
    // then take effect: the desktop moves, sizes, stacks and iconifies the windows, and each
    // document window carries the menu bar as a strip); false for a backend that shows the
    // whole painted screen in one place. Fixed from construction.
    virtual bool ShowsWindowsApart() const { return false; }
    // Backends that show windows one by one: the displays' usable bounds (desktop coordinates,
    // the main display first), asked before Open to lay out the screens. False for a backend
    // that shows a screen of its own.
    virtual bool DesktopDisplays(std::vector<Rect>* usable) { (void)usable; return false; }
    // The desktop windows to show, front to back: the backend makes, moves, restacks and drops
    // its windows to match (what already matches is left alone) and shows each one's pixels
    // whole. The hit proc answers which part of a window lies under a point.
    virtual void SetDesktopWindows(std::vector<DesktopWindowRec> const& frontToBack) { (void)frontToBack; }
    virtual void SetDesktopHitTest(DesktopHitProc proc) { (void)proc; }
    // Asks the desktop to iconify desktop window id; false when there is none such (or no desktop
    // windows). The desktop restores it as it does any window.
    virtual bool MinimizeDesktopWindow(uintptr_t id) { (void)id; return false; }
    // Raises the program's desktop windows (or the painted screen's window) above other programs'
    // windows, in their own order, the front one taking the focus.
    virtual void RaiseDesktopWindows() {}

    // The framebuffer of a single screen was made anew at another size (the painted screen
    // follows its window): the backend shows fb from now on. Its pixels are presented after.
    virtual void ScreenResized(FramebufferRec const& fb) { (void)fb; }

    // Shows or hides the desktop's own mouse pointer over the screen.
    virtual void ShowPointer(bool shown) = 0;

    // Gives the desktop's pointer the shape of the program's current cursor (16 x 16, see
    // platform/cursor/cursor.h for the meaning of the bits). A backend without a pointer keeps
    // nothing; the platform core remembers the current cursor itself.
    virtual void SetPointerShape(Cursor const& shape) { (void)shape; }

    // Starts the audio device: from now on the backend's audio thread calls fill(user, ...) for
    // every stretch of output, in exactly the format `spec` gives (a device that cannot take it is
    // given a converter, never a changed format). The platform core opens it once, after Open,
    // with the mixer as fill. Returns noErr, or an error when there is no device (the sounds
    // then stay queued and unheard). The headless backend's device is chosen by
    // SetHeadlessAudio before the platform starts.
    [[nodiscard]] virtual OSErr OpenAudio(AudioSpecRec const& spec, AudioFillProc fill, void* user) = 0;
    // Stops the device; after it returns, fill is never called again.
    virtual void CloseAudio() = 0;
    // Lets an open device rest while nothing plays (rest true: fill is not called, and the
    // device and its thread cost nothing), or wakes it again (false) before the next sound. The
    // platform core rests it after a while of silence and wakes it when a sound is queued; it
    // may be called from any thread, never from fill. A device that cannot rest keeps pulling.
    virtual void RestAudio(bool rest) { (void)rest; }
};

std::unique_ptr<Backend> MakeSdlBackend(bool windows = false);
std::unique_ptr<Backend> MakeHeadlessBackend();

// Starts the platform's screen, window manager and event source over the backend of the given
// kind with the given screens (side by side, the first is the main screen, the menu bar at its
// top; SdlWindows takes the desktop's displays instead, and the menu bar lies right of them, off
// the screens, shown as the strip of each document window). Returns noErr, paramErr for no screen or a bad size, or the backend's error. Calling it
// again first shuts the running platform down.
[[nodiscard]] OSErr InitPlatform(BackendKind kind, std::vector<ScreenSizeRec> const& screens);
// Disposes every window still open, closes the backend and frees the framebuffer.
void ShutdownPlatform();
// Before a long wait: lets the audio device rest once the mixer has been silent for a while,
// or asks for a wake when that while will have passed. Main thread.
void RestAudioIfIdle();
bool PlatformRunning();
BackendKind CurrentBackendKind();
Backend* CurrentBackend();

// The framebuffer (null before InitPlatform).
FramebufferRec const* Framebuffer();

// Composes every damaged part of the screen and presents it through the backend. The event
// calls do this whenever they wait or poll; a tracking loop may call it directly.
void FlushScreen();
// The event calls' flush: always at the end of a pass (the calls a loop waits in); in the polls
// between, only when the mouse moved since the last flush or a frame's time (16 ms) went by, so a
// loop that polls many times a pass composes the screen once, and a tracking loop once per move.
void FlushScreenAtPoll(bool passEnd);

// The colour of the screen pixel at global (h, v); black outside the screens. Reading a pixel
// first shows whatever was drawn and not yet shown.
RGBColor GetScreenPixel(int16_t h, int16_t v);
// The pixel as stored: 0xAARRGGBB.
uint32_t GetScreenPixel32(int16_t h, int16_t v);

// Writes the composed screen (or the part r, global coordinates) as a PNG file. Returns noErr,
// paramErr, or ioErr when the file cannot be written.
[[nodiscard]] OSErr WriteScreenPNG(char const* path, Rect const* r = nullptr);

// Headless only: appends raw input to the injected queue. Returns false when the headless
// backend is not running.
bool HeadlessInject(InputRec const& input);
// Headless only: raw input still waiting in the injected queue.
int HeadlessPendingInput();

// The headless backend's audio device. Stepped (the default): nothing is pulled until a test
// calls HeadlessStepAudio. Discard: pulled at the real rate into nothing. File: pulled at the real
// rate into a WAV file at path (16-bit mono 44,100 Hz, each frame the mean of its two channels;
// the header is kept right and the file flushed after every write, so it can be read while the
// program runs). Takes effect at the next InitPlatform of the headless backend.
enum class HeadlessAudioMode : uint8_t { Stepped, Discard, File };
void SetHeadlessAudio(HeadlessAudioMode mode, std::string const& path = {});
// Headless only, Stepped device: pulls the next `frames` stereo frames as the device would and
// returns them (left, right, ...). Empty when no stepped device is open.
std::vector<int16_t> HeadlessStepAudio(int32_t frames);

}
