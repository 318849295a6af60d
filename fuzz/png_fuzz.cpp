// Feeds arbitrary bytes to the PNG decoder, as a picture object and through its plain calls, and
// draws what decodes into a small port.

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
    {
        PNGImageObject picture(h);
        FuzzDrawPicture(picture);
    }
    Rect frame;
    if (GetPNGFrame(h, &frame) == noErr) {
        PixMapHandle pm = nullptr;
        if (DVF_CreatePixMap(&pm, &frame, nullptr, 32) == noErr) {
            (void)PNGRenderPixMap(h, pm); // Only crashes matter here.
            DVF_DisposePixMap(pm);
        }
    }
    DisposeHandle(h);
    return 0;
}
