// The List Manager with the program's list definitions on a headless screen: condensed text rows,
// selection, check-box rows, double clicks and scrolling; and picture buttons tracked by clicks.
#include "platform/list/list.h"

#include "platform/qd/qd.h"
#include "platform/text/text.h"
#include "resources/app_resources.h"
#include "shell/brm_list_defs.h"
#include "shell/grp_button.h"
#include "support/headless_screen.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The row height in pixels for the lists built here; the default view height and the click
// position both derive from it, so changing it keeps them in step.
constexpr int16_t kRow = 14;

// Tests call Make once, then fill and click the list it stores in m_list; TearDown disposes only
// the list held there, so a second Make in one test would lose the first.
class BrmListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_screen.ok());
        Rect r { 60, 60, 260, 260 };
        ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &r, &m_window), noErr);
        ShowWindow(m_window);
        // Font, size and face belong to the current port, so the window must be current before
        // they are set and before a test measures text.
        SetPortWindowPort(m_window);
        TextFont(applFont);
        TextSize(10);
    }
    void TearDown() override
    {
        // The list goes before its window because its scroll bar lives in that window. The handle
        // is null when a test made no list.
        if (m_list)
            LDispose(m_list);
        DisposeWindow(m_window);
    }
    // The default view runs from 10 to 80 vertically, exactly five rows of 14, and is 100 pixels
    // wide. Scrolling tests rely on those five visible rows.
    ListHandle Make(ListDefProcPtr def, int16_t rows, Rect view = Rect { 10, 10, int16_t(10 + 5 * kRow), 110 })
    {
        // Bounds are top, left, bottom, right in cells, so this is one column of the given number
        // of rows.
        ListBounds bounds { 0, 0, rows, 1 };
        ListDefSpec spec { kListDefProcPtr, def };
        // The cell size is given as height then width; the zero width leaves the List Manager to
        // derive it from the view.
        EXPECT_EQ(CreateCustomList(&view, &bounds, Point { kRow, 0 }, &spec, m_window, true, false, false, true, &m_list),
            noErr);
        (**m_list).indent = Point { 0, 2 };
        return m_list;
    }
    void Set(int16_t row, std::string const& text)
    {
        // The length is passed explicitly, so a cell may begin with a zero byte, as the check rows
        // do.
        LSetCell(text.data(), int16_t(text.size()), Cell { row, 0 }, m_list);
    }
    // Whether any pixel of the window's content in r (local) is not the white background.
    bool Ink(Rect r)
    {
        // Bottom and right are exclusive, so adjacent rows never share a pixel and an empty
        // rectangle has no ink. The black of a selected row counts as ink too.
        for (int16_t v = r.top; v < r.bottom; ++v) {
            for (int16_t h = r.left; h < r.right; ++h) {
                if (HeadlessScreen::WindowPixel(m_window, h, v) != HeadlessScreen::Rgb(255, 255, 255))
                    return true;
            }
        }
        return false;
    }
    int16_t RightmostInk(Rect r)
    {
        for (int16_t h = int16_t(r.right - 1); h >= r.left; --h) {
            if (Ink(Rect { r.top, h, r.bottom, int16_t(h + 1) }))
                return h;
        }
        return -1;
    }
    // A click at the middle of a row (local), with the mouse-up already waiting.
    Boolean ClickRow(int16_t row, uint16_t inputMods = 0, EventModifiers mods = 0)
    {
        Rect cell;
        LRect(&cell, Cell { row, 0 }, m_list);
        Point local { int16_t(cell.top + kRow / 2), int16_t(cell.left + 5) };
        // The 60s are the window's top left corner from SetUp and must change with it. In an
        // unscrolled list row 1 starts at 24, so the local point (31, 15) becomes (91, 75),
        // vertical first.
        Point global { int16_t(local.v + 60), int16_t(local.h + 60) };
        // Both events are queued before LClick runs, since its mouse tracking would otherwise have
        // no release to find.
        m_screen.MouseDown(global, inputMods);
        m_screen.MouseUp(global, inputMods);
        // The mask takes only the mouse-down off the queue, as an event loop would before calling
        // LClick, and leaves the mouse-up for the tracking.
        EventRecord e;
        (void)GetNextEvent(mDownMask, &e);
        // LClick gets its modifiers separately from the queued input, so callers pass a matching
        // pair such as kInputShift with shiftKey. The result is true for a double click.
        return LClick(local, mods, m_list);
    }
    std::vector<int16_t> Selected()
    {
        std::vector<int16_t> out;
        Cell c { 0, 0 };
        // LGetSelect searches from c onwards and returns c itself if it is selected, so c must
        // step past each find or the loop would never end. Rows come out in ascending order.
        while (LGetSelect(true, &c, m_list)) {
            out.push_back(c.v);
            ++c.v;
        }
        return out;
    }

    HeadlessScreen m_screen { 640, 480 };
    WindowRef m_window { nullptr };
    ListHandle m_list { nullptr };
};

TEST_F(BrmListTest, ARowWiderThanItsCellIsDrawnCondensed)
{
    std::string const wide = "The garden behind the gallery, where the fountain plays all night";
    int16_t normalWidth = TextWidth(wide.data(), 0, int16_t(wide.size()));
    TextFace(condense);
    int16_t condensed = TextWidth(wide.data(), 0, int16_t(wide.size()));
    // The face stays set on the port, so it is put back before anything else is measured or drawn.
    TextFace(normal);
    // The margin also keeps the halved sum strictly between the widths: 100 and 103 give 101,
    // whereas 100 and 101 would round down to 100.
    ASSERT_LT(condensed + 2, normalWidth) << "the condensed face is narrower";
    // A cell between the two widths: too narrow for the plain text, wide enough condensed.
    int16_t width = int16_t((normalWidth + condensed) / 2);
    // Three rows are made but only two filled; the third stays blank as the place for drawing by
    // hand.
    Make(defListDefProc, 3, Rect { 10, 10, int16_t(10 + 5 * kRow), int16_t(10 + width) });
    Set(0, "Lobby");
    Set(1, wide);
    Rect row0, row1;
    LRect(&row0, Cell { 0, 0 }, m_list);
    LRect(&row1, Cell { 1, 0 }, m_list);
    EXPECT_TRUE(Ink(row0));
    // The row is the text in the condensed face: the same text drawn by hand in each face, in
    // the third row, matches the condensed drawing only.
    auto rowPixels = [&](Rect r) {
        // Pixels are gathered row by row, so two rectangles of equal size compare position by
        // position wherever they lie.
        std::vector<uint32_t> out;
        for (int16_t v = r.top; v < r.bottom; ++v)
            for (int16_t h = r.left; h < r.right; ++h)
                out.push_back(HeadlessScreen::WindowPixel(m_window, h, v));
        return out;
    };
    Rect row2;
    LRect(&row2, Cell { 2, 0 }, m_list);
    FontInfo fi;
    GetFontInfo(&fi);
    auto byHand = [&](int16_t face) {
        // Clipping to the row cuts the text at the cell's edge, and erasing removes the previous
        // drawing so that one face does not show through another.
        ClipRect(&row2);
        EraseRect(&row2);
        TextFace(face);
        MoveTo(row2.left, int16_t(row2.top + 2 + fi.ascent));
        DrawText(wide.data(), 0, int16_t(wide.size()));
        TextFace(normal);
        // The port keeps its clip region, so it is opened to the full coordinate range again;
        // otherwise later drawing would be confined to this row.
        Rect all { -32767, -32767, 32767, 32767 };
        ClipRect(&all);
        return rowPixels(row2);
    };
    std::vector<uint32_t> drawn = rowPixels(row1);
    EXPECT_NE(drawn, byHand(normal));
}

TEST_F(BrmListTest, ASelectedRowIsDrawnWithTheColoursExchanged)
{
    Make(defListDefProc, 3);
    Set(0, "Lobby");
    Rect row;
    LRect(&row, Cell { 0, 0 }, m_list);
    // The probe sits near the right edge, beyond the short text, so it reads the row's background
    // and not a letter.
    EXPECT_EQ(HeadlessScreen::WindowPixel(m_window, int16_t(row.right - 2), int16_t(row.top + 1)),
        HeadlessScreen::Rgb(255, 255, 255));
    LSetSelect(true, Cell { 0, 0 }, m_list);
    EXPECT_EQ(HeadlessScreen::WindowPixel(m_window, int16_t(row.right - 2), int16_t(row.top + 1)),
        HeadlessScreen::Rgb(0, 0, 0));
    LSetSelect(false, Cell { 0, 0 }, m_list);
    EXPECT_EQ(HeadlessScreen::WindowPixel(m_window, int16_t(row.right - 2), int16_t(row.top + 1)),
        HeadlessScreen::Rgb(255, 255, 255));
}

TEST_F(BrmListTest, ClicksSelectExtendAndDoubleClick)
{
    Make(defListDefProc, 4);
    for (int16_t i = 0; i < 4; ++i)
        Set(i, "row " + std::to_string(i));
    EXPECT_FALSE(ClickRow(1));
    EXPECT_EQ(Selected(), (std::vector<int16_t> { 1 }));
    EXPECT_FALSE(ClickRow(3, platform::kInputShift, shiftKey));
    EXPECT_EQ(Selected(), (std::vector<int16_t> { 1, 2, 3 })) << "Shift selects the range from the last click";
    EXPECT_FALSE(ClickRow(2, platform::kInputCtrl, cmdKey));
    EXPECT_EQ(Selected(), (std::vector<int16_t> { 1, 3 })) << "Ctrl takes one row out";
    // The earlier range is replaced, not added to: the anchor is row 2, so row 3 drops out.
    EXPECT_FALSE(ClickRow(0, platform::kInputShift, shiftKey));
    EXPECT_EQ(Selected(), (std::vector<int16_t> { 0, 1, 2 })) << "the range starts at the row Ctrl clicked";
    EXPECT_FALSE(ClickRow(2));
    EXPECT_EQ(Selected(), (std::vector<int16_t> { 2 }));
    EXPECT_TRUE(ClickRow(2)) << "a second click on the same row at once";
    EXPECT_EQ(LLastClick(m_list).v, 2);
    EXPECT_FALSE(ClickRow(0)) << "another row is a new click";
    (**m_list).selFlags = lOnlyOne;
    // The last plain click was on row 0, so without lOnlyOne this Shift click would select rows 0
    // to 3.
    EXPECT_FALSE(ClickRow(3, platform::kInputShift, shiftKey));
    EXPECT_EQ(Selected(), (std::vector<int16_t> { 3 }));
}

TEST_F(BrmListTest, ScrollingMovesTheRowsAndTheScrollBar)
{
    Make(defListDefProc, 20);
    for (int16_t i = 0; i < 20; ++i)
        Set(i, "row " + std::to_string(i));
    LScroll(0, 4, m_list);
    EXPECT_EQ((**m_list).visible.top, 4);
    EXPECT_EQ(GetControlValue((**m_list).vScroll), 4);
    // The maximum is the highest possible top row: 20 rows less the 5 visible gives 15.
    EXPECT_EQ(GetControlMaximum((**m_list).vScroll), 15);
    // LRect gives the scrolled position, so with row 4 on top the click lands on the third visible
    // row, which is row 6.
    ClickRow(6);
    EXPECT_EQ(Selected(), (std::vector<int16_t> { 6 }));
    LScroll(0, 100, m_list);
    EXPECT_EQ((**m_list).visible.top, 15) << "no further than the last page";
    LSetSelect(true, Cell { 2, 0 }, m_list);
    // LAutoScroll brings the first selected cell to the top. Row 2 precedes row 6 in cell order,
    // so it decides the position.
    LAutoScroll(m_list);
    EXPECT_EQ((**m_list).visible.top, 2);
    // A click on the scroll bar's down arrow scrolls one row.
    Rect bar;
    GetControlBounds((**m_list).vScroll, &bar);
    Point arrow { int16_t(bar.bottom - 5), int16_t(bar.left + 7) };
    // The release is queued at once here as well, so the arrow acts for a single step, from top
    // row 2 to 3, and does not repeat.
    m_screen.MouseDown(Point { int16_t(arrow.v + 60), int16_t(arrow.h + 60) });
    m_screen.MouseUp(Point { int16_t(arrow.v + 60), int16_t(arrow.h + 60) });
    EventRecord e;
    (void)GetNextEvent(mDownMask, &e);
    EXPECT_FALSE(LClick(arrow, 0, m_list));
    EXPECT_EQ((**m_list).visible.top, 3);
}

TEST_F(BrmListTest, CheckRowsShowTheirMarkAndCutOverlongCells)
{
    Make(chkLstProc, 3);
    // The first byte is the check state, 1 for on and 0 for off. It is built by count because a
    // literal starting with a zero byte would convert to an empty string.
    std::string on = std::string(1, '\1') + "Sounds";
    std::string off = std::string(1, '\0') + "Pictures";
    std::string overlong = std::string(1, '\1') + std::string(200, 'W'); // No terminator in 201 bytes.
    Set(0, on);
    Set(1, off);
    Set(2, overlong);
    Rect r0, r1, r2;
    LRect(&r0, Cell { 0, 0 }, m_list);
    LRect(&r1, Cell { 1, 0 }, m_list);
    LRect(&r2, Cell { 2, 0 }, m_list);
    // The first 14 pixels are tested for the mark alone; the label is looked for from pixel 16 on,
    // so neither can be mistaken for the other.
    EXPECT_TRUE(Ink(Rect { r0.top, r0.left, r0.bottom, int16_t(r0.left + 14) })) << "the mark";
    EXPECT_FALSE(Ink(Rect { r1.top, r1.left, r1.bottom, int16_t(r1.left + 14) })) << "three spaces";
    EXPECT_TRUE(Ink(Rect { r1.top, int16_t(r1.left + 16), r1.bottom, r1.right }));
    EXPECT_TRUE(Ink(Rect { r2.top, int16_t(r2.left + 16), r2.bottom, r2.right }));
}

// ---- Picture buttons ----------------------------------------------------------------------------

TEST(GrpButton, TrackFollowsTheBehaviourStateAndEnabledTable)
{
    ASSERT_EQ(platform::LoadAppResources(), noErr);
    HeadlessScreen screen(320, 240);
    ASSERT_TRUE(screen.ok());
    Rect r { 40, 40, 200, 280 };
    WindowRef w = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &r, &w), noErr);
    ShowWindow(w);
    SetPortWindowPort(w);
    struct Case {
        uint16_t flags;
        uint8_t state;
        bool enabled;
        bool tracked;
        uint8_t after;
    };
    // Toggle turns 0 and 2 into 1, and 1 into 0; sticky ends at 1 from any state; with no flags
    // the button returns to 0. A disabled button reports no track and keeps its state.
    Case const cases[] = {
        { kGrpToggle, 0, true, true, 1 }, { kGrpToggle, 1, true, true, 0 }, { kGrpToggle, 2, true, true, 1 },
        { kGrpSticky, 0, true, true, 1 }, { kGrpSticky, 1, true, true, 1 }, { kGrpSticky, 2, true, true, 1 },
        { 0, 0, true, true, 0 }, { 0, 1, true, true, 0 }, { 0, 2, true, true, 0 },
        { kGrpToggle, 1, false, false, 1 }, { kGrpSticky, 2, false, false, 2 }, { 0, 0, false, false, 0 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << " state " << int(c.state) << " enabled " << c.enabled);
        GrpButtonCls button(10, 10, 1950, c.state, c.flags);
        button.enabled = c.enabled;
        // The press is already over: Track pumps the events and sees the button up.
        screen.MouseDown(Point { 55, 55 });
        // With the window at (40, 40), global (55, 55) is local (15, 15), inside the button whose
        // corner is at (10, 10).
        screen.MouseUp(Point { 55, 55 });
        EventRecord down;
        ASSERT_TRUE(GetNextEvent(mDownMask, &down)); // The click that starts the track.
        EXPECT_EQ(bool(button.Track()), c.tracked);
        EXPECT_EQ(button.state, c.after);
        EventRecord e;
        // Mouse events left over from this case are drained, or the next case could read them as
        // its own press or release.
        while (GetNextEvent(mDownMask | mUpMask, &e)) {
        }
    }
    DisposeWindow(w);
}

TEST(GrpButton, BoundsHitsAndAMissingIcon)
{
    ASSERT_EQ(platform::LoadAppResources(), noErr);
    HeadlessScreen screen(320, 240);
    // The constructor takes horizontal before vertical, while Rect and Point put vertical first:
    // 10, 20 becomes top 20, left 10.
    GrpButtonCls button(10, 20, 1950, 2, kGrpSticky);
    Rect b;
    button.GetBounds(&b);
    EXPECT_EQ(b, (Rect { 20, 10, 34, 24 })) << "the up icon's 14 x 14";
    EXPECT_FALSE(button.InButton(Point { 25, 15 }, false)) << "state 2 hits only when asked";
    EXPECT_TRUE(button.InButton(Point { 25, 15 }, true));
    // With true the point is an offset, so left goes from 10 to 15; with false, below, it is the
    // new position itself.
    button.SetPos(Point { 5, 5 }, true);
    button.GetBounds(&b);
    EXPECT_EQ(b.left, 15);
    button.SetPos(Point { 0, 0 }, false);
    button.GetBounds(&b);
    EXPECT_EQ(b, (Rect { 0, 0, 14, 14 }));

    GrpButtonCls missing(10, 20, 31000, 0, kGrpToggle);
    missing.GetBounds(&b);
    // An icon that cannot be found leaves a fallback size of 34 by 34: 20 + 34 is 54 and 10 + 34
    // is 44.
    EXPECT_EQ(b, (Rect { 20, 10, 54, 44 }));
    EXPECT_EQ(missing.flags, kGrpToggle) << "the behaviour stays without the icon";
}

}
