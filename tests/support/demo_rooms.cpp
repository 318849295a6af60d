// The demo world's rooms and their pictures, all drawn here.

#include "support/demo_rooms.h"

#include "support/demo_models.h"
#include "support/picture_files.h"
#include "support/wave_maker.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

namespace testsupport {

namespace {

std::string drBytes(std::vector<uint8_t> const& v)
{
    // Copies byte for byte; the string is a container here and may hold zeros, so callers must use
    // its size, not a C string length.
    return std::string(v.begin(), v.end());
}

// Blends the one 8-bit channel of a and b that starts at bit shift: t = 0 gives a's, t = 1 gives
// b's. With 0x3A (58) and 0xC8 (200) at t = 0.5 the result is 129. Fractions are cut, not rounded.
uint8_t drMix(uint32_t a, uint32_t b, int shift, double t)
{
    double x = double((a >> shift) & 0xFF) * (1 - t) + double((b >> shift) & 0xFF) * t;
    // The clamp comes before the cast because a double outside 0..255 has no defined value as a
    // uint8_t.
    return uint8_t(std::clamp(x, 0.0, 255.0));
}

}

// Fills the picture row by row with three bytes a pixel, each channel blended by drMix and then
// darkened by the floor's shade. The lobby, gallery and workshop backgrounds come from here, and
// so do both door pictures, with other sizes and colours.
std::string DemoGradientPNG(int width, int height, uint32_t topRGB, uint32_t bottomRGB)
{
    PngSpec spec { width, height, PNG_COLOR_TYPE_RGB, 8, false, {}, {}, {} };
    // The cast comes first so that the product is worked out in size_t, not int.
    spec.rows.reserve(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Down counts for 0.8 and across for 0.2, so t runs from 0 at the top left to 1 at the
            // bottom right. The max keeps a picture one pixel wide or high from dividing by zero.
            double t = (double(y) / std::max(1, height - 1)) * 0.8 + (double(x) / std::max(1, width - 1)) * 0.2;
            // A floor: the lower third is a darker checkerboard.
            double shade = 1.0;
            // In integer arithmetic a height of 384 gives 256, so the floor starts at row 257.
            if (y > height * 2 / 3)
                shade = ((x / 32 + y / 16) % 2) ? 0.75 : 0.9;
            spec.rows.push_back(uint8_t(drMix(topRGB, bottomRGB, 16, t) * shade));
            spec.rows.push_back(uint8_t(drMix(topRGB, bottomRGB, 8, t) * shade));
            spec.rows.push_back(uint8_t(drMix(topRGB, bottomRGB, 0, t) * shade));
        }
    return drBytes(EncodePNG(spec));
}

// Works from each pixel's distance to the centre, which sets both its alpha and how dark it is.
// The colour is stored unmultiplied by alpha, so the soft edge keeps its tint. The lamps, the sun,
// the moon, the red light and the button are this disc at different sizes and colours.
std::string DemoSoftDiscPNG(int size, uint32_t rgb)
{
    PngSpec spec { size, size, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, {}, {}, {} };
    double r = size / 2.0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // The 0.5 measures from the middle of the pixel, which keeps the disc symmetric for
            // odd and even sizes alike.
            double d = std::hypot(x + 0.5 - r, y + 0.5 - r);
            // For size 40, r is 20: a pixel 17 from the centre gets (20 - 17) / 6 = 0.5, stored as
            // alpha 127. Beyond r the value would be negative and is clamped to 0, so the corners
            // are clear.
            double a = std::clamp((r - d) / 6.0, 0.0, 1.0); // Soft over the last six pixels.
            // Brightness falls from 1.0 at the centre to 0.6 at the rim and stays there outside
            // it.
            double light = 1.0 - 0.4 * std::clamp(d / r, 0.0, 1.0);
            spec.rows.push_back(uint8_t(((rgb >> 16) & 0xFF) * light));
            spec.rows.push_back(uint8_t(((rgb >> 8) & 0xFF) * light));
            spec.rows.push_back(uint8_t((rgb & 0xFF) * light));
            spec.rows.push_back(uint8_t(a * 255));
        }
    return drBytes(EncodePNG(spec));
}

// Uses the same distance test as DemoSoftDiscPNG but two flat colours, since a picture this small
// has little room for shading.
std::string DemoBadgePNG(int size)
{
    PngSpec spec { size, size, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, {}, {}, {} };
    double r = size / 2.0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            double d = std::hypot(x + 0.5 - r, y + 0.5 - r);
            double a = std::clamp(r - d, 0.0, 1.0); // Soft over the last pixel only.
            // At size 12, r is 6, so pixels more than 4 from the centre belong to the ring. The
            // alpha fade lies within the ring.
            bool ring = d > r - 2;
            spec.rows.push_back(ring ? 0x10 : 0x30);
            spec.rows.push_back(ring ? 0x70 : 0xD0);
            spec.rows.push_back(ring ? 0x30 : 0x60);
            spec.rows.push_back(uint8_t(a * 255));
        }
    return drBytes(EncodePNG(spec));
}

// Splits each column at a wavy skyline: rows above it are sky, the rest grass. The result has no
// alpha.
std::string DemoLandscapeJPEG(int width, int height)
{
    std::vector<uint8_t> samples;
    samples.reserve(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The skyline's row in this column, counted from the top. At height 384 it swings
            // around 211 by at most 18 + 5 = 23 rows.
            double hill = height * 0.55 + std::sin(x / 40.0) * 18 + std::sin(x / 13.0) * 5;
            if (y < hill) { // Sky.
                // In this branch y is below hill, so t stays under 1: red runs from 90 towards 190
                // and green from 150 towards 220, paler near the skyline.
                double t = double(y) / hill;
                samples.push_back(uint8_t(90 + 100 * t));
                samples.push_back(uint8_t(150 + 70 * t));
                samples.push_back(255);
            } else { // Grass with stripes.
                // Green loses one step for each four rows below the skyline, and diagonal bands 12
                // pixels wide add 12. At height 384 the deepest row is under 196 below the
                // skyline, so the value stays between 91 and 152.
                uint8_t g = uint8_t(140 - (y - hill) / 4 + ((x + y) % 24 < 12 ? 12 : 0));
                samples.push_back(40);
                samples.push_back(g);
                samples.push_back(50);
            }
        }
    return drBytes(EncodeJPEG(width, height, 3, samples, false, 90));
}

// Draws the same star twice with a different inner radius and colour, so that playing the frames
// makes it seem to twinkle. Pixels are palette indices, not colours.
std::string DemoStarGIF(int size)
{
    // Three RGB entries: 0 is black for the background, 1 the yellow of the first frame, 2 the
    // pale yellow of the second.
    std::vector<uint8_t> palette = { 0, 0, 0, 255, 220, 40, 255, 255, 200 };
    std::vector<GifFrameSpec> frames;
    for (int f = 0; f < 2; ++f) {
        GifFrameSpec frame { 0, 0, size, size, {}, 40, 0, 2, false };
        // For size 48 the points reach 23 pixels out, and the notches lie at about 8 in the first
        // frame and 11.5 in the second, which makes the second star fatter.
        double c = size / 2.0, outer = size / 2.0 - 1, inner = outer * (f ? 0.5 : 0.35);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                double dx = x + 0.5 - c, dy = y + 0.5 - c;
                double angle = std::atan2(dy, dx), d = std::hypot(dx, dy);
                // A five-pointed star: the radius swings between inner and outer.
                double edge = inner + (outer - inner) * std::pow(std::fabs(std::cos(2.5 * angle)), 3.0);
                frame.indices.push_back(d <= edge ? uint8_t(f ? 2 : 1) : 0);
            }
        frames.push_back(std::move(frame));
    }
    return drBytes(EncodeGIF(size, size, palette, frames));
}

// Writes an eight-byte header and then the packed text. The length in the header is that of the
// text before packing.
std::string DemoCompressDescription(std::string const& text)
{
    // This is the largest size zlib may need for this input. It serves as the room available going
    // into compress, which then replaces it with the bytes really written.
    uLongf packed = compressBound(uLong(text.size()));
    std::vector<uint8_t> out(8 + packed);
    // Four characters are copied, so the literal's closing zero stays out of the header.
    std::copy_n("rmz ", 4, out.begin());
    uint32_t n = uint32_t(text.size());
    // The highest byte goes first whatever the host's byte order: a length of 300 is stored as 0,
    // 0, 1, 44.
    out[4] = uint8_t(n >> 24);
    out[5] = uint8_t(n >> 16);
    out[6] = uint8_t(n >> 8);
    out[7] = uint8_t(n);
    compress(out.data() + 8, &packed, reinterpret_cast<Bytef const*>(text.data()), uLong(text.size()));
    // Cuts off the unused part of the worst-case buffer, since packed now holds the real length.
    out.resize(8 + packed);
    return drBytes(out);
}

// Spots refer to each other by id through trgt: the lock (2) acts on the door (1), the switch (4)
// on the lamp (3), and the Lights button (5) on 6, which passes the change to 7 and 7 to 8. State
// 1 of 6 and of 7 carries the pause and increments the next spot, while state 0 decrements it with
// no pause. Renumbering a spot means changing the trgt that names it. The pictures must be names
// in DemoRoomFileNames.
std::string DemoWorkshopDescription()
{
    // A closable door back to the Gallery with its lock button; a lamp and its switch, both
    // for everybody in the room; a button turning on three lights one after the other, a second
    // apart, and off again together.
    return "<roomdesc background=workshop.png width=512 height=384>\r"
           "<spot id=1 title=Gallery closable pasg=3 poly=20,200:110,200:110,350:20,350>\r"
           "<state id=0><img src=door.png></img></state>\r"
           "<state id=1><img src=doorshut.png></img></state>\r</spot>\r"
           "<spot id=2 title=Lock lock trgt=1 poly=120,260:150,260:150,290:120,290>\r"
           "<state id=0><img src=button.png></img></state>\r</spot>\r"
           "<spot id=3 title=Lamp nomove poly=236,40:276,40:276,80:236,80>\r"
           "<state id=0><img src=lampoff.png></img></state>\r"
           "<state id=1><img src=lamp.png></img><roomlight val=100></roomlight></state>\r</spot>\r"
           "<spot id=4 title=Switch nomove toggle global trgt=3 poly=290,90:320,90:320,120:290,120>\r"
           "<state id=0><img src=button.png></img></state>\r</spot>\r"
           "<spot id=5 title=Lights nomove toggle trgt=6 poly=300,250:330,250:330,280:300,280>\r"
           "<state id=0><img src=button.png></img></state>\r</spot>\r"
           "<spot id=6 nomove poly=350,160:390,160:390,200:350,200>\r"
           "<state id=0 decrement trgt=7><img src=lampoff.png></img></state>\r"
           "<state id=1 pause=60 increment trgt=7><img src=red.png></img></state>\r</spot>\r"
           "<spot id=7 nomove poly=400,160:440,160:440,200:400,200>\r"
           "<state id=0 decrement trgt=8><img src=lampoff.png></img></state>\r"
           "<state id=1 pause=60 increment trgt=8><img src=red.png></img></state>\r</spot>\r"
           "<spot id=8 nomove poly=450,160:490,160:490,200:450,200>\r"
           "<state id=0><img src=lampoff.png></img></state>\r"
           "<state id=1><img src=red.png></img></state>\r</spot>\r"
           "</roomdesc>\r";
}

// Writes a header line, then one "c" line for each x with its 48 heights in order of z. The height
// is a sum: a gentle wave between 30 and 210, a bell-shaped peak added and a bell-shaped hollow
// taken away.
std::string DemoHillsGroundPlain()
{
    // 48 × 48 vertices 100 apart: a lake (40 or lower), green hills and a snowy peak (2000 and
    // up) ahead of where a visitor stands, looking north (-z).
    constexpr int kSide = 48;
    // The two counts here are literals and must change together with kSide, or the header will not
    // match the lines below it.
    std::string text = "q 48,48,100,100\r\n";
    for (int c = 0; c < kSide; ++c) {
        text += "c ";
        for (int r = 0; r < kSide; ++r) {
            // Centres the grid on the origin: index 0 is -2400, 24 is 0 and 47 is 2300.
            double const x = (c - kSide / 2) * 100.0, z = (r - kSide / 2) * 100.0;
            double h = 120 + 90 * std::sin(x / 430) * std::cos(z / 370);
            // The peak's middle, x = 900 and z = -2000, falls on the vertex c = 33, r = 4, where
            // the height comes to about 2770.
            h += 2600 * std::exp(-(std::pow((x - 900) / 700, 2) + std::pow((z + 2000) / 600, 2)));
            h -= 160 * std::exp(-(std::pow((x + 1200) / 500, 2) + std::pow((z + 900) / 500, 2)));
            // Makes the lake's bottom flat. At its middle, c = 12 and r = 15, the sum is about -16
            // and becomes 0.
            h = std::max(h, 0.0);
            char value[32];
            // The comma goes before each value but the first, so a line has none at its end.
            // Heights stay under 2810, so the text fits easily.
            std::snprintf(value, sizeof value, "%s%.1f", r ? "," : "", h);
            text += value;
        }
        text += "\r\n";
    }
    return text;
}

namespace {

// A square picture from a colour function of (x, y), with alpha.
template <class F>
std::string drPicture(int size, F colour)
{
    PngSpec spec { size, size, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, {}, {}, {} };
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // The colour function returns 0xAARRGGBB while the PNG rows want red, green, blue,
            // alpha, so the bytes are reordered below.
            uint32_t const argb = colour(x, y);
            spec.rows.insert(spec.rows.end(), { uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb), uint8_t(argb >> 24) });
        }
    return drBytes(EncodePNG(spec));
}

}

// Gives each pixel a speckle computed from its position alone, so the texture comes out the same
// on each run.
std::string DemoGrassPNG()
{
    return drPicture(64, [](int x, int y) {
        // The product wraps in 32 bits and its top five bits are kept. The multiplication binds
        // tighter than the shift, and the cast makes the wrap unsigned and so well defined.
        uint32_t const n = uint32_t(x * 7919 + y * 104729) * 2654435761u >> 27; // 0..31
        // The same n drives the three channels, so pixels differ in brightness but stay green: n =
        // 31 gives 71, 213, 45.
        return 0xFF000000u | (uint32_t(40 + n) << 16) | (uint32_t(120 + 3 * n) << 8) | uint32_t(30 + n / 2);
    });
}

std::string DemoCratePNG()
{
    return drPicture(64, [](int x, int y) {
        // The dark wood is a border five pixels wide on each side and a brace seven pixels wide
        // from top left to bottom right.
        bool const edge = x < 5 || y < 5 || x > 58 || y > 58 || std::abs(x - y) < 4;
        // Adds 0 to 15 to red and green. At x = 10, y = 20 it is (60 + 1) % 16 = 13, so the plank
        // is 163, 113, 50.
        uint32_t const grain = uint32_t((y * 3 + (x % 9)) % 16);
        return edge ? 0xFF5A3414u : (0xFF000000u | (uint32_t(150 + grain) << 16) | (uint32_t(100 + grain) << 8) | 50u);
    });
}

std::string DemoGlassPNG()
{
    return drPicture(64, [](int x, int y) {
        // The frame is four pixels wide and opaque, while the pane inside has alpha 0x60, 96 of
        // 255.
        bool const frame = x < 4 || y < 4 || x > 59 || y > 59;
        return frame ? 0xFFE0F0FFu : 0x6060A0FFu; // Half see-through inside a white frame.
    });
}

// The first number of each room is what the descriptions' pasg attributes lead to, so pasg=5 in
// the garden opens Hills. Sizes repeat those in the room's description, and the file names must be
// ones that DemoRoomFiles delivers.
std::vector<WorldRoomRec> DemoRooms()
{
    return {
        { 1, 512, 384, "Lobby", "lobby.rmd", 0 },
        { 2, 512, 384, "Garden", "garden.rmz", 0 },
        { 3, 480, 320, "Gallery", "gallery.rmd", 0 },
        { 4, 512, 384, "Workshop", "workshop.rmd", 0 },
        { 5, 512, 384, "Hills", "hills.rmd", 2 },
    };
}

// Builds the bodies in a fixed order and pairs them by position with DemoRoomFileNames. Pictures
// are drawn anew on each call, so a caller that needs just the names should ask for those.
std::vector<DemoFileRec> DemoRoomFiles()
{
    std::string lobby = "<roomdesc background=lobby.png width=512 height=384>\r"
                        "<spot id=1 title=\"Welcome to the Brelm\" poly=156,40:356,40:356,80:156,80>\r"
                        "</spot>\r"
                        "<spot id=2 pasg=2 poly=400,150:490,150:490,300:400,300>\r"
                        "<state id=0><img src=door.png></img></state>\r</spot>\r"
                        "<spot id=3 pasg=3 title=Gallery poly=20,150:110,150:110,300:20,300>\r"
                        "<state id=0><img src=door.png></img></state>\r</spot>\r"
                        "<spot id=4 poly=226,100:286,100:286,160:226,160>\r"
                        "<state id=0><img src=star.gif></img></state>\r</spot>\r"
                        "<spot id=5 poly=60,40:100,40:100,80:60,80>\r"
                        "<state id=0><img src=lamp.png xoffst=0 yoffst=4></img></state>\r</spot>\r"
                        "</roomdesc>\r";
    // This room has no background picture: its scene is the ground from hills.txt and four
    // objects. Negative z lies ahead of the visitor. The cubes' middles are half their height up
    // (1.5 for a size of 3, 2 for a size of 4), which puts their bases at 0.
    std::string hills = "<roomdesc width=512 height=384>\r"
                        "<groundplane elev=hills.txt texture=grass.png></groundplane>\r"
                        "<atmosphere></atmosphere>\r"
                        "<object texture=crate.png center=-4,1.5,-24 size=3,3,3 cube></object>\r"
                        "<object texture=glass.png center=4,2,-30 size=4,4,1 cube></object>\r"
                        "<object src=statue.obj center=-1.5,1.5,-40 model></object>\r"
                        "<object src=boat.3ds center=1.5,0,-18 scale=0.5 model></object>\r"
                        "</roomdesc>\r";
    // Written as plain text here and packed below, which makes it the one description in
    // compressed form.
    std::string garden = "<roomdesc background=garden.jpg width=512 height=384>\r"
                         "<spot id=1 title=\"Back to the Lobby\" pasg=1 poly=20,250:120,250:120,370:20,370>\r"
                         "<state id=0><img src=door.png></img></state>\r</spot>\r"
                         "<spot id=2 pasg=3 poly=392,250:492,250:492,370:392,370>\r"
                         "<state id=0><img src=door.png></img></state>\r</spot>\r"
                         "<spot id=3 title=Sun poly=400,20:470,20:470,90:400,90>\r"
                         "<state id=0><img src=sun.png></img></state>\r</spot>\r"
                         "<spot id=4 title=Hills pasg=5 poly=206,250:306,250:306,370:206,370>\r"
                         "<state id=0><img src=door.png></img></state>\r</spot>\r"
                         "</roomdesc>\r";
    std::string gallery = "<roomdesc background=gallery.png width=480 height=320>\r"
                          "<spot id=1 title=Lobby pasg=1 poly=190,200:290,200:290,310:190,310>\r"
                          "<state id=0><img src=door.png></img></state>\r</spot>\r"
                          "<spot id=2 title=\"Blue Moon\" poly=60,40:160,40:160,140:60,140>\r"
                          "<state id=0><img src=moon.png></img>"
                          // An embedded object: no browser plug-in runs it, and the room says so.
                          "<embed src=moonshow.bin type=application/x-brelm-show></embed></state>\r</spot>\r"
                          "<spot id=3 title=Starlight poly=320,40:420,40:420,140:320,140>\r"
                          "<state id=0><img src=star.gif></img></state>\r</spot>\r"
                          "<spot id=4 title=Workshop closable pasg=4 poly=20,180:90,180:90,310:20,310>\r"
                          "<state id=0><img src=door.png></img></state>\r"
                          "<state id=1><img src=doorshut.png></img></state>\r</spot>\r"
                          "</roomdesc>\r";
    // The position is the only link between a body and its name: the fifth body, the blue and sand
    // gradient, becomes lobby.png. Swapping two entries would serve each under the other's name.
    std::string bodies[] = {
        lobby,
        DemoCompressDescription(garden),
        gallery,
        DemoWorkshopDescription(),
        DemoGradientPNG(512, 384, 0x3A4A8A, 0xC8A070),
        DemoLandscapeJPEG(512, 384),
        DemoGradientPNG(480, 320, 0x502030, 0xE0D0C0),
        DemoGradientPNG(80, 140, 0x8B5A2B, 0x4A2A10),
        DemoSoftDiscPNG(40, 0xFFE080),
        DemoSoftDiscPNG(64, 0xFFC020),
        DemoSoftDiscPNG(90, 0x90B0FF),
        DemoStarGIF(48),
        DemoGradientPNG(512, 384, 0x2A3A2A, 0xB0B090),
        DemoGradientPNG(80, 140, 0x303030, 0x101010),
        DemoSoftDiscPNG(40, 0x404040),
        DemoSoftDiscPNG(32, 0xFF3030),
        DemoSoftDiscPNG(24, 0xC0C0C0),
        hills,
        DemoHillsGroundPlain(),
        DemoGrassPNG(),
        DemoCratePNG(),
        DemoGlassPNG(),
        DemoBadgePNG(12),
    };
    std::vector<std::string> const names = DemoRoomFileNames();
    // Catches a body added or removed here without a look at the name list. It checks the count,
    // not the order.
    static_assert(std::size(bodies) == 23);
    std::vector<DemoFileRec> files;
    // The name list is longer, since it ends with the four model files, so the loop stops after
    // the 23 bodies. The models bring their own names.
    for (size_t i = 0; i < names.size() && i < std::size(bodies); ++i)
        files.push_back({ names[i], std::move(bodies[i]) });
    // The 3-D room's models, named last in the list.
    for (DemoFileRec& model : DemoModelFiles())
        files.push_back(std::move(model));
    return files;
}

namespace {

// One row describes a sound for both DemoSoundFiles, which draws it, and DemoSoundList, which
// announces it, so the two agree on file names.
struct DemoSoundRec {
    char const* name;
    // Like name, it must stay within 32 characters to fit its 33-byte half of a list entry with a
    // closing zero.
    char const* file;
    double hz;     // The tone's start...
    double toHz;   // ...and end (a chirp when they differ).
    // Length in samples: at 22050 a second, 6000 last about 0.27 seconds.
    uint32_t frames;
};

DemoSoundRec const kDemoSounds[] = {
    { "chime", "chime.wav", 880, 880, 6000 },
    { "gong", "gong.wav", 196, 180, 14000 },
    { "whoosh", "whoosh.wav", 300, 1400, 8000 },
};

}

std::vector<DemoFileRec> DemoSoundFiles()
{
    constexpr uint32_t kRate = 22050;
    std::vector<DemoFileRec> files;
    for (DemoSoundRec const& s : kDemoSounds) {
        std::vector<uint8_t> data;
        double phase = 0;
        for (uint32_t i = 0; i < s.frames; ++i) {
            double t = double(i) / s.frames;
            double hz = s.hz + (s.toHz - s.hz) * t;
            // The phase is summed sample by sample instead of being computed from hz and the time,
            // so a gliding tone has no jumps and reaches just the end pitch the table gives.
            phase += 2 * 3.14159265358979 * hz / kRate;
            // Ramps up over the first 1/200 of the sound and down over the last 1/20, which avoids
            // clicks at the ends. For 6000 samples that is 30 and 300.
            double fade = std::min(1.0, 20 * (1 - t)) * std::min(1.0, 200 * t);
            // The peak of 9000 is well inside the int16_t range.
            auto v = int16_t(std::lround(std::sin(phase) * 9000 * fade));
            // Low byte first, as WAV wants it: -2 becomes FE FF.
            data.push_back(uint8_t(v));
            data.push_back(uint8_t(uint16_t(v) >> 8));
        }
        std::vector<uint8_t> wav = PcmWave(1, kRate, 16, data);
        files.push_back({ s.file, std::string(wav.begin(), wav.end()) });
    }
    return files;
}

// Writes the number of sounds, the size of one entry, then the entries.
std::vector<uint8_t> DemoSoundList()
{
    std::vector<uint8_t> out;
    WorldPutU32(out, uint32_t(std::size(kDemoSounds)));
    WorldPutU32(out, 66);
    for (DemoSoundRec const& s : kDemoSounds) {
        // Starting from zeros pads both texts and ends them, since memcpy below leaves out their
        // closing zeros. The name sits at offset 0 and the file name at 33.
        uint8_t entry[66] = {};
        std::memcpy(entry, s.name, std::strlen(s.name));
        std::memcpy(entry + 33, s.file, std::strlen(s.file));
        out.insert(out.end(), entry, entry + sizeof entry);
    }
    return out;
}

// The first 23 names must stay in the order of the bodies in DemoRoomFiles. A new picture goes
// before statue.obj, at the same place in both lists, and the asserted count there must grow with
// it.
std::vector<std::string> DemoRoomFileNames()
{
    return { "lobby.rmd", "garden.rmz", "gallery.rmd", "workshop.rmd", "lobby.png", "garden.jpg", "gallery.png", "door.png",
        "lamp.png", "sun.png", "moon.png", "star.gif", "workshop.png", "doorshut.png", "lampoff.png", "red.png",
        "button.png", "hills.rmd", "hills.txt", "grass.png", "crate.png", "glass.png", "badge.png", "statue.obj",
        "statue.mtl", "statue.png", "boat.3ds" };
}

}
