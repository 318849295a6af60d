#pragma once
// The frames' widget pictures are found beside a test program as beside the program itself, so
// the tests draw the real pictures, not the plain circles drawn when a picture is missing. Each test
// program that draws frames includes this once, in a file of its own.
#include "platform/files/files.h"
#include "platform/mac_errors.h"
#include "platform/memory/memory.h"
#include "platform/qd/cicon.h"
#include "shell/brm_frames.h"

#include <gtest/gtest.h>

namespace {

TEST(WidgetPicturesTest, EveryPictureLoadsFromTheProgramsOwnFolder)
{
    platform::SetBundleResourceFolder(""); // Beside the program, as it runs.
    for (char const* name : { "widgred", "widgcls", "widgylw", "widgmin", "widggrn", "widgmax", "widggry", "widgdis" }) {
        SCOPED_TRACE(name);
        PixMapHandle pixels = nullptr;
        PixMapHandle mask = nullptr;
        ASSERT_EQ(brmLoadWidg(name, &pixels, &mask), noErr);
        EXPECT_NE(pixels, nullptr);
        // The maps came from the icon decoder, which frees them with their pixels.
        auto icon = reinterpret_cast<CIconHandle>(NewHandleClear(sizeof(CIcon)));
        ASSERT_NE(icon, nullptr);
        (**icon).iconPMap = pixels;
        (**icon).iconMask = mask;
        DisposeCIcon(icon);
    }
}

}
