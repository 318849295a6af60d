// Speech over espeak-ng into the program's own mixer, heard through a device the test steps.
#include "platform/speech/speech.h"

#include "platform/backend/backend.h"
#include "platform/sound/sound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

class SpeechTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!platform::SpeechAvailable())
            GTEST_SKIP() << "needs espeak-ng data";
        platform::SetHeadlessAudio(platform::HeadlessAudioMode::Stepped);
        ASSERT_EQ(platform::InitPlatform(platform::BackendKind::Headless, { { 320, 240 } }), noErr);
    }
    void TearDown() override { platform::ShutdownPlatform(); }

    // Steps the device until no speech is left; returns the loudest sample heard.
    static int Heard()
    {
        int loudest = 0;
        for (int i = 0; i < 400 && SpeechBusy() > 0; ++i)
            for (int16_t v : platform::HeadlessStepAudio(4410))
                loudest = std::max(loudest, std::abs(int(v)));
        return loudest;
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

// Voice numbers travel between users: voice n must be the same voice, with the same name, on
// every machine and in every version.
TEST_F(SpeechTest, VoiceTableIsFixed)
{
    int16_t count = 0;
    ASSERT_EQ(CountVoices(&count), noErr);
    ASSERT_EQ(count, 21);
    struct Case {
        int16_t n;
        OSType creator;
        OSType id;
        char const* name;
        char const* engine;
    };
    Case const cases[] = {
        { 1, FourCC("gala"), 300, "Ada", "en-us+f1" },
        { 2, FourCC("mtk3"), 41, "Bram", "en+m1" },
        { 11, FourCC("mtk3"), 1, "Kit", "en+whisper" },
        { 20, FourCC("gala"), 200, "Tess", "en-us+f3" },
        { 21, FourCC("mtk3"), 6, "Ulf", "en+m8" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.n);
        VoiceSpec spec {};
        ASSERT_EQ(GetIndVoice(c.n, &spec), noErr);
        EXPECT_EQ(spec.creator, c.creator);
        EXPECT_EQ(spec.id, c.id);
        EXPECT_EQ(VoiceName(c.n), c.name);
        EXPECT_STREQ(platform::SpeechEngineVoice(c.n), c.engine);
    }
    std::set<std::string> names;
    for (int16_t n = 1; n <= 21; ++n)
        names.insert(VoiceName(n));
    EXPECT_EQ(names.size(), 21u);

    VoiceSpec spec {};
    EXPECT_EQ(GetIndVoice(0, &spec), voiceNotFound);
    EXPECT_EQ(GetIndVoice(22, &spec), voiceNotFound);
    VoiceSpec unknown { FourCC("xxxx"), 7 };
    VoiceDescription d {};
    EXPECT_EQ(GetVoiceDescription(&unknown, &d, int32_t(sizeof d)), voiceNotFound);
    SpeechChannel chan = nullptr;
    EXPECT_EQ(NewSpeechChannel(&unknown, &chan), voiceNotFound);
    EXPECT_EQ(chan, nullptr);
}

// Every voice of the table exists in espeak-ng and is heard through the mixer.
TEST_F(SpeechTest, EveryVoiceIsHeard)
{
    for (int16_t n = 1; n <= 21; ++n) {
        SCOPED_TRACE(n);
        VoiceSpec spec {};
        ASSERT_EQ(GetIndVoice(n, &spec), noErr);
        SpeechChannel chan = nullptr;
        ASSERT_EQ(NewSpeechChannel(&spec, &chan), noErr);
        char const text[] = "hi";
        EXPECT_EQ(SpeakText(chan, text, 2), noErr);
        EXPECT_EQ(SpeechBusy(), 1);
        EXPECT_GT(Heard(), 1000);
        EXPECT_EQ(SpeechBusy(), 0);
        EXPECT_EQ(DisposeSpeechChannel(chan), noErr);
    }
}

TEST_F(SpeechTest, TextIsMacRomanAndBounded)
{
    SpeechChannel chan = nullptr;
    ASSERT_EQ(NewSpeechChannel(nullptr, &chan), noErr);
    // Mac Roman accents and an embedded zero are spoken, not cut.
    char const text[] = "caf\x8E\0ol\x8A";
    EXPECT_EQ(SpeakText(chan, text, int32_t(sizeof text - 1)), noErr);
    EXPECT_GT(Heard(), 1000);

    std::string huge(64 * 1024 + 1, 'a');
    EXPECT_EQ(SpeakText(chan, huge.data(), int32_t(huge.size())), badInputText);
    EXPECT_EQ(SpeechBusy(), 0);
    EXPECT_EQ(SpeakText(chan, nullptr, 3), paramErr);
    EXPECT_EQ(SpeakText(chan, text, 0), noErr);

    Fixed rate = 200 << 16;
    EXPECT_EQ(SetSpeechInfo(chan, soRate, &rate), noErr);
    VoiceSpec other {};
    ASSERT_EQ(GetIndVoice(5, &other), noErr);
    EXPECT_EQ(SetSpeechInfo(chan, soCurrentVoice, &other), noErr);
    EXPECT_EQ(SetSpeechInfo(chan, FourCC("junk"), &rate), paramErr);
    EXPECT_EQ(SpeakText(chan, text, int32_t(sizeof text - 1)), noErr);
    EXPECT_EQ(SpeechBusy(), 1);
    EXPECT_EQ(StopSpeech(chan), noErr);
    EXPECT_EQ(SpeechBusy(), 0);
    EXPECT_EQ(DisposeSpeechChannel(chan), noErr);
}

}
