// Speaking a chat line against its library limit, measured in the same run: BM_SpeakTextReturn
// (SpeakText of a 255-character line; the channel is stopped outside the timing) beside
// BM_EspeakSynth (espeak-ng synthesising the same line into a callback that keeps nothing).
// SpeakText only copies the line for the synthesis thread, so it should take a small part of it.

#include "platform/backend/backend.h"
#include "platform/speech/speech.h"

#include <benchmark/benchmark.h>
#include <espeak-ng/speak_lib.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

platform::SpeechVoiceRec const kVoice { FourCC("bnch"), 1, "en", "Plain", 1 };

std::string const& Line()
{
    static std::string const line = [] {
        std::string text;
        while (text.size() < 255)
            text += "the quick brown fox jumps over the lazy dog and ";
        text.resize(255);
        return text;
    }();
    return line;
}

void BM_SpeakTextReturn(benchmark::State& state)
{
    if (!platform::SpeechAvailable()) {
        state.SkipWithError("no espeak-ng data");
        return;
    }
    platform::SetHeadlessAudio(platform::HeadlessAudioMode::Stepped);
    if (platform::InitPlatform(platform::BackendKind::Headless, { { 320, 240 } }) != noErr) {
        state.SkipWithError("no platform");
        return;
    }
    platform::SetSpeechVoices(&kVoice, 1);
    SpeechChannel chan = nullptr;
    if (NewSpeechChannel(nullptr, &chan) != noErr) {
        state.SkipWithError("no channel");
        platform::ShutdownPlatform();
        return;
    }
    std::string const& line = Line();
    for (auto _ : state) {
        OSErr err = SpeakText(chan, line.data(), int32_t(line.size()));
        benchmark::DoNotOptimize(err);
        state.PauseTiming();
        (void)StopSpeech(chan); // Ignored: the channel is the bench's own.
        state.ResumeTiming();
    }
    (void)DisposeSpeechChannel(chan); // Ignored: the channel is the bench's own.
    platform::ShutdownPlatform();
    // The synthesis thread ends the stopped line at its next piece; espeak-ng is then idle for
    // the next benchmark.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}
BENCHMARK(BM_SpeakTextReturn)->Unit(benchmark::kMicrosecond);

int Discard(short*, int, espeak_EVENT*)
{
    return 0;
}

void BM_EspeakSynth(benchmark::State& state)
{
    if (!platform::SpeechAvailable()) {
        state.SkipWithError("no espeak-ng data");
        return;
    }
    // espeak-ng was started by the platform (synchronous output); nothing else speaks now.
    espeak_SetVoiceByName(kVoice.engine);
    espeak_SetSynthCallback(Discard);
    std::string const& line = Line();
    for (auto _ : state) {
        espeak_ERROR err = espeak_Synth(line.c_str(), line.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
        benchmark::DoNotOptimize(err);
    }
}
BENCHMARK(BM_EspeakSynth)->Unit(benchmark::kMicrosecond);

}
