#pragma once
// The demo world's rooms: three rooms of our own with pictures drawn by code here (PNG and JPEG
// backgrounds, spot pictures with soft alpha edges, an animated GIF), titled spots and doors
// between the rooms. One description is plain mark-up (".rmd"), one compressed (".rmz").
// Free of the test framework: the demo world serves them, and tests load them.

#include "support/test_world.h"

#include <string>
#include <vector>

namespace testsupport {

// One file the web server serves under the media path.
struct DemoFileRec {
    std::string name; // Relative to the media base URL.
    std::string body;
};

// The rooms in the order the world offers them (the first is where users land).
std::vector<WorldRoomRec> DemoRooms();
// The workshop's description: spots that change state (a closable door and its lock, a switch,
// a chain of lights with pauses).
std::string DemoWorkshopDescription();
// Every description and picture the rooms name, drawn now.
std::vector<DemoFileRec> DemoRoomFiles();
// Their names, in the same order, without drawing anything.
std::vector<std::string> DemoRoomFileNames();

// Pictures of the demo (also handy for tests): a PNG of width x height with a diagonal gradient
// in the given colours; a disc of diameter size with a soft edge (alpha falls off over the last
// pixels), in colour rgb; a JPEG landscape; a blinking two-frame GIF star.
std::string DemoGradientPNG(int width, int height, uint32_t topRGB, uint32_t bottomRGB);
std::string DemoSoftDiscPNG(int size, uint32_t rgb);
std::string DemoLandscapeJPEG(int width, int height);
std::string DemoStarGIF(int size);
// The status sample plugin's badge: a green disc of diameter size with a darker ring.
std::string DemoBadgePNG(int size);
// The 3-D room's ground (a lake, hills and a peak) and pictures.
std::string DemoHillsGroundPlain();
std::string DemoGrassPNG();
std::string DemoCratePNG();
std::string DemoGlassPNG();
// The demo world's sounds: WAVs of our own making (tones and a chirp, drawn now), served beside
// the rooms' files, and the 'SdLs' payload that names them (entries of 66 bytes: the name, then
// the file name relative to the media URL).
std::vector<DemoFileRec> DemoSoundFiles();
std::vector<uint8_t> DemoSoundList();

// The ".rmz" form of a description: "rmz ", the text's length (big-endian u32), a zlib stream.
std::string DemoCompressDescription(std::string const& text);

}
