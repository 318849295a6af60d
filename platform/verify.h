#pragma once
// Checks of a caller's side of a contract: a dead window, a foreign handle, a drawing call off the
// main thread. A test build (assertions on) stops at the first broken one with a message naming
// the call, so the fault shows where it happens; a release build answers with a safe return.
//
//     if (!BRELM_VERIFY(Live(w), "ShowWindow: not a live window"))
//         return;

namespace platform {

[[noreturn]] void VerifyFailed(char const* what, char const* file, int line);

// A caller's object handed to call: null is refused quietly (false), a live one passes (true),
// anything else is the caller's fault, "call: not a live kind" (false in a release build).
bool VerifyLive(void const* object, bool live, char const* call, char const* kind);

}

#ifdef NDEBUG
#define BRELM_VERIFY(cond, what) (static_cast<bool>(cond))
#else
#define BRELM_VERIFY(cond, what) \
    (static_cast<bool>(cond) ? true : (::platform::VerifyFailed((what), __FILE__, __LINE__), false))
#endif
