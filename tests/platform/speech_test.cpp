// Speech over espeak-ng into the program's own mixer, heard through a device the test steps:
// SpeakText returns before synthesis, a channel is busy until its last sample is heard, and
// stopping or disposing a channel silences it at once.
#include "platform/speech/speech.h"

#include "platform/backend/backend.h"
#include "platform/sound/sound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// A table of the test's own: the platform holds none until it is given one.
platform::SpeechVoiceRec const kTestVoices[] = {
    { FourCC("test"), 1, "en", "Plain", 1 },
    { FourCC("test"), 2, "en+f3", "High", 2 },
    { FourCC("othr"), 7, "en+whisper", "Soft", 0 },
};

class SpeechTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!platform::SpeechAvailable())
            GTEST_SKIP() << "needs espeak-ng data";
        platform::SetSpeechVoices(kTestVoices, 3);
        platform::SetHeadlessAudio(platform::HeadlessAudioMode::Stepped);
        ASSERT_EQ(platform::InitPlatform(platform::BackendKind::Headless, { { 320, 240 } }), noErr);
    }
    void TearDown() override { platform::ShutdownPlatform(); }

    // Steps the device a tenth of a second at a time until no speech is left (the synthesis
    // thread is given time when nothing is queued yet); returns every left-channel sample heard.
    static std::vector<int16_t> Hear()
    {
        std::vector<int16_t> heard;
        for (int i = 0; i < 2000 && SpeechBusy() > 0; ++i) {
            std::vector<int16_t> frames = platform::HeadlessStepAudio(4410);
            for (size_t f = 0; f < frames.size(); f += 2)
                heard.push_back(frames[f]);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return heard;
    }

    static int Loudest(std::vector<int16_t> const& samples)
    {
        int loudest = 0;
        for (int16_t v : samples)
            loudest = std::max(loudest, std::abs(int(v)));
        return loudest;
    }

    static SpeechStatusInfo Status(SpeechChannel chan)
    {
        SpeechStatusInfo status {};
        EXPECT_EQ(GetSpeechInfo(chan, soStatus, &status), noErr);
        return status;
    }
};

std::string VoiceName(int16_t n)
{
    VoiceSpec spec {};
    EXPECT_EQ(GetIndVoice(n, &spec), noErr);
    VoiceDescription d {};
    EXPECT_EQ(GetVoiceDescription(&spec, &d, int32_t(sizeof d)), noErr);
    return std::string(reinterpret_cast<char*>(d.name + 1), d.name[0]);
}

TEST_F(SpeechTest, VoicesAreTheGivenTable)
{
    int16_t count = 0;
    ASSERT_EQ(CountVoices(&count), noErr);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(VoiceName(1), "Plain");
    EXPECT_EQ(VoiceName(3), "Soft");
    EXPECT_STREQ(platform::SpeechEngineVoice(2), "en+f3");
    EXPECT_EQ(platform::SpeechEngineVoice(4), nullptr);
    EXPECT_EQ(platform::SpeechVoiceNumber({ FourCC("othr"), 7 }), 3);
    VoiceSpec spec {};
    EXPECT_EQ(GetIndVoice(0, &spec), voiceNotFound);
    EXPECT_EQ(GetIndVoice(4, &spec), voiceNotFound);
    VoiceSpec unknown { FourCC("xxxx"), 7 };
    SpeechChannel chan = nullptr;
    EXPECT_EQ(NewSpeechChannel(&unknown, &chan), voiceNotFound);
    EXPECT_EQ(chan, nullptr);

    // Without a table there is no voice, not even a default one.
    platform::SetSpeechVoices(nullptr, 0);
    ASSERT_EQ(CountVoices(&count), noErr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(NewSpeechChannel(nullptr, &chan), voiceNotFound);
    EXPECT_EQ(chan, nullptr);
}

// Every voice of the table is heard, and the channel answers with the voice it speaks.
TEST_F(SpeechTest, EveryVoiceIsHeard)
{
    for (int16_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        VoiceSpec spec {};
        ASSERT_EQ(GetIndVoice(n, &spec), noErr);
        SpeechChannel chan = nullptr;
        ASSERT_EQ(NewSpeechChannel(&spec, &chan), noErr);
        VoiceSpec current {};
        ASSERT_EQ(GetSpeechInfo(chan, soCurrentVoice, &current), noErr);
        EXPECT_EQ(current.creator, spec.creator);
        EXPECT_EQ(current.id, spec.id);
        EXPECT_EQ(SpeakText(chan, "hi", 2), noErr);
        EXPECT_EQ(SpeechBusy(), 1);
        EXPECT_GT(Loudest(Hear()), 1000);
        EXPECT_EQ(SpeechBusy(), 0);
        EXPECT_EQ(DisposeSpeechChannel(chan), noErr);
    }
}

// SpeakText keeps a copy: the caller's buffer may change at once. The channel is busy from the
// call, with its bytes waiting, until the last sample has been heard.
TEST_F(SpeechTest, BusyFromTheCallUntilHeard)
{
    SpeechChannel chan = nullptr;
    ASSERT_EQ(NewSpeechChannel(nullptr, &chan), noErr);
    EXPECT_FALSE(Status(chan).outputBusy);
    char text[] = "hello there";
    ASSERT_EQ(SpeakText(chan, text, 11), noErr);
    std::memset(text, 0, sizeof text);
    SpeechStatusInfo status = Status(chan);
    EXPECT_TRUE(status.outputBusy);
    EXPECT_FALSE(status.outputPaused);
    // Nothing is heard while the device is still: the samples wait, and the channel stays busy.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(Status(chan).outputBusy);
    EXPECT_EQ(SpeechBusy(), 1);
    EXPECT_GT(Loudest(Hear()), 1000);
    status = Status(chan);
    EXPECT_FALSE(status.outputBusy);
    EXPECT_EQ(status.inputBytesLeft, 0);
    EXPECT_EQ(DisposeSpeechChannel(chan), noErr);
}

// Lines are heard in the order given, each with the settings it was given with: a long silent
// line (volume 0) first, then a short loud one, so nothing loud may come before the long line's
// length has passed.
TEST_F(SpeechTest, LinesAreHeardInOrder)
{
    SpeechChannel chan = nullptr;
    ASSERT_EQ(NewSpeechChannel(nullptr, &chan), noErr);
    Fixed quiet = 0, loud = 1 << 16;
    ASSERT_EQ(SetSpeechInfo(chan, soVolume, &quiet), noErr);
    char const first[] = "one two three four five six seven eight nine ten";
    ASSERT_EQ(SpeakText(chan, first, int32_t(std::strlen(first))), noErr);
    ASSERT_EQ(SetSpeechInfo(chan, soVolume, &loud), noErr);
    ASSERT_EQ(SpeakText(chan, "hi", 2), noErr);
    std::vector<int16_t> heard = Hear();
    auto firstLoud = std::find_if(heard.begin(), heard.end(), [](int16_t v) { return std::abs(int(v)) > 1000; });
    ASSERT_NE(firstLoud, heard.end());
    EXPECT_GT(firstLoud - heard.begin(), platform::kMixerRate); // Ten words take over a second.
    EXPECT_EQ(DisposeSpeechChannel(chan), noErr);
}

// Stopping drops what waits and what is queued; disposing a channel that speaks silences it and
// leaves the other channels speaking.
TEST_F(SpeechTest, StopAndDisposeSilenceAtOnce)
{
    SpeechChannel a = nullptr, b = nullptr;
    ASSERT_EQ(NewSpeechChannel(nullptr, &a), noErr);
    ASSERT_EQ(NewSpeechChannel(nullptr, &b), noErr);
    std::string longLine(2000, ' ');
    for (size_t i = 0; i + 5 < longLine.size(); i += 6)
        std::memcpy(&longLine[i], "words", 5);
    ASSERT_EQ(SpeakText(a, longLine.data(), int32_t(longLine.size())), noErr);
    ASSERT_EQ(SpeakText(a, "more", 4), noErr);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(StopSpeech(a), noErr);
    EXPECT_FALSE(Status(a).outputBusy);
    EXPECT_EQ(Status(a).inputBytesLeft, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(SpeechBusy(), 0); // Nothing of the stopped lines is queued later.

    ASSERT_EQ(SpeakText(a, longLine.data(), int32_t(longLine.size())), noErr);
    ASSERT_EQ(SpeakText(b, "hello", 5), noErr);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(DisposeSpeechChannel(a), noErr);
    EXPECT_EQ(SpeechBusy(), 1);
    EXPECT_GT(Loudest(Hear()), 1000); // b is heard; a never comes back.
    EXPECT_EQ(SpeechBusy(), 0);
    EXPECT_EQ(DisposeSpeechChannel(b), noErr);
}

TEST_F(SpeechTest, TextIsMacRomanAndBounded)
{
    SpeechChannel chan = nullptr;
    ASSERT_EQ(NewSpeechChannel(nullptr, &chan), noErr);
    // Mac Roman accents and an embedded zero are spoken, not cut.
    char const text[] = "caf\x8E\0ol\x8A";
    EXPECT_EQ(SpeakText(chan, text, int32_t(sizeof text - 1)), noErr);
    EXPECT_GT(Loudest(Hear()), 1000);

    std::string huge(64 * 1024 + 1, 'a');
    EXPECT_EQ(SpeakText(chan, huge.data(), int32_t(huge.size())), badInputText);
    EXPECT_EQ(SpeechBusy(), 0);
    EXPECT_EQ(SpeakText(chan, nullptr, 3), paramErr);
    EXPECT_EQ(SpeakText(nullptr, text, 3), paramErr);
    EXPECT_EQ(SpeakText(chan, text, 0), noErr);
    EXPECT_EQ(SpeechBusy(), 0);

    Fixed rate = 200 << 16;
    EXPECT_EQ(SetSpeechInfo(chan, soRate, &rate), noErr);
    Fixed got = 0;
    EXPECT_EQ(GetSpeechInfo(chan, soRate, &got), noErr);
    EXPECT_EQ(got, rate);
    EXPECT_EQ(SetSpeechInfo(chan, FourCC("junk"), &rate), paramErr);
    EXPECT_EQ(GetSpeechInfo(chan, FourCC("junk"), &got), paramErr);
    EXPECT_EQ(GetSpeechInfo(chan, soStatus, nullptr), paramErr);
    EXPECT_EQ(DisposeSpeechChannel(chan), noErr);
}

}
