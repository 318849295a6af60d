// Feeds arbitrary bytes to the colour-icon decoder as the data of a 'cicn' resource, and plots
// what decodes into a small port in each look.

#include "platform/qd/cicon.h"
#include "platform/qd/qd.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    CIconHandle icon = nullptr;
    if (platform::DecodeCIcon(data, size, &icon) != noErr)
        return 0;
    GrafPort port {};
    Rect const bounds { 0, 0, 24, 24 };
    if (platform::OpenPort32(&port, bounds) == noErr) {
        platform::PortSaver saver;
        SetPort(&port);
        Rect const r { 2, 3, 21, 19 };
        for (IconTransformType t : { kTransformNone, kTransformSelected, kTransformDisabled })
            (void)PlotCIconHandle(&r, kAlignNone, t, icon); // Only crashes matter here.
        ClosePort(&port);
    }
    DisposeCIcon(icon);
    return 0;
}
