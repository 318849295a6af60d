// Sound playback over one Sound Manager channel with a table of ten buffers.
//
// A buffer is an extended sound header (64 bytes) followed by 8-bit samples. Each queued sound is
// a buffer command followed by a callback command carrying its slot number; the callback (on the
// audio thread) queues the buffer again when the slot loops, or marks the slot finished. Finished
// buffers are freed on the main thread by the next maintenance. Slot states and loop flags are
// shared with the audio thread and are atomic.

#include "shell/ma_sound.h"

#include "platform/memory/memory.h"
#include "platform/resource/resource.h"
#include "platform/sound/sound.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <vector>

namespace {

enum : uint16_t { kSlotFree = 0, kSlotFinished = 1, kSlotPlaying = 2 };

struct SndSlotRec {
    uint8_t* buffer { nullptr }; // Header then samples; owned by the main thread.
    std::atomic<uint8_t> loop { 0 };
    std::atomic<uint16_t> state { kSlotFree };
};

struct SndTableRec {
    uint16_t count { kSndSlotCount };
    SndSlotRec slots[kSndSlotCount];
};

SndChannelPtr gSndChannel = nullptr;
SndTableRec* gSndTable = nullptr;
std::atomic<bool> gSndMuted { false };
std::string gBundleFolder;

// Runs on the audio thread with the mixer locked: it only queues commands and writes states.
void sndChnlCallBack(SndChannelPtr chan, SndCommand* cmd)
{
    int16_t slot = cmd->param1;
    if (!gSndTable || slot < 0 || slot >= kSndSlotCount)
        return;
    SndSlotRec& s = gSndTable->slots[slot];
    if (s.loop.load() && s.buffer) {
        SndCommand again { bufferCmd, 0, reinterpret_cast<intptr_t>(s.buffer) };
        SndCommand back { callBackCmd, slot, 0 };
        if (SndDoCommand(chan, &again, true) == noErr && SndDoCommand(chan, &back, true) == noErr)
            return;
    }
    s.state.store(kSlotFinished);
}

// Makes what is missing; frees the buffers of finished slots.
OSErr sndChnlMaintenence()
{
    if (!gSndTable)
        gSndTable = new SndTableRec;
    if (!gSndChannel) {
        if (OSErr err = SndNewChannel(&gSndChannel, sampledSynth, initStereo, sndChnlCallBack); err != noErr)
            return err;
    }
    for (SndSlotRec& s : gSndTable->slots) {
        uint16_t state = s.state.load();
        if (state > kSlotPlaying)
            s.state.store(kSlotFree);
        if (state == kSlotFinished) {
            delete[] s.buffer;
            s.buffer = nullptr;
            s.loop.store(0);
            s.state.store(kSlotFree);
        }
    }
    return noErr;
}

// A quiet command drops the callbacks of every queued sound, so their slots would stay "playing"
// for ever: once the channel is quiet no buffer is in use, and each such slot is finished.
void sndQuiet(int16_t keep)
{
    SndCommand quiet { quietCmd, 0, 0 };
    (void)SndDoImmediate(gSndChannel, &quiet); // Ignored: the channel was made by the maintenance.
    if (!gSndTable)
        return;
    for (int16_t i = 0; i < kSndSlotCount; ++i) {
        if (i != keep && gSndTable->slots[i].state.load() == kSlotPlaying)
            gSndTable->slots[i].state.store(kSlotFinished);
    }
}

}

OSErr PlayWave(void const* waveImage, uint32_t size, bool interrupt, bool loop)
{
    // 1.
    if (gSndMuted.load())
        return noErr;
    if (OSErr err = sndChnlMaintenence(); err != noErr)
        return err;
    // 2.
    platform::WaveRec wave;
    std::string why;
    if (OSErr err = platform::ReadWave(static_cast<uint8_t const*>(waveImage), size, &wave, &why); err != noErr) {
        std::fprintf(stderr, "PlayWave: %s\n", why.c_str());
        return err;
    }
    // 3, 4.
    std::vector<uint8_t> frames;
    uint32_t rate = 0;
    if (OSErr err = platform::ConvertWaveTo8Bit(wave, &frames, &rate, &why); err != noErr) {
        std::fprintf(stderr, "PlayWave: %s\n", why.c_str());
        return err;
    }
    // 5.
    int16_t slot = -1;
    for (int16_t i = 0; i < kSndSlotCount && slot < 0; ++i) {
        if (gSndTable->slots[i].state.load() == kSlotFree)
            slot = i;
    }
    if (slot < 0)
        return noErr; // Ten sounds queued: this one is dropped.
    auto* buffer = new (std::nothrow) uint8_t[sizeof(ExtSoundHeader) + frames.size()];
    if (!buffer)
        return memFullErr;
    ExtSoundHeader h = platform::ExtSoundHeaderFor8Bit(wave.format.channels, rate, frames.size());
    std::memcpy(buffer, &h, sizeof h);
    std::memcpy(buffer + sizeof h, frames.data(), frames.size());

    SndSlotRec& s = gSndTable->slots[slot];
    s.buffer = buffer;
    s.loop.store(loop ? 1 : 0);
    s.state.store(kSlotPlaying);
    if (interrupt)
        sndQuiet(slot);
    SndCommand play { bufferCmd, 0, reinterpret_cast<intptr_t>(buffer) };
    SndCommand back { callBackCmd, slot, 0 };
    OSErr err = SndDoCommand(gSndChannel, &play, false);
    if (err == noErr)
        err = SndDoCommand(gSndChannel, &back, false);
    if (err != noErr) {
        // The queue is full: nothing of this sound may stay queued when its buffer goes.
        sndQuiet(-1);
        return err;
    }
    return noErr;
}

void StopSounds()
{
    if (!gSndTable || !gSndChannel)
        return;
    for (SndSlotRec& s : gSndTable->slots)
        s.loop.store(0);
    sndQuiet(-1);
}

void SetMute(bool muted)
{
    gSndMuted.store(muted);
    if (muted)
        StopSounds();
}

bool SndMuted()
{
    return gSndMuted.load();
}

OSErr SetVolume(int16_t volume)
{
    if (OSErr err = sndChnlMaintenence(); err != noErr)
        return err;
    uint32_t v = uint16_t(volume);
    SndCommand cmd { volumeCmd, 0, intptr_t((v << 16) | v) };
    return SndDoImmediate(gSndChannel, &cmd);
}

void PlaySoundRsrc(int16_t id)
{
    if (id == kSndChimeId) {
        if (Handle wave = GetBundleResource("cosmicl.wav")) {
            OSErr err = PlayWave(*wave, uint32_t(GetHandleSize(wave)), true, false);
            DisposeHandle(wave);
            if (err == noErr)
                return;
        }
    }
    if (gSndMuted.load() || sndChnlMaintenence() != noErr)
        return;
    SCStatus status {};
    if (SndChannelStatus(gSndChannel, int16_t(sizeof status), &status) != noErr || status.scChannelBusy)
        return;
    Handle snd = GetResource(FourCC("snd "), id);
    if (!snd)
        return;
    (void)SndPlay(gSndChannel, snd, true); // Ignored: a damaged resource plays nothing.
    ReleaseResource(snd);
}

Handle GetBundleResource(char const* name)
{
    if (!name || !*name || std::strchr(name, '/'))
        return nullptr;
    std::ifstream in(shell::BundleFolder() + "/" + name, std::ios::binary);
    if (!in)
        return nullptr;
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return nullptr;
    Handle h = NewHandle(Size(bytes.size()));
    if (!h)
        return nullptr;
    if (!bytes.empty())
        std::memcpy(*h, bytes.data(), bytes.size());
    return h;
}

namespace shell {

void SetBundleFolder(std::string const& folder)
{
    gBundleFolder = folder;
}

std::string BundleFolder()
{
    if (!gBundleFolder.empty())
        return gBundleFolder;
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "Resources";
    path[n] = 0;
    std::string program(path);
    return program.substr(0, program.rfind('/')) + "/Resources";
}

uint16_t SndSlotState(int16_t slot)
{
    if (!gSndTable || slot < 0 || slot >= kSndSlotCount)
        return kSlotFree;
    return gSndTable->slots[slot].state.load();
}

::SndChannel* SndSoundChannel()
{
    return gSndChannel;
}

void SndShutdown()
{
    if (gSndChannel) {
        (void)SndDisposeChannel(gSndChannel, true); // Ignored: made by the maintenance.
        gSndChannel = nullptr;
    }
    if (gSndTable) {
        for (SndSlotRec& s : gSndTable->slots)
            delete[] s.buffer;
        delete gSndTable;
        gSndTable = nullptr;
    }
    gSndMuted.store(false);
}

}
