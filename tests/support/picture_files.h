#pragma once
// Small picture files made with the libraries' own encoders, for tests, benchmarks and fuzz seeds.

#include <cstdint>
#include <vector>

namespace testsupport {

// A PNG of the given colour type and bit depth (libpng's PNG_COLOR_TYPE_* values); rows holds
// height rows of samples packed as the PNG has them. palette (R, G, B triples) and trns (alpha per
// palette entry, or one grey/RGB 16-bit key) are written when not empty.
struct PngSpec {
    int width;
    int height;
    int colorType;
    int bitDepth;
    bool interlaced;
    std::vector<uint8_t> rows;
    std::vector<uint8_t> palette;
    std::vector<uint8_t> trns;
    int idatSize = 0; // Bytes of pixel data per chunk; 0 for the library's choice.
};
std::vector<uint8_t> EncodePNG(PngSpec const& spec);

// A JPEG of 1 (grey), 3 (RGB) or 4 (CMYK) components per pixel, samples packed row after row, colours at
// full resolution (no subsampling).
std::vector<uint8_t> EncodeJPEG(int width, int height, int components, std::vector<uint8_t> const& samples,
    bool progressive = false, int quality = 95);

// A GIF: one global colour table and frames of indices (width x height, row after row).
struct GifFrameSpec {
    int left;
    int top;
    int width;
    int height;
    std::vector<uint8_t> indices;
    int delay = 0;          // Hundredths of a second.
    int transparent = -1;   // Transparent index, or -1.
    int disposal = 0;       // 0-3 as the file holds it.
    bool interlaced = false;
};
std::vector<uint8_t> EncodeGIF(int width, int height, std::vector<uint8_t> const& palette,
    std::vector<GifFrameSpec> const& frames);

}
