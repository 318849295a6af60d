// Speech over espeak-ng: SpeakText hands a copy of the text to one synthesis thread (espeak-ng
// keeps global state, so one synthesis runs at a time) and returns; the thread queues the samples
// on the channel's own mixer channel in pieces as espeak-ng makes them.
#include "platform/pstring.h"
#include "platform/speech/speech.h"

#include "platform/sound/sound.h"
#include "platform/text/text.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// What a channel is and says, shared by its handle and the lines waiting for the thread.
struct ChannelCoreRec {
    std::mutex lock;          // Guards every field below.
    int voice { 1 };
    int rate { 175 };         // Words per minute.
    int pitch { 50 };         // espeak-ng pitch, 0..100.
    int volume { 100 };       // espeak-ng volume, 0..200.
    uint64_t generation { 0 }; // Bumped by StopSpeech: lines of an older generation are dropped.
    bool disposed { false };
    int linesLeft { 0 };      // Lines given and not yet wholly queued on the mixer.
    int32_t bytesLeft { 0 };  // Their text bytes.
    SndChannelPtr mix { nullptr };
};

}

struct SpeechChannelRecord {
    std::shared_ptr<ChannelCoreRec> core;
};

namespace {

struct VoiceRec {
    OSType creator;
    OSType id;
    std::string engine;
    std::string name;
    int16_t gender;
};

// One line for the synthesis thread, with the channel's settings as they were when it was given.
struct LineRec {
    std::shared_ptr<ChannelCoreRec> core;
    uint64_t generation;
    std::string utf8;
    std::string engineVoice;
    int rate, pitch, volume;
    int32_t bytes;
    std::vector<int16_t> samples; // Synthesised and not yet queued.
};

constexpr int32_t kMaxSpeakBytes = 64 * 1024;
constexpr auto kQueueFullWait = std::chrono::milliseconds(5);

// espeak-ng reads up to the first zero, so a zero inside the text becomes a space.
std::string SpeakableUtf8(uint8_t const* text, size_t length)
{
    std::string mac(reinterpret_cast<char const*>(text), length);
    std::replace(mac.begin(), mac.end(), '\0', ' ');
    return platform::MacRomanToUtf8(mac);
}

// espeak-ng's own state: started once, then used by the synthesis thread only.
std::mutex g_engineLock;
std::atomic<int> g_state { 0 }; // 0 not started, 1 running, -1 unavailable.
std::atomic<int> g_sampleRate { 0 };

// The table, the channels and the line queue.
struct SpeechRec {
    std::mutex lock;
    std::condition_variable wake;
    std::vector<VoiceRec> voices;
    std::vector<std::shared_ptr<ChannelCoreRec>> channels; // Every live channel, for SpeechBusy.
    std::deque<std::unique_ptr<LineRec>> lines;
    std::thread worker;
    bool quitting { false };

    ~SpeechRec()
    {
        {
            std::lock_guard guard(lock);
            quitting = true;
        }
        wake.notify_all();
        if (worker.joinable())
            worker.join();
    }
};

SpeechRec& Speech()
{
    static SpeechRec speech;
    return speech;
}

bool Quitting()
{
    std::lock_guard guard(Speech().lock);
    return Speech().quitting;
}

bool StartEngine()
{
    if (int state = g_state.load(); state != 0)
        return state > 0;
    std::lock_guard lock(g_engineLock);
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

// True while the line is still wanted: its channel was neither stopped nor disposed since.
bool Wanted(LineRec const& line)
{
    return !line.core->disposed && line.core->generation == line.generation;
}

// Queues the line's synthesised samples on its channel (core locked by the caller). queueFull
// when the channel's queue is full; noErr, queueing nothing, when the line is no longer wanted.
OSErr QueueSamplesLocked(LineRec& line)
{
    if (!Wanted(line) || line.samples.empty()) {
        line.samples.clear();
        return noErr;
    }
    auto buffer = std::make_shared<std::vector<uint8_t>>(sizeof(ExtSoundHeader) + line.samples.size() * sizeof(int16_t));
    ExtSoundHeader h {};
    h.numChannels = 1;
    h.sampleRate = uint32_t(g_sampleRate.load()) << 16;
    h.encode = extSH;
    h.baseFrequency = 60;
    h.numFrames = uint32_t(line.samples.size());
    h.sampleSize = 16;
    std::memcpy(buffer->data(), &h, sizeof h);
    std::memcpy(buffer->data() + sizeof h, line.samples.data(), line.samples.size() * sizeof(int16_t));
    OSErr err = platform::SndQueueOwnedBuffer(line.core->mix, std::move(buffer));
    if (err != queueFull)
        line.samples.clear(); // Queued, or refused for good (the error cannot be told to anyone).
    return err;
}

// Queues the samples made so far, waiting while the channel's queue is full (the device drains
// it); with `last`, the line then stops counting as waiting. False when the line is no longer
// wanted or the program quits.
bool FlushSamples(LineRec& line, bool last)
{
    for (;;) {
        {
            std::lock_guard guard(line.core->lock);
            if (QueueSamplesLocked(line) != queueFull) {
                bool wanted = Wanted(line);
                if (last && wanted) {
                    line.core->linesLeft = std::max(line.core->linesLeft - 1, 0);
                    line.core->bytesLeft = std::max(line.core->bytesLeft - line.bytes, 0);
                }
                return wanted;
            }
        }
        if (Quitting())
            return false;
        std::this_thread::sleep_for(kQueueFullWait);
    }
}

int OnSamples(short* wav, int count, espeak_EVENT* events)
{
    auto* line = events ? static_cast<LineRec*>(events->user_data) : nullptr;
    if (!line)
        return 0;
    if (wav && count > 0)
        line->samples.insert(line->samples.end(), wav, wav + count);
    // A quarter of a second at a time: playing starts while the rest is made.
    if (line->samples.size() >= size_t(g_sampleRate.load() / 4)) {
        if (!FlushSamples(*line, false))
            return 1;
    } else {
        std::lock_guard guard(line->core->lock);
        if (!Wanted(*line))
            return 1;
    }
    return 0;
}

void Synthesise(LineRec& line)
{
    {
        std::lock_guard guard(line.core->lock);
        if (!Wanted(line))
            return;
    }
    std::lock_guard lock(g_engineLock);
    static std::string current;
    if (line.engineVoice != current) {
        if (espeak_SetVoiceByName(line.engineVoice.c_str()) != EE_OK) {
            std::fprintf(stderr, "espeak_SetVoiceByName(%s): voice not found\n", line.engineVoice.c_str());
            FlushSamples(line, true);
            return;
        }
        current = line.engineVoice;
    }
    espeak_SetParameter(espeakRATE, line.rate, 0);
    espeak_SetParameter(espeakPITCH, line.pitch, 0);
    espeak_SetParameter(espeakVOLUME, line.volume, 0);
    espeak_SetSynthCallback(OnSamples);
    espeak_ERROR err = espeak_Synth(line.utf8.c_str(), line.utf8.size() + 1, 0, POS_CHARACTER, 0,
        espeakCHARS_UTF8, nullptr, &line);
    if (err != EE_OK)
        line.samples.clear();
    FlushSamples(line, true);
}

void RunSynthesis()
{
    SpeechRec& speech = Speech();
    for (;;) {
        std::unique_ptr<LineRec> line;
        {
            std::unique_lock guard(speech.lock);
            speech.wake.wait(guard, [&] { return speech.quitting || !speech.lines.empty(); });
            if (speech.quitting)
                return;
            line = std::move(speech.lines.front());
            speech.lines.pop_front();
        }
        Synthesise(*line);
    }
}

VoiceRec const* FindVoiceLocked(int n)
{
    auto const& voices = Speech().voices;
    return n >= 1 && n <= int(voices.size()) ? &voices[size_t(n - 1)] : nullptr;
}

int VoiceNumberLocked(VoiceSpec const& voice)
{
    auto const& voices = Speech().voices;
    for (size_t i = 0; i < voices.size(); ++i) {
        if (voices[i].creator == voice.creator && voices[i].id == voice.id)
            return int(i + 1);
    }
    return 0;
}

int VoiceCount()
{
    std::lock_guard guard(Speech().lock);
    return int(Speech().voices.size());
}

bool Busy(ChannelCoreRec& core)
{
    std::lock_guard guard(core.lock);
    if (core.linesLeft > 0)
        return true;
    SCStatus status {};
    return SndChannelStatus(core.mix, int16_t(sizeof status), &status) == noErr && status.scChannelBusy;
}

}

namespace platform {

void SetSpeechVoices(SpeechVoiceRec const* voices, int count)
{
    std::vector<VoiceRec> table;
    for (int i = 0; voices && i < count; ++i)
        table.push_back({ voices[i].creator, voices[i].id, voices[i].engine ? voices[i].engine : "",
            voices[i].name ? voices[i].name : "", voices[i].gender });
    std::lock_guard guard(Speech().lock);
    Speech().voices = std::move(table);
}

bool SpeechAvailable()
{
    return StartEngine();
}

char const* SpeechEngineVoice(int n)
{
    std::lock_guard guard(Speech().lock);
    VoiceRec const* rec = FindVoiceLocked(n);
    return rec ? rec->engine.c_str() : nullptr;
}

int SpeechVoiceNumber(VoiceSpec const& voice)
{
    std::lock_guard guard(Speech().lock);
    return VoiceNumberLocked(voice);
}

}

OSErr CountVoices(int16_t* numVoices)
{
    if (!numVoices)
        return paramErr;
    *numVoices = 0;
    if (!platform::SpeechAvailable())
        return noSynthFound;
    *numVoices = int16_t(VoiceCount());
    return noErr;
}

OSErr GetIndVoice(int16_t index, VoiceSpec* voice)
{
    if (!voice)
        return paramErr;
    if (!platform::SpeechAvailable())
        return noSynthFound;
    std::lock_guard guard(Speech().lock);
    VoiceRec const* rec = FindVoiceLocked(index);
    if (!rec)
        return voiceNotFound;
    voice->creator = rec->creator;
    voice->id = rec->id;
    return noErr;
}

OSErr GetVoiceDescription(VoiceSpec const* voice, VoiceDescription* info, int32_t infoLength)
{
    if (!voice || !info || infoLength < 0)
        return paramErr;
    VoiceDescription d {};
    {
        std::lock_guard guard(Speech().lock);
        VoiceRec const* rec = FindVoiceLocked(VoiceNumberLocked(*voice));
        if (!rec)
            return voiceNotFound;
        platform::ToPascal(rec->name.c_str(), d.name, sizeof d.name);
        platform::ToPascal(rec->engine.c_str(), d.comment, sizeof d.comment);
        d.gender = rec->gender;
    }
    d.length = int32_t(sizeof d);
    d.voice = *voice;
    d.version = 1;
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
    int n = 0;
    {
        std::lock_guard guard(Speech().lock);
        n = voice ? VoiceNumberLocked(*voice) : (Speech().voices.empty() ? 0 : 1);
    }
    if (n == 0)
        return voiceNotFound;
    SndChannelPtr mix = nullptr;
    if (OSErr err = SndNewChannel(&mix, sampledSynth, 0, nullptr); err != noErr)
        return err;
    auto core = std::make_shared<ChannelCoreRec>();
    core->voice = n;
    core->mix = mix;
    std::lock_guard guard(Speech().lock);
    Speech().channels.push_back(core);
    *chan = new SpeechChannelRecord { std::move(core) };
    return noErr;
}

OSErr DisposeSpeechChannel(SpeechChannel chan)
{
    if (!chan)
        return paramErr;
    {
        std::lock_guard guard(Speech().lock);
        std::erase(Speech().channels, chan->core);
    }
    {
        // Once disposed is set under the lock, the synthesis thread queues nothing more on it.
        std::lock_guard guard(chan->core->lock);
        chan->core->disposed = true;
        chan->core->linesLeft = 0;
        chan->core->bytesLeft = 0;
        (void)SndDisposeChannel(chan->core->mix, true); // Ignored: the channel was made with the record.
        chan->core->mix = nullptr;
    }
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
    if (!platform::SpeechAvailable())
        return noSynthFound;
    auto line = std::make_unique<LineRec>();
    line->core = chan->core;
    line->utf8 = SpeakableUtf8(static_cast<uint8_t const*>(textBuf), size_t(textBytes));
    line->bytes = textBytes;
    SpeechRec& speech = Speech();
    {
        std::lock_guard guard(speech.lock);
        ChannelCoreRec& core = *chan->core;
        std::lock_guard coreGuard(core.lock);
        VoiceRec const* voice = FindVoiceLocked(core.voice);
        if (!voice)
            return voiceNotFound;
        line->engineVoice = voice->engine;
        line->rate = core.rate;
        line->pitch = core.pitch;
        line->volume = core.volume;
        line->generation = core.generation;
        ++core.linesLeft;
        core.bytesLeft += textBytes;
        speech.lines.push_back(std::move(line));
        if (!speech.worker.joinable())
            speech.worker = std::thread(RunSynthesis);
    }
    speech.wake.notify_one();
    return noErr;
}

OSErr SpeakText(SpeechChannel chan, void const* textBuf, int32_t textBytes)
{
    return SpeakBuffer(chan, textBuf, textBytes, 0);
}

OSErr StopSpeech(SpeechChannel chan)
{
    if (!chan)
        return paramErr;
    ChannelCoreRec& core = *chan->core;
    std::lock_guard guard(core.lock);
    // Waiting lines see the new generation and are dropped; a synthesis under way ends at its
    // next piece. The quiet is given under the same lock, so nothing older is queued after it.
    ++core.generation;
    core.linesLeft = 0;
    core.bytesLeft = 0;
    SndCommand quiet { quietCmd, 0, 0 };
    return SndDoImmediate(core.mix, &quiet);
}

int16_t SpeechBusy()
{
    std::vector<std::shared_ptr<ChannelCoreRec>> channels;
    {
        std::lock_guard guard(Speech().lock);
        channels = Speech().channels;
    }
    int16_t busy = 0;
    for (auto const& core : channels)
        busy = int16_t(busy + (Busy(*core) ? 1 : 0));
    return busy;
}

OSErr SetSpeechRate(SpeechChannel chan, Fixed rate)
{
    if (!chan)
        return paramErr;
    std::lock_guard guard(chan->core->lock);
    chan->core->rate = std::clamp(int(rate >> 16), 80, 450);
    return noErr;
}

OSErr SetSpeechPitch(SpeechChannel chan, Fixed pitch)
{
    if (!chan)
        return paramErr;
    // The toolbox's pitch is a MIDI-like note (about 30 to 65 for speech); espeak-ng wants 0..100.
    int note = int(pitch >> 16);
    std::lock_guard guard(chan->core->lock);
    chan->core->pitch = std::clamp((note - 30) * 100 / 35, 0, 100);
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
        std::lock_guard guard(chan->core->lock);
        chan->core->voice = n;
        return noErr;
    }
    case soRate:
        return SetSpeechRate(chan, *static_cast<Fixed const*>(info));
    case soPitchBase:
        return SetSpeechPitch(chan, *static_cast<Fixed const*>(info));
    case soVolume: {
        Fixed v = *static_cast<Fixed const*>(info);
        std::lock_guard guard(chan->core->lock);
        chan->core->volume = std::clamp(int((int64_t(v) * 100) >> 16), 0, 200);
        return noErr;
    }
    default:
        return paramErr;
    }
}

OSErr GetSpeechInfo(SpeechChannel chan, OSType selector, void* info)
{
    if (!chan || !info)
        return paramErr;
    ChannelCoreRec& core = *chan->core;
    switch (selector) {
    case soStatus: {
        SpeechStatusInfo status {};
        status.outputBusy = Busy(core);
        std::lock_guard guard(core.lock);
        status.inputBytesLeft = core.bytesLeft;
        std::memcpy(info, &status, sizeof status);
        return noErr;
    }
    case soCurrentVoice: {
        int n = 0;
        {
            std::lock_guard guard(core.lock);
            n = core.voice;
        }
        std::lock_guard guard(Speech().lock);
        VoiceRec const* rec = FindVoiceLocked(n);
        if (!rec)
            return voiceNotFound;
        VoiceSpec spec { rec->creator, rec->id };
        std::memcpy(info, &spec, sizeof spec);
        return noErr;
    }
    case soRate:
    case soPitchBase:
    case soVolume: {
        std::lock_guard guard(core.lock);
        Fixed value = selector == soRate ? Fixed(core.rate << 16)
            : selector == soPitchBase     ? Fixed((core.pitch * 35 / 100 + 30) << 16)
                                          : Fixed((int64_t(core.volume) << 16) / 100);
        std::memcpy(info, &value, sizeof value);
        return noErr;
    }
    default:
        return paramErr;
    }
}

