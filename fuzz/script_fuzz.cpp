// Arbitrary headless scripts: every text is either read into commands or refused with an error
// that names a line, and a refused script yields no commands.

#include "app/headless_script.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string text(reinterpret_cast<char const*>(data), size);
    std::vector<app::HsCommandRec> commands;
    std::string error;
    bool ok = app::HsParseScript(text, &commands, &error);
    if (!ok && (!commands.empty() || error.rfind("line ", 0) != 0))
        abort();
    return 0;
}
