/*
 * Captures what was drawn as a flat list of pixels and checks it against a stored PNG. A test
 * takes a picture from the composed screen or from a pixel map and hands it to MatchesGolden,
 * which finds the stored file by name. Depending on an environment variable, that call either
 * overwrites the file or reads it back and compares. Pixels are 32-bit words in memory and RGBA
 * bytes in the PNG code, so writing and reading must reorder them in exactly opposite ways.
 */
#include "support/golden.h"

#include "platform/backend/backend.h"
#include "platform/region/region.h"
#include "support/pixels.h"

#include <png.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace testsupport {

namespace {

bool UpdatingGoldens()
{
    char const* v = std::getenv("BRELM_UPDATE_GOLDEN");
    // Just the exact text "1" turns rewriting on; unset, empty or "true" leaves the comparison in
    // force.
    return v && std::strcmp(v, "1") == 0;
}

bool WritePng(std::string const& path, PictureRec const& pic)
{
    std::vector<uint8_t> rgba(pic.pixels.size() * 4);
    for (size_t i = 0; i < pic.pixels.size(); ++i) {
        uint32_t p = pic.pixels[i];
        rgba[i * 4 + 0] = uint8_t(p >> 16);
        rgba[i * 4 + 1] = uint8_t(p >> 8);
        rgba[i * 4 + 2] = uint8_t(p);
        rgba[i * 4 + 3] = uint8_t(p >> 24);
    }
    // A name such as "pixels/frame" needs its folder first. This form of the call throws on
    // failure rather than making WritePng return false.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(pic.width);
    image.height = png_uint_32(pic.height);
    image.format = PNG_FORMAT_RGBA;
    // A row stride of 0 tells libpng that the rows are packed without gaps, as they are in rgba.
    return png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr) != 0;
}

bool ReadPng(std::string const& path, PictureRec* out)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    // Asks libpng to convert whatever the file holds to 8-bit RGBA. It must be set before
    // PNG_IMAGE_SIZE, which works out the buffer from the format.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr))
        return false;
    // Filled in only after the whole file has been decoded, so a failed read leaves out untouched.
    out->width = int32_t(image.width);
    out->height = int32_t(image.height);
    out->pixels.resize(size_t(out->width) * size_t(out->height));
    for (size_t i = 0; i < out->pixels.size(); ++i)
        out->pixels[i] = (uint32_t(rgba[i * 4 + 3]) << 24) | (uint32_t(rgba[i * 4]) << 16)
            | (uint32_t(rgba[i * 4 + 1]) << 8) | rgba[i * 4 + 2];
    return true;
}

}

PictureRec ScreenArea(Rect r)
{
    if (platform::FramebufferRec const* fb = platform::Framebuffer())
        (void)SectRect(&r, &fb->bounds, &r); // Ignored: an empty area is an empty picture.
    // Brings the screen up to date before any pixel is read; otherwise recent drawing could be
    // absent from the picture.
    platform::FlushScreen();
    PictureRec pic;
    pic.width = r.right - r.left;
    pic.height = r.bottom - r.top;
    for (int16_t v = r.top; v < r.bottom; ++v)
        for (int16_t h = r.left; h < r.right; ++h)
            pic.pixels.push_back(platform::GetScreenPixel32(h, v));
    return pic;
}

PictureRec PixMapPicture(PixMapHandle pm)
{
    // The bounds need not start at 0, so the loops run in the map's own coordinates while the
    // picture counts from its top left.
    Rect b = (*pm)->bounds;
    PictureRec pic;
    pic.width = b.right - b.left;
    pic.height = b.bottom - b.top;
    for (int16_t v = b.top; v < b.bottom; ++v)
        for (int16_t h = b.left; h < b.right; ++h)
            pic.pixels.push_back(PixMapPixel(pm, h, v));
    return pic;
}

::testing::AssertionResult MatchesGolden(std::string const& name, PictureRec const& got)
{
    std::string const path = std::string(BRELM_SOURCE_DIR) + "/tests/golden/" + name + ".png";
    // Rewriting returns before any comparison, so a test run in this mode passes whenever the file
    // can be written.
    if (UpdatingGoldens()) {
        if (!WritePng(path, got))
            return ::testing::AssertionFailure() << "cannot write " << path;
        return ::testing::AssertionSuccess() << "rewrote " << path;
    }
    PictureRec want;
    if (!ReadPng(path, &want))
        return ::testing::AssertionFailure() << "no golden " << path << " (make goldens writes it)";
    std::string const seen = std::string(BRELM_BINARY_DIR) + "/golden-seen/" + name + ".png";
    // Sizes are settled first because the loop below indexes both pictures with the same i.
    if (want.width != got.width || want.height != got.height) {
        (void)WritePng(seen, got); // Ignored: only a help for the review.
        return ::testing::AssertionFailure() << name << ": " << got.width << "x" << got.height << " where the golden is "
                                             << want.width << "x" << want.height << "; got " << seen;
    }
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < got.pixels.size(); ++i) {
        // The count goes up only for a differing pixel, and the first time it is still 0, which is
        // when the index is kept.
        if (got.pixels[i] != want.pixels[i] && differ++ == 0)
            first = i;
    }
    if (differ == 0)
        return ::testing::AssertionSuccess();
    (void)WritePng(seen, got); // Ignored: only a help for the review.
    char detail[96];
    // Turns the index back into column and row: at width 640, index 1290 is (10, 2).
    std::snprintf(detail, sizeof detail, "(%d, %d) is %08X, the golden has %08X", int(first % size_t(got.width)),
        int(first / size_t(got.width)), got.pixels[first], want.pixels[first]);
    return ::testing::AssertionFailure() << name << ": " << differ << " pixels differ, first " << detail << "; got "
                                         << seen;
}

}
