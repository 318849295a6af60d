// Bookmarks files of any shape: read safely or refused, and what was read writes back the same.

#include "shell/ma_bookmarks.h"
#include "platform/mac_errors.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

// Parses the input, serialises the records and parses that again, aborting on any mismatch so the
// fuzzer records a crash.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::vector<BmRec> records;
    OSErr err = shell::BmParse(data, size, &records);
    if (err != noErr) {
        // A refused input must leave the output vector empty, with no partial records.
        if (!records.empty())
            abort();
        return 0;
    }
    for (BmRec const& r : records) {
        // strnlen returns the full field size when no terminator is found; the strcmp calls below
        // rely on this check.
        if (strnlen(r.name, kBmNameSize) == kBmNameSize || strnlen(r.url, kBmURLSize) == kBmURLSize)
            abort();
    }
    std::vector<uint8_t> bytes = shell::BmSerialize(records.data(), records.size());
    std::vector<BmRec> again;
    if (shell::BmParse(bytes.data(), bytes.size(), &again) != noErr || again.size() != records.size())
        abort();
    // Equal counts, checked above, keep again[i] in range; bytes after each terminator are not
    // compared.
    for (size_t i = 0; i < records.size(); ++i) {
        if (strcmp(records[i].name, again[i].name) != 0 || strcmp(records[i].url, again[i].url) != 0)
            abort();
    }
    return 0;
}
