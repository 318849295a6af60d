// The demo's models and the 3DS chunk writer.

#include "support/demo_models.h"

#include <cstring>

namespace testsupport {

// Low byte first: 0x4120 becomes the bytes 20 41.
std::string Le16(uint16_t v)
{
    return { char(v & 0xFF), char(v >> 8) };
}

std::string Le32(uint32_t v)
{
    return { char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24) };
}

// Copies the float's bit pattern rather than converting its value: 1.0 is 0x3F800000 and is
// written as 00 00 80 3F.
std::string LeF32(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return Le32(bits);
}

std::string CStr(std::string const& s)
{
    // The count-and-character constructor is needed, because appending the literal "\0" would add
    // nothing: it reads as an empty C string.
    return s + std::string(1, '\0');
}

// A body may itself be made of finished chunks, so files are built from the inside out and each
// outer length covers the inner headers. An empty body gives the length 6.
std::string Chunk(uint16_t id, std::string const& body)
{
    return ChunkWithLength(id, uint32_t(body.size() + 6), body);
}

std::string ChunkWithLength(uint16_t id, uint32_t length, std::string const& body)
{
    return Le16(id) + Le32(length) + body;
}

// Face indices count from 1: vertices 1 to 4 are the plinth's base, 5 to 8 its top corners and 9
// the tip. The plinth has four sides and a top but no underside. The gold faces give no texture
// coordinates.
std::string DemoStatueOBJ()
{
    // A plinth 3 wide and 1 high (quads, textured) under a pyramid (triangles, gold).
    return "# The demo statue\n"
           "mtllib statue.mtl\n"
           "v -1.5 -1.5 -1.5\nv 1.5 -1.5 -1.5\nv 1.5 -1.5 1.5\nv -1.5 -1.5 1.5\n"
           "v -1.5 -0.5 -1.5\nv 1.5 -0.5 -1.5\nv 1.5 -0.5 1.5\nv -1.5 -0.5 1.5\n"
           "v 0 1.5 0\n"
           "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
           "g plinth\n"
           "usemtl stone\n"
           "f 1/1 2/2 6/3 5/4\nf 2/1 3/2 7/3 6/4\nf 3/1 4/2 8/3 7/4\nf 4/1 1/2 5/3 8/4\nf 5/1 6/2 7/3 8/4\n"
           "g top\n"
           "usemtl gold\n"
           "f 5 6 9\nf 6 7 9\nf 7 8 9\nf 8 5 9\n";
}

// The material names must match the usemtl lines of the OBJ, and the texture name must match its
// entry in DemoModelFiles.
std::string DemoStatueMTL()
{
    return "# The statue's materials\n"
           "newmtl stone\n"
           "\tKd 1 1 1\n"
           "\tmap_Kd statue.png\n"
           "newmtl gold\n"
           "\tKa 0.8 0.6 0.1\n"
           "\tKd 0.95 0.75 0.1\n"
           "\tKs 0.9 0.9 0.6\n"
           "\tNs 0.4\n";
}

std::string DemoStatuePNG()
{
    // Plain blue, so a look at the screen tells the texture from the grey default.
    return DemoGradientPNG(64, 64, 0x2050D0, 0x2050D0);
}

std::string DemoBoat3DS()
{
    // Takes a flat list of x, y, z and writes the point count first: the hull's 18 numbers make 6
    // points.
    auto vertices = [](std::vector<float> const& xyz) {
        std::string body = Le16(uint16_t(xyz.size() / 3));
        for (float v : xyz)
            body += LeF32(v);
        return Chunk(0x4110, body);
    };
    // Each face is three point indices and a zero word. The material group is nested in the same
    // chunk, after the faces, and lists every face number, so one material covers the whole
    // object.
    auto faces = [](std::vector<uint16_t> const& abc, std::string const& material) {
        std::string body = Le16(uint16_t(abc.size() / 3));
        for (size_t i = 0; i < abc.size(); i += 3)
            body += Le16(abc[i]) + Le16(abc[i + 1]) + Le16(abc[i + 2]) + Le16(0);
        std::string group = CStr(material) + Le16(uint16_t(abc.size() / 3));
        for (size_t i = 0; i < abc.size() / 3; ++i)
            group += Le16(uint16_t(i));
        return Chunk(0x4120, body + Chunk(0x4130, group));
    };
    // The colour lights the material in the shade as well as in the light.
    auto material = [](std::string const& name, std::string const& colour) {
        return Chunk(0xAFFF, Chunk(0xA000, CStr(name)) + Chunk(0xA010, colour) + Chunk(0xA020, colour));
    };
    // The file's z is up; x along the boat; hundredths of a unit.
    std::string hull = Chunk(0x4000,
        CStr("hull")
            + Chunk(0x4100,
                vertices({ -250, -90, 90, 250, -90, 90, 250, 90, 90, -250, 90, 90, -180, 0, 0, 180, 0, 0 })
                    + faces({ 0, 1, 5, 0, 5, 4, 3, 4, 5, 3, 5, 2, 1, 2, 5, 0, 4, 3, 0, 3, 2, 0, 2, 1 }, "wood")));
    // The triangle is listed twice with opposite winding, so the sail has a front face on both
    // sides.
    std::string sail = Chunk(0x4000,
        CStr("sail")
            + Chunk(0x4100,
                vertices({ 0, 0, 90, 0, 0, 420, 200, 0, 110 }) + faces({ 0, 1, 2, 0, 2, 1 }, "canvas")));
    // The wood colour is given as three bytes and the canvas colour as three floats, so a reader
    // of this file meets both forms.
    std::string editor = Chunk(0x0100, LeF32(1))
        + material("wood", Chunk(0x0011, std::string { char(170), char(70), char(30) }))
        + material("canvas", Chunk(0x0010, LeF32(0.95f) + LeF32(0.95f) + LeF32(0.85f))) + hull + sail;
    return Chunk(0x4D4D, Chunk(0x3D3D, editor));
}

std::vector<DemoFileRec> DemoModelFiles()
{
    return { { "statue.obj", DemoStatueOBJ() }, { "statue.mtl", DemoStatueMTL() }, { "statue.png", DemoStatuePNG() },
        { "boat.3ds", DemoBoat3DS() } };
}

}
