#pragma once
// Model files of our own making: a writer of 3DS chunks (tests build good and damaged files
// with it) and the demo's two models, an OBJ statue with its material library and texture and a
// 3DS boat. Free of the test framework: the demo world serves them, and tests read them.

#include "support/demo_rooms.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Little-endian pieces of a 3DS file.
std::string Le16(uint16_t v);
std::string Le32(uint32_t v);
std::string LeF32(float v);
// A C string with its terminating zero.
std::string CStr(std::string const& s);
// A chunk: id, the length counting the 6-byte header, then the body.
std::string Chunk(uint16_t id, std::string const& body);
// A chunk whose length field says length, whatever the body (damaged files).
std::string ChunkWithLength(uint16_t id, uint32_t length, std::string const& body);

// The statue: a plinth of quads and a roof of triangles in two groups, one textured material
// and one plain; its library names the texture "statue.png".
std::string DemoStatueOBJ();
std::string DemoStatueMTL();
std::string DemoStatuePNG();
// The boat: a hull and a sail as two named objects, each with its own coloured material.
std::string DemoBoat3DS();
// The four files under their names (relative to the media base URL).
std::vector<DemoFileRec> DemoModelFiles();

}
