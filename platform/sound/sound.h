#pragma once
// Audio output: where the program's sound and speech samples go. A sink takes 16-bit signed mono
// samples at a given rate and plays them in order; the SDL sink feeds an SDL audio queue, the null
// sink (headless runs and tests) drops them and only counts them. The program picks one sink at
// start-up; channels of the sound and speech managers queue into it.

#include "platform/mac_types.h"

#include <cstddef>
#include <memory>

namespace platform {

class AudioSink {
public:
    virtual ~AudioSink() = default;
    // Appends samples (signed 16-bit, mono, `rate` per second) after what is already queued.
    // A change of rate drains nothing: the sink converts as needed.
    virtual void Queue(int16_t const* samples, size_t count, int rate) = 0;
    // Samples still waiting to be heard, in the sink's own rate (0 when idle).
    virtual size_t Pending() const = 0;
    // Drops everything not yet heard.
    virtual void Clear() = 0;
};

// Drops the samples; keeps their total so tests can see that something was "played".
class NullAudioSink final : public AudioSink {
public:
    void Queue(int16_t const* samples, size_t count, int rate) override;
    size_t Pending() const override { return 0; }
    void Clear() override { }
    size_t Total() const { return m_total; }

private:
    size_t m_total { 0 };
};

// Opens the default SDL audio device (mono, 16-bit, 22,050 Hz). Returns null, with the reason on
// standard error, when SDL has no audio device; the caller then uses a null sink.
std::unique_ptr<AudioSink> MakeSdlAudioSink();

// The sink the program plays into. Until one is set it is a null sink owned by this module.
AudioSink& CurrentAudioSink();
// Installs the program's sink (ownership passes here); null reinstalls the null sink.
void SetAudioSink(std::unique_ptr<AudioSink> sink);

}
