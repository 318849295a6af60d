#pragma once
// What the start-up, loop and Apple-event files of the shell share, and nothing else includes.

#include "platform/ic/ic.h"

#include <cstdint>

extern ICInstance gICInst;

namespace shell {

// The error start-up keeps to show at shutdown; processing an Apple event clears it.
long MaPendingError();
void MaSetPendingError(long error);
void MaClearPendingError();
// Clears the loop's standing low-memory warning and the once-per-run exception alert.
void MaResetLoopState();

}
