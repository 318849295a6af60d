// Speech over espeak-ng in synchronous mode: each SpeakText synthesises the whole text into the
// channel's own mixer channel before it returns; the audio device then plays it.
#include "platform/pstring.h"
#include "platform/speech/speech.h"

#include "platform/sound/sound.h"
#include "platform/text/text.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

struct SpeechChannelRecord {
    int voice;        // 1..21.
    int rate;         // Words per minute.
    int pitch;        // espeak-ng pitch, 0..100.
    int volume;       // espeak-ng volume, 0..200.
    bool stopped;     // Set by StopSpeech while a synthesis runs.
    SndChannelPtr mix; // The channel's own sound channel in the mixer.
};

namespace {

struct VoiceRec {
    OSType creator;
    OSType id;
    char const* engine; // espeak-ng voice name with its variant.
    char const* name;   // The menu name.
    int16_t gender;
};

// The program's voice table: entry n - 1 is voice n. Never reorder: voice numbers travel
// between users.
constexpr VoiceRec kVoices[] = {
    { FourCC("gala"), 300, "en-us+f1", "Ada", 2 },
    { FourCC("mtk3"), 41, "en+m1", "Bram", 1 },
    { FourCC("mtk3"), 36, "en+m2", "Cole", 1 },
    { FourCC("mtk3"), 40, "en+m3", "Dell", 1 },
    { FourCC("mtk3"), 26, "en+m4", "Egan", 1 },
    { FourCC("mtk3"), 16, "en+m5", "Finn", 1 },
    { FourCC("gala"), 100, "en-us+f2", "Gwen", 2 },
    { FourCC("mtk3"), 50, "en+m6", "Hal", 1 },
    { FourCC("mtk3"), 35, "en+m7", "Ivo", 1 },
    { FourCC("mtk3"), 38, "en+croak", "Jasper", 1 },
    { FourCC("mtk3"), 1, "en+whisper", "Kit", 0 },
    { FourCC("mtk3"), 39, "en+klatt", "Lars", 1 },
    { FourCC("mtk3"), 30, "en+klatt2", "Moss", 1 },
    { FourCC("mtk3"), 4, "en+klatt3", "Nils", 1 },
    { FourCC("mtk3"), 2, "en+f3", "Opal", 2 },
    { FourCC("mtk3"), 31, "en+f4", "Pia", 2 },
    { FourCC("mtk3"), 3, "en+f5", "Quinn", 2 },
    { FourCC("mtk3"), 5, "en+whisperf", "Rue", 2 },
    { FourCC("mtk3"), 9, "en+klatt4", "Saul", 1 },
    { FourCC("gala"), 200, "en-us+f3", "Tess", 2 },
    { FourCC("mtk3"), 6, "en+m8", "Ulf", 1 },
};
constexpr int kVoiceCount = int(sizeof(kVoices) / sizeof(kVoices[0]));
static_assert(kVoiceCount == 21);

constexpr int32_t kMaxSpeakBytes = 64 * 1024;
constexpr int kDefaultRate = 175;

// espeak-ng reads up to the first zero, so a zero inside the text becomes a space.
std::string SpeakableUtf8(uint8_t const* text, size_t length)
{
    std::string mac(reinterpret_cast<char const*>(text), length);
    std::replace(mac.begin(), mac.end(), '\0', ' ');
    return platform::MacRomanToUtf8(mac);
}

int g_sampleRate = 0;
std::mutex g_lock; // espeak-ng keeps global state; also guards g_speaking.
std::vector<SpeechChannelRecord*> g_speaking; // Every live channel, for SpeechBusy.
std::vector<int16_t> g_synthesised;           // The samples of the text being synthesised.

// Hands the synthesised samples to the channel's sound channel as one buffer.
OSErr QueueSynthesised(SpeechChannelRecord* chan)
{
    if (g_synthesised.empty())
        return noErr;
    auto buffer = std::make_shared<std::vector<uint8_t>>(sizeof(ExtSoundHeader) + g_synthesised.size() * sizeof(int16_t));
    ExtSoundHeader h {};
    h.numChannels = 1;
    h.sampleRate = uint32_t(g_sampleRate) << 16;
    h.encode = extSH;
    h.baseFrequency = 60;
    h.numFrames = uint32_t(g_synthesised.size());
    h.sampleSize = 16;
    std::memcpy(buffer->data(), &h, sizeof h);
    std::memcpy(buffer->data() + sizeof h, g_synthesised.data(), g_synthesised.size() * sizeof(int16_t));
    g_synthesised.clear();
    return platform::SndQueueOwnedBuffer(chan->mix, std::move(buffer));
}
int g_state = 0; // 0 not started, 1 running, -1 unavailable.

bool StartEngine()
{
    if (g_state != 0)
        return g_state > 0;
    int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
    if (rate <= 0) {
        std::fprintf(stderr, "espeak_Initialize: speech data not found or unreadable; speech is off\n");
        g_state = -1;
        return false;
    }
    g_sampleRate = rate;
    g_state = 1;
    return true;
}

int OnSamples(short* wav, int count, espeak_EVENT* events)
{
    auto* chan = events ? static_cast<SpeechChannelRecord*>(events->user_data) : nullptr;
    if (chan && chan->stopped)
        return 1;
    if (chan && wav && count > 0)
        g_synthesised.insert(g_synthesised.end(), wav, wav + count);
    return 0;
}

VoiceRec const* FindVoice(VoiceSpec const& spec)
{
    int n = platform::SpeechVoiceNumber(spec);
    return n ? &kVoices[n - 1] : nullptr;
}

}

namespace platform {

bool SpeechAvailable()
{
    std::lock_guard lock(g_lock);
    return StartEngine();
}

char const* SpeechEngineVoice(int n)
{
    return n >= 1 && n <= kVoiceCount ? kVoices[n - 1].engine : nullptr;
}

int SpeechVoiceNumber(VoiceSpec const& voice)
{
    for (int i = 0; i < kVoiceCount; ++i) {
        if (kVoices[i].creator == voice.creator && kVoices[i].id == voice.id)
            return i + 1;
    }
    return 0;
}

}

OSErr MakeVoiceSpec(OSType creator, OSType id, VoiceSpec* voice)
{
    if (!voice)
        return paramErr;
    voice->creator = creator;
    voice->id = id;
    return noErr;
}

OSErr CountVoices(int16_t* numVoices)
{
    if (!numVoices)
        return paramErr;
    *numVoices = 0;
    if (!platform::SpeechAvailable())
        return noSynthFound;
    *numVoices = kVoiceCount;
    return noErr;
}

OSErr GetIndVoice(int16_t index, VoiceSpec* voice)
{
    if (!voice)
        return paramErr;
    if (!platform::SpeechAvailable())
        return noSynthFound;
    if (index < 1 || index > kVoiceCount)
        return voiceNotFound;
    voice->creator = kVoices[index - 1].creator;
    voice->id = kVoices[index - 1].id;
    return noErr;
}

OSErr GetVoiceDescription(VoiceSpec const* voice, VoiceDescription* info, int32_t infoLength)
{
    if (!voice || !info || infoLength < 0)
        return paramErr;
    VoiceRec const* rec = FindVoice(*voice);
    if (!rec)
        return voiceNotFound;
    VoiceDescription d {};
    d.length = int32_t(sizeof d);
    d.voice = *voice;
    d.version = 1;
    platform::ToPascal(rec->name, d.name, sizeof d.name);
    platform::ToPascal(rec->engine, d.comment, sizeof d.comment);
    d.gender = rec->gender;
    d.age = 30;
    std::memcpy(info, &d, std::min<size_t>(size_t(infoLength), sizeof d));
    return noErr;
}

OSErr NewSpeechChannel(VoiceSpec const* voice, SpeechChannel* chan)
{
    if (!chan)
        return paramErr;
    *chan = nullptr;
    if (!platform::SpeechAvailable())
        return noSynthFound;
    int n = voice ? platform::SpeechVoiceNumber(*voice) : 1;
    if (n == 0)
        return voiceNotFound;
    SndChannelPtr mix = nullptr;
    if (OSErr err = SndNewChannel(&mix, sampledSynth, 0, nullptr); err != noErr)
        return err;
    *chan = new SpeechChannelRecord { n, kDefaultRate, 50, 100, false, mix };
    std::lock_guard lock(g_lock);
    g_speaking.push_back(*chan);
    return noErr;
}

OSErr DisposeSpeechChannel(SpeechChannel chan)
{
    if (!chan)
        return paramErr;
    {
        std::lock_guard lock(g_lock);
        std::erase(g_speaking, chan);
    }
    (void)SndDisposeChannel(chan->mix, true); // Ignored: the channel was made with the record.
    delete chan;
    return noErr;
}

OSErr SpeakBuffer(SpeechChannel chan, void const* textBuf, int32_t textBytes, int32_t)
{
    if (!chan || (!textBuf && textBytes > 0) || textBytes < 0)
        return paramErr;
    if (textBytes > kMaxSpeakBytes)
        return badInputText;
    if (textBytes == 0)
        return noErr;
    std::string utf8 = SpeakableUtf8(static_cast<uint8_t const*>(textBuf), size_t(textBytes));
    std::lock_guard lock(g_lock);
    if (!StartEngine())
        return noSynthFound;
    if (espeak_SetVoiceByName(kVoices[chan->voice - 1].engine) != EE_OK)
        return voiceNotFound;
    espeak_SetParameter(espeakRATE, chan->rate, 0);
    espeak_SetParameter(espeakPITCH, chan->pitch, 0);
    espeak_SetParameter(espeakVOLUME, chan->volume, 0);
    espeak_SetSynthCallback(OnSamples);
    chan->stopped = false;
    g_synthesised.clear();
    espeak_ERROR err = espeak_Synth(utf8.c_str(), utf8.size() + 1, 0, POS_CHARACTER, 0,
        espeakCHARS_UTF8, nullptr, chan);
    if (err != EE_OK) {
        g_synthesised.clear();
        return synthNotReady;
    }
    return QueueSynthesised(chan);
}

OSErr SpeakText(SpeechChannel chan, void const* textBuf, int32_t textBytes)
{
    return SpeakBuffer(chan, textBuf, textBytes, 0);
}

OSErr SpeakString(ConstStr255Param text)
{
    if (!text)
        return paramErr;
    // One channel of its own for the run: the text goes on playing after the call returns.
    static SpeechChannel shared = nullptr;
    if (!shared) {
        if (OSErr err = NewSpeechChannel(nullptr, &shared); err != noErr)
            return err;
    }
    return SpeakText(shared, text + 1, text[0]);
}

OSErr StopSpeech(SpeechChannel chan)
{
    if (!chan)
        return paramErr;
    chan->stopped = true;
    SndCommand quiet { quietCmd, 0, 0 };
    return SndDoImmediate(chan->mix, &quiet);
}

int16_t SpeechBusy()
{
    std::lock_guard lock(g_lock);
    int16_t busy = 0;
    for (SpeechChannelRecord* chan : g_speaking) {
        SCStatus status {};
        if (SndChannelStatus(chan->mix, int16_t(sizeof status), &status) == noErr && status.scChannelBusy)
            ++busy;
    }
    return busy;
}

OSErr SetSpeechRate(SpeechChannel chan, Fixed rate)
{
    if (!chan)
        return paramErr;
    chan->rate = std::clamp(int(rate >> 16), 80, 450);
    return noErr;
}

OSErr SetSpeechPitch(SpeechChannel chan, Fixed pitch)
{
    if (!chan)
        return paramErr;
    // The toolbox's pitch is a MIDI-like note (about 30 to 65 for speech); espeak-ng wants 0..100.
    int note = int(pitch >> 16);
    chan->pitch = std::clamp((note - 30) * 100 / 35, 0, 100);
    return noErr;
}

OSErr SetSpeechInfo(SpeechChannel chan, OSType selector, void const* info)
{
    if (!chan || !info)
        return paramErr;
    switch (selector) {
    case soCurrentVoice: {
        int n = platform::SpeechVoiceNumber(*static_cast<VoiceSpec const*>(info));
        if (n == 0)
            return voiceNotFound;
        chan->voice = n;
        return noErr;
    }
    case soRate:
        return SetSpeechRate(chan, *static_cast<Fixed const*>(info));
    case soPitchBase:
        return SetSpeechPitch(chan, *static_cast<Fixed const*>(info));
    case soVolume: {
        Fixed v = *static_cast<Fixed const*>(info);
        chan->volume = std::clamp(int((int64_t(v) * 100) >> 16), 0, 200);
        return noErr;
    }
    default:
        return paramErr;
    }
}

OSErr GetSpeechInfo(SpeechChannel chan, OSType selector, void* info)
{
    if (!chan || !info || selector != soStatus)
        return paramErr;
    SCStatus status {};
    auto* out = static_cast<SpeechStatusInfo*>(info);
    *out = {};
    if (SndChannelStatus(chan->mix, int16_t(sizeof status), &status) == noErr)
        out->outputBusy = status.scChannelBusy;
    return noErr;
}
