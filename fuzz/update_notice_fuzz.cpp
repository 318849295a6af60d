// Any text read as the update notice: nothing may crash, read out of bounds or hang, and what it
// yields keeps its bounds (an address of at most 511 characters, only what a version can be).

#include "app/up_update.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string const text(reinterpret_cast<char const*>(data), size); // Terminated; a NUL inside ends it.
    UpNoticeRec const notice = UpReadNotice(text.c_str());
    if (notice.src.size() > kUpMaxSource)
        std::abort();
    uint32_t version = 0;
    if (UpParseVersion(text.c_str(), &version) && std::strlen(text.c_str()) > 10)
        std::abort(); // At most "0x" and eight digits.
    return 0;
}
