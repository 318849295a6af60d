#pragma once
// The speech synthesis manager over espeak-ng. espeak-ng synthesises synchronously into a callback
// that queues its samples on the speech channel's own sound channel of the mixer (platform/sound),
// so nothing of espeak-ng's own audio output is used, and stopping sounds never cuts speech.
//
// Voices: a fixed table of 21 voices, numbered 1 to 21 in the order the program's voice table
// lists them. Voice n is the same espeak-ng voice with the same name on every machine, because
// users send each other voice numbers. A voice is named by {creator, id} as the program's table
// gives it; GetIndVoice(n) returns that name for voice n.
//
// espeak-ng is started on first use. When its data is missing, speech is unavailable:
// platform::SpeechAvailable() is false and every call below answers noSynthFound.

#include "platform/mac_types.h"
#include "platform/mac_errors.h"

// Result codes of the speech manager.
enum : OSErr {
    noSynthFound = -240,
    synthOpenFailed = -241,
    synthNotReady = -242,
    bufTooSmall = -243,
    voiceNotFound = -244,
    incompatibleVoice = -245,
    badInputText = -247,
};

// SetSpeechInfo and GetSpeechInfo selectors.
constexpr OSType soCurrentVoice = FourCC("cvox");
constexpr OSType soRate = FourCC("rate");
constexpr OSType soPitchBase = FourCC("pbas");
constexpr OSType soVolume = FourCC("volm");
constexpr OSType soStatus = FourCC("stat");

// What GetSpeechInfo(soStatus) fills.
struct SpeechStatusInfo {
    Boolean outputBusy;   // Samples of the channel are still to be heard.
    Boolean outputPaused;
    int32_t inputBytesLeft;
    int16_t phonemeCode;
};

struct VoiceSpec {
    OSType creator;
    OSType id;
};

struct VoiceDescription {
    int32_t length;
    VoiceSpec voice;
    int32_t version;
    Str63 name;     // Pascal string: the voice's menu name.
    Str255 comment;
    int16_t gender; // 0 neuter, 1 male, 2 female.
    int16_t age;
    int16_t script;
    int16_t language;
    int16_t region;
    int32_t reserved[4];
};

struct SpeechChannelRecord;
using SpeechChannel = SpeechChannelRecord*;

OSErr MakeVoiceSpec(OSType creator, OSType id, VoiceSpec* voice);
OSErr CountVoices(int16_t* numVoices);
OSErr GetIndVoice(int16_t index, VoiceSpec* voice); // 1-based; voiceNotFound past the count.
// Fills at most infoLength bytes of the description (the toolbox's calling form).
OSErr GetVoiceDescription(VoiceSpec const* voice, VoiceDescription* info, int32_t infoLength);

// Makes a channel speaking with `voice` (null: voice 1). voiceNotFound for a voice not in the
// table; the channel is owned by the caller until DisposeSpeechChannel.
OSErr NewSpeechChannel(VoiceSpec const* voice, SpeechChannel* chan);
OSErr DisposeSpeechChannel(SpeechChannel chan);
// Synthesises Mac Roman text and queues it for playing; returns once the samples are queued.
// A text longer than 64 KiB is refused with badInputText.
OSErr SpeakText(SpeechChannel chan, void const* textBuf, int32_t textBytes);
OSErr SpeakBuffer(SpeechChannel chan, void const* textBuf, int32_t textBytes, int32_t controlFlags);
OSErr SpeakString(ConstStr255Param text); // On a channel of its own with voice 1.
OSErr StopSpeech(SpeechChannel chan);
// Number of speech channels whose samples are still being heard.
int16_t SpeechBusy();
// soCurrentVoice takes a VoiceSpec const*; soRate and soPitchBase a Fixed const* (words per minute
// and a MIDI-like pitch, as the toolbox); soVolume a Fixed const* from 0 to 1.0.
OSErr SetSpeechInfo(SpeechChannel chan, OSType selector, void const* info);
OSErr SetSpeechRate(SpeechChannel chan, Fixed rate);
// soStatus fills a SpeechStatusInfo; other selectors are paramErr.
OSErr GetSpeechInfo(SpeechChannel chan, OSType selector, void* info);
OSErr SetSpeechPitch(SpeechChannel chan, Fixed pitch);

namespace platform {

// Starts espeak-ng once (later calls give the same answer). False when its data is missing or
// it cannot start; the reason is written to standard error once.
bool SpeechAvailable();
// The espeak-ng voice behind voice n (1..21), e.g. "en+m3"; null outside the table.
char const* SpeechEngineVoice(int n);
// The voice number of a spec (1..21), 0 when the table has none.
int SpeechVoiceNumber(VoiceSpec const& voice);

}
