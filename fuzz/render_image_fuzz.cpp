// Feeds arbitrary bytes to the picture rendering plugins ask for: whatever the bytes, it answers
// with a code, and a picture it accepts comes with its image (and maybe mask) of the frame's size,
// all of which must free cleanly.

#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "plugins/pl_media.h"
#include "resources/app_resources.h"
#include "shell/dvf_offscreen.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    // The masks' grey table comes from the resources, as at start-up.
    static bool const ready = [] {
        if (platform::LoadAppResources() != noErr)
            return false;
        gGryClrTbl = GetCTable(128);
        return gGryClrTbl != nullptr;
    }();
    if (!ready)
        return 0;
    Handle file = nullptr;
    if (PtrToHand(data, &file, Size(size)) != noErr)
        return 0;
    Rect frame {};
    PixMapHandle image = nullptr, mask = nullptr;
    int32_t const err = plugins::PlRenderImage(file, &frame, &image, &mask);
    if (err != noErr && (image || mask))
        std::abort(); // A refusal gives nothing.
    for (PixMapHandle pm : { image, mask }) {
        if (pm && ((*pm)->bounds.right != frame.right || (*pm)->bounds.bottom != frame.bottom))
            std::abort(); // Outputs have the frame's size.
    }
    if (image)
        DVF_DisposePixMap(image);
    if (mask)
        DVF_DisposePixMap(mask);
    DisposeHandle(file);
    return 0;
}
