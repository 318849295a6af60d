// The audio sinks: the null sink and the SDL audio queue.
#include "platform/sound/sound.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace platform {

void NullAudioSink::Queue(int16_t const*, size_t count, int)
{
    m_total += count;
}

namespace {

constexpr int kSdlRate = 22050;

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
            std::vector<int16_t> out(outCount);
            for (size_t i = 0; i < outCount; ++i)
                out[i] = samples[std::min(count - 1, size_t(double(i) * rate / kSdlRate))];
            SDL_QueueAudio(m_device, out.data(), Uint32(out.size() * sizeof(int16_t)));
        }
        SDL_PauseAudioDevice(m_device, 0);
    }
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

std::unique_ptr<AudioSink> MakeSdlAudioSink()
{
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "SDL_InitSubSystem(audio): %s\n", SDL_GetError());
        return nullptr;
    }
    SDL_AudioSpec want {};
    want.freq = kSdlRate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 1024;
    SDL_AudioSpec have {};
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) {
        std::fprintf(stderr, "SDL_OpenAudioDevice: %s\n", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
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

void SetAudioSink(std::unique_ptr<AudioSink> sink)
{
    InstalledSink() = std::move(sink);
}

}
