// WAVE images for tests and benchmarks.

#include "support/wave_maker.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace testsupport {

namespace {

// Writes the low bytes of v: 0x0102 in 2 bytes gives 01 02 big-endian and 02 01 little-endian.
void Put(std::vector<uint8_t>& out, uint32_t v, int bytes, bool bigEndian)
{
    for (int i = 0; i < bytes; ++i) {
        int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
        out.push_back(uint8_t(v >> shift));
    }
}

// Short ids are padded with spaces to four characters. An id counts as a number here, so
// big-endian turns "RIFF" into "FFIR".
void PutId(std::vector<uint8_t>& out, std::string const& id, bool bigEndian)
{
    std::string four = id;
    four.resize(4, ' ');
    if (bigEndian)
        std::reverse(four.begin(), four.end());
    out.insert(out.end(), four.begin(), four.end());
}

}

// The body is built first because the RIFF size precedes it. That size covers "WAVE", the chunk
// headers and the padding, but not the 8 bytes of the RIFF header itself.
std::vector<uint8_t> WaveImage(std::vector<WaveChunkRec> const& chunks, bool bigEndian)
{
    std::vector<uint8_t> body;
    PutId(body, "WAVE", bigEndian);
    for (auto const& c : chunks) {
        PutId(body, c.id, bigEndian);
        // The size leaves out the padding byte: a chunk of 3 bytes declares 3 but takes up 12 with
        // its header.
        Put(body, uint32_t(c.body.size()), 4, bigEndian);
        body.insert(body.end(), c.body.begin(), c.body.end());
        if (c.body.size() & 1)
            body.push_back(0);
    }
    std::vector<uint8_t> out;
    PutId(out, "RIFF", bigEndian);
    Put(out, uint32_t(body.size()), 4, bigEndian);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Gives the 16-byte form, with no extension after the bit depth. The byte rate is derived: 44100
// frames of 4 bytes make 176400.
std::vector<uint8_t> WaveFmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t blockAlign, uint16_t bits, bool bigEndian)
{
    std::vector<uint8_t> f;
    Put(f, tag, 2, bigEndian);
    Put(f, channels, 2, bigEndian);
    Put(f, rate, 4, bigEndian);
    Put(f, rate * blockAlign, 4, bigEndian);
    Put(f, blockAlign, 2, bigEndian);
    Put(f, bits, 2, bigEndian);
    return f;
}

// The flag affects ids and header numbers alone; data is copied as it is, so the caller supplies
// samples already in the wanted byte order. Stereo at 16 bits gives a block of 4 bytes.
std::vector<uint8_t> PcmWave(uint16_t channels, uint32_t rate, uint16_t bits, std::vector<uint8_t> const& data, bool bigEndian)
{
    uint16_t align = uint16_t(channels * bits / 8);
    return WaveImage({ { "fmt ", WaveFmt(1, channels, rate, align, bits, bigEndian) }, { "data", data } }, bigEndian);
}

// Each channel gets its own multiple of hz, so swapped or mixed channels can be told apart: 440
// gives 440 on the first and 880 on the second. An amplitude of up to 1 stays within 16 bits.
std::vector<int16_t> Tone(uint32_t rate, uint16_t channels, uint32_t frames, double hz, double amplitude)
{
    std::vector<int16_t> out(size_t(frames) * channels);
    for (uint32_t i = 0; i < frames; ++i)
        for (uint16_t c = 0; c < channels; ++c)
            out[size_t(i) * channels + c] = int16_t(std::lround(32767.0 * amplitude * std::sin(2 * M_PI * hz * (c + 1) * i / rate)));
    return out;
}

// Feeds the samples to the encoder frame by frame, collects its packets into one data chunk, and
// takes the header's block size and bit depth from the opened encoder. An unlisted tag, or an
// encoder that will not open, gives an empty result.
std::vector<uint8_t> EncodedWave(uint16_t tag, uint16_t channels, uint32_t rate, std::vector<int16_t> const& samples)
{
    AVCodecID id = tag == 2 ? AV_CODEC_ID_ADPCM_MS
        : tag == 6          ? AV_CODEC_ID_PCM_ALAW
        : tag == 7          ? AV_CODEC_ID_PCM_MULAW
        : tag == 17         ? AV_CODEC_ID_ADPCM_IMA_WAV
        : tag == 85         ? AV_CODEC_ID_MP3
                            : AV_CODEC_ID_NONE;
    AVCodec const* codec = avcodec_find_encoder(id);
    if (!codec)
        return {};
    // This level is global to the process and is not restored afterwards.
    av_log_set_level(AV_LOG_QUIET);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_rate = int(rate);
    av_channel_layout_default(&ctx->ch_layout, channels);
    // Takes the first format the encoder lists; the switch below converts the 16-bit input to it.
    AVSampleFormat fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    ctx->sample_fmt = fmt;
    if (id == AV_CODEC_ID_MP3)
        ctx->bit_rate = 128000;
    if (id == AV_CODEC_ID_ADPCM_MS || id == AV_CODEC_ID_ADPCM_IMA_WAV)
        ctx->block_align = 256 * channels; // Frame size follows from it.
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return {};
    }
    std::vector<uint8_t> data;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    size_t total = samples.size() / channels;
    // Encoders that take any number of samples report a frame size of 0 and are fed 1024 at a
    // time.
    int frameSize = ctx->frame_size > 0 ? ctx->frame_size : 1024;
    // One frame may yield no packet or several, so this reads until the encoder has nothing more
    // to give.
    auto drain = [&] {
        while (avcodec_receive_packet(ctx, pkt) >= 0) {
            data.insert(data.end(), pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    };
    for (size_t at = 0; at < total; at += size_t(frameSize)) {
        int n = int(std::min<size_t>(size_t(frameSize), total - at));
        // Block formats want whole frames: the last one is padded with silence.
        bool whole = !(codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) && ctx->frame_size > 0;
        // With 2500 samples per channel and frames of 1152, the last pass has n = 196 and still
        // sends 1152. An encoder without a fixed size gets just the samples left.
        int count = whole ? frameSize : n;
        frame->nb_samples = count;
        frame->format = fmt;
        av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
        frame->sample_rate = ctx->sample_rate;
        // The buffer's size is worked out from the sample count, format and channel layout, so
        // those must be set first.
        av_frame_get_buffer(frame, 0);
        for (int i = 0; i < count; ++i) {
            for (int c = 0; c < channels; ++c) {
                int16_t v = i < n ? samples[(at + size_t(i)) * channels + size_t(c)] : 0;
                // Formats ending in P keep one plane per channel; plain S16 interleaves the
                // channels in the first plane. Full scale is kept: -32768 becomes -1.0 as a float.
                switch (fmt) {
                case AV_SAMPLE_FMT_S16: reinterpret_cast<int16_t*>(frame->data[0])[i * channels + c] = v; break;
                case AV_SAMPLE_FMT_S16P: reinterpret_cast<int16_t*>(frame->data[c])[i] = v; break;
                case AV_SAMPLE_FMT_S32P: reinterpret_cast<int32_t*>(frame->data[c])[i] = int32_t(v) << 16; break;
                case AV_SAMPLE_FMT_FLTP: reinterpret_cast<float*>(frame->data[c])[i] = float(v) / 32768.0f; break;
                default: break;
                }
            }
        }
        avcodec_send_frame(ctx, frame);
        av_frame_unref(frame);
        drain();
    }
    // A null frame marks the end of input and makes the encoder release the packets it still
    // holds.
    avcodec_send_frame(ctx, nullptr);
    drain();
    // Both values must be read before the context is freed. The fallback of one byte per channel
    // fits the 8-bit A-law and mu-law formats.
    uint16_t blockAlign = ctx->block_align > 0 ? uint16_t(ctx->block_align) : uint16_t(channels);
    uint16_t bits = uint16_t(ctx->bits_per_coded_sample > 0 ? ctx->bits_per_coded_sample : (tag == 85 ? 16 : 8));
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    // MP3 data is a byte stream without fixed blocks, so the block size is 1.
    if (tag == 85)
        blockAlign = 1;
    return WaveImage({ { "fmt ", WaveFmt(tag, channels, rate, blockAlign, bits) }, { "data", data } });
}

}
