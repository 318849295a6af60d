#pragma once
// Shared by the picture fuzz targets: draws a decoded picture into a small port a few times (a
// GIF advances its animation on each).

#include "platform/qd/qd.h"
#include "props/image_object.h"

inline void FuzzDrawPicture(ImageObject& picture)
{
    GrafPort port {};
    if (platform::OpenPort32(&port, Rect { 0, 0, 12, 12 }, platform::PortKind::Offscreen) != noErr)
        return;
    for (int i = 0; i < 3; ++i)
        picture.RenderInGWorld(&port, nullptr, nullptr);
    ClosePort(&port);
}
