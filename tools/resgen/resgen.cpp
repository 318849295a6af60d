// Draws the program's own pictures, icons, cursors, faces, built-in props and sounds.
//
//   resgen --assets DIR   writes the resource file's binary items (PNG pictures and icons,
//                         'CURS' records, prop records for 'Face' and 'prop', a WAVE sound)
//   resgen --bundle DIR   writes the application bundle's files (splash.png, cosmicl.wav and the
//                         window-widget pictures)
//
// Everything is computed from simple shapes with fixed parameters, so the output is the same on
// every run and every machine.

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Channels and alpha run from 0 to 1 and the colour is not multiplied by alpha. Nothing enforces
// the range here; to8 clamps it when bytes are made.
struct Rgba {
    double r, g, b, a;
};

// A straight-alpha RGBA canvas with coverage-based shape filling (4x4 supersampling).
class Canvas {
public:
    // The canvas starts fully transparent, so the pixels no shape touches keep alpha 0 in the
    // finished picture or mask.
    Canvas(int w, int h)
        : m_w(w)
        , m_h(h)
        , m_px(size_t(w) * size_t(h), Rgba { 0, 0, 0, 0 })
    {
    }
    int width() const { return m_w; }
    int height() const { return m_h; }
    // Pixels lie row after row: on a canvas 92 wide, (3, 2) is index 187. The caller must keep x
    // and y inside the canvas, as the index is not checked.
    Rgba& at(int x, int y) { return m_px[size_t(y) * size_t(m_w) + size_t(x)]; }
    Rgba const& at(int x, int y) const { return m_px[size_t(y) * size_t(m_w) + size_t(x)]; }

    // Blends colour c over every pixel by the fraction of its samples inside the shape.
    void fill(std::function<bool(double, double)> const& inside, Rgba c)
    {
        // The loops stay inside the canvas, so a shape may reach past its edges and is simply
        // cropped. The predicate runs 16 times per pixel, whatever the shape's size.
        for (int y = 0; y < m_h; ++y)
            for (int x = 0; x < m_w; ++x) {
                int hits = 0;
                // Pixel (x, y) spans x to x + 1, and its samples sit at .125, .375, .625 and .875
                // each way. A shape over its left half takes 8 of 16 samples, a cover of 0.5.
                for (int sy = 0; sy < 4; ++sy)
                    for (int sx = 0; sx < 4; ++sx)
                        hits += inside(x + (sx + 0.5) / 4.0, y + (sy + 0.5) / 4.0);
                if (hits)
                    blend(x, y, c, hits / 16.0);
            }
    }
    // Lays c over the pixel with the "over" rule for straight alpha. White at cover 0.5 on opaque
    // black gives a = 0.5, outA = 1 and channels of 0.5. Dividing by outA takes the alpha weight
    // out again, so a soft edge on a transparent canvas keeps its full colour.
    void blend(int x, int y, Rgba c, double cover)
    {
        Rgba& d = at(x, y);
        double a = c.a * cover;
        double outA = a + d.a * (1 - a);
        // Both layers are transparent here, and going on would divide zero by zero.
        if (outA <= 0)
            return;
        d.r = (c.r * a + d.r * d.a * (1 - a)) / outA;
        d.g = (c.g * a + d.g * d.a * (1 - a)) / outA;
        d.b = (c.b * a + d.b * d.a * (1 - a)) / outA;
        d.a = outA;
    }
    void disc(double cx, double cy, double r, Rgba c)
    {
        fill([=](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; }, c);
    }
    // The radius is the outer edge and the width goes inward: r 5.5 with width 2 covers distances
    // 3.5 to 5.5 from the centre.
    void ring(double cx, double cy, double r, double width, Rgba c)
    {
        fill([=](double x, double y) {
            double d = std::hypot(x - cx, y - cy);
            return d <= r && d >= r - width;
        },
            c);
    }
    // The right and bottom edges are excluded, so whole-number bounds cover exact pixels without
    // soft edges: rect(0, y, 320, y + 1) is one full row.
    void rect(double l, double t, double r, double b, Rgba c)
    {
        fill([=](double x, double y) { return x >= l && x < r && y >= t && y < b; }, c);
    }
    // Measuring the distance to the segment gives round ends, which reach half the width past both
    // end points.
    void line(double x1, double y1, double x2, double y2, double width, Rgba c)
    {
        fill([=](double x, double y) { return segmentDistance(x, y, x1, y1, x2, y2) <= width / 2; }, c);
    }
    // An arc of the circle (cx, cy, r) from angle a1 to a2 (radians, y down), stroked.
    void arc(double cx, double cy, double r, double a1, double a2, double width, Rgba c)
    {
        fill([=](double x, double y) {
            double d = std::hypot(x - cx, y - cy);
            if (std::fabs(d - r) > width / 2)
                return false;
            // atan2 answers from -pi to pi, while callers pass angles up to 1.9 pi, so the angle
            // is also tried with whole turns added. A sample straight above the centre has -0.5
            // pi; one turn more makes it 1.5 pi, which lies between 1.1 pi and 1.9 pi.
            double a = std::atan2(y - cy, x - cx);
            for (double k = -2; k <= 2; ++k) {
                double t = a + k * 2 * M_PI;
                if (t >= a1 && t <= a2)
                    return true;
            }
            return false;
        },
            c);
    }
    // Projects the point on the segment's line, holds t between the ends and measures from there.
    // For (5, 3) and the segment (0, 0) to (4, 0), t is 20/16, held to 1, so the distance is
    // hypot(1, 3), about 3.16. A segment of no length counts as its first point.
    static double segmentDistance(double px, double py, double x1, double y1, double x2, double y2)
    {
        double dx = x2 - x1, dy = y2 - y1;
        double len2 = dx * dx + dy * dy;
        double t = len2 > 0 ? std::clamp(((px - x1) * dx + (py - y1) * dy) / len2, 0.0, 1.0) : 0.0;
        return std::hypot(px - (x1 + t * dx), py - (y1 + t * dy));
    }

private:
    int m_w, m_h;
    std::vector<Rgba> m_px;
};

// Clamping comes before the cast, since a value above 1 would not fit a byte. Rounding is to the
// nearest step: 0.5 becomes 127.5 and then 128.
uint8_t to8(double v)
{
    return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

// The colour channels are given as 0 to 255 but alpha as 0 to 1.
Rgba rgb(int r, int g, int b, double a = 1.0) { return { r / 255.0, g / 255.0, b / 255.0, a }; }

// Replaces any file already at the path. The folder must exist, as nothing here makes it; failure
// is reported on stderr and returned as false.
bool writeFile(std::string const& path, std::vector<uint8_t> const& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Buffered bytes may reach the disk only at the close, so its result counts too. fclose stands
    // first in the test so that the file is closed even after a short write.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok)
        std::fprintf(stderr, "resgen: writing %s failed\n", path.c_str());
    return ok;
}

// Builds the whole PNG in memory as 8-bit RGBA, so writeFile can treat it like the other formats.
// PNG stores straight alpha, as the canvas does, so the channels need no conversion.
std::vector<uint8_t> encodePng(Canvas const& c)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, where the program ends with status 1.
    // The calls that follow therefore have no checks of their own.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fprintf(stderr, "resgen: PNG encoding failed\n");
        std::exit(1);
    }
    // libpng hands its output over in pieces; the callback finds the vector through the pointer
    // registered here and appends each piece in order.
    png_set_write_fn(
        png, &out, [](png_structp p, png_bytep data, png_size_t n) {
            auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            v->insert(v->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(c.width()), png_uint_32(c.height()), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    // One row buffer serves the whole picture, refilled from top to bottom before each write.
    std::vector<uint8_t> row(size_t(c.width()) * 4);
    for (int y = 0; y < c.height(); ++y) {
        for (int x = 0; x < c.width(); ++x) {
            Rgba const& p = c.at(x, y);
            row[size_t(x) * 4 + 0] = to8(p.r);
            row[size_t(x) * 4 + 1] = to8(p.g);
            row[size_t(x) * 4 + 2] = to8(p.b);
            row[size_t(x) * 4 + 3] = to8(p.a);
        }
        png_write_row(png, row.data());
    }
    // The closing chunk is added here, so out is not a complete PNG before this call.
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Writes the high byte first, as the prop and cursor records need: 0x1234 becomes 12 34. put32
// builds on it, high half first.
void put16(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}
void put32(std::vector<uint8_t>& v, uint32_t x)
{
    put16(v, uint16_t(x >> 16));
    put16(v, uint16_t(x));
}
// The low byte goes first, as RIFF files need: 0x1234 becomes 34 12. Mixing these up with put16
// and put32 would spoil the headers.
void putLe16(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void putLe32(std::vector<uint8_t>& v, uint32_t x)
{
    putLe16(v, uint16_t(x));
    putLe16(v, uint16_t(x >> 16));
}

// A RIFF WAVE file of 16-bit mono samples.
std::vector<uint8_t> encodeWav(std::vector<int16_t> const& samples, uint32_t rate)
{
    std::vector<uint8_t> v;
    uint32_t dataBytes = uint32_t(samples.size() * 2);
    v.insert(v.end(), { 'R', 'I', 'F', 'F' });
    // The RIFF size leaves out its own 8-byte start: 4 bytes for "WAVE", 24 for the format chunk,
    // 8 for the data chunk's head, then the samples. Three samples are 6 bytes, giving 42 in a
    // file of 50.
    putLe32(v, 36 + dataBytes);
    v.insert(v.end(), { 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ' });
    putLe32(v, 16);
    putLe16(v, 1); // PCM
    putLe16(v, 1); // mono
    putLe32(v, rate);
    // Bytes per second: a mono 16-bit sample takes 2 bytes. The two fields after it are the bytes
    // per sample frame and the bits per sample.
    putLe32(v, rate * 2);
    putLe16(v, 2);
    putLe16(v, 16);
    v.insert(v.end(), { 'd', 'a', 't', 'a' });
    // Two bytes per sample keep this length even, so the padding byte that RIFF wants after an odd
    // chunk is never needed.
    putLe32(v, dataBytes);
    for (int16_t s : samples)
        putLe16(v, uint16_t(s));
    return v;
}

// A soft bell: a few decaying partials.
std::vector<int16_t> chime(uint32_t rate, double seconds, std::vector<double> const& notes)
{
    std::vector<int16_t> s(size_t(rate * seconds));
    for (size_t i = 0; i < s.size(); ++i) {
        double t = double(i) / rate;
        double v = 0;
        for (size_t k = 0; k < notes.size(); ++k) {
            // Notes enter 0.12 seconds apart and ring on over each other. A note whose start lies
            // past the end of the sound is never heard.
            double start = k * 0.12;
            if (t < start)
                continue;
            double u = t - start;
            // The level climbs to full in the first 5 milliseconds, since a sudden start would
            // click, while it decays by e to the -4 each second. A quarter of a second in, about
            // 0.37 is left.
            double env = std::exp(-u * 4.0) * std::min(1.0, u * 200.0);
            // The second sine is the octave above, at three tenths of the strength.
            v += env * (std::sin(2 * M_PI * notes[k] * u) + 0.3 * std::sin(4 * M_PI * notes[k] * u));
        }
        // One note peaks below 1.3, so two stay within 2.6 * 0.25 = 0.65. With more than three
        // notes the clamp may start to cut the peaks.
        s[i] = int16_t(std::clamp(v * 0.25, -1.0, 1.0) * 32000);
    }
    return s;
}

// A rising swept tone with a shimmer, for the "cosmic" sound.
std::vector<int16_t> sweep(uint32_t rate, double seconds)
{
    std::vector<int16_t> s(size_t(rate * seconds));
    // The phases are summed sample by sample because the pitch keeps changing. Taking the sine of
    // the current frequency times t would bend the pitch away from the intended curve.
    double phase = 0, phase2 = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        double t = double(i) / rate;
        // The pitch climbs two octaves evenly to the ear: 220 Hz at the start, 440 at half time,
        // close to 880 at the end.
        double f = 220 * std::pow(4.0, t / seconds);
        phase += 2 * M_PI * f / rate;
        // The second voice runs a fifth above the first and wavers by 6 Hz either way, nearly five
        // times a second.
        phase2 += 2 * M_PI * (f * 1.5 + 6 * std::sin(t * 30)) / rate;
        // Half a sine wave makes the sound swell from silence and fade back to it, so neither end
        // clicks.
        double env = std::sin(M_PI * t / seconds);
        double v = env * (0.6 * std::sin(phase) + 0.3 * std::sin(phase2));
        s[i] = int16_t(std::clamp(v * 0.5, -1.0, 1.0) * 32000);
    }
    return s;
}

// ---- Faces -----------------------------------------------------------------------------------

constexpr int kFaceSize = 44;
// Four kinds of eyes times four mouths. drawFace splits the number that way and the palette lays
// out four rows of four, so a new count needs changes in both.
constexpr int kFaceCount = 16;

// Draws face number n: a white disc with a black outline and black features. The program tints
// the white parts with the user's face colour.
void drawFace(Canvas& c, double ox, double oy, double size, int n, Rgba skin)
{
    Rgba black = rgb(0, 0, 0);
    // The shapes below are measured on a 44-unit face and scaled by s, so one drawing serves sizes
    // from 16 to 120.
    double s = size / 44.0;
    double cx = ox + size / 2, cy = oy + size / 2;
    // The skin disc covers all but the rim of the black one, leaving an outline 1.5 units wide.
    // The features must come after both.
    c.disc(cx, cy, 21 * s, black);
    c.disc(cx, cy, 19.5 * s, skin);
    // The number is read as row and column: face 6 has eyes 6 % 4 = 2, a wink, and mouth 6 / 4 =
    // 1, a grin. Numbers from 16 up would get the last mouth again.
    int eyes = n % 4;  // dots, tall ovals, wink, closed arcs
    int mouth = n / 4; // smile, grin, open "o", tongue
    double ex = 7 * s, ey = -5 * s;
    for (int side = -1; side <= 1; side += 2) {
        double x = cx + side * ex, y = cy + ey;
        switch (eyes) {
        case 0:
            c.disc(x, y, 2.6 * s, black);
            break;
        case 1:
            c.fill([=](double px, double py) { return std::pow((px - x) / (2.2 * s), 2) + std::pow((py - y) / (3.6 * s), 2) <= 1; }, black);
            break;
        case 2:
            // The eye on the left of the picture stays open and the right one becomes a short
            // line.
            if (side < 0)
                c.disc(x, y, 2.6 * s, black);
            else
                c.line(x - 3 * s, y, x + 3 * s, y, 1.8 * s, black);
            break;
        default:
            // With y growing downward these angles pass over the top of the circle, so the closed
            // eyes arch upward. The centre sits lower to bring the arch near the height of the
            // other eyes.
            c.arc(x, y + 1.5 * s, 3.2 * s, M_PI * 1.1, M_PI * 1.9, 1.6 * s, black);
            break;
        }
    }
    double my = cy + 5 * s;
    switch (mouth) {
    case 0:
        // These angles pass under the centre, which turns the arc into a smile.
        c.arc(cx, my - 3 * s, 9 * s, M_PI * 0.2, M_PI * 0.8, 2 * s, black);
        break;
    case 1:
        // The lower half of a disc of radius 9 units, hence the 81.
        c.fill([=](double px, double py) {
            double dx = px - cx, dy = py - (my - 1 * s);
            return dy >= 0 && dx * dx + dy * dy <= 81 * s * s;
        },
            black);
        // The strip takes the skin colour and must follow the black half disc, as it paints a band
        // of teeth over its top.
        c.rect(cx - 6 * s, my - 1 * s, cx + 6 * s, my + 1.5 * s, skin);
        break;
    case 2:
        c.disc(cx, my + 3 * s, 3.6 * s, black);
        break;
    default:
        c.arc(cx, my - 3 * s, 8 * s, M_PI * 0.2, M_PI * 0.8, 2 * s, black);
        // The tongue is an ellipse a little right of the middle, 3 units wide and about 3.5 high
        // to each side, hanging over the smile's line.
        c.fill([=](double px, double py) {
            double dx = px - (cx + 2 * s), dy = py - (my + 5.5 * s);
            return dx * dx / (9 * s * s) + dy * dy / (12 * s * s) <= 1;
        },
            black);
        break;
    }
}

// A prop record (big-endian, format 1, raw 32-bit rows then an 8-bit mask) of the canvas, the
// layout every prop file, resource and download shares.
std::vector<uint8_t> propRecord(Canvas const& c, int16_t h, int16_t v, uint32_t idWord4, uint32_t flags)
{
    std::vector<uint8_t> r;
    uint32_t w = uint32_t(c.width()), ht = uint32_t(c.height());
    // The two planes are sized apart because colour and coverage are stored apart. A 44 x 44 face
    // has 7744 image bytes and 1936 mask bytes.
    uint32_t imageBytes = w * ht * 4, maskBytes = w * ht;
    put16(r, 1); // format
    put16(r, 0);
    for (int i = 0; i < 4; ++i)
        put32(r, 0); // creator part: zero names a built-in
    put32(r, idWord4);
    put32(r, 0xB5E3C100); // version: a fixed date
    put16(r, uint16_t(h));
    put16(r, uint16_t(v));
    // Height comes before width here, although the horizontal offset came before the vertical one
    // just above. Swapping them would shear any picture that is not square.
    put16(r, uint16_t(ht));
    put16(r, uint16_t(w));
    // Balloon anchors: left, top and right of the picture.
    int16_t anchors[6] = { int16_t(h), int16_t(v + ht / 2), int16_t(h + w / 2), int16_t(v), int16_t(h + w), int16_t(v + ht / 2) };
    // Three points, each h then v. The 48 x 28 hat at (56, 42) gives (56, 56), (80, 42) and (104,
    // 56).
    for (int16_t a : anchors)
        put16(r, uint16_t(a));
    // These 64 bytes are left zero but must be present: with them and the six words below, the
    // pixels start at byte 136.
    r.resize(r.size() + 16 + 4 + 28 + 4 + 12, 0);
    put32(r, flags);
    put32(r, 0);
    put32(r, imageBytes);
    put32(r, maskBytes);
    put32(r, imageBytes + maskBytes);
    put32(r, 0);
    for (uint32_t y = 0; y < ht; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            Rgba const& p = c.at(int(x), int(y));
            // The first byte of each pixel is a constant 0xFF, not the alpha, which goes to the
            // mask. The colour is the straight one, so soft edges are not darkened twice.
            r.push_back(0xFF);
            r.push_back(to8(p.r));
            r.push_back(to8(p.g));
            r.push_back(to8(p.b));
        }
    // The mask follows the complete image in the same row order, one byte a pixel, 255 where the
    // canvas is opaque.
    for (uint32_t y = 0; y < ht; ++y)
        for (uint32_t x = 0; x < w; ++x)
            r.push_back(to8(c.at(int(x), int(y)).a));
    return r;
}

// ---- Cursors ---------------------------------------------------------------------------------

// A 16 x 16 one-bit cursor drawn by a predicate; the mask is the image grown by one pixel.
std::vector<uint8_t> cursorRecord(std::function<bool(int, int)> const& on, int hotH, int hotV)
{
    // The predicate is asked once per pixel with whole coordinates. The answers are kept because
    // the mask below looks at each pixel's neighbours again.
    bool img[16][16] {};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            img[y][x] = on(x, y);
    std::vector<uint8_t> r;
    for (int y = 0; y < 16; ++y) {
        // The leftmost pixel takes the highest bit: x = 0 sets 0x8000 and x = 15 sets 0x0001.
        uint16_t bits = 0;
        for (int x = 0; x < 16; ++x)
            if (img[y][x])
                bits |= uint16_t(0x8000 >> x);
        put16(r, bits);
    }
    // A mask bit is set when the pixel or one of its eight neighbours is in the image. The added
    // rim is mask without image, which a classic cursor shows as white, so the black lines stay
    // visible on dark ground.
    for (int y = 0; y < 16; ++y) {
        uint16_t bits = 0;
        for (int x = 0; x < 16; ++x) {
            bool m = false;
            for (int dy = -1; dy <= 1 && !m; ++dy)
                for (int dx = -1; dx <= 1 && !m; ++dx) {
                    int yy = y + dy, xx = x + dx;
                    // The bounds are tested before the array is read, since neighbours of edge
                    // pixels can fall outside it.
                    m = yy >= 0 && yy < 16 && xx >= 0 && xx < 16 && img[yy][xx];
                }
            if (m)
                bits |= uint16_t(0x8000 >> x);
        }
        put16(r, bits);
    }
    // The hot spot is stored vertical first, the reverse of the parameter order. It ends a record
    // of 32 + 32 + 4 = 68 bytes.
    put16(r, uint16_t(hotV));
    put16(r, uint16_t(hotH));
    return r;
}

// Tests whether a pixel lies on a thin line; both ends are pixel numbers, so their centres are
// compared. The limit of 0.6 keeps lines one pixel wide: the next row is 1.0 away from a level
// line, and the next diagonal about 0.71 from a 45 degree one.
bool seg(int x, int y, int x1, int y1, int x2, int y2)
{
    return Canvas::segmentDistance(x + 0.5, y + 0.5, x1 + 0.5, y1 + 0.5, x2 + 0.5, y2 + 0.5) < 0.6;
}
// Unlike seg, this takes its centre in canvas units: (8, 8) is the corner where the four middle
// pixels meet, so the circle comes out even on a 16-pixel grid. The band is one pixel wide around
// r.
bool circ(int x, int y, double cx, double cy, double r)
{
    double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
    return d <= r + 0.5 && d >= r - 0.5;
}

bool writeAssets(std::string const& dir)
{
    bool ok = true;
    // writeFile stands before ok in the test, so the remaining files are still written after one
    // fails, and a single failure keeps the result false.
    auto out = [&](std::string const& name, std::vector<uint8_t> const& bytes) { ok = writeFile(dir + "/" + name, bytes) && ok; };
    Rgba white = rgb(255, 255, 255), black = rgb(0, 0, 0);
    Rgba green = rgb(60, 200, 90), yellow = rgb(250, 210, 60), red = rgb(225, 60, 60), blue = rgb(70, 130, 230);
    Rgba grey = rgb(150, 150, 150), dark = rgb(40, 40, 40);

    // Faces: 'Face' 1400 + n.
    for (int n = 0; n < kFaceCount; ++n) {
        Canvas c(kFaceSize, kFaceSize);
        drawFace(c, 0, 0, kFaceSize, n, white);
        // The offset is 80 - 22 = 58, which puts the middle of the face at 80 both ways.
        out("Face_" + std::to_string(1400 + n) + ".prp", propRecord(c, 80 - kFaceSize / 2, 80 - kFaceSize / 2, 0, 0));
    }

    // Face palette 'PICT' 2000: the sixteen faces white with black features on black, four a row
    // in 23-pixel cells (92 x 92), over a 22-pixel colour bar: 14 rows of hues across, bright at
    // the top and deeper below, then 8 rows of greys from white to black. The picker tints the
    // white of the faces, so a face shows in whatever colour the bar gives.
    {
        Canvas c(92, 114);
        c.rect(0, 0, 92, 114, black);
        // A 21-pixel face leaves a pixel free on each side of its cell. Face 6 is in column 2 of
        // row 1, so it starts at (47, 24).
        for (int n = 0; n < kFaceCount; ++n)
            drawFace(c, (n % 4) * 23 + 1, (n / 4) * 23 + 1, 21, n, white);
        // Pure black and white: the tint replaces white and keeps black, and a grey edge would
        // come out as a stray colour.
        for (int y = 0; y < 92; ++y)
            for (int x = 0; x < 92; ++x) {
                Rgba& p = c.at(x, y);
                // The mean of the channels decides, with 0.5 itself going to white. The bar's rows
                // are outside this loop and keep their shades.
                double on = (p.r + p.g + p.b) / 3 >= 0.5 ? 1.0 : 0.0;
                p = Rgba { on, on, on, 1 };
            }
        for (int x = 0; x < 92; ++x) {
            double hue = x * 6.0 / 92.0; // 0..6: red, yellow, green, cyan, blue, magenta.
            // f is the position inside the current sixth of the colour circle. Column 23 has hue
            // 1.5, so f is 0.5 in sector 1 and the colour is (0.5, 1, 0), a yellow green.
            double f = hue - std::floor(hue);
            double rgbHue[6][3] = { { 1, f, 0 }, { 1 - f, 1, 0 }, { 0, 1, f }, { 0, 1 - f, 1 }, { f, 0, 1 }, { 1, 0, 1 - f } };
            double const* h = rgbHue[int(hue) % 6];
            for (int row = 0; row < 14; ++row) {
                double light = 1.0 - row * 0.045;  // The top row full, the last at 0.415.
                double wash = row < 3 ? (3 - row) * 0.18 : 0.0; // The first rows paler.
                // The channel is first moved toward white, then darkened. For pure red in the top
                // row wash is 0.54 and light is 1, giving (1, 0.54, 0.54).
                auto ch = [&](double v) { return (v + (1 - v) * wash) * light; };
                c.at(x, 92 + row) = Rgba { ch(h[0]), ch(h[1]), ch(h[2]), 1 };
            }
            // Dividing by 91, the last column, makes the first column exactly white and the last
            // exactly black.
            double grey = 1.0 - x / 91.0;
            for (int row = 14; row < 22; ++row)
                c.at(x, 92 + row) = Rgba { grey, grey, grey, 1 };
        }
        out("PICT_2000.png", encodePng(c));
    }

    // About box 'PICT' 2500: overlapping coloured rings on a night sky.
    {
        Canvas c(320, 220);
        for (int y = 0; y < 220; ++y)
            c.rect(0, y, 320, y + 1, rgb(10 + y / 10, 16 + y / 8, 40 + y / 4));
        // Multiplying and wrapping scatters the stars without random numbers, so the picture
        // repeats exactly. Star 5 falls at 365 % 320 = 45 across and 205 % 100 = 5 down.
        for (int i = 0; i < 40; ++i)
            c.disc((i * 73) % 320 + 0.5, (i * 41) % 100 + 0.5, (i % 3) * 0.4 + 0.6, rgb(255, 255, 230, 0.8));
        Rgba rings[3] = { red, yellow, green };
        // The centres are 50 apart and the rings 68 across, so neighbours overlap, and the alpha
        // of 0.85 lets the lower ring show through.
        for (int i = 0; i < 3; ++i)
            c.ring(110 + i * 50, 72, 34, 8, Rgba { rings[i].r, rings[i].g, rings[i].b, 0.85 });
        // The face is centred on (160, 72), the middle ring's centre, and its radius of 21 fits
        // within that ring's inner radius of 26.
        drawFace(c, 138, 50, 44, 4, yellow);
        out("PICT_2500.png", encodePng(c));
    }

    // Chat window icon buttons 'cicn' 1400-1403 (16 x 16).
    {
        Canvas a(16, 16);
        drawFace(a, 0, 0, 16, 0, yellow);
        out("cicn_1400.png", encodePng(a));
        Canvas b(16, 16); // a star: props
        b.fill([](double x, double y) {
            double dx = x - 8, dy = y - 8.5;
            // The quarter turn makes the angle zero straight up, so one tip points upward.
            double ang = std::atan2(dy, dx) + M_PI / 2;
            double r = std::hypot(dx, dy);
            // k runs from 0 to 1 within each fifth of a turn. The whole turns are added first
            // because fmod keeps the sign of a negative angle.
            double k = std::fmod(ang + 10 * M_PI, 2 * M_PI / 5) / (2 * M_PI / 5);
            // The outline lies at 7.5 from the centre at a tip (k 0 or 1) and at 3.2 in the notch
            // halfway between.
            double edge = 3.2 + 4.3 * std::fabs(1 - 2 * k);
            return r <= edge;
        },
            yellow);
        out("cicn_1401.png", encodePng(b));
        Canvas d(16, 16); // a speech balloon: talk
        d.fill([](double x, double y) { return std::pow((x - 8) / 7, 2) + std::pow((y - 7) / 5, 2) <= 1; }, white);
        // The balloon's tail narrows downward: its left side moves from x = 3 at y = 10 to x = 6
        // at y = 15, while the right side stays at 7.
        d.fill([](double x, double y) { return y >= 10 && y <= 15 && x >= 3 && x <= 7 && (x - 3) >= (y - 10) * 0.6; }, white);
        d.disc(5, 7, 1, dark);
        d.disc(8, 7, 1, dark);
        d.disc(11, 7, 1, dark);
        out("cicn_1402.png", encodePng(d));
        Canvas e(16, 16); // a door arrow: leave
        e.rect(2, 2, 10, 14, blue);
        e.rect(4, 4, 8, 12, rgb(20, 40, 90));
        e.line(8, 8, 14, 8, 2, white);
        e.line(11, 5, 14, 8, 2, white);
        e.line(11, 11, 14, 8, 2, white);
        out("cicn_1403.png", encodePng(e));
    }

    // Prop editor tool icons 'cicn' 1900-1905, 1908-1911 (20 x 18): pencil 1900, bucket 1901, dropper
    // 1902, balloon 1903, zoom 1904, selection 1905, eraser 1908, oval 1909, line 1910, rectangle 1911.
    {
        auto tool = [&](int id, auto&& draw) {
            Canvas c(20, 18);
            draw(c);
            out("cicn_" + std::to_string(id) + ".png", encodePng(c));
        };
        tool(1900, [&](Canvas& c) { c.line(4, 14, 15, 3, 3, yellow); c.line(3, 15, 5, 13, 2, dark); }); // pencil
        // Bounds on x + y and x - y give a rectangle turned by 45 degrees.
        tool(1908, [&](Canvas& c) { c.fill([](double x, double y) { return x + y > 14 && x + y < 24 && x - y > -4 && x - y < 8; }, rgb(240, 160, 180)); }); // eraser
        tool(1901, [&](Canvas& c) { c.rect(4, 6, 13, 15, grey); c.line(4, 6, 13, 6, 1.5, white); c.disc(15, 12, 2, blue); }); // bucket
        tool(1902, [&](Canvas& c) { c.line(5, 14, 13, 6, 2.5, grey); c.disc(14, 5, 2.5, dark); }); // dropper
        tool(1903, [&](Canvas& c) { c.fill([](double x, double y) { return std::pow((x - 10) / 8, 2) + std::pow((y - 7) / 5, 2) <= 1; }, white); c.line(6, 11, 4, 16, 2, white); }); // balloon
        // The inner box is cut out of the shape instead of painted over, so the middle stays
        // transparent.
        tool(1911, [&](Canvas& c) { c.fill([](double x, double y) { return x >= 3 && x < 17 && y >= 3 && y < 15 && !(x >= 5 && x < 15 && y >= 5 && y < 13); }, white); }); // rectangle
        tool(1904, [&](Canvas& c) { c.ring(8, 8, 5.5, 2, white); c.line(12, 12, 17, 16, 2.5, white); }); // zoom
        tool(1909, [&](Canvas& c) { c.fill([](double x, double y) { double v = std::pow((x - 10) / 7, 2) + std::pow((y - 9) / 6, 2); return v <= 1 && v >= 0.55; }, white); }); // oval
        tool(1910, [&](Canvas& c) { c.line(3, 15, 17, 3, 2, white); }); // line
        tool(1905, [&](Canvas& c) {
            c.fill([](double x, double y) {
                bool edge = (x >= 3 && x < 17 && y >= 3 && y < 15) && !(x >= 4 && x < 16 && y >= 4 && y < 14);
                // The dashes are counted along x + y, two units on and two off, so the pattern
                // carries on round the corners.
                return edge && (int(x + y) / 2) % 2 == 0;
            },
                white);
        }); // selection
    }

    // Check box icons 'cicn' 1950 (up: checked), 1951 (down: clear), 1952 (disabled), 14 x 14. A
    // picture button's state 0 is its up icon, and boxes are checked in state 0.
    for (int k = 0; k < 3; ++k) {
        Canvas c(14, 14);
        // Each box lies one pixel inside the last and is opaque, leaving a dark outline and a
        // softer inner rim. The disabled box differs only in its greys.
        c.rect(0, 0, 14, 14, k == 2 ? rgb(70, 70, 70) : rgb(24, 24, 24));
        c.rect(1, 1, 13, 13, k == 2 ? rgb(100, 100, 100) : rgb(210, 210, 210));
        c.rect(2, 2, 12, 12, k == 2 ? rgb(90, 90, 90) : rgb(250, 250, 250));
        if (k == 0) {
            c.line(3.5, 7, 6, 10, 2, green);
            c.line(6, 10, 11, 3.5, 2, green);
        }
        out("cicn_" + std::to_string(1950 + k) + ".png", encodePng(c));
    }

    // Cursors 'CURS'.
    auto cursor = [&](int id, auto&& on, int h, int v) { out("CURS_" + std::to_string(id) + ".bin", cursorRecord(on, h, v)); };
    cursor(128, [](int x, int y) { return circ(x, y, 8, 8, 6) || seg(x, y, 8, 1, 8, 4) || seg(x, y, 8, 12, 8, 15); }, 8, 8);      // target: a user
    cursor(129, [](int x, int y) { return seg(x, y, 7, 2, 7, 13) || seg(x, y, 5, 1, 9, 1) || seg(x, y, 5, 14, 9, 14); }, 7, 8);    // I-beam
    // The hot spot is at the lower left end of the stem, the end that picks the colour.
    cursor(130, [](int x, int y) { return seg(x, y, 1, 14, 9, 6) || circ(x, y, 11.5, 4.5, 2.5); }, 1, 14);                      // dropper
    cursor(131, [](int x, int y) { return seg(x, y, 8, 1, 8, 15) || seg(x, y, 1, 8, 15, 8) || seg(x, y, 6, 3, 8, 1) || seg(x, y, 10, 3, 8, 1) || seg(x, y, 6, 13, 8, 15) || seg(x, y, 10, 13, 8, 15) || seg(x, y, 3, 6, 1, 8) || seg(x, y, 3, 10, 1, 8) || seg(x, y, 13, 6, 15, 8) || seg(x, y, 13, 10, 15, 8); }, 8, 8); // move
    cursor(132, [](int x, int y) { return (x >= 3 && x <= 12 && y >= 5 && y <= 13 && (x == 3 || x == 12 || y == 5 || y == 13)) || seg(x, y, 6, 5, 6, 2) || seg(x, y, 9, 5, 9, 2) || seg(x, y, 6, 2, 9, 2); }, 8, 8); // carried bag: dragging a prop
    cursor(133, [](int x, int y) { return seg(x, y, 7, 1, 7, 9) || seg(x, y, 4, 6, 4, 13) || seg(x, y, 10, 6, 10, 13) || seg(x, y, 4, 13, 10, 13) || seg(x, y, 7, 1, 9, 1); }, 7, 1); // pointing hand
    cursor(1900, [](int x, int y) { return seg(x, y, 1, 14, 12, 3) || seg(x, y, 3, 14, 14, 3) || seg(x, y, 12, 3, 14, 3); }, 1, 14);  // pencil
    cursor(1901, [](int x, int y) { return seg(x, y, 1, 14, 9, 6) || seg(x, y, 3, 14, 11, 6) || seg(x, y, 12, 1, 12, 5) || seg(x, y, 10, 3, 14, 3); }, 1, 14); // pencil with plus
    cursor(1902, [](int x, int y) { return (x >= 2 && x <= 10 && y >= 6 && y <= 14 && (x == 2 || x == 10 || y == 14)) || seg(x, y, 2, 6, 10, 6) || seg(x, y, 12, 8, 14, 12); }, 14, 13); // bucket
    cursor(1903, [](int x, int y) { return (x >= 2 && x <= 10 && y >= 6 && y <= 14 && (x == 2 || x == 10 || y == 14)) || seg(x, y, 2, 6, 10, 6) || seg(x, y, 13, 1, 13, 5) || seg(x, y, 11, 3, 15, 3); }, 6, 10); // bucket with plus
    cursor(1904, [](int x, int y) { return seg(x, y, 8, 1, 8, 15) || seg(x, y, 1, 8, 15, 8) || seg(x, y, 6, 3, 8, 1) || seg(x, y, 10, 3, 8, 1) || seg(x, y, 6, 13, 8, 15) || seg(x, y, 10, 13, 8, 15); }, 8, 8); // move
    cursor(1905, [](int x, int y) { return seg(x, y, 3, 3, 12, 12) || seg(x, y, 3, 12, 12, 3); }, 8, 8); // cross
    // The middle pixel is left out of the image, but its neighbours are set, so the grown mask
    // still covers it.
    cursor(1906, [](int x, int y) { return (seg(x, y, 7, 0, 7, 15) || seg(x, y, 0, 7, 15, 7)) && !(x == 7 && y == 7); }, 7, 7); // crosshair
    // The same lens and handle as the next cursor, with an upright stroke that turns the minus
    // into a plus. Both have the hot spot in the middle of the lens.
    cursor(1907, [](int x, int y) { return circ(x, y, 6, 6, 5) || seg(x, y, 10, 10, 15, 15) || seg(x, y, 4, 6, 8, 6) || seg(x, y, 6, 4, 6, 8); }, 6, 6); // zoom in
    cursor(1908, [](int x, int y) { return circ(x, y, 6, 6, 5) || seg(x, y, 10, 10, 15, 15) || seg(x, y, 4, 6, 8, 6); }, 6, 6); // zoom out
    // The line x + y = 15 runs from the lower left corner, which is also the hot spot, to the top
    // edge at (10, 5).
    cursor(1909, [](int x, int y) { return x >= 3 && x <= 12 && y >= 5 && y <= 12 && (x == 3 || x == 12 || y == 5 || y == 12 || x + y == 15); }, 3, 12); // eraser

    // Built-in props 'prop' 1400-1403 (identifier word 4 = 1..4).
    {
        Canvas hat(48, 28);
        hat.fill([](double x, double y) { return y >= 20 && y < 26 && std::pow((x - 24) / 23, 2) + std::pow((y - 23) / 3, 2) <= 1; }, dark);
        // The crown reaches one row into the brim so no gap shows, and the red band must come
        // after it to stay visible.
        hat.rect(12, 2, 36, 21, dark);
        hat.rect(12, 15, 36, 19, red);
        out("prop_1400.prp", propRecord(hat, 56, 42, 1, 0));
        Canvas glasses(40, 12);
        glasses.disc(10, 6, 6, black);
        glasses.disc(30, 6, 6, black);
        glasses.line(14, 4, 26, 4, 2, black);
        // The glints are painted after the lenses, and at alpha 0.8 a little black shows through.
        glasses.disc(8, 4, 1.5, rgb(180, 180, 255, 0.8));
        glasses.disc(28, 4, 1.5, rgb(180, 180, 255, 0.8));
        out("prop_1401.prp", propRecord(glasses, 60, 66, 2, 0));
        Canvas heart(32, 30);
        heart.fill([](double x, double y) {
            // v is negated because the heart curve expects up to be positive while the canvas
            // counts downward; without that the heart would stand on its head.
            double u = (x - 16) / 13, v = -(y - 13) / 13;
            return std::pow(u * u + v * v - 1, 3) - u * u * v * v * v <= 0;
        },
            red);
        out("prop_1402.prp", propRecord(heart, 64, 10, 3, 0));
        Canvas flower(36, 36);
        for (int i = 0; i < 6; ++i)
            flower.disc(18 + 9 * std::cos(i * M_PI / 3), 18 + 9 * std::sin(i * M_PI / 3), 7, rgb(250, 200, 230));
        // The petals stand 60 degrees apart and meet in the middle, so the yellow centre is
        // painted last to cover their inner ends.
        flower.disc(18, 18, 6, yellow);
        out("prop_1403.prp", propRecord(flower, 104, 50, 4, 0));
    }

    // 'snd ' 1400: a short two-note chime.
    out("snd_1400.wav", encodeWav(chime(11025, 0.6, { 660, 880 }), 11025));
    return ok;
}

bool writeBundle(std::string const& dir)
{
    bool ok = true;
    auto out = [&](std::string const& name, std::vector<uint8_t> const& bytes) { ok = writeFile(dir + "/" + name, bytes) && ok; };

    // The splash: a dusk sky over rolling hills with a rising smiley moon, 750 x 384 like a room.
    {
        Canvas c(750, 384);
        for (int y = 0; y < 384; ++y) {
            // Dividing by 383 brings t to exactly 1 in the last row, where the sky reaches (0.40,
            // 0.21, 0.45).
            double t = y / 383.0;
            c.rect(0, y, 750, y + 1, Rgba { 0.05 + 0.35 * t, 0.06 + 0.15 * t, 0.20 + 0.25 * t, 1 });
        }
        // Wrapped multiples place the stars in the top 220 rows. They come before the moon and the
        // hills, which hide those behind them.
        for (int i = 0; i < 90; ++i)
            c.disc((i * 397) % 750 + 0.5, (i * 151) % 220 + 0.5, 0.6 + (i % 4) * 0.3, rgb(255, 250, 220, 0.5 + (i % 3) * 0.2));
        drawFace(c, 520, 60, 120, 4, rgb(250, 225, 120));
        // The far hills' edge moves between 275 and 325. The darker near ones, between 312 and
        // 348, are painted second so that they overlap them.
        c.fill([](double x, double y) { return y > 300 + 25 * std::sin(x / 90.0); }, rgb(30, 70, 50));
        c.fill([](double x, double y) { return y > 330 + 18 * std::sin(x / 60.0 + 2); }, rgb(20, 50, 36));
        out("splash.png", encodePng(c));
    }

    // The generator and the header must be given the same rate, or the sound plays at another
    // pitch and length.
    out("cosmicl.wav", encodeWav(sweep(22050, 1.2), 22050));

    // Window widgets: 11 x 11 round buttons and their symbols.
    auto widget = [&](std::string const& name, Rgba fill) {
        Canvas c(11, 11);
        // A translucent rim, the coloured face and a small highlight up and to the left, in that
        // order. The corners outside the disc stay transparent.
        c.disc(5.5, 5.5, 5.5, rgb(0, 0, 0, 0.6));
        c.disc(5.5, 5.5, 4.6, fill);
        c.disc(4.3, 4.0, 1.6, rgb(255, 255, 255, 0.45));
        out(name + ".png", encodePng(c));
    };
    widget("widgred", rgb(230, 70, 60));
    widget("widgylw", rgb(240, 190, 50));
    widget("widggrn", rgb(90, 200, 80));
    widget("widggry", rgb(150, 150, 150));
    widget("widgdis", rgb(95, 95, 95));
    // The symbols are drawn on a clear canvas of the buttons' size and share their centre at 5.5,
    // so the two line up when laid over each other.
    auto symbol = [&](std::string const& name, auto&& draw) {
        Canvas c(11, 11);
        draw(c);
        out(name + ".png", encodePng(c));
    };
    Rgba ink = rgb(60, 20, 10, 0.85);
    symbol("widgcls", [&](Canvas& c) { c.line(3.5, 3.5, 7.5, 7.5, 1.3, ink); c.line(7.5, 3.5, 3.5, 7.5, 1.3, ink); });
    symbol("widgmin", [&](Canvas& c) { c.line(3, 5.5, 8, 5.5, 1.4, ink); });
    // The ink is translucent, so the crossing of the two strokes is blended twice and comes out
    // denser, about 0.98 against 0.85.
    symbol("widgmax", [&](Canvas& c) { c.line(3, 5.5, 8, 5.5, 1.4, ink); c.line(5.5, 3, 5.5, 8, 1.4, ink); });
    return ok;
}

}

// Returns 0 when the whole set was written, 1 when a file failed and 2 for wrong arguments, so a
// build can stop on any status but zero.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: resgen --assets DIR | --bundle DIR\n");
        return 2;
    }
    std::string mode = argv[1], dir = argv[2];
    if (mode == "--assets")
        return writeAssets(dir) ? 0 : 1;
    if (mode == "--bundle")
        return writeBundle(dir) ? 0 : 1;
    std::fprintf(stderr, "resgen: unknown mode %s\n", mode.c_str());
    return 2;
}
