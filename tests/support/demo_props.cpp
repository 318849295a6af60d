/*
 * Draws small pictures with code and packs each into the bytes of a prop record. A picture is a
 * function from (x, y) to a colour with alpha; DemoPropRecord calls it once per pixel and splits
 * the result into a colour plane and an opacity plane behind a 136-byte header. DemoSolidProp
 * supplies a filled-in description, whose pixel function DemoPropFiles then replaces with a shape
 * before encoding. Each finished entry keeps the description beside its bytes, so the two can be
 * compared.
 */
#include "support/demo_props.h"

#include <algorithm>
#include <cmath>

namespace testsupport {

namespace {

// Writes high byte first, in place: the vector must already reach past at + 1.
void put16(std::vector<uint8_t>& out, size_t at, uint16_t v)
{
    out[at] = uint8_t(v >> 8);
    out[at + 1] = uint8_t(v);
}

void put32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    put16(out, at, uint16_t(v >> 16));
    put16(out, at + 2, uint16_t(v));
}

uint32_t argb(uint8_t a, uint32_t rgb)
{
    return (uint32_t(a) << 24) | (rgb & 0xFFFFFF);
}

}

std::vector<uint8_t> DemoPropRecord(DemoPropRec const& p)
{
    size_t const pixels = size_t(p.width) * size_t(p.height);
    // Four colour bytes and one opacity byte per pixel: a 16 x 16 prop takes 136 + 256 * 5 = 1416
    // bytes. Header fields not written below stay zero.
    std::vector<uint8_t> out(136 + pixels * 5, 0);
    put16(out, 0, 1);
    for (int i = 0; i < 4; ++i)
        put32(out, 4 + 4 * size_t(i), p.creator[i]);
    put32(out, 20, p.created);
    put32(out, 24, p.version);
    // The cast keeps the bit pattern of a negative offset, so -1 is stored as FF FF.
    put16(out, 28, uint16_t(p.h));
    put16(out, 30, uint16_t(p.v));
    put16(out, 32, uint16_t(p.height));
    put16(out, 34, uint16_t(p.width));
    for (int i = 0; i < 6; ++i)
        put16(out, 36 + 2 * size_t(i), uint16_t(p.anchors[i]));
    put32(out, 96, p.ownerHash);
    put32(out, 112, p.flags);
    // The sizes of the two planes in bytes: 1024 and 256 for a 16 x 16 prop.
    put32(out, 120, uint32_t(pixels * 4));
    put32(out, 124, uint32_t(pixels));
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            // Without a pixel function the prop is an opaque mid grey.
            uint32_t c = p.pixel ? p.pixel(x, y) : 0xFF808080u;
            size_t i = size_t(y) * size_t(p.width) + size_t(x);
            uint8_t* px = out.data() + 136 + 4 * i;
            // The first byte of a colour pixel is a constant; the real alpha goes only into the
            // opacity plane, which starts after all the colour pixels.
            px[0] = 0xFF;
            px[1] = uint8_t(c >> 16);
            px[2] = uint8_t(c >> 8);
            px[3] = uint8_t(c);
            out[136 + pixels * 4 + i] = uint8_t(c >> 24);
        }
    return out;
}

DemoPropRec DemoSolidProp(uint32_t created, int16_t h, int16_t v, int16_t width, int16_t height, uint32_t colour,
    uint32_t flags)
{
    DemoPropRec p;
    p.created = created;
    p.h = h;
    p.v = v;
    p.width = width;
    p.height = height;
    p.flags = flags;
    // Captures the colour by value, because the function is called after this one has returned.
    p.pixel = [colour](int, int) { return colour; };
    return p;
}

std::vector<DemoPropFileRec> DemoPropFiles()
{
    std::vector<DemoPropFileRec> out;
    auto add = [&](std::string name, DemoPropRec p) {
        // The bytes must be made before p is moved into the list, since the move may leave its
        // pixel function empty.
        std::vector<uint8_t> bytes = DemoPropRecord(p);
        out.push_back({ std::move(name), std::move(p), std::move(bytes) });
    };
    // A golden crown with three points, worn above the face: the face shows below it (a head prop
    // would take the face's place).
    DemoPropRec crown = DemoSolidProp(101, 50, 20, 60, 36, 0, 0);
    crown.pixel = [](int x, int y) {
        // The crown repeats every 20 columns. A point is one column wide at y = 0 and 11 wide at y
        // = 10; from y = 18 the band is solid. The shading lowers only the green byte, at most
        // from 192 to 157, so it never borrows from red.
        int tooth = x % 20;
        bool point = y >= 18 || std::abs(tooth - 10) < (y + 2) / 2;
        bool jewel = y > 24 && y < 32 && tooth > 7 && tooth < 13;
        return point ? argb(255, jewel ? 0xD01030 : 0xF0C020 - uint32_t(y) * 0x000100) : 0u;
    };
    add("crown.prp", crown);
    // A wide blue hat with a band.
    DemoPropRec hat = DemoSolidProp(102, 40, 10, 80, 50, 0, 2);
    hat.pixel = [](int x, int y) {
        bool brim = y >= 40 && y < 48;
        bool crownPart = y < 40 && x >= 18 && x < 62;
        if (!brim && !crownPart)
            return 0u;
        return argb(255, y >= 32 && y < 38 ? 0xE0E0E0 : 0x2040A0);
    };
    add("hat.prp", hat);
    // A striped red scarf below the face.
    DemoPropRec scarf = DemoSolidProp(103, 48, 92, 64, 24, 0, 0);
    scarf.pixel = [](int x, int y) {
        // Only columns 41 to 53 go on below row 12, which makes the hanging end.
        bool knot = x > 40 && x < 54;
        if (y > 12 && !knot)
            return 0u;
        return argb(255, ((x + y) / 6) % 2 ? 0xC02020 : 0xF0F0F0);
    };
    add("scarf.prp", scarf);
    // A translucent green balloon on a string, held beside the face.
    DemoPropRec balloon = DemoSolidProp(104, 112, 4, 40, 90, 0, 0);
    balloon.pixel = [](int x, int y) {
        double dx = x - 20, dy = y - 20;
        // The strict comparison ends the disc at row 38, so the string from row 39 joins it
        // without a gap.
        if (dx * dx + dy * dy < 19 * 19)
            return argb(210, 0x30C040);
        return x == 20 && y >= 39 ? argb(255, 0x404040) : 0u;
    };
    add("balloon.prp", balloon);
    // A waving flag in two frames, shown one after the other.
    for (int frame = 0; frame < 2; ++frame) {
        DemoPropRec flag = DemoSolidProp(uint32_t(105 + frame), 6, 30, 40, 60, 0, 16);
        // The frame number is captured by value, since the function outlives the loop turn that
        // made it.
        flag.pixel = [frame](int x, int y) {
            if (x < 3)
                return argb(255, 0x603010);
            // The second frame is the same wave shifted by 10 columns. The result lies between -3
            // and 3, so the cloth starts at rows 1 to 7 and stays inside the 60-row picture.
            int wave = int(4 * std::sin((x + frame * 10) / 6.0));
            int top = 4 + wave;
            return y >= top && y < top + 26 ? argb(255, (x / 6) % 2 ? 0xF0A000 : 0x2060E0) : 0u;
        };
        add(frame ? "flag2.prp" : "flag1.prp", flag);
    }
    // Floor props: a flower pot and a lamp.
    DemoPropRec pot = DemoSolidProp(110, 0, 0, 40, 56, 0, 0);
    pot.pixel = [](int x, int y) {
        // The sides close in by one column every 4 rows, from columns 6 to 33 at the rim to 12 to
        // 27 at the bottom.
        if (y >= 30)
            return x >= 6 + (y - 30) / 4 && x < 34 - (y - 30) / 4 ? argb(255, 0xB05020) : 0u;
        double dx = x - 20, dy = y - 14;
        return dx * dx + dy * dy < 14 * 14 ? argb(255, (x + y) % 7 ? 0x20A030 : 0xF04080) : 0u;
    };
    add("pot.prp", pot);
    DemoPropRec lamp = DemoSolidProp(111, 0, 0, 36, 80, 0, 0);
    lamp.pixel = [](int x, int y) {
        if (y < 22)
            return x >= 10 - y / 3 && x < 26 + y / 3 ? argb(255, 0xFFE080) : 0u;
        if (y > 74)
            return x >= 6 && x < 30 ? argb(255, 0x303030) : 0u;
        return x >= 16 && x < 20 ? argb(255, 0x505050) : 0u;
    };
    add("lamp.prp", lamp);
    return out;
}

}
