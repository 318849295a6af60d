// Sound playback through one channel and its ten slots, heard through the headless device the
// test steps.
#include "resources/app_resources.h"
#include "platform/backend/backend.h"
#include "platform/memory/memory.h"
#include "platform/sound/sound.h"
#include "platform/speech/speech.h"
#include "shell/ma_sound.h"
#include "support/temp_home.h"
#include "support/wave_maker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using testsupport::PcmWave;

// Every test starts its own headless platform whose audio moves only when stepped, so a sample can
// be checked at an exact frame. A fatal failure in SetUp skips the test body, but TearDown still
// runs.
class SoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::SetHeadlessAudio(platform::HeadlessAudioMode::Stepped);
        ASSERT_EQ(platform::InitPlatform(platform::BackendKind::Headless, { { 320, 240 } }), noErr);
        ASSERT_EQ(platform::LoadAppResources(), noErr);
        shell::SetBundleFolder(m_home.Path("bundle"));
    }
    void TearDown() override
    {
        // Sound is shut down while the platform still exists. The bundle folder is set outside the
        // fixture and would otherwise outlive this test's temporary home.
        shell::SndShutdown();
        shell::SetBundleFolder({});
        platform::ShutdownPlatform();
    }

    // `frames` frames of 8-bit mono at 44,100 Hz, every sample `value`.
    static std::vector<uint8_t> Flat(uint32_t frames, uint8_t value) { return PcmWave(1, 44100, 8, std::vector<uint8_t>(frames, value)); }
    static OSErr Play(std::vector<uint8_t> const& wave, bool interrupt = false, bool loop = false)
    {
        return PlayWave(wave.data(), uint32_t(wave.size()), interrupt, loop);
    }
    // The output is interleaved stereo, so the second value from the end is the left sample of the
    // last frame: 37 frames give 74 values and index 72 is read. The fallback of -1 cannot be
    // mistaken for a flat 8-bit sample, which comes out as a multiple of 256.
    static int16_t Step(int32_t frames = 1)
    {
        std::vector<int16_t> out = platform::HeadlessStepAudio(frames);
        return out.empty() ? int16_t(-1) : out[out.size() - 2];
    }
    // A failed status call also counts as not busy.
    static bool Busy()
    {
        SCStatus st {};
        return SndChannelStatus(shell::SndSoundChannel(), int16_t(sizeof st), &st) == noErr && st.scChannelBusy;
    }

    testsupport::TempHome m_home;
};

// The low byte of both samples is zero, so going through eight bits loses nothing: 0x4000 becomes
// 0xC0, and (0xC0 - 128) * 256 is 0x4000 again. Slot state 2 is a sound in use, 1 a finished one
// and 0 a free slot.
TEST_F(SoundTest, SixteenBitStereoPlaysAsEightBitAtItsRate)
{
    std::vector<uint8_t> data;
    for (int i = 0; i < 100; ++i) {
        data.insert(data.end(), { 0x00, 0x40 }); // Left 0x4000.
        data.insert(data.end(), { 0x00, 0xC0 }); // Right -0x4000.
    }
    ASSERT_EQ(Play(PcmWave(2, 44100, 16, data)), noErr);
    std::vector<int16_t> out = platform::HeadlessStepAudio(10);
    EXPECT_EQ(out[0], 0x4000);
    EXPECT_EQ(out[1], -0x4000);
    EXPECT_EQ(shell::SndSlotState(0), 2);
    (void)platform::HeadlessStepAudio(100);
    EXPECT_EQ(shell::SndSlotState(0), 1); // Finished, freed by the next maintenance.
    // Called for its side effect: maintenance runs in it and takes the slot from 1 to 0.
    ASSERT_EQ(SetVolume(256), noErr);
    EXPECT_EQ(shell::SndSlotState(0), 0);
}

TEST_F(SoundTest, TheEleventhSoundIsDroppedAndSlotsComeBack)
{
    // Each sound has its own level, so a sample tells which one is heard. The eleventh call
    // returns noErr as well, although its sound is dropped.
    for (int i = 0; i < 11; ++i)
        ASSERT_EQ(Play(Flat(10, uint8_t(0x81 + i))), noErr);
    for (int16_t i = 0; i < kSndSlotCount; ++i)
        EXPECT_EQ(shell::SndSlotState(i), 2);
    // Sound i covers frames 10 * i to 10 * i + 9, and the left sample of frame n is out[n * 2].
    // Frame 95 is thus the tenth sound, and frame 105 is where an eleventh would be.
    std::vector<int16_t> out = platform::HeadlessStepAudio(120);
    EXPECT_EQ(out[95 * 2], (0x8A - 128) * 256); // The tenth sound.
    EXPECT_EQ(out[105 * 2], 0);                 // The eleventh was dropped.
    ASSERT_EQ(Play(Flat(10, 0x90)), noErr);     // The maintenance freed every slot.
    EXPECT_EQ(shell::SndSlotState(0), 2);
    EXPECT_EQ(shell::SndSlotState(1), 0);
}

TEST_F(SoundTest, ALoopGoesOnUntilStopSoundsAndMuteStopsIt)
{
    ASSERT_EQ(Play(Flat(50, 0xA0), false, true), noErr);
    // 37 does not divide 50, so the passes land at different places in the loop; together they
    // cover 740 frames, well past its first end.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(Step(37), (0xA0 - 128) * 256) << "pass " << i;
    StopSounds();
    EXPECT_EQ(Step(), 0);
    EXPECT_FALSE(Busy());
    ASSERT_EQ(SetVolume(256), noErr);
    EXPECT_EQ(shell::SndSlotState(0), 0); // A stopped slot is freed, not left "playing".

    ASSERT_EQ(Play(Flat(50, 0xA0), false, true), noErr);
    // 60 frames run past the 50 of the sound, so hearing it here shows that it loops before the
    // mute.
    EXPECT_EQ(Step(60), (0xA0 - 128) * 256);
    SetMute(true);
    EXPECT_EQ(Step(), 0);
    ASSERT_EQ(Play(Flat(50, 0xA0)), noErr); // Muted: nothing plays.
    EXPECT_EQ(Step(), 0);
    SetMute(false);
    ASSERT_EQ(Play(Flat(50, 0xA0)), noErr);
    EXPECT_EQ(Step(), (0xA0 - 128) * 256);
}

TEST_F(SoundTest, TheChimeInterruptsWhileASndResourceWaits)
{
    // Without the bundle's file, 1400 is the 'snd ' resource: skipped while the channel is busy.
    ASSERT_EQ(Play(Flat(1000, 0xC0)), noErr);
    // The silence at frame 1050 shows that the skipped resource was not queued behind the 1000
    // frames either.
    PlaySoundRsrc(kSndChimeId);
    std::vector<int16_t> out = platform::HeadlessStepAudio(1100);
    EXPECT_EQ(out[999 * 2], (0xC0 - 128) * 256);
    EXPECT_EQ(out[1050 * 2], 0);
    EXPECT_FALSE(Busy());
    PlaySoundRsrc(kSndChimeId); // Idle now: the resource plays.
    EXPECT_TRUE(Busy());
    StopSounds();

    // With the bundle's file, 1400 interrupts whatever plays.
    std::filesystem::create_directories(m_home.Path("bundle"));
    std::vector<uint8_t> chime = Flat(100, 0x20);
    std::ofstream(m_home.Path("bundle") + "/cosmicl.wav", std::ios::binary)
        .write(reinterpret_cast<char const*>(chime.data()), std::streamsize(chime.size()));
    Handle h = GetBundleResource("cosmicl.wav");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(size_t(GetHandleSize(h)), chime.size());
    // The caller owns the handle and must dispose of it.
    DisposeHandle(h);
    EXPECT_EQ(GetBundleResource("missing.wav"), nullptr);
    EXPECT_EQ(GetBundleResource("../cosmicl.wav"), nullptr);

    // A loop does not end by itself, so the chime's level in the very next frame can only come
    // from an interruption.
    ASSERT_EQ(Play(Flat(1000, 0xC0), false, true), noErr);
    EXPECT_EQ(Step(10), (0xC0 - 128) * 256);
    PlaySoundRsrc(kSndChimeId);
    EXPECT_EQ(Step(), (0x20 - 128) * 256);
}

TEST_F(SoundTest, BadImagesPlayNothingAndSayWhy)
{
    // The size field claims 0x7FFFFFFF bytes in an image of 16, and the data tag has no size after
    // it. The second call passes too few bytes for even the first tag.
    std::vector<uint8_t> junk { 'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0x7F, 'W', 'A', 'V', 'E', 'd', 'a', 't', 'a' };
    EXPECT_EQ(PlayWave(junk.data(), uint32_t(junk.size()), false, false), badFormat);
    EXPECT_EQ(PlayWave(junk.data(), 3, false, false), badFormat);
    EXPECT_EQ(shell::SndSlotState(0), 0);
    EXPECT_FALSE(Busy());
}

TEST_F(SoundTest, SpeechGoesOnThroughStopSounds)
{
    if (!platform::SpeechAvailable())
        GTEST_SKIP() << "needs espeak-ng data";
    platform::SpeechVoiceRec const voice { FourCC("test"), 1, "en", "Plain", 1 };
    platform::SetSpeechVoices(&voice, 1);
    SpeechChannel speech = nullptr;
    ASSERT_EQ(NewSpeechChannel(nullptr, &speech), noErr);
    ASSERT_EQ(SpeakText(speech, "hello there", 11), noErr);
    ASSERT_EQ(Play(Flat(100000, 0xF0), false, true), noErr);
    (void)platform::HeadlessStepAudio(4410);
    StopSounds();
    EXPECT_EQ(SpeechBusy(), 1);
    int loudest = 0;
    // The bound keeps a stuck synthesizer from hanging the test: 400 steps of 4410 frames are 40
    // seconds of sound at 44,100 Hz.
    for (int i = 0; i < 400 && SpeechBusy() > 0; ++i) {
        for (int16_t v : platform::HeadlessStepAudio(4410))
            loudest = std::max(loudest, std::abs(int(v)));
        usleep(2000); // Synthesis runs on its own thread.
    }
    // The loop would also pass this level, at (0xF0 - 128) * 256 = 28672, so the check only speaks
    // for the speech together with the Busy check below.
    EXPECT_GT(loudest, 1000);
    EXPECT_FALSE(Busy()); // The looping sound is gone.
    EXPECT_EQ(DisposeSpeechChannel(speech), noErr);
}

}
