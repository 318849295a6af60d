// The audio sinks: the null sink and the SDL audio queue.
#include "platform/sound/sound.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <fcntl.h>
#include <vector>

namespace platform {

// Drops the samples and keeps just a running count, so neither the pointer nor the rate matters
// here.
void NullAudioSink::Queue(int16_t const*, size_t count, int)
{
    m_total += count;
}

namespace {

constexpr int kSdlRate = 22050;

// Owns an open device and one reference on SDL's audio subsystem, both taken in MakeSdlAudioSink.
// A copy would release them twice, hence the deleted copy operations.
class SdlAudioSink final : public AudioSink {
public:
    explicit SdlAudioSink(SDL_AudioDeviceID device)
        : m_device(device)
    {
    }
    ~SdlAudioSink() override
    {
        SDL_CloseAudioDevice(m_device);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    SdlAudioSink(SdlAudioSink const&) = delete;
    SdlAudioSink& operator=(SdlAudioSink const&) = delete;

    void Queue(int16_t const* samples, size_t count, int rate) override
    {
        if (count == 0 || rate <= 0)
            return;
        if (rate == kSdlRate) {
            SDL_QueueAudio(m_device, samples, Uint32(count * sizeof(int16_t)));
        } else {
            // Nearest-sample conversion: speech and the program's short sounds need no better.
            size_t outCount = size_t(double(count) * kSdlRate / rate);
            // At 11025 Hz, 100 samples become 200, each used twice; at 44100 Hz they become 50,
            // every second one skipped. The min below keeps the index from passing the last
            // sample.
            std::vector<int16_t> out(outCount);
            for (size_t i = 0; i < outCount; ++i)
                out[i] = samples[std::min(count - 1, size_t(double(i) * rate / kSdlRate))];
            SDL_QueueAudio(m_device, out.data(), Uint32(out.size() * sizeof(int16_t)));
        }
        // SDL opens a device paused, so the first queued samples start playback.
        SDL_PauseAudioDevice(m_device, 0);
    }
    // Counted at the device's rate, not the caller's: 100 samples queued at 11025 Hz add 200 here.
    size_t Pending() const override { return SDL_GetQueuedAudioSize(m_device) / sizeof(int16_t); }
    void Clear() override { SDL_ClearQueuedAudio(m_device); }

private:
    SDL_AudioDeviceID m_device;
};

std::unique_ptr<AudioSink>& InstalledSink()
{
    static std::unique_ptr<AudioSink> sink;
    return sink;
}

}

// Sound libraries probing a machine without a sound card print a page of errors of their own;
// while they probe, standard error points at /dev/null, and the outcome is one line of ours.
template<typename F>
auto QuietlyProbe(F probe)
{
    // Flushed on both sides of the probe: text buffered earlier still reaches the real stderr, and
    // text buffered during the probe goes to /dev/null.
    std::fflush(stderr);
    int saved = dup(STDERR_FILENO);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && null >= 0)
        dup2(null, STDERR_FILENO);
    auto result = probe();
    std::fflush(stderr);
    if (saved >= 0 && null >= 0)
        dup2(saved, STDERR_FILENO);
    if (null >= 0)
        close(null);
    if (saved >= 0)
        close(saved);
    return result;
}

std::unique_ptr<AudioSink> MakeSdlAudioSink()
{
    SDL_AudioSpec want {};
    want.freq = kSdlRate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 1024;
    SDL_AudioSpec have {};
    SDL_AudioDeviceID device = QuietlyProbe([&]() -> SDL_AudioDeviceID {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            return 0;
        // With no changes allowed (the last 0), SDL converts to the hardware's format itself, so
        // the device takes exactly what want describes and have is not consulted.
        SDL_AudioDeviceID d = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        // No sink will exist to release the subsystem, so the successful init is undone here.
        if (d == 0)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return d;
    });
    if (device == 0) {
        std::fprintf(stderr, "Sound: no sound device (%s); the program runs without sound\n", SDL_GetError());
        return nullptr;
    }
    return std::make_unique<SdlAudioSink>(device);
}

AudioSink& CurrentAudioSink()
{
    static NullAudioSink nullSink;
    auto& sink = InstalledSink();
    return sink ? *sink : static_cast<AudioSink&>(nullSink);
}

// Destroys the sink installed before, so references from CurrentAudioSink must not be kept across
// this call. Null brings back the null sink.
void SetAudioSink(std::unique_ptr<AudioSink> sink)
{
    InstalledSink() = std::move(sink);
}

}
