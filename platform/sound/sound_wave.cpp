// The WAVE reader and the sound converter. Uncompressed samples are converted by our own code;
// A-law, mu-law, the two ADPCM formats, MPEG layer 3 and PureVoice go through libavcodec's
// decoders. Every length of the image is checked against the image before it is used.

#include "platform/sound/sound.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace platform {
namespace {

constexpr uint32_t kMaxSeconds = 600;
// The highest whole rate that fits the 16.16 sampleRate of ExtSoundHeader; ExtSoundHeaderFor8Bit
// shifts the rate left by 16, and 65536 would become 0.
constexpr uint32_t kMaxDirectRate = 65535;
constexpr uint32_t kResampledRate = 48000;

// Reads numbers from the image in the file's byte order; swapped means big-endian. Nothing is
// bounds-checked here: the caller must know that four (U32) or two (U16) bytes are present at the
// offset.
struct Reader {
    uint8_t const* image;
    size_t size;
    bool swapped;
    uint32_t U32(size_t at) const
    {
        uint8_t const* p = image + at;
        return swapped ? (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]
                       : (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    }
    uint16_t U16(size_t at) const
    {
        uint8_t const* p = image + at;
        return swapped ? uint16_t((p[0] << 8) | p[1]) : uint16_t((p[1] << 8) | p[0]);
    }
};

// Ids read as numbers in the file's byte order: a byte-reversed file has byte-reversed ids.
constexpr uint32_t kRiff = 0x46464952; // "RIFF" as a little-endian number.
constexpr uint32_t kWave = 0x45564157;
constexpr uint32_t kFmt = 0x20746D66;
constexpr uint32_t kData = 0x61746164;

uint32_t ByteSwap32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

// Lets a refusal be a single return statement: stores the reason when the caller wants one and
// yields badFormat.
OSErr Refuse(std::string* why, char const* text)
{
    if (why)
        *why = text;
    return badFormat;
}

// Source sample size in bits as the format table gives it; 0 for an unknown tag.
uint16_t SampleSizeOf(uint16_t tag, uint16_t channels, uint16_t blockAlign, uint16_t bits)
{
    switch (tag) {
    case 0:
    case 1:
    case 6:
    case 7:
    case 85:
    case 336:
        return bits;
    // ADPCM headers give about 4 bits per sample, which would fail ReadWave's minimum of 8, so the
    // size is taken from one channel's share of a block instead: blockAlign 1024 in stereo gives
    // 1024 / 2 * 8 = 4096.
    case 2:
    case 17:
        return channels ? uint16_t(blockAlign / channels * 8) : 0;
    default:
        return 0;
    }
}

// Maps -1.0 to 1, 0.0 to the silence value 128 and 1.0 to 255. The clamp comes first because
// decoders may overshoot full scale, and the cast to a byte would wrap a loud peak round to the
// opposite side.
uint8_t To8(float v)
{
    int s = int(std::lround(std::clamp(v, -1.0f, 1.0f) * 127.0f));
    return uint8_t(s + 128);
}

// Nearest linear resampling of 8-bit frames to a new rate, keeping the pitch.
std::vector<uint8_t> Resample(std::vector<uint8_t> const& in, int channels, uint32_t from, uint32_t to)
{
    size_t frames = in.size() / size_t(channels);
    // Rounds down, which keeps every source position below inside the input. Empty input gives no
    // output frames, so the loop, and with it frames - 1, is never reached.
    size_t outFrames = size_t(uint64_t(frames) * to / from);
    std::vector<uint8_t> out(outFrames * size_t(channels));
    for (size_t i = 0; i < outFrames; ++i) {
        // The source position in 16.16 fixed point. From 88200 to 48000 Hz, output frame 1 lies at
        // 1.8375: a is 1 and frac is 54886, so neighbours 100 and 200 give 100 + 83 = 183.
        uint64_t pos = (uint64_t(i) * from << 16) / to;
        size_t a = size_t(pos >> 16);
        // The last frame has no successor and is blended with itself.
        size_t b = std::min(a + 1, frames - 1);
        uint32_t frac = uint32_t(pos & 0xFFFF);
        for (int c = 0; c < channels; ++c) {
            int va = in[a * size_t(channels) + size_t(c)];
            int vb = in[b * size_t(channels) + size_t(c)];
            out[i * size_t(channels) + size_t(c)] = uint8_t(va + (((vb - va) * int(frac)) >> 16));
        }
    }
    return out;
}

// Keeps the most significant byte of each sample and drops the rest without rounding or dithering.
// The caller guarantees a channel count other than 0, since frameBytes is a divisor.
OSErr ConvertPcm(WaveRec const& wave, std::vector<uint8_t>* out, std::string* why)
{
    uint16_t bits = wave.format.bitsPerSample;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return Refuse(why, "uncompressed samples of an unsupported size");
    size_t bytes = bits / 8;
    size_t frameBytes = bytes * wave.format.channels;
    // The division drops an incomplete frame at the end of the data.
    size_t frames = wave.dataLength / frameBytes;
    // Checked before the output is allocated: at 44100 Hz the limit is 26,460,000 frames.
    if (frames > size_t(wave.format.sampleRate) * kMaxSeconds)
        return Refuse(why, "longer than ten minutes");
    out->resize(frames * wave.format.channels);
    uint8_t const* p = wave.data;
    for (size_t i = 0; i < out->size(); ++i, p += bytes) {
        uint8_t top;
        // 8-bit WAVE samples are already offset binary. Wider ones are signed, so flipping the top
        // bit moves zero to 128: 0x1234 becomes 0x12 ^ 0x80 = 0x92, and -1 (0xFFFF) becomes 0x7F.
        // The top byte comes first in a big-endian file and last in a little-endian one.
        if (bytes == 1)
            top = p[0];
        else if (wave.swapped)
            top = uint8_t(p[0] ^ 0x80);
        else
            top = uint8_t(p[bytes - 1] ^ 0x80);
        (*out)[i] = top;
    }
    return noErr;
}

// ReadWave also uses this to decide which compressed tags it accepts, so a tag added here must be
// given a size in SampleSizeOf as well. The uncompressed tags 0 and 1 have no entry because
// ConvertPcm handles them.
AVCodecID CodecOf(uint16_t tag)
{
    switch (tag) {
    case 2: return AV_CODEC_ID_ADPCM_MS;
    case 6: return AV_CODEC_ID_PCM_ALAW;
    case 7: return AV_CODEC_ID_PCM_MULAW;
    case 17: return AV_CODEC_ID_ADPCM_IMA_WAV;
    case 85: return AV_CODEC_ID_MP3;
    case 336: return AV_CODEC_ID_QCELP;
    default: return AV_CODEC_ID_NONE;
    }
}

// PureVoice frames carry their rate in their first byte, which gives the frame's length.
size_t QcelpFrameLength(uint8_t rateByte)
{
    static constexpr size_t kLengths[] = { 1, 4, 8, 17, 35 };
    return rateByte < 5 ? kLengths[rateByte] : 0;
}

// One deleter for all four libav objects. Three of the free functions take the address of a
// pointer and null it; here that is the parameter's own copy, which unique_ptr no longer needs.
struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
    void operator()(AVPacket* p) const { av_packet_free(&p); }
    void operator()(AVFrame* f) const { av_frame_free(&f); }
    void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
};

// Returns one sample as a float, nominally within -1 to 1. Planar formats keep a separate array
// per channel; packed ones interleave, so channel 1 of index 3 in stereo is element 3 * 2 + 1 = 7.
// A format not listed reads as silence.
float SampleOf(AVFrame const* frame, int channel, int index)
{
    auto fmt = AVSampleFormat(frame->format);
    bool planar = av_sample_fmt_is_planar(fmt);
    int channels = frame->ch_layout.nb_channels;
    uint8_t const* base = planar ? frame->extended_data[channel] : frame->extended_data[0];
    int at = planar ? index : index * channels + channel;
    switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8: return (float(base[at]) - 128.0f) / 128.0f;
    case AV_SAMPLE_FMT_S16: return float(reinterpret_cast<int16_t const*>(base)[at]) / 32768.0f;
    case AV_SAMPLE_FMT_S32: return float(reinterpret_cast<int32_t const*>(base)[at]) / 2147483648.0f;
    case AV_SAMPLE_FMT_FLT: return reinterpret_cast<float const*>(base)[at];
    case AV_SAMPLE_FMT_DBL: return float(reinterpret_cast<double const*>(base)[at]);
    default: return 0.0f;
    }
}

// Decodes one compressed wave into 8-bit frames appended to the output vector. Run cuts the data
// into packets (NextPacket, or Parse when the codec has a parser), Send passes each to the
// decoder, and Take converts the frames that come back. An object serves for one Run, as the frame
// count and the too-long flag are not reset; the wave and the output vector must outlive it.
class Decoder {
public:
    Decoder(WaveRec const& wave, std::vector<uint8_t>* out, size_t maxFrames)
        : m_wave(wave)
        , m_out(out)
        , m_maxFrames(maxFrames)
    {
    }

    OSErr Run(std::string* why)
    {
        // This level is global to libav, so it also silences other users of the library in the
        // process.
        av_log_set_level(AV_LOG_QUIET);
        AVCodecID id = CodecOf(m_wave.format.formatTag);
        AVCodec const* codec = avcodec_find_decoder(id);
        if (!codec) {
            if (why)
                *why = std::string("no decoder for ") + avcodec_get_name(id);
            return kSndDecoderMissingErr;
        }
        m_context.reset(avcodec_alloc_context3(codec));
        m_packet.reset(av_packet_alloc());
        m_frame.reset(av_frame_alloc());
        if (!m_context || !m_packet || !m_frame)
            return memFullErr;
        // Some decoders cannot learn these values from a bare packet, so they are set from the
        // WAVE header before the codec is opened.
        m_context->sample_rate = int(m_wave.format.sampleRate);
        av_channel_layout_default(&m_context->ch_layout, m_wave.format.channels);
        m_context->block_align = m_wave.format.blockAlign;
        m_context->bits_per_coded_sample = m_wave.format.bitsPerSample;
        if (avcodec_open2(m_context.get(), codec, nullptr) < 0)
            return Refuse(why, "the decoder refused the format");
        // Null when the library has no parser for the codec; NextPacket then cuts the packets by
        // length.
        m_parser.reset(av_parser_init(id));
        // Parsers and decoders may read a little past the end of what they are given.
        m_padded.assign(size_t(m_wave.dataLength) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::memcpy(m_padded.data(), m_wave.data, m_wave.dataLength);

        uint8_t const* p = m_padded.data();
        size_t left = m_wave.dataLength;
        // A step that uses no bytes ends the loop, since repeating it would never advance. What
        // was decoded up to there is kept and still counts as success.
        while (left > 0 && !m_tooLong) {
            size_t take = NextPacket(p, left);
            if (take == 0)
                break;
            p += take;
            left -= take;
        }
        // The order matters: the parser may still hold the last frame, and the decoder takes no
        // more data once the null packet has put it into draining mode.
        if (m_parser)
            Parse(nullptr, 0);
        Send(nullptr, 0);
        if (m_tooLong)
            return Refuse(why, "longer than ten minutes");
        return noErr;
    }

private:
    // Hands the next packet of the data to the decoder; returns the bytes it used.
    size_t NextPacket(uint8_t const* p, size_t left)
    {
        if (m_parser)
            return Parse(p, left);
        // Without a parser the length comes from the format: PureVoice frames tell their own,
        // block formats use blockAlign, and A-law and mu-law, at one byte per sample, take about
        // 4096 bytes cut to whole frames (4095 for three channels).
        size_t length;
        if (m_wave.format.formatTag == 336)
            length = QcelpFrameLength(p[0]);
        else if (m_wave.format.blockAlign > 0 && m_wave.format.formatTag != 6 && m_wave.format.formatTag != 7)
            length = m_wave.format.blockAlign;
        else
            length = size_t(4096) - size_t(4096) % std::max<size_t>(1, m_wave.format.channels);
        if (length == 0)
            return 0; // A PureVoice frame of an unknown rate: the rest is not decodable.
        // The last packet may be shorter than a full block.
        length = std::min(length, left);
        Send(p, length);
        return length;
    }

    // Feeds bytes to the parser, which gathers them across calls until a packet is complete, so a
    // call may use input without sending anything. Returns the bytes used, 0 on an error. Null
    // with 0 flushes what the parser holds.
    size_t Parse(uint8_t const* p, size_t left)
    {
        uint8_t* data = nullptr;
        int size = 0;
        // The parser takes an int, so a call offers at most 1 MiB; Run comes back for the rest.
        int used = av_parser_parse2(m_parser.get(), m_context.get(), &data, &size, p, int(std::min<size_t>(left, 1 << 20)),
            AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (size > 0)
            Send(data, size_t(size));
        if (used < 0)
            return 0;
        return size_t(used);
    }

    // Gives the decoder one packet and collects every frame it has ready. Null data marks the end
    // of the stream and brings out the frames the decoder was holding back.
    void Send(uint8_t const* data, size_t length)
    {
        if (data) {
            // The decoder may read a little past the packet: what follows it in the padded copy
            // of the data is either more data or the zero padding.
            m_packet->data = const_cast<uint8_t*>(data);
            m_packet->size = int(length);
            if (avcodec_send_packet(m_context.get(), m_packet.get()) < 0) {
                av_packet_unref(m_packet.get());
                return; // A damaged packet: skip it.
            }
        } else {
            avcodec_send_packet(m_context.get(), nullptr);
        }
        // One packet may yield no frame or several; a negative result means that more input is
        // needed, the stream has ended or decoding failed.
        while (avcodec_receive_frame(m_context.get(), m_frame.get()) >= 0) {
            Take(m_frame.get());
            av_frame_unref(m_frame.get());
        }
    }

    // Appends one decoded frame as interleaved 8-bit samples, in the channel count of the WAVE
    // header even when the decoder reports another.
    void Take(AVFrame const* frame)
    {
        int channels = frame->ch_layout.nb_channels;
        int outChannels = m_wave.format.channels;
        size_t count = size_t(std::max(frame->nb_samples, 0));
        if (channels <= 0 || count == 0)
            return;
        // Tested before the output grows, so the vector stays within the limit. The frame is
        // dropped whole, and the flag makes Run stop and refuse the sound.
        if (m_outFrames + count > m_maxFrames) {
            m_tooLong = true;
            return;
        }
        auto fmt = AVSampleFormat(frame->format);
        bool planar = av_sample_fmt_is_planar(fmt);
        size_t start = m_out->size();
        m_out->resize(start + count * size_t(outChannels));
        uint8_t* out = m_out->data() + start;
        for (int c = 0; c < outChannels; ++c) {
            // A decoder with fewer channels repeats its last one, so mono fills both sides of a
            // stereo header. Surplus decoder channels are ignored.
            int from = std::min(c, channels - 1);
            if (av_get_packed_sample_fmt(fmt) == AV_SAMPLE_FMT_S16) {
                // The decoders' usual output: the top byte, as our own PCM conversion takes it.
                auto const* src = reinterpret_cast<int16_t const*>(planar ? frame->extended_data[from] : frame->extended_data[0]);
                size_t stride = planar ? 1 : size_t(channels);
                src += planar ? 0 : from;
                for (size_t i = 0; i < count; ++i)
                    out[i * size_t(outChannels) + size_t(c)] = uint8_t((uint16_t(src[i * stride]) >> 8) ^ 0x80);
            } else {
                for (size_t i = 0; i < count; ++i)
                    out[i * size_t(outChannels) + size_t(c)] = To8(SampleOf(frame, from, int(i)));
            }
        }
        m_outFrames += count;
    }

    WaveRec const& m_wave;
    std::vector<uint8_t>* m_out;
    size_t m_maxFrames;
    size_t m_outFrames { 0 };
    bool m_tooLong { false };
    std::vector<uint8_t> m_padded;
    std::unique_ptr<AVCodecContext, CodecDeleter> m_context;
    std::unique_ptr<AVPacket, CodecDeleter> m_packet;
    std::unique_ptr<AVFrame, CodecDeleter> m_frame;
    std::unique_ptr<AVCodecParserContext, CodecDeleter> m_parser;
};

}

// Walks the chunks up to the first "data". On a refusal *out may already be partly filled, so it
// is meaningful only after noErr. On success its data pointer borrows from the image, which must
// stay in place while the record is used.
OSErr ReadWave(uint8_t const* image, size_t size, WaveRec* out, std::string* why)
{
    if (!image || !out)
        return paramErr;
    *out = WaveRec {};
    if (size < 12)
        return Refuse(why, "not a RIFF file");
    // The first read assumes little-endian; finding the magic reversed is what reveals a
    // big-endian file, and later reads follow the corrected flag.
    Reader r { image, size, false };
    uint32_t magic = r.U32(0);
    if (magic == ByteSwap32(kRiff))
        r.swapped = true;
    else if (magic != kRiff)
        return Refuse(why, "not a RIFF file");
    uint32_t kind = r.U32(8);
    // Both orders are accepted, so a byte-reversed file may still spell this id plainly. Chunk ids
    // below must follow the file's own order.
    if (kind != kWave && kind != ByteSwap32(kWave))
        return Refuse(why, "not a WAVE file");
    out->swapped = r.swapped;
    // The smaller of the two bounds wins: a 1000-byte image whose RIFF size says 500 ends at 508,
    // and a RIFF size beyond the image is cut to the image.
    size_t end = std::min<size_t>(size, size_t(8) + r.U32(4));
    bool haveFormat = false;
    size_t at = 12;
    while (at + 8 <= end) {
        uint32_t id = r.U32(at);
        size_t length = r.U32(at + 4);
        size_t body = at + 8;
        // Cannot wrap, because the loop condition has put body at or before end.
        size_t room = end - body;
        if (id == kFmt && length >= 16 && length <= room) {
            WaveFormatRec f;
            f.formatTag = r.U16(body);
            f.channels = r.U16(body + 2);
            f.sampleRate = r.U32(body + 4);
            f.blockAlign = r.U16(body + 12);
            f.bitsPerSample = r.U16(body + 14);
            f.sampleSize = SampleSizeOf(f.formatTag, f.channels, f.blockAlign, f.bitsPerSample);
            // An unknown tag leaves haveFormat as it was, and the walk goes on, so a usable "fmt "
            // may still follow before "data".
            if (CodecOf(f.formatTag) != AV_CODEC_ID_NONE || f.formatTag <= 1) {
                out->format = f;
                haveFormat = true;
            }
        } else if (id == kData) {
            if (!haveFormat)
                return Refuse(why, "no usable \"fmt \" chunk before \"data\"");
            // A data chunk longer than the image keeps what is there.
            out->data = image + body;
            out->dataLength = uint32_t(std::min(length, room));
            break;
        }
        // Tested before the step, so a chunk that overruns its room ends the walk.
        if (length > room)
            break;
        // Chunks start on even offsets and the pad byte is not part of the length: a 17-byte chunk
        // at 12 is followed by one at 12 + 8 + 17 + 1 = 38.
        at = body + length + (length & 1);
    }
    WaveFormatRec const& f = out->format;
    if (!haveFormat)
        return Refuse(why, "no usable \"fmt \" chunk");
    if (!out->data)
        return Refuse(why, "no \"data\" chunk");
    if (f.channels == 0 || f.channels > 2)
        return Refuse(why, "not mono or stereo");
    if (f.sampleRate == 0)
        return Refuse(why, "a sample rate of 0");
    // MPEG and PureVoice files often give no sample size; nothing is counted from it for them.
    bool sizeCounts = f.formatTag != 85 && f.formatTag != 336;
    if (sizeCounts && f.sampleSize < 8)
        return Refuse(why, "a sample size under 8 bits");
    return noErr;
}

OSErr ConvertWaveTo8Bit(WaveRec const& wave, std::vector<uint8_t>* frames, uint32_t* outRate, std::string* why)
{
    // Repeated here because a WaveRec need not come from ReadWave, and a channel count of 0 would
    // be a divisor in ConvertPcm and Resample.
    if (!frames || !outRate || !wave.data || wave.format.channels == 0 || wave.format.sampleRate == 0)
        return paramErr;
    frames->clear();
    OSErr err;
    if (wave.format.formatTag <= 1) {
        err = ConvertPcm(wave, frames, why);
    } else {
        size_t maxFrames = size_t(wave.format.sampleRate) * kMaxSeconds;
        err = Decoder(wave, frames, maxFrames).Run(why);
    }
    // Frames decoded before the failure are discarded, so the caller gets either the whole sound
    // or an empty vector; *outRate is left untouched.
    if (err != noErr) {
        frames->clear();
        return err;
    }
    *outRate = wave.format.sampleRate;
    // A 96000 Hz sound leaves here with half its frames at 48000 Hz, so its length and pitch stay
    // the same.
    if (*outRate > kMaxDirectRate) {
        *frames = Resample(*frames, wave.format.channels, *outRate, kResampledRate);
        *outRate = kResampledRate;
    }
    return noErr;
}

}
