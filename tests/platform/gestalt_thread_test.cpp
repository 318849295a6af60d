// Gestalt selectors the program asks, the thread calls, and drawing from a second thread.

#include "platform/gestalt/gestalt.h"
#include "platform/qd/qd.h"
#include "platform/region/region.h"
#include "platform/resource/resource.h"
#include "platform/thread/thread.h"
#include "support/headless_screen.h"
#include "support/pixels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(Gestalt, AnswersTheProgramsSelectorsAndRefusesOthers)
{
    long r = -1;
    ASSERT_EQ(Gestalt(FourCC("help"), &r), noErr);
    EXPECT_EQ(r & 1, 1);
    ASSERT_EQ(Gestalt(FourCC("fpu "), &r), noErr);
    EXPECT_NE(r, 0);
    ASSERT_EQ(Gestalt(FourCC("fold"), &r), noErr);
    EXPECT_EQ(r & 1, 1);
    ASSERT_EQ(Gestalt(FourCC("sysv"), &r), noErr);
    EXPECT_GE(r, 0x1000);

    // The override outlives the call that sets it. Forcing 0 and then 1 pins both answers of bit 0
    // whatever the machine offers, and the closing -1 keeps a forced answer from reaching later
    // tests.
    platform::SetSpeechAvailableOverride(0);
    ASSERT_EQ(Gestalt(FourCC("ttsc"), &r), noErr);
    EXPECT_EQ(r & 1, 0);
    platform::SetSpeechAvailableOverride(1);
    ASSERT_EQ(Gestalt(FourCC("ttsc"), &r), noErr);
    EXPECT_EQ(r & 1, 1);
    platform::SetSpeechAvailableOverride(-1);

    // A value that no selector above is expected to leave behind, so finding it again shows that
    // the refused call wrote nothing.
    r = 1234;
    EXPECT_EQ(Gestalt(FourCC("zzzz"), &r), gestaltUndefSelectorErr);
    EXPECT_EQ(r, 1234) << "an unknown selector leaves the response alone";
    // A selector that was answered above is used here, so the error can come only from the null
    // pointer.
    EXPECT_EQ(Gestalt(FourCC("help"), nullptr), paramErr);
}

TEST(Thread, TheMainThreadIsTheApplicationThread)
{
    // The identity checks below depend on this thread having been declared the main one first.
    platform::MarkMainThread();
    ThreadID id = kNoThreadID;
    EXPECT_EQ(GetCurrentThread(&id), noErr);
    EXPECT_EQ(id, kApplicationThreadID);
    ThreadID other = kNoThreadID;
    bool otherIsMain = true;
    // The lambda writes to this frame by reference, so the join has to come before the results are
    // read. otherIsMain starts as true, so a false can only have come from the thread.
    std::thread([&] {
        (void)GetCurrentThread(&other); // Ignored: the pointer is valid.
        otherIsMain = platform::IsMainThread();
    }).join();
    EXPECT_NE(other, kApplicationThreadID);
    EXPECT_NE(other, kNoThreadID);
    EXPECT_FALSE(otherIsMain);
    EXPECT_EQ(GetCurrentThread(nullptr), paramErr);
}

// A decoder thread draws into its own offscreen, records a region and reads its own error codes
// while the main thread draws into a window, records and serves its events: neither sees the
// other's port, recording or errors (and ThreadSanitizer sees no race).
TEST(Thread, ASecondThreadDrawsIntoItsOwnOffscreen)
{
    HeadlessScreen screen(320, 240);
    ASSERT_TRUE(screen.ok());
    platform::MarkMainThread();
    Rect content { 40, 40, 140, 200 };
    WindowRef window = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &content, &window), noErr);
    ShowWindow(window);
    SetPortWindowPort(window);
    GrafPtr mainPort = GetWindowPort(window);

    // The repeats give the two loops many chances to overlap. A failure inside the thread goes
    // into a flag and is asserted after the join.
    constexpr int kRounds = 200;
    std::atomic<bool> threadOk { true };
    std::thread decoder([&] {
        Rect r { 0, 0, 16, 16 };
        for (int i = 0; i < kRounds && threadOk; ++i) {
            GWorldPtr world = nullptr;
            if (NewGWorld(&world, 32, &r, nullptr, nullptr, 0) != noErr) {
                threadOk = false;
                break;
            }
            SetGWorld(world, nullptr);
            RGBColor blue { 0, 0, 0xFFFF };
            RGBForeColor(&blue);
            RgnHandle rec = NewRgn();
            // Between OpenRgn and CloseRgn the frame is recorded as a region outline and not
            // drawn, so the bounds of rec must come back equal to box. The paint that follows the
            // close is real drawing and turns pixel (5, 5) opaque blue.
            OpenRgn();
            Rect box { 2, 2, 6, 6 };
            FrameRect(&box);
            CloseRgn(rec);
            PaintRect(&r);
            Rect got;
            GetRegionBounds(rec, &got);
            GrafPtr now = nullptr;
            GetPort(&now);
            if (now != world || testsupport::PixMapPixel(GetGWorldPixMap(world), 5, 5) != 0xFF0000FFu
                || !EqualRect(&got, &box) || QDError() != noErr)
                threadOk = false;
            (void)GetResource(FourCC("none"), 1); // Its own resNotFound, not the main thread's.
            if (ResError() != resNotFound)
                threadOk = false;
            DisposeRgn(rec);
            // The world is taken off as the current port before it is disposed, so the thread does
            // not go on with a port that is gone.
            SetGWorld(nullptr, nullptr);
            DisposeGWorld(world);
        }
    });

    Rect paint { 0, 0, 10, 10 };
    bool mainOk = true;
    for (int i = 0; i < kRounds && mainOk; ++i) {
        RGBColor red { 0xFFFF, 0, 0 };
        RGBForeColor(&red);
        RgnHandle rec = NewRgn();
        OpenRgn();
        // A different box from the decoder's { 2, 2, 6, 6 }: if the two recordings mixed, the
        // bounds would be wrong on at least one side.
        Rect box { 1, 1, 9, 9 };
        FrameRect(&box);
        CloseRgn(rec);
        PaintRect(&paint);
        (void)CountResources(FourCC("none")); // Sets this thread's result to noErr.
        Rect got;
        GetRegionBounds(rec, &got);
        DisposeRgn(rec);
        GrafPtr now = nullptr;
        GetPort(&now);
        // The decoder keeps causing resNotFound meanwhile, so noErr here shows that the result is
        // held per thread.
        if (now != mainPort || !EqualRect(&got, &box) || ResError() != noErr)
            mainOk = false;
        (void)screen.TakeEvents();
    }
    decoder.join();
    EXPECT_TRUE(mainOk);
    EXPECT_TRUE(threadOk);
    // Pixel (5, 5) lies inside the painted 10 by 10 square. Red also rules out the decoder's blue
    // having landed in the window.
    EXPECT_EQ(HeadlessScreen::WindowPixel(window, 5, 5), HeadlessScreen::Rgb(0xFF, 0, 0));
    DisposeWindow(window);
}
