// Boxes, the render walk, the texture size rule and pixel assembly, without a network.

#include "room3d/cw_obj.h"

#include "platform/gl/agl.h"
#include "platform/memory/memory.h"
#include "props/image_object.h"
#include "support/picture_files.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

TEST(CwObj, ABoxOfTwoFourTwoRepeatsItsTextureTwiceAcrossAndFourTimesUp)
{
    auto faces = room3d::CubeFaces(CwVectorRec { 2, 4, 2 }, 1, 1);
    ASSERT_EQ(faces.size(), 6u);
    float maxS = 0, maxT = 0;
    float const normals[6][3] = { { 0, 0, -1 }, { -1, 0, 0 }, { 0, 0, 1 }, { 1, 0, 0 }, { 0, -1, 0 }, { 0, 1, 0 } };
    for (size_t f = 0; f < 6; ++f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(std::memcmp(faces[f].normal, normals[f], sizeof normals[f]), 0);
        for (auto const& v : faces[f].v) {
            // Every corner on the box around the origin.
            EXPECT_EQ(std::fabs(v.x), 1);
            EXPECT_EQ(std::fabs(v.y), 2);
            EXPECT_EQ(std::fabs(v.z), 1);
            if (f < 4) {
                maxS = std::max(maxS, v.s);
                maxT = std::max(maxT, v.t);
            }
        }
    }
    EXPECT_EQ(maxS, 2);
    EXPECT_EQ(maxT, 4);
    // Tiles of 2 halve the repeats; tiles of 0 or not finite count as 1.
    EXPECT_EQ(room3d::CubeFaces(CwVectorRec { 2, 4, 2 }, 2, 2)[0].v[2].t, 2);
    for (float bad : { 0.0f, NAN, INFINITY }) {
        auto f = room3d::CubeFaces(CwVectorRec { 2, 4, 2 }, bad, bad);
        EXPECT_EQ(f[0].v[2].s, 2);
        EXPECT_EQ(f[0].v[2].t, 4);
    }
}

std::vector<GLuint> g_called;

CwObjRec MakeObject(GLuint list, uint8_t transparent, float z)
{
    CwObjRec o {};
    o.displayList = list;
    o.transparent = transparent;
    o.position = { 0, 0, z };
    o.box = { { -1, -1, -1 }, { 1, 1, 1 } };
    return o;
}

TEST(CwObj, TransparentObjectsAreDrawnFarToNear)
{
    room3d::gCallList = [](GLuint list) { g_called.push_back(list); };
    room3d::gRenderCamera = { 0, 0, 0 };
    // Boxes one unit deep: their nearest faces at 10, 30, 20 and 10 again.
    CwObjRec a = MakeObject(10, 1, 11), b = MakeObject(30, 1, 31), c = MakeObject(20, 1, 21);
    CwObjRec d = MakeObject(11, 1, 11), opaque = MakeObject(5, 0, 3);
    CwObjRec* objects[] = { &a, &b, &opaque, &c, &d };
    for (size_t i = 0; i + 1 < std::size(objects); ++i) {
        objects[i]->next = objects[i + 1];
        objects[i + 1]->previous = objects[i];
    }
    CwObjRec* far = nullptr;
    g_called.clear();
    CwObj_Render(&a, nullptr, 1, true, false, &far);
    EXPECT_EQ(g_called, std::vector<GLuint>({ 5 })); // The opaque one at once.
    EXPECT_EQ(a.distance, 10);
    g_called.clear();
    CwObj_Render(far, nullptr, 0, false, true, nullptr);
    // Equal distances: the later one (d) first.
    EXPECT_EQ(g_called, std::vector<GLuint>({ 30, 20, 11, 10 }));
    for (CwObjRec* o : objects)
        EXPECT_EQ(o->nextTransparent, nullptr);
    // Without follow the walk stops after the first object.
    g_called.clear();
    CwObj_Render(&opaque, nullptr, 1, false, false, nullptr);
    EXPECT_EQ(g_called, std::vector<GLuint>({ 5 }));
    room3d::gCallList = nullptr;
}

TEST(CwObj, TextureSizes)
{
    struct Case {
        int32_t w, h, outW, outH;
    };
    Case const cases[] = {
        { 1024, 768, 512, 256 }, { 300, 200, 300, 200 }, { 512, 513, 511, 512 }, { 600, 600, 512, 512 },
        { 512, 512, 512, 512 }, { 1200, 600, 512, 256 }, { 600, 1200, 256, 512 }, { 30000, 1, 512, 1 },
        { 1024, 512, 512, 256 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        int32_t w = 0, h = 0;
        room3d::TextureSize(c.w, c.h, &w, &h);
        EXPECT_EQ(w, c.outW);
        EXPECT_EQ(h, c.outH);
    }
}

Handle HandleOf(std::vector<uint8_t> const& bytes)
{
    Handle h = NewHandle(Size(bytes.size()));
    std::memcpy(*h, bytes.data(), bytes.size());
    return h;
}

// A w × h RGBA PNG whose pixel (x, y) is (x, y, 7, alpha).
std::vector<uint8_t> Png(int w, int h, uint8_t alpha)
{
    testsupport::PngSpec spec { w, h, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, {}, {}, {} };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            spec.rows.insert(spec.rows.end(), { uint8_t(x), uint8_t(y), 7, alpha });
    return testsupport::EncodePNG(spec);
}

struct World {
    GWorldPtr w = nullptr;
    ~World()
    {
        if (w)
            DisposeGWorld(w);
    }
};

TEST(CwObj, PicturesBecomeRowsBottomFirstWithAlphaFromEitherPicture)
{
    World colour, alpha;
    Handle data = HandleOf(Png(3, 2, 255));
    ASSERT_EQ(room3d::DecodeTexturePicture(data, &colour.w), noErr);
    DisposeHandle(data);
    std::vector<uint8_t> rgba;
    int32_t w = 0, h = 0;
    bool hasAlpha = true;
    room3d::AssembleRGBA(colour.w, nullptr, &rgba, &w, &h, &hasAlpha);
    ASSERT_EQ(w, 3);
    ASSERT_EQ(h, 2);
    EXPECT_FALSE(hasAlpha);
    // The picture's top row (y 0) is GL's last row.
    EXPECT_EQ(std::vector<uint8_t>(rgba.begin() + 12, rgba.begin() + 16), std::vector<uint8_t>({ 0, 0, 7, 255 }));
    EXPECT_EQ(std::vector<uint8_t>(rgba.begin(), rgba.begin() + 4), std::vector<uint8_t>({ 0, 1, 7, 255 }));

    // An alpha picture of another size is sampled at the colour's: its red is the alpha.
    data = HandleOf(Png(6, 4, 255));
    ASSERT_EQ(room3d::DecodeTexturePicture(data, &alpha.w), noErr);
    DisposeHandle(data);
    room3d::AssembleRGBA(colour.w, alpha.w, &rgba, &w, &h, &hasAlpha);
    EXPECT_EQ(w, 3);
    EXPECT_TRUE(hasAlpha); // Red 0 and 2 and 4.
    EXPECT_EQ(rgba[size_t(4 * 4 + 3)], 2); // GL row 1 (the top), x 1: alpha picture x 2.

    // Only the alpha picture: grey.
    room3d::AssembleRGBA(nullptr, alpha.w, &rgba, &w, &h, &hasAlpha);
    EXPECT_EQ(w, 6);
    EXPECT_EQ(rgba[0], 128);

    // Unknown data and a PNG cut short decode to nothing.
    std::vector<uint8_t> png = Png(3, 2, 255);
    for (std::vector<uint8_t> bad : { std::vector<uint8_t>(100, 'x'), std::vector<uint8_t>(png.begin(), png.begin() + 40) }) {
        World none;
        data = HandleOf(bad);
        EXPECT_NE(room3d::DecodeTexturePicture(data, &none.w), noErr);
        EXPECT_EQ(none.w, nullptr);
        DisposeHandle(data);
    }
}

TEST(CwObj, ALargePictureIsScaledToTheTextureSizeKeepingItsAlpha)
{
    World small;
    Handle data = HandleOf(Png(1024, 768, 100));
    ASSERT_EQ(room3d::DecodeTexturePicture(data, &small.w), noErr);
    DisposeHandle(data);
    Rect r;
    GetPortBounds(small.w, &r);
    EXPECT_EQ(r.right, 512);
    EXPECT_EQ(r.bottom, 256);
    std::vector<uint8_t> rgba;
    int32_t w = 0, h = 0;
    bool hasAlpha = false;
    room3d::AssembleRGBA(small.w, nullptr, &rgba, &w, &h, &hasAlpha);
    EXPECT_TRUE(hasAlpha);
    EXPECT_EQ(rgba[3], 100);
}

}
