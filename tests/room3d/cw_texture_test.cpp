// Textures fetched from a loopback web server through the real download cache: one entry and one
// download per name, the size rule, both arrival orders, bad files, and entries held by other
// rooms or dropped while their pictures are on the way.

#include "room3d/cw_obj.h"

#include "chat/cw_served_room.h"
#include "chat/cw_connect.h"
#include "chat/cw_room3d.h"
#include "net/ca_cache.h"
#include "platform/gl/agl.h"
#include "platform/memory/memory.h"
#include "support/picture_files.h"

#include <GL/glu.h>
#include <png.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A w × h RGBA PNG whose pixel (x, y) is (x, y, blue, alpha).
std::string Png(int w, int h, uint8_t blue = 7, uint8_t alpha = 255)
{
    // Coordinates are cut to 8 bits, so in pictures wider or taller than 256 the values repeat: x
    // 300 gives red 44.
    testsupport::PngSpec spec { w, h, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, {}, {}, {} };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            spec.rows.insert(spec.rows.end(), { uint8_t(x), uint8_t(y), blue, alpha });
    std::vector<uint8_t> bytes = testsupport::EncodePNG(spec);
    return std::string(bytes.begin(), bytes.end());
}

// Loads textures straight into the window's record, mostly without entering a room. Load takes a
// hold on an entry, Arrived waits for its picture and Texels reads back what GL was given.
// TearDown gives back the holds still in m_held, so a test that releases one itself must also take
// it out of there.
class CwTextureTest : public CwServedRoomFixture {
protected:
    void SetUp() override
    {
        CwServedRoomFixture::SetUp();
        CwObj_Install();
        // No room sets the base address in most of these tests, so plain names such as wood.png
        // are resolved against this one.
        std::snprintf((*m_record)->mediaBaseURL, sizeof (*m_record)->mediaBaseURL, "%s",
            m_http.Url("/media/").c_str());
    }
    void TearDown() override
    {
        // Holds the test kept.
        for (CwTextureRec* t : m_held)
            CwObj_ReleaseTexture(t);
        CwServedRoomFixture::TearDown();
        CwSet3DTable(nullptr);
        platform::GlShutdown();
    }

    // Returns before the picture has come. Loading a name twice puts the same pointer in m_held
    // twice, one for each hold, which matches the two releases needed.
    CwTextureRec* Load(char const* name, char const* alpha = nullptr)
    {
        CwTextureRec* t = nullptr;
        EXPECT_EQ(cwObj_LoadTextureURL(m_record, name, alpha, &t), noErr);
        m_held.push_back(t);
        return t;
    }
    // Waits for the decoded picture, which a bad file never yields; tests of those wait on the log
    // or on colourLoaded instead.
    bool Arrived(CwTextureRec* t, bool alpha = false)
    {
        return Run([&] { return alpha ? t->alphaMap != nullptr : t->colourMap != nullptr; });
    }
    // Compares addresses only and does not read through t, so it may be asked about an entry that
    // has been freed.
    static bool Alive(CwTextureRec* t)
    {
        for (CwTextureRec* e = CwTextureList; e; e = e->next)
            if (e == t)
                return true;
        return false;
    }
    // Level 0 of the texture as GL holds it.
    static std::vector<uint8_t> Texels(CwTextureRec* t, int* w, int* h)
    {
        // Leaves the root context current. EXPECT is used because ASSERT can't return from a
        // function that has a result.
        EXPECT_TRUE(platform::GlMakeRootCurrent());
        glBindTexture(GL_TEXTURE_2D, t->glName);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, h);
        std::vector<uint8_t> texels(size_t(*w) * size_t(*h) * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return texels;
    }

    // One element for each hold taken by Load, repeats included.
    std::vector<CwTextureRec*> m_held;
};

TEST_F(CwTextureTest, TwoUsersOfANameShareOneEntryAndOneDownload)
{
    m_http.ServeFile("/media/wood.png", Png(4, 4));
    CwTextureRec* a = Load("wood.png");
    CwTextureRec* b = Load("wood.png");
    EXPECT_EQ(a, b);
    // One hold for each Load, though there is one entry.
    EXPECT_EQ(a->useCount, 2u);
    ASSERT_TRUE(Arrived(a));
    EXPECT_EQ(m_http.RequestCount("/media/wood.png"), 1u);
    EXPECT_NE(a->glName, 0u);
    EXPECT_TRUE(a->colourLoaded);
    int w = 0, h = 0;
    std::vector<uint8_t> texels = Texels(a, &w, &h);
    ASSERT_EQ(w, 4);
    // GL's first row is the picture's last: (0, 3, 7, 255).
    EXPECT_EQ(std::vector<uint8_t>(texels.begin(), texels.begin() + 4), std::vector<uint8_t>({ 0, 3, 7, 255 }));

    // A name that is a URL is fetched from there.
    m_http.ServeFile("/elsewhere/t.png", Png(2, 2));
    // The media base address is not put in front of a full URL.
    CwTextureRec* c = Load(m_http.Url("/elsewhere/t.png").c_str());
    ASSERT_TRUE(Arrived(c));
    EXPECT_EQ(m_http.RequestCount("/elsewhere/t.png"), 1u);
    EXPECT_EQ(std::string(c->colourURL), m_http.Url("/elsewhere/t.png"));
}

TEST_F(CwTextureTest, PicturesAreBroughtToTheTextureSize)
{
    struct Case {
        int w, h, outW, outH;
    };
    // 300 × 200 fits and stays as it is. 1024 × 768 becomes 512 × 256, not 512 × 384, so the shape
    // may change; 512 × 513 is one row too tall and loses one from each side.
    Case const cases[] = { { 1024, 768, 512, 256 }, { 300, 200, 300, 200 }, { 512, 513, 511, 512 },
        { 1200, 600, 512, 256 } };
    for (Case const& c : cases) {
        // A name for each size, so no case is answered with an earlier case's entry or cached
        // file.
        std::string name = "p" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".png";
        SCOPED_TRACE(name);
        m_http.ServeFile("/media/" + name, Png(c.w, c.h));
        CwTextureRec* t = Load(name.c_str());
        ASSERT_TRUE(Arrived(t));
        Rect r;
        GetPortBounds(t->colourMap, &r);
        EXPECT_EQ(r.right, c.outW);
        EXPECT_EQ(r.bottom, c.outH);
    }
}

TEST_F(CwTextureTest, AlphaBeforeOrAfterColourGivesTheSameTexels)
{
    std::vector<uint8_t> results[2];
    for (int order = 0; order < 2; ++order) {
        SCOPED_TRACE(order == 0 ? "colour first" : "alpha first");
        // Separate names for each round, so the second can't be served from the first one's
        // downloads and the order stays as arranged.
        std::string const colour = "c" + std::to_string(order) + ".png";
        std::string const alpha = "a" + std::to_string(order) + ".png";
        testsupport::HttpReplyRec held;
        // This is the colour picture's reply. It stalls only in the second round; in the first the
        // alpha picture stalls instead.
        held.body = Png(4, 2, 9);
        held.stallBeforeHeaders = true;
        testsupport::HttpReplyRec alphaReply;
        alphaReply.body = Png(8, 4, 0); // Another size: sampled at the colour's.
        if (order == 0) {
            held.stallBeforeHeaders = false;
            alphaReply.stallBeforeHeaders = true;
        }
        m_http.Serve("/media/" + colour, held);
        m_http.Serve("/media/" + alpha, alphaReply);
        CwTextureRec* t = Load(colour.c_str(), alpha.c_str());
        EXPECT_TRUE(t->hasAlpha);
        // Waits for the picture that was let through before releasing the other, which fixes the
        // order of arrival.
        ASSERT_TRUE(Arrived(t, order == 1));
        m_http.ReleaseStalls();
        ASSERT_TRUE(Arrived(t, order == 0));
        int w = 0, h = 0;
        // Read with no further wait: once the second map is set, the combined texels must already
        // be in GL.
        results[order] = Texels(t, &w, &h);
        EXPECT_EQ(w, 4);
        EXPECT_EQ(h, 2);
        // The alpha picture's red at the colour's x 1 of the bottom row: its x 2.
        EXPECT_EQ(results[order][4 + 3], 2);
        // Blue still comes from the colour picture (9); the alpha picture's blue is 0.
        EXPECT_EQ(results[order][4 + 2], 9);
    }
    EXPECT_EQ(results[0], results[1]);
}

TEST_F(CwTextureTest, BadFilesAreLoggedAndUploadNothing)
{
    m_http.ServeFile("/media/junk.png", std::string(200, 'j'));
    CwTextureRec* junk = Load("junk.png");
    // The log gives the full URL, not the short name that was loaded.
    EXPECT_TRUE(Run([&] { return LogHas("Object texture " + m_http.Url("/media/junk.png") + " unknown file type"); }));
    EXPECT_EQ(junk->colourMap, nullptr);
    CwTextureRec* gone = Load("missing.png");
    EXPECT_TRUE(Run([&] { return LogHas("Downloading object texture (" + m_http.Url("/media/missing.png") + ")"); }));
    EXPECT_EQ(gone->colourMap, nullptr);
    // A PNG cut short: nothing kept, nothing uploaded.
    std::string png = Png(8, 8);
    // 60 bytes take in the 8-byte signature and the 25-byte header chunk, so the file is still
    // recognised as a PNG but ends too early.
    m_http.ServeFile("/media/cut.png", png.substr(0, 60));
    CwTextureRec* cut = Load("cut.png");
    // colourLoaded is set even when decoding fails, so it tells that the file has been dealt with;
    // colourMap tells whether there is a picture.
    EXPECT_TRUE(Run([&] { return cut->colourLoaded != 0; }));
    EXPECT_EQ(cut->colourMap, nullptr);
}

TEST_F(CwTextureTest, ARevalidatedPictureIsUploadedAgain)
{
    // Blue 7, then a newer file with blue 99 under the same name.
    m_http.ServeFile("/media/wall.png", Png(4, 4, 7), 1700000000);
    CwTextureRec* first = Load("wall.png");
    ASSERT_TRUE(Arrived(first));
    // With its only hold gone the entry leaves the list, so the second Load has to make a new one;
    // only the download cache still knows the file.
    CwObj_ReleaseTexture(first);
    m_held.clear();
    ASSERT_EQ(CwTextureList, nullptr);
    m_http.ServeFile("/media/wall.png", Png(4, 4, 99), 1800000000);
    // Makes the cache ask the server again, which is the second request counted below.
    CaMarkDirty(m_http.Url("/media/wall.png").c_str());
    CwTextureRec* t = Load("wall.png");
    int w = 0, h = 0;
    // The cached picture with blue 7 may be shown first, so a set colourMap is not enough. The
    // texel is read only once no download is running, and the wait goes on until the newer blue is
    // there.
    ASSERT_TRUE(Run([&] {
        if (!t->colourMap || gCaNumDwnlds != 0)
            return false;
        return Texels(t, &w, &h)[2] == 99;
    })) << "the newer picture's blue";
    EXPECT_EQ(m_http.RequestCount("/media/wall.png"), 2u);
}

TEST_F(CwTextureTest, AnEntryDroppedWhileItsPictureIsOnTheWayIsNotTouchedByIt)
{
    testsupport::HttpReplyRec slow;
    slow.body = Png(4, 4);
    slow.stallBeforeHeaders = true;
    m_http.Serve("/media/late.png", slow);
    CwTextureRec* t = nullptr;
    // Not through Load: the test drops this hold itself, and TearDown must not release it again.
    ASSERT_EQ(cwObj_LoadTextureURL(m_record, "late.png", nullptr, &t), noErr);
    // The request has reached the server, so the release below falls in the middle of the
    // download.
    ASSERT_TRUE(Run([&] { return m_http.RequestCount("/media/late.png") == 1; }));
    CwObj_ReleaseTexture(t); // The room changed: its only hold goes.
    EXPECT_EQ(CwTextureList, nullptr);
    // The reply now comes in for an entry that is gone. t must not be used from here on; an empty
    // list shows that the late picture did not bring the entry back.
    m_http.ReleaseStalls();
    Run([] { return gCaNumDwnlds == 0; });
    EXPECT_EQ(CwTextureList, nullptr);
}

TEST_F(CwTextureTest, ARoomChangeKeepsTheTexturesOtherRoomsHold)
{
    m_http.ServeFile("/media/shared.png", Png(2, 2));
    // Cleared memory, so the links and the texture start out null. The room takes the object over
    // with CwObj_Add, and mine is not read after CwObj_ClearAll.
    CwObjRec* mine = reinterpret_cast<CwObjRec*>(NewPtrClear(sizeof(CwObjRec)));
    std::strcpy(mine->textureName, "shared.png");
    ASSERT_EQ(CwObj_Add((*m_record)->room, mine), noErr);
    ASSERT_EQ(chat::LoadTexture3D(m_record, mine), noErr);
    CwTextureRec* other = Load("shared.png"); // Another window's room holds it too.
    ASSERT_EQ(mine->texture, other);
    ASSERT_TRUE(Arrived(other));
    {
        // The window's GL lock is held just for the clearing; the block ends it before the checks.
        platform::SemaphoreLock lock((*m_record)->glMutex);
        CwObj_ClearAll((*m_record)->room);
    }
    EXPECT_EQ((*Room())->objects, nullptr);
    ASSERT_TRUE(Alive(other));
    // Two holds less the cleared object's one.
    EXPECT_EQ(other->useCount, 1u);
    ASSERT_TRUE(platform::GlMakeRootCurrent());
    EXPECT_TRUE(glIsTexture(other->glName));
    // Copied first, as the entry can't be read after its last release.
    GLuint const name = other->glName;
    CwObj_ReleaseTexture(other);
    m_held.clear();
    EXPECT_FALSE(Alive(other));
    EXPECT_FALSE(glIsTexture(name));
}


TEST_F(CwTextureTest, AServedRoomShownIn3DDrawsItsBoxTexturedUntilTheRoomChanges)
{
    testsupport::PngSpec spec { 8, 8, PNG_COLOR_TYPE_RGB, 8, false, {}, {}, {} };
    for (int i = 0; i < 64; ++i)
        spec.rows.insert(spec.rows.end(), { 255, 0, 0 });
    std::vector<uint8_t> red = testsupport::EncodePNG(spec);
    m_http.ServeFile("/media/box.png", std::string(red.begin(), red.end()), 1700000000);
    // The box reaches from z -5 to -3, straight ahead of a viewer at the origin looking along -z.
    m_http.ServeFile("/media/box.rmd",
        "<roomdesc width=512 height=384>\r<object texture=box.png center=0,0,-4 size=2,2,2 cube></object>\r</roomdesc>\r",
        1700000000);
    m_world.ServeRooms({ { 1, 512, 384, "Box", "box.rmd", 2 }, { 2, 512, 384, "Plain", "gone.rmd", 0 } });
    ASSERT_EQ(CwOpenConnection(m_window, ("brelm://" + m_world.Address() + "/").c_str()), noErr);
    ASSERT_TRUE(Run([&] {
        CwObjRec* o = (*Room())->objects;
        return o && o->texture && o->texture->colourMap;
    })) << ::testing::PrintToString(LogLines(m_window));
    // The room is shown in 3-D: the window has its context.
    auto context = static_cast<AGLContext>((*m_record)->glContext);
    ASSERT_NE(context, nullptr);
    CwObjRec* box = (*Room())->objects;
    EXPECT_NE(box->displayList, 0u);
    // Both names are kept for the end of the test, when the box they are read from has been freed.
    GLuint const list = box->displayList;
    GLuint const texture = box->texture->glName;

    // One frame as the 3-D view draws a textured object.
    ASSERT_TRUE(aglSetCurrentContext(context));
    Rect port;
    GetPortBounds(GetWindowPort(m_window), &port);
    glViewport(0, 0, port.right - port.left, port.bottom - port.top);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // At the front face, 3 away, the view reaches 3 × tan 22.5° = 1.24 up and down. The face
    // reaches 1, so it covers the window's centre with black around it.
    gluPerspective(45, double(port.right - port.left) / (port.bottom - port.top), 0.1, 100);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // The list holds the box around its own origin, so its position is applied here.
    glTranslatef(box->position.x, box->position.y, box->position.z);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    // White leaves the texture's colours unchanged, so the centre can be compared with exact red.
    glColor4f(1, 1, 1, 1);
    glCallList(list);
    glDisable(GL_TEXTURE_2D);
    aglSwapBuffers(context);
    uint32_t centre = HeadlessScreen::WindowPixel(m_window, int16_t((port.right - port.left) / 2),
        int16_t((port.bottom - port.top) / 2));
    EXPECT_EQ(centre, HeadlessScreen::Rgb(255, 0, 0));

    // The next room frees the box, its list and, with its last hold, the texture, even when its
    // own description never comes.
    m_world.SendRoom({ 2, 512, 384, "Plain", "gone.rmd", 0 });
    ASSERT_TRUE(Run([&] { return (*Room())->objects == nullptr && CwTextureList == nullptr; }));
    // The missing description's answer comes in before the window goes.
    ASSERT_TRUE(Run([&] { return m_http.RequestCount("/media/gone.rmd") > 0 && gCaNumDwnlds == 0 && gCaNumPending == 0; }));
    // The 2-D room took the view down.
    EXPECT_EQ((*m_record)->glContext, nullptr);
    // The window's context is gone, so the names are looked up in the root one.
    ASSERT_TRUE(platform::GlMakeRootCurrent());
    EXPECT_FALSE(glIsList(list));
    EXPECT_FALSE(glIsTexture(texture));
}
}
