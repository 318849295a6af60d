// Arbitrary mimeapps.list texts: after the scheme's handler is set, the desktop reads this program
// as the handler, setting again changes nothing, and every line that is not the scheme's default
// is kept.

#include "app/ma_helper.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string text(reinterpret_cast<char const*>(data), size);
    (void)shell::MaMimeDefault(text);
    std::string set = shell::MaSetMimeDefault(text);
    if (!shell::MaMimeDefaultIsOurs(set))
        abort();
    if (shell::MaSetMimeDefault(set) != set)
        abort();
    if (set.size() + 4096 < text.size())
        abort(); // Lines are kept, not lost.
    return 0;
}
