#pragma once
// Shared between the text module's files.

#include "platform/text/font_cache.h"

namespace platform {

// Width of a run with the port's extra space width (16.16 per space, rounded over the run).
// Caller holds TextLock().
int32_t RunWidth(FontStrike& strike, uint8_t const* text, int32_t count, Fixed spaceExtra);

// The pen positions along a run: out[k] is RunWidth of the first k bytes (count + 1 entries).
void PrefixWidths(FontStrike& strike, uint8_t const* text, int32_t count, Fixed spaceExtra, std::vector<int32_t>& out);

}
