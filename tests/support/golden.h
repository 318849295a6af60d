#pragma once
// Pixel goldens: a picture compared exactly, pixel for pixel, with a PNG under tests/golden/.
// `make goldens` runs the golden tests with BRELM_UPDATE_GOLDEN=1, which writes the pictures
// instead of comparing them; the rewritten files are reviewed like code before they are kept.

#include "platform/qd/qd_types.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Pixels as 0xAARRGGBB words, row by row.
struct PictureRec {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;
};

// The composed screen inside r (global coordinates), cut to the screen.
PictureRec ScreenArea(Rect r);
// Every pixel of a 32-bit pixel map.
PictureRec PixMapPicture(PixMapHandle pm);

// Compares with tests/golden/<name>.png (name like "pixels/frame"). A mismatch names the first
// differing pixel and the count, and leaves the picture it got beside the build for review.
::testing::AssertionResult MatchesGolden(std::string const& name, PictureRec const& got);

}
