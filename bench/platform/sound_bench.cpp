// Sound playback and the mixer against their library limits, measured in the same run:
// BM_PlayWave (read, decode with libavcodec, convert, queue a 10-second 44.1 kHz stereo IMA ADPCM
// file) beside BM_AvcodecDecode (libavcodec alone decoding the same file), and BM_MixSecond (our
// mixer making one second from a looping 8-bit stereo 22,050 Hz sound and 22,050 Hz mono speech)
// beside BM_SdlMixSecond (SDL_MixAudioFormat adding the same two streams already in the output
// format).

#include "platform/sound/sound.h"
#include "shell/ma_sound.h"
#include "support/wave_maker.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Encoded once, on the first call, and kept for the life of the process. Callers fetch it before
// their timing loop, so encoding is never timed, and both decoding benchmarks read identical
// bytes. The tone holds 44100 * 10 = 441,000 frames, which is ten seconds.
std::vector<uint8_t> const& ImaFile()
{
    static std::vector<uint8_t> const file
        = testsupport::EncodedWave(17, 2, 44100, testsupport::Tone(44100, 2, 44100 * 10, 440));
    return file;
}

void BM_PlayWave(benchmark::State& state)
{
    std::vector<uint8_t> const& file = ImaFile();
    for (auto _ : state) {
        // Interrupting: the previous sound's slot is freed by this call's maintenance.
        OSErr err = PlayWave(file.data(), uint32_t(file.size()), true, false);
        benchmark::DoNotOptimize(err);
    }
    shell::SndShutdown();
    // Counts the encoded file's size, not the decoded samples. BM_AvcodecDecode counts the same,
    // so the two rates compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}
BENCHMARK(BM_PlayWave)->Unit(benchmark::kMillisecond);

void BM_AvcodecDecode(benchmark::State& state)
{
    std::vector<uint8_t> const& file = ImaFile();
    platform::WaveRec wave;
    if (platform::ReadWave(file.data(), file.size(), &wave) != noErr) {
        state.SkipWithError("no IMA ADPCM file");
        return;
    }
    AVCodec const* codec = avcodec_find_decoder(AV_CODEC_ID_ADPCM_IMA_WAV);
    // libavcodec may read past the end of a packet, so the data is followed by zeroed padding.
    // Inner blocks have the next block behind them; the last one needs these extra bytes.
    std::vector<uint8_t> padded(wave.dataLength + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::memcpy(padded.data(), wave.data, wave.dataLength);
    for (auto _ : state) {
        // A new context per iteration starts each decode from a clean state, so the cost of
        // opening and freeing the decoder is part of the time.
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        ctx->sample_rate = int(wave.format.sampleRate);
        av_channel_layout_default(&ctx->ch_layout, wave.format.channels);
        // The packets carry bare blocks without the WAVE header, so block size and bits per sample
        // must be set before avcodec_open2.
        ctx->block_align = wave.format.blockAlign;
        ctx->bits_per_coded_sample = wave.format.bitsPerSample;
        avcodec_open2(ctx, codec, nullptr);
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        // Sends whole blocks only. With 2,048-byte blocks and 5,000 bytes of data, it sends those
        // at 0 and 2,048 and leaves out the last 904 bytes.
        for (uint32_t at = 0; at + wave.format.blockAlign <= wave.dataLength; at += wave.format.blockAlign) {
            // The packet only borrows this memory, so av_packet_free leaves `padded` alone.
            pkt->data = padded.data() + at;
            pkt->size = wave.format.blockAlign;
            avcodec_send_packet(ctx, pkt);
            // Drains the decoder until it asks for more input (a negative result), so the next
            // send is not refused.
            while (avcodec_receive_frame(ctx, frame) >= 0) {
                benchmark::DoNotOptimize(frame->extended_data[0]);
                av_frame_unref(frame);
            }
        }
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&ctx);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}
BENCHMARK(BM_AvcodecDecode)->Unit(benchmark::kMillisecond);

// Both mixer inputs loop through their channel's callback, so every second mixed is alike.
void Requeue(SndChannelPtr chan, SndCommand* cmd)
{
    // The buffer must be queued ahead of the callback: the callback command then comes up once the
    // buffer has played, and calls Requeue for the next round.
    SndCommand play { bufferCmd, 0, chan->userInfo };
    SndCommand back { callBackCmd, 0, 0 };
    (void)SndDoCommand(chan, &play, true);
    (void)SndDoCommand(chan, &back, true);
    (void)cmd;
}

std::vector<uint8_t> Buffer(int32_t channels, uint16_t sampleSize, uint32_t frames)
{
    // Header and samples share one block. Both sounds in BM_MixSecond have 44,100 sample bytes:
    // 22,050 frames of 2 x 1 byte, or of 1 x 2 bytes.
    std::vector<uint8_t> b(sizeof(ExtSoundHeader) + size_t(frames) * size_t(channels) * (sampleSize / 8));
    ExtSoundHeader h {};
    h.numChannels = channels;
    // The rate is 16.16 fixed point: 22,050 becomes 0x56220000.
    h.sampleRate = 22050u << 16;
    h.encode = extSH;
    h.numFrames = frames;
    h.sampleSize = sampleSize;
    std::memcpy(b.data(), &h, sizeof h);
    for (size_t i = sizeof h; i < b.size(); ++i)
        b[i] = uint8_t(i * 37);
    return b;
}

void BM_MixSecond(benchmark::State& state)
{
    std::vector<uint8_t> sound = Buffer(2, 8, 22050);
    std::vector<uint8_t> speech = Buffer(1, 16, 22050);
    SndChannelPtr a = nullptr;
    SndChannelPtr b = nullptr;
    (void)SndNewChannel(&a, sampledSynth, initStereo, Requeue);
    (void)SndNewChannel(&b, sampledSynth, 0, Requeue);
    // Requeue reads userInfo, so it must be set before the first callback command is queued. Both
    // vectors must outlive their channels, which are disposed before this function returns.
    a->userInfo = reinterpret_cast<intptr_t>(sound.data());
    b->userInfo = reinterpret_cast<intptr_t>(speech.data());
    // Nothing is playing yet; this first callback makes Requeue queue the first buffer.
    SndCommand cb { callBackCmd, 0, 0 };
    (void)SndDoCommand(a, &cb, true);
    (void)SndDoCommand(b, &cb, true);
    std::vector<int16_t> out(size_t(platform::kMixerRate) * 2);
    for (auto _ : state) {
        platform::MixAudio(out.data(), platform::kMixerRate);
        benchmark::DoNotOptimize(out.data());
    }
    (void)SndDisposeChannel(a, true);
    (void)SndDisposeChannel(b, true);
    // An item is one stereo frame, not one sample, here and in BM_SdlMixSecond.
    state.SetItemsProcessed(int64_t(state.iterations()) * platform::kMixerRate);
}
BENCHMARK(BM_MixSecond)->Unit(benchmark::kMicrosecond);

void BM_SdlMixSecond(benchmark::State& state)
{
    // Four bytes a frame: two channels of 16 bits.
    size_t bytes = size_t(platform::kMixerRate) * 4;
    std::vector<uint8_t> sound(bytes), speech(bytes), out(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        sound[i] = uint8_t(i * 37);
        speech[i] = uint8_t(i * 11);
    }
    for (auto _ : state) {
        // SDL_MixAudioFormat adds to what the output already holds, so without clearing, the sums
        // would pile up from one iteration to the next and clip.
        std::memset(out.data(), 0, bytes);
        SDL_MixAudioFormat(out.data(), sound.data(), AUDIO_S16SYS, Uint32(bytes), SDL_MIX_MAXVOLUME);
        SDL_MixAudioFormat(out.data(), speech.data(), AUDIO_S16SYS, Uint32(bytes), SDL_MIX_MAXVOLUME);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * platform::kMixerRate);
}
BENCHMARK(BM_SdlMixSecond)->Unit(benchmark::kMicrosecond);

}
