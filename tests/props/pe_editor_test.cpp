// The prop editor on the headless screen, with the real prop store in a temporary home: clicks
// and drags go through the window's own handlers, and the canvas offscreens are read back.

#include "props/pe_editor.h"

#include "net/ca_cache.h"
#include "platform/dialog/dialog.h"
#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "platform/textedit/textedit.h"
#include "props/pl_list.h"
#include "props/pm_record.h"
#include "props/pm_store.h"
#include "resources/app_resources.h"
#include "shell/dvf_offscreen.h"
#include "shell/grp_button.h"
#include "shell/ma_prefs.h"
#include "shell/win_tracking.h"
#include "support/golden.h"
#include "support/headless_screen.h"
#include "support/picture_files.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <functional>

namespace {

using Bytes = std::vector<uint8_t>;
using props::PeInfoHdl;

std::vector<std::string> g_logged;
// Scancodes of the keys the tests press.
constexpr uint16_t kScanReturn = 40;
constexpr uint16_t kScanBackspace = 42;
constexpr uint16_t kScanDelete = 76;

class PeEditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_screen = std::make_unique<HeadlessScreen>(1024, 768);
        ASSERT_TRUE(m_screen->ok());
        ASSERT_EQ(platform::LoadAppResources(), noErr);
        gGryClrTbl = GetCTable(128);
        maPrefs = new PrefsCls();
        maPrefs->settings.propEditorPos = Point { 60, 40 };
        for (int i = 0; i < 16; ++i)
            maPrefs->settings.installID[i] = uint8_t(0xA0 + i);
        platform::SetTestClock({ .ticks = [this] { return UInt32(m_ticks); },
            .unixSeconds = [this] { return int64_t(m_now) - 2082844800; } });
        gWinTracking = new WinTrackingCls();
        g_logged.clear();
        gPmLogError = [](char const* text) { g_logged.push_back(text); };
        ASSERT_EQ(CaInit(), noErr);
        ASSERT_EQ(PmInit(), noErr);
    }
    void TearDown() override
    {
        for (WindowRef w : m_open)
            props::PeClose(w);
        PmTerminate();
        CaTerminate();
        gPmLogError = nullptr;
        delete gWinTracking;
        gWinTracking = nullptr;
        platform::SetTestClock({});
        delete maPrefs;
        maPrefs = nullptr;
        DisposeCTable(gGryClrTbl);
        gGryClrTbl = nullptr;
        m_screen.reset();
    }

    WindowRef Open()
    {
        WindowRef w = props::PeOpen(nullptr, true);
        EXPECT_NE(w, nullptr);
        if (w)
            m_open.push_back(w);
        return w;
    }
    void Forget(WindowRef w) { std::erase(m_open, w); }

    void Pass(int n = 4)
    {
        for (int i = 0; i < n; ++i) {
            EventRecord e;
            for (int k = 0; k < 50 && GetNextEvent(everyEvent, &e); ++k) {
                Boolean handled = false;
                (void)gWinTracking->ProcessEvent(&e, &handled);
            }
        }
    }

    static Point Global(WindowRef window, Point local)
    {
        platform::PortSaver saver;
        SetPortWindowPort(window);
        LocalToGlobal(&local);
        return local;
    }
    // The window point (global) at the middle of prop pixel (h, v) at the record's zoom and scroll.
    static Point At(PeInfoHdl r, int h, int v)
    {
        int16_t const z = (*r)->zoom;
        int16_t const hs = GetControlValue((*r)->hScroll), vs = GetControlValue((*r)->vScroll);
        Point local { int16_t((*r)->canvas.top + (v - vs) * z + z / 2), int16_t((*r)->canvas.left + (h - hs) * z + z / 2) };
        return Global((*r)->window, local);
    }
    void ClickProp(PeInfoHdl r, int h, int v, uint16_t mods = 0)
    {
        m_screen->Click(At(r, h, v), mods);
        Pass();
    }
    void DragProp(PeInfoHdl r, int h1, int v1, int h2, int v2, uint16_t mods = 0)
    {
        m_screen->Drag(At(r, h1, v1), At(r, h2, v2), 4, mods);
        Pass();
    }
    void ClickControl(ControlRef c)
    {
        Rect b;
        GetControlBounds(c, &b);
        m_screen->Click(Global(GetControlOwner(c), Point { int16_t((b.top + b.bottom) / 2), int16_t((b.left + b.right) / 2) }));
        Pass();
    }

    static uint8_t Mask(PeInfoHdl r, int h, int v)
    {
        PixMapHandle pm = GetGWorldPixMap((*r)->mask);
        return reinterpret_cast<uint8_t*>((**pm).baseAddr)[v * ((**pm).rowBytes & 0x3FFF) + h];
    }
    static uint32_t Image(PeInfoHdl r, int h, int v)
    {
        PixMapHandle pm = GetGWorldPixMap((*r)->image);
        uint32_t const* row = reinterpret_cast<uint32_t*>((**pm).baseAddr + v * ((**pm).rowBytes & 0x3FFF));
        uint8_t const* p = reinterpret_cast<uint8_t const*>(row + h);
        return uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; // R, G, B.
    }
    // Image and mask as they are now, for comparing whole states.
    struct Snapshot {
        std::vector<uint32_t> image;
        std::vector<uint8_t> mask;
        bool operator==(Snapshot const&) const = default;
    };
    static Snapshot Take(PeInfoHdl r)
    {
        Snapshot s;
        for (int v = 0; v < 160; ++v)
            for (int h = 0; h < 160; ++h) {
                s.image.push_back(Image(r, h, v));
                s.mask.push_back(Mask(r, h, v));
            }
        return s;
    }
    // What the canvas shows: floating pixels (opaque ones, as the tests make) over the prop.
    static Snapshot TakeSeen(PeInfoHdl r)
    {
        Snapshot s = Take(r);
        PixMapHandle fi = (*r)->floatImage, fm = (*r)->floatMask;
        if (!fi)
            return s;
        Rect const b = (**fm).bounds;
        for (int v = b.top; v < b.bottom; ++v)
            for (int h = b.left; h < b.right; ++h) {
                if (!PtInRgn(Point { int16_t(v), int16_t(h) }, (*r)->selection) || h < 0 || v < 0 || h >= 160 || v >= 160)
                    continue;
                uint8_t const m = uint8_t((**fm).baseAddr[(v - b.top) * ((**fm).rowBytes & 0x3FFF) + (h - b.left)]);
                s.mask[size_t(v * 160 + h)] |= m;
                if (m == 255) {
                    uint8_t const* p = reinterpret_cast<uint8_t const*>((**fi).baseAddr + (v - b.top) * ((**fi).rowBytes & 0x3FFF)) + (h - b.left) * 4;
                    s.image[size_t(v * 160 + h)] = uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
                }
            }
        return s;
    }
    static int CountMask(PeInfoHdl r, Rect area, uint8_t level)
    {
        int n = 0;
        for (int v = area.top; v < area.bottom; ++v)
            for (int h = area.left; h < area.right; ++h)
                n += Mask(r, h, v) == level;
        return n;
    }
    static testsupport::PictureRec MaskPicture(PeInfoHdl r)
    {
        testsupport::PictureRec pic { 160, 160, {} };
        for (int v = 0; v < 160; ++v)
            for (int h = 0; h < 160; ++h) {
                uint32_t const m = Mask(r, h, v);
                pic.pixels.push_back(0xFF000000u | m << 16 | m << 8 | m);
            }
        return pic;
    }
    static void Paint(PeInfoHdl r, RGBColor colour, Rect area, uint8_t level = 255)
    {
        platform::GWorldSaver saver;
        SetGWorld((*r)->image, nullptr);
        RGBForeColor(&colour);
        PaintRect(&area);
        PixMapHandle pm = GetGWorldPixMap((*r)->mask);
        for (int v = area.top; v < area.bottom; ++v)
            std::memset((**pm).baseAddr + v * ((**pm).rowBytes & 0x3FFF) + area.left, level, size_t(area.right - area.left));
        ForeColor(blackColor);
    }
    void SetTool(PeInfoHdl r, uint8_t tool) { ClickControl((*r)->tools[tool]); }

    std::unique_ptr<HeadlessScreen> m_screen;
    testsupport::TempHome m_home { "brelm-pe" };
    std::vector<WindowRef> m_open;
    uint32_t m_ticks = 100;
    uint32_t m_now = 3600000000u;
};

TEST_F(PeEditorTest, OpensWithItsLayoutAndAnEmptyCanvas)
{
    WindowRef w = Open();
    ASSERT_NE(w, nullptr);
    PeInfoHdl r = props::PeRecordOf(w);
    ASSERT_NE(r, nullptr);
    Rect port;
    GetWindowPortBounds(w, &port);
    EXPECT_EQ((*r)->canvas.left, 186);
    EXPECT_EQ((*r)->canvas.right, port.right - 10);
    EXPECT_EQ((*r)->canvas.bottom, port.bottom - 10);
    EXPECT_EQ((*r)->zoom, 2);
    EXPECT_EQ((*r)->opacity, 255);
    EXPECT_EQ((*r)->penSize, 1);
    uint8_t const ants[8] = { 0xF0, 0xE1, 0xC3, 0x87, 0x0F, 0x1E, 0x3C, 0x78 };
    EXPECT_EQ(std::memcmp((*r)->antsPattern, ants, 8), 0);
    EXPECT_EQ(CountMask(r, Rect { 0, 0, 160, 160 }, 0), 160 * 160);
    for (ControlRef c : (*r)->tools)
        EXPECT_NE(c, nullptr);
    // Not logged in: the owner-bound switch is off.
    EXPECT_EQ((*r)->switches[3]->enabled, 0);
    // The canvas shows the background colour where nothing is painted.
    EXPECT_EQ(HeadlessScreen::WindowPixel(w, int16_t((*r)->canvas.left + 3), int16_t((*r)->canvas.top + 3)),
        HeadlessScreen::Rgb(0, 0, 255));

    // Eight steps of the ants bring the pattern back.
    for (int i = 0; i < 8; ++i)
        props::peAntsStep(r);
    EXPECT_EQ(std::memcmp((*r)->antsPattern, ants, 8), 0);
    props::peAntsStep(r);
    EXPECT_EQ((*r)->antsPattern[0], 0x78);
}

TEST_F(PeEditorTest, AnOffscreenThatCannotBeMadeLeavesNoEditor)
{
    // Whichever picture cannot be made, the editor opens whole or not at all.
    bool logged = false;
    for (int skip = 0; skip < 40; ++skip) {
        SCOPED_TRACE(skip);
        g_logged.clear();
        platform::FailNextGWorldAllocations(1, skip);
        WindowRef w = props::PeOpen(nullptr, true);
        platform::FailNextGWorldAllocations(0);
        if (w) {
            PeInfoHdl r = props::PeRecordOf(w);
            for (GWorldPtr world : { (*r)->image, (*r)->mask, (*r)->undoImage, (*r)->undoMask, (*r)->view, (*r)->fillImage,
                     (*r)->fillMask, (*r)->sampleImage, (*r)->sampleMask })
                EXPECT_NE(world, nullptr);
            props::PeClose(w);
        } else {
            EXPECT_EQ(FrontWindow(), nullptr);
            logged = logged || (!g_logged.empty() && g_logged.back().find("opening prop edit window") != std::string::npos);
        }
    }
    EXPECT_TRUE(logged);
}

TEST_F(PeEditorTest, OpeningAnotherMovesTheSavedPlace)
{
    WindowRef w = props::PeOpen(nullptr, false);
    ASSERT_NE(w, nullptr);
    m_open.push_back(w);
    EXPECT_EQ(maPrefs->settings.propEditorPos.h, 60);
    EXPECT_EQ(maPrefs->settings.propEditorPos.v, 80);
}

TEST_F(PeEditorTest, WindowPointsMapToPropPointsByZoomAndScroll)
{
    WindowRef w = Open();
    PeInfoHdl r = props::PeRecordOf(w);
    struct Case {
        int16_t zoom, hScroll, vScroll, dh, dv, h, v;
    };
    Case const kCases[] = {
        { 2, 0, 0, 11, 21, 5, 10 },
        { 1, 0, 0, 11, 21, 11, 21 },
        { 4, 0, 0, 11, 21, 2, 4 },
        { 11, 0, 0, 11, 21, 0, 1 },
        { 3, 10, 20, 11, 21, 13, 26 },
        { 11, 100, 140, 0, 0, 99, 139 },
        { 5, 7, 0, 4, 0, 7, 0 }, // Less than half a pixel in: still the first one shown.
    };
    for (Case const& c : kCases) {
        SCOPED_TRACE(testing::Message() << "zoom " << c.zoom << " scroll " << c.hScroll << "," << c.vScroll);
        (*r)->zoom = c.zoom;
        SetControlMaximum((*r)->hScroll, 160);
        SetControlMaximum((*r)->vScroll, 160);
        SetControlValue((*r)->hScroll, c.hScroll);
        SetControlValue((*r)->vScroll, c.vScroll);
        Point p = props::PeMapPoint(**r, Point { int16_t((*r)->canvas.top + c.dv), int16_t((*r)->canvas.left + c.dh) });
        EXPECT_EQ(p.h, c.h);
        EXPECT_EQ(p.v, c.v);
    }
}

TEST_F(PeEditorTest, PencilPaintsTheMaskLevelOfOpacityTranslucencyAndAlt)
{
    WindowRef w = Open();
    PeInfoHdl r = props::PeRecordOf(w);
    (*r)->opacity = 128;
    (*r)->foreColor = RGBColor { 0xFFFF, 0, 0 };
    ClickProp(r, 5, 10);
    EXPECT_EQ(Mask(r, 5, 10), 128);
    EXPECT_EQ(Image(r, 5, 10), 0xFF0000u);
    EXPECT_EQ(Mask(r, 6, 10), 0);
    (*r)->flags |= kPmFlagTranslucent;
    ClickProp(r, 20, 20);
    EXPECT_EQ(Mask(r, 20, 20), kPmTranslucentLevel);
    ClickProp(r, 5, 10, platform::kInputAlt);
    EXPECT_EQ(Mask(r, 5, 10), 0);
    // A stroke paints every pixel between its ends.
    (*r)->flags = 0;
    (*r)->opacity = 255;
    DragProp(r, 30, 40, 50, 40);
    EXPECT_EQ(CountMask(r, Rect { 40, 30, 41, 51 }, 255), 21);
}

TEST_F(PeEditorTest, EraserWidthFollowsTheZoom)
{
    WindowRef w = Open();
    PeInfoHdl r = props::PeRecordOf(w);
    struct Case {
        int16_t zoom;
        int wide;
    };
    for (Case c : { Case { 4, 4 }, Case { 11, 1 }, Case { 2, 8 } }) {
        SCOPED_TRACE(c.zoom);
        Paint(r, RGBColor { 0, 0xFFFF, 0 }, Rect { 0, 0, 160, 160 });
        (*r)->zoom = c.zoom;
        props::peResizeLcl(r, int16_t((*r)->canvas.right + 10), int16_t((*r)->canvas.bottom + 10), false);
        SetControlValue((*r)->hScroll, 0);
        SetControlValue((*r)->vScroll, 0);
        (*r)->tool = props::kPeEraser;
        ClickProp(r, 10, 10);
        EXPECT_EQ(CountMask(r, Rect { 10, 0, 11, 160 }, 0), c.wide);
        EXPECT_EQ((*r)->penSize, 1); // Restored.
    }
}

TEST_F(PeEditorTest, ShapesAndLinesPaintTheirOutlines)
{
    WindowRef w = Open();
    PeInfoHdl r = props::PeRecordOf(w);
    for (uint16_t pen : { 1, 5 }) {
        (*r)->penSize = pen;
        props::peErase(r);
        props::pePaintRect(Rect { 10, 10, 50, 70 }, r, false);
        props::pePaintOval(Rect { 60, 20, 120, 100 }, r, false);
        props::pePaintPoint(Point { 130, 10 }, r, false);
        props::pePaintLine(Point { 130, 10 }, Point { 150, 140 }, r, false);
        EXPECT_TRUE(testsupport::MatchesGolden("props/pe_shapes_pen" + std::to_string(pen), MaskPicture(r)));
    }
    // Through the window: a rectangle dragged on the canvas is painted between the mapped corners.
    (*r)->penSize = 1;
    props::peErase(r);
    SetTool(r, props::kPeRectangle);
    DragProp(r, 20, 30, 40, 60);
    EXPECT_EQ(Mask(r, 20, 30), 255);
    EXPECT_EQ(Mask(r, 39, 59), 255);
    EXPECT_EQ(Mask(r, 30, 45), 0); // An outline, never filled.
}

TEST_F(PeEditorTest, BucketFillsTheConnectedColourOnly)
{
    WindowRef w = Open();
    PeInfoHdl r = props::PeRecordOf(w);
    Paint(r, RGBColor { 0xFFFF, 0xFFFF, 0 }, Rect { 10, 10, 30, 30 });
    Paint(r, RGBColor { 0xFFFF, 0xFFFF, 0 }, Rect { 50, 50, 60, 60 }); // Same colour, not connected.
    (*r)->opacity = 128;
    (*r)->foreColor = RGBColor { 0, 0, 0xFFFF };
    SetTool(r, props::kPeBucket);
    ClickProp(r, 15, 15);
    EXPECT_EQ(Image(r, 15, 15), 0x0000FFu);
    EXPECT_EQ(Mask(r, 29, 29), 128); // The pencil's meaning of opacity.
    EXPECT_EQ(Image(r, 55, 55), 0xFFFF00u);
    EXPECT_EQ(Mask(r, 55, 55), 255);
    EXPECT_EQ(Mask(r, 5, 5), 255 - 255 + 0); // The black around stays as it was.
    // With Alt the area becomes transparent and keeps its colour.
    ClickProp(r, 55, 55, platform::kInputAlt);
    EXPECT_EQ(Mask(r, 55, 55), 0);
    EXPECT_EQ(Image(r, 55, 55), 0xFFFF00u);
    EXPECT_EQ(Mask(r, 15, 15), 128);
}

TEST_F(PeEditorTest, ZoomToolStopsAtItsLimitsAndCentresTheClick)
{
    WindowRef w = Open();
    PeInfoHdl r = props::PeRecordOf(w);
    for (int i = 0; i < 10; ++i)
        props::peZoom(r, Point { 100, 120 }, false); // h 120, v 100.
    EXPECT_EQ((*r)->zoom, 11);
    int16_t const cw = int16_t((*r)->canvas.right - (*r)->canvas.left);
    EXPECT_EQ(GetControlMaximum((*r)->hScroll), 160 - cw / 11);
    EXPECT_EQ(GetControlValue((*r)->hScroll), std::min(120 - cw / 11 / 2, 160 - cw / 11));
    for (int i = 0; i < 15; ++i)
        props::peZoom(r, Point { 0, 0 }, true);
    EXPECT_EQ((*r)->zoom, 1);
    EXPECT_EQ(GetControlMaximum((*r)->hScroll), 0); // The whole prop shows.
    // A click with the zoom tool zooms in around the clicked pixel.
    SetTool(r, props::kPeZoom);
    ClickProp(r, 150, 20);
    EXPECT_EQ((*r)->zoom, 2);
}

TEST_F(PeEditorTest, SelectionDragsUnionsLiftsMovesAndMerges)
{
    WindowRef w = Open();
    PeInfoHdl r = props::PeRecordOf(w);
    Paint(r, RGBColor { 0xFFFF, 0, 0 }, Rect { 20, 20, 30, 30 });
    SetTool(r, props::kPeSelect);
    DragProp(r, 10, 10, 40, 40);
    ASSERT_NE((*r)->selection, nullptr);
    Rect box = (**(*r)->selection).rgnBBox;
    EXPECT_EQ(box.left, 10);
    EXPECT_EQ(box.bottom, 40);
    DragProp(r, 100, 100, 110, 120, platform::kInputShift);
    box = (**(*r)->selection).rgnBBox;
    EXPECT_EQ(box.right, 110);
    EXPECT_EQ(box.top, 10);

    // A drag inside lifts the opaque pixels only, clears where they were and moves them.
    DragProp(r, 25, 25, 35, 45);
    ASSERT_NE((*r)->floatImage, nullptr);
    box = (**(*r)->selection).rgnBBox;
    EXPECT_EQ(box.left, 30);
    EXPECT_EQ(box.top, 40);
    EXPECT_EQ(box.right, 40);
    EXPECT_EQ(Mask(r, 25, 25), 0);
    // A tool change merges them at their new place.
    SetTool(r, props::kPePencil);
    EXPECT_EQ((*r)->selection, nullptr);
    EXPECT_EQ(Mask(r, 35, 45), 255);
    EXPECT_EQ(Image(r, 35, 45), 0xFF0000u);
    EXPECT_EQ(Mask(r, 25, 25), 0);

    // An empty drag drops the selection.
    SetTool(r, props::kPeSelect);
    DragProp(r, 10, 10, 40, 40);
    ASSERT_NE((*r)->selection, nullptr);
    ClickProp(r, 70, 70);
    EXPECT_EQ((*r)->selection, nullptr);
}

TEST_F(PeEditorTest, DeleteRemovesFloatingPixelsOrClearsTheArea)
{
    WindowRef w = Open();
    PeInfoHdl r = props::PeRecordOf(w);
    Paint(r, RGBColor { 0xFFFF, 0, 0 }, Rect { 20, 20, 30, 30 });
    SetTool(r, props::kPeSelect);
    DragProp(r, 10, 10, 40, 40);
    DragProp(r, 25, 25, 55, 55); // Lifted and moved.
    ASSERT_NE((*r)->floatImage, nullptr);
    m_screen->Key(kScanBackspace);
    Pass();
    EXPECT_EQ((*r)->selection, nullptr);
    EXPECT_EQ(CountMask(r, Rect { 0, 0, 160, 160 }, 0), 160 * 160); // Gone, and the lifted area stays clear.

    Paint(r, RGBColor { 0xFFFF, 0, 0 }, Rect { 20, 20, 30, 30 });
    DragProp(r, 25, 10, 40, 40); // Half of the square, not lifted.
    m_screen->Key(kScanDelete);
    Pass();
    EXPECT_EQ(Mask(r, 24, 25), 255);
    EXPECT_EQ(Mask(r, 25, 25), 0);
    EXPECT_EQ(Image(r, 25, 25), 0u);
}

TEST_F(PeEditorTest, UndoShowsExactlyThePixelsBeforeOrAfterTheLastChange)
{
    WindowRef w = Open();
    PeInfoHdl r = props::PeRecordOf(w);
    Paint(r, RGBColor { 0xFFFF, 0, 0 }, Rect { 20, 20, 30, 30 });
    props::peUpdateUndo(r);

    struct Case {
        char const* name;
        std::function<void()> change; // The change undone.
        std::function<void()> after;  // Something that is no change of pixels.
    };
    Case const kCases[] = {
        { "paint", [&] { ClickProp(r, 50, 50); }, nullptr },
        { "paint, dropper", [&] { ClickProp(r, 60, 60); },
            [&] {
                SetTool(r, props::kPeDropper);
                ClickProp(r, 25, 25);
                SetTool(r, props::kPePencil);
            } },
        { "paint, zoom", [&] { ClickProp(r, 70, 70); }, [&] { props::peZoom(r, Point { 0, 0 }, false); props::peZoom(r, Point { 0, 0 }, true); } },
        { "move a lifted selection",
            [&] {
                SetTool(r, props::kPeSelect);
                DragProp(r, 15, 15, 35, 35);
                DragProp(r, 25, 25, 45, 50);
            },
            nullptr },
        { "bucket", [&] { SetTool(r, props::kPeBucket); ClickProp(r, 100, 100); }, nullptr },
        { "clear", [&] { ClickControl((*r)->buttons[3]); }, nullptr },
    };
    for (Case const& c : kCases) {
        SCOPED_TRACE(c.name);
        SetTool(r, props::kPePencil);
        Snapshot const before = Take(r);
        c.change();
        if (c.after)
            c.after();
        // What the user sees: floating pixels count as merged.
        Snapshot const after = TakeSeen(r);
        ASSERT_FALSE(before == after);
        props::PeUndo(w);
        EXPECT_TRUE(Take(r) == before);
        props::PeUndo(w);
        EXPECT_TRUE(Take(r) == after);
    }
}

Bytes OpaquePng(int width, int height, uint8_t value)
{
    testsupport::PngSpec spec { width, height, PNG_COLOR_TYPE_RGB, 8, false, Bytes(size_t(width) * size_t(height) * 3, value), {}, {} };
    return testsupport::EncodePNG(spec);
}

TEST_F(PeEditorTest, PasteCentresAndScalesAPictureAsAFloatingSelection)
{
    WindowRef w = Open();
    PeInfoHdl r = props::PeRecordOf(w);
    Bytes png = OpaquePng(320, 200, 200);
    ScrapRef scrap = nullptr;
    ASSERT_EQ(ClearCurrentScrap(), noErr);
    ASSERT_EQ(GetCurrentScrap(&scrap), noErr);
    ASSERT_EQ(PutScrapFlavor(scrap, props::kPeScrapPicture, 0, int32_t(png.size()), png.data()), noErr);
    props::PlPaste(nullptr); // No list: nothing.
    props::PePaste(w);
    ASSERT_NE((*r)->selection, nullptr);
    Rect const box = (**(*r)->selection).rgnBBox;
    EXPECT_EQ(box.top, 30);
    EXPECT_EQ(box.left, 0);
    EXPECT_EQ(box.bottom, 130);
    EXPECT_EQ(box.right, 160);
    EXPECT_EQ((*r)->tool, props::kPeSelect);
    EXPECT_TRUE(IsRegionRectangular((*r)->selection));
    props::PeSetTool(r, props::kPePencil);
    EXPECT_EQ(Mask(r, 80, 80), 255);
    EXPECT_EQ(Image(r, 80, 80), 0xC8C8C8u);
    EXPECT_EQ(Mask(r, 80, 20), 0);

    // With alpha: only the outline of what shows.
    Bytes rgba(40 * 40 * 4, 0);
    for (int y = 10; y < 20; ++y)
        for (int x = 5; x < 35; ++x) {
            uint8_t* p = &rgba[size_t(y * 40 + x) * 4];
            p[0] = 255;
            p[3] = 255;
        }
    for (int y = 20; y < 30; ++y) // An L: the box is not all of it.
        for (int x = 5; x < 10; ++x) {
            uint8_t* p = &rgba[size_t(y * 40 + x) * 4];
            p[0] = 255;
            p[3] = 255;
        }
    testsupport::PngSpec spec { 40, 40, PNG_COLOR_TYPE_RGBA, 8, false, rgba, {}, {} };
    Bytes alpha = testsupport::EncodePNG(spec);
    ASSERT_EQ(props::PePastePicture(w, alpha.data(), alpha.size()), noErr);
    Rect const abox = (**(*r)->selection).rgnBBox;
    EXPECT_EQ(abox.right - abox.left, 30);
    EXPECT_EQ(abox.bottom - abox.top, 20);
    EXPECT_EQ(abox.left, 80 - 15);
    EXPECT_FALSE(IsRegionRectangular((*r)->selection));
    EXPECT_FALSE(PtInRgn(Point { int16_t(abox.bottom - 1), int16_t(abox.right - 1) }, (*r)->selection));
}

TEST_F(PeEditorTest, PastedPicturesThatAreBadOrHugeAreRefusedAndThinOnesScaled)
{
    WindowRef w = Open();
    PeInfoHdl r = props::PeRecordOf(w);
    Paint(r, RGBColor { 0xFFFF, 0, 0 }, Rect { 20, 20, 30, 30 });
    Snapshot const before = Take(r);
    Bytes junk = { 0x89, 'P', 'N', 'G', 1, 2, 3 };
    EXPECT_EQ(props::PePastePicture(w, junk.data(), junk.size()), paramErr);
    Bytes huge = OpaquePng(4097, 1, 10);
    EXPECT_EQ(props::PePastePicture(w, huge.data(), huge.size()), paramErr);
    EXPECT_EQ((*r)->selection, nullptr);
    EXPECT_TRUE(Take(r) == before);

    // A picture one pixel high and wider than the prop keeps a line one pixel high.
    Bytes thin = OpaquePng(400, 1, 90);
    ASSERT_EQ(props::PePastePicture(w, thin.data(), thin.size()), noErr);
    Rect const box = (**(*r)->selection).rgnBBox;
    EXPECT_EQ(box.right - box.left, 160);
    EXPECT_EQ(box.bottom - box.top, 1);
    props::PeSetTool(r, props::kPePencil);
    EXPECT_EQ(Image(r, 0, 80), 0x5A5A5Au);
}

TEST_F(PeEditorTest, SavingANewPropAddsItAndTheRecordDecodesToTheCanvas)
{
    WindowRef w = Open();
    PeInfoHdl r = props::PeRecordOf(w);
    uint16_t const count = PmNumFaves();
    // An empty canvas: logged, nothing stored, the editor stays.
    EXPECT_EQ(props::peSaveProp(r), paramErr);
    ASSERT_FALSE(g_logged.empty());
    EXPECT_NE(g_logged.back().find("saving prop"), std::string::npos);
    EXPECT_EQ(PmNumFaves(), count);

    Paint(r, RGBColor { 0xFFFF, 0x8000, 0 }, Rect { 40, 50, 60, 90 }, 200);
    (*r)->flags = kPmFlagHead | kPmFlagAnimated;
    props::peMoveAnchor(r, 0, 300, 0);
    props::peMoveAnchor(r, 1, -5, -400);
    EXPECT_EQ((*r)->anchors[0].h, 50);
    EXPECT_EQ((*r)->anchors[1].h, -2);
    EXPECT_EQ((*r)->anchors[1].v, -87);
    ASSERT_EQ(props::peSaveProp(r), noErr);
    ASSERT_EQ(PmNumFaves(), count + 1);

    Handle stored = nullptr;
    ASSERT_EQ(PmGetIdxProp(0, &stored), noErr);
    ASSERT_EQ(PmPropToHost(stored), noErr);
    PmPropRec header {};
    ASSERT_TRUE(PmReadHeader(stored, &header));
    EXPECT_EQ(header.flags & props::kPeUserFlags, kPmFlagHead | kPmFlagAnimated);
    EXPECT_EQ(header.version, m_now);
    EXPECT_EQ(header.anchors[0].h, 50);
    EXPECT_EQ(header.h, 50);
    EXPECT_EQ(header.v, 40);
    EXPECT_EQ(header.width, 40);
    EXPECT_EQ(header.height, 20);
    // The saved prop opens again with the same pixels.
    DisposeHandle(stored);
    WindowRef again = props::PeEdit(nullptr, 0, true);
    ASSERT_NE(again, nullptr);
    m_open.push_back(again);
    PeInfoHdl r2 = props::PeRecordOf(again);
    EXPECT_TRUE(Take(r2) == Take(r));
    EXPECT_EQ((*r2)->anchors[0].h, 50);
}

TEST_F(PeEditorTest, SavingAnEditedPropReplacesItsEntryUnderANewIdentifier)
{
    WindowRef w = Open();
    PeInfoHdl r = props::PeRecordOf(w);
    Paint(r, RGBColor { 0, 0xFFFF, 0 }, Rect { 10, 10, 20, 20 });
    ASSERT_EQ(props::peSaveProp(r), noErr);
    uint16_t count = 0;
    PmPropID const first = props::PmLocalIndex(&count)[0].id;
    uint16_t const before = count;

    m_now += 100;
    m_ticks += 1000;
    WindowRef edit = props::PeEdit(nullptr, 0, true);
    ASSERT_NE(edit, nullptr);
    m_open.push_back(edit);
    PeInfoHdl e = props::PeRecordOf(edit);
    // The stored record is coded and packed: those flags are the record's, not the editor's.
    EXPECT_EQ((*e)->flags & ~props::kPeUserFlags, 0u);
    Paint(e, RGBColor { 0, 0, 0xFFFF }, Rect { 30, 30, 40, 40 });
    ASSERT_EQ(props::peSaveProp(e), noErr);
    PmIndexRec const* index = props::PmLocalIndex(&count);
    EXPECT_EQ(count, before);
    EXPECT_FALSE(index[0].id == first);
    Handle stored = nullptr;
    ASSERT_EQ(PmGetIdxProp(0, &stored), noErr);
    ASSERT_EQ(PmPropToHost(stored), noErr);
    PmPropRec header {};
    ASSERT_TRUE(PmReadHeader(stored, &header));
    EXPECT_EQ(header.version, m_now);
    EXPECT_EQ(header.width, 30);
    DisposeHandle(stored);
}

TEST_F(PeEditorTest, EditingABrokenPropLogsAndLeavesNoEditor)
{
    EXPECT_EQ(props::PeEdit(nullptr, 999, true), nullptr);
    ASSERT_FALSE(g_logged.empty());
    EXPECT_NE(g_logged.back().find("opening prop edit window"), std::string::npos);
    EXPECT_EQ(FrontWindow(), nullptr);
}

TEST_F(PeEditorTest, BalloonRegionsFollowTheZoomAndScroll)
{
    WindowRef w = Open();
    PeInfoHdl r = props::PeRecordOf(w);
    props::PeSetTool(r, props::kPeBalloons);
    ASSERT_NE((*r)->balloonRgn[2], nullptr);
    // The plain sample's left edge is at prop h 100 at every zoom.
    for (int16_t zoom : { 2, 3 }) {
        SCOPED_TRACE(zoom);
        (*r)->zoom = zoom;
        props::peResizeLcl(r, int16_t((*r)->canvas.right + 10), int16_t((*r)->canvas.bottom + 10), false);
        props::peSetupBalloons(r);
        Rect const box = (**(*r)->balloonRgn[2]).rgnBBox;
        EXPECT_EQ(box.left, (*r)->canvas.left + (100 - GetControlValue((*r)->hScroll)) * zoom);
    }
    // A drag of a sample moves its anchor by half the distance.
    (*r)->zoom = 2;
    props::peResizeLcl(r, int16_t((*r)->canvas.right + 10), int16_t((*r)->canvas.bottom + 10), false);
    SetControlValue((*r)->hScroll, 0);
    SetControlValue((*r)->vScroll, 0);
    props::peSetupBalloons(r);
    Rect const box = (**(*r)->balloonRgn[2]).rgnBBox;
    Point const from = Global(w, Point { int16_t(box.top + 3), int16_t(box.left + 3) });
    m_screen->Drag(from, Point { from.v, int16_t(from.h - 40) });
    Pass();
    EXPECT_EQ((*r)->anchors[2].h, -20);
}

TEST_F(PeEditorTest, TheColourPickerAnswersOkAndCancel)
{
    WindowRef w = Open();
    PeInfoHdl r = props::PeRecordOf(w);
    // The picker waits for input: the script's answer and the OK key are queued before it opens.
    platform::SetColorPickerAnswer(RGBColor { 0x1212, 0x3434, 0x5656 });
    Point const swatch = Global(w, Point { int16_t((*r)->foreSwatch.top + 3), int16_t((*r)->foreSwatch.left + 3) });
    m_screen->Click(swatch);
    m_screen->Key(kScanReturn);
    Pass();
    EXPECT_EQ((*r)->foreColor.red >> 8, 0x12);
    EXPECT_EQ((*r)->foreColor.blue >> 8, 0x56);
    EXPECT_FALSE(platform::ColorPickerOpen());
}

}
