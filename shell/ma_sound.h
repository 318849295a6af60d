#pragma once
// Sound playback: every sound of the program (room, spot and chat-line sounds, plugin sounds, the
// bundle's chime and the 'snd ' resources) goes through one sound channel, made on first use,
// with a table of ten buffers that are queued or playing. A WAVE image is converted to 8-bit
// samples behind an extended sound header; a buffer may loop until StopSounds. Mute stops
// everything; the volume follows the preferences. Main thread only, except the channel's
// callback, which the audio device calls.

#include "platform/mac_types.h"

#include <cstdint>
#include <string>

constexpr int16_t kSndSlotCount = 10;
constexpr int16_t kSndChimeId = 1400;

// Plays a whole WAVE image of `size` bytes. interrupt stops whatever plays first; loop repeats the
// sound until StopSounds. Returns noErr when the sound was queued, and also when nothing is done
// on purpose (muted, or every slot busy: the sound is dropped); badFormat for an image that
// is not a playable RIFF/WAVE (the reason goes to standard error once per call);
// kSndDecoderMissingErr for a compressed format without a decoder; memFullErr.
[[nodiscard]] OSErr PlayWave(void const* waveImage, uint32_t size, bool interrupt, bool loop);
// Clears every loop flag and stops the channel at once; speech channels go on.
void StopSounds();
// Sets the process-wide mute flag; muting also stops every sound.
void SetMute(bool muted);
bool SndMuted();
// Sets both volumes of the channel (256 = full), making the channel when needed.
[[nodiscard]] OSErr SetVolume(int16_t volume);
// 1400: the bundle's "cosmicl.wav", interrupting; any other id, or 1400 when that file cannot be
// read: the 'snd ' resource of that id, unless the channel is busy.
void PlaySoundRsrc(int16_t id);
// The whole content of a file of the application bundle's resources in a new handle (the caller
// disposes it); null when it cannot be read.
Handle GetBundleResource(char const* name);

struct SndChannel;

namespace shell {

// The folder of the application bundle's resource files: by default "Resources" beside the
// program; tests point it elsewhere.
void SetBundleFolder(std::string const& folder);
std::string BundleFolder();

// For tests: the slot states (0 free, 2 playing, 1 finished) and the channel (null before first use).
uint16_t SndSlotState(int16_t slot);
::SndChannel* SndSoundChannel();
// Stops and frees the channel and every buffer (end of the run, and between tests).
void SndShutdown();

}
