// Colour icons: PNG 'cicn' resources decoded into a colour pixel map and an opacity mask.

#include "platform/qd/cicon.h"
#include "platform/qd/qd_internal.h"
#include "platform/resource/resource.h"

#include <png.h>

#include <cstring>
#include <vector>

using namespace platform::qd;

namespace {

// Icons are small; anything larger is refused before its pixels are allocated.
constexpr uint32_t kMaxIconSide = 256;

// Releases both maps but not the CIcon record, which the caller still has to dispose of. It also
// runs on a half-built icon, where iconMask is still null because the colour map could not be
// made.
void ciFree(CIcon& icon)
{
    FreePixMapWithPixels(icon.iconPMap);
    FreePixMapWithPixels(icon.iconMask);
    icon.iconPMap = icon.iconMask = nullptr;
}

// Copies of an icon's pixels with a transform applied: selected darkens the colours, disabled
// halves the opacity so the icon fades into what is under it.
OSErr ciTransformed(CIcon const& icon, IconTransformType transform, PixMapHandle* colour, PixMapHandle* mask)
{
    Rect const b = (*icon.iconPMap)->bounds;
    OSErr err = noErr;
    *colour = NewPixMapWithPixels(b, 32, nullptr, false, &err);
    *mask = err == noErr ? NewPixMapWithPixels(b, 8, nullptr, false, &err) : nullptr;
    // The mask is tried only once the colour map exists, so on failure the colour map is the one
    // thing that may need freeing.
    if (err != noErr) {
        FreePixMapWithPixels(*colour);
        *colour = nullptr;
        return err;
    }
    PixDesc fromC = Describe(icon.iconPMap), fromM = Describe(icon.iconMask);
    PixDesc toC = Describe(*colour), toM = Describe(*mask);
    // Rows are addressed in the bounds' own coordinates, from b.top, while h counts pixels from
    // the start of the row.
    for (int32_t v = b.top; v < b.bottom; ++v) {
        auto const* sc = reinterpret_cast<uint32_t const*>(fromC.row(v));
        auto* dc = reinterpret_cast<uint32_t*>(toC.row(v));
        uint8_t const* sm = fromM.row(v);
        uint8_t* dm = toM.row(v);
        for (int32_t h = 0; h < fromC.width(); ++h) {
            // Selected is tested as a bit, so it can combine with another transform. Each channel
            // drops to 9/16, rounded down: 255 becomes 143.
            uint32_t p = sc[h];
            if (transform & kTransformSelected)
                p = Pack(0xFF, uint8_t(ChanR(p) * 9 / 16), uint8_t(ChanG(p) * 9 / 16), uint8_t(ChanB(p) * 9 / 16));
            dc[h] = p;
            // Disabled is compared with the whole low byte, so flags above that byte do not hide
            // it. An opacity of 255 becomes 95, and 0 stays 0.
            dm[h] = (transform & 0xFF) == kTransformDisabled ? uint8_t(sm[h] * 3 / 8) : sm[h];
        }
    }
    return noErr;
}

}

// Reads the PNG header, checks the size, expands the pixels to RGBA, then splits them into a
// colour map and a mask. *icon is set only at the very end, so after a failure it is null. On
// success the caller owns the icon and gives it back through DisposeCIcon.
OSErr platform::DecodeCIcon(uint8_t const* data, size_t size, CIconHandle* icon)
{
    if (!icon)
        return paramErr;
    *icon = nullptr;
    if (!data)
        return kErrBadImage;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size))
        return kErrBadImage;
    // The limit keeps the buffer below at 256 * 256 * 4 = 262144 bytes at most, and lets both
    // sides fit an int16_t.
    if (image.width == 0 || image.height == 0 || image.width > kMaxIconSide || image.height > kMaxIconSide) {
        png_image_free(&image);
        return kErrBadImage;
    }
    // Has to be set before PNG_IMAGE_SIZE, which depends on it. libpng then converts palette, grey
    // and 16-bit images to four bytes a pixel.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return kErrBadImage;
    }
    int16_t const w = int16_t(image.width), h = int16_t(image.height);
    png_image_free(&image);

    // Cleared memory makes both map fields start as null, which ciFree relies on if an allocation
    // below fails.
    auto handle = reinterpret_cast<CIconHandle>(NewHandleClear(sizeof(CIcon)));
    if (!handle)
        return memFullErr;
    CIcon& ci = **handle;
    Rect const bounds { 0, 0, h, w };
    OSErr err = noErr;
    ci.iconPMap = NewPixMapWithPixels(bounds, 32, nullptr, false, &err);
    if (err == noErr)
        ci.iconMask = NewPixMapWithPixels(bounds, 8, nullptr, false, &err);
    if (err != noErr) {
        ciFree(ci);
        DisposeHandle(reinterpret_cast<Handle>(handle));
        return err;
    }
    PixDesc colour = Describe(ci.iconPMap), mask = Describe(ci.iconMask);
    for (int32_t v = 0; v < h; ++v) {
        uint8_t const* in = rgba.data() + size_t(v) * size_t(w) * 4;
        auto* c = reinterpret_cast<uint32_t*>(colour.row(v));
        uint8_t* m = mask.row(v);
        for (int32_t x = 0; x < w; ++x, in += 4) {
            // Opacity goes to the mask alone and the colour is stored opaque: the bytes 200, 100,
            // 50, 128 give the colour 200, 100, 50 and a mask value of 128.
            c[x] = Pack(0xFF, in[0], in[1], in[2]);
            m[x] = in[3];
        }
    }
    *icon = handle;
    return noErr;
}

OSErr platform::LoadCIcon(int16_t iconID, CIconHandle* icon)
{
    if (!icon)
        return paramErr;
    *icon = nullptr;
    Handle res = GetResource(FourCC("cicn"), iconID);
    if (!res)
        return ResError() == noErr ? OSErr(resNotFound) : ResError();
    OSErr err = DecodeCIcon(reinterpret_cast<uint8_t const*>(*res), size_t(GetHandleSize(res)), icon);
    // The icon may be dereferenced only on success, since it is null otherwise.
    if (err == noErr)
        (***icon).iconID = iconID;
    return err;
}

CIconHandle GetCIcon(int16_t iconID)
{
    CIconHandle icon = nullptr;
    (void)platform::LoadCIcon(iconID, &icon); // Null tells the caller; LoadCIcon says why.
    return icon;
}

void DisposeCIcon(CIconHandle theIcon)
{
    if (!theIcon)
        return;
    // The maps go first, because their handles are stored in the record disposed of next.
    ciFree(**theIcon);
    DisposeHandle(reinterpret_cast<Handle>(theIcon));
}

void PlotCIcon(Rect const* theRect, CIconHandle theIcon)
{
    (void)PlotCIconHandle(theRect, kAlignNone, kTransformNone, theIcon); // Nothing to report.
}

// The alignment is ignored: the whole icon is scaled to fill theRect.
OSErr PlotCIconHandle(Rect const* theRect, IconAlignmentType, IconTransformType transform, CIconHandle theIcon)
{
    if (!theRect || !theIcon || !(**theIcon).iconPMap || !(**theIcon).iconMask)
        return paramErr;
    GrafPtr port = nullptr;
    GetPort(&port);
    if (!port)
        return paramErr;
    PixMapHandle colour = (**theIcon).iconPMap, mask = (**theIcon).iconMask;
    // Also records ownership: the maps are temporary copies when this is true, and the icon's own
    // otherwise.
    bool const transformed = transform != kTransformNone;
    if (transformed) {
        OSErr err = ciTransformed(**theIcon, transform, &colour, &mask);
        if (err != noErr)
            return err;
    }
    // Copies colourise with the port's colours; an icon keeps its own.
    RGBColor fore, back;
    GetForeColor(&fore);
    GetBackColor(&back);
    // With black in front and white behind, (src & back) | (~src & fore) comes out as src itself.
    RGBColor const black { 0, 0, 0 }, white { 0xFFFF, 0xFFFF, 0xFFFF };
    RGBForeColor(&black);
    RGBBackColor(&white);
    Rect const src = (*colour)->bounds;
    CopyDeepMask(reinterpret_cast<BitMap const*>(*colour), reinterpret_cast<BitMap const*>(*mask),
        GetPortBitMapForCopyBits(port), &src, &src, theRect, srcCopy, nullptr);
    RGBForeColor(&fore);
    RGBBackColor(&back);
    if (transformed) {
        FreePixMapWithPixels(colour);
        FreePixMapWithPixels(mask);
    }
    return noErr;
}
