#pragma once
// Prop records drawn by code: a big-endian format-1 record (plain 32-bit image rows, then one
// opacity byte per pixel), as a prop file, a download and 'PDta' carry it. Free of the test
// framework and of the client's libraries: the demo world serves these, and tests and benchmarks
// put them in the store and on their web servers.
//
// The demo's props, made by DemoPropFiles: a crown and a hat (head props), a scarf, a balloon on a
// string, a two-frame waving flag (animation frames) and a flower pot and a lamp for the floor.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct DemoPropRec {
    uint32_t creator[4] { 0x44454D4F, 0, 0, 1 }; // Not zero: a built-in prop would come from resources.
    uint32_t created { 1 };
    uint32_t version { 3000000000u };
    int16_t h { 0 };          // The picture's top-left in the 160 x 160 avatar cell.
    int16_t v { 0 };
    int16_t width { 16 };
    int16_t height { 16 };
    uint32_t flags { 0 };     // 2 head, 4 owner-bound, 16 animation frame.
    int16_t anchors[6] {};    // (h, v) of the three balloon anchors.
    uint32_t ownerHash { 0 };
    // The pixel at (x, y) as 0xAARRGGBB; the alpha is the mask.
    std::function<uint32_t(int x, int y)> pixel;
};

// The record's bytes.
std::vector<uint8_t> DemoPropRecord(DemoPropRec const& prop);
// A solid prop of one colour (0xAARRGGBB, the alpha is the opacity of every pixel).
DemoPropRec DemoSolidProp(uint32_t created, int16_t h, int16_t v, int16_t width, int16_t height, uint32_t argb,
    uint32_t flags = 0);

// A demo prop file served under the media path's "props/".
struct DemoPropFileRec {
    std::string name;          // The file name the world names it by.
    DemoPropRec prop;
    std::vector<uint8_t> bytes;
};
std::vector<DemoPropFileRec> DemoPropFiles();

}
