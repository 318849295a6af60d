#pragma once
// What the start-up, loop and Apple-event files of the shell share, and nothing else includes.

#include "platform/ic/ic.h"
#include "platform/mac_types.h"

#include <cstdint>
#include <string>


namespace shell {

// The error start-up keeps to show at shutdown; processing an Apple event clears it.
long MaPendingError();
void MaSetPendingError(long error);
void MaClearPendingError();
// Clears the loop's standing low-memory warning and the once-per-run exception alert.
void MaResetLoopState();

// A menu choice made by the headless script waits for the loop's next turn: made inside the
// script's wait, a command with a modal loop of its own would wait for script lines that cannot run
// until it ends.
void MaPostMenuChoice(uint32_t menuResult);

// The Windows menu's own commands (close, zoom, minimize, bring all to front), enabled only for
// what the front window can do: asked before a menu is pulled down or a Command key is looked up.
void MaAdjustWindowCommands();

// ---- The update check of start-up -------------------------------------------------------------

// The status text of the wait. The original's 0xF0 key symbol reads "Ctrl" here.
constexpr char const* kMaUpdateStatus = "Looking for update. Ctrl. to cancel";
// A server that never answers gives up the wait after this long.
constexpr int kMaUpdateWaitLimitMs = 15000;

// The record the notice's completion fills, cleared when made. abandoned is set when start-up
// stops waiting: the completion, should it still come, then frees the record.
struct MaUpdtChkRec {
    uint32_t ref;
    uint8_t done;
    uint32_t error;
    uint8_t abandoned;
};
using MaUpdtChkHdl = MaUpdtChkRec**;

enum class MaUpdateWait { Done, Cancelled, TimedOut };

constexpr char const* kMaUpdatePath = "/thebrelm/osx_update.txt";
// The update notice's address: the web base and kMaUpdatePath.
std::string MaUpdateURL();
// The update check of start-up: the notice is asked of the cache and waited for (only the cache
// idles meanwhile); its text is read and its reference closed.
// Fetches the update notice (waiting as MaAwaitUpdateCheck does) and shows it (UpOpen): its
// answer, 0 when there was no notice to read.
int16_t MaCheckForUpdate();

// A cleared record in a relocatable block; null when memory is short (the check is skipped).
MaUpdtChkHdl MaNewUpdateCheck();
// Waits for the completion without dispatching events (only the cache idles). Done: the
// completion came; the record's fields are copied to *result and the record is freed.
// Cancelled: both Ctrl (Command) and period are held. TimedOut: limitMs passed. In these two the
// record is left to the completion, which frees it.
MaUpdateWait MaAwaitUpdateCheck(MaUpdtChkHdl record, int limitMs, MaUpdtChkRec* result);

}

// The completion of the notice's download (the cache's completion signature; refcon is the
// record). A call with done clear is ignored. Returns 0.
uint32_t maUpdtChkCmplt(uint32_t ref, uintptr_t refcon, Boolean done, Boolean replaced, int32_t error,
    char const* message);
