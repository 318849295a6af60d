// Models in a served 3-D room: fetched from the room's web server, built with their materials and
// textures, drawn in the view; a library that is missing, slow or late, a missing or damaged
// model, and a room left while everything is pending.

#include "room3d/cw_models_load.h"

#include "chat/cw_connect.h"
#include "chat/cw_room3d.h"
#include "chat/cw_served_room.h"
#include "net/ca_cache.h"
#include "platform/event/event.h"
#include "platform/gl/agl.h"
#include "platform/memory/memory.h"
#include "room3d/cw_obj.h"
#include "support/demo_models.h"
#include "support/headless_screen.h"
#include "support/picture_files.h"

#include <png.h>

#include <string>

namespace {

using testsupport::Chunk;
using testsupport::CStr;
using testsupport::Le16;
using testsupport::LeF32;

// A 4 by 4 square facing the camera, textured by the library's "tex".
constexpr char kSquareOBJ[] = "mtllib m.mtl\n"
                              "v -2 -2 0\nv 2 -2 0\nv 2 2 0\nv -2 2 0\n"
                              "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                              "usemtl tex\n"
                              "f 1/1 2/2 3/3 4/4\n";
// A white diffuse colour leaves the texture's own blue to show. The name must match the usemtl
// line of the square.
constexpr char kSquareMTL[] = "newmtl tex\nKd 1 1 1\nmap_Kd blue.png\n";

std::string SolidPNG(uint8_t r, uint8_t g, uint8_t b)
{
    testsupport::PngSpec spec { 8, 8, PNG_COLOR_TYPE_RGB, 8, false, {}, {}, {} };
    // 64 pixels, for the 8 by 8 image, of three bytes each.
    for (int i = 0; i < 64; ++i)
        spec.rows.insert(spec.rows.end(), { r, g, b });
    std::vector<uint8_t> const png = testsupport::EncodePNG(spec);
    return std::string(png.begin(), png.end());
}

// The same square in 3DS, red by a material given in bytes.
std::string RedSquare3DS()
{
    // The count comes first, then x, y, z for each corner. The square lies in the file's xz plane,
    // 400 units on a side.
    std::string vertices = Le16(4);
    for (float v : { -200.f, 0.f, -200.f, 200.f, 0.f, -200.f, 200.f, 0.f, 200.f, -200.f, 0.f, 200.f })
        vertices += LeF32(v);
    std::string faces = Le16(2);
    // Each face is three corner indices and a word of flags, so eight words make two triangles.
    for (uint16_t i : { 0, 1, 2, 0, 0, 2, 3, 0 })
        faces += Le16(i);
    // The list of faces using the material is a chunk nested inside the face chunk, after the
    // faces: the material's name, a count of 2, then faces 0 and 1.
    std::string const mesh = Chunk(0x4110, vertices)
        + Chunk(0x4120, faces + Chunk(0x4130, CStr("red") + Le16(2) + Le16(0) + Le16(1)));
    // The colour strings are built from a list of bytes, since a C string would end at the first
    // zero. The material's name is what the mesh refers to.
    std::string const material = Chunk(0xAFFF,
        Chunk(0xA000, CStr("red")) + Chunk(0xA010, Chunk(0x0011, std::string { char(255), 0, 0 }))
            + Chunk(0xA020, Chunk(0x0011, std::string { char(255), 0, 0 })));
    return Chunk(0x4D4D, Chunk(0x3D3D, material + Chunk(0x4000, CStr("square") + Chunk(0x4100, mesh))));
}

class CwModelsRoomTest : public CwServedRoomFixture {
protected:
    void SetUp() override
    {
        CwServedRoomFixture::SetUp();
        CwObj_Install();
    }
    void TearDown() override
    {
        // The base closes down first, while the 3-D table and GL are still there for whatever it
        // releases. The table is then cleared so that later tests start without it.
        CwServedRoomFixture::TearDown();
        CwSet3DTable(nullptr);
        platform::GlShutdown();
    }
    // A 3-D room with the model at the middle of the view, 20 ahead, and a box off to the side.
    void Enter(std::string const& model, uint16_t id = 2)
    {
        // Served before the connection is opened, because entering the room asks for it.
        m_http.ServeFile("/media/r" + std::to_string(id) + ".rmd",
            "<roomdesc width=512 height=384>\r<atmosphere></atmosphere>\r<object src=" + model
                + " center=0,1.5,-20 model></object>\r<object center=30,1.5,-20 size=1,1,1 cube></object>\r"
                  "</roomdesc>\r");
        m_world.ServeRooms({ { 2, 512, 384, "Models", "r2.rmd", 2 }, { 3, 512, 384, "Other", "r3.rmd", 2 } });
        ASSERT_EQ(CwOpenConnection(m_window, ("brelm://" + m_world.Address() + "/").c_str()), noErr);
        // Waits for the context and the room's ready bit only. The model may still be loading,
        // which the tests with held replies rely on.
        ASSERT_TRUE(Run([&] { return (*m_record)->glContext != nullptr && ((*m_record)->roomReady & 1); }))
            << ::testing::PrintToString(LogLines(m_window));
    }
    CwObjRec* Model() const
    {
        // Walks only the top level, not the children of a model. The plain box has no URL and is
        // passed over; null means that the room has no model yet.
        for (CwObjRec* o = (*Room())->objects; o; o = o->next)
            if (o->modelURL[0])
                return o;
        return nullptr;
    }
    bool Settled()
    {
        // A model that arrives can ask for its library, and that for a texture, so the three
        // counts must all be zero at the same moment.
        return Run([&] { return gCaNumDwnlds == 0 && gCaNumPending == 0 && room3d::PendingModelRequests() == 0; });
    }
    // A frame drawn now; the pixel at the middle of the view.
    uint32_t Middle()
    {
        // Read before the frame is asked for, so that an earlier frame can't satisfy the wait.
        uint32_t const frames = (*m_record)->glFrames;
        chat::WantFrame3D(m_record);
        EXPECT_TRUE(Run([&] { return (*m_record)->glFrames > frames; }));
        // The 512 by 384 view covers 1024 by 768 screen pixels, so this is its middle.
        return HeadlessScreen::WindowPixel(m_window, 512, 384);
    }
};

// A pixel holds red, green and blue from bit 16 downwards. The bytes widen to int in the tests'
// sums, so 2 * R(p) + 20 can't wrap and a difference may be negative.
uint8_t R(uint32_t p) { return (p >> 16) & 0xFF; }
uint8_t G(uint32_t p) { return (p >> 8) & 0xFF; }
uint8_t B(uint32_t p) { return p & 0xFF; }

TEST_F(CwModelsRoomTest, AnObjWithItsLibraryAndTextureDrawsTextured)
{
    m_http.ServeFile("/media/m.obj", kSquareOBJ);
    m_http.ServeFile("/media/m.mtl", kSquareMTL);
    m_http.ServeFile("/media/blue.png", SolidPNG(0, 0, 255));
    Enter("m.obj");
    ASSERT_TRUE(Settled());
    CwObjRec* model = Model();
    ASSERT_NE(model, nullptr);
    // A display list other than 0 is the sign that the model was built.
    EXPECT_NE(model->displayList, 0u);
    EXPECT_EQ(model->materialPending, 0);
    // The box is that of the file's own vertices, -2 to 2, not moved to the object's place in the
    // room.
    EXPECT_EQ(model->box.min.x, -2);
    EXPECT_EQ(model->box.max.y, 2);
    EXPECT_EQ(model->halfExtents.x, 2);
    EXPECT_EQ(m_http.RequestCount("/media/blue.png"), 1u);
    uint32_t const p = Middle();
    // Blue is compared with the other channels rather than with a fixed value, so the test doesn't
    // depend on how brightly the square is lit.
    EXPECT_GT(B(p), 2 * R(p) + 20) << std::hex << p;
    EXPECT_GT(B(p), 2 * G(p) + 20) << std::hex << p;
    EXPECT_FALSE(LogHas("object")) << ::testing::PrintToString(LogLines(m_window));
}

TEST_F(CwModelsRoomTest, AMissingLibraryIsLoggedAndTheModelDrawsGrey)
{
    // The library is not served, so the request for it ends in a 404.
    m_http.ServeFile("/media/m.obj", kSquareOBJ);
    Enter("m.obj");
    ASSERT_TRUE(Settled());
    // "(message) Downloading material library", or without a message "Downloading object material library".
    EXPECT_TRUE(LogHas("ownloading") && LogHas("material library") && LogHas("404"))
        << ::testing::PrintToString(LogLines(m_window));
    ASSERT_NE(Model()->displayList, 0u);
    uint32_t const p = Middle();
    EXPECT_LE(std::abs(R(p) - B(p)), 2) << std::hex << p;
    EXPECT_LE(std::abs(G(p) - B(p)), 2) << std::hex << p;
    // Black also has equal channels, so the square must be bright enough to show that it was
    // drawn.
    EXPECT_GT(R(p), 20) << std::hex << p;
}

TEST_F(CwModelsRoomTest, ASlowLibraryParksTheModelWhileTheWindowGoesOnAndItsTimeRunsOut)
{
    m_http.ServeFile("/media/m.obj", kSquareOBJ);
    testsupport::HttpReplyRec held;
    held.body = kSquareMTL;
    // The request reaches the server and is counted, but no reply comes until ReleaseStalls.
    held.stallBeforeHeaders = true;
    m_http.Serve("/media/m.mtl", held);
    Enter("m.obj");
    // A request for the library means that the model's file has arrived and its mtllib line has
    // been read.
    ASSERT_TRUE(Run([&] { return m_http.RequestCount("/media/m.mtl") == 1; }));
    CwObjRec* model = Model();
    // Parked: the geometry is not built until the library is settled one way or the other.
    EXPECT_EQ(model->materialPending, 1);
    EXPECT_EQ(model->displayList, 0u);
    // The connection is served and frames are drawn meanwhile.
    uint32_t const frames = (*m_record)->glFrames;
    // Taken before the ping, so that growth shows an answer sent while the model is parked.
    size_t const pongs = m_world.Received().size();
    m_world.Send(testsupport::WorldCode("Ping"), {});
    chat::WantFrame3D(m_record);
    ASSERT_TRUE(Run([&] { return m_world.Received().size() > pongs && (*m_record)->glFrames > frames; }));
    EXPECT_EQ(model->materialPending, 1);
    // Ten seconds on, the model is built without its library.
    room3d::ExpireParkedModels(m_record, TickCount() + room3d::kMaterialWaitTicks + 1);
    // The time passed in is one tick beyond the limit, so the test need not wait for it. The model
    // is built within that call, as no event loop runs in between.
    EXPECT_EQ(model->materialPending, 0);
    EXPECT_NE(model->displayList, 0u);
    EXPECT_TRUE(LogHas("Downloading object material library"));
    EXPECT_EQ(room3d::PendingModelRequests(), 0u);
    // The library comes after all: nothing more happens to the model.
    GLuint const list = model->displayList;
    // Lets the held library through after the model has been built without it.
    m_http.ReleaseStalls();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(model->displayList, list);
    // The late library is not applied, so its texture is never asked for.
    EXPECT_EQ(m_http.RequestCount("/media/blue.png"), 0u);
}

TEST_F(CwModelsRoomTest, MissingAndDamagedModelsAreLoggedAndTheRoomGoesOn)
{
    struct {
        char const* file;
        std::string body; // Empty: not served.
        char const* log;
    } const cases[] = {
        { "none.obj", "", "ownloading object" },
        { "five.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3 1 2\n", "To many face values" },
        { "bad.obj", "v 0 0 0\nf 1 2 9\n", "Processing object" },
        { "bad.3ds", Chunk(0x4D4D, testsupport::ChunkWithLength(0x3D3D, 3, "")), "Processing object" },
    };
    bool first = true;
    uint16_t room = 2;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.file);
        // The log keeps the lines of earlier cases, and two cases share a message, so each counts
        // from where it starts.
        size_t const before = LogCount(c.log);
        if (!c.body.empty())
            m_http.ServeFile(std::string("/media/") + c.file, c.body);
        // Only the first case opens the connection; the later ones are sent a new room over it.
        if (first) {
            Enter(c.file);
            first = false;
        } else {
            // Another room with the next model.
            std::string const desc = std::string(c.file) + ".rmd";
            m_http.ServeFile("/media/" + desc,
                std::string("<roomdesc width=512 height=384>\r<object src=") + c.file
                    + " center=0,1.5,-20 model></object>\r<object center=30,1.5,-20 size=1,1,1 cube></object>\r"
                      "</roomdesc>\r");
            // Switches between 2 and 3 so that each room sent differs from the current one.
            room = room == 2 ? 3 : 2;
            m_world.SendRoom({ room, 512, 384, "Next", desc, 2 });
            // Model() may be null while the rooms change. Without this wait, Settled() could be
            // true of the room being left.
            ASSERT_TRUE(Run([&] { return Model() && std::string(Model()->modelURL) == c.file; }));
        }
        ASSERT_TRUE(Settled());
        // Exactly one more line: a failure is neither lost nor reported twice.
        EXPECT_EQ(LogCount(c.log), before + 1) << ::testing::PrintToString(LogLines(m_window));
        CwObjRec* model = Model();
        // A failed model stays in the room as an object, with nothing to draw and no partly built
        // children.
        EXPECT_EQ(model->displayList, 0u);
        EXPECT_EQ(model->firstChild, nullptr);
        // The room's box stands.
        CwObjRec* box = model->next ? model->next : (*Room())->objects;
        // The box may come before or after the model in the list. Were the model alone, the line
        // above would yield the model itself.
        ASSERT_NE(box, model);
        EXPECT_NE(box->displayList, 0u);
    }
}

TEST_F(CwModelsRoomTest, A3dsModelDrawsInItsColours)
{
    m_http.ServeFile("/media/sq.3ds", RedSquare3DS());
    Enter("sq.3ds");
    ASSERT_TRUE(Settled());
    CwObjRec* model = Model();
    ASSERT_NE(model->displayList, 0u);
    // The model takes the name of the object in the file.
    EXPECT_STREQ(model->name, "square");
    // The file's 200 becomes 2, a hundredth.
    EXPECT_FLOAT_EQ(model->box.max.x, 2);
    EXPECT_FLOAT_EQ(model->box.max.y, 2); // The file's z is up.
    uint32_t const p = Middle();
    EXPECT_GT(R(p), 2 * G(p) + 20) << std::hex << p;
    EXPECT_GT(R(p), 2 * B(p) + 20) << std::hex << p;
}

TEST_F(CwModelsRoomTest, ARoomLeftWithModelAndLibraryPendingTouchesNothing)
{
    for (char const* path : { "/media/m.obj", "/media/n.obj" }) {
        testsupport::HttpReplyRec held;
        held.body = kSquareOBJ;
        // m.obj is answered at once and goes on to wait for its library; n.obj is held, so its
        // model waits for the file itself.
        held.stallBeforeHeaders = std::string(path) == "/media/n.obj";
        m_http.Serve(path, held);
    }
    testsupport::HttpReplyRec heldLibrary;
    heldLibrary.body = kSquareMTL;
    heldLibrary.stallBeforeHeaders = true;
    m_http.Serve("/media/m.mtl", heldLibrary);
    // Served so that a request for it would succeed; the count at the end then shows that none was
    // made.
    m_http.ServeFile("/media/blue.png", SolidPNG(0, 0, 255));
    // Two models: one waits for its library, the other for its own file.
    m_http.ServeFile("/media/r2.rmd",
        "<roomdesc width=512 height=384>\r<object src=m.obj center=0,1.5,-20 model></object>\r"
        "<object src=n.obj center=5,1.5,-20 model></object>\r</roomdesc>\r");
    m_http.ServeFile("/media/r3.rmd", "<roomdesc width=512 height=384></roomdesc>\r");
    m_world.ServeRooms({ { 2, 512, 384, "Models", "r2.rmd", 2 }, { 3, 512, 384, "Other", "r3.rmd", 2 } });
    ASSERT_EQ(CwOpenConnection(m_window, ("brelm://" + m_world.Address() + "/").c_str()), noErr);
    // Both waits must have begun before the room is left, or one of the two cases would not be
    // tested.
    ASSERT_TRUE(Run([&] { return m_http.RequestCount("/media/m.mtl") == 1 && m_http.RequestCount("/media/n.obj") == 1; }));
    ASSERT_EQ(room3d::PendingModelRequests(), 2u);
    m_world.SendRoom({ 3, 512, 384, "Other", "r3.rmd", 2 });
    ASSERT_TRUE(Run([&] { return (*m_record)->roomID == 3 && ((*m_record)->roomReady & 1); }));
    // The objects are gone while their requests are still out, so the replies must find no way
    // back to them.
    EXPECT_EQ((*Room())->objects, nullptr);
    // The held replies now arrive for a room that no longer exists.
    m_http.ReleaseStalls();
    ASSERT_TRUE(Settled());
    EXPECT_EQ((*Room())->objects, nullptr);
    EXPECT_EQ(m_http.RequestCount("/media/blue.png"), 0u);
}

TEST_F(CwModelsRoomTest, SubObjectsHangBelowTheModelWhoseBoxAndTransparencyTheyWiden)
{
    for (testsupport::DemoFileRec const& f : testsupport::DemoModelFiles())
        m_http.ServeFile("/media/" + f.name, f.body);
    // The statue's gold half see-through.
    m_http.ServeFile("/media/statue.mtl", testsupport::DemoStatueMTL() + "\td 0.5\n");
    // The added d line applies to the last material named in the library, as MTL settings do.
    Enter("statue.obj");
    ASSERT_TRUE(Settled());
    CwObjRec* statue = Model();
    ASSERT_NE(statue->displayList, 0u);
    EXPECT_STREQ(statue->name, "plinth");
    // The file's first group becomes the model itself, and the next one its child.
    CwObjRec* top = statue->firstChild;
    ASSERT_NE(top, nullptr);
    EXPECT_STREQ(top->name, "top");
    EXPECT_EQ(top->parent, statue);
    EXPECT_EQ(top->next, nullptr);
    EXPECT_EQ(statue->lastChild, top);
    EXPECT_EQ(top->box.max.y, 1.5f);
    EXPECT_EQ(statue->box.max.y, 1.5f); // The plinth alone reaches -0.5.
    EXPECT_EQ(statue->box.min.y, -1.5f);
    // The middle of -1.5 and 1.5. The centre and half extents follow the widened box, not that of
    // the plinth alone.
    EXPECT_EQ(statue->centre.y, 0.0f);
    EXPECT_EQ(statue->halfExtents.y, 1.5f);
    EXPECT_EQ(top->transparent, 1);
    // Passed up from the child, so the model as a whole counts as see-through.
    EXPECT_EQ(statue->transparent, 1);
    EXPECT_EQ(m_http.RequestCount("/media/statue.png"), 1u);
}

}

namespace {

// A group whose faces change material twice: its second and third runs hang below it side by
// side, and the last of them covers the middle of the view.
constexpr char kRunsOBJ[] = "mtllib runs.mtl\n"
                            "v 5 0 0\nv 6 0 0\nv 6 1 0\n"
                            "v -2 -2 0\nv 2 -2 0\nv 2 2 0\nv -2 2 0\n"
                            "g side\nusemtl red\nf 1 2 3\n"
                            "g runs\nusemtl red\nf 1 2 3\nusemtl green\nf 1 2 3\nusemtl blue\nf 4 5 6 7\n";
// Three plain colours. The red and green triangles lie at x 5 to 6, away from the middle, so only
// the blue run can colour the pixel tested.
constexpr char kRunsMTL[] = "newmtl red\nKa 1 0 0\nKd 1 0 0\nnewmtl green\nKa 0 1 0\nKd 0 1 0\n"
                            "newmtl blue\nKa 0 0 1\nKd 0 0 1\n";

}

TEST_F(CwModelsRoomTest, EveryRunOfAGroupIsDrawnNotOnlyTheFirst)
{
    m_http.ServeFile("/media/runs.obj", kRunsOBJ);
    m_http.ServeFile("/media/runs.mtl", kRunsMTL);
    Enter("runs.obj");
    ASSERT_TRUE(Settled());
    CwObjRec* model = Model();
    ASSERT_NE(model, nullptr);
    // The group "side" is the model itself and "runs" its child, which holds its own first, red
    // run.
    CwObjRec* group = model->firstChild;
    ASSERT_NE(group, nullptr);
    ASSERT_NE(group->firstChild, nullptr);
    ASSERT_NE(group->firstChild->next, nullptr); // Two runs side by side below the group.
    // Blue here means that drawing went on to the second child of the group; stopping after the
    // first would leave the middle empty.
    uint32_t const p = Middle();
    EXPECT_GT(B(p), 2 * R(p) + 20) << std::hex << p;
    EXPECT_GT(B(p), 2 * G(p) + 20) << std::hex << p;
}

namespace {

// Whether some pixel of the view's middle row, from x0 to x1, is plainly blue.
bool BlueBetween(WindowRef window, int x0, int x1)
{
    // Every fourth pixel is enough, since the squares looked for are far wider than that.
    for (int x = x0; x < x1; x += 4) {
        uint32_t const p = HeadlessScreen::WindowPixel(window, x, 384);
        if (B(p) > 2 * R(p) + 20 && B(p) > 2 * G(p) + 20)
            return true;
    }
    return false;
}

}

// Two objects of one model: the file and its library come once, and both objects are built with
// them and drawn, whether the second asks while the first is queued, or while it downloads (for
// the first object, or for somebody else); a failure reaches both.
TEST_F(CwModelsRoomTest, ObjectsSharingAModelAreAllBuiltFromOneTransfer)
{
    struct {
        char const* file;
        bool together; // Both in the description; else the second is asked for once the file comes.
        bool foreign;  // The transfer was somebody else's before either object asked.
        int status;
    } const cases[] = {
        { "m.obj", true, false, 200 },
        { "slow.obj", false, false, 200 },
        { "away.obj", false, true, 200 },
        { "gone.obj", false, false, 404 },
    };
    uint16_t room = 2;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.file);
        // Request counts start again for each case, while the connection and the files already
        // fetched stay.
        m_http.ClearLog();
        std::string const name = c.file;
        testsupport::HttpReplyRec model;
        model.status = c.status;
        model.body = c.status == 200 ? kSquareOBJ : "gone";
        // Held back in the later cases, so that the second object can ask while the transfer is
        // still running.
        model.stallBeforeHeaders = !c.together;
        m_http.Serve("/media/" + name, model);
        m_http.ServeFile("/media/m.mtl", kSquareMTL);
        m_http.ServeFile("/media/blue.png", SolidPNG(0, 0, 255));
        size_t const failures = LogCount("ownloading object");
        // One object stands 4 to the left and the other 4 to the right, so each half of the view
        // shows one of them.
        std::string const object = "<object src=" + name + " center=-4,1.5,-20 model></object>\r";
        // This case has to come first: it opens the connection over which the others are sent
        // their rooms.
        if (c.together) {
            std::string const other = "<object src=" + name + " center=4,1.5,-20 model></object>\r";
            m_http.ServeFile("/media/r2.rmd", "<roomdesc width=512 height=384>\r" + object + other + "</roomdesc>\r");
            m_world.ServeRooms({ { 2, 512, 384, "Models", "r2.rmd", 2 }, { 3, 512, 384, "Other", "r3.rmd", 2 } });
            ASSERT_EQ(CwOpenConnection(m_window, ("brelm://" + m_world.Address() + "/").c_str()), noErr);
        } else {
            if (c.foreign) {
                // Starts the transfer with no object attached. The wait for its request makes sure
                // that it is running before the room's object asks for the same file.
                ASSERT_EQ(CaOpen(kDlRoomContent, m_http.Url("/media/" + name).c_str(), nullptr, nullptr, nullptr, nullptr,
                              0, nullptr, nullptr, false, false),
                    noErr);
                ASSERT_TRUE(Run([&] { return m_http.RequestCount("/media/" + name) == 1; }));
            }
            std::string const desc = name + ".rmd";
            m_http.ServeFile("/media/" + desc, "<roomdesc width=512 height=384>\r" + object + "</roomdesc>\r");
            room = room == 2 ? 3 : 2;
            m_world.SendRoom({ room, 512, 384, "Next", desc, 2 });
            // The new room's model is in place and the server has seen one request, so in the
            // foreign case the object has joined the running transfer.
            ASSERT_TRUE(Run([&] {
                return Model() && std::string(Model()->modelURL) == name && m_http.RequestCount("/media/" + name) == 1;
            }));
            // As the description's reader places an object and asks for its model.
            auto* second = reinterpret_cast<CwObjRec*>(NewPtrClear(sizeof(CwObjRec)));
            // The record comes zeroed, so only the URL and the position need setting. The room's
            // list then holds it, and the test does not free it.
            ASSERT_NE(second, nullptr);
            std::snprintf(second->modelURL, sizeof second->modelURL, "%s", name.c_str());
            second->position = { 4, 1.5f, -20 };
            (void)CwObj_Add((*m_record)->room, second); // Always 0.
            // Joining a running transfer reports success, even for the file that will end in a
            // 404; that failure comes later, through the log.
            EXPECT_EQ(CwObj_ImportObject(m_record, second), noErr);
            m_http.ReleaseStalls();
        }
        ASSERT_TRUE(Run([&] { return (*m_record)->glContext != nullptr && ((*m_record)->roomReady & 1); }));
        ASSERT_TRUE(Settled());
        EXPECT_EQ(m_http.RequestCount("/media/" + name), 1u);
        int built = 0;
        for (CwObjRec* o = (*Room())->objects; o; o = o->next)
            built += o->modelURL[0] && o->displayList != 0;
        if (c.status != 200) {
            EXPECT_EQ(built, 0);
            // One line for each waiting object, though there was a single transfer.
            EXPECT_EQ(LogCount("ownloading object"), failures + 2) << ::testing::PrintToString(LogLines(m_window));
            continue;
        }
        EXPECT_EQ(built, 2) << ::testing::PrintToString(LogLines(m_window));
        // The later cases ask for no library, as the one fetched in the first case is still held.
        EXPECT_EQ(m_http.RequestCount("/media/m.mtl"), c.together ? 1u : 0u);
        (void)Middle();
        EXPECT_TRUE(BlueBetween(m_window, 0, 512)) << "left";
        EXPECT_TRUE(BlueBetween(m_window, 512, 1024)) << "right";
        EXPECT_EQ(LogCount("ownloading object"), failures) << ::testing::PrintToString(LogLines(m_window));
    }
}
