// The mixer and the Sound Manager's channels. Every channel keeps its own queue of commands; the
// audio device pulls MixAudio, which walks each queue in order (playing buffers, calling callback
// procedures) and adds the channels together. One recursive lock guards everything: the main
// thread takes it to queue commands, the audio thread while it mixes, and a callback procedure
// (called under it) may queue commands again.

#include "platform/sound/sound.h"

#include "platform/memory/memory.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>

namespace platform {
namespace {

constexpr size_t kQueueLength = 128;
constexpr int32_t kFullVolume = 256;
// A channel whose commands produce no sound (empty buffers re-queued by their own callback) could
// keep one pull busy forever: each pull looks at this many commands of a channel at most.
constexpr int kMaxCommandsPerPull = 4 * int(kQueueLength);

struct MixCommandRec {
    SndCommand cmd;
    std::shared_ptr<std::vector<uint8_t>> owned; // Keeps an owned buffer alive.
};

struct MixChannelRec {
    SndChannelPtr chan { nullptr };
    std::deque<MixCommandRec> queue;
    ExtSoundHeader const* playing { nullptr };
    std::shared_ptr<std::vector<uint8_t>> playingOwned;
    uint64_t position { 0 }; // Frames of the playing buffer, 32.32.
    uint64_t step { 0 };     // Source frames per output frame, 32.32.
    int32_t volumeLeft { kFullVolume };
    int32_t volumeRight { kFullVolume };
};

// The mixer's state is never destroyed: the audio device's thread may still be mixing when the
// program ends through exit() (a lost display ends it from inside the X library), and static
// destructors would free what that thread is reading.
std::recursive_mutex& MixLock()
{
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

std::vector<std::unique_ptr<MixChannelRec>>& Channels()
{
    static auto* channels = new std::vector<std::unique_ptr<MixChannelRec>>;
    return *channels;
}

using Clock = std::chrono::steady_clock;

// When the mixer last had something to play (Clock ticks; 0: never). Written under the lock,
// read without it.
std::atomic<Clock::rep> g_lastWork { 0 };
std::atomic<void (*)()> g_soundQueued { nullptr };

void NoteWork() { g_lastWork.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }

bool AnyWork()
{
    for (auto const& c : Channels())
        if (c->playing || !c->queue.empty())
            return true;
    return false;
}

std::vector<int32_t>& Accumulator()
{
    static auto* acc = new std::vector<int32_t>; // Never destroyed: see MixLock.
    return *acc;
}

MixChannelRec* Find(SndChannelPtr chan)
{
    if (!chan)
        return nullptr;
    for (auto& c : Channels())
        if (c->chan == chan)
            return c.get();
    return nullptr;
}

bool HeaderPlayable(ExtSoundHeader const* h)
{
    return h && (h->numChannels == 1 || h->numChannels == 2) && (h->sampleSize == 8 || h->sampleSize == 16)
        && h->sampleRate != 0;
}

int32_t SampleAt(ExtSoundHeader const* h, uint32_t frame, int side)
{
    auto const* samples = reinterpret_cast<uint8_t const*>(h + 1);
    uint32_t index = frame * uint32_t(h->numChannels) + (h->numChannels == 2 ? uint32_t(side) : 0);
    if (h->sampleSize == 8)
        return (int32_t(samples[index]) - 128) * 256;
    int16_t v;
    std::memcpy(&v, samples + size_t(index) * 2, 2);
    return v;
}

void StartBuffer(MixChannelRec& c, ExtSoundHeader const* h, std::shared_ptr<std::vector<uint8_t>> owned)
{
    c.playing = h;
    c.playingOwned = std::move(owned);
    c.position = 0;
    c.step = (uint64_t(h->sampleRate) << 16) / uint64_t(kMixerRate);
    if (c.step == 0)
        c.step = 1;
}

void StopChannel(MixChannelRec& c)
{
    c.queue.clear();
    c.playing = nullptr;
    c.playingOwned.reset();
}

void SetVolume(MixChannelRec& c, intptr_t param2)
{
    c.volumeLeft = int32_t(uint32_t(param2) & 0xFFFF);
    c.volumeRight = int32_t((uint32_t(param2) >> 16) & 0xFFFF);
}

// Adds `frames` frames of the channel into acc, taking commands off its queue as it goes.
void MixChannel(MixChannelRec& c, int32_t* acc, int32_t frames)
{
    int32_t done = 0;
    int commands = 0;
    while (done < frames) {
        if (!c.playing) {
            if (c.queue.empty() || commands++ >= kMaxCommandsPerPull)
                return;
            MixCommandRec next = std::move(c.queue.front());
            c.queue.pop_front();
            switch (next.cmd.cmd) {
            case bufferCmd:
                StartBuffer(c, reinterpret_cast<ExtSoundHeader const*>(next.cmd.param2), std::move(next.owned));
                break;
            case callBackCmd:
                if (c.chan->callBack)
                    c.chan->callBack(c.chan, &next.cmd);
                break;
            case volumeCmd:
                SetVolume(c, next.cmd.param2);
                break;
            default:
                break;
            }
            continue;
        }
        ExtSoundHeader const* h = c.playing;
        uint32_t count = h->numFrames;
        for (; done < frames; ++done) {
            uint32_t frame = uint32_t(c.position >> 32);
            if (frame >= count)
                break;
            uint32_t frac = uint32_t(c.position >> 16) & 0xFFFF;
            uint32_t following = frame + 1 < count ? frame + 1 : frame;
            for (int side = 0; side < 2; ++side) {
                int32_t a = SampleAt(h, frame, side);
                int32_t b = SampleAt(h, following, side);
                int32_t v = a + int32_t((int64_t(b - a) * frac) >> 16);
                acc[done * 2 + side] += v * (side == 0 ? c.volumeLeft : c.volumeRight) / kFullVolume;
            }
            c.position += c.step;
        }
        if (uint32_t(c.position >> 32) >= count) {
            c.playing = nullptr;
            c.playingOwned.reset();
        }
    }
}

OSErr Queue(SndChannelPtr chan, MixCommandRec command)
{
    {
        std::lock_guard lock(MixLock());
        MixChannelRec* c = Find(chan);
        if (!c)
            return badChannel;
        if (command.cmd.cmd == bufferCmd && !HeaderPlayable(reinterpret_cast<ExtSoundHeader const*>(command.cmd.param2)))
            return badFormat;
        if (c->queue.size() >= kQueueLength)
            return queueFull;
        c->queue.push_back(std::move(command));
        NoteWork();
    }
    // Outside the lock: waking a device starts its thread, which pulls under the lock.
    if (auto proc = g_soundQueued.load())
        proc();
    return noErr;
}

}

void MixAudio(int16_t* out, int32_t frames)
{
    if (!out || frames <= 0)
        return;
    std::lock_guard lock(MixLock());
    std::vector<int32_t>& acc = Accumulator();
    acc.assign(size_t(frames) * 2, 0);
    if (AnyWork())
        NoteWork();
    // By index: a callback procedure may make a channel while the loop runs.
    for (size_t i = 0; i < Channels().size(); ++i)
        MixChannel(*Channels()[i], acc.data(), frames);
    for (size_t i = 0; i < acc.size(); ++i)
        out[i] = int16_t(std::clamp(acc[i], -32768, 32767));
}

std::chrono::steady_clock::duration MixerIdleFor()
{
    std::lock_guard lock(MixLock());
    if (AnyWork())
        return Clock::duration::zero();
    Clock::rep last = g_lastWork.load(std::memory_order_relaxed);
    if (last == 0)
        return Clock::now().time_since_epoch();
    return std::max(Clock::now() - Clock::time_point(Clock::duration(last)), Clock::duration::zero());
}

void SetSoundQueuedProc(void (*proc)()) { g_soundQueued.store(proc); }

OSErr SndQueueOwnedBuffer(SndChannelPtr chan, std::shared_ptr<std::vector<uint8_t>> headerAndSamples)
{
    if (!headerAndSamples || headerAndSamples->size() < sizeof(ExtSoundHeader))
        return paramErr;
    auto const* h = reinterpret_cast<ExtSoundHeader const*>(headerAndSamples->data());
    size_t need = sizeof(ExtSoundHeader) + size_t(h->numFrames) * size_t(std::max(h->numChannels, 0)) * (h->sampleSize / 8);
    if (!HeaderPlayable(h) || headerAndSamples->size() < need)
        return badFormat;
    SndCommand cmd { bufferCmd, 0, reinterpret_cast<intptr_t>(h) };
    return Queue(chan, MixCommandRec { cmd, std::move(headerAndSamples) });
}

}

OSErr SndNewChannel(SndChannelPtr* chan, int16_t synth, int32_t init, SndCallBackProcPtr userRoutine)
{
    (void)init;
    if (!chan || (synth != 0 && synth != sampledSynth))
        return paramErr;
    auto record = std::make_unique<platform::MixChannelRec>();
    record->chan = new SndChannel {};
    record->chan->callBack = userRoutine;
    *chan = record->chan;
    std::lock_guard lock(platform::MixLock());
    platform::Channels().push_back(std::move(record));
    return noErr;
}

OSErr SndDisposeChannel(SndChannelPtr chan, bool quietNow)
{
    (void)quietNow;
    std::lock_guard lock(platform::MixLock());
    auto& channels = platform::Channels();
    auto it = std::find_if(channels.begin(), channels.end(), [chan](auto const& c) { return c->chan == chan; });
    if (it == channels.end())
        return badChannel;
    delete chan;
    channels.erase(it);
    return noErr;
}

OSErr SndDoCommand(SndChannelPtr chan, SndCommand const* cmd, bool noWait)
{
    (void)noWait;
    if (!cmd)
        return paramErr;
    return platform::Queue(chan, platform::MixCommandRec { *cmd, nullptr });
}

OSErr SndDoImmediate(SndChannelPtr chan, SndCommand const* cmd)
{
    if (!cmd)
        return paramErr;
    std::lock_guard lock(platform::MixLock());
    platform::MixChannelRec* c = platform::Find(chan);
    if (!c)
        return badChannel;
    switch (cmd->cmd) {
    case quietCmd:
        platform::StopChannel(*c);
        return noErr;
    case flushCmd:
        c->queue.clear();
        return noErr;
    case volumeCmd:
        platform::SetVolume(*c, cmd->param2);
        return noErr;
    case nullCmd:
        return noErr;
    default:
        return paramErr;
    }
}

OSErr SndChannelStatus(SndChannelPtr chan, int16_t length, SCStatus* status)
{
    if (!status || length < int16_t(sizeof(SCStatus)))
        return paramErr;
    std::lock_guard lock(platform::MixLock());
    platform::MixChannelRec* c = platform::Find(chan);
    if (!c)
        return badChannel;
    *status = SCStatus {};
    status->scChannelBusy = c->playing != nullptr || !c->queue.empty();
    return noErr;
}

ExtSoundHeader platform::ExtSoundHeaderFor8Bit(uint16_t channels, uint32_t rate, size_t frameBytes)
{
    ExtSoundHeader h {};
    h.numChannels = channels;
    h.sampleRate = rate << 16;
    h.encode = extSH;
    h.baseFrequency = 60;
    h.numFrames = channels ? uint32_t(frameBytes / channels) : 0;
    h.sampleSize = 8;
    return h;
}

OSErr SndPlay(SndChannelPtr chan, Handle sndHandle, bool async)
{
    (void)async;
    if (!sndHandle || !*sndHandle)
        return paramErr;
    platform::WaveRec wave;
    if (OSErr err = platform::ReadWave(reinterpret_cast<uint8_t const*>(*sndHandle), size_t(GetHandleSize(sndHandle)), &wave);
        err != noErr)
        return err;
    if (wave.format.formatTag != 1 && wave.format.formatTag != 0)
        return badFormat;
    std::vector<uint8_t> frames;
    uint32_t rate = 0;
    if (OSErr err = platform::ConvertWaveTo8Bit(wave, &frames, &rate); err != noErr)
        return err;
    auto buffer = std::make_shared<std::vector<uint8_t>>(sizeof(ExtSoundHeader) + frames.size());
    ExtSoundHeader h = platform::ExtSoundHeaderFor8Bit(wave.format.channels, rate, frames.size());
    std::memcpy(buffer->data(), &h, sizeof h);
    std::memcpy(buffer->data() + sizeof h, frames.data(), frames.size());
    return platform::SndQueueOwnedBuffer(chan, std::move(buffer));
}
