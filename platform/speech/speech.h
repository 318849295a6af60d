#pragma once
// The speech synthesis manager over espeak-ng. SpeakText copies the text and returns at once; one
// synthesis thread speaks every channel's lines in the order they were given, queueing the samples
// on the speech channel's own sound channel of the mixer (platform/sound) as they come, so nothing
// of espeak-ng's own audio output is used, and stopping sounds never cuts speech. A channel is
// busy from SpeakText until its last queued sample has been heard.
//
// Voices: the application gives the table at start-up (platform::SetSpeechVoices); voice n is
// entry n - 1, named by {creator, id}; GetIndVoice(n) returns that name. Before a table is given
// there are no voices.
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

// What GetSpeechInfo(soStatus) answers.
struct SpeechStatusInfo {
    bool outputBusy;        // Text waits, is being synthesised, or its samples are not all heard.
    bool outputPaused;      // Always false: channels are never paused.
    int32_t inputBytesLeft; // Bytes of text given and not yet synthesised.
    int16_t phonemeCode;    // Always 0.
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

OSErr CountVoices(int16_t* numVoices);
OSErr GetIndVoice(int16_t index, VoiceSpec* voice); // 1-based; voiceNotFound past the count.
// Fills at most infoLength bytes of the description (the toolbox's calling form).
OSErr GetVoiceDescription(VoiceSpec const* voice, VoiceDescription* info, int32_t infoLength);

// Makes a channel speaking with `voice` (null: voice 1). voiceNotFound for a voice not in the
// table; the channel is owned by the caller until DisposeSpeechChannel.
OSErr NewSpeechChannel(VoiceSpec const* voice, SpeechChannel* chan);
// Stops what the channel says (queued text and samples) and frees it.
OSErr DisposeSpeechChannel(SpeechChannel chan);
// Copies Mac Roman text for the synthesis thread and returns at once; lines given to one channel
// are heard in order. A text longer than 64 KiB is refused with badInputText.
OSErr SpeakText(SpeechChannel chan, void const* textBuf, int32_t textBytes);
OSErr SpeakBuffer(SpeechChannel chan, void const* textBuf, int32_t textBytes, int32_t controlFlags);
// Drops the channel's waiting text and samples and ends its synthesis; quiet at once.
OSErr StopSpeech(SpeechChannel chan);
// Number of speech channels that are busy (see soStatus).
int16_t SpeechBusy();
// soCurrentVoice takes a VoiceSpec const*; soRate and soPitchBase a Fixed const* (words per minute
// and a MIDI-like pitch, as the toolbox); soVolume a Fixed const* from 0 to 1.0.
OSErr SetSpeechInfo(SpeechChannel chan, OSType selector, void const* info);
// soStatus fills a SpeechStatusInfo; soCurrentVoice a VoiceSpec; soRate, soPitchBase and soVolume
// a Fixed, in SetSpeechInfo's units. paramErr for any other selector.
OSErr GetSpeechInfo(SpeechChannel chan, OSType selector, void* info);
OSErr SetSpeechRate(SpeechChannel chan, Fixed rate);
OSErr SetSpeechPitch(SpeechChannel chan, Fixed pitch);

namespace platform {

// One voice of the application's table.
struct SpeechVoiceRec {
    OSType creator;
    OSType id;
    char const* engine; // espeak-ng voice name with its variant, e.g. "en+m3".
    char const* name;   // The menu name.
    int16_t gender;     // 0 neuter, 1 male, 2 female.
};

// Replaces the voice table (copied). Channels made before keep their voice number.
void SetSpeechVoices(SpeechVoiceRec const* voices, int count);

// Starts espeak-ng once (later calls give the same answer). False when its data is missing or
// it cannot start; the reason is written to standard error once.
bool SpeechAvailable();
// The espeak-ng voice behind voice n, e.g. "en+m3"; null outside the table.
char const* SpeechEngineVoice(int n);
// The voice number of a spec (1-based), 0 when the table has none.
int SpeechVoiceNumber(VoiceSpec const& voice);

}
