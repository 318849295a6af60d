#pragma once
// Colour icons: 'cicn' resources made into pixel maps and plotted into the current port.
//
// A 'cicn' resource here holds a PNG picture (any size; its alpha channel is the icon's mask).
// GetCIcon decodes it into a 32-bit colour pixel map and an 8-bit opacity mask, both of the
// picture's size; PlotCIcon draws it scaled to a rectangle through the mask, clipped like every
// drawing call. The handle is the caller's until DisposeCIcon.

#include "platform/mac_types.h"
#include "platform/mac_errors.h"
#include "platform/qd/qd.h"

#include <cstddef>

struct CIcon {
    PixMapHandle iconPMap; // 32-bit colour pixels, bounds (0, 0, height, width).
    PixMapHandle iconMask; // 8-bit opacity of each pixel (0 transparent, 255 opaque), same bounds.
    int16_t iconID;        // The resource it came from; 0 for icons made from bytes.
};
using CIconPtr = CIcon*;
using CIconHandle = CIcon**;

using IconTransformType = int16_t;
using IconAlignmentType = int16_t;
enum : IconTransformType {
    kTransformNone = 0,
    kTransformDisabled = 1,      // Faded towards the port's back colour.
    kTransformSelected = 0x4000, // Darkened.
};
enum : IconAlignmentType {
    kAlignNone = 0, // Scaled to fill the rectangle.
};

// The icon of 'cicn' iconID; null when it is missing or does not decode (platform::LoadCIcon
// tells which).
CIconHandle GetCIcon(int16_t iconID);
void PlotCIcon(Rect const* theRect, CIconHandle theIcon);
// As PlotCIcon with a transform; paramErr for a null rectangle or icon.
OSErr PlotCIconHandle(Rect const* theRect, IconAlignmentType align, IconTransformType transform, CIconHandle theIcon);
void DisposeCIcon(CIconHandle theIcon);

namespace platform {

// Loads 'cicn' iconID into *icon (null on failure): noErr, resNotFound when there is no such
// resource, kErrBadImage when its data is not a picture, memFullErr or cNoMemErr.
[[nodiscard]] OSErr LoadCIcon(int16_t iconID, CIconHandle* icon);
// Makes an icon from the bytes of a 'cicn' resource: as LoadCIcon without the resource.
[[nodiscard]] OSErr DecodeCIcon(uint8_t const* data, size_t size, CIconHandle* icon);

}
