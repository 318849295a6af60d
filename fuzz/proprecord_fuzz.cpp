// Feeds arbitrary bytes as a prop record from another user: byte order, checks, and decoding into
// maps of the record's size. A record taken to host order and back must keep every byte.

#include "platform/memory/memory.h"
#include "props/pm_record.h"
#include "shell/dvf_offscreen.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    Handle h = NewHandle(Size(size));
    if (!h)
        return 0;
    if (size)
        std::memcpy(*h, data, size);
    if (PmPropToHost(h) == noErr) {
        PmPropRec rec;
        if (!PmReadHeader(h, &rec))
            std::abort();
        Rect bounds { 0, 0, rec.height, rec.width };
        PixMapHandle image = nullptr, mask = nullptr;
        if (DVF_CreatePixMap(&image, &bounds, nullptr, 32) == noErr && DVF_CreatePixMap(&mask, &bounds, nullptr, 8) == noErr)
            (void)PmPropToPixmap(h, image, mask); // Only crashes matter here.
        DVF_DisposePixMap(image);
        DVF_DisposePixMap(mask);
        PmHostToProp(h);
        if (std::memcmp(*h, data, size) != 0)
            std::abort();
    } else if (size && std::memcmp(*h, data, size) != 0) {
        std::abort(); // A refused record is left as it came.
    }
    DisposeHandle(h);
    return 0;
}
