#pragma once
// WAVE images for tests and benchmarks: uncompressed ones built by hand, compressed ones encoded
// with libavcodec's own encoders. No GoogleTest here: the benchmarks use it too.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct WaveChunkRec {
    std::string id; // Four characters.
    std::vector<uint8_t> body;
};

// A RIFF/WAVE image of the chunks in order (odd chunks padded). bigEndian writes every number
// (and id) byte-reversed, as files of the other byte order are.
std::vector<uint8_t> WaveImage(std::vector<WaveChunkRec> const& chunks, bool bigEndian = false);
// The body of a "fmt " chunk.
std::vector<uint8_t> WaveFmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t blockAlign, uint16_t bits,
    bool bigEndian = false);
// A whole uncompressed file: "fmt " then "data" with the samples as given.
std::vector<uint8_t> PcmWave(uint16_t channels, uint32_t rate, uint16_t bits, std::vector<uint8_t> const& data,
    bool bigEndian = false);
// frames frames of a sine tone (interleaved signed 16-bit).
std::vector<int16_t> Tone(uint32_t rate, uint16_t channels, uint32_t frames, double hz, double amplitude = 0.5);

// Encodes 16-bit samples with libavcodec's encoder for the WAVE format tag (2, 6, 7, 17, 85) and
// wraps them in a WAVE image with that tag. Empty when the library has no such encoder.
std::vector<uint8_t> EncodedWave(uint16_t tag, uint16_t channels, uint32_t rate, std::vector<int16_t> const& samples);

}
