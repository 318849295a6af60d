#pragma once
// The framework services beneath every module: memory resizing with framework errors, recursive
// mutexes and threads, the word scrambler, key and string helpers, byte order of points, window
// placement and the bevelled frame. Plugins get many of these unchanged (the plugin service
// object), so their behaviour is part of the plugin interface as well.

#include "shell/dvf_errors.h"
#include "platform/window/window.h"

#include <pthread.h>

// ---- Memory ------------------------------------------------------------------------------

// SetHandleSize with a framework error: DVF_ErRegister(-1, MemError()) on a memory error,
// DVF_ErRegister(-1, -108) when the handle did not reach the size, else 0.
[[nodiscard]] uint32_t DVFResizeHandle(Handle h, int32_t size);
// memset while holding gMemSemaphore.
void DVF_Memset(void* dst, int value, size_t size);
// Creates gMemSemaphore; the first call of main. Later calls keep the first mutex.
void DVF_Meminit();
extern pthread_mutex_t* gMemSemaphore;

// The deferred-dispose queue: nothing ever queues a block, so emptying it frees nothing. Kept
// because the main loop empties it after every event.
struct MemDisposeRec {
    void* block;
    uint8_t isHandle;
};
constexpr int kMemDisposeSlots = 30;
extern MemDisposeRec memDisposeQue[kMemDisposeSlots];
void InitMemDispose();
void CheckDisposeQue();

// The thread table: cleared at start-up, otherwise unused.
struct ThreadScheduleRec {
    int16_t count;
    int16_t current;
    uint8_t flag;
    pthread_t entries[10];
};
extern ThreadScheduleRec ThreadSchedule;
void InitThreadScheduler();

// ---- Mutexes and threads -------------------------------------------------------------------

using DVF_Semaphore = pthread_mutex_t*;

// A recursive mutex in a zero-filled block; name only labels the call site. Throws
// dv_exception("Creating mutex", error) when the mutex cannot be made.
DVF_Semaphore DVF_CreateSemaphore(char const* name);
void DVF_WaitSemaphore(DVF_Semaphore mutex);
void DVF_ReleaseSemaphore(DVF_Semaphore mutex);
void DVF_DeleteSemaphore(DVF_Semaphore mutex);
// Takes the mutex when it is free (or already held by this thread); reports whether it did.
[[nodiscard]] bool DVF_TrySemaphore(DVF_Semaphore mutex);

// Starts routine(argument) on a new POSIX thread, detached (nobody joins the program's threads,
// so a joinable one would keep its stack after it ends). Returns the thread id, 0 on failure.
pthread_t DVF_CreateThread(void* (*routine)(void*), void* argument);
void DVF_DestroyThread(pthread_t thread); // Does nothing: threads end by returning.
void DVF_YieldThread();

namespace platform {

// Holds a framework mutex for its lifetime.
class SemaphoreLock {
public:
    explicit SemaphoreLock(DVF_Semaphore mutex)
        : m_mutex(mutex)
    {
        DVF_WaitSemaphore(m_mutex);
    }
    ~SemaphoreLock() { DVF_ReleaseSemaphore(m_mutex); }
    SemaphoreLock(SemaphoreLock const&) = delete;
    SemaphoreLock& operator=(SemaphoreLock const&) = delete;

private:
    DVF_Semaphore m_mutex;
};

}

// ---- Strings, keys, byte order ---------------------------------------------------------------

// Strings of different length compare by length (1 when a is longer, -1 when shorter); equal
// lengths compare after toupper and return the first difference. Not a lexical order.
int stricmp(char const* a, char const* b);

// Whether the key with this virtual key code is held now (bit code & 7 of byte code >> 3 of
// GetKeys). Codes outside 0..127 are never down.
[[nodiscard]] bool IsKeyDown(int16_t keyCode);

// Convert a point between big-endian (files) and host order; each is its own inverse.
void NativeEndianPoint(Point* pt);
void BigEndianPoint(Point* pt);

// ---- The word scrambler ------------------------------------------------------------------------

constexpr uint32_t kScrambleMask = 0x3c71e5a8;
// Each host-order word: exchange adjacent bits, then XOR with kScrambleMask. paramErr (-50),
// data untouched, when length (bytes) is not a multiple of 4.
[[nodiscard]] OSErr DVF_Encrypt(uint32_t* data, uint16_t length);
// The inverse: XOR, then the exchange.
[[nodiscard]] OSErr DVF_Decrypt(uint32_t* data, uint16_t length);

// ---- Windows and drawing -------------------------------------------------------------------

extern RGBColor const LightGrayColor;
extern RGBColor const DarkGrayColor;

// Moves the window's content top-left to where (global); a position whose coordinates add up to
// zero means "no saved position" and does nothing (every such position but (0, 0) lies off our
// desktop, which starts at (0, 0) and grows right and down). When the content rectangle (at least 20 pixels each way for the check) then does
// not touch the desktop, or its top-left corner is off the desktop, the window goes to (45, 45).
void MsSetWindowPos(WindowRef window, Point where);

// Where a window opens when it has no saved place that still lies on a screen.
enum class MsOpenPlace : uint8_t {
    Centred,       // Centred over the anchor (a window it belongs to), else on the main screen
                   // below the menu bar, a third of the way down, as dialogs open.
    BesideAnchor,  // Beside the anchor window (to its right, else to its left, else cascaded from
                   // the top-left below the menu bar), clear of the program's other visible
                   // floating windows where the screen has room for that.
    BelowAnchor,   // Below the anchor window, their left edges in line, when it fits there on the
                   // anchor's screen; else beside it as BesideAnchor; else below it, moved up as
                   // far as the screen needs.
};

// Moves a window, already at the size it opens with, to where it opens. saved is the global
// top-left of its content; it is kept when set (h + v != 0), when MsSetWindowPos would keep it and
// when the window's title bar is then below the menu bar on a screen. Otherwise the window goes to
// the place how names, wholly on the screen of the anchor (the main screen without one) when it
// fits there. A window that would then open exactly over another visible window of its class
// (their outer top-left corners the same) is cascaded down and right from it while it stays on
// its screen. Nothing happens without a window.
void MsPlaceWindow(WindowRef window, Point saved, MsOpenPlace how, WindowRef anchor = nullptr);

// A bevelled frame of |depth| rings outside r in the current port, pen size 1; depth 0 is a light
// frame with a dark one offset up-left by a pixel. The fore colour is black afterwards.
void DVF_Frame3d(Rect const* r, int16_t depth);
