// Feeds arbitrary bytes to the GIF decoder as a picture object and draws its frames into a small
// port.

#include "fuzz/picture_fuzz.h"
#include "platform/memory/memory.h"
#include "props/image_object.h"
#include "shell/dvf_offscreen.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    Handle h = nullptr;
    if (PtrToHand(data, &h, Size(size)) != noErr)
        return 0;
    try {
        GifImageObject picture(h);
        FuzzDrawPicture(picture);
    } catch (ImBadGif const&) {
    }
    DisposeHandle(h);
    return 0;
}
