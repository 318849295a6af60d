// Arbitrary bytes as a WAVE image: the RIFF reader in both byte orders, then the converter with
// our own PCM code and libavcodec's decoders. Nothing may crash, read out of bounds or make more
// than the ten minutes of output the converter allows.

#include "platform/sound/sound.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    platform::WaveRec wave;
    if (platform::ReadWave(data, size, &wave) != noErr)
        return 0;
    // Bound the work per input: a small header may promise a long sound at a high rate.
    if (wave.format.sampleRate > 192000)
        return 0;
    std::vector<uint8_t> frames;
    uint32_t rate = 0;
    (void)platform::ConvertWaveTo8Bit(wave, &frames, &rate);
    return 0;
}
