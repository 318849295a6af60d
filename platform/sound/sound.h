#pragma once
// The Sound Manager over the platform's mixer. Every sound channel (and every speech channel of
// platform/speech) is one mixer channel with its own ordered queue of commands: buffer commands
// play a sampled sound, callback commands call the channel's procedure once everything queued
// before them has been heard. The channels are mixed, so a quiet command silences one channel
// and leaves the others playing.
//
// The mixer produces signed 16-bit stereo at 44,100 frames per second. The backend's audio device
// pulls it (platform::MixAudio) on the backend's audio thread: SDL's device, the headless
// backend's WAV writer or discarding clock, or a test stepping the device by hand. Callback
// procedures therefore run on that thread, with the mixer locked: they may queue commands
// (SndDoCommand, SndDoImmediate) but must not wait.

#include "platform/mac_errors.h"
#include "platform/mac_types.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Result codes of the Sound Manager and the sound converter.
enum : OSErr {
    notEnoughHardwareErr = -201,
    queueFull = -203,
    badChannel = -205,
    badFormat = -206,
    // A compressed format whose decoder the codec library lacks (our own code).
    kSndDecoderMissingErr = -227,
};

// Commands.
enum : uint16_t {
    nullCmd = 0,
    quietCmd = 3,    // Stops the sound playing now and drops every queued command.
    flushCmd = 4,    // Drops every queued command; the sound playing now goes on.
    callBackCmd = 13,
    volumeCmd = 46,  // param2: right volume in the high word, left in the low; 256 = full.
    bufferCmd = 81,  // param2: a SoundHeaderPtr (an ExtSoundHeader, samples right after it).
};

constexpr int16_t sampledSynth = 5;
constexpr int32_t initStereo = 0x00C0;
constexpr uint8_t extSH = 0xFF;

// param2 is as wide as a pointer: buffer commands carry the header's address in it.
struct SndCommand {
    uint16_t cmd;
    int16_t param1;
    intptr_t param2;
};

struct SndChannel;
using SndChannelPtr = SndChannel*;
using SndCallBackProcPtr = void (*)(SndChannelPtr chan, SndCommand* cmd);

struct SndChannel {
    intptr_t userInfo { 0 };              // The client's own value.
    SndCallBackProcPtr callBack { nullptr };
};

// The extended sound header: 64 bytes, the samples follow at offset 64.
//   offset size field
//   0      4    samplePtr (0: the samples follow the header)
//   4      4    numChannels (1 or 2; stereo frames are left, right)
//   8      4    sampleRate, unsigned 16.16 (44,100 Hz does not fit a signed Fixed)
//   12     8    loopStart, loopEnd (unused, 0)
//   20     1    encode (extSH)
//   21     1    baseFrequency (60: played at the recorded pitch)
//   22     2    unused
//   24     4    numFrames
//   28     24   unused
//   52     2    sampleSize: 8 (offset binary, 0x80 silence) or 16 (signed, host order)
//   54     10   unused
struct ExtSoundHeader {
    uint32_t samplePtr;
    int32_t numChannels;
    uint32_t sampleRate;
    uint32_t loopStart;
    uint32_t loopEnd;
    uint8_t encode;
    uint8_t baseFrequency;
    uint8_t unused1[2];
    uint32_t numFrames;
    uint8_t unused2[24];
    uint16_t sampleSize;
    uint8_t unused3[10];
};
static_assert(sizeof(ExtSoundHeader) == 64);
using SoundHeaderPtr = ExtSoundHeader*;

struct SCStatus {
    bool scChannelBusy;     // A buffer is playing or commands are queued.
    bool scChannelDisposed;
    bool scChannelPaused;
    int16_t scUnused;
    uint32_t scChannelAttributes;
    int32_t scCPULoad;
};

// Makes a channel. synth must be sampledSynth (or 0); init may ask for initStereo (every channel
// plays stereo and mono alike). The queue holds 128 commands. userRoutine may be null.
[[nodiscard]] OSErr SndNewChannel(SndChannelPtr* chan, int16_t synth, int32_t init, SndCallBackProcPtr userRoutine);
// Stops and frees the channel. quietNow is accepted for the toolbox's form: a channel always
// stops at once.
OSErr SndDisposeChannel(SndChannelPtr chan, bool quietNow);
// Appends a command to the channel's queue. queueFull when 128 are waiting (noWait or not: no
// caller may wait for the audio thread), badChannel for a channel not made by SndNewChannel.
[[nodiscard]] OSErr SndDoCommand(SndChannelPtr chan, SndCommand const* cmd, bool noWait);
// Acts on a command at once, before anything queued: quietCmd, flushCmd, volumeCmd.
[[nodiscard]] OSErr SndDoImmediate(SndChannelPtr chan, SndCommand const* cmd);
[[nodiscard]] OSErr SndChannelStatus(SndChannelPtr chan, int16_t length, SCStatus* status);
// Plays a 'snd ' resource on the channel. The program's resource file keeps its sounds as WAVE
// images (uncompressed PCM); the samples are copied, so the handle may go at once. async is
// accepted for the toolbox's form (the call never waits). badFormat for anything else.
[[nodiscard]] OSErr SndPlay(SndChannelPtr chan, Handle sndHandle, bool async);

namespace platform {

constexpr int32_t kMixerRate = 44100;
constexpr int16_t kMixerChannels = 2;

// The device's pull: mixes the next `frames` stereo frames of every channel into out (signed
// 16-bit, left then right). Called by the backend's audio device only (and by benchmarks).
void MixAudio(int16_t* out, int32_t frames);

// How long the mixer has had nothing to play (no channel playing or holding a command); zero
// while it has. A device that pulls silence for nothing can rest once this has lasted a while.
std::chrono::steady_clock::duration MixerIdleFor();
// Called, from the thread that queued it, after a command joined a queue (the device that rests
// wakes for it). Null: nobody is told.
void SetSoundQueuedProc(void (*proc)());

// Queues a buffer command whose header and samples the mixer keeps alive until the buffer has
// been played or dropped (speech hands its synthesised samples over this way).
// The header of 8-bit samples (frameBytes bytes of interleaved channels at rate per second) that
// a buffer command plays.
ExtSoundHeader ExtSoundHeaderFor8Bit(uint16_t channels, uint32_t rate, size_t frameBytes);
[[nodiscard]] OSErr SndQueueOwnedBuffer(SndChannelPtr chan, std::shared_ptr<std::vector<uint8_t>> headerAndSamples);

// A sampled sound read from a WAVE image, before conversion.
struct WaveFormatRec {
    uint16_t formatTag { 0 };      // 1 PCM, 2 MS ADPCM, 6 A-law, 7 mu-law, 17 IMA ADPCM, 85 MP3, 336 PureVoice.
    uint16_t channels { 0 };
    uint32_t sampleRate { 0 };
    uint16_t blockAlign { 0 };
    uint16_t bitsPerSample { 0 };
    uint16_t sampleSize { 0 };     // Bits per sample of the source as the format table gives it.
};

struct WaveRec {
    WaveFormatRec format;
    uint8_t const* data { nullptr }; // Inside the image (16-bit PCM: see swapped).
    uint32_t dataLength { 0 };
    bool swapped { false };          // The file's numbers are big-endian ("RIFF" byte-reversed).
};

// Reads a RIFF/WAVE image of `size` bytes: the header in either byte order, then the chunks,
// each bounded by the image and the RIFF size. Returns noErr; badFormat for an image that is not
// RIFF/WAVE, has no usable "fmt " before "data", zero channels, a sample size under 8, or an
// unknown format tag; the reason in *why when given.
[[nodiscard]] OSErr ReadWave(uint8_t const* image, size_t size, WaveRec* out, std::string* why = nullptr);

// Converts the wave's samples to 8-bit offset-binary frames with the same channels: PCM by our
// own code, every compressed format through the codec library. A rate above 65,535 Hz is
// resampled to 48,000 Hz (*outRate tells the rate of the frames). Output over ten minutes is
// refused (badFormat). kSndDecoderMissingErr, with the codec's name in *why, when the library
// has no decoder for the format: nothing is made, never noise.
[[nodiscard]] OSErr ConvertWaveTo8Bit(WaveRec const& wave, std::vector<uint8_t>* frames, uint32_t* outRate,
    std::string* why = nullptr);

}
