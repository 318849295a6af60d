// The WAVE reader, the converter (our PCM code and libavcodec's decoders) and the mixer, heard
// through the headless device the test steps.
#include "platform/backend/backend.h"
#include "platform/event/event.h"
#include "platform/memory/memory.h"
#include "platform/sound/sound.h"
#include "support/temp_home.h"
#include "support/wave_maker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <unistd.h>

using testsupport::EncodedWave;
using testsupport::PcmWave;
using testsupport::Tone;
using testsupport::WaveFmt;
using testsupport::WaveImage;

namespace {

// Lays 16-bit samples out as file bytes: 0x1234 becomes 34 12, or 12 34 when bigEndian is set.
std::vector<uint8_t> Bytes16(std::vector<int16_t> const& s, bool bigEndian = false)
{
    std::vector<uint8_t> out;
    for (int16_t v : s) {
        // The cast to uint16_t comes before the shift so that no sign bits are drawn in: -0x3400
        // is 0xCC00, which gives lo 00 and hi CC.
        uint8_t lo = uint8_t(v), hi = uint8_t(uint16_t(v) >> 8);
        if (bigEndian) {
            out.push_back(hi);
            out.push_back(lo);
        } else {
            out.push_back(lo);
            out.push_back(hi);
        }
    }
    return out;
}

// One image and what reading and converting it must give. The fields after expect are compared
// only when both steps succeed, so rows that expect an error leave them zero or empty.
struct ReadCase {
    char const* name;
    std::vector<uint8_t> image;
    // The result of whichever step ends the case: ReadWave's error, or else what ConvertWaveTo8Bit
    // returns.
    OSErr expect;
    uint16_t channels;
    uint32_t rate;
    size_t frames;        // After conversion.
    // May be shorter than the output, since only this many leading samples are compared.
    std::vector<uint8_t> first; // The first converted samples.
};

std::vector<ReadCase> ReadCases()
{
    // Chosen for the 8-bit results: the high byte is kept and 128 added, modulo 256. So 0x1234
    // gives 0x92, -0x3400 (0xCC00) gives 0x4C, and the two extremes give 0xFF and 0x00.
    std::vector<int16_t> s16 { 0x1234, -0x3400, 0x7FFF, -0x8000 };
    std::vector<uint8_t> fmt8 = WaveFmt(1, 1, 11025, 1, 8);
    // Five bytes on purpose: an odd data chunk also needs a pad byte, which must not be counted as
    // a sample.
    std::vector<uint8_t> data8 { 0x80, 0xFF, 0x00, 0x40, 0x41 };
    std::vector<uint8_t> fmtOdd = fmt8;
    fmtOdd.push_back(0); // An odd "fmt " chunk: 17 bytes and a pad byte.
    std::vector<uint8_t> truncated = PcmWave(1, 11025, 8, data8);
    // Two bytes go but only one sample does, because the last byte is padding. The chunk header
    // still promises five samples, and four are expected.
    truncated.erase(truncated.end() - 2, truncated.end());
    std::vector<uint8_t> hugeRiff = PcmWave(1, 11025, 8, data8);
    // Bytes 4 to 7 hold the RIFF size. All ones claims almost 4 GiB, and the reader has to go by
    // the real image size instead.
    hugeRiff[4] = hugeRiff[5] = hugeRiff[6] = hugeRiff[7] = 0xFF;
    // In the 8-bit stereo row five bytes make two whole frames, and the byte left over is dropped.
    // The failing rows each break one thing, so an unexpected noErr points at the check that is
    // missing.
    return {
        { "8-bit mono 11025", PcmWave(1, 11025, 8, data8), noErr, 1, 11025, 5, { 0x80, 0xFF, 0x00 } },
        { "16-bit stereo 44100", PcmWave(2, 44100, 16, Bytes16(s16)), noErr, 2, 44100, 2, { 0x92, 0x4C, 0xFF, 0x00 } },
        { "16-bit mono big-endian", PcmWave(1, 44100, 16, Bytes16(s16, true), true), noErr, 1, 44100, 4, { 0x92, 0x4C, 0xFF, 0x00 } },
        { "8-bit stereo 22050", PcmWave(2, 22050, 8, { 1, 2, 3, 4, 5 }), noErr, 2, 22050, 2, { 1, 2, 3, 4 } },
        { "odd and unknown chunks", WaveImage({ { "LIST", { 1, 2, 3 } }, { "fmt ", fmtOdd }, { "junk", {} }, { "data", data8 } }),
            noErr, 1, 11025, 5, { 0x80, 0xFF } },
        { "data before fmt", WaveImage({ { "data", data8 }, { "fmt ", fmt8 } }), badFormat, 0, 0, 0, {} },
        { "no fmt", WaveImage({ { "data", data8 } }), badFormat, 0, 0, 0, {} },
        { "unknown tag", WaveImage({ { "fmt ", WaveFmt(99, 1, 11025, 1, 8) }, { "data", data8 } }), badFormat, 0, 0, 0, {} },
        { "zero channels", WaveImage({ { "fmt ", WaveFmt(1, 0, 11025, 1, 8) }, { "data", data8 } }), badFormat, 0, 0, 0, {} },
        { "sample size 4", WaveImage({ { "fmt ", WaveFmt(1, 1, 11025, 1, 4) }, { "data", data8 } }), badFormat, 0, 0, 0, {} },
        { "ADPCM with block align under channels", WaveImage({ { "fmt ", WaveFmt(17, 2, 11025, 1, 4) }, { "data", data8 } }),
            badFormat, 0, 0, 0, {} },
        { "truncated data keeps what is there", truncated, noErr, 1, 11025, 4, { 0x80, 0xFF, 0x00 } },
        { "RIFF size past the image", hugeRiff, noErr, 1, 11025, 5, { 0x80 } },
        { "not RIFF", { 'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E' }, badFormat, 0, 0, 0, {} },
        { "RIFF but not WAVE", { 'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' ' }, badFormat, 0, 0, 0, {} },
        { "too short", { 'R', 'I', 'F', 'F' }, badFormat, 0, 0, 0, {} },
    };
}

TEST(SoundWave, ReadsAndConverts)
{
    for (ReadCase const& c : ReadCases()) {
        SCOPED_TRACE(c.name);
        platform::WaveRec wave;
        std::string why;
        OSErr err = platform::ReadWave(c.image.data(), c.image.size(), &wave, &why);
        if (err == noErr) {
            std::vector<uint8_t> frames;
            uint32_t rate = 0;
            // Reuses err, so that a refusal by either step meets the same comparison with c.expect
            // below.
            err = platform::ConvertWaveTo8Bit(wave, &frames, &rate, &why);
            if (err == noErr) {
                EXPECT_EQ(wave.format.channels, c.channels);
                EXPECT_EQ(rate, c.rate);
                EXPECT_EQ(frames.size(), c.frames * c.channels);
                // Stops the case here if the output is too short, because the iterator range built
                // next would otherwise run past the end of frames.
                ASSERT_GE(frames.size(), c.first.size());
                EXPECT_EQ(std::vector<uint8_t>(frames.begin(), frames.begin() + long(c.first.size())), c.first);
            }
        }
        EXPECT_EQ(err, c.expect) << why;
        // A refusal has to explain itself: both calls are given why and must fill it when they
        // fail.
        if (err != noErr) {
            EXPECT_FALSE(why.empty());
        }
    }
}

TEST(SoundWave, HighRatesAreResampledKeepingThePitch)
{
    // One second of a 1,000 Hz tone at 96,000 Hz, twice the rate that is expected back.
    std::vector<uint8_t> image = PcmWave(1, 96000, 16, Bytes16(Tone(96000, 1, 96000, 1000)));
    platform::WaveRec wave;
    ASSERT_EQ(platform::ReadWave(image.data(), image.size(), &wave), noErr);
    std::vector<uint8_t> frames;
    uint32_t rate = 0;
    ASSERT_EQ(platform::ConvertWaveTo8Bit(wave, &frames, &rate), noErr);
    EXPECT_EQ(rate, 48000u);
    EXPECT_EQ(frames.size(), 48000u); // Still one second.
    // Silence is 128 in 8-bit offset samples, so a crossing is a pair of neighbours on either side
    // of it. A sine crosses twice a cycle, which makes 2,000 in this second. Keeping only the
    // first half of the samples would pass the size check but give about 1,000.
    int crossings = 0;
    for (size_t i = 1; i < frames.size(); ++i)
        crossings += (frames[i - 1] < 128) != (frames[i] < 128);
    EXPECT_NEAR(crossings, 2000, 20); // A 1 kHz tone.
}

TEST(SoundWave, OverTenMinutesIsRefused)
{
    // The header may promise anything; only what the image holds is counted, so build a real one:
    // 8,000 Hz 8-bit mono just over ten minutes.
    std::vector<uint8_t> data(8000u * 601, 0x80);
    // 601 seconds at one byte a sample is 4,808,000 bytes, a single second over the limit.
    std::vector<uint8_t> image = PcmWave(1, 8000, 8, data);
    platform::WaveRec wave;
    // Reading succeeds whatever the length; the limit belongs to the conversion.
    ASSERT_EQ(platform::ReadWave(image.data(), image.size(), &wave), noErr);
    std::vector<uint8_t> frames;
    uint32_t rate = 0;
    EXPECT_EQ(platform::ConvertWaveTo8Bit(wave, &frames, &rate), badFormat);
    EXPECT_TRUE(frames.empty());
}

// Root mean square of 8-bit offset samples, in 8-bit steps.
double Rms(std::vector<uint8_t> const& s, size_t from, size_t to)
{
    // Needs from < to: an empty range would divide zero by zero. The 128 is taken off each sample
    // first, or silence would measure as loud.
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += (double(s[i]) - 128) * (double(s[i]) - 128);
    return std::sqrt(sum / double(to - from));
}

// Every compressed format decodes to the tone that was encoded: the right length and loudness,
// and for the sample-by-sample formats the same samples.
TEST(SoundWave, CompressedFormatsDecode)
{
    struct Case {
        uint16_t tag;
        uint16_t channels;
        // Set where each input sample has one output sample at the same index, so the two can be
        // compared directly. The other formats may shift or alter samples and are judged by length
        // and loudness.
        bool exact;
    };
    for (Case c : { Case { 6, 1, true }, Case { 7, 2, true }, Case { 2, 1, false }, Case { 2, 2, false },
             Case { 17, 1, false }, Case { 17, 2, false }, Case { 85, 1, false }, Case { 85, 2, false } }) {
        SCOPED_TRACE(testing::Message() << "tag " << c.tag << ", " << c.channels << " channels");
        uint32_t rate = 22050;
        // Half a second: 11,025 frames, with the channels interleaved.
        std::vector<int16_t> pcm = Tone(rate, c.channels, rate / 2, 440);
        std::vector<uint8_t> image = EncodedWave(c.tag, c.channels, rate, pcm);
        ASSERT_FALSE(image.empty()) << "libavcodec has no encoder for it";
        platform::WaveRec wave;
        ASSERT_EQ(platform::ReadWave(image.data(), image.size(), &wave), noErr);
        EXPECT_EQ(wave.format.formatTag, c.tag);
        std::vector<uint8_t> frames;
        uint32_t outRate = 0;
        std::string why;
        ASSERT_EQ(platform::ConvertWaveTo8Bit(wave, &frames, &outRate, &why), noErr) << why;
        EXPECT_EQ(outRate, rate);
        // The output is interleaved as well, so dividing by the channels gives frames, the unit of
        // the limits below.
        size_t got = frames.size() / c.channels;
        // Extra frames are tolerated but lost ones are not: 11,025 to 13,425 pass.
        EXPECT_GE(got, rate / 2);
        EXPECT_LE(got, rate / 2 + 2400); // Block padding and the MPEG encoder's delay.
        // A half-scale sine: RMS 0.5 * 127 / sqrt 2, about 45 steps; noise would be far off.
        EXPECT_NEAR(Rms(frames, frames.size() / 4, frames.size() * 3 / 4), 45.0, 6.0);
        if (c.exact) {
            // pcm[i] >> 8 brings the sample to 8 bits and 128 makes it offset; the margin of 2
            // allows for coding loss. With two channels, 200 samples are the first 100 frames.
            for (size_t i = 0; i < 200; ++i)
                ASSERT_NEAR(int(frames[i]), (pcm[i] >> 8) + 128, 2) << "sample " << i;
        }
    }
}

// No encoder exists for PureVoice: frames made by hand (their first byte gives the rate and so the
// length) decode to 160 samples each at 8,000 Hz.
TEST(SoundWave, PureVoiceFramesDecode)
{
    std::vector<uint8_t> data;
    // Twenty frames of four bytes, 80 bytes in all. The contents are arbitrary, as only the length
    // of the result is checked.
    for (int i = 0; i < 20; ++i) {
        data.push_back(1); // Eighth rate: the rate byte and 3 bytes.
        data.push_back(uint8_t(i * 7));
        data.push_back(0x55);
        data.push_back(0x0F);
    }
    // The block align of 35 does not fit these frames: 80 bytes are not a multiple of it. The
    // decoder has to find each frame's end from its rate byte, and cutting by 35 would give the
    // wrong count.
    std::vector<uint8_t> image = WaveImage({ { "fmt ", WaveFmt(336, 1, 8000, 35, 16) }, { "data", data } });
    platform::WaveRec wave;
    ASSERT_EQ(platform::ReadWave(image.data(), image.size(), &wave), noErr);
    std::vector<uint8_t> frames;
    uint32_t rate = 0;
    std::string why;
    ASSERT_EQ(platform::ConvertWaveTo8Bit(wave, &frames, &rate, &why), noErr) << why;
    EXPECT_EQ(rate, 8000u);
    EXPECT_EQ(frames.size(), 20u * 160);
}

// ---- The mixer ------------------------------------------------------------------------------

class MixerTest : public ::testing::Test {
protected:
    // In Stepped mode the mixer moves only when a test calls HeadlessStepAudio, so the tests can
    // say exactly which frame carries which sample.
    void SetUp() override
    {
        platform::SetHeadlessAudio(platform::HeadlessAudioMode::Stepped);
        ASSERT_EQ(platform::InitPlatform(platform::BackendKind::Headless, { { 320, 240 } }), noErr);
    }
    void TearDown() override
    {
        // Channels go before the platform they play on. Keeping them in a list means this also
        // happens when an ASSERT leaves a test early.
        for (SndChannelPtr c : m_channels)
            (void)SndDisposeChannel(c, true);
        platform::ShutdownPlatform();
    }
    // The channel is disposed of by TearDown, so tests must not do it themselves. A failure is
    // only recorded, because ASSERT macros cannot be used in a function that returns a value.
    SndChannelPtr NewChannel(SndCallBackProcPtr proc = nullptr)
    {
        SndChannelPtr c = nullptr;
        EXPECT_EQ(SndNewChannel(&c, sampledSynth, initStereo, proc), noErr);
        m_channels.push_back(c);
        return c;
    }
    // A buffer of `frames` frames all at one 16-bit value, at 44,100 Hz.
    static std::shared_ptr<std::vector<uint8_t>> Flat(uint32_t frames, int16_t value, int32_t channels = 1, uint32_t rate = 44100)
    {
        // One block holds the header with the samples right behind it, two bytes for each sample
        // of each channel.
        auto b = std::make_shared<std::vector<uint8_t>>(sizeof(ExtSoundHeader) + size_t(frames) * size_t(channels) * 2);
        ExtSoundHeader h {};
        h.numChannels = channels;
        // The rate is 16.16 fixed point. 44,100 << 16 is 2,890,137,600, which fits in 32 unsigned
        // bits but not in signed ones; hence the unsigned parameter.
        h.sampleRate = rate << 16;
        h.encode = extSH;
        h.numFrames = frames;
        h.sampleSize = 16;
        std::memcpy(b->data(), &h, sizeof h);
        for (size_t i = 0; i < size_t(frames) * size_t(channels); ++i)
            std::memcpy(b->data() + sizeof h + i * 2, &value, 2);
        return b;
    }
    std::vector<SndChannelPtr> m_channels;
};

// Global because the callback is a plain function and can capture nothing. It outlives a test, so
// a test that uses it clears it first.
std::vector<std::string> g_calls;

// param1 comes back as it was queued, so the number tells which command was reached.
void RecordCallback(SndChannelPtr, SndCommand* cmd)
{
    g_calls.push_back("cb" + std::to_string(cmd->param1));
}

TEST_F(MixerTest, ChannelsAddAndQuietActsOnOne)
{
    SndChannelPtr a = NewChannel();
    SndChannelPtr b = NewChannel();
    ASSERT_EQ(platform::SndQueueOwnedBuffer(a, Flat(1000, 1000)), noErr);
    ASSERT_EQ(platform::SndQueueOwnedBuffer(b, Flat(1000, 300)), noErr);
    std::vector<int16_t> out = platform::HeadlessStepAudio(10);
    // Ten frames are twenty samples: the output is interleaved, left then right.
    ASSERT_EQ(out.size(), 20u);
    EXPECT_EQ(out[0], 1300);
    EXPECT_EQ(out[1], 1300); // Mono plays on both sides.

    SndCommand quiet { quietCmd, 0, 0 };
    // The command acts at once instead of waiting behind the 990 frames a still has to play. Those
    // are dropped, leaving only b's 300.
    ASSERT_EQ(SndDoImmediate(a, &quiet), noErr);
    out = platform::HeadlessStepAudio(10);
    EXPECT_EQ(out[0], 300);
    SCStatus st {};
    ASSERT_EQ(SndChannelStatus(a, int16_t(sizeof st), &st), noErr);
    EXPECT_FALSE(st.scChannelBusy);
    ASSERT_EQ(SndChannelStatus(b, int16_t(sizeof st), &st), noErr);
    // b has played 20 of its 1,000 frames, and quieting a did not touch it.
    EXPECT_TRUE(st.scChannelBusy);

    // Volume halves one side; the sum is clipped, never wrapped.
    SndCommand volume { volumeCmd, 0, intptr_t((256u << 16) | 128u) };
    // The low half of param2 is the left volume and the high half the right, with 256 as full. At
    // 128 and 256, b's 300 becomes 150 on the left and 300 on the right.
    ASSERT_EQ(SndDoImmediate(b, &volume), noErr);
    ASSERT_EQ(platform::SndQueueOwnedBuffer(a, Flat(100, 32700)), noErr);
    out = platform::HeadlessStepAudio(1);
    // The sums are 32,850 on the left and 33,000 on the right, both over the 16-bit limit.
    // Wrapping would turn them negative.
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], 32767);
    ASSERT_EQ(SndDoImmediate(a, &quiet), noErr);
    out = platform::HeadlessStepAudio(1);
    // With a silent again b is heard alone, which shows the volume is still in force and was only
    // hidden by the clipping.
    EXPECT_EQ(out[0], 150);
    EXPECT_EQ(out[1], 300);
}

TEST_F(MixerTest, CommandsPlayInOrderAndCallbacksComeAfterTheirBuffers)
{
    g_calls.clear();
    SndChannelPtr a = NewChannel(RecordCallback);
    ASSERT_EQ(platform::SndQueueOwnedBuffer(a, Flat(30, 100)), noErr);
    SndCommand cb1 { callBackCmd, 1, 0 };
    // Queued behind the first buffer, so it is reached only when that buffer's 30 frames have
    // played.
    ASSERT_EQ(SndDoCommand(a, &cb1, true), noErr);
    ASSERT_EQ(platform::SndQueueOwnedBuffer(a, Flat(30, 200)), noErr);
    SndCommand cb2 { callBackCmd, 2, 0 };
    ASSERT_EQ(SndDoCommand(a, &cb2, true), noErr);

    std::vector<int16_t> out = platform::HeadlessStepAudio(20);
    // Frames 0 to 19 lie inside the first buffer, so its callback is not due yet.
    EXPECT_TRUE(g_calls.empty());
    out = platform::HeadlessStepAudio(20); // Frames 20-39: 10 of the first buffer, then the second.
    EXPECT_EQ(g_calls, std::vector<std::string> { "cb1" });
    // Index 9 of this step is frame 29, the last of the first buffer, and index 10 is frame 30,
    // the first of the second. The callback between them must not leave a gap. The factor 2 skips
    // the right-hand samples.
    EXPECT_EQ(out[9 * 2], 100);
    EXPECT_EQ(out[10 * 2], 200);
    out = platform::HeadlessStepAudio(40);
    EXPECT_EQ(g_calls, (std::vector<std::string> { "cb1", "cb2" }));
    // This step covers frames 40 to 79 and the second buffer ends at 60, so index 30, frame 70, is
    // silence.
    EXPECT_EQ(out[30 * 2], 0);
}

TEST_F(MixerTest, RatesAreConvertedAndStereoKeepsItsSides)
{
    SndChannelPtr a = NewChannel();
    // 22,050 Hz stereo: one second of input is one second of output.
    ASSERT_EQ(platform::SndQueueOwnedBuffer(a, Flat(22050, -500, 2, 22050)), noErr);
    std::vector<int16_t> out = platform::HeadlessStepAudio(44100);
    EXPECT_EQ(out[0], -500);
    // The right side of a frame ten short of the end. Had the input been played at the output
    // rate, it would have run out halfway.
    EXPECT_EQ(out[44090 * 2 + 1], -500);
    out = platform::HeadlessStepAudio(10);
    // The second of input is used up, so the next frames are silent.
    EXPECT_EQ(out[0], 0);
}

TEST_F(MixerTest, BadCommandsAreRefused)
{
    SndChannelPtr a = NewChannel();
    ExtSoundHeader h {};
    // The header's fault is its three channels, and it is refused as the command is given, not
    // later when its turn to play comes.
    h.numChannels = 3;
    h.sampleRate = 44100u << 16;
    h.sampleSize = 8;
    SndCommand play { bufferCmd, 0, reinterpret_cast<intptr_t>(&h) };
    EXPECT_EQ(SndDoCommand(a, &play, true), badFormat);
    auto shortBuffer = Flat(10, 1);
    // The header still promises ten frames, or 20 bytes, and only 19 follow it. Accepting it would
    // let the mixer read past the block.
    shortBuffer->pop_back();
    EXPECT_EQ(platform::SndQueueOwnedBuffer(a, shortBuffer), badFormat);
    SndCommand cb { callBackCmd, 0, 0 };
    // Nothing is stepped here, so the commands stay queued. The refused buffers took no place,
    // which is why all 128 fit. With true as its last argument the next call reports a full queue
    // instead of waiting for room.
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(SndDoCommand(a, &cb, true), noErr);
    EXPECT_EQ(SndDoCommand(a, &cb, true), queueFull);
    // Never opened with SndNewChannel. Both calls must recognise that and not use its zeroed
    // fields.
    SndChannel stranger {};
    EXPECT_EQ(SndDoCommand(&stranger, &cb, true), badChannel);
    EXPECT_EQ(SndDisposeChannel(&stranger, true), badChannel);
}

}

namespace {

// The headless device of a run with --audio-out: the mixer pulled at the real rate into a WAV
// file whose header always matches what was written.
TEST(HeadlessAudioOut, TheFileHoldsWhatTheMixerPlayed)
{
    testsupport::TempHome home;
    std::string path = home.Path("heard.wav");
    platform::SetHeadlessAudio(platform::HeadlessAudioMode::File, path);
    ASSERT_EQ(platform::InitPlatform(platform::BackendKind::Headless, { { 320, 240 } }), noErr);
    SndChannelPtr chan = nullptr;
    ASSERT_EQ(SndNewChannel(&chan, sampledSynth, 0, nullptr), noErr);
    auto buffer = std::make_shared<std::vector<uint8_t>>(sizeof(ExtSoundHeader) + 2000 * 2);
    ExtSoundHeader h {};
    h.numChannels = 1;
    h.sampleRate = 44100u << 16;
    h.encode = extSH;
    h.numFrames = 2000;
    h.sampleSize = 16;
    std::memcpy(buffer->data(), &h, sizeof h);
    // Any value but zero would do: it has to be told apart from the silence around the sound.
    int16_t const value = 1234;
    for (size_t i = 0; i < 2000; ++i)
        std::memcpy(buffer->data() + sizeof h + i * 2, &value, 2);
    ASSERT_EQ(platform::SndQueueOwnedBuffer(chan, buffer), noErr);
    // The sound lasts about 45 ms in real time, and the loop allows 2 seconds. If that runs out,
    // the count at the end shows what is absent.
    for (int i = 0; i < 200; ++i) {
        SCStatus st {};
        ASSERT_EQ(SndChannelStatus(chan, int16_t(sizeof st), &st), noErr);
        if (!st.scChannelBusy)
            break;
        usleep(10000);
    }
    EXPECT_TRUE(platform::HeadlessStepAudio(10).empty()); // Not a stepped device.
    (void)SndDisposeChannel(chan, true);
    // Comes before the file is read, so that nothing is being added while its size and header are
    // compared.
    platform::ShutdownPlatform();
    // The mode is held outside the fixture and would otherwise carry over to later tests in the
    // same process.
    platform::SetHeadlessAudio(platform::HeadlessAudioMode::Stepped);

    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Strictly more than the 44-byte header and the 4,000 bytes of sound, as the device also
    // writes silence while nothing plays.
    ASSERT_GT(wav.size(), 44u + 2000 * 2);
    uint32_t dataBytes = 0;
    // Offset 40 holds the size of the data chunk in this 44-byte header layout; offset 22 below
    // holds the channel count.
    std::memcpy(&dataBytes, wav.data() + 40, 4);
    EXPECT_EQ(dataBytes, wav.size() - 44);
    uint16_t channels = 0;
    std::memcpy(&channels, wav.data() + 22, 2);
    EXPECT_EQ(channels, 1);
    // Every sample the mixer played is in the file, once, as 16-bit mono.
    size_t heard = 0;
    for (size_t at = 44; at + 2 <= wav.size(); at += 2) {
        int16_t sample;
        std::memcpy(&sample, wav.data() + at, 2);
        if (sample == value)
            ++heard;
        else
            EXPECT_EQ(sample, 0) << "frame " << (at - 44) / 2;
    }
    // A lost block would give fewer and a block written twice would give more.
    EXPECT_EQ(heard, 2000u);
}

}

namespace {

// The SDL audio threads of this process (SDL names its device threads "SDLAudio...").
int SdlAudioThreads()
{
    // Linux lists each thread of a process as a directory under /proc/self/task, with its name in
    // the file comm.
    int n = 0;
    for (auto const& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        // If the thread ends between the listing and this read, name stays empty and the thread is
        // not counted.
        std::getline(comm, name);
        // rfind with position 0 matches only at the start. A prefix is enough, and needed, as
        // Linux cuts thread names to 15 characters.
        n += name.rfind("SDLAudio", 0) == 0 ? 1 : 0;
    }
    return n;
}

// Waits for events (as the main loop does) until ready() or about 10 s went by.
bool WaitWhileIdle(std::function<bool()> const& ready)
{
    // 200 waits of 3 ticks, at 60 ticks a second, make the 10 seconds.
    for (int i = 0; i < 200 && !ready(); ++i) {
        EventRecord ev;
        (void)WaitNextEvent(0, &ev, 3, nullptr); // Ignored: no event is asked for.
    }
    // Asked once more, so that a change during the last wait still counts.
    return ready();
}

// Under SDL's dummy drivers: a device filled with silence costs a thread for nothing, so it rests
// while nothing plays, wakes for the next sound and rests again once that has played out.
TEST(SdlAudio, TheDeviceRestsWhileNothingPlaysAndWakesForASound)
{
    if (platform::InitPlatform(platform::BackendKind::Sdl, { { 200, 150 } }) != noErr)
        GTEST_SKIP() << "no SDL video driver here";
    SndChannelPtr chan = nullptr;
    ASSERT_EQ(SndNewChannel(&chan, sampledSynth, initStereo, nullptr), noErr);
    // The channel is already open here: having one must not keep the device running, only sound
    // may.
    EXPECT_TRUE(WaitWhileIdle([] { return SdlAudioThreads() == 0; })) << "the device runs with nothing to play";
    // A tenth of a second of sound.
    auto sound = std::make_shared<std::vector<uint8_t>>(sizeof(ExtSoundHeader) + 4410);
    ExtSoundHeader h = platform::ExtSoundHeaderFor8Bit(1, 44100, 4410);
    std::memcpy(sound->data(), &h, sizeof h);
    // 0xC0 is 64 above the midpoint of 128, so the buffer cannot pass for silence.
    std::memset(sound->data() + sizeof h, 0xC0, 4410);
    ASSERT_EQ(platform::SndQueueOwnedBuffer(chan, sound), noErr);
    // The new thread names itself as it starts.
    for (int i = 0; i < 200 && SdlAudioThreads() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above looks every 10 ms and the sound lasts 100 ms, so the thread should be seen
    // before the device rests again.
    EXPECT_EQ(SdlAudioThreads(), 1) << "the sound did not wake the device";
    SCStatus status {};
    EXPECT_TRUE(WaitWhileIdle([&] {
        // An error from SndChannelStatus counts as not ready, so it ends in a timeout and not in a
        // false pass.
        return SndChannelStatus(chan, int16_t(sizeof status), &status) == noErr && !status.scChannelBusy;
    })) << "the sound was not played";
    // The channel is still open and only its sound has ended, so the rest cannot come from
    // disposing of it.
    EXPECT_TRUE(WaitWhileIdle([] { return SdlAudioThreads() == 0; })) << "the device did not rest after the sound";
    (void)SndDisposeChannel(chan, true);
    platform::ShutdownPlatform();
}

}
