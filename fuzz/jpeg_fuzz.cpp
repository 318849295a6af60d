// Feeds arbitrary bytes to the JPEG decoder, as a picture object and through its plain calls, and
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
        JPEGImageObject picture(h);
        FuzzDrawPicture(picture);
    }
    Rect frame;
    GetJPEGFrame(h, &frame);
    GrafPort port {};
    if (platform::OpenPort32(&port, Rect { 0, 0, 16, 16 }, platform::PortKind::Offscreen) == noErr) {
        (void)JPEGRender(h, &port, Point { -3, -5 }); // Only crashes matter here.
        ClosePort(&port);
    }
    DisposeHandle(h);
    return 0;
}
