#pragma once
// Gestalt: what the system offers, by selector. The program asks a few selectors at start-up
// ('help', 'fpu ', 'ttsc', 'fold', 'sysv', 'qtim', 'sysa'); every other selector gives
// gestaltUndefSelectorErr and leaves *response untouched.

#include "platform/mac_types.h"
#include "platform/mac_errors.h"

// Selector answers, for the program's code and the tests.
constexpr long kGestaltSystemVersion = 0x1049;     // 'sysv': the toolbox level the code was written for.
constexpr long kGestaltHelpMgrPresent = 1;         // 'help' bit 0.
constexpr long kGestaltFPUType = 3;                // 'fpu ': an on-chip floating-point unit.
constexpr long kGestaltSpeechMgrPresent = 1;       // 'ttsc' bit 0, when espeak-ng can start.
constexpr long kGestaltFindFolderPresent = 1;      // 'fold' bit 0.

[[nodiscard]] OSErr Gestalt(OSType selector, long* response);

namespace platform {

// Whether speech synthesis is offered ('ttsc'). By default the answer is whether espeak-ng
// finds its data; tests may pin it (1 yes, 0 no, -1 back to probing).
void SetSpeechAvailableOverride(int available);

}
