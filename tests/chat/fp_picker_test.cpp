// The face picker on the headless screen, connected to the test world: opening from the chat
// window's button, the faces tinted with the saved colour, face clicks, a drag over the colour bar
// (pixels at every step, one colour sent), the cursor, the position and closing.

#include "chat/cw_fixture.h"

#include "chat/fp_picker.h"
#include "platform/cursor/cursor.h"
#include "platform/control/control.h"
#include "platform/qd/qd.h"
#include "platform/resource/resource.h"
#include "props/image_object.h"
#include "shell/ma_prefs.h"
#include "support/pixels.h"

#include <memory>
#include <string>

namespace {

using testsupport::WorldCode;

uint32_t BE(std::vector<uint8_t> const& p, size_t n)
{
    uint32_t v = 0;
    for (size_t i = 0; i < n && i < p.size(); ++i)
        v = (v << 8) | p[i];
    return v;
}

class FpPickerTest : public CwFixture {
protected:
    void SetUp() override
    {
        CwFixture::SetUp();
        maPrefs = new PrefsCls();
        maPrefs->settings.faceColor = 0x2080C0;
        maPrefs->settings.facePickerPos = Point { 300, 600 };
        m_chat = Open();
        ASSERT_NE(m_chat, nullptr);
        Pump();
        ASSERT_TRUE(m_world.ok());
        ASSERT_EQ(Connect(m_chat, m_world, true), noErr);
        // The palette as drawn, through the real decoder: what every pixel should show.
        Handle res = GetResource(FourCC("PICT"), kFpPictureID);
        ASSERT_NE(res, nullptr);
        m_palette = std::make_unique<PNGImageObject>(res);
        ASSERT_NE(m_palette->GetPixMap(), nullptr);
    }

    void TearDown() override
    {
        platform::SetWaitHook(nullptr);
        m_palette.reset();
        CwFixture::TearDown();
        delete maPrefs;
        maPrefs = nullptr;
    }

    // Every waiting event through the window tracker.
    static void Pump()
    {
        EventRecord e;
        for (int i = 0; i < 100 && GetNextEvent(everyEvent, &e); ++i) {
            Boolean handled = false;
            (void)gWinTracking->ProcessEvent(&e, &handled);
        }
    }

    // Clicks the chat window's icon button with the given reference.
    void ClickButton(SRefCon ref)
    {
        CwInfoHdl record = chat::RecordOf(m_chat);
        for (ControlRef c : (*record)->iconButtons) {
            if (!c || GetControlReference(c) != ref)
                continue;
            Rect r;
            GetControlBounds(c, &r);
            m_screen->Click(Global(m_chat, Point { int16_t(r.top + 8), int16_t(r.left + 8) }));
            Pump();
            return;
        }
        ADD_FAILURE() << "no icon button with reference " << ref;
    }

    WindowRef OpenPicker()
    {
        ClickButton(kCwFacePickerButtonRef);
        CwInfoHdl record = chat::RecordOf(m_chat);
        return record ? (*record)->facePickerWindow : nullptr;
    }

    static Point Global(WindowRef window, Point local)
    {
        platform::PortSaver saver;
        SetPortWindowPort(window);
        LocalToGlobal(&local);
        return local;
    }

    uint32_t Palette(int16_t h, int16_t v) const
    {
        return testsupport::PixMapPixel(m_palette->GetPixMap(), h, v) | 0xFF000000u;
    }

    // What a white pixel of the faces shows when tinted with rgb (0xRRGGBB).
    static uint32_t Tinted(uint32_t palette, uint32_t rgb)
    {
        return (palette & rgb) | 0xFF000000u;
    }

    std::vector<testsupport::WorldMessageRec> const& Sent(uint32_t code, size_t count)
    {
        (void)CwFixture::Pump(m_chat, m_world, [&] { return Count(m_world.Received(), code) >= count; }, 50);
        return m_world.Received();
    }

    testsupport::TestWorld m_world;
    WindowRef m_chat = nullptr;
    std::unique_ptr<PNGImageObject> m_palette;
};

// A point inside the white of face 0 (its cell's middle left, clear of the eyes and mouth) and
// the same point in the other cells.
constexpr Point kFaceWhite { 11, 4 };

TEST_F(FpPickerTest, TheButtonOpensOnePickerTintedWithTheSavedColour)
{
    WindowRef picker = OpenPicker();
    ASSERT_NE(picker, nullptr);
    EXPECT_TRUE(IsWindowVisible(picker));
    Rect port;
    GetWindowPortBounds(picker, &port);
    EXPECT_EQ(port.right - port.left, 92) << "the window takes the picture's size";
    EXPECT_EQ(port.bottom - port.top, 114);
    Rect content;
    ASSERT_EQ(GetWindowBounds(picker, kWindowContentRgn, &content), noErr);
    EXPECT_EQ(content.top, 300) << "the saved position";
    EXPECT_EQ(content.left, 600);

    // The faces in the saved colour, black staying black; the bar as drawn.
    ASSERT_EQ(Palette(kFaceWhite.h, kFaceWhite.v), 0xFFFFFFFFu) << "the palette's faces are white";
    EXPECT_EQ(HeadlessScreen::WindowPixel(picker, kFaceWhite.h, kFaceWhite.v), 0xFF2080C0u);
    EXPECT_EQ(HeadlessScreen::WindowPixel(picker, 23 * 2 + kFaceWhite.h, 23 * 3 + kFaceWhite.v), 0xFF2080C0u);
    EXPECT_EQ(HeadlessScreen::WindowPixel(picker, 0, 0), 0xFF000000u);
    for (Point p : { Point { 92, 0 }, Point { 100, 45 }, Point { 113, 91 } })
        EXPECT_EQ(HeadlessScreen::WindowPixel(picker, p.h, p.v), Palette(p.h, p.v)) << p.v << "," << p.h;

    // Again: the same picker, brought to the front.
    EXPECT_EQ(OpenPicker(), picker);
    EXPECT_EQ(FrontWindow(), picker);
}

TEST_F(FpPickerTest, FaceClicksSendAndKeepTheFaceNumber)
{
    WindowRef picker = OpenPicker();
    ASSERT_NE(picker, nullptr);
    struct Case {
        Point local;
        int face;
    };
    Case const cases[] = {
        { { 50, 30 }, 9 },  // Column 1, row 2.
        { { 0, 0 }, 0 },
        { { 22, 68 }, 2 },  // The last pixel of a cell's column.
        { { 91, 91 }, 15 }, // The last pixel of the last face.
    };
    size_t sent = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.local.h) + "," + std::to_string(c.local.v));
        m_screen->Click(Global(picker, c.local));
        Pump();
        auto const& received = Sent(WorldCode("FNum"), ++sent);
        ASSERT_EQ(Count(received, WorldCode("FNum")), sent);
        EXPECT_EQ(BE(received.back().payload, 2), uint32_t(c.face));
        EXPECT_EQ(maPrefs->settings.faceNbr, c.face);
    }
    // Row 92 is the bar's first row, no fifth row of faces: a click there picks a colour.
    m_screen->Click(Global(picker, Point { 92, 30 }));
    Pump();
    auto const& received = Sent(WorldCode("FRGB"), 1);
    EXPECT_EQ(Count(received, WorldCode("FNum")), sent);
    ASSERT_EQ(Count(received, WorldCode("FRGB")), 1u);
    EXPECT_EQ(BE(received.back().payload, 4), Palette(30, 92) & 0xFFFFFF);
    // Both kept in the preferences file.
    delete maPrefs;
    maPrefs = new PrefsCls();
    EXPECT_EQ(maPrefs->settings.faceNbr, 15);
    EXPECT_EQ(maPrefs->settings.faceColor, Palette(30, 92) & 0xFFFFFF);
}

// The face number is clamped to the faces the picture holds, and the hit test leaves points off
// the picture alone.
TEST_F(FpPickerTest, HitTestKeepsToThePicture)
{
    WindowRef picker = OpenPicker();
    FpInfoHdl record = chat::FpRecordOf(picker);
    ASSERT_NE(record, nullptr);
    uint16_t face = 99;
    EXPECT_EQ(chat::FpHitTest(record, Point { 50, 30 }, &face), chat::FpSpot::Face);
    EXPECT_EQ(face, 9);
    EXPECT_EQ(chat::FpHitTest(record, Point { 92, 0 }, &face), chat::FpSpot::Bar);
    EXPECT_EQ(chat::FpHitTest(record, Point { 113, 91 }, &face), chat::FpSpot::Bar);
    for (Point off : { Point { -1, 10 }, Point { 10, -1 }, Point { 114, 10 }, Point { 10, 92 }, Point { 200, 200 } })
        EXPECT_EQ(chat::FpHitTest(record, off, &face), chat::FpSpot::None) << off.v << "," << off.h;
    EXPECT_FALSE(chat::FpBarPoint(record, Point { 50, 30 }, nullptr)) << "a face is no colour";
}

// The drag: each point the mouse passes over the bar tints the faces with the picture's colour
// there; the colour under the release is sent once.
struct DragRec {
    HeadlessScreen* screen;
    WindowRef picker;
    std::vector<Point> path;        // Local points after the press.
    size_t next;
    std::vector<uint32_t> seen;     // A face's white pixel at each step.
    bool up;
};
DragRec* g_drag = nullptr;

void DragStep()
{
    DragRec& d = *g_drag;
    if (d.up || platform::HeadlessPendingInput() > 0)
        return;
    d.seen.push_back(HeadlessScreen::WindowPixel(d.picker, kFaceWhite.h, kFaceWhite.v));
    Point local = d.path[d.next++];
    platform::PortSaver saver;
    SetPortWindowPort(d.picker);
    LocalToGlobal(&local);
    if (d.next < d.path.size()) {
        d.screen->MoveMouse(local);
    } else {
        d.screen->MouseUp(local);
        d.up = true;
    }
}

TEST_F(FpPickerTest, DraggingAcrossTheBarRetintsAtEveryMoveAndSendsOneColour)
{
    WindowRef picker = OpenPicker();
    ASSERT_NE(picker, nullptr);
    // Along the hues, a detour out of the bar (ignored), and the release on a grey.
    DragRec drag { m_screen.get(), picker, { { 95, 30 }, { 95, 60 }, { 50, 70 }, { 110, 80 } }, 0, {}, false };
    g_drag = &drag;
    platform::SetWaitHook(DragStep);
    m_screen->MouseDown(Global(picker, Point { 95, 5 }));
    Pump();
    platform::SetWaitHook(nullptr);
    g_drag = nullptr;
    ASSERT_TRUE(drag.up);
    // The press and every step before the release, each showing the point before it.
    uint32_t const rgbAt[] = { Palette(5, 95), Palette(30, 95), Palette(60, 95), Palette(60, 95) };
    ASSERT_EQ(drag.seen.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(drag.seen[i], Tinted(0xFFFFFFFF, rgbAt[i] & 0xFFFFFF)) << "step " << i;
    EXPECT_NE(drag.seen[0], drag.seen[1]) << "the faces follow the hues";
    uint32_t const release = Palette(80, 110) & 0xFFFFFF;
    EXPECT_EQ(HeadlessScreen::WindowPixel(picker, kFaceWhite.h, kFaceWhite.v), release | 0xFF000000u);

    auto const& received = Sent(WorldCode("FRGB"), 2);
    ASSERT_EQ(Count(received, WorldCode("FRGB")), 1u);
    EXPECT_EQ(BE(received.back().payload, 4), release);
    EXPECT_EQ(maPrefs->settings.faceColor, release);
    delete maPrefs;
    maPrefs = new PrefsCls();
    EXPECT_EQ(maPrefs->settings.faceColor, release) << "saved";
}

TEST_F(FpPickerTest, TheCursorIsTheDropperOverTheBarOnly)
{
    WindowRef picker = OpenPicker();
    ASSERT_NE(picker, nullptr);
    CursHandle dropper = GetCursor(kFpBarCursorID);
    ASSERT_NE(dropper, nullptr);
    auto isDropper = [&] {
        Cursor const& c = platform::CurrentCursor();
        return std::equal(std::begin(c.data), std::end(c.data), std::begin((*dropper)->data));
    };
    struct Case {
        Point local;
        bool dropper;
    };
    for (Case const& c : { Case { { 100, 40 }, true }, Case { { 40, 40 }, false }, Case { { 92, 0 }, true },
             Case { { 91, 0 }, false }, Case { { 100, 40 }, true }, Case { { 100, 300 }, false } }) {
        m_screen->MoveMouse(Global(picker, c.local));
        Pump();
        fpEvNull(picker, 0, Point {});
        EXPECT_EQ(isDropper(), c.dropper) << c.local.v << "," << c.local.h;
        EXPECT_EQ(platform::CurrentCursorKind() == platform::CursorKind::Arrow, !c.dropper);
    }
}

TEST_F(FpPickerTest, FollowsItsChatWindowAndClosesWithIt)
{
    WindowRef picker = OpenPicker();
    ASSERT_NE(picker, nullptr);
    // Another chat window in front hides it; back again shows it.
    WindowRef other = Open();
    Pump();
    ASSERT_NE(other, m_chat);
    SelectWindow(other);
    Pump();
    EXPECT_FALSE(IsWindowVisible(picker));
    SelectWindow(m_chat);
    Pump();
    EXPECT_TRUE(IsWindowVisible(picker));

    // Dragged, the position is saved.
    Rect content;
    ASSERT_EQ(GetWindowBounds(picker, kWindowContentRgn, &content), noErr);
    m_screen->Drag(Point { int16_t(content.top - 6), int16_t(content.left + 40) },
        Point { int16_t(content.top + 34), int16_t(content.left + 10) });
    Pump();
    ASSERT_EQ(GetWindowBounds(picker, kWindowContentRgn, &content), noErr);
    EXPECT_EQ(maPrefs->settings.facePickerPos.v, content.top);
    EXPECT_EQ(maPrefs->settings.facePickerPos.h, content.left);
    EXPECT_NE(content.top, 300);

    // The chat window closing takes its picker with it.
    EXPECT_EQ(CwClose(m_chat), noErr);
    m_chat = nullptr;
    EXPECT_EQ(gWinTracking->GetWindowFuncs(picker), nullptr);
}

TEST_F(FpPickerTest, ClosedTheChatWindowForgetsItAndOpensANewOne)
{
    WindowRef picker = OpenPicker();
    ASSERT_NE(picker, nullptr);
    FpClose(picker);
    EXPECT_EQ((*chat::RecordOf(m_chat))->facePickerWindow, nullptr);
    // A new one opens afterwards.
    EXPECT_NE(OpenPicker(), nullptr);
}

}
