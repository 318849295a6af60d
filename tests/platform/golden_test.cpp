// Pixel goldens of the platform's own drawing: a window frame, an open menu and a line of text in
// each of our fonts, compared exactly (make goldens rewrites them for review).

#include "platform/backend/backend.h"
#include "platform/menu/menu.h"
#include "platform/qd/qd.h"
#include "platform/text/text.h"
#include "support/golden.h"
#include "support/headless_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using testsupport::MatchesGolden;
using testsupport::ScreenArea;

// The outer rectangle of the window with its frame, in screen coordinates. It stays all zero if
// the call fails.
Rect Structure(WindowRef w)
{
    Rect r {};
    EXPECT_EQ(GetWindowBounds(w, kWindowStructureRgn, &r), noErr);
    return r;
}

TEST(GoldenPixels, DocumentWindowFrames)
{
    HeadlessScreen screen(320, 240);
    ASSERT_TRUE(screen.ok());
    // The two overlap in rows 100 to 150 and columns 110 to 200, so the golden also shows one
    // frame covering the other.
    Rect back { 60, 30, 150, 200 }, front { 100, 110, 200, 290 };
    WindowRef b = nullptr, f = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &back, &b), noErr);
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &front, &f), noErr);
    SetWTitle(b, reinterpret_cast<ConstStr255Param>("\x08" "Inactive"));
    // The literal is split after the length byte because A and c are hex digits and would
    // otherwise be read as part of the escape.
    SetWTitle(f, reinterpret_cast<ConstStr255Param>("\x06" "Active"));
    ShowWindow(b);
    ShowWindow(f);
    screen.ServeUpdates();
    Rect area = Structure(b), other = Structure(f);
    UnionRect(&area, &other, &area);
    // A negative inset grows the area by 4 pixels on each side, so anything drawn just outside the
    // frames is compared too.
    InsetRect(&area, -4, -4);
    EXPECT_TRUE(MatchesGolden("pixels/frames", ScreenArea(area)));
}

// The menu is read from the screen while it is open, inside the menu's own tracking.
testsupport::PictureRec g_menuShot;
// The wait hook below captures nothing, so the area, the picture and the count pass through
// globals.
Rect g_menuArea {};
int g_menuWaits = 0;

TEST(GoldenPixels, OpenMenu)
{
    HeadlessScreen screen(320, 240);
    ASSERT_TRUE(screen.ok());
    platform::ResetMenuBar();
    MenuRef file = NewMenu(130, reinterpret_cast<ConstStr255Param>("\x04" "File"));
    AppendMenu(file, reinterpret_cast<ConstStr255Param>("\x1E" "Open/O;(Disabled;-;Save Log/S"));
    InsertMenu(file, 0);
    DrawMenuBar();
    Rect title {}, last {};
    ASSERT_TRUE(platform::GetMenuTitleRect(130, &title));
    ASSERT_TRUE(platform::GetMenuItemRect(130, 4, &last));
    // Runs from the screen's corner to 6 pixels past the last item, or past the title where that
    // reaches further right. This takes in the bar, the title and the whole open menu.
    g_menuArea = Rect { 0, 0, int16_t(last.bottom + 6), int16_t(std::max(title.right, last.right) + 6) };
    g_menuWaits = 0;
    g_menuShot = {};
    Point at { int16_t((title.top + title.bottom) / 2), int16_t((title.left + title.right) / 2) };
    screen.Click(at);
    EventRecord ev;
    ASSERT_TRUE(GetNextEvent(mDownMask, &ev));
    // MenuSelect does not return while the menu is open, so the picture is taken from inside its
    // waiting. On the second wait the hook copies the area and then injects a click away from the
    // menu, which ends the tracking with nothing chosen. Other waits pass straight through.
    platform::SetWaitHook([] {
        if (++g_menuWaits != 2)
            return;
        g_menuShot = ScreenArea(g_menuArea);
        platform::InputRec up { platform::InputKind::MouseDown, Point { 230, 300 } };
        (void)platform::HeadlessInject(up);
        up.kind = platform::InputKind::MouseUp;
        (void)platform::HeadlessInject(up);
    });
    EXPECT_EQ(MenuSelect(ev.where), 0);
    platform::SetWaitHook(nullptr);
    // An empty picture means the second wait was never reached, so there would be nothing to
    // compare.
    ASSERT_FALSE(g_menuShot.pixels.empty());
    EXPECT_TRUE(MatchesGolden("pixels/open-menu", g_menuShot));
    DisposeMenu(file);
    platform::ResetMenuBar();
}

TEST(GoldenPixels, ALineOfTextInEachFont)
{
    struct Line {
        int16_t font, size;
        Style face;
    };
    const Line kLines[] = { { systemFont, 12, normal }, { applFont, 10, normal }, { applFont, 10, bold },
        { applFont, 10, italic }, { applFont, 10, condense }, { monaco, 9, normal }, { courier, 12, bold },
        { times, 12, normal }, { times, 12, italic }, { applFont, 10, underline } };
    constexpr int16_t kLine = 18;
    // Ten lines of 18 pixels and 4 to spare give a height of 184.
    Rect r { 0, 0, int16_t(kLine * int16_t(std::size(kLines)) + 4), 300 };
    platform::GWorldSaver saver;
    platform::UniqueGWorld world;
    ASSERT_EQ(NewGWorld(world.out(), 32, &r, nullptr, nullptr, 0), noErr);
    SetGWorld(world.get(), nullptr);
    // The comparison is exact, so the background has to be set to a known colour before text is
    // drawn on it.
    EraseRect(&r);
    int16_t v = 0;
    for (Line const& l : kLines) {
        v = int16_t(v + kLine);
        TextFont(l.font);
        TextSize(l.size);
        TextFace(l.face);
        // The baseline sits 4 pixels above the bottom of its line: 14 for the first line and 176
        // for the tenth.
        MoveTo(4, int16_t(v - 4));
        std::string const text = "The quick brown fox 0123 \x80\x8E\xA5\xC9 {}[]";
        DrawText(text.data(), 0, int16_t(text.size()));
    }
    EXPECT_TRUE(MatchesGolden("pixels/text", testsupport::PixMapPicture(GetGWorldPixMap(world.get()))));
}

}
