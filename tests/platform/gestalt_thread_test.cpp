// Gestalt selectors the program asks, and the thread calls.

#include "platform/gestalt/gestalt.h"
#include "platform/thread/thread.h"

#include <gtest/gtest.h>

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

    platform::SetSpeechAvailableOverride(0);
    ASSERT_EQ(Gestalt(FourCC("ttsc"), &r), noErr);
    EXPECT_EQ(r & 1, 0);
    platform::SetSpeechAvailableOverride(1);
    ASSERT_EQ(Gestalt(FourCC("ttsc"), &r), noErr);
    EXPECT_EQ(r & 1, 1);
    platform::SetSpeechAvailableOverride(-1);

    r = 1234;
    EXPECT_EQ(Gestalt(FourCC("zzzz"), &r), gestaltUndefSelectorErr);
    EXPECT_EQ(r, 1234) << "an unknown selector leaves the response alone";
    EXPECT_EQ(Gestalt(FourCC("help"), nullptr), paramErr);
}

TEST(Thread, YieldAndCurrentThread)
{
    EXPECT_EQ(YieldToAnyThread(), noErr);
    ThreadID id = kNoThreadID;
    EXPECT_EQ(GetCurrentThread(&id), noErr);
    EXPECT_NE(id, kNoThreadID);
}
