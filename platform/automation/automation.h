#pragma once
// What automation (the headless script runner, end-to-end tests) may ask the program about what
// it shows, without knowing the modules that show it: a module that shows a kind of text
// registers a probe for it, and automation asks the platform. Main thread only.

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

enum class ShownText : uint8_t { Log, Status };

// True when the module showing that kind of text shows macRomanText now.
using ShownTextProbe = std::function<bool(std::string const& macRomanText)>;

// Registers (or, with an empty probe, removes) the probe of a kind; a later one replaces it.
void SetShownTextProbe(ShownText kind, ShownTextProbe probe);
// Asks the kind's probe; false when no module registered one.
bool IsTextShown(ShownText kind, std::string const& macRomanText);

}
